// The frame's hot paths through the render layer, each beside a twin that makes the same WebGPU
// calls directly; compare the pairs' times for the layer's overhead. GPU waits are kept out of the
// timed regions of both twins. Run with VK_ICD_FILENAMES pointing at a driver (lavapipe in CI).

#include "RhiTestSupport.h"
#include "WindowTestSupport.h"
#include "rhi/CommandBuffer.h"
#include "rhi/DeviceContext.h"
#include "rhi/FrameController.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"
#include "rhi/Swapchain.h"

#include <benchmark/benchmark.h>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace rhi;

constexpr int kDispatches = 64;    // per recorded command buffer
constexpr int kUpdates = 16;       // staged updates per command buffer
// One command buffer moves 16 * 4096 = 65536 bytes. The raw upload twin packs them into a single
// buffer of StagingRing::kMinChunkSize, so raising either constant must keep the product within
// that size.
constexpr std::uint64_t kUpdateBytes = 4096;

// The group and binding numbers are repeated in the raw twin's bind groups below and must change
// together with them. Writing the pushed value to the output makes each dispatch depend on its
// push data.
constexpr const char* kShader = R"(
struct Push { value: vec4u, };
@group(0) @binding(900) var<storage, read> push: Push;
@group(1) @binding(0) var<storage, read_write> out: array<u32>;
@compute @workgroup_size(1) fn main() { out[0] = push.value.x; }
)";

// Holds the one device, pipeline and set of buffers that both twins of a pair work on, so that
// their times differ by the calls made and not by the resources used.
struct Fixture {
    Fixture() {
        spdlog::set_level(spdlog::level::warn);
        state = std::make_unique<test::TemporaryDirectory>();
        host = std::make_unique<GpuHost>(test::hostSettings(state->path()));
        device = host->createDevice();
        pipeline = device->createComputePipeline(kShader);
        out = device->createStorageBuffer(4096);
        target = device->createStorageBuffer(kUpdateBytes * kUpdates);
        // The raw twin writes to a ring of its own, as large as the layer's, so its slices do not
        // disturb the position of the layer's ring.
        raw.ring = wgpu::Buffer::acquire([&] {
            WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
            descriptor.size = detail::PushDataRing::kRingBytes;
            descriptor.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst;
            return wgpuDeviceCreateBuffer(device->getWGPUDevice().get(), &descriptor);
        }());
        // The raw twin's groups are made once, as a hand-written renderer would.
        WGPUBindGroupEntry pushEntry = WGPU_BIND_GROUP_ENTRY_INIT;
        pushEntry.binding = 900;
        pushEntry.buffer = raw.ring.get();
        // The binding covers a single 64-byte block, which the dynamic offset then moves along the
        // ring. Left at the default it would reach to the end of the buffer, and an offset other
        // than 0 would push it past that end.
        pushEntry.size = 64;
        raw.pushGroup = makeGroup(pipeline.getLayout()._getSetHandle(0), pushEntry);
        WGPUBindGroupEntry outEntry = WGPU_BIND_GROUP_ENTRY_INIT;
        outEntry.binding = 0;
        outEntry.buffer = out.getHandle();
        raw.outGroup = makeGroup(pipeline.getLayout()._getSetHandle(1), outEntry);
        data.assign(kUpdateBytes * kUpdates, 0x5a);
    }
    // Waits until the GPU has finished, then drops what was made from the device before the device
    // itself. The host and the temporary directory follow as members, in reverse order of
    // declaration.
    ~Fixture() {
        device->waitIdle();
        raw = {};
        pipeline = {};
        out = {};
        target = {};
        device.reset();
    }

    // Serves groups with a single entry. WebGPU reads the descriptor and the entry during the
    // call, so both may be locals of the caller.
    wgpu::BindGroup makeGroup(WGPUBindGroupLayout layout, const WGPUBindGroupEntry& entry) {
        WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
        descriptor.layout = layout;
        descriptor.entryCount = 1;
        descriptor.entries = &entry;
        return wgpu::BindGroup::acquire(wgpuDeviceCreateBindGroup(device->getWGPUDevice().get(), &descriptor));
    }

    // Submits an encoder the timed region finished recording, and waits.
    void submitAndWait(WGPUCommandEncoder encoder) {
        // The encoder stays with the caller: the raw twins release theirs afterwards, and the
        // layer twins pass one that belongs to their CommandBuffer. The command buffer made here
        // is released right after the submit, which WebGPU allows while the GPU is still working.
        const WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
        wgpuQueueSubmit(device->getWGPUQueue().get(), 1, &commands);
        wgpuCommandBufferRelease(commands);
        device->waitIdle();
    }

    // The order matters for destruction: the device goes before the host, and the host before the
    // directory whose path it was given.
    std::unique_ptr<test::TemporaryDirectory> state;
    std::unique_ptr<GpuHost> host;
    std::unique_ptr<RenderDevice> device;
    ComputePipeline pipeline;
    Buffer out;
    Buffer target;
    std::vector<std::uint8_t> data;
    struct {
        wgpu::Buffer ring;
        // Byte offset of the next slice. It carries on from one iteration to the next, as the
        // position of a ring does.
        std::uint64_t cursor = 0;
        wgpu::BindGroup pushGroup;
        wgpu::BindGroup outGroup;
    } raw;
};

// Built at the first call, which the benchmarks make before their timed loop, and shared by all of
// them. It is destroyed after main returns.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Dispatches with fresh push data and a bind group from the cache (a hit after the first).
void BM_RecordDispatches_Layer(benchmark::State& state) {
    Fixture& f = fixture();
    CommandBuffer commands = f.device->createCommandBuffer();
    for (auto _ : state) {
        commands.reset();
        commands.begin();
        for (std::uint32_t i = 0; i < kDispatches; ++i) {
            // The builder runs for each dispatch on purpose: looking up the cached group is part
            // of the cost that this twin measures.
            const WGPUBindGroup group = commands.createDescriptorSetBuilder()
                                            .bind(0, bindings::StorageBuffer{&f.out})
                                            .build(f.pipeline.getLayout()._getSetHandle(1));
            commands.bindDescriptorSet(1, group);
            const std::uint32_t push[4] = {i, 0, 0, 0};
            commands.pushConstants(ShaderStages::Compute, 0, sizeof(push), push);
            commands.dispatch(f.pipeline, {1, 1, 1});
        }
        commands.end();
        state.PauseTiming();
        // The recording is submitted directly to WebGPU and waited for while the timer is paused,
        // so the time covers the recording alone.
        f.submitAndWait(commands.getHandle());
        // The submit went around the layer, so the command buffer has not been told of it. Its
        // state is moved on by hand before the next iteration calls reset().
        commands._setState(CommandBuffer::State::Pending);
        // Does the upkeep of a frame once per iteration, outside the timed part, so that retired
        // resources do not pile up over a long run.
        f.device->stepGarbage(2);
        state.ResumeTiming();
    }
    // Counts dispatches and not iterations, 64 for each command buffer, in both twins, so their
    // rates can be compared directly.
    state.SetItemsProcessed(state.iterations() * kDispatches);
}

void BM_RecordDispatches_Raw(benchmark::State& state) {
    Fixture& f = fixture();
    const WGPUDevice device = f.device->getWGPUDevice().get();
    const WGPUQueue queue = f.device->getWGPUQueue().get();
    // Taken from the layer's ring, so both twins step by the same distance and the offsets meet
    // the device's alignment.
    const std::uint32_t stride = f.device->getContext()->pushDataRing.getStride();
    const WGPUComputePipeline pipeline = std::get<wgpu::ComputePipeline>(f.pipeline._getHandle()).get();
    for (auto _ : state) {
        const WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
        const WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
        wgpuComputePassEncoderSetPipeline(pass, pipeline);
        for (std::uint32_t i = 0; i < kDispatches; ++i) {
            // The first value is the index and the other 15 are zero, which makes the 64 bytes
            // that the bind group covers.
            const std::uint32_t push[16] = {i};
            const auto offset = static_cast<std::uint32_t>(f.raw.cursor);
            // Each dispatch needs a slice of its own. Queue writes take effect before a command
            // buffer that is submitted after them, so if the 64 dispatches shared one slice they
            // would all read the value written last. With a stride of 256 the offsets run 0, 256,
            // 512 and so on until the ring starts over.
            f.raw.cursor = (f.raw.cursor + stride) % detail::PushDataRing::kRingBytes;
            wgpuQueueWriteBuffer(queue, f.raw.ring.get(), offset, push, sizeof(push));
            wgpuComputePassEncoderSetBindGroup(pass, 0, f.raw.pushGroup.get(), 1, &offset);
            wgpuComputePassEncoderSetBindGroup(pass, 1, f.raw.outGroup.get(), 0, nullptr);
            wgpuComputePassEncoderDispatchWorkgroups(pass, 1, 1, 1);
        }
        // The pass has to be ended before submitAndWait() finishes the encoder.
        wgpuComputePassEncoderEnd(pass);
        wgpuComputePassEncoderRelease(pass);
        state.PauseTiming();
        f.submitAndWait(encoder);
        wgpuCommandEncoderRelease(encoder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kDispatches);
}

// Host bytes through the staging ring into a buffer.
void BM_StagingUploads_Layer(benchmark::State& state) {
    Fixture& f = fixture();
    CommandBuffer commands = f.device->createCommandBuffer();
    for (auto _ : state) {
        commands.reset();
        commands.begin();
        for (int i = 0; i < kUpdates; ++i) {
            // Update i reads and writes at i * 4096, so the 16 updates lie side by side and fill
            // the target exactly.
            commands.update(f.target, i * kUpdateBytes, kUpdateBytes, f.data.data() + i * kUpdateBytes);
        }
        commands.end();
        // The submit below does not go through the device's execute(), so the ring is finished by
        // hand. It must happen before the submit, as WebGPU refuses to run copies out of a mapped
        // buffer. It is timed because the raw twin's unmap is timed too.
        f.device->getContext()->stagingRing.finish();
        state.PauseTiming();
        f.submitAndWait(commands.getHandle());
        commands._setState(CommandBuffer::State::Pending);
        f.device->stepGarbage(2);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kUpdates * kUpdateBytes);
}

void BM_StagingUploads_Raw(benchmark::State& state) {
    Fixture& f = fixture();
    const WGPUDevice device = f.device->getWGPUDevice().get();
    for (auto _ : state) {
        WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
        descriptor.size = detail::StagingRing::kMinChunkSize;
        descriptor.usage = WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc;
        // Mapping at creation gives writable memory at once, without a map request that would have
        // to be waited for.
        descriptor.mappedAtCreation = 1;
        const WGPUBuffer staging = wgpuDeviceCreateBuffer(device, &descriptor);
        auto* mapped = static_cast<std::uint8_t*>(wgpuBufferGetMappedRange(staging, 0, descriptor.size));
        const WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
        for (int i = 0; i < kUpdates; ++i) {
            // Source and destination use the same offset, so the staging buffer is an image of the
            // target's contents.
            std::memcpy(mapped + i * kUpdateBytes, f.data.data() + i * kUpdateBytes, kUpdateBytes);
            wgpuCommandEncoderCopyBufferToBuffer(encoder, staging, i * kUpdateBytes, f.target.getHandle(),
                                                 i * kUpdateBytes, kUpdateBytes);
        }
        // Ends the host's access before the submit; the mapped pointer must not be used after
        // this.
        wgpuBufferUnmap(staging);
        state.PauseTiming();
        f.submitAndWait(encoder);
        wgpuCommandEncoderRelease(encoder);
        // Released in the paused part, after the GPU has finished. Creating the buffer, in
        // contrast, is timed in each iteration.
        wgpuBufferRelease(staging);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kUpdates * kUpdateBytes);
}

// One offscreen frame: reset, begin, a small clear, submit (the wait for the GPU is not timed).
void BM_BeginSubmit_Layer(benchmark::State& state) {
    Fixture& f = fixture();
    CommandBuffer commands = f.device->createCommandBuffer();
    for (auto _ : state) {
        commands.reset();
        commands.begin();
        commands.clear(f.out);
        // With false, execute() is not asked to wait, and the wait follows once the timer is
        // paused.
        f.device->execute(commands, false);
        state.PauseTiming();
        f.device->waitIdle();
        f.device->stepGarbage(2);
        state.ResumeTiming();
    }
}

void BM_BeginSubmit_Raw(benchmark::State& state) {
    Fixture& f = fixture();
    const WGPUDevice device = f.device->getWGPUDevice().get();
    const WGPUQueue queue = f.device->getWGPUQueue().get();
    for (auto _ : state) {
        const WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
        // Clears the whole buffer, as the layer's clear without a range does in the other twin.
        wgpuCommandEncoderClearBuffer(encoder, f.out.getHandle(), 0, f.out.getSize());
        // Finishing, submitting and releasing stay within the timed part, since execute() in the
        // layer twin covers the submission as well.
        const WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
        wgpuQueueSubmit(queue, 1, &commands);
        wgpuCommandBufferRelease(commands);
        wgpuCommandEncoderRelease(encoder);
        state.PauseTiming();
        f.device->waitIdle();
        state.ResumeTiming();
    }
}

// One presented frame on a window: begin (acquire), a clear of the target, end (submit), present.
// Without vertical sync, so the figure is the work of the frame and not the display's pace.
constexpr int kWindowWidth = 256;
constexpr int kWindowHeight = 144;

void BM_FramePresent_Layer(benchmark::State& state) {
    Fixture& f = fixture();
    // Without a display there is nothing to present to. The benchmark is marked as skipped and
    // returns before a window or swapchain exists, so nothing has to be undone.
    if (!test::ensureDisplay()) {
        state.SkipWithError("no X display");
        return;
    }
    os::Window window = test::showWindow(kWindowWidth, kWindowHeight);
    Swapchain swapchain = f.device->createSwapchain(window, Swapchain::Format::UNorm, VerticalSync::Off);
    FrameController frames(*f.device, swapchain, FrameController::Config{});
    for (auto _ : state) {
        CommandBuffer* commands = frames.beginFrame();
        // A null command buffer means that there is no frame to record. Leaving by break and not
        // by return lets the teardown after the loop run.
        if (!commands) {
            state.SkipWithError("the frame was skipped");
            break;
        }
        auto [slot, image] = frames.getCurrentTarget();
        commands->clear(*image, glm::vec4(0.1f, 0.2f, 0.3f, 1.0f));
        frames.endFrame();
        if (!frames.present()) {
            state.SkipWithError("the present failed");
            break;
        }
    }
    // The teardown goes from user to used: once the GPU is idle, the controller that was built on
    // the swapchain goes first, then the swapchain, then the window that it presents to.
    f.device->waitIdle();
    frames = FrameController();
    swapchain = Swapchain();
    window._destroy();
}

void BM_FramePresent_Raw(benchmark::State& state) {
    Fixture& f = fixture();
    if (!test::ensureDisplay()) {
        state.SkipWithError("no X display");
        return;
    }
    os::Window window = test::showWindow(kWindowWidth, kWindowHeight);
    const os::Window::PlatformData* native = window.getNativeData();
    WGPUSurfaceSourceXlibWindow xlib = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
    xlib.display = native->display;
    xlib.window = native->window;
    WGPUSurfaceDescriptor descriptor = WGPU_SURFACE_DESCRIPTOR_INIT;
    // The Xlib part is chained in by address, so it has to stay alive until the surface has been
    // created.
    descriptor.nextInChain = &xlib.chain;
    const WGPUDevice device = f.device->getWGPUDevice().get();
    const WGPUQueue queue = f.device->getWGPUQueue().get();
    const wgpu::Surface surface =
        wgpu::Surface::acquire(wgpuInstanceCreateSurface(f.device->getWGPUInstance().get(), &descriptor));
    WGPUSurfaceConfiguration config = WGPU_SURFACE_CONFIGURATION_INIT;
    config.device = device;
    config.format = WGPUTextureFormat_BGRA8Unorm;
    // Render attachment is enough here, because the frame is cleared by a render pass and is
    // neither copied nor sampled.
    config.usage = WGPUTextureUsage_RenderAttachment;
    config.width = kWindowWidth;
    config.height = kWindowHeight;
    config.alphaMode = WGPUCompositeAlphaMode_Opaque;
    // Immediate mode does not wait for the vertical blank, which matches VerticalSync::Off in the
    // layer twin.
    config.presentMode = WGPUPresentMode_Immediate;
    wgpuSurfaceConfigure(surface.get(), &config);
    // Two frames in flight, as the layer keeps: each frame waits for the one before last.
    std::array<WGPUFuture, 2> submitted{};
    std::size_t frame = 0;
    const WGPUInstance instance = f.device->getWGPUInstance().get();
    for (auto _ : state) {
        // Frames alternate between two slots. Frame 2 gets slot 0 again and waits there for the
        // work of frame 0, while frame 1 may still be running. It is a reference, so the future
        // stored at the end of the loop body is found two frames later.
        WGPUFuture& slot = submitted[frame++ % submitted.size()];
        // An id of 0 marks a slot that has not been used, so the first two frames do not wait.
        if (slot.id != 0) {
            WGPUFutureWaitInfo wait{slot, WGPU_FALSE};
            (void)wgpuInstanceWaitAny(instance, 1, &wait, UINT64_MAX);
        }
        WGPUSurfaceTexture current = WGPU_SURFACE_TEXTURE_INIT;
        wgpuSurfaceGetCurrentTexture(surface.get(), &current);
        // No texture means that there is nothing to draw into. The check comes before anything is
        // created for this frame, so the break leaves nothing to release.
        if (current.texture == nullptr) {
            state.SkipWithError("no current texture");
            break;
        }
        const WGPUTextureView view = wgpuTextureCreateView(current.texture, nullptr);
        const WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
        WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
        colour.view = view;
        // The clear is done by the load operation, so the pass needs no draw calls and is ended as
        // soon as it has begun.
        colour.loadOp = WGPULoadOp_Clear;
        colour.storeOp = WGPUStoreOp_Store;
        colour.clearValue = WGPUColor{0.1, 0.2, 0.3, 1.0};
        WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &colour;
        const WGPURenderPassEncoder encoderPass = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
        wgpuRenderPassEncoderEnd(encoderPass);
        wgpuRenderPassEncoderRelease(encoderPass);
        const WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
        wgpuQueueSubmit(queue, 1, &commands);
        WGPUQueueWorkDoneCallbackInfo done = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
        // In this mode the completion is delivered from within wgpuInstanceWaitAny. The callback
        // is empty because the wait needs no more than the future.
        done.mode = WGPUCallbackMode_WaitAnyOnly;
        done.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {};
        // Requested after the submit, so the future covers this frame's commands too.
        slot = wgpuQueueOnSubmittedWorkDone(queue, done);
        wgpuCommandBufferRelease(commands);
        wgpuCommandEncoderRelease(encoder);
        wgpuSurfacePresent(surface.get());
        // The view and the texture are held until the present is done and are then released once
        // per frame.
        wgpuTextureViewRelease(view);
        wgpuTextureRelease(current.texture);
    }
    // The last two frames may still be in flight, so the device is drained before the surface
    // loses its configuration and the window goes.
    f.device->waitIdle();
    wgpuSurfaceUnconfigure(surface.get());
    window._destroy();
}

// Each layer benchmark is registered directly before its raw twin, which puts the two figures to
// be compared on neighbouring lines.
BENCHMARK(BM_RecordDispatches_Layer);
BENCHMARK(BM_RecordDispatches_Raw);
BENCHMARK(BM_StagingUploads_Layer);
BENCHMARK(BM_StagingUploads_Raw);
BENCHMARK(BM_BeginSubmit_Layer);
BENCHMARK(BM_BeginSubmit_Raw);
BENCHMARK(BM_FramePresent_Layer);
BENCHMARK(BM_FramePresent_Raw);

} // namespace

// Initialize() comes first because it takes the library's own options out of the arguments. The
// shared fixture is a function-local static, so its device is torn down after Shutdown(), when the
// process exits.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
