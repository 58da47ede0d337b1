#!/bin/sh
# Loads PAGE (a file path) in headless Chromium with WebGL on llvmpipe through ANGLE's GL back end,
# under the X display DISPLAY_FOR_CHROMIUM (default :71), and prints the text of its
# <pre id="out">, unescaped: the road of the recordings and benchmarks that compare with Chromium on
# the same rasteriser as ours.
set -eu
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
DISPLAY=${DISPLAY_FOR_CHROMIUM:-:71} /usr/bin/chromium --headless --no-sandbox --disable-background-networking \
  --disable-component-update --no-first-run --disable-sync --user-data-dir="$profile" \
  --use-gl=angle --use-angle=gl --ignore-gpu-blocklist --virtual-time-budget=600000 \
  --dump-dom "file://$1" 2>/dev/null |
  python3 -c '
import html, re, sys
found = re.search(r"<pre id=\"out\">(.*?)</pre>", sys.stdin.read(), re.S)
if found is None:
    sys.exit("no <pre id=\"out\"> in the dumped page")
text = html.unescape(found.group(1))
sys.stdout.write(text if text.endswith("\n") else text + "\n")'
