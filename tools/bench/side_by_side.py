"""Runs a native benchmark and its npm WASM peer in one run and prints medians and ranges side by
side. Each command prints one JSON line per run: a list of {name, value} figures. The two take turns,
one start each, so that a change in the machine's load falls on both."""
import json, os, statistics, subprocess


# The last run of each start counts: the first warms both sides' just-in-time compilers.
def collect(command, figures):
    out = subprocess.run(command + ['2'], check=True, capture_output=True, text=True).stdout
    runs = [line for line in out.splitlines() if line.startswith('[')]
    for case in json.loads(runs[-1]):
        figures.setdefault(case['name'], []).append(case['value'])
        # A case timed in parts gives its median part's rate beside the whole loop's.
        if 'medianPart' in case:
            figures.setdefault(case['name'] + ' [median part]', []).append(case['medianPart'])


def load_average():
    with open('/proc/loadavg') as f:
        return float(f.read().split()[0])


# Processor time (idle, iowait) and total, in ticks over every processor.
def processor_ticks():
    with open('/proc/stat') as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    return fields[3] + fields[4], sum(fields)


def compare(native_command, wasm_command, runs):
    native, wasm, loads, free = {}, {}, [], []
    for _ in range(int(runs)):
        before, (idle, total) = load_average(), processor_ticks()
        collect(native_command, native)
        collect(wasm_command, wasm)
        loads.append((before + load_average()) / 2)
        idle_after, total_after = processor_ticks()
        # The processors nobody used over the round, ours included: what the job system had beside it.
        free.append(os.cpu_count() * (idle_after - idle) / max(total_after - total, 1))
    print(f"{'case':42} {'native median [range]':>30} {'wasm median [range]':>30} {'ratio':>7}")
    for name in native:
        n, w = native[name], wasm.get(name, [float('nan')])
        fmt = lambda v: f"{statistics.median(v):,.0f} [{min(v):,.0f}-{max(v):,.0f}]"
        print(f"{name:42} {fmt(n):>30} {fmt(w):>30} {statistics.median(n) / statistics.median(w):>6.2f}x")
    # Each round's own ratio beside the load it ran at: a median hides rounds below 1x.
    print(f"\nrounds (native / wasm), load: " + ' '.join(f"{l:.1f}" for l in loads))
    print(f"processors idle over each round (of {os.cpu_count()}): " + ' '.join(f"{c:.1f}" for c in free))
    for name in native:
        n, w = native[name], wasm.get(name, [])
        if len(n) != len(w) or not all(isinstance(v, (int, float)) for v in n + w):
            continue
        ratios = [a / b for a, b in zip(n, w)]
        below = sum(r < 1 for r in ratios)
        print(f"{name:42} " + ' '.join(f"{r:.2f}" for r in ratios) + f"   below 1x: {below} of {len(ratios)}")
