#!/usr/bin/env python3
"""Runs the navigation benchmark on the native module and on the npm WASM build under Node 20, in
one run, and prints medians and ranges side by side.

Usage: compare.py <recast_binding_bench executable> <@recast-navigation dir of the npm install> [runs]"""
import json, statistics, subprocess, sys, os

bench, modules = sys.argv[1], sys.argv[2]
runs = sys.argv[3] if len(sys.argv) > 3 else '5'
here = os.path.dirname(os.path.abspath(__file__))

def collect(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        if line.startswith('['):
            for case in json.loads(line):
                figures.setdefault(case['name'], []).append(case['value'])
    return figures

native = collect([bench, runs])
wasm = collect(['node', os.path.join(here, 'run-wasm.mjs'), modules, runs])
print(f"{'case':42} {'native median [range]':>30} {'wasm median [range]':>30} {'ratio':>7}")
for name in native:
    n, w = native[name], wasm.get(name, [float('nan')])
    fmt = lambda v: f"{statistics.median(v):,.0f} [{min(v):,.0f}-{max(v):,.0f}]"
    print(f"{name:42} {fmt(n):>30} {fmt(w):>30} {statistics.median(n) / statistics.median(w):>6.2f}x")
