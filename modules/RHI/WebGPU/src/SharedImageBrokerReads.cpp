// Leases, reads, the fences that flow between writers and readers, and submission retirement.

#include "SharedImageBrokerState.h"

#include <algorithm>
#include <stdexcept>

namespace rhi {

using tovarin::canvas_cmd::ImageDescriptor;
using tovarin::canvas_cmd::ImageFailure;
using tovarin::canvas_cmd::ImageVersionRef;
using tovarin::canvas_cmd::SubmissionIdentity;

namespace {

// A threshold for the statistic, not a limit: the list keeps growing past it.
constexpr std::size_t LongTimelineList = 64;

// Order matters: the same points in another sequence count as different. Passing both end
// iterators makes lists of unequal length compare as different without reading past the shorter
// one.
bool samePoints(const std::vector<FencePoint>& a, const std::vector<FencePoint>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const FencePoint& x, const FencePoint& y) {
        return x.fenceId == y.fenceId && x.value == y.value && x.binary == y.binary;
    });
}

// Builds the answer for a read that did not open: no access, plus the reason.
ReadBeginResult refused(ReadOutcome outcome, ImageFailure failure) {
    return ReadBeginResult{outcome, std::nullopt, failure};
}

} // namespace

// ---- fence bookkeeping ----

void BrokerState::touchSlot(std::uint64_t slotId) {
    examineSlots.insert(slotId);
    if (auto it = versionsBySlot.find(slotId); it != versionsBySlot.end())
        examineVersions.insert(it->second.begin(), it->second.end());
}

void BrokerState::touchCanvasSlots(const CanvasKey& key) {
    if (auto canvasSlots = slotsByCanvas.find(key); canvasSlots != slotsByCanvas.end())
        for (std::uint64_t id : canvasSlots->second)
            touchSlot(id);
}

// Uses at(), which relies on versionsBySlot and versions naming the same ids; eraseVersion keeps
// both in step.
bool BrokerState::slotLeased(std::uint64_t slotId) const {
    auto onSlot = versionsBySlot.find(slotId);
    if (onSlot == versionsBySlot.end())
        return false;
    return std::any_of(onSlot->second.begin(), onSlot->second.end(),
                       [&](std::uint64_t v) { return versions.at(v).leases != 0; });
}

// Merges new fences into what the next access to the slot must wait for. Timeline fences collapse
// to one point per fence, while binary fences are kept one by one because each signal is good for
// a single wait.
void BrokerState::recordFences(Slot& slot, const std::vector<FencePoint>& fences) {
    for (const FencePoint& fence : fences) {
        if (fence.binary) {
            // Makes beginRead refuse a second overlapping reader, since the first one consumes the
            // binary fences and the second would have nothing to wait on.
            slot.binaryFencesInPlay = true;
            if (backend.supportsConcurrentReads(slot.backing))
                count(BrokerStat::BinaryFencesWithConcurrentReads);
            // A handle already pending on the slot or on one of its versions is counted as a
            // duplicate. The count is diagnostic, and the fence is added all the same.
            auto sameHandle = [&](const FencePoint& f) { return f.binary && f.fenceId == fence.fenceId; };
            if (std::any_of(slot.pendingBinaryFences.begin(), slot.pendingBinaryFences.end(), sameHandle))
                count(BrokerStat::DuplicateBinaryFences);
            if (auto it = versionsBySlot.find(slot.id); it != versionsBySlot.end()) {
                for (std::uint64_t v : it->second) {
                    const auto& onVersion = versions.at(v).fences;
                    if (std::any_of(onVersion.begin(), onVersion.end(), sameHandle))
                        count(BrokerStat::DuplicateBinaryFences);
                }
            }
            slot.pendingBinaryFences.push_back(fence);
            // Runs parallel to pendingBinaryFences, one id per entry, so both lists must grow and
            // be cleared together.
            slot.binaryRecordIds.push_back(nextBinaryRecordId++);
            continue;
        }
        auto same = std::find_if(slot.timelineFences.begin(), slot.timelineFences.end(),
                                 [&](const FencePoint& f) { return f.fenceId == fence.fenceId; });
        if (same != slot.timelineFences.end()) {
            // Waiting for the higher value covers the lower one. With fence 7 at value 10, a new
            // point at 14 raises it to 14, and a later one at 12 changes nothing.
            same->value = std::max(same->value, fence.value);
            continue;
        }
        // Tested before the push: the 65th distinct fence is the first to be counted, and each
        // further new one counts again.
        if (slot.timelineFences.size() >= LongTimelineList)
            count(BrokerStat::LongTimelineLists);
        slot.timelineFences.push_back(fence);
    }
}

// Tells the back end which fences the backing currently depends on, and does so only when the list
// differs from the one last sent. Slots without a backing or with a stage token are passed over.
void BrokerState::syncFenceDependencies(std::uint64_t slotId) {
    auto slotIt = slots.find(slotId);
    if (slotIt == slots.end())
        return;
    const Slot& slot = slotIt->second;
    if (slot.backing == 0 || slot.stageToken != 0)
        return;
    // The list is built in a fixed order, timeline, binary, then the versions' own fences, because
    // samePoints compares by position.
    std::vector<FencePoint> list = slot.timelineFences;
    list.insert(list.end(), slot.pendingBinaryFences.begin(), slot.pendingBinaryFences.end());
    if (auto it = versionsBySlot.find(slotId); it != versionsBySlot.end()) {
        for (std::uint64_t v : it->second) {
            const auto& fences = versions.at(v).fences;
            list.insert(list.end(), fences.begin(), fences.end());
        }
    }
    auto sent = sentDependencies.find(slotId);
    // A slot with no earlier entry is always sent, even if its list is empty.
    if (sent != sentDependencies.end() && samePoints(sent->second, list))
        return;
    backend.updateFenceDependencies(slot.backing, list);
    sentDependencies[slotId] = std::move(list);
}

// Each open read, pending release and parked native access accounts for one hold. The entry
// disappears at zero because cleanup tests for its absence; a missing entry is left alone, so the
// count cannot wrap below zero.
void BrokerState::dropHold(std::uint64_t consumer) {
    auto it = consumerHolds.find(consumer);
    if (it == consumerHolds.end())
        return;
    if (--it->second == 0)
        consumerHolds.erase(it);
}

// ---- leases ----

BrokerResult<VersionLease> SharedImageBroker::retain(const ImageVersionRef& ref) {
    std::lock_guard lock(state_->mutex);
    BrokerState& s = *state_;
    // Searches all versions by their reference, as the map is keyed by version id. The cost grows
    // with the number of live versions.
    for (auto& [id, version] : s.versions) {
        if (tovarin::canvas_cmd::versionRef(version.descriptor) != ref)
            continue;
        if (version.deviceLost)
            return os::Unexpected(ImageFailure::DeviceLost);
        // The count is raised here because the VersionLease constructor does not do it: the lease
        // takes over a count that already exists.
        ++version.leases;
        return VersionLease(state_, id);
    }
    auto canvas = s.canvases.find({ref.realm, ref.canvas});
    // Tells an outdated reference from an unknown one. With newestGeneration 4, a reference to
    // generation 3 is stale, while generation 4 or later is reported as unknown.
    if (canvas != s.canvases.end() && ref.generation < canvas->second.newestGeneration)
        return os::Unexpected(ImageFailure::StaleGeneration);
    return os::Unexpected(ImageFailure::UnknownVersion);
}

// Expects the mutex to be held, as reset does. The slot is marked even if other leases remain;
// cleanup then skips the version because its count is not zero.
void BrokerState::releaseLease(std::uint64_t versionId) {
    auto it = versions.find(versionId);
    if (it != versions.end()) {
        if (it->second.leases != 0)
            --it->second.leases;
        touchSlot(it->second.slot);
    }
    cleanup();
}

VersionLease::VersionLease(std::shared_ptr<BrokerState> state, std::uint64_t versionId)
    : state_(std::move(state)), versionId_(versionId) {}

VersionLease::~VersionLease() {
    reset();
}

// Reaching the version with at() relies on the source lease: its count keeps the version from
// being erased, so the record is still there to be counted again.
VersionLease::VersionLease(const VersionLease& other) : state_(other.state_), versionId_(other.versionId_) {
    if (empty())
        return;
    std::lock_guard lock(state_->mutex);
    ++state_->versions.at(versionId_).leases;
}

VersionLease& VersionLease::operator=(const VersionLease& other) {
    if (this == &other)
        return *this;
    // Dropping the own lease first does no harm when both name the same version, because other
    // still counts for it. It also finishes before the copy locks the mutex, so the two locks do
    // not nest.
    reset();
    VersionLease copy(other);
    state_ = std::move(copy.state_);
    // Leaves the temporary empty, so its destructor does not give back the count that this lease
    // now owns.
    versionId_ = std::exchange(copy.versionId_, 0);
    return *this;
}

// Moving transfers the count without locking, and the source ends up with no state. That lets
// retain return a lease while it still holds the mutex: destroying the moved-from object returns
// early in reset.
VersionLease::VersionLease(VersionLease&& other) noexcept
    : state_(std::move(other.state_)), versionId_(std::exchange(other.versionId_, 0)) {}

VersionLease& VersionLease::operator=(VersionLease&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        versionId_ = std::exchange(other.versionId_, 0);
    }
    return *this;
}

void VersionLease::reset() {
    // Declared before the lock on purpose: locals are destroyed in reverse, so the mutex is
    // unlocked before the last reference can destroy the state that contains it.
    const std::shared_ptr<BrokerState> state = std::move(state_);
    const std::uint64_t id = std::exchange(versionId_, 0);
    if (!state || id == 0)
        return;
    std::lock_guard lock(state->mutex);
    state->releaseLease(id);
}

// Returns a copy made under the lock, so the result stays valid after the lease is gone. An empty
// lease throws instead of returning a blank descriptor.
ImageDescriptor VersionLease::descriptor() const {
    if (empty())
        throw std::logic_error("empty VersionLease");
    std::lock_guard lock(state_->mutex);
    return state_->versions.at(versionId_).descriptor;
}

// ---- reads ----

ReadBeginResult SharedImageBroker::beginRead(const VersionLease& lease, const ImageConsumer& consumer) {
    std::lock_guard lock(state_->mutex);
    BrokerState& s = *state_;
    // 1-2. The version.
    if (lease.state_ != state_ || lease.versionId_ == 0)
        return refused(ReadOutcome::Unavailable, ImageFailure::UnknownVersion);
    auto versionIt = s.versions.find(lease.versionId_);
    if (versionIt == s.versions.end())
        return refused(ReadOutcome::Unavailable, ImageFailure::UnknownVersion);
    BrokerState::Version& version = versionIt->second;
    if (version.deviceLost)
        return refused(ReadOutcome::ProducerLost, ImageFailure::DeviceLost);
    // 3-5. The consumer.
    auto record = s.consumers.find(consumer.consumerId);
    if (record == s.consumers.end()) {
        // A missing record has two readings. An id that was not issued is the caller's mistake and
        // is rejected; an issued one belongs to a consumer that cleanup has already removed, which
        // is reported as a lost device.
        if (!s.issued(consumer.consumerId))
            return refused(ReadOutcome::ConsumerRejected, ImageFailure::IncompatibleDevice);
        return refused(ReadOutcome::Unavailable, ImageFailure::DeviceLost);
    }
    if (record->second.registration.api != consumer.api ||
        record->second.registration.realm != consumer.realm)
        return refused(ReadOutcome::ConsumerRejected, ImageFailure::IncompatibleDevice);
    if (record->second.revoked)
        return refused(ReadOutcome::Unavailable, ImageFailure::DeviceLost);
    const ImageDescriptor& d = version.descriptor;
    if (consumer.realm != d.realm)
        return refused(ReadOutcome::ConsumerRejected, ImageFailure::WrongRealm);
    // Each requested usage bit must be allowed. Asking for 0b011 when 0b001 is allowed leaves
    // 0b001, which differs from the request, so the read is refused.
    if ((consumer.usage & d.consumerUsage) != consumer.usage)
        return refused(ReadOutcome::ConsumerRejected, ImageFailure::UnsupportedUsage);
    // 6-8. The image and its slot.
    if (d.width == 0 || d.height == 0)
        return ReadBeginResult{ReadOutcome::EmptyImage, std::nullopt, ImageFailure::None};
    auto slotIt = s.slots.find(version.slot);
    if (slotIt == s.slots.end())
        return refused(ReadOutcome::Unavailable, ImageFailure::UnknownVersion);
    BrokerState::Slot& slot = slotIt->second;
    if (slot.fenceFailed)
        return refused(ReadOutcome::Unavailable, ImageFailure::FenceFailed);
    // Overlap needs both a back end that allows concurrent reads and a slot without binary fences
    // in play. With one read open and both conditions met the second read proceeds; if either
    // fails it gets Busy. Parked native accesses count like open reads.
    if ((slot.openReads != 0 || slot.pendingNative != 0) &&
        (slot.binaryFencesInPlay || !s.backend.supportsConcurrentReads(slot.backing))) {
        s.count(BrokerStat::BusyReads);
        return refused(ReadOutcome::Busy, ImageFailure::NativeAccessBusy);
    }
    // 9-10. Open the access after everything the slot and the version still owe.
    std::vector<FencePoint> waits = version.fences;
    waits.insert(waits.end(), slot.timelineFences.begin(), slot.timelineFences.end());
    waits.insert(waits.end(), slot.pendingBinaryFences.begin(), slot.pendingBinaryFences.end());
    auto payload = s.backend.beginAccess(slot.backing, d, consumer, record->second.backendConsumer, waits);
    // Removes the binary fences from version and slot once they were handed over, along with the
    // matching record ids. Timeline fences stay, since later readers can wait for the same value
    // again. The mark makes the next cleanup send the shortened list.
    auto consumeBinaries = [&] {
        std::erase_if(version.fences, [](const FencePoint& f) { return f.binary; });
        version.binaryRecordIds.clear();
        slot.pendingBinaryFences.clear();
        slot.binaryRecordIds.clear();
        s.touchSlot(slot.id);
    };
    if (!payload) {
        // Any other failure leaves the binary fences in place, so a later attempt still has them
        // to wait for.
        if (!payload.error().fenceFailure)
            return refused(ReadOutcome::Unavailable, payload.error().failure);
        slot.failed = true;
        // From now on beginRead refuses the slot and cleanup skips it; it remains until its realm
        // is retired.
        slot.fenceFailed = true;
        s.count(BrokerStat::NativeAccessFailures);
        consumeBinaries();
        return refused(ReadOutcome::Unavailable, ImageFailure::FenceFailed);
    }
    // 11. The first reader took the binary fences.
    consumeBinaries();
    const std::uint64_t accessId = s.nextAccessId++;
    s.openReads.emplace(
        accessId, BrokerState::Access{lease.versionId_, *payload, consumer.consumerId, consumer.deviceToken});
    // The hold and the openReads count are the pair that BrokerState::end or revokeConsumer gives
    // back when the access leaves openReads.
    s.addHold(consumer.consumerId);
    ++slot.openReads;
    return ReadBeginResult{ReadOutcome::Opened, ReadAccess(state_, accessId, *payload, d, std::move(waits)),
                           ImageFailure::None};
}

// Checks the handle against the broker's own table, so a read that was ended, belongs to another
// consumer or was closed by revokeConsumer gets no payload.
std::optional<std::uint64_t> SharedImageBroker::importerPayload(const ReadAccess& read,
                                                                std::uint64_t consumerId) const {
    if (read.state_ != state_ || read.accessId_ == 0)
        return std::nullopt;
    std::lock_guard lock(state_->mutex);
    const BrokerState& s = *state_;
    auto access = s.openReads.find(read.accessId_);
    if (access == s.openReads.end() || access->second.payload != read.payload_ ||
        access->second.consumer != consumerId)
        return std::nullopt;
    auto record = s.consumers.find(consumerId);
    if (record == s.consumers.end() || record->second.revoked)
        return std::nullopt;
    return s.backend.importerPayload(read.payload_, record->second.backendConsumer);
}

// A read from another broker is refused and stays open, since it is not moved from; its own handle
// still has to end it. An already closed read has no state and yields None.
ImageFailure SharedImageBroker::endRead(ReadAccess&& read, ImageReadRelease release) {
    if (read.state_ != state_)
        return read.state_ ? ImageFailure::InvalidDescriptor : ImageFailure::None;
    return read.end(release);
}

// Requires the mutex to be held. done reports whether the access was used up: it stays false for
// an unknown access or an invalid release, and the handle then remains open so the caller can try
// again with a correct one. It is true even when an error is returned because the fences could not
// be obtained.
ImageFailure BrokerState::end(std::uint64_t accessId, const ImageReadRelease& release, bool* done) {
    *done = false;
    // 1.
    auto accessIt = openReads.find(accessId);
    if (accessIt == openReads.end())
        return ImageFailure::None;
    // A copy, because the consumer id is still needed after the entry has been erased at the end.
    const Access access = accessIt->second;
    // 2. A release naming a submission must name the reader's own.
    const bool submitted = release.disposition == ReleaseDisposition::Submitted ||
                           release.disposition == ReleaseDisposition::SubmittedFromGl;
    // A wrong owner or queue would make the payload wait for a retirement that never matches.
    // Serial 0 is refused as naming no submission.
    if (submitted && (!release.hasSubmission || release.submission.ownerId != access.consumer ||
                      release.submission.queueToken != access.deviceToken || release.submission.serial == 0))
        return ImageFailure::InvalidDescriptor;
    if (!submitted && release.disposition != ReleaseDisposition::Idle &&
        release.disposition != ReleaseDisposition::KeepNativeAccess)
        return ImageFailure::InvalidDescriptor;
    if (release.disposition == ReleaseDisposition::SubmittedFromGl)
        count(BrokerStat::GlReleases);
    *done = true;

    ImageFailure result = ImageFailure::None;
    auto versionIt = versions.find(access.version);
    Slot* slot = nullptr;
    if (versionIt != versions.end()) {
        auto slotIt = slots.find(versionIt->second.slot);
        if (slotIt != slots.end())
            slot = &slotIt->second;
    }
    if (slot == nullptr) {
        // 3.
        backend.releasePayload(access.payload);
    } else if (release.disposition == ReleaseDisposition::KeepNativeAccess) {
        // 4.
        pendingNatives.push_back({slot->id, access.payload, access.consumer, true});
        addHold(access.consumer);
        ++slot->pendingNative;
        ++slot->pendingNativeNotClosed;
    } else {
        // 5.
        auto fences = backend.endAccess(access.payload);
        if (!fences) {
            // Without fences the payload is parked, not released, even if the native access did
            // close. The flag records whether endAccess still has to be tried later.
            const bool notClosed = !backend.nativeAccessClosed(access.payload);
            pendingNatives.push_back({slot->id, access.payload, access.consumer, notClosed});
            addHold(access.consumer);
            ++slot->pendingNative;
            if (notClosed)
                ++slot->pendingNativeNotClosed;
            count(BrokerStat::ReadsEndedWithoutFences);
            result = fences.error();
        } else {
            // Recorded even when the payload must wait, so that the next access is ordered after
            // this read without waiting for its retirement.
            recordFences(*slot, *fences);
            touchSlot(slot->id);
            bool releaseNow = release.disposition == ReleaseDisposition::Idle;
            if (!releaseNow) {
                // The retirement may have been reported before the read was ended. With serial 7
                // retired, a release naming 5 frees the payload now, while one naming 9 waits for
                // submissionRetired.
                auto retired = consumerRetirements.find({access.consumer, access.deviceToken});
                releaseNow =
                    retired != consumerRetirements.end() && retired->second >= release.submission.serial;
            }
            if (releaseNow) {
                backend.releasePayload(access.payload);
            } else {
                pendingReleases.push_back({slot->id, access.payload, access.consumer,
                                           release.submission.queueToken, release.submission.serial});
                addHold(access.consumer);
                // Keeps cleanup from erasing the slot's versions until the submission has retired.
                ++slot->pendingReleases;
            }
        }
    }
    // 6.
    if (slot != nullptr) {
        if (slot->openReads != 0)
            --slot->openReads;
        touchSlot(slot->id);
    }
    openReads.erase(accessId);
    // Gives back the open read's hold. Paths that parked the payload have added one of their own,
    // so the consumer's total is unchanged there and falls by one otherwise.
    dropHold(access.consumer);
    examineConsumers.insert(access.consumer);
    cleanup();
    return result;
}

ReadAccess::ReadAccess(std::shared_ptr<BrokerState> state, std::uint64_t accessId, std::uint64_t payload,
                       const ImageDescriptor& descriptor, std::vector<FencePoint> waits)
    : state_(std::move(state)), accessId_(accessId), payload_(payload), descriptor_(descriptor),
      waits_(std::move(waits)) {}

// A read dropped without end is still ended, so the slot does not stay busy for later readers.
ReadAccess::~ReadAccess() {
    abandon();
}

// payload_ and descriptor_ are merely copied; the zeroed accessId_ and the emptied state_ are what
// close the source. Its destructor therefore does not lock, which matters when beginRead builds
// its result under the mutex.
ReadAccess::ReadAccess(ReadAccess&& other) noexcept
    : state_(std::move(other.state_)), accessId_(std::exchange(other.accessId_, 0)), payload_(other.payload_),
      descriptor_(other.descriptor_), waits_(std::move(other.waits_)) {}

ReadAccess& ReadAccess::operator=(ReadAccess&& other) noexcept {
    if (this != &other) {
        // The read held so far is ended first, otherwise its access would stay in openReads with
        // no handle left to end it.
        abandon();
        state_ = std::move(other.state_);
        accessId_ = std::exchange(other.accessId_, 0);
        payload_ = other.payload_;
        descriptor_ = other.descriptor_;
        waits_ = std::move(other.waits_);
    }
    return *this;
}

ImageFailure ReadAccess::end(ImageReadRelease release) {
    if (!open())
        return ImageFailure::None;
    bool done = false;
    ImageFailure result;
    {
        std::lock_guard lock(state_->mutex);
        result = state_->end(accessId_, release, &done);
    }
    // With done false the handle keeps its id and state, so it is still open after a rejected
    // release.
    if (done) {
        accessId_ = 0;
        state_.reset(); // after the unlock: this may be the state's last reference
    }
    return result;
}

void ReadAccess::abandon() {
    // As in VersionLease::reset, the reference is declared before the lock so that it outlives it,
    // since this may be the last one.
    const std::shared_ptr<BrokerState> state = std::move(state_);
    const std::uint64_t id = std::exchange(accessId_, 0);
    if (!state || id == 0)
        return;
    std::lock_guard lock(state->mutex);
    // The result is dropped because there is no caller left to receive it.
    bool done = false;
    (void)state->end(id, ImageReadRelease{}, &done);
}

// ---- retirement of submissions ----

void SharedImageBroker::submissionRetired(std::uint64_t ownerId, std::uint64_t queueToken,
                                          std::uint64_t serial) {
    std::lock_guard lock(state_->mutex);
    BrokerState& s = *state_;
    // 1-2. A producer's submissions prove failed writes over.
    if (s.producers.count(ownerId) != 0 || s.revokedProducers.count(ownerId) != 0) {
        auto& retired = s.producerRetirements[{ownerId, queueToken}];
        // The maximum keeps a report that arrives late from lowering what is already known to be
        // retired.
        retired = std::max(retired, serial);
    }
    for (auto& [id, slot] : s.slots) {
        // Clearing the flag removes one of the obstacles retireRealm checks for. Owner and queue
        // must both match, as serials of different queues are not comparable.
        if (slot.hasPendingFailedSubmission && slot.pendingFailedSubmission.ownerId == ownerId &&
            slot.pendingFailedSubmission.queueToken == queueToken &&
            slot.pendingFailedSubmission.serial <= serial)
            slot.hasPendingFailedSubmission = false;
    }
    // 3. A consumer's submissions free the payloads of its finished reads.
    auto record = s.consumers.find(ownerId);
    // A revoked consumer has no pending releases left, because revokeConsumer released them or
    // moved them to pendingNatives.
    if (record == s.consumers.end() || record->second.revoked)
        return;
    auto& retired = s.consumerRetirements[{ownerId, queueToken}];
    retired = std::max(retired, serial);
    for (auto it = s.pendingReleases.begin(); it != s.pendingReleases.end();) {
        // Compares with the highest retired serial, not the one just reported: if 4 arrives after
        // 9, releases up to 9 qualify.
        if (it->consumer != ownerId || it->queueToken != queueToken || it->serial > retired) {
            ++it;
            continue;
        }
        // The payload goes before cleanup runs, as that pass may destroy the backing it was opened
        // on.
        s.backend.releasePayload(it->payload);
        if (auto slot = s.slots.find(it->slot); slot != s.slots.end()) {
            if (slot->second.pendingReleases != 0)
                --slot->second.pendingReleases;
            s.touchSlot(it->slot);
        }
        s.dropHold(ownerId);
        s.examineConsumers.insert(ownerId);
        it = s.pendingReleases.erase(it);
    }
    s.cleanup();
}

// Takes the same mutex as submissionRetired, so the answer reflects retirements recorded
// completely, not one in progress.
bool SharedImageBroker::producerSubmissionProven(const SubmissionIdentity& submission) const {
    std::lock_guard lock(state_->mutex);
    return state_->proven(submission);
}

} // namespace rhi
