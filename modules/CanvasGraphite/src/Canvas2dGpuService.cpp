#include "tovarin/canvas_graphite/Canvas2dGpuService.h"

#include <utility>

namespace tovarin::game_host {

// No GPU replay back end is built yet: the service holds no executor, so the DOM keeps every
// canvas on its CPU raster rather than recording commands nothing would replay.
Canvas2dGpuService::Canvas2dGpuService(rhi::GpuHost&, Canvas2dGpuEnvironment environment)
    : environment_(std::move(environment)) {}

Canvas2dGpuService::~Canvas2dGpuService() {
    if (executor_) {
        executor_->shutdown();
    }
}

} // namespace tovarin::game_host
