// What runs on more than one thread: the arena, which the engine's worker threads allocate from,
// and a world stepped on the job system.

#include "JoltInterface.h"
#include "JoltTestRealm.h"

#include "tovarin/jolt_binding/ArenaHeap.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

namespace tovarin::jolt_binding {
namespace {

// The job system's tests step on workers however loaded the machine is.
class WorkersWhateverTheLoad : public ::testing::Environment {
public:
    void SetUp() override { detail::stepOnWorkersWhateverTheLoad(true); }
    void TearDown() override { detail::stepOnWorkersWhateverTheLoad(false); }
};
const auto* const workersEnvironment = ::testing::AddGlobalTestEnvironment(new WorkersWhateverTheLoad);

TEST(JoltThreadTest, ThreadsAllocatingAtOnceEachGetTheirOwnBlocks) {
    ArenaHeap arena(std::size_t{64} << 20, std::size_t{4} << 20);
    std::vector<std::thread> threads;
    std::vector<int> overlaps(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&arena, &overlaps, t] {
            std::vector<ArenaHeap::Allocation> mine;
            for (int round = 0; round < 2000; ++round) {
                const auto block = arena.allocate(48 + (round % 5) * 16, 16, ArenaHeap::Region::Engine);
                auto* bytes = static_cast<std::uint8_t*>(arena.data(block.address));
                std::fill(bytes, bytes + 48, std::uint8_t(t + 1));
                mine.push_back(block);
                if (round % 3 == 0) {
                    const auto& old = mine[mine.size() / 2];
                    const auto* check = static_cast<const std::uint8_t*>(arena.data(old.address));
                    overlaps[t] += check[0] != std::uint8_t(t + 1) || check[47] != std::uint8_t(t + 1);
                    arena.release(old.record, old.generation);
                    mine.erase(mine.begin() + static_cast<long>(mine.size() / 2));
                }
            }
            for (const auto& block : mine)
                arena.release(block.record, block.generation);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps, std::vector<int>(4, 0));
    EXPECT_EQ(arena.liveBlocks(), 0u);
}

// The box stack stepped by three worker threads settles where the npm build's single thread did.
TEST(JoltThreadTest, AStackSteppedOnTheJobSystemSettlesLikeTheReference) {
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("parity-scenes.js"));
    realm.run("var realMakeWorld = makeWorld; makeWorld = function (J) { return realMakeWorld(J, 3); };");
    const auto got = nlohmann::json::parse(realm.run("JSON.stringify(parityScenes.boxStack(Jolt))"));
    const auto want = nlohmann::json::parse(testing::readSceneFile("parity-expected.json")).at("scenes").at("boxStack");
    ASSERT_EQ(got["boxes"].size(), want["boxes"].size());
    for (std::size_t i = 0; i < want["boxes"].size(); ++i) {
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(got["boxes"][i]["position"][axis].get<double>(), want["boxes"][i]["position"][axis].get<double>(), 0.01)
                << "box " << i;
        EXPECT_EQ(got["boxes"][i]["active"], want["boxes"][i]["active"]) << "box " << i;
    }
}

// A realm of another thread is listed among the live runtimes but never given to this thread to walk.
TEST(JoltThreadTest, OnlyTheOwningThreadIsGivenARuntimesWorlds) {
    testing::JoltTestRealm mine;
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false, done = false;
    EmbindRuntime* theirs = nullptr;
    std::thread other([&] {
        testing::JoltTestRealm realm;
        const auto own = EmbindRuntime::liveRuntimesOfCallingThread();
        std::unique_lock lock(mutex);
        theirs = own.size() == 1 ? own.front() : nullptr;
        ready = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return ready; }));
        ASSERT_NE(theirs, nullptr);
        const auto all = EmbindRuntime::liveRuntimes();
        const auto own = EmbindRuntime::liveRuntimesOfCallingThread();
        EXPECT_NE(std::find(all.begin(), all.end(), theirs), all.end());
        EXPECT_EQ(std::find(own.begin(), own.end(), theirs), own.end());
        EXPECT_EQ(own.size(), 1u);
        done = true;
        changed.notify_all();
    }
    other.join();
}

// The engine's update gives the same bits whatever runs its jobs: a stacked pyramid (one island
// large enough to be split) stepped on the calling thread alone and on pools of several sizes
// ends with the same positions, rotations and sleep states.
TEST(JoltThreadTest, APyramidEndsBitForBitTheSameOnAnyNumberOfWorkers) {
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("parity-scenes.js"));
    realm.run(R"(
        function pyramidEnd(workers) {
          var world = makeWorld(Jolt, workers);
          addBox(Jolt, world, [30, 0.5, 30], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
          var boxes = [];
          for (var level = 0; level < 8; ++level) {
            var n = 8 - level;
            for (var i = 0; i < n; ++i)
              for (var j = 0; j < n; ++j)
                boxes.push(addBox(Jolt, world, [0.5, 0.5, 0.5], [i - n / 2 + 0.5, 0.5 + level, j - n / 2 + 0.5],
                                  Jolt.EMotionType_Dynamic, 1));
          }
          world.bodies.AddLinearVelocity(boxes[0].GetID(), new Jolt.Vec3(0.5, 0, 0.3));
          for (var s = 0; s < 90; ++s) world.jolt.Step(1 / 60, s % 3 === 0 ? 2 : 1);
          var out = boxes.map(function (b) {
            var p = b.GetPosition(), q = b.GetRotation();
            return [p.GetX(), p.GetY(), p.GetZ(), q.GetX(), q.GetY(), q.GetZ(), q.GetW(), b.IsActive()].join(' ');
          }).join(';');
          Jolt.destroy(world.jolt);
          return out;
        })");
    const std::string alone = realm.run("pyramidEnd(0)");
    ASSERT_GT(alone.size(), 1000u);
    for (const int workers : {1, 2, 3, 7})
        EXPECT_EQ(realm.run("pyramidEnd(" + std::to_string(workers) + ")"), alone) << workers << " workers";
}

// The engine's build (its optimisation, its patches) changes how fast it steps, never what a step
// gives: the benchmark's pyramid (650 boxes, one island of some 3,300 contacts, sorted and split
// every step) ends, on the calling thread and on workers, with the digest of every body's position
// and rotation bits that the engine built at -O2 without the patches gave (the bench's
// pyramidEndDigest case).
TEST(JoltThreadTest, TheBenchmarksPyramidEndsWithTheBitsTheEngineGaveBeforeItsBuildChanged) {
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("parity-scenes.js"));
    realm.run(R"(
        function pyramidDigest(workers) {
          var world = makeWorld(Jolt, workers);
          addBox(Jolt, world, [50, 0.5, 50], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
          var boxes = [];
          for (var level = 0; level < 12; ++level) {
            var n = 12 - level;
            for (var i = 0; i < n; ++i)
              for (var j = 0; j < n; ++j)
                boxes.push(addBox(Jolt, world, [0.5, 0.5, 0.5], [i - n / 2 + 0.5, 0.5 + level, j - n / 2 + 0.5],
                                  Jolt.EMotionType_Dynamic, 1));
          }
          for (var s = 0; s < 120; ++s) world.jolt.Step(1 / 60, 1);
          var f = new Float32Array(7), u = new Uint32Array(f.buffer), h = 0x811c9dc5;
          boxes.forEach(function (b) {
            var p = b.GetPosition(), q = b.GetRotation();
            f[0] = p.GetX(); f[1] = p.GetY(); f[2] = p.GetZ(); f[3] = q.GetX(); f[4] = q.GetY(); f[5] = q.GetZ(); f[6] = q.GetW();
            for (var k = 0; k < 7; ++k) h = Math.imul(h ^ u[k], 16777619) >>> 0;
          });
          Jolt.destroy(world.jolt);
          return h.toString(16);
        })");
    for (const int workers : {0, 3})
        EXPECT_EQ(realm.run("pyramidDigest(" + std::to_string(workers) + ")"), "6d87bcae") << workers << " workers";
}

// Steps run on the owner thread alone while a script listener the step calls lives, whatever
// the world's worker count.
TEST(JoltThreadTest, AWorldWithWorkersCallsScriptOnlyOnTheRealmThread) {
    testing::JoltTestRealm realm;
    realm.run(testing::readSceneFile("parity-scenes.js"));
    EXPECT_EQ(realm.run(R"(
        var world = makeWorld(Jolt, 4);
        addBox(Jolt, world, [20, 0.5, 20], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
        for (var i = 0; i < 64; ++i) addBox(Jolt, world, [0.4, 0.4, 0.4], [(i % 8) - 4, 1 + Math.floor(i / 8), 0], Jolt.EMotionType_Dynamic, 1);
        var groups = new Jolt.GroupFilterJS(), asked = 0;
        groups.CanCollide = function () { ++asked; return true; };
        var stepper = new Jolt.PhysicsStepListenerJS(), steps = 0;
        stepper.OnStep = function () { ++steps; };
        world.system.AddStepListener(stepper);
        var activation = new Jolt.BodyActivationListenerJS(), changes = 0;
        activation.OnBodyActivated = function () { ++changes; };
        activation.OnBodyDeactivated = function () { ++changes; };
        world.system.SetBodyActivationListener(activation);
        for (var s = 0; s < 30; ++s) world.jolt.Step(1 / 60, 2);
        [steps, groups.GetRefCount()].join();
    )"),
              "60,0");
}

// This process's threads by id.
std::set<std::string> threadIds() {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(task.path().filename().string());
    return ids;
}

// Threads started since `before` and still running.
int threadsStartedSince(const std::set<std::string>& before) {
    int count = 0;
    for (const std::string& id : threadIds())
        count += before.count(id) == 0;
    return count;
}

// A world asked for seven workers on a process allowed two processors starts one: more would
// wait at the solver's barriers for processors they cannot have.
TEST(JoltThreadTest, AWorldStartsNoMoreWorkersThanItsProcessorsAllow) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    if (CPU_COUNT(&saved) < 2)
        GTEST_SKIP() << "needs two processors";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    {
        testing::JoltTestRealm realm;
        realm.run(testing::readSceneFile("parity-scenes.js"));
        // A world of one worker under the whole mask starts what a world whose workers the mask
        // caps at one must start (its worker and the threads that come with a pool).
        const char* const stepped = R"(
            var world = makeWorld(Jolt, %d);
            addBox(Jolt, world, [20, 0.5, 20], [0, -0.5, 0], Jolt.EMotionType_Static, 0);
            for (var i = 0; i < 64; ++i) addBox(Jolt, world, [0.4, 0.4, 0.4], [(i %% 8) - 4, 1 + Math.floor(i / 8), 0], Jolt.EMotionType_Dynamic, 1);
            for (var s = 0; s < 5; ++s) world.jolt.Step(1 / 60, 1);
        )";
        char script[1024];
        std::snprintf(script, sizeof script, stepped, 1);
        std::set<std::string> before = threadIds();
        realm.run(script);
        const int one = threadsStartedSince(before);
        realm.run("Jolt.destroy(world.jolt)");
        std::snprintf(script, sizeof script, stepped, 7);
        before = threadIds();
        ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        realm.run(script);
        const int started = threadsStartedSince(before);
        ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
        EXPECT_GE(one, 1);
        EXPECT_EQ(started, one);
        realm.run("Jolt.destroy(world.jolt)");
    }
}

} // namespace
} // namespace tovarin::jolt_binding
