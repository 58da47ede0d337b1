#!/usr/bin/env python3
"""The text kinds of canvas-bench.js beside headless Chromium, in alternating rounds.

Each round runs dom_core_canvas_bench and canvas-bench.mjs once each (which goes first alternates),
and prints both medians with the load average read from /proc/loadavg before the round; at the end,
per kind, the median and range of the rounds' medians and their ratio.

Usage: canvas-side-by-side.py BENCH_BINARY [--rounds N] [--cpus LIST] [kind...]
  BENCH_BINARY  the built dom_core_canvas_bench; Chromium from CHROMIUM or PATH (via node).
  --cpus LIST   pin both to these CPUs with taskset (e.g. 4-7).
  kinds         text kinds of canvas-bench.js (default: every text kind).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

KINDS = ['fillText', 'fillTextNew', 'strokeText', 'strokeTextNew', 'measureText', 'measureTextNew',
         'mixedFillText', 'mixedFillTextNew', 'mixedStrokeText', 'mixedStrokeTextNew', 'mixedMeasureText',
         'mixedMeasureTextNew']
HERE = os.path.dirname(os.path.abspath(__file__))


def benchmark_name(kind):
    # fillTextNew -> BM_FillTextThousandNew, mixedMeasureText -> BM_MixedMeasureTextThousand
    base, new = (kind[:-3], 'New') if kind.endswith('New') else (kind, '')
    return 'BM_' + base[0].upper() + base[1:] + 'Thousand' + new


def load():
    with open('/proc/loadavg') as f:
        return float(f.read().split()[0])


def pinned(cpus, argv):
    return (['taskset', '-c', cpus] if cpus else []) + argv


def run_player(binary, kinds, cpus):
    names = {benchmark_name(k): k for k in kinds}
    pattern = '^(' + '|'.join(names) + ')$'
    out = subprocess.run(pinned(cpus, [binary, '--benchmark_filter=' + pattern, '--benchmark_format=json']),
                         check=True, capture_output=True, text=True).stdout
    result = {}
    for row in json.loads(out)['benchmarks']:
        if row.get('aggregate_name') == 'median':
            name = re.sub(r'/.*$', '', row['run_name'])
            if name in names:
                result[names[name]] = row['real_time']
    return result


def run_chromium(kinds, cpus):
    out = subprocess.run(pinned(cpus, ['node', os.path.join(HERE, 'canvas-bench.mjs')] + kinds), check=True,
                         capture_output=True, text=True).stdout
    return {k: float(v['median']) for k, v in json.loads(out.strip().splitlines()[-1]).items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('binary')
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--cpus')
    parser.add_argument('kinds', nargs='*')
    args = parser.parse_args()
    kinds = args.kinds or KINDS
    unknown = [k for k in kinds if k not in KINDS]
    if unknown:
        sys.exit('not a text kind: ' + ', '.join(unknown))
    ours, theirs, loads = {k: [] for k in kinds}, {k: [] for k in kinds}, []
    for round_ in range(args.rounds):
        loads.append(load())
        if round_ % 2 == 0:
            a, b = run_player(args.binary, kinds, args.cpus), run_chromium(kinds, args.cpus)
        else:
            b, a = run_chromium(kinds, args.cpus), run_player(args.binary, kinds, args.cpus)
        for k in kinds:
            ours[k].append(a[k])
            theirs[k].append(b[k])
        print(f'round {round_ + 1} load {loads[-1]:.1f}: ' +
              ', '.join(f'{k} {a[k]:.2f}/{b[k]:.2f}' for k in kinds), flush=True)
    print(f'ms per 1,000 calls, median (range) of {args.rounds} rounds at load {min(loads):.1f}-{max(loads):.1f}')
    for k in kinds:
        o, t = statistics.median(ours[k]), statistics.median(theirs[k])
        print(f'{k:22} {o:7.2f} ({min(ours[k]):.2f}-{max(ours[k]):.2f})  Chromium {t:7.2f} '
              f'({min(theirs[k]):.2f}-{max(theirs[k]):.2f})  {o / t:.2f}x')


if __name__ == '__main__':
    main()
