#!/bin/sh
# Records what Chromium's WebGL 2 answers for every call of scenes.json into chromium-scenes.json
# (run once; CI reads the file and starts no browser). SwiftShader's ANGLE back end, as headless
# Chromium offers here.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '<!doctype html><html><body><pre id="out">pending</pre><script>\nconst input = '
  cat "$here/scenes.json"
  printf ';\n'
  cat "$here/runner.js"
  printf '</script></body></html>\n'
} >"$work/scenes.html"
/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --no-first-run --disable-sync --user-data-dir="$work/profile" \
  --use-angle=swiftshader --enable-unsafe-swiftshader --virtual-time-budget=5000 \
  --dump-dom "file://$work/scenes.html" 2>/dev/null |
  sed -n 's:.*<pre id="out">\(.*\)</pre>.*:\1:p' | sed 's/&amp;/\&/g; s/&quot;/"/g; s/&lt;/</g; s/&gt;/>/g' |
  python3 -m json.tool --indent 1 >"$work/recorded.json"
mv "$work/recorded.json" "$here/chromium-scenes.json"
echo "recorded $(grep -c '"error"' "$here/chromium-scenes.json") calls"
