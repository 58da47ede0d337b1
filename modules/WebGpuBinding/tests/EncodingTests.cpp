// Batching, the binding barrier, retained sets, render counters, the layout cache, the slow-pipeline
// warning and the ends of devices, on a real device of the software driver.

#include "SessionTestSupport.h"

#include <array>
#include <cstddef>
#include <functional>

namespace tovarin::webgpu::testing {
namespace {

using Token = js_runtime::NativeObjectToken;
using Impl = GuestGpuSession::Impl;

// Starts each test with an active device and a clock that the test moves by hand, so that batching
// by age depends on the test and not on how fast the machine runs.
class EncodingTest : public SessionTest {
protected:
    // The base set-up has to come first because it provides the session. The clock callback reads
    // the member when it is called, so a later change to now_ takes effect without setting the
    // clock again.
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(startDevice());
        session_->setFrameSubmitClockForTesting([this] { return now_; });
    }
    // A reason that has not occurred has no entry in the map, so a missing key reads as zero.
    // Looking it up with find leaves the session's counts untouched.
    std::uint64_t early(const std::string& reason) const {
        const auto& counts = session_->earlySubmitCounts();
        const auto found = counts.find(reason);
        return found == counts.end() ? 0 : found->second;
    }
    // The descriptor borrows the raw module pointer and holds no reference, so the module's token
    // must stay live until the pipeline is created. The layout is left unset, which asks the
    // library to derive one from the shader.
    WGPUComputePipelineDescriptor computeDescriptor(Token module) {
        WGPUComputePipelineDescriptor descriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
        descriptor.compute.module = session_->shaderModuleHandle(module).get();
        descriptor.compute.entryPoint = WGPUStringView{"main", 4};
        return descriptor;
    }
    // Copies the first word of the uniform into the first word of the storage buffer, so reading
    // back four bytes tells which uniform data the shader saw.
    static constexpr std::string_view kCompute = R"(
@group(0) @binding(0) var<uniform> factor : vec4u;
@group(0) @binding(1) var<storage, read_write> data : array<u32>;
@compute @workgroup_size(1) fn main() { data[0] = factor.x; })";

    // Stands still unless a test advances it.
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

TEST_F(EncodingTest, BatchedSubmissionsLeaveOncePerFrameOrEarlyForACountedReason) {
    // Later counts are relative to this value, since starting the device may already have
    // submitted something.
    const std::uint64_t start = session_->dawnSubmitCount();
    session_->submit(session_->queueToken(), {}, {});
    EXPECT_EQ(session_->dawnSubmitCount(), start) << "an empty submit makes no native submission when batching";
    // Stops one short of the limit: 31 command buffers wait without a native submission, and the
    // next one sends them together.
    for (int i = 0; i < 31; ++i) {
        ASSERT_TRUE(submitEncoder(encoder()));
    }
    EXPECT_EQ(session_->dawnSubmitCount(), start);
    ASSERT_TRUE(submitEncoder(encoder())); // the 32nd
    EXPECT_EQ(session_->dawnSubmitCount(), start + 1);
    EXPECT_EQ(early("workThreshold"), 1u);

    ASSERT_TRUE(submitEncoder(encoder()));
    // No time passes by itself here, so the batch gets its age from this step. Submitting did not
    // send it. The age is looked at when the next encoder is made.
    now_ += std::chrono::milliseconds(4);
    (void)encoder(); // an old batch leaves at the next encoder
    EXPECT_EQ(early("age"), 1u);
    EXPECT_EQ(session_->dawnSubmitCount(), start + 2);

    ASSERT_TRUE(submitEncoder(encoder()));
    session_->endFrame(); // the frame's own submission is not early
    EXPECT_EQ(session_->dawnSubmitCount(), start + 3);
    session_->endFrame(); // nothing waits: nothing is submitted or counted
    EXPECT_EQ(session_->dawnSubmitCount(), start + 3);
    // The two reasons so far are workThreshold and age. The frame's own submission raised the
    // native count but added no reason.
    EXPECT_EQ(session_->earlySubmitCounts().size(), 2u);

    // A command buffer touching a mapped buffer goes at once, behind the flushed batch.
    const Token mapped = session_->createBuffer({"", 16, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc, true});
    const Token target = buffer(16, WGPUBufferUsage_CopyDst);
    // The scope is opened before the bad command buffer is submitted, so that the library's error
    // for it is caught here and does not surface as an uncaptured one.
    session_->pushErrorScope(WGPUErrorFilter_Validation);
    // An ordinary command buffer is left waiting so that there is a batch to flush. The flush is
    // submission start + 4 and the offending copy start + 5, which keeps the error in its place in
    // the order of work.
    ASSERT_TRUE(submitEncoder(encoder()));
    const Token copy = encoder();
    session_->commandEncoderCopyBufferToBuffer(copy, mapped, 0, target, 0, 16);
    // The submit call itself succeeds. That a mapped buffer may not be used is for the library to
    // say, and the answer arrives through the error scope.
    ASSERT_TRUE(submitEncoder(copy));
    EXPECT_EQ(early("submitValidation"), 1u);
    EXPECT_EQ(session_->dawnSubmitCount(), start + 5);
    std::optional<PopErrorScopeResult> error;
    session_->popErrorScope([&](js_runtime::Realm&, PopErrorScopeResult r) { error = r; });
    ASSERT_TRUE(pumpUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error->type, WGPUErrorType_Validation);

    // With batching off, the same empty submit that did nothing at the top of the test goes
    // straight to the native queue.
    session_->setFrameSubmitEnabled(false);
    const std::uint64_t unbatched = session_->dawnSubmitCount();
    session_->submit(session_->queueToken(), {}, {});
    EXPECT_EQ(session_->dawnSubmitCount(), unbatched + 1) << "unbatched, even an empty submit reaches the queue";
}

// A buffer write has to take effect after the work submitted before it. While a batch is waiting,
// the write is therefore staged as a copy behind that batch, or the batch is flushed and the write
// goes direct.
TEST_F(EncodingTest, StagedWritesCoalesceIntoOneCopyAndAnOversizedOneGoesStraightAfterAFlush) {
    const Token target = buffer(1 << 20, WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
    const std::array<std::byte, 8> bytes{};
    session_->writeBuffer(session_->queueToken(), target, 0, bytes);
    EXPECT_EQ(session_->queueStagingTelemetry().bytesStaged, 0u) << "nothing waits: the write goes direct";
    // Puts a command buffer into the batch, which is the condition that turns the next writes from
    // direct into staged ones.
    ASSERT_TRUE(submitEncoder(encoder()));
    session_->writeBuffer(session_->queueToken(), target, 0, bytes);
    // The writes cover bytes 0 to 8 and 8 to 16 of one buffer. They touch, so they become a single
    // 16-byte copy from a single uploaded page.
    session_->writeBuffer(session_->queueToken(), target, 8, bytes);
    session_->endFrame();
    // Read after endFrame because the copies and page uploads are made when the batch leaves,
    // while the bytes are counted as they are staged.
    const QueueStagingTelemetry staged = session_->queueStagingTelemetry();
    EXPECT_EQ(staged.bytesStaged, 16u);
    EXPECT_EQ(staged.bufferCopies, 1u);
    EXPECT_EQ(staged.pageUploads, 1u);
    EXPECT_EQ(session_->lastFrameQueueStagingTelemetry().bufferCopies, 1u);

    // At 40 MiB the write does not fit the staging budget. The waiting batch is flushed under that
    // reason, and the staged total stays at the 16 bytes from before.
    const Token large = buffer(40u << 20, WGPUBufferUsage_CopyDst);
    std::vector<std::byte> forty(40u << 20);
    ASSERT_TRUE(submitEncoder(encoder()));
    session_->writeBuffer(session_->queueToken(), large, 0, forty);
    EXPECT_EQ(early("stagingBudget"), 1u);
    EXPECT_EQ(session_->queueStagingTelemetry().bytesStaged, 16u);

    // A write the library must refuse leaves after the batch, so its error keeps its place.
    ASSERT_TRUE(submitEncoder(encoder()));
    // Offset 2 is not a multiple of 4, which a buffer write requires. The batch is flushed first
    // and the refusal is left to the library.
    session_->writeBuffer(session_->queueToken(), target, 2, bytes);
    EXPECT_EQ(early("writeBufferValidation"), 1u);

    // Texture writes the staged road cannot take are flushed behind the batch and go direct.
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.size = {4, 4, 1};
    descriptor.format = WGPUTextureFormat_RGBA8Unorm;
    descriptor.usage = WGPUTextureUsage_CopyDst;
    const Token texture = session_->createTexture(descriptor, {});
    // Exactly one full 4 x 4 level of 4-byte texels, 64 bytes, so the cases below can run past the
    // data by shifting the offset.
    const std::vector<std::byte> texels(4 * 4 * 4);
    // The layout fields are offset, bytes per row and rows per image. The first case needs 16 x 4
    // = 64 bytes and fits. Of the others, 18 is no multiple of 4, five rows exceed the level's
    // four, and offset 16 would need 16 + 64 = 80 bytes of the 64 given.
    const struct {
        WGPUTexelCopyBufferLayout layout;
        WGPUExtent3D size;
        bool staged;
    } cases[] = {
        {{0, 16, 4}, {4, 4, 1}, true},
        {{0, 18, 4}, {4, 4, 1}, false},                                             // not whole texels per row
        {{0, WGPU_COPY_STRIDE_UNDEFINED, WGPU_COPY_STRIDE_UNDEFINED}, {4, 4, 1}, false}, // several rows, no pitch
        {{0, 16, 4}, {4, 5, 1}, false},                                             // past the level
        {{16, 16, 4}, {4, 4, 1}, false},                                            // data too short
    };
    std::uint64_t fallbacks = 0;
    for (const auto& c : cases) {
        // Each case needs a waiting batch, because with nothing waiting the write would go direct
        // whatever its layout.
        ASSERT_TRUE(submitEncoder(encoder()));
        const std::uint64_t before = session_->queueStagingTelemetry().bytesStaged;
        session_->writeTexture(session_->queueToken(), texture, 0, {0, 0, 0}, WGPUTextureAspect_All, texels, c.layout,
                               c.size);
        fallbacks += c.staged ? 0 : 1;
        // The staged total rises in the valid case alone. In the others it stays put and the
        // fallback count goes up by one.
        EXPECT_EQ(session_->queueStagingTelemetry().bytesStaged > before, c.staged) << c.layout.bytesPerRow;
        EXPECT_EQ(early("writeTextureFallback"), fallbacks);
        // Ends the frame so that the next case starts from an empty batch and its count is not
        // mixed with this one.
        session_->endFrame();
    }
}

// The control block is shared between the session and whoever records the operations. The session
// reads the pending count from it and calls the barrier before doing native work of its own.
TEST_F(EncodingTest, TheBindingBarrierDrainsBeforeNativeWorkAndDropsTheTapeWhenItsCallbackFails) {
    auto control = std::make_shared<BindingTapeControl>();
    std::vector<BindingBoundary> seen;
    // Clears the pending count as a real drain would, which tells the session that the recorded
    // operations have been played.
    session_->setBindingBarrier(control, [&](BindingBoundary b) {
        seen.push_back(b);
        control->words[BindingTapeControl::PendingOps] = 0;
    });
    control->words[BindingTapeControl::PendingOps] = 3;
    session_->processEvents();
    // Exactly one call is expected: the barrier runs once for the pending operations and not again
    // after they are gone.
    EXPECT_EQ(seen, std::vector<BindingBoundary>{BindingBoundary::Drain});

    // The exception must stay inside the session. Since the tape cannot be played, its counters
    // are reset, so the next boundary does not try the same broken operations again.
    session_->setBindingBarrier(control, [](BindingBoundary) { throw std::runtime_error("tape broke"); });
    control->words[BindingTapeControl::PendingOps] = 2;
    control->words[BindingTapeControl::StagedBytes] = 64;
    session_->endFrame();
    EXPECT_EQ(control->words[BindingTapeControl::PendingOps], 0);
    EXPECT_EQ(control->words[BindingTapeControl::StagedBytes], 0);

    // Marks the tape as active so that the teardown has something to close. The first boundary the
    // callback sees must then be Close.
    control->words[BindingTapeControl::Active] = 1;
    seen.clear();
    session_->setBindingBarrier(control, [&](BindingBoundary b) { seen.push_back(b); });
    session_->teardown("bye");
    EXPECT_EQ(seen.front(), BindingBoundary::Close);
    // Detaches the barrier before the vector its callback refers to goes out of scope, so nothing
    // the fixture does afterwards can call into it.
    session_->setBindingBarrier(nullptr, nullptr);
}

// The set pairs an ordered list with a pointer index. Forty insertions make the index grow, and
// neither the order nor the membership may change when it does.
TEST(RetainedResources, KeepsEachResourceOnceInInsertionOrderAcrossGrowth) {
    RetainedResources set;
    std::vector<std::shared_ptr<QueueResource>> resources;
    for (int i = 0; i < 40; ++i) {
        resources.push_back(std::make_shared<QueueResource>());
        EXPECT_TRUE(set.insert(resources.back()));
        // Offering the first resource again in every round also covers the rounds just after the
        // index has grown, where a lost entry would be accepted as new.
        EXPECT_FALSE(set.insert(resources.front()));
    }
    EXPECT_EQ(set.entries(), resources);
    // The index keeps at least two slots for each entry, so 40 resources need 80 or more. Lookups
    // then always meet a free slot and end.
    EXPECT_GE(set.indexSlots(), 2 * resources.size());
    for (const auto& resource : resources) {
        EXPECT_TRUE(set.contains(resource.get()));
    }
    EXPECT_FALSE(set.insert(nullptr));
    // Clearing has to empty the list and the index together. A pointer left in the index would
    // make a later insert of the same resource fail.
    set.clear();
    EXPECT_TRUE(set.entries().empty());
    EXPECT_FALSE(set.contains(resources[7].get()));
}

// Draws are turned into primitives by the topology of the pipeline that is set when the draw is
// recorded, so the test switches between a strip and a list inside one pass.
TEST_F(EncodingTest, RenderCountersFollowTheTopologyOfThePipelineSetAndBundlesCountAtRecording) {
    static constexpr std::string_view kShader = R"(
@vertex fn vs() -> @builtin(position) vec4f { return vec4f(0.0, 0.0, 0.0, 1.0); }
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); })";
    const Token module = shader(kShader);
    const Token list = renderPipeline(module, WGPUPrimitiveTopology_TriangleList);
    const Token strip = renderPipeline(module, WGPUPrimitiveTopology_TriangleStrip);
    // The topology is stored in the pipeline's slot at creation, which is where the counters can
    // find it without asking the native pipeline.
    EXPECT_EQ(std::get<Impl::PipelineRecord<wgpu::RenderPipeline>>(impl().slots[list.slot].record).topology,
              static_cast<std::uint32_t>(WGPUPrimitiveTopology_TriangleList));

    WGPUTextureDescriptor textureDescriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    textureDescriptor.size = {4, 4, 1};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.usage = WGPUTextureUsage_RenderAttachment;
    const Token texture = session_->createTexture(textureDescriptor, {});
    const Token view = session_->createTextureView(texture, WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT, {});
    WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    colour.view = session_->textureViewHandle(view).get();
    colour.loadOp = WGPULoadOp_Clear;
    colour.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor passDescriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    passDescriptor.colorAttachmentCount = 1;
    passDescriptor.colorAttachments = &colour;

    const Token commands = encoder();
    // The pass descriptor carries a raw view pointer that does not say which guest texture it
    // belongs to. This call ties the texture to the encoder, and the retained set at the end of
    // the test depends on it.
    session_->commandEncoderUseTexture(commands, view);
    const Token pass = session_->beginRenderPass(commands, passDescriptor, {});
    session_->renderPassDraw(pass, 3, 1, 0, 0); // no pipeline yet: a call, no primitives
    session_->renderPassSetPipeline(pass, strip);
    // A strip of n vertices makes n - 2 triangles for each instance. Two vertices make none,
    // whatever the instance count, and the next draw gives (5 - 2) x 2 = 6.
    session_->renderPassDraw(pass, 2, 5, 0, 0);
    session_->renderPassDraw(pass, 5, 2, 0, 0);
    session_->renderPassSetPipeline(pass, list);
    // A list makes a triangle from three vertices and drops the rest: 7 / 3 = 2, times two
    // instances, is 4.
    session_->renderPassDraw(pass, 7, 2, 0, 0);

    const WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
    WGPURenderBundleEncoderDescriptor bundleDescriptor = WGPU_RENDER_BUNDLE_ENCODER_DESCRIPTOR_INIT;
    bundleDescriptor.colorFormatCount = 1;
    bundleDescriptor.colorFormats = &format;
    const Token bundleEncoder = session_->createRenderBundleEncoder(bundleDescriptor, {});
    session_->renderBundleSetPipeline(bundleEncoder, list);
    // Adds its 6 / 3 = 2 primitives here, while the bundle is being recorded.
    session_->renderBundleDraw(bundleEncoder, 6, 1, 0, 0);
    const Token bundle = session_->finishRenderBundle(bundleEncoder, WGPU_RENDER_BUNDLE_DESCRIPTOR_INIT, {});
    WGPURenderBundle native = nullptr;
    ASSERT_TRUE(session_->renderBundleForExecute(bundle, native));
    // Taken after the recording and before the bundle runs twice, so a count added by execution
    // would make the two snapshots differ.
    const GuestRenderTelemetry recorded = session_->guestRenderTelemetry();
    session_->renderPassExecuteBundles(pass, std::span(&native, 1));
    session_->renderPassExecuteBundles(pass, std::span(&native, 1));
    session_->endRenderPass(pass);
    session_->endRenderPass(pass); // stale now: reported, nothing else
    EXPECT_EQ(lastMessage(), "");

    const GuestRenderTelemetry counted = session_->guestRenderTelemetry();
    // Four draws were recorded in the pass and one in the bundle.
    EXPECT_EQ(counted.drawCalls, 5u);
    EXPECT_EQ(counted.primitives, 0u + 0u + 6u + 4u + 2u);
    // The strip and the list in the pass plus the list in the bundle encoder. The bundle's own
    // setting counts although the pass had the same pipeline set.
    EXPECT_EQ(counted.pipelineSwitches, 3u);
    EXPECT_EQ(counted.renderPasses, 1u);
    EXPECT_EQ(recorded.drawCalls, counted.drawCalls) << "executing a bundle counts nothing";

    // The attachment's queue resource rides with the command buffer.
    const Token buffer = session_->finishCommandEncoder(commands, WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT, {});
    // Finishing moves the retained set from the encoder's record to the command buffer's, which
    // can then check and hold the resources until submission.
    const auto& retained = std::get<Impl::CommandBufferRecord>(impl().slots[buffer.slot].record).retained;
    ASSERT_TRUE(retained);
    EXPECT_TRUE(retained->contains(
        std::get<Impl::TextureRecord>(impl().slots[texture.slot].record).queueResource.get()));
    // Passes a command buffer token where a texture or view is expected. The call has to cope with
    // a slot that holds another kind of record.
    session_->commandEncoderUseTexture(encoder(), buffer);
    EXPECT_FALSE(session_->isObjectLive(Token{}));
}

// A page expects the same layout object for the same index, so the pipeline remembers the token it
// gave out. That token has to be checked on reuse, because its slot may have been released in the
// meantime.
TEST_F(EncodingTest, GetBindGroupLayoutCachesPerIndexAndCarriesTheExplicitLayoutsDynamicBindings) {
    const Token module = shader(kCompute);
    std::array<WGPUBindGroupLayoutEntry, 2> entries{WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT, WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT};
    entries[0].binding = 0;
    entries[0].visibility = WGPUShaderStage_Compute;
    entries[0].buffer.type = WGPUBufferBindingType_Uniform;
    // Binding 0 is the one with a dynamic offset. This fact is known from the explicit layout and
    // has to follow the layout that is later read back from the pipeline.
    entries[0].buffer.hasDynamicOffset = 1;
    entries[1].binding = 1;
    entries[1].visibility = WGPUShaderStage_Compute;
    entries[1].buffer.type = WGPUBufferBindingType_Storage;
    WGPUBindGroupLayoutDescriptor layoutDescriptor = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    layoutDescriptor.entryCount = entries.size();
    layoutDescriptor.entries = entries.data();
    const Token layout = session_->createBindGroupLayout(layoutDescriptor, {});
    // Kept in a local because the pipeline layout descriptor takes the address of an array of
    // layouts, which must still exist when the create call reads it.
    WGPUBindGroupLayout nativeLayout = session_->bindGroupLayoutHandle(layout).get();
    WGPUPipelineLayoutDescriptor pipelineLayoutDescriptor = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
    pipelineLayoutDescriptor.bindGroupLayoutCount = 1;
    pipelineLayoutDescriptor.bindGroupLayouts = &nativeLayout;
    const Token pipelineLayout = session_->createPipelineLayout(pipelineLayoutDescriptor, {});

    WGPUComputePipelineDescriptor explicitDescriptor = computeDescriptor(module);
    explicitDescriptor.layout = session_->pipelineLayoutHandle(pipelineLayout).get();
    const Token explicitPipeline = session_->createComputePipeline(explicitDescriptor, {});
    const Token automatic = session_->createComputePipeline(computeDescriptor(module), {});

    const Token first = session_->computePipelineGetBindGroupLayout(explicitPipeline, 0);
    EXPECT_EQ(session_->computePipelineGetBindGroupLayout(explicitPipeline, 0), first);
    const auto dynamic = [&](Token t) {
        const auto& record = std::get<Impl::ResourceRecord<wgpu::BindGroupLayout>>(impl().slots[t.slot].record);
        // 99 stands for a record without the information and is not used as a binding here. It
        // separates an unknown list from a known list that is empty.
        return record.dynamicBindings ? *record.dynamicBindings : std::vector<std::uint32_t>{99};
    };
    EXPECT_EQ(dynamic(first), std::vector<std::uint32_t>{0});
    // An automatic layout was not described by the guest, so there is no explicit list to carry
    // over.
    EXPECT_EQ(dynamic(session_->computePipelineGetBindGroupLayout(automatic, 0)), std::vector<std::uint32_t>{99});

    impl().releaseSlot(first); // its wrapper was collected
    const Token second = session_->computePipelineGetBindGroupLayout(explicitPipeline, 0);
    // The cached token is stale after the release, so the pipeline must make a new object and
    // cache that one. Returning the old token would hand the page a dead object.
    EXPECT_NE(second, first);
    EXPECT_EQ(session_->computePipelineGetBindGroupLayout(explicitPipeline, 0), second);
}

// The session leaves range checks to the library, and the guest object is made whether or not the
// library accepts the group.
TEST_F(EncodingTest, ABindGroupOverAShortBufferIsRefusedByTheLibraryAndOneOverAGoneBufferIsMade) {
    const Token module = shader(kCompute);
    const Token pipeline = session_->createComputePipeline(computeDescriptor(module), {});
    const Token uniform = buffer(16, WGPUBufferUsage_Uniform);
    const Token storage = buffer(16, WGPUBufferUsage_Storage);
    // Builds a group in which the uniform binding is fixed and valid, so any error comes from the
    // offset and size given for the storage binding.
    const auto make = [&](std::uint64_t offset, std::uint64_t size) {
        std::array<WGPUBindGroupEntry, 2> entries{WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
        entries[0].binding = 0;
        entries[0].buffer = session_->bufferHandle(uniform).get();
        entries[0].size = 16;
        entries[1].binding = 1;
        entries[1].buffer = session_->bufferHandle(storage).get();
        entries[1].offset = offset;
        entries[1].size = size;
        WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
        descriptor.layout = session_->bindGroupLayoutHandle(session_->computePipelineGetBindGroupLayout(pipeline, 0)).get();
        descriptor.entryCount = entries.size();
        descriptor.entries = entries.data();
        // The descriptor holds native pointers, while the tokens name the guest buffers behind
        // them in the order of the entries.
        const std::array<Token, 2> tokens{uniform, storage};
        session_->pushErrorScope(WGPUErrorFilter_Validation);
        const Token group = session_->createBindGroup(descriptor, {}, tokens);
        std::optional<PopErrorScopeResult> error;
        session_->popErrorScope([&](js_runtime::Realm&, PopErrorScopeResult r) { error = r; });
        EXPECT_TRUE(pumpUntil([&] { return error.has_value(); }));
        // Checked for refused groups too: the guest gets a live object, and the error is reported
        // through the scope.
        EXPECT_TRUE(session_->isObjectLive(group));
        return error ? error->type : WGPUErrorType_Unknown;
    };
    // The storage buffer has 16 bytes. Offset 256 starts past its end and a size of 32 runs over
    // it, while the whole-size marker at offset 0 resolves to the full 16.
    const struct {
        std::uint64_t offset;
        std::uint64_t size;
        WGPUErrorType expected;
    } cases[] = {{0, WGPU_WHOLE_SIZE, WGPUErrorType_NoError}, {0, 16, WGPUErrorType_NoError},
                 {256, WGPU_WHOLE_SIZE, WGPUErrorType_Validation}, {0, 32, WGPUErrorType_Validation}};
    for (const auto& c : cases) {
        EXPECT_EQ(make(c.offset, c.size), c.expected) << c.offset << "+" << c.size;
    }
    // A destroyed buffer still makes a valid group, as Chromium and Dawn for Node answer
    // (tests/oracle/devices); the submit that uses it fails there.
    session_->destroyBuffer(storage);
    EXPECT_EQ(make(0, 16), WGPUErrorType_NoError);
    // The destruction does not lift the range check: 32 bytes are still too many for a buffer that
    // was made with 16.
    EXPECT_EQ(make(0, 32), WGPUErrorType_Validation);
}

// Small uniform buffers are slices of a larger shared page. Writes go to the slice and mark its
// blocks dirty, and the next flush uploads those blocks. An operation that needs a buffer of its
// own moves the guest buffer out and is counted under a reason.
TEST_F(EncodingTest, SmallUniformBuffersShareAnArenaPageUntilAnOperationNeedsTheirOwnBuffer) {
    constexpr std::uint64_t kUniform = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    const Token packed = buffer(512, kUniform, "packed");
    (void)buffer(65'540, kUniform);
    (void)buffer(16, kUniform | WGPUBufferUsage_MapWrite);
    EXPECT_EQ(session_->uniformArenaTelemetry().liveSlices, 1u);
    // Of the three buffers one is packed. The second is too large and the third asks for a map
    // usage, so both get native buffers, one under each reason.
    EXPECT_EQ(session_->uniformArenaFallbacks(), (std::map<std::string, std::uint64_t>{{"size", 1}, {"usage", 1}}));
    const auto& slice = std::get<Impl::BufferRecord>(impl().slots[packed.slot].record).queueResource->uniformSlice;
    ASSERT_TRUE(slice);
    // Dirty flags are kept by block, so the slice's byte offset is divided by the block size to
    // find its first flag.
    const std::uint64_t first = slice->offset / UniformPage::kBlock;
    EXPECT_EQ(slice->page->dirty[first], 1) << "a new slice is dirty until the next flush";

    session_->endFrame();
    EXPECT_EQ(slice->page->dirty[first], 0);
    const std::array<std::byte, 8> eight{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4},
                                         std::byte{5}, std::byte{6}, std::byte{7}, std::byte{8}};
    session_->writeBuffer(session_->queueToken(), packed, 252, std::span(eight).first(4));
    // Folds two flags into one number: 1 means the first block, 2 the second, 3 both. Bytes 252 to
    // 256 stay within the first block.
    EXPECT_EQ(slice->page->dirty[first] + 2 * slice->page->dirty[first + 1], 1);
    // The same offset with 8 bytes ends at 260, past the boundary at 256, so the second block
    // becomes dirty too.
    session_->writeBuffer(session_->queueToken(), packed, 252, eight);
    EXPECT_EQ(slice->page->dirty[first] + 2 * slice->page->dirty[first + 1], 3);
    const std::uint64_t runs = session_->uniformArenaTelemetry().uploadedRuns;
    session_->endFrame();
    EXPECT_EQ(session_->uniformArenaTelemetry().uploadedRuns, runs + 1) << "both blocks in one run";
    EXPECT_EQ(session_->uniformArenaTelemetry().lastFrameUploadedRuns, 1u);

    session_->pushErrorScope(WGPUErrorFilter_Validation);
    // Offset 2 is unaligned. A packed buffer has no native buffer of its own to send the write to,
    // yet the error must still reach the guest's scope as a validation error.
    session_->writeBuffer(session_->queueToken(), packed, 2, std::span(eight).first(4));
    std::optional<PopErrorScopeResult> error;
    session_->popErrorScope([&](js_runtime::Realm&, PopErrorScopeResult r) { error = r; });
    ASSERT_TRUE(pumpUntil([&] { return error.has_value(); }));
    EXPECT_EQ(error->type, WGPUErrorType_Validation);
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    EXPECT_EQ(error->message.rfind("writeBuffer range exceeds the guest buffer or is not aligned", 0), 0u);
    EXPECT_EQ(slice->page->dirty[first], 0) << "a refused write changes nothing";

    // A copy into it needs its own buffer; a bind group made before still reads the arena
    // region, which the copy and later writes keep up to date.
    const Token factor = buffer(16, kUniform);
    const Token storage = buffer(16, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
    const Token pipeline = session_->createComputePipeline(computeDescriptor(shader(kCompute)), {});
    // The entries name no native buffer. The session finds the buffers through the tokens, since a
    // packed uniform lives at an offset in a page that the caller does not know.
    std::array<WGPUBindGroupEntry, 2> entries{WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
    entries[0].size = 16;
    entries[1].binding = 1;
    entries[1].size = 16;
    WGPUBindGroupDescriptor groupDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    groupDescriptor.layout = session_->bindGroupLayoutHandle(session_->computePipelineGetBindGroupLayout(pipeline, 0)).get();
    groupDescriptor.entryCount = entries.size();
    groupDescriptor.entries = entries.data();
    const std::array<Token, 2> tokens{factor, storage};
    // Made while the factor buffer is still packed, so the group is bound to the page. The checks
    // below depend on this order.
    const Token group = session_->createBindGroup(groupDescriptor, {}, tokens);
    // Records the given commands ahead of a dispatch in the same encoder, submits them and returns
    // the first four bytes the shader wrote.
    const auto dispatchReads = [&](const std::function<void(Token)>& before) {
        const Token commands = encoder();
        before(commands);
        const Token pass = session_->beginComputePass(commands, WGPU_COMPUTE_PASS_DESCRIPTOR_INIT, {});
        session_->computePassSetPipeline(pass, pipeline);
        session_->computePassSetBindGroup(pass, 0, group, {});
        session_->computePassDispatchWorkgroups(pass, 1, 1, 1);
        session_->endComputePass(pass);
        EXPECT_TRUE(submitEncoder(commands));
        return readBack(storage, 4);
    };
    const Token source = buffer(16, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    const std::array<std::uint32_t, 4> fortyTwo{42};
    session_->writeBuffer(session_->queueToken(), source, 0, std::as_bytes(std::span(fortyTwo)));
    EXPECT_EQ(dispatchReads([&](Token commands) {
                  // The shader must see the copied 42 through the old group, although the copy
                  // went to a buffer that the group does not name.
                  session_->commandEncoderCopyBufferToBuffer(commands, source, 0, factor, 0, 16);
              }),
              (std::vector<std::uint8_t>{42, 0, 0, 0}));
    EXPECT_EQ(session_->uniformArenaFallbacks().at("copyBuffer"), 1u);
    const std::array<std::uint32_t, 1> ninetyNine{99};
    // The factor now has its own buffer, but a write must reach the arena region as well, or the
    // old group would still read 42.
    session_->writeBuffer(session_->queueToken(), factor, 0, std::as_bytes(std::span(ninetyNine)));
    EXPECT_EQ(dispatchReads([](Token) {}), (std::vector<std::uint8_t>{99, 0, 0, 0}));

    // A destroyed packed buffer is caught at submission: the page itself lives on.
    const Token doomed = buffer(16, kUniform);
    const Token target = buffer(16, WGPUBufferUsage_CopyDst);
    // Switched off after the doomed buffer was packed, so that one remains a slice while the next
    // buffer is refused a place and counted.
    session_->setUniformArenaEnabled(false);
    (void)buffer(16, kUniform);
    EXPECT_EQ(session_->uniformArenaFallbacks().at("disabled"), 1u);
    const Token uses = encoder();
    session_->commandEncoderClearBuffer(uses, target, 0, 16);
    auto& commands = std::get<Impl::CommandEncoderRecord>(impl().slots[uses.slot].record);
    // Adds the doomed buffer's resource to the encoder's retained set by hand, as if a recorded
    // command had used it. This keeps the test about the submission check and not about a
    // particular command.
    impl().track(commands.retained, std::get<Impl::BufferRecord>(impl().slots[doomed.slot].record).queueResource);
    session_->destroyBuffer(doomed);
    // The library could not notice this use, because the page behind the slice is still valid. The
    // session has to find the destroyed resource in the retained set and refuse the submission
    // itself.
    EXPECT_FALSE(submitEncoder(uses));
    EXPECT_EQ(session_->uniformArenaTelemetry().pages, 1u);
    ASSERT_TRUE(pumpUntil([&] { return lastMessage().rfind("GPUCommandBuffer references a destroyed resource", 0) == 0; }));
}

// The warning goes into a one-line log, so the label is shortened and stripped of characters that
// would break the line.
TEST(SlowPipelineWarning, NamesTheKindTheCleanedLabelAndTheMilliseconds) {
    const std::string twoHundred(200, 'a');
    // With 119 single-byte letters in front, the two-byte character takes bytes 120 and 121. A cut
    // after 120 would leave half of it, so the whole character is dropped and 119 letters remain.
    std::string straddling(119, 'b');
    straddling += "\xC3\xA9tail"; // an e-acute across byte 120
    // The first two rows sit on either side of the 33 ms threshold, which itself already warns.
    // The last row shows the newline, tab and delete characters each replaced by a question mark,
    // and 34.56 ms rounded to 34.6.
    const struct {
        std::string label;
        std::uint64_t ns;
        std::optional<std::string> expected;
    } cases[] = {
        {"quick", 32'999'999, std::nullopt},
        {"edge", 33'000'000, "slow synchronous render pipeline creation | label=edge ms=33.0"},
        {"", 50'000'000, "slow synchronous render pipeline creation | label=<none> ms=50.0"},
        {twoHundred, 40'000'000,
         "slow synchronous render pipeline creation | label=" + std::string(120, 'a') + "... ms=40.0"},
        {straddling, 40'000'000,
         "slow synchronous render pipeline creation | label=" + std::string(119, 'b') + "... ms=40.0"},
        {"a\nb\tc\x7F", 34'560'000, "slow synchronous render pipeline creation | label=a?b?c? ms=34.6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slowSynchronousPipelineWarning("render", c.label, c.ns), c.expected) << c.label.substr(0, 8);
    }
}

// Zero bytes per block marks a format without a copy block. Its width and height are still 1, so a
// caller has to test the byte count and not the extent.
TEST(TextureCopyBlock, ColourAndCompressedFormatsHaveBlocksAndDepthOrPlanarOnesNone) {
    const struct {
        WGPUTextureFormat format;
        GuestTextureCopyBlock block;
    } cases[] = {
        {WGPUTextureFormat_RGBA8Unorm, {1, 1, 4}},    {WGPUTextureFormat_RG11B10Ufloat, {1, 1, 4}},
        {WGPUTextureFormat_RGBA32Float, {1, 1, 16}},  {WGPUTextureFormat_BC1RGBAUnormSrgb, {4, 4, 8}},
        {WGPUTextureFormat_ASTC10x6Unorm, {10, 6, 16}}, {WGPUTextureFormat_Depth24Plus, {1, 1, 0}},
        {WGPUTextureFormat_Stencil8, {1, 1, 0}},      {WGPUTextureFormat_R8BG8Biplanar420Unorm, {1, 1, 0}},
        {WGPUTextureFormat_Undefined, {1, 1, 0}},
    };
    for (const auto& c : cases) {
        const GuestTextureCopyBlock block = guestTextureCopyBlock(c.format);
        // Compares the three fields as one tuple, so a wrong format gives a single failure,
        // identified by its number.
        EXPECT_EQ(std::tie(block.blockWidth, block.blockHeight, block.bytesPerBlock),
                  std::tie(c.block.blockWidth, c.block.blockHeight, c.block.bytesPerBlock))
            << static_cast<int>(c.format);
    }
}

// The count of retired queues is reached through the class and not through a session, so the test
// empties it first to avoid counting queues left by earlier tests.
TEST_F(EncodingTest, ADestroyedDeviceIsParkedUntilTheNextPumpAndItsQueueOutlivesIt) {
    (void)GuestGpuSession::releaseRetiredQueuesForTesting();
    session_->destroyDevice();
    EXPECT_EQ(session_->state(), GuestGpuSessionState::DeviceLost);
    // The native device is set aside and not released inside the call. It goes at the next pump,
    // which is why the count falls to zero after processEvents.
    EXPECT_EQ(session_->retiredDeviceCountForTesting(), 1u);
    session_->destroyDevice(); // twice: nothing more
    EXPECT_EQ(session_->retiredDeviceCountForTesting(), 1u);
    session_->processEvents();
    EXPECT_EQ(session_->retiredDeviceCountForTesting(), 0u);
    // The call returns how many queues it released, so this reads the count and resets it in one
    // step.
    EXPECT_EQ(GuestGpuSession::releaseRetiredQueuesForTesting(), 2u) << "at the loss and at the destruction";
    ASSERT_FALSE(diagnostics_.empty());
    EXPECT_EQ(diagnostics_.back().kind, SessionDiagnosticKind::DeviceLost);
    // The guest sees a destruction as a loss with the reason Destroyed, which tells it apart from
    // a loss it did not ask for.
    EXPECT_EQ(diagnostics_.back().lostReason, WGPUDeviceLostReason_Destroyed);
}

// Uses the plain session fixture, because the device request has to be still open when the
// teardown comes.
TEST_F(SessionTest, TeardownDuringADeviceRequestEndsItAndTheLateDeviceIsDestroyedWithItsQueueKept) {
    (void)GuestGpuSession::releaseRetiredQueuesForTesting();
    std::optional<GuestDeviceRequestResult> result;
    session_->requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult r) { result = std::move(r); });
    ASSERT_EQ(session_->state(), GuestGpuSessionState::DeviceRequested);
    session_->teardown("bye");
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    // The exact status is left open. What matters is that the callback is answered with a failure
    // and a null device, and is not left waiting.
    EXPECT_NE(result->status, 0u);
    EXPECT_EQ(result->device, js_runtime::NativeObjectToken{});
    EXPECT_EQ(session_->state(), GuestGpuSessionState::TornDown);
    // The session must not adopt a device that arrives after the teardown, so it has none even
    // though the request went out.
    EXPECT_EQ(session_->nativeDeviceForTesting(), nullptr);
    // The library's answer arrives later still, inside a pump: its device goes, its queue stays.
    ASSERT_TRUE(pumpUntil([&] { return session_->guestCompletionsOwedByDawn() == 0; }));
    // The one queue belongs to the late device. It shows that the device did arrive and was
    // dropped while its queue was kept.
    EXPECT_EQ(GuestGpuSession::releaseRetiredQueuesForTesting(), 1u);
}

// Nothing is pumped between the request and the teardown, so the cancelled status can be demanded
// here, where a forced loss has to allow for a pipeline that finished first.
TEST_F(EncodingTest, TeardownCancelsAnOutstandingAsynchronousPipeline) {
    const Token module = shader(kCompute);
    std::optional<ComputePipelineAsyncResult> result;
    session_->createComputePipelineAsync(computeDescriptor(module), {},
                                         [&](js_runtime::Realm&, ComputePipelineAsyncResult r) { result = r; });
    // The refused call must not disturb the one already under way, whose answer is checked below.
    EXPECT_THROW(session_->createComputePipelineAsync(computeDescriptor(module), {}, nullptr), std::invalid_argument);
    session_->teardown("bye");
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->status, WGPUCreatePipelineAsyncStatus_CallbackCancelled);
    EXPECT_EQ(result->message, "Compute pipeline creation was cancelled by guest teardown");
    // A cancelled creation gives the null token, so the guest gets no pipeline object from a
    // session that is gone.
    EXPECT_EQ(result->pipeline, Token{});
    EXPECT_EQ(session_->state(), GuestGpuSessionState::TornDown);
}

} // namespace
} // namespace tovarin::webgpu::testing
