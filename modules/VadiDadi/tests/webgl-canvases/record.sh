#!/bin/sh
# Records Chromium's screen for scene.js into chromium-screen.json: the page's pixels at the
# probes of probes.json, from a headless screenshot (WebGL on SwiftShader). Run once; CI starts
# no browser.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><head></head><body><script>\n'
  cat "$here/scene.js"
  printf '</script></body></html>\n'
} >"$work/page.html"
"$here/../screen-probes.sh" "$work/page.html" "$here/probes.json" >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-screen.json"
cat "$here/chromium-screen.json"
