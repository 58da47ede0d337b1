/*
 * Puts consumer registration, reads and revocation in front of a shared image broker and tracks
 * which consumers are registered or revoked and which submissions are pending. A read runs from
 * registerConsumer through beginRead, which wraps the broker's access, to endRead; a submitted one
 * then waits in pending_ until submissionRetired or a revocation removes it. mutex_ guards this
 * bookkeeping and is not held during calls into the image broker. revokeConsumerOnce adds a layer
 * on top that stops repeated revocations after one has succeeded.
 */
#include "tovarin/webgl/source/SourceReadBroker.h"

namespace tovarin::webgl {

// Holds onceMutex_ during the revocation, so a second caller waits for the real outcome. For
// consumer 5, a failed first call returns false and forgets the id, a second may succeed, and a
// third then returns true without calling revokeConsumer, whatever its proof.
bool SourceReadBroker::revokeConsumerOnce(std::uint64_t consumer, SourceLossProof proof) {
    const std::lock_guard lock(onceMutex_);
    if (!revokedOnce_.insert(consumer).second) {
        return true;
    }
    try {
        if (!revokeConsumer(consumer, proof)) {
            revokedOnce_.erase(consumer);
            return false;
        }
    } catch (...) {
        // Without this, the next call would report success for a revocation that never completed.
        revokedOnce_.erase(consumer);
        throw;
    }
    return true;
}

// Keeps the consumer beside the read, so that endRead can check a submission against the consumer
// that began it.
class SourceReadBrokerAdapter::Access final : public SourceReadAccess {
public:
    Access(rhi::ReadAccess read, std::uint64_t consumer, std::optional<std::uint64_t> payload)
        : read(std::move(read)), consumer(consumer), payload(payload) {}
    [[nodiscard]] std::optional<std::uint64_t> importerPayload() const override { return payload; }

    rhi::ReadAccess read;
    std::uint64_t consumer;
    std::optional<std::uint64_t> payload;
};

SourceReadBrokerAdapter::SourceReadBrokerAdapter(std::shared_ptr<rhi::SharedImageBroker> imageBroker,
                                                 rhi::ConsumerRegistration registration, std::uint64_t owner,
                                                 PayloadLookup importerPayload,
                                                 std::function<void(ImageFailure)> onRegistrationFailure,
                                                 std::function<void(SourceEndKind)> onEnd)
    : imageBroker_(std::move(imageBroker)), registration_(registration), owner_(owner),
      importerPayload_(std::move(importerPayload)), onRegistrationFailure_(std::move(onRegistrationFailure)),
      onEnd_(std::move(onEnd)) {}

// Returns 0 on failure, after passing the reason to the callback if there is one. An incomplete
// registration is refused before the image broker is asked.
std::uint64_t SourceReadBrokerAdapter::registerConsumer() {
    if (!imageBroker_ || registration_.realm == 0 || registration_.deviceToken == 0 || owner_ == 0) {
        if (onRegistrationFailure_) {
            onRegistrationFailure_(ImageFailure::IncompatibleDevice);
        }
        return 0;
    }
    const auto registered = imageBroker_->registerConsumer(registration_);
    if (!registered.has_value()) {
        if (onRegistrationFailure_) {
            onRegistrationFailure_(registered.error());
        }
        return 0;
    }
    const std::lock_guard lock(mutex_);
    registered_.insert(*registered);
    return *registered;
}

SourceBeginRead SourceReadBrokerAdapter::beginRead(const rhi::VersionLease& lease, std::uint64_t consumer) {
    if (!imageBroker_ || lease.empty() || consumer == 0) {
        return {ImageFailure::UnsupportedUsage, nullptr, ImageFailure::UnknownVersion};
    }
    {
        const std::lock_guard lock(mutex_);
        // Both checks are needed because revoking does not take a consumer out of registered_. A
        // revocation can still arrive once the lock is dropped, so endRead checks again.
        if (!registered_.contains(consumer) || revoked_.contains(consumer)) {
            return {ImageFailure::StaleGeneration, nullptr, ImageFailure::DeviceLost};
        }
    }
    const rhi::ImageConsumer reader{registration_.realm, consumer, owner_, registration_.api,
                                    canvas_cmd::ImageUsageSampled};
    rhi::ReadBeginResult begun = imageBroker_->beginRead(lease, reader);
    if (!begun.access) {
        // If the broker gives neither access nor reason, the first field becomes UnknownVersion
        // while the last keeps the broker's None.
        const ImageFailure failure =
            begun.failure != ImageFailure::None ? begun.failure : ImageFailure::UnknownVersion;
        return {failure, nullptr, begun.failure};
    }
    const std::optional<std::uint64_t> payload = importerPayload_ ? importerPayload_(*begun.access, consumer)
                                                                  : imageBroker_->importerPayload(*begun.access, consumer);
    // Only a WebGpu reader may go on without a payload.
    if (registration_.api != rhi::ConsumerApi::WebGpu && !payload) {
        // The read access goes out of scope here, which gives the read back.
        return {ImageFailure::UnsupportedUsage, nullptr, ImageFailure::ImportFailed};
    }
    return {begun.failure, std::make_unique<Access>(std::move(*begun.access), consumer, payload), begun.failure};
}

// The access is taken by reference so that a rejected call leaves it with the caller, who can end
// it again; the other outcomes reset it. A null access or one of another type is rejected.
std::uint8_t SourceReadBrokerAdapter::endRead(std::unique_ptr<SourceReadAccess>& access, SourceEnd end) {
    auto* open = dynamic_cast<Access*>(access.get());
    if (open == nullptr || !imageBroker_) {
        return kSourceEndRejected;
    }
    // No submission is involved, so the read is released as idle, nothing is added to pending_ and
    // onEnd_ is not called.
    if (end.kind == SourceEndKind::abandoned) {
        const ImageFailure failure =
            imageBroker_->endRead(std::move(open->read), rhi::ImageReadRelease{rhi::ReleaseDisposition::Idle, {}, false});
        access.reset();
        return failure != ImageFailure::None ? kSourceEndedQuarantine : kSourceEnded;
    }
    const canvas_cmd::SubmissionIdentity& s = end.submission;
    if (s.ownerId != open->consumer || s.queueToken != owner_ || s.serial == 0) {
        return kSourceEndRejected;
    }
    {
        const std::lock_guard lock(mutex_);
        // Recorded before the image broker is told, so a retirement that follows at once finds its
        // entry. The emplace comes last, so a refused consumer leaves no entry, and a repeated
        // pair such as {4, 9} is rejected while the first is pending.
        if (!registered_.contains(open->consumer) || revoked_.contains(open->consumer) ||
            !pending_.emplace(open->consumer, s.serial).second) {
            return kSourceEndRejected;
        }
    }
    // Both kinds name submitted GL work; a failed copy is counted apart.
    const rhi::ImageReadRelease release{end.kind == SourceEndKind::copied ? rhi::ReleaseDisposition::Submitted
                                                                          : rhi::ReleaseDisposition::SubmittedFromGl,
                                        s, true};
    const ImageFailure failure = imageBroker_->endRead(std::move(open->read), release);
    if (onEnd_) {
        onEnd_(end.kind);
    }
    // Copied first because the reset destroys the object that open points to.
    const std::uint64_t consumer = open->consumer;
    access.reset();
    if (failure != ImageFailure::None) {
        // The broker could not end the access with fences: the read may be lost.
        const std::lock_guard lock(mutex_);
        pending_.erase({consumer, s.serial});
        return kSourceEndedQuarantine;
    }
    return kSourceEnded;
}

void SourceReadBrokerAdapter::submissionRetired(canvas_cmd::SubmissionIdentity s) {
    if (!imageBroker_ || s.ownerId == 0 || s.queueToken != owner_ || s.serial == 0) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // Unknown, repeated or revoked submissions find no entry and are not passed on.
        if (pending_.erase({s.ownerId, s.serial}) == 0) {
            return;
        }
    }
    imageBroker_->submissionRetired(s.ownerId, s.queueToken, s.serial);
}

// Returns false only without an image broker or for consumer 0; exceptions from the broker reach
// the caller.
bool SourceReadBrokerAdapter::revokeConsumer(std::uint64_t consumer, SourceLossProof proof) {
    if (!imageBroker_ || consumer == 0) {
        return false;
    }
    const auto dropPending = [&] {
        // The pairs are ordered by consumer, then serial. With {3, 8}, {4, 1}, {4, 6} and {5, 2}
        // pending, dropping consumer 4 starts at {4, 1} and stops at {5, 2}.
        for (auto it = pending_.lower_bound({consumer, 0}); it != pending_.end() && it->first == consumer;) {
            it = pending_.erase(it);
        }
    };
    {
        const std::lock_guard lock(mutex_);
        // Lost reads bar the consumer from further reads, released reads only clear its pending
        // entries, and retired reads leave the bookkeeping alone. A retired proof after a lost one
        // ends here, since the consumer is already revoked.
        switch (proof) {
        case SourceLossProof::readsLost:
            revoked_.insert(consumer);
            dropPending();
            break;
        case SourceLossProof::readsReleased:
            dropPending();
            break;
        case SourceLossProof::readsRetired:
            if (revoked_.contains(consumer)) {
                return true;
            }
            break;
        }
    }
    // The cast carries the number across, so both enums must give matching proofs the same value.
    imageBroker_->revokeConsumer(consumer, static_cast<rhi::ConsumerLossProof>(proof));
    return true;
}

void SourceReadBrokerAdapter::consumerQuiesced(std::uint64_t consumer) {
    if (imageBroker_ && consumer != 0) {
        imageBroker_->consumerQuiesced(consumer);
    }
}

void SourceReadBrokerAdapter::retireRealm(std::uint64_t realmEpoch) {
    if (imageBroker_ && realmEpoch != 0) {
        imageBroker_->retireRealm(realmEpoch);
    }
}

// Counts entries for all consumers together; the number can be outdated as soon as the lock is
// released.
std::size_t SourceReadBrokerAdapter::pendingSubmissions() const {
    const std::lock_guard lock(mutex_);
    return pending_.size();
}

} // namespace tovarin::webgl
