#!/bin/sh
# Prints a page that loads three (from THREE_DIR, default the setup cache's) as one classic script
# through load-three.js, then SCRIPT, and shows in its <pre id="out"> the JSON of EXPRESSION, which
# sees THREE and a SIZE × SIZE canvas, or "failed: " and the error. For the Chromium recordings and
# benchmarks of three.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
three=${THREE_DIR:-$(cat "$HOME/.cache/tovarin-deps/current")/three-npm/build}
script=$1
size=$2
expression=$3
printf '<!doctype html><html><body><pre id="out">pending</pre><script>\n'
cat "$here/load-three.js" "$script"
printf '\nconst coreText = '; python3 -c 'import json, sys; print(json.dumps(open(sys.argv[1]).read()))' "$three/three.core.js"
printf ';\nconst moduleText = '; python3 -c 'import json, sys; print(json.dumps(open(sys.argv[1]).read()))' "$three/three.module.js"
printf ';\ntry { const THREE = loadThree(coreText, moduleText); const canvas = document.createElement("canvas");\n'
printf 'canvas.width = %s; canvas.height = %s;\n' "$size" "$size"
printf 'document.getElementById("out").textContent = JSON.stringify(%s);\n' "$expression"
printf '} catch (e) { document.getElementById("out").textContent = "failed: " + e; }\n'
printf '</script></body></html>\n'
