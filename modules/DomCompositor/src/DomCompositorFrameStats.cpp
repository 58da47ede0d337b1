#include "tovarin/dom_compositor/DomCompositorFrameStats.h"

namespace tovarin::dom_compositor {

// A fresh compositor reports a zeroed frame; the overlay reads it before the first encode.
static_assert(DomCompositorFrameStats{}.displayItems == 0 && !DomCompositorFrameStats{}.gpuMsValid);

} // namespace tovarin::dom_compositor
