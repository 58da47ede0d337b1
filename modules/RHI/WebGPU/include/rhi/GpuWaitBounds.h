#pragma once

// Every wait of one thread on GPU work or on a thread that drives it, by name, with its bound and
// what happens past it. Call sites ask here for their deadline and never keep a constant of their
// own, so that one table says how long anything in the player may wait for a GPU and what is lost.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace rhi {

enum class GpuWait : std::uint8_t {
    glThreadAnswer,         // a waited GL call, queue credit, a flush, a frame task, session teardown
    glAbandonableJob,       // read-backs, finish, context opening: a job owning all it uses
    glThreadFence,          // finish, read-back or map of a GL thread's fence
    gpuFrameSlice,          // one slice of the frame's wait on WebGPU frames in flight
    gpuFrameLetThrough,     // how long WebGPU work may hold animation frames before one goes through
    gpuDeviceWork,          // a WebGPU device's submitted work
    parkedDevicesAtExit,    // destroyed devices still busy when the process exits
    hostDeviceRequest,      // the render layer's own adapter and device
    sharedImageReadback,    // a shared image read back to the CPU
    pipelineCacheClose,     // writes of the pipeline cache still queued at close
    pipelineCacheFlush,     // a reader waiting for the pipeline cache's queued writes
    pipelineCacheRoom,      // a store waiting for room in the pipeline cache's queue
    hostAdapterRequest,     // the render layer's adapter
    frameReadback,          // a presented frame read back for a shared-memory window
    queueIdle,              // a render device's queue drained (waitIdle, teardown)
    bufferMap,              // a render-layer buffer mapped for the CPU
    frameSlotWork,          // a frame slot's submitted work before the slot is reused or torn down
    shaderModuleVerdict,    // the validation verdict on a render-layer shader module
    canvas2dServiceRequest, // the device of the 2D canvases' GPU service
    compositorWarmUp,       // one of the compositor's pipelines compiled ahead
    compositorObjects,      // the compositor's GPU objects made on their thread, before a draw
    compositorThreadJoin,   // the compositor's GPU-objects or warm-up thread at teardown
    cacheWriterJoin,        // a pipeline cache's or key store's writer thread at close
    sharedImageSlot,        // a free slot of the shared-image pool
    helperWarmUpProgress,   // a test waiting on the compositor helper's warm-up counts
    gpuPipelineCompile,     // a WebGPU pipeline's driver compile
    gpuPipelineCompileSync, // the page's wait for a synchronously made pipeline's compile
    guestDeviceRequest,     // a page's device, made by the library on a thread of its own
    guestDeviceRequestHold, // the page's task waiting for that device before it goes on without it
};

enum class GpuWaitOutcome : std::uint8_t {
    contextLost,        // the WebGL context is lost for the page; its thread is left for good
    contextLostAbandon, // lost at the bound and given up there with its thread
    frameLetThrough,    // nothing lost: the waiter does other work and waits again
    deviceLost,         // the WebGPU device is lost for the page
    workLeft,           // the waiter goes on; the work is left to finish (or not) on its own
    writeDropped,       // a cache write is dropped and counted; a later run makes it again
    requestFailed,      // the request fails with a message; nothing is made
    madeByCaller,       // the waiter makes the object itself
    threadAbandoned,    // the thread is left running with memory of its own, never joined
};

struct GpuWaitBound {
    GpuWait wait;
    std::string_view name;
    std::chrono::nanoseconds bound;
    GpuWaitOutcome outcome;
};

// The whole table, one row a wait in the order of the enumeration.
[[nodiscard]] std::span<const GpuWaitBound> gpuWaitTable() noexcept;
[[nodiscard]] const GpuWaitBound& gpuWaitRow(GpuWait wait) noexcept;
// The bound in force: the table's, or one set for testing.
[[nodiscard]] std::chrono::nanoseconds gpuWaitBound(GpuWait wait) noexcept;
[[nodiscard]] std::chrono::steady_clock::time_point gpuWaitDeadline(GpuWait wait) noexcept;
[[nodiscard]] std::string_view gpuWaitOutcomeName(GpuWaitOutcome outcome) noexcept;

// A thread was left running inside a GPU driver past its bound (its work may never end). Once one
// was, the process must not run the drivers' own exit teardown, which frees what that thread uses.
void noteThreadLeftInDriver() noexcept;
[[nodiscard]] std::uint64_t threadsLeftInDriver() noexcept;

} // namespace rhi
