#pragma once

// Texture sources: what kind of script object an upload reads, how its extent is read, the
// provider through which canvases and images are reached, why an upload falls back to CPU pixels
// and the counters the source roads change.

#include "tovarin/canvas_cmd/CanvasSourceBinding.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/webgl/generated/GlesTypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::webgl {

using generated::SourceImagePixels;
using generated::TexImageSource;
using generated::TexSourceStatus;

enum class TexSourceKind : std::uint8_t {
    canvasElement = 0,
    offscreenCanvas = 1,
    imageBitmap = 2,
    imageElement = 3,
    imageData = 4,
    videoElement = 5,
    videoFrame = 6,
};

// The kind of an interface name; names outside the table are image elements.
[[nodiscard]] TexSourceKind sourceKindFor(std::string_view name);
[[nodiscard]] constexpr bool canvasKind(TexSourceKind kind) {
    return kind == TexSourceKind::canvasElement || kind == TexSourceKind::offscreenCanvas;
}

// The object's "width" and "height" by ToNumber, when both are finite, above 0 and at most
// 2^31 - 1; truncated. Script exceptions propagate.
[[nodiscard]] std::optional<std::pair<std::int32_t, std::int32_t>> sourceExtent(js_runtime::Realm& realm,
                                                                                 const js_runtime::ValueHandle& object);

// Why an upload the GPU road could have taken went through CPU pixels; the names are the log keys.
enum class SourceFallback : std::uint8_t {
    none = 0,
    unsupportedFormat = 1,
    unsupportedContext = 2,
    unsupportedExtent = 3,
    unsupportedUnpack = 4,
    readUnavailable = 5,
    nativeAccessBusy = 6,
    ownerDestinationRejected = 7,
    ownerDestinationUnsupported = 8,
    ownerDestinationIncomplete = 9,
};
[[nodiscard]] std::string_view sourceFallbackName(SourceFallback reason);

// The counters of the texture-source roads, shared by a binding and everything that uploads for
// it; every field is changed by atomic adds from either thread.
struct SourceTransportCounters {
    using Counter = std::atomic<std::uint64_t>;
    std::atomic<const char*> ownerFailure{"none"};
    Counter readAttempts{0};
    std::atomic<const char*> status{"notAttempted"};
    std::atomic<std::uint8_t> lastReadFailure{3};
    std::atomic<std::uint8_t> lastReadFailureDetail{0};
    Counter sourceCpuUploads{0};
    Counter sourceCpuBytes{0};
    Counter sourceReadbackBytes{0};
    Counter sourceGpuCopies{0};
    Counter glLateFailureContextLosses{0};
    Counter sourceEndReadRejected{0};
    Counter sourceCleanupFailures{0};
    Counter sourceClosedBitmap{0};
    Counter sourceZeroExtent{0};
    Counter sourceNoImage{0};
    Counter sourceLostWebGl{0};
    Counter sourceLostDevice{0};
    Counter internalMakeCurrentCount{0};
    Counter internalMakeCurrentNanoseconds{0};
    Counter sourcePendingAccessHighWater{0};
    Counter sourceNativeHandleHighWater{0};
    Counter sourceGlImportHighWater{0};
    Counter sourceDetachedContextHighWater{0};
    Counter sourceQuarantineHighWater{0};
    std::array<Counter, 10> sourceFallbacks{};
    std::array<Counter, 15> glImportLostSources{};
    std::array<Counter, 15> webglSourceLost{};
};

// Raises a high-water mark among the counters to at least `value`.
inline void raiseHighWater(std::atomic<std::uint64_t>& mark, std::uint64_t value) {
    std::uint64_t seen = mark.load(std::memory_order_relaxed);
    while (seen < value && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// A provider's CPU read-back failed; taken as "producer failed".
struct CpuMaterializationFailure : std::exception {
    const char* what() const noexcept override { return "WebGL texture source read-back failed"; }
};

using SourceCaptureResult = std::variant<canvas_cmd::CanvasSourceBinding, canvas_cmd::ImageFailure>;
using SourceCpuResult = std::variant<std::shared_ptr<const image_loader::DecodedImage>, canvas_cmd::ImageFailure>;

// How source resolution reaches the realm's canvases and images (realm owner thread).
class TexSourceProvider {
public:
    virtual ~TexSourceProvider() = default;
    // Whether an image bitmap holds a canvas version; may keep the binding for the next capture.
    [[nodiscard]] virtual bool canvasBackedImageBitmap(const js_runtime::ValueHandle& bitmap) = 0;
    [[nodiscard]] virtual SourceCaptureResult capture(const js_runtime::ValueHandle& source) = 0;
    [[nodiscard]] virtual SourceCpuResult materializeCpu(const canvas_cmd::CanvasSourceBinding& binding,
                                                         const std::atomic<bool>* cancel) = 0;
    [[nodiscard]] virtual bool captureLost(const canvas_cmd::CanvasSourceBinding& binding) const = 0;
    // The decoded image of an image element, image bitmap or video element; null when none. A
    // closed bitmap throws the InvalidStateError "The ImageBitmap has been closed".
    [[nodiscard]] virtual std::shared_ptr<const image_loader::DecodedImage>
    decodedImage(const js_runtime::ValueHandle& source) = 0;
    // The raster state byte of a canvas: 0 no context, 1 2D, 2 WebGPU, 3 WebGL.
    [[nodiscard]] virtual std::uint8_t canvasMode(const js_runtime::ValueHandle& canvas) = 0;
};

// A provider's one-entry capture cache: the binding an image bitmap was found backed by, kept for
// the capture of that same object that follows; another object's capture leaves it in place.
// Realm owner thread.
class SourceCaptureCache {
public:
    explicit SourceCaptureCache(js_runtime::Realm* realm) : realm_(realm) {}
    void fill(const js_runtime::ValueHandle& value, canvas_cmd::CanvasSourceBinding binding);
    // The cached binding when `value` is strictly the cached object; the cache is then empty.
    [[nodiscard]] std::optional<canvas_cmd::CanvasSourceBinding> take(const js_runtime::ValueHandle& value);
    [[nodiscard]] bool empty() const { return !binding_; }

private:
    js_runtime::Realm* realm_;
    js_runtime::ValueHandle value_;
    std::optional<canvas_cmd::CanvasSourceBinding> binding_;
};

// Turns a GPU canvas version held by `source` into CPU pixels, or into a status (counted).
void materializeSourceCpu(TexImageSource& source, TexSourceProvider& provider, SourceTransportCounters* counters,
                          SourceFallback reason, const std::atomic<bool>* cancel);

// Reads the script object of `source` once into pixels, an image or a GPU canvas version (kept
// only when `gpuAllowed`), or a status; the value is emptied. Realm owner thread.
[[nodiscard]] TexImageSource resolveThreadedSource(js_runtime::Realm& realm, TexImageSource source,
                                                   TexSourceProvider* provider, bool gpuAllowed,
                                                   SourceTransportCounters* counters, SourceFallback reason,
                                                   const js_runtime::ValueHandle* sourceIdentity,
                                                   const std::atomic<bool>* cancel);

} // namespace tovarin::webgl
