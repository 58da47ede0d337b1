// Retirement of canvases, generations and realms, revocation of consumers and producer devices,
// the cleanup pass that frees what became unreachable, and disposal of the state.

#include "SharedImageBrokerState.h"

#include <algorithm>

namespace rhi {

using tovarin::canvas_cmd::CanvasGeneration;
using tovarin::canvas_cmd::CanvasIdentity;
using tovarin::canvas_cmd::ImageFailure;

// ---- erasing and the pass ----

void BrokerState::eraseVersion(std::uint64_t versionId) {
    // Callers must have checked leases first, since nothing here looks at them. The emptied id set
    // stays in versionsBySlot until eraseSlot drops it, which is why cleanup treats an empty set
    // like a missing one.
    auto it = versions.find(versionId);
    if (it == versions.end())
        return;
    // Copied out because erasing the version below invalidates the iterator, and the slot id is
    // still needed afterwards.
    const std::uint64_t slotId = it->second.slot;
    if (auto onSlot = versionsBySlot.find(slotId); onSlot != versionsBySlot.end())
        onSlot->second.erase(versionId);
    versions.erase(it);
    // Marks the slot after the version is gone, so that cleanup can free a slot that has just lost
    // its last version.
    touchSlot(slotId);
}

// Removes bookkeeping only. The caller destroys the backing and erases the slot's versions
// beforehand; a version left behind would name a slot that no longer exists.
void BrokerState::eraseSlot(std::uint64_t slotId) {
    auto it = slots.find(slotId);
    if (it == slots.end())
        return;
    const CanvasKey key{it->second.realm, it->second.canvas};
    if (auto canvasSlots = slotsByCanvas.find(key); canvasSlots != slotsByCanvas.end()) {
        canvasSlots->second.erase(slotId);
        // Cleanup recognises a canvas without slots by the missing key, so an empty set must not
        // stay behind.
        if (canvasSlots->second.empty())
            slotsByCanvas.erase(canvasSlots);
    }
    versionsBySlot.erase(slotId);
    sentDependencies.erase(slotId);
    slots.erase(it);
    // Raised once per erased slot, including one whose backing is 0. Readers poll it through
    // SharedImageBroker::backingRetirementGeneration.
    backingRetirementGeneration.fetch_add(1);
    // The canvas may have lost its last slot, so the final step of the pass has to look at it
    // again.
    examineCanvases.insert(key);
}

// Marking decides nothing: cleanup tests each id again. The full scan suits revocations, which can
// touch records across many slots, while ordinary releases mark just what they changed.
void BrokerState::markEverything() {
    for (const auto& [id, version] : versions)
        examineVersions.insert(id);
    for (const auto& [id, slot] : slots)
        examineSlots.insert(id);
    for (const auto& [id, consumer] : consumers)
        examineConsumers.insert(id);
    for (const auto& [key, canvas] : canvases)
        examineCanvases.insert(key);
}

// Requires the mutex to be held. The steps run from versions to slots to consumers to canvases
// because each erasure can make a later kind unreachable: eraseVersion marks the slot, and
// eraseSlot marks the canvas. Another order would leave such records until a later pass.
void BrokerState::cleanup() {
    // 1. Versions nobody leases, on slots nobody reads or writes.
    for (std::uint64_t id : std::exchange(examineVersions, {})) {
        // Marked ids may be out of date, as the record can have been erased since it was marked. A
        // missing one is skipped.
        auto version = versions.find(id);
        if (version == versions.end() || version->second.leases != 0)
            continue;
        auto slot = slots.find(version->second.slot);
        // A read still open, or one whose GPU work is not yet retired, keeps the version even when
        // its last lease is gone.
        if (slot == slots.end() || slot->second.openReads != 0 || slot->second.pendingReleases != 0 ||
            slot->second.stageToken != 0)
            continue;
        count(BrokerStat::BinaryFencesDroppedUnwaited, countBinary(version->second.fences));
        // The back end gets the fences while the version record still owns them; eraseVersion then
        // discards the list.
        backend.retireFences(slot->second.backing, version->second.fences);
        eraseVersion(id);
    }
    // 2. Slots that may not be reused, once empty and idle.
    const std::set<std::uint64_t> examinedSlots = std::exchange(examineSlots, {});
    // The set was taken after the first step, so it includes slots marked by eraseVersion a moment
    // ago. It is kept in a variable because the dependency update below walks the same ids again.
    for (std::uint64_t id : examinedSlots) {
        auto it = slots.find(id);
        // A slot whose fences failed is left alone here even when it is empty. retireRealm
        // destroys it once its conditions hold.
        if (it == slots.end() || it->second.fenceFailed)
            continue;
        const Slot& slot = it->second;
        // Capture slots and failed slots qualify by themselves. Other slots depend on their
        // canvas: released, or retired up to this slot's generation. With retiredGeneration 3,
        // slots of generations 1 to 3 qualify and one of generation 4 stays available.
        bool candidate = slot.slotClass == SlotClass::Capture || slot.failed;
        if (!candidate) {
            auto canvas = canvases.find({slot.realm, slot.canvas});
            candidate = canvas != canvases.end() &&
                        (canvas->second.released || canvas->second.retiredGeneration >= slot.generation);
        }
        if (!candidate)
            continue;
        auto onSlot = versionsBySlot.find(id);
        // Qualifying is not enough: a version still on the slot, a stage token or a hold delays
        // destruction. Whatever ends that condition must mark the slot again, or the pass will not
        // come back to it.
        if ((onSlot != versionsBySlot.end() && !onSlot->second.empty()) || slot.stageToken != 0 ||
            slot.held())
            continue;
        count(BrokerStat::BinaryFencesDroppedUnwaited, slot.pendingBinaryFences.size());
        if (slot.backing != 0)
            backend.destroy(slot.backing);
        // The reference named slot dangles after this call, so nothing may read it further down in
        // the loop body.
        eraseSlot(id);
    }
    // Runs for the survivors: ids erased above are not found and return at once. A single update
    // after all erasures sends the final fence list instead of each intermediate one.
    for (std::uint64_t id : examinedSlots)
        syncFenceDependencies(id);
    // 3. Revoked consumers that nothing holds any more.
    for (std::uint64_t id : std::exchange(examineConsumers, {})) {
        auto record = consumers.find(id);
        // A consumer without holds has no entry in consumerHolds, because dropHold removes the
        // entry at zero. A revoked consumer therefore stays registered with the back end as long
        // as one read, release or parked native access still counts for it.
        if (record == consumers.end() || !record->second.revoked || consumerHolds.count(id) != 0)
            continue;
        backend.unregisterConsumer(record->second.backendConsumer);
        // Retirement records are keyed by consumer and queue token, so one consumer can have
        // several, and all of them go with it.
        std::erase_if(consumerRetirements, [&](const auto& entry) { return entry.first.first == id; });
        consumers.erase(record);
    }
    // 4. Slotless canvases that are released or were never given a generation.
    for (const CanvasKey& key : std::exchange(examineCanvases, {})) {
        auto canvas = canvases.find(key);
        if (canvas == canvases.end() || slotsByCanvas.count(key) != 0)
            continue;
        // A canvas that has a retired generation but is not released stays, even without slots.
        // Its newestGeneration lets retain answer StaleGeneration for older references instead of
        // UnknownVersion.
        if (canvas->second.released ||
            (canvas->second.newestGeneration == 0 && canvas->second.retiredGeneration == 0))
            canvases.erase(canvas);
    }
    // Versions marked during the pass wait until they are marked again.
    examineVersions.clear();
}

// Ordinary calls examine just the marked records. This one marks all of them first, so the outcome
// does not depend on what earlier calls happened to mark.
void SharedImageBroker::cleanupAllForTesting() {
    std::lock_guard lock(state_->mutex);
    state_->markEverything();
    state_->cleanup();
}

// ---- canvases, generations and realms ----

void SharedImageBroker::releaseCanvas(const CanvasIdentity& identity) {
    std::lock_guard lock(state_->mutex);
    BrokerState& s = *state_;
    if (s.retiredRealms.count(identity.realm) != 0)
        return;
    const BrokerState::CanvasKey key{identity.realm, identity.canvas};
    auto canvas = s.canvases.find(key);
    if (canvas == s.canvases.end())
        return;
    canvas->second.released = true;
    s.examineCanvases.insert(key);
    // The slots and their versions need marking as well, because the released flag is what now
    // makes them candidates for destruction.
    s.touchCanvasSlots(key);
    s.cleanup();
}

void SharedImageBroker::retireGeneration(const CanvasGeneration& generation) {
    std::lock_guard lock(state_->mutex);
    BrokerState& s = *state_;
    if (s.retiredRealms.count(generation.realm) != 0)
        return;
    const BrokerState::CanvasKey key{generation.realm, generation.canvas};
    auto canvas = s.canvases.find(key);
    if (canvas == s.canvases.end() || canvas->second.released)
        return;
    // Taking the maximum keeps a late call from reviving a generation: after retiring 5, a call
    // for 3 leaves 5 in place.
    canvas->second.retiredGeneration = std::max(canvas->second.retiredGeneration, generation.generation);
    // Retiring a generation the canvas had not reached also moves newestGeneration. If it was 3
    // and 5 is retired, retain answers StaleGeneration for an unknown version of generation 4. The
    // nonzero value also keeps a slotless canvas from being taken for an unused one.
    canvas->second.newestGeneration = std::max(canvas->second.newestGeneration, generation.generation);
    s.examineCanvases.insert(key);
    s.touchCanvasSlots(key);
    s.cleanup();
}

// Either retires the whole realm or changes nothing: every slot is checked before the first one is
// destroyed. A refusal is silent, so callers learn the outcome from realmRetired. A realm without
// slots is retired at once.
void SharedImageBroker::retireRealm(std::uint64_t realm) {
    std::lock_guard lock(state_->mutex);
    BrokerState& s = *state_;
    // 1. Only fence-failed slots whose failed work is proven over may still be left.
    std::vector<std::uint64_t> realmSlots;
    for (const auto& [id, slot] : s.slots) {
        if (slot.realm != realm)
            continue;
        // A slot that has not failed its fences blocks retirement too, as it is cleanup's task to
        // remove that one first.
        if (!slot.fenceFailed || slot.stageToken != 0 || slot.held() || slot.hasPendingFailedSubmission)
            return;
        if (s.slotLeased(id))
            return;
        realmSlots.push_back(id);
    }
    // 2.
    for (std::uint64_t id : realmSlots) {
        if (auto onSlot = s.versionsBySlot.find(id); onSlot != s.versionsBySlot.end()) {
            // A copy, because eraseVersion removes ids from the very set that would otherwise be
            // walked.
            const std::set<std::uint64_t> versions = onSlot->second;
            for (std::uint64_t v : versions)
                s.eraseVersion(v);
        }
        // Read before eraseSlot, which takes the record away. The ids come from the scan above
        // under the same lock, so at() finds them.
        const std::uint64_t backing = s.slots.at(id).backing;
        if (backing != 0)
            s.backend.destroy(backing);
        s.eraseSlot(id);
    }
    // 3.
    std::erase_if(s.canvases, [&](const auto& entry) { return entry.first.first == realm; });
    // Remembered for good in this code, so that later calls for the realm can return early
    // although its canvases are gone.
    s.retiredRealms.insert(realm);
}

bool SharedImageBroker::realmRetired(std::uint64_t realm) const {
    std::lock_guard lock(state_->mutex);
    return state_->retiredRealms.count(realm) != 0;
}

// ---- consumers ----

void SharedImageBroker::revokeConsumer(std::uint64_t consumerId, ConsumerLossProof proof) {
    std::lock_guard lock(state_->mutex);
    BrokerState& s = *state_;
    const bool unproven = proof == ConsumerLossProof::Unproven;
    const bool quiesced = proof == ConsumerLossProof::Quiesced;
    // 1.
    if (auto record = s.consumers.find(consumerId); record != s.consumers.end())
        record->second.revoked = true;
    s.examineConsumers.insert(consumerId);

    // 2. Open reads.
    std::vector<std::uint64_t> reads;
    // Ids are collected first because the loop below erases from openReads, which would invalidate
    // the iterator of a direct walk.
    for (const auto& [id, access] : s.openReads)
        if (access.consumer == consumerId)
            reads.push_back(id);
    for (std::uint64_t accessId : reads) {
        const BrokerState::Access access = s.openReads.at(accessId);
        BrokerState::Slot* slot = nullptr;
        std::uint64_t slotId = 0;
        if (auto version = s.versions.find(access.version); version != s.versions.end()) {
            slotId = version->second.slot;
            if (auto it = s.slots.find(slotId); it != s.slots.end())
                slot = &it->second;
        }
        // Parks the access instead of releasing its payload. It takes a hold of its own, which
        // replaces the open read's hold dropped at the end of the loop body: the count goes from 1
        // to 2 and back to 1.
        auto keepNative = [&](bool notClosed) {
            s.pendingNatives.push_back({slotId, access.payload, consumerId, notClosed});
            s.addHold(consumerId);
            if (slot != nullptr) {
                ++slot->pendingNative;
                if (notClosed)
                    ++slot->pendingNativeNotClosed;
            }
        };
        if (slot == nullptr) {
            keepNative(!s.backend.nativeAccessClosed(access.payload));
        } else {
            if (slot->openReads != 0)
                --slot->openReads;
            // Without proof the consumer's GPU may still be using the image, so neither endAccess
            // nor releasePayload is called.
            if (unproven) {
                keepNative(!s.backend.nativeAccessClosed(access.payload));
            } else {
                // Marking the slot as failed makes it a candidate in cleanup, so it is destroyed
                // once empty and idle rather than written again.
                if (quiesced)
                    slot->failed = true;
                auto fences = s.backend.endAccess(access.payload);
                if (fences) {
                    // Later accesses must wait for what this reader did, so its fences go to the
                    // slot before the payload is released.
                    s.recordFences(*slot, *fences);
                    s.backend.releasePayload(access.payload);
                } else {
                    s.count(BrokerStat::ReadsEndedWithoutFences);
                    // No fences came back. If the native access is closed anyway, the payload can
                    // go; otherwise it is parked as not closed, and step 4 of this same call tries
                    // endAccess once more.
                    if (s.backend.nativeAccessClosed(access.payload))
                        s.backend.releasePayload(access.payload);
                    else
                        keepNative(true);
                }
            }
            s.touchSlot(slotId);
        }
        s.dropHold(consumerId);
        s.examineConsumers.insert(consumerId);
        s.openReads.erase(accessId);
    }

    // 3. Pending releases.
    for (auto it = s.pendingReleases.begin(); it != s.pendingReleases.end();) {
        if (it->consumer != consumerId) {
            ++it;
            continue;
        }
        auto slot = s.slots.find(it->slot);
        if (slot != s.slots.end()) {
            if (slot->second.pendingReleases != 0)
                --slot->second.pendingReleases;
            if (quiesced)
                slot->second.failed = true;
        }
        if (unproven) {
            // The access was ended; only the consumer's GPU work is not proven over.
            s.pendingNatives.push_back({it->slot, it->payload, consumerId, false});
            s.addHold(consumerId);
            if (slot != s.slots.end())
                ++slot->second.pendingNative;
        } else {
            s.backend.releasePayload(it->payload);
        }
        s.dropHold(consumerId);
        s.examineConsumers.insert(consumerId);
        if (slot != s.slots.end())
            s.touchSlot(it->slot);
        // Comes last because the entry's slot and payload are used up to this point, and erasing
        // it ends the element's lifetime.
        it = s.pendingReleases.erase(it);
    }

    // 4. Pending native accesses, once the consumer's work is proven over.
    if (!unproven) {
        // Covers entries parked by earlier calls as well as those added in step 2 of this one.
        for (auto it = s.pendingNatives.begin(); it != s.pendingNatives.end();) {
            auto slot = s.slots.find(it->slot);
            if (it->consumer != consumerId || slot == s.slots.end()) {
                ++it;
                continue;
            }
            if (quiesced)
                slot->second.failed = true;
            bool goAhead = true;
            // Entries with notClosed false had their access closed already, so calling endAccess
            // again would be wrong; they go straight to releasing the payload.
            if (it->notClosed) {
                auto fences = s.backend.endAccess(it->payload);
                if (fences) {
                    s.recordFences(slot->second, *fences);
                    s.touchSlot(it->slot);
                } else {
                    s.count(BrokerStat::ReadsEndedWithoutFences);
                    goAhead = s.backend.nativeAccessClosed(it->payload);
                }
            }
            // The access could not be closed, so the entry, its hold and its slot counts all stay
            // as they are for another call.
            if (!goAhead) {
                ++it;
                continue;
            }
            if (it->notClosed && slot->second.pendingNativeNotClosed != 0)
                --slot->second.pendingNativeNotClosed;
            if (slot->second.pendingNative != 0)
                --slot->second.pendingNative;
            s.backend.releasePayload(it->payload);
            s.dropHold(consumerId);
            s.examineConsumers.insert(consumerId);
            s.touchSlot(it->slot);
            it = s.pendingNatives.erase(it);
        }
    }

    // 5.
    s.markEverything();
    // The full marking before this pass covers slots that became failed above as well as the
    // consumer itself, which goes in this pass if its last hold was dropped.
    s.cleanup();
}

// Also true for an id that was never registered, since the test is simply that no record exists. A
// revoked consumer with remaining holds answers false.
bool SharedImageBroker::consumerDischarged(std::uint64_t consumerId) const {
    std::lock_guard lock(state_->mutex);
    return state_->consumers.count(consumerId) == 0;
}

// ---- producer devices ----

void SharedImageBroker::revokeDevice(std::uint64_t producerId, ImageFailure /*reason*/) {
    std::lock_guard lock(state_->mutex);
    BrokerState& s = *state_;
    // The id moves to revokedProducers, so submissionRetired still records retirements that arrive
    // for this producer later.
    if (s.producers.erase(producerId) != 0)
        s.revokedProducers.insert(producerId);
    for (auto& [id, version] : s.versions) {
        // Skipping versions already marked keeps the statistic at one count per version when the
        // device is revoked twice.
        if (version.descriptor.producer != producerId || version.deviceLost)
            continue;
        // From here on retain refuses the version with DeviceLost and beginRead with ProducerLost.
        // Leases already handed out stay counted and still keep the record alive.
        version.deviceLost = true;
        s.count(BrokerStat::DeviceLostVersions);
    }
    for (auto& [id, slot] : s.slots) {
        if (slot.producer != producerId)
            continue;
        slot.failed = true;
        // Stops waiting for a retirement from this producer. A set flag would keep retireRealm
        // from retiring the slot's realm.
        slot.hasPendingFailedSubmission = false;
    }
    s.markEverything();
    s.cleanup();
}

// Tests for the slot record, not for the backing handle, so a recorded slot whose backing is 0
// also answers true.
bool SharedImageBroker::hasBacking(std::uint64_t slotId) const {
    std::lock_guard lock(state_->mutex);
    return state_->slots.count(slotId) != 0;
}

// Reads the counter without the mutex, so it can be polled cheaply. A changed value means that at
// least one slot was erased since the last look.
std::uint64_t SharedImageBroker::backingRetirementGeneration() const {
    return state_->backingRetirementGeneration.load();
}

// ---- disposal ----

BrokerState::~BrokerState() {
    // Nothing else can reach the state now; the lock only keeps the back end's view ordered.
    std::lock_guard lock(mutex);
    // An access is in exactly one of the three lists at a time, as ending or revoking moves it, so
    // each payload is released once. Payloads go first, then the consumers they were opened for,
    // then the backings beneath them.
    for (const auto& [id, access] : openReads)
        backend.releasePayload(access.payload);
    for (const PendingRelease& entry : pendingReleases)
        backend.releasePayload(entry.payload);
    for (const PendingNative& entry : pendingNatives)
        backend.releasePayload(entry.payload);
    for (const auto& [id, record] : consumers)
        backend.unregisterConsumer(record.backendConsumer);
    for (const auto& [id, slot] : slots)
        if (slot.backing != 0)
            backend.destroy(slot.backing);
}

} // namespace rhi
