// drawImage of the 2D context: a canvas or an image source, copied at a whole-pixel offset or drawn
// through an image paint record. The source pixels are resolved on the realm thread; the draw is
// recorded for the GPU canvas client or queued as a CPU paint of the destination raster.
#include "Canvas2d/CanvasDrawNatives.h"

#include "Canvas2d/CanvasCapture.h"
#include "Canvas2d/CanvasNativeNames.h"
#include "Canvas2d/CanvasNatives.h"
#include "Canvas2d/CanvasPaintOps.h"
#include "Canvas2d/CanvasPaintRecords.h"
#include "Canvas2d/CanvasPatternPaint.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "DomCoreRealmControl.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace tovarin::dom_core::detail {
namespace {

NativeError noBackingStore() {
    return NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
}

// An image paint record ("Canvas image paint"): the current 20- and 24-number forms with their
// slot ranges, or one of the older shapes of 6, 7, 11, 12, 17 or 21 numbers.
std::span<const double> canvasImagePaintArray(const CallFrame& frame, std::size_t index) {
    const std::span<const double> paint = canvasDoubleArray(frame, index, "Canvas image paint");
    const std::size_t n = paint.size();
    if (n == CanvasImageArity || n == CanvasImageSourceArity) {
        canvasPaintArray(paint, n, false, false); // finiteness
        const auto flag = [](double v) { return v == 0 || v == 1; };
        const double quality = paint[CanvasImageQuality];
        if (!flag(paint[CanvasImageSmoothing]) ||
            !(paint[CanvasImageAlpha] >= 0 && paint[CanvasImageAlpha] <= 1) || paint[CanvasImageWidth] < 0 ||
            paint[CanvasImageHeight] < 0 || !(quality == 0 || quality == 1 || quality == 2) ||
            !flag(paint[CanvasImagePrimaryFast]) || paint[CanvasImageShadowBlur] < 0 ||
            paint[CanvasImageVersion] != CanvasPaintWireVersion) {
            throw NativeError(NativeErrorKind::TypeError, "Invalid Canvas image paint");
        }
        return paint;
    }
    if (n == 17 || n == 21) {
        return canvasPaintArray(paint, n, false, false);
    }
    return canvasPaintArray(paint, CanvasFillBaseArity, false, true);
}

// Bytes a queued scaled draw holds: the source pixels and 8 per clip and paint number.
std::uint64_t scaledDrawBytes(const DecodedImage& image, std::span<const double> clip,
                              std::span<const double> paint) {
    return image.pixels.size() + 8 * (std::uint64_t(clip.size()) + paint.size());
}

// How a draw names its placement: an offset for the plain forms, a clip and paint for the scaled.
struct DrawPlacement {
    bool scaled = false;
    double x = 0.0;
    double y = 0.0;
    std::span<const double> clip;
    std::span<const double> paint;
};

// The scaled draws' checks under the mutex: the clip against the destination and a known
// composite operation.
void checkScaledDraw(CanvasRasterRecord& destination, const DrawPlacement& placement) {
    validateCanvasClip(destination, placement.clip);
    if (placement.paint.size() > CanvasImageComposite) {
        (void)canvasCompositeOp(placement.paint[CanvasImageComposite]);
    }
}

// What the resolved pixels came from: the painters keep the two apart.
enum class DrawSource : std::uint8_t { Canvas, Image };

// Records or queues the draw of resolved source pixels onto the destination (mutex held).
void drawResolvedImage(RealmControl& control, std::uint64_t destination, std::uint64_t imageIdentity,
                       std::shared_ptr<const DecodedImage> image, const DrawPlacement& placement,
                       DrawSource from) {
    CanvasRasterRecord& record = canvasRecord(control, destination);
    if (canvasOnGpu(control, record)) {
        canvas_cmd::ImageRef ref;
        ref.imageId = imageIdentity;
        ref.imageRevision = imageIdentity == 0 ? 0 : image->revision;
        ref.image = std::move(image);
        if (placement.scaled) {
            recordCanvasOp(control, canvas_cmd::Op{destination, canvas_cmd::DrawImageScaled{
                                                                   std::move(ref),
                                                                   {placement.clip.begin(), placement.clip.end()},
                                                                   {placement.paint.begin(), placement.paint.end()},
                                                                   canvasCommandFilter(control, destination)}});
        } else {
            recordCanvasOp(control,
                           canvas_cmd::Op{destination, canvas_cmd::DrawImage{std::move(ref), placement.x, placement.y}});
        }
        return;
    }
    if (!record.raster) {
        throw noBackingStore();
    }
    if (!placement.scaled) {
        const std::uint64_t bytes = image->pixels.size();
        const CanvasDamage damage = rectDamage(placement.x, placement.y, image->width, image->height);
        if (from == DrawSource::Canvas) {
            recordCanvas(control, destination, bytes,
                         [image = std::move(image), x = placement.x, y = placement.y](DecodedImage& raster) {
                             return paintCanvasDraw(raster, image, x, y);
                         },
                         damage);
        } else {
            recordCanvas(control, destination, bytes,
                         [image = std::move(image), x = placement.x, y = placement.y](DecodedImage& raster) {
                             return paintCanvasDrawImage(raster, image, x, y);
                         },
                         damage);
        }
        return;
    }
    const std::uint64_t bytes = scaledDrawBytes(*image, placement.clip, placement.paint);
    const CanvasDamage damage = imagePaintDamage(placement.clip, placement.paint);
    // Transformed draws of other pixels (a canvas source is a copy) without a clip run in bands of
    // rows over the pool.
    const bool bandable = image.get() != record.raster.get() && placement.clip.empty() &&
                          canvasImagePaintBandable(*image, placement.paint);
    // The paint block is held in place: its own allocation, made here and freed on a raster
    // worker, was a cost of every sprite.
    std::array<double, CanvasImageSourceArity> values{};
    if (placement.paint.size() > values.size()) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas paint block has the wrong arity");
    }
    std::copy(placement.paint.begin(), placement.paint.end(), values.begin());
    auto paint = [clipCache = record.clipCache, image = std::move(image),
                  clip = std::vector<double>(placement.clip.begin(), placement.clip.end()), values,
                  count = placement.paint.size(), from](DecodedImage& raster) {
        const std::span<const double> block(values.data(), count);
        return from == DrawSource::Canvas
                   ? paintCanvasDrawScaled(raster, clipCache, image, clip, block)
                   : paintCanvasDrawImageScaled(raster, clipCache, image, clip, block);
    };
    recordCanvas(control, destination, bytes, std::move(paint), damage, bandable);
}

// A canvas drawn onto a canvas.
NativeValue drawCanvasSource(const std::weak_ptr<RealmControl>& weak, std::uint64_t destination,
                             std::uint64_t source, const DrawPlacement& placement) {
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    const CanvasCallLock lock(control);
    underCanvasErrors([&] {
        CanvasRasterRecord& target = canvasRecord(*control, destination);
        if (placement.scaled) {
            checkScaledDraw(target, placement);
        }
        // 1. The source needs a raster; failed canvases come back to the CPU, the source first.
        CanvasRasterRecord& from = canvasRecord(*control, source);
        if (!from.raster) {
            throw noBackingStore();
        }
        // Records stay where they are until their canvas is unregistered, which this call's lock
        // keeps out: the two found above serve the whole draw.
        settleFailedCanvas(*control, source, from);
        settleFailedCanvas(*control, destination, target);
        // 2. Between two GPU-bound canvases the draw never leaves the client.
        const bool sourceOnGpu = canvasOnGpu(*control, from);
        if (sourceOnGpu && canvasOnGpu(*control, target)) {
            const std::uint64_t bytes = from.raster->pixels.size();
            if (placement.scaled) {
                recordCanvasOp(*control, canvas_cmd::Op{destination, canvas_cmd::DrawCanvasScaled{
                                                                        source,
                                                                        {placement.clip.begin(), placement.clip.end()},
                                                                        {placement.paint.begin(), placement.paint.end()},
                                                                        bytes,
                                                                        canvasCommandFilter(*control, destination)}});
            } else {
                recordCanvasOp(*control, canvas_cmd::Op{destination, canvas_cmd::DrawCanvas{source, placement.x,
                                                                                             placement.y, bytes}});
            }
            return;
        }
        // 3, 4. The source pixels as they are now: the client's content, or a copy of the raster
        // with its recorded paint replayed (so later drawing into the source leaves this draw be).
        std::shared_ptr<const DecodedImage> image;
        if (sourceOnGpu) {
            image = control->canvas.gpu->snapshotForDemotion(source);
            if (!image) {
                throw noBackingStore();
            }
        } else {
            image = canvasRasterCopy(*control, from, source);
        }
        // 5, 6. The destination, settled again.
        settleFailedCanvas(*control, destination, target);
        drawResolvedImage(*control, destination, 0, std::move(image), placement, DrawSource::Canvas);
    });
    return {};
}

// An image element or bitmap drawn onto a canvas.
NativeValue drawImageSource(const std::weak_ptr<RealmControl>& weak, std::uint64_t destination,
                            const js_runtime::ValueHandle& imageHandle, std::uint64_t imageIdentity,
                            const DrawPlacement& placement) {
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    // 2. Whether the destination is GPU-bound decides the pixel form; the image is resolved without
    // the mutex.
    bool toGpu = false;
    {
        std::lock_guard lock(control->mutex);
        toGpu = underCanvasErrors([&] { return canvasOnGpu(*control, canvasRecord(*control, destination)); });
    }
    const std::shared_ptr<const DecodedImage> image =
        underCanvasErrors([&] { return canvasDrawableImage(control, imageHandle, imageIdentity, toGpu); });
    if (!image) {
        return {}; // not decoded (yet): nothing to draw
    }
    // 3 to 5. Guard and mutex again; the destination is settled, then drawn on.
    const CanvasCallLock lock(control);
    if (!control->open) {
        return {};
    }
    underCanvasErrors([&] {
        CanvasRasterRecord& target = canvasRecord(*control, destination);
        if (placement.scaled) {
            checkScaledDraw(target, placement);
        }
        settleFailedCanvas(*control, destination, target);
        drawResolvedImage(*control, destination, imageIdentity, image, placement, DrawSource::Image);
    });
    return {};
}

} // namespace

NativeValue canvasDrawNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 4) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas drawImage requires destination and source identities and an offset");
    }
    const std::uint64_t destination = canvasIdentityArgument(frame, 0);
    const std::uint64_t source = canvasIdentityArgument(frame, 1, "Canvas source identity");
    DrawPlacement placement;
    placement.x = canvasNumber(frame, 2, "Canvas x");
    placement.y = canvasNumber(frame, 3, "Canvas y");
    return drawCanvasSource(weak, destination, source, placement);
}

NativeValue canvasDrawScaledNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 4) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas scaled drawImage requires identities, a clip, and a paint block");
    }
    const std::uint64_t destination = canvasIdentityArgument(frame, 0);
    const std::uint64_t source = canvasIdentityArgument(frame, 1, "Canvas source identity");
    DrawPlacement placement;
    placement.scaled = true;
    placement.clip = canvasDoubleArray(frame, 2, "Canvas clip");
    placement.paint = canvasImagePaintArray(frame, 3);
    return drawCanvasSource(weak, destination, source, placement);
}

NativeValue canvasDrawImageNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 5) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas drawImage requires a destination, source, and offset");
    }
    const std::uint64_t destination = canvasIdentityArgument(frame, 0);
    const js_runtime::ValueHandle image = frame.argument(1).root();
    const std::uint64_t imageIdentity = canvasImageIdentity(frame);
    DrawPlacement placement;
    placement.x = canvasNumber(frame, 3, "Canvas x");
    placement.y = canvasNumber(frame, 4, "Canvas y");
    return drawImageSource(weak, destination, image, imageIdentity, placement);
}

NativeValue canvasDrawImageScaledNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 5) {
        throw NativeError(NativeErrorKind::TypeError,
                          "Canvas scaled drawImage requires a destination, source, clip, and paint block");
    }
    const std::uint64_t destination = canvasIdentityArgument(frame, 0);
    const js_runtime::ValueHandle image = frame.argument(1).root();
    const std::uint64_t imageIdentity = canvasImageIdentity(frame);
    DrawPlacement placement;
    placement.scaled = true;
    placement.clip = canvasDoubleArray(frame, 3, "Canvas clip");
    placement.paint = canvasImagePaintArray(frame, 4);
    return drawImageSource(weak, destination, image, imageIdentity, placement);
}

// ctx.filter for the draws that follow: steps of five numbers, the kind and four values.
static NativeValue canvasFilterNative(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 2) {
        throw NativeError(NativeErrorKind::TypeError, "Canvas filter requires an identity and a filter block");
    }
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const std::span<const double> block = canvasDoubleArray(frame, 1, "Canvas filter");
    auto steps = std::make_shared<std::vector<PathFilterStep>>();
    try {
        *steps = decodeCanvasFilter(block);
    } catch (const std::runtime_error& error) {
        throw NativeError(NativeErrorKind::TypeError, error.what());
    }
    const std::shared_ptr<RealmControl> control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    const CanvasCallLock lock(control);
    underCanvasErrors([&] {
        CanvasRasterRecord& record = canvasRecord(*control, identity);
        record.filter = steps->empty() ? nullptr : std::shared_ptr<const std::vector<PathFilterStep>>(std::move(steps));
        record.filterBlock.assign(block.begin(), block.end());
    });
    return {};
}

void installCanvasDrawNatives(js_runtime::Realm& realm, const js_runtime::ValueHandle& bootstrap,
                              const std::shared_ptr<RealmControl>& control, const DomCoreOptions&) {
    const std::weak_ptr<RealmControl> weak = control;
    const auto install = [&](const char* member, const char* name, std::size_t length,
                             NativeValue (*body)(const std::weak_ptr<RealmControl>&, const CallFrame&)) {
        realm.setProperty(bootstrap, member,
                          realm.createFunction(name, length, [weak, body](const CallFrame& frame) {
                              return body(weak, frame);
                          }));
    };
    install("canvasRasterDraw", "domCoreCanvasRasterDraw", 4, canvasDrawNative);
    install("canvasRasterDrawScaled", "domCoreCanvasRasterDrawScaled", 4, canvasDrawScaledNative);
    install("canvasRasterDrawImage", "domCoreCanvasRasterDrawImage", 5, canvasDrawImageNative);
    install("canvasRasterDrawImageScaled", "domCoreCanvasRasterDrawImageScaled", 5,
            canvasDrawImageScaledNative);
    install("canvasRasterFillPath", "domCoreCanvasRasterFillPath", 4, canvasFillPathNative);
    install("canvasRasterStrokePath", "domCoreCanvasRasterStrokePath", 5, canvasStrokePathNative);
    install("canvasRasterText", "domCoreCanvasRasterText", 6, canvasTextNative);
    install("canvasMeasureText", "domCoreCanvasMeasureText", 4, canvasMeasureTextNative);
    install("canvasRasterFilter", "domCoreCanvasRasterFilter", 2, canvasFilterNative);
    install("canvasRasterEncodePng", "domCoreCanvasRasterEncodePng", 4, canvasEncodePngNative);
    install("canvasRasterDataUrl", "domCoreCanvasRasterDataUrl", 4, canvasDataUrlNative);
    install("canvasRasterBitmap", "domCoreCanvasRasterBitmap", 5, canvasBitmapNative);
    realm.setProperty(bootstrap, "canvasSerializeTransient",
                      realm.createFunction("domCoreCanvasSerializeTransient", 2, [](const CallFrame& frame) {
                          return canvasSerializeTransientNative(frame);
                      }));
}

} // namespace tovarin::dom_core::detail
