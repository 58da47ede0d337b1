#!/bin/sh
# Records Chromium's WebGL script surface into chromium-surface.json (run once; CI reads the file
# and starts no browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
/usr/bin/chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --no-first-run --disable-sync --user-data-dir="$profile" \
  --use-angle=swiftshader --enable-unsafe-swiftshader --virtual-time-budget=5000 \
  --dump-dom "file://$here/surface.html" 2>/dev/null |
  sed -n '/<pre id="out">/,/<\/pre>/p' | sed 's:.*<pre id="out">::; s:</pre>.*::' |
  sed 's/&amp;/\&/g; s/&quot;/"/g; s/&lt;/</g; s/&gt;/>/g' >"$here/chromium-surface.json"
head -c 300 "$here/chromium-surface.json"
