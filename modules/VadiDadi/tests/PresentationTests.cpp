#include "tovarin/game_host/DisplayEdges.h"
#include "tovarin/game_host/GuestCompletions.h"
#include "tovarin/game_host/VadiDadi.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovarin::game_host {
namespace {

TEST(FailureCopy, TextsAndRestartabilityByStage) {
    struct Case {
        VadiDadiFailureStage stage;
        const char* name;
        bool restartable;
    };
    for (const Case& c : {Case{VadiDadiFailureStage::Preparation, "preparation", false},
                          Case{VadiDadiFailureStage::WarmUp, "warm-up", false},
                          Case{VadiDadiFailureStage::ModuleInstallation, "module-installation", true},
                          Case{VadiDadiFailureStage::Boot, "boot", true},
                          Case{VadiDadiFailureStage::Presentation, "presentation", true},
                          Case{static_cast<VadiDadiFailureStage>(9), "unknown", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureStageName(c.stage), c.name);
        const FailureFrameCopy copy = failureFrameCopy(VadiDadiFailure{c.stage, "x", {}, {}, {}});
        EXPECT_EQ(copy.title, "Something went wrong");
        EXPECT_EQ(copy.restartable, c.restartable);
        EXPECT_EQ(copy.message, c.restartable ? "The game hit a problem and had to stop."
                                              : "The game hit a problem and had to stop.\n\nPlease relaunch the player.");
    }
}

TEST(StartupHooks, EpochGuardDropsCallsOfOtherIncarnations) {
    std::optional<GuestRealmEpoch> current = GuestRealmEpoch{3, 7};
    int settled = 0;
    std::string failure;
    GuestStartupHooks hooks;
    hooks.onStartupSettled = [&] { ++settled; };
    hooks.onStartupFailed = [&](std::string text) { failure = std::move(text); };
    const GuestStartupHooks guarded =
        detail::epochGuardedGuestStartupHooks([&] { return current; }, GuestRealmEpoch{3, 7}, hooks);
    guarded.onStartupSettled();
    guarded.onStartupFailed("rejected: boom");
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(failure, "rejected: boom");
    current = GuestRealmEpoch{3, 8};
    guarded.onStartupSettled();
    current.reset();
    guarded.onStartupSettled();
    EXPECT_EQ(settled, 1);
    guarded.onFirstPresentable(); // empty hook: nothing happens
}

TEST(DisplayEdges, MappingOfDisplayTargetsToHostTime) {
    EXPECT_EQ(mapDisplayTargetToHostNanoseconds(1.0, 1.5, 0), std::optional<std::uint64_t>(500'000'000));
    EXPECT_EQ(mapDisplayTargetToHostNanoseconds(2.0, 1.0, 999'999'999), std::nullopt);
    EXPECT_EQ(mapDisplayTargetToHostNanoseconds(2.0, 1.0, 1'000'000'001), std::optional<std::uint64_t>(1));
    EXPECT_EQ(mapDisplayTargetToHostNanoseconds(std::nan(""), 1.0, 5), std::nullopt);
    EXPECT_EQ(mapDisplayTargetToHostNanoseconds(0.0, 1e12, 0), std::nullopt);
}

TEST(DisplayEdges, PublisherRefusesBadOrOldEdgesAndDetachedPortAnswersZero) {
    auto port = std::make_shared<ProviderDisplayEdgePort>(nullptr);
    HostDisplayEdgePublisher publisher(port);
    EXPECT_FALSE(publisher.available());
    EXPECT_EQ(publisher.offer({1, 1.0}), 0);
    EXPECT_EQ(port->availability(), 0);
    EXPECT_EQ(port->reset(HostDisplayEdgeResetReason::Unspecified), 0);

    struct Port final : HostDisplayEdgePort {
        std::vector<std::uint64_t> offered;
        std::uint8_t availability() const override { return kDisplayEdgesAccepted; }
        std::uint8_t offer(HostDisplayEdge edge) override {
            offered.push_back(edge.sequence);
            return 1;
        }
        std::uint8_t reset(HostDisplayEdgeResetReason) override { return 1; }
    };
    auto accepting = std::make_shared<Port>();
    HostDisplayEdgePublisher live(accepting);
    EXPECT_TRUE(live.available());
    EXPECT_EQ(live.offer({0, 1.0}), 0);
    EXPECT_EQ(live.offer({1, 0.0}), 0);
    EXPECT_EQ(live.offer({1, std::numeric_limits<double>::infinity()}), 0);
    EXPECT_EQ(live.offer({2, 1.0}), 1);
    EXPECT_EQ(live.offer({2, 1.1}), 0);
    EXPECT_EQ(live.offer({1, 1.2}), 0);
    EXPECT_EQ(live.reset(HostDisplayEdgeResetReason::Unspecified), 1);
    EXPECT_EQ(live.offer({1, 1.3}), 1);
    EXPECT_EQ(accepting->offered, (std::vector<std::uint64_t>{2, 1}));
}

TEST(DisplayEdges, LatchDropsAFrameCompletedForAnotherEdge) {
    CompletedFramePresentationLatch latch;
    EXPECT_EQ(latch.selectAtDisplayEdge(1).kind, 0);
    EXPECT_FALSE(latch.publishCompleted({11, {}}, 7));
    EXPECT_EQ(latch.publishCompleted({12, {}}, 7), std::optional<std::uint64_t>(11));
    EXPECT_EQ(latch.offerDisplayEdge(), 1u);
    const auto dropped = latch.selectAtDisplayEdge(8);
    EXPECT_EQ(dropped.kind, 2);
    EXPECT_EQ(dropped.droppedGuestFrameId, 12u);
    EXPECT_FALSE(latch.hasPendingDisplayEdge()); // nothing was ever current: released

    latch.publishCompleted({13, {}}, 2);
    EXPECT_EQ(latch.offerDisplayEdge(), 2u);
    auto chosen = latch.selectAtDisplayEdge(2);
    EXPECT_EQ(chosen.kind, 1);
    EXPECT_EQ(chosen.currentGuestFrameId, 13u);
    EXPECT_TRUE(chosen.frame.has_value());
    EXPECT_EQ(latch.selectAtDisplayEdge(2).kind, 0); // one edge selected at a time
    EXPECT_EQ(latch.completeSelectedEdge(), 2u);
    EXPECT_EQ(latch.completeSelectedEdge(), 0u);
}

TEST(GuestCompletions, DrainStopsAtSixtyFourRoundsAtEmptyAndOnError) {
    int rounds = 0;
    auto now = std::chrono::steady_clock::now();
    GuestCompletionDrainHooks hooks{[] {}, [&]() -> std::size_t { return ++rounds, 1; }, [] { return false; },
                                    [&] { return now; }};
    GuestCompletionDrainResult result = drainReadyGuestCompletions(hooks, std::chrono::microseconds(2000));
    EXPECT_EQ(result.drained, 64u);
    EXPECT_TRUE(result.budgetExhausted);

    hooks.drain = [] { return std::size_t{0}; };
    result = drainReadyGuestCompletions(hooks, std::chrono::microseconds(2000));
    EXPECT_EQ(result.drained, 0u);
    EXPECT_FALSE(result.budgetExhausted);

    hooks.drain = []() -> std::size_t { throw std::runtime_error("completion threw"); };
    result = drainReadyGuestCompletions(hooks, std::chrono::microseconds(2000));
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.firstError, "completion threw");

    // The time budget: the clock moves 1 ms a round.
    rounds = 0;
    hooks.drain = [&]() -> std::size_t { return ++rounds, 2; };
    hooks.now = [&] { return now += std::chrono::milliseconds(1); };
    result = drainReadyGuestCompletions(hooks, std::chrono::microseconds(2000));
    EXPECT_TRUE(result.budgetExhausted);
    EXPECT_EQ(result.drained, 4u);

    hooks.shouldStop = [] { return true; };
    EXPECT_EQ(drainReadyGuestCompletions(hooks, std::chrono::microseconds(2000)).drained, 0u);
}

TEST(GuestCompletions, PausedInputKeepsOnlyNeutralConnectionChanges) {
    std::vector<os::InputEvent> events;
    os::StandardGamepadRecord connect;
    connect.kind = os::StandardGamepadRecordKind::Connected;
    connect.id = "pad";
    connect.index = 2;
    connect.axes[0] = 0.9;
    connect.buttons[0].pressed = true;
    os::StandardGamepadRecord state = connect;
    state.kind = os::StandardGamepadRecordKind::Snapshot;
    os::StandardGamepadRecord gone = connect;
    gone.kind = os::StandardGamepadRecordKind::Disconnected;
    gone.connected = false;
    events.emplace_back(connect);
    events.emplace_back(os::KeyboardEvent{});
    events.emplace_back(state);
    events.emplace_back(gone);
    retainGamepadConnectionEvents(events);
    ASSERT_EQ(events.size(), 2u);
    const auto& first = std::get<os::StandardGamepadRecord>(events[0]);
    EXPECT_EQ(first.kind, os::StandardGamepadRecordKind::Connected);
    EXPECT_EQ(first.index, 2u);
    EXPECT_EQ(first.id, "pad");
    EXPECT_EQ(first.axes[0], 0.0);
    EXPECT_FALSE(first.buttons[0].pressed);
    EXPECT_EQ(std::get<os::StandardGamepadRecord>(events[1]).kind, os::StandardGamepadRecordKind::Disconnected);
}

} // namespace
} // namespace tovarin::game_host
