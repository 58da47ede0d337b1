#!/bin/sh
# WebGPU's device and bind-group benchmarks played as games in the player (BUILD, default build/,
# under DISPLAY) and then the same scripts in Node with Dawn for Node, one after the other, with the
# load average. Usage: modules/VadiDadi/bench/webgpu-games.sh [build-dir] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
rounds=${2:-1}
bench=$here/../../WebGpuBinding/bench
node_webgpu="$(cat ~/.cache/tovarin-deps/current)/webgpu-node-npm"
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.json}
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
i=0
while [ "$i" -lt "$rounds" ]; do
    for test in DevicesInAGame BindGroupsInAGame; do
        "$build/modules/VadiDadi/vadi_dadi_pipeline_game_bench" --gtest_filter="PipelineGameBench.$test" 2>/dev/null |
            grep '^{"player' | sed "s/^/$test /"
    done
    /usr/bin/time -f 'node devices peak_rss=%MKB' node "$bench/node_device_bench.mjs" "$node_webgpu" 64 300 2>&1 |
        grep -E '^node'
    /usr/bin/time -f 'node bind groups peak_rss=%MKB' node "$bench/node_bindgroup_bench.mjs" "$node_webgpu" 5000 12 2>&1 |
        grep -E '^node'
    i=$((i + 1))
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
