// The source read broker over a shared-image broker whose back end is a test double: consumer
// registration, read leases, ends with their submissions, retirement and revocation.

#include "FakeSourceBroker.h"
#include "SharedImageBrokerFixture.h"
#include "tovarin/webgl/source/SourceReadBroker.h"

#include <gtest/gtest.h>

namespace tovarin::webgl {
namespace {

// The owner that adapters get by default and that a submission must name to be accepted. It must
// not be 0, because an adapter with owner 0 cannot register a consumer.
constexpr std::uint64_t kGeneration = 9;

class SourceReads : public rhi::test::BrokerTest {
protected:
    // The owner also serves as the device token of the registration. The callbacks capture the
    // fixture, so an adapter must not outlive it; the tests keep theirs as locals.
    SourceReadBrokerAdapter makeAdapter(std::uint64_t owner = kGeneration) {
        rhi::ConsumerRegistration registration;
        registration.api = rhi::ConsumerApi::WebGl;
        registration.realm = Realm;
        registration.deviceToken = owner;
        // The test back end has no GL importer: every read gets a payload of its own.
        return SourceReadBrokerAdapter(
            shared, registration, owner, [](const rhi::ReadAccess&, std::uint64_t consumer) { return consumer + 1000; },
            [this](ImageFailure failure) { registrationFailures.push_back(failure); },
            [this](SourceEndKind kind) { ends.push_back(kind); });
    }
    // With the defaults this is an end the adapter accepts for a fresh sequence. Tests alter one
    // part at a time, so a refusal can be traced to that part.
    static SourceEnd copied(std::uint64_t consumer, std::uint64_t sequence, std::uint64_t owner = kGeneration) {
        return {SourceEndKind::copied, {consumer, owner, sequence}};
    }

    // Built from the base fixture's broker, which is why a version leased through publish() can be
    // read by the adapters.
    std::shared_ptr<rhi::SharedImageBroker> shared = std::make_shared<rhi::SharedImageBroker>(broker);
    std::vector<ImageFailure> registrationFailures;
    std::vector<SourceEndKind> ends;
};

TEST_F(SourceReads, ReadsNeedARegisteredConsumerAndALeasedVersion) {
    SourceReadBrokerAdapter adapter = makeAdapter();
    const rhi::VersionLease lease = publish(1, 1, 1);
    // Consumer 0 means that none was registered. The lease is good here, so the refusal comes from
    // the consumer alone.
    const SourceBeginRead none = adapter.beginRead(lease, 0);
    EXPECT_EQ(none.failure, ImageFailure::UnsupportedUsage);
    EXPECT_EQ(none.detail, ImageFailure::UnknownVersion);
    EXPECT_EQ(none.access, nullptr);
    // The reverse case: a consumer number is given, but the lease is empty. The failure is the
    // same as for consumer 0.
    EXPECT_EQ(adapter.beginRead(rhi::VersionLease{}, 5).failure, ImageFailure::UnsupportedUsage);
    // A number that is not 0 but was not handed out is treated as a consumer that has gone, with a
    // different failure from that of consumer 0.
    const SourceBeginRead stranger = adapter.beginRead(lease, 12345);
    EXPECT_EQ(stranger.failure, ImageFailure::StaleGeneration);
    EXPECT_EQ(stranger.detail, ImageFailure::DeviceLost);

    SourceReadBrokerAdapter ownerless = makeAdapter(0);
    EXPECT_EQ(ownerless.registerConsumer(), 0u);
    // The refused registration answers 0 and gives its reason only through the callback.
    EXPECT_EQ(registrationFailures, std::vector<ImageFailure>{ImageFailure::IncompatibleDevice});

    const std::uint64_t consumer = adapter.registerConsumer();
    ASSERT_NE(consumer, 0u);
    SourceBeginRead read = adapter.beginRead(lease, consumer);
    ASSERT_NE(read.access, nullptr) << static_cast<int>(read.failure);
    // The payload function adds 1000 to the consumer it receives, so this shows that the adapter
    // passes on its own consumer number.
    EXPECT_EQ(read.access->importerPayload(), consumer + 1000);
    EXPECT_EQ(adapter.registeredRealmEpoch(), Realm);
}

// An end names this consumer, this generation and a fresh sequence; the retirement of that
// submission is forwarded once.
TEST_F(SourceReads, EndsAreTakenOncePerSubmissionAndRetiredOnce) {
    SourceReadBrokerAdapter adapter = makeAdapter();
    const std::uint64_t consumer = adapter.registerConsumer();
    const rhi::VersionLease lease = publish(1, 1, 1);
    SourceBeginRead first = adapter.beginRead(lease, consumer);
    ASSERT_NE(first.access, nullptr);

    EXPECT_EQ(adapter.endRead(first.access, copied(consumer + 1, 1)), kSourceEndRejected); // another consumer
    EXPECT_EQ(adapter.endRead(first.access, copied(consumer, 1, kGeneration + 1)), kSourceEndRejected);
    // Sequence 0 is refused even with the right consumer and generation, so real submissions count
    // from 1.
    EXPECT_EQ(adapter.endRead(first.access, copied(consumer, 0)), kSourceEndRejected);
    ASSERT_NE(first.access, nullptr);
    // The refused ends above did not use up sequence 1, so it is still fresh here. A taken end
    // clears the caller's access, while a refused one leaves it in place.
    EXPECT_EQ(adapter.endRead(first.access, copied(consumer, 1)), kSourceEnded);
    EXPECT_EQ(first.access, nullptr);
    // One entry only: the three refused ends did not reach the callback.
    EXPECT_EQ(ends, std::vector<SourceEndKind>{SourceEndKind::copied});
    EXPECT_EQ(adapter.pendingSubmissions(), 1u);

    // The same submission again leaves the second read open.
    SourceBeginRead second = adapter.beginRead(lease, consumer);
    ASSERT_NE(second.access, nullptr);
    // Sequence 1 stays spent although its submission has not retired yet.
    EXPECT_EQ(adapter.endRead(second.access, copied(consumer, 1)), kSourceEndRejected);
    EXPECT_NE(second.access, nullptr);

    adapter.submissionRetired({consumer, kGeneration + 1, 1}); // another generation's: ignored
    EXPECT_EQ(adapter.pendingSubmissions(), 1u);
    adapter.submissionRetired({consumer, kGeneration, 1});
    EXPECT_EQ(adapter.pendingSubmissions(), 0u);
    // Retiring the same submission again finds nothing to remove, and the count stays at 0.
    adapter.submissionRetired({consumer, kGeneration, 1});
    EXPECT_EQ(adapter.pendingSubmissions(), 0u);

    // An abandoned read made no submission, so its end is taken with an empty identity.
    EXPECT_EQ(adapter.endRead(second.access, {SourceEndKind::abandoned, {}}), kSourceEnded);
    EXPECT_EQ(second.access, nullptr);
}

TEST_F(SourceReads, ALostConsumerReadsNoMore) {
    rhi::test::TestBrokerBackend::Knobs knobs;
    // The test keeps one read open while it begins and ends another on the same version, so the
    // back end has to allow reads side by side.
    knobs.concurrentReads = true;
    backend.setKnobs(knobs);
    SourceReadBrokerAdapter adapter = makeAdapter();
    const std::uint64_t consumer = adapter.registerConsumer();
    const rhi::VersionLease lease = publish(1, 1, 1);
    SourceBeginRead open = adapter.beginRead(lease, consumer);
    ASSERT_NE(open.access, nullptr);
    SourceBeginRead ended = adapter.beginRead(lease, consumer);
    ASSERT_NE(ended.access, nullptr);
    // Leaves one submission pending, so that the revocation has something to drop.
    ASSERT_EQ(adapter.endRead(ended.access, copied(consumer, 1)), kSourceEnded);

    // Consumer 0 is no consumer, so there is nothing to revoke and the answer is false.
    EXPECT_FALSE(adapter.revokeConsumer(0, SourceLossProof::readsLost));
    EXPECT_TRUE(adapter.revokeConsumer(consumer, SourceLossProof::readsLost));
    // With the reads reported lost, no retirement is awaited for the pending submission; it is
    // dropped.
    EXPECT_EQ(adapter.pendingSubmissions(), 0u);
    const SourceBeginRead refused = adapter.beginRead(lease, consumer);
    EXPECT_EQ(refused.failure, ImageFailure::StaleGeneration);
    EXPECT_EQ(refused.detail, ImageFailure::DeviceLost);
    // Sequence 2 is fresh and the read was begun before the loss, but the consumer is gone, so the
    // end is refused.
    EXPECT_EQ(adapter.endRead(open.access, copied(consumer, 2)), kSourceEndRejected);
    // Revoking again, with another proof, still answers true.
    EXPECT_TRUE(adapter.revokeConsumer(consumer, SourceLossProof::readsRetired));
    // The end was refused, so the test lets go of the access itself.
    open.access.reset();
}

// Revocation once: a second call does nothing unless the first one failed.
TEST(SourceReadBrokerOnce, RevokesOnceUnlessTheRevocationFailed) {
    test::FakeSourceBroker broker;
    // The fake broker fails until succeed is set. A failed revocation is not remembered as done,
    // so the next call tries again.
    EXPECT_FALSE(broker.revokeConsumerOnce(4, SourceLossProof::readsLost));
    broker.succeed = true;
    EXPECT_TRUE(broker.revokeConsumerOnce(4, SourceLossProof::readsLost));
    EXPECT_TRUE(broker.revokeConsumerOnce(4, SourceLossProof::readsLost));
    // The failed call and the first good one reached the broker. The third was answered true from
    // memory.
    EXPECT_EQ(broker.revocations, 2);
    EXPECT_EQ(broker.registeredRealmEpoch(), 0u);
}

} // namespace
} // namespace tovarin::webgl
