// The worker mailboxes: sequences and generations, capacity, delivery in reservation order with
// slow producers, shutdown sweeps, the coalesced wake protocol, exhaustion paths, and posts and
// takes from real threads.

#include "WebTestSupport.h"

#include "tovarin/worker_host/WorkerControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace tovarin::worker_host {
namespace {

using web_test::TestRealm;

// Stands in for the code that would wake a thread and only counts the calls. The counters are
// atomic, so notify may run on several threads at once.
class CountingSink final : public WorkerWakeSink {
public:
    void notify(WorkerDirection direction, WorkerGeneration) override {
        // Index 0 counts wakes for the worker, index 1 wakes for the parent.
        ++counts[direction == WorkerDirection::ParentToWorker ? 0 : 1];
    }
    std::atomic<int> counts[2]{0, 0};
};

// Real packets need a realm; one clone packet serves every post.
struct Packets {
    // Must stay above the packet: the initialiser of the packet uses the realm, and members are
    // destroyed in reverse order, so the packet goes first.
    TestRealm realm{web_test::Modules::Events};
    js_runtime::ClonePacket packet = realm.realm->serializeClone(realm.realm->evaluate("({ n: 1 })", "p.js"));
    WorkerPacketProducer produce() const {
        // The producer carries its own copy of the packet and builds a new WorkerPacket from it on
        // each call, so it can be called repeatedly and does not refer back to this struct.
        return [packet = packet] { return WorkerPacket(packet); };
    }
};

// Each member is initialised from the ones above it, so the declaration order is part of the
// logic: sink, control, generation, then the consumer bound to that generation.
struct Opened {
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    // The two capacities differ on purpose of the checks: 64 towards the worker and 65 towards the
    // parent, so swapped directions would show in the capacity test.
    WorkerControl control{WorkerControlLimits{64, 65}, sink};
    // std::get throws if open() returned an error, so a test never goes on with an invalid
    // generation.
    WorkerGeneration generation = std::get<WorkerGeneration>(control.open());
    WorkerConsumerHandle toWorker = std::get<WorkerConsumerHandle>(control.consumer(WorkerDirection::ParentToWorker, generation));
};

TEST(WorkerControl, RefusesConstructionWithoutSink) {
    EXPECT_THROW(WorkerControl(WorkerControlLimits{}, nullptr), std::invalid_argument);
}

TEST(WorkerControl, SequencesRestartPerGenerationAndStaleGenerationsAreRefused) {
    Packets packets;
    Opened o;
    EXPECT_EQ(o.generation, 1u);
    ASSERT_EQ(o.control.post(WorkerDirection::ParentToWorker, o.generation, packets.produce()), WorkerPostStatus::Published);
    ASSERT_EQ(o.control.post(WorkerDirection::ParentToWorker, o.generation, packets.produce()), WorkerPostStatus::Published);
    EXPECT_EQ(o.toWorker.tryTake().message->sequence, 1u);
    EXPECT_EQ(o.toWorker.tryTake().message->sequence, 2u);
    EXPECT_EQ(o.toWorker.tryTake().status, WorkerTakeStatus::Empty);
    // Drained at once, because both messages were taken and no producer is still running.
    EXPECT_EQ(o.control.close(o.generation), WorkerShutdownStatus::Drained);
    // The old handle reports Closed while no newer generation exists. After the next open() the
    // same handle reports StaleGeneration, and it never sees messages of the new generation.
    EXPECT_EQ(o.toWorker.tryTake().status, WorkerTakeStatus::Closed);
    const WorkerGeneration second = std::get<WorkerGeneration>(o.control.open());
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(o.control.post(WorkerDirection::ParentToWorker, o.generation, packets.produce()),
              WorkerPostStatus::StaleGeneration);
    EXPECT_EQ(o.toWorker.tryTake().status, WorkerTakeStatus::StaleGeneration);
    auto fresh = std::get<WorkerConsumerHandle>(o.control.consumer(WorkerDirection::ParentToWorker, second));
    ASSERT_EQ(o.control.post(WorkerDirection::ParentToWorker, second, packets.produce()), WorkerPostStatus::Published);
    EXPECT_EQ(fresh.tryTake().message->sequence, 1u);
    // Opening again while a generation is open returns an error and does not replace it.
    EXPECT_TRUE(std::holds_alternative<WorkerOpenError>(o.control.open()));
}

TEST(WorkerControl, CapacityAndStatistics) {
    Packets packets;
    Opened o;
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(o.control.post(WorkerDirection::ParentToWorker, o.generation, packets.produce()), WorkerPostStatus::Published);
    }
    // The 65th post is refused and counted in refusedFull, and the depth stays at 64. The other
    // direction then still accepts its own 65, so the limits are separate.
    EXPECT_EQ(o.control.post(WorkerDirection::ParentToWorker, o.generation, packets.produce()), WorkerPostStatus::QueueFull);
    for (int i = 0; i < 65; ++i) {
        ASSERT_EQ(o.control.post(WorkerDirection::WorkerToParent, o.generation, packets.produce()), WorkerPostStatus::Published);
    }
    // takeStats also starts a new window for windowPeakDepth, unlike stats, which the later checks
    // depend on.
    const WorkerControlStats stats = *o.control.takeStats(o.generation);
    EXPECT_EQ(stats.parentToWorker.depth, 64u);
    EXPECT_EQ(stats.parentToWorker.refusedFull, 1u);
    EXPECT_EQ(stats.workerToParent.published, 65u);
    for (int i = 0; i < 60; ++i) {
        (void)o.toWorker.tryTake();
    }
    // This window began with 64 messages waiting, so its peak is 64 although nothing was posted in
    // it. The call resets the window at the present depth of 64 - 60 = 4, which is the peak the
    // next call reports.
    const WorkerControlStats later = *o.control.takeStats(o.generation);
    EXPECT_EQ(later.parentToWorker.peakDepth, 64u);
    EXPECT_EQ(later.parentToWorker.windowPeakDepth, 64u);
    EXPECT_EQ(later.parentToWorker.delivered, 60u);
    EXPECT_EQ(o.control.takeStats(o.generation)->parentToWorker.windowPeakDepth, 4u);
    EXPECT_FALSE(o.control.stats(o.generation + 1).has_value());
}

TEST(WorkerControl, EmptyOrThrowingProducersGiveTheirSlotBack) {
    Packets packets;
    auto sink = std::make_shared<CountingSink>();
    // With room for a single message, a slot that was not given back would turn the last post into
    // QueueFull.
    WorkerControl control(WorkerControlLimits{1, 1}, sink);
    const WorkerGeneration generation = std::get<WorkerGeneration>(control.open());
    EXPECT_EQ(control.post(WorkerDirection::ParentToWorker, generation, [] { return WorkerPacket(); }),
              WorkerPostStatus::SerializationFailed);
    // The exception of a producer passes through post to the caller, unlike an empty packet, which
    // becomes a status.
    EXPECT_THROW(control.post(WorkerDirection::ParentToWorker, generation,
                              []() -> WorkerPacket { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(control.post(WorkerDirection::ParentToWorker, generation, packets.produce()), WorkerPostStatus::Published);
    EXPECT_EQ(control.stats(generation)->parentToWorker.depth, 1u);
}

TEST(WorkerControl, DeliveryFollowsReservationOrderBehindASlowProducer) {
    Packets packets;
    Opened o;
    std::latch reserved(1);
    std::latch release(1);
    std::thread slow([&] {
        (void)o.control.post(WorkerDirection::ParentToWorker, o.generation, [&] {
            // The producer runs after its slot was reserved, so once this latch opens, the main
            // thread knows that sequence 1 is taken and its own post will come second.
            reserved.count_down();
            release.wait();
            return WorkerPacket(packets.packet);
        });
    });
    reserved.wait();
    ASSERT_EQ(o.control.post(WorkerDirection::ParentToWorker, o.generation, packets.produce()), WorkerPostStatus::Published);
    // Message 2 is complete but may not overtake message 1, whose producer is still held. Pending
    // says that something is on its way, where Empty would say that nothing is. Post and take both
    // have to work while a producer runs, or the test would hang.
    EXPECT_EQ(o.toWorker.tryTake().status, WorkerTakeStatus::Pending);
    release.count_down();
    slow.join();
    EXPECT_EQ(o.toWorker.tryTake().message->sequence, 1u);
    EXPECT_EQ(o.toWorker.tryTake().message->sequence, 2u);
}

TEST(WorkerControl, CloseWhileProducingDrainsLater) {
    Packets packets;
    Opened o;
    std::latch reserved(1);
    std::latch release(1);
    WorkerPostStatus status{};
    std::thread slow([&] {
        // Written on the other thread without an atomic, which is fine because it is read only
        // after join().
        status = o.control.post(WorkerDirection::ParentToWorker, o.generation, [&] {
            reserved.count_down();
            release.wait();
            return WorkerPacket(packets.packet);
        });
    });
    reserved.wait();
    // A reserved slot is still being filled, so close cannot finish and reports Draining. When the
    // producer returns, its packet is dropped, post reports Discarded, and the control becomes
    // Idle without another call.
    EXPECT_EQ(o.control.close(o.generation), WorkerShutdownStatus::Draining);
    release.count_down();
    slow.join();
    EXPECT_EQ(status, WorkerPostStatus::Discarded);
    EXPECT_EQ(o.control.lifecycle(), WorkerLifecycle::Idle);
}

TEST(WorkerControl, OneWakePerBurstAndRearmWhileMessagesWait) {
    Packets packets;
    Opened o;
    for (int i = 0; i < 3; ++i) {
        (void)o.control.post(WorkerDirection::ParentToWorker, o.generation, packets.produce());
    }
    // Three posts, one notification: the later two find a wake already outstanding.
    EXPECT_EQ(o.sink->counts[0].load(), 1);
    (void)o.toWorker.tryTake();
    // Two messages are still waiting, so the wake stays armed and the consumer has to keep taking.
    // Only a completeWake on an empty mailbox settles it.
    EXPECT_EQ(o.toWorker.completeWake(), WorkerWakeStatus::Rearmed);
    (void)o.toWorker.tryTake();
    (void)o.toWorker.tryTake();
    EXPECT_EQ(o.toWorker.completeWake(), WorkerWakeStatus::Settled);
    (void)o.control.post(WorkerDirection::ParentToWorker, o.generation, packets.produce());
    // One notification for the first burst and one for this post, the first after the wake
    // settled.
    EXPECT_EQ(o.sink->counts[0].load(), 2);
}

TEST(WorkerControl, ExhaustionPaths) {
    Packets packets;
    Opened o;
    // The largest 64-bit value: the next sequence would wrap to 0, so the post is refused instead.
    o.control.setLastSequenceForTesting(WorkerDirection::WorkerToParent, ~0ull);
    EXPECT_EQ(o.control.post(WorkerDirection::WorkerToParent, o.generation, packets.produce()),
              WorkerPostStatus::SequenceExhausted);
    (void)o.control.terminate(o.generation);
    // The generation has to be terminated first, since open() also fails while one is still open
    // and the error would not be about exhaustion.
    o.control.setCurrentGenerationForTesting(~0ull);
    EXPECT_EQ(std::get<WorkerOpenError>(o.control.open()), WorkerOpenError::GenerationExhausted);
}

// On an endpoint bound to nothing, the state queries and completeWake give an answer, while calls
// that need a real mailbox throw std::logic_error.
TEST(WorkerControl, EmptyParentEndpointThrows) {
    WorkerParentEndpoint endpoint;
    EXPECT_FALSE(endpoint);
    EXPECT_FALSE(endpoint.isOpen());
    EXPECT_EQ(endpoint.completeWake(), WorkerWakeStatus::Gone);
    EXPECT_THROW((void)endpoint.generation(), std::logic_error);
    EXPECT_THROW((void)endpoint.tryTakeFromWorker(), std::logic_error);
    EXPECT_THROW((void)endpoint.close(), std::logic_error);
}

// A budgeted worker-to-parent mailbox: the first message always gets in, the next waits until a
// take makes room, and a shutdown lets a waiting post go with Closed. The parent-to-worker side
// never waits and its table grows.
TEST(WorkerControl, ByteBudgetMakesTheWorkerSideWaitAndNeverRefuses) {
    Packets packets;
    auto sink = std::make_shared<CountingSink>();
    // The third limit is a budget of one byte, so no second packet fits beside one that is
    // waiting.
    WorkerControl control(WorkerControlLimits{2, 2, 1}, sink);
    const WorkerGeneration generation = std::get<WorkerGeneration>(control.open());
    auto fromWorker = std::get<WorkerConsumerHandle>(control.consumer(WorkerDirection::WorkerToParent, generation));
    auto toWorker = std::get<WorkerConsumerHandle>(control.consumer(WorkerDirection::ParentToWorker, generation));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(control.post(WorkerDirection::ParentToWorker, generation, packets.produce()), WorkerPostStatus::Published);
    }
    // The table started with room for 2 messages and had to grow to hold all 100.
    EXPECT_GE(control.stats(generation)->parentToWorker.capacity, 100u);
    EXPECT_GT(control.stats(generation)->parentToWorker.bytes, 0u);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(toWorker.tryTake().message->sequence, static_cast<std::uint64_t>(i + 1));
    }
    EXPECT_EQ(control.stats(generation)->parentToWorker.bytes, 0u);

    std::atomic<int> published{0};
    WorkerPostStatus last = WorkerPostStatus::Published;
    std::thread worker([&] {
        // The first post enters the empty mailbox, and the second and third each wait for a take
        // on the main thread.
        for (int i = 0; i < 3; ++i) {
            const WorkerPostStatus status = control.post(WorkerDirection::WorkerToParent, generation, packets.produce());
            if (status != WorkerPostStatus::Published) {
                last = status;
                return;
            }
            ++published;
        }
        // The mailbox holds one message the parent will not take: this one waits until the shutdown.
        last = control.post(WorkerDirection::WorkerToParent, generation, packets.produce());
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int taken = 0;
    // Two takes are enough to let all three messages in: taking 1 admits 2, taking 2 admits 3,
    // which then stays in the mailbox.
    while (taken < 2 && std::chrono::steady_clock::now() < deadline) {
        const WorkerTakeResult result = fromWorker.tryTake();
        if (result.status == WorkerTakeStatus::Message) {
            EXPECT_EQ(result.message->sequence, static_cast<std::uint64_t>(taken + 1));
            ++taken;
            EXPECT_LE(control.stats(generation)->workerToParent.depth, 1u);
        }
    }
    ASSERT_EQ(taken, 2);
    // The shutdown has to wait for the third post, or it could close that one instead of the
    // fourth and the count would stop at 2.
    while (published.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(published.load(), 3);
    (void)control.terminate(generation);
    // The join must follow terminate, because the worker thread waits inside its fourth post until
    // the shutdown lets it go.
    worker.join();
    EXPECT_EQ(last, WorkerPostStatus::Closed);
    // Waiting for room is not counted as a refusal.
    EXPECT_EQ(control.stats(generation)->workerToParent.refusedFull, 0u);
}

TEST(WorkerControl, ManyThreadsPostWhileOneConsumes) {
    Packets packets;
    auto sink = std::make_shared<CountingSink>();
    // Only 8 slots for 800 messages, so the posting threads are likely to meet a full mailbox. No
    // byte budget is given, so a full mailbox refuses and does not block.
    WorkerControl control(WorkerControlLimits{8, 8}, sink);
    const WorkerGeneration generation = std::get<WorkerGeneration>(control.open());
    auto consumer = std::get<WorkerConsumerHandle>(control.consumer(WorkerDirection::WorkerToParent, generation));
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::atomic<int> published{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // The index moves on only after a published post, so each thread retries until exactly
            // 200 of its messages are in.
            for (int i = 0; i < kPerThread;) {
                const auto status = control.post(WorkerDirection::WorkerToParent, generation, packets.produce());
                if (status == WorkerPostStatus::Published) {
                    ++published;
                    ++i;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    int taken = 0;
    std::uint64_t lastSequence = 0;
    // Takes until 4 * 200 = 800 messages have arrived. This runs before the joins, since the
    // threads can finish only while someone makes room.
    while (taken < kThreads * kPerThread) {
        WorkerTakeResult result = consumer.tryTake();
        if (result.status == WorkerTakeStatus::Message) {
            // Checks that sequences rise strictly, whichever thread posted them. Starting from 0
            // works because the first sequence is 1.
            EXPECT_GT(result.message->sequence, lastSequence);
            lastSequence = result.message->sequence;
            ++taken;
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(published.load(), kThreads * kPerThread);
}

} // namespace
} // namespace tovarin::worker_host
