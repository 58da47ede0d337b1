#!/usr/bin/env python3
"""The DOM script assembler: what it refuses and what it writes."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

ASSEMBLER = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "assemble_prelude.py")


def assemble(modules):
    with tempfile.TemporaryDirectory() as root:
        names = []
        for name, text in modules:
            with open(os.path.join(root, name), "w", encoding="utf-8") as handle:
                handle.write(text)
            names.append(name)
        with open(os.path.join(root, "manifest.txt"), "w", encoding="utf-8") as handle:
            handle.write("# modules\n" + "\n".join(names) + "\n")
        out = os.path.join(root, "out")
        result = subprocess.run(
            [sys.executable, ASSEMBLER, os.path.join(root, "manifest.txt"), out + ".cpp", out + ".js", out + ".json"],
            capture_output=True, text=True)
        files = {}
        if result.returncode == 0:
            for ext in (".cpp", ".js", ".json"):
                with open(out + ext, encoding="utf-8") as handle:
                    files[ext] = handle.read()
        return result, files


class AssemblerTests(unittest.TestCase):
    def test_refusals(self):
        cases = [
            ("import", [("a.js", "import x from 'y';\n")], "'import' is not allowed"),
            ("export", [("a.js", "export const a = 1;\n")], "'export' is not allowed"),
            ("await", [("a.js", "const a = 1;\nawait a;\n")], "top-level 'await'"),
            ("duplicate", [("a.js", "function f() {}\n"), ("b.js", "const f = 2;\n")],
             "top-level name 'f' is already declared at a.js:1"),
            ("duplicate let list", [("a.js", "let p = 1, q = 2;\n"), ("b.js", "class q {}\n")], "'q'"),
            ("destructuring", [("a.js", "const { a } = {};\n")], "destructuring"),
            ("unbalanced", [("a.js", "function f() {\n")], "unbalanced"),
        ]
        for label, modules, message in cases:
            with self.subTest(label):
                result, _ = assemble(modules)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)

    def test_nested_names_strings_and_regexes_are_not_top_level(self):
        text = ("function f() { const a = 1; async function g() { await a; } }\n"
                "const s = 'import x'; const t = `export ${'{'} y`; const r = /export[}{]/g;\n"
                "// export z\n/* import q */ const u = s.length / 2 / 1;\n")
        result, files = assemble([("a.js", text), ("b.js", "const a = 2;\n")])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(files[".js"].startswith('(function () {\n"use strict";\n'))

    def test_line_map_names_each_module(self):
        result, files = assemble([("a.js", "const a = 1;\nconst b = 2;\n"), ("b.js", "const c = 3;\n")])
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = files[".js"].split("\n")
        mapping = json.loads(files[".json"])
        self.assertEqual([m["module"] for m in mapping["modules"]], ["a.js", "b.js"])
        second = mapping["modules"][1]
        self.assertEqual(lines[second["firstLine"] - 1], "const c = 3;")
        self.assertIn(mapping["sha256"], files[".cpp"])


if __name__ == "__main__":
    unittest.main()
