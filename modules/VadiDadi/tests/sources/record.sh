#!/bin/sh
# Records what Chromium reads back after uploading the texture sources of uploads.js into
# chromium-sources.json (run once; CI starts no browser), on SwiftShader's ANGLE back end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The fixtures travel as data URLs: a page's file URLs would be cross-origin to WebGL.
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
  cat "$here/uploads.js"
  printf "\nconst fixtures = {'alpha-4x4.png': 'data:image/png;base64,%s', 'photo-5x4.jpg': 'data:image/jpeg;base64,%s'};\n" \
    "$(base64 -w0 "$here/alpha-4x4.png")" "$(base64 -w0 "$here/photo-5x4.jpg")"
  printf "sourceUploads((name) => fixtures[name], (r) => { document.getElementById('out').textContent = JSON.stringify(r); });\n"
  printf '</script></body></html>\n'
} >"$work/sources.html"
"$here/../../../WebGL/tests/chromium/dump-out.sh" "$work/sources.html" |
  python3 -c 'import json, sys; r = json.load(sys.stdin); sys.stdout.write("{\n" + ",\n".join("%s: %s" % (json.dumps(k), json.dumps(v, separators=(",", ":"))) for k, v in r.items()) + "\n}\n")' \
  >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-sources.json"
grep -c pixels "$here/chromium-sources.json"
