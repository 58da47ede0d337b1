// The broker from several threads at once: producers staging and committing, consumers retaining
// and reading, while limits, generations, consumers, devices and realms are retired or revoked.
// The checks are on what must hold whatever the interleaving (also run under ThreadSanitizer).

#include "SharedImageBrokerFixture.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace rhi::test {
namespace {

using tovarin::canvas_cmd::ImageVersionRef;
using tovarin::canvas_cmd::versionRef;

constexpr std::uint64_t ProducerTimeline = 500; // + producer id; its value is the commit's sequence
constexpr std::uint64_t ProducerBinary = 1'000'000'000;

// What the threads share: the newest version per canvas and every binary fence handed out.
struct Board {
    std::mutex mutex;
    std::map<std::pair<std::uint64_t, std::uint64_t>, ImageVersionRef> newest;
    std::map<std::uint64_t, int> binaryWaits; // fence id -> times handed to a writer or a reader
    std::atomic<int> violations{0};
    std::atomic<int> lost{0}; // stages and commits refused because the producer device was lost
    // Producers keep their newest versions leased until this many consumers finished.
    int holdFor = 0;
    std::atomic<int> producersFinished{0};
    std::atomic<int> consumersFinished{0};

    void publish(const ImageVersionRef& ref) {
        std::lock_guard lock(mutex);
        auto& slot = newest[{ref.realm, ref.canvas}];
        if (ref.sequence > slot.sequence)
            slot = ref;
    }
    std::optional<ImageVersionRef> pick(std::uint64_t realm, std::uint64_t canvas) {
        std::lock_guard lock(mutex);
        auto it = newest.find({realm, canvas});
        if (it == newest.end())
            return std::nullopt;
        return it->second;
    }
    void took(const std::vector<FencePoint>& waits, int delta) {
        std::lock_guard lock(mutex);
        for (const FencePoint& wait : waits)
            if (wait.binary)
                binaryWaits[wait.fenceId] += delta;
    }
};

class BrokerThreadTest : public BrokerTest {
protected:
    static constexpr int Canvases = 2;
    static constexpr std::uint64_t Realms[2] = {1, 2};

    // One producer per realm: stages, commits with a timeline and sometimes a binary fence, and
    // gives some versions up in each of the ways a write can end.
    void produce(std::uint64_t producerId, std::uint64_t realm, int iterations, Board& board,
                 std::uint64_t sequence = 0) {
        std::mt19937 random(static_cast<unsigned>(producerId + sequence));
        std::uint64_t binary = ProducerBinary + producerId * 100'000 + sequence * 10;
        std::map<std::uint64_t, VersionLease> shown; // the newest version per canvas stays leased
        for (int i = 0; i < iterations; ++i) {
            const std::uint64_t canvas = 1 + random() % Canvases;
            ++sequence;
            const bool capture = random() % 8 == 0;
            auto staged = broker.stage(imageDescriptor(producerId, realm, canvas, 1, sequence, 64, 64),
                                       capture ? SlotClass::Capture : SlotClass::Export);
            if (!staged.has_value()) {
                if (staged.error() == ImageFailure::DeviceLost)
                    board.lost++;
                else if (staged.error() != ImageFailure::BudgetExceeded)
                    board.violations++;
                continue;
            }
            board.took(staged->waits(), 1);
            if (broker.nativeBacking(*staged) == 0)
                board.violations++;
            // Failed writes poison their slots until the realm retires, so they stay rare.
            if (i % 11 == 0) {
                board.took(staged->waits(), -1); // handed back untouched
                broker.failUnsubmitted(std::move(*staged));
                continue;
            }
            if (i % 37 == 0) {
                staged->cancel();
                continue;
            }
            if (i % 97 == 0) {
                const SubmissionIdentity submission{producerId, 1, sequence};
                broker.failSubmitted(std::move(*staged), submission);
                broker.submissionRetired(producerId, 1, sequence);
                continue;
            }
            std::vector<FencePoint> fences{{ProducerTimeline + producerId, sequence, false}};
            if (random() % 3 == 0)
                fences.push_back({binary++, 1, true});
            auto lease = broker.commit(std::move(*staged), {producerId, 1, sequence}, fences);
            if (!lease.has_value()) {
                if (lease.error() == ImageFailure::DeviceLost)
                    board.lost++;
                else
                    board.violations++;
                continue;
            }
            if (!capture) {
                board.publish(versionRef(lease->descriptor()));
                shown[canvas] = std::move(*lease);
            }
        }
        board.producersFinished++;
        while (board.consumersFinished.load() < board.holdFor)
            std::this_thread::yield();
    }

    // A consumer of one realm: retains the newest version of a canvas, reads it and ends the read
    // in one of the ways a consumer can, until `stop` and for at least `iterations` attempts.
    // Returns the reads it opened.
    int consume(std::uint64_t consumerId, std::uint64_t realm, int iterations, Board& board,
                const std::atomic<bool>& revoked, std::atomic<int>& attempts,
                const std::function<bool()>& stop) {
        std::mt19937 random(static_cast<unsigned>(consumerId));
        std::uint64_t serial = 0;
        int opened = 0;
        std::vector<VersionLease> held;
        for (int i = 0; i < iterations || !stop(); ++i) {
            attempts++;
            auto ref = board.pick(realm, 1 + random() % Canvases);
            if (!ref)
                continue;
            auto lease = broker.retain(*ref);
            if (!lease.has_value())
                continue; // replaced, evicted or retired meanwhile
            const bool revokedBefore = revoked.load();
            ReadBeginResult result = broker.beginRead(*lease, consumer(consumerId, realm));
            if (result.outcome != ReadOutcome::Opened) {
                if (result.outcome == ReadOutcome::ConsumerRejected)
                    board.violations++;
                continue;
            }
            if (revokedBefore)
                board.violations++; // a revoked consumer must not read
            ++opened;
            ReadAccess access = std::move(*result.access);
            board.took(access.waits(), 1);
            // The producer's write fence orders every read of the version.
            const ImageDescriptor d = access.descriptor();
            bool ordered = false;
            for (const FencePoint& wait : access.waits())
                ordered |= wait.fenceId == ProducerTimeline + d.producer && wait.value >= d.sequence;
            if (!ordered)
                board.violations++;
            switch (random() % 4) {
            case 0:
                (void)access.end(ImageReadRelease{});
                break;
            case 1:
                (void)access.end(submitted(consumerId, ++serial));
                if (random() % 2 == 0)
                    broker.submissionRetired(consumerId, CompositorToken, serial);
                break;
            case 2:
                access.abandon();
                break;
            default:
                // Keep the lease a while, so that producers meet leased slots and limits.
                (void)access.end(submitted(consumerId, ++serial));
                held.push_back(std::move(*lease));
                if (held.size() > 2)
                    held.erase(held.begin());
                break;
            }
        }
        broker.submissionRetired(consumerId, CompositorToken, serial);
        held.clear();
        board.consumersFinished++;
        return opened;
    }

    // Releases, retires and revokes everything and checks that nothing is left anywhere.
    void retireEverything(const std::vector<std::uint64_t>& consumers) {
        for (std::uint64_t id : consumers)
            broker.revokeConsumer(id, ConsumerLossProof::Gone);
        for (std::uint64_t realm : Realms) {
            for (std::uint64_t canvas = 1; canvas <= Canvases; ++canvas)
                broker.releaseCanvas({realm, canvas});
            broker.retireRealm(realm);
            EXPECT_TRUE(broker.realmRetired(realm)) << "realm " << realm;
        }
        for (std::uint64_t id : consumers)
            EXPECT_TRUE(broker.consumerDischarged(id));
        const BrokerStats stats = broker.stats();
        EXPECT_EQ(stats[BrokerStat::SlotsWithBacking], 0u);
        EXPECT_EQ(stats[BrokerStat::CommittedVersions], 0u);
        EXPECT_EQ(stats[BrokerStat::OpenReads], 0u);
        EXPECT_EQ(stats[BrokerStat::PendingReleases], 0u);
        EXPECT_EQ(stats[BrokerStat::PendingNativeAccesses], 0u);
        EXPECT_EQ(stats[BrokerStat::Canvases], 0u);
        EXPECT_EQ(backend.liveBackings(), 0u);
        EXPECT_EQ(backend.livePayloads(), 0u);
        EXPECT_EQ(backend.liveConsumers(), 0u);
    }
};

// The same tests run over device textures and, apart, without a device (under ThreadSanitizer); the
// suites are named apart so that both can be registered in one test run.
#if TOVARIN_BROKER_TEST_DEVICE
using BrokerThreadOnDeviceTest = BrokerThreadTest;
#define BROKER_THREADS BrokerThreadOnDeviceTest
#else
#define BROKER_THREADS BrokerThreadTest
#endif

TEST_F(BROKER_THREADS, ProducersAndConsumersKeepLimitsAndFenceOrderAndRevocationLeavesNothing) {
    constexpr std::uint64_t SlotBytes = 64 * 64 * 4;
    constexpr std::uint64_t RealmSlots = 12;
    broker.setMaxBytesPerRealm(RealmSlots * SlotBytes); // tight, so that eviction and refusals happen
    backend.setKnobs({.endWithBinaryFence = true});
    Board board;
    board.holdFor = 4;
    const std::uint64_t producers[2] = {producer, broker.registerProducer()};
    std::vector<std::uint64_t> consumers;
    for (std::uint64_t realm : Realms)
        for (int i = 0; i < 2; ++i)
            consumers.push_back(addConsumer(realm));

    std::atomic<bool> revoked{false};
    std::atomic<bool> never{false};
    std::atomic<bool> done{false};
    const auto producersDone = [&] { return board.producersFinished.load() == 2; };
    std::atomic<int> attempts[4] = {};
    std::atomic<int> opened{0};
    std::vector<std::thread> producerThreads, consumerThreads;
    for (int p = 0; p < 2; ++p)
        producerThreads.emplace_back([&, p] { produce(producers[p], Realms[p], 400, board); });
    for (int c = 0; c < 4; ++c) {
        consumerThreads.emplace_back([&, c] {
            opened += consume(consumers[c], Realms[c / 2], 200, board, c == 0 ? revoked : never, attempts[c],
                              producersDone);
        });
    }
    // Watches the budgets from outside while everything runs.
    std::thread watcher([&] {
        while (!done.load()) {
            const BrokerStats stats = broker.stats();
            if (stats[BrokerStat::SlotBytes] > 2 * RealmSlots * SlotBytes)
                board.violations++;
            if (stats[BrokerStat::OpenReads] > consumers.size())
                board.violations++;
            std::this_thread::yield();
        }
    });
    // Consumer 0 loses its device part way: first without proof, then once it stopped.
    while (attempts[0].load() < 100)
        std::this_thread::yield();
    broker.revokeConsumer(consumers[0], ConsumerLossProof::Unproven);
    revoked = true;
    broker.consumerQuiesced(consumers[0]);
    for (auto& thread : consumerThreads)
        thread.join();
    for (auto& thread : producerThreads)
        thread.join();
    done = true;
    watcher.join();

    EXPECT_EQ(board.violations.load(), 0);
    EXPECT_EQ(board.lost.load(), 0);
    for (const auto& [fence, times] : board.binaryWaits)
        EXPECT_LE(times, 1) << "binary fence " << fence;
    const BrokerStats stats = broker.stats();
    EXPECT_GT(stats[BrokerStat::Commits], 100u);
    EXPECT_GT(opened.load(), 0);
    EXPECT_FALSE(board.binaryWaits.empty()); // binary fences did travel
    EXPECT_EQ(stats[BrokerStat::DuplicateBinaryFences], 0u);
    retireEverything(consumers);
}

TEST_F(BROKER_THREADS, RevokingTheProducerDeviceMidwayStopsEveryRead) {
    Board board;
    const std::uint64_t reader = addConsumer(Realms[0]);
    std::atomic<bool> never{false};
    std::atomic<bool> stop{false};
    std::atomic<int> attempts{0};
    std::atomic<int> produced{0};
    std::thread producerThread([&] {
        produce(producer, Realms[0], 150, board);
        produced = 1;
        while (produced.load() != 2)
            std::this_thread::yield();
        produce(producer, Realms[0], 150, board, 1000);
    });
    std::thread readerThread(
        [&] { consume(reader, Realms[0], 100, board, never, attempts, [&] { return stop.load(); }); });
    while (produced.load() == 0)
        std::this_thread::yield();
    broker.revokeDevice(producer, ImageFailure::DeviceLost);
    produced = 2;
    // From here on nothing of the producer can be retained.
    for (int canvas = 1; canvas <= Canvases; ++canvas) {
        if (auto ref = board.pick(Realms[0], canvas)) {
            auto lease = broker.retain(*ref);
            EXPECT_FALSE(lease.has_value());
        }
    }
    producerThread.join();
    stop = true;
    readerThread.join();
    EXPECT_GT(board.lost.load(), 0);
    EXPECT_EQ(board.violations.load(), 0);
    EXPECT_EQ(broker.stats()[BrokerStat::CommittedVersions], 0u); // every lease went with the threads
    retireEverything({reader});
}

TEST_F(BROKER_THREADS, LeasesCopiedAndDroppedOnManyThreadsCountExactly) {
    VersionLease lease = publish(1, 1, 1);
    const ImageVersionRef ref = versionRef(lease.descriptor());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            VersionLease mine = lease; // copies of one lease taken concurrently
            for (int i = 0; i < 300; ++i) {
                VersionLease copy = mine;
                auto retained = broker.retain(ref);
                ASSERT_TRUE(retained.has_value());
                copy = std::move(*retained);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(stat(BrokerStat::CommittedVersions), 1u);
    lease.reset();
    EXPECT_EQ(stat(BrokerStat::CommittedVersions), 0u);
}

TEST_F(BROKER_THREADS, RetiredGenerationsStayRetiredWhileTheProducerMovesOn) {
    publish(1, 1, 1).reset(); // the canvas exists before anything is retired
    std::atomic<std::uint64_t> retired{0};
    std::atomic<int> violations{0};
    std::thread producerThread([&] {
        for (std::uint64_t generation = 2; generation <= 200; ++generation) {
            const std::uint64_t floor = retired.load();
            auto staged = broker.stage(image(1, generation, generation), SlotClass::Export);
            if (!staged.has_value()) {
                if (staged.error() != ImageFailure::StaleGeneration)
                    violations++;
                continue;
            }
            if (generation <= floor)
                violations++; // staged a generation known to be retired
            (void)broker.commit(std::move(*staged), write(generation), {});
        }
    });
    std::thread retirer([&] {
        for (std::uint64_t generation = 1; generation <= 200; generation += 3) {
            broker.retireGeneration({Realm, 1, generation});
            retired = generation;
        }
    });
    producerThread.join();
    retirer.join();
    EXPECT_EQ(violations.load(), 0);
    // Only slots of generations above the last retired one can remain.
    broker.retireGeneration({Realm, 1, 200});
    EXPECT_EQ(backend.liveBackings(), 0u);
    EXPECT_EQ(stat(BrokerStat::SlotBytes), 0u);
}

} // namespace
} // namespace rhi::test
