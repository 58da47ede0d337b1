#pragma once

// One raster record per canvas the DOM script registered: what the canvas is bound to, where its
// 2D content lives, the CPU raster and the charges that account for its memory. Records live in
// the realm record's canvas state and are touched only with its mutex held, on the owner thread.

#include "Canvas2d/CanvasDamage.h"
#include "Images/DecodedImages.h"
#include "tovarin/canvas_cmd/MemoryLedger.h"
#include "tovarin/dom_core/PathRaster.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::dom_core::detail {

struct RealmControl;
class RecordedCanvasCommands;
class CanvasClipCache;

// Why a canvas draws on the CPU.
enum class CanvasCpuReason : std::uint8_t {
    None = 0,
    NoGpuBackend = 1, // set at acquisition, never taken from the script
    WillReadFrequently = 2,
    FrequentReadback = 3, // demoted
    GpuCanvasFailure = 4, // demoted
    ScriptReason = 5,
};

// One reservation against the realm's image budget, counted in its kind's counter and in the realm
// memory ledger while it lives; may be destroyed on any thread.
class RasterCharge {
public:
    RasterCharge(std::shared_ptr<RasterLedger> ledger, RasterChargeKind kind, std::uint64_t bytes);
    ~RasterCharge();
    RasterCharge(const RasterCharge&) = delete;
    RasterCharge& operator=(const RasterCharge&) = delete;

    [[nodiscard]] RasterChargeKind kind() const noexcept { return kind_; }
    [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }

private:
    std::shared_ptr<RasterLedger> ledger_;
    RasterChargeKind kind_;
    std::uint64_t bytes_;
    canvas_cmd::RealmMemoryLedger::Charge ledgerCharge_;
};

// Owns one CPU raster and its accounting. Destroying it gives the ledger charge back and drops the
// reservation; snapshots that share the image keep only the pixels.
struct ChargedRaster {
    std::shared_ptr<RasterCharge> reservation;
    canvas_cmd::RealmMemoryLedger::Charge ledgerCharge;
    image_loader::DecodedImage image;

    ChargedRaster(); // an empty 8-bit straight-alpha sRGB image
};

struct CanvasRasterRecord {
    std::vector<double> clipVerbs; // the last clip stream that passed validation
    // The context's filter, which the paints recorded after it was set go through.
    std::shared_ptr<const std::vector<PathFilterStep>> filter;
    // The same filter as the natives received it, which canvas commands carry.
    std::vector<double> filterBlock;
    std::shared_ptr<RecordedCanvasCommands>
        recorded; // the record's only owner; empty until the first CPU paint
    std::shared_ptr<CanvasClipCache> clipCache;
    std::shared_ptr<PathAlphaMaskShadowCache> shadowCache;
    js_runtime::ValueHandle element;
    std::uint8_t mode = 0; // 0 unbound, 1 2D raster, 2 WebGPU, 3 WebGL
    std::uint8_t onGpu = 0;
    CanvasCpuReason cpuReason = CanvasCpuReason::None;
    std::uint32_t readsThisFrame = 0;
    std::uint32_t readFrames = 0;
    std::uint64_t generation = 0;
    // Presentation flags: presentation latches a canvas (`latched`); recording clears it and says in
    // `pendingLatch` whether the last op cleared the whole canvas; `latchPendingAtPresent` belongs
    // to presentation. A demotion clears all three.
    std::uint8_t latched = 0;
    std::uint8_t pendingLatch = 0;
    std::uint8_t latchPendingAtPresent = 0;
    std::uint64_t opCount = 0;
    std::uint64_t presentedOpCount = 0;
    std::uint64_t presentedGeneration = 0;
    std::uint8_t svgCanvas = 0;
    std::uint8_t svgOnGpu = 0;
    std::uint64_t svgStoreStamp = 0;
    std::vector<double> svgCommands;
    std::vector<std::uint64_t> svgExecutorImages;
    canvas_cmd::RealmMemoryLedger::Charge retainedCharge;
    std::uint64_t svgScratchBudget = 0;
    // The CPU raster, aliasing its owner; empty until a 2D backing store exists.
    std::shared_ptr<image_loader::DecodedImage> raster;
    std::weak_ptr<ChargedRaster> rasterOwner;
    // The copy raster-canvas display items show and draws of this canvas read, remade when the
    // raster's revision moves on, so neither shares pixels that recorded paint is still writing (a
    // sprite sheet drawn thousands of times a frame is copied once).
    std::shared_ptr<const image_loader::DecodedImage> displayed;
    std::weak_ptr<ChargedRaster> displayedOwner; // the raster `displayed` was copied from
    // The copy before `displayed` while another holder still read it when `displayed` was made: its
    // storage serves the next copy once it is let go. At most one more copy than `displayed`,
    // dropped once the canvas is read again unchanged.
    std::shared_ptr<const image_loader::DecodedImage> displayedSpare;
    // `displayed` is a publication's buffer, whose storage stays its pool's (never the spare).
    bool displayedPublished = false;
    // What the recorded paints touched since the raster was last published at revision
    // `damageBase`, and how many of them wrote (counted where they run). The damage holds only
    // while the raster's revision moved on by exactly that count: anything else changed it too.
    CanvasDamage damage;
    std::uint64_t damageBase = 0;
    std::shared_ptr<std::uint64_t> damageWrites = std::make_shared<std::uint64_t>(0);
    // On the executor: the present whose pixels `raster` holds, while the raster is still
    // `mirroredRaster` at revision `mirroredRevision` (any other write makes the next present
    // copy whole).
    bool mirrored = false;
    std::uint64_t mirroredSequence = 0;
    std::uint64_t mirroredRevision = 0;
    std::weak_ptr<image_loader::DecodedImage> mirroredRaster;
};

} // namespace tovarin::dom_core::detail

namespace tovarin::dom_core {

using detail::CanvasRasterRecord;
using detail::ChargedRaster;
using detail::RasterCharge;
using detail::RasterChargeKind;
using detail::RealmControl;

// The canvas error mapping: a NativeError passes through, a std::length_error becomes a RangeError
// and any other std::exception an InvalidStateError, each with its text. Call inside a catch block.
[[noreturn]] void rethrowCanvasError();
// Runs `work` under the canvas error mapping.
template <typename Work> decltype(auto) underCanvasErrors(Work&& work) {
    try {
        return work();
    } catch (...) {
        rethrowCanvasError();
    }
}

// The bytes left of the realm's image budget after the native charges (kinds 1 to 3) and, with
// `countDecoded`, the decoded images; never below 0.
std::uint64_t nativeImageBudgetAvailable(const RealmControl& control, bool countDecoded);

// InvalidStateError "Canvas identity is not registered" for an unknown identity.
CanvasRasterRecord& canvasRecord(RealmControl& control, std::uint64_t identity);
// A new raster owner for the record; `raster` and `rasterOwner` point at it.
void createCanvasRasterOwner(CanvasRasterRecord& record);
// RangeError `message` when the budget cannot hold `bytes` even after evicting unused decoded images.
std::shared_ptr<RasterCharge> reserveNativeRasterCharge(RealmControl& control, std::uint64_t bytes,
                                                        RasterChargeKind kind, const std::string& message);
// width × height × 4 bytes of kind 3 when the owner already holds a reservation, else empty.
std::shared_ptr<RasterCharge> reserveCanvasRasterAllocation(RealmControl& control, CanvasRasterRecord& record,
                                                            std::uint32_t width, std::uint32_t height);
// Brings the owner's ledger charge in line with its raster (0 when a reservation already counts it).
void chargeCanvasRasterToRealm(RealmControl& control, CanvasRasterRecord& record);
// Replays the record's recorded CPU commands into its raster (not for a canvas on the GPU);
// raises the paint-dirty flag when they painted. Failures by the canvas error mapping.
void flushCanvas(RealmControl& control, CanvasRasterRecord& record);
// The record's raster brought up to date; InvalidStateError "Canvas has no 2D backing store".
std::shared_ptr<image_loader::DecodedImage> canvasRasterOf(RealmControl& control, std::uint64_t identity);

// A copy of the record's raster with its recorded paint replayed, the same one until the raster
// changes (realm mutex held); InvalidStateError "Canvas has no 2D backing store". With the record's
// `identity`, a revision already published is not copied again: the publication's pixels serve.
std::shared_ptr<const image_loader::DecodedImage>
canvasRasterCopy(RealmControl& control, CanvasRasterRecord& record, std::uint64_t identity = 0);

// The record's kept copy while it still holds the raster's pixels at their revision, else empty.
std::shared_ptr<const image_loader::DecodedImage> keptCanvasRasterCopy(const CanvasRasterRecord& record);

// What a raster-canvas display item shows (realm mutex held): a copy of the CPU raster of a 2D
// canvas with its recorded paint replayed, or nothing (no such canvas, on the GPU, or its paint failed).
std::shared_ptr<const image_loader::DecodedImage> canvasDisplaySource(RealmControl& control,
                                                                      std::uint64_t identity);

// Whether the realm has a GPU canvas client and the record is bound to it.
bool canvasOnGpu(const RealmControl& control, const CanvasRasterRecord& record);

} // namespace tovarin::dom_core
