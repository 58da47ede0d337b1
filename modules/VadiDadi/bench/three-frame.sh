#!/bin/sh
# Runs three-frame.js in headless Chromium (WebGL on llvmpipe through ANGLE's GL back end, under
# Xvfb on DISPLAY_FOR_CHROMIUM, default :71) and in this runtime (vadi_dadi_three_bench of BUILD,
# default ./build) with three from THREE_DIR (default the setup cache), and prints the frame times'
# medians and ranges side by side. Not a test.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$(pwd)/build}
three=${THREE_DIR:-$(cat "$HOME/.cache/tovarin-deps/current")/three-npm/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/../tests/three/page.sh" "$here/three-frame.js" 256 'threeFrames(THREE, canvas, 30)' >"$work/bench.html"
"$here/../../WebGL/tests/chromium/dump-out.sh" "$work/bench.html" llvmpipe >"$work/chromium.json"
EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 "$build/modules/VadiDadi/vadi_dadi_three_bench" "$three" "$here/three-frame.js" 30 \
  2>/dev/null | grep '^\[[0-9.]*[],]' >"$work/tovarin.json"
python3 - "$work/chromium.json" "$work/tovarin.json" <<'PY'
import json, statistics, sys
peer, ours = (json.load(open(p)) for p in sys.argv[1:3])
row = lambda v: f"{statistics.median(v):.2f} ms [{min(v):.2f}, {max(v):.2f}]"
print(f"{'three.js frame, 1,000 meshes':<30}{'Chromium':>30}{'Tovarin':>30}")
print(f"{'median [min, max]':<30}{row(peer):>30}{row(ours):>30}")
PY
