/*
 * Gives a realm's compression script four native functions, create, push, finish and release, over
 * the codecs held in the realm's module state. They are set on a bootstrap object that is
 * published as a global just before the prelude is evaluated. A codec is known to script by its
 * number only, and each later call looks it up again by that number. Results go back as plain
 * objects whose chunks are array buffers over the codec's own output bytes, not further copies.
 */
#include "tovarin/web_streams/WebStreamsHostModule.h"

#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>
#include <cmath>
#include <string>

namespace tovarin::web_streams {
namespace {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

constexpr std::array<std::string_view, 1> kCompressionDependencies{WebStreamsHostModule::ModuleName};

// Owns one output chunk; the realm keeps it as long as the ArrayBuffer over it.
class ChunkBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit ChunkBacking(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint8_t* data() override { return bytes_.data(); }
    std::size_t size() const override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

std::uint32_t idArgument(const CallFrame& frame) {
    if (frame.size() < 1 || frame.argument(0).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, "Invalid compression codec id");
    }
    const double value = frame.argument(0).number();
    // The range test is written as a negation so that NaN, which fails both comparisons, is
    // refused too. The floor test refuses fractions such as 1.5, and the upper bound keeps the
    // cast to 32 bits exact.
    if (!(value >= 1 && value <= 4294967295.0) || std::floor(value) != value) {
        throw NativeError(NativeErrorKind::TypeError, "Invalid compression codec id");
    }
    return static_cast<std::uint32_t>(value);
}

// Moves each chunk into its own backing, which leaves the result's vectors spent. A codec error
// becomes the object's "error" string rather than an exception, so chunks made before the error
// still reach the script; without an error the property is null.
NativeValue toNative(Realm& realm, WebCompressionResult&& result) {
    const ValueHandle object = realm.createNullPrototypeObject();
    const ValueHandle chunks = realm.createArray(result.chunks.size());
    for (std::size_t i = 0; i < result.chunks.size(); ++i) {
        realm.setArrayElement(chunks, i,
                              realm.createExternalArrayBuffer(std::make_shared<ChunkBacking>(std::move(result.chunks[i]))));
    }
    realm.setProperty(object, "chunks", chunks);
    realm.setProperty(object, "error", result.error.empty() ? NativeValue(nullptr) : NativeValue(result.error));
    realm.setProperty(object, "ended", NativeValue(result.ended));
    return object;
}

} // namespace

std::span<const std::string_view> WebCompressionHostModule::dependencies() const { return kCompressionDependencies; }

std::unique_ptr<js_runtime::HostModuleState> WebCompressionHostModule::install(Realm& realm) const {
    auto state = std::make_unique<WebCompressionRealmState>();
    const js_runtime::HostModuleStateSlot slot = realm.hostModuleStateSlot(ModuleName);
    // Looks the state up through the calling realm each time instead of capturing a pointer to it.
    // The state is handed over only when install returns, so the prelude must not need a codec
    // while it is being evaluated.
    const auto codecs = [slot](Realm& owner) -> WebCompressionRealmState& {
        return owner.hostModuleState<WebCompressionRealmState>(slot);
    };
    const ValueHandle bootstrap = realm.createObject();
    realm.setProperty(bootstrap, "create", realm.createFunction("compressionCreate", 2, [codecs](const CallFrame& frame) {
        if (frame.size() < 2) {
            throw NativeError(NativeErrorKind::TypeError, "Codec arguments missing");
        }
        const std::string kind = frame.argument(0).toString();
        std::string format = frame.argument(1).toString();
        // Any kind other than "compress" makes a decompressor. The id travels as a double, which
        // holds every 32-bit integer exactly.
        return NativeValue(static_cast<double>(codecs(*frame.realm()).create(kind == "compress", std::move(format))));
    }));
    realm.setProperty(bootstrap, "push", realm.createFunction("compressionPush", 2, [codecs](const CallFrame& frame) {
        if (frame.size() < 2) {
            throw NativeError(NativeErrorKind::TypeError, "Codec input missing");
        }
        WebCompressionCodec& codec = codecs(*frame.realm()).get(idArgument(frame));
        // The bytes are only borrowed, so push consumes them at once, and the realm is not used
        // again until toNative builds the result.
        const js_runtime::BorrowedBytes bytes = frame.argument(1).borrowBytes();
        WebCompressionResult result =
            codec.push(std::span<const std::uint8_t>(bytes.data, static_cast<std::size_t>(bytes.byteLength)));
        return toNative(*frame.realm(), std::move(result));
    }));
    realm.setProperty(bootstrap, "finish", realm.createFunction("compressionFinish", 1, [codecs](const CallFrame& frame) {
        // Finishing leaves the codec in the table; it goes when script releases its id or the
        // module is torn down.
        WebCompressionCodec& codec = codecs(*frame.realm()).get(idArgument(frame));
        return toNative(*frame.realm(), codec.finish());
    }));
    realm.setProperty(bootstrap, "release", realm.createFunction("compressionRelease", 1, [codecs](const CallFrame& frame) {
        codecs(*frame.realm()).release(idArgument(frame));
        return NativeValue();
    }));
    realm.setGlobal("__webCompressionBootstrap", bootstrap);
    (void)realm.evaluate(detail::webCompressionPrelude(), std::string(detail::webCompressionPreludeSourceUrl()));
    return state;
}

void WebCompressionHostModule::teardown(Realm&, js_runtime::HostModuleState& state) const {
    // Destroys the codecs that script never released, and with them their zlib memory.
    static_cast<WebCompressionRealmState&>(state).releaseAll();
}

} // namespace tovarin::web_streams
