#pragma once

// How the WebGL side reads canvas versions held at the shared-image broker: one source generation
// of a context registers as a read consumer, opens read leases on versions, ends them with the GL
// submission that used them, reports those submissions retired and is revoked when finished or
// lost. The adapter over the shared-image broker keeps the books that make every call safe to
// repeat or to arrive late.

#include "rhi/SharedImageBroker.h"
#include "rhi/SharedImageBrokerBackend.h"
#include "tovarin/canvas_cmd/ImageDescriptor.h"
#include "tovarin/canvas_cmd/ImageFailure.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace tovarin::webgl {

using canvas_cmd::ImageFailure;

// What a revocation states: all copies retired; pending submissions dropped; reads may be lost.
enum class SourceLossProof : std::uint8_t { readsRetired = 0, readsReleased = 1, readsLost = 2 };

enum class SourceEndKind : std::uint8_t { copied = 0, failed = 1, abandoned = 2 };

// How a copy ended; an abandoned read names no submission.
struct SourceEnd {
    SourceEndKind kind = SourceEndKind::abandoned;
    canvas_cmd::SubmissionIdentity submission; // consumer, generation, sequence
};

// endRead: nothing happened / ended / ended, and the generation must be quarantined.
inline constexpr std::uint8_t kSourceEndRejected = 0;
inline constexpr std::uint8_t kSourceEnded = 1;
inline constexpr std::uint8_t kSourceEndedQuarantine = 2;

// An open read lease; ending the read consumes it, destroying it gives the read back.
class SourceReadAccess {
public:
    virtual ~SourceReadAccess() = default;
    [[nodiscard]] virtual std::optional<std::uint64_t> importerPayload() const { return std::nullopt; }
};

struct SourceBeginRead {
    ImageFailure failure = ImageFailure::None;
    std::unique_ptr<SourceReadAccess> access;
    ImageFailure detail = ImageFailure::None;
};

class SourceReadBroker {
public:
    virtual ~SourceReadBroker() = default;

    // 0 on failure.
    [[nodiscard]] virtual std::uint64_t registerConsumer() = 0;
    [[nodiscard]] virtual SourceBeginRead beginRead(const rhi::VersionLease& lease, std::uint64_t consumer) = 0;
    virtual std::uint8_t endRead(std::unique_ptr<SourceReadAccess>& access, SourceEnd end) = 0;
    virtual void submissionRetired(canvas_cmd::SubmissionIdentity /*submission*/) {}
    virtual bool revokeConsumer(std::uint64_t consumer, SourceLossProof proof) = 0;
    virtual void consumerQuiesced(std::uint64_t consumer) = 0;
    virtual void retireRealm(std::uint64_t realmEpoch) = 0;
    [[nodiscard]] virtual std::uint64_t registeredRealmEpoch() const { return 0; }

    // Revokes a consumer once; a revocation that failed may be tried again.
    bool revokeConsumerOnce(std::uint64_t consumer, SourceLossProof proof);

private:
    std::mutex onceMutex_;
    std::set<std::uint64_t> revokedOnce_;
};

class SourceReadBrokerAdapter final : public SourceReadBroker {
public:
    using PayloadLookup = std::function<std::optional<std::uint64_t>(const rhi::ReadAccess&, std::uint64_t consumer)>;

    SourceReadBrokerAdapter(std::shared_ptr<rhi::SharedImageBroker> imageBroker, rhi::ConsumerRegistration registration,
                            std::uint64_t owner, PayloadLookup importerPayload = {},
                            std::function<void(ImageFailure)> onRegistrationFailure = {},
                            std::function<void(SourceEndKind)> onEnd = {});

    [[nodiscard]] std::uint64_t registerConsumer() override;
    [[nodiscard]] SourceBeginRead beginRead(const rhi::VersionLease& lease, std::uint64_t consumer) override;
    std::uint8_t endRead(std::unique_ptr<SourceReadAccess>& access, SourceEnd end) override;
    void submissionRetired(canvas_cmd::SubmissionIdentity submission) override;
    bool revokeConsumer(std::uint64_t consumer, SourceLossProof proof) override;
    void consumerQuiesced(std::uint64_t consumer) override;
    void retireRealm(std::uint64_t realmEpoch) override;
    [[nodiscard]] std::uint64_t registeredRealmEpoch() const override { return registration_.realm; }

    [[nodiscard]] std::size_t pendingSubmissions() const;

private:
    class Access;

    std::shared_ptr<rhi::SharedImageBroker> imageBroker_;
    rhi::ConsumerRegistration registration_;
    std::uint64_t owner_ = 0;
    PayloadLookup importerPayload_;
    std::function<void(ImageFailure)> onRegistrationFailure_;
    std::function<void(SourceEndKind)> onEnd_;
    mutable std::mutex mutex_;
    std::set<std::uint64_t> registered_;
    std::set<std::uint64_t> revoked_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> pending_; // (consumer, sequence)
};

} // namespace tovarin::webgl
