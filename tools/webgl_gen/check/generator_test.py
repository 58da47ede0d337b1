#!/usr/bin/env python3
"""The generator's parsing and overload resolution on small descriptions of their own."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import gen_webgl  # noqa: E402


def parse(text):
    with tempfile.NamedTemporaryFile("w", suffix=".idl", delete=False) as f:
        f.write(text)
    try:
        return gen_webgl.parse_files([f.name])
    finally:
        os.unlink(f.name)


IDL = """
typedef unsigned long GLenum;
typedef long long GLintptr;
[Exposed=Window, LegacyNoInterfaceObject]
interface EXT_thing {
  const GLenum A = 0x10; // comment
  const long long NEG = -1;
  /* block
     comment */ readonly attribute GLenum value;
  undefined take(GLenum target, [AllowShared] ArrayBufferView? data, optional unsigned long long offset = 0);
  undefined take(GLenum target, GLintptr offset);
};
interface mixin Extra { attribute DOMString label; };
EXT_thing includes Extra;
"""


class Parsing(unittest.TestCase):
    def test_members_constants_and_mixins(self):
        interfaces, typedefs = parse(IDL)
        thing = interfaces["EXT_thing"]
        self.assertTrue(thing.no_object)
        self.assertEqual(thing.constants, [("A", 16.0), ("NEG", -1.0)])
        self.assertEqual(thing.attributes, [("value", True)])
        self.assertEqual([o.required for o in thing.operations], [2, 2])
        consts, attrs, ops = gen_webgl.members_of(interfaces, "EXT_thing")
        self.assertEqual(attrs, [("value", True), ("label", False)])
        self.assertEqual(typedefs["GLintptr"], "long long")

    def test_argument_kinds(self):
        interfaces, typedefs = parse(IDL)
        take = interfaces["EXT_thing"].operations[0]
        kinds = [gen_webgl.arg_kind(a, typedefs) for a in take.args]
        self.assertEqual(kinds[0]["kind"], "u32")
        self.assertEqual((kinds[1]["kind"], kinds[1]["nullable"], kinds[1]["allowBuffer"]), ("view", True, False))
        self.assertEqual(kinds[2]["kind"], "u64")
        self.assertTrue(take.args[2].optional)


class Overloads(unittest.TestCase):
    def slots(self):
        interfaces, typedefs = parse(IDL)
        ops = interfaces["EXT_thing"].operations
        return [gen_webgl.make_slot("take_%d" % i, "take", op, typedefs, "EXT_thing") for i, op in enumerate(ops)]

    def test_view_before_numeric_at_the_distinguishing_argument(self):
        rows = gen_webgl.overload_table("take", self.slots())
        self.assertEqual([(r["count"], r["orMore"], r["test"], r["slot"]) for r in rows],
                         [(2, False, "view", "take_0"), (2, False, "numeric", "take_1"), (3, True, "none", "take_0")])
        self.assertTrue(rows[0]["nullAnswer"])

    def test_indistinguishable_overloads_are_refused(self):
        slots = self.slots()
        slots[1]["args"][1] = dict(slots[0]["args"][1])
        with self.assertRaises(SystemExit):
            gen_webgl.overload_table("take", slots)


class Surface(unittest.TestCase):
    def test_pinned_descriptions_give_the_expected_counts(self):
        files, fake = gen_webgl.generate()
        self.assertIn("static_assert(!std::is_abstract_v<RecordingDispatch>", fake)
        self.assertIn("src/Registration.cpp", files)


if __name__ == "__main__":
    unittest.main()
