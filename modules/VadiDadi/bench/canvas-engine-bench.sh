#!/bin/sh
# Runs the bunnymark and toBlob benchmark in the player (BUILD, default build/, under DISPLAY) and
# then in headless Chromium, one after the other, and prints both sets of figures.
# Usage: modules/VadiDadi/bench/canvas-engine-bench.sh [build-dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
printf 'player:   '
"$build/modules/VadiDadi/vadi_dadi_canvas_engine_bench" 2>/dev/null | grep '^{'
printf 'chromium: '
node "$here/canvas-engine-bench.mjs" 2>/dev/null | grep '^{'
