#!/usr/bin/env python3
# Presses and releases X keys through XTest on $DISPLAY: each argument is a keysym name, or
# several joined by '+', held in order and released in reverse.
import ctypes, sys, time
x11 = ctypes.CDLL('libX11.so.6'); xtst = ctypes.CDLL('libXtst.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]; x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x11.XOpenDisplay(None)
if not d: sys.exit('cannot open display')
def code(name):
    sym = x11.XStringToKeysym(name.encode())
    if sym == 0: sys.exit('unknown keysym ' + name)
    c = x11.XKeysymToKeycode(d, sym)
    if c == 0: sys.exit('no keycode for ' + name)
    return c
for chord in sys.argv[1:]:
    codes = [code(n) for n in chord.split('+')]
    for c in codes:
        xtst.XTestFakeKeyEvent(d, c, 1, 0); x11.XSync(d, 0); time.sleep(0.03)
    for c in reversed(codes):
        xtst.XTestFakeKeyEvent(d, c, 0, 0); x11.XSync(d, 0); time.sleep(0.03)
x11.XSync(d, 0)
