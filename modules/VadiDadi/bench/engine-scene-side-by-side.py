#!/usr/bin/env python3
"""An engine's canvas scene (engine-scene/<engine>/) in the real player and in Chromium, one start of each in
turn, on one private Xvfb (lavapipe for the player, --disable-gpu for Chromium), both at the
display's own frame pace. The player gets the scene as a game does: published by the publishing
tool to a loopback site, installed from the launcher's store and launched by keys. Chromium gets the
same folder as an --app page. Per run: the CPU of the process tree and of the X server over a
window (percent of a core, and milliseconds a frame), the main thread's share, the frame rate from
the scene's own "engine-scene: frame N at EPOCH_MS" lines, and the busiest thread groups.

usage: engine-scene-side-by-side.py [--engine phaser|pixi|excalibur|three] [--runs N] [--seconds S]
                                    [--display :N] [--cpus LIST] [--chromium-webgl llvmpipe|swiftshader]
The player comes from $TOVARIN_BUILD_DIR (default build/; it needs tovarin-player and
tovarin-bundle-check built), the engine from the set-up's cache (tools/setup.sh, "canvas engines").
Each engine draws the same game on its own Canvas 2D renderer: Phaser's CANVAS type, pixi.js-legacy's
forceCanvas, Excalibur's canvas graphics context. The three scene is three-frame.js's WebGL scene at
960 x 540; for it Chromium's WebGL runs on llvmpipe through ANGLE's GL back end (the rasteriser the
player's GL uses) or, with --chromium-webgl swiftshader, on SwiftShader.
"""
import argparse, glob, importlib.util, json, os, re, shutil, statistics, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
BUILD = os.environ.get('TOVARIN_BUILD_DIR', os.path.join(ROOT, 'build'))
PLAYER = os.path.join(BUILD, 'products', 'player_core', 'tovarin-player')
XK_RETURN, XK_DOWN = 0xff0d, 0xff54

# The player's side-by-side script's measuring pieces (process trees, CPU windows, XTEST keys).
_loader_source = importlib.util.spec_from_file_location(
    'side_by_side', os.path.join(ROOT, 'products', 'player_core', 'bench', 'browser_side_by_side.py'))
sbs = importlib.util.module_from_spec(_loader_source)
_loader_source.loader.exec_module(sbs)


def deps_dir():
    with open(os.path.join(BUILD, 'CMakeCache.txt')) as f:
        for line in f:
            if line.startswith('TOVARIN_DEPS_DIR:'):
                return line.split('=', 1)[1].strip()
    raise SystemExit('the build names no TOVARIN_DEPS_DIR')


# Each scene's engine file in the set-up's cache.
ENGINES = {
    'phaser': os.path.join('phaser', 'dist', 'phaser.js'),
    'pixi': os.path.join('pixi.js-legacy', 'dist', 'pixi-legacy.js'),
    'excalibur': os.path.join('excalibur', 'build', 'dist', 'excalibur.js'),
    'three': None,
}


def classic_three(folder):
    """three's two ES module files from the set-up's cache as one classic script that sets the global
    THREE: the player runs no module scripts and makes no code from strings, so the rewrite the three
    tests' loader (tests/three/load-three.js) makes at run time is made here, into function scopes."""
    build = os.path.join(deps_dir(), 'three-npm', 'build')
    if not os.path.isfile(os.path.join(build, 'three.module.js')):
        raise SystemExit(f'no three in {build}: run tools/setup.sh')
    core, module = (open(os.path.join(build, name)).read() for name in ('three.core.js', 'three.module.js'))

    def export_list(text):
        found = re.search(r'^export \{([^}]*)\};?$', text, re.M)
        if not found:
            raise SystemExit('three: no export list')
        return found

    found = export_list(core)
    core = core.replace(found.group(0), 'return {' + found.group(1) + '};')
    module, n = re.subn(r"^import \{([^}]*)\} from '\./three\.core\.js';$", r'const {\1} = core;', module, flags=re.M)
    module, m = re.subn(r"^export \{([^}]*)\} from '\./three\.core\.js';$", r'const reexported = (({\1}) => ({\1}))(core);',
                        module, flags=re.M)
    if n != 1 or m != 1:
        raise SystemExit('three: the module\'s import or re-export of the core is not where it was')
    found = export_list(module)
    module = module.replace(found.group(0), 'return Object.assign({' + found.group(1) + '}, reexported);')
    with open(os.path.join(folder, 'three.js'), 'w') as f:
        f.write('var THREE = (function (core) {\n' + module + '\n})((function () {\n' + core + '\n})());\n')


def stage_scene(work, engine):
    """The scene's folder with the engine beside it, as a game developer would ship it."""
    folder = os.path.join(work, 'scene')
    shared = os.path.join(HERE, 'engine-scene')
    shutil.copytree(os.path.join(shared, engine), folder)
    for name in ('seed.js', 'scene-art.js', 'tovarin-game.json'):
        shutil.copy(os.path.join(shared, name), folder)
    if ENGINES[engine] is None:
        classic_three(folder)
        shutil.copy(os.path.join(HERE, 'three-frame.js'), folder)
        return folder
    script = os.path.join(deps_dir(), 'canvas-engines', ENGINES[engine])
    if not os.path.isfile(script):
        raise SystemExit(f'no {script}: run tools/setup.sh')
    shutil.copy(script, folder)
    return folder


def taskset(cpus, command):
    return ['taskset', '-c', cpus] + command if cpus else command


def frame_rate(side, t0, t1):
    """Frames a second from the scene's lines stamped inside the window [t0, t1] (epoch seconds)."""
    marks = [(int(m.group(2)) / 1000.0, int(m.group(1))) for _, m in side.lines.all(r'engine-scene: frame (\d+) at (\d+)')]
    marks = [m for m in marks if t0 - 1.0 <= m[0] <= t1 + 1.0]
    if len(marks) < 2:
        return float('nan')
    return (marks[-1][1] - marks[0][1]) / (marks[-1][0] - marks[0][0])


class Player(sbs.Side):
    name = 'runtime'

    def __init__(self, args, work, libraries=None, server=None, name='runtime'):
        super().__init__(args, work)
        # Another build's libraries ahead of this build's (its runpath yields to LD_LIBRARY_PATH).
        self.libraries = libraries
        self.name = name
        if server:
            self.site, self.cache, self.store, self.server = server.site, server.cache, server.store, None
            return
        self.site = os.path.join(work, 'site')
        self.cache = os.path.join(work, 'player-cache')
        os.makedirs(self.cache, exist_ok=True)
        published = subprocess.run(
            [sys.executable, os.path.join(ROOT, 'tools', 'publish', 'tovarin-publish.py'), stage_scene(work, args.engine),
             '--site', self.site, '--key', os.path.join(work, 'dev.pem'), '--base-url',
             f'http://127.0.0.1:{args.port}', '--bundle-check',
             os.path.join(BUILD, 'products', 'player_core', 'tovarin-bundle-check')],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if published.returncode != 0:
            raise SystemExit('publishing the scene failed:\n' + published.stdout)
        self.store = dict(line.split('=', 1) for line in published.stdout.splitlines()
                          if line.startswith('TOVARIN_GAMES_'))
        self.server = subprocess.Popen([sys.executable, '-m', 'http.server', str(args.port), '--bind', '127.0.0.1',
                                        '--directory', self.site], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)

    def close(self):
        if self.server:
            self.server.terminate()
            self.server.wait()

    def start(self):
        # A new state each start (so the store offers the scene and installs it again), warm caches.
        state = tempfile.mkdtemp(dir=self.work, prefix='player-state-')
        env = dict(os.environ, DISPLAY=self.args.display, HOME=state, XDG_STATE_HOME=state,
                   XDG_CACHE_HOME=self.cache, TOVARIN_TELEMETRY_DISABLED='1',
                   VK_ICD_FILENAMES=os.environ.get('VK_ICD_FILENAMES', '/usr/share/vulkan/icd.d/lvp_icd.json'),
                   **self.store)
        if self.libraries:
            env['LD_LIBRARY_PATH'] = self.libraries
        self.spawn(taskset(self.args.cpus, [PLAYER]), env)

    def open_scene(self):
        self.lines.wait(r'launcher: game engine-scene offered', 120)
        self.lines.wait(r'Startup checkpoint: reveal', 120)
        # With telemetry off the library comes first: the store's offer is two rows down.
        time.sleep(0.5)
        sbs.xtest(self.args.display, keys=[XK_DOWN, XK_DOWN, XK_RETURN], point=(640, 360))
        self.lines.wait(r'launcher: game engine-scene installed', 120)
        time.sleep(0.3)
        sbs.xtest(self.args.display, keys=[XK_RETURN])
        self.lines.wait(r'engine-scene: ready', 120)


class Chromium(sbs.Side):
    name = 'Chromium'

    def __init__(self, args, work):
        super().__init__(args, work)
        self.page = os.path.join(stage_scene(os.path.join(work, 'chromium'), args.engine), 'index.html')

    def close(self):
        pass

    def start(self):
        command = sbs.chromium_app_command(self.work, self.page)
        if self.args.engine == 'three':
            # WebGL in software: without these Chromium under --disable-gpu has no WebGL at all.
            webgl = (['--use-gl=angle', '--use-angle=gl', '--ignore-gpu-blocklist']
                     if self.args.chromium_webgl == 'llvmpipe' else
                     ['--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'])
            command = [command[0]] + webgl + [c for c in command[1:] if c != '--disable-gpu']
        self.spawn(taskset(self.args.cpus, command),
                   dict(os.environ, DISPLAY=self.args.display))

    def open_scene(self):
        self.lines.wait(r'engine-scene: ready', 60)


def stacks(pid, count, out):
    """The main thread's stack `count` times (gdb, the process stopped a moment each time)."""
    with open(out, 'w') as f:
        for _ in range(count):
            f.write(subprocess.run(['gdb', '-p', str(pid), '-batch', '-ex', 'thread 1', '-ex', 'bt 30'],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout + '---\n')
            time.sleep(0.2)


def measure(side, xvfb, args):
    side.start()
    try:
        side.open_scene()
        time.sleep(args.settle)
        load = float(open('/proc/loadavg').read().split()[0])
        t0 = time.time()
        profiler = None
        if args.profile:
            stacks_kind = ['--call-graph', 'dwarf,16384', '-F', '499'] if args.dwarf else ['-g']
            profiler = subprocess.Popen(['perf', 'record'] + stacks_kind + ['-e', 'cpu-clock', '-e', 'sched:sched_switch', '-o', f'{args.profile}.{side.name}', '-p',
                                         ','.join(map(str, side.pids())), '--', 'sleep', str(args.seconds)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if args.stacks:
            stacks(side.child.pid, args.stacks, f'{args.stacks_out}.{side.name}')
        window = sbs.cpu_window(side.pids(), xvfb, args.seconds)
        if profiler:
            profiler.wait()
        t1 = time.time()
        time.sleep(1.5)  # the line after the window
        fps = frame_rate(side, t0, t1)
        figures = {'load': load, 'fps': fps, 'CPU %': window['cpu'], 'main thread %': window['main'],
                   'X server %': window['x'],
                   'CPU ms a frame': (window['cpu'] + window['x']) * 10 / fps if fps == fps and fps > 0 else float('nan'),
                   'cores a frame': (window['cpu'] + window['x']) / 100}
        return figures, window['threads']
    finally:
        side.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--engine', choices=sorted(ENGINES), default='phaser')
    parser.add_argument('--runs', type=int, default=4)
    parser.add_argument('--seconds', type=float, default=10.0)
    parser.add_argument('--settle', type=float, default=4.0, help='seconds between the scene starting and measuring')
    parser.add_argument('--display', default=os.environ.get('BENCH_DISPLAY', ':97'))
    parser.add_argument('--cpus', default=os.environ.get('CPUS', ''), help='taskset list for both sides')
    parser.add_argument('--port', type=int, default=8765)
    parser.add_argument('--chromium-webgl', choices=['llvmpipe', 'swiftshader'], default='llvmpipe',
                        help='Chromium\'s software WebGL for the three scene')
    parser.add_argument('--profile', help='perf record each side\'s window into PROFILE.<side>')
    parser.add_argument('--dwarf', action='store_true', help='--profile with DWARF stacks (native frames without frame pointers)')
    parser.add_argument('--stacks', type=int, default=0, help='main-thread stacks to take before the window')
    parser.add_argument('--stacks-out', default='/tmp/engine-scene-stacks')
    parser.add_argument('--baseline', action='append', default=[], metavar='NAME=DIR',
                        help='another build\'s libraries (a folder), run as one more side named NAME')
    parser.add_argument('--only', choices=['runtime', 'Chromium'], help='one side alone (for profiling)')
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='tovarin-engine-scene-')
    xvfb = sbs.start_xvfb(args.display)
    sides = []
    try:
        sides = [cls(args, work) for cls in (Player, Chromium) if args.only in (None, cls.name)]
        if sides[0].name == 'runtime':
            for i, named in enumerate(args.baseline):
                name, folder = named.split('=', 1)
                sides.insert(1 + i, Player(args, work, folder, sides[0], name))
        results = {side.name: {} for side in sides}
        for run in range(args.runs):
            for side in sides[run % len(sides):] + sides[:run % len(sides)]:
                figures, threads = measure(side, xvfb.pid, args)
                for key, value in figures.items():
                    results[side.name].setdefault(key, []).append(value)
                print(f'{side.name:8} run {run + 1}: ' + ' '.join(f'{k}={v:.2f}' for k, v in figures.items()) +
                      f' | {threads}', file=sys.stderr, flush=True)
        names = [side.name for side in sides]
        print(f"\n{'figure':16} " + ' '.join(f'{n + " median [range]":>30}' for n in names) + '   ratio')
        for key in results[names[0]]:
            cells = [results[n][key] for n in names]
            ratio = ''
            if 'Chromium' in names and len(names) > 1 and key != 'load':
                medians = [statistics.median([v for v in c if v == v] or [float('nan')]) for c in cells]
                peer = medians[names.index('Chromium')]
                ratio = ' '.join(f'{m / peer:5.2f}x' for n, m in zip(names, medians) if n != 'Chromium' and peer)
            print(f'{key:16} ' + ' '.join(f'{sbs.fmt(c):>30}' for c in cells) + f'   {ratio}')
    finally:
        for side in sides:
            side.close()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
