// Leases, reads and the fences that flow between writers and readers.

#include "SharedImageBrokerFixture.h"

#include <functional>

namespace rhi::test {
namespace {

using tovarin::canvas_cmd::versionRef;

// A reference misses in two ways. Generation 2 of a canvas already at 3 is stale, while a canvas
// the broker does not hold is unknown.
TEST_F(BrokerTest, RetainFindsCommittedVersionsAndTellsStaleFromUnknown) {
    VersionLease lease = publish(1, 3, 1);
    const ImageDescriptor d = lease.descriptor();
    auto again = broker.retain(versionRef(d));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->versionId(), lease.versionId());

    auto older = versionRef(d);
    older.generation = 2;
    auto stale = broker.retain(older);
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error(), ImageFailure::StaleGeneration);
    auto elsewhere = versionRef(d);
    elsewhere.canvas = 99;
    auto unknown = broker.retain(elsewhere);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), ImageFailure::UnknownVersion);

    // Asking an empty lease for its descriptor throws instead of returning a blank one, so callers
    // test empty() first.
    EXPECT_THROW((void)VersionLease{}.descriptor(), std::logic_error);
}

// Copies by construction and by assignment each hold the version, and a move passes the hold on
// without adding one. Three holders remain after the move, so the count drops to zero only at the
// third reset.
TEST_F(BrokerTest, AVersionLivesWhileAnyCopyOfItsLeaseDoes) {
    VersionLease lease = publish(1, 1, 1);
    VersionLease copy = lease;
    VersionLease assigned;
    assigned = copy;
    VersionLease moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    lease.reset();
    assigned.reset();
    EXPECT_EQ(stat(BrokerStat::CommittedVersions), 1u);
    moved.reset();
    EXPECT_EQ(stat(BrokerStat::CommittedVersions), 0u);
}

// Checks each refusal as a pair of outcome and failure, since callers act on the outcome and the
// failure gives the reason. A refused read must neither hand out an access nor leave a payload at
// the back end.
TEST_F(BrokerTest, RefusesReadsWithTheirOutcomes) {
    const std::uint64_t reader = addConsumer();
    const std::uint64_t otherRealmReader = addConsumer(Realm + 1);
    const std::uint64_t revokedReader = addConsumer();
    broker.revokeConsumer(revokedReader, ConsumerLossProof::Gone);
    VersionLease lease = publish(1, 1, 1);
    // A version of 0 by 4 pixels commits without a backing. The test back end notes a zero-size
    // allocation as misuse, so this also shows that the broker does not ask for one.
    VersionLease empty = commit(stage(image(2, 1, 1, 0, 4)));

    struct Row {
        const char* name;
        const VersionLease* lease;
        ImageConsumer reader;
        ReadOutcome outcome;
        ImageFailure failure;
    };
    ImageConsumer wrongApi = consumer(reader);
    wrongApi.api = ConsumerApi::WebGl;
    ImageConsumer tooMuch = consumer(reader);
    // The test descriptors allow consumers to sample and to copy from the image, so asking for
    // copy destination goes beyond them.
    tooMuch.usage = tovarin::canvas_cmd::ImageUsageCopyDestination;
    VersionLease none;
    const Row rows[] = {
        {"empty lease", &none, consumer(reader), ReadOutcome::Unavailable, ImageFailure::UnknownVersion},
        {"never issued", &lease, consumer(999), ReadOutcome::ConsumerRejected,
         ImageFailure::IncompatibleDevice},
        {"other api", &lease, wrongApi, ReadOutcome::ConsumerRejected, ImageFailure::IncompatibleDevice},
        {"revoked", &lease, consumer(revokedReader), ReadOutcome::Unavailable, ImageFailure::DeviceLost},
        {"other realm", &lease, consumer(otherRealmReader, Realm + 1), ReadOutcome::ConsumerRejected,
         ImageFailure::WrongRealm},
        {"usage", &lease, tooMuch, ReadOutcome::ConsumerRejected, ImageFailure::UnsupportedUsage},
        {"empty image", &empty, consumer(reader), ReadOutcome::EmptyImage, ImageFailure::None},
    };
    for (const Row& row : rows) {
        ReadBeginResult result = broker.beginRead(*row.lease, row.reader);
        EXPECT_EQ(result.outcome, row.outcome) << row.name;
        EXPECT_EQ(result.failure, row.failure) << row.name;
        EXPECT_FALSE(result.access.has_value()) << row.name;
    }
    EXPECT_EQ(backend.livePayloads(), 0u);

    // The flag in the back end's failure decides what happens to the slot. With false only this
    // read fails, and the next attempt reaches the back end again and gets its new error. With
    // true the slot itself is marked failed.
    backend.setKnobs({.beginFailure = BackendAccessFailure{ImageFailure::ImportFailed, false}});
    ReadBeginResult refused = broker.beginRead(lease, consumer(reader));
    EXPECT_EQ(refused.outcome, ReadOutcome::Unavailable);
    EXPECT_EQ(refused.failure, ImageFailure::ImportFailed);
    backend.setKnobs({.beginFailure = BackendAccessFailure{ImageFailure::FenceFailed, true}});
    ReadBeginResult poisoned = broker.beginRead(lease, consumer(reader));
    EXPECT_EQ(poisoned.failure, ImageFailure::FenceFailed);
    EXPECT_EQ(stat(BrokerStat::NativeAccessFailures), 1u);
    // The back end would now accept the access, so the FenceFailed that follows comes from the
    // broker's own record of the slot.
    backend.setKnobs({});
    EXPECT_EQ(broker.beginRead(lease, consumer(reader)).failure,
              ImageFailure::FenceFailed); // the slot stays poisoned
}

// A binary fence can be waited on once, so the first reader takes it over. A second reader could
// not wait for the writer itself and has to stay out until the first has ended.
TEST_F(BrokerTest, TheFirstReaderConsumesTheWritersBinaryFenceAndReadsDoNotOverlapMeanwhile) {
    const std::uint64_t reader = addConsumer();
    // With concurrent reads allowed by the back end, the Busy below can only be due to the binary
    // fence and not to exclusive access.
    backend.setKnobs({.concurrentReads = true});
    VersionLease lease = publish(1, 1, 1, {{77, 1, true}, {78, 4, false}});
    ReadAccess first = read(lease, consumer(reader));
    ASSERT_EQ(first.waits().size(), 2u);
    EXPECT_EQ(first.waits()[0].fenceId, 77u);
    EXPECT_EQ(backend.payload(first.payload())->waits.size(), 2u);

    ReadBeginResult second = broker.beginRead(lease, consumer(reader));
    EXPECT_EQ(second.outcome, ReadOutcome::Busy);
    EXPECT_EQ(second.failure, ImageFailure::NativeAccessBusy);
    EXPECT_EQ(stat(BrokerStat::BusyReads), 1u);

    ASSERT_EQ(first.end(ImageReadRelease{}), ImageFailure::None);
    ReadAccess next = read(lease, consumer(reader));
    // The binary fence went with the first read; the timeline point and the reader's end stay.
    for (const FencePoint& wait : next.waits())
        EXPECT_FALSE(wait.binary);
    // The writer's timeline point 78 stays first in the list and the point from the first read's
    // end comes after it.
    EXPECT_EQ(next.waits().front().fenceId, 78u);
}

// A release is checked before it takes effect. The rows are a zero serial, another consumer,
// another device token, a Submitted release with its flag false, and a disposition outside the
// enum.
TEST_F(BrokerTest, ReleasesMustNameTheReadersOwnSubmission) {
    const std::uint64_t reader = addConsumer();
    VersionLease lease = publish(1, 1, 1);
    ReadAccess access = read(lease, consumer(reader));
    const ImageReadRelease misfits[] = {
        submitted(reader, 0),
        submitted(reader + 1, 3),
        submitted(reader, 3, CompositorToken + 1),
        ImageReadRelease{ReleaseDisposition::Submitted, {reader, CompositorToken, 3}, false},
        ImageReadRelease{static_cast<ReleaseDisposition>(9), {}, false},
    };
    for (const ImageReadRelease& release : misfits) {
        EXPECT_EQ(access.end(release), ImageFailure::InvalidDescriptor);
        // A refused release leaves the read open, so the caller can still end it correctly, as
        // happens after the loop.
        EXPECT_TRUE(access.open());
    }
    EXPECT_EQ(access.end(ImageReadRelease{}), ImageFailure::None);
    EXPECT_FALSE(access.open());
    EXPECT_EQ(backend.livePayloads(), 0u);
}

// The back end's payload must outlive the consumer's GPU work. The release waits under serial 5: a
// report of 4 is too low, and 6 frees it because a report covers the lower serials too.
TEST_F(BrokerTest, SubmittedReadsFreeTheirPayloadOnlyOnceTheConsumersWorkRetired) {
    const std::uint64_t reader = addConsumer();
    VersionLease lease = publish(1, 1, 1);
    ReadAccess access = read(lease, consumer(reader));
    const std::uint64_t payload = access.payload();
    ASSERT_EQ(broker.endRead(std::move(access), submitted(reader, 5)), ImageFailure::None);
    EXPECT_TRUE(backend.payload(payload).has_value());
    EXPECT_EQ(stat(BrokerStat::PendingReleases), 1u);

    // Token and serial match the pending release, but the id is the producer's. Retirement is
    // tracked by who reports, not by serial alone.
    broker.submissionRetired(producer, CompositorToken, 5); // a producer's report frees nothing
    EXPECT_EQ(stat(BrokerStat::PendingReleases), 1u);
    broker.submissionRetired(reader, CompositorToken, 4);
    EXPECT_TRUE(backend.payload(payload).has_value());
    broker.submissionRetired(reader, CompositorToken, 6);
    EXPECT_FALSE(backend.payload(payload).has_value());
    EXPECT_EQ(stat(BrokerStat::PendingReleases), 0u);

    // A serial already retired frees at once; the GL path is counted.
    ReadAccess late = read(lease, consumer(reader));
    ImageReadRelease gl = submitted(reader, 6);
    gl.disposition = ReleaseDisposition::SubmittedFromGl;
    // The consumer's retired serial is already 6, so a release naming 6 does not become pending.
    ASSERT_EQ(late.end(gl), ImageFailure::None);
    EXPECT_EQ(stat(BrokerStat::PendingReleases), 0u);
    EXPECT_EQ(stat(BrokerStat::GlReleases), 1u);
    EXPECT_EQ(backend.livePayloads(), 0u);
}

// When the back end cannot end the native access, the handle is closed all the same and the broker
// takes over the payload as pending.
TEST_F(BrokerTest, AReadEndedWithoutFencesStaysAPendingNativeAccess) {
    const std::uint64_t reader = addConsumer();
    VersionLease lease = publish(1, 1, 1);
    ReadAccess access = read(lease, consumer(reader));
    // The test back end derives the importer's value as ten times the payload id, which shows that
    // it came from the back end. Another consumer gets nothing.
    EXPECT_EQ(*broker.importerPayload(access, reader), access.payload() * 10);
    EXPECT_FALSE(broker.importerPayload(access, reader + 1).has_value());
    backend.setKnobs({.endFailure = ImageFailure::ImportFailed});
    EXPECT_EQ(access.end(ImageReadRelease{}), ImageFailure::ImportFailed);
    EXPECT_FALSE(access.open());
    EXPECT_EQ(stat(BrokerStat::ReadsEndedWithoutFences), 1u);
    EXPECT_EQ(stat(BrokerStat::PendingNativeAccesses), 1u);
    // One 16 by 16 image at 4 bytes a pixel makes 1024 bytes.
    EXPECT_EQ(stat(BrokerStat::PendingNativeBytes), 16u * 16u * 4u);
    // The slot is held: no overlapping read, and no reuse once the lease goes.
    EXPECT_EQ(broker.beginRead(lease, consumer(reader)).outcome, ReadOutcome::Busy);
    const std::uint64_t slot = lease.descriptor().slot;
    lease.reset();
    // Normally the next version would reuse the idle slot. Here it must get a different one, as
    // the old image may still be in use.
    EXPECT_NE(stage(image(1, 1, 2)).descriptor().slot, slot);
}

// The dependency runs from reader to writer here: reusing a slot must not overwrite an image that
// a finished read's GPU work still samples.
TEST_F(BrokerTest, AReadersBinaryEndFenceIsWaitedByTheNextWriter) {
    backend.setKnobs({.endWithBinaryFence = true});
    const std::uint64_t reader = addConsumer();
    VersionLease lease = publish(1, 1, 1);
    ReadAccess access = read(lease, consumer(reader));
    ASSERT_EQ(access.end(ImageReadRelease{}), ImageFailure::None);
    // The end fence now guards the backing (the only one this test allocates).
    const std::vector<FencePoint> guards = backend.dependencies(1);
    ASSERT_EQ(guards.size(), 1u);
    EXPECT_TRUE(guards[0].binary);
    // With the lease gone the slot is idle, the new stage takes it and receives the guard as a
    // wait.
    lease.reset();
    StagedVersion writer = stage(image(1, 1, 2));
    ASSERT_EQ(writer.waits().size(), 1u);
    EXPECT_TRUE(writer.waits()[0].binary);
}

// Points on one timeline fold into the largest value, while points on different timelines must all
// be kept. Dropping one to shorten the list would let a writer overtake a reader.
TEST_F(BrokerTest, TimelineListsMergeByHandleAndAreNotCapped) {
    const std::uint64_t reader = addConsumer();
    VersionLease lease = publish(1, 1, 1);
    {
        // Each reader's end brings its own timeline handle (the test back end uses one per consumer).
        ReadAccess access = read(lease, consumer(reader));
        ASSERT_EQ(access.end(ImageReadRelease{}), ImageFailure::None);
        ReadAccess again = read(lease, consumer(reader));
        ASSERT_EQ(again.end(ImageReadRelease{}), ImageFailure::None);
    }
    ReadAccess merged = read(lease, consumer(reader));
    EXPECT_EQ(merged.waits().size(), 1u); // one handle, the larger value
    merged.abandon();

    std::vector<std::uint64_t> readers;
    // Different consumers give different timeline handles at the test back end, so these ends
    // cannot merge.
    for (int i = 0; i < 70; ++i)
        readers.push_back(addConsumer());
    for (std::uint64_t id : readers) {
        ReadAccess access = read(lease, consumer(id));
        ASSERT_EQ(access.end(ImageReadRelease{}), ImageFailure::None);
    }
    // One handle from the first reader plus 70 more; the 65th to the 71st append are counted.
    EXPECT_EQ(stat(BrokerStat::LongTimelineLists), 7u);
    ReadAccess last = read(lease, consumer(reader));
    // The count of long lists is a statistic and not a limit: all 1 + 70 handles are still waited
    // on.
    EXPECT_EQ(last.waits().size(), 71u);
}

} // namespace
} // namespace rhi::test
