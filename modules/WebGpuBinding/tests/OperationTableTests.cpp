// The operation table of tests/oracle/record.mjs run through the session, against the outcomes Dawn
// for Node recorded on the same driver: how each request settles and the bytes read back.

#include "SessionTestSupport.h"

#include "rhi/RenderDevice.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <span>
#include <optional>

namespace tovarin::webgpu::testing {
namespace {

using Token = js_runtime::NativeObjectToken;
using Impl = GuestGpuSession::Impl;

// How the script would see each result settle.
std::string settled(const PopErrorScopeResult& r) {
    // The status comes first because the type says something about the scope only when the pop
    // itself succeeded; a failed pop is a rejection, not a captured error.
    if (r.status != WGPUPopErrorScopeStatus_Success) {
        return "OperationError";
    }
    switch (r.type) {
    case WGPUErrorType_NoError:
        return "null";
    case WGPUErrorType_Validation:
        return "GPUValidationError";
    case WGPUErrorType_OutOfMemory:
        return "GPUOutOfMemoryError";
    // Takes the internal error and whatever else is not named above, so an unexpected type still
    // gives a string that can be compared.
    default:
        return "GPUInternalError";
    }
}
std::string settled(const QueueWorkDoneResult& r) {
    return r.status == WGPUQueueWorkDoneStatus_Success ? "resolved" : "OperationError";
}
std::string settled(const MapAsyncResult& r) {
    // A map has three outcomes where work-done has two: an aborted map is kept apart from a failed
    // one.
    switch (r.status) {
    case WGPUMapAsyncStatus_Success:
        return "resolved";
    case WGPUMapAsyncStatus_Aborted:
        return "AbortError";
    default:
        return "OperationError";
    }
}

// Turns each asynchronous request into a plain string that can be compared with the recorded one.
// Its buffer() hides the one in SessionTest, so buffers in these tests are made on the native
// device and not by the session.
class OperationTableTest : public SessionTest {
protected:
    // R picks the settled() overload. The callback handed to `call` writes into a local of this
    // frame, so the pumping has to happen here, before returning. A request that never answers
    // fails the expectation and yields "unsettled", which then also differs from the recorded
    // string.
    template <typename R, typename Call> std::string await(Call call) {
        std::optional<R> result;
        call([&](js_runtime::Realm&, R r) { result = std::move(r); });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        return result ? settled(*result) : "unsettled";
    }
    std::string popScope() {
        return await<PopErrorScopeResult>([&](auto cb) { session_->popErrorScope(cb); });
    }
    std::string workDone() {
        return await<QueueWorkDoneResult>([&](auto cb) { session_->onSubmittedWorkDone(session_->queueToken(), cb); });
    }
    WGPUDevice device() { return session_->nativeDeviceForTesting()->getWGPUDevice().get(); }
    // Creates the buffer natively and then registers it under a token. The record's size and usage
    // are filled in by hand from the values in the descriptor, so the two must agree.
    Token buffer(std::uint64_t size, WGPUBufferUsage usage) {
        WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
        descriptor.size = size;
        descriptor.usage = usage;
        Impl::BufferRecord record;
        record.handle = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device(), &descriptor));
        record.size = size;
        record.usage = usage;
        return add(InterfaceTag::Buffer, std::move(record));
    }
};

TEST_F(OperationTableTest, ScopesWorkDoneAndMapsSettleAsDawnForNodeDoesBeforeAndAfterDestroy) {
    std::ifstream file(TOVARIN_WEBGPU_ORACLE "/operations.json");
    // Stops here when the recording is absent, since parsing an unopened stream would throw a less
    // helpful error.
    ASSERT_TRUE(file) << "recorded by tests/oracle/record.mjs";
    const nlohmann::json recorded = nlohmann::json::parse(file);
    // Lookups go through at(), which throws on a missing key, so a case absent from the recording
    // fails the test and is not compared with null.
    const nlohmann::json& expect = recorded.at("cases");
    const std::vector<std::uint8_t> bytes = recorded.at("bytes").get<std::vector<std::uint8_t>>();

    std::optional<GuestDeviceRequestResult> made;
    // The callback only stores the result; the pump below delivers it, and a non-zero status
    // prints the message that came with it.
    session_->requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult r) { made = r; });
    ASSERT_TRUE(pumpUntil([&] { return made.has_value(); }));
    ASSERT_EQ(made->status, 0u) << made->message;

    // Nothing happens between push and pop, so this scope captures no error, which settled()
    // spells "null".
    session_->pushErrorScope(WGPUErrorFilter_Validation);
    EXPECT_EQ(popScope(), expect.at("cleanScope"));
    session_->pushErrorScope(WGPUErrorFilter_Validation);
    WGPUBufferDescriptor bad = WGPU_BUFFER_DESCRIPTOR_INIT;
    bad.size = 4;
    // WebGPU lets MapRead be combined only with CopyDst, so asking for both map usages is a
    // validation error that lands in the open scope. The create call still returns a handle to an
    // invalid buffer, which is released at once.
    bad.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite;
    wgpuBufferRelease(wgpuDeviceCreateBuffer(device(), &bad));
    EXPECT_EQ(popScope(), expect.at("validationScope"));
    // Both pushes have been matched by now, so this third pop meets an empty stack.
    EXPECT_EQ(popScope(), expect.at("emptyScopeStack"));
    EXPECT_EQ(workDone(), expect.at("workDone"));

    // MapRead allows the mapping below and CopyDst allows the queue write that fills the buffer.
    // The write goes straight to the native queue, not through the session.
    const Token readback = buffer(16, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    wgpuQueueWriteBuffer(session_->nativeDeviceForTesting()->getWGPUQueue().get(),
                         session_->bufferHandle(readback).get(), 0, bytes.data(), bytes.size());
    std::vector<std::uint8_t> read;
    const std::string mapped = await<MapAsyncResult>([&](auto cb) {
        // Maps from offset 8 to the end: 16 - 8 = 8 bytes, which is the length read in the
        // callback. `cb` is captured by value because the lambda parameter is gone once the outer
        // call returns, while the map settles later during the pump.
        session_->mapBufferAsync(readback, WGPUMapMode_Read, 8, WGPU_WHOLE_MAP_SIZE,
                                 [&, cb](js_runtime::Realm& realm, MapAsyncResult r) {
                                     if (r.status == WGPUMapAsyncStatus_Success) {
                                         const auto* data = static_cast<const std::uint8_t*>(
                                             wgpuBufferGetConstMappedRange(session_->bufferHandle(readback).get(), 8, 8));
                                         // Copies the bytes out before `cb` marks the request as
                                         // settled, so `read` is complete when await() returns.
                                         // After a failed map it stays empty and the comparison of
                                         // bytes fails too.
                                         read.assign(data, data + 8);
                                     }
                                     cb(realm, r);
                                 });
    });
    EXPECT_EQ(mapped, expect.at("mapRead").at("settled"));
    EXPECT_EQ(read, expect.at("mapRead").at("bytes").get<std::vector<std::uint8_t>>());

    // After the device is destroyed every request still settles, as a destroyed device answers.
    const Token kept = buffer(16, WGPUBufferUsage_MapRead);
    // Destroys the native device behind the session's back, so the session has to learn of the
    // loss from events; hence the wait for DeviceLost before going on. The buffer `kept` was made
    // beforehand, because the lost map needs one that was valid.
    session_->nativeDeviceForTesting()->destroy();
    ASSERT_TRUE(pumpUntil([&] { return session_->state() == GuestGpuSessionState::DeviceLost; }));
    // Scopes are still pushed and popped on the lost device, and the outcome is taken from the
    // recording like the others.
    session_->pushErrorScope(WGPUErrorFilter_Validation);
    EXPECT_EQ(popScope(), expect.at("lostScope"));
    EXPECT_EQ(workDone(), expect.at("lostWorkDone"));
    EXPECT_EQ(await<MapAsyncResult>([&](auto cb) { session_->mapBufferAsync(kept, WGPUMapMode_Read, 0, 16, cb); }),
              expect.at("lostMap"));
}

// The scene of record.mjs, encoded through object tokens with submissions batched per frame.
class SceneTest : public SessionTest {
protected:
    // The base must run first, since startDevice() needs the session it creates. A fatal failure
    // in SetUp makes GoogleTest skip the test body, so the tests can rely on both the recording
    // and the device.
    void SetUp() override {
        SessionTest::SetUp();
        std::ifstream file(TOVARIN_WEBGPU_ORACLE "/operations.json");
        ASSERT_TRUE(file) << "recorded by tests/oracle/record.mjs";
        recorded_ = nlohmann::json::parse(file);
        ASSERT_TRUE(startDevice());
    }
    // Returns a reference into recorded_, valid for as long as the fixture lives.
    const nlohmann::json& expect(const char* name) const { return recorded_.at("cases").at(name); }
    std::string source(const char* name) const { return recorded_.at("shaders").at(name).get<std::string>(); }
    // Writes the whole vector at offset 0; the length in bytes follows from the element type, so
    // four floats write 16 bytes.
    template <typename T> void write(Token target, const std::vector<T>& values) {
        session_->writeBuffer(session_->queueToken(), target, 0, std::as_bytes(std::span(values)));
    }
    // The pipeline outcome as the script would see it settle.
    template <typename R> static std::string settledPipeline(const R& r, const char* interface) {
        // A successful pipeline is named by the interface the caller passes in. Cancellation is
        // kept apart from failure, which covers all other statuses.
        if (r.status == WGPUCreatePipelineAsyncStatus_Success) {
            return interface;
        }
        return r.status == WGPUCreatePipelineAsyncStatus_CallbackCancelled ? "AbortError" : "GPUPipelineError";
    }
    // Runs `work` inside its own validation scope and reports what the scope caught. Only errors
    // raised between push and pop are seen, so the work must finish and submit its encoder itself
    // if those steps are under test.
    std::string scoped(const std::function<void()>& work) {
        session_->pushErrorScope(WGPUErrorFilter_Validation);
        work();
        std::optional<PopErrorScopeResult> result;
        session_->popErrorScope([&](js_runtime::Realm&, PopErrorScopeResult r) { result = std::move(r); });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        return result ? settled(*result) : "unsettled";
    }

    // What one drawing leaves behind: pixel rows without padding, size * 4 bytes each, and the 8
    // bytes of the resolved occlusion query.
    struct Drawn {
        std::vector<std::uint8_t> texels;
        std::vector<std::uint8_t> samplesPassed;
    };
    // Builds everything afresh on each call, draws one triangle in a single pass, then reads back
    // the target and the query. Only the recording of the draw differs between the two modes, so
    // both should give the same kind of result from identical inputs.
    Drawn drawTriangle(bool throughBundle) {
        const auto size = recorded_.at("size").get<std::uint32_t>();
        const Token module = shader(source("triangle"));
        WGPUVertexAttribute attribute = WGPU_VERTEX_ATTRIBUTE_INIT;
        // The one attribute is two 32-bit floats, 2 * 4 = 8 bytes, which equals the stride:
        // vertices lie packed with no gap.
        attribute.format = WGPUVertexFormat_Float32x2;
        WGPUVertexBufferLayout layout = WGPU_VERTEX_BUFFER_LAYOUT_INIT;
        layout.arrayStride = 8;
        layout.attributeCount = 1;
        layout.attributes = &attribute;
        const Token pipeline = renderPipeline(module, WGPUPrimitiveTopology_TriangleList, &layout);

        const auto vertices = recorded_.at("vertices").get<std::vector<float>>();
        // Four bytes per float; three x, y pairs, for example, are 6 floats and need 24 bytes.
        const Token vertexBuffer = buffer(vertices.size() * 4, WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst);
        write(vertexBuffer, vertices);
        const Token uniform = buffer(16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
        write(uniform, recorded_.at("tint").get<std::vector<float>>());
        WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT; // the session supplies the buffer of the token
        entry.binding = 0;
        entry.size = 16;
        WGPUBindGroupDescriptor groupDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
        // The pipeline was created without an explicit layout, so its group layout is derived from
        // the shader and fits that pipeline only. The group therefore has to be built from this
        // very pipeline.
        groupDescriptor.layout =
            session_->bindGroupLayoutHandle(session_->renderPipelineGetBindGroupLayout(pipeline, 0)).get();
        groupDescriptor.entryCount = 1;
        groupDescriptor.entries = &entry;
        // Taken after the uniform buffer exists and before the group does, so the comparison below
        // shows that binding the buffer neither adds nor gives up a slice.
        const std::uint64_t slices = session_->uniformArenaTelemetry().liveSlices;
        const Token group = session_->createBindGroup(groupDescriptor, {}, std::span(&uniform, 1));
        EXPECT_GE(slices, 1u) << "the tint lives in the uniform arena";
        EXPECT_EQ(session_->uniformArenaTelemetry().liveSlices, slices) << "and stays there";

        WGPUTextureDescriptor textureDescriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
        textureDescriptor.size = {size, size, 1};
        textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
        textureDescriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
        const Token texture = session_->createTexture(textureDescriptor, "target");
        const Token view = session_->createTextureView(texture, WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT, {});
        // One occlusion query resolves to one 64-bit value, hence the 8-byte buffer below.
        WGPUQuerySetDescriptor queryDescriptor = WGPU_QUERY_SET_DESCRIPTOR_INIT;
        queryDescriptor.type = WGPUQueryType_Occlusion;
        queryDescriptor.count = 1;
        const Token queries = session_->createQuerySet(queryDescriptor, {});
        const Token resolved = buffer(8, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
        // Rows in a texture-to-buffer copy must start at multiples of 256 bytes. A row holds size
        // * 4 bytes, so this pitch fits targets up to 64 texels wide.
        const Token texels = buffer(256 * size, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);

        const Token commands = encoder();
        // The pass descriptor carries just the native view handle, so the view's token is given to
        // the encoder separately, ahead of the pass.
        session_->commandEncoderUseTexture(commands, view);
        WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
        colour.view = session_->textureViewHandle(view).get();
        colour.loadOp = WGPULoadOp_Clear;
        colour.storeOp = WGPUStoreOp_Store;
        // Opaque black: texels the triangle does not cover read back as 0, 0, 0, 255.
        colour.clearValue = {0, 0, 0, 1};
        WGPURenderPassDescriptor passDescriptor = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
        passDescriptor.colorAttachmentCount = 1;
        passDescriptor.colorAttachments = &colour;
        passDescriptor.occlusionQuerySet = session_->querySetHandle(queries).get();
        const Token pass = session_->beginRenderPass(commands, passDescriptor, {});
        // Needs the occlusionQuerySet set on the pass descriptor above; index 0 is the set's only
        // query.
        session_->renderPassBeginOcclusionQuery(pass, 0);
        if (throughBundle) {
            // A bundle is recorded without a pass to look at, so it must declare its colour
            // formats. They have to match the attachment of the pass that executes it, or the
            // execution is a validation error.
            const WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
            WGPURenderBundleEncoderDescriptor bundleDescriptor = WGPU_RENDER_BUNDLE_ENCODER_DESCRIPTOR_INIT;
            bundleDescriptor.colorFormatCount = 1;
            bundleDescriptor.colorFormats = &format;
            const Token bundleEncoder = session_->createRenderBundleEncoder(bundleDescriptor, {});
            session_->renderBundleSetPipeline(bundleEncoder, pipeline);
            session_->renderBundleSetBindGroup(bundleEncoder, 0, group, {});
            session_->renderBundleSetVertexBuffer(bundleEncoder, 0, vertexBuffer, 0, WGPU_WHOLE_SIZE);
            session_->renderBundleDraw(bundleEncoder, 3, 1, 0, 0);
            const Token bundle = session_->finishRenderBundle(bundleEncoder, WGPU_RENDER_BUNDLE_DESCRIPTOR_INIT, {});
            WGPURenderBundle native = nullptr;
            // Executing takes native handles, so the bundle's token is first turned into one.
            EXPECT_TRUE(session_->renderBundleForExecute(bundle, native));
            session_->renderPassExecuteBundles(pass, std::span(&native, 1));
        } else {
            session_->renderPassSetPipeline(pass, pipeline);
            session_->renderPassSetBindGroup(pass, 0, group, {});
            session_->renderPassSetVertexBuffer(pass, 0, vertexBuffer, 0, WGPU_WHOLE_SIZE);
            session_->renderPassDraw(pass, 3, 1, 0, 0);
        }
        // The query must end before its pass does, and the pass before the encoder can record the
        // resolve and the copy that follow.
        session_->renderPassEndOcclusionQuery(pass);
        session_->endRenderPass(pass);
        session_->resolveQuerySet(commands, queries, 0, 1, resolved, 0);
        session_->commandEncoderCopyTextureToBuffer(commands, {texture, 0, {0, 0, 0}, WGPUTextureAspect_All},
                                                    {texels, 0, 256, WGPU_COPY_STRIDE_UNDEFINED}, {size, size, 1});
        EXPECT_TRUE(submitEncoder(commands));
        const std::vector<std::uint8_t> padded = readBack(texels, 256 * size);
        Drawn drawn;
        // Cuts the padding off each row: with a size of 16, row 2 starts at byte 512 and its first
        // 64 bytes are kept. readBack() returns nothing when the map fails, and the check for
        // empty keeps the iterators from running past the end.
        for (std::uint32_t y = 0; y < size && !padded.empty(); ++y) {
            drawn.texels.insert(drawn.texels.end(), padded.begin() + y * 256, padded.begin() + y * 256 + size * 4);
        }
        drawn.samplesPassed = readBack(resolved, 8);
        return drawn;
    }

    // The whole parsed recording: expected outcomes, shader sources and the inputs of the scene.
    nlohmann::json recorded_;
};

TEST_F(SceneTest, ATriangleDrawnThroughTokensDirectlyAndFromABundleMatchesDawnForNode) {
    // Both modes run in one session, so the counters checked after the loop cover the two
    // together.
    for (const bool bundle : {false, true}) {
        const Drawn drawn = drawTriangle(bundle);
        const nlohmann::json& want = expect(bundle ? "bundleTriangle" : "triangle");
        EXPECT_EQ(drawn.texels, want.at("texels").get<std::vector<std::uint8_t>>()) << "bundle " << bundle;
        EXPECT_EQ(drawn.samplesPassed, want.at("samplesPassed").get<std::vector<std::uint8_t>>()) << "bundle " << bundle;
    }
    // Two frames, each its one batched submission plus the read-back map's early ones.
    EXPECT_GT(session_->dawnSubmitCount(), 0u);
    // One draw per round; the draw recorded in the bundle counts just like the direct one.
    EXPECT_EQ(session_->guestRenderTelemetry().drawCalls, 2u);
}

TEST_F(SceneTest, AComputeDispatchAndWritesBetweenBatchedSubmissionsReadBackAsDawnForNodeDoes) {
    const Token module = shader(source("compute"));
    WGPUComputePipelineDescriptor descriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    descriptor.compute.module = session_->shaderModuleHandle(module).get();
    // The string view carries its length, so 4 must equal the number of characters in "main".
    descriptor.compute.entryPoint = WGPUStringView{"main", 4};
    const Token pipeline = session_->createComputePipeline(descriptor, {});
    // The same buffer takes the input, is bound to the shader and is copied out afterwards, hence
    // the three usages.
    const Token data = buffer(64, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    std::vector<std::uint32_t> input(16);
    for (std::uint32_t i = 0; i < 16; ++i) {
        // Gives 1, 8, 15 and so on up to 15 * 7 + 1 = 106; sixteen 32-bit values fill the 64 bytes
        // exactly.
        input[i] = i * 7 + 1;
    }
    write(data, input);
    WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
    // The binding number keeps its initial value of 0, and the size covers the whole buffer.
    entry.size = 64;
    WGPUBindGroupDescriptor groupDescriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    groupDescriptor.layout = session_->bindGroupLayoutHandle(session_->computePipelineGetBindGroupLayout(pipeline, 0)).get();
    groupDescriptor.entryCount = 1;
    groupDescriptor.entries = &entry;
    const Token group = session_->createBindGroup(groupDescriptor, {}, std::span(&data, 1));
    const Token commands = encoder();
    const Token pass = session_->beginComputePass(commands, WGPU_COMPUTE_PASS_DESCRIPTOR_INIT, {});
    session_->computePassSetPipeline(pass, pipeline);
    session_->computePassSetBindGroup(pass, 0, group, {});
    session_->computePassDispatchWorkgroups(pass, 4, 1, 1);
    // An encoder cannot be finished while a pass is open, so the pass ends before the submission.
    session_->endComputePass(pass);
    ASSERT_TRUE(submitEncoder(commands));
    EXPECT_EQ(readBack(data, 64), expect("dispatch").get<std::vector<std::uint8_t>>());

    // Each write must land between the batched copies around it, as on an unbatched queue.
    const Token source = buffer(16, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    const Token first = buffer(16, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    const Token second = buffer(16, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    // Both rounds reuse `source`, which is what exposes a wrong order. In order, `first` receives
    // sixteen 1s and `second` sixteen 2s; if both writes ran ahead of the waiting copies, `first`
    // would hold 2s as well.
    for (const auto& [fill, destination] : {std::pair{1, first}, std::pair{2, second}}) {
        write(source, std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(fill)));
        const Token copy = encoder();
        session_->commandEncoderCopyBufferToBuffer(copy, source, 0, destination, 0, 16);
        ASSERT_TRUE(submitEncoder(copy));
    }
    // Joined into 32 bytes, the first destination ahead of the second, to compare with the single
    // recorded array.
    std::vector<std::uint8_t> both = readBack(first, 16);
    const std::vector<std::uint8_t> later = readBack(second, 16);
    both.insert(both.end(), later.begin(), later.end());
    EXPECT_EQ(both, expect("writeOrder").get<std::vector<std::uint8_t>>());
    EXPECT_GE(session_->queueStagingTelemetry().bytesStaged, 16u) << "the second write waited behind a batch";

    // A texture write staged behind a waiting submission, rows repacked to the copy pitch.
    WGPUTextureDescriptor textureDescriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    textureDescriptor.size = {3, 2, 1};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_CopySrc;
    const Token texture = session_->createTexture(textureDescriptor, {});
    // Two rows at the 256-byte copy pitch.
    const Token texels = buffer(512, WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst);
    ASSERT_TRUE(submitEncoder(encoder())); // something waits in the batch
    // Two rows of three 4-byte texels make 24 bytes, plus 4 leading bytes that the write skips
    // through its data offset.
    std::vector<std::byte> bytes(3 * 4 * 2 + 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Neighbouring bytes differ, so a wrong offset or pitch changes the result. Byte 0 is 3,
        // and byte 9 is 264, which wraps to 8.
        bytes[i] = static_cast<std::byte>((i * 29 + 3) & 0xFF);
    }
    // Earlier writes in this test have already staged bytes, so only the difference from this
    // snapshot belongs to the texture write.
    const QueueStagingTelemetry before = session_->queueStagingTelemetry();
    session_->writeTexture(session_->queueToken(), texture, 0, {0, 0, 0}, WGPUTextureAspect_All, bytes, {4, 12, 2},
                           {3, 2, 1});
    // Counts the padded rows, 2 * 256 = 512 bytes, and not the 24 bytes of texel data.
    EXPECT_EQ(session_->queueStagingTelemetry().bytesStaged - before.bytesStaged, 2u * 256u);
    const Token copy = encoder();
    session_->commandEncoderCopyTextureToBuffer(copy, {texture, 0, {0, 0, 0}, WGPUTextureAspect_All},
                                                {texels, 0, 256, WGPU_COPY_STRIDE_UNDEFINED}, {3, 2, 1});
    ASSERT_TRUE(submitEncoder(copy));
    const std::vector<std::uint8_t> padded = readBack(texels, 512);
    // Guards the fixed offsets below, as a failed read-back returns an empty vector.
    ASSERT_EQ(padded.size(), 512u);
    // Keeps the 12 texel bytes of each row: 0 to 11 from the first, 256 to 267 from the second.
    std::vector<std::uint8_t> rows(padded.begin(), padded.begin() + 12);
    rows.insert(rows.end(), padded.begin() + 256, padded.begin() + 268);
    EXPECT_EQ(rows, expect("textureWrite").get<std::vector<std::uint8_t>>());
}

TEST_F(SceneTest, EncodingErrorsCompilationMessagesAndAsyncPipelinesSettleAsDawnForNodeDoes) {
    // `from` lacks CopySrc, so the copy is invalid. Encoder, finish and submission all sit inside
    // the scope, so the error is caught whichever of these steps reports it.
    EXPECT_EQ(scoped([&] {
                  const Token from = buffer(16, WGPUBufferUsage_CopyDst);
                  const Token to = buffer(16, WGPUBufferUsage_CopyDst);
                  const Token copy = encoder();
                  session_->commandEncoderCopyBufferToBuffer(copy, from, 0, to, 0, 16);
                  submitEncoder(copy);
              }),
              expect("copyWithoutCopySrc"));
    // This copy is valid and finishes cleanly; the buffer is destroyed between finish and submit,
    // so the error belongs to the submission. submitEncoder() does both steps in one go, which is
    // why they are written out here.
    EXPECT_EQ(scoped([&] {
                  const Token from = buffer(16, WGPUBufferUsage_CopySrc);
                  const Token to = buffer(16, WGPUBufferUsage_CopyDst);
                  const Token copy = encoder();
                  session_->commandEncoderCopyBufferToBuffer(copy, from, 0, to, 0, 16);
                  const Token commands = session_->finishCommandEncoder(copy, WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT, {});
                  session_->destroyBuffer(from);
                  WGPUCommandBuffer native = nullptr;
                  // A failed assertion leaves just this lambda; scoped() still pops its scope and
                  // returns an outcome.
                  ASSERT_TRUE(session_->commandBufferForSubmit(commands, native));
                  session_->submit(session_->queueToken(), {&commands, 1}, {&native, 1});
              }),
              expect("submitDestroyedBuffer"));
    // The compute pass is never ended, so finishing the encoder is what fails.
    EXPECT_EQ(scoped([&] {
                  const Token commands = encoder();
                  (void)session_->beginComputePass(commands, WGPU_COMPUTE_PASS_DESCRIPTOR_INIT, {});
                  submitEncoder(commands);
              }),
              expect("openPassAtFinish"));

    session_->pushErrorScope(WGPUErrorFilter_Validation); // the broken module's own error
    const Token broken = shader(source("broken"));
    std::optional<ShaderCompilationInfoResult> info;
    session_->shaderCompilationInfo(broken, [&](js_runtime::Realm&, ShaderCompilationInfoResult r) { info = std::move(r); });
    ASSERT_TRUE(pumpUntil([&] { return info.has_value(); }));
    const nlohmann::json& messages = expect("brokenShaderMessages");
    // Equal counts are required first, because the loop indexes both lists with the same number.
    ASSERT_EQ(info->messages.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].at("type"), "error");
        EXPECT_EQ(info->messages[i].type, WGPUCompilationMessageType_Error);
        // Compares the position and severity of each message but not its wording.
        EXPECT_EQ(info->messages[i].lineNum, messages[i].at("lineNum").get<std::uint64_t>());
    }
    // Vertex stage only: no fragment state is set, so the pipeline depends on nothing but the
    // broken module's "vs" entry point.
    std::optional<RenderPipelineAsyncResult> render;
    WGPURenderPipelineDescriptor renderDescriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    renderDescriptor.vertex.module = session_->shaderModuleHandle(broken).get();
    renderDescriptor.vertex.entryPoint = WGPUStringView{"vs", 2};
    renderDescriptor.primitive.topology = WGPUPrimitiveTopology_PointList;
    session_->createRenderPipelineAsync(renderDescriptor, "broken",
                                        [&](js_runtime::Realm&, RenderPipelineAsyncResult r) { render = std::move(r); });
    ASSERT_TRUE(pumpUntil([&] { return render.has_value(); }));
    EXPECT_EQ(settledPipeline(*render, "GPURenderPipeline"), expect("brokenPipelineAsync"));
    // A failed creation must hand back the empty token along with its status.
    EXPECT_EQ(render->pipeline, Token{});
    (void)scoped([] {});

    const Token good = shader(source("compute"));
    WGPUComputePipelineDescriptor computeDescriptor = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    computeDescriptor.compute.module = session_->shaderModuleHandle(good).get();
    computeDescriptor.compute.entryPoint = WGPUStringView{"main", 4};
    // Captures computeDescriptor by reference, so a later call uses whatever module the descriptor
    // holds by then. The result is empty after a timeout, which is why callers assert it before
    // reading.
    const auto computeAsync = [&] {
        std::optional<ComputePipelineAsyncResult> compute;
        session_->createComputePipelineAsync(computeDescriptor, {},
                                             [&](js_runtime::Realm&, ComputePipelineAsyncResult r) { compute = std::move(r); });
        EXPECT_TRUE(pumpUntil([&] { return compute.has_value(); }));
        return compute;
    };
    const auto compute = computeAsync();
    ASSERT_TRUE(compute);
    EXPECT_EQ(settledPipeline(*compute, "GPUComputePipeline"), expect("computePipelineAsync"));
    // Success must bring a token that is usable, not just a good status.
    EXPECT_TRUE(session_->isObjectLive(compute->pipeline));
    // Read before the device is destroyed, so the numbers cover one failed render pipeline and one
    // completed compute pipeline, with no render request outstanding.
    const GuestPipelinePreparationTelemetry counters = session_->pipelinePreparationTelemetry();
    EXPECT_EQ(counters.renderPipelineAsyncFailures, 1u);
    EXPECT_EQ(counters.renderPipelineAsyncPending, 0u);
    EXPECT_EQ(counters.computePipelineAsyncCompleted, 1u);

    // After destroy() both still settle, as a destroyed device answers.
    session_->destroyDevice();
    // Destroying through the session moves it to DeviceLost at once, so there is no pumping
    // between the call and the check.
    ASSERT_EQ(session_->state(), GuestGpuSessionState::DeviceLost);
    const Token lostModule = shader(source("compute"));
    // Replaces the module in the shared descriptor, so the second computeAsync() call builds on
    // one created after the loss.
    computeDescriptor.compute.module = session_->shaderModuleHandle(lostModule).get();
    std::optional<ShaderCompilationInfoResult> lostInfo;
    session_->shaderCompilationInfo(lostModule, [&](js_runtime::Realm&, ShaderCompilationInfoResult r) { lostInfo = std::move(r); });
    ASSERT_TRUE(pumpUntil([&] { return lostInfo.has_value(); }));
    // Reduces the status to two outcomes: success names the interface, anything else counts as an
    // abort.
    EXPECT_EQ(std::string(lostInfo->status == WGPUCompilationInfoRequestStatus_Success ? "GPUCompilationInfo" : "AbortError"),
              expect("lostCompilationInfo"));
    const auto lost = computeAsync();
    ASSERT_TRUE(lost);
    EXPECT_EQ(settledPipeline(*lost, "GPUComputePipeline"), expect("lostPipelineAsync"));
}

} // namespace
} // namespace tovarin::webgpu::testing
