#!/bin/sh
# Records what Chromium answers for edges.js into chromium-edges.json (run once; CI starts no
# browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/edges.js"
  printf 'document.getElementById("out").textContent = JSON.stringify(edges(() => document.createElement("canvas")));\n'
  printf '</script></body></html>\n'
} >"$work/edges.html"
"$here/../chromium/dump-out.sh" "$work/edges.html" |
  python3 -m json.tool --indent 1 >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-edges.json"
