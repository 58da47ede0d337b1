#include "rhi/GpuWaitBounds.h"
#include "GpuWaitBoundsTesting.h"

#include <array>
#include <atomic>

namespace rhi {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A thread sanitizer slows a GL thread about ten-fold.
#if defined(__SANITIZE_THREAD__)
constexpr std::int64_t kSlowdown = 10;
#else
constexpr std::int64_t kSlowdown = 1;
#endif

// About the reference browser's GPU watchdog where a page's work is waited for.
constexpr std::array kTable{
    GpuWaitBound{GpuWait::glThreadAnswer, "GL thread answer", seconds(30) * kSlowdown,
                 GpuWaitOutcome::contextLost},
    GpuWaitBound{GpuWait::glAbandonableJob, "GL job owning its memory", seconds(30) * kSlowdown,
                 GpuWaitOutcome::contextLostAbandon},
    GpuWaitBound{GpuWait::glThreadFence, "GL thread fence", seconds(15) * kSlowdown,
                 GpuWaitOutcome::contextLost},
    GpuWaitBound{GpuWait::gpuFrameSlice, "WebGPU frame slice", milliseconds(1),
                 GpuWaitOutcome::frameLetThrough},
    GpuWaitBound{GpuWait::gpuFrameLetThrough, "WebGPU frame let through", milliseconds(250),
                 GpuWaitOutcome::frameLetThrough},
    GpuWaitBound{GpuWait::gpuDeviceWork, "WebGPU device work", seconds(10), GpuWaitOutcome::deviceLost},
    GpuWaitBound{GpuWait::parkedDevicesAtExit, "parked devices at exit", seconds(3),
                 GpuWaitOutcome::workLeft},
    GpuWaitBound{GpuWait::hostDeviceRequest, "host device request", seconds(30), GpuWaitOutcome::deviceLost},
    GpuWaitBound{GpuWait::sharedImageReadback, "shared image read-back", seconds(30),
                 GpuWaitOutcome::deviceLost},
    GpuWaitBound{GpuWait::pipelineCacheClose, "pipeline cache close", seconds(1),
                 GpuWaitOutcome::writeDropped},
    GpuWaitBound{GpuWait::pipelineCacheFlush, "pipeline cache flush", seconds(5), GpuWaitOutcome::workLeft},
    GpuWaitBound{GpuWait::pipelineCacheRoom, "pipeline cache room", seconds(5), GpuWaitOutcome::writeDropped},
    GpuWaitBound{GpuWait::hostAdapterRequest, "host adapter request", seconds(30),
                 GpuWaitOutcome::requestFailed},
    GpuWaitBound{GpuWait::frameReadback, "frame read-back", seconds(30) * kSlowdown,
                 GpuWaitOutcome::deviceLost},
    GpuWaitBound{GpuWait::queueIdle, "queue idle", seconds(30) * kSlowdown, GpuWaitOutcome::deviceLost},
    GpuWaitBound{GpuWait::bufferMap, "buffer map", seconds(30) * kSlowdown, GpuWaitOutcome::deviceLost},
    GpuWaitBound{GpuWait::frameSlotWork, "frame slot work", seconds(30) * kSlowdown,
                 GpuWaitOutcome::deviceLost},
    GpuWaitBound{GpuWait::shaderModuleVerdict, "shader module verdict", seconds(30) * kSlowdown,
                 GpuWaitOutcome::requestFailed},
    GpuWaitBound{GpuWait::canvas2dServiceRequest, "canvas 2D GPU service request", seconds(30),
                 GpuWaitOutcome::requestFailed},
    GpuWaitBound{GpuWait::compositorWarmUp, "compositor pipeline warm-up", seconds(20),
                 GpuWaitOutcome::madeByCaller},
    GpuWaitBound{GpuWait::compositorObjects, "compositor GPU objects", seconds(30) * kSlowdown,
                 GpuWaitOutcome::threadAbandoned},
    GpuWaitBound{GpuWait::compositorThreadJoin, "compositor thread join", seconds(3) * kSlowdown,
                 GpuWaitOutcome::threadAbandoned},
    GpuWaitBound{GpuWait::cacheWriterJoin, "cache writer join", seconds(3) * kSlowdown,
                 GpuWaitOutcome::threadAbandoned},
    GpuWaitBound{GpuWait::sharedImageSlot, "shared image slot", seconds(30), GpuWaitOutcome::requestFailed},
    GpuWaitBound{GpuWait::helperWarmUpProgress, "helper warm-up progress", seconds(60) * kSlowdown,
                 GpuWaitOutcome::workLeft},
    // The reference browser loses the device about 10 s into a compile that does not end (its GPU
    // watchdog ends the GPU process; 14 s at a load of 45), whichever call made the pipeline.
    GpuWaitBound{GpuWait::gpuPipelineCompile, "WebGPU pipeline compile", seconds(10),
                 GpuWaitOutcome::deviceLost},
    // Where the page's task waits: well within the realm's 5 s script watchdog, which would end
    // the game.
    GpuWaitBound{GpuWait::gpuPipelineCompileSync, "WebGPU synchronous pipeline compile", milliseconds(2500),
                 GpuWaitOutcome::deviceLost},
    // The library makes a device inside the request's call, in the driver: a driver that never
    // answers would hold whichever thread asked. The page's promise waits instead, as long as a
    // compile may.
    GpuWaitBound{GpuWait::guestDeviceRequest, "WebGPU device request", seconds(10),
                 GpuWaitOutcome::requestFailed},
    // A device is made in milliseconds and answered in the drain under way; one the driver holds
    // longer is answered by a later pump, and the page's task goes on within the realm's 5 s
    // script watchdog.
    GpuWaitBound{GpuWait::guestDeviceRequestHold, "WebGPU device request in the page's task",
                 milliseconds(2500), GpuWaitOutcome::workLeft},
};

constexpr bool tableInOrder() {
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (static_cast<std::size_t>(kTable[i].wait) != i) {
            return false;
        }
    }
    return true;
}
static_assert(tableInOrder(), "one row a wait, in the enumeration's order");

std::array<std::atomic<std::int64_t>, kTable.size()>& testingBounds() {
    static std::array<std::atomic<std::int64_t>, kTable.size()> bounds{};
    return bounds;
}

} // namespace

std::span<const GpuWaitBound> gpuWaitTable() noexcept {
    return kTable;
}

const GpuWaitBound& gpuWaitRow(GpuWait wait) noexcept {
    return kTable[static_cast<std::size_t>(wait)];
}

std::chrono::nanoseconds gpuWaitBound(GpuWait wait) noexcept {
    const std::int64_t set = testingBounds()[static_cast<std::size_t>(wait)].load(std::memory_order_relaxed);
    return set > 0 ? std::chrono::nanoseconds(set) : gpuWaitRow(wait).bound;
}

std::chrono::steady_clock::time_point gpuWaitDeadline(GpuWait wait) noexcept {
    return std::chrono::steady_clock::now() + gpuWaitBound(wait);
}

std::string_view gpuWaitOutcomeName(GpuWaitOutcome outcome) noexcept {
    switch (outcome) {
    case GpuWaitOutcome::contextLost:
        return "context lost";
    case GpuWaitOutcome::contextLostAbandon:
        return "context lost, thread abandoned";
    case GpuWaitOutcome::frameLetThrough:
        return "frame let through";
    case GpuWaitOutcome::deviceLost:
        return "device lost";
    case GpuWaitOutcome::workLeft:
        return "work left to finish alone";
    case GpuWaitOutcome::writeDropped:
        return "cache write dropped";
    case GpuWaitOutcome::requestFailed:
        return "request failed";
    case GpuWaitOutcome::madeByCaller:
        return "made by the caller";
    case GpuWaitOutcome::threadAbandoned:
        return "thread abandoned";
    }
    return "unknown";
}

void setGpuWaitBoundForTesting(GpuWait wait, std::chrono::nanoseconds bound) noexcept {
    testingBounds()[static_cast<std::size_t>(wait)].store(bound.count() > 0 ? bound.count() : 0,
                                                          std::memory_order_relaxed);
}

namespace {
std::atomic<std::uint64_t> leftInDriver{0};
} // namespace

void noteThreadLeftInDriver() noexcept {
    leftInDriver.fetch_add(1, std::memory_order_release);
}

std::uint64_t threadsLeftInDriver() noexcept {
    return leftInDriver.load(std::memory_order_acquire);
}

} // namespace rhi
