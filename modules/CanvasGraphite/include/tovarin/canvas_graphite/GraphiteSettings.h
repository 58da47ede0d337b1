#pragma once

// What the GPU back end reads before it has a Graphite context: the process-wide switches for the
// pipeline cache and GPU timing statistics, the identity text of its pipeline key store, and its
// own view of the linked WebGPU implementation.

#include "rhi/GpuHostContext.h"

#include <string>
#include <string_view>

namespace tovarin::canvas_graphite {

// Read once per process, on first use: on unless "TOVARIN_CANVAS2D_PIPELINE_CACHE" is exactly "0".
[[nodiscard]] bool pipelineCacheEnabled();
// Read once per process, on first use: on when "TOVARIN_CANVAS2D_GPU_STATS" is set, non-empty and
// not exactly "0".
[[nodiscard]] bool gpuStatsEnabled();

namespace detail {
// The rules of the two switches for a variable's value (null when unset).
[[nodiscard]] bool pipelineCacheSwitch(const char* value);
[[nodiscard]] bool gpuStatsSwitch(const char* value);
} // namespace detail

// The pipeline-compatibility domain of an adapter: "v2|skia-milestone=149|backend=...|vendor-id=...|
// device-id=...|vendor=...|architecture=...|device=...|description=...".
[[nodiscard]] std::string pipelineStoreIdentity(const rhi::AdapterCapabilities& adapter);

// The address of the WebGPU shader-module creation entry point as linked into this module.
[[nodiscard]] const void* dawnLinkIdentity();

} // namespace tovarin::canvas_graphite
