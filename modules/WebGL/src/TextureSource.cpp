// Texture sources read on the realm thread: kinds, extents, and resolution into CPU pixels, a
// decoded image, a GPU canvas version or a status.

#include "tovarin/webgl/TextureSource.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <array>
#include <cmath>
#include <cstring>

namespace tovarin::webgl {

using canvas_cmd::ImageFailure;

// Switching on the length first leaves at most one string comparison per call, so a case label
// must equal the length of its literal. Whatever does not match falls through to imageElement:
// "HTMLImageElement" has 16 characters, fails the comparison with "HTMLVideoElement" and ends
// there, and so does an unknown name, without any sign to the caller.
TexSourceKind sourceKindFor(std::string_view name) {
    switch (name.size()) {
    case 9:
        if (name == "ImageData") return TexSourceKind::imageData;
        break;
    case 10:
        if (name == "VideoFrame") return TexSourceKind::videoFrame;
        break;
    case 11:
        if (name == "ImageBitmap") return TexSourceKind::imageBitmap;
        break;
    case 15:
        if (name == "OffscreenCanvas") return TexSourceKind::offscreenCanvas;
        break;
    case 16:
        if (name == "HTMLVideoElement") return TexSourceKind::videoElement;
        break;
    case 17:
        if (name == "HTMLCanvasElement") return TexSourceKind::canvasElement;
        break;
    default: break;
    }
    return TexSourceKind::imageElement;
}

std::optional<std::pair<std::int32_t, std::int32_t>> sourceExtent(js_runtime::Realm& realm,
                                                                   const js_runtime::ValueHandle& object) {
    const double width = realm.toNumber(realm.property(object, "width"));
    const double height = realm.toNumber(realm.property(object, "height"));
    // The upper bound is the largest 32-bit signed value. Converting a double beyond it, a NaN or
    // an infinity to int32 is undefined, so the test has to come before the casts below, which
    // drop fractions: 300.7 becomes 300.
    const auto usable = [](double v) { return std::isfinite(v) && v > 0.0 && v <= 2147483647.0; };
    if (!usable(width) || !usable(height)) {
        return std::nullopt;
    }
    return std::pair{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

std::string_view sourceFallbackName(SourceFallback reason) {
    // Indexed by the numeric value of the enum, so the order here must follow its declaration. A
    // value past the end reads as "none".
    static constexpr std::array<std::string_view, 10> names = {
        "none",           "unsupportedFormat", "unsupportedContext",       "unsupportedExtent",
        "unsupportedUnpack", "readUnavailable", "nativeAccessBusy",        "ownerDestinationRejected",
        "ownerDestinationUnsupported", "ownerDestinationIncomplete"};
    const auto i = static_cast<std::size_t>(reason);
    return i < names.size() ? names[i] : "none";
}

namespace {

// The caller picks the counter by member pointer, which keeps the null test in one place. Relaxed
// order is enough for a tally that orders no other memory.
void count(SourceTransportCounters* counters, std::atomic<std::uint64_t> SourceTransportCounters::*field) {
    if (counters != nullptr) {
        (counters->*field).fetch_add(1, std::memory_order_relaxed);
    }
}

void countLost(SourceTransportCounters* counters, ImageFailure failure) {
    if (counters != nullptr) {
        const auto i = static_cast<std::size_t>(failure);
        if (i < counters->webglSourceLost.size()) {
            counters->webglSourceLost[i].fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// The result points into the binding that source.canvas holds, so it must not be used once that
// reference is dropped.
const canvas_cmd::GpuSource* gpuAlternative(const TexImageSource& source) {
    return source.canvas ? std::get_if<canvas_cmd::GpuSource>(&source.canvas->source) : nullptr;
}

} // namespace

// Swaps a GPU canvas version for a CPU image and does nothing when the source holds none.
// Afterwards source.canvas is empty: success leaves source.image set and the status as it was,
// failure sets the status to lost or unavailable.
void materializeSourceCpu(TexImageSource& source, TexSourceProvider& provider, SourceTransportCounters* counters,
                          SourceFallback reason, const std::atomic<bool>* cancel) {
    const canvas_cmd::GpuSource* gpu = gpuAlternative(source);
    if (gpu == nullptr) {
        return;
    }
    if (counters != nullptr) {
        // Counted before the outcome is known, so failed attempts are included. The reason is used
        // as an index directly and must lie within the array.
        counters->sourceFallbacks[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
    }
    SourceCpuResult outcome = ImageFailure::ProducerFailed;
    bool readBack = false;
    // Pixels that already come with the GPU version save the call to the provider, and readBack
    // stays false so they do not add to the readback bytes.
    if (gpu->pixels) {
        outcome = gpu->pixels;
    } else {
        try {
            // Other exception types pass through to the caller, with source.canvas still in place.
            outcome = provider.materializeCpu(*source.canvas, cancel);
            readBack = true;
        } catch (const CpuMaterializationFailure&) {
            outcome = ImageFailure::ProducerFailed;
        }
    }
    // gpu dangles from here on if this was the last reference; outcome holds its own reference to
    // the pixels.
    source.canvas.reset();
    if (const auto* image = std::get_if<std::shared_ptr<const image_loader::DecodedImage>>(&outcome); image && *image) {
        source.image = *image;
        if (counters != nullptr && readBack) {
            counters->sourceReadbackBytes.fetch_add(source.image->pixels.size(), std::memory_order_relaxed);
        }
        return;
    }
    // A result that holds a null image also gets here and counts as ProducerFailed, which ends as
    // unavailable.
    const ImageFailure failure = std::holds_alternative<ImageFailure>(outcome) ? std::get<ImageFailure>(outcome)
                                                                               : ImageFailure::ProducerFailed;
    source.status = failure == ImageFailure::DeviceLost ? TexSourceStatus::lost : TexSourceStatus::unavailable;
    if (source.status == TexSourceStatus::lost) {
        countLost(counters, failure);
        count(counters, &SourceTransportCounters::sourceLostDevice);
    }
}

void SourceCaptureCache::fill(const js_runtime::ValueHandle& value, canvas_cmd::CanvasSourceBinding binding) {
    value_ = value;
    binding_ = std::move(binding);
}

// Hands the binding out once, and only for a value strictly equal to the one it was filled with. A
// mismatch leaves the cached binding in place for a later call.
std::optional<canvas_cmd::CanvasSourceBinding> SourceCaptureCache::take(const js_runtime::ValueHandle& value) {
    if (!binding_ || realm_ == nullptr || !realm_->strictlyEquals(value_, value)) {
        return std::nullopt;
    }
    // Moving from an optional leaves it engaged, so the exchange empties it explicitly; otherwise
    // a second take could pass the test above.
    std::optional<canvas_cmd::CanvasSourceBinding> taken = std::exchange(binding_, std::nullopt);
    value_ = {};
    return taken;
}

// Turns a source object into copied pixels, a decoded image, a GPU canvas version or a failure
// status. ImageData is copied at once; canvases and canvas-backed bitmaps go through the
// provider's capture; the rest use its decoded image. Normal returns end in finish, while errors
// from the realm or provider can still propagate.
TexImageSource resolveThreadedSource(js_runtime::Realm& realm, TexImageSource source, TexSourceProvider* provider,
                                     bool gpuAllowed, SourceTransportCounters* counters, SourceFallback reason,
                                     const js_runtime::ValueHandle* sourceIdentity,
                                     const std::atomic<bool>* cancel) {
    using Counters = SourceTransportCounters;
    const auto finish = [&]() -> TexImageSource {
        // The result carries no realm handle. The lambdas here share source by reference and
        // finish moves it out, so their result must be returned without touching source again.
        source.value = {};
        return std::move(source);
    };
    const auto fail = [&](TexSourceStatus status) {
        source.status = status;
        return finish();
    };
    const auto lostDevice = [&] {
        count(counters, &Counters::sourceLostDevice);
        countLost(counters, ImageFailure::DeviceLost);
        return fail(TexSourceStatus::lost);
    };
    const TexSourceKind kind = sourceKindFor(source.interfaceName);
    std::optional<std::pair<std::int32_t, std::int32_t>> extent;
    // Canvas extents are checked up front because noImage later sizes its blank pixels from them
    // without another test.
    if (canvasKind(kind)) {
        extent = sourceExtent(realm, source.value);
        if (!extent) {
            count(counters, &Counters::sourceZeroExtent);
            return fail(TexSourceStatus::invalid);
        }
    }
    if (source.interfaceName == "ImageData") {
        extent = sourceExtent(realm, source.value);
        if (!extent) {
            return fail(TexSourceStatus::invalid);
        }
        auto pixels = std::make_shared<SourceImagePixels>();
        pixels->width = extent->first;
        pixels->height = extent->second;
        const js_runtime::ValueHandle data = realm.property(source.value, "data");
        if (sourceIdentity == nullptr || sourceIdentity->empty()) {
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::InvalidStateError,
                                          "TexImageSource requires a realm");
        }
        const js_runtime::NativeValue argument(data);
        // The identity function is called with the data object as its one argument, and the bytes
        // are borrowed from what it returns. viewed must stay alive until the copy below is done.
        const js_runtime::ScopedValue viewed = realm.callScoped(*sourceIdentity, std::span(&argument, 1));
        const js_runtime::BorrowedBytes bytes = viewed.view().borrowBytes();
        pixels->bytes.resize(static_cast<std::size_t>(bytes.byteLength));
        // An empty borrow may carry a null pointer, which memcpy does not allow even for zero
        // bytes.
        if (bytes.byteLength != 0) {
            std::memcpy(pixels->bytes.data(), bytes.data, pixels->bytes.size());
        }
        source.pixels = std::move(pixels);
        return finish();
    }

    // Step 7: the decoded image of the object (false when there is none).
    const auto decoded = [&](std::shared_ptr<const image_loader::DecodedImage> image) -> std::optional<TexImageSource> {
        // An empty result means the caller must go on to noImage; a filled one is final, even when
        // it carries a failure.
        if (!image) {
            return std::nullopt;
        }
        if (image->width == 0 || image->height == 0) {
            count(counters, &Counters::sourceZeroExtent);
            return fail(TexSourceStatus::invalid);
        }
        source.image = std::move(image);
        return finish();
    };
    // Decides what a source without an image becomes. For a canvas the provider's mode picks the
    // answer: 3 is unavailable, 1 is lost, 2 is invalid, and other modes, or no provider, give a
    // blank image of the canvas's size.
    const auto noImage = [&]() -> TexImageSource {
        if (canvasKind(kind)) {
            const std::uint8_t mode = provider != nullptr ? provider->canvasMode(source.value) : 0;
            if (mode == 3) {
                count(counters, &Counters::sourceLostWebGl);
                return fail(TexSourceStatus::unavailable);
            }
            if (mode == 1) {
                return lostDevice();
            }
            if (mode == 2) {
                count(counters, &Counters::sourceNoImage);
                return fail(TexSourceStatus::invalid);
            }
            auto pixels = std::make_shared<SourceImagePixels>();
            pixels->width = extent->first;
            pixels->height = extent->second;
            // Four zero bytes per pixel, so 300 by 150 takes 180000 bytes. Widening each side
            // first keeps the product out of 32-bit arithmetic, which 40000 by 40000 by 4 would
            // overflow.
            pixels->bytes.assign(static_cast<std::size_t>(extent->first) * static_cast<std::size_t>(extent->second) * 4,
                                 std::byte{0});
            source.pixels = std::move(pixels);
            return finish();
        }
        if (kind == TexSourceKind::imageBitmap) {
            return lostDevice();
        }
        count(counters, &Counters::sourceNoImage);
        return fail(TexSourceStatus::invalid);
    };
    const auto fromDecoded = [&]() -> TexImageSource {
        std::shared_ptr<const image_loader::DecodedImage> image;
        if (provider != nullptr) {
            try {
                image = provider->decodedImage(source.value);
            } catch (const js_runtime::NativeError& error) {
                // InvalidStateError from an image bitmap is taken as a closed bitmap and becomes a
                // status; for other kinds or errors the exception goes on to the caller.
                if (kind != TexSourceKind::imageBitmap || error.kind() != js_runtime::NativeErrorKind::InvalidStateError) {
                    throw;
                }
                count(counters, &Counters::sourceClosedBitmap);
                return fail(TexSourceStatus::invalid);
            }
        }
        if (auto done = decoded(std::move(image))) {
            return std::move(*done);
        }
        return noImage();
    };

    // Set only where provider is not null, which the capture call below relies on. A source that
    // already holds a canvas binding but does not qualify for capture is refused here: a bitmap as
    // lost, other kinds as invalid.
    bool captureRoad = false;
    if (provider != nullptr) {
        if (canvasKind(kind)) {
            captureRoad = true;
        } else if (kind == TexSourceKind::imageBitmap) {
            if (provider->canvasBackedImageBitmap(source.value)) {
                captureRoad = true;
            } else if (source.canvas) {
                return lostDevice();
            }
        } else if (source.canvas) {
            count(counters, &Counters::sourceNoImage);
            return fail(TexSourceStatus::invalid);
        }
    } else if (source.canvas) {
        return noImage();
    }
    if (!captureRoad) {
        return fromDecoded();
    }

    SourceCaptureResult captured = provider->capture(source.value);
    if (auto* binding = std::get_if<canvas_cmd::CanvasSourceBinding>(&captured)) {
        if (auto* cpu = std::get_if<canvas_cmd::CpuSource>(&binding->source)) {
            std::shared_ptr<const image_loader::DecodedImage> image = cpu->pixels;
            // The two flags have opposite meanings, so equal values mean they disagree:
            // straightAlpha true with premultipliedAlpha true yields a copy marked false. The
            // image is shared and const, hence the copy; its pixel bytes stay the same and the
            // binding's flag wins.
            if (image && cpu->straightAlpha == image->premultipliedAlpha) {
                auto copy = std::make_shared<image_loader::DecodedImage>(*image);
                copy->premultipliedAlpha = !cpu->straightAlpha;
                image = std::move(copy);
            }
            source.canvas.reset();
            if (!image) {
                return lostDevice();
            }
            if (auto done = decoded(std::move(image))) {
                return std::move(*done);
            }
            return noImage();
        }
        source.canvas = std::make_shared<const canvas_cmd::CanvasSourceBinding>(std::move(*binding));
        // With GPU sources allowed, the binding itself is the result; otherwise it is turned into
        // CPU pixels before returning.
        if (gpuAllowed) {
            return finish();
        }
        materializeSourceCpu(source, *provider, counters, reason, cancel);
        // On failure the status is already set and counted, so it is returned as it is. On success
        // the image still passes through decoded for the zero-size check.
        if (source.status != TexSourceStatus::ready) {
            return finish();
        }
        if (auto done = decoded(source.image)) {
            return std::move(*done);
        }
        return noImage();
    }
    const ImageFailure failure = std::get<ImageFailure>(captured);
    // Bitmaps have no canvas mode to consult, so the capture failure alone decides. Each failure
    // is tallied by its reason, but only DeviceLost adds to the lost-device total and gives lost.
    if (kind == TexSourceKind::imageBitmap) {
        countLost(counters, failure);
        if (failure == ImageFailure::DeviceLost) {
            count(counters, &Counters::sourceLostDevice);
            return fail(TexSourceStatus::lost);
        }
        return fail(TexSourceStatus::unavailable);
    }
    const std::uint8_t mode = provider->canvasMode(source.value);
    if (mode == 3) {
        count(counters, &Counters::sourceLostWebGl);
        // In mode 3 a failed capture counts as a lost WebGL source first; the status is lost only
        // if the device went too, and unavailable otherwise.
        if (failure == ImageFailure::DeviceLost) {
            count(counters, &Counters::sourceLostDevice);
            return fail(TexSourceStatus::lost);
        }
        return fail(TexSourceStatus::unavailable);
    }
    // In these modes a failed capture is reported as lost whatever its reason, though the reason
    // is still tallied separately.
    if (mode == 1 || mode == 2) {
        countLost(counters, failure);
        count(counters, &Counters::sourceLostDevice);
        return fail(TexSourceStatus::lost);
    }
    // noImage asks for the mode again; if the answer is still none of the three handled above, the
    // canvas reads as blank pixels instead of failing.
    return noImage();
}

} // namespace tovarin::webgl
