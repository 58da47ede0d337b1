#!/usr/bin/env bash
# Idle CPU of the real player resting on its launcher under a private Xvfb on lavapipe (aim: under
# 1 % of a core). Counts the on-CPU time of every thread of the player (and, apart, of the X server)
# over the window after a warm-up. Builds the player in build/ when needed.
# usage: idle_cpu.sh [seconds] [--strace]   (--strace: a syscall summary of the same window instead)
# IDLE_CPU_POINTER=1 moves the pointer over the window after the warm-up (see below).
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${TOVARIN_BUILD_DIR:-$root/build}"
seconds="${1:-20}"
mode="${2:-}"
display="${IDLE_CPU_DISPLAY:-:97}"
warmup="${IDLE_CPU_WARMUP:-6}"
cmake --build "$build" -j6 --target tovarin-player >/dev/null

work="$(mktemp -d)"
xvfb_pid=""
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null && wait "$player_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# The on-CPU nanoseconds of every thread of a process (threads that ended are not counted).
cpu_ns() {
  local total=0 t
  for t in /proc/"$1"/task/*/schedstat; do
    read -r run _ < "$t" 2>/dev/null || continue
    total=$((total + run))
  done
  echo "$total"
}

mkdir -p "$work/state"
# The shared pipeline cache stays where it is, so the warm-up is short.
DISPLAY="$display" XDG_STATE_HOME="$work/state" \
  VK_ICD_FILENAMES="${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.json}" \
  "$build/products/player_core/tovarin-player" >"$work/player.log" 2>&1 &
player_pid=$!
sleep "$warmup"
if [ "${IDLE_CPU_POINTER:-0}" = 1 ]; then
  # A pointer moved over the window, as on a desktop: the window then sees native mouse input and
  # the pointer polling fallback stays off.
  DISPLAY="$display" python3 - <<'PY'
import ctypes, time
x11 = ctypes.CDLL("libX11.so.6"); xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x11.XOpenDisplay(None))
for x in (900, 960, 1000):
    xtst.XTestFakeMotionEvent(d, 0, x, 540, 0); x11.XFlush(d); time.sleep(0.05)
x11.XCloseDisplay(d)
PY
  sleep 1
fi
kill -0 "$player_pid" 2>/dev/null || { echo "the player ended during the warm-up:"; tail -20 "$work/player.log"; exit 1; }

if [ "$mode" = "--strace" ]; then
  timeout -s INT "$seconds" strace -c -f -p "$player_pid" -o "$work/strace.txt" >/dev/null 2>&1 || true
  head -30 "$work/strace.txt"
  exit 0
fi

p0=$(cpu_ns "$player_pid"); x0=$(cpu_ns "$xvfb_pid"); t0=$(date +%s%N)
sleep "$seconds"
p1=$(cpu_ns "$player_pid"); x1=$(cpu_ns "$xvfb_pid"); t1=$(date +%s%N)
awk -v p=$((p1 - p0)) -v x=$((x1 - x0)) -v t=$((t1 - t0)) -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  printf "idle player on its launcher: %.2f %% of a core (X server %.2f %%) over %.1f s, load %s\n",
    100 * p / t, 100 * x / t, t / 1e9, l }'
