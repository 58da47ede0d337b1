#!/bin/sh
# Records Chromium's answers for the session tests into chromium-expectations.json (run once; CI
# reads the file and starts no browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/dump-out.sh" "$here/recording.html" >"$here/chromium-expectations.json"
cat "$here/chromium-expectations.json"
