#!/usr/bin/env python3
"""The player's start-up into its launcher, phase by phase, from its own log lines: starts the real
player N times under a private Xvfb (CPU Vulkan) with one kept state directory (the caches warm, as
on a second start; one discarded start first), and prints each phase's median and range in wall
milliseconds. Log lines carry millisecond times; the process start comes from the reveal line's
"sinceProcessStartMs".

usage: startup_phases.py [--runs N] [--display :N]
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


def one_start(display, state):
    env = dict(os.environ, DISPLAY=display, XDG_STATE_HOME=state,
               VK_ICD_FILENAMES=os.environ.get('VK_ICD_FILENAMES', '/usr/share/vulkan/icd.d/lvp_icd.json'))
    child = subprocess.Popen([PLAYER], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    lines = []
    deadline = time.monotonic() + 30
    try:
        for raw in iter(child.stdout.readline, b''):
            lines.append(raw.decode('utf-8', 'replace'))
            if 'Startup checkpoint: reveal' in lines[-1] or time.monotonic() > deadline:
                break
        # Let the page settle (the code cache written after first use) before the next start.
        time.sleep(2.0)
    finally:
        stop_group(child)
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
    return phases


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--display', default=os.environ.get('BENCH_DISPLAY', ':97'))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='tovarin-phases-')
    xvfb = start_xvfb(args.display)
    try:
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
