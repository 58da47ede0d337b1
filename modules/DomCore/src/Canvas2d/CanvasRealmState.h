#pragma once

// A realm's 2D canvases, kept in the realm record: raster records by identity, the canvas
// executor's client the records may be bound to, the read policy's settlement state, canvas diagnostics on
// their way to the sink, the host's canvas providers and the back-end counters.

#include "Canvas2d/CanvasRasterRecords.h"
#include "tovarin/canvas_cmd/CanvasSourceBinding.h"
#include "tovarin/canvas_cmd/Executor.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "tovarin/dom_core/CanvasProviders.h"
#include "tovarin/dom_core/TextRaster.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/js_runtime/Diagnostic.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tovarin::dom_core::detail {

// Counters of the canvas back end, reported by canvasBackendStats.
struct CanvasBackendCounters {
    std::uint64_t gpuAcquisitions = 0;
    std::uint64_t willReadFrequentlyAcquisitions = 0;
    std::uint64_t frequentReadbackDemotions = 0;
    std::uint64_t gpuFailureDemotions = 0;
    std::uint64_t gpuReadbacks = 0;
    std::array<std::uint64_t, 6> svgGpuFallbacks{};
};

struct CanvasRealmState {
    std::unordered_map<std::uint64_t, CanvasRasterRecord> records;
    std::uint64_t nextCanvasIdentity = 1;
    // The realm's connection to the canvas executor: empty until the first canvas or SVG raster
    // goes to it, or from the module's install when the host gave an executor. Calls are made with
    // the realm mutex held; the client is thread-safe.
    std::shared_ptr<canvas_cmd::Executor::Client> gpu;
    // The next executor canvas id for SVG canvases and their layers, above every canvas identity.
    std::uint64_t nextSvgCanvasId = std::uint64_t{1} << 53;

    // Canvases with GPU work since the last presentation, and the generation each presented canvas
    // was presented at; both kept with the canvas paint flush.
    std::unordered_set<std::uint64_t> gpuDirty;
    std::unordered_map<std::uint64_t, std::uint64_t> presented;

    // Settlement of canvases that failed on the GPU.
    std::unordered_map<std::uint64_t, std::chrono::steady_clock::time_point> settlementRetries;
    std::uint64_t lastFailureGeneration = 0;
    std::unordered_set<std::uint64_t> reportedFailures;
    std::vector<js_runtime::Diagnostic> pendingDiagnostics;

    CanvasBackendCounters counters;

    // The host's canvas providers; copied under the mutex and called after it.
    CanvasContextProvider contextProvider;
    CanvasResizeObserver resizeObserver;
    CanvasWebGlContextProvider webGlContextProvider;
    CanvasResizeObserver webGlResizeObserver;
    CanvasWebGlSnapshotProvider webGlSnapshot;
};

} // namespace tovarin::dom_core::detail
