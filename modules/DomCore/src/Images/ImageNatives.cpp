// The image-element natives of the bootstrap object: registration by identity and weak
// reference, loads with strictly increasing generations over the decoded-image cache, cancels,
// attachment, release and sweep; and the realm tasks that hand decode results to the waiting
// elements through the script's applyImageResult hook.

#include "Images/ImageNatives.h"
#include "os/Utf8.h"

#include "Images/CursorImages.h"
#include "Images/ImageBitmaps.h"

#include "DomCoreRealmControl.h"
#include "Images/DecodedImages.h"
#include "Images/ImageDecodeQueue.h"

#include "tovarin/dom_core/DisplayListDecoder.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tovarin::dom_core::detail {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

namespace {

// These are compile-time slots in the record's hook table. The handle in a slot is copied out
// under the mutex, tested with `callable`, and called after the mutex is let go, because the
// script behind a hook may call natives that take the same mutex.
constexpr std::size_t kApplyImageResultHook = detail::hookIndex("applyImageResult");
constexpr std::size_t kReleaseImageSvgLeaseHook = detail::hookIndex("releaseImageSvgLease");
constexpr std::size_t kImageWeakDerefHook = detail::hookIndex("imageWeakDeref");
constexpr std::size_t kRefreshBackgroundImageReferencesHook = detail::hookIndex("refreshBackgroundImageReferences");
constexpr std::size_t kBindSvgImageElementFromTextHook = detail::hookIndex("bindSvgImageElementFromText");
constexpr std::size_t kPrepareSvgImageElementHook = detail::hookIndex("prepareSvgImageElement");
// 2^53 - 1. Identities and generations cross to script as doubles, and up to this value
// neighbouring integers stay distinct, so two registrations cannot collapse into one number.
constexpr double kLargestSafeInteger = 9007199254740991.0;
// The threshold a record count must pass before registration considers a sweep: 127 records do not
// trigger one, 128 may.
constexpr std::size_t kSweepAbove = 127;
// What one element registration takes natively (bytes): its map node (record, key, chain and
// cached hash), its bucket slot and the two persistent handles behind its weak and pending
// references. Charged to the realm's memory ledger, so the count is bounded by memory alone.
constexpr std::uint64_t kElementRegistrationBytes =
    sizeof(std::pair<const std::uint64_t, DecodedImageSourceRecord>) + 3 * sizeof(void*) +
    2 * 4 * sizeof(void*);

// The throwing form of `openImageControl`, for natives that must have a live realm to do their
// work (register, load, background acquire). Cancel, attachment, release and background reference
// use the quiet form, so calls arriving after the realm has closed return a neutral answer.
std::shared_ptr<RealmControl> requireOpenImages(const std::weak_ptr<RealmControl>& weak) {
    auto control = openImageControl(weak);
    if (!control) {
        throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
    }
    return control;
}

// Reads an identity or generation: a whole number from 1 to 2^53 - 1. A missing or non-number
// argument is a TypeError; a number outside the rule is a RangeError, for example 0, -3 or 2.5.
// Zero is therefore not a usable identity or generation from script.
std::uint64_t imageInteger(const CallFrame& frame, std::size_t index, const char* name) {
    if (frame.size() <= index || frame.argument(index).kind() != ValueKind::Number) {
        throw NativeError(NativeErrorKind::TypeError, std::string(name) + " must be numeric");
    }
    const double value = frame.argument(index).number();
    // The range test is written as a negated conjunction so that NaN, which fails both
    // comparisons, is refused too. It also has to come before the cast below, since converting an
    // out-of-range double to an integer is undefined.
    if (!(value >= 1.0 && value <= kLargestSafeInteger) || std::trunc(value) != value) {
        throw NativeError(NativeErrorKind::RangeError, std::string(name) + " is outside the safe integer range");
    }
    return static_cast<std::uint64_t>(value);
}

std::string imageSource(const CallFrame& frame, std::size_t index) {
    if (frame.size() <= index || frame.argument(index).kind() != ValueKind::String) {
        throw NativeError(NativeErrorKind::TypeError, "Image source must be a string");
    }
    return frame.argument(index).string();
}

// Functions count as objects here, as they do in script. A missing argument gives false, so
// callers can turn it into their own TypeError.
bool argumentIsObject(const CallFrame& frame, std::size_t index) {
    if (frame.size() <= index) {
        return false;
    }
    const ValueKind kind = frame.argument(index).kind();
    return kind == ValueKind::Object || kind == ValueKind::Function;
}

// The empty test comes first: a slot whose hook was not installed holds no value whose kind could
// be asked for.
bool callable(Realm& realm, const ValueHandle& hook) {
    return !hook.empty() && realm.kind(hook) == ValueKind::Function;
}

// The element behind a registration's WeakRef, through the script's hook; undefined once collected.
ValueHandle dereference(Realm& realm, const ValueHandle& hook, const ValueHandle& weakRef) {
    // A missing hook throws instead of yielding undefined, because callers read undefined as
    // "collected" and would discard the records of living elements. Call this without the mutex
    // held, as it runs script.
    if (!callable(realm, hook)) {
        throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
    }
    const std::array<NativeValue, 1> arguments{weakRef};
    return realm.call(hook, arguments);
}

// The identity must name a live element record whose WeakRef gives back `element`.
void requireIdentity(Realm& realm, RealmControl& control, std::uint64_t identity, const ValueHandle& element) {
    // An empty `weakRef` after the locked block stands for an unknown identity or a record of
    // another kind. The final test checks that first, so the hook is not called for it and the
    // caller gets the same TypeError as for a wrong element.
    ValueHandle weakRef;
    ValueHandle hook;
    {
        std::lock_guard lock(control.mutex);
        const auto found = control.images.sources.find(identity);
        if (found != control.images.sources.end() && found->second.kind == 0) {
            weakRef = found->second.weakElement;
        }
        hook = control.hooks[kImageWeakDerefHook];
    }
    if (weakRef.empty() || !realm.strictlyEquals(dereference(realm, hook, weakRef), element)) {
        throw NativeError(NativeErrorKind::TypeError, "Image element identity does not match its receiver");
    }
}

// Mutex held. The record of a live element, or the identity TypeError.
DecodedImageSourceRecord& elementRecord(RealmControl& control, std::uint64_t identity) {
    // The returned reference points into the source table, so it is good only while the caller
    // keeps the mutex and leaves the record in place. Natives look the record up again here after
    // `requireIdentity`, because that check ran script with the mutex released.
    const auto found = control.images.sources.find(identity);
    if (found == control.images.sources.end() || found->second.kind != 0 || found->second.weakElement.empty()) {
        throw NativeError(NativeErrorKind::TypeError, "Image element identity does not match its receiver");
    }
    return found->second;
}

// Mutex held. Gives back the record's share in its cache entry, if it has one; a record without a
// hold is left alone, so callers need not test first. It works from `record.entry`, so it must run
// before that pointer is replaced or cleared.
void releaseHold(RealmControl& control, DecodedImageSourceRecord& record) {
    if (record.holdsEntry && record.entry != nullptr) {
        releaseDecodedImageReference(control.images, record);
    }
}

// Pixels let go under the mutex but freed after it, so their budget reservations are released
// without the record's lock.
using ReleasedPixels = std::vector<std::shared_ptr<const image_loader::DecodedImage>>;

// Mutex held: the SVG rasters drawn for the element's other consumers and its SVG variant state go.
void dropSvgImageState(RealmControl& control, std::uint64_t identity, ReleasedPixels& released) {
    // The pixels are moved into `released` before their consumer is erased. Erasing alone could
    // drop the last reference here, under the mutex, and free them at the wrong moment.
    std::erase_if(control.svg.consumers, [&](auto& consumer) {
        if (consumer.second.element != identity) {
            return false;
        }
        released.push_back(std::move(consumer.second.pixels));
        return true;
    });
    control.svg.elements.erase(identity);
}

// Mutex held.
void releaseImageElement(RealmControl& control, std::uint64_t identity, ReleasedPixels& released) {
    // The SVG state goes before the registration is looked up, so it is dropped even when the
    // identity no longer has an element record.
    dropSvgImageState(control, identity, released);
    const auto found = control.images.sources.find(identity);
    if (found == control.images.sources.end() || found->second.kind != 0) {
        return;
    }
    // The hold is returned while the record still exists; erasing the record first would leave the
    // cache entry counting a holder that is gone.
    releaseHold(control, found->second);
    released.push_back(std::move(found->second.image));
    control.images.sources.erase(found);
}

// Finds registrations whose element has been collected and removes them. It works in two passes:
// candidates are copied under the mutex, then each is dereferenced through script without it.
// Costs one script call per idle element, so registration limits how often it runs.
void sweepImageElements(Realm& realm, RealmControl& control) {
    std::vector<std::pair<std::uint64_t, ValueHandle>> idle;
    ValueHandle hook;
    {
        std::lock_guard lock(control.mutex);
        if (!control.open) {
            return;
        }
        hook = control.hooks[kImageWeakDerefHook];
        for (const auto& [id, record] : control.images.sources) {
            // A record with a pending element is in the middle of a load and holds that element by
            // a strong handle, so it cannot have been collected; asking would waste a script call.
            if (record.kind == 0 && record.pendingElement.empty()) {
                idle.emplace_back(id, record.weakElement);
            }
        }
    }
    for (const auto& [id, weakRef] : idle) {
        if (realm.kind(dereference(realm, hook, weakRef)) != ValueKind::Undefined) {
            continue;
        }
        ValueHandle lease;
        ReleasedPixels released;
        {
            // The mutex is taken anew for each collected element and dropped before the lease hook
            // below, which runs script. A hook that is not installed is skipped: the native record
            // is gone either way.
            std::lock_guard lock(control.mutex);
            releaseImageElement(control, id, released);
            lease = control.hooks[kReleaseImageSvgLeaseHook];
        }
        // Frees the pixels now, after the mutex and before the script hook, instead of keeping
        // them until the end of the iteration.
        released.clear();
        if (callable(realm, lease)) {
            const std::array<NativeValue, 1> arguments{static_cast<double>(id)};
            realm.callDiscardingResult(lease, arguments);
        }
    }
}

// Gives an element its identity, the number the other image natives expect. The script passes the
// element and a weak reference to it; the native keeps the weak one, so registration does not keep
// the element alive. Order: check the pair, sweep if due, charge the memory ledger, then insert
// the record.
NativeValue imageRegister(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 2 || !argumentIsObject(frame, 0) || !argumentIsObject(frame, 1)) {
        throw NativeError(NativeErrorKind::TypeError, "Image registration requires an element");
    }
    Realm& realm = *frame.realm();
    const auto control = requireOpenImages(weak);
    const ValueHandle element = frame.argument(0).root();
    const ValueHandle weakRef = frame.argument(1).root();
    ValueHandle hook;
    {
        std::lock_guard lock(control->mutex);
        hook = control->hooks[kImageWeakDerefHook];
    }
    // Proves the weak reference leads back to this very element. Later identity checks and sweeps
    // rest on it: a mismatched pair would tie the record's life to another object.
    if (!realm.strictlyEquals(dereference(realm, hook, weakRef), element)) {
        throw NativeError(NativeErrorKind::TypeError, "Image weak registration target does not match");
    }
    const auto elementCount = [&] {
        std::lock_guard lock(control->mutex);
        std::size_t count = 0;
        for (const auto& [id, record] : control->images.sources) {
            count += record.kind == 0 ? 1 : 0;
        }
        return count;
    };
    // The surviving count is stored after the sweep, whether it ran because it was due or because
    // memory was refused, so the doubling rule starts from the current population in both cases.
    const auto sweep = [&] {
        sweepImageElements(realm, *control);
        const std::size_t remaining = elementCount();
        std::lock_guard lock(control->mutex);
        control->images.elementsAfterSweep = remaining;
    };
    // A sweep costs one script call per idle element, so it runs once the count has doubled since the
    // last one: a page of thousands of images registers in linear time. The records of every kind
    // bound the element count from above, so the elements are only counted (a walk over every
    // record) when that bound already calls for a sweep.
    const auto sweepDue = [](std::size_t count, std::size_t sweptTo) {
        // With nothing swept yet (`sweptTo` 0), the first sweep comes at 128 records. If 128
        // elements survive it, the next waits for 256; if 20 survive, 2 * 20 is 40, but the lower
        // bound still holds it back to 128.
        return count > kSweepAbove && count >= 2 * sweptTo;
    };
    const auto [records, sweptTo] = [&] {
        std::lock_guard lock(control->mutex);
        return std::pair{control->images.sources.size(), control->images.elementsAfterSweep};
    }();
    if (sweepDue(records, sweptTo) && sweepDue(elementCount(), sweptTo)) {
        sweep();
    }
    // Tries to reserve the bytes of one registration. Without a ledger it returns an empty charge,
    // so registration goes on uncharged; an empty optional means the limits refused it. The ledger
    // pointer is copied under the mutex and used after it.
    const auto chargeRegistration = [&]() -> std::optional<canvas_cmd::RealmMemoryLedger::Charge> {
        std::shared_ptr<canvas_cmd::RealmMemoryLedger> ledger;
        {
            std::lock_guard lock(control->mutex);
            ledger = control->memoryLedger;
        }
        if (!ledger) {
            return canvas_cmd::RealmMemoryLedger::Charge{};
        }
        return ledger->chargeWithinLimits(canvas_cmd::MemoryCategory::DomCore6, kElementRegistrationBytes);
    };
    auto charge = chargeRegistration();
    if (!charge) {
        // Collected elements may still hold their records: reclaim them before refusing.
        sweep();
        // The second and last attempt, after the sweep has given back the charges of collected
        // elements. If it fails too, the elements really in use fill the budget and registration
        // is refused.
        charge = chargeRegistration();
    }
    if (!charge) {
        throw NativeError(NativeErrorKind::RangeError,
                          "DOM image registration does not fit the realm's memory budget (" +
                              std::to_string(elementCount()) + " image elements registered)");
    }
    std::lock_guard lock(control->mutex);
    // Checked before the increment, so an identity that a double could not hold exactly is not
    // handed out. Identities count upwards and are not reused, which lets a stale number be
    // recognised as unknown.
    if (control->images.nextSourceId > static_cast<std::uint64_t>(kLargestSafeInteger)) {
        throw NativeError(NativeErrorKind::RangeError, "DOM image element identity space is exhausted");
    }
    const std::uint64_t id = control->images.nextSourceId++;
    DecodedImageSourceRecord record;
    record.weakElement = weakRef;
    // The charge moves into the record, so it lasts as long as the registration and goes when the
    // record is erased.
    record.charge = std::move(*charge);
    control->images.sources.emplace(id, std::move(record));
    return static_cast<double>(id);
}

// Answers a load whose outcome the cache already knows, by posting it as a realm task. The port is
// copied under the mutex and used outside it. The task holds the realm record weakly and checks
// that it is still open, so a delivery queued before closing does nothing afterwards. Without a
// port the answer is dropped.
void postImmediateDelivery(RealmControl& control, const std::weak_ptr<RealmControl>& weak, DecodedImageDelivery delivery) {
    std::optional<js_runtime::CompletionPort> port;
    js_runtime::RealmGeneration generation;
    {
        std::lock_guard lock(control.mutex);
        port = control.completionPort;
        generation = control.generation;
    }
    if (!port) {
        return;
    }
    (void)port->post(generation, [weak, delivery = std::move(delivery)](Realm& realm) {
        if (const auto live = openImageControl(weak)) {
            deliverImageWaiters(realm, *live, delivery);
        }
    });
}

// Points an element at a new source. Under one lock it replaces the element's old hold, pixels and
// SVG state with a hold on the cache entry for the URL, then either prepares an immediate answer
// or joins the entry's waiters. Starting the decode, posting and freeing pixels wait until the
// lock is gone. The outcome reaches script later through the applyImageResult hook.
NativeValue imageLoad(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 4 || !argumentIsObject(frame, 1)) {
        throw NativeError(NativeErrorKind::TypeError, "Image load requires an identity, element, generation, and source");
    }
    const std::uint64_t identity = imageInteger(frame, 0, "Image element identity");
    const std::uint64_t generation = imageInteger(frame, 2, "Image load generation");
    std::string url = imageSource(frame, 3);
    Realm& realm = *frame.realm();
    const auto control = requireOpenImages(weak);
    const ValueHandle element = frame.argument(1).root();
    requireIdentity(realm, *control, identity, element);

    std::optional<DecodedImageDelivery> delivery;
    bool startDecode = false;
    bundle_loader::PackagedImageSourceResolver resolver;
    std::shared_ptr<ImageDecodeQueue> queue;
    ReleasedPixels released;
    {
        std::lock_guard lock(control->mutex);
        // Tested again although `requireOpenImages` passed: the mutex was released since then and
        // `requireIdentity` has run script.
        if (!control->open) {
            throw NativeError(NativeErrorKind::InvalidStateError, "DOM core realm is closed");
        }
        DecodedImageSourceRecord& record = elementRecord(*control, identity);
        // Generations order the loads and cancels of one element. After load 4, a call with 4 or 3
        // is refused and 5 is accepted; results carry their generation, so an answer for load 4
        // arriving after load 5 has begun is ignored.
        if (generation <= record.loadGeneration) {
            throw NativeError(NativeErrorKind::InvalidStateError, "Image load generation must increase");
        }
        record.loadGeneration = generation;
        dropSvgImageState(*control, identity, released);
        // A strong handle for the length of the load: it keeps the element alive until its result
        // is delivered, and tells the sweep to pass over this record.
        record.pendingElement = element;
        // The old entry's hold is returned before `record.entry` is overwritten below. In the
        // other order the release would act on the new entry and the old one would keep a holder
        // for good.
        releaseHold(*control, record);
        released.push_back(std::move(record.image));
        const DecodedImageRequest request = requestDecodedImage(*control, url);
        record.entry = request.entry;
        record.holdsEntry = true;
        ++request.entry->holders;
        touchDecodedImage(control->images, *request.entry);
        // A cached image or a remembered budget refusal can be answered without decoding.
        // Otherwise the element joins the entry's waiters, and `startDecode` says whether this
        // request must also queue the job; when it is false, nothing is queued here and the
        // element simply waits.
        if (request.entry->image || request.entry->refusedByBudget) {
            DecodedImageDelivery answer;
            answer.image = request.entry->image;
            answer.refusedByBudget = request.entry->refusedByBudget;
            // The waiter is recorded by identity and generation, not by pointer, so delivery can
            // find out whether the element was released or loaded something else in the meantime.
            answer.imageWaiters.push_back({identity, generation});
            delivery = std::move(answer);
        } else {
            request.entry->imageWaiters.push_back({identity, generation});
        }
        startDecode = request.startDecode;
        resolver = control->imageSourceResolver;
        queue = control->imageDecodeQueue;
    }
    // The old pixels are freed here, after the lock and before a new decode is queued.
    released.clear();
    if (delivery) {
        // Even a cached image is answered in a later task, never inside the load.
        postImmediateDelivery(*control, weak, std::move(*delivery));
    } else if (startDecode) {
        try {
            queueImageDecode(queue, url, std::move(resolver));
        } catch (...) {
            // Nothing will answer this decode: the entry must not stay loading for later requests.
            std::lock_guard lock(control->mutex);
            // The entry is looked up again by URL, since the lock was released in between.
            // Clearing `loading` lets a later request start a decode, and this element's waiter is
            // removed because the script hears of the failure through the exception.
            const auto found = control->images.cache.find(url);
            if (found != control->images.cache.end()) {
                found->second.loading = false;
                std::erase_if(found->second.imageWaiters,
                              [&](const ImageWaiter& waiter) { return waiter.record == identity; });
                touchDecodedImage(control->images, found->second);
            }
            throw;
        }
    }
    return {};
}

// Abandons an element's current source. It does not stop a decode in flight; it raises the
// generation instead. If load 5 is waiting and cancel 6 arrives, the waiter still carries 5, no
// longer matches the record and is passed over at delivery.
NativeValue imageCancel(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 3 || !argumentIsObject(frame, 1)) {
        throw NativeError(NativeErrorKind::TypeError, "Image cancellation requires an identity, element, and generation");
    }
    const std::uint64_t identity = imageInteger(frame, 0, "Image element identity");
    const std::uint64_t generation = imageInteger(frame, 2, "Image load generation");
    const auto control = openImageControl(weak);
    if (!control) {
        return {};
    }
    Realm& realm = *frame.realm();
    requireIdentity(realm, *control, identity, frame.argument(1).root());
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // released first and the pixels are freed after it.
    ReleasedPixels released;
    std::lock_guard lock(control->mutex);
    DecodedImageSourceRecord& record = elementRecord(*control, identity);
    if (generation <= record.loadGeneration) {
        throw NativeError(NativeErrorKind::InvalidStateError, "Image load generation must increase");
    }
    record.loadGeneration = generation;
    dropSvgImageState(*control, identity, released);
    record.pendingElement = ValueHandle();
    releaseHold(*control, record);
    released.push_back(std::move(record.image));
    // Cleared after `releaseHold`, which needs the pointer. With no entry, a later attachment has
    // nothing to take hold of and simply returns true.
    record.entry = nullptr;
    return {};
}

// Gives up or retakes the element's hold on its cache entry as it leaves or joins the document.
// The answer is false in one case: the entry was evicted, and the script must load it again. A
// closed realm, a detach, no entry, or a hold already taken all give true.
NativeValue imageAttachment(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 3 || !argumentIsObject(frame, 1) || frame.argument(2).kind() != ValueKind::Boolean) {
        throw NativeError(NativeErrorKind::TypeError, "Image attachment requires an identity, element, and state");
    }
    const std::uint64_t identity = imageInteger(frame, 0, "Image element identity");
    const bool attached = frame.argument(2).boolean();
    const auto control = openImageControl(weak);
    if (!control) {
        return true;
    }
    requireIdentity(*frame.realm(), *control, identity, frame.argument(1).root());
    std::lock_guard lock(control->mutex);
    DecodedImageSourceRecord& record = elementRecord(*control, identity);
    if (!attached) {
        releaseHold(*control, record);
        return true;
    }
    // The `holdsEntry` test keeps repeated attachments from counting one element twice, which a
    // single detach could not undo.
    if (record.entry == nullptr || record.holdsEntry) {
        return true;
    }
    DecodedImageCacheEntry& entry = *record.entry;
    // Evicted pixels must be loaded again (false); a load still in flight is simply held again.
    if (entry.evicted) {
        return false;
    }
    ++entry.holders;
    record.holdsEntry = true;
    // Pixels that arrived while the element was detached are picked up here. If the load is still
    // running, the entry has none yet and delivery fills them in later.
    record.image = entry.image;
    touchDecodedImage(control->images, entry);
    return true;
}

// Removes a registration once its element is gone. It is lenient: a wrong argument count, a closed
// realm or an unknown identity returns quietly, though an identity that is not a valid number
// still throws. The weak reference is asked again, so the record goes only if the element really
// has been collected.
NativeValue imageRelease(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 1) {
        return {};
    }
    const std::uint64_t identity = imageInteger(frame, 0, "Image element identity");
    const auto control = openImageControl(weak);
    if (!control) {
        return {};
    }
    Realm& realm = *frame.realm();
    ValueHandle weakRef;
    ValueHandle hook;
    {
        std::lock_guard lock(control->mutex);
        const auto found = control->images.sources.find(identity);
        if (found == control->images.sources.end() || found->second.kind != 0) {
            return {};
        }
        weakRef = found->second.weakElement;
        hook = control->hooks[kImageWeakDerefHook];
    }
    if (realm.kind(dereference(realm, hook, weakRef)) != ValueKind::Undefined) {
        return {}; // still alive: a stale finalisation
    }
    // Declared ahead of the lock so that the pixels outlive it and are freed with the mutex
    // released.
    ReleasedPixels released;
    std::lock_guard lock(control->mutex);
    releaseImageElement(*control, identity, released);
    return {};
}

// Returns the number by which script refers to a background image. The number belongs to the cache
// entry, so acquiring the same URL again gives the same one while the entry stays. Acquiring may
// start the decode but takes no hold; `backgroundImageReference` counts the holders.
NativeValue backgroundImageAcquire(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    std::string url = imageSource(frame, 0);
    if (url.empty()) {
        throw NativeError(NativeErrorKind::TypeError, "Background image source must not be empty");
    }
    const auto control = requireOpenImages(weak);
    std::uint64_t identity = 0;
    bool startDecode = false;
    bundle_loader::PackagedImageSourceResolver resolver;
    std::shared_ptr<ImageDecodeQueue> queue;
    {
        std::lock_guard lock(control->mutex);
        const DecodedImageRequest request = requestDecodedImage(*control, url);
        DecodedImageCacheEntry& entry = *request.entry;
        // Zero marks an entry not yet used as a background. The number is assigned once and mapped
        // to the entry's address, so the mapping must not outlast the entry.
        if (entry.backgroundIdentity == 0) {
            if (control->images.nextBackgroundIdentity > static_cast<std::uint64_t>(kLargestSafeInteger)) {
                throw NativeError(NativeErrorKind::RangeError, "DOM background image identity space is exhausted");
            }
            entry.backgroundIdentity = control->images.nextBackgroundIdentity++;
            control->images.backgrounds.emplace(entry.backgroundIdentity, &entry);
        }
        identity = entry.backgroundIdentity;
        startDecode = request.startDecode;
        resolver = control->imageSourceResolver;
        queue = control->imageDecodeQueue;
    }
    if (startDecode) {
        try {
            queueImageDecode(queue, url, std::move(resolver));
        } catch (...) {
            // Clearing `loading` lets the next request for the URL try again. This call added no
            // waiter, so unlike in `imageLoad` there is none to take out.
            std::lock_guard lock(control->mutex);
            const auto found = control->images.cache.find(url);
            if (found != control->images.cache.end()) {
                found->second.loading = false;
                touchDecodedImage(control->images, found->second);
            }
            throw;
        }
    }
    return static_cast<double>(identity);
}

// Adds or removes one background holder and reports whether the image is still of use: pixels
// present, a load in flight, or a refusal on record. False covers an unknown identity, a closed
// realm and an entry with none of these, so the caller has to acquire the URL again.
NativeValue backgroundImageReference(const std::weak_ptr<RealmControl>& weak, const CallFrame& frame) {
    if (frame.size() != 2 || frame.argument(1).kind() != ValueKind::Boolean) {
        throw NativeError(NativeErrorKind::TypeError, "Background image reference requires an identity and state");
    }
    const std::uint64_t identity = imageInteger(frame, 0, "Background image identity");
    const bool attached = frame.argument(1).boolean();
    const auto control = openImageControl(weak);
    if (!control) {
        return false;
    }
    std::lock_guard lock(control->mutex);
    const auto found = control->images.backgrounds.find(identity);
    if (found == control->images.backgrounds.end()) {
        return false;
    }
    DecodedImageCacheEntry& entry = *found->second;
    if (attached) {
        ++entry.holders;
    } else if (entry.holders > 0) {
        --entry.holders;
        // When the last holder leaves a refused image, the refusal is forgotten and the entry
        // marked evicted. Example: one holder, refused, nothing loading; after the detach
        // `holders` is 0 and the result is false unless pixels exist, so a later use can try again
        // when there may be room.
        if (entry.holders == 0 && entry.refusedByBudget) {
            entry.refusedByBudget = false;
            entry.evicted = true;
        }
    }
    touchDecodedImage(control->images, entry);
    return static_cast<bool>(entry.image) || entry.loading || entry.refusedByBudget;
}

// Reports to the realm's sink under the dom-core module name, if there is one. An exception from
// the sink, or from building the message, is swallowed: it must not stop the delivery that is
// reporting. `label` becomes the diagnostic's source and `tag` its cause.
void emitDiagnostic(const RealmControl& control, js_runtime::DiagnosticSeverity severity, std::string label,
                    std::string message, std::string tag) {
    if (!control.diagnosticSink) {
        return;
    }
    try {
        js_runtime::Diagnostic diagnostic;
        diagnostic.realmId = control.generation.realmId;
        diagnostic.realmName = control.realmName;
        diagnostic.phase = js_runtime::DiagnosticPhase::NativeCompletion;
        diagnostic.source = std::move(label);
        diagnostic.message = std::move(message);
        diagnostic.cause = std::move(tag);
        diagnostic.moduleName = "dom-core";
        diagnostic.severity = severity;
        diagnostic.disposition = js_runtime::DiagnosticDisposition::Continue;
        control.diagnosticSink(diagnostic);
    } catch (...) {
    }
}

} // namespace

// Finds an element's identity without a number from script, by dereferencing registrations until
// one gives back this element. It can cost one script call per registered element. The candidates
// are copied first because the mutex cannot be held across those calls. Without the hook it
// returns nothing, where `dereference` would throw.
std::optional<std::uint64_t> imageElementIdentity(Realm& realm, RealmControl& control, const ValueHandle& element) {
    std::vector<std::pair<std::uint64_t, ValueHandle>> candidates;
    ValueHandle deref;
    {
        std::lock_guard lock(control.mutex);
        deref = control.hooks[kImageWeakDerefHook];
        for (const auto& [id, record] : control.images.sources) {
            if (record.kind == 0 && !record.weakElement.empty()) {
                candidates.emplace_back(id, record.weakElement);
            }
        }
    }
    if (!callable(realm, deref)) {
        return std::nullopt;
    }
    // Oldest registration first, whatever the table's order.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, weakRef] : candidates) {
        if (realm.strictlyEquals(dereference(realm, deref, weakRef), element)) {
            return id;
        }
    }
    return std::nullopt;
}

// Returns the realm record if it still exists and is open, else null. The mutex is released on
// return, so the answer describes that moment; code that later changes shared state and depends on
// openness tests `open` again under its own lock.
std::shared_ptr<RealmControl> openImageControl(const std::weak_ptr<RealmControl>& weak) {
    auto control = weak.lock();
    if (!control) {
        return nullptr;
    }
    std::lock_guard lock(control->mutex);
    return control->open ? control : nullptr;
}

// Hands an image job to the decode thread. A missing queue throws here with the same error as a
// closed one, so callers have one failure path, in which they must clear the entry's `loading`
// flag. Call it without the realm's mutex. An empty resolver is replaced by the default.
void queueImageDecode(const std::shared_ptr<ImageDecodeQueue>& queue, const std::string& url,
                      bundle_loader::PackagedImageSourceResolver resolver) {
    if (!queue) {
        throw NativeError(NativeErrorKind::InvalidStateError, "DOM image decoder is closed");
    }
    queue->enqueue(url, resolver ? std::move(resolver) : defaultImageSourceResolver());
}

// The stand-by when the host installed no resolver: it fails each URL with an error that names it.
// The job still goes through the queue, so the elements get their failure by the usual route and
// in a later task.
bundle_loader::PackagedImageSourceResolver defaultImageSourceResolver() {
    return [](std::string_view url) -> os::Expected<bundle_loader::PackagedImageSource, bundle_loader::PackagedImageSourceError> {
        return os::Unexpected(bundle_loader::PackagedImageSourceError{
            "No packaged image source resolver is installed", std::string(url), "image-source-unsupported", false});
    };
}

// Tells waiting elements their outcome through the script hook; both cached answers and fresh
// decodes end here. Runs on the realm thread. The mutex is held to read and update a record and
// released for the call, since the hook may load, cancel or release images.
void deliverImageWaiters(Realm& realm, RealmControl& control, const DecodedImageDelivery& delivery) {
    for (const ImageWaiter& waiter : delivery.imageWaiters) {
        ValueHandle hook;
        ValueHandle element;
        std::shared_ptr<const image_loader::DecodedImage> image;
        {
            std::lock_guard lock(control.mutex);
            // Tested for each waiter, because the hook called for the one before may have closed
            // the realm.
            if (!control.open) {
                return;
            }
            const auto found = control.images.sources.find(waiter.record);
            if (found == control.images.sources.end() || found->second.kind != 0 ||
                found->second.loadGeneration != waiter.loadGeneration) {
                // The element was released, or has begun another load or a cancel, since it
                // started waiting; its result is dropped.
                continue;
            }
            // The record shares the entry's pixels from here on, which is what `imageState`
            // reports. The entry is null after a cancel.
            if (found->second.entry != nullptr) {
                found->second.image = found->second.entry->image;
            }
            image = found->second.image;
            hook = control.hooks[kApplyImageResultHook];
            element = found->second.pendingElement;
        }
        const auto clearPending = [&] {
            std::lock_guard lock(control.mutex);
            const auto found = control.images.sources.find(waiter.record);
            // The hook may have started a new load for the same element. Its higher generation
            // shows that `pendingElement` now belongs to that load, and clearing it would let the
            // element be collected before its answer.
            if (found != control.images.sources.end() && found->second.loadGeneration == waiter.loadGeneration) {
                found->second.pendingElement = ValueHandle();
            }
        };
        if (!element.empty() && callable(realm, hook)) {
            // Success is judged by the delivery, not by the record. Script receives element,
            // generation, success, width and height; a failure or refusal reports 0 by 0.
            const bool succeeded = static_cast<bool>(delivery.image);
            const std::array<NativeValue, 5> arguments{
                element, static_cast<double>(waiter.loadGeneration), succeeded,
                succeeded ? static_cast<double>(delivery.image->width) : 0.0,
                succeeded ? static_cast<double>(delivery.image->height) : 0.0};
            try {
                realm.callDiscardingResult(hook, arguments);
            } catch (...) {
                clearPending();
                throw;
            }
        }
        clearPending();
    }
}

namespace {


// An accepted SVG source: nothing was decoded; each waiting image element has the script bind the
// document and prepare its pixels at its natural size, then hears the outcome.
void deliverSvgResult(Realm& realm, const std::shared_ptr<RealmControl>& shared, const std::string& url,
                      const std::vector<std::byte>& bytes) {
    RealmControl& control = *shared;
    std::vector<ImageWaiter> waiters;
    DecodedImageDelivery cursors; // no pixels: the cursor search goes on past this candidate
    ValueHandle bind;
    ValueHandle prepare;
    ValueHandle apply;
    {
        std::lock_guard lock(control.mutex);
        if (!control.open) {
            return;
        }
        const auto found = control.images.cache.find(url);
        if (found == control.images.cache.end()) {
            return;
        }
        // The waiters are moved out before any script runs, so a hook that loads the same URL
        // again adds to a fresh list and not to the one being walked.
        found->second.loading = false;
        found->second.svg = true;
        waiters = std::move(found->second.imageWaiters);
        found->second.imageWaiters.clear();
        cursors.cursorWaiters = std::move(found->second.cursorWaiters);
        found->second.cursorWaiters.clear();
        bind = control.hooks[kBindSvgImageElementFromTextHook];
        prepare = control.hooks[kPrepareSvgImageElementHook];
        apply = control.hooks[kApplyImageResultHook];
    }
    // The document's text by the one UTF-8 decoder (an ill-formed subpart is one U+FFFD).
    const std::string text =
        os::wellFormedUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    for (const ImageWaiter& waiter : waiters) {
        ValueHandle element;
        {
            std::lock_guard lock(control.mutex);
            if (!control.open) {
                return;
            }
            const auto found = control.images.sources.find(waiter.record);
            // The script run for an earlier waiter may have released this element or given it a
            // new load, so its record is checked just before use.
            if (found == control.images.sources.end() || found->second.loadGeneration != waiter.loadGeneration) {
                continue;
            }
            element = found->second.pendingElement;
        }
        if (element.empty()) {
            continue;
        }
        bool ok = false;
        double width = 0;
        double height = 0;
        try {
            if (callable(realm, bind)) {
                const std::array<NativeValue, 2> bindArguments{element, NativeValue(text)};
                const ValueHandle bound = realm.call(bind, bindArguments);
                ok = realm.boolean(realm.property(bound, "ok"));
                if (ok) {
                    const ValueHandle metadata = realm.property(bound, "metadata");
                    width = realm.number(realm.property(metadata, "naturalWidth"));
                    height = realm.number(realm.property(metadata, "naturalHeight"));
                    // A document that draws nothing has no pixels to prepare; `ok` stays true and
                    // the element still succeeds with its natural size.
                    if (!realm.boolean(realm.property(metadata, "emptyRender"))) {
                        // The natural size is passed on unrounded, while the raster size is
                        // rounded to whole pixels and kept at 1 or more: 24.6 becomes 25, and 0.3
                        // rounds to 0 and becomes 1.
                        const double pixelsWide = std::max(1.0, static_cast<double>(std::llround(width)));
                        const double pixelsHigh = std::max(1.0, static_cast<double>(std::llround(height)));
                        const std::array<NativeValue, 5> prepareArguments{element, width, height, pixelsWide, pixelsHigh};
                        ok = callable(realm, prepare) &&
                             realm.boolean(realm.property(realm.call(prepare, prepareArguments), "ok"));
                    }
                }
            }
        } catch (const std::exception&) {
            ok = false;
        }
        // The natural size may have been read before preparing failed. It is reset so that a
        // failure reports 0 by 0, as for raster images.
        if (!ok) {
            width = 0;
            height = 0;
        }
        const auto clearPending = [&] {
            std::lock_guard lock(control.mutex);
            const auto found = control.images.sources.find(waiter.record);
            // Same rule as for raster waiters: a load begun inside the hook owns `pendingElement`
            // now.
            if (found != control.images.sources.end() && found->second.loadGeneration == waiter.loadGeneration) {
                found->second.pendingElement = ValueHandle();
            }
        };
        if (callable(realm, apply)) {
            const std::array<NativeValue, 5> arguments{element, static_cast<double>(waiter.loadGeneration), ok, width,
                                                       height};
            try {
                realm.callDiscardingResult(apply, arguments);
            } catch (...) {
                clearPending();
                throw;
            }
        }
        clearPending();
    }
    deliverCursorWaiters(shared, cursors);
    std::lock_guard lock(control.mutex);
    // Looked up afresh, as the hooks may have changed the cache. An entry nothing uses any more is
    // dropped, since an accepted SVG leaves no decoded pixels worth keeping.
    const auto found = control.images.cache.find(url);
    if (found != control.images.cache.end() && idleDecodedImage(found->second)) {
        control.images.cache.erase(found);
    }
}

} // namespace

// The realm task of a finished image job. SVG sources branch off at once. For rasters it lets
// script drop unused backgrounds, retries a decode that lacked room, publishes the result in the
// cache entry, reports diagnostics, and then runs the waiters. The mutex is taken in separate
// stretches around script calls, so each stretch checks `open` and finds the entry again.
void deliverDecodeResult(Realm& realm, const std::weak_ptr<RealmControl>& weak, const std::string& url,
                         ImageDecodeQueue::Result& result) {
    const auto control = weak.lock();
    if (!control) {
        return;
    }
    if (result.svgBytes) {
        deliverSvgResult(realm, control, url, *result.svgBytes);
        return;
    }
    // Before the cache makes room, the script may let go of backgrounds nothing shows any more.
    ValueHandle refresh;
    if (result.image || result.roomNeeded != 0) {
        std::lock_guard lock(control->mutex);
        const std::optional<std::uint64_t> bytes =
            result.image ? dom_core::decodedImageByteSize(*result.image) : std::optional(result.roomNeeded);
        const std::uint64_t budget = control->decodedImageBudgetBytes;
        // Asks whether the new image and the charged ones together pass the budget, written as a
        // subtraction so that the sum cannot overflow; `*bytes <= budget` must be tested first or
        // the difference would wrap. Budget 100, image 30, charged 80: 70 < 80, so the hook runs.
        // With 60 charged it does not.
        if (control->open && bytes && *bytes <= budget &&
            budget - *bytes < control->rasterLedger->charged(RasterChargeKind::DecodedImages)) {
            refresh = control->hooks[kRefreshBackgroundImageReferencesHook];
        }
    }
    if (callable(realm, refresh)) {
        realm.callDiscardingResult(refresh, {});
    }
    // Not decoded for want of room: room is made now if eviction can make it, and the decode asked
    // for again; otherwise it is refused below as an image that does not fit.
    if (result.roomNeeded != 0) {
        std::shared_ptr<ImageDecodeQueue> queue;
        bundle_loader::PackagedImageSourceResolver resolver;
        {
            std::lock_guard lock(control->mutex);
            const std::uint64_t budget = control->decodedImageBudgetBytes;
            const auto found = control->images.cache.find(url);
            if (!control->open || found == control->images.cache.end() || result.roomNeeded > budget) {
                return;
            }
            // Eviction frees what nothing uses; the test after it sees whether that was enough. If
            // not, `queue` stays null and the image is refused further down. Budget 100, needed
            // 30: the decode is queued again once the charge is 70 or less.
            evictUnusedDecodedImages(*control, result.roomNeeded, budget);
            if (budget - result.roomNeeded >= control->rasterLedger->charged(RasterChargeKind::DecodedImages)) {
                queue = control->imageDecodeQueue;
                resolver = control->imageSourceResolver;
            }
        }
        if (queue) {
            try {
                queueImageDecode(queue, url, std::move(resolver));
                // The entry is left as it is, still loading and with its waiters, and the second
                // decode's task answers them. Nothing has been told to script yet.
                return;
            } catch (...) {
                // A closed queue: the entry is answered as refused below.
            }
        }
    }
    DecodedImageDelivery delivery;
    {
        std::lock_guard lock(control->mutex);
        if (!control->open) {
            return;
        }
        const auto found = control->images.cache.find(url);
        if (found == control->images.cache.end()) {
            return;
        }
        DecodedImageCacheEntry& entry = found->second;
        entry.svg = result.svg;
        entry.sourceDetails = result.sourceDetails;
        entry.mimeType = result.mimeType;
        entry.loading = false;
        // Taken out under the lock, so that loads started by the hooks below collect in an empty
        // list and are not answered with this result.
        delivery.imageWaiters = std::move(entry.imageWaiters);
        entry.imageWaiters.clear();
        delivery.cursorWaiters = std::move(entry.cursorWaiters);
        entry.cursorWaiters.clear();
        if (result.image) {
            // Set before admission and taken back if the budget refuses the image, so a refused
            // entry does not keep a player whose frame it may not hold.
            entry.animation = std::move(result.animation);
            admitDecodedImage(*control, entry, std::move(result.image), delivery);
            if (delivery.refusedByBudget) {
                entry.animation.reset();
            }
        } else if (result.roomNeeded != 0) {
            // The refusal is remembered on the entry: a later load of the same URL is answered
            // from it at once, without another decode, until the flag is cleared.
            entry.refusedByBudget = true;
            entry.refusedBytes = result.roomNeeded;
            ++control->images.budgetRefusals;
            delivery.refusedByBudget = true;
            touchDecodedImage(control->images, entry);
        } else {
            // A plain failure: the entry gets neither pixels nor a refusal mark, and its waiters
            // hear of no success. The error itself is reported as a diagnostic below.
            touchDecodedImage(control->images, entry);
        }
        if (delivery.image) {
            // Unchanged display-list records keep the pixels they were decoded with: the next
            // build decodes everything again, with these.
            control->previousDisplayListWire.clear();
            // Elements learn of their pixels through the hook and script can react. A background
            // has no such call, so the display list and paint are marked stale here.
            if (delivery.background) {
                control->displayListDirty = true;
                control->paintDirty = true;
            }
        }
    }
    using Severity = js_runtime::DiagnosticSeverity;
    if (delivery.highWater != 0) {
        emitDiagnostic(*control, Severity::Warning, "",
                       "Decoded-image cache high water " + std::to_string(delivery.highWater) + " bytes",
                       "decoded-image-cache-high-water");
    }
    // One diagnostic at the most for the outcome: a source error takes precedence over a budget
    // refusal. Both are sent before the waiters run, so a throwing hook cannot suppress them.
    if (result.error) {
        emitDiagnostic(*control, result.error->isError ? Severity::Error : Severity::Warning, result.error->url,
                       result.error->message, result.error->code);
    } else if (delivery.refusedByBudget) {
        emitDiagnostic(*control, Severity::Warning, url, "Decoded image exceeds the decoded-image budget",
                       "image-cache-budget");
    }
    try {
        deliverImageWaiters(realm, *control, delivery);
    } catch (...) {
        // A throwing hook stops the element deliveries; the cursor search still goes on.
        deliverCursorWaiters(control, delivery);
        throw;
    }
    deliverCursorWaiters(control, delivery);
}

// Dispatches an image native by name; bitmap natives are tried first. An empty optional means the
// name is not one of these, which differs from a native that ran and returned undefined.
std::optional<NativeValue> imageNative(std::string_view member, const std::weak_ptr<RealmControl>& weak,
                                       const CallFrame& frame) {
    if (auto bitmap = imageBitmapNative(member, weak, frame)) return bitmap;
    if (member == "imageRegister") return imageRegister(weak, frame);
    if (member == "imageLoad") return imageLoad(weak, frame);
    if (member == "imageCancel") return imageCancel(weak, frame);
    if (member == "imageAttachment") return imageAttachment(weak, frame);
    if (member == "imageRelease") return imageRelease(weak, frame);
    if (member == "backgroundImageAcquire") return backgroundImageAcquire(weak, frame);
    if (member == "backgroundImageReference") return backgroundImageReference(weak, frame);
    if (member == "cursorApply") return cursorApply(weak, frame);
    if (member == "imageSweep") {
        // On a closed realm the sweep does nothing and returns undefined.
        if (const auto control = openImageControl(weak)) {
            sweepImageElements(*frame.realm(), *control);
        }
        return NativeValue();
    }
    return std::nullopt;
}

} // namespace tovarin::dom_core::detail

namespace tovarin::dom_core {

// Reads what the host may know of an image element: its load generation, pixels and SVG details. A
// closed realm, or an element that is not registered, gives the default state.
ImageElementState DomCoreRealmState::imageState(const js_runtime::ValueHandle& element) const {
    js_runtime::Realm* realm = nullptr;
    {
        std::lock_guard lock(control_->mutex);
        realm = control_->realm;
    }
    // The identity search calls script, which may run only on the realm's own thread. The check
    // therefore comes before the other tests, and a missing realm pointer throws as well.
    if (realm == nullptr || !realm->ownsCurrentThread()) {
        throw std::logic_error("Image state must be read on the realm owner thread");
    }
    ImageElementState state;
    if (!isOpen()) {
        return state;
    }
    const auto identity = detail::imageElementIdentity(*realm, *control_, element);
    std::lock_guard lock(control_->mutex);
    // The search ran script without the mutex, so the realm may have closed in the meantime;
    // `open` is tested again, and the record is looked up again below.
    if (!identity || !control_->open) {
        return state;
    }
    const auto found = control_->images.sources.find(*identity);
    if (found == control_->images.sources.end() || found->second.kind != 0) {
        return state;
    }
    state.loadGeneration = found->second.loadGeneration;
    state.image = found->second.image;
    // The SVG side belongs to the load it was recorded in.
    const auto svg = control_->svg.elements.find(*identity);
    // SVG state left from an earlier load is ignored: recorded in load 3 while the element is at
    // load 4, it is not reported.
    if (svg != control_->svg.elements.end() && svg->second.loadGeneration == state.loadGeneration) {
        if (svg->second.metadata) {
            state.hasSvgMetadata = true;
            state.svgNaturalWidth = svg->second.metadata->naturalWidth;
            state.svgNaturalHeight = svg->second.metadata->naturalHeight;
            state.svgMetadataFlag = svg->second.metadata->emptyRender;
        }
        // Reported whether or not the metadata is there, so a caller must test `hasSvgMetadata`
        // before using the natural size.
        state.svgVariant = svg->second.variant;
    }
    return state;
}

} // namespace tovarin::dom_core
