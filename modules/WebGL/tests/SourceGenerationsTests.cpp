// Source generations of a context against a fake broker: numbering, registration on the GL side,
// revocation once after a loss, and the block after a failed registration.

#include "FakeSourceBroker.h"
#include "tovarin/webgl/source/SourceGenerations.h"
#include "tovarin/webgl/TextureSource.h"

#include <gtest/gtest.h>

namespace tovarin::webgl {
namespace {

// What a context's session and GL side answer, as the dispatch would report them.
struct FakeContext {
    // The hooks read these fields at call time, so a test changes them between calls and the state
    // sees the new answer at its next call.
    bool lost = false;
    std::uint64_t cancellation = 1;
    std::uint64_t quarantined = 0;
    std::uint64_t glGeneration = 0;
    // Counts of the calls made back into the context. Tests compare them to show that a step ran
    // once, or not at all.
    int polls = 0;
    int retirements = 0;
    int glCalls = 0;

    // Every hook that is set here captures this, so the context must stay at its address and
    // outlive each state built from its hooks. The tests declare the context before the state,
    // which destroys the state first.
    SourceGenerationHooks hooks() {
        SourceGenerationHooks h;
        h.contextLost = [this] { return lost; };
        h.cancellationGeneration = [this] { return cancellation; };
        // The work runs at once on the calling thread, so its effects can be checked as soon as
        // startSourceGeneration returns.
        h.onGlThread = [this](const std::function<void(GuestGlSession*)>& work) {
            ++glCalls;
            // The fake factory never reads the session.
            work(reinterpret_cast<GuestGlSession*>(this));
        };
        h.publishGeneration = [this](std::uint64_t generation) { glGeneration = generation; };
        h.installRetirementPoll = [this] { ++polls; };
        h.retireSourcePins = [this] { ++retirements; };
        h.lastQuarantinedConsumer = [this] { return quarantined; };
        return h;
    }
};

class SourceGenerations : public ::testing::Test {
protected:
    // Builds a new transport on each call, but all of them share the fixture's driver and broker
    // list. The factory reads makeBrokers when it is called, so one transport can refuse first and
    // succeed later.
    std::shared_ptr<const SourceTransport> transport() {
        auto t = std::make_shared<SourceTransport>();
        t->brokerFactory = [this](GuestGlSession&, std::uint64_t generation) -> std::shared_ptr<SourceReadBroker> {
            // Recorded before the refusal below, so the size of the list counts attempts and not
            // brokers made.
            factoryGenerations.push_back(generation);
            if (!makeBrokers) {
                return nullptr;
            }
            auto broker = std::make_shared<test::FakeSourceBroker>();
            // Consumers run 500, 501 and so on in the order the brokers are made, far from the
            // small generation numbers, so a mix-up of the two would show.
            broker->consumerToGive = nextConsumer++;
            broker->realmEpoch = 77;
            // The fixture keeps a share of each broker, so a test can still read its counters
            // after the state has dropped it.
            brokers.push_back(broker);
            return broker;
        };
        t->copier = std::make_shared<test::IdleCopier>();
        t->syncDriver = driver;
        return t;
    }

    std::shared_ptr<test::RecordingSyncDriver> driver = std::make_shared<test::RecordingSyncDriver>();
    std::shared_ptr<SourceTransportCounters> counters = std::make_shared<SourceTransportCounters>();
    std::vector<std::shared_ptr<test::FakeSourceBroker>> brokers;
    std::vector<std::uint64_t> factoryGenerations;
    bool makeBrokers = true;
    std::uint64_t nextConsumer = 500;
};

// Numbers come from one counter of the process: the first is 1.
TEST_F(SourceGenerations, NumbersAreUniqueInTheProcessFromOne) {
    FakeContext a;
    FakeContext b;
    // A null retirement record is accepted; the loss test below passes a real one.
    SourceGenerationState first(a.hooks(), nullptr, counters);
    SourceGenerationState second(b.hooks(), nullptr, counters);
    first.startSourceGeneration(transport());
    second.startSourceGeneration(transport());
    // The exact values 1 and 2 hold only while nothing earlier in the process has started a
    // generation, so this test has to stay ahead of the others. Later tests compare numbers
    // relatively.
    EXPECT_EQ(first.generation(), 1u);
    EXPECT_EQ(second.generation(), 2u);
    EXPECT_EQ(a.glGeneration, 1u);
    EXPECT_EQ(b.glGeneration, 2u);
    EXPECT_EQ(first.consumer(), 500u);
    // Both contexts share one driver, so it sees the generations of both, in the order they were
    // started.
    EXPECT_EQ(driver->published, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(a.retirements, 1);
}

TEST_F(SourceGenerations, ALossRevokesTheConsumerOnceAndTheNextUploadRegistersAgain) {
    FakeContext context;
    // The test and the state each own this record. When its epochs retire depends on which of them
    // lets go last.
    auto retirement = std::make_shared<SourceRealmRetirement>();
    SourceGenerationState state(context.hooks(), retirement, counters);
    const auto t = transport();
    state.startSourceGeneration(t);
    const std::uint64_t generation = state.generation();
    ASSERT_NE(state.consumer(), 0u);
    EXPECT_EQ(state.epoch()->value(), SourceEpochState::kOpen);

    state.observeSourceLoss(true); // nothing changed
    EXPECT_EQ(brokers[0]->revocations, 0);
    context.lost = true;
    // A real loss moves the cancellation generation as well as the flag. The tests further down
    // change the generation alone and still get the consumer dropped.
    context.cancellation = 2;
    state.observeSourceLoss(true);
    // The repeat sees the same loss with the consumer already given up, so the count of
    // revocations must stay at 1.
    state.observeSourceLoss(true);
    EXPECT_EQ(brokers[0]->revocations, 1);
    EXPECT_EQ(state.consumer(), 0u);
    EXPECT_EQ(state.transport(), nullptr);
    EXPECT_EQ(state.broker(), brokers[0]); // kept until replaced
    state.startSourceGeneration(t);        // lost: nothing
    // Still one broker: the start on a lost context returned before it reached the factory.
    EXPECT_EQ(brokers.size(), 1u);

    context.lost = false;
    state.startSourceGeneration(t);
    // Only growth is checked, because the counter belongs to the whole process and its exact value
    // depends on the tests that ran before.
    EXPECT_GT(state.generation(), generation);
    EXPECT_EQ(state.consumer(), 501u);
    EXPECT_EQ(state.broker(), brokers[1]);
    EXPECT_EQ(context.polls, 1); // installed once
    // The revoked broker stays in the record beside its successor, since its realm epoch has still
    // to be retired.
    EXPECT_EQ(retirement->brokerList().size(), 2u);
    // The realm's epochs retire when its last owner lets the record go.
    retirement.reset();
    // Nothing has retired yet, because the state still owns the record after the test let go of
    // its share.
    EXPECT_TRUE(brokers[0]->retiredEpochs.empty());
    // Assigning a fresh state drops the last share of the record. That retires epoch 77 at both
    // brokers, the revoked one included.
    state = SourceGenerationState(context.hooks(), nullptr, counters);
    EXPECT_EQ(brokers[0]->retiredEpochs, std::vector<std::uint64_t>{77});
    EXPECT_EQ(brokers[1]->retiredEpochs, std::vector<std::uint64_t>{77});
}

TEST_F(SourceGenerations, AQuarantinedConsumerIsNotRevokedAgain) {
    FakeContext context;
    SourceGenerationState state(context.hooks(), nullptr, counters);
    state.startSourceGeneration(transport());
    // Naming the current consumer as the last quarantined one, before the loss is observed, is
    // what makes the state skip the revocation. The consumer is still cleared to 0.
    context.quarantined = state.consumer();
    context.cancellation = 2;
    state.observeSourceLoss(true);
    EXPECT_EQ(brokers[0]->revocations, 0);
    EXPECT_EQ(state.consumer(), 0u);
}

TEST_F(SourceGenerations, ARevocationThatThrowsIsCounted) {
    FakeContext context;
    SourceGenerationState state(context.hooks(), nullptr, counters);
    state.startSourceGeneration(transport());
    // Set after the registration, so that only the revocation meets the exception.
    brokers[0]->throws = true;
    context.cancellation = 2;
    state.observeSourceLoss(true);
    // The exception does not leave observeSourceLoss. It shows only in the counters that the test
    // shares with the state.
    EXPECT_EQ(counters->sourceCleanupFailures.load(), 1u);
}

// Without a broker the GPU road stays shut until the session's cancellation generation changes.
TEST_F(SourceGenerations, AFailedRegistrationBlocksUntilTheNextCancellation) {
    FakeContext context;
    SourceGenerationState state(context.hooks(), nullptr, counters);
    makeBrokers = false;
    const auto t = transport();
    state.startSourceGeneration(t);
    EXPECT_TRUE(state.blocked());
    EXPECT_EQ(state.consumer(), 0u);
    // A failed registration publishes no generation to the GL side, which keeps its initial 0.
    EXPECT_EQ(context.glGeneration, 0u);
    state.startSourceGeneration(t);
    // The second start was stopped by the block before the factory, so only the first attempt is
    // on the list.
    EXPECT_EQ(factoryGenerations.size(), 1u);

    makeBrokers = true;
    state.observeSourceLoss(true); // same cancellation generation, not lost: still blocked
    state.startSourceGeneration(t);
    EXPECT_EQ(factoryGenerations.size(), 1u);
    context.cancellation = 2;
    state.observeSourceLoss(true);
    EXPECT_FALSE(state.blocked());
    state.startSourceGeneration(t);
    // Two attempts in all: the refused one and this one, which the new cancellation generation let
    // through.
    EXPECT_EQ(factoryGenerations.size(), 2u);
    EXPECT_NE(state.consumer(), 0u);

    // A transport without a copier is no GPU road at all.
    auto partial = std::make_shared<SourceTransport>(*t);
    // Resetting the pointer in the copy leaves the copier of t in place.
    partial->copier.reset();
    context.cancellation = 3;
    state.observeSourceLoss(false);
    state.startSourceGeneration(partial);
    // The broker factory is present in this transport, yet it is not asked: the missing copier is
    // noticed first.
    EXPECT_EQ(factoryGenerations.size(), 2u);
}

} // namespace
} // namespace tovarin::webgl
