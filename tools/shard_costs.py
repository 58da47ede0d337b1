#!/usr/bin/env python3
"""Writes a test program's cost table (the COSTS of tovarin_test) from a run's GoogleTest reports.

    tools/shard_costs.py <table> <report.json or folder>... [--suite NAME]...

Each test that ran to the end in the reports gets its time in milliseconds; tests the reports do not
hold keep their line, so the reports of a few processes update only their tests. Only the suites the
table lists, or those named with --suite, are taken. The costs are relative: what matters is how the
tests weigh against each other, so one run's times (at whatever load) are enough.
"""
import argparse
import json
import os
import sys

HEADER = """\
# The tests' costs in milliseconds ("<Suite>.<Test> <ms>"), by which their processes are packed
# (cmake/TestPacking.cmake). Written by tools/shard_costs.py from a run's reports; a test missing
# here counts as a typical one.
"""


def read_table(path):
    costs = {}
    if not os.path.exists(path):
        return costs
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) != 2 or not fields[1].isdigit():
                raise ValueError("%s:%d: a line is \"<Suite>.<Test> <ms>\", not %r" % (path, number, line))
            costs[fields[0]] = int(fields[1])
    return costs


def report_files(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, files in os.walk(path):
                for name in sorted(files):
                    if name.endswith(".json"):
                        yield os.path.join(root, name)
        else:
            yield path


def measured(paths, suites):
    """The times of the tests of the given suites that ran to the end, in milliseconds."""
    times = {}
    for path in report_files(paths):
        try:
            with open(path, encoding="utf-8") as f:
                report = json.load(f)
        except ValueError:
            print("shard_costs: %s is cut short (a crashed run); left out" % path, file=sys.stderr)
            continue
        for suite in report.get("testsuites", []):
            if suite.get("name") not in suites:
                continue
            for test in suite.get("testsuite", []):
                # A disabled, skipped or failed test's time says nothing of what it costs.
                if test.get("status") != "RUN" or test.get("result") != "COMPLETED" or test.get("failures"):
                    continue
                seconds = float(str(test.get("time", "0")).rstrip("s"))
                times["%s.%s" % (suite["name"], test["name"])] = max(1, round(seconds * 1000))
    return times


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("reports", nargs="+")
    parser.add_argument("--suite", action="append", default=[])
    args = parser.parse_args(argv)
    try:
        costs = read_table(args.table)
    except ValueError as error:
        print("shard_costs: %s" % error, file=sys.stderr)
        return 1
    suites = {name.rsplit(".", 1)[0] for name in costs} | set(args.suite)
    if not suites:
        print("shard_costs: the table lists no suite; name one with --suite", file=sys.stderr)
        return 1
    times = measured(args.reports, suites)
    if not times:
        print("shard_costs: the reports hold no finished test of %s" % ", ".join(sorted(suites)), file=sys.stderr)
        return 1
    costs.update(times)
    text = HEADER + "".join("%s %d\n" % (name, costs[name]) for name in sorted(costs))
    with open(args.table + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(args.table + ".new", args.table)
    print("shard_costs: %d tests measured, %d in the table" % (len(times), len(costs)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
