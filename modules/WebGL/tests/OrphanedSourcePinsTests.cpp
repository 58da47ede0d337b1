// The process-wide table of orphaned texture-source pins: its fixed slots, retention counted once,
// retries per broker and the throttle after a failed revocation.

#include "FakeSourceBroker.h"
#include "tovarin/webgl/source/OrphanedSourcePins.h"
#include "tovarin/webgl/TextureSource.h"

#include <gtest/gtest.h>
#include <vector>

namespace tovarin::webgl {
namespace {

using Clock = std::chrono::steady_clock;

// Checks how the shared pin table hands out slots, counts retained pins and retries their
// revocation, using a fake broker that counts calls and can fail, throw or succeed. A state is
// reserved first, may then be retained, and leaves the table by release or a successful retry. The
// table is one process-wide instance, so the fixture releases what each test reserved, and tests
// move its clock by changing `now` instead of sleeping.
class OrphanedPins : public ::testing::Test {
protected:
    OrphanedPins() { pins.setClockForTesting([this] { return now; }); }
    ~OrphanedPins() override {
        // Some states are already out of the table here, so release has to accept a state that
        // holds no slot.
        for (const auto& state : states) {
            pins.release(state);
        }
        // The installed clock captures `this`, and the table outlives the fixture; left in place,
        // it would read a destroyed `now`.
        pins.setClockForTesting({});
    }
    std::shared_ptr<GpuUploadState> pinned(const std::shared_ptr<test::FakeSourceBroker>& broker,
                                           std::uint64_t consumer) {
        auto state = std::make_shared<GpuUploadState>();
        state->broker = broker;
        state->consumer = consumer;
        state->counters = counters;
        EXPECT_TRUE(pins.reserve(state));
        states.push_back(state);
        return state;
    }

    OrphanedSourcePins& pins = OrphanedSourcePins::instance();
    std::shared_ptr<SourceTransportCounters> counters = std::make_shared<SourceTransportCounters>();
    std::vector<std::shared_ptr<GpuUploadState>> states;
    Clock::time_point now = Clock::now();
};

TEST_F(OrphanedPins, TheTableHoldsExactlyItsSlots) {
    auto broker = std::make_shared<test::FakeSourceBroker>();
    for (std::size_t i = 0; i < OrphanedSourcePins::kSlots; ++i) {
        pinned(broker, i + 1);
    }
    auto late = std::make_shared<GpuUploadState>();
    // Not added to `states` yet, as it holds no slot until the second reserve succeeds.
    EXPECT_FALSE(pins.reserve(late));
    pins.retain(states[7]); // reserved and retained slots count alike
    EXPECT_EQ(pins.slotsInUseForTesting(), OrphanedSourcePins::kSlots);
    pins.release(states[3]);
    EXPECT_TRUE(pins.reserve(late));
    states.push_back(late);
    for (const auto& state : states) {
        pins.release(state);
    }
    EXPECT_EQ(pins.slotsInUseForTesting(), 0u);
    EXPECT_FALSE(pins.hasRetained(broker.get()));
}

// A failed revocation is counted once and tried again no sooner than 100 ms later.
TEST_F(OrphanedPins, AFailedRevocationWaitsBeforeTheNextTry) {
    auto broker = std::make_shared<test::FakeSourceBroker>();
    const auto state = pinned(broker, 5);
    pins.retain(state);
    // Retaining the same state twice must not make its failures count twice.
    pins.retain(state);
    EXPECT_TRUE(pins.hasRetained(broker.get()));

    EXPECT_TRUE(pins.retry(broker.get(), true));
    EXPECT_EQ(broker->revocations, 1);
    EXPECT_TRUE(pins.retry(broker.get(), true)); // not due
    EXPECT_EQ(broker->revocations, 1);
    now += std::chrono::milliseconds(99);
    EXPECT_TRUE(pins.retry(broker.get(), true));
    EXPECT_EQ(broker->revocations, 1);
    // 99 + 1 ms reaches exactly 100 ms, so the boundary itself is already due.
    now += std::chrono::milliseconds(1);
    // A throwing broker counts as a failed try: the pin stays and the exception does not leave
    // retry.
    broker->throws = true;
    EXPECT_TRUE(pins.retry(broker.get(), true));
    EXPECT_EQ(broker->revocations, 2);
    EXPECT_EQ(counters->sourceCleanupFailures.load(), 1u); // once per slot

    broker->throws = false;
    broker->succeed = true;
    // The clock has not moved since the last failure, so a throttled call would skip this pin.
    // False means the broker has no retained pin left.
    EXPECT_FALSE(pins.retry(broker.get(), false)); // unthrottled: tried at once
    EXPECT_EQ(broker->revocations, 3);
    EXPECT_TRUE(state->revoked.load());
    EXPECT_FALSE(pins.hasRetained(broker.get()));
    EXPECT_EQ(pins.slotsInUseForTesting(), 0u);
}

TEST_F(OrphanedPins, ARetryForOneBrokerLeavesTheOthersPins) {
    auto a = std::make_shared<test::FakeSourceBroker>();
    auto b = std::make_shared<test::FakeSourceBroker>();
    a->succeed = true;
    b->succeed = true;
    pins.retain(pinned(a, 1));
    pins.retain(pinned(b, 2));
    // Reserved but never retained, so retries must pass over it: a's count stops at 1 although a
    // holds two slots.
    const auto unretained = pinned(a, 3);
    EXPECT_FALSE(pins.retry(a.get(), false));
    EXPECT_EQ(a->revocations, 1);
    EXPECT_EQ(b->revocations, 0);
    EXPECT_TRUE(pins.hasRetained(b.get()));
    EXPECT_EQ(pins.slotsInUseForTesting(), 2u); // b's retained pin and a's reserved one
    EXPECT_FALSE(pins.retry(a.get(), true));    // nothing of a's left
    // A null broker retries the retained pins of every broker, which takes b's count from 0 to 1.
    EXPECT_FALSE(retryOrphanedSourcePins(nullptr));
    EXPECT_EQ(b->revocations, 1);
    EXPECT_FALSE(unretained->revoked.load());
}

} // namespace
} // namespace tovarin::webgl
