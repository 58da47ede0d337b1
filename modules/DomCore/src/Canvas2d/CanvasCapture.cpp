/*
 * Reads canvases, image elements, ImageBitmaps and ImageData as decoded pixels or as source
 * bindings for the canvas executor. A canvas read asks the script for the registered handle, finds
 * its record under a lock, settles a GPU failure, then takes pixels from the GPU client or, after
 * a flush, from the CPU raster. Script hooks run with the realm mutex released, so hooks are
 * copied out under it and the realm state is looked up again afterwards. General image lookups try
 * bitmaps first, then the imageSource hook, then canvases. captureSource and resolveImageSource
 * answer refusals with an ImageFailure, where the pixel readers throw or return null.
 */
#include "Canvas2d/CanvasCapture.h"

#include "Canvas2d/CanvasNativeNames.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "DomCoreRealmControl.h"
#include "Images/ImageBitmaps.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <variant>

namespace tovarin::dom_core {

namespace {

// The executor's answers as the realm state hands them on.
template <typename T> std::variant<T, canvas_cmd::ImageFailure> asVariant(canvas_cmd::ImageResult<T> result) {
    // Success moves the value out of the by-value result, so pixels or bindings held in it are not
    // copied; otherwise the failure code becomes the variant's other alternative.
    if (result.has_value()) {
        return std::move(result).value();
    }
    return result.error();
}

constexpr std::size_t kCanvasSourceHandleHook = detail::hookIndex("canvasSourceHandle");
constexpr std::size_t kImageWeakDerefHook = detail::hookIndex("imageWeakDeref");

// The emptiness test must come first: it short-circuits, so the realm is never asked for the kind
// of an empty handle.
bool callable(js_runtime::Realm& realm, const ValueHandle& hook) {
    return !hook.empty() && realm.kind(hook) == ValueKind::Function;
}

// The record registered with `handle`, by strict equality.
std::pair<std::uint64_t, CanvasRasterRecord*> recordWithElement(RealmControl& control,
                                                                const ValueHandle& handle) {
    // A linear scan, because records are keyed by identity and not by script object. The returned
    // pointer aims into control.canvas.records, so it may be used only while the lock that guards
    // the records is held.
    for (auto& [identity, record] : control.canvas.records) {
        if (control.realm->strictlyEquals(record.element, handle)) {
            return {identity, &record};
        }
    }
    // A miss gives identity 0 and a null record; callers test the pointer, not the identity.
    return {0, nullptr};
}

// Later drawing can change a record's raster in place, so a snapshot needs pixels of its own.
std::shared_ptr<const image_loader::DecodedImage> copyOf(const image_loader::DecodedImage& raster) {
    return std::make_shared<const image_loader::DecodedImage>(raster);
}

// The handle the script registered for `source` as a canvas, or `source` itself.
ValueHandle registeredHandle(RealmControl& control, const ValueHandle& source) {
    // The fallback lets a caller pass the registered element itself: with no hook, or a non-object
    // answer, the record search simply compares `source`.
    ValueHandle handle = canvasSourceHandle(control, source);
    return handle.empty() ? source : handle;
}

[[noreturn]] void throwZeroExtent() {
    throw NativeError(NativeErrorKind::InvalidStateError, "The canvas has zero width or height");
}

} // namespace

ValueHandle canvasSourceHandle(RealmControl& control, const ValueHandle& source) {
    ValueHandle hook;
    {
        // The lock covers just the state checks and the copy of the hook. It ends before the call
        // below, because the hook is script and must not run under the realm mutex.
        std::lock_guard lock(control.mutex);
        if (!control.open || control.realm == nullptr) {
            return {};
        }
        if (!control.realm->ownsCurrentThread()) {
            throw std::logic_error("Canvas source handles must be read on the realm owner thread");
        }
        hook = control.hooks[kCanvasSourceHandleHook];
    }
    if (!callable(*control.realm, hook)) {
        return {};
    }
    const std::array<NativeValue, 1> arguments{source};
    ValueHandle handle = control.realm->call(hook, arguments);
    const ValueKind kind = control.realm->kind(handle);
    // A primitive answer such as undefined or a number cannot be a registered element, so it
    // becomes an empty handle, which registeredHandle takes as "use the source itself".
    return kind == ValueKind::Object || kind == ValueKind::Function ? handle : ValueHandle();
}

std::shared_ptr<const image_loader::DecodedImage> snapshotCanvas(RealmControl& control,
                                                                 const ValueHandle& handle) {
    auto [identity, found] = recordWithElement(control, handle);
    if (found == nullptr) {
        return nullptr;
    }
    CanvasRasterRecord& record = *found;
    // This test stands before the raster check, so such a record yields null rather than the
    // NotSupportedError below.
    if (record.svgCanvas != 0 && record.svgOnGpu == 0) {
        return nullptr;
    }
    if (!record.raster) {
        throw NativeError(
            NativeErrorKind::NotSupportedError,
            "External canvas images require a 2D context; WebGPU canvas readback is unsupported");
    }
    // Settling can take the canvas off the GPU, so canvasOnGpu must be asked after it and not
    // before.
    settleFailedCanvas(control, identity, record);
    if (canvasOnGpu(control, record)) {
        const std::shared_ptr<const image_loader::DecodedImage> snapshot =
            underCanvasErrors([&] { return control.canvas.gpu->snapshotForDemotion(identity); });
        // The readback may itself reveal a failure. The record is settled and asked again: if it
        // is still on the GPU the snapshot counts, and if it has left, the snapshot is dropped and
        // the CPU raster is copied instead.
        settleFailedCanvas(control, identity, record);
        if (canvasOnGpu(control, record)) {
            if (!snapshot || snapshot->width == 0 || snapshot->height == 0) {
                throwZeroExtent();
            }
            return snapshot;
        }
        return copyOf(*record.raster);
    }
    // Drawing still pending for a CPU canvas has to land in the raster before its size and pixels
    // are read.
    flushCanvas(control, record);
    if (record.raster->width == 0 || record.raster->height == 0) {
        throwZeroExtent();
    }
    return copyOf(*record.raster);
}

std::shared_ptr<const image_loader::DecodedImage>
canvasDrawableImage(const std::shared_ptr<RealmControl>& control, const ValueHandle& handle,
                    std::uint64_t variantIdentity, bool toGpuCanvas) {
    // These are copied out under the mutex so that the weak reference can be resolved by a script
    // call after the mutex is released.
    ValueHandle weakElement;
    ValueHandle deref;
    std::shared_ptr<const image_loader::DecodedImage> image;
    {
        std::lock_guard lock(control->mutex);
        if (!control->open || control->realm == nullptr) {
            return nullptr;
        }
        if (!control->realm->ownsCurrentThread()) {
            throw std::logic_error("Decoded image handles must be read on the realm owner thread");
        }
        // Identity 0 marks an image bitmap, which is looked up by its handle; another number names
        // an entry in images.sources, which must exist and have kind 0.
        if (variantIdentity == 0) {
            // An image bitmap: its own pixels.
            image = imageBitmapPixels(*control->realm, *control, handle);
            if (!image) {
                throw NativeError(NativeErrorKind::TypeError, "Canvas drawImage requires an image source");
            }
        }
        // For identity 0 the iterator is just a placeholder; each use of it below is guarded by
        // variantIdentity != 0.
        const auto found = variantIdentity == 0 ? control->images.sources.end()
                                                : control->images.sources.find(variantIdentity);
        if (variantIdentity != 0 && (found == control->images.sources.end() || found->second.kind != 0)) {
            throw NativeError(NativeErrorKind::TypeError, "Canvas drawImage requires an image source");
        }
        if (variantIdentity != 0) {
            weakElement = found->second.weakElement;
            image = found->second.image;
            deref = control->hooks[kImageWeakDerefHook];
        }
    }
    js_runtime::Realm& realm = *control->realm;
    // An element's identity must be its own.
    const std::array<NativeValue, 1> arguments{weakElement};
    // The number and the handle arrive separately, so they are checked against each other. If
    // identity 7 was registered for element A and the call passes element B, the hook returns A,
    // the strict comparison fails and the call ends in a TypeError. The order of the tests keeps
    // the hook from being called with an empty weak handle or when it is not a function.
    if (variantIdentity != 0 && (weakElement.empty() || !callable(realm, deref) ||
                                 !realm.strictlyEquals(realm.call(deref, arguments), handle))) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas drawImage requires an image source");
    }
    // Reached with no image just for elements, since a bitmap without pixels has already thrown a
    // TypeError above.
    if (!image) {
        throw NativeError(NativeErrorKind::InvalidStateError,
                          "The image's decoded pixels were released while the image was not connected to the "
                          "document; reattach or reload it");
    }
    const auto refuse = [] {
        throw NativeError(NativeErrorKind::InvalidStateError,
                          "Canvas drawImage requires straight-alpha sRGB RGBA8 pixels");
    };
    // Float pixels are refused for both destinations; the conversion below works on four bytes per
    // pixel.
    if (image->format == image_loader::DecodedPixelFormat::Rgba32Float) {
        refuse();
    }
    // Straight-alpha pixels are shared as they are, with no copy.
    if (!image->premultipliedAlpha) {
        return image;
    }
    if (!toGpuCanvas) {
        refuse();
    }
    // The decoded image is const and may be shared with its source entry, so the conversion works
    // on a copy.
    auto straight = std::make_shared<image_loader::DecodedImage>(*image);
    straight->premultipliedAlpha = false;
    std::uint8_t* p = reinterpret_cast<std::uint8_t*>(straight->pixels.data());
    // The bound i + 3 < size leaves out an incomplete pixel at the end, so no read or write passes
    // the buffer.
    for (std::size_t i = 0; i + 3 < straight->pixels.size(); i += 4) {
        const unsigned a = p[i + 3];
        // A fully transparent pixel has no recoverable colour and would divide by zero below, so
        // its colour bytes are set to 0.
        if (a == 0) {
            p[i] = p[i + 1] = p[i + 2] = 0;
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            // Divides by alpha, with a / 2 added to round to nearest. For colour 64 and alpha 128:
            // (64 * 255 + 64) / 128 = 128. A colour byte above its alpha would pass 255, as 200
            // with alpha 100 gives 510, so the result is clamped before it is narrowed to a byte.
            p[i + c] = static_cast<std::uint8_t>(std::min(255U, (p[i + c] * 255U + a / 2) / a));
        }
    }
    return straight;
}

// The size test guards the argument access that follows it. A missing or non-numeric argument is a
// TypeError, while a number that cannot be an identity is a RangeError.
std::uint64_t canvasImageIdentity(const CallFrame& frame) {
    if (frame.size() <= 2 || frame.argument(2).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, "Image identity must be numeric");
    }
    const double value = frame.argument(2).number();
    // The range test is negated so that NaN, which fails both comparisons, is refused too. 2.5 is
    // refused because truncation gives 2; up to 2^53 - 1 a double holds each whole number exactly,
    // so the cast below loses nothing.
    if (!(value >= 0.0 && value <= 9007199254740991.0) || std::trunc(value) != value) {
        throw NativeError(NativeErrorKind::RangeError, "Image identity is outside the safe integer range");
    }
    return static_cast<std::uint64_t>(value);
}

ValueHandle DomCoreRealmState::canvasRecordHandle(const ValueHandle& canvas) const {
    return registeredHandle(*control_, canvas);
}

CanvasRasterState DomCoreRealmState::canvasRasterState(const ValueHandle& source) const {
    RealmControl& control = *control_;
    {
        // Checks the thread before any script is called and releases the mutex again, since
        // registeredHandle locks it and runs a hook.
        std::lock_guard lock(control.mutex);
        if (!control.open || control.realm == nullptr) {
            return {};
        }
        if (!control.realm->ownsCurrentThread()) {
            throw std::logic_error("Canvas raster state must be read on the realm owner thread");
        }
    }
    const ValueHandle handle = registeredHandle(control, source);
    const CanvasCallLock lock(control_);
    // The hook ran between the two locks and the realm may have closed meanwhile, so the earlier
    // check no longer counts.
    if (!control.open) {
        return {};
    }
    auto [identity, found] = recordWithElement(control, handle);
    if (found == nullptr) {
        return {};
    }
    CanvasRasterRecord& record = *found;
    settleFailedCanvas(control, identity, record);
    // A record without a raster skips the readback and ends in the answer with size 0 and no
    // pixels below.
    if (canvasOnGpu(control, record) && record.raster) {
        const std::shared_ptr<const image_loader::DecodedImage> snapshot =
            underCanvasErrors([&] { return control.canvas.gpu->snapshotForDemotion(identity); });
        settleFailedCanvas(control, identity, record);
        if (canvasOnGpu(control, record) && snapshot) {
            // Size and revision come from the snapshot, not from the record, so they describe
            // exactly the pixels handed out with them.
            return {identity, record.mode, snapshot->width, snapshot->height, snapshot->revision, snapshot};
        }
    }
    flushCanvas(control, record);
    if (!record.raster) {
        return {identity, record.mode, 0, 0, 0, nullptr};
    }
    // Hands on the record's raster pointer without copying the pixels, unlike snapshotCanvas.
    return {identity,     record.mode, record.raster->width, record.raster->height, record.raster->revision,
            record.raster};
}

CanvasCaptureResult DomCoreRealmState::captureSource(const ValueHandle& source,
                                                     canvas_cmd::CaptureLifetime lifetime) const {
    RealmControl& control = *control_;
    {
        std::lock_guard lock(control.mutex);
        // A closed realm and a wrong thread get the same failure value here; canvasRasterState
        // throws for the wrong thread.
        if (!control.open || control.realm == nullptr || !control.realm->ownsCurrentThread()) {
            return canvas_cmd::ImageFailure::UnknownVersion;
        }
    }
    const ValueHandle handle = registeredHandle(control, source);
    const CanvasCallLock lock(control_);
    if (!control.open) {
        return canvas_cmd::ImageFailure::UnknownVersion;
    }
    auto [identity, found] = recordWithElement(control, handle);
    // Just mode 1 records with a raster can be captured. The null test leads, so the later
    // conditions may read the record.
    if (found == nullptr || found->mode != 1 || !found->raster ||
        (found->svgCanvas != 0 && found->svgOnGpu == 0)) {
        return canvas_cmd::ImageFailure::UnknownVersion;
    }
    CanvasRasterRecord& record = *found;
    settleFailedCanvas(control, identity, record);
    if (canvasOnGpu(control, record)) {
        // The executor's answer, success or failure, stands only if the canvas is still on the GPU
        // after settling. Otherwise it is dropped and the capture is made from the CPU raster
        // below.
        CanvasCaptureResult answer = asVariant(control.canvas.gpu->captureSource(identity, lifetime));
        settleFailedCanvas(control, identity, record);
        if (canvasOnGpu(control, record)) {
            return answer;
        }
    }
    flushCanvas(control, record);
    if (record.raster->format == image_loader::DecodedPixelFormat::Rgba32Float) {
        return canvas_cmd::ImageFailure::UnsupportedFormat;
    }
    // The binding can outlive this call and later drawing, so it owns a copy of the raster.
    auto copy = std::make_shared<const image_loader::DecodedImage>(*record.raster);
    canvas_cmd::CanvasSourceBinding binding;
    // The realm id is part of the identity, so equal record numbers in two realms stay distinct.
    binding.identity = {control.generation.realmId, identity};
    binding.generation = record.generation;
    binding.sequenceKind = 1;
    // The revision is read from the copy, so sequence and pixels belong to the same state of the
    // canvas.
    binding.sequence = copy->revision;
    binding.source = canvas_cmd::CpuSource{copy, !copy->premultipliedAlpha, false};
    return binding;
}

// Takes the cheapest road first: a CPU binding already holds its pixels, a GPU binding may hold
// them, and just the remaining case asks the GPU client. `cancel` matters to that last case alone.
CanvasPixelsResult DomCoreRealmState::materializeCpu(const canvas_cmd::CanvasSourceBinding& binding,
                                                     const std::atomic<bool>* cancel) const noexcept {
    if (const auto* cpu = std::get_if<canvas_cmd::CpuSource>(&binding.source)) {
        return cpu->pixels;
    }
    const auto& gpuSource = std::get<canvas_cmd::GpuSource>(binding.source);
    if (gpuSource.pixels) {
        return gpuSource.pixels;
    }
    try {
        std::shared_ptr<canvas_cmd::Executor::Client> client;
        {
            // The shared pointer is copied under the mutex and used after it is released: the copy
            // keeps the client alive while materialization runs without blocking the realm.
            std::lock_guard lock(control_->mutex);
            client = control_->canvas.gpu;
        }
        if (!client) {
            return canvas_cmd::ImageFailure::DeviceLost;
        }
        // The function is noexcept, so an exception leaving it would end the process; the handler
        // below turns it into ProducerFailed.
        return asVariant(client->materializeCpu(binding, cancel));
    } catch (...) {
        return canvas_cmd::ImageFailure::ProducerFailed;
    }
}

// A CPU binding owns its pixels and cannot be lost. For a GPU binding the client decides, and with
// no client left the capture counts as lost.
bool DomCoreRealmState::captureLost(const canvas_cmd::CanvasSourceBinding& binding) const {
    if (!std::holds_alternative<canvas_cmd::GpuSource>(binding.source)) {
        return false;
    }
    std::shared_ptr<canvas_cmd::Executor::Client> client;
    {
        std::lock_guard lock(control_->mutex);
        client = control_->canvas.gpu;
    }
    return client ? client->captureLost(binding) : true;
}

} // namespace tovarin::dom_core

namespace tovarin::dom_core {

namespace {

constexpr std::size_t kImageSourceHook = detail::hookIndex("imageSource");

// What the script's imageSource hook tells of a value (owner thread, without the realm mutex).
struct ScriptImageSource {
    // None means that no hook recognised the value or the realm is closed; Other means an image
    // source that is neither an image element nor ImageData.
    enum class Kind { None, Image, ImageData, Other } kind = Kind::None;
    std::uint64_t identity = 0; // an image element's, 0 before it is decoded
    std::shared_ptr<const image_loader::DecodedImage> pixels; // an ImageData's copy
};

// The type of the hook's answer carries the meaning: a number is an image identity, a boolean
// another image source, an array-like object an ImageData, and the rest nothing. The hook is
// copied under the mutex and called without it.
ScriptImageSource scriptImageSource(RealmControl& control, const ValueHandle& value) {
    ValueHandle hook;
    {
        std::lock_guard lock(control.mutex);
        if (!control.open || control.realm == nullptr) {
            return {};
        }
        hook = control.hooks[kImageSourceHook];
    }
    js_runtime::Realm& realm = *control.realm;
    if (!callable(realm, hook)) {
        return {};
    }
    const std::array<NativeValue, 1> arguments{value};
    const js_runtime::ScopedValue scoped = realm.callScoped(hook, arguments);
    // The view refers to the scoped value, so `scoped` has to stay alive until the switch is done.
    const js_runtime::ValueView answer = scoped.view();
    ScriptImageSource source;
    switch (answer.kind()) {
    case ValueKind::Number:
        source.kind = ScriptImageSource::Kind::Image;
        source.identity = static_cast<std::uint64_t>(answer.number());
        return source;
    case ValueKind::Boolean:
        source.kind = ScriptImageSource::Kind::Other;
        return source;
    case ValueKind::Object: {
        // [width, height, data] of an ImageData: straight-alpha sRGB bytes, copied now.
        auto image = std::make_shared<image_loader::DecodedImage>();
        image->width = static_cast<std::uint32_t>(answer.arrayElement(0).view().number());
        image->height = static_cast<std::uint32_t>(answer.arrayElement(1).view().number());
        // The byte pointer below is borrowed from this value. It must stay in scope until assign
        // has copied the bytes, after which script may change its array without touching the
        // image.
        const js_runtime::ScopedValue data = answer.arrayElement(2);
        const js_runtime::BorrowedBytes bytes = data.view().borrowBytes();
        const auto* begin = reinterpret_cast<const std::byte*>(bytes.data);
        image->pixels.assign(begin, begin + bytes.byteLength);
        source.kind = ScriptImageSource::Kind::ImageData;
        source.pixels = std::move(image);
        return source;
    }
    default:
        return source;
    }
}

// With the realm mutex held: a registered image element's pixels.
std::shared_ptr<const image_loader::DecodedImage> elementPixels(RealmControl& control, std::uint64_t identity) {
    const auto found = control.images.sources.find(identity);
    // An unknown identity, or an entry whose kind is not 0, gives null; a known element whose
    // pixels were released gives null as well.
    return found != control.images.sources.end() && found->second.kind == 0 ? found->second.image : nullptr;
}

// Wraps pixels that have no canvas record, so identity and generation keep their defaults and the
// image's revision alone serves as the sequence.
canvas_cmd::CanvasSourceBinding cpuBinding(std::shared_ptr<const image_loader::DecodedImage> pixels) {
    canvas_cmd::CanvasSourceBinding binding;
    // Alpha and revision are read before the pointer is moved into the source, after which
    // `pixels` is null.
    const bool straight = !pixels->premultipliedAlpha;
    binding.sequence = pixels->revision;
    binding.source = canvas_cmd::CpuSource{std::move(pixels), straight, false};
    return binding;
}

// Reports whether the realm may be used from this thread; `throwOffThread` chooses between an
// exception and plain false. The mutex is released on return, so callers lock again for the state
// they read next.
bool ownerThreadOpen(RealmControl& control, bool throwOffThread) {
    std::lock_guard lock(control.mutex);
    if (!control.open || control.realm == nullptr) {
        return false;
    }
    if (!control.realm->ownsCurrentThread()) {
        if (throwOffThread) {
            throw std::logic_error("Decoded image handles must be read on the realm owner thread");
        }
        return false;
    }
    return true;
}

} // namespace

std::shared_ptr<const image_loader::DecodedImage> DomCoreRealmState::loadedImagePixels(const ValueHandle& value) {
    // Of what decodedImage reads, only image elements and bitmaps: canvases and ImageData reach
    // texture uploads by their own roads.
    RealmControl& control = *control_;
    if (!ownerThreadOpen(control, true)) {
        return nullptr;
    }
    {
        std::lock_guard lock(control.mutex);
        // The lookup has two levels: no result means the value is not a bitmap and the search goes
        // on, while a result holding a null pointer means a bitmap that was closed. The block ends
        // before scriptImageSource, which takes the mutex itself.
        if (const auto bitmap = detail::imageBitmapLookup(*control.realm, control, value)) {
            if (!*bitmap) {
                throw NativeError(NativeErrorKind::InvalidStateError, "The ImageBitmap has been closed");
            }
            return *bitmap;
        }
    }
    const ScriptImageSource source = scriptImageSource(control, value);
    if (source.kind != ScriptImageSource::Kind::Image) {
        return nullptr;
    }
    // The identity came from script without the lock, so the sources map is searched under a new
    // one.
    std::lock_guard lock(control.mutex);
    return elementPixels(control, source.identity);
}

std::shared_ptr<const image_loader::DecodedImage> DomCoreRealmState::decodedImage(const ValueHandle& value) const {
    RealmControl& control = *control_;
    if (!ownerThreadOpen(control, true)) {
        return nullptr;
    }
    js_runtime::Realm& realm = *control.realm;
    {
        std::lock_guard lock(control.mutex);
        if (const auto bitmap = detail::imageBitmapLookup(realm, control, value)) {
            if (!*bitmap) {
                throw NativeError(NativeErrorKind::InvalidStateError, "The ImageBitmap has been closed");
            }
            return *bitmap;
        }
    }
    // ImageData pixels were already copied from script memory and need no lock; image elements are
    // searched again under the mutex. None and Other both go on to the canvas lookup.
    const ScriptImageSource source = scriptImageSource(control, value);
    if (source.kind == ScriptImageSource::Kind::ImageData) {
        return source.pixels;
    }
    if (source.kind == ScriptImageSource::Kind::Image) {
        std::lock_guard lock(control.mutex);
        return elementPixels(control, source.identity);
    }
    // Resolved before CanvasCallLock is taken, because it may call the script's hook.
    const ValueHandle handle = registeredHandle(control, value);
    CanvasWebGlSnapshotProvider webGl;
    {
        const CanvasCallLock lock(control_);
        if (!control.open) {
            return nullptr;
        }
        auto [identity, found] = recordWithElement(control, handle);
        if (found != nullptr && found->mode == 1) {
            // snapshotCanvas needs the lock held here. Its errors, such as the one for a canvas of
            // zero width, pass through to the caller.
            return snapshotCanvas(control, handle);
        }
        if (found == nullptr || found->mode != 3) {
            return nullptr;
        }
        // The provider is copied out so that it can be called after this block has released the
        // lock.
        webGl = control.canvas.webGlSnapshot;
    }
    // The WebGL drawing buffer is read without the realm mutex.
    return webGl ? webGl(realm, handle) : nullptr;
}

// Follows the same order as decodedImage but returns bindings: a closed bitmap or an element
// without pixels becomes UnknownVersion instead of an exception or null.
CanvasCaptureResult DomCoreRealmState::resolveImageSource(const ValueHandle& value,
                                                          canvas_cmd::CaptureLifetime lifetime) const {
    RealmControl& control = *control_;
    if (!ownerThreadOpen(control, false)) {
        return canvas_cmd::ImageFailure::UnknownVersion;
    }
    js_runtime::Realm& realm = *control.realm;
    {
        std::lock_guard lock(control.mutex);
        if (const auto bitmap = detail::imageBitmapLookup(realm, control, value)) {
            if (!*bitmap) {
                return canvas_cmd::ImageFailure::UnknownVersion;
            }
            return cpuBinding(*bitmap);
        }
    }
    const ScriptImageSource source = scriptImageSource(control, value);
    if (source.kind == ScriptImageSource::Kind::ImageData) {
        return cpuBinding(source.pixels);
    }
    if (source.kind == ScriptImageSource::Kind::Image) {
        std::shared_ptr<const image_loader::DecodedImage> pixels;
        {
            std::lock_guard lock(control.mutex);
            pixels = elementPixels(control, source.identity);
        }
        if (!pixels) {
            return canvas_cmd::ImageFailure::UnknownVersion;
        }
        return cpuBinding(std::move(pixels));
    }
    // Values that are neither bitmap, ImageData nor image element are tried as canvases;
    // captureSource answers UnknownVersion if no record matches.
    return captureSource(value, lifetime);
}

bool DomCoreRealmState::isImageSource(const ValueHandle& value) const {
    RealmControl& control = *control_;
    if (!ownerThreadOpen(control, false)) {
        return false;
    }
    {
        std::lock_guard lock(control.mutex);
        // Tests whether the lookup found a bitmap, not whether it has pixels, so a closed bitmap
        // still counts as an image source.
        if (detail::imageBitmapLookup(*control.realm, control, value)) {
            return true;
        }
    }
    return scriptImageSource(control, value).kind != ScriptImageSource::Kind::None;
}

} // namespace tovarin::dom_core
