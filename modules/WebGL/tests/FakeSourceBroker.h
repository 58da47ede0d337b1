/*
 * Test doubles for the source-read interfaces, which touch no graphics API and answer from plain
 * public fields or constants. A test sets the broker's answer fields first, passes the object to
 * the code under test, then reads back the counters and lists. State lives in each object and is
 * never reset, so counts add up across calls. There is no locking, so calls from several threads
 * would race.
 */
#pragma once

// A source read broker that only counts revocations and answers them as told.

#include "tovarin/webgl/source/SourceReadBroker.h"
#include "tovarin/webgl/source/SourceTransport.h"

#include <stdexcept>
#include <vector>

namespace tovarin::webgl::test {

struct FakeSourceBroker final : SourceReadBroker {
    std::uint64_t registerConsumer() override { return consumerToGive; }
    SourceBeginRead beginRead(const rhi::VersionLease&, std::uint64_t) override { return {}; }
    // The caller's access is destroyed only when endResult differs from kSourceEndRejected; on a
    // rejection, the default, the caller still owns it. The call is counted either way.
    std::uint8_t endRead(std::unique_ptr<SourceReadAccess>& access, SourceEnd end) override {
        ++ends;
        lastEnd = end.kind;
        if (endResult != kSourceEndRejected) {
            access.reset();
        }
        return endResult;
    }
    bool revokeConsumer(std::uint64_t, SourceLossProof) override {
        // Counted before the throw, so a failing revocation still shows up: with throws set, one
        // call leaves revocations at 1. throws also wins over succeed.
        ++revocations;
        if (throws) {
            throw std::runtime_error("revocation failed");
        }
        return succeed;
    }
    void consumerQuiesced(std::uint64_t) override {}
    void retireRealm(std::uint64_t epoch) override { retiredEpochs.push_back(epoch); }
    std::uint64_t registeredRealmEpoch() const override { return realmEpoch; }

    std::uint64_t consumerToGive = 0;
    std::uint8_t endResult = kSourceEndRejected;
    int ends = 0;
    // Means something only once ends is above zero, since it starts as copied, which is also a
    // real end kind.
    SourceEndKind lastEnd = SourceEndKind::copied;
    std::uint64_t realmEpoch = 0;
    std::vector<std::uint64_t> retiredEpochs;
    int revocations = 0;
    bool succeed = false;
    bool throws = false;
};

// A copier and a sync driver that do nothing; the driver records registrations it was told of.
struct IdleCopier final : GlSourceCopier {
    bool supportsSrgbCopy() const override { return false; }
    bool sampledChannelsAreRgba() const override { return true; }
    bool copy(SourceReadAccess&, const SourceUploadEligibility&, SourceConversionPlan) override { return false; }
    bool copy(std::uint64_t, SourceReadAccess&, const SourceUploadEligibility&, SourceConversionPlan) override {
        return false;
    }
    bool endAccess(std::uint64_t, SourceReadAccess&) override { return false; }
};

struct RecordingSyncDriver final : GlSyncDriver {
    void afterRegistrationPublished(std::uint64_t owner, const std::function<void()>& afterwards) override {
        // Recorded before the callback runs, so the callback already sees this owner in published.
        // It runs synchronously, and the check matters because calling an empty std::function
        // throws.
        published.push_back(owner);
        if (afterwards) {
            afterwards();
        }
    }
    bool predecessor() override { return false; }
    bool predecessor(std::uint64_t, SourceReadAccess&, const SourceUploadEligibility&, canvas_cmd::CanvasIdentity) override {
        return false;
    }
    bool predecessorWaitsSubmitted(std::uint64_t) const override { return false; }
    std::optional<std::uint64_t> retirementSync() override { return std::nullopt; }
    std::optional<std::uint64_t> retirementSync(std::uint64_t) override { return std::nullopt; }
    // Identities echo their arguments, with 0 as the last part here, so (7, 9) gives {7, 9, 0}.
    canvas_cmd::SubmissionIdentity submissionIdentity(std::uint64_t a, std::uint64_t b) override { return {a, b, 0}; }
    canvas_cmd::SubmissionIdentity submissionIdentity(std::uint64_t a, std::uint64_t b, std::uint64_t c) override {
        return {a, b, c};
    }
    void flush() override {}
    void flush(std::uint64_t) override {}
    bool retired(std::uint64_t) override { return true; }
    bool retired(std::uint64_t, std::uint64_t) override { return true; }
    bool successor(std::uint64_t, std::uint64_t) override { return true; }
    void collectReleased(std::uint64_t) override {}
    bool sampledChannelsAreRgba() const override { return true; }

    std::vector<std::uint64_t> published;
};

} // namespace tovarin::webgl::test
