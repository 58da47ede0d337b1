#!/bin/sh
# The realm's cost of WebGL calls (realm-calls.js), milliseconds per call (per 100,000 pairs for
# uniformDraw100k), in Chromium and in this runtime side by side (side-by-side.sh). Not a test.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/side-by-side.sh" "$here/realm-calls.js" "runRealmCalls(makeGl, 9)" 4
