#!/bin/sh
# Records what Chromium's WebGL 2 answers for every call of realm-scenes.json into
# chromium-realm-scenes.json, of limit-scenes.json (allocations past Chromium's limits) into
# chromium-limit-scenes.json, and of hostile-scenes.json (offsets and sizes past 32 bits, shaders
# built to exhaust the compiler or private memory) into chromium-hostile-scenes.json, and of
# loop-scenes.json (shaders whose loops must keep their results) into chromium-loop-scenes.json,
# with the call-scene recorder (run once; CI starts no browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/../scenes/record.sh" "$here/realm-scenes.json" "$here/chromium-realm-scenes.json"
"$here/../scenes/record.sh" "$here/limit-scenes.json" "$here/chromium-limit-scenes.json"
"$here/../scenes/record.sh" "$here/hostile-scenes.json" "$here/chromium-hostile-scenes.json"
"$here/../scenes/record.sh" "$here/loop-scenes.json" "$here/chromium-loop-scenes.json"
