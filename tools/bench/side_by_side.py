"""Runs a native benchmark and its npm WASM peer in one run and prints medians and ranges side by
side. Each command prints one JSON line per run: a list of {name, value} figures. The two take turns,
one start each, so that a change in the machine's load falls on both."""
import json, statistics, subprocess


# The last run of each start counts: the first warms both sides' just-in-time compilers.
def collect(command, figures):
    out = subprocess.run(command + ['2'], check=True, capture_output=True, text=True).stdout
    runs = [line for line in out.splitlines() if line.startswith('[')]
    for case in json.loads(runs[-1]):
        figures.setdefault(case['name'], []).append(case['value'])


def compare(native_command, wasm_command, runs):
    native, wasm = {}, {}
    for _ in range(int(runs)):
        collect(native_command, native)
        collect(wasm_command, wasm)
    print(f"{'case':42} {'native median [range]':>30} {'wasm median [range]':>30} {'ratio':>7}")
    for name in native:
        n, w = native[name], wasm.get(name, [float('nan')])
        fmt = lambda v: f"{statistics.median(v):,.0f} [{min(v):,.0f}-{max(v):,.0f}]"
        print(f"{name:42} {fmt(n):>30} {fmt(w):>30} {statistics.median(n) / statistics.median(w):>6.2f}x")
