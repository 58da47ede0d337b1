#!/bin/sh
# The browser side of the bootstrap benchmark: headless Chromium loads the same
# page from a file (a 1 MB library and a 200-element document) and reports the
# time of the first animation frame after navigation, in milliseconds. The
# first run uses a fresh profile; later runs reuse it (code cache warm).
# Usage: chromium_page_load.sh [runs]
set -eu
runs=${1:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import sys
root = sys.argv[1]
library, i = "", 0
while len(library) < 1000000:
    library += "function f%d(a, b) { return a * %d + b; }\n" % (i, i)
    i += 1
open(root + "/lib.js", "w").write(library)
body = "".join('<p class="row">item %d</p>' % i for i in range(195))
open(root + "/index.html", "w").write(
    "<!doctype html><html><head><title>Demo</title></head><body>" + body +
    '<script src="lib.js"></script><script>f1(2, 3); requestAnimationFrame(() => '
    'document.body.setAttribute("data-raf", String(performance.now())));</script></body></html>\n')
PY
sandbox=""
[ "$(id -u)" = 0 ] && sandbox="--no-sandbox"
chromium --version
for run in $(seq "$runs"); do
  chromium --headless $sandbox --disable-gpu --disable-background-networking --disable-component-update \
    --disable-sync --no-first-run --user-data-dir="$work/profile" --dump-dom "file://$work/index.html" 2>/dev/null |
    sed -n 's/.*data-raf="\([0-9.]*\)".*/run '"$run"': first animation frame at \1 ms/p'
done
