#pragma once

// Shared by the module's two decoder groups: error helpers and the backings of the ArrayBuffers
// handed to script.

#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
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
[[nodiscard]] js_runtime::ValueHandle makeKtx2Decoder(js_runtime::Realm& realm);

} // namespace tovarin::asset_decoders::detail
