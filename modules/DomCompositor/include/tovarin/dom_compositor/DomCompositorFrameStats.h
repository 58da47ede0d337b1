#pragma once

// Statistics of the DOM compositor's latest encoded frame, read by the performance overlay.

#include <cstdint>
#include <type_traits>

namespace tovarin::dom_compositor {

struct DomCompositorFrameStats {
    float prepareMs = 0.0f;      // display-list build up to the end of effect planning
    float textRasterMs = 0.0f;   // text rasterisation during the frame
    float uploadMs = 0.0f;       // table and text-texture uploads
    float passRecordMs = 0.0f;   // pass recording up to the timestamp resolve
    float totalMs = 0.0f;        // the whole encode
    float gpuMs = 0.0f;          // last GPU pass time from the pass timer
    bool gpuMsValid = false;     // gpuMs holds a reading
    std::uint32_t displayItems = 0;
    std::uint32_t drawsPrepared = 0;
    std::uint32_t guestDraws = 0;
    std::uint32_t gpuCanvasItems = 0;
    std::uint32_t cpuCanvasItems = 0;
    std::uint32_t canvasImports = 0;
};

static_assert(std::is_trivially_copyable_v<DomCompositorFrameStats>);

} // namespace tovarin::dom_compositor
