#include "Canvas2d/CanvasRasterRecords.h"

#include "Canvas2d/CanvasRaster.h"
#include "Canvas2d/RecordedCanvasCommands.h"
#include "DomCoreRealmControl.h"
#include "tovarin/js_runtime/NativeError.h"

#include <atomic>
#include <stdexcept>

namespace tovarin::dom_core {

using js_runtime::NativeError;
using js_runtime::NativeErrorKind;

namespace {

canvas_cmd::MemoryCategory ledgerCategory(RasterChargeKind kind) {
    return kind == RasterChargeKind::CanvasRasters ? canvas_cmd::MemoryCategory::Gpu
                                                   : canvas_cmd::MemoryCategory::CpuPixels;
}

} // namespace

namespace detail {

RasterCharge::RasterCharge(std::shared_ptr<RasterLedger> ledger, RasterChargeKind kind, std::uint64_t bytes)
    : ledger_(std::move(ledger)), kind_(kind), bytes_(bytes) {
    ledger_->reserve(kind, bytes); // std::logic_error for a kind that is not 1 or 3
    try {
        if (ledger_->memoryLedger) {
            ledgerCharge_ = ledger_->memoryLedger->charge(ledgerCategory(kind), bytes);
        }
    } catch (...) {
        ledger_->release(kind, bytes);
        throw;
    }
}

RasterCharge::~RasterCharge() {
    ledger_->release(kind_, bytes_);
}

ChargedRaster::ChargedRaster() = default;

} // namespace detail

void rethrowCanvasError() {
    try {
        throw;
    } catch (const NativeError&) {
        throw;
    } catch (const std::length_error& error) {
        throw NativeError(NativeErrorKind::RangeError, error.what());
    } catch (const std::exception& error) {
        throw NativeError(NativeErrorKind::InvalidStateError, error.what());
    }
}

std::uint64_t nativeImageBudgetAvailable(const RealmControl& control, bool countDecoded) {
    std::uint64_t available = control.decodedImageBudgetBytes;
    const auto subtract = [&](std::uint64_t bytes) {
        available = bytes >= available ? 0 : available - bytes;
    };
    if (countDecoded) {
        subtract(control.rasterLedger->charged(RasterChargeKind::DecodedImages));
    }
    subtract(control.rasterLedger->charged(RasterChargeKind::SvgRasters));
    subtract(control.rasterLedger->charged(RasterChargeKind::Reserved));
    subtract(control.rasterLedger->charged(RasterChargeKind::CanvasRasters));
    return available;
}

CanvasRasterRecord& canvasRecord(RealmControl& control, std::uint64_t identity) {
    const auto found = control.canvas.records.find(identity);
    if (found == control.canvas.records.end()) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Canvas identity is not registered");
    }
    return found->second;
}

void createCanvasRasterOwner(CanvasRasterRecord& record) {
    auto owner = std::make_shared<ChargedRaster>();
    record.raster = std::shared_ptr<image_loader::DecodedImage>(owner, &owner->image);
    record.rasterOwner = owner;
}

std::shared_ptr<RasterCharge> reserveNativeRasterCharge(RealmControl& control, std::uint64_t bytes,
                                                        RasterChargeKind kind, const std::string& message) {
    if (kind != RasterChargeKind::SvgRasters && kind != RasterChargeKind::CanvasRasters) {
        throw std::logic_error("Invalid raster charge kind");
    }
    const std::uint64_t available = nativeImageBudgetAvailable(control, false);
    if (available < bytes) {
        throw NativeError(NativeErrorKind::RangeError, message);
    }
    evictUnusedDecodedImages(control, bytes, available);
    if (nativeImageBudgetAvailable(control, true) < bytes) {
        throw NativeError(NativeErrorKind::RangeError, message);
    }
    return std::make_shared<RasterCharge>(control.rasterLedger, kind, bytes);
}

std::shared_ptr<RasterCharge> reserveCanvasRasterAllocation(RealmControl& control, CanvasRasterRecord& record,
                                                            std::uint32_t width, std::uint32_t height) {
    const std::shared_ptr<ChargedRaster> owner = record.rasterOwner.lock();
    if (!owner || !owner->reservation) {
        return nullptr;
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height * 4;
    return reserveNativeRasterCharge(control, bytes, RasterChargeKind::CanvasRasters,
                                     "Canvas raster exceeds the shared decoded-image budget");
}

void chargeCanvasRasterToRealm(RealmControl& control, CanvasRasterRecord& record) {
    const std::shared_ptr<ChargedRaster> owner = record.rasterOwner.lock();
    const std::shared_ptr<canvas_cmd::RealmMemoryLedger>& ledger = control.memoryLedger;
    if (!owner || !ledger) {
        return;
    }
    // A reservation already counts the raster in the memory ledger.
    const std::uint64_t target = owner->reservation ? 0 : owner->image.pixels.size();
    if (owner->ledgerCharge.ledger() && owner->ledgerCharge.bytes() == target) {
        return;
    }
    // The new charge is taken before the old one goes, so the ledger never dips below the raster.
    owner->ledgerCharge = ledger->charge(canvas_cmd::MemoryCategory::Gpu, target);
}

void flushCanvas(RealmControl& control, CanvasRasterRecord& record) {
    if (canvasOnGpu(control, record) || !record.recorded) {
        return;
    }
    const bool painted = underCanvasErrors([&] { return record.recorded->flush(); });
    if (painted) {
        control.paintDirty = true;
    }
}

namespace {

// Moves out the pixel storage of a copy nobody else holds; false when another holder reads it or
// the storage is a publication buffer's.
bool takeCopyStorage(std::shared_ptr<const image_loader::DecodedImage>& copy, bool published,
                     std::vector<std::byte>& storage) {
    if (!copy || published || copy.use_count() != 1) {
        return false;
    }
    // The last other holder (the compositor's thread, a raster worker) let go: its reads are done.
    std::atomic_thread_fence(std::memory_order_acquire);
    // Made as a mutable object by currentRasterCopy, and held by nobody else.
    storage = std::move(const_cast<image_loader::DecodedImage&>(*copy).pixels);
    return true;
}

// Whether the kept copy is of this raster at its revision (a revision only grows while its owner
// lives).
bool keptCopyCurrent(const CanvasRasterRecord& record) {
    const image_loader::DecodedImage& raster = *record.raster;
    const bool sameOwner = !record.displayedOwner.owner_before(record.rasterOwner) &&
                           !record.rasterOwner.owner_before(record.displayedOwner) && !record.rasterOwner.expired();
    return record.displayed && sameOwner && record.displayed->revision == raster.revision &&
           record.displayed->width == raster.width && record.displayed->height == raster.height;
}

// The kept copy while it is current, else the publication of this revision when there is one,
// else a new one.
const std::shared_ptr<const image_loader::DecodedImage>&
currentRasterCopy(RealmControl& control, std::uint64_t identity, CanvasRasterRecord& record) {
    const image_loader::DecodedImage& raster = *record.raster;
    if (!keptCopyCurrent(record) && identity != 0) {
        // OPTIMIZATION: a canvas published before it is read (the compositor's set made ahead of
        // the display list) shares that publication's pixels instead of copying the revision again.
        const auto pool = control.canvasPresentation.publicationPools.find(identity);
        if (pool != control.canvasPresentation.publicationPools.end()) {
            if (std::shared_ptr<const image_loader::DecodedImage> published =
                    pool->second.current(record.raster)) {
                // Only a copy made here keeps its storage for the next one; a publication's buffer
                // goes back to its pool.
                if (record.displayed && !record.displayedPublished) {
                    record.displayedSpare = std::move(record.displayed);
                }
                record.displayed = std::move(published);
                record.displayedPublished = true;
                record.displayedOwner = record.rasterOwner;
                return record.displayed;
            }
        }
    }
    if (!keptCopyCurrent(record)) {
        // OPTIMIZATION: the new copy takes the pixel storage of the last one when nothing else holds
        // it (the display list's item lets it go before it asks again): a canvas redrawn every frame
        // was an allocation of its size, and the faults of its pages, a frame. The copy is a new
        // object all the same: holders tell images apart by their address.
        std::vector<std::byte> storage;
        // OPTIMIZATION: a canvas changed every frame often still has its last copy read when the next
        // is made (the compositor's frame, draws of it still queued), so that storage was never free
        // and the copy faulted in new pages (pixi.js's 24 labels and its 960 x 540 view: about 2,300
        // faults a second); the one before it is free by then.
        const bool lastFree = takeCopyStorage(record.displayed, record.displayedPublished, storage);
        if (!lastFree) {
            takeCopyStorage(record.displayedSpare, false, storage);
        }
        // Made before the last one goes, so never at its address.
        auto copy = std::make_shared<image_loader::DecodedImage>();
        copy->pixels = std::move(storage);
        copy->pixels.assign(raster.pixels.begin(), raster.pixels.end());
        copy->width = raster.width;
        copy->height = raster.height;
        copy->format = raster.format;
        copy->premultipliedAlpha = raster.premultipliedAlpha;
        copy->srgb = raster.srgb;
        copy->revision = raster.revision;
        copy->opaque = raster.opaque;
        // A publication's buffer is never kept as the spare: its storage is not this record's.
        if (!lastFree && record.displayed && !record.displayedPublished) {
            record.displayedSpare = std::move(record.displayed);
        } else {
            record.displayedSpare.reset();
        }
        record.displayed = std::move(copy);
        record.displayedPublished = false;
        record.displayedOwner = record.rasterOwner;
    } else if (record.displayedSpare && record.displayedSpare.use_count() == 1 &&
               record.displayed.use_count() == 1) {
        // Read unchanged with nothing holding either copy: the canvas stopped changing.
        record.displayedSpare.reset();
    }
    return record.displayed;
}

} // namespace

std::shared_ptr<image_loader::DecodedImage> canvasRasterOf(RealmControl& control, std::uint64_t identity) {
    CanvasRasterRecord& record = canvasRecord(control, identity);
    if (!record.raster) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
    }
    flushCanvas(control, record);
    return record.raster;
}

std::shared_ptr<const image_loader::DecodedImage> canvasDisplaySource(RealmControl& control,
                                                                      std::uint64_t identity) {
    const auto found = control.canvas.records.find(identity);
    if (found == control.canvas.records.end() || found->second.mode != 1 || !found->second.raster ||
        canvasOnGpu(control, found->second)) {
        return nullptr;
    }
    CanvasRasterRecord& record = found->second;
    try {
        flushCanvas(control, record);
    } catch (...) {
        return nullptr; // a canvas whose recorded paint failed shows nothing this frame
    }
    return currentRasterCopy(control, identity, record);
}

std::shared_ptr<const image_loader::DecodedImage>
canvasRasterCopy(RealmControl& control, CanvasRasterRecord& record, std::uint64_t identity) {
    if (!record.raster) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Canvas has no 2D backing store");
    }
    flushCanvas(control, record);
    return currentRasterCopy(control, identity, record);
}

std::shared_ptr<const image_loader::DecodedImage> keptCanvasRasterCopy(const CanvasRasterRecord& record) {
    return record.raster && keptCopyCurrent(record) ? record.displayed : nullptr;
}

bool canvasOnGpu(const RealmControl& control, const CanvasRasterRecord& record) {
    return control.canvas.gpu && record.onGpu != 0;
}

} // namespace tovarin::dom_core
