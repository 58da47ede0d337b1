#!/usr/bin/env bash
# Idle CPU of a game host on a static page under a private Xvfb on lavapipe (aim: under 1 % of a
# core). Builds the probe in build/ when needed. usage: idle_cpu.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${TOVARIN_BUILD_DIR:-$root/build}"
cmake --build "$build" -j6 --target vadi_dadi_idle_cpu >/dev/null
VK_ICD_FILENAMES="${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.json}" \
  "$build/modules/VadiDadi/vadi_dadi_idle_cpu" "${1:-10}" 2>/dev/null | grep "idle host"
