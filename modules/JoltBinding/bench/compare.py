#!/usr/bin/env python3
"""Runs the physics benchmark on the native module and on the npm WASM build under Node 20, in
one run, and prints medians and ranges side by side.

Usage: compare.py <jolt_binding_bench executable> <jolt-physics package dir> [runs]"""
import os, sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', '..', '..', 'tools', 'bench'))
from side_by_side import compare

bench, package = sys.argv[1], sys.argv[2]
runs = sys.argv[3] if len(sys.argv) > 3 else '5'
compare([bench], ['node', os.path.join(here, 'run-wasm.mjs'), package], runs)
