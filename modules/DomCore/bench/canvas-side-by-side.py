#!/usr/bin/env python3
"""The text kinds of canvas-bench.js beside headless Chromium, in alternating rounds.

Each round runs dom_core_canvas_bench and canvas-bench.mjs once each (the order turns each round),
and prints the medians with the load average read from /proc/loadavg before the round; at the end,
per kind, the median and range of the rounds' medians and their ratio to Chromium's.

Usage: canvas-side-by-side.py BENCH_BINARY [--before BINARY] [--rounds N] [--cpus LIST] [kind...]
  BENCH_BINARY  the built dom_core_canvas_bench; Chromium from CHROMIUM or PATH (via node).
  --before      another build's benchmark (a wrapper setting LD_LIBRARY_PATH will do), run in the
                same rounds.
  --cpus LIST   pin every run to these CPUs with taskset (e.g. 4-7).
  kinds         text kinds of canvas-bench.js (default: every text kind).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

KINDS = ['fillText', 'fillTextNew', 'strokeText', 'strokeTextNew', 'measureText', 'measureTextNew',
         'mixedFillText', 'mixedFillTextNew', 'mixedStrokeText', 'mixedStrokeTextNew', 'mixedMeasureText',
         'mixedMeasureTextNew', 'tiltedStrokeTextNew']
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
    pattern = '^(' + '|'.join(names) + ')(/|$)'
    # The realm logs to stdout: the figures go to a file of their own.
    with tempfile.NamedTemporaryFile(suffix='.json') as out:
        done = subprocess.run(pinned(cpus, [binary, '--benchmark_filter=' + pattern, '--benchmark_out=' + out.name,
                                            '--benchmark_out_format=json']), capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f'{binary} failed ({done.returncode}):\n' + '\n'.join(
                line for line in (done.stdout + done.stderr).splitlines()[-30:] if '[info]' not in line))
        rows = json.load(out)['benchmarks']
    result = {}
    for row in rows:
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
    parser.add_argument('--before')
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--cpus')
    parser.add_argument('kinds', nargs='*')
    args = parser.parse_intermixed_args()
    kinds = args.kinds or KINDS
    unknown = [k for k in kinds if k not in KINDS]
    if unknown:
        sys.exit('not a text kind: ' + ', '.join(unknown))
    runners = {'player': lambda: run_player(args.binary, kinds, args.cpus),
               'Chromium': lambda: run_chromium(kinds, args.cpus)}
    if args.before:
        runners['before'] = lambda: run_player(args.before, kinds, args.cpus)
    names = list(runners)
    times = {name: {k: [] for k in kinds} for name in names}
    loads = []
    for round_ in range(args.rounds):
        loads.append(load())
        order = names[round_ % len(names):] + names[:round_ % len(names)]
        got = {name: runners[name]() for name in order}
        for name in names:
            for k in kinds:
                times[name][k].append(got[name][k])
        print(f'round {round_ + 1} load {loads[-1]:.1f} ({" ".join(order)}): ' +
              ', '.join(f'{k} ' + '/'.join(f'{got[n][k]:.2f}' for n in names) for k in kinds), flush=True)
    print(f'ms per 1,000 calls, median (range) of {args.rounds} rounds at load {min(loads):.1f}-{max(loads):.1f}')
    for k in kinds:
        t = statistics.median(times['Chromium'][k])
        row = [f'{k:20}']
        for name in names:
            v = times[name][k]
            row.append(f'{name} {statistics.median(v):6.2f} ({min(v):.2f}-{max(v):.2f})')
        row += [f'{name}/Chromium {statistics.median(times[name][k]) / t:.2f}' for name in names if name != 'Chromium']
        print('  '.join(row))


if __name__ == '__main__':
    main()
