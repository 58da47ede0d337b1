#!/usr/bin/env python3
"""The interface-table generator refuses a coverage list that does not match the description, and an
operation list naming what the coverage list does not implement."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "gen_bindings.py")
IDL = os.path.join(HERE, "..", "idl", "webgpu.idl")
JSON = os.path.join(HERE, "..", "dawn.json")
COVERAGE = os.path.join(HERE, "..", "coverage.txt")
OPERATIONS = os.path.join(HERE, "..", "operations.txt")


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


def run(coverage_text, operations_text=None):
    with tempfile.TemporaryDirectory() as tmp:
        coverage = os.path.join(tmp, "coverage.txt")
        with open(coverage, "w", encoding="utf-8") as f:
            f.write(coverage_text)
        operations = os.path.join(tmp, "operations.txt")
        with open(operations, "w", encoding="utf-8") as f:
            f.write(operations_text if operations_text is not None else "\n".join(read_lines(OPERATIONS)) + "\n")
        out = os.path.join(tmp, "table.cpp")
        done = subprocess.run([sys.executable, "-B", GEN, "--idl", IDL, "--json", JSON, "--coverage", coverage,
                               "--operations", operations, "--output", out], capture_output=True, text=True)
        return done.returncode, done.stderr, os.path.exists(out)


class CoverageTest(unittest.TestCase):
    def setUp(self):
        with open(COVERAGE, encoding="utf-8") as f:
            self.lines = f.read().splitlines()

    def replaced(self, prefix, line):
        return "\n".join(line if l.startswith(prefix + " ") else l for l in self.lines) + "\n"

    def test_the_checked_in_list_generates(self):
        code, err, written = run("\n".join(self.lines) + "\n")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(written)

    def test_refusals_name_the_member_and_write_nothing(self):
        cases = [
            ("\n".join(l for l in self.lines if not l.startswith("GPUDevice.createBuffer ")) + "\n",
             "GPUDevice.createBuffer: not in the coverage list (expected 'GPUDevice.createBuffer method/1 ...')"),
            (self.replaced("GPUDevice.createBuffer", "GPUDevice.createBuffer method/2 implemented"),
             "GPUDevice.createBuffer: listed as method/2, the description says method/1"),
            (self.replaced("GPU.requestAdapter", "GPU.requestAdapter method/0 implemented"),
             "GPU.requestAdapter: listed as method/0, the description says promise/0"),
            ("\n".join(self.lines) + "\nGPUDevice.createWidget method/1 implemented\n",
             "GPUDevice.createWidget: listed but not in the description"),
            ("\n".join(self.lines) + "\nGPUDevice.createBuffer implemented\n", "cannot read"),
        ]
        for text, expected in cases:
            code, err, written = run(text)
            self.assertEqual(code, 1, expected)
            self.assertIn(expected, err)
            self.assertFalse(written, expected)


class OperationsTest(unittest.TestCase):
    def test_refusals_name_the_line_and_write_nothing(self):
        coverage = "\n".join(read_lines(COVERAGE)) + "\n"
        listed = read_lines(OPERATIONS)
        cases = [
            (listed + ["GPUDevice.createWidget"], "GPUDevice.createWidget is not an implemented member"),
            (listed + ["GPUDevice.createBuffer"], "GPUDevice.createBuffer is listed twice"),
            (listed + ["GPUBuffer.size:set"], "GPUBuffer.size:set names no accessor of GPUBuffer.size"),
            (listed + ["GPUBuffer.mapState"], "GPUBuffer.mapState is an attribute; name its :get or :set"),
            (listed + ["GPUDevice.createTexture uncounted: no reason"],
             "GPUDevice.createTexture is implemented; it cannot be uncounted"),
        ]
        for lines, expected in cases:
            code, err, written = run(coverage, "\n".join(lines) + "\n")
            self.assertEqual(code, 1, expected)
            self.assertIn(expected, err)
            self.assertFalse(written, expected)


if __name__ == "__main__":
    unittest.main()
