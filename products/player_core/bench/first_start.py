#!/usr/bin/env python3
"""A new user's first start against a second start, in alternating pairs: each pair starts the real
player in a new HOME with no XDG variables (nothing cached: driver shaders, pipeline cache, code
cache, fonts), then again in the same HOME, then once more with only ~/.cache emptied (the state
kept). For each start: the first frame ("sinceProcessStartMs" of the reveal line) and the first key
press: the time from an XTEST Right arrow to the first change of the window's pixels, read from the
X server. With --chromium each pair also starts Chromium on the launcher's page in a new HOME and a
fresh profile (its first frame from process start), before the player's starts in odd pairs and
after them in even ones. The load average is printed beside every pair.

usage: first_start.py [--pairs N] [--display :N] [--chromium]
The player is $TOVARIN_PLAYER, else the one in $TOVARIN_BUILD_DIR (default build/); it is not built here.
"""
import argparse, ctypes, os, re, shutil, subprocess, tempfile, time

from browser_side_by_side import Chromium, chromium_app_command, fmt, start_xvfb, stop_group

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
BUILD = os.environ.get('TOVARIN_BUILD_DIR', os.path.join(ROOT, 'build'))
PLAYER = os.environ.get('TOVARIN_PLAYER', os.path.join(BUILD, 'products', 'player_core', 'tovarin-player'))
XK_RIGHT = 0xff53
WIDTH, HEIGHT = 1280, 720


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int), ('format', ctypes.c_int),
                ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int), ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int), ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


class Screen:
    """The X server's picture of the root window, and key presses through XTEST."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL('libX11.so.6')
        self.xtst = ctypes.CDLL('libXtst.so.6')
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x11.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError('cannot open display ' + display)
        self.root = self.x11.XDefaultRootWindow(self.d)

    def grab(self):
        p = self.x11.XGetImage(self.d, self.root, 0, 0, WIDTH, HEIGHT, 0xFFFFFFFF, 2)
        if not p:
            raise RuntimeError('XGetImage failed')
        image = ctypes.cast(p, ctypes.POINTER(XImage)).contents
        data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
        self.x11.XFree(image.data)
        self.x11.XFree(p)
        return data

    def key_to_change_ms(self, keysym, deadline_s=5.0):
        """Milliseconds from a key press to the first changed pixel; NaN past the deadline."""
        code = self.x11.XKeysymToKeycode(self.d, keysym)
        before = self.grab()
        began = time.monotonic()
        self.xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.x11.XSync(self.d, 0)
        self.xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x11.XSync(self.d, 0)
        while time.monotonic() - began < deadline_s:
            if self.grab() != before:
                return (time.monotonic() - began) * 1000
        return float('nan')

    def close(self):
        self.x11.XCloseDisplay(self.d)


def one_start(display, home, screen):
    env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_')}
    env.update(HOME=home, DISPLAY=display,
               VK_ICD_FILENAMES=os.environ.get('VK_ICD_FILENAMES', '/usr/share/vulkan/icd.d/lvp_icd.json'))
    # Its output goes to a file polled with a deadline: a pipe left unread would stall its logging.
    log = home.rstrip('/') + '.log'
    with open(log, 'wb') as out:
        child = subprocess.Popen([PLAYER], env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    first = float('nan')
    deadline = time.monotonic() + 30
    try:
        while first != first and time.monotonic() < deadline and child.poll() is None:
            with open(log, 'rb') as f:
                m = re.search(rb'reveal reason=first-frame sinceProcessStartMs=(\d+)', f.read())
            if m:
                first = float(m.group(1))
            else:
                time.sleep(0.01)
        # A user reads the screen before the first key: the frames after the reveal settle.
        time.sleep(2.5)
        key = screen.key_to_change_ms(XK_RIGHT)
        time.sleep(0.5)
    finally:
        stop_group(child)
        os.remove(log)
    return first, key


def chromium_cold_start(chromium, work, home, display):
    """Chromium's first frame on the launcher's page from process start, in a new HOME."""
    env = {k: v for k, v in os.environ.items() if not k.startswith('XDG_')}
    env.update(HOME=home, DISPLAY=display)
    os.makedirs(home)
    chromium.spawn(chromium_app_command(work, os.path.join(chromium.pages, 'launcher', 'index.html')), env)
    try:
        return (chromium.first_frame() - chromium.started) * 1000
    finally:
        chromium.stop()
        shutil.rmtree(home, ignore_errors=True)


def load():
    with open('/proc/loadavg') as f:
        return float(f.read().split()[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--pairs', type=int, default=5)
    parser.add_argument('--display', default=os.environ.get('BENCH_DISPLAY', ':96'))
    parser.add_argument('--chromium', action='store_true', help="Chromium's first frame in a new HOME beside each pair")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='tovarin-first-start-')
    xvfb = start_xvfb(args.display)
    screen = None
    try:
        screen = Screen(args.display)
        chromium = Chromium(args, work) if args.chromium else None
        rows = []
        for i in range(args.pairs):
            home = os.path.join(work, f'home-{i}')
            os.makedirs(home)
            at = load()
            browser = float('nan')
            if chromium and i % 2 == 0:
                browser = chromium_cold_start(chromium, work, os.path.join(work, f'chromium-home-{i}'), args.display)
            first = one_start(args.display, home, screen)
            second = one_start(args.display, home, screen)
            shutil.rmtree(os.path.join(home, '.cache'), ignore_errors=True)
            emptied = one_start(args.display, home, screen)
            if chromium and i % 2 == 1:
                browser = chromium_cold_start(chromium, work, os.path.join(work, f'chromium-home-{i}'), args.display)
            rows.append((at, first, second, emptied, browser))
            print(f'pair {i + 1}: load {at:.1f}  first start {first[0]:.0f} ms, key {first[1]:.1f} ms;'
                  f'  second start {second[0]:.0f} ms, key {second[1]:.1f} ms;'
                  f'  cache emptied {emptied[0]:.0f} ms, key {emptied[1]:.1f} ms'
                  + (f';  Chromium new HOME {browser:.0f} ms' if chromium else ''), flush=True)
            shutil.rmtree(home, ignore_errors=True)
        print(f"{'':28} {'first start':>24} {'second start':>24} {'cache emptied':>24}")
        for name, k in (('first frame, ms', 0), ('first key press, ms', 1)):
            print(f"{name:28} " + ' '.join(f'{fmt([r[j][k] for r in rows]):>24}' for j in (1, 2, 3)))
        if chromium:
            print(f"{'Chromium first frame, ms':28} {fmt([r[4] for r in rows]):>24}")
            ratios = [r[1][0] / r[4] for r in rows if r[4] == r[4] and r[4] > 0]
            print(f"{'first start / Chromium':28} {fmt(ratios):>24}")
        print(f"load average (1 min) {min(r[0] for r in rows):.1f}-{max(r[0] for r in rows):.1f}")
    finally:
        if screen:
            screen.close()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
