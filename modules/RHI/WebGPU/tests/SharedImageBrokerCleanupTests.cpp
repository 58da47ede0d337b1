// Retirement of canvases, generations and realms, revocation of consumers and producers, the
// cleanup pass and disposal: nothing may leak at the back end and no lease may read afterwards.

#include "SharedImageBrokerFixture.h"

#include <optional>

namespace rhi::test {
namespace {

using tovarin::canvas_cmd::versionRef;

// Releasing a canvas does not pull storage from under a lease. Until the lease goes, the backing
// and the canvas entry both stay, and the canvas refuses new stages.
TEST_F(BrokerTest, AReleasedCanvasKeepsALeasedSlotUntilTheLeaseGoes) {
    VersionLease lease = publish(1, 1, 1);
    const std::uint64_t slot = lease.descriptor().slot;
    const std::uint64_t generation = broker.backingRetirementGeneration();
    broker.releaseCanvas({Realm, 1});
    EXPECT_TRUE(broker.hasBacking(slot));
    EXPECT_EQ(stat(BrokerStat::Canvases), 1u);
    // Generation 2 is newer than the published 1 and is still refused as stale, because the
    // release closes the whole canvas and not just the generations it has seen.
    auto refused = broker.stage(image(1, 2, 2), SlotClass::Export);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ImageFailure::StaleGeneration);

    lease.reset();
    EXPECT_FALSE(broker.hasBacking(slot));
    // The counter moves by exactly one per backing freed here, so a caller can compare two values
    // to learn that a backing went away in between.
    EXPECT_EQ(broker.backingRetirementGeneration(), generation + 1);
    EXPECT_EQ(stat(BrokerStat::Canvases), 0u);
    EXPECT_EQ(backend.liveBackings(), 0u);
}

// Retiring one generation leaves the canvas open for later ones. Generation 5 refuses a new stage
// at once, its leased slot survives until the reset, and generation 6 then publishes normally.
TEST_F(BrokerTest, ARetiredGenerationRefusesItsStagesAndRetainsAndFreesItsSlots) {
    VersionLease five = publish(1, 5, 1);
    const ImageDescriptor old = five.descriptor();
    broker.retireGeneration({Realm, 1, 5});
    EXPECT_TRUE(broker.hasBacking(old.slot)); // still leased
    auto stale = broker.stage(image(1, 5, 2), SlotClass::Export);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error(), ImageFailure::StaleGeneration);
    five.reset();
    // With its generation retired, the slot is destroyed on the last reset instead of staying idle
    // for reuse, and a retain by the old reference reports an unknown version, not a stale one.
    EXPECT_FALSE(broker.hasBacking(old.slot));
    auto gone = broker.retain(versionRef(old));
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error(), ImageFailure::UnknownVersion);
    VersionLease six = publish(1, 6, 2);
    EXPECT_FALSE(six.empty());
}

// retireRealm may have to be called more than once. A call that finds unreleased canvases or
// unretired failed work leaves the realm unretired, and the caller asks again after those are
// gone.
TEST_F(BrokerTest, ARealmRetiresOnlyOnceItsCanvasesAreReleasedOrItsSlotsFenceFailed) {
    // A realm the broker has not seen does not count as retired. It takes a retireRealm call,
    // which completes at once when there is nothing to free and makes later stages fail with
    // WrongRealm.
    EXPECT_FALSE(broker.realmRetired(Realm + 5));
    broker.retireRealm(Realm + 5); // nothing there
    EXPECT_TRUE(broker.realmRetired(Realm + 5));
    auto refused = broker.stage(image(1, 1, 1, 16, 16, Realm + 5), SlotClass::Export);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ImageFailure::WrongRealm);

    publish(1, 1, 1).reset(); // an idle export slot stays for reuse
    broker.retireRealm(Realm);
    // Canvas 1 has no lease left but was not released, so the realm stays. The unfinished
    // retirement does not close the realm either: the stage for canvas 2 below still succeeds.
    EXPECT_FALSE(broker.realmRetired(Realm));

    // A failed submitted write leaves a fence-failed slot that only realm retirement frees, once
    // the failed submission retired.
    broker.failSubmitted(stage(image(2, 1, 1)), write(4));
    broker.releaseCanvas({Realm, 1});
    broker.releaseCanvas({Realm, 2});
    // Two slots existed, one per canvas. Releasing canvas 1 freed its idle slot, so the one
    // backing left is the fence-failed slot of canvas 2.
    EXPECT_EQ(backend.liveBackings(), 1u);
    broker.retireRealm(Realm);
    EXPECT_FALSE(broker.realmRetired(Realm));
    const std::uint64_t generation = broker.backingRetirementGeneration();
    // The report has to match the identity given to failSubmitted: write(4) is {producer, 1, 4},
    // so device token 1 and serial 4. The report alone is not enough here; the following
    // retireRealm completes the retirement.
    broker.submissionRetired(producer, 1, 4);
    broker.retireRealm(Realm);
    EXPECT_TRUE(broker.realmRetired(Realm));
    EXPECT_EQ(broker.backingRetirementGeneration(), generation + 1);
    EXPECT_EQ(backend.liveBackings(), 0u);
    EXPECT_EQ(stat(BrokerStat::Canvases), 0u);
}

// Without proof that the device is gone, its work may still touch the image. Revocation therefore
// turns the open read into a pending native access, which keeps the slot busy for other consumers
// and the lost consumer undischarged.
TEST_F(BrokerTest, AnUnprovenConsumerLossHoldsTheSlotUntilTheConsumerQuiesces) {
    const std::uint64_t lost = addConsumer();
    const std::uint64_t other = addConsumer();
    VersionLease lease = publish(1, 1, 1);
    ReadAccess access = read(lease, consumer(lost));
    const std::uint64_t payload = access.payload();
    broker.revokeConsumer(lost, ConsumerLossProof::Unproven);
    EXPECT_FALSE(broker.consumerDischarged(lost));
    EXPECT_EQ(stat(BrokerStat::OpenReads), 0u);
    EXPECT_EQ(stat(BrokerStat::PendingNativeAccesses), 1u);
    EXPECT_EQ(broker.beginRead(lease, consumer(other)).outcome, ReadOutcome::Busy);
    access.abandon(); // the handle's read is already gone; nothing happens
    EXPECT_TRUE(backend.payload(payload).has_value());

    // The device stopped but its native access cannot be ended yet.
    backend.setKnobs({.endFailure = ImageFailure::ImportFailed});
    broker.consumerQuiesced(lost);
    EXPECT_TRUE(backend.payload(payload).has_value());
    EXPECT_FALSE(broker.consumerDischarged(lost));
    // The end still fails, but the back end now reports the native access as closed. That is
    // enough for the second consumerQuiesced call to release the payload and discharge the
    // consumer.
    backend.setKnobs({.endFailure = ImageFailure::ImportFailed, .nativeClosed = true});
    broker.consumerQuiesced(lost);
    EXPECT_FALSE(backend.payload(payload).has_value());
    EXPECT_TRUE(broker.consumerDischarged(lost));
    // The slot the consumer touched became failed: it is freed once its lease goes.
    const std::uint64_t slot = lease.descriptor().slot;
    lease.reset();
    EXPECT_FALSE(broker.hasBacking(slot));
    // The one left is the other consumer, which was not revoked.
    EXPECT_EQ(backend.liveConsumers(), 1u);
}

// Sets up the three states a read can be in at revocation and expects Gone to clear them together:
// still open, ended with a submission not yet retired, and ended while keeping its native access.
TEST_F(BrokerTest, RevokingAConsumerEndsItsReadsAndReleasesAndDischargesIt) {
    const std::uint64_t reader = addConsumer();
    VersionLease lease = publish(1, 1, 1);
    VersionLease second = publish(2, 1, 1);
    ReadAccess open = read(lease, consumer(reader));
    ReadAccess done = read(second, consumer(reader));
    ASSERT_EQ(done.end(submitted(reader, 8)), ImageFailure::None);
    ReadAccess kept = read(second, consumer(reader));
    ASSERT_EQ(kept.end(ImageReadRelease{ReleaseDisposition::KeepNativeAccess, {}, false}),
              ImageFailure::None);
    // Serial 2 is below the pending release's serial 8, so it frees no payload and the count stays
    // at three. It does leave a retirement record, which the revocation must remove too.
    broker.submissionRetired(reader, CompositorToken, 2); // a retirement entry, below the release
    EXPECT_EQ(backend.livePayloads(), 3u);
    EXPECT_EQ(stat(BrokerStat::ConsumerRetirements), 1u);

    broker.revokeConsumer(reader, ConsumerLossProof::Gone);
    EXPECT_EQ(backend.livePayloads(), 0u);
    EXPECT_TRUE(broker.consumerDischarged(reader));
    EXPECT_EQ(backend.liveConsumers(), 0u);
    EXPECT_EQ(stat(BrokerStat::ConsumerRetirements), 0u);
    EXPECT_EQ(stat(BrokerStat::PendingReleases), 0u);
    EXPECT_EQ(stat(BrokerStat::PendingNativeAccesses), 0u);
    // The handle of the revoked read can no longer do anything.
    EXPECT_EQ(open.end(submitted(reader, 9)), ImageFailure::None);
    EXPECT_EQ(broker.beginRead(lease, consumer(reader)).failure, ImageFailure::DeviceLost);
    EXPECT_TRUE(broker.consumerDischarged(12345)); // never registered
}

// Versions of a lost producer stay counted while leased, but they can be neither retained nor
// read. Dropping the lease then frees version and slot without waiting for any submission.
TEST_F(BrokerTest, ARevokedProducerDeviceLosesItsVersionsAndSlots) {
    const std::uint64_t reader = addConsumer();
    VersionLease lease = publish(1, 1, 1);
    const ImageDescriptor d = lease.descriptor();
    broker.revokeDevice(producer, ImageFailure::DeviceLost);
    EXPECT_EQ(stat(BrokerStat::DeviceLostVersions), 1u);
    auto retained = broker.retain(versionRef(d));
    ASSERT_FALSE(retained.has_value());
    EXPECT_EQ(retained.error(), ImageFailure::DeviceLost);
    ReadBeginResult lost = broker.beginRead(lease, consumer(reader));
    EXPECT_EQ(lost.outcome, ReadOutcome::ProducerLost);
    EXPECT_EQ(lost.failure, ImageFailure::DeviceLost);
    // Serial 1000 was not submitted in this test. Once the device is revoked, its submissions
    // count as proven whatever their serial, so nobody waits for work that cannot report.
    EXPECT_TRUE(broker.producerSubmissionProven(write(1000)));
    lease.reset();
    EXPECT_EQ(stat(BrokerStat::CommittedVersions), 0u);
    EXPECT_FALSE(broker.hasBacking(d.slot));
    EXPECT_EQ(backend.liveBackings(), 0u);
}

// Destroying the broker object leaves its shared state alive while leases, stages or reads still
// refer to it. The test drops the handles one at a time and watches the back end empty.
TEST_F(BrokerTest, DisposalReleasesEverythingOnceTheLastHandleGoes) {
    // This back end is declared before the broker and all the handles, so it is destroyed after
    // them. The handles call into it even when the broker is gone.
    TestBrokerBackend own(brokerTestDevice());
    std::optional<SharedImageBroker> local(std::in_place, own, ImageBrokerLimits{});
    const std::uint64_t maker = local->registerProducer();
    ConsumerRegistration registration;
    registration.realm = Realm;
    const std::uint64_t reader = *local->registerConsumer(registration);
    auto staged = local->stage(imageDescriptor(maker, Realm, 1, 1, 1), SlotClass::Export);
    ASSERT_TRUE(staged.has_value());
    auto lease = local->commit(std::move(*staged), {maker, 1, 1}, {});
    ASSERT_TRUE(lease.has_value());
    const ImageConsumer reading{Realm, reader, 3, ConsumerApi::WebGpu, 0};
    ReadBeginResult pending = local->beginRead(*lease, reading);
    ASSERT_TRUE(pending.access.has_value());
    // Serial 1 is not reported retired anywhere in this test, so this payload stays pending until
    // the state is disposed.
    ASSERT_EQ(pending.access->end({ReleaseDisposition::Submitted, {reader, 3, 1}, true}), ImageFailure::None);
    ReadBeginResult open = local->beginRead(*lease, reading);
    ASSERT_EQ(open.outcome, ReadOutcome::Opened);
    auto capture = local->stage(imageDescriptor(maker, Realm, 2, 1, 1), SlotClass::Capture);
    ASSERT_TRUE(capture.has_value());

    local.reset(); // the handles keep the state
    // Two backings: the leased export slot and the staged capture slot. Two payloads: the pending
    // submitted read and the open one.
    EXPECT_EQ(own.liveBackings(), 2u);
    EXPECT_EQ(own.livePayloads(), 2u);
    open.access.reset(); // ends the read as idle
    EXPECT_EQ(own.livePayloads(), 1u);
    *capture = StagedVersion{}; // gives the capture up: its slot is freed at once
    EXPECT_EQ(own.liveBackings(), 1u);
    lease->reset(); // the last handle: the state is disposed with its pending release
    EXPECT_EQ(own.liveBackings(), 0u);
    EXPECT_EQ(own.livePayloads(), 0u);
    EXPECT_EQ(own.liveConsumers(), 0u);
    // TearDown looks at the fixture's back end, so this separate one has to be checked here.
    EXPECT_TRUE(own.misuse().empty());
}

} // namespace
} // namespace rhi::test
