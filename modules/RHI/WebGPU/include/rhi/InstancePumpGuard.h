#pragma once

// The one way the render layer processes WebGPU instance events.
//
// Processing events runs library callbacks on the calling thread. A thread that must never do that
// (the Canvas 2D raster executor, which drives its own GPU work) declares itself with
// `ScopedNoInstancePump`; a pump on such a thread is skipped, and the first skip in the process is
// logged as an error.

#include "rhi/WebGpu.h"

namespace rhi {

// Forbids pumping on the constructing thread for its lifetime. Guards nest. Not movable: it must be
// destroyed on the thread that created it.
class ScopedNoInstancePump {
public:
    ScopedNoInstancePump();
    ~ScopedNoInstancePump();

    ScopedNoInstancePump(const ScopedNoInstancePump&) = delete;
    ScopedNoInstancePump& operator=(const ScopedNoInstancePump&) = delete;
};

// True while a `ScopedNoInstancePump` lives on the calling thread.
[[nodiscard]] bool instancePumpForbiddenOnThisThread();

// Processes the instance's events unless the calling thread forbids it. Never waits.
void pumpInstance(const wgpu::Instance& instance);

} // namespace rhi
