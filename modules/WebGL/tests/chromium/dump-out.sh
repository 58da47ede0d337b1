#!/bin/sh
# Loads PAGE (a file path, or an http:// URL of a page a server serves) in headless Chromium on SwiftShader's ANGLE back end and prints the text
# of its <pre id="out">, unescaped: the one road every WebGL recording script takes to Chromium.
# With ROAD "llvmpipe" WebGL runs on llvmpipe through ANGLE's GL back end instead, under the X
# display DISPLAY_FOR_CHROMIUM (default :71), with time for benchmarks: the rasteriser ours uses.
# CHROMIUM_JS_FLAGS, when set, goes to the script engine (--js-flags).
set -eu
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
if [ "${2:-swiftshader}" = llvmpipe ]; then
  export DISPLAY="${DISPLAY_FOR_CHROMIUM:-:71}"
  set -- "$1" --use-gl=angle --use-angle=gl --ignore-gpu-blocklist --virtual-time-budget=600000
else
  set -- "$1" --disable-gpu --use-angle=swiftshader --enable-unsafe-swiftshader --virtual-time-budget=5000
fi
page=$1
case $page in http://*) ;; *) page="file://$page" ;; esac
shift
if [ -n "${CHROMIUM_JS_FLAGS:-}" ]; then
  set -- "$@" --js-flags="$CHROMIUM_JS_FLAGS"
fi
/usr/bin/chromium --headless --no-sandbox --disable-background-networking \
  --disable-component-update --no-first-run --disable-sync --user-data-dir="$profile" "$@" \
  --dump-dom "$page" 2>/dev/null |
  python3 -c '
import html, re, sys
found = re.search(r"<pre id=\"out\">(.*?)</pre>", sys.stdin.read(), re.S)
if found is None:
    sys.exit("no <pre id=\"out\"> in the dumped page")
text = html.unescape(found.group(1))
sys.stdout.write(text if text.endswith("\n") else text + "\n")'
