#pragma once

// What a realm's host plugs in for its canvases: the WebGPU and WebGL context providers, their
// resize observers and the WebGL drawing-buffer snapshot. Each is called on the realm owner thread,
// never with the DOM state's lock held, so it may call back into the DOM state.

#include "tovarin/canvas_cmd/CanvasSourceBinding.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::dom_core {

// (realm, canvas handle) -> the canvas's WebGPU context, or null.
using CanvasContextProvider =
    std::function<js_runtime::NativeValue(js_runtime::Realm&, const js_runtime::ValueHandle&)>;
// (realm, canvas handle, context attributes object) -> the canvas's WebGL context, or null.
using CanvasWebGlContextProvider = std::function<js_runtime::NativeValue(
    js_runtime::Realm&, const js_runtime::ValueHandle&, const js_runtime::ValueHandle&)>;
// (realm, canvas element): the element's width or height attribute changed.
using CanvasResizeObserver = std::function<void(js_runtime::Realm&, const js_runtime::ValueHandle&)>;
// (realm, canvas handle) -> a WebGL canvas's drawing buffer, or nothing.
using CanvasWebGlSnapshotProvider = std::function<std::shared_ptr<const image_loader::DecodedImage>(
    js_runtime::Realm&, const js_runtime::ValueHandle&)>;

// The canvas back end's counters; see DomCoreRealmState::canvasBackendStats.
struct CanvasBackendStats {
    std::uint64_t gpuAcquisitions = 0;
    std::uint64_t willReadFrequentlyAcquisitions = 0;
    std::uint64_t frequentReadbackDemotions = 0;
    std::uint64_t gpuFailureDemotions = 0;
    std::uint64_t gpuReadbacks = 0;
    std::uint64_t gpuPresentations = 0;
    std::uint64_t gpuPresentationWaits = 0;
    std::uint64_t svgGpuFallbacks[6] = {};
    std::uint64_t gpuCanvases = 0; // 2D rasters bound to the GPU client (not SVG)
    std::uint64_t cpuCanvases = 0; // 2D rasters on the CPU (not SVG)
};

// A canvas captured as an image source, or why it could not be.
using CanvasCaptureResult = std::variant<canvas_cmd::CanvasSourceBinding, canvas_cmd::ImageFailure>;
// A binding's CPU pixels (not to be changed), or why they could not be had.
using CanvasPixelsResult =
    std::variant<std::shared_ptr<const image_loader::DecodedImage>, canvas_cmd::ImageFailure>;

// A canvas's content as the WebGL uploads read it; all zeros and no pixels for no such canvas.
struct CanvasRasterState {
    std::uint64_t identity = 0;
    std::uint8_t mode = 0; // 0 unbound, 1 2D raster, 2 WebGPU, 3 WebGL
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t revision = 0;
    std::shared_ptr<const image_loader::DecodedImage> pixels;
};

} // namespace tovarin::dom_core
