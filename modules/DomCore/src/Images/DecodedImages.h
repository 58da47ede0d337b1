#pragma once

// The realm's decoded images: the raster ledger that counts their bytes against the realm's image
// budget, the cache of decoded images by URL (shared by every element naming the URL, coalescing
// decodes, evicting unreferenced pixels least recently used first) and the records of the image
// elements the script registered. Everything here is guarded by the realm record's mutex; only the
// ledger's counters are atomic.

#include "tovarin/canvas_cmd/MemoryLedger.h"
#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/image_loader/AnimatedImage.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovarin::dom_core {
struct DomCoreResourceSnapshot;
}

namespace tovarin::dom_core::detail {

// What a raster charge is for: 0 the decoded-image cache, 1 SVG image variants, consumer and
// scratch rasters, 2 the third kind of raster charge, 3 canvas rasters.
enum class RasterChargeKind : std::uint8_t { DecodedImages = 0, SvgRasters = 1, Reserved = 2, CanvasRasters = 3 };

class RasterLedger {
public:
    // Adds `bytes` under kind 1 or 3; any other kind throws std::logic_error "Invalid raster charge kind".
    void reserve(RasterChargeKind kind, std::uint64_t bytes);
    void release(RasterChargeKind kind, std::uint64_t bytes) noexcept;
    [[nodiscard]] std::uint64_t charged(RasterChargeKind kind) const noexcept;
    // The decoded-image cache's own counter (kind 0), changed under the realm record's mutex.
    void addDecoded(std::uint64_t bytes) noexcept;
    void subtractDecoded(std::uint64_t bytes) noexcept;
    // At close: the decoded-image counter drops to 0 in one exchange; its old value.
    std::uint64_t resetDecoded() noexcept;

    // The realm's canvas memory ledger, set while the DOM core installs itself.
    std::shared_ptr<canvas_cmd::RealmMemoryLedger> memoryLedger;

private:
    std::array<std::atomic<std::uint64_t>, 4> counters_{};
};

struct ImageWaiter {
    std::uint64_t record = 0;
    std::uint64_t loadGeneration = 0;
};

// A cursor candidate of request `generation` waiting for its URL's decode.
struct CursorWaiter {
    std::uint64_t generation = 0;
    std::uint64_t index = 0;
};

struct CursorCandidate {
    std::string url;
    double hotspotX = 0;
    double hotspotY = 0;
};

// An animated image: its decoder, used on the decode thread only, and, under the realm record's
// mutex, when it was first painted and the frame elements show now (the first frame until the
// decode thread gives a later one). Canvas draws and bitmaps keep the first frame, as Chromium
// draws them.
struct ImageAnimation {
    std::unique_ptr<image_loader::AnimatedImage> decoder;
    std::chrono::steady_clock::time_point start;
    std::size_t shownIndex = 0;
    std::shared_ptr<const image_loader::DecodedImage> shown;
    bool frameRequested = false;
};

struct DecodedImageCacheEntry {
    const std::string* url = nullptr;
    bool svg = false;
    std::array<std::byte, 48> sourceDetails{};
    std::string mimeType;
    std::shared_ptr<const image_loader::DecodedImage> image;
    std::shared_ptr<ImageAnimation> animation; // set for an animated image
    std::uint64_t chargedBytes = 0;
    std::uint64_t holders = 0;
    std::list<DecodedImageCacheEntry*>::iterator lruPosition;
    bool inLru = false;
    std::uint64_t lruBytes = 0; // what the entry adds to the tables' evictable bytes
    bool loading = false;
    bool refusedByBudget = false;
    std::uint64_t refusedBytes = 0; // what the refused image needed
    bool evicted = false;
    std::uint64_t backgroundIdentity = 0; // 0, or the identity CSS backgrounds name this URL by
    std::vector<ImageWaiter> imageWaiters;
    std::vector<CursorWaiter> cursorWaiters;
};

// No holders, no background identity, no decode in flight and nobody waiting.
[[nodiscard]] bool idleDecodedImage(const DecodedImageCacheEntry& entry) noexcept;

// Kind 0: an image element the script registered; kind 1: an ImageBitmap, charged its pixel bytes.
struct DecodedImageSourceRecord {
    std::uint8_t kind = 0;
    js_runtime::ValueHandle weakElement;
    js_runtime::ValueHandle pendingElement;
    std::uint64_t loadGeneration = 0;
    DecodedImageCacheEntry* entry = nullptr;
    bool holdsEntry = false;
    std::shared_ptr<const image_loader::DecodedImage> image;
    canvas_cmd::RealmMemoryLedger::Charge charge;
    std::uint64_t bitmapBytes = 0;
};

// One answer for the waiters of a URL, built and consumed on the owner thread.
struct DecodedImageDelivery {
    std::shared_ptr<const image_loader::DecodedImage> image;
    std::vector<ImageWaiter> imageWaiters;
    std::vector<CursorWaiter> cursorWaiters;
    bool refusedByBudget = false;
    bool background = false; // the admitted image is a CSS background's
    std::uint64_t highWater = 0;
};

// An atomic byte count that a whole-value assignment of the tables carries over.
struct SharedByteCount {
    std::atomic<std::uint64_t> value{0};
    SharedByteCount() = default;
    SharedByteCount(const SharedByteCount& other) : value(other.value.load()) {}
    SharedByteCount& operator=(const SharedByteCount& other) {
        value = other.value.load();
        return *this;
    }
};

struct DecodedImageTables {
    std::unordered_map<std::uint64_t, DecodedImageSourceRecord> sources;
    std::uint64_t nextSourceId = 1;
    // Element records left by the last registration sweep: the next sweep waits for twice as many.
    std::size_t elementsAfterSweep = 0;
    std::unordered_map<std::string, DecodedImageCacheEntry> cache;
    std::list<DecodedImageCacheEntry*> unused; // front: least recently used
    // The bytes of the entries in `unused`: what eviction could free. Read by the decode thread,
    // which refuses from its header an image the cache could not make room for.
    SharedByteCount evictableBytes;
    std::uint64_t decodedHighWater = 0;
    std::uint64_t reportedHighWater = 0;
    std::uint64_t budgetRefusals = 0;
    std::unordered_map<std::uint64_t, DecodedImageCacheEntry*> backgrounds;
    std::uint64_t nextBackgroundIdentity = 1;
    // The current cursorApply request: a later one makes every waiter of an earlier one stale.
    std::uint64_t cursorGeneration = 0;
    std::vector<CursorCandidate> cursorCandidates; // their pixels are never evicted
};

struct RealmControl;

void touchDecodedImage(DecodedImageTables& tables, DecodedImageCacheEntry& entry);
struct DecodedImageRequest {
    DecodedImageCacheEntry* entry = nullptr;
    bool startDecode = false;
};
// A URL refused for want of room is decoded again once its pixels would fit beside what is held.
DecodedImageRequest requestDecodedImage(RealmControl& control, const std::string& url);
// Drops the record's hold; an SVG entry is also forgotten by the record, and erased once idle.
void releaseDecodedImageReference(DecodedImageTables& tables, DecodedImageSourceRecord& record);
// Frees unreferenced pixels, least recently used first, until `available - needed` covers the
// decoded-image counter or nothing evictable is left.
void evictUnusedDecodedImages(RealmControl& control, std::uint64_t needed, std::uint64_t available);
// Admits a decoded image into its entry within the budget, or refuses it; fills the delivery.
void admitDecodedImage(RealmControl& control, DecodedImageCacheEntry& entry,
                       std::shared_ptr<const image_loader::DecodedImage> image, DecodedImageDelivery& delivery);
// With the mutex held: asks the decode thread for the frame each animated image the last display
// list painted should show now; the frame's arrival makes the display list dirty.
void stepImageAnimations(RealmControl& control, std::chrono::steady_clock::time_point now);
// Drops the cached pixels of one URL (a revoked object URL).
void invalidateDecodedImage(RealmControl& control, const std::string& url);
// What the display list's image items show, read with the record's mutex held: an element's
// pixels by its identity, a CSS background's by its background identity; canvases have none yet.
class ImageRecordSources final : public DisplayListSources {
public:
    // With `control`, raster-canvas items show the canvas records' CPU rasters.
    explicit ImageRecordSources(const DecodedImageTables& tables, RealmControl* control = nullptr)
        : tables_(tables), control_(control) {}
    std::shared_ptr<const image_loader::DecodedImage> image(std::uint64_t identity) const override;
    std::shared_ptr<const image_loader::DecodedImage> canvas(std::uint64_t identity) const override;
    std::shared_ptr<const image_loader::DecodedImage> background(std::uint64_t identity) const override;

private:
    const DecodedImageTables& tables_;
    RealmControl* control_;
};

// With the mutex held: the decoded-image fields of the resource snapshot.
void fillImageSnapshot(const RealmControl& control, DomCoreResourceSnapshot& snapshot);
// At close, with the mutex held: every record and entry goes, the decoded-image counter drops to 0.
void clearDecodedImages(RealmControl& control) noexcept;

} // namespace tovarin::dom_core::detail
