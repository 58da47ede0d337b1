#!/usr/bin/env python3
"""Runs the physics benchmark on the native module and on the npm WASM build under Node 20, in
one run, and prints medians and ranges side by side. With --before, a second native build (the
one before a change) takes its turn in every round too, and each round's ratios of both builds
are printed beside the round's load.

Usage: compare.py <jolt_binding_bench executable> <jolt-physics package dir> [runs] [--before <executable>]"""
import os, statistics, sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', '..', '..', 'tools', 'bench'))
from side_by_side import collect, compare, load_average, processor_ticks

args = sys.argv[1:]
before = None
if '--before' in args:
    at = args.index('--before')
    before = args[at + 1] if at + 1 < len(args) else None
    del args[at:at + 2]
if len(args) < 2 or (before is None and '--before' in sys.argv):
    sys.exit(__doc__)
bench, package = args[0], args[1]
runs = args[2] if len(args) > 2 else '5'
wasm_command = ['node', os.path.join(here, 'run-wasm.mjs'), package]
if before is None:
    compare([bench], wasm_command, runs)
    sys.exit(0)

# Before, this build and the WASM build, one start each per round, in that order.
old, new, wasm, loads, free = {}, {}, {}, [], []
for _ in range(int(runs)):
    start_load, (idle, total) = load_average(), processor_ticks()
    collect([before], old)
    collect([bench], new)
    collect(wasm_command, wasm)
    loads.append((start_load + load_average()) / 2)
    idle_after, total_after = processor_ticks()
    free.append(os.cpu_count() * (idle_after - idle) / max(total_after - total, 1))
fmt = lambda v: f"{statistics.median(v):,.0f} [{min(v):,.0f}-{max(v):,.0f}]"
print(f"{'case':42} {'before':>28} {'this build':>28} {'wasm':>28}")
for name in new:
    print(f"{name:42} {fmt(old[name]):>28} {fmt(new[name]):>28} {fmt(wasm[name]):>28}")
print(f"\nrounds, load: " + ' '.join(f"{l:.1f}" for l in loads))
print(f"processors idle over each round (of {os.cpu_count()}): " + ' '.join(f"{c:.1f}" for c in free))
for name in new:
    ratios = {label: [a / b for a, b in zip(side[name], wasm[name])] for label, side in (('before', old), ('this', new))}
    paired = [a / b for a, b in zip(new[name], old[name])]
    print(name)
    for label, r in ratios.items():
        print(f"  {label:6} / wasm " + ' '.join(f"{v:.2f}" for v in r) + f"   below 1x: {sum(v < 1 for v in r)} of {len(r)}")
    print(f"  this / before " + ' '.join(f"{v:.2f}" for v in paired) + f"   median {statistics.median(paired):.3f}")
