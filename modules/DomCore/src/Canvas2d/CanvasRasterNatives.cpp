// The raster natives of the bootstrap object: a canvas's 2D backing store (acquire, resize), the
// plain-rectangle paints, the ImageData exchange, and the registration natives beside them. Every
// native checks its arguments before it looks at the realm; a closed realm answers undefined
// (acquire false) without touching the record.

#include "Canvas2d/CanvasNativeNames.h"
#include "Canvas2d/CanvasNatives.h"
#include "Canvas2d/CanvasPaintOps.h"
#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/CanvasReadPolicy.h"
#include "Canvas2d/CanvasRecording.h"
#include "Canvas2d/CanvasRegistration.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "DomCoreRealmControl.h"
#include "LayoutBridge/CanvasPaintFlush.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tovarin::dom_core::detail {

namespace {

using Weak = std::weak_ptr<RealmControl>;

// Declared noreturn, so a check that ends in this call needs no return after it: the code below
// may take the argument as valid.
[[noreturn]] void typeError(const char* message) {
    throw NativeError(NativeErrorKind::TypeError, message);
}

// Answers 0 before the first acquisition and also for a canvas past the size limits, whose store
// is empty. A 300 x 150 raster gives 300 × 150 × 4 = 180,000.
std::size_t rasterBytes(const CanvasRasterRecord& record) {
    return record.raster ? record.raster->pixels.size() : 0;
}

// Tells the executor the canvas's new extent (an acquisition or a resize): the raster's, which is
// empty for a canvas past the size limits, so that it draws nothing there either.
template <typename Extent>
void recordExtentOp(RealmControl& control, const CanvasRasterRecord& record, std::uint64_t identity) {
    // Callers run this after reallocateRaster, so the generation stamped here is the already
    // incremented one and the extent is read from the new raster. A canvas asked for at 70,000 x
    // 10 is therefore recorded as 0 x 0. The record must have a raster, since it is dereferenced
    // without a check.
    canvas_cmd::RecordMeta meta;
    meta.generation = record.generation;
    recordCanvasOp(control, canvas_cmd::Op{identity, Extent{record.raster->width, record.raster->height}}, meta);
}

// Re-creates the raster at a new extent: recorded paint first, then the reservation, the store,
// the ledger charge, the engine's memory pressure and the generation.
void reallocateRaster(RealmControl& control, CanvasRasterRecord& record, std::uint32_t width,
                      std::uint32_t height) {
    // Both sides drop to 0 together, so the store is never clipped to a partial size. 65,535 x
    // 4,096 is 268,431,360 texels and passes; 65,535 x 4,097 is 268,496,895 and becomes 0 x 0.
    if (!canvasRasterExtentUsable(width, height))
        width = height = 0;
    // The queued closures were recorded against the old extent and must run before the store is
    // replaced. If one of them throws, the raster, the reservation and the generation are still as
    // they were.
    flushCanvas(control, record);
    // Null unless the raster's owner already holds a reservation. When it does, the old one stays
    // charged until the swap below, so the budget must briefly hold both: resizing 1,000 x 1,000
    // to the same extent needs another 4,000,000 bytes free. If a later step throws before the
    // swap, the local pointer gives the new bytes back.
    std::shared_ptr<RasterCharge> reservation = reserveCanvasRasterAllocation(control, record, width, height);
    underCanvasErrors([&] { resizeCanvasRaster(*record.raster, width, height); });
    if (const auto owner = record.rasterOwner.lock()) {
        // The old reservation is released by this assignment, after the store has its new size, so
        // the ledger does not undercount the pixels while they exist.
        owner->reservation = std::move(reservation);
    }
    // Has to follow both the resize and the reservation swap, because it reads them from the
    // owner: with a reservation the extra charge is 0, without one it is the new pixel byte count.
    underCanvasErrors([&] { chargeCanvasRasterToRealm(control, record); });
    control.paintDirty = true;
    // Advanced last, so a reallocation that throws keeps the old generation.
    ++record.generation;
}

// Gives a canvas its 2D store, or brings the existing one to the asked extent, and answers true
// once it is ready. False means the realm is closed or the canvas already belongs to another kind
// of context; bad arguments and failed allocations throw.
NativeValue acquireNative(const Weak& weak, const CallFrame& frame) {
    const std::size_t count = frame.size();
    // The fifth argument, the CPU reason, is optional; the function is installed with an arity of
    // 4, so this check is what admits it.
    if ((count != 4 && count != 5) || !canvasObjectArgument(frame, 1) ||
        (count == 5 && frame.argument(4).kind() != ValueKind::Number)) {
        typeError("Canvas raster acquisition requires an identity, element, and extent");
    }
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const std::uint32_t width = canvasDimension(frame, 2, "Canvas width");
    const std::uint32_t height = canvasDimension(frame, 3, "Canvas height");
    CanvasCpuReason reason = CanvasCpuReason::None;
    if (count == 5) {
        const double value = frame.argument(4).number();
        // Accepts exactly 0, 2, 3, 4 and 5. The negated range test also catches NaN, the
        // truncation test catches fractions such as 2.5, and 1 is refused by name, so the cast
        // below sees only whole numbers in range.
        if (!(value >= 0.0 && value <= 5.0) || std::trunc(value) != value || value == 1.0) {
            typeError("Canvas raster acquisition has an invalid CPU reason");
        }
        reason = static_cast<CanvasCpuReason>(static_cast<int>(value));
    }
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return false;
    }
    // Built before the mutex is taken: the factory may take a while and may call back in.
    std::shared_ptr<canvas_cmd::Executor> executor;
    // An acquisition that names a CPU reason never connects to an executor, so the factory is not
    // asked for one. Whether the canvas already has a raster is known only under the lock, so a
    // repeat acquisition without a reason passes here too.
    if (reason == CanvasCpuReason::None && control->lazyCanvasExecutor) {
        executor = control->lazyCanvasExecutor->get();
    }
    const CanvasCallLock lock(control);
    CanvasRasterRecord& record = canvasRecord(*control, identity);
    // Compared before the mode test and before any change to the record, so a mismatched element
    // cannot resize or claim another canvas.
    if (!frame.argument(1).strictlyEquals(record.element)) {
        typeError("Canvas identity does not match its receiver");
    }
    // 2 and 3 are the values the WebGPU and WebGL claim natives are installed with; 1, set at the
    // end, is this native's own. A claimed canvas is left as it is, with no raster created.
    if (record.mode == 2 || record.mode == 3) {
        return false;
    }
    flushCanvasPaint(*control, true, false);
    settleFailedCanvas(*control, identity, record);
    // Must be read before the owner is created, since that sets record.raster. The rollback and
    // the choice of drawing path below both depend on it.
    const bool created = !record.raster;
    if (created) {
        createCanvasRasterOwner(record);
    }
    // Acquiring again at the raster's own extent skips all of this and keeps the pixels and the
    // generation, unlike a resize, which clears even at the same size.
    if (created || record.raster->width != width || record.raster->height != height) {
        try {
            reallocateRaster(*control, record, width, height);
        } catch (...) {
            // A failed first acquisition takes the half-made raster away again, so the next
            // attempt counts as a first one and chooses its drawing path afresh. A raster that
            // existed before is kept.
            if (created) {
                record.raster.reset();
                record.rasterOwner.reset();
            }
            throw;
        }
        CanvasRealmState& canvas = control->canvas;
        // The first acquisition alone decides where the canvas draws: with no reason given it goes
        // to the GPU if an executor connects, else it notes NoGpuBackend; a given reason is stored
        // and keeps it on the CPU. Later acquisitions ignore their reason, and tell the executor
        // of a new extent only if the canvas is on the GPU.
        if (created && reason == CanvasCpuReason::None) {
            // Without an executor client every canvas draws through recorded CPU commands.
            connectCanvasExecutor(*control, executor);
            if (canvas.gpu) {
                record.onGpu = 1;
                ++canvas.counters.gpuAcquisitions;
                recordExtentOp<canvas_cmd::Acquire>(*control, record, identity);
            } else {
                record.cpuReason = CanvasCpuReason::NoGpuBackend;
            }
        } else if (created) {
            record.cpuReason = reason;
            if (reason == CanvasCpuReason::WillReadFrequently) {
                ++canvas.counters.willReadFrequentlyAcquisitions;
            }
        } else if (canvasOnGpu(*control, record)) {
            recordExtentOp<canvas_cmd::Resize>(*control, record, identity);
        }
    }
    // Set only once nothing above has thrown. canvasDisplaySource shows a canvas only in this
    // mode, so one whose acquisition failed does not become displayable here.
    record.mode = 1;
    // Reported on each successful acquisition, even an unchanged one, from the raster's actual
    // bytes rather than the asked extent.
    frame.realm()->setExternalMemoryPressure(record.element, rasterBytes(record));
    return true;
}

// Resets the 2D store of a canvas that has one; it never creates a store, so resizing before the
// first acquisition changes nothing here.
NativeValue resizeNative(const Weak& weak, const CallFrame& frame) {
    if (frame.size() != 3) {
        typeError("Canvas raster resize requires an identity and extent");
    }
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const std::uint32_t width = canvasDimension(frame, 1, "Canvas width");
    const std::uint32_t height = canvasDimension(frame, 2, "Canvas height");
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    const CanvasCallLock lock(control);
    CanvasRasterRecord& record = canvasRecord(*control, identity);
    if (!record.raster) {
        return {};
    }
    flushCanvasPaint(*control, true, false);
    settleFailedCanvas(*control, identity, record);
    // Also at the same extent: assigning a canvas's width or height resets it to transparent.
    reallocateRaster(*control, record, width, height);
    // Has to follow the reallocation, so that the engine is told the new byte count and not the
    // old one.
    frame.realm()->setExternalMemoryPressure(record.element, rasterBytes(record));
    if (canvasOnGpu(*control, record)) {
        recordExtentOp<canvas_cmd::Resize>(*control, record, identity);
    }
    return {};
}

// The common frame of the paint natives once the arguments are read: the live record, settled,
// then the GPU op or the CPU closure.
template <typename MakeOp, typename Paint>
NativeValue paintFrame(const Weak& weak, std::uint64_t identity, std::uint64_t size, MakeOp makeOp,
                       Paint paint, const CanvasDamage& damage) {
    // The weak pointer is resolved anew on each call, so a native still reachable after its realm
    // has closed falls out here without looking up the record.
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    const CanvasCallLock lock(control);
    CanvasRasterRecord& record = canvasRecord(*control, identity);
    // Settling comes before the route is chosen, because canvasOnGpu is read from the record as
    // settling leaves it.
    settleFailedCanvas(*control, identity, record);
    if (canvasOnGpu(*control, record)) {
        // makeOp runs only on this route and before the call returns, so callers may capture their
        // locals by reference in it.
        recordCanvasOp(*control, canvas_cmd::Op{identity, makeOp()});
        return {};
    }
    // The closure can outlive this call, so callers must capture by value everything it paints
    // with. The size is the number of bytes it keeps alive: 0 for rectangles and clears, width ×
    // height × 4 for image data.
    recordCanvas(*control, identity, size, std::move(paint), damage);
    return {};
}

// The identity and rectangle a fillRect or strokeRect begins with (arguments 0 to 4), after the
// arity check.
struct RectCall {
    std::uint64_t identity = 0;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// The count must match exactly, so the caller can read its remaining arguments (the colour, or
// line width and colour) without checking again. The numbers are converted in argument order,
// which fixes the error reported when several are bad.
RectCall rectCall(const CallFrame& frame, std::size_t arity, const char* arityMessage) {
    if (frame.size() != arity) {
        typeError(arityMessage);
    }
    RectCall call;
    call.identity = canvasIdentityArgument(frame, 0);
    call.x = canvasNumber(frame, 1, "Canvas x");
    call.y = canvasNumber(frame, 2, "Canvas y");
    call.width = canvasNumber(frame, 3, "Canvas width");
    call.height = canvasNumber(frame, 4, "Canvas height");
    return call;
}

NativeValue fillNative(const Weak& weak, const CallFrame& frame) {
    const RectCall rect = rectCall(frame, 6, "Canvas fillRect requires an identity, rect, and color");
    const std::uint32_t packed = canvasPackedColor(frame, 5);
    // The GPU op carries the packed colour as it was passed, while the CPU painter gets it through
    // canvasPainterColorBits. Unpacking goes from the low byte up: 0xFF0000FF gives r 255, g 0, b
    // 0, a 255.
    const CanvasRasterColor color = CanvasRasterColor::fromPacked(canvasPainterColorBits(packed));
    return paintFrame(
        weak, rect.identity, 0,
        [&] { return canvas_cmd::FillRect{rect.x, rect.y, rect.width, rect.height, packed}; },
        [=](DecodedImage& raster) {
            return paintCanvasFill(raster, rect.x, rect.y, rect.width, rect.height, color);
        },
        rectDamage(rect.x, rect.y, rect.width, rect.height));
}

NativeValue strokeNative(const Weak& weak, const CallFrame& frame) {
    const RectCall rect =
        rectCall(frame, 7, "Canvas strokeRect requires an identity, rect, line width, and color");
    const double lineWidth = canvasNumber(frame, 5, "Canvas line width");
    // Written as a negation so that NaN fails along with zero and negative widths. It runs before
    // the realm is looked at, so a closed realm still throws for a bad width.
    if (!(lineWidth > 0.0)) {
        throw NativeError(NativeErrorKind::RangeError, "Canvas line width must be positive");
    }
    const std::uint32_t packed = canvasPackedColor(frame, 6);
    const CanvasRasterColor color = CanvasRasterColor::fromPacked(canvasPainterColorBits(packed));
    // The outline is centred on the edges, so the damage is given half the line width as well: a
    // line of width 4 around a rectangle from 10 to 30 paints from 8 to 32.
    return paintFrame(
        weak, rect.identity, 0,
        [&] { return canvas_cmd::StrokeRect{rect.x, rect.y, rect.width, rect.height, lineWidth, packed}; },
        [=](DecodedImage& raster) {
            return paintCanvasStroke(raster, rect.x, rect.y, rect.width, rect.height, lineWidth, color);
        },
        rectDamage(rect.x, rect.y, rect.width, rect.height, lineWidth / 2));
}

using ClearPainter = bool (*)(DecodedImage&, double, double, double, double);

// One closure body for both clears: the op kind and painter are what differ.
template <typename Clear> NativeValue clearNative(const Weak& weak, const CallFrame& frame, ClearPainter painter) {
    // Coordinates c and d are a width and height for ClearRect but a right and bottom edge for
    // ClearBounds. The op and the painter receive them unchanged; only the damage below needs them
    // in one form.
    if (frame.size() != 5) {
        typeError("Canvas clear requires an identity and four coordinates");
    }
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const double a = canvasNumber(frame, 1, "Canvas x");
    const double b = canvasNumber(frame, 2, "Canvas y");
    const double c = canvasNumber(frame, 3, "Canvas width or right");
    const double d = canvasNumber(frame, 4, "Canvas height or bottom");
    // rectDamage takes a width and height, so edges are turned into an extent first: bounds 10,
    // 20, 50, 80 become a 40 x 60 rectangle at 10, 20.
    const CanvasDamage damage = std::is_same_v<Clear, canvas_cmd::ClearBounds> ? rectDamage(a, b, c - a, d - b)
                                                                                : rectDamage(a, b, c, d);
    return paintFrame(
        weak, identity, 0, [&] { return Clear{a, b, c, d}; },
        [=](DecodedImage& raster) { return painter(raster, a, b, c, d); }, damage);
}

// A byte-sized typed array or view (never a bare ArrayBuffer), borrowed.
template <typename Bytes, typename Borrow> Bytes byteStorage(Borrow borrow) {
    constexpr const char* message = "ImageData storage must be a byte-sized typed array";
    Bytes bytes;
    try {
        // Whatever standard exception the borrow raises is replaced by the one TypeError, so
        // script sees the same message for a non-array as for an array of the wrong kind.
        bytes = borrow();
    } catch (const std::exception&) {
        typeError(message);
    }
    // An element size of 1 admits Uint8ClampedArray and Uint8Array; a Float32Array, with 4, is
    // refused.
    if (bytes.isArrayBuffer || bytes.elementSize != 1) {
        typeError(message);
    }
    return bytes;
}

// The arguments of an ImageData exchange in the order they are checked: identity, extent and
// offset, then the storage (borrowed by `borrow`).
template <typename Bytes> struct ImageDataCall {
    std::uint64_t identity = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double x = 0.0;
    double y = 0.0;
    Bytes storage;
};

template <typename Bytes, typename Borrow>
ImageDataCall<Bytes> imageDataCall(const CallFrame& frame, const char* arityMessage, Borrow borrow) {
    // Argument 1, the storage, is skipped in the reads below and taken last, so no other argument
    // is converted while the borrowed pointer is held.
    if (frame.size() != 6) {
        typeError(arityMessage);
    }
    ImageDataCall<Bytes> call;
    call.identity = canvasIdentityArgument(frame, 0);
    call.width = canvasDimension(frame, 2, "ImageData width");
    call.height = canvasDimension(frame, 3, "ImageData height");
    call.x = canvasNumber(frame, 4, "Canvas x");
    call.y = canvasNumber(frame, 5, "Canvas y");
    call.storage = byteStorage<Bytes>(borrow);
    return call;
}

// Tries to write the borrowed bytes directly into an idle CPU raster; failing that, it copies them
// and goes through paintFrame like the other paints.
NativeValue putNative(const Weak& weak, const CallFrame& frame) {
    const auto call = imageDataCall<js_runtime::BorrowedBytes>(
        frame, "Canvas putImageData requires an identity, storage, extent, and offset",
        [&] { return frame.argument(1).borrowBytes(); });
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    // The cast makes the whole product 64-bit; in 32 bits an extent of 65,536 x 65,536 would wrap
    // to 0 and match an empty array. A 2 x 3 image needs exactly 24 bytes. A closed realm has
    // already answered undefined by now, whatever the size.
    if (call.storage.byteLength != static_cast<std::uint64_t>(call.width) * call.height * 4) {
        throw NativeError(NativeErrorKind::RangeError, "ImageData storage has the wrong size");
    }
    const std::size_t size = static_cast<std::size_t>(call.storage.byteLength);
    const CanvasDamage damage = rectDamage(call.x, call.y, call.width, call.height);
    {
        // With nothing queued or drawing on the canvas, the data goes straight into the raster (read
        // under the realm's lock, as getImageData reads it), with no copy made for a later draw.
        const CanvasCallLock lock(control);
        CanvasRasterRecord& record = canvasRecord(*control, call.identity);
        settleFailedCanvas(*control, call.identity, record);
        // Only a CPU canvas can be written directly. A GPU canvas needs an op in the executor's
        // order, and one for which canvasRecordFilter answers takes the recorded route as well.
        if (!canvasOnGpu(*control, record) && !canvasRecordFilter(*control, call.identity)) {
            CanvasPaintSite site = openCanvasPaint(*control, call.identity, damage);
            const std::span<const std::uint8_t> data(call.storage.data, size);
            // False means the canvas was not idle and nothing was drawn, so control falls through
            // to the copy below. The closure reads script memory through the borrowed span, so it
            // must not be kept beyond this call.
            if (record.recorded->drawIfIdle([&] {
                    const bool wrote = paintCanvasPut(*site.raster, data, call.width, call.height, call.x, call.y);
                    *site.writes += wrote ? 1 : 0;
                    return wrote;
                }))
                return {};
        }
    }
    // One copy, shared by the op or the closure that ends up holding it: left uninitialised and
    // written in bands over the raster pool, as the closure's own copy into the raster is.
    const std::shared_ptr<std::uint8_t[]> pixels = std::make_shared_for_overwrite<std::uint8_t[]>(size);
    // Offsets are computed in size_t from whole rows: at width 10 a row is 40 bytes, and the band
    // of rows 3 to 5, end exclusive, copies 80 bytes from offset 120. Bands do not overlap, so
    // they can be written at the same time without a lock.
    const std::size_t rowBytes = std::size_t(call.width) * 4;
    runPathRasterRows(0, call.height, call.width, [&](std::uint32_t first, std::uint32_t last) {
        std::memcpy(pixels.get() + first * rowBytes, call.storage.data + first * rowBytes, (last - first) * rowBytes);
        return true;
    });
    // The block above has released its lock, so paintFrame takes its own and looks up the realm,
    // record and route again; a canvas that changed in between is handled by its current state.
    // The copy lets script alter its array as soon as this call returns.
    return paintFrame(
        weak, call.identity, size,
        [&] {
            // The op owns a vector, so the bytes are copied once more on the GPU route; the CPU
            // route never builds it.
            return canvas_cmd::Put{std::vector<std::uint8_t>(pixels.get(), pixels.get() + size), call.width,
                                   call.height, call.x, call.y};
        },
        [pixels, size, width = call.width, height = call.height, x = call.x, y = call.y](DecodedImage& raster) {
            // The captured shared pointer keeps the pixels alive until the closure is destroyed.
            // The extent and offset are captured one by one so that the closure does not carry the
            // borrowed storage along.
            return paintCanvasPut(raster, std::span<const std::uint8_t>(pixels.get(), size), width, height, x, y);
        },
        damage);
}

// Copies canvas pixels into the script's own array: through the executor for a GPU canvas, else
// from the raster once its queued paint has run.
NativeValue getNative(const Weak& weak, const CallFrame& frame) {
    const auto call = imageDataCall<js_runtime::MutableBorrowedBytes>(
        frame, "Canvas getImageData requires an identity, storage, extent, and offset",
        [&] { return frame.argument(1).borrowMutableBytes(); });
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    const std::uint64_t identity = call.identity;
    const CanvasCallLock lock(control);
    CanvasRasterRecord& record = canvasRecord(*control, identity);
    // A pending executor error is thrown to the caller before the record is settled. The route is
    // then tested again, because settling may have changed it.
    if (canvasOnGpu(*control, record)) {
        underCanvasErrors([&] { control->canvas.gpu->throwPendingError(); });
    }
    settleFailedCanvas(*control, identity, record);
    if (canvasOnGpu(*control, record)) {
        if (!record.raster) {
            throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
        }
        const std::vector<std::uint8_t> bytes = underCanvasErrors([&] {
            return control->canvas.gpu->read(identity, canvas_cmd::Rect{call.x, call.y, call.width, call.height})
                .rgba;
        });
        // The array is written only when the read returned exactly its length, for example 16
        // bytes for 2 x 2, so memcpy cannot run past its end and a mismatch leaves it untouched.
        if (bytes.size() != call.storage.byteLength) {
            throw NativeError(NativeErrorKind::InvalidStateError,
                              "ImageData storage does not match its extent");
        }
        // The data pointer of an empty vector may be null, which memcpy does not accept even for
        // zero bytes.
        if (!bytes.empty()) {
            std::memcpy(call.storage.data, bytes.data(), bytes.size());
        }
        // Reached only after a read that succeeded, so failed reads are not noted.
        noteCanvasReadback(*control, identity, record);
        return {};
    }
    // Throws InvalidStateError when there is no store, and flushes the recorded paint first, so
    // the pixels read include draws that were still queued.
    const std::shared_ptr<DecodedImage> raster = canvasRasterOf(*control, identity);
    underCanvasErrors([&] {
        readCanvasRasterImageData(
            *raster, call.x, call.y, call.width, call.height,
            std::span<unsigned char>(call.storage.data, static_cast<std::size_t>(call.storage.byteLength)));
    });
    return {};
}

} // namespace

// Puts the canvas functions on the bootstrap object. Their bodies capture the control weakly, so a
// function that script still holds does not keep the RealmControl alive.
void installCanvasRasterNatives(js_runtime::Realm& realm, const js_runtime::ValueHandle& bootstrap,
                                const std::shared_ptr<RealmControl>& control, const DomCoreOptions&) {
    const Weak weak = control;
    // The member is the property on the bootstrap object and the name is the function's own. The
    // arity is only declared here; the raster natives count their arguments themselves, which is
    // how acquire can declare 4 and accept 5.
    const auto install = [&](const char* member, const char* name, std::size_t arity,
                             std::function<NativeValue(const CallFrame&)> body) {
        realm.setProperty(bootstrap, member, realm.createFunction(name, arity, std::move(body)));
    };
    install("canvasContext", "domCoreCanvasContext", 1,
            [weak](const CallFrame& frame) { return canvasContextNative(weak, frame); });
    // The WebGL module may still wait for its first use: asking for a context installs it.
    install("canvasWebGlAvailable", "domCoreCanvasWebGlAvailable", 0, [weak](const CallFrame& frame) {
        frame.realm()->installDeferredHostModules();
        return canvasWebGlAvailableNative(weak);
    });
    install("canvasWebGlContext", "domCoreCanvasWebGlContext", 2, [weak](const CallFrame& frame) {
        frame.realm()->installDeferredHostModules();
        return canvasWebGlContextNative(weak, frame);
    });
    install("canvasResized", "domCoreCanvasResized", 1,
            [weak](const CallFrame& frame) { return canvasResizedNative(weak, frame); });
    install("canvasRegister", "domCoreCanvasRegister", 1,
            [weak](const CallFrame& frame) { return canvasRegisterNative(weak, frame); });
    // Works from the call frame alone, so it captures no control.
    install("canvasAssociateOwner", "domCoreCanvasAssociateOwner", 2,
            [](const CallFrame& frame) { return canvasAssociateOwnerNative(frame); });
    // The 2 here and the 3 below are the mode values that make acquireNative answer false.
    install("canvasClaimWebGpu", "domCoreCanvasClaimWebGpu", 3,
            [weak](const CallFrame& frame) { return canvasClaimNative(weak, frame, 2); });
    install("canvasClaimWebGl", "domCoreCanvasClaimWebGl", 3,
            [weak](const CallFrame& frame) { return canvasClaimNative(weak, frame, 3); });
    install("canvasRasterAcquire", "domCoreCanvasRasterAcquire", 4,
            [weak](const CallFrame& frame) { return acquireNative(weak, frame); });
    install("canvasRasterResize", "domCoreCanvasRasterResize", 3,
            [weak](const CallFrame& frame) { return resizeNative(weak, frame); });
    install("canvasRasterFill", "domCoreCanvasRasterFill", 6,
            [weak](const CallFrame& frame) { return fillNative(weak, frame); });
    install("canvasRasterClear", "domCoreCanvasRasterClear", 5, [weak](const CallFrame& frame) {
        // Op type and painter must be paired correctly, since clearNative works out the damage
        // from the type alone: this painter takes a width and height.
        return clearNative<canvas_cmd::ClearRect>(weak, frame, &paintCanvasClear);
    });
    install("canvasRasterClearBounds", "domCoreCanvasRasterClearBounds", 5, [weak](const CallFrame& frame) {
        // This painter takes right and bottom edges, matching the ClearBounds branch of the damage
        // calculation.
        return clearNative<canvas_cmd::ClearBounds>(weak, frame, &paintCanvasClearBounds);
    });
    install("canvasRasterStroke", "domCoreCanvasRasterStroke", 7,
            [weak](const CallFrame& frame) { return strokeNative(weak, frame); });
    install("canvasRasterPut", "domCoreCanvasRasterPut", 6,
            [weak](const CallFrame& frame) { return putNative(weak, frame); });
    install("canvasRasterGet", "domCoreCanvasRasterGet", 6,
            [weak](const CallFrame& frame) { return getNative(weak, frame); });
    install("canvasRelease", "domCoreCanvasRelease", 2,
            [weak](const CallFrame& frame) { return canvasReleaseNative(weak, frame); });
}

} // namespace tovarin::dom_core::detail
