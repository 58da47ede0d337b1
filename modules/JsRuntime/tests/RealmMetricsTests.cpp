// Realm metrics read by the host: the young-generation valve, heap usage, collection counters from
// any thread, the resource snapshot, and the process's one sampling profile.

#include "RealmCoreTestSupport.h"
#include "tovarin/js_runtime/CompletionPort.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <thread>

namespace tovarin::js_runtime::test {
namespace {

// The threshold is 85 percent of capacity rounded up, so a fractional byte counts against reaching
// it. For a capacity of 101 the exact share is 85.85: 85 used bytes fall short and 86 reach it.
// For 16'777'216 it is 14'260'633.6, which puts the switch at 14'260'634.
TEST(YoungGenerationValve, ReachesItsThresholdAtEightyFivePercentRoundedUp) {
    struct Case {
        std::uint64_t capacity;
        std::uint64_t used;
        bool reached;
    };
    // Zero capacity never counts as reached, even with the largest possible usage. The last row
    // uses the largest 64-bit value for both numbers, where multiplying by 85 or 100 before
    // dividing would overflow.
    const Case cases[] = {
        {0, 0, false},
        {0, ~0ull, false},
        {100, 84, false},
        {100, 85, true},
        {101, 85, false},
        {101, 86, true},
        {16'777'216, 14'260'633, false},
        {16'777'216, 14'260'634, true},
        {~0ull, ~0ull, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << " " << c.used);
        EXPECT_EQ(youngGenerationValveThresholdReached(YoungGenerationUsage{c.used, c.capacity}), c.reached);
    }
}

// The process logger's messages while it lives.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        // Level and message alone, without time or logger name, so that a test can compare the
        // whole text exactly.
        sink_->set_pattern("%l: %v");
        // The logger's sink list is not locked against concurrent logging. Create and destroy a
        // capture while no other thread logs.
        spdlog::default_logger()->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = spdlog::default_logger()->sinks();
        // Shared pointers compare by address, so this takes out the capture's own sink and leaves
        // the others in place. It has to happen before the members die, because the sink writes
        // into stream_.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Reads the stream without the sink's lock, so join any thread that logs before calling it.
    [[nodiscard]] std::string text() const { return stream_.str(); }

private:
    // Declared before sink_, which keeps a reference to it: the stream is built first and
    // destroyed last.
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

class RealmMetrics : public ::testing::Test {
protected:
    JsRuntime runtime = makeRuntime();
    // Declared after runtime, so the realm is destroyed before the runtime that created it.
    std::unique_ptr<Realm> realm = runtime.createRealm(realmOptions("metrics"));
};

TEST_F(RealmMetrics, HeapUsageStartsNearZeroAndGrowsWithLiveObjects) {
    const YoungGenerationUsage initial = realm->youngGenerationUsage();
    EXPECT_EQ(initial.capacityBytes, 16'777'216u);
    EXPECT_LT(initial.usedBytes, 1'000'000u);
    EXPECT_GT(realm->liveHeapBytes(), 0u);

    (void)realm->evaluate(
        "globalThis.kept = Array.from({ length: 100000 }, (_, i) => ({ i, text: 'item' + i }))",
        "allocate.js");
    // The array stays reachable through a global. The margin asks for just ten bytes per element,
    // 1'000'000 over 100'000, so it does not depend on exact object sizes.
    EXPECT_GT(realm->youngGenerationUsage().usedBytes, initial.usedBytes + 1'000'000);
}

TEST_F(RealmMetrics, CollectionCountersAdvanceAndAreReadableFromAnyThread) {
    (void)realm->evaluate("for (let i = 0; i < 2000000; ++i) { globalThis.garbage = { i, pad: [i, i] }; }",
                          "garbage.js");
    // Written by the reader thread and read here after join(), which orders the accesses without a
    // lock.
    YoungGenerationMetrics young;
    FullGenerationMetrics full;
    std::string refused;
    std::thread reader([&] {
        young = realm->youngGenerationMetrics();
        full = realm->fullGenerationMetrics();
        // The owner-only readings refuse this thread.
        for (const auto& reading : std::initializer_list<std::function<void()>>{
                 [&] { (void)realm->youngGenerationUsage(); },
                 [&] { (void)realm->liveHeapBytes(); },
                 [&] { (void)realm->resourceSnapshot(); },
             }) {
            refused += thrownMessage(reading) + ";";
        }
    });
    reader.join();
    // Each pass of the loop overwrites the global and so abandons the previous object and its
    // array; two million passes far exceed the young generation's 16 MiB.
    EXPECT_GT(young.collections, 0u);
    // No script runs between the two readings, so both threads must see equal counters.
    EXPECT_EQ(young, realm->youngGenerationMetrics());
    EXPECT_EQ(full, realm->fullGenerationMetrics());
    EXPECT_EQ(refused, "Realm accessed from a non-owner thread;Realm accessed from a non-owner thread;"
                       "Realm accessed from a non-owner thread;");
}

TEST_F(RealmMetrics, AnIdleCollectionGivesBackWhatScriptLetGoAndKeepsWhatItHolds) {
    // Old enough to have left the young generation, so that only a full collection frees it.
    (void)realm->evaluate("globalThis.kept = { name: 'kept' };"
                          "globalThis.dropped = Array.from({ length: 200000 }, (_, i) => ({ i, text: 'item' + i }));"
                          "for (let i = 0; i < 1000000; ++i) { globalThis.churn = { i }; }",
                          "allocate.js");
    // Taken while the array is still reachable. Clearing the global afterwards merely unlinks it;
    // the memory comes back at a collection.
    const std::uint64_t held = realm->liveHeapBytes();
    (void)realm->evaluate("globalThis.dropped = null", "drop.js");
    const FullGenerationMetrics fullBefore = realm->fullGenerationMetrics();

    const IdleCollection collection = realm->collectGarbageWhileIdle();
    EXPECT_GE(collection.usedBytesBefore, held);
    // Two hundred thousand objects and strings of the array take several megabytes.
    EXPECT_LT(collection.usedBytesAfter + 4'000'000, collection.usedBytesBefore);
    // Compare before running more script, since the evaluation below may allocate and move the
    // live figure.
    EXPECT_EQ(collection.usedBytesAfter, realm->liveHeapBytes());
    EXPECT_GT(realm->fullGenerationMetrics().collections, fullBefore.collections);
    EXPECT_EQ(realm->toString(realm->evaluate("kept.name", "read.js")), "kept");

    std::string refused;
    std::thread other([&] { refused = thrownMessage([&] { (void)realm->collectGarbageWhileIdle(); }); });
    other.join();
    EXPECT_EQ(refused, "Realm accessed from a non-owner thread");
}

TEST_F(RealmMetrics, TheResourceSnapshotCountsRootsCompletionsTimersAndFrames) {
    RealmOptions options = realmOptions("frames");
    options.animationFrames = true;
    std::unique_ptr<Realm> framed = runtime.createRealm(std::move(options));
    const RealmResourceSnapshot before = framed->resourceSnapshot();
    EXPECT_EQ(before.pendingCompletions, 0u);
    EXPECT_EQ(before.timers, 0u);
    EXPECT_EQ(before.animationFrames, 0u);
    EXPECT_EQ(before.hostModuleStateCount, 0u);

    // The handle must outlive the second snapshot, because it accounts for one of the four
    // additional roots.
    const ValueHandle kept = framed->evaluate("setTimeout(() => {}, 1000); setInterval(() => {}, 1000);"
                                              "requestAnimationFrame(() => {}); ({})",
                                              "schedule.js");
    const CompletionPort port = framed->completionPort();
    std::thread poster([&] {
        (void)port.post(framed->generation(), [](Realm&) {});
        (void)port.postDeferred(framed->generation(), [](Realm&) {});
    });
    // Both posts are finished before the snapshot, and nothing here runs the realm's queue in
    // between, so the plain and the deferred completion are both still pending: 1 + 1 = 2.
    poster.join();

    const RealmResourceSnapshot after = framed->resourceSnapshot();
    // The kept completion value and the three scheduled callbacks.
    EXPECT_EQ(after.roots, before.roots + 4);
    EXPECT_EQ(after.pendingCompletions, 2u);
    EXPECT_EQ(after.timers, 2u);
    EXPECT_EQ(after.animationFrames, 1u);
}

TEST_F(RealmMetrics, OneSamplingProfileAtATimeInTheProcess) {
    std::unique_ptr<Realm> other = runtime.createRealm(realmOptions("other"));

    // Without a session, finishing writes nothing.
    std::ostringstream nothing;
    realm->finishSamplingProfile(nothing);
    EXPECT_TRUE(nothing.str().empty());

    // Fatal on failure, because the refusals below mean nothing unless this session is running.
    ASSERT_TRUE(realm->beginSamplingProfile());
    {
        const LogCapture capture;
        EXPECT_FALSE(realm->beginSamplingProfile());
        EXPECT_FALSE(other->beginSamplingProfile());
        // Starts as true, so a false afterwards can come only from the call's own result.
        bool fromOtherThread = true;
        // Joined at once, which puts its two warnings after the two from this thread and makes the
        // expected order fixed.
        std::thread([&] {
            fromOtherThread = realm->beginSamplingProfile();
            realm->finishSamplingProfile(nothing);
        }).join();
        EXPECT_FALSE(fromOtherThread);
        const std::string busy =
            "warning: Sampling profile begin refused: a session is already active (another "
            "realm's, or a repeat start from this one) | realm=";
        // The name after "realm=" is the realm that was refused, not the one holding the session:
        // the second line says "other" while "metrics" is sampling.
        EXPECT_EQ(capture.text(),
                  busy + "metrics\n" + busy + "other\n" +
                      "warning: Sampling profile begin refused on non-owner thread | realm=metrics\n"
                      "warning: Sampling profile finish refused on non-owner thread | realm=metrics\n");
    }
    // Neither refusal disturbed the running session; finishing another realm does nothing.
    other->finishSamplingProfile(nothing);
    // Also covers the refused finish from the other thread, which was given the same stream.
    EXPECT_TRUE(nothing.str().empty());

    (void)realm->evaluate(
        "function work(n) { let s = 0; for (let i = 0; i < n; ++i) s += i; return s; } work(1e6)",
        "profiled.js");
    std::ostringstream profile;
    realm->finishSamplingProfile(profile);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(profile.str().rfind("{", 0), 0u);
    EXPECT_NE(profile.str().find("\"nodes\""), std::string::npos);

    // Destroying a realm during its session frees the process's lease.
    ASSERT_TRUE(other->beginSamplingProfile());
    // Shows that the other realm really holds the session, without which the successful begin
    // after its destruction would prove nothing.
    EXPECT_FALSE(realm->beginSamplingProfile());
    other.reset();
    ASSERT_TRUE(realm->beginSamplingProfile());
    std::ostringstream last;
    // Ends the session as well, leaving none active in the process for tests that follow.
    realm->finishSamplingProfile(last);
    EXPECT_FALSE(last.str().empty());
}

} // namespace
} // namespace tovarin::js_runtime::test
