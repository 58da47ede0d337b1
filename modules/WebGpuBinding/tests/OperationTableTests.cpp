// The operation table of tests/oracle/record.mjs run through the session, against the outcomes Dawn
// for Node recorded on the same driver: how each request settles and the bytes read back.

#include "SessionTestSupport.h"

#include "rhi/RenderDevice.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <optional>

namespace tovarin::webgpu::testing {
namespace {

using Token = js_runtime::NativeObjectToken;
using Impl = GuestGpuSession::Impl;

// How the script would see each result settle.
std::string settled(const PopErrorScopeResult& r) {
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
    default:
        return "GPUInternalError";
    }
}
std::string settled(const QueueWorkDoneResult& r) {
    return r.status == WGPUQueueWorkDoneStatus_Success ? "resolved" : "OperationError";
}
std::string settled(const MapAsyncResult& r) {
    switch (r.status) {
    case WGPUMapAsyncStatus_Success:
        return "resolved";
    case WGPUMapAsyncStatus_Aborted:
        return "AbortError";
    default:
        return "OperationError";
    }
}

class OperationTableTest : public SessionTest {
protected:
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
    ASSERT_TRUE(file) << "recorded by tests/oracle/record.mjs";
    const nlohmann::json recorded = nlohmann::json::parse(file);
    const nlohmann::json& expect = recorded.at("cases");
    const std::vector<std::uint8_t> bytes = recorded.at("bytes").get<std::vector<std::uint8_t>>();

    std::optional<GuestDeviceRequestResult> made;
    session_->requestDevice({}, [&](js_runtime::Realm&, GuestDeviceRequestResult r) { made = r; });
    ASSERT_TRUE(pumpUntil([&] { return made.has_value(); }));
    ASSERT_EQ(made->status, 0u) << made->message;

    session_->pushErrorScope(WGPUErrorFilter_Validation);
    EXPECT_EQ(popScope(), expect.at("cleanScope"));
    session_->pushErrorScope(WGPUErrorFilter_Validation);
    WGPUBufferDescriptor bad = WGPU_BUFFER_DESCRIPTOR_INIT;
    bad.size = 4;
    bad.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_MapWrite;
    wgpuBufferRelease(wgpuDeviceCreateBuffer(device(), &bad));
    EXPECT_EQ(popScope(), expect.at("validationScope"));
    EXPECT_EQ(popScope(), expect.at("emptyScopeStack"));
    EXPECT_EQ(workDone(), expect.at("workDone"));

    const Token readback = buffer(16, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    wgpuQueueWriteBuffer(session_->nativeDeviceForTesting()->getWGPUQueue().get(),
                         session_->bufferHandle(readback).get(), 0, bytes.data(), bytes.size());
    std::vector<std::uint8_t> read;
    const std::string mapped = await<MapAsyncResult>([&](auto cb) {
        session_->mapBufferAsync(readback, WGPUMapMode_Read, 8, WGPU_WHOLE_MAP_SIZE,
                                 [&, cb](js_runtime::Realm& realm, MapAsyncResult r) {
                                     if (r.status == WGPUMapAsyncStatus_Success) {
                                         const auto* data = static_cast<const std::uint8_t*>(
                                             wgpuBufferGetConstMappedRange(session_->bufferHandle(readback).get(), 8, 8));
                                         read.assign(data, data + 8);
                                     }
                                     cb(realm, r);
                                 });
    });
    EXPECT_EQ(mapped, expect.at("mapRead").at("settled"));
    EXPECT_EQ(read, expect.at("mapRead").at("bytes").get<std::vector<std::uint8_t>>());

    // After the device is destroyed every request still settles, as a destroyed device answers.
    const Token kept = buffer(16, WGPUBufferUsage_MapRead);
    session_->nativeDeviceForTesting()->destroy();
    ASSERT_TRUE(pumpUntil([&] { return session_->state() == GuestGpuSessionState::DeviceLost; }));
    session_->pushErrorScope(WGPUErrorFilter_Validation);
    EXPECT_EQ(popScope(), expect.at("lostScope"));
    EXPECT_EQ(workDone(), expect.at("lostWorkDone"));
    EXPECT_EQ(await<MapAsyncResult>([&](auto cb) { session_->mapBufferAsync(kept, WGPUMapMode_Read, 0, 16, cb); }),
              expect.at("lostMap"));
}

} // namespace
} // namespace tovarin::webgpu::testing
