#!/usr/bin/env python3
"""Unit tests of gen_webgpu.py: value prefixes, names, and refusal of descriptions it cannot honour."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(HERE))
import gen_webgpu  # noqa: E402


def header(data):
    return gen_webgpu.Generator(gen_webgpu.Api(data)).header()


S_TYPE = {"category": "enum", "values": [{"value": 1, "name": "thing chain"}]}


class PrefixAndNames(unittest.TestCase):
    def test_enumeration_value_prefixes(self):
        cases = [
            (None, 0x3),
            (["compat"], 0x00020003),
            (["dawn"], 0x00050003),
            (["emscripten"], 0x00040003),
            (["native"], 0x00010003),
            (["dawn", "native"], 0x00050003),
            (["dawn", "emscripten"], 0x00050003),
            (["upstream", "dawn"], 0x3),
            (["compat", "upstream"], 0x00020003),
        ]
        for tags, number in cases:
            value = {"value": 3, "name": "x"}
            if tags:
                value["tags"] = tags
            self.assertEqual(gen_webgpu.enum_value_number(value), number, tags)

    def test_names(self):
        self.assertEqual(gen_webgpu.CamelCase("RGBA8 unorm srgb"), "RGBA8UnormSrgb")
        self.assertEqual(gen_webgpu.CamelCase("1D"), "1D")
        self.assertEqual(gen_webgpu.camelCase("depth or array layers"), "depthOrArrayLayers")
        self.assertEqual(gen_webgpu.camelCase("colorOffsetX"), "colorOffsetX")
        self.assertEqual(gen_webgpu.SNAKE_CASE("extent 3D"), "EXTENT_3D")

    def test_only_native_items_are_declared(self):
        data = {
            "s type": S_TYPE,
            "kept": {"category": "enum", "tags": ["art", "native"], "values": [{"value": 1, "name": "a"}]},
            "web only": {"category": "enum", "tags": ["emscripten"], "values": [{"value": 1, "name": "a"}]},
            "mixed": {"category": "enum", "values": [
                {"value": 1, "name": "core"},
                {"value": 1, "name": "upstream only", "tags": ["upstream"]},
                {"value": 1, "name": "dawn thing", "tags": ["dawn"]}]},
        }
        text = header(data)
        self.assertIn("WGPUKept_A = 0x00000001", text)
        self.assertNotIn("WGPUWebOnly", text)
        self.assertIn("WGPUMixed_Core = 0x00000001", text)
        self.assertIn("WGPUMixed_DawnThing = 0x00050001", text)
        self.assertNotIn("UpstreamOnly", text)


class Refusals(unittest.TestCase):
    def assertRefused(self, data, fragment):
        with self.assertRaises(gen_webgpu.GenError) as raised:
            header(data)
        self.assertIn(fragment, str(raised.exception))

    def test_reference_to_a_left_out_type(self):
        data = {
            "s type": S_TYPE,
            "web thing": {"category": "structure", "tags": ["emscripten"], "members": []},
            "holder": {"category": "structure", "members": [{"name": "x", "type": "web thing"}]},
        }
        self.assertRefused(data, "leaves out")

    def test_unknown_type(self):
        data = {"s type": S_TYPE,
                "holder": {"category": "structure", "members": [{"name": "x", "type": "mystery"}]}}
        self.assertRefused(data, "does not describe")

    def test_colliding_values(self):
        data = {"s type": S_TYPE, "e": {"category": "enum", "values": [
            {"value": 0x00050001, "name": "a"}, {"value": 1, "name": "b", "tags": ["dawn"]}]}}
        self.assertRefused(data, "share 0x00050001")

    def test_structure_holding_itself(self):
        data = {"s type": S_TYPE, "loop": {"category": "structure", "members": [{"name": "x", "type": "loop"}]}}
        self.assertRefused(data, "contains itself")


class CommandLine(unittest.TestCase):
    def test_bad_json_fails_without_writing(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "dawn.json")
            with open(bad, "w") as f:
                f.write('{"texture format": ')
            out = os.path.join(tmp, "webgpu.h")
            result = subprocess.run([sys.executable, os.path.join(os.path.dirname(HERE), "gen_webgpu.py"),
                                     "--json", bad, "--output", out], capture_output=True, text=True)
            self.assertEqual(result.returncode, 1)
            self.assertIn("cannot read", result.stderr)
            self.assertFalse(os.path.exists(out))
            self.assertEqual(os.listdir(tmp), ["dawn.json"])

    def test_real_description_has_the_documented_differences(self):
        with open(os.path.join(os.path.dirname(HERE), "dawn.json")) as f:
            text = header(json.load(f))
        self.assertIn("WGPU_EXPORT void wgpuSurfacePresent(WGPUSurface surface);", text)
        self.assertIn("    WGPUInstanceCapabilities capabilities;\n} WGPUInstanceDescriptor;", text)
        self.assertIn("WGPUTextureFormat_RGBA8Unorm = 0x00000012,", text)
        self.assertIn(gen_webgpu.BANNER, text.splitlines()[0])


if __name__ == "__main__":
    unittest.main()
