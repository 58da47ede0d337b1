// A threaded session: the device-like thread renders while the control thread keeps building,
// changing and tearing down parts of the graph, as a game does every frame. Run under
// ThreadSanitizer, it shows that the two sides share nothing but the rings and atomics.

#include "GraphWorkload.h"
#include "ThreadedBackend.h"

#include <gtest/gtest.h>

#include <chrono>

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

} // namespace
} // namespace audio::web
