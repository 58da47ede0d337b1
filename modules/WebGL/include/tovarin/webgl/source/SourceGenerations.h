#pragma once

// The realm side's source generations. A context may read canvas versions on the GPU only while
// one of its source generations is registered as a read consumer at a broker the realm's
// transport gave it. Loss or restore starts a new cancellation generation in the session: the
// realm side notices, revokes the old consumer once and drops the registration, and the next GPU
// upload starts a new generation. Generation numbers are unique in the process and start at 1.

#include "tovarin/webgl/source/GpuUploadRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace tovarin::webgl {

class GuestGlSession;
class SourceReadBroker;
struct SourceTransport;
struct SourceTransportCounters;

// The next generation of the process (1, 2, 3 ...).
[[nodiscard]] std::uint64_t takeSourceContextGeneration();

// What the source state needs of its context; the dispatch fills it with its session and GL thread.
struct SourceGenerationHooks {
    std::function<bool()> contextLost;
    std::function<std::uint64_t()> cancellationGeneration;
    // Runs `work` on the GL thread with the session current and waits for it; it gets the session.
    std::function<void(const std::function<void(GuestGlSession*)>& work)> onGlThread;
    // The GL side's generation, written from the GL thread once its consumer is registered.
    std::function<void(std::uint64_t generation)> publishGeneration;
    // Installs the queue's retirement poll (once).
    std::function<void()> installRetirementPoll;
    // What the GL side runs once the registration is published: it retires source pins.
    std::function<void()> retireSourcePins;
    // The consumer the GL side already quarantined, which needs no second revocation.
    std::function<std::uint64_t()> lastQuarantinedConsumer;
};

class SourceGenerationState {
public:
    SourceGenerationState(SourceGenerationHooks hooks, std::shared_ptr<SourceRealmRetirement> realmRetirement,
                          std::shared_ptr<SourceTransportCounters> counters);

    void startSourceGeneration(const std::shared_ptr<const SourceTransport>& transport);
    void observeSourceLoss(bool revoke);

    // A different transport arrived while a consumer is registered: blocked until the next
    // cancellation generation.
    void blockUntilRestore() { transportChangedUntilRestore_ = true; }
    // A new transport may start the next generation.
    void forgetTransport() { transport_.reset(); }

    [[nodiscard]] const std::shared_ptr<SourceReadBroker>& broker() const { return broker_; }
    [[nodiscard]] const std::shared_ptr<const SourceTransport>& transport() const { return transport_; }
    [[nodiscard]] std::uint64_t consumer() const { return consumer_; }
    [[nodiscard]] std::uint64_t generation() const { return generation_; }
    [[nodiscard]] const std::shared_ptr<SourceEpochState>& epoch() const { return epoch_; }
    [[nodiscard]] bool blocked() const { return transportChangedUntilRestore_; }

private:
    SourceGenerationHooks hooks_;
    std::shared_ptr<SourceRealmRetirement> realmRetirement_;
    std::shared_ptr<SourceTransportCounters> counters_;
    std::shared_ptr<SourceReadBroker> broker_;
    std::shared_ptr<const SourceTransport> transport_;
    std::uint64_t consumer_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t observedCancellationGeneration_ = 0;
    std::shared_ptr<SourceEpochState> epoch_;
    bool transportChangedUntilRestore_ = false;
    bool retirementPollInstalled_ = false;
};

} // namespace tovarin::webgl
