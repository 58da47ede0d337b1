/*
 * Starts a source generation by registering a consumer on the GL thread, and ends it once the
 * context is lost or the cancellation value moves. startSourceGeneration stores the transport,
 * broker, consumer and epoch state; observeSourceLoss takes the consumer out, revokes it if asked
 * and drops the transport. A failed registration blocks further starts until observeSourceLoss
 * sees a new cancellation value.
 */
#include "tovarin/webgl/source/SourceGenerations.h"

#include "tovarin/webgl/source/SourceReadBroker.h"
#include "tovarin/webgl/source/SourceTransport.h"
#include "tovarin/webgl/TextureSource.h"

#include <atomic>

namespace tovarin::webgl {

// Counts from 1 across the process, which leaves 0 free to mean no generation. Relaxed order is
// enough because only uniqueness matters.
std::uint64_t takeSourceContextGeneration() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

SourceGenerationState::SourceGenerationState(SourceGenerationHooks hooks,
                                             std::shared_ptr<SourceRealmRetirement> realmRetirement,
                                             std::shared_ptr<SourceTransportCounters> counters)
    : hooks_(std::move(hooks)), realmRetirement_(std::move(realmRetirement)), counters_(std::move(counters)) {}

void SourceGenerationState::startSourceGeneration(const std::shared_ptr<const SourceTransport>& transport) {
    if (!transport || !transport->usable()) {
        return;
    }
    if ((hooks_.contextLost && hooks_.contextLost()) || transportChangedUntilRestore_) {
        return;
    }
    if (observedCancellationGeneration_ == 0 && hooks_.cancellationGeneration) {
        observedCancellationGeneration_ = hooks_.cancellationGeneration();
    }
    if (!retirementPollInstalled_) {
        // Set before the call, so the hook runs at most once even if it throws or leads back here.
        retirementPollInstalled_ = true;
        if (hooks_.installRetirementPoll) {
            hooks_.installRetirementPoll();
        }
    }
    transport_ = transport;
    const std::uint64_t generation = takeSourceContextGeneration();

    std::shared_ptr<SourceReadBroker> broker;
    std::uint64_t consumer = 0;
    // Captures locals by reference, and its results are read right after onGlThread returns, so
    // that hook must have finished running it by then. A null session leaves the broker empty and
    // the consumer 0.
    const auto registerOnGl = [&](GuestGlSession* session) {
        if (session != nullptr) {
            broker = transport->brokerFactory(*session, generation);
        }
        if (broker) {
            consumer = broker->registerConsumer();
        }
        if (consumer != 0) {
            if (hooks_.publishGeneration) {
                hooks_.publishGeneration(generation);
            }
            transport->syncDriver->afterRegistrationPublished(generation, hooks_.retireSourcePins);
        }
    };
    if (hooks_.onGlThread) {
        hooks_.onGlThread(registerOnGl);
    }

    if (broker) {
        broker_ = broker;
    }
    consumer_ = consumer;
    // With generation 7 and consumer 0, this stores 0, and the flag below blocks the next start.
    generation_ = consumer != 0 ? generation : 0;
    epoch_ = std::make_shared<SourceEpochState>();
    transportChangedUntilRestore_ = consumer == 0;
    // The broker is added even when registration gave 0, so its realm is retired too.
    if (broker && realmRetirement_) {
        realmRetirement_->add(broker);
    }
}

// Does nothing while the cancellation value is unchanged and the context is present. With revoke
// false the consumer is still forgotten, just not revoked.
void SourceGenerationState::observeSourceLoss(bool revoke) {
    const std::uint64_t cancellation = hooks_.cancellationGeneration ? hooks_.cancellationGeneration() : 0;
    const bool lost = hooks_.contextLost && hooks_.contextLost();
    if (cancellation == observedCancellationGeneration_ && !lost) {
        return;
    }
    // A lost context alone does not lift the block: with 3 observed and 3 read it stays, with 4
    // read it goes.
    if (cancellation != observedCancellationGeneration_) {
        transportChangedUntilRestore_ = false;
    }
    observedCancellationGeneration_ = cancellation;
    // Taking the consumer out first means that a later call finds 0 and does not revoke it again.
    const std::uint64_t consumer = std::exchange(consumer_, 0);
    const std::uint64_t quarantined = hooks_.lastQuarantinedConsumer ? hooks_.lastQuarantinedConsumer() : 0;
    if (consumer != 0 && broker_ && revoke && consumer != quarantined) {
        try {
            (void)broker_->revokeConsumerOnce(consumer, SourceLossProof::readsLost);
        } catch (...) {
            if (counters_) {
                counters_->sourceCleanupFailures.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    transport_.reset();
}

} // namespace tovarin::webgl
