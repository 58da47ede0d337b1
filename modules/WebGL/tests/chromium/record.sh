#!/bin/sh
# Records Chromium's answers for the session tests into chromium-expectations.json (run once; CI
# reads the file and starts no browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --no-first-run --disable-sync --user-data-dir="$profile" \
  --use-angle=swiftshader --enable-unsafe-swiftshader --virtual-time-budget=5000 \
  --dump-dom "file://$here/recording.html" 2>/dev/null |
  sed -n 's:.*<pre id="out">\(.*\)</pre>.*:\1:p' | sed 's/&amp;/\&/g; s/&quot;/"/g' >"$here/chromium-expectations.json"
cat "$here/chromium-expectations.json"
