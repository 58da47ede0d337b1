#!/bin/sh
# Records what Chromium's WebGL 2 answers for every call of scenes.json into chromium-scenes.json
# (or of the scenes file given into the recording file given; run once; CI reads the file and starts
# no browser). SwiftShader's ANGLE back end, as headless Chromium offers here.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
scenes=${1:-$here/scenes.json}
recording=${2:-$here/chromium-scenes.json}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\nconst input = '
  cat "$scenes"
  printf ';\n'
  cat "$here/runner.js"
  printf '</script></body></html>\n'
} >"$work/scenes.html"
"$here/../chromium/dump-out.sh" "$work/scenes.html" |
  python3 -m json.tool --indent 1 >"$work/recorded.json"
mv "$work/recorded.json" "$recording"
echo "recorded $(grep -c '"error"' "$recording") calls"
