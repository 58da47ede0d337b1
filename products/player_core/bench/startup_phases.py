#!/usr/bin/env python3
"""The player's start-up into its launcher, phase by phase, from its own log lines: starts the real
player N times under a private Xvfb (CPU Vulkan) with one kept state directory (the caches warm, as
on a second start; one discarded start first), and prints each phase's median and range in wall
milliseconds. Log lines carry millisecond times; the process start comes from the reveal line's
"sinceProcessStartMs". With --new-home every start is a new user's instead: a new HOME and no XDG
variables (nothing cached), no discarded start; the helper device's warm-up line is printed too.

usage: startup_phases.py [--runs N] [--display :N] [--new-home]
The player is $TOVARIN_PLAYER, else the one in $TOVARIN_BUILD_DIR (default build/); it is not built here.
"""
import argparse, datetime, os, re, shutil, subprocess, tempfile, time

from browser_side_by_side import fmt, start_xvfb, stop_group

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
BUILD = os.environ.get('TOVARIN_BUILD_DIR', os.path.join(ROOT, 'build'))
PLAYER = os.environ.get('TOVARIN_PLAYER', os.path.join(BUILD, 'products', 'player_core', 'tovarin-player'))

# (phase name, log line that ends it); each phase starts where the one before it ended.
PHASES = [
    ('exec to first log line', r'Build identity'),
    ('render device', r'Startup checkpoint: render-device\.ready'),
    ('window and swapchain', r'Startup checkpoint: frame-controller\.ready'),
    ('to telemetry (backdrop)', r'Telemetry is on'),
    ('fonts and shader modules', r'game host boot \| transition=preparing'),
    ('realm and modules', r'transition=realm-created-and-modules-installed'),
    ('entry script', r'transition=entry-evaluated'),
    ('first loop turn', r'game host boot \| transition=running'),
    ('to first display list', r'display list \| revision=1 '),
    ('first frame presented', r'Startup checkpoint: reveal'),
]
STAMP = re.compile(r'^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\]')


def stamp(line):
    m = STAMP.match(line)
    return datetime.datetime.strptime(m.group(1), '%Y-%m-%d %H:%M:%S.%f').timestamp() * 1000 if m else None


def one_start(display, state, new_home=False):
    if new_home:
        env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_')}
        env.update(HOME=state, DISPLAY=display)
    else:
        env = dict(os.environ, DISPLAY=display, XDG_STATE_HOME=state)
    env.setdefault('VK_ICD_FILENAMES', '/usr/share/vulkan/icd.d/lvp_icd.json')
    log = os.path.join(os.path.dirname(state), os.path.basename(state) + '.log')
    with open(log, 'wb') as out:
        child = subprocess.Popen([PLAYER], env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    lines = []
    deadline = time.monotonic() + 30
    try:
        while time.monotonic() < deadline:
            with open(log, 'rb') as f:
                lines = f.read().decode('utf-8', 'replace').splitlines(keepends=True)
            if any('Startup checkpoint: reveal' in l for l in lines):
                break
            time.sleep(0.02)
        # Let the page settle (the code cache written after first use) before the next start.
        time.sleep(2.0)
    finally:
        stop_group(child)
    with open(log, 'rb') as f:
        lines = f.read().decode('utf-8', 'replace').splitlines(keepends=True)
    os.remove(log)
    reveal = next((l for l in lines if 'Startup checkpoint: reveal' in l), None)
    if reveal is None:
        raise RuntimeError('no reveal line; last lines:\n' + ''.join(lines[-15:]))
    since = int(re.search(r'sinceProcessStartMs=(\d+)', reveal).group(1))
    at = stamp(reveal) - since
    phases = {}
    for name, pattern in PHASES:
        regex = re.compile(pattern)
        line = next((l for l in lines if regex.search(l)), None)
        end = stamp(line) if line else None
        phases[name] = end - at if end is not None else float('nan')
        at = end if end is not None else at
    phases['total (process start to reveal)'] = since
    if new_home:
        helper = [l.split('| ', 1)[-1].strip() for l in lines if 'helper warm-up |' in l]
        print(f'  start {since} ms; ' + ('; '.join(helper) or 'no helper line'), flush=True)
    return phases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--display', default=os.environ.get('BENCH_DISPLAY', ':97'))
    parser.add_argument('--new-home', action='store_true', help="every start a new user's (nothing cached)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='tovarin-phases-')
    xvfb = start_xvfb(args.display)
    try:
        if args.new_home:
            runs = []
            for i in range(args.runs):
                home = os.path.join(work, f'home-{i}')
                os.makedirs(home)
                print(f'load {open("/proc/loadavg").read().split()[0]}', end='', flush=True)
                runs.append(one_start(args.display, home, True))
                shutil.rmtree(home, ignore_errors=True)
        else:
            state = os.path.join(work, 'state')
            os.makedirs(state)
            one_start(args.display, state)
            runs = [one_start(args.display, state) for _ in range(args.runs)]
        print(f"{'phase':34} {'median [range] ms':>24}")
        for name in runs[0]:
            print(f'{name:34} {fmt([r[name] for r in runs if r[name] == r[name]]):>24}')
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
