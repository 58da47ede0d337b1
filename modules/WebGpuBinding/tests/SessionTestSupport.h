/*
 * Gives the session tests a fixture that builds a fresh session, drives asynchronous requests to
 * their end and wraps object creation in short helpers. The creation helpers return tokens, which
 * the later calls take; native handles are looked up only where a descriptor or Dawn call needs
 * one. startDevice() has to succeed before helpers that create GPU objects are of use. Work goes
 * through encoder() and submitEncoder(), and readBack() ends the frame to bring the resulting
 * bytes back.
 */
#pragma once

// One GPU host on the software Vulkan driver for the whole test program, and a realm per test.

#include "GuestGpuSessionImpl.h"
#include "rhi/GpuHost.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::webgpu::testing {

inline rhi::GpuHost& sharedHost() {
    // Runs once, on the first call. The driver variable is set before the host is constructed, so
    // that the Vulkan loader finds it, and the final 0 leaves a value already in the environment
    // untouched.
    static rhi::GpuHost* host = [] {
        ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
        rhi::detail::GpuHostSettings settings;
        settings.pipelineCache = false;
        return new rhi::GpuHost(settings); // lives to the end of the program, as in the player
    }();
    return *host;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        js_runtime::RealmOptions options;
        options.name = "game:webgpu";
        realm_ = runtime_.createRealm(options);
        session_ = makeSession();
    }
    // The session goes first because it was created with a reference to the realm.
    void TearDown() override {
        session_.reset();
        realm_.reset();
    }

    std::shared_ptr<GuestGpuSession> makeSession() {
        // The sink captures the fixture, so a session made here must not outlive the test.
        return GuestGpuSession::create(sharedHost(), *realm_,
                                       [this](const SessionDiagnostic& d) { diagnostics_.push_back(d); });
    }
    GuestGpuSession::Impl& impl() { return session_->impl(); }
    // The token of a new ordinary object of the given record kind.
    template <typename R> js_runtime::NativeObjectToken add(InterfaceTag tag, R record = {}) {
        // Fills a slot straight from the record, without the session's create calls, so an object
        // can be registered with no native handle behind it.
        return impl().tokenFor(impl().allocateSlot(tag, std::move(record)));
    }
    // Pumps the library and the realm until `done` or a generous deadline.
    template <typename F> bool pumpUntil(F done) {
        // The condition is tested before the clock, so one that already holds returns true without
        // pumping. Otherwise the wait gives up after 20 seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            session_->processEvents();
            (void)realm_->drainMailbox();
        }
        return true;
    }
    // A guest device through the session's own request; false when none came.
    bool startDevice() {
        std::optional<GuestDeviceRequestResult> made;
        session_->requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult r) { made = std::move(r); });
        // The short circuit keeps the status from being read when the pump ran out of time and
        // `made` is empty.
        return pumpUntil([&] { return made.has_value(); }) && made->status == 0;
    }
    js_runtime::NativeObjectToken buffer(std::uint64_t size, std::uint64_t usage, std::string label = {}) {
        return session_->createBuffer({std::move(label), size, usage, false});
    }
    js_runtime::NativeObjectToken shader(std::string_view code) {
        WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
        // The view and the chained struct point at the caller's text and at this frame, so they
        // need to live only until the create call returns. The explicit length means the text
        // needs no terminator.
        wgsl.code = WGPUStringView{code.data(), code.size()};
        WGPUShaderModuleDescriptor descriptor = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
        descriptor.nextInChain = &wgsl.chain;
        return session_->createShaderModule(descriptor, {});
    }
    // An RGBA8 render pipeline over the module's "vs" and "fs", with at most one vertex buffer.
    js_runtime::NativeObjectToken renderPipeline(js_runtime::NativeObjectToken module, WGPUPrimitiveTopology topology,
                                                 const WGPUVertexBufferLayout* vertexBuffer = nullptr) {
        WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
        target.format = WGPUTextureFormat_RGBA8Unorm;
        WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
        fragment.module = session_->shaderModuleHandle(module).get();
        fragment.entryPoint = WGPUStringView{"fs", 2};
        fragment.targetCount = 1;
        fragment.targets = &target;
        WGPURenderPipelineDescriptor descriptor = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
        // One module serves both stages, so it must contain both entry points. No pipeline layout
        // is set, which leaves it to be derived from the shaders.
        descriptor.vertex.module = fragment.module;
        descriptor.vertex.entryPoint = WGPUStringView{"vs", 2};
        // The count follows the pointer: null means no vertex buffers.
        descriptor.vertex.bufferCount = vertexBuffer != nullptr ? 1 : 0;
        descriptor.vertex.buffers = vertexBuffer;
        descriptor.primitive.topology = topology;
        descriptor.fragment = &fragment;
        return session_->createRenderPipeline(descriptor, {});
    }
    js_runtime::NativeObjectToken encoder() { return session_->createCommandEncoder(WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT, {}); }
    // Finishes the encoder and submits its command buffer the way the binding does; false when refused.
    bool submitEncoder(js_runtime::NativeObjectToken encoder) {
        const js_runtime::NativeObjectToken commands =
            session_->finishCommandEncoder(encoder, WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT, {});
        WGPUCommandBuffer native = nullptr;
        if (!session_->commandBufferForSubmit(commands, native)) {
            // A refused command buffer never reaches submit(), so it is retired here.
            session_->retireCommandBuffers({&commands, 1});
            return false;
        }
        session_->submit(session_->queueToken(), {&commands, 1}, {&native, 1});
        return true;
    }
    // `size` bytes of `source` through a mappable copy, after the frame's submission.
    std::vector<std::uint8_t> readBack(js_runtime::NativeObjectToken source, std::uint64_t size) {
        // A MapRead buffer may have no usage besides CopyDst, so the source is copied and not
        // mapped itself. The source therefore needs CopySrc.
        const js_runtime::NativeObjectToken readback = buffer(size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
        const js_runtime::NativeObjectToken copy = encoder();
        session_->commandEncoderCopyBufferToBuffer(copy, source, 0, readback, 0, size);
        submitEncoder(copy);
        // Sends out the batched submissions, the copy above among them, before the map is
        // requested; the mapped bytes then include that work.
        session_->endFrame();
        std::optional<MapAsyncResult> mapped;
        session_->mapBufferAsync(readback, WGPUMapMode_Read, 0, size,
                                 [&](js_runtime::Realm&, MapAsyncResult r) { mapped = std::move(r); });
        // A timeout and a failed map both give an empty vector, so callers must check the size
        // before indexing.
        if (!pumpUntil([&] { return mapped.has_value(); }) || mapped->status != WGPUMapAsyncStatus_Success) {
            return {};
        }
        const auto* data =
            static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(session_->bufferHandle(readback).get(), 0, size));
        // Copied before the unmap, which invalidates the mapped pointer.
        std::vector<std::uint8_t> bytes(data, data + size);
        (void)session_->unmapBuffer(readback);
        return bytes;
    }
    [[nodiscard]] std::string lastMessage() const { return diagnostics_.empty() ? "" : diagnostics_.back().message; }

    // Members are destroyed in reverse order, so the runtime outlives the realm, and diagnostics_
    // outlives the session that reports into it.
    js_runtime::JsRuntime runtime_{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm_;
    std::vector<SessionDiagnostic> diagnostics_;
    std::shared_ptr<GuestGpuSession> session_;
};

} // namespace tovarin::webgpu::testing
