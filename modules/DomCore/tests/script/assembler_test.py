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


GENERATOR = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "generate_entities.py")


class GeneratedModuleTests(unittest.TestCase):
    def test_generated_module_is_read_from_the_generated_dir(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "gen", "m"))
            with open(os.path.join(root, "entities.txt"), "w", encoding="utf-8") as handle:
                handle.write("# test\namp 26 legacy\nNotEqualTilde 2242 338\n")
            result = subprocess.run([sys.executable, GENERATOR, os.path.join(root, "entities.txt"),
                                     os.path.join(root, "gen", "m", "e.js")], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(root, "a.js"), "w", encoding="utf-8") as handle:
                handle.write("const MapCtor = Map, SetCtor = Set, MapSet = (m, k, v) => m.set(k, v), SetAdd = (s, v) => s.add(v);\n")
            with open(os.path.join(root, "manifest.txt"), "w", encoding="utf-8") as handle:
                handle.write("a.js\n@m/e.js\n")
            out = os.path.join(root, "out")
            args = [sys.executable, ASSEMBLER, os.path.join(root, "manifest.txt"), out + ".cpp", out + ".js", out + ".json"]
            refused = subprocess.run(args, capture_output=True, text=True)
            self.assertEqual(refused.returncode, 1)
            self.assertIn("needs GENERATED_DIR", refused.stderr)
            result = subprocess.run(args + [os.path.join(root, "gen")], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out + ".js", encoding="utf-8") as handle:
                script = handle.read()
            self.assertIn('"NotEqualTilde", "\\u2242\\u0338"', script)
            self.assertIn('const legacy = ["amp"]', script)

    def test_malformed_description_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "entities.txt"), "w", encoding="utf-8") as handle:
                handle.write("amp\n")
            result = subprocess.run([sys.executable, GENERATOR, os.path.join(root, "entities.txt"),
                                     os.path.join(root, "e.js")], capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn("malformed entry", result.stderr)
            self.assertFalse(os.path.exists(os.path.join(root, "e.js")))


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
            ("latin-1 in a comment", [("a.js", "const a = 1;\n// \u00df\n")], "a.js:2: character U+00DF is not ASCII"),
            ("beyond latin-1 in a string", [("a.js", "const p = '2\u03c0';\n")], "a.js:1: character U+03C0"),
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
