#include "rhi/InstancePumpGuard.h"

#include <atomic>
#include <cstdint>
#include <spdlog/spdlog.h>

namespace rhi {

namespace {

thread_local std::uint32_t noPumpDepth = 0;
std::atomic<bool> loggedViolation{false};

} // namespace

ScopedNoInstancePump::ScopedNoInstancePump() {
    ++noPumpDepth;
}

ScopedNoInstancePump::~ScopedNoInstancePump() {
    --noPumpDepth;
}

bool instancePumpForbiddenOnThisThread() {
    return noPumpDepth != 0;
}

void pumpInstance(const wgpu::Instance& instance) {
    if (noPumpDepth == 0) {
        wgpuInstanceProcessEvents(instance.get());
        return;
    }
    // A skipped pump neither waits nor retries: looping callers simply go on with their loop.
    if (!loggedViolation.exchange(true)) {
        spdlog::error("Dawn instance pump skipped on the canvas raster executor thread");
    }
}

} // namespace rhi
