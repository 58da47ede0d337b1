// The SVG natives of the bootstrap object: the raster store that paints an inline SVG's command
// stream into its canvas record, and the natives of private SVG image sources (metadata, the
// element's own variant, rasters for other consumers and their release). Every stream is painted
// into a fresh scratch raster reserved against the realm's image budget first; only a successful
// paint replaces the target's pixels, so a failing stream leaves the previous raster in place.

#include "Canvas2d/CanvasNativeNames.h"
#include "Canvas2d/CanvasNatives.h"

#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/CanvasRasterRecords.h"
#include "Canvas2d/CanvasRecording.h"
#include "Canvas2d/SvgCanvasStore.h"
#include "Canvas2d/SvgReplay.h"
#include "Canvas2d/SvgTextRaster.h"
#include "DomCoreRealmControl.h"
#include "Images/ImageDecodeQueue.h"
#include "Images/ImageNatives.h"

#include "os/Utf8.h"
#include "tovarin/js_runtime/ExternalArrayBuffer.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::dom_core::detail {

namespace {

using Weak = std::weak_ptr<RealmControl>;

constexpr std::size_t kImageWeakDerefHook = detail::hookIndex("imageWeakDeref");
constexpr std::size_t kBindSvgImageElementFromTextHook = detail::hookIndex("bindSvgImageElementFromText");
constexpr std::size_t kPrepareSvgImageElementHook = detail::hookIndex("prepareSvgImageElement");
constexpr std::uint64_t kMaxSafeInteger = 9'007'199'254'740'991ULL;
// Identities go to the script as doubles, which hold every whole number exactly only up to 2^53.
// The stores refuse once the counter reaches this limit, so the largest number handed out is 2^53
// - 1.
constexpr std::uint64_t kIdentityLimit = 9'007'199'254'740'992ULL; // 2^53
// Applies per side to the private image sources. The largest raster is therefore 4096 * 4096 * 4 =
// 67,108,864 bytes.
constexpr std::uint32_t kSvgImageExtentLimit = 4096;
// Counts doubles, not records: 262,144 values are 2 MiB of stream.
constexpr std::size_t kSvgConsumerCommandLimit = 262'144;

[[noreturn]] void fail(NativeErrorKind kind, const std::string& message) { throw NativeError(kind, message); }

// A function counts as an object here, and an index past the last argument answers false instead
// of failing.
bool isObject(const CallFrame& frame, std::size_t index) {
    if (frame.size() <= index) {
        return false;
    }
    const ValueKind kind = frame.argument(index).kind();
    return kind == ValueKind::Object || kind == ValueKind::Function;
}

// The stream as the script's captured Float64Array, borrowed without copying; nothing for any
// other value (another typed array, a detached or shared buffer, a plain array).
std::optional<std::span<const double>> commandStream(const CallFrame& frame, std::size_t index) {
    if (frame.size() <= index || frame.argument(index).intrinsicTypedArrayName() != "Float64Array") {
        return std::nullopt;
    }
    js_runtime::BorrowedBytes bytes;
    try {
        bytes = frame.argument(index).borrowIntrinsicTypedArrayBytes();
    } catch (const NativeError&) {
        return std::nullopt;
    }
    // The byte length must be a whole number of doubles, because the division below would silently
    // drop a remainder.
    if (bytes.elementSize != sizeof(double) || bytes.byteLength % sizeof(double) != 0) {
        return std::nullopt;
    }
    // An empty array is a valid stream that draws nothing. It answers an empty span, which callers
    // can tell from the nullopt that means a wrong argument.
    if (bytes.byteLength == 0) {
        return std::span<const double>{};
    }
    // The span owns nothing and points into the array's buffer, so whoever needs the stream after
    // the call has to copy it.
    return std::span<const double>(reinterpret_cast<const double*>(bytes.data),
                                   static_cast<std::size_t>(bytes.byteLength / sizeof(double)));
}

// The widening comes before the multiplication: 65,536 * 65,536 would already wrap to 0 in 32
// bits.
std::uint64_t rasterBytes(std::uint32_t width, std::uint32_t height) { return std::uint64_t(width) * height * 4; }

// The realm's text cache, made on first use; its runs reserve kind 1 against the image budget and,
// once rasterised, keep a charge of their real size.
class SvgTextBudgetCharge final : public SvgTextCharge {
public:
    SvgTextBudgetCharge(std::shared_ptr<RasterLedger> ledger, std::shared_ptr<RasterCharge> charge)
        : ledger_(std::move(ledger)), charge_(std::move(charge)) {}
    // The smaller charge is taken before the reservation goes; when the realm's memory ledger
    // refuses it the run keeps its whole reservation.
    void settle(std::uint64_t actualBytes) override {
        // A charge can only shrink. With 1,000 bytes reserved, a settled size of 400 replaces the
        // charge, while 1,000 or more leaves it as it is.
        if (!charge_ || actualBytes >= charge_->bytes()) {
            return;
        }
        try {
            charge_ = std::make_shared<RasterCharge>(ledger_, charge_->kind(), actualBytes);
        } catch (const std::exception&) {
        }
    }

private:
    std::shared_ptr<RasterLedger> ledger_;
    std::shared_ptr<RasterCharge> charge_;
};

// The callers in these natives hold the control's mutex, which guards both the creation of the
// cache and the generation update.
SvgTextRasterCache& realmTextCache(RealmControl& control, const std::shared_ptr<RealmControl>& owner) {
    if (!control.svg.textCache) {
        // The control owns the cache and the cache owns this callback, so a shared pointer
        // captured here would form a cycle and keep the control alive for good.
        const Weak weak = owner;
        control.svg.textCache = std::make_shared<SvgTextRasterCache>([weak](std::uint64_t bytes) {
            const auto live = weak.lock();
            if (!live) {
                throw std::runtime_error("SVG text realm is unavailable");
            }
            return std::make_shared<SvgTextBudgetCharge>(
                live->rasterLedger,
                reserveNativeRasterCharge(*live, bytes, RasterChargeKind::SvgRasters, "svg-scratch-budget"));
        });
    }
    const std::uint64_t measure =
        control.textMeasureGenerationSource ? std::uint64_t(control.textMeasureGenerationSource()) : 0;
    // Passed on every use and not just at creation, so that the cache hears of a new text provider
    // or a new measuring generation between two paints. Without a source for the measuring
    // generation it is told 0.
    control.svg.textCache->setGeneration(control.textProviderGeneration, measure);
    return *control.svg.textCache;
}

// A scratch raster owner of width × height holding `reservation`, painted with the stream.
std::shared_ptr<ChargedRaster> paintScratch(std::shared_ptr<RasterCharge> reservation, std::uint32_t width,
                                            std::uint32_t height, std::span<const double> commands,
                                            std::uint64_t scratchBudget,
                                            const SvgTextRasterFunction& textRaster,
                                            SvgTextRasterCache* textCache,
                                            std::span<const image_loader::DecodedImage* const> images = {}) {
    // The reservation is attached before the pixels are allocated. If sizing or painting throws,
    // the scratch raster is destroyed and its hold on the charge goes with it.
    auto scratch = std::make_shared<ChargedRaster>();
    scratch->reservation = std::move(reservation);
    underCanvasErrors([&] {
        resizeCanvasRaster(scratch->image, width, height);
        renderSvgCommandStream(scratch->image, commands, static_cast<unsigned long>(scratchBudget),
                               textRaster, textCache, images);
    });
    return scratch;
}

// The data: images of an SVG image document, as its image records name them.
std::vector<const image_loader::DecodedImage*> nestedImagesOf(const SvgImageElementState& state) {
    // Order matters: entry i is the picture for which svgImageNestedDecode answered index i. The
    // pointers are borrowed from the state, so they are good only while its list is kept, which
    // the callers ensure by holding the mutex until the paint is done.
    std::vector<const image_loader::DecodedImage*> images;
    images.reserve(state.nestedImages.size());
    for (const auto& image : state.nestedImages)
        images.push_back(image.get());
    return images;
}

// ---- svgRasterStore ----

NativeValue svgRasterStoreNative(const Weak& weak, const CallFrame& frame) {
    // The arguments are read and checked before the realm is looked up, so a malformed call throws
    // even when the realm is gone, while a well-formed one then returns without a value.
    if (frame.size() != 5 || !isObject(frame, 1)) {
        fail(NativeErrorKind::TypeError, "SVG raster store requires an identity, element, extent, and commands");
    }
    const std::uint64_t identity = canvasIdentityArgument(frame, 0);
    const std::uint32_t width = canvasDimension(frame, 2, "SVG raster width");
    const std::uint32_t height = canvasDimension(frame, 3, "SVG raster height");
    const auto commands = commandStream(frame, 4);
    if (!commands) {
        fail(NativeErrorKind::TypeError, "SVG command stream must be a Float64Array");
    }
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    // With SVG drawing on the executor, the executor is built before the mutex is taken.
    std::shared_ptr<canvas_cmd::Executor> executor;
    // Stays null when the switch is off or there is no lazy executor.
    if (control->canvasFlushSwitch && control->lazyCanvasExecutor) {
        executor = control->lazyCanvasExecutor->get();
    }
    std::lock_guard lock(control->mutex);
    CanvasRasterRecord& record = canvasRecord(*control, identity);
    // The number alone is not enough to write to a canvas: the caller must also hold the very
    // element that the record was made for.
    if (!frame.argument(1).strictlyEquals(record.element)) {
        fail(NativeErrorKind::TypeError, "SVG raster identity does not match its receiver");
    }
    if (record.mode == 2 || record.mode == 3) {
        fail(NativeErrorKind::InvalidStateError, "SVG raster record is claimed by WebGPU");
    }
    if (control->canvasFlushSwitch) {
        connectCanvasExecutor(*control, executor);
    }
    // Asked after connectCanvasExecutor has run. If there is still no gpu, the store takes the CPU
    // path even though the switch is on, and a budget refusal is not counted as a fallback.
    const bool onExecutor = control->canvasFlushSwitch && control->canvas.gpu;
    const std::uint64_t bytes = rasterBytes(width, height);
    // Reserved before the budget is judged: the reservation evicts unused decoded images, and a
    // store that fits once they are gone must not be refused, since the script keeps a refusal for
    // the SVG's revision and the SVG would never appear. The scratch budget counts what was freed.
    std::shared_ptr<RasterCharge> reservation;
    // Whatever NativeError the reservation raises is replaced by the same InvalidStateError as the
    // check further down, so the script sees one kind of budget refusal.
    try {
        reservation = reserveNativeRasterCharge(*control, bytes, RasterChargeKind::CanvasRasters, "svg-scratch-budget");
    } catch (const NativeError&) {
        if (onExecutor) {
            countSvgGpuFallback(*control, SvgGpuFallback::Budget);
        }
        fail(NativeErrorKind::InvalidStateError, "svg-scratch-budget");
    }
    // The raster's own bytes are added back because the reservation just taken already counts as
    // used. With 100 MB free and a 40 MB raster, 60 MB are left after reserving, and 60 + 40 gives
    // the paint its 100 MB, subject to the default cap.
    const std::uint64_t scratchBudget =
        std::min<std::uint64_t>(nativeImageBudgetAvailable(*control, true) + bytes, kSvgDefaultScratchBudget);
    if (scratchBudget < bytes) {
        if (onExecutor) {
            countSvgGpuFallback(*control, SvgGpuFallback::Budget);
        }
        fail(NativeErrorKind::InvalidStateError, "svg-scratch-budget");
    }
    // Fetched before the paths split, because the executor's translation and the CPU paint both
    // draw text through it.
    SvgTextRasterCache& textCache = underCanvasErrors([&]() -> SvgTextRasterCache& { return realmTextCache(*control, control); });

    // On the executor: the stream becomes the canvas's commands, and the raster keeps its extent.
    if (onExecutor && record.cpuReason != CanvasCpuReason::GpuCanvasFailure) {
        // A record marked with GpuCanvasFailure does not enter this branch, so its later stores go
        // straight to the CPU.
        auto fresh = std::make_shared<ChargedRaster>();
        // Copied, not moved: if storeSvgCanvas answers false, the CPU paint below still needs the
        // same reservation.
        fresh->reservation = reservation;
        underCanvasErrors([&] { resizeCanvasRaster(fresh->image, width, height); });
        // Paint queued for the old picture is carried out first, so that it cannot land on top of
        // the new one.
        if (record.raster) {
            flushCanvas(*control, record);
        }
        // False means that the executor did not take the stream. Control then falls through, and
        // the same commands are painted on the CPU with the same budget.
        if (underCanvasErrors([&] {
                return storeSvgCanvas(*control, identity, record, fresh, *commands, scratchBudget, &textCache);
            })) {
            underCanvasErrors([&] { chargeCanvasRasterToRealm(*control, record); });
            if (control->realm != nullptr && !record.element.empty()) {
                // The retained stream is reported along with the pixels, at 8 bytes a value: a 300
                // * 150 canvas with 1,000 values reports 180,000 + 8,000 = 188,000 bytes.
                control->realm->setExternalMemoryPressure(
                    record.element, static_cast<std::size_t>(bytes + 8 * record.svgCommands.size()));
            }
            control->paintDirty = true;
            return {};
        }
    }
    // A malformed stream throws here, ahead of all the changes that the CPU path makes to the
    // record below.
    const std::shared_ptr<ChargedRaster> scratch = paintScratch(std::move(reservation), width, height, *commands,
                                                                scratchBudget, control->textRasterProvider, &textCache);
    // Back from the executor: its canvases there go, and so does the retained stream.
    if (record.onGpu != 0 && control->canvas.gpu) {
        underCanvasErrors([&] {
            control->canvas.gpu->release(identity);
            finishSvgCanvas(*control, record);
        });
        // These marks have to go together with the release. A dirty entry, presentation key or
        // latch left behind would still speak of a canvas that the executor has let go, and a
        // non-zero onGpu would send the next store through this release again.
        control->canvas.gpuDirty.erase(identity);
        control->canvasPresentation.svgCanvasKeys.erase(identity);
        record.latched = 0;
        record.pendingLatch = 0;
        record.latchPendingAtPresent = 0;
        record.onGpu = 0;
        record.svgCommands.clear();
        // The charge that paid for the retained stream is dropped once the stream itself is
        // cleared.
        record.retainedCharge = {};
    }

    // Paint still queued for the old raster lands before the pixels are replaced.
    if (record.raster) {
        flushCanvas(*control, record);
    }
    // rasterOwner is a weak reference, so an owner has to be made when none was ever set or when
    // its last holder has let go.
    if (!record.rasterOwner.lock()) {
        createCanvasRasterOwner(record);
    }
    const std::shared_ptr<ChargedRaster> owner = record.rasterOwner.lock();
    // The owner's revision is kept aside and raised by one, 7 to 8 for instance. Taking over the
    // scratch raster's own number could repeat a revision that a reader has already seen.
    const std::uint64_t revision = owner->image.revision;
    // The pixels move into the existing owner instead of a new owner taking its place, so whoever
    // already shares that object sees the new picture.
    owner->image.pixels = std::move(scratch->image.pixels);
    owner->image.width = scratch->image.width;
    owner->image.height = scratch->image.height;
    owner->image.format = scratch->image.format;
    owner->image.srgb = scratch->image.srgb;
    owner->image.opaque = scratch->image.opaque;
    owner->image.premultipliedAlpha = scratch->image.premultipliedAlpha;
    owner->image.revision = revision + 1;
    // Assigned after the pixels have been replaced: this lets go of the charge for the old raster
    // and takes over the one reserved for the new raster.
    owner->reservation = std::move(scratch->reservation);
    underCanvasErrors([&] { chargeCanvasRasterToRealm(*control, record); });
    if (control->realm != nullptr && !record.element.empty()) {
        // Only pixels are reported on this path, since no stream is kept; this also replaces the
        // larger figure that a store on the executor may have reported.
        control->realm->setExternalMemoryPressure(record.element, static_cast<std::size_t>(bytes));
    }
    record.mode = 1;
    record.svgCanvas = 1;
    control->paintDirty = true;
    return {};
}

// ---- private SVG image sources ----

// Mutex held: the element's SVG state for its current load, when the record is a live image
// element of that load.
SvgImageElementState* currentSvgState(RealmControl& control, std::uint64_t identity, std::uint64_t generation) {
    const auto record = control.images.sources.find(identity);
    if (record == control.images.sources.end() || record->second.kind != 0 ||
        record->second.loadGeneration != generation) {
        return nullptr;
    }
    // Creates an empty state on the first call for an element. The source record was checked
    // above, so a call carrying an outdated generation is turned away before it can reset
    // anything.
    SvgImageElementState& state = control.svg.elements[identity];
    if (state.loadGeneration != generation) {
        // A new load replaces the whole state, which drops the metadata, variant number and nested
        // pictures of the previous one. The script therefore has to send metadata and nested
        // images again for each load.
        state = SvgImageElementState{generation, std::nullopt, 0};
    }
    return &state;
}

// The registered image element named by argument 0 of a live realm's call; TypeError `unregistered`
// when there is none. Called without the mutex.
std::uint64_t receiverIdentity(RealmControl& control, const CallFrame& frame, const char* unregistered) {
    const auto identity = imageElementIdentity(*control.realm, control, frame.argument(0).root());
    if (!identity) {
        fail(NativeErrorKind::TypeError, unregistered);
    }
    return *identity;
}

// False until svgImageSourceMetadata has stored metadata for this load, and false for a document
// that renders nothing. Both pixel stores test this, so metadata must come first.
bool drawable(const SvgImageElementState* state) {
    return state != nullptr && state->metadata && !state->metadata->emptyRender;
}

// Null means that the document gives no such value. A width or height of 0 is accepted, but a
// ratio has to be above 0; negative, infinite and NaN values are refused.
std::optional<double> optionalMetadata(const CallFrame& frame, std::size_t index, bool ratio) {
    const ValueKind kind = frame.argument(index).kind();
    if (kind == ValueKind::Null) {
        return std::nullopt;
    }
    if (kind != ValueKind::Number) {
        fail(NativeErrorKind::TypeError, "SVG intrinsic metadata must be numeric or null");
    }
    const double value = frame.argument(index).number();
    if (!std::isfinite(value) || value < 0.0 || (ratio && value == 0.0)) {
        fail(NativeErrorKind::RangeError, "SVG intrinsic metadata is outside range");
    }
    return value;
}

void requirePrivateSources(bool enabled) {
    if (!enabled) {
        fail(NativeErrorKind::InvalidStateError, "Private SVG image sources are disabled");
    }
}

NativeValue svgImageSourceMetadataNative(const Weak& weak, bool enabled, const CallFrame& frame) {
    requirePrivateSources(enabled);
    if (frame.size() != 8 || !isObject(frame, 0) || frame.argument(7).kind() != ValueKind::Boolean) {
        fail(NativeErrorKind::TypeError, "SVG image metadata has invalid arguments");
    }
    const std::uint64_t generation = canvasIdentityArgument(frame, 1, "SVG image generation");
    SvgImageMetadata metadata;
    metadata.intrinsicWidth = optionalMetadata(frame, 2, false);
    metadata.intrinsicHeight = optionalMetadata(frame, 3, false);
    metadata.ratio = optionalMetadata(frame, 4, true);
    const std::optional<double> naturalWidth = optionalMetadata(frame, 5, false);
    const std::optional<double> naturalHeight = optionalMetadata(frame, 6, false);
    metadata.emptyRender = frame.argument(7).boolean();
    // The natural size may not be null, although the shared parser allows it. A zero side is
    // accepted only together with the empty flag: 0 * 150 passes when emptyRender is true and
    // throws when it is false.
    if (!naturalWidth || !naturalHeight ||
        (!metadata.emptyRender && (*naturalWidth == 0.0 || *naturalHeight == 0.0))) {
        fail(NativeErrorKind::RangeError, "SVG natural extent and empty state disagree");
    }
    metadata.naturalWidth = *naturalWidth;
    metadata.naturalHeight = *naturalHeight;

    const auto control = liveCanvasControl(weak);
    if (!control || control->realm == nullptr) {
        return {};
    }
    // The identity is looked up before the lock is taken, because receiverIdentity has to run
    // without the mutex.
    const std::uint64_t identity =
        receiverIdentity(*control, frame, "SVG image metadata receiver is not registered");
    std::lock_guard lock(control->mutex);
    SvgImageElementState* state = currentSvgState(*control, identity, generation);
    if (state == nullptr) {
        fail(NativeErrorKind::InvalidStateError, "SVG image metadata request is stale");
    }
    // The first metadata of a load stays. Sending equal values again succeeds and changes nothing;
    // different values are refused, since rasters may already have been made from the first ones.
    if (!state->metadata) {
        state->metadata = metadata;
    } else if (!(*state->metadata == metadata)) {
        fail(NativeErrorKind::InvalidStateError, "SVG image metadata cannot change within a source");
    }
    return true;
}

// Paints the element's own picture and answers its variant number. The image record is assigned
// only after reservation, painting and the identity check have all succeeded, so a failure at any
// of them leaves the element showing what it had.
NativeValue svgImageVariantStoreNative(const Weak& weak, bool enabled, const CallFrame& frame) {
    requirePrivateSources(enabled);
    if (frame.size() != 5 || !isObject(frame, 0)) {
        fail(NativeErrorKind::TypeError, "SVG image store requires element, generation, extent, and commands");
    }
    const std::uint64_t generation = canvasIdentityArgument(frame, 1, "SVG image generation");
    const std::uint32_t width = canvasDimension(frame, 2, "SVG image width");
    const std::uint32_t height = canvasDimension(frame, 3, "SVG image height");
    const auto commands = commandStream(frame, 4);
    if (!commands) {
        fail(NativeErrorKind::TypeError, "SVG image commands must be a Float64Array");
    }
    if (width < 1 || height < 1 || width > kSvgImageExtentLimit || height > kSvgImageExtentLimit) {
        fail(NativeErrorKind::RangeError, "SVG image extent is outside the baseline limit");
    }
    const auto control = liveCanvasControl(weak);
    if (!control || control->realm == nullptr) {
        return {};
    }
    const std::uint64_t identity =
        receiverIdentity(*control, frame, "SVG image identity does not match its receiver");
    std::lock_guard lock(control->mutex);
    SvgImageElementState* state = currentSvgState(*control, identity, generation);
    if (!drawable(state)) {
        fail(NativeErrorKind::InvalidStateError, "SVG image request is stale");
    }
    const char* const budgetMessage = "SVG image variant exceeds the decoded-image budget";
    const std::uint64_t bytes = rasterBytes(width, height);
    const std::uint64_t scratchBudget =
        std::min<std::uint64_t>(nativeImageBudgetAvailable(*control, true), kSvgDefaultScratchBudget);
    if (scratchBudget < bytes) {
        fail(NativeErrorKind::RangeError, budgetMessage);
    }
    std::shared_ptr<RasterCharge> reservation =
        reserveNativeRasterCharge(*control, bytes, RasterChargeKind::SvgRasters, budgetMessage);
    // The document's text is drawn by the realm's text engine, its runs kept and charged as inline SVG's are.
    SvgTextRasterCache& textCache =
        underCanvasErrors([&]() -> SvgTextRasterCache& { return realmTextCache(*control, control); });
    const std::shared_ptr<ChargedRaster> scratch =
        paintScratch(std::move(reservation), width, height, *commands, scratchBudget,
                     control->textRasterProvider, &textCache, nestedImagesOf(*state));
    // Checked before anything is published, so running out of numbers leaves the element's image
    // and variant unchanged.
    if (control->svg.nextVariantIdentity >= kIdentityLimit) {
        fail(NativeErrorKind::RangeError, "SVG image variant identity space is exhausted");
    }
    DecodedImageSourceRecord& record = control->images.sources.at(identity);
    // This aliasing pointer shows just the image but shares ownership of the whole ChargedRaster.
    // The budget charge thus lasts as long as anyone holds the pixels, even after the element has
    // moved on to another variant.
    record.image = std::shared_ptr<const image_loader::DecodedImage>(scratch, &scratch->image);
    state->variant = control->svg.nextVariantIdentity++;
    control->paintDirty = true;
    return static_cast<double>(state->variant);
}

// Works like the variant store, but the raster goes into the consumers table under a number of its
// own and the element's image stays as it is. The entry holds its pixels until
// svgImageConsumerRelease is called with that number.
NativeValue svgImageConsumerStoreNative(const Weak& weak, bool enabled, const CallFrame& frame) {
    // A wrong argument count gets the same answer as a disabled feature, an InvalidStateError and
    // not a TypeError.
    if (!enabled || frame.size() != 6) {
        fail(NativeErrorKind::InvalidStateError, "SVG consumers are disabled");
    }
    const std::uint64_t generation = canvasIdentityArgument(frame, 1, "SVG generation");
    const std::uint32_t width = canvasDimension(frame, 2, "SVG width");
    const std::uint32_t height = canvasDimension(frame, 3, "SVG height");
    const auto commands = commandStream(frame, 4);
    if (width < 1 || height < 1 || width > kSvgImageExtentLimit || height > kSvgImageExtentLimit || !commands ||
        commands->size() > kSvgConsumerCommandLimit) {
        fail(NativeErrorKind::RangeError, "SVG consumer extent or commands are invalid");
    }
    const auto control = liveCanvasControl(weak);
    if (!control || control->realm == nullptr) {
        return {};
    }
    // An argument that is not an object and an element that is not registered both end up as a
    // stale request, where the other natives throw a TypeError through receiverIdentity.
    const auto identity = isObject(frame, 0) ? imageElementIdentity(*control->realm, *control, frame.argument(0).root())
                                             : std::nullopt;
    if (!identity) {
        fail(NativeErrorKind::InvalidStateError, "SVG consumer request is stale");
    }
    const std::uint64_t element = *identity;
    std::lock_guard lock(control->mutex);
    SvgImageElementState* state = currentSvgState(*control, element, generation);
    if (!drawable(state)) {
        fail(NativeErrorKind::InvalidStateError, "SVG consumer request is stale");
    }
    // Tested before any budget is reserved or anything painted, so an exhausted counter costs no
    // work.
    if (control->svg.nextConsumerIdentity >= kIdentityLimit) {
        fail(NativeErrorKind::RangeError, "SVG consumer identity space is exhausted");
    }
    const std::uint64_t bytes = rasterBytes(width, height);
    // The reservation may evict unused decoded images; the scratch budget counts what that freed.
    std::shared_ptr<RasterCharge> reservation =
        reserveNativeRasterCharge(*control, bytes, RasterChargeKind::SvgRasters, "svg-consumer-budget");
    // As in svgRasterStore, the raster's bytes are added back because its reservation is already
    // counted as used.
    const std::uint64_t scratchBudget =
        std::min<std::uint64_t>(nativeImageBudgetAvailable(*control, true) + bytes, kSvgDefaultScratchBudget);
    SvgTextRasterCache& textCache =
        underCanvasErrors([&]() -> SvgTextRasterCache& { return realmTextCache(*control, control); });
    const std::shared_ptr<ChargedRaster> scratch =
        paintScratch(std::move(reservation), width, height, *commands, scratchBudget,
                     control->textRasterProvider, &textCache, nestedImagesOf(*state));
    const std::uint64_t consumer = control->svg.nextConsumerIdentity++;
    // Element and generation are stored beside the pixels to record which load the raster was
    // painted from.
    control->svg.consumers[consumer] = SvgConsumerVariant{
        element, generation, std::shared_ptr<const image_loader::DecodedImage>(scratch, &scratch->image)};
    return static_cast<double>(consumer);
}

// A picture with a one-pixel border repeating its edge pixels: smoothing at the picture's edges
// then holds the edge colour, as Chromium's drawing of a scaled image does.
image_loader::DecodedImage paddedWithEdges(const image_loader::DecodedImage& picture) {
    image_loader::DecodedImage out;
    // One pixel is added on each side, so a 3 * 3 picture becomes 5 * 5. The picture must have at
    // least one pixel in each direction, because the clamps below subtract 1 from its unsigned
    // width and height.
    out.width = picture.width + 2;
    out.height = picture.height + 2;
    out.format = picture.format;
    out.premultipliedAlpha = picture.premultipliedAlpha;
    out.srgb = picture.srgb;
    out.pixels.resize(std::size_t(out.width) * out.height * 4);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // Maps an output row to its source row with both ends repeated: for a height of 3, rows 0
        // to 4 read source rows 0, 0, 1, 2, 2. Taking the maximum with 1 first keeps row 0 from
        // wrapping below zero. Columns work the same way, so each corner repeats the corner pixel.
        const std::uint32_t sy = std::min(std::max(y, 1u) - 1, picture.height - 1);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const std::uint32_t sx = std::min(std::max(x, 1u) - 1, picture.width - 1);
            // Copies one pixel of 4 bytes with rows packed tightly, which is why the caller lets
            // only Rgba8Unorm pictures through.
            std::copy_n(&picture.pixels[(std::size_t(sy) * picture.width + sx) * 4], 4,
                        &out.pixels[(std::size_t(y) * out.width + x) * 4]);
        }
    }
    return out;
}

// An <image> inside an SVG image document: a data: URL decoded by the image decoders within the
// realm's decoded-image budget and charged to it while the element's load holds it. Nothing else is
// fetched (an SVG image is self-contained): any other URL, or bytes that do not decode, answer null
// and the element draws nothing there. Otherwise { index, width, height } for the image records;
// the picture is kept with a border of its edge pixels (paddedWithEdges).
constexpr std::size_t kSvgNestedImageLimit = 64;
NativeValue svgImageNestedDecodeNative(const Weak& weak, bool enabled, const CallFrame& frame) {
    requirePrivateSources(enabled);
    if (frame.size() != 3 || !isObject(frame, 0) || frame.argument(2).kind() != ValueKind::String) {
        fail(NativeErrorKind::TypeError, "SVG nested image requires element, generation, and URL");
    }
    const std::uint64_t generation = canvasIdentityArgument(frame, 1, "SVG image generation");
    const std::string url = frame.argument(2).string();
    const auto control = liveCanvasControl(weak);
    if (!control || control->realm == nullptr) {
        return {};
    }
    const std::uint64_t identity =
        receiverIdentity(*control, frame, "SVG nested image receiver is not registered");
    // The scheme is matched without regard to case, so "DATA:" passes too. The length test keeps
    // begin() + 5 within the string, and the cast to unsigned char is needed because std::tolower
    // is undefined for negative values.
    if (url.size() < 5 || !std::equal(url.begin(), url.begin() + 5, "data:", [](char a, char b) {
            return char(std::tolower(static_cast<unsigned char>(a))) == b;
        })) {
        return nullptr;
    }
    const auto bytes = decodeDataUrl(url);
    if (!bytes || !bytes->bytes) {
        return nullptr;
    }
    // A picture that cannot fit beside what the budget holds now is not decoded at all.
    if (const auto header = image_loader::inspectImage(*bytes->bytes); header) {
        // The mutex is held for the budget question alone and is free during the decoding that
        // follows. When the header cannot be read this early test is skipped, and decodeImage
        // decides.
        std::lock_guard lock(control->mutex);
        if (header->decodedByteSize > nativeImageBudgetAvailable(*control, true)) {
            return nullptr;
        }
    }
    auto decoded = image_loader::decodeImage(*bytes->bytes, control->decodedImageBudgetBytes);
    if (!decoded) {
        return nullptr;
    }
    // Declared outside the locked block because the answer is built from it after the mutex has
    // been released.
    std::shared_ptr<ChargedRaster> raster;
    std::size_t index = 0;
    {
        std::lock_guard lock(control->mutex);
        // The load is checked after the decoding, which ran without the mutex. If the element has
        // begun another load in the meantime, the call fails as stale instead of adding the
        // picture to the new load's list.
        SvgImageElementState* state = currentSvgState(*control, identity, generation);
        if (state == nullptr) {
            fail(NativeErrorKind::InvalidStateError, "SVG nested image request is stale");
        }
        // The limit is per load: indices run from 0 to 63, and a further picture answers null, so
        // the document is drawn without it.
        if (state->nestedImages.size() >= kSvgNestedImageLimit) {
            return nullptr;
        }
        const image_loader::DecodedImage& picture = decoded.value();
        // paddedWithEdges depends on both conditions, 4 bytes a pixel and no empty side, so they
        // have to be tested before it is called.
        if (picture.format != image_loader::DecodedPixelFormat::Rgba8Unorm || picture.width == 0 ||
            picture.height == 0) {
            return nullptr;
        }
        raster = std::make_shared<ChargedRaster>();
        raster->image = paddedWithEdges(picture);
        // The charge covers the bordered copy that is kept, not the decoded size tested earlier: a
        // 100 * 50 picture decodes to 20,000 bytes and is charged as 102 * 52 * 4 = 21,216.
        const std::uint64_t pixelBytes = raster->image.pixels.size();
        try {
            raster->reservation = reserveNativeRasterCharge(
                *control, pixelBytes, RasterChargeKind::SvgRasters, "svg-nested-image-budget");
        } catch (const NativeError&) {
            return nullptr; // a full budget leaves this picture out, not the document
        }
        // Taken before the push, so it is the new picture's position. Image records in the stream
        // refer to it, so entries must not be removed or reordered while the load lasts.
        index = state->nestedImages.size();
        state->nestedImages.push_back(
            std::shared_ptr<const image_loader::DecodedImage>(raster, &raster->image));
    }
    const js_runtime::ValueHandle answer = control->realm->createNullPrototypeObject();
    control->realm->setProperty(answer, "index", static_cast<double>(index));
    // The script is told the picture's own size, without the two border pixels: a kept width of
    // 102 is answered as 100.
    control->realm->setProperty(answer, "width", static_cast<double>(raster->image.width - 2));
    control->realm->setProperty(answer, "height", static_cast<double>(raster->image.height - 2));
    return answer;
}

NativeValue svgImageConsumerReleaseNative(const Weak& weak, const CallFrame& frame) {
    const std::uint64_t consumer = canvasIdentityArgument(frame, 0, "SVG consumer identity");
    const auto control = liveCanvasControl(weak);
    if (!control) {
        return {};
    }
    // Declared outside the locked block so that it outlives the lock. Dropping the last reference
    // may free a large buffer and give back its charge, and that should not happen with the mutex
    // held.
    std::shared_ptr<const image_loader::DecodedImage> released;
    {
        std::lock_guard lock(control->mutex);
        const auto found = control->svg.consumers.find(consumer);
        // A number that is unknown or already released is ignored, so a second release does
        // nothing.
        if (found != control->svg.consumers.end()) {
            released = std::move(found->second.pixels);
            control->svg.consumers.erase(found);
        }
    }
    return {}; // the pixels and their reservation go with the last holder, after the lock
}

} // namespace

void installSvgRasterNatives(js_runtime::Realm& realm, const js_runtime::ValueHandle& bootstrap,
                             const std::shared_ptr<RealmControl>& control, const DomCoreOptions& options) {
    // The script can hold these functions for as long as it likes, so they capture a weak
    // reference and look the control up on each call. A strong one would tie the control's
    // lifetime to the functions.
    const Weak weak = control;
    // Read once at installation and copied into the functions, so a later change to the options
    // does not affect them.
    const bool enabled = options.privateSvgImageSources;
    // `member` is the property on the bootstrap object and `name` the function's own name; the two
    // differ by the domCore prefix.
    const auto install = [&](const char* member, const char* name, std::size_t arity,
                             std::function<NativeValue(const CallFrame&)> body) {
        realm.setProperty(bootstrap, member, realm.createFunction(name, arity, std::move(body)));
    };
    install("svgRasterStore", "domCoreSvgRasterStore", 5,
            [weak](const CallFrame& frame) { return svgRasterStoreNative(weak, frame); });
    install("svgImageSourceMetadata", "domCoreSvgImageSourceMetadata", 8,
            [weak, enabled](const CallFrame& frame) { return svgImageSourceMetadataNative(weak, enabled, frame); });
    install("svgImageVariantStore", "domCoreSvgImageVariantStore", 5,
            [weak, enabled](const CallFrame& frame) { return svgImageVariantStoreNative(weak, enabled, frame); });
    install("svgImageConsumerStore", "domCoreSvgImageConsumerStore", 6,
            [weak, enabled](const CallFrame& frame) { return svgImageConsumerStoreNative(weak, enabled, frame); });
    install(
        "svgImageNestedDecode", "domCoreSvgImageNestedDecode", 3,
        [weak, enabled](const CallFrame& frame) { return svgImageNestedDecodeNative(weak, enabled, frame); });
    install("svgImageConsumerRelease", "domCoreSvgImageConsumerRelease", 1,
            [weak](const CallFrame& frame) { return svgImageConsumerReleaseNative(weak, frame); });
}

} // namespace tovarin::dom_core::detail

namespace tovarin::dom_core {

namespace {


// Undefined is treated like null, as no value. This has to come before the conversion, because
// JavaScript's number conversion turns null into 0, which would pass for a real size, and
// undefined into NaN.
std::optional<double> nullableNumber(js_runtime::Realm& realm, const ValueHandle& object, std::string_view name) {
    const ValueHandle value = realm.property(object, name);
    const ValueKind kind = realm.kind(value);
    if (kind == ValueKind::Null || kind == ValueKind::Undefined) {
        return std::nullopt;
    }
    return realm.toNumber(value);
}

} // namespace

// Drives the preparation from native code in two script calls: the bind hook takes the document's
// text and answers its metadata, then the prepare hook is given the sizes and answers a variant
// number. The pixels are not in that answer; they are read from the element's source record, where
// svgImageVariantStore publishes them. Calling from another thread throws, since that check stands
// outside the try block, while failures inside it come back as a diagnostic text.
os::Expected<PreparedPrivateSvgImage, std::string>
DomCoreRealmState::preparePrivateSvgImage(const ValueHandle& element, std::span<const std::uint8_t> bytes,
                                          double logicalWidth, double logicalHeight, std::uint32_t width,
                                          std::uint32_t height) {
    ValueHandle bind;
    ValueHandle prepare;
    js_runtime::Realm* realm = nullptr;
    {
        // The lock covers only the copying of the hooks and the realm pointer. It must be gone
        // before the script is called, because the SVG natives take the same mutex on this thread.
        std::lock_guard lock(control_->mutex);
        if (!control_->open || control_->realm == nullptr) {
            return os::Unexpected(std::string("DOM core realm is closed"));
        }
        bind = control_->hooks[detail::kBindSvgImageElementFromTextHook];
        prepare = control_->hooks[detail::kPrepareSvgImageElementHook];
        realm = control_->realm;
    }
    if (!realm->ownsCurrentThread()) {
        throw std::logic_error("SVG image preparation must run on the realm owner thread");
    }
    try {
        // The document's text by the one UTF-8 decoder (an ill-formed subpart is one U+FFFD).
        const std::string text =
            os::wellFormedUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const std::array<NativeValue, 2> bindArguments{element, NativeValue(text)};
        const ValueHandle bound = realm->call(bind, bindArguments);
        // A document that the hook turns down is an ordinary result: its diagnostic goes back to
        // the caller as the error text.
        if (!realm->toBoolean(realm->property(bound, "ok"))) {
            return os::Unexpected(realm->toString(realm->property(bound, "diagnostic")));
        }
        const ValueHandle metadata = realm->property(bound, "metadata");
        PreparedPrivateSvgImage prepared;
        prepared.metadata.intrinsicWidth = nullableNumber(*realm, metadata, "intrinsicWidth");
        prepared.metadata.intrinsicHeight = nullableNumber(*realm, metadata, "intrinsicHeight");
        prepared.metadata.ratio = nullableNumber(*realm, metadata, "ratio");
        prepared.metadata.naturalWidth = realm->toNumber(realm->property(metadata, "naturalWidth"));
        prepared.metadata.naturalHeight = realm->toNumber(realm->property(metadata, "naturalHeight"));
        prepared.metadata.emptyRender = realm->toBoolean(realm->property(metadata, "emptyRender"));
        // An empty document succeeds without pixels or a variant number. Going on would fail,
        // because the variant store refuses a source whose metadata says that it renders nothing.
        if (prepared.metadata.emptyRender) {
            prepared.empty = true;
            return prepared;
        }
        const std::array<NativeValue, 5> prepareArguments{element, logicalWidth, logicalHeight,
                                                          static_cast<double>(width), static_cast<double>(height)};
        const ValueHandle result = realm->call(prepare, prepareArguments);
        if (!realm->toBoolean(realm->property(result, "ok"))) {
            return os::Unexpected(realm->toString(realm->property(result, "diagnostic")));
        }
        prepared.variant = detail::clampToUint64(realm->toNumber(realm->property(result, "identity")));
        const auto identity = detail::imageElementIdentity(*realm, *control_, element);
        {
            std::lock_guard lock(control_->mutex);
            if (identity) {
                const auto found = control_->images.sources.find(*identity);
                if (found != control_->images.sources.end()) {
                    // Copying the shared pointer under the lock keeps this raster and its charge
                    // alive even if a later store gives the element another image.
                    prepared.pixels = found->second.image;
                }
            }
        }
        // The hook may report success although the record holds no image, for instance when the
        // element is not registered. The caller must not get a non-empty result without pixels, so
        // this counts as a failure.
        if (!prepared.pixels) {
            return os::Unexpected(std::string("SVG image variant was not published"));
        }
        return prepared;
    } catch (const std::exception& error) {
        // Exceptions derived from std::exception, whether from the hooks or from converting their
        // answers, become the error text, so the caller has one way of failing to handle.
        return os::Unexpected(std::string(error.what()));
    }
}

} // namespace tovarin::dom_core
