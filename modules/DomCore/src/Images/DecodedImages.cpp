/*
 * Caches decoded pixels by URL and charges their bytes to a ledger counter that is held against
 * the realm's budget. requestDecodedImage marks an entry loading and tells its caller to decode;
 * admitDecodedImage then evicts, charges and stores the pixels, or records a refusal. Entries with
 * pixels but no holder wait in the unused list for eviction. touchDecodedImage has to run after an
 * entry's holders, loading flag, pixels or charge change, or that list and its byte total go
 * wrong. The same tables supply the display list, animation steps and the resource snapshot.
 */
#include "Images/DecodedImages.h"

#include "Canvas2d/CanvasRasterRecords.h"
#include "DomCoreRealmControl.h"
#include "Images/ImageDecodeQueue.h"
#include "tovarin/dom_core/DisplayListDecoder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tovarin::dom_core::detail {

void RasterLedger::reserve(RasterChargeKind kind, std::uint64_t bytes) {
    if (kind != RasterChargeKind::SvgRasters && kind != RasterChargeKind::CanvasRasters) {
        throw std::logic_error("Invalid raster charge kind");
    }
    counters_[static_cast<std::size_t>(kind)].fetch_add(bytes);
}

void RasterLedger::release(RasterChargeKind kind, std::uint64_t bytes) noexcept {
    // The mask leaves kinds 0 to 3 as they are and keeps the index inside the four counters, since
    // this method cannot throw. Release no more than was reserved: the unsigned counter would wrap
    // below zero.
    counters_[static_cast<std::size_t>(kind) & 3].fetch_sub(bytes);
}

std::uint64_t RasterLedger::charged(RasterChargeKind kind) const noexcept {
    return counters_[static_cast<std::size_t>(kind) & 3].load();
}

void RasterLedger::addDecoded(std::uint64_t bytes) noexcept { counters_[0].fetch_add(bytes); }
void RasterLedger::subtractDecoded(std::uint64_t bytes) noexcept { counters_[0].fetch_sub(bytes); }
std::uint64_t RasterLedger::resetDecoded() noexcept { return counters_[0].exchange(0); }

std::shared_ptr<const image_loader::DecodedImage> ImageRecordSources::image(std::uint64_t identity) const {
    // SVG consumer rasters share the identity space (from 2^40 up) and are looked up first.
    if (control_ != nullptr) {
        const auto consumer = control_->svg.consumers.find(identity);
        if (consumer != control_->svg.consumers.end()) {
            return consumer->second.pixels;
        }
    }
    const auto found = tables_.sources.find(identity);
    if (found == tables_.sources.end() || found->second.kind != 0) {
        return nullptr;
    }
    // An animated image shows the frame of the moment; the record itself keeps the first.
    const DecodedImageSourceRecord& record = found->second;
    // The moving frame replaces the record's pixels only while they are still the entry's current
    // ones; a record that kept older pixels goes on showing those.
    if (record.image && record.entry != nullptr && record.entry->animation && record.entry->image == record.image &&
        record.entry->animation->shown) {
        return record.entry->animation->shown;
    }
    return record.image;
}

std::shared_ptr<const image_loader::DecodedImage> ImageRecordSources::canvas(std::uint64_t identity) const {
    return control_ != nullptr ? canvasDisplaySource(*control_, identity) : nullptr;
}

std::shared_ptr<const image_loader::DecodedImage> ImageRecordSources::background(std::uint64_t identity) const {
    // SVG backgrounds are consumer rasters too.
    if (control_ != nullptr) {
        const auto consumer = control_->svg.consumers.find(identity);
        if (consumer != control_->svg.consumers.end()) {
            return consumer->second.pixels;
        }
    }
    const auto found = tables_.backgrounds.find(identity);
    // Takes the entry's own image, not the frame its animation shows now, so a background does not
    // follow the animation.
    return found != tables_.backgrounds.end() ? found->second->image : nullptr;
}

// Brings the entry's place in the unused list in line with its state. An entry that qualifies goes
// to the back as the most recently used, even if it was already listed; one that no longer
// qualifies leaves the list.
void touchDecodedImage(DecodedImageTables& tables, DecodedImageCacheEntry& entry) {
    if (entry.image && entry.holders == 0 && !entry.loading) {
        if (entry.inLru) {
            // Splicing moves the node without invalidating `lruPosition`.
            tables.unused.splice(tables.unused.end(), tables.unused, entry.lruPosition);
        } else {
            entry.lruPosition = tables.unused.insert(tables.unused.end(), &entry);
            entry.inLru = true;
        }
        // Adds only the change since the last call: 4096 charged with 0 counted adds 4096. A
        // charge fallen from 4096 to 1024 makes the unsigned difference wrap, and the sum still
        // drops by 3072.
        tables.evictableBytes.value += entry.chargedBytes - entry.lruBytes;
        entry.lruBytes = entry.chargedBytes;
    } else if (entry.inLru) {
        tables.unused.erase(entry.lruPosition);
        entry.inLru = false;
        // Subtracts what was added, not the current charge, because dropEntryPixels has already
        // set `chargedBytes` to 0 when it gets here.
        tables.evictableBytes.value -= entry.lruBytes;
        entry.lruBytes = 0;
    }
}

DecodedImageRequest requestDecodedImage(RealmControl& control, const std::string& url) {
    DecodedImageTables& tables = control.images;
    auto [found, inserted] = tables.cache.try_emplace(url);
    DecodedImageCacheEntry& entry = found->second;
    if (inserted) {
        // The map's nodes stay in place when it rehashes, so the entry can point at its own key
        // for as long as it exists.
        entry.url = &found->first;
    }
    if (entry.refusedByBudget) {
        const std::uint64_t decoded = control.rasterLedger->charged(RasterChargeKind::DecodedImages);
        // Bytes that eviction cannot free. The minimum keeps the unsigned subtraction from
        // wrapping if the evictable total is the larger one.
        const std::uint64_t held = decoded - std::min(decoded, tables.evictableBytes.value.load());
        const std::uint64_t budget = control.decodedImageBudgetBytes;
        // With a budget of 100 and 40 refused, 70 held does not fit (the limit is 60) but 50 does.
        // The first comparison keeps the subtraction in the second from wrapping.
        const bool fitsNow = entry.refusedBytes <= budget && held <= budget - entry.refusedBytes;
        // A refusal lasts only while someone holds the entry and there is no room; without holders
        // the URL gets another decode in any case.
        if (entry.holders != 0 && !fitsNow) {
            touchDecodedImage(tables, entry);
            return {&entry, false};
        }
        entry.refusedByBudget = false;
    }
    bool start = false;
    // Only the first request gets `startDecode`; later ones find the entry loading and share its
    // result. A caller told to start must queue the decode or clear `loading` again.
    if (!entry.image && !entry.loading) {
        entry.loading = true;
        entry.evicted = false;
        start = true;
    }
    touchDecodedImage(tables, entry);
    return {&entry, start};
}

// Says nothing about pixels: an idle entry may still have an image and sit in the unused list.
bool idleDecodedImage(const DecodedImageCacheEntry& entry) noexcept {
    return entry.holders == 0 && entry.backgroundIdentity == 0 && !entry.loading && entry.imageWaiters.empty() &&
           entry.cursorWaiters.empty();
}

// `record.entry` must not be null.
void releaseDecodedImageReference(DecodedImageTables& tables, DecodedImageSourceRecord& record) {
    DecodedImageCacheEntry& entry = *record.entry;
    if (entry.holders > 0) {
        --entry.holders;
    }
    // The refusal ends with the last holder; the entry then counts as evicted, and the next
    // request decodes it again.
    if (entry.holders == 0 && entry.refusedByBudget) {
        entry.refusedByBudget = false;
        entry.evicted = true;
    }
    touchDecodedImage(tables, entry);
    record.holdsEntry = false;
    // SVG documents are never kept: the next load of the URL fetches the document again.
    if (entry.svg) {
        // Forgotten even when other users keep the entry, since its later erase would leave this
        // pointer dangling.
        record.entry = nullptr;
        if (idleDecodedImage(entry)) {
            const std::string url = *entry.url; // the key must outlive its own node's erase
            tables.cache.erase(url);
        }
    }
}

namespace {

// Pixels of `entry` go; detached elements that kept them without a hold lose them too.
void dropEntryPixels(RealmControl& control, DecodedImageCacheEntry& entry) {
    control.rasterLedger->subtractDecoded(entry.chargedBytes);
    entry.image.reset();
    entry.animation.reset();
    // Records that hold the entry keep their own pointer, so after invalidateDecodedImage they
    // still have pixels to show.
    for (auto& [id, record] : control.images.sources) {
        if (record.entry == &entry && !record.holdsEntry) {
            record.image.reset();
        }
    }
    entry.chargedBytes = 0;
    entry.refusedByBudget = false;
    touchDecodedImage(control.images, entry);
}

} // namespace

void evictUnusedDecodedImages(RealmControl& control, std::uint64_t needed, std::uint64_t available) {
    // `needed` must not exceed `available`, or the unsigned difference wraps. With 100 available
    // and 30 needed, eviction goes on until at most 70 is charged.
    const auto enough = [&] { return available - needed >= control.rasterLedger->charged(RasterChargeKind::DecodedImages); };
    // Cursor candidates do not raise `holders`, so their entries do land in the unused list and
    // have to be recognised by URL.
    const auto cursorCandidate = [&](const std::string& url) {
        return std::ranges::any_of(control.images.cursorCandidates,
                                   [&](const CursorCandidate& candidate) { return candidate.url == url; });
    };
    auto next = control.images.unused.begin();
    while (!enough() && next != control.images.unused.end()) {
        DecodedImageCacheEntry& entry = **next;
        ++next; // dropping the pixels takes the entry out of the list
        if (cursorCandidate(*entry.url)) {
            continue;
        }
        dropEntryPixels(control, entry);
        entry.evicted = true;
    }
}

void admitDecodedImage(RealmControl& control, DecodedImageCacheEntry& entry,
                       std::shared_ptr<const image_loader::DecodedImage> image, DecodedImageDelivery& delivery) {
    std::optional<std::uint64_t> bytes = dom_core::decodedImageByteSize(*image);
    // An animation also holds its decoder's canvases and the canvas a frame may restore.
    if (bytes && entry.animation && entry.animation->decoder) {
        // The larger figure is charged: a 4 MB frame whose decoder holds 12 MB costs 12 MB.
        bytes = std::max(*bytes, entry.animation->decoder->heldBytes());
    }
    const std::uint64_t budget = control.decodedImageBudgetBytes;
    bool fits = false;
    // An image larger than the whole budget is refused before eviction, so it does not empty the
    // cache for nothing.
    if (bytes && *bytes <= budget) {
        evictUnusedDecodedImages(control, *bytes, budget);
        // Checked again because eviction may run out of entries before there is enough room.
        fits = budget - *bytes >= control.rasterLedger->charged(RasterChargeKind::DecodedImages);
    }
    if (!fits) {
        entry.refusedByBudget = true;
        // An unknown size is stored as the largest value, which no smaller budget can satisfy in
        // the later retry check.
        entry.refusedBytes = bytes.value_or(std::numeric_limits<std::uint64_t>::max());
        ++control.images.budgetRefusals;
        delivery.refusedByBudget = true;
        return;
    }
    // An entry that already has pixels gives back its old charge first, so its bytes are not
    // counted twice.
    if (entry.image) {
        control.rasterLedger->subtractDecoded(entry.chargedBytes);
    }
    entry.image = std::move(image);
    control.rasterLedger->addDecoded(*bytes);
    entry.chargedBytes = *bytes;
    touchDecodedImage(control.images, entry);
    DecodedImageTables& tables = control.images;
    tables.decodedHighWater =
        std::max(tables.decodedHighWater, control.rasterLedger->charged(RasterChargeKind::DecodedImages));
    // Reports growth in steps of at least 1048576 bytes: after a report at 3000000, a mark of
    // 4000000 stays silent and 4048576 is delivered.
    if (tables.decodedHighWater >= tables.reportedHighWater + 1048576) {
        tables.reportedHighWater = tables.decodedHighWater;
        delivery.highWater = tables.decodedHighWater;
    }
    delivery.image = entry.image;
    delivery.background = entry.backgroundIdentity != 0;
}

void stepImageAnimations(RealmControl& control, std::chrono::steady_clock::time_point now) {
    if (!control.imageDecodeQueue) {
        return;
    }
    std::vector<DecodedImageCacheEntry*> animated;
    for (auto& [url, entry] : control.images.cache) {
        // An animation with a frame on request is passed over, so it has at most one request open
        // at a time.
        if (entry.animation && !entry.animation->frameRequested && entry.animation->shown) animated.push_back(&entry);
    }
    if (animated.empty()) {
        return;
    }
    // Only what the last display list shows plays on: an image no element paints keeps its frame.
    std::vector<const image_loader::DecodedImage*> painted;
    for (const DisplayItem& item : control.retainedDisplayList.items) {
        if (item.kind == DisplayItemKind::Image && item.image) painted.push_back(item.image.get());
    }
    std::sort(painted.begin(), painted.end());
    for (DecodedImageCacheEntry* entry : animated) {
        ImageAnimation* animation = entry->animation.get();
        // Works because ImageRecordSources::image gives the display list the shown frame itself.
        // After a frame change the animation pauses here until a new list carries that frame.
        if (!std::binary_search(painted.begin(), painted.end(), animation->shown.get())) {
            continue;
        }
        // The animation begins when it is first painted.
        if (animation->start == std::chrono::steady_clock::time_point{}) {
            animation->start = now;
            continue;
        }
        // A time before the start gives a negative count, which is raised to 0 before the unsigned
        // conversion.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - animation->start).count();
        const std::size_t wanted = animation->decoder->frameAt(static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)));
        if (wanted == animation->shownIndex) {
            continue;
        }
        // Must be lowered again if queueing throws, or the filter above would skip this animation
        // from then on.
        animation->frameRequested = true;
        try {
            control.imageDecodeQueue->enqueueAnimationFrame(entry->animation, wanted);
        } catch (...) {
            animation->frameRequested = false; // a closed queue: the frame on show stays
        }
    }
}

void invalidateDecodedImage(RealmControl& control, const std::string& url) {
    const auto found = control.images.cache.find(url);
    if (found == control.images.cache.end() || found->second.loading) {
        return;
    }
    if (found->second.image) {
        // The entry itself stays in the cache, since records and backgrounds may point to it.
        dropEntryPixels(control, found->second);
    } else {
        // With no pixels to drop, clearing the refusal is enough for the next request to decode
        // the URL again.
        found->second.refusedByBudget = false;
    }
}

// Record counts and the sum of entry charges are added to what the snapshot already has, while
// other fields are overwritten, so the totals are right only for a fresh snapshot.
void fillImageSnapshot(const RealmControl& control, DomCoreResourceSnapshot& snapshot) {
    const DecodedImageTables& tables = control.images;
    for (const auto& [id, record] : tables.sources) {
        // Element records count as pending until their pixels arrive.
        if (record.kind == 1) {
            ++snapshot.decodedImageSources;
        } else {
            ++snapshot.pendingImageSources;
        }
        snapshot.imageSourcesWithDecodedImage += record.image ? 1 : 0;
    }
    snapshot.svgRasterBytes = control.rasterLedger->charged(RasterChargeKind::SvgRasters);
    snapshot.decodedImageCacheEntries = tables.cache.size();
    snapshot.decodedImageCacheCharge = control.rasterLedger->charged(RasterChargeKind::DecodedImages);
    for (const auto& [url, entry] : tables.cache) {
        snapshot.decodedImageCacheBytes += entry.chargedBytes;
    }
    snapshot.decodedImageCacheHighWater = tables.decodedHighWater;
    snapshot.decodedImageBudgetBytes = control.decodedImageBudgetBytes;
    snapshot.decodedImagesOverBudget = tables.budgetRefusals;
}

void clearDecodedImages(RealmControl& control) noexcept {
    // Records, the unused list and the background map contain raw pointers to cache entries, so
    // they are emptied before the cache destroys those entries.
    control.images.sources.clear();
    control.images.unused.clear();
    control.images.evictableBytes.value = 0;
    control.images.backgrounds.clear();
    control.images.cache.clear();
    // An empty list also stops a cursor search still under way: any index is now out of range.
    control.images.cursorCandidates.clear();
    // One reset replaces a subtraction for each entry; charges for SVG and canvas rasters are in
    // other counters and remain.
    control.rasterLedger->resetDecoded();
}

} // namespace tovarin::dom_core::detail
