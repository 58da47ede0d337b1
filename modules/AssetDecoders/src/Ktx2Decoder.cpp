// The `ktx2` group: one KTX2 texture to CPU images in one call, pixels handed over without a copy.

#include "AssetDecodersDetail.h"

#include "tovarin/js_runtime/Realm.h"
#include "tovarin/ktxcpu/KtxTranscode.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <span>
#include <string>

namespace tovarin::asset_decoders::detail {
namespace {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::ValueKind;

[[noreturn]] void failArgument(const std::string& detail) {
    throw NativeError(NativeErrorKind::TypeError, "AssetDecoders.ktx2: INVALID_ARGUMENT: " + detail);
}

bool flag(const CallFrame& frame, std::size_t index) { return index < frame.size() && frame.argument(index).toBoolean(); }

std::function<NativeValue(const CallFrame&)> makeNativeSeam() {
    return [](const CallFrame& frame) -> NativeValue {
        if (frame.size() == 0) failArgument("the native transcoder needs the KTX2 payload");
        const auto payload = frame.argument(0);
        if (payload.kind() != ValueKind::ArrayBuffer && payload.kind() != ValueKind::Object)
            failArgument("the KTX2 payload must be an ArrayBuffer or a view over one");
        js_runtime::BorrowedBytes bytes;
        try {
            bytes = payload.borrowBytes();
        } catch (const NativeError& error) {
            failArgument(std::string("the KTX2 payload cannot be read: ") + error.what());
        }
        const ktxcpu::FormatSupport support{flag(frame, 1), flag(frame, 2), flag(frame, 3)};
        auto result = ktxcpu::transcodeKtxToCpu(
            std::span<const std::uint8_t>(bytes.data, static_cast<std::size_t>(bytes.byteLength)), support);
        if (!result.ok()) throwTranscodeError(result.error());
        ktxcpu::CpuTexture& texture = result.value();
        if (texture.format == ktxcpu::CpuTextureFormat::Undefined)
            throwTranscodeError("the CPU transcoder produced no usable format");
        SPDLOG_INFO("KTX2 native transcode | format={} {}x{} levels={} faces={} bytes={} astcCalls={} duration_us={}",
                    ktxcpu::toString(texture.format), texture.baseWidth, texture.baseHeight, texture.numLevels,
                    texture.numFaces, texture.totalByteLength(), texture.astcCalls,
                    static_cast<std::int64_t>(texture.transcodeNanoseconds / 1000));
        auto& realm = *frame.realm();
        js_runtime::ValueHandle images = realm.createArray(texture.images.size());
        for (std::size_t i = 0; i < texture.images.size(); ++i) {
            ktxcpu::CpuImage& image = texture.images[i];
            js_runtime::ValueHandle object = realm.createObject();
            realm.setProperty(object, "level", static_cast<double>(image.level));
            realm.setProperty(object, "face", static_cast<double>(image.face));
            realm.setProperty(object, "width", static_cast<double>(image.width));
            realm.setProperty(object, "height", static_cast<double>(image.height));
            realm.setProperty(object, "bytes", realm.createExternalArrayBuffer(
                                                   std::make_shared<CpuImageBytesBacking>(std::move(image.bytes))));
            realm.setArrayElement(images, static_cast<unsigned long>(i), object);
        }
        js_runtime::ValueHandle out = realm.createObject();
        realm.setProperty(out, "format", std::string(ktxcpu::toString(texture.format)));
        realm.setProperty(out, "baseWidth", static_cast<double>(texture.baseWidth));
        realm.setProperty(out, "baseHeight", static_cast<double>(texture.baseHeight));
        realm.setProperty(out, "numLevels", static_cast<double>(texture.numLevels));
        realm.setProperty(out, "numFaces", static_cast<double>(texture.numFaces));
        realm.setProperty(out, "images", images);
        // The block format names no colour space: without these an sRGB texture would render dark.
        realm.setProperty(out, "srgb", texture.isSrgb);
        realm.setProperty(out, "premultipliedAlpha", texture.isPremultiplied);
        return NativeValue(out);
    };
}

} // namespace

js_runtime::ValueHandle makeKtx2Decoder(js_runtime::Realm& realm) {
    js_runtime::ValueHandle transcode = realm.createFunction("transcode", 4, makeNativeSeam());
    js_runtime::ValueHandle object = realm.createObject();
    realm.setProperty(object, "transcode", transcode);
    return object;
}

} // namespace tovarin::asset_decoders::detail
