#!/bin/sh
# COUNT WebGL contexts made in a row (contexts.js, default 300), milliseconds a round and contexts
# lost at its end, in Chromium and in this runtime side by side (side-by-side.sh); RUNS rounds,
# default 5. Not a test.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/side-by-side.sh" "$here/contexts.js" "runContexts(makeGl, ${COUNT:-300}, ${RUNS:-5})" 1
