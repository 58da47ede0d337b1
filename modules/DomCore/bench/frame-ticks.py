#!/usr/bin/env python3
"""Ranks the ticks of an engine tick log (dom_core_page_size_bench run with
TOVARIN_BENCH_V8_FLAGS="--prof --prof-sampling-interval=250 --logfile=PATH --no-logfile-per-isolate")
over the first frame: the ticks between the bench's build.js and prepare.js scripts (the page's build,
style with layout, and the display list). The engine walks the script's stack for each tick itself, so
calls through its builtins and into the natives keep their callers, which frame-pointer profiles of
this runtime lose. Prints the shares of the main thread's ticks (%): by engine state, by leaf (builtins
and natives by name or library), with builtins and natives charged to the nearest script function,
inclusive by script function (the compiler's tiers of one function merged), and the builtins and
natives by their caller.

usage: frame-ticks.py LOG [--top N] [--focus NAME]
--focus NAME adds the callers and callees of the first function on each stack whose name holds NAME.
Take timings from runs without the log."""
import argparse, bisect, collections, re

STATES = {'0': 'script', '1': 'collector', '2': 'parser', '3': 'bytecode compiler', '4': 'compiler', '5': 'other',
          '6': 'native', '7': 'atomics wait', '8': 'idle'}
SCRIPT = re.compile(r'^(JS|Script|Eval):')


class Code:
    """The code ranges the log names, as they are made, moved and dropped, and the shared libraries."""

    def __init__(self):
        self.starts, self.entries, self.libraries = [], {}, []

    def add(self, start, size, name):
        if start not in self.entries:
            bisect.insort(self.starts, start)
        self.entries[start] = (size, name)

    def drop(self, start):
        if start in self.entries:
            del self.entries[start]
            del self.starts[bisect.bisect_left(self.starts, start)]

    def name(self, address):
        i = bisect.bisect_right(self.starts, address) - 1
        if i >= 0:
            size, name = self.entries[self.starts[i]]
            if address < self.starts[i] + size:
                return name
        for low, high, library in self.libraries:
            if low <= address < high:
                return 'native:' + library
        return '(unknown)'


def plain(name):
    # The tiers' marks and kinds go: one script function is one name.
    name = re.sub(r' [~*^+]$', '', name)
    return re.sub(r'^(LazyCompile|Function|JS):', 'JS:', name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('log')
    parser.add_argument('--top', type=int, default=40)
    parser.add_argument('--focus')
    args = parser.parse_args()
    code = Code()
    window = [None, None]
    total = 0
    states, leaves, nearest, inclusive, charged = (collections.Counter() for _ in range(5))
    callers, callees = collections.Counter(), collections.Counter()
    with open(args.log, errors='replace') as log:
        for line in log:
            f = line.rstrip('\n').split(',')
            kind = f[0]
            if kind == 'shared-library' and len(f) >= 4:
                code.libraries.append((int(f[2], 16), int(f[3], 16), f[1].split('/')[-1]))
            elif kind == 'code-creation' and len(f) >= 7:
                # The name may hold commas; a function's address and tier mark may follow it.
                name = re.sub(r',0x[0-9a-f]+,([~*^+]?)$', r' \1', ','.join(f[6:])).strip()
                if window[0] is None and name.startswith('build.js:'):
                    window[0] = int(f[3])
                if window[1] is None and name.startswith('prepare.js:'):
                    window[1] = int(f[3])
                code.add(int(f[4], 16), int(f[5]), f[1] + ':' + name)
            elif kind == 'code-move' and len(f) >= 3:
                start = int(f[1], 16)
                if start in code.entries:
                    entry = code.entries[start]
                    code.drop(start)
                    code.add(int(f[2], 16), *entry)
            elif kind == 'code-delete' and len(f) >= 2:
                code.drop(int(f[1], 16))
            elif kind == 'tick' and len(f) >= 6:
                at = int(f[2])
                if window[0] is None or at < window[0] or (window[1] is not None and at > window[1]):
                    continue
                total += 1
                state = STATES.get(f[5], f[5])
                states[state] += 1
                frames = [code.name(int(f[1], 16))]
                if f[3] == '1' and f[4] != '0x0':
                    frames.insert(0, code.name(int(f[4], 16)))
                frames += [code.name(int(a, 16)) for a in f[6:] if a.startswith('0x')]
                frames = [plain(n) for n in frames]
                leaf = '(collector)' if state == 'collector' else frames[0]
                leaves[leaf] += 1
                script = next((n for n in frames if SCRIPT.match(n)), '(no script frame)')
                nearest[script] += 1
                if not SCRIPT.match(leaf):
                    charged[f'{leaf} <- {script}'] += 1
                for n in set(frames):
                    inclusive[n] += 1
                if args.focus:
                    for i, n in enumerate(frames):
                        if args.focus in n:
                            callers[frames[i + 1] if i + 1 < len(frames) else '(top)'] += 1
                            callees[frames[i - 1] if i > 0 else '(own)'] += 1
                            break
    if total == 0:
        raise SystemExit('no ticks between build.js and prepare.js in ' + args.log)
    print(f'{total} ticks of the first frame ({(window[1] - window[0]) / 1000:,.0f} ms of the log)')

    def show(title, counter, keep=lambda name: True, top=args.top):
        print('--', title)
        for name, count in [(n, c) for n, c in counter.most_common() if keep(n)][:top]:
            print(f'  {100 * count / total:5.1f}%  {name[:140]}')

    show('engine state', states)
    show('leaf', leaves)
    show('builtins and natives charged to the nearest script function', nearest)
    show('inclusive, script functions', inclusive, lambda n: SCRIPT.match(n) is not None)
    show('builtins and natives by caller', charged)
    if args.focus:
        show('callers of ' + args.focus, callers, top=15)
        show('callees of ' + args.focus, callees, top=25)


if __name__ == '__main__':
    main()
