// Context and device state: resume tickets over an asynchronous start, the stall takeover of a
// full command ring (render thread frozen, or session paused), and the game host's device
// supervisor driving the engine's hold, health and recovery.

#include "tovarin/audio/AudioWebCore.h"
#include "tovarin/game_host/AudioDeviceSupervisor.h"

#include <gtest/gtest.h>

#include <vector>

#include <atomic>

namespace audio::web {
namespace {

// A device whose start stays pending until the test completes it, and whose callback never runs
// (a frozen render thread). Health is set by the test.
class FrozenDevice final : public AudioWebBackend {
public:
    std::atomic<StartState> pending{StartState::pending};
    bool healthyFlag = true;
    int starts = 0;

    std::uint32_t channels() const override { return 2; }
    double sampleRate() const override { return 48000; }
    bool pullDriven() const override { return false; }
    os::Expected<void, std::string> start(RenderCallback, void*) override {
        ++starts;
        return {};
    }
    StartStatus beginStart(RenderCallback, void*, std::function<void()>) override {
        ++starts;
        return {pending.load(), {}};
    }
    StartPoll pollStart() const override { return {pending.load(), nullptr}; }
    void stop() noexcept override {}
    bool healthy() const override { return healthyFlag; }
};

struct Made {
    AudioWebCore core;
    FrozenDevice* device;
};

Made make(std::uint64_t commands = 2048) {
    auto owned = std::make_unique<FrozenDevice>();
    FrozenDevice* device = owned.get();
    AudioWebCoreOptions options;
    options.commandCapacity = commands;
    return {std::move(AudioWebCore::create(std::move(owned), options)).value(), device};
}

TEST(AudioContextState, ResumeTicketsOverAPendingStart) {
    auto [core, device] = make();
    auto first = core.beginResume();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->pending);
    auto second = core.beginResume();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(core.resume().error().message, "The audio device is already being opened");
    EXPECT_FALSE(core.pollResume().has_value());
    device->pending = StartState::started;
    auto outcome = core.pollResume();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->id, first->id);
    EXPECT_TRUE(outcome->result.has_value());
    EXPECT_EQ(core.state(), ContextState::Running);

    // A suspend while a start is pending settles the ticket and leaves the context suspended.
    ASSERT_TRUE(core.suspend().has_value());
    device->pending = StartState::pending;
    auto third = core.beginResume();
    ASSERT_TRUE(third.has_value() && third->pending);
    ASSERT_TRUE(core.suspend().has_value());
    EXPECT_EQ(core.state(), ContextState::Suspended);
    auto settled = core.pollResume();
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ(settled->id, third->id);
    EXPECT_TRUE(settled->result.has_value());
    core.close();
    EXPECT_FALSE(core.pollResume().has_value());
    EXPECT_FALSE(core.deviceSuspendHeld());
}

// A game's burst of unawaited suspend and resume calls over a start that stays pending: every
// superseded attempt keeps its outcome, in order, until the session collects them, and the last
// call wins.
TEST(AudioContextState, ManySuspendsAndResumesBeforeTheirOutcomesAreCollected) {
    auto [core, device] = make();
    std::vector<std::uint64_t> tickets;
    for (int i = 0; i < 100; ++i) {
        auto ticket = core.beginResume();
        ASSERT_TRUE(ticket.has_value()) << i << ": " << ticket.error().message;
        EXPECT_TRUE(ticket->pending);
        tickets.push_back(ticket->id);
        ASSERT_TRUE(core.suspend().has_value());
    }
    auto last = core.beginResume();
    ASSERT_TRUE(last.has_value());
    tickets.push_back(last->id);
    device->pending = StartState::started;
    for (const std::uint64_t id : tickets) {
        auto outcome = core.pollResume();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->id, id);
        EXPECT_TRUE(outcome->result.has_value());
    }
    EXPECT_FALSE(core.pollResume().has_value());
    EXPECT_EQ(core.state(), ContextState::Running);
    core.close();
}

TEST(AudioContextState, FullRingWithAFrozenRenderThreadIsTakenOver) {
    auto [core, device] = make(4);
    device->pending = StartState::started;
    ASSERT_TRUE(core.beginResume().has_value());
    ASSERT_EQ(core.state(), ContextState::Running);
    const NodeHandle gain = *core.createGain();
    // Each value posts one command; the render thread never drains them.
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(core.setGainValue(gain, 0.1 * i).has_value());
    }
    EXPECT_EQ(core.renderStallTakeovers(), 1u);
    EXPECT_EQ(core.lastRenderTakeoverCause(), 1);
    EXPECT_TRUE(core.deviceSuspendHeld());
    // Once held, every change applies at once.
    EXPECT_NEAR(*core.gainValue(gain), 0.5, 1e-7);
    ASSERT_TRUE(core.resumeDevice().has_value());
    EXPECT_FALSE(core.deviceSuspendHeld());
}

TEST(AudioContextState, FullRingWhileTheSessionIsPausedIsTakenOverAtOnce) {
    auto [core, device] = make(2);
    device->pending = StartState::started;
    ASSERT_TRUE(core.beginResume().has_value());
    core.setSessionPaused(true);
    EXPECT_TRUE(core.sessionPauseAcknowledged());
    const NodeHandle gain = *core.createGain();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(core.setGainValue(gain, 0.25).has_value());
    }
    EXPECT_EQ(core.renderStallTakeovers(), 1u);
    EXPECT_EQ(core.lastRenderTakeoverCause(), 2);
}

TEST(AudioContextState, HostSupervisorRecoversAnUnhealthyDevice) {
    auto [core, device] = make();
    device->pending = StartState::started;
    ASSERT_TRUE(core.beginResume().has_value());
    tovarin::game_host::AudioDeviceSupervisor supervisor;
    const auto t0 = tovarin::game_host::AudioDeviceSupervisor::Clock::now();
    supervisor.service(core, t0);
    const int startsBefore = device->starts;
    device->healthyFlag = false;
    EXPECT_FALSE(core.deviceHealthy());
    supervisor.service(core, t0 + std::chrono::seconds(1));
    supervisor.service(core, t0 + std::chrono::seconds(4));
    // The supervisor stopped and restarted the device through recoverDevice.
    EXPECT_EQ(device->starts, startsBefore + 1);
    EXPECT_FALSE(core.deviceSuspendHeld());
    // A suspended context counts as healthy whatever its device says.
    ASSERT_TRUE(core.suspend().has_value());
    EXPECT_TRUE(core.deviceHealthy());
}

} // namespace
} // namespace audio::web
