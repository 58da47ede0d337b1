#!/usr/bin/env python3
"""The real player and Chromium on the same built-in content, one start of each in turn, under one
private Xvfb (CPU Vulkan for the player, --disable-gpu for Chromium). Prints medians and ranges side
by side for:

  game      Comet Run, first playing (Return starts a new run whenever one ends), then once a run
            has ended (its picture standing still): CPU of the whole process tree (and of the X
            server) over a window, the main threads' share (Chromium's: of all its processes) and
            the frame rate, the CPU scaled to 60 frames a second when a side could not hold 60,
            and the tree's PSS and dirty private memory at the window's end
  launcher  the launcher's first frame after process start, then its PSS and dirty private memory,
            thread and process count, and its idle CPU

usage: browser_side_by_side.py [game|launcher|all] [--runs N] [--seconds S] [--display :N] [--no-build] [--playing-only]
                               [--player NAME=EXE[:LIBDIR][;VAR=VALUE]...]...
The player comes from $TOVARIN_BUILD_DIR (default build/); it is built when needed. Each --player
adds a build to the rotation (LIBDIR, when given, goes first on its library path: a copy of another
build's libraries; each VAR=VALUE is set for that build only), and the playing window then also gives its private dirty memory by kind of
mapping and its threads by name (memory_map.py). Its state
directory is kept across its starts (the bundle stays installed and the caches warm, as on a
player's second start); one discarded start of each side warms the disk caches first.
"""
import argparse, ctypes, glob, json, os, queue, re, shutil, signal, statistics, subprocess, sys
import tempfile, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import memory_map  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
BUILD = os.environ.get('TOVARIN_BUILD_DIR', os.path.join(ROOT, 'build'))
PLAYER = os.path.join(BUILD, 'products', 'player_core', 'tovarin-player')
CONTENT = os.path.join(BUILD, 'products', 'player_core', 'player-content')
CHROMIUM = os.environ.get('CHROMIUM', '/usr/bin/chromium')
TICKS = os.sysconf('SC_CLK_TCK')


class Lines:
    """The output lines of a child, each with the monotonic time it arrived."""

    def __init__(self, stream):
        self.items = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in iter(stream.readline, b''):
            self.items.put((time.monotonic(), raw.decode('utf-8', 'replace')))

    def wait(self, pattern, deadline_s=30.0):
        """The first line matching pattern, seen or still to come, as (time, match)."""
        regex = re.compile(pattern)
        for at, line in self.seen:
            m = regex.search(line)
            if m:
                return at, m
        end = time.monotonic() + deadline_s
        while time.monotonic() < end:
            try:
                at, line = self.items.get(timeout=0.1)
            except queue.Empty:
                continue
            self.seen.append((at, line))
            m = regex.search(line)
            if m:
                return at, m
        raise RuntimeError(f'no line matching {pattern!r} within {deadline_s} s; last lines:\n' +
                           ''.join(line for _, line in self.seen[-15:]))

    def drain(self):
        while True:
            try:
                self.seen.append(self.items.get_nowait())
            except queue.Empty:
                return

    def all(self, pattern):
        self.drain()
        regex = re.compile(pattern)
        return [(at, m) for at, line in self.seen for m in [regex.search(line)] if m]


def chromium_app_command(work, page):
    """Chromium showing `page` as a 1280 x 720 app window at the screen's corner, in a fresh profile
    under `work`."""
    profile = tempfile.mkdtemp(dir=work, prefix='chromium-profile-')
    command = [CHROMIUM, '--disable-gpu', '--disable-background-networking', '--disable-component-update',
               '--no-first-run', '--disable-sync', '--no-default-browser-check', f'--user-data-dir={profile}',
               '--window-position=0,0', '--window-size=1280,720', '--enable-logging=stderr', '--v=0',
               '--password-store=basic', f'--app=file://{page}']
    if os.geteuid() == 0:
        command.insert(1, '--no-sandbox')
    return command


def stop_group(child):
    """Ends a child started in a process group of its own: SIGTERM, then SIGKILL after 20 s."""
    os.killpg(child.pid, signal.SIGTERM)
    try:
        child.wait(20)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()


def tree(pid):
    """pid and every descendant process."""
    children = {}
    for stat in glob.glob('/proc/[0-9]*/stat'):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(stat.split('/')[2]))
        except (OSError, IndexError, ValueError):
            pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def process_cpu_s(pid):
    """User and system CPU of a process, its ended threads included."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except OSError:
        return 0.0


def thread_cpu(pid):
    """{(tid, name): on-CPU seconds} of the live threads of a process."""
    out = {}
    for task in glob.glob(f'/proc/{pid}/task/*'):
        try:
            with open(task + '/schedstat') as f:
                run = int(f.read().split()[0])
            with open(task + '/comm') as f:
                name = f.read().strip()
            out[(int(os.path.basename(task)), name)] = run / 1e9
        except (OSError, ValueError):
            pass
    return out


def cpu_window(pids, xvfb, seconds):
    """Percent of a core over a window: the processes together, their main threads, the X server,
    and the busiest thread groups (by name) of the first process."""
    procs = {p: process_cpu_s(p) for p in pids}
    threads0 = thread_cpu(pids[0])
    main0 = sum(thread_cpu(p).get((p, open(f'/proc/{p}/comm').read().strip()), 0.0) for p in pids)
    x0 = process_cpu_s(xvfb)
    t0 = time.monotonic()
    time.sleep(seconds)
    t = time.monotonic() - t0
    total = sum(process_cpu_s(p) - c for p, c in procs.items())
    main1 = sum(thread_cpu(p).get((p, open(f'/proc/{p}/comm').read().strip()), 0.0) for p in pids)
    groups = {}
    for key, run in thread_cpu(pids[0]).items():
        name = re.sub(r'[0-9]+$', '#', key[1])
        groups[name] = groups.get(name, 0.0) + run - threads0.get(key, 0.0)
    busiest = sorted(groups.items(), key=lambda kv: -kv[1])[:6]
    return {'cpu': 100 * total / t, 'main': 100 * (main1 - main0) / t,
            'x': 100 * (process_cpu_s(xvfb) - x0) / t,
            'threads': ' '.join(f'{n}={100 * v / t:.0f}%' for n, v in busiest)}


def memory_mb(pids, fields):
    """The processes' smaps totals of the given fields, in MiB."""
    total = 0
    for p in pids:
        try:
            with open(f'/proc/{p}/smaps_rollup') as f:
                total += sum(int(line.split()[1]) for line in f if line.split(':')[0] in fields)
        except OSError:
            pass
    return total / 1024


def threads_of(pids):
    n = 0
    for p in pids:
        try:
            n += len(os.listdir(f'/proc/{p}/task'))
        except OSError:
            pass
    return n


def xtest(display, keys=(), point=None):
    """Moves the pointer into the window and presses keys, as a player would."""
    os.environ['DISPLAY'] = display
    x11 = ctypes.CDLL('libX11.so.6')
    xtst = ctypes.CDLL('libXtst.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    d = ctypes.c_void_p(x11.XOpenDisplay(None))
    if point:
        xtst.XTestFakeMotionEvent(d, 0, point[0], point[1], 0)
        x11.XFlush(d)
        time.sleep(0.1)
    for sym in keys:
        code = x11.XKeysymToKeycode(d, sym)
        xtst.XTestFakeKeyEvent(d, code, 1, 0)
        x11.XFlush(d)
        time.sleep(0.05)
        xtst.XTestFakeKeyEvent(d, code, 0, 0)
        x11.XFlush(d)
    x11.XCloseDisplay(d)


XK_RETURN = 0xff0d


class Side:
    def __init__(self, args, work):
        self.args, self.work, self.child, self.lines, self.started = args, work, None, None, 0.0

    def spawn(self, command, env):
        self.started = time.monotonic()
        self.child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      start_new_session=True)
        self.lines = Lines(self.child.stdout)

    def stop(self):
        if self.child and self.child.poll() is None:
            os.killpg(self.child.pid, signal.SIGTERM)
            try:
                self.child.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.child.pid, signal.SIGKILL)
                self.child.wait()
        self.child = None

    def pids(self):
        return tree(self.child.pid)


class Player(Side):
    def __init__(self, args, work, name='runtime', exe=PLAYER, libdir=None, extra=None):
        super().__init__(args, work)
        self.name, self.exe, self.libdir, self.extra = name, exe, libdir, extra or {}
        self.state = os.path.join(work, 'player-state-' + name)
        os.makedirs(self.state, exist_ok=True)

    def start(self, page):
        env = dict(os.environ, DISPLAY=self.args.display, XDG_STATE_HOME=self.state,
                   VK_ICD_FILENAMES=os.environ.get('VK_ICD_FILENAMES', '/usr/share/vulkan/icd.d/lvp_icd.json'))
        if self.libdir:
            env['LD_LIBRARY_PATH'] = self.libdir + os.pathsep + env.get('LD_LIBRARY_PATH', '')
        env.update(self.extra)
        self.spawn([self.exe], env)

    def first_frame(self):
        at, _ = self.lines.wait(r'Startup checkpoint: reveal')
        # The shell reveals its own frame when no launcher runs.
        self.lines.wait(r'launcher: ready', 0.0)
        return at

    def open_game(self):
        self.lines.wait(r'launcher: ready')
        self.first_frame()
        xtest(self.args.display, keys=[XK_RETURN], point=(640, 360))
        # A first start asks about telemetry first: its first button leads to the library, where
        # Return plays the first game.
        at, m = self.lines.wait(r'comet-run: ready|launcher: screen library', 30)
        if 'library' in m.group(0):
            time.sleep(0.5)
            xtest(self.args.display, keys=[XK_RETURN])
            self.lines.wait(r'comet-run: ready', 30)


class Chromium(Side):
    name = 'Chromium'

    def __init__(self, args, work):
        super().__init__(args, work)
        self.pages = os.path.join(work, 'pages')
        generations = sorted(glob.glob(os.path.join(CONTENT, 'gen-*')), key=os.path.getmtime)
        if not generations:
            raise SystemExit(f'no staged player content under {CONTENT}')
        staged = generations[-1]
        # Each page is the bundle's document with its stylesheet and entry script, as the player
        # runs it. The launcher gets a stand-in for its native interface that lists the same games.
        games = [{'id': g} for g in sorted(os.listdir(os.path.join(staged, 'library')))]
        stub = ('<script>globalThis.tovarinLauncher={installedGames:()=>' + json.dumps(games) +
                ',consumeResumeInfo:()=>null,requestLaunch:()=>({accepted:true})};</script>')
        probe = ("<script>addEventListener('load',()=>requestAnimationFrame(()=>"
                 "console.log('bench: first-frame')));</script>")
        for name, source, extra in (('launcher', os.path.join(staged, 'startup'), stub + probe),
                                    ('comet-run', os.path.join(staged, 'library', 'comet-run'), '')):
            target = os.path.join(self.pages, name)
            shutil.copytree(source, target)
            with open(os.path.join(target, 'index.html')) as f:
                html = f.read()
            css = ''.join(f'<link rel="stylesheet" href="styles/{s}">'
                          for s in sorted(os.listdir(os.path.join(target, 'styles'))))
            html = html.replace('</head>', css + extra + '</head>').replace(
                '</body>', '<script src="main.js"></script></body>')
            with open(os.path.join(target, 'index.html'), 'w') as f:
                f.write(html)

    def start(self, page):
        self.spawn(chromium_app_command(self.work, os.path.join(self.pages, page, 'index.html')),
                   dict(os.environ, DISPLAY=self.args.display))

    def first_frame(self):
        at, _ = self.lines.wait(r'bench: first-frame')
        return at

    def open_game(self):
        self.lines.wait(r'comet-run: ready', 30)


def fps(side, since):
    """Frames per second from the game's own five-second frame counter lines."""
    marks = [(at, int(m.group(1))) for at, m in side.lines.all(r'comet-run: frame (\d+)') if at >= since]
    if len(marks) < 2:
        return float('nan')
    return (marks[-1][1] - marks[0][1]) / (marks[-1][0] - marks[0][0])


def measure_launcher(side, xvfb, args):
    side.start('launcher')
    try:
        first = (side.first_frame() - side.started) * 1000
        time.sleep(args.settle)
        pids = side.pids()
        # PSS splits shared pages among every process mapping them, other users' included, and a
        # library's clean pages count as private while no other process maps it: the dirty private
        # pages (heaps, stacks, written data) are what each side made for itself.
        figures = {'first frame ms': first, 'PSS MB': memory_mb(pids, ('Pss',)),
                   'private dirty MB': memory_mb(pids, ('Private_Dirty',)), 'threads': threads_of(pids),
                   'processes': len(pids)}
        window = cpu_window(pids, xvfb, args.seconds)
        figures['idle CPU %'] = window['cpu']
        figures['idle X server %'] = window['x']
        return figures, window['threads']
    finally:
        side.stop()


def phase(side, xvfb, args, name):
    """One window of the running game as the name's figures, and its busiest threads."""
    since = time.monotonic()
    window = cpu_window(side.pids(), xvfb, args.seconds)
    time.sleep(0.5)
    rate = fps(side, since)
    pids = side.pids()
    figures = {f'{name} CPU %': window['cpu'], f'{name} main thread %': window['main'],
               f'{name} PSS MB': memory_mb(pids, ('Pss',)),
               f'{name} private dirty MB': memory_mb(pids, ('Private_Dirty',)),
               f'{name} X server %': window['x'], f'{name} fps': rate,
               f'{name} CPU % per 60 fps': window['cpu'] * 60 / rate if rate == rate and rate > 0 else float('nan'),
               f'{name} CPU ms a frame, process + X': 10 * (window['cpu'] + window['x']) / rate
               if rate == rate and rate > 0 else float('nan')}
    note = f'{name}: {window["threads"]}'
    if isinstance(side, Player) and side.args.players:
        mapped = memory_map.breakdown(side.child.pid)
        for kind, mib in mapped['kinds'].items():
            figures[f'{name} dirty MB: {kind}'] = mib
        figures[f'{name} threads'] = mapped['thread count']
        note += '\n    ' + memory_map.text(mapped).replace('\n', '\n    ')
    return figures, note


def measure_game(side, xvfb, args):
    side.start('comet-run')
    try:
        side.open_game()
        time.sleep(args.settle)
        # Playing: Return starts a new run as soon as one ends, so the window is spent playing.
        stop = threading.Event()

        def restart():
            while not stop.wait(0.5):
                xtest(args.display, keys=[XK_RETURN])

        presser = threading.Thread(target=restart)
        presser.start()
        try:
            figures, playing = phase(side, xvfb, args, 'playing')
        finally:
            stop.set()
            presser.join()
        if args.playing_only:
            return figures, playing
        # Game over: the last run's picture stands still until a key starts another.
        ended = time.monotonic()
        deadline = ended + 60
        while not [at for at, _ in side.lines.all(r'comet-run: hit after') if at >= ended]:
            if time.monotonic() > deadline:
                raise RuntimeError('the run never ended')
            time.sleep(0.1)
        time.sleep(1.0)
        over, stands = phase(side, xvfb, args, 'game over')
        figures.update(over)
        return figures, f'{playing}; {stands}'
    finally:
        side.stop()


def fmt(values):
    values = [v for v in values if v == v]
    if not values:
        return 'n/a'
    return f'{statistics.median(values):,.1f} [{min(values):,.1f}-{max(values):,.1f}]'


def start_xvfb(display):
    """A private Xvfb on `display`, returned once its socket exists (or after 5 s)."""
    xvfb = subprocess.Popen(['Xvfb', display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = f'/tmp/.X11-unix/X{display.lstrip(":")}'
    for _ in range(100):
        if os.path.exists(socket):
            break
        time.sleep(0.05)
    return xvfb


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('what', nargs='?', default='all', choices=['game', 'launcher', 'all'])
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--seconds', type=float, default=10.0)
    parser.add_argument('--settle', type=float, default=4.0, help='seconds between first frame and measuring')
    parser.add_argument('--playing-only', action='store_true',
                        help='game: the playing window only (a run ends when the ship is hit, which may take minutes)')
    parser.add_argument('--display', default=os.environ.get('BENCH_DISPLAY', ':97'))
    parser.add_argument('--no-build', action='store_true', help='use the player as it is (a copied build)')
    parser.add_argument('--player', dest='players', action='append', default=[], metavar='NAME=EXE[:LIBDIR]',
                        help='a build to rotate with the others (repeatable; the default build is then one only if named)')
    args = parser.parse_args()
    if not args.no_build:
        subprocess.run(['cmake', '--build', BUILD, '-j5', '--target', 'tovarin-player'], check=True,
                       stdout=subprocess.DEVNULL)
    # A library just built is in the page cache not yet written back: its mapped pages count as the
    # process's private dirty memory until they are (16 MiB more, the first minute after a build).
    os.sync()
    work = tempfile.mkdtemp(prefix='tovarin-bench-')
    xvfb = start_xvfb(args.display)
    try:
        players = [Player(args, work)]
        if args.players:
            players = []
            for entry in args.players:
                name, _, where = entry.partition('=')
                where, *assignments = where.split(';')
                exe, _, libdir = where.partition(':')
                extra = dict(a.split('=', 1) for a in assignments)
                players.append(Player(args, work, name, os.path.abspath(exe), libdir or None, extra))
        sides = players + [Chromium(args, work)]
        cases = [c for c in (('launcher', measure_launcher), ('game', measure_game)) if args.what in (c[0], 'all')]
        results = {side.name: {} for side in sides}
        notes = {side.name: [] for side in sides}
        for side in sides:
            measure_launcher(side, xvfb.pid, argparse.Namespace(**{**vars(args), 'seconds': 0.5, 'settle': 0.5}))
        for run in range(args.runs):
            for name, case in cases:
                # Each side starts each run in a different place of the rotation.
                for side in sides[run % len(sides):] + sides[:run % len(sides)]:
                    load = os.getloadavg()[0]
                    figures, threads = case(side, xvfb.pid, args)
                    figures['load at start'] = load
                    for key, value in figures.items():
                        results[side.name].setdefault(key, []).append(value)
                    notes[side.name].append(f'{name} run {run + 1}: {threads}')
                    print(f'{side.name:8} {name:8} run {run + 1}: ' +
                          ' '.join(f'{k}={v:.1f}' for k, v in figures.items()), file=sys.stderr, flush=True)
        for player in players:
            print(f"\n{'figure':24} {player.name + ' median [range]':>28} {'Chromium median [range]':>28} {'ratio':>7}")
            for key in results[player.name]:
                r, c = results[player.name][key], results['Chromium'].get(key, [])
                rv, cv = [v for v in r if v == v], [v for v in c if v == v]
                ratio = statistics.median(rv) / statistics.median(cv) if rv and cv and statistics.median(cv) else float('nan')
                print(f'{key:24} {fmt(r):>28} {fmt(c):>28} {ratio:>6.2f}x')
            print(f'\nbusiest {player.name} threads (percent of a core):')
            for line in notes[player.name][-len(cases):]:
                print('  ' + line)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
