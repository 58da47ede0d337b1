#!/bin/sh
# Runs canvas-engine-bench.js's cases in the player (BUILD, default build/, under DISPLAY) and in
# headless Chromium, alternating, ROUNDS times (default 3), and prints every run's figures, one JSON
# line each, labelled with the side and the load average at its start.
# Usage: [ROUNDS=n] modules/VadiDadi/bench/canvas-engine-bench.sh [build-dir [case...]]
#   cases: pixi-bunnymark (with toBlob), phaser-sprites, excalibur-sprites (default all)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
[ $# -gt 0 ] && shift
cases=${*:-pixi-bunnymark phaser-sprites excalibur-sprites}
load() { cut -d' ' -f1 /proc/loadavg; }
round=1
while [ "$round" -le "${ROUNDS:-3}" ]; do
  for name in $cases; do
    case $name in
      pixi-bunnymark) filter=PixiBunnymarkAndToBlob ;;
      phaser-sprites) filter=Phaser ;;
      excalibur-sprites) filter=Excalibur ;;
      *) echo "no case $name" >&2; exit 2 ;;
    esac
    printf 'player   load %s ' "$(load)"
    "$build/modules/VadiDadi/vadi_dadi_canvas_engine_bench" --gtest_filter="CanvasEngineBench.$filter" 2>/dev/null | grep '^{' || echo failed
    printf 'chromium load %s ' "$(load)"
    node "$here/canvas-engine-bench.mjs" "$name" 2>/dev/null | grep '^{' || echo failed
  done
  round=$((round + 1))
done
