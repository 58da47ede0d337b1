#!/usr/bin/env python3
"""Counts the tests that the runs of one pass reported (GoogleTest JSON files under a folder).

Prints "<n> tests in them, <k> skipped" and writes the skipped tests' names, one a line, to the
second argument. A run that crashed wrote no report: its tests are not counted, and CTest has
already counted the run as failed.
"""
import json
import os
import sys


def main(folder, skipped_file):
    tests = 0
    skipped = []
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            if not name.endswith(".json"):
                continue
            try:
                with open(os.path.join(root, name), encoding="utf-8") as f:
                    report = json.load(f)
            except (OSError, ValueError):
                continue  # cut short by a crash
            for suite in report.get("testsuites", []):
                for test in suite.get("testsuite", []):
                    if test.get("status") != "RUN":
                        continue
                    tests += 1
                    if test.get("result") == "SKIPPED":
                        skipped.append("%s.%s" % (suite.get("name"), test.get("name")))
    with open(skipped_file, "w", encoding="utf-8") as f:
        f.writelines(name + "\n" for name in sorted(skipped))
    print("%d tests in them, %d skipped" % (tests, len(skipped)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
