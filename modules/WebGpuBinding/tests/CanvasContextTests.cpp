// Canvas contexts on the software Vulkan driver: configuration, the frame's texture and its size
// rollover, and frames reaching the compositor, which here (no shared images on lavapipe) means
// read back, one per context.

#include "SessionTestSupport.h"
#include "rhi/RenderDevice.h"

#include <algorithm>
#include <array>
#include <functional>

namespace tovarin::webgpu::testing {
namespace {

using Token = js_runtime::NativeObjectToken;
using Impl = GuestGpuSession::Impl;

class CanvasContextTest : public SessionTest {
protected:
    Token device() { return impl().tokenFor(3); }
    GuestCanvasConfiguration configuration(WGPUTextureFormat format, std::uint64_t usage = WGPUTextureUsage_RenderAttachment,
                                           bool premultiplied = false) {
        GuestCanvasConfiguration c;
        c.device = device();
        c.capabilities.format = format;
        c.capabilities.usage = usage;
        c.capabilities.premultipliedAlpha = premultiplied;
        return c;
    }
    // Clears the context's current texture to `colour` and submits.
    void clear(Token context, WGPUColor colour) {
        const Token texture = session_->currentCanvasTexture(context);
        ASSERT_NE(texture.owner, 0u);
        const Token view = session_->createTextureView(texture, WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT, {});
        WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
        attachment.view = session_->textureViewHandle(view).get();
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        attachment.clearValue = colour;
        WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
        pass.colorAttachmentCount = 1;
        pass.colorAttachments = &attachment;
        const Token commands = encoder();
        session_->commandEncoderUseTexture(commands, view);
        session_->endRenderPass(session_->beginRenderPass(commands, pass, {}));
        ASSERT_TRUE(submitEncoder(commands));
    }
    // The frames the contexts presented, once every one named has come back.
    std::vector<GuestCanvasFrame> framesOf(std::size_t count) {
        std::vector<GuestCanvasFrame> frames;
        (void)pumpUntil([&] {
            for (GuestCanvasFrame& frame : session_->takeCanvasFrames()) {
                std::erase_if(frames, [&](const GuestCanvasFrame& f) { return f.context == frame.context; });
                frames.push_back(std::move(frame));
            }
            return frames.size() >= count;
        });
        return frames;
    }
    // Whether the device reported `message` (injected errors arrive through the device, which may
    // add lines of its own).
    bool reported(const std::string& message) {
        return pumpUntil([&] {
            return std::any_of(diagnostics_.begin(), diagnostics_.end(),
                               [&](const SessionDiagnostic& d) { return d.message.rfind(message, 0) == 0; });
        });
    }
    static std::array<int, 4> pixel(const GuestCanvasPixels& pixels, std::uint32_t x, std::uint32_t y) {
        const std::size_t i = (std::size_t{y} * pixels.width + x) * 4;
        const auto v = [&](std::size_t k) { return std::to_integer<int>(pixels.rgba.at(k)); };
        return {v(i), v(i + 1), v(i + 2), v(i + 3)};
    }
};

// Every canvas format WebGPU names is accepted, STORAGE_BINDING too, and each reaches the
// compositor as 8-bit RGBA: a clear to exact colours reads back exactly.
TEST_F(CanvasContextTest, EveryCanvasFormatPresentsItsClearByReadBack) {
    ASSERT_TRUE(startDevice());
    struct Case {
        WGPUTextureFormat format;
        std::uint64_t usage;
    };
    const Case cases[] = {
        {WGPUTextureFormat_BGRA8Unorm, WGPUTextureUsage_RenderAttachment},
        {WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_StorageBinding},
        {WGPUTextureFormat_RGBA16Float, WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding},
    };
    for (const Case& c : cases) {
        const Token context = session_->createCanvasContext({6, 4});
        EXPECT_FALSE(session_->canvasContextConfigured(context));
        EXPECT_EQ(session_->currentCanvasTexture(context).owner, 0u) << "not configured";
        session_->configureCanvasContext(context, configuration(c.format, c.usage, true));
        EXPECT_TRUE(session_->canvasContextConfigured(context)) << c.format;
        clear(context, {1, 0, 1, 1});
        session_->endFrame();
        std::vector<GuestCanvasFrame> frames = framesOf(1);
        ASSERT_EQ(frames.size(), 1u) << c.format;
        ASSERT_TRUE(frames[0].pixels);
        EXPECT_EQ(frames[0].context, context);
        EXPECT_TRUE(frames[0].premultipliedAlpha);
        EXPECT_EQ(frames[0].pixels->width, 6u);
        EXPECT_EQ(frames[0].pixels->height, 4u);
        EXPECT_EQ(pixel(*frames[0].pixels, 5, 3), (std::array<int, 4>{255, 0, 255, 255})) << c.format;
        session_->unconfigureCanvasContext(context);
        EXPECT_FALSE(session_->canvasContextConfigured(context));
    }
    EXPECT_TRUE(diagnostics_.empty()) << lastMessage();
}

// Two canvases presenting in one frame each keep their own frame.
TEST_F(CanvasContextTest, TwoContextsInOneFrameEachPresentTheirOwnFrame) {
    ASSERT_TRUE(startDevice());
    const Token left = session_->createCanvasContext({4, 4});
    const Token right = session_->createCanvasContext({4, 4});
    session_->configureCanvasContext(left, configuration(WGPUTextureFormat_BGRA8Unorm));
    session_->configureCanvasContext(right, configuration(WGPUTextureFormat_BGRA8Unorm));
    clear(left, {1, 0, 0, 1});
    clear(right, {0, 0, 1, 1});
    session_->endFrame();
    std::vector<GuestCanvasFrame> frames = framesOf(2);
    ASSERT_EQ(frames.size(), 2u);
    for (const GuestCanvasFrame& frame : frames) {
        ASSERT_TRUE(frame.pixels);
        EXPECT_EQ(pixel(*frame.pixels, 0, 0),
                  frame.context == left ? (std::array<int, 4>{255, 0, 0, 255}) : (std::array<int, 4>{0, 0, 255, 255}));
    }
    EXPECT_EQ(session_->configuredFrameTargetSlotCount(), 6u);
}

// Frames the host did not take in time give way to newer ones without an error, and the newest
// frame is what comes out, also when the frames stop there. With the GPU a few frames behind, as
// lavapipe often is here, frames that go on keep reaching the screen: read-backs on their way are
// not all given up for newer frames, nor is one that landed while events were pumped recycled
// before the host could take it (either starved the screen under load).
TEST_F(CanvasContextTest, UntakenReadBacksGiveWayToNewerFrames) {
    ASSERT_TRUE(startDevice());
    const Token context = session_->createCanvasContext({4, 4});
    session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm));
    const std::array<WGPUColor, 7> colours = {{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1},
                                               {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}}};
    for (const WGPUColor& colour : colours) {
        clear(context, colour);
        session_->endFrame();
        for (int i = 0; i < 20; ++i) {
            session_->processEvents();
        }
    }
    std::optional<GuestCanvasPixels> newest;
    ASSERT_TRUE(pumpUntil([&] {
        for (GuestCanvasFrame& frame : session_->takeCanvasFrames()) {
            newest = std::move(frame.pixels);
        }
        return newest && pixel(*newest, 0, 0) == std::array<int, 4>{255, 255, 255, 255};
    }));
    // Frames that go on, taken every frame as the host does, keep reaching the screen.
    int shown = 0;
    ASSERT_TRUE(pumpUntil([&] {
        clear(context, {0, 0, 0, 1});
        session_->endFrame();
        for (GuestCanvasFrame& frame : session_->takeCanvasFrames()) {
            shown += frame.pixels && pixel(*frame.pixels, 0, 0) == std::array<int, 4>{0, 0, 0, 255} ? 1 : 0;
        }
        return shown >= 3;
    }));
    EXPECT_TRUE(diagnostics_.empty()) << lastMessage();
}

// The frame's texture is one token all frame long and a new one the next frame; the old one is
// expired (work recorded against it is refused) and a size change takes effect at the next frame.
TEST_F(CanvasContextTest, TheCurrentTextureLastsOneFrameAndFollowsTheCanvasSize) {
    ASSERT_TRUE(startDevice());
    const Token context = session_->createCanvasContext({8, 8});
    session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm));
    const Token first = session_->currentCanvasTexture(context);
    EXPECT_EQ(session_->currentCanvasTexture(context), first);
    session_->updateCanvasExtent(context, {0, 5}); // ignored
    session_->updateCanvasExtent(context, {3, 5});
    EXPECT_EQ(session_->currentCanvasTexture(context), first) << "the size changes at the next frame";
    session_->endFrame();
    const Token second = session_->currentCanvasTexture(context);
    EXPECT_NE(second, first);
    EXPECT_EQ(impl().recordFor<Impl::TextureRecord>(second, InterfaceTag::Texture)->width, 3u);
    const std::size_t before = diagnostics_.size();
    EXPECT_EQ(impl().recordFor<Impl::TextureRecord>(first, InterfaceTag::Texture), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return diagnostics_.size() > before; })) << "the expired texture is reported as stale";
    diagnostics_.clear();
    clear(context, {0, 1, 0, 1});
    session_->endFrame();
    std::vector<GuestCanvasFrame> frames = framesOf(1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].pixels);
    EXPECT_EQ(frames[0].pixels->width, 3u);
    EXPECT_EQ(frames[0].pixels->height, 5u);
    // A frame without getCurrentTexture presents nothing new.
    session_->endFrame();
    EXPECT_TRUE(framesOf(0).empty());
}

// A usage outside the canvas usages configures nothing, reports why, and hands out an error
// texture with the reason again; a device of another session is refused without a change.
TEST_F(CanvasContextTest, RefusedConfigurationsAreReportedAndLeaveAnErrorTexture) {
    ASSERT_TRUE(startDevice());
    const Token context = session_->createCanvasContext({4, 4});
    session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm, 0x20));
    EXPECT_TRUE(reported("GPUCanvasConfiguration.usage 32 is not a valid canvas texture usage"));
    EXPECT_TRUE(session_->canvasContextConfigured(context));
    EXPECT_EQ(session_->configuredFrameTargetSlotCount(), 0u);
    const Token texture = session_->currentCanvasTexture(context);
    EXPECT_NE(texture.owner, 0u);
    EXPECT_TRUE(
        reported("GPUCanvasContext.getCurrentTexture: GPUCanvasConfiguration.usage 32 is not a valid canvas texture usage"));
    GuestCanvasConfiguration foreign = configuration(WGPUTextureFormat_BGRA8Unorm);
    foreign.device.generation += 1;
    session_->configureCanvasContext(context, foreign);
    EXPECT_TRUE(reported("GPUCanvasContext.configure requires this guest GPUDevice"));
    EXPECT_EQ(session_->currentCanvasTexture(context), texture) << "nothing changed";
}

// With a compositor device whose driver cannot share images the context still configures, says
// so once, counts the fallback and presents by read-back.
TEST_F(CanvasContextTest, APoolThatCannotBeMadeFallsBackToReadBackAndStaysConfigured) {
    std::unique_ptr<rhi::RenderDevice> compositor = sharedHost().createDevice();
    ASSERT_TRUE(compositor);
    session_ = GuestGpuSession::create(sharedHost(), *compositor, *realm_,
                                       [this](const SessionDiagnostic& d) { diagnostics_.push_back(d); });
    ASSERT_TRUE(startDevice());
    const Token context = session_->createCanvasContext({4, 2});
    session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm));
    ASSERT_TRUE(session_->canvasContextConfigured(context));
    EXPECT_EQ(session_->canvasPresentationFallbacks(), 1u);
    clear(context, {0, 1, 0, 1});
    session_->endFrame();
    std::vector<GuestCanvasFrame> frames = framesOf(1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].pixels);
    EXPECT_EQ(pixel(*frames[0].pixels, 3, 1), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_TRUE(diagnostics_.empty()) << lastMessage();
    session_.reset();
}


// A backing that cannot make its frame targets.
struct BrokenBacking final : GuestFrameTargetBacking {
    void configure(const wgpu::Device&, const GuestFrameTargetCapabilities&, unsigned) override {
        throw std::runtime_error("frame targets refused by the test");
    }
    void unconfigure() override {}
    wgpu::Texture acquire(unsigned, unsigned long) override { return {}; }
    void endFrame(const GuestFrameEnd&) override {}
    std::optional<rhi::PresentedFrame> takePresentedFrame() override { return std::nullopt; }
};

// Frame targets that cannot be made reach the host as a transport diagnostic on the realm thread,
// not the game; one stamped with a device generation that has passed is dropped.
TEST_F(CanvasContextTest, PresentationFailuresReachTheHostForTheCurrentDeviceOnly) {
    ASSERT_TRUE(startDevice());
    const Token context = session_->createCanvasContext({4, 4}, std::make_unique<BrokenBacking>());
    diagnostics_.clear();
    impl().enqueuePresentationFailure("from a device before", session_->deviceGeneration() - 1);
    session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm));
    EXPECT_TRUE(session_->canvasContextConfigured(context));
    EXPECT_EQ(session_->currentCanvasTexture(context).owner, 0u);
    ASSERT_TRUE(pumpUntil([&] { return !diagnostics_.empty(); }));
    ASSERT_EQ(diagnostics_.size(), 1u) << lastMessage();
    EXPECT_EQ(diagnostics_[0].kind, SessionDiagnosticKind::PresentationTransport);
    EXPECT_EQ(diagnostics_[0].message, "frame targets refused by the test");
}

// After a graphics recovery the compositor device is attached only when one is given for the
// contexts that present; those come back unconfigured, for the game to configure again.
TEST_F(CanvasContextTest, AttachingTheCompositorAfterRecoveryUnconfiguresPresentingContexts) {
    std::unique_ptr<rhi::RenderDevice> compositor = sharedHost().createDevice();
    ASSERT_TRUE(compositor);
    session_ = GuestGpuSession::create(sharedHost(), *compositor, *realm_,
                                       [this](const SessionDiagnostic& d) { diagnostics_.push_back(d); });
    EXPECT_FALSE(session_->attachCompositorDevice(compositor->getWGPUDevice())) << "no recovery prepared";
    ASSERT_TRUE(startDevice());
    const Token context = session_->createCanvasContext({4, 2});
    session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm));
    ASSERT_TRUE(session_->canvasContextConfigured(context));
    const std::string message = "forced by the test";
    wgpuDeviceForceLoss(session_->nativeDeviceForTesting()->getWGPUDevice().get(), WGPUDeviceLostReason_Unknown,
                        WGPUStringView{message.data(), message.size()});
    ASSERT_TRUE(pumpUntil([&] { return session_->state() == GuestGpuSessionState::DeviceLost; }));
    ASSERT_TRUE(pumpUntil([&] { return session_->prepareRecovery(); }));
    EXPECT_FALSE(session_->attachCompositorDevice(wgpu::Device())) << "a presenting context needs a device";
    EXPECT_EQ(session_->state(), GuestGpuSessionState::RecoveryPrepared);
    std::unique_ptr<rhi::RenderDevice> next = sharedHost().createDevice();
    ASSERT_TRUE(session_->attachCompositorDevice(next->getWGPUDevice()));
    EXPECT_FALSE(session_->canvasContextConfigured(context));
    ASSERT_TRUE(startDevice());
    session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm));
    ASSERT_TRUE(session_->canvasContextConfigured(context));
    clear(context, {1, 0, 0, 1});
    session_->endFrame();
    std::vector<GuestCanvasFrame> frames = framesOf(1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].pixels);
    EXPECT_EQ(pixel(*frames[0].pixels, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
    session_.reset();
}


// The host's recovery reaches the realm's later sessions: each device is lost with the host's,
// the recovery waits for all of them, and after the compositor device is attached every adapter
// makes a device again. A later session that never asked for a device holds nothing back.
TEST_F(CanvasContextTest, RecoveryLosesAndRestoresEverySessionOfTheRealm) {
    std::unique_ptr<rhi::RenderDevice> compositor = sharedHost().createDevice();
    ASSERT_TRUE(compositor);
    session_ = GuestGpuSession::create(sharedHost(), *compositor, *realm_,
                                       [this](const SessionDiagnostic& d) { diagnostics_.push_back(d); });
    ASSERT_TRUE(startDevice());
    const std::shared_ptr<GuestGpuSession> later = session_->createSibling();
    const std::shared_ptr<GuestGpuSession> unused = session_->createSibling();
    const auto requestDevice = [&](GuestGpuSession& session) {
        std::optional<GuestDeviceRequestResult> made;
        session.requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult r) { made = std::move(r); });
        return pumpUntil([&] { return made.has_value(); }) && made->status == 0;
    };
    ASSERT_TRUE(requestDevice(*later));
    const Token laterDevice = later->deviceToken();

    session_->beginRecoveryLoss();
    EXPECT_EQ(session_->state(), GuestGpuSessionState::DeviceLost);
    EXPECT_EQ(later->state(), GuestGpuSessionState::DeviceLost);
    EXPECT_FALSE(later->isObjectLive(laterDevice));
    ASSERT_TRUE(pumpUntil([&] { return session_->prepareRecovery(); }));
    EXPECT_EQ(later->state(), GuestGpuSessionState::RecoveryPrepared);
    std::unique_ptr<rhi::RenderDevice> next = sharedHost().createDevice();
    ASSERT_TRUE(session_->attachCompositorDevice(next->getWGPUDevice()));
    for (GuestGpuSession* session : {session_.get(), later.get(), unused.get()}) {
        EXPECT_EQ(session->state(), GuestGpuSessionState::NoDevice);
        EXPECT_TRUE(session->isObjectLive(session->adapterToken()));
        EXPECT_TRUE(requestDevice(*session));
    }
    EXPECT_EQ(later->deviceToken().generation, laterDevice.generation + 1);
    session_.reset();
}

// Views of a frame's texture end with the frame, as the texture does; views of other textures stay.
TEST_F(CanvasContextTest, ViewsOfTheFramesTextureEndWithTheFrame) {
    ASSERT_TRUE(startDevice());
    const Token context = session_->createCanvasContext({4, 4});
    session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm));
    const Token frameView =
        session_->createTextureView(session_->currentCanvasTexture(context), WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT, {});
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.size = {4, 4, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.usage = WGPUTextureUsage_TextureBinding;
    const Token plainView =
        session_->createTextureView(session_->createTexture(descriptor, "plain"), WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT, {});
    ASSERT_TRUE(session_->isObjectLive(frameView));
    session_->endFrame();
    EXPECT_FALSE(session_->isObjectLive(frameView));
    EXPECT_TRUE(session_->isObjectLive(plainView));
    EXPECT_TRUE(diagnostics_.empty()) << lastMessage();
}

// Records the frame ends the pool hands its backing, over offscreen textures.
class RecordingBacking final : public GuestFrameTargetBacking {
public:
    explicit RecordingBacking(std::shared_ptr<std::vector<GuestFrameEnd>> ends)
        : inner_(createOffscreenFrameTargetBacking()), ends_(std::move(ends)) {}
    void configure(const wgpu::Device& device, const GuestFrameTargetCapabilities& caps, unsigned slots) override {
        inner_->configure(device, caps, slots);
    }
    void unconfigure() override { inner_->unconfigure(); }
    wgpu::Texture acquire(unsigned slot, unsigned long frame) override { return inner_->acquire(slot, frame); }
    void endFrame(const GuestFrameEnd& end) override { ends_->push_back(end); }
    std::optional<rhi::PresentedFrame> takePresentedFrame() override { return std::nullopt; }

private:
    std::unique_ptr<GuestFrameTargetBacking> inner_;
    std::shared_ptr<std::vector<GuestFrameEnd>> ends_;
};

// A frame is presented only when queued work wrote its texture: a submitted pass, a texture write
// or a submitted copy; a texture only acquired, or work encoded and never submitted, leaves the
// canvas as it was.
TEST_F(CanvasContextTest, OnlyFramesThatQueuedWorkWroteArePresented) {
    ASSERT_TRUE(startDevice());
    const std::uint64_t usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst;
    const std::vector<std::byte> texels(4 * 4 * 4, std::byte{0x7f});
    const Token source = buffer(256 * 4, WGPUBufferUsage_CopySrc);
    struct Case {
        const char* name;
        std::function<void(Token context)> frame;
        bool submitted;
    };
    const Case cases[] = {
        {"acquired only", [&](Token context) { (void)session_->currentCanvasTexture(context); }, false},
        {"encoded, never submitted",
         [&](Token context) {
             const Token view = session_->createTextureView(session_->currentCanvasTexture(context),
                                                            WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT, {});
             const Token commands = encoder();
             session_->commandEncoderUseTexture(commands, view);
             const Token finished = session_->finishCommandEncoder(commands, WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT, {});
             session_->retireCommandBuffers({&finished, 1});
         },
         false},
        {"render pass submitted", [&](Token context) { clear(context, {0, 0, 1, 1}); }, true},
        {"texture write",
         [&](Token context) {
             WGPUTexelCopyBufferLayout layout{0, 16, 4};
             session_->writeTexture(session_->queueToken(), session_->currentCanvasTexture(context), 0, {0, 0, 0},
                                    WGPUTextureAspect_All, texels, layout, {4, 4, 1});
         },
         true},
        {"buffer copy submitted",
         [&](Token context) {
             const Token commands = encoder();
             session_->commandEncoderCopyBufferToTexture(commands, {source, 0, 256, 4},
                                                         {session_->currentCanvasTexture(context), 0, {0, 0, 0},
                                                          WGPUTextureAspect_All},
                                                         {4, 4, 1});
             EXPECT_TRUE(submitEncoder(commands));
         },
         true},
    };
    for (const Case& c : cases) {
        auto ends = std::make_shared<std::vector<GuestFrameEnd>>();
        const Token context = session_->createCanvasContext({4, 4}, std::make_unique<RecordingBacking>(ends));
        session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm, usage));
        c.frame(context);
        session_->endFrame();
        session_->endFrame(); // nothing acquired
        ASSERT_EQ(ends->size(), 2u) << c.name;
        EXPECT_EQ((*ends)[0].slot, 0u) << c.name;
        EXPECT_TRUE((*ends)[0].acquired) << c.name;
        EXPECT_EQ((*ends)[0].submitted, c.submitted) << c.name;
        EXPECT_EQ((*ends)[0].reason, GuestFrameTargetEndReason::FrameEnded) << c.name;
        EXPECT_EQ((*ends)[1].slot, 1u) << c.name;
        EXPECT_EQ((*ends)[1].frame, (*ends)[0].frame + 1) << c.name;
        EXPECT_FALSE((*ends)[1].acquired || (*ends)[1].submitted) << c.name;
        // A reconfiguration ends the frame in hand with its own reason, submitted or not.
        clear(context, {0, 0, 1, 1});
        session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm, usage));
        ASSERT_EQ(ends->size(), 3u) << c.name;
        EXPECT_TRUE((*ends)[2].submitted) << c.name;
        EXPECT_EQ((*ends)[2].reason, GuestFrameTargetEndReason::Reconfigured) << c.name;
        session_->unconfigureCanvasContext(context);
    }
    EXPECT_TRUE(diagnostics_.empty()) << lastMessage();
}

// Work recorded against a frame is refused once that frame has ended: at submit as an expired
// canvas texture (the buffer's frame is then not presented), and when recorded, as an expired
// current texture. An encoder names each frame once however often it touches it.
TEST_F(CanvasContextTest, WorkOnAnEndedFrameIsRefused) {
    ASSERT_TRUE(startDevice());
    auto ends = std::make_shared<std::vector<GuestFrameEnd>>();
    const Token context = session_->createCanvasContext({4, 4}, std::make_unique<RecordingBacking>(ends));
    session_->configureCanvasContext(context, configuration(WGPUTextureFormat_BGRA8Unorm));
    const Token texture = session_->currentCanvasTexture(context);
    const std::optional<Impl::FrameTargetDependency> dependency =
        impl().recordFor<Impl::TextureRecord>(texture, InterfaceTag::Texture)->frameTarget;
    ASSERT_TRUE(dependency);
    const Token view = session_->createTextureView(texture, WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT, {});
    const Token commands = encoder();
    session_->commandEncoderUseTexture(commands, view);
    session_->commandEncoderUseTexture(commands, texture);
    EXPECT_EQ(impl().recordFor<Impl::CommandEncoderRecord>(commands, InterfaceTag::CommandEncoder)->frameTargets,
              std::vector<Impl::FrameTargetDependency>{*dependency});
    const Token finished = session_->finishCommandEncoder(commands, WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT, {});
    session_->endFrame();
    WGPUCommandBuffer native = nullptr;
    EXPECT_FALSE(session_->commandBufferForSubmit(finished, native));
    session_->retireCommandBuffers({&finished, 1});
    EXPECT_TRUE(reported("GPUCommandBuffer references an expired canvas texture"));
    ASSERT_EQ(ends->size(), 1u);
    EXPECT_FALSE((*ends)[0].submitted);

    diagnostics_.clear();
    (void)session_->currentCanvasTexture(context); // the next frame is current now
    const Token later = encoder();
    impl().trackFrameTarget(*impl().recordFor<Impl::CommandEncoderRecord>(later, InterfaceTag::CommandEncoder),
                            dependency);
    EXPECT_TRUE(reported("GPUCanvasContext current texture has expired"));
    EXPECT_TRUE(impl().recordFor<Impl::CommandEncoderRecord>(later, InterfaceTag::CommandEncoder)->frameTargets.empty());
}

} // namespace
} // namespace tovarin::webgpu::testing
