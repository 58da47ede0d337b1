#!/bin/sh
# The 2,000-pipeline benchmark played as a game in the player (BUILD, default build/, under DISPLAY)
# and then the same script in Node with Dawn for Node, one after the other, with the load average.
# Usage: modules/VadiDadi/bench/pipeline-game.sh [build-dir] [pipelines] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
count=${2:-2000}
rounds=${3:-3}
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.json}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
PIPELINE_GAME_COUNT=$count PIPELINE_GAME_ROUNDS=$rounds "$build/modules/VadiDadi/vadi_dadi_pipeline_game_bench" \
    --gtest_filter=PipelineGameBench.PipelinesInAGame 2>/dev/null |
    grep '^{"player'
/usr/bin/time -f 'node peak_rss=%MKB' node "$here/../../WebGpuBinding/bench/node_pipeline_bench.mjs" \
    "$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm" "$count" "$rounds" 2>&1 | grep -E '^node'
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
