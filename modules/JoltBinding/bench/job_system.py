#!/usr/bin/env python3
"""The pyramid's steps on the job system beside the npm WASM build under Node 20, with what the
machine gave each start: alternating starts of the native module (the pyramid alone, by name, on the
given workers and on one thread) and of the WASM build, each printed with its steps a second, the
processors its process used over the start (processor time / wall time), the processors left idle
over it (/proc/stat, ours included) and the load.

Usage: job_system.py <jolt_binding_bench executable> <jolt-physics package dir> [rounds] [workers]"""
import json, os, resource, statistics, subprocess, sys, time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', '..', '..', 'tools', 'bench'))
from side_by_side import load_average, processor_ticks

if len(sys.argv) < 3:
    sys.exit(__doc__)
bench, package = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 6
workers = sys.argv[4] if len(sys.argv) > 4 else '7'
starts = {
    'job system': [bench, '2', 'pyramidSteps', workers],
    'one thread': [bench, '2', 'pyramidSteps', '0'],
    'wasm': ['node', os.path.join(here, 'run-wasm.mjs'), package, '2', 'pyramidSteps'],
}


# One start: its last run's steps a second, processors used and left idle over it, the load.
def start(command):
    load = load_average()
    idle, total = processor_ticks()
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    began = time.monotonic()
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    wall = time.monotonic() - began
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    idle_after, total_after = processor_ticks()
    runs = [line for line in out.splitlines() if line.startswith('[')]
    cpu = (after.ru_utime - used.ru_utime) + (after.ru_stime - used.ru_stime)
    return (json.loads(runs[-1])[0]['value'], cpu / wall,
            os.cpu_count() * (idle_after - idle) / max(total_after - total, 1), (load + load_average()) / 2)


figures = {name: [] for name in starts}
for _ in range(rounds):
    for name, command in starts.items():
        figures[name].append(start(command))
print(f"{'start':12} {'steps/s':>8} {'used':>6} {'idle':>6} {'load':>6}")
for r in range(rounds):
    for name in starts:
        steps, used, idle, load = figures[name][r]
        print(f"{name:12} {steps:8.0f} {used:6.2f} {idle:6.1f} {load:6.1f}")
for name in ('job system', 'one thread'):
    ratios = [a[0] / b[0] for a, b in zip(figures[name], figures['wasm'])]
    print(f"{name} / wasm per round: " + ' '.join(f"{v:.2f}" for v in ratios) +
          f"   median {statistics.median(ratios):.2f}")
