// toBlob, convertToBlob and toDataURL: the canvas's pixels are gathered from wherever the canvas
// lives (the GPU canvas client, the CPU raster with its queued paint replayed, or the WebGL drawing
// buffer) and encoded; the blob bytes reach script as an ArrayBuffer over the encoder's own vector.
#include "Canvas2d/CanvasDrawNatives.h"
#include "Canvas2d/CanvasExport.h"
#include "Canvas2d/CanvasNativeNames.h"
#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "DomCoreRealmControl.h"
#include "Images/ImageBitmaps.h"
#include "LayoutBridge/CanvasPaintFlush.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <mutex>
#include <optional>
#include <string>

namespace tovarin::dom_core::detail {

// Owns the encoded bytes of a resolved toBlob until the engine collects the buffer.
class CanvasPngBufferBacking final : public js_runtime::ExternalArrayBufferBacking {
public:
    explicit CanvasPngBufferBacking(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint8_t* data() override { return bytes_.data(); }
    [[nodiscard]] std::size_t size() const override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

namespace {

std::shared_ptr<const DecodedImage> transparentImage(std::uint32_t width, std::uint32_t height) {
    auto image = std::make_shared<DecodedImage>();
    underCanvasErrors([&] { resizeCanvasRaster(*image, width, height); });
    return image;
}

// What a canvas has to give for serialisation.
struct GatheredPixels {
    std::shared_ptr<const DecodedImage> pixels; // empty: nothing, a transparent image stands in
    bool webGpu = false;
    bool webGl = false;
    CanvasWebGlSnapshotProvider webGlSnapshot;
};

// With the realm mutex held, under the canvas error mapping: the receiver must be the canvas's
// own; a canvas on the GPU client is read back whole, a CPU canvas has its queued paint replayed.
GatheredPixels gatherCanvasPixels(RealmControl& control, std::uint64_t identity, const CallFrame& frame) {
    GatheredPixels gathered;
    underCanvasErrors([&] {
        CanvasRasterRecord& record = canvasRecord(control, identity);
        if (!frame.argument(1).strictlyEquals(record.element)) {
            throw NativeError(NativeErrorKind::TypeError, "Canvas identity does not match its receiver");
        }
        if (record.mode == 2) {
            gathered.webGpu = true;
            return;
        }
        if (record.mode == 3) {
            gathered.webGl = true;
            gathered.webGlSnapshot = control.canvas.webGlSnapshot;
            return;
        }
        flushCanvasPaint(control, true, false);
        if (canvasOnGpu(control, record)) {
            control.canvas.gpu->throwPendingError();
        }
        settleFailedCanvas(control, identity, record);
        CanvasRasterRecord& settled = canvasRecord(control, identity);
        if (canvasOnGpu(control, settled) && settled.raster) {
            auto image = std::make_shared<DecodedImage>();
            image->width = settled.raster->width;
            image->height = settled.raster->height;
            const std::vector<std::uint8_t> rgba =
                control.canvas.gpu->read(identity, canvas_cmd::Rect{0.0, 0.0, image->width, image->height})
                    .rgba;
            const auto* texels = reinterpret_cast<const std::byte*>(rgba.data());
            image->pixels.assign(texels, texels + rgba.size());
            gathered.pixels = std::move(image);
            return;
        }
        flushCanvas(control, settled);
        if (settled.raster) {
            gathered.pixels = std::make_shared<const DecodedImage>(*settled.raster);
        }
    });
    return gathered;
}

// The WebGL drawing buffer, asked for without the realm mutex.
std::shared_ptr<const DecodedImage> webGlPixels(js_runtime::Realm& realm, const GatheredPixels& gathered,
                                                const js_runtime::ValueHandle& element) {
    return gathered.webGlSnapshot ? gathered.webGlSnapshot(realm, element) : nullptr;
}

// The canvas's pixels for a copy or an encoding: its raster, the WebGL drawing buffer, or a
// transparent image of its size when it has neither.
std::shared_ptr<const DecodedImage> canvasPixels(js_runtime::Realm& realm, const std::shared_ptr<RealmControl>& control,
                                                 std::uint64_t identity, const js_runtime::ValueHandle& element,
                                                 std::uint32_t width, std::uint32_t height, const CallFrame& frame) {
    std::shared_ptr<const DecodedImage> pixels;
    if (identity != 0) {
        GatheredPixels gathered;
        {
            const CanvasCallLock lock(control);
            gathered = gatherCanvasPixels(*control, identity, frame);
        }
        if (gathered.webGpu) {
            throw NativeError(NativeErrorKind::InvalidStateError,
                              "A WebGPU canvas has no CPU backing store to serialize");
        }
        pixels = gathered.webGl ? webGlPixels(realm, gathered, element) : gathered.pixels;
    }
    return pixels ? pixels : transparentImage(width, height);
}

} // namespace

NativeValue canvasEncodePngNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // 1 to 4. Arguments.
    if ((frame.size() != 4 && frame.size() != 6) || !canvasObjectArgument(frame, 1)) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas PNG encoding requires an identity, handle, and extent");
    }
    const double rawIdentity = canvasNumber(frame, 0, "Canvas identity");
    const std::uint64_t identity = rawIdentity == 0 ? 0 : canvasIdentityArgument(frame, 0);
    const js_runtime::ValueHandle element = frame.argument(1).root();
    const std::uint32_t width = canvasDimension(frame, 2, "Canvas width");
    const std::uint32_t height = canvasDimension(frame, 3, "Canvas height");
    std::string type = "image/png";
    double quality = 0.92;
    if (frame.size() == 6) {
        type = frame.argument(4).string();
        quality = canvasNumber(frame, 5, "Canvas quality");
    }
    // 5, 6. The promise; a closed realm leaves it pending.
    js_runtime::Realm& realm = *frame.realm();
    js_runtime::Promise promise = realm.createPromise();
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        return promise.value;
    }
    // 7, 8. The pixels.
    std::shared_ptr<const DecodedImage> pixels = canvasPixels(realm, control, identity, element, width, height, frame);
    // 9. Encoded in a later pump of the realm.
    std::optional<js_runtime::CompletionPort> port;
    js_runtime::RealmGeneration generation;
    {
        std::lock_guard lock(control->mutex);
        port = control->completionPort;
        generation = control->generation;
    }
    if (port) {
        port->post(generation, [weak, pixels = std::move(pixels), type = std::move(type), quality,
                                resolver = promise.resolver](js_runtime::Realm& owner) {
            const std::shared_ptr<RealmControl> live = liveCanvasControl(weak);
            if (!live) {
                return; // the promise stays pending with its realm
            }
            try {
                auto backing =
                    std::make_shared<CanvasPngBufferBacking>(canvasRasterBytes(*pixels, type, quality));
                resolver.resolveOnOwner(owner, owner.createExternalArrayBuffer(std::move(backing)));
            } catch (const std::exception& error) {
                resolver.rejectOnOwner(
                    owner, owner.createError(js_runtime::NativeErrorKind::OperationError, error.what()));
            }
        });
    }
    return promise.value;
}

NativeValue canvasBitmapNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // The canvas's pixels copied into a new bitmap, with no encoding between.
    if (frame.size() != 5 || !canvasObjectArgument(frame, 1) || !canvasObjectArgument(frame, 4)) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas bitmap requires an identity, handle, extent, and prototype");
    }
    const double rawIdentity = canvasNumber(frame, 0, "Canvas identity");
    const std::uint64_t identity = rawIdentity == 0 ? 0 : canvasIdentityArgument(frame, 0);
    const js_runtime::ValueHandle element = frame.argument(1).root();
    const std::uint32_t width = canvasDimension(frame, 2, "Canvas width");
    const std::uint32_t height = canvasDimension(frame, 3, "Canvas height");
    js_runtime::Realm& realm = *frame.realm();
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
    }
    std::shared_ptr<const DecodedImage> pixels = canvasPixels(realm, control, identity, element, width, height, frame);
    return imageBitmapOf(realm, *control, std::move(pixels), frame.argument(4).root());
}

NativeValue canvasDataUrlNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    // 1, 2. Arguments.
    if (frame.size() != 6 || !canvasObjectArgument(frame, 1)) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas serialization requires an identity, element, and extent");
    }
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const js_runtime::ValueHandle element = frame.argument(1).root();
    const std::uint32_t width = canvasDimension(frame, 2, "Canvas width");
    const std::uint32_t height = canvasDimension(frame, 3, "Canvas height");
    const std::string type = frame.argument(4).string();
    const double quality = canvasNumber(frame, 5, "Canvas quality");
    // 3. A closed realm.
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
    }
    // 4 to 7. The pixels.
    GatheredPixels gathered;
    {
        const CanvasCallLock lock(control);
        gathered = gatherCanvasPixels(*control, identity, frame);
    }
    if (gathered.webGpu) {
        return nullptr;
    }
    if (gathered.webGl) {
        // A WebGL canvas is always a PNG, whatever was asked for.
        std::shared_ptr<const DecodedImage> pixels = webGlPixels(*frame.realm(), gathered, element);
        if (!pixels) {
            pixels = transparentImage(width, height);
        }
        return underCanvasErrors([&] { return canvasRasterPngDataUrl(*pixels); });
    }
    std::shared_ptr<const DecodedImage> pixels =
        gathered.pixels ? gathered.pixels : transparentImage(width, height);
    return underCanvasErrors([&] { return canvasRasterDataUrl(*pixels, type, quality); });
}

NativeValue canvasSerializeTransientNative(const CallFrame& frame) {
    if (frame.size() != 4) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas serialization requires an extent");
    }
    const std::uint32_t width = canvasDimension(frame, 0, "Canvas width");
    const std::uint32_t height = canvasDimension(frame, 1, "Canvas height");
    const std::string type = frame.argument(2).string();
    const double quality = canvasNumber(frame, 3, "Canvas quality");
    // No realm state is read or written: the canvas stays unregistered.
    const std::shared_ptr<const DecodedImage> image = transparentImage(width, height);
    return underCanvasErrors([&] { return canvasRasterDataUrl(*image, type, quality); });
}

} // namespace tovarin::dom_core::detail
