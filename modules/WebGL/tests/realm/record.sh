#!/bin/sh
# Records what Chromium's WebGL 2 answers for every call of realm-scenes.json into
# chromium-realm-scenes.json, with the call-scene runner (run once; CI starts no browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\nconst input = '
  cat "$here/realm-scenes.json"
  printf ';\n'
  cat "$here/../scenes/runner.js"
  printf '</script></body></html>\n'
} >"$work/scenes.html"
"$here/../chromium/dump-out.sh" "$work/scenes.html" |
  python3 -m json.tool --indent 1 >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-realm-scenes.json"
echo "recorded $(grep -c '"error"' "$here/chromium-realm-scenes.json") calls"
