#pragma once

// Shared by the module's two decoder groups: error helpers and the backings of the ArrayBuffers
// handed to script.

#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string_view>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::asset_decoders::detail {

// "AssetDecoders.meshopt: <code>: <message>" as a script error of `kind`.
[[noreturn]] void fail(js_runtime::NativeErrorKind kind, std::string_view code, std::string_view message);
// TypeError "INVALID_ARGUMENT".
[[noreturn]] void failInvalidArgument(std::string_view message);
// Error "AssetDecoders.ktx2: TRANSCODE_FAILED: <message>".
[[noreturn]] void throwTranscodeError(std::string_view message);

// Owns one decoded buffer (a meshopt output, or the pixels of one transcoded image moved out of
// its CpuImage); the ArrayBuffer made over it keeps it alive.
class DecodedBytesBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit DecodedBytesBacking(std::vector<std::uint8_t> bytes) noexcept : bytes(std::move(bytes)) {}
    std::uint8_t* data() override { return bytes.empty() ? nullptr : bytes.data(); }
    [[nodiscard]] std::size_t size() const override { return bytes.size(); }

private:
    std::vector<std::uint8_t> bytes;
};
using CpuImageBytesBacking = DecodedBytesBacking;

[[nodiscard]] js_runtime::ValueHandle makeMeshoptDecoder(js_runtime::Realm& realm);
// One realm's KTX2 transcodes, one after another off the realm's thread. The thread starts with
// the first job; stop() drops the queued jobs and joins it.
class TranscodeThread {
public:
    TranscodeThread() = default;
    TranscodeThread(const TranscodeThread&) = delete;
    TranscodeThread& operator=(const TranscodeThread&) = delete;
    ~TranscodeThread();
    void enqueue(std::function<void()> job);
    void stop();

private:
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

[[nodiscard]] js_runtime::ValueHandle makeKtx2Decoder(js_runtime::Realm& realm, std::shared_ptr<TranscodeThread> thread);

} // namespace tovarin::asset_decoders::detail
