#!/bin/sh
# Loads PAGE (a file path) in headless Chromium on SwiftShader's ANGLE back end and prints the text
# of its <pre id="out">, unescaped: the one road every WebGL recording script takes to Chromium.
set -eu
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --no-first-run --disable-sync --user-data-dir="$profile" \
  --use-angle=swiftshader --enable-unsafe-swiftshader --virtual-time-budget=5000 \
  --dump-dom "file://$1" 2>/dev/null |
  python3 -c '
import html, re, sys
found = re.search(r"<pre id=\"out\">(.*?)</pre>", sys.stdin.read(), re.S)
if found is None:
    sys.exit("no <pre id=\"out\"> in the dumped page")
text = html.unescape(found.group(1))
sys.stdout.write(text if text.endswith("\n") else text + "\n")'
