#!/usr/bin/env python3
"""The interface-table generator refuses a coverage list that does not match the description."""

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


def run(coverage_text):
    with tempfile.TemporaryDirectory() as tmp:
        coverage = os.path.join(tmp, "coverage.txt")
        with open(coverage, "w", encoding="utf-8") as f:
            f.write(coverage_text)
        out = os.path.join(tmp, "table.cpp")
        done = subprocess.run([sys.executable, "-B", GEN, "--idl", IDL, "--json", JSON, "--coverage", coverage,
                               "--output", out], capture_output=True, text=True)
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


if __name__ == "__main__":
    unittest.main()
