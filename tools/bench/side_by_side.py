"""Runs a native benchmark and its npm WASM peer in one run and prints medians and ranges side by
side. Each command prints one JSON line per run: a list of {name, value} figures."""
import json, statistics, subprocess


def collect(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        if line.startswith('['):
            for case in json.loads(line):
                figures.setdefault(case['name'], []).append(case['value'])
    return figures


def compare(native_command, wasm_command):
    native = collect(native_command)
    wasm = collect(wasm_command)
    print(f"{'case':42} {'native median [range]':>30} {'wasm median [range]':>30} {'ratio':>7}")
    for name in native:
        n, w = native[name], wasm.get(name, [float('nan')])
        fmt = lambda v: f"{statistics.median(v):,.0f} [{min(v):,.0f}-{max(v):,.0f}]"
        print(f"{name:42} {fmt(n):>30} {fmt(w):>30} {statistics.median(n) / statistics.median(w):>6.2f}x")
