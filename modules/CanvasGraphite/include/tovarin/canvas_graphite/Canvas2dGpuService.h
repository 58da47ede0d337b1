#pragma once

// The Canvas 2D GPU service a guest realm provider builds when the GPU path is on: it owns the
// shared canvas command executor of the GPU back ends.

#include "tovarin/canvas_cmd/Executor.h"
#include "tovarin/canvas_graphite/Canvas2dGpuEnvironment.h"

#include <memory>

namespace rhi {
class GpuHost;
}

namespace tovarin::game_host {

class Canvas2dGpuService {
public:
    Canvas2dGpuService(rhi::GpuHost& host, Canvas2dGpuEnvironment environment);
    ~Canvas2dGpuService();
    Canvas2dGpuService(const Canvas2dGpuService&) = delete;
    Canvas2dGpuService& operator=(const Canvas2dGpuService&) = delete;

    // The shared executor; empty while this build has no GPU replay back end, and then canvases
    // keep painting on their CPU rasters.
    [[nodiscard]] std::shared_ptr<canvas_cmd::Executor> executor() const { return executor_; }
    [[nodiscard]] const Canvas2dGpuEnvironment& environment() const { return environment_; }

private:
    Canvas2dGpuEnvironment environment_;
    std::shared_ptr<canvas_cmd::Executor> executor_;
};

} // namespace tovarin::game_host
