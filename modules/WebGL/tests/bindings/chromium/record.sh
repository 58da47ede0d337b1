#!/bin/sh
# Records Chromium's WebGL script surface into chromium-surface.json (run once; CI reads the file
# and starts no browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../chromium/dump-out.sh" "$here/surface.html" >"$here/chromium-surface.json"
head -c 300 "$here/chromium-surface.json"
