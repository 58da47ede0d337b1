#!/bin/sh
# Records what Chromium reads from the WebGL canvases of webgl-canvases.js into
# chromium-webgl-canvases.json (run once; CI starts no browser), on SwiftShader's ANGLE back end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/webgl-canvases.js"
  printf "webglCanvasSources((r) => { document.getElementById('out').textContent = JSON.stringify(r); });\n"
  printf '</script></body></html>\n'
} >"$work/canvases.html"
"$here/../../../WebGL/tests/chromium/dump-out.sh" "$work/canvases.html" |
  python3 -c 'import json, sys; r = json.load(sys.stdin); sys.stdout.write(json.dumps(r, indent=1) + "\n")' \
  >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-webgl-canvases.json"
