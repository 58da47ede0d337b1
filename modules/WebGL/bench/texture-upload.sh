#!/bin/sh
# A 2048 x 2048 texture upload (texture-upload.js) in headless Chromium (WebGL on llvmpipe through
# ANGLE's GL back end, under Xvfb on DISPLAY_FOR_CHROMIUM, default :71) and in this runtime
# (webgl_realm_bench of BUILD, default ./build); prints medians and ranges side by side. Not a test.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$(pwd)/build}
runs=${RUNS:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/texture-upload.js"
  printf '\nconst makeGl = () => { const c = document.createElement("canvas"); c.width = 16; c.height = 16;'
  printf ' return c.getContext("webgl2", {antialias: false}); };\n'
  printf 'document.getElementById("out").textContent = JSON.stringify(runTextureUploads(makeGl, %s));\n' "$runs"
  printf '</script></body></html>\n'
} >"$work/bench.html"
"$here/../tests/chromium/dump-out.sh" "$work/bench.html" llvmpipe >"$work/chromium.json"
EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 "$build/modules/WebGL/webgl_realm_bench" "$here/texture-upload.js" \
  "runTextureUploads(makeGl, $runs)" 2>/dev/null | grep '^{' >"$work/tovarin.json"
python3 - "$work/chromium.json" "$work/tovarin.json" <<'PY'
import json, statistics, sys
peer, ours = (json.load(open(p)) for p in sys.argv[1:3])
row = lambda v: f"{statistics.median(v):.2f} ms [{min(v):.2f}, {max(v):.2f}]"
print(f"{'case':<18}{'Chromium median [min, max]':>36}{'Tovarin median [min, max]':>36}")
for name in peer:
    print(f"{name:<18}{row(peer[name]):>36}{row(ours[name]):>36}")
PY
