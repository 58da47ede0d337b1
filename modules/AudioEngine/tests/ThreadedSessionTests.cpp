// A threaded session: the device-like thread renders while the control thread keeps building,
// changing and tearing down parts of the graph, as a game does every frame. Run under
// ThreadSanitizer, it shows that the two sides share nothing but the rings and atomics.

#include "GraphWorkload.h"
#include "ThreadedBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace audio::web {
namespace {

// With `hold`, the changes wait until published every few steps, as a realm's binding holds a
// task's changes: a full ring publishes what it holds rather than waiting for a render thread that
// cannot see it.
void postWhileRendering(bool hold) {
    testing::ThreadedBackend::Hooks hooks;
    // 5 s of sound at 480-frame periods, rendered as fast as it goes; with its effect sends this
    // takes about 20 s under ThreadSanitizer on a loaded machine.
    hooks.periods = 500;
    auto owned = std::make_unique<testing::ThreadedBackend>(48000, 2, 480, hooks);
    testing::ThreadedBackend* device = owned.get();
    AudioWebCoreOptions options;
    options.commandCapacity = 64; // small, so the control side meets a full ring
    options.holdCommandsUntilPublished = hold;
    auto made = AudioWebCore::create(std::move(owned), options);
    ASSERT_TRUE(made.has_value());
    AudioWebCore core = std::move(made).value();
    testing::GraphWorkload work(core);
    work.build(12);
    core.publishCommands(); // the end of the task that built the graph
    ASSERT_TRUE(core.resume().has_value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint64_t steps = 0;
    // At least one step: on a loaded machine the device may render all its periods before this
    // thread runs again.
    do {
        work.step();
        if (++steps % 3 == 0) {
            core.publishCommands();
        }
    } while (!device->finished.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(device->finished.load());
    // Suspending and resuming hands the command ring between the threads.
    ASSERT_TRUE(core.suspend().has_value());
    work.step();
    ASSERT_TRUE(core.resume().has_value());
    core.close();
    EXPECT_EQ(core.state(), ContextState::Closed);
}

TEST(AudioThreadedSession, RandomPostingWhileRendering) { postWhileRendering(false); }

TEST(AudioThreadedSession, RandomPostingHeldUntilPublished) { postWhileRendering(true); }

// A task that rewires a playing route thousands of times while the render thread applies nothing
// (the session is paused) never fills the command ring, so the device is never taken from its
// render thread, and the clock goes on once the pause ends.
TEST(AudioThreadedSession, RewiringInOneTaskKeepsTheDevice) {
    auto owned = std::make_unique<testing::ThreadedBackend>(48000, 2, 480, testing::ThreadedBackend::Hooks{});
    AudioWebCoreOptions options;
    options.holdCommandsUntilPublished = true;
    AudioWebCore core = std::move(AudioWebCore::create(std::move(owned), options)).value();
    const NodeHandle osc = *core.createOscillator();
    const NodeHandle a = *core.createGain();
    const NodeHandle b = *core.createGain();
    ASSERT_TRUE(core.connect(osc, a).has_value());
    ASSERT_TRUE(core.connect(a, core.destination()).has_value());
    ASSERT_TRUE(core.connect(b, core.destination()).has_value());
    ASSERT_TRUE(core.startSource(osc).has_value());
    core.publishCommands();
    ASSERT_TRUE(core.resume().has_value());
    const auto wait = [&](double past) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (core.currentTime() <= past && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return core.currentTime() > past;
    };
    ASSERT_TRUE(wait(0.0));
    core.setSessionPaused(true);
    while (!core.sessionPauseAcknowledged()) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(core.connect(a, b).has_value());
        ASSERT_TRUE(core.disconnect(a, false).has_value());
        ASSERT_TRUE(core.connect(a, core.destination()).has_value());
    }
    core.publishCommands();
    core.setSessionPaused(false);
    EXPECT_EQ(core.renderStallTakeovers(), 0u);
    EXPECT_FALSE(core.deviceSuspendHeld());
    EXPECT_TRUE(wait(core.currentTime())) << "the clock goes on";
    core.close();
}

} // namespace
} // namespace audio::web
