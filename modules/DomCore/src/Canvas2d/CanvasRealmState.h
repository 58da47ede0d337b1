#pragma once

// A realm's 2D canvases, kept in the realm record: raster records by identity, the GPU canvas
// client the records may be bound to, the read policy's settlement state, canvas diagnostics on
// their way to the sink, the host's canvas providers and the back-end counters.

#include "Canvas2d/CanvasRasterRecords.h"
#include "tovarin/canvas_cmd/CanvasSourceBinding.h"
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

// One command for a GPU-bound canvas, with the fields its kind uses.
struct CanvasGpuOp {
    enum class Kind : std::uint8_t {
        Acquire,
        Resize,
        FillRect,
        ClearRect,
        ClearBounds,
        StrokeRect,
        DrawCanvas,
        DrawImage,
        Put,
        DrawCanvasScaled,
        DrawImageScaled,
        FillPath,
        StrokePath,
        Text,
    };
    Kind kind = Kind::FillRect;
    std::uint64_t canvas = 0;
    // Acquire/Resize: width, height. Rectangles: x, y, width, height (line width fifth);
    // ClearBounds: left, top, right, bottom. Draws and Put: x, y.
    std::array<double, 6> numbers{};
    std::uint32_t color = 0; // 0xAARRGGBB
    std::uint32_t width = 0; // Put's pixel extent
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::uint64_t source = 0; // a drawn canvas's or image's identity
    std::uint64_t sourceRevision = 0;
    std::uint64_t sourceBytes = 0;
    std::shared_ptr<const image_loader::DecodedImage> image;
    std::vector<double> path;
    std::vector<double> clip;
    std::vector<double> paint;
    std::vector<double> dashes;
    double dashOffset = 0.0;
    std::shared_ptr<const CanvasTextRasterResult> text; // Text: the provider's answer, primary bytes included
};

// A generation travels only with Acquire and Resize.
struct CanvasGpuRecordMeta {
    std::optional<std::uint64_t> generation;
};

// The canvas command executor's client as the canvas natives use it. The tree's executor takes no
// canvas commands yet, so a realm has one only when a host installs it; without one every canvas
// draws through recorded CPU commands. Calls are made with the realm mutex held.
class CanvasGpuClient {
public:
    virtual ~CanvasGpuClient() = default;
    // Queues one op; may block while the client is full; "canvas2d: cancelled" after shutdown.
    virtual void record(const CanvasGpuOp& op, const CanvasGpuRecordMeta& meta) = 0;
    // Waits for the executor and returns the RGBA8 bytes of the rectangle.
    virtual std::vector<std::uint8_t> read(std::uint64_t canvas, double x, double y, std::uint32_t width,
                                           std::uint32_t height) = 0;
    virtual void release(std::uint64_t canvas) = 0;
    // The canvas's current content for a CPU copy, or nothing.
    virtual std::shared_ptr<const image_loader::DecodedImage> snapshotForDemotion(std::uint64_t canvas) = 0;
    virtual std::optional<std::string> canvasFailure(std::uint64_t canvas) = 0;
    virtual std::vector<std::uint64_t> failedCanvases() = 0;
    // Changes whenever the set of failed canvases changes; read without waiting.
    [[nodiscard]] virtual std::uint64_t failureGeneration() const = 0;
    // Rethrows and clears the first error the executor recorded for this client.
    virtual void throwPendingError() = 0;
    // The canvas's current version as a source binding.
    virtual std::variant<canvas_cmd::CanvasSourceBinding, canvas_cmd::ImageFailure>
    captureSource(std::uint64_t canvas, canvas_cmd::CaptureLifetime lifetime) = 0;
    // Whether a captured GPU version was lost (its canvas failed or was released). Any thread.
    virtual bool captureLost(const canvas_cmd::CanvasSourceBinding& binding) = 0;
    // CPU pixels of a GPU binding, polling `cancel` when given. Any thread.
    virtual std::variant<std::shared_ptr<const image_loader::DecodedImage>, canvas_cmd::ImageFailure>
    materializeCpu(const canvas_cmd::CanvasSourceBinding& binding, const std::atomic<bool>* cancel) = 0;
};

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
    std::shared_ptr<CanvasGpuClient> gpu;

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
