// The broker's model, registration and statistics, and staging and commit of versions.

#include "SharedImageBrokerState.h"

#include <algorithm>
#include <stdexcept>

namespace rhi {

using tovarin::canvas_cmd::ImageDescriptor;
using tovarin::canvas_cmd::ImageFailure;
using tovarin::canvas_cmd::SubmissionIdentity;

namespace {

// A consumer of an image with pixels must ask for at least one of these two usages; stage refuses
// it otherwise.
constexpr std::uint32_t SampledOrCopySource =
    tovarin::canvas_cmd::ImageUsageSampled | tovarin::canvas_cmd::ImageUsageCopySource;

os::Unexpected<ImageFailure> refuse(ImageFailure failure) {
    return os::Unexpected(failure);
}

} // namespace

// Only binary fences are counted. Callers use it for the statistics on fences that are dropped or
// committed.
std::uint64_t BrokerState::countBinary(const std::vector<FencePoint>& fences) const {
    return static_cast<std::uint64_t>(
        std::count_if(fences.begin(), fences.end(), [](const FencePoint& f) { return f.binary; }));
}

// The state is shared with every staged handle and version lease made from it, so the mutex and
// the slots outlive the broker object for as long as such a handle exists.
SharedImageBroker::SharedImageBroker(SharedImageBrokerBackend& backend, ImageBrokerLimits limits)
    : state_(std::make_shared<BrokerState>(backend, limits)) {}

ImageBrokerLimits SharedImageBroker::limits() const {
    std::lock_guard lock(state_->mutex);
    return state_->limits;
}

// Only the limit changes here. Slots already above a lowered limit stay until a later stage call
// in that realm needs a new slot and evicts idle ones.
void SharedImageBroker::setMaxBytesPerRealm(std::uint64_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->limits.maxBytesPerRealm = bytes;
}

// Producers and consumers draw from the same counter, so an id never names one of each.
std::uint64_t SharedImageBroker::registerProducer() {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t id = state_->nextParticipantId++;
    state_->producers.insert(id);
    return id;
}

// The backend is asked first, so a refused registration uses up no id and leaves no record.
BrokerResult<std::uint64_t> SharedImageBroker::registerConsumer(const ConsumerRegistration& registration) {
    std::lock_guard lock(state_->mutex);
    auto backendConsumer = state_->backend.registerConsumer(registration);
    if (!backendConsumer)
        return refuse(backendConsumer.error());
    const std::uint64_t id = state_->nextParticipantId++;
    state_->consumers.emplace(id, BrokerState::ConsumerRecord{registration, *backendConsumer, false});
    return id;
}

// Starts from the running counters and then overwrites the entries that describe the present
// state, counted afresh under the lock so that they fit together.
BrokerStats SharedImageBroker::stats() const {
    const BrokerState& s = *state_;
    std::lock_guard lock(s.mutex);
    BrokerStats stats;
    stats.values = s.counters;
    auto set = [&](BrokerStat stat, std::uint64_t value) {
        stats.values[static_cast<std::size_t>(stat)] = value;
    };
    std::uint64_t withBacking = 0, captureWithBacking = 0, bytes = 0, nativeBytes = 0, records = 0;
    for (const auto& [id, slot] : s.slots) {
        if (slot.backing != 0) {
            ++withBacking;
            if (slot.slotClass == SlotClass::Capture)
                ++captureWithBacking;
        }
        bytes += slot.byteSize;
        // A slot with a pending native access counts in both sums, so nativeBytes is a part of
        // bytes and not an addition to it.
        if (slot.pendingNative != 0)
            nativeBytes += slot.byteSize;
        records += slot.binaryRecordIds.size();
    }
    for (const auto& [id, version] : s.versions)
        records += version.binaryRecordIds.size();
    set(BrokerStat::SlotsWithBacking, withBacking);
    set(BrokerStat::CaptureSlotsWithBacking, captureWithBacking);
    set(BrokerStat::CommittedVersions, s.versions.size());
    set(BrokerStat::OpenReads, s.openReads.size());
    set(BrokerStat::PendingReleases, s.pendingReleases.size());
    set(BrokerStat::SlotBytes, bytes);
    set(BrokerStat::PendingNativeAccesses, s.pendingNatives.size());
    set(BrokerStat::PendingNativeBytes, nativeBytes);
    set(BrokerStat::Canvases, s.canvases.size());
    set(BrokerStat::Consumers, s.consumers.size());
    set(BrokerStat::Producers, s.producers.size());
    set(BrokerStat::ConsumerRetirements, s.consumerRetirements.size());
    set(BrokerStat::MissingTimelineRetains, s.backend.missingTimelineRetains());
    set(BrokerStat::BinaryFenceRecords, records);
    return stats;
}

// ---- staging ----

BrokerResult<StagedVersion> SharedImageBroker::stage(ImageDescriptor descriptor, SlotClass slotClass) {
    std::lock_guard lock(state_->mutex);
    // The shared pointer is passed along with the call because the returned handle must keep the
    // state alive by itself.
    return state_->stage(state_, descriptor, slotClass);
}

// Finds or creates a slot for a new image and marks it as being written. The caller holds the
// mutex. Every refusal comes before the slot is given a stage token, though eviction in step 9 may
// already have removed idle slots by then.
BrokerResult<StagedVersion> BrokerState::stage(const std::shared_ptr<BrokerState>& self, ImageDescriptor d,
                                               SlotClass slotClass) {
    // 1. The descriptor itself.
    if (d.kind != 1 || d.realm == 0 || d.sequence == 0 || d.alphaMode > 2)
        return refuse(ImageFailure::InvalidDescriptor);
    if (d.format > 1 || d.colorSpace > 1 || d.flag > 1)
        return refuse(ImageFailure::InvalidDescriptor);
    if (slotClass != SlotClass::Export && slotClass != SlotClass::Capture)
        return refuse(ImageFailure::InvalidDescriptor);
    if (d.producerUsage > tovarin::canvas_cmd::ImageUsageAll ||
        d.consumerUsage > tovarin::canvas_cmd::ImageUsageAll)
        return refuse(ImageFailure::UnsupportedUsage);
    // An image with no width or no height is allowed for exports. It gets a slot without backing
    // and skips the consumer usage check.
    const bool hasPixels = d.width != 0 && d.height != 0;
    if (hasPixels && (d.consumerUsage & SampledOrCopySource) == 0)
        return refuse(ImageFailure::UnsupportedUsage);
    // 2. The producer.
    if (producers.count(d.producer) == 0)
        return refuse(unregisteredProducer(d.producer));
    // 3. Captures are image sources; an empty one makes no sense.
    const bool exportClass = slotClass == SlotClass::Export;
    if (!exportClass && !hasPixels)
        return refuse(ImageFailure::InvalidDescriptor);
    // 4. The realm.
    if (retiredRealms.count(d.realm) != 0)
        return refuse(ImageFailure::WrongRealm);
    // 5. The generation.
    const CanvasKey key{d.realm, d.canvas};
    const auto canvasIt = canvases.find(key);
    // A copy, with defaults for an unknown canvas, so that a refused request doesn't create a
    // canvas record.
    const Canvas bounds = canvasIt != canvases.end() ? canvasIt->second : Canvas{};
    if (bounds.released)
        return refuse(ImageFailure::StaleGeneration);
    // A generation must be newer than the last retired one and not older than the newest seen.
    // With 3 retired and 5 newest, 4 is refused, while 5 and 6 go on.
    if (d.generation <= bounds.retiredGeneration || d.generation < bounds.newestGeneration) {
        count(BrokerStat::StaleGenerationRefusals);
        return refuse(ImageFailure::StaleGeneration);
    }
    // 6. Export sequences only grow.
    if (exportClass && d.sequence <= bounds.lastSequence)
        return refuse(ImageFailure::InvalidDescriptor);

    // A slot has to serve both sides, so its usage is the union of what the producer and the
    // consumer want.
    const std::uint32_t wantedUsage = d.producerUsage | d.consumerUsage;
    // Never destroyed: a thread given up to GPU work may still ask while the process exits.
    static const std::set<std::uint64_t>& noSlots = *new std::set<std::uint64_t>();
    auto canvasSlots = [&]() -> const std::set<std::uint64_t>& {
        auto found = slotsByCanvas.find(key);
        return found != slotsByCanvas.end() ? found->second : noSlots;
    };
    auto exportSlotCount = [&] {
        std::uint64_t n = 0;
        for (std::uint64_t id : canvasSlots())
            if (slots.at(id).slotClass == SlotClass::Export)
                ++n;
        return n;
    };
    // Committed versions in export slots plus staged export versions of the canvas, leaving out a
    // slot that is about to be reused.
    auto outstanding = [&](std::uint64_t reused) {
        // Versions in the slot about to be reused are left out because step 12 erases them. Staged
        // slots are counted separately, as they have no entry in versions for the image being
        // written.
        std::uint64_t n = 0;
        for (const auto& [id, version] : versions) {
            if (version.descriptor.realm != d.realm || version.descriptor.canvas != d.canvas ||
                version.slot == reused)
                continue;
            auto slotIt = slots.find(version.slot);
            if (slotIt != slots.end() && slotIt->second.slotClass == SlotClass::Export)
                ++n;
        }
        for (std::uint64_t id : canvasSlots()) {
            const Slot& slot = slots.at(id);
            if (slot.slotClass == SlotClass::Export && slot.stageToken != 0)
                ++n;
        }
        return n;
    };

    Slot* slot = nullptr;
    // 7. A reusable export slot of this canvas and generation.
    if (exportClass) {
        std::uint64_t reusedId = 0;
        // The first match is taken. The slot may have more usages than wanted, but it must be
        // idle: not staged, not held, not failed and not leased.
        for (auto& [id, candidate] : slots) {
            if (candidate.realm == d.realm && candidate.canvas == d.canvas &&
                candidate.generation == d.generation && candidate.width == d.width &&
                candidate.height == d.height && candidate.format == d.format &&
                (candidate.usage & wantedUsage) == wantedUsage && candidate.slotClass == SlotClass::Export &&
                candidate.stageToken == 0 && !candidate.held() && !candidate.failed &&
                candidate.producer == d.producer && !slotLeased(id)) {
                reusedId = id;
                slot = &candidate;
                break;
            }
        }
        // With a limit of 3, two committed versions and one staged image give 3 and the request is
        // refused. If one of the two sits in the slot to be reused, the count is 2 and it goes on.
        if (outstanding(reusedId) >= limits.maxExportImagesPerCanvas) {
            count(BrokerStat::LimitRefusals);
            return refuse(ImageFailure::BudgetExceeded);
        }
    }

    if (slot == nullptr) {
        // 8. Size.
        std::uint64_t byteSize = 0;
        // Each pixel takes four bytes, so 1920 by 1080 comes to 8294400. An overflow of that
        // product is refused as over budget instead of wrapping to a small size.
        if (hasPixels &&
            __builtin_mul_overflow(std::uint64_t{d.width} * d.height, std::uint64_t{4}, &byteSize))
            return refuse(ImageFailure::BudgetExceeded);
        auto realmBytes = [&] {
            std::uint64_t bytes = 0;
            bool any = false;
            for (const auto& [id, s] : slots) {
                if (s.realm != d.realm)
                    continue;
                any = true;
                bytes += s.byteSize;
            }
            return std::pair{any, bytes};
        };
        // 9. Eviction of idle export slots of the realm.
        const auto [realmHasSlots, bytesBefore] = realmBytes();
        // The size is compared with the limit before it is subtracted, since the unsigned
        // difference would wrap otherwise. With a limit of 100, a size of 30 and 80 bytes in use,
        // 80 exceeds 70 and eviction starts.
        if ((exportClass && exportSlotCount() >= limits.maxExportSlotsPerCanvas) ||
            byteSize > limits.maxBytesPerRealm ||
            (realmHasSlots && bytesBefore > limits.maxBytesPerRealm - byteSize)) {
            // Ids are gathered first because evictSlot ends in eraseSlot, which must not happen
            // while slots is being iterated.
            std::vector<std::uint64_t> evicted;
            for (const auto& [id, s] : slots) {
                // Idle slots of other canvases are taken only if they hold bytes, since an empty
                // one frees nothing. The same canvas's empty slots are taken too, because they
                // count against its slot limit.
                if (!s.fenceFailed && s.slotClass == SlotClass::Export && s.stageToken == 0 && !s.held() &&
                    s.realm == d.realm && (s.canvas == d.canvas || s.byteSize != 0) && !slotLeased(id))
                    evicted.push_back(id);
            }
            // All candidates go, not just as many as would make room.
            for (std::uint64_t id : evicted)
                evictSlot(id);
        }
        // 10. Recount.
        if (exportClass) {
            // Eviction may have removed both slots and versions, so both limits are counted again;
            // what is still over the limit is in use.
            if (exportSlotCount() >= limits.maxExportSlotsPerCanvas ||
                outstanding(0) >= limits.maxExportImagesPerCanvas) {
                count(BrokerStat::LimitRefusals);
                return refuse(ImageFailure::BudgetExceeded);
            }
        } else {
            // Capture slots are limited for the whole realm rather than for one canvas, and step 9
            // never evicts them.
            std::uint64_t captures = 0;
            for (const auto& [id, s] : slots)
                if (s.realm == d.realm && s.slotClass == SlotClass::Capture)
                    ++captures;
            if (captures >= limits.maxCaptureSlotsPerRealm) {
                count(BrokerStat::LimitRefusals);
                return refuse(ImageFailure::BudgetExceeded);
            }
        }
        // The same budget test as before, now on the bytes that are left after eviction.
        if (byteSize > limits.maxBytesPerRealm || limits.maxBytesPerRealm - byteSize < realmBytes().second) {
            count(BrokerStat::LimitRefusals);
            return refuse(ImageFailure::BudgetExceeded);
        }
        // 11. Allocation.
        std::uint64_t backing = 0;
        // Allocation comes after all limit checks, so a refusal above never leaves a native
        // backing behind. An empty image allocates nothing and keeps backing 0.
        if (byteSize != 0) {
            auto allocated = backend.allocate(d);
            if (!allocated)
                return refuse(allocated.error());
            // Zero stands for no backing throughout the slots, so it can't be accepted as a
            // successful allocation.
            if (*allocated == 0)
                return refuse(ImageFailure::ProducerFailed);
            backing = *allocated;
        }
        const std::uint64_t id = nextSlotId++;
        Slot fresh;
        fresh.realm = d.realm;
        fresh.canvas = d.canvas;
        fresh.generation = d.generation;
        fresh.width = d.width;
        fresh.height = d.height;
        fresh.format = d.format;
        fresh.usage = wantedUsage;
        fresh.slotClass = slotClass;
        fresh.producer = d.producer;
        fresh.backing = backing;
        fresh.id = id;
        fresh.byteSize = byteSize;
        slot = &slots.emplace(id, std::move(fresh)).first->second;
        // This index must match slots: the counters above look up its ids with at, which throws
        // for a slot that is gone.
        slotsByCanvas[key].insert(id);
        examineSlots.insert(id);
        examineCanvases.insert(key);
    }

    // 12. The slot now belongs to this writer.
    if (auto it = versionsBySlot.find(slot->id); it != versionsBySlot.end()) {
        // A copy, so the loop stays valid even if eraseVersion changes versionsBySlot.
        const std::set<std::uint64_t> onSlot = it->second;
        for (std::uint64_t v : onSlot) {
            // The new writer replaces the contents, so old versions go. Their binary fences are
            // counted before the record that holds them is erased.
            count(BrokerStat::BinaryFencesDroppedUnwaited, countBinary(versions.at(v).fences));
            eraseVersion(v);
        }
    }
    // An empty image reports slot 0 to the outside, although it has a slot record of its own
    // inside the broker.
    d.slot = hasPixels ? slot->id : 0;
    const std::uint64_t token = nextStageToken++;
    // The token is what ties the handle to its slot: commit, giveUp and nativeBacking all search
    // for it. Zero means that nobody is writing.
    slot->stageToken = token;
    // Has to be read before the pending fences are cleared below. giveUp uses it to decide whether
    // an abandoned slot can still be ordered.
    slot->stagedWithBinaryFences = !slot->pendingBinaryFences.empty();
    Canvas& canvas = canvases[key];
    canvas.newestGeneration = std::max(canvas.newestGeneration, d.generation);
    // The writer must wait on both kinds. Timeline fences also stay on the slot until commit,
    // while binary ones can be waited only once and so leave it with the handle.
    std::vector<FencePoint> waits = slot->timelineFences;
    waits.insert(waits.end(), slot->pendingBinaryFences.begin(), slot->pendingBinaryFences.end());
    slot->pendingBinaryFences.clear();
    touchSlot(slot->id);
    // 13.
    return StagedVersion(self, token, d, std::move(waits));
}

// Drops a slot along with its versions and backing. The slot reference is dead after eraseSlot, so
// counting and destroying have to come first.
void BrokerState::evictSlot(std::uint64_t slotId) {
    Slot& slot = slots.at(slotId);
    if (auto it = versionsBySlot.find(slotId); it != versionsBySlot.end()) {
        const std::set<std::uint64_t> onSlot = it->second;
        for (std::uint64_t v : onSlot) {
            count(BrokerStat::BinaryFencesDroppedUnwaited, countBinary(versions.at(v).fences));
            eraseVersion(v);
        }
    }
    count(BrokerStat::BinaryFencesDroppedUnwaited, slot.pendingBinaryFences.size());
    if (slot.backing != 0)
        backend.destroy(slot.backing);
    eraseSlot(slotId);
}

std::uint64_t SharedImageBroker::nativeBacking(const StagedVersion& staged) const {
    // Idle slots carry token 0, so looking for a spent handle's zero would match one of them. A
    // handle from another broker is turned away as well.
    if (staged.state_ != state_ || staged.token_ == 0)
        return 0;
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, slot] : state_->slots)
        if (slot.stageToken == staged.token_)
            return slot.backing;
    return 0;
}

// ---- commit ----

BrokerResult<VersionLease> SharedImageBroker::commit(StagedVersion&& staged, SubmissionIdentity submission,
                                                     std::vector<FencePoint> fences) {
    std::lock_guard lock(state_->mutex);
    // A handle belongs to the broker that staged it; tokens of another broker could match an
    // unrelated slot here.
    if (staged.state_ != state_)
        return refuse(ImageFailure::InvalidDescriptor);
    auto lease = state_->commit(state_, staged, submission, std::move(fences));
    if (lease)
        staged.state_.reset(); // the broker holds the state too, so this is never the last reference
    return lease;
}

// Turns a staged slot into a committed version. The caller holds the mutex. All refusals come
// before the token is cleared, so after one the handle can still be failed or cancelled.
BrokerResult<VersionLease> BrokerState::commit(const std::shared_ptr<BrokerState>& self,
                                               StagedVersion& staged, const SubmissionIdentity& submission,
                                               std::vector<FencePoint> fences) {
    const ImageDescriptor& d = staged.descriptor_;
    // 1-3.
    if (staged.token_ == 0 || d.producer != submission.ownerId)
        return refuse(ImageFailure::InvalidDescriptor);
    if (producers.count(d.producer) == 0)
        return refuse(unregisteredProducer(d.producer));
    Slot* slot = nullptr;
    for (auto& [id, candidate] : slots) {
        if (candidate.stageToken == staged.token_) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr)
        return refuse(ImageFailure::UnknownVersion);
    // 4-5. A refusal here leaves the handle staged for the caller to give up.
    Canvas& canvas = canvases[{d.realm, d.canvas}];
    const bool exportClass = slot->slotClass == SlotClass::Export;
    // Checked again because several images of a canvas can be staged at once. If 5 and 6 are both
    // staged and 6 commits first, lastSequence becomes 6 and 5 is refused.
    if ((exportClass && d.sequence <= canvas.lastSequence) || slot->failed)
        return refuse(ImageFailure::InvalidDescriptor);
    // 6.
    slot->stageToken = 0;
    slot->stagedWithBinaryFences = false;
    slot->binaryRecordIds.clear();
    // Spends the handle, so its destructor won't give up a slot that now holds a committed
    // version.
    staged.token_ = 0;
    // 7.
    const std::uint64_t versionId = nextVersionId++;
    Version version;
    version.descriptor = d;
    version.slot = slot->id;
    // This first lease is the one that the VersionLease returned at the end stands for.
    version.leases = 1;
    // Counted before fences is moved into the version below.
    const std::uint64_t binaries = countBinary(fences);
    slot->binaryFencesInPlay = binaries != 0;
    if (binaries != 0 && backend.supportsConcurrentReads(slot->backing))
        count(BrokerStat::BinaryFencesWithConcurrentReads, binaries);
    for (std::size_t i = 0; i < fences.size(); ++i) {
        if (!fences[i].binary)
            continue;
        version.binaryRecordIds.push_back(nextBinaryRecordId++);
        // Counts each binary fence that repeats an earlier one, once at most: three entries with
        // the same id add 2. Duplicates are only counted, and each still gets its own record id.
        for (std::size_t j = 0; j < i; ++j) {
            if (fences[j].binary && fences[j].fenceId == fences[i].fenceId) {
                count(BrokerStat::DuplicateBinaryFences);
                break;
            }
        }
    }
    version.fences = std::move(fences);
    // 8.
    versions.emplace(versionId, std::move(version));
    versionsBySlot[slot->id].insert(versionId);
    touchSlot(slot->id);
    // 9.
    slot->timelineFences.clear();
    sentDependencies.erase(slot->id);
    syncFenceDependencies(slot->id);
    // 10.
    count(BrokerStat::Commits);
    // Captures leave lastSequence alone, so they never block a later export.
    if (exportClass)
        canvas.lastSequence = d.sequence;
    // 11.
    return VersionLease(self, versionId);
}

// ---- giving up ----

void SharedImageBroker::fail(StagedVersion&& staged) {
    // Treats the stage as if the writer might already have waited on its fences, which is the
    // careful assumption when the caller doesn't know.
    staged.cancel();
}

// For a producer that never submitted its work. State and token are taken out of the handle first,
// so its destructor then finds nothing to do, and a spent handle is ignored.
void SharedImageBroker::failUnsubmitted(StagedVersion&& staged) {
    const std::shared_ptr<BrokerState> state = std::move(staged.state_);
    const std::uint64_t token = std::exchange(staged.token_, 0);
    if (!state || token == 0)
        return;
    std::lock_guard lock(state->mutex);
    state->giveUp(token, staged.waits_, BrokerState::GiveUp::Unsubmitted, {});
}

// For work that was submitted but failed. The submission is passed on so that the slot can be tied
// to it until the GPU is known to be done.
void SharedImageBroker::failSubmitted(StagedVersion&& staged, SubmissionIdentity submission) {
    const std::shared_ptr<BrokerState> state = std::move(staged.state_);
    const std::uint64_t token = std::exchange(staged.token_, 0);
    if (!state || token == 0)
        return;
    std::lock_guard lock(state->mutex);
    state->giveUp(token, staged.waits_, BrokerState::GiveUp::Submitted, submission);
}

// Work is proven finished once its producer is revoked or its queue has retired a serial at least
// as high. With 7 retired, serial 5 is proven and 9 is not. Serials are compared only within one
// owner and queue token.
bool BrokerState::proven(const SubmissionIdentity& submission) const {
    if (revokedProducers.count(submission.ownerId) != 0)
        return true;
    auto it = producerRetirements.find({submission.ownerId, submission.queueToken});
    return it != producerRetirements.end() && it->second >= submission.serial;
}

// Ends a stage without a version; the caller holds the mutex. The three ways differ in what may
// have happened to the binary fences. If no slot has the token any more, only cleanup runs.
void BrokerState::giveUp(std::uint64_t token, const std::vector<FencePoint>& waits, GiveUp how,
                         const SubmissionIdentity& submission) {
    Slot* slot = nullptr;
    for (auto& [id, candidate] : slots) {
        if (candidate.stageToken == token) {
            slot = &candidate;
            break;
        }
    }
    if (slot != nullptr) {
        switch (how) {
        case GiveUp::Fail:
            // The binary fences the writer took may have been waited: nothing can order the slot now.
            if (slot->stagedWithBinaryFences) {
                slot->failed = true;
                slot->fenceFailed = true;
                count(BrokerStat::AbandonedBinaryStages);
            }
            slot->binaryRecordIds.clear();
            break;
        case GiveUp::Unsubmitted:
            // The producer never waited, so its binary fences are still good for the next access.
            slot->pendingBinaryFences.clear();
            // Only binary fences are put back from the handle's waits. The timeline ones never
            // left the slot, so restoring them would list them twice.
            for (const FencePoint& fence : waits)
                if (fence.binary)
                    slot->pendingBinaryFences.push_back(fence);
            break;
        case GiveUp::Submitted:
            slot->failed = true;
            slot->fenceFailed = true;
            // The submission is remembered only if it may still be running; the slot itself is
            // marked as failed either way.
            if (!proven(submission)) {
                slot->pendingFailedSubmission = submission;
                slot->hasPendingFailedSubmission = true;
            }
            slot->binaryRecordIds.clear();
            count(BrokerStat::FailedSubmittedStages);
            break;
        }
        // Common to all three ways: the slot no longer belongs to a writer, and the old token
        // can't be matched again.
        slot->stageToken = 0;
        slot->stagedWithBinaryFences = false;
        sentDependencies.erase(slot->id);
        touchSlot(slot->id);
    }
    cleanup();
}

// ---- the staged handle ----

StagedVersion::StagedVersion(std::shared_ptr<BrokerState> state, std::uint64_t token,
                             const ImageDescriptor& descriptor, std::vector<FencePoint> waits)
    : state_(std::move(state)), token_(token), descriptor_(descriptor), waits_(std::move(waits)) {}

// A handle that is dropped without commit counts as failed, so an early return in the caller can't
// leave the slot staged forever.
StagedVersion::~StagedVersion() {
    cancel();
}

// The source's token becomes 0, so only one handle can ever give up or commit the slot.
StagedVersion::StagedVersion(StagedVersion&& other) noexcept
    : state_(std::move(other.state_)), token_(std::exchange(other.token_, 0)), descriptor_(other.descriptor_),
      waits_(std::move(other.waits_)) {}

// The stage this handle already had is given up first, as a failure. Without the self-assignment
// test, a handle assigned to itself would cancel its own stage.
StagedVersion& StagedVersion::operator=(StagedVersion&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
        token_ = std::exchange(other.token_, 0);
        descriptor_ = other.descriptor_;
        waits_ = std::move(other.waits_);
    }
    return *this;
}

void StagedVersion::cancel() {
    // Declared before the lock so that a last reference to the state goes after the unlock.
    const std::shared_ptr<BrokerState> state = std::move(state_);
    // Clearing the token makes a second call harmless, and a committed or moved-from handle
    // returns below without taking the mutex.
    const std::uint64_t token = std::exchange(token_, 0);
    if (!state || token == 0)
        return;
    std::lock_guard lock(state->mutex);
    state->giveUp(token, waits_, BrokerState::GiveUp::Fail, {});
}

} // namespace rhi
