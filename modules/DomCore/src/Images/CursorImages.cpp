/*
 * Runs the cursor request from script call to host. cursorApply validates the candidate list,
 * stores it under a new generation, shows the keyword and starts the search at index 0. The search
 * offers cached pixels at once or leaves a waiter on the URL's cache entry; deliverCursorWaiters
 * later offers the decoded pixels and, if they are refused, resumes one index further. Generation
 * and index are checked again under the mutex at each step, so a search for a replaced value ends
 * by itself. Host handlers are called on copies, with the mutex released.
 */
#include "Images/CursorImages.h"

#include "DomCoreRealmControl.h"
#include "Images/DecodedImages.h"
#include "Images/ImageDecodeQueue.h"
#include "Images/ImageNatives.h"

#include "tovarin/dom_core/Cursor.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovarin::dom_core::detail {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

namespace {

// Offers one decoded candidate to the host; anything but Applied lets the search go on.
CursorApplyResult applyCursorImage(RealmControl& control, std::uint64_t generation, std::uint64_t index,
                                   const std::shared_ptr<const image_loader::DecodedImage>& image) {
    CursorCandidate candidate;
    CursorImageHandler sink;
    {
        std::lock_guard lock(control.mutex);
        const DecodedImageTables& tables = control.images;
        // A list replaced since the request may be shorter or name other URLs, so an index means
        // something only together with its generation.
        if (!control.open || generation != tables.cursorGeneration || index >= tables.cursorCandidates.size()) {
            return CursorApplyResult::Refused;
        }
        // Both are copied so that the handler runs without the mutex and a request replacing the
        // list meanwhile cannot change the candidate in use.
        candidate = tables.cursorCandidates[index];
        sink = control.cursorImageHandler;
    }
    // The host takes 8-bit RGBA up to its hardware size; other images are not offered.
    if (!sink || !image || image->format != image_loader::DecodedPixelFormat::Rgba8Unorm || image->width == 0 ||
        image->height == 0 || image->width > static_cast<std::uint32_t>(kMaxCursorImageSize) ||
        image->height > static_cast<std::uint32_t>(kMaxCursorImageSize)) {
        return CursorApplyResult::Refused;
    }
    os::CursorImageDescriptor cursor;
    cursor.width = static_cast<std::int32_t>(image->width);
    cursor.height = static_cast<std::int32_t>(image->height);
    // The host's hotspot is a pixel of the image: a hotspot outside it is clamped into it.
    const auto pixel = [](double value, std::int32_t extent) {
        // With an extent of 32, 7.9 gives 7, -3 gives 0 and 40 gives 31. Zero sizes were refused
        // above, so the upper bound is never below the lower one.
        return static_cast<std::int32_t>(std::clamp(std::floor(value), 0.0, static_cast<double>(extent - 1)));
    };
    cursor.hotspot = {pixel(candidate.hotspotX, cursor.width), pixel(candidate.hotspotY, cursor.height)};
    const auto* texels = reinterpret_cast<const std::uint8_t*>(image->pixels.data());
    // The element count serves as a byte count here, which holds only while one element of
    // `pixels` is one byte.
    cursor.rgba.assign(texels, texels + image->pixels.size());
    // A handler that throws counts as a refusal, so the caller goes on to the next candidate
    // instead of seeing the exception.
    try {
        return sink(cursor);
    } catch (...) {
        return CursorApplyResult::Refused;
    }
}

// Mutex held: a decode that will never be answered must not leave the entry loading or waited on.
void abandonCursorDecode(DecodedImageTables& tables, const std::string& url, std::uint64_t generation,
                         std::uint64_t index) {
    const auto found = tables.cache.find(url);
    if (found == tables.cache.end()) {
        return;
    }
    // requestDecodedImage starts a decode only for an entry that is not loading; with the flag
    // left set, the URL would not be decoded again.
    found->second.loading = false;
    std::erase_if(found->second.cursorWaiters, [&](const CursorWaiter& waiter) {
        return waiter.generation == generation && waiter.index == index;
    });
    touchDecodedImage(tables, found->second);
}

// Tries the candidates of request `generation` from `start` on: cached pixels are offered at once,
// refused ones skipped; the first that is not decoded yet waits for its decode, and the search
// stops there until the result task hands it back.
void requestCursorCandidate(const std::shared_ptr<RealmControl>& control, std::uint64_t generation,
                            std::uint64_t start) {
    // The loop ends only through its returns. If candidate 0 is refused and 1 is not decoded, the
    // search leaves a waiter {generation, 1} and returns; a failed answer restarts it at 2.
    for (std::uint64_t index = start;; ++index) {
        std::string url;
        std::shared_ptr<const image_loader::DecodedImage> image;
        bool refused = false;
        bool startDecode = false;
        bundle_loader::PackagedImageSourceResolver resolver;
        std::shared_ptr<ImageDecodeQueue> queue;
        {
            // Locked anew for each candidate: the handler ran unlocked in the previous round, and
            // the realm may have closed or a new request begun since.
            std::lock_guard lock(control->mutex);
            DecodedImageTables& tables = control->images;
            if (!control->open || generation != tables.cursorGeneration || index >= tables.cursorCandidates.size()) {
                return;
            }
            // Copied because the list can be replaced once the mutex is released, while the URL is
            // still needed for queueing or abandoning the decode.
            url = tables.cursorCandidates[index].url;
            // Candidates hold no entry: eviction skips the current candidates instead.
            const DecodedImageRequest request = requestDecodedImage(*control, url);
            if (request.entry->image) {
                // Sharing ownership keeps the pixels alive after the unlock even if the entry
                // drops them.
                image = request.entry->image;
            } else if (request.entry->refusedByBudget) {
                refused = true;
            } else {
                // Registered even when `startDecode` is false: the entry is then already loading
                // for another request, and that decode answers this search too.
                request.entry->cursorWaiters.push_back({generation, index});
                startDecode = request.startDecode;
                resolver = control->imageSourceResolver;
                queue = control->imageDecodeQueue;
            }
        }
        if (image) {
            if (applyCursorImage(*control, generation, index, image) == CursorApplyResult::Applied) {
                return;
            }
            continue;
        }
        if (refused) {
            continue;
        }
        if (startDecode) {
            try {
                // Queued without the mutex, but after the waiter is in place, so the answer cannot
                // come before there is someone to receive it.
                queueImageDecode(queue, url, std::move(resolver));
            } catch (...) {
                // A closed decoder answers nothing: the keyword cursor stays.
                std::lock_guard lock(control->mutex);
                abandonCursorDecode(control->images, url, generation, index);
            }
        }
        return;
    }
}

} // namespace

NativeValue cursorApply(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 2 || frame.argument(1).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "Cursor apply requires candidates and a keyword");
    }
    Realm& realm = *frame.realm();
    const ValueHandle list = frame.argument(0).root();
    const ValueHandle length =
        frame.argument(0).kind() == ValueKind::Object ? realm.property(list, "length") : ValueHandle();
    if (length.empty() || realm.kind(length) != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, "Cursor candidates must be an array");
    }
    const double count = realm.number(length);
    std::vector<CursorCandidate> candidates;
    // A NaN or negative length fails the first comparison and gives an empty list.
    for (double i = 0; i < count; ++i) {
        const ValueHandle item = realm.arrayElement(list, static_cast<unsigned long>(i));
        if (realm.kind(item) != ValueKind::Object) {
            throw NativeError(NativeErrorKind::TypeError, "Cursor candidate must be an object");
        }
        const ValueHandle url = realm.property(item, "url");
        const ValueHandle x = realm.property(item, "hotspotX");
        const ValueHandle y = realm.property(item, "hotspotY");
        if (realm.kind(url) != ValueKind::String || realm.kind(x) != ValueKind::Number ||
            realm.kind(y) != ValueKind::Number) {
            throw NativeError(NativeErrorKind::TypeError, "Cursor candidate fields are invalid");
        }
        CursorCandidate candidate{realm.toString(url), realm.number(x), realm.number(y)};
        // applyCursorImage later converts the hotspot to an integer, which is undefined for NaN,
        // so non-finite values stop here.
        if (candidate.url.empty() || !std::isfinite(candidate.hotspotX) || !std::isfinite(candidate.hotspotY)) {
            throw NativeError(NativeErrorKind::RangeError, "Cursor candidate values are invalid");
        }
        candidates.push_back(std::move(candidate));
    }
    const std::string keyword = frame.argument(1).string();
    const auto control = openImageControl(weak);
    if (!control) {
        throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
    }
    std::uint64_t generation = 0;
    bool imagesEnabled = false;
    CursorKeywordHandler keywordSink;
    {
        std::lock_guard lock(control->mutex);
        DecodedImageTables& tables = control->images;
        // Wrapping around to 0 could make waiters of old requests match again, so the last value
        // throws instead.
        if (tables.cursorGeneration == std::numeric_limits<std::uint64_t>::max()) {
            throw NativeError(NativeErrorKind::RangeError, "Cursor request generation is exhausted");
        }
        generation = ++tables.cursorGeneration;
        imagesEnabled = control->cursorImagesEnabled;
        // With images disabled the list still becomes empty, which also ends the eviction
        // protection of the former candidates.
        tables.cursorCandidates = imagesEnabled ? std::move(candidates) : std::vector<CursorCandidate>{};
        keywordSink = control->cursorKeywordHandler;
    }
    // The keyword shows at once; a candidate that applies later replaces it.
    if (keywordSink) {
        // A failing keyword handler neither reaches the script nor stops the image search.
        try {
            keywordSink(keyword);
        } catch (...) {
        }
    }
    if (imagesEnabled) {
        requestCursorCandidate(control, generation, 0);
    }
    return {};
}

void deliverCursorWaiters(const std::shared_ptr<RealmControl>& control, const DecodedImageDelivery& delivery) {
    // The delivery has its own waiter list, so a resumed search that adds a waiter to a cache
    // entry does not disturb this loop.
    for (const CursorWaiter& waiter : delivery.cursorWaiters) {
        {
            std::lock_guard lock(control->mutex);
            if (!control->open || waiter.generation != control->images.cursorGeneration ||
                waiter.index >= control->images.cursorCandidates.size()) {
                continue;
            }
        }
        // No image counts like a host refusal. If the request went stale during the offer,
        // requestCursorCandidate finds that out before touching any entry.
        if (!delivery.image ||
            applyCursorImage(*control, waiter.generation, waiter.index, delivery.image) != CursorApplyResult::Applied) {
            requestCursorCandidate(control, waiter.generation, waiter.index + 1);
        }
    }
}

} // namespace tovarin::dom_core::detail
