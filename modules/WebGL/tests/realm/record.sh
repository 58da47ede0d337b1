#!/bin/sh
# Records what Chromium's WebGL 2 answers for every call of realm-scenes.json into
# chromium-realm-scenes.json, and of limit-scenes.json (allocations past Chromium's limits) into
# chromium-limit-scenes.json, with the call-scene recorder (run once; CI starts no browser).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/../scenes/record.sh" "$here/realm-scenes.json" "$here/chromium-realm-scenes.json"
"$here/../scenes/record.sh" "$here/limit-scenes.json" "$here/chromium-limit-scenes.json"
