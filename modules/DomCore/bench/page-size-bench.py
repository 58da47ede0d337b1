#!/usr/bin/env python3
"""The pages of bench/page-size-bench.js in the runtime (dom_core_page_size_bench) and in headless
Chromium, one fresh process per page and side, the two sides taking turns. For each page: the time
to the first frame after the build starts, to the frame after the case's change (most cases widen
one element) and after its second and fifth (the width taken back and given again), the peak resident set (the sum of each process's peak; Chromium's browser, renderer
and GPU processes) and the proportional set at the end, and for the runtime its script heap per
element. Prints medians and ranges.

usage: page-size-bench.py [--build DIR] [--runs N] [--shipped DIR ...] [--plain] [case ...]
(all cases, 3 runs unless given). Without --shipped the runtime's realm compiles its scripts from
source; each --shipped DIR adds a runtime side that runs as the player does on a first start: an
empty code cache of its own and DIR as the shipped tier (the build's
products/player_core/shipped-code-cache); --plain keeps the side without a cache beside them. The
sides take turns in a rotating order. TOVARIN_BENCH_BYTECODE=1 adds the bytecode the runtime's change
frame compiles (changeBytecodeKiB, from heap walks just outside the timed frame; take timings from
runs without it).
Chromium's frame is the one its compositor draws after a requestAnimationFrame callback; the
runtime's is its style, layout and display list (the display list is what its compositor draws)."""
import argparse, json, os, re, signal, statistics, subprocess, sys, tempfile, threading, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
CHROMIUM = os.environ.get('CHROMIUM', '/usr/bin/chromium')
CASES = ['text10k', 'wrapped10k', 'floatTiles10k', 'nestedList12k', 'rules50k', 'empty100k', 'text30k', 'text50k', 'text100k', 'innerHtml100k',
         'list122k', 'list50k', 'stickyTable5k', 'table10k', 'rootClass2k', 'rootClassUnread2k', 'text300k', 'text1m', 'empty1m']
DEADLINE_S = 900
# More scripts of cases, run after page-size-bench.js on both sides (the runtime's through
# TOVARIN_BENCH_PAGES); a runner that imports this module adds its own.
PAGE_SCRIPTS = []


def tree(pid):
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                children.setdefault(int(f.read().rsplit(')', 1)[1].split()[1]), []).append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def field_kib(path, name):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(name + ':'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def memory(pids):
    """(peak RSS, PSS) in MiB, summed over the processes."""
    return (sum(field_kib(f'/proc/{p}/status', 'VmHWM') for p in pids) / 1024,
            sum(field_kib(f'/proc/{p}/smaps_rollup', 'Pss') for p in pids) / 1024)


def counted_chromium(pids):
    """The browser, renderer and GPU processes."""
    kept = []
    for p in pids:
        try:
            with open(f'/proc/{p}/cmdline', 'rb') as f:
                args = f.read().split(b'\0')
        except OSError:
            continue
        kinds = [a for a in args if a.startswith(b'--type=')]
        if not kinds or kinds[0] in (b'--type=renderer', b'--type=gpu-process'):
            kept.append(p)
    return kept


def wait_line(child, pattern):
    """The first output line matching pattern (None when the child ends first or the deadline passes)."""
    found = []

    def read():
        for raw in iter(child.stdout.readline, b''):
            m = re.search(pattern, raw.decode('utf-8', 'replace'))
            if m:
                found.append(m)
                return

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(DEADLINE_S)
    return found[0] if found else None


def stop(child):
    if child.poll() is None:
        os.killpg(child.pid, signal.SIGTERM)
        try:
            child.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()


def run_runtime(build, case, work, shipped):
    env = dict(os.environ)
    if PAGE_SCRIPTS:
        env['TOVARIN_BENCH_PAGES'] = os.pathsep.join(PAGE_SCRIPTS)
    if shipped:
        env['TOVARIN_BENCH_CODE_CACHE'] = tempfile.mkdtemp(dir=work, prefix='code-cache-')
        env['TOVARIN_BENCH_SHIPPED_CODE_CACHE'] = shipped
    child = subprocess.Popen([os.path.join(build, 'modules', 'DomCore', 'dom_core_page_size_bench'), case],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True, env=env)
    try:
        m = wait_line(child, r'^page-size: (\{.*\})')
        if not m:
            return {'error': 'ended without figures (exit %s)' % child.poll()}
        figures = json.loads(m.group(1))
        figures['peakRssMiB'], figures['pssMiB'] = memory(tree(child.pid))
        return figures
    finally:
        stop(child)


def chromium_page(work, case):
    script = ''.join(open(path).read() + '\n' for path in [os.path.join(HERE, 'page-size-bench.js')] + PAGE_SCRIPTS)
    driver = """
const pageSizeAfterFrame = (then) => requestAnimationFrame(() => {
  const channel = new MessageChannel();
  channel.port1.onmessage = then;
  channel.port2.postMessage(0);
});
const pageSizeCase = pageSizeCases[%s];
const pageSizeStart = performance.now();
pageSizeCase.build();
pageSizeAfterFrame(() => {
  const first = performance.now() - pageSizeStart;
  const step = pageSizeCase.change();
  pageSizeAfterFrame(() => {
    const changed = performance.now();
    step();
    pageSizeAfterFrame(() => {
      const change = performance.now() - changed;
      const heapMiB = performance.memory.usedJSHeapSize / 1048576;
      // The same change four more times, a frame each; the second and fifth timed.
      const times = [];
      const again = (n) => pageSizeAfterFrame(() => {
        const start = performance.now();
        step();
        pageSizeAfterFrame(() => {
          times[n] = performance.now() - start;
          if (n < 5) { again(n + 1); return; }
          console.log('page-size: ' + JSON.stringify({ first, change, change2: times[2], change5: times[5], heapMiB,
            heapLimitMiB: performance.memory.jsHeapSizeLimit / 1048576 }));
        });
      });
      again(2);
    });
  });
});
""" % json.dumps(case)
    path = os.path.join(work, case + '.html')
    with open(path, 'w') as f:
        f.write('<!doctype html><html><head></head><body><script>' + (script + driver).replace('</script', '<\\/script') +
                '</script></body></html>')
    return path


def run_chromium(work, case):
    profile = tempfile.mkdtemp(dir=work, prefix='profile-')
    command = [CHROMIUM, '--headless', '--disable-background-networking', '--disable-component-update', '--disable-sync',
               '--no-first-run', '--no-default-browser-check', '--window-size=1280,720', '--enable-precise-memory-info',
               '--enable-logging=stderr', '--v=0', f'--user-data-dir={profile}', 'file://' + chromium_page(work, case)]
    if os.geteuid() == 0:
        command.insert(1, '--no-sandbox')
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    try:
        m = wait_line(child, r'"page-size: (\{.*\})"')
        if not m:
            return {'error': 'no figures (exit %s)' % child.poll()}
        figures = json.loads(m.group(1).replace('\\"', '"'))
        figures['peakRssMiB'], figures['pssMiB'] = memory(counted_chromium(tree(child.pid)))
        return figures
    finally:
        stop(child)


def fmt(values, digits=0):
    values = [v for v in values if isinstance(v, (int, float))]
    if not values:
        return 'n/a'
    return f'{statistics.median(values):,.{digits}f} [{min(values):,.{digits}f}-{max(values):,.{digits}f}]'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('cases', nargs='*', default=CASES)
    parser.add_argument('--build', default=os.environ.get('TOVARIN_BUILD_DIR', os.path.join(ROOT, 'build')))
    parser.add_argument('--runs', type=int, default=3)
    parser.add_argument('--shipped', action='append', default=[], metavar='DIR')
    parser.add_argument('--plain', action='store_true')
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='tovarin-page-size-')
    ours = [('runtime', None)] if args.plain or not args.shipped else []
    for i, shipped in enumerate(args.shipped):
        ours.append((f'shipped{i + 1}' if len(args.shipped) > 1 else 'shipped', os.path.abspath(shipped)))
    for name, shipped in ours:
        if shipped:
            print(f'{name}: {shipped}')
    sides = [(name, lambda c, d=shipped: run_runtime(args.build, c, work, d)) for name, shipped in ours]
    sides.append(('Chromium', lambda c: run_chromium(work, c)))
    results = {}
    for case in args.cases:
        for run in range(args.runs):
            turn = sides[run % len(sides):] + sides[:run % len(sides)]
            for name, side in (turn if run % 2 == 0 else turn[::-1]):
                figures = side(case)
                print(f'{case} {name} run {run + 1}: {json.dumps(figures)}', file=sys.stderr, flush=True)
                for key, value in figures.items():
                    results.setdefault((case, name, key), []).append(value)
    print(f"load average: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    print(f"{'page':14} {'figure':18} {'side':10} {'median [range]':>30} {'Chromium median [range]':>30} {'ratio':>7}")
    for case in args.cases:
        for key, digits in (('first', 0), ('firstBuild', 0), ('firstLayout', 0), ('firstPaint', 0), ('change', 1),
                            ('changeLayout', 1), ('changePaint', 1), ('change2', 1), ('change5', 1), ('peakRssMiB', 0), ('pssMiB', 0), ('heapMiB', 0),
                            ('heapPerElementKiB', 2), ('heapLimitMiB', 0), ('changeBytecodeKiB', 1), ('error', 0)):
            peer = results.get((case, 'Chromium', key), [])
            for name, _ in ours:
                mine = results.get((case, name, key), [])
                if not mine and not peer:
                    continue
                if key == 'error':
                    print(f'{case:14} {"error":18} {name:10} {"; ".join(sorted(set(mine))) or "-":>30} {"; ".join(sorted(set(peer))) or "-":>30}')
                    continue
                o = [v for v in mine if isinstance(v, (int, float))]
                p = [v for v in peer if isinstance(v, (int, float))]
                # Chromium's script heap holds no DOM (Blink keeps it in its own heap): no ratio for it.
                comparable = key in ('first', 'change', 'change2', 'change5', 'peakRssMiB', 'pssMiB')
                ratio = f'{statistics.median(o) / statistics.median(p):6.2f}x' if comparable and o and p and statistics.median(p) else ''
                print(f'{case:14} {key:18} {name:10} {fmt(mine, digits):>30} {fmt(peer, digits):>30} {ratio:>7}')
    return results

if __name__ == '__main__':
    main()
