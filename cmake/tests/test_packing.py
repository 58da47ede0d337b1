"""The packing of a suite's tests into processes by cost (cmake/TestPacking.cmake), the runs that
cmake/TestRuns.cmake writes from it, and the cost table's writer (tools/shard_costs.py).

Run by CTest as `python3 -m unittest`, with CMAKE_COMMAND naming the cmake to run.
"""
import itertools
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")


def pack(processes, costs, default=None):
    """Runs the packing on tests S.t0, S.t1, ... of the given costs (None: not in the table)."""
    names = ["S.t%d" % i for i in range(len(costs))]
    command = [CMAKE, "-D", "PROCESSES=%d" % processes, "-D", "TESTS=" + ";".join(names),
               "-D", "COSTS=" + ";".join("-" if c is None else str(c) for c in costs)]
    if default is not None:
        command += ["-D", "DEFAULT_COST=%d" % default]
    command += ["-P", os.path.join(HERE, "PackTests.cmake")]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60, check=True)
    lines = done.stderr.splitlines()
    count = int(lines[0].split()[1])
    result = []
    for line in lines[1:1 + count]:
        k, cost, tests = (line.split(" ", 2) + [""])[:3]
        result.append((int(cost), tests.split(";") if tests else []))
    return names, result


def optimum(costs, processes):
    """The least possible longest process, by trying every assignment (small cases only)."""
    best = sum(costs)
    for assignment in itertools.product(range(processes), repeat=len(costs)):
        loads = [0] * processes
        for cost, k in zip(costs, assignment):
            loads[k] += cost
        best = min(best, max(loads))
    return best


class Packing(unittest.TestCase):
    # (what, processes, costs (None: unknown), default cost or None)
    CASES = [
        ("a few heavy tests among light ones", 3, [90, 5, 80, 4, 6, 70, 3, 5, 2], None),
        ("heavy tests that stand next to each other", 4, [50, 50, 50, 50, 1, 1, 1, 1, 1], None),
        ("equal costs", 3, [7] * 8, None),
        ("tests the table lacks take the median", 3, [40, None, 10, None, 30, 20, None], None),
        ("tests the table lacks take the given default", 2, [40, None, 10, None, 30], 25),
        ("no test known: all weigh alike", 3, [None] * 7, None),
        ("fewer tests than processes", 5, [3, 9, 1], None),
        ("as many tests as processes", 3, [3, 9, 1], None),
        ("one process", 1, [3, 9, 1, 4], None),
    ]

    def test_cases(self):
        for what, processes, costs, default in self.CASES:
            with self.subTest(what):
                names, result = pack(processes, costs, default)
                known = [c for c in costs if c is not None]
                fill = default if default is not None else (statistics.median_high(known) if known else 1)
                weights = dict(zip(names, (fill if c is None else c for c in costs)))
                # Every test once, in no empty process, in the listing's order within its process.
                self.assertEqual(len(result), min(processes, len(costs)))
                packed = [t for _, tests in result for t in tests]
                self.assertEqual(sorted(packed), sorted(names))
                for cost, tests in result:
                    self.assertTrue(tests)
                    self.assertEqual(tests, sorted(tests, key=names.index))
                    self.assertEqual(cost, sum(weights[t] for t in tests))
                # Longest first onto the least loaded is within 4/3 - 1/(3m) of the best packing.
                m = len(result)
                best = optimum(list(weights.values()), m)
                self.assertLessEqual(max(c for c, _ in result) * 3 * m, best * (4 * m - 1))
                # The same input makes the same processes.
                self.assertEqual(pack(processes, costs, default), (names, result))

    def test_heavy_tests_each_take_a_process(self):
        # Six heavy tests in a listing of forty, in eight processes: none shares its process with
        # another heavy one, so the heaviest alone bounds the longest.
        heavy = {3: 236, 4: 230, 9: 230, 10: 221, 11: 212, 30: 209}
        costs = [heavy.get(i, 10) for i in range(40)]
        names, result = pack(8, costs)
        heavy_names = {names[i] for i in heavy}
        for _, tests in result:
            self.assertLessEqual(len(heavy_names.intersection(tests)), 1)
        self.assertEqual(max(c for c, _ in result), 236)

    def test_a_test_added_keeps_the_longest_in_place(self):
        costs = [236, 230, 230, 221, 212, 209] + [10] * 34
        _, before = pack(8, costs)
        _, after = pack(8, costs[:5] + [None] + costs[5:])
        self.assertEqual(max(c for c, _ in before), max(c for c, _ in after))

    def test_a_bad_table_line_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            table = os.path.join(folder, "costs.txt")
            with open(table, "w") as f:
                f.write("S.a 10\nS.b ten\n")
            script = os.path.join(folder, "read.cmake")
            with open(script, "w") as f:
                f.write("include(%s/cmake/TestPacking.cmake)\ntovarin_read_test_costs(_c %s)\n" % (ROOT, table))
            done = subprocess.run([CMAKE, "-P", script], capture_output=True, text=True, timeout=60)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn('"S.b ten"', done.stderr)


LISTING = """\
Heavy.
  DISABLED_Huge
%s
Light.
  A
  B
DISABLED_Off.
  X
"""


class Runs(unittest.TestCase):
    """The CTest file that TestRuns.cmake writes for a program that lists its tests."""

    def write_runs(self, folder, listing, shards, table_text=None):
        program = os.path.join(folder, "program")
        with open(program, "w") as f:
            f.write("#!/bin/sh\ncat <<'END'\n%sEND\n" % listing)
        os.chmod(program, 0o755)
        table = ""
        if table_text is not None:
            table = os.path.join(folder, "costs.txt")
            with open(table, "w") as f:
                f.write(table_text)
        runs = os.path.join(folder, "program_runs.cmake")
        subprocess.run([CMAKE, "-D", "TEST_TARGET=program", "-D", "TEST_EXECUTABLE=" + program,
                        "-D", "TEST_EXECUTOR=", "-D", "TEST_WORKING_DIR=" + folder, "-D", "TEST_TIMEOUT=10",
                        "-D", "TEST_LABEL=unit", "-D", "TEST_SERIAL=OFF", "-D", "TEST_PER_TEST=OFF",
                        "-D", "TEST_SHARDS=%d" % shards, "-D", "TEST_COSTS=" + table,
                        "-D", "RESULTS_DIR=" + os.path.join(folder, "results"), "-D", "CTEST_FILE=" + runs,
                        "-P", os.path.join(ROOT, "cmake", "TestRuns.cmake")],
                       check=True, capture_output=True, timeout=60)
        with open(runs) as f:
            text = f.read()
        found = {}
        for name, args, props in re.findall(r"add_test\(\[==\[(.*?)\]==\](.*?)\)\nset_tests_properties\(\[==\[.*?\]==\] "
                                            r"PROPERTIES (.*?)\)\n", text):
            words = re.findall(r"\[==\[(.*?)\]==\]", args)
            found[name] = (words, props)
        return found

    def filter_of(self, words):
        word = words[1]
        if word.startswith("--gtest_flagfile="):
            with open(word.split("=", 1)[1]) as f:
                word = f.read().strip()
        self.assertTrue(word.startswith("--gtest_filter="))
        return word.split("=", 1)[1].split(":")

    def test_a_costed_suite_names_its_tests(self):
        tests = ["T%d" % i for i in range(20)]
        table = "".join("Heavy.%s %d\n" % (t, c) for t, c in
                        [("T0", 100000), ("T1", 90000), ("T2", 1000), ("T3", 1000), ("Gone", 50000),
                         ("DISABLED_Huge", 999999)])
        with tempfile.TemporaryDirectory() as folder:
            found = self.write_runs(folder, LISTING % "\n".join("  " + t for t in tests), 4, table)
            self.assertEqual(sorted(found), ["program:Heavy:%dof4" % k for k in range(1, 5)] + ["program:Light"])
            seen = []
            for k in range(1, 5):
                words, props = found["program:Heavy:%dof4" % k]
                names = self.filter_of(words)
                seen += names
                self.assertIn("--gtest_output=json:%s/results/program/Heavy.%dof4.json" % (folder, k), words)
                self.assertNotIn("GTEST_TOTAL_SHARDS", props)
                # Ten seconds a test, and no less than an even share of the suite's: 5 tests.
                timeout = int(re.search(r"TIMEOUT (\d+)", props).group(1))
                self.assertEqual(timeout, 10 * max(5, len(names)))
                self.assertRegex(props, r"COST \d+\.\d")
                # The two heavy tests stand apart.
                self.assertLessEqual(len({"Heavy.T0", "Heavy.T1"}.intersection(names)), 1)
            # Each listed test once; the disabled one and one the listing lacks nowhere.
            self.assertEqual(sorted(seen), sorted("Heavy." + t for t in tests))
            # A suite the table does not list runs as before.
            self.assertEqual(self.filter_of(found["program:Light"][0]), ["Light.*"])

    def test_without_a_table_every_nth_test(self):
        with tempfile.TemporaryDirectory() as folder:
            found = self.write_runs(folder, LISTING % "\n".join("  T%d" % i for i in range(20)), 4)
            for k in range(1, 5):
                words, props = found["program:Heavy:%dof4" % k]
                self.assertEqual(self.filter_of(words), ["Heavy.*"])
                self.assertIn("GTEST_TOTAL_SHARDS=4;GTEST_SHARD_INDEX=%d" % (k - 1), props)
                self.assertIn("TIMEOUT 50 ", props)

    def test_a_long_filter_goes_into_a_flag_file(self):
        tests = ["ATestWithAVeryLongNameThatGoesOnAndOn%04d" % i for i in range(600)]
        with tempfile.TemporaryDirectory() as folder:
            found = self.write_runs(folder, LISTING % "\n".join("  " + t for t in tests), 2,
                                    "Heavy.%s 5000\n" % tests[0])
            seen = []
            for k in (1, 2):
                words, _ = found["program:Heavy:%dof2" % k]
                self.assertTrue(words[1].startswith("--gtest_flagfile="))
                seen += self.filter_of(words)
            self.assertEqual(sorted(seen), sorted("Heavy." + t for t in tests))


def report(tests):
    return {"testsuites": [{"name": suite, "testsuite": [dict(name=name, **fields) for name, fields in cases]}
                           for suite, cases in tests]}


class CostTable(unittest.TestCase):
    def run_script(self, *args):
        return subprocess.run([sys.executable, os.path.join(ROOT, "tools", "shard_costs.py")] + list(args),
                              capture_output=True, text=True, timeout=60)

    def test_a_run_updates_what_it_measured(self):
        done = {"status": "RUN", "result": "COMPLETED"}
        with tempfile.TemporaryDirectory() as folder:
            table = os.path.join(folder, "costs.txt")
            with open(table, "w") as f:
                f.write("# old\nS.kept 7000\nS.fast 9000\n")
            with open(os.path.join(folder, "S.1of2.json"), "w") as f:
                json.dump(report([("S", [("fast", dict(done, time="1.2345s")),
                                         ("new", dict(done, time="0s")),
                                         ("skipped", {"status": "RUN", "result": "SKIPPED", "time": "9s"}),
                                         ("failed", dict(done, time="9s", failures=[{"failure": "x"}])),
                                         ("DISABLED_off", {"status": "NOTRUN", "result": "SUPPRESSED", "time": "0s"})]),
                                  ("Other", [("t", dict(done, time="5s"))])]), f)
            with open(os.path.join(folder, "S.2of2.json"), "w") as f:
                f.write('{"testsuites": [')  # a crashed run's
            result = self.run_script(table, folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(table) as f:
                lines = [line for line in f.read().splitlines() if not line.startswith("#")]
            self.assertEqual(lines, ["S.fast 1234", "S.kept 7000", "S.new 1"])

    def test_a_suite_named_is_taken_into_a_new_table(self):
        with tempfile.TemporaryDirectory() as folder:
            table = os.path.join(folder, "costs.txt")
            reports = os.path.join(folder, "r.json")
            with open(reports, "w") as f:
                json.dump(report([("S", [("a", {"status": "RUN", "result": "COMPLETED", "time": "2s"})])]), f)
            self.assertNotEqual(self.run_script(table, reports).returncode, 0)
            self.assertFalse(os.path.exists(table))
            self.assertEqual(self.run_script(table, reports, "--suite", "S").returncode, 0)
            with open(table) as f:
                self.assertIn("S.a 2000\n", f.read())


if __name__ == "__main__":
    unittest.main()
