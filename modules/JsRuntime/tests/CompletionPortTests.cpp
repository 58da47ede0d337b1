/*
 * Drives the completion queue and the termination port from several threads and checks the shared
 * state behind them directly. A port is a handle on a shared state object, so the tests post or
 * request through the port and then read the queues, wake bits and flags in the state to see what
 * arrived. Completions are never run here; their position in a queue or their destruction is what
 * counts. Closing the state ends acceptance for good in these tests, so each one does its checks
 * on open ports first. The termination half swaps the engine hook and the diagnostic sink for a
 * counter and a list.
 */
#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/RealmTermination.h"
#include "tovarin/js_runtime/detail/RealmSharedState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovarin::js_runtime {
namespace {

// The generation that liveState() puts into the state. A post has to carry the same pair to be
// accepted; the refusal test changes one half at a time, {3, 6} and {4, 7}, so both halves must
// take part in the comparison.
constexpr RealmGeneration kLive{3, 7};

// A completion whose identity the queue keeps, so the tests can read the queue order.
struct Tagged {
    // Index of the posting thread, which picks the counter in the many-threads test; the other
    // tests leave it at 0.
    int thread = 0;
    int sequence = 0;
    void operator()(Realm&) const {}
};

int tagOf(const CompletionPort::Completion& completion) {
    // The completion must hold a Tagged: target<Tagged>() gives null for any other callable, and
    // the result is dereferenced unchecked.
    return completion.target<Tagged>()->sequence;
}

std::shared_ptr<detail::CompletionState> liveState() {
    auto state = std::make_shared<detail::CompletionState>();
    // Posts are matched against this value, so it is set before any port or thread gets to see the
    // state.
    state->realmGeneration = kLive;
    return state;
}

// Records the thread that destroyed the last copy of what it guards.
struct DestructionProbe {
    // Both pointers are borrowed, so the variables they name must outlive the probe and every
    // completion that carries it.
    std::atomic<bool>* destroyed;
    std::thread::id* on;
    ~DestructionProbe() {
        *on = std::this_thread::get_id();
        // Stored after the thread id: a reader that sees true here also sees the id, which is a
        // plain variable.
        destroyed->store(true);
    }
};

// Eight threads post 400 completions each and all 3200 must be in the ready queue. How the threads
// interleave is left open; only the order within one thread is promised.
TEST(CompletionPortTest, PostsFromManyThreadsKeepEachThreadsOrder) {
    auto state = liveState();
    const CompletionPort port(state);
    constexpr int kThreads = 8;
    constexpr int kPosts = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread works on its own copy of the port. The total checked below holds only if the
        // copies all feed the one state.
        threads.emplace_back([port, t] {
            for (int i = 0; i < kPosts; ++i) {
                // Every third post (i = 2, 5, 8 and so on) goes through postBatch, so a thread's
                // order has to hold across both entry points and not just within one.
                const CompletionPostOutcome outcome =
                    i % 3 == 2 ? port.postBatch(kLive, {Tagged{t, i}}) : port.post(kLive, Tagged{t, i});
                EXPECT_EQ(outcome, CompletionPostOutcome::Posted);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::lock_guard lock(state->mutex);
    ASSERT_EQ(state->ready.size(), static_cast<std::size_t>(kThreads * kPosts));
    // next[t] is the sequence still expected from thread t. The queue {0,0}, {1,0}, {0,1} passes
    // and leaves next[0] at 2 and next[1] at 1, while {0,2} straight after {0,0} would fail
    // because 1 was expected.
    std::vector<int> next(kThreads, 0);
    for (const auto& completion : state->ready) {
        const Tagged& tag = *completion.target<Tagged>();
        EXPECT_EQ(tag.sequence, next[tag.thread]++);
    }
}

// The mismatched generations are tried while the state is still open, so a refusal there can come
// only from the generation; the unbound and the closed port follow.
TEST(CompletionPortTest, RefusesStaleGenerationsClosedAndUnboundPorts) {
    auto state = liveState();
    const CompletionPort port(state);
    const struct {
        const char* name;
        RealmGeneration generation;
    } stale[] = {{"earlier instance", {3, 6}}, {"other realm id", {4, 7}}, {"never set", {}}};
    for (const auto& c : stale) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port.post(c.generation, Tagged{}), CompletionPostOutcome::Refused);
        EXPECT_EQ(port.postDeferred(c.generation, Tagged{}), CompletionPostOutcome::Refused);
        EXPECT_EQ(port.postBatch(c.generation, {Tagged{}}), CompletionPostOutcome::Refused);
    }
    EXPECT_TRUE(state->ready.empty() && state->deferred.empty());

    // A default-constructed port has no state behind it. It counts as closed, refuses posts and
    // still hands out a wake handle, one that answers Gone.
    const CompletionPort unbound;
    EXPECT_FALSE(unbound.open());
    EXPECT_EQ(unbound.post(kLive, Tagged{}), CompletionPostOutcome::Refused);
    EXPECT_EQ(unbound.externalWake().wake(1), ExternalWakeOutcome::Gone);
    // An empty completion throws even on a port that would refuse a filled one, so the argument
    // check comes before the check for a state.
    EXPECT_THROW((void)unbound.post(kLive, {}), std::invalid_argument);

    // After close a post is refused and its captures die on the posting thread.
    EXPECT_TRUE(port.open());
    state->close();
    EXPECT_FALSE(port.open());
    std::atomic<bool> destroyed{false};
    // Plain ids are enough: the posting thread writes them and this thread reads them only after
    // join(), which orders the two.
    std::thread::id destroyedOn;
    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        auto probe = std::make_shared<DestructionProbe>(DestructionProbe{&destroyed, &destroyedOn});
        EXPECT_EQ(port.post(kLive, [probe = std::move(probe)](Realm&) {}), CompletionPostOutcome::Refused);
    }).join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(destroyedOn, poster);
}

// An empty completion is a caller's mistake and throws, whichever way it is posted, while a batch
// with no elements is a valid post of nothing.
TEST(CompletionPortTest, EmptyCompletionsAndBatches) {
    auto state = liveState();
    const CompletionPort port(state);
    try {
        (void)port.post(kLive, {});
        ADD_FAILURE() << "an empty completion was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Native completion is empty");
    }
    EXPECT_THROW((void)port.postDeferred(kLive, {}), std::invalid_argument);
    try {
        (void)port.postBatch(kLive, {Tagged{0, 1}, Tagged{0, 2}, {}, Tagged{0, 3}});
        ADD_FAILURE() << "a batch with an empty element was accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Native completion batch contains an empty completion");
    }
    // Two good elements stand before the empty one, so the whole batch has to be checked before
    // its first element is queued.
    EXPECT_TRUE(state->ready.empty()) << "nothing of the batch was posted";
    EXPECT_EQ(port.postBatch(kLive, {}), CompletionPostOutcome::Posted);

    // Four completions go in through three calls. Number 2 is deferred and must land in the other
    // queue, which leaves 1, 3, 4 in ready, with the batch behind the earlier single post.
    ASSERT_EQ(port.post(kLive, Tagged{0, 1}), CompletionPostOutcome::Posted);
    ASSERT_EQ(port.postDeferred(kLive, Tagged{0, 2}), CompletionPostOutcome::Posted);
    ASSERT_EQ(port.postBatch(kLive, {Tagged{0, 3}, Tagged{0, 4}}), CompletionPostOutcome::Posted);
    std::lock_guard lock(state->mutex);
    ASSERT_EQ(state->ready.size(), 3u);
    EXPECT_EQ(tagOf(state->ready[0]), 1);
    EXPECT_EQ(tagOf(state->ready[1]), 3);
    EXPECT_EQ(tagOf(state->ready[2]), 4);
    ASSERT_EQ(state->deferred.size(), 1u);
    EXPECT_EQ(tagOf(state->deferred[0]), 2);
}

// If close() destroyed the queued completions while it held the mutex, the destructor below would
// wait for a lock that its own thread already holds, and the test would hang.
TEST(CompletionPortTest, CloseDropsQueuedWorkOutsideTheLock) {
    auto state = liveState();
    const CompletionPort port(state);
    std::atomic<bool> destroyed{false};
    std::thread::id destroyedOn;
    {
        // Destroying this completion takes the state's mutex, as a dropped value handle does.
        struct LocksOnDestruction {
            // The queued completion owns the state and the state owns the queue, a reference cycle
            // that close() breaks by emptying the queue.
            std::shared_ptr<detail::CompletionState> state;
            std::shared_ptr<DestructionProbe> probe;
            ~LocksOnDestruction() {
                if (state) {
                    std::lock_guard lock(state->mutex);
                }
            }
        };
        auto guard = std::make_shared<LocksOnDestruction>(
            LocksOnDestruction{state, std::make_shared<DestructionProbe>(DestructionProbe{&destroyed, &destroyedOn})});
        // Moving guard into the lambda leaves the queued completion as its sole owner, so dropping
        // the completion is what runs the locking destructor.
        ASSERT_EQ(port.postDeferred(kLive, [guard = std::move(guard)](Realm&) {}), CompletionPostOutcome::Posted);
    }
    // Written straight into the state, without a port, to show that close() clears pending wake
    // bits and released roots along with the queues.
    state->externalWakeBits = 5;
    state->releasedRoots = {1, 2};
    state->close();
    EXPECT_TRUE(destroyed.load()) << "queued completions are dropped unrun at close";
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
    EXPECT_EQ(state->externalWakeBits, 0u);
    EXPECT_TRUE(state->releasedRoots.empty());
}

TEST(CompletionPortTest, ExternalWakeBitsMergeUntilTakenAndGoneAfterClose) {
    auto state = liveState();
    // The port is a temporary and is gone after this line; the handle goes on working through the
    // state alone.
    const ExternalWakeHandle handle = CompletionPort(state).externalWake();
    EXPECT_EQ(handle.wake(0), ExternalWakeOutcome::NothingToDeliver);
    EXPECT_EQ(state->externalWakeBits, 0u);
    std::thread([&] {
        EXPECT_EQ(handle.wake(1), ExternalWakeOutcome::Delivered);
        EXPECT_EQ(handle.wake(4), ExternalWakeOutcome::Delivered);
    }).join();
    // The bits are merged with a bitwise or: 1 | 4 = 5. The second wake neither replaces the first
    // nor queues behind it.
    EXPECT_EQ(state->externalWakeBits, 5u);
    state->close();
    EXPECT_EQ(handle.wake(1), ExternalWakeOutcome::Gone);

    // The local pointer is the last owner here, so reset() destroys the state although the handle
    // still exists. The handle then gives the same answer as it did for a closed state.
    std::weak_ptr<detail::CompletionState> weak = state;
    state.reset();
    EXPECT_TRUE(weak.expired()) << "a wake handle does not keep the state alive";
    EXPECT_EQ(handle.wake(2), ExternalWakeOutcome::Gone);
}

TEST(CompletionPortTest, AWaiterWakesOnPostAndOnClose) {
    auto state = liveState();
    const CompletionPort port(state);
    std::thread poster([port] { EXPECT_EQ(port.post(kLive, Tagged{}), CompletionPostOutcome::Posted); });
    {
        std::unique_lock lock(state->mutex);
        // The predicate is tested under the mutex before the first sleep, so a post that finished
        // earlier is not missed. If the post comes later, it has to notify the condition variable
        // or this wait would not end.
        state->wake.wait(lock, [&] { return !state->ready.empty(); });
    }
    poster.join();
    std::thread closer([state] { state->close(); });
    {
        std::unique_lock lock(state->mutex);
        // Closing must notify the same condition variable as posting, so that a thread waiting for
        // work also learns that none will come.
        state->wake.wait(lock, [&] { return !state->open; });
    }
    closer.join();
}

// The sink and the hook capture this, so a fixture must stay where it was built and outlive every
// request made on its state.
struct TerminationFixture {
    std::shared_ptr<detail::RealmTerminationState> state = std::make_shared<detail::RealmTerminationState>();
    std::atomic<int> hookCalls{0};
    // Guards the list while requests run on other threads; the tests read it without the lock only
    // once those threads are joined.
    std::mutex sinkMutex;
    std::vector<Diagnostic> diagnostics;

    TerminationFixture() {
        auto services = std::make_shared<detail::RuntimeServices>();
        services->diagnosticSink = [this](const Diagnostic& diagnostic) {
            std::lock_guard lock(sinkMutex);
            diagnostics.push_back(diagnostic);
        };
        state->services = services;
        state->realmId = 9;
        state->realmName = "game";
        // Having a hook is part of what makes the port open: the last test clears it, and the port
        // then reports closed and turns requests down.
        state->engineTerminationHook = [this] { ++hookCalls; };
    }
};

// Eight identical requests race. One alone may return true, and the hook and the sink must each be
// called once, not once for each thread.
TEST(RealmTerminationPortTest, OneRequestFromManyThreadsWinsAndReportsOnce) {
    TerminationFixture fixture;
    const RealmTerminationPort port(fixture.state);
    EXPECT_TRUE(port.open());
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            if (port.request({"Worker close requested", "worker-close", "worker", DiagnosticSeverity::Error})) {
                ++wins;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(fixture.hookCalls.load(), 1);
    EXPECT_FALSE(port.open());
    EXPECT_TRUE(fixture.state->requested.load());
    ASSERT_EQ(fixture.diagnostics.size(), 1u);
    const Diagnostic& diagnostic = fixture.diagnostics[0];
    // The realm's id and name are taken from the state; message, cause, module name and severity
    // come from the winning request.
    EXPECT_EQ(diagnostic.realmId, 9u);
    EXPECT_EQ(diagnostic.realmName, "game");
    EXPECT_EQ(diagnostic.phase, DiagnosticPhase::RealmTermination);
    EXPECT_EQ(diagnostic.message, "Worker close requested");
    EXPECT_EQ(diagnostic.cause, "worker-close");
    EXPECT_EQ(diagnostic.moduleName, "worker");
    EXPECT_EQ(diagnostic.severity, DiagnosticSeverity::Error);
}

TEST(RealmTerminationPortTest, DefaultMessageUnboundPortAndClosedEngine) {
    {
        TerminationFixture fixture;
        // A request with no fields filled in still terminates the realm, and a standard message
        // takes the place of the missing one.
        EXPECT_TRUE(RealmTerminationPort(fixture.state).request({}));
        ASSERT_EQ(fixture.diagnostics.size(), 1u);
        EXPECT_EQ(fixture.diagnostics[0].message, "Realm execution terminated");
    }
    EXPECT_FALSE(RealmTerminationPort().open());
    EXPECT_FALSE(RealmTerminationPort().request({}));
    {
        TerminationFixture fixture;
        fixture.state->engineTerminationHook = nullptr; // the realm closed its engine
        const RealmTerminationPort port(fixture.state);
        EXPECT_FALSE(port.open());
        EXPECT_FALSE(port.request({}));
        // A request that finds no hook leaves no trace: nothing is reported and the requested flag
        // stays down.
        EXPECT_TRUE(fixture.diagnostics.empty());
        EXPECT_FALSE(fixture.state->requested.load());
    }
    EXPECT_STREQ(detail::RealmExecutionTerminated().what(), "Realm execution has terminated");
}

} // namespace
} // namespace tovarin::js_runtime
