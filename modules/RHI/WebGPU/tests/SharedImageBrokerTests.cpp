// The broker's model, limits and registration, and staging and commit.

#include "SharedImageBrokerFixture.h"

#include <functional>

namespace rhi::test {
namespace {

// Producers and consumers share one numbering: producer 1, consumer 2, producer 3. The refused
// registration in between must not use up a number, or the consumer would get 3.
TEST_F(BrokerTest, IssuesProducerAndConsumerIdsFromOneCounterAndKeepsRefusalsOut) {
    TestBrokerBackend fresh;
    fresh.setKnobs({.missingRetains = 5});
    SharedImageBroker other(fresh, ImageBrokerLimits{});
    BrokerStats empty = other.stats();
    // Walks the whole array so that a counter that starts off zero shows up by its index. Entry 20
    // is the exception: the broker reports there what the back end says, the 5 set by the knob
    // above.
    for (std::size_t i = 0; i < BrokerStats::Count; ++i)
        EXPECT_EQ(empty.values[i], i == 20 ? 5u : 0u) << "entry " << i;

    EXPECT_EQ(other.registerProducer(), 1u);
    fresh.setKnobs({.registerFailure = ImageFailure::IncompatibleDevice});
    auto refused = other.registerConsumer(ConsumerRegistration{});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ImageFailure::IncompatibleDevice);
    // Each call passes a whole Knobs value whose unnamed members keep their defaults, so an empty
    // one asks for no failure and the same registration now succeeds.
    fresh.setKnobs({});
    auto consumerId = other.registerConsumer(ConsumerRegistration{});
    ASSERT_TRUE(consumerId.has_value());
    EXPECT_EQ(*consumerId, 2u);
    EXPECT_EQ(other.registerProducer(), 3u);
    EXPECT_EQ(other.stats()[BrokerStat::Consumers], 1u);
    EXPECT_EQ(other.stats()[BrokerStat::Producers], 2u);
    EXPECT_EQ(other.limits().maxCaptureSlotsPerRealm, 32u);
}

TEST_F(BrokerTest, RefusesBadStagesWithTheirCodesAndChangesNothing) {
    // Each row spoils one aspect of a descriptor that is otherwise accepted, so the expected code
    // can come from that change alone.
    struct Row {
        const char* name;
        // A std::function and not a function pointer, because the revoked producer row captures a
        // local variable.
        std::function<void(ImageDescriptor&)> change;
        SlotClass slotClass;
        ImageFailure expected;
    };
    // A second producer is revoked here, since image() names the fixture's own producer and the
    // other rows need that one alive.
    const std::uint64_t revoked = broker.registerProducer();
    broker.revokeDevice(revoked, ImageFailure::DeviceLost);
    // An empty size is refused for a capture only; an empty export is allowed and gets no backing.
    // The last row asks for (2^32 - 1)^2 texels of 4 bytes, nearly 2^66 bytes, which 64 bits
    // cannot hold, and must still be refused as over budget.
    const Row rows[] = {
        {"kind", [](ImageDescriptor& d) { d.kind = 2; }, SlotClass::Export, ImageFailure::InvalidDescriptor},
        {"realm 0", [](ImageDescriptor& d) { d.realm = 0; }, SlotClass::Export,
         ImageFailure::InvalidDescriptor},
        {"sequence 0", [](ImageDescriptor& d) { d.sequence = 0; }, SlotClass::Export,
         ImageFailure::InvalidDescriptor},
        {"alpha mode", [](ImageDescriptor& d) { d.alphaMode = 3; }, SlotClass::Export,
         ImageFailure::InvalidDescriptor},
        {"format", [](ImageDescriptor& d) { d.format = 2; }, SlotClass::Export,
         ImageFailure::InvalidDescriptor},
        {"colour space", [](ImageDescriptor& d) { d.colorSpace = 2; }, SlotClass::Export,
         ImageFailure::InvalidDescriptor},
        {"flag", [](ImageDescriptor& d) { d.flag = 2; }, SlotClass::Export, ImageFailure::InvalidDescriptor},
        {"producer usage", [](ImageDescriptor& d) { d.producerUsage = 16; }, SlotClass::Export,
         ImageFailure::UnsupportedUsage},
        {"consumer usage", [](ImageDescriptor& d) { d.consumerUsage = 31; }, SlotClass::Export,
         ImageFailure::UnsupportedUsage},
        {"unreadable", [](ImageDescriptor& d) { d.consumerUsage = 1 | 8; }, SlotClass::Export,
         ImageFailure::UnsupportedUsage},
        {"unknown producer", [](ImageDescriptor& d) { d.producer = 999; }, SlotClass::Export,
         ImageFailure::IncompatibleDevice},
        {"revoked producer", [&](ImageDescriptor& d) { d.producer = revoked; }, SlotClass::Export,
         ImageFailure::DeviceLost},
        {"empty capture", [](ImageDescriptor& d) { d.width = 0; }, SlotClass::Capture,
         ImageFailure::InvalidDescriptor},
        {"generation 0", [](ImageDescriptor& d) { d.generation = 0; }, SlotClass::Export,
         ImageFailure::StaleGeneration},
        {"too large", [](ImageDescriptor& d) { d.width = d.height = 0xFFFFFFFFu; }, SlotClass::Export,
         ImageFailure::BudgetExceeded},
    };
    for (const Row& row : rows) {
        // A new descriptor for each row, so that one row's damage does not carry over into the
        // next.
        ImageDescriptor d = image(1, 1, 1);
        row.change(d);
        auto staged = broker.stage(d, row.slotClass);
        ASSERT_FALSE(staged.has_value()) << row.name;
        EXPECT_EQ(staged.error(), row.expected) << row.name;
    }
    // No refused stage may leave a canvas, bytes or a backing behind. The one counter expected to
    // move here is the stale generation one, and just once, for the row with generation 0.
    EXPECT_EQ(stat(BrokerStat::Canvases), 0u);
    EXPECT_EQ(stat(BrokerStat::SlotBytes), 0u);
    EXPECT_EQ(stat(BrokerStat::StaleGenerationRefusals), 1u);
    EXPECT_EQ(backend.liveBackings(), 0u);
}

TEST_F(BrokerTest, ExportSequencesGrowOnlyWithCommits) {
    // Staging does not use up a sequence, so 5 can be staged twice. The first commit does: after
    // it a new export of the canvas needs a sequence above 5, and both a fresh stage and the other
    // handle with 5 are refused.
    StagedVersion first = stage(image(1, 1, 5));
    StagedVersion again = stage(image(1, 1, 5)); // nothing committed in between
    VersionLease lease = commit(std::move(first));
    auto refused = broker.stage(image(1, 1, 5), SlotClass::Export);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ImageFailure::InvalidDescriptor);
    // The second handle of the same sequence cannot commit any more; it stays staged.
    auto late = broker.commit(std::move(again), write(), {});
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), ImageFailure::InvalidDescriptor);
    // The std::move at the call is only a cast. A refused commit leaves the handle with the
    // caller, who still has to commit it or give it up.
    EXPECT_FALSE(again.empty());
    EXPECT_EQ(stat(BrokerStat::Commits), 1u);
}

TEST_F(BrokerTest, AFourthExportImageOfACanvasIsOverBudgetWhileThreeAreLeased) {
    VersionLease a = publish(1, 1, 1), b = publish(1, 1, 2), c = publish(1, 1, 3);
    EXPECT_EQ(stat(BrokerStat::SlotsWithBacking), 3u);
    auto fourth = broker.stage(image(1, 1, 4), SlotClass::Export);
    ASSERT_FALSE(fourth.has_value());
    EXPECT_EQ(fourth.error(), ImageFailure::BudgetExceeded);
    EXPECT_EQ(stat(BrokerStat::LimitRefusals), 1u);
    // Once a lease goes its slot is reused, not reallocated.
    const std::uint64_t slotOfA = a.descriptor().slot;
    a.reset();
    StagedVersion reused = stage(image(1, 1, 4));
    EXPECT_EQ(reused.descriptor().slot, slotOfA);
    // Still three backings: the fourth image took over the slot of the first without a new
    // allocation.
    EXPECT_EQ(backend.liveBackings(), 3u);
}

TEST_F(BrokerTest, TheRealmByteBudgetEvictsIdleSlotsAndRefusesWhenTheyAreHeld) {
    // 4096 x 4096 x 4 bytes is exactly the default budget.
    VersionLease big = commit(stage(image(1, 1, 1, 4096, 4096)));
    EXPECT_EQ(stat(BrokerStat::SlotBytes), 64u << 20);
    // 8 x 8 x 4 is only 256 bytes, but the realm has none left, and the big slot cannot be evicted
    // while its lease is held. The budget spans canvases: this is canvas 2, the big image is on
    // canvas 1.
    auto refused = broker.stage(image(2, 1, 1, 8, 8), SlotClass::Export);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), ImageFailure::BudgetExceeded);

    const std::uint64_t generation = broker.backingRetirementGeneration();
    const std::uint64_t bigSlot = big.descriptor().slot;
    big.reset();
    EXPECT_TRUE(broker.hasBacking(bigSlot)); // idle slot of a live canvas stays for reuse
    StagedVersion small = stage(image(2, 1, 1, 8, 8));
    EXPECT_FALSE(broker.hasBacking(bigSlot)); // evicted to make room
    // The generation moves by one for the one backing evicted, so a caller can notice a retirement
    // by comparing two readings.
    EXPECT_EQ(broker.backingRetirementGeneration(), generation + 1);
    EXPECT_EQ(backend.liveBackings(), 1u);

    // Lowering the budget applies to new stages. It does not take the backing from a version that
    // is already staged.
    broker.setMaxBytesPerRealm(0);
    auto none = broker.stage(image(3, 1, 1, 8, 8), SlotClass::Capture);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), ImageFailure::BudgetExceeded);
    EXPECT_NE(broker.nativeBacking(small), 0u); // the staged slot stays
}

TEST_F(BrokerTest, CaptureSlotsAreLimitedPerRealmAndFreedAsSoonAsIdle) {
    // The back end is declared before the broker that uses it, so it is destroyed after it.
    TestBrokerBackend own(brokerTestDevice());
    // The last limit, 2, is the number of capture slots a realm may have; the third capture below
    // runs into it.
    SharedImageBroker small(own, ImageBrokerLimits{3, 3, 64ull << 20, 2});
    const std::uint64_t maker = small.registerProducer();
    auto capture = [&](std::uint64_t canvas, std::uint64_t realm) {
        return small.stage(imageDescriptor(maker, realm, canvas, 1, 1), SlotClass::Capture);
    };
    auto first = capture(1, Realm);
    auto second = capture(2, Realm);
    ASSERT_TRUE(first.has_value() && second.has_value());
    auto third = capture(3, Realm);
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error(), ImageFailure::BudgetExceeded);
    // The staged version is a temporary that dies with this statement and frees its slot, which is
    // why the count below is 2 and not 3.
    EXPECT_TRUE(capture(3, Realm + 1).has_value()); // another realm has its own
    EXPECT_EQ(small.stats()[BrokerStat::CaptureSlotsWithBacking], 2u);

    auto lease = small.commit(std::move(*first), {maker, 1, 1}, {});
    ASSERT_TRUE(lease.has_value());
    lease->reset(); // a capture is never reused: its slot goes once nothing holds it
    EXPECT_EQ(small.stats()[BrokerStat::CaptureSlotsWithBacking], 1u);
    EXPECT_TRUE(capture(3, Realm).has_value());
    EXPECT_TRUE(own.misuse().empty());
}

TEST_F(BrokerTest, ZeroSizeExportsHaveNoBackingAndOthersARealOne) {
    StagedVersion empty = stage(image(1, 1, 1, 0, 0));
    // Slot 0 and backing 0 both mean that there is none, so an empty export costs no allocation.
    EXPECT_EQ(empty.descriptor().slot, 0u);
    EXPECT_EQ(broker.nativeBacking(empty), 0u);
    EXPECT_EQ(backend.liveBackings(), 0u);

    StagedVersion real = stage(image(2, 1, 1, 32, 8));
    EXPECT_NE(real.descriptor().slot, 0u);
    const std::uint64_t backing = broker.nativeBacking(real);
    ASSERT_NE(backing, 0u);
#if TOVARIN_BROKER_TEST_DEVICE
    wgpu::Texture texture = backend.texture(backing);
    ASSERT_TRUE(texture);
    EXPECT_EQ(wgpuTextureGetWidth(texture.get()), 32u);
    EXPECT_EQ(wgpuTextureGetHeight(texture.get()), 8u);
#endif
    TestBrokerBackend otherBackend;
    SharedImageBroker other(otherBackend, ImageBrokerLimits{});
    // A staged version belongs to the broker that made it. Another broker reports no backing for
    // it and refuses to commit it, even if its own ids happen to have the same numbers.
    EXPECT_EQ(other.nativeBacking(real), 0u);
    auto foreign = other.commit(std::move(real), write(), {});
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error(), ImageFailure::InvalidDescriptor);
}

TEST_F(BrokerTest, AllocationFailuresPassThroughAndAZeroBackingIsAProducerFailure) {
    backend.setKnobs({.allocateFailure = ImageFailure::ImportFailed});
    auto failed = broker.stage(image(1, 1, 1), SlotClass::Export);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), ImageFailure::ImportFailed);
    // Here the allocation succeeds but yields id 0. As 0 stands for no backing, the broker has to
    // turn it into a failure and not hand out a slot without an image.
    backend.setKnobs({.allocateZero = true});
    auto zero = broker.stage(image(1, 1, 1), SlotClass::Export);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error(), ImageFailure::ProducerFailed);
    EXPECT_EQ(stat(BrokerStat::Canvases), 0u);
}

TEST_F(BrokerTest, CommitChecksTheSubmitterAndTheProducer) {
    StagedVersion staged = stage(image(1, 1, 1));
    auto wrongOwner = broker.commit(std::move(staged), SubmissionIdentity{producer + 100, 1, 1}, {});
    ASSERT_FALSE(wrongOwner.has_value());
    EXPECT_EQ(wrongOwner.error(), ImageFailure::InvalidDescriptor);
    // The refusal must leave the handle usable, because the next commit uses it again.
    ASSERT_FALSE(staged.empty());

    broker.revokeDevice(producer, ImageFailure::DeviceLost);
    // The producer was alive when this was staged, so the device has to be checked again at
    // commit. The error is the reason that was given to revokeDevice.
    auto lost = broker.commit(std::move(staged), write(), {});
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error(), ImageFailure::DeviceLost);
    auto later = broker.stage(image(1, 1, 2), SlotClass::Export);
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error(), ImageFailure::DeviceLost);
}

TEST_F(BrokerTest, CommitRecordsBinaryFencesAndSendsTheBackingsDependencies) {
    backend.setKnobs({.concurrentReads = true});
    StagedVersion staged = stage(image(1, 1, 1));
    const std::uint64_t backing = broker.nativeBacking(staged);
    // Fence 5 is binary and listed twice, fence 6 is a timeline point at value 9. That gives two
    // binary entries under concurrent reads, one of them a duplicate, while the back end is sent
    // all three in the order given.
    VersionLease lease = commit(std::move(staged), {{5, 1, true}, {6, 9, false}, {5, 1, true}});
    EXPECT_EQ(stat(BrokerStat::BinaryFencesWithConcurrentReads), 2u);
    EXPECT_EQ(stat(BrokerStat::DuplicateBinaryFences), 1u);
    EXPECT_EQ(stat(BrokerStat::BinaryFenceRecords), 2u);
    const std::vector<FencePoint> sent = backend.dependencies(backing);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].fenceId, 6u);
    EXPECT_EQ(sent[1].value, 9u);
    // An unchanged list is not sent again.
    const std::uint64_t updates = backend.dependencyUpdates();
    broker.cleanupAllForTesting();
    EXPECT_EQ(backend.dependencyUpdates(), updates);
}

// Giving a staged version up tells the broker how far the producer got.
TEST_F(BrokerTest, GivingUpDecidesWhetherTheSlotsFencesStayTrusted) {
    // Ends each read with a binary fence in place of a timeline point. A binary fence can be
    // waited on only once, so it matters who holds it when a write is given up.
    backend.setKnobs({.endWithBinaryFence = true});
    const std::uint64_t reader = addConsumer();
    // A reader leaves a binary end fence on the slot; the next writer of the slot takes it.
    auto leaveBinaryFence = [&](std::uint64_t sequence) {
        VersionLease lease = publish(1, 1, sequence);
        ReadAccess access = read(lease, consumer(reader));
        EXPECT_EQ(access.end(ImageReadRelease{}), ImageFailure::None);
        // The slot number is copied out before the access and the lease are destroyed on return,
        // which leaves the slot idle for the next writer.
        return lease.descriptor().slot;
    };
    const std::uint64_t slot = leaveBinaryFence(1);
    StagedVersion writer = stage(image(1, 1, 2));
    ASSERT_EQ(writer.descriptor().slot, slot);
    ASSERT_EQ(writer.waits().size(), 1u);
    const FencePoint taken = writer.waits()[0];
    EXPECT_TRUE(taken.binary);

    // The producer never waited: the fence goes back to the slot for the next writer.
    broker.failUnsubmitted(std::move(writer));
    EXPECT_TRUE(writer.empty());
    StagedVersion retry = stage(image(1, 1, 3));
    ASSERT_EQ(retry.descriptor().slot, slot);
    ASSERT_EQ(retry.waits().size(), 1u);
    // The same fence id shows that the fence was handed back, neither dropped nor replaced.
    EXPECT_EQ(retry.waits()[0].fenceId, taken.fenceId);

    // Cancelled after taking it: the slot can no longer be ordered, so it is never reused or read.
    retry.cancel();
    EXPECT_EQ(stat(BrokerStat::AbandonedBinaryStages), 1u);
    StagedVersion elsewhere = stage(image(1, 1, 4));
    EXPECT_NE(elsewhere.descriptor().slot, slot);
    // The producer did submit this write, as its submission 9, but the work may still be running.
    // It counts as proven only once submissionRetired reports 9 for this producer.
    broker.failSubmitted(std::move(elsewhere), write(9));
    EXPECT_EQ(stat(BrokerStat::FailedSubmittedStages), 1u);
    EXPECT_FALSE(broker.producerSubmissionProven(write(9)));
    broker.submissionRetired(producer, 1, 9);
    EXPECT_TRUE(broker.producerSubmissionProven(write(9)));
}

} // namespace
} // namespace rhi::test
