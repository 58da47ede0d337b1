// The preparation worker: order, one result per outstanding game, failures as results, a throwing
// completion, and a shutdown that ends a preparation in progress. Then the factory's library
// preparation over a real bundle store, and an install stopped by its token.

#include "TestBundles.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/OwnerThreadTaskQueue.h"
#include "tovarin/player_core/StagedBundlePreparationService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovarin::player_core {
namespace {

using namespace std::chrono_literals;
using internal::PreparationResult;
using internal::StagedBundlePreparationService;
namespace bt = bundle_loader::testing;

// What the completion received, waited for by the test.
struct Deliveries {
    // Guards results: the completion runs on the service's worker while the test thread reads, so
    // every access below takes this lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, PreparationResult>> results;

    // The returned callable keeps a pointer to this object, so a Deliveries has to outlive the
    // service that holds it. The tests declare it before the service, which makes the service go
    // first at scope exit. The accept flag comes back as the completion's return value, and false
    // tells the service that the result was refused.
    StagedBundlePreparationService::Completion completion(bool accept = true) {
        return [this, accept](std::string id, PreparationResult result) {
            {
                std::lock_guard lock(mutex);
                results.emplace_back(std::move(id), std::move(result));
            }
            // The inner scope has released the mutex by now, so a woken test thread can take it at
            // once.
            changed.notify_all();
            return accept;
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        // The predicate is tested under the lock before any sleeping, so a delivery that came
        // before this call still counts. After five seconds without enough results the return
        // value is false and the caller's assertion fails instead of hanging.
        return changed.wait_for(lock, 5s, [&] { return results.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return results.size();
    }
    std::string message(std::size_t i) {
        std::lock_guard lock(mutex);
        // A successful result reads as an empty string. An index past the end throws from at(),
        // which is why callers wait for the delivery first.
        return results.at(i).second ? std::string() : results.at(i).second.error().message;
    }
};

TEST(StagedBundlePreparation, OneResultPerOutstandingGameUntilAcknowledged) {
    Deliveries deliveries;
    std::mutex gate;
    std::unique_lock hold(gate); // the first preparation waits until both enqueues are in
    std::atomic<int> preparations{0};
    StagedBundlePreparationService service(
        [&](std::string_view, std::stop_token) -> PreparationResult {
            ++preparations;
            std::lock_guard wait(gate);
            // A null bundle still makes the result a success, because the result holds a value and
            // not an error.
            return std::shared_ptr<const bundle_loader::InstalledBundle>();
        },
        deliveries.completion());
    // An empty id is turned down at once, so it leaves no entry that could disturb the counts
    // below.
    EXPECT_FALSE(service.enqueue(""));
    EXPECT_TRUE(service.enqueue("sky-garden"));
    // A repeat of an outstanding id returns true as well: the answer means that a result is
    // coming, not that new work was queued.
    EXPECT_TRUE(service.enqueue("sky-garden"));
    hold.unlock();
    ASSERT_TRUE(deliveries.waitFor(1));
    EXPECT_TRUE(service.enqueue("sky-garden")); // delivered but not acknowledged: no new work
    // An absence cannot be waited for with the condition variable, so a short pause gives a
    // wrongly started second preparation time to show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(deliveries.size(), 1u);
    // Acknowledging frees the id, so the next enqueue prepares again. In total four enqueue calls
    // with this id return true, but only two preparations run.
    service.acknowledge("sky-garden");
    EXPECT_TRUE(service.enqueue("sky-garden"));
    ASSERT_TRUE(deliveries.waitFor(2));
    EXPECT_EQ(preparations, 2);
}

TEST(StagedBundlePreparation, FailuresOfThePreparerAndTheCompletionBecomeResults) {
    struct Case {
        StagedBundlePreparationService::Preparer preparer;
        std::string message;
    };
    // The three sources of failure: no preparer at all, a standard exception whose what() becomes
    // the message, and a thrown int, which carries no text and so gets the general message.
    const Case cases[] = {
        {nullptr, "No bundle preparation worker is configured"},
        {[](std::string_view, std::stop_token) -> PreparationResult { throw std::runtime_error("disk on fire"); },
         "disk on fire"},
        {[](std::string_view, std::stop_token) -> PreparationResult { throw 7; }, "Bundle preparation failed"},
    };
    for (const Case& c : cases) {
        // A fresh recorder and service for each case keep index 0 pointing at that case's own
        // result.
        Deliveries deliveries;
        StagedBundlePreparationService service(c.preparer, deliveries.completion());
        ASSERT_TRUE(service.enqueue("g"));
        ASSERT_TRUE(deliveries.waitFor(1));
        EXPECT_EQ(deliveries.message(0), c.message);
    }

    // A completion that throws gets the preparation's failure instead of ending the process.
    Deliveries deliveries;
    std::atomic<int> calls{0};
    StagedBundlePreparationService service(
        [](std::string_view, std::stop_token) -> PreparationResult {
            return std::shared_ptr<const bundle_loader::InstalledBundle>();
        },
        [&](std::string id, PreparationResult result) {
            // The first call sees 0 and throws; the second sees 1 and records. The preparation
            // itself succeeded, so the error that arrives second can only come from the throw
            // here.
            if (calls++ == 0) {
                throw std::runtime_error("owner gone");
            }
            return deliveries.completion()(std::move(id), std::move(result));
        });
    ASSERT_TRUE(service.enqueue("g"));
    ASSERT_TRUE(deliveries.waitFor(1));
    // The text of the exception is appended to a fixed prefix, which tells this failure apart from
    // one raised by the preparer.
    EXPECT_EQ(deliveries.message(0), "Bundle preparation completion failed: owner gone");
}

TEST(StagedBundlePreparation, ARefusedResultLeavesTheGameAcknowledged) {
    Deliveries deliveries;
    // Without a preparer each request fails immediately, which is enough here: what matters is the
    // false returned by the completion, not the content of the result.
    StagedBundlePreparationService service(nullptr, deliveries.completion(false));
    ASSERT_TRUE(service.enqueue("g"));
    ASSERT_TRUE(deliveries.waitFor(1));
    // The worker acknowledges right after the completion returns; enqueuing while it is still
    // outstanding is a no-op, so asking again until it runs is safe.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The recorder signals from inside the completion, so waitFor(1) can return before the worker
    // has released the id. A single enqueue here could therefore be swallowed as a duplicate, and
    // no second result would follow.
    while (deliveries.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(service.enqueue("g"));
        std::this_thread::sleep_for(1ms);
    }
    // At least two, not exactly two: a delivery may land between the size check and the enqueue,
    // which then starts a third preparation.
    EXPECT_GE(deliveries.size(), 2u);
}

TEST(StagedBundlePreparation, ShutdownEndsAPreparationInProgressAndDropsItsResult) {
    Deliveries deliveries;
    std::atomic<bool> started{false};
    StagedBundlePreparationService service(
        [&](std::string_view, std::stop_token stop) -> PreparationResult {
            started = true;
            // Only the stop token ends this loop, so the test finishes only if shutdown passes its
            // request on to the running preparer.
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(1ms);
            }
            return os::Unexpected(SessionStartError{1, "Bundle preparation was cancelled"});
        },
        deliveries.completion());
    ASSERT_TRUE(service.enqueue("g"));
    // Waiting for the flag makes sure that shutdown meets a preparation in progress and not one
    // still in the queue.
    while (!started) {
        std::this_thread::yield();
    }
    service.shutdown();
    // A second shutdown has to be harmless, since an owner may call it explicitly more than once.
    service.shutdown();
    // The preparer did return an error after the stop, yet the completion must not see it. Later
    // requests are refused with false.
    EXPECT_EQ(deliveries.size(), 0u);
    EXPECT_FALSE(service.enqueue("g"));
}

TEST(BundleInstallerStop, ARequestedStopEndsTheInstallWithACancellation) {
    bt::ScratchDirectory scratch;
    bt::TestBundle bundle = bt::TestBundle::make(bt::BundleForm::profile3);
    bundle.write(scratch.path() / "staged");
    const bundle_loader::BundleInstaller installer(bt::testInstallerOptions(scratch.path() / "store"));
    std::stop_source stop;
    // The stop is requested before the install begins, so the outcome does not depend on how fast
    // the copy runs.
    stop.request_stop();
    auto installed = installer.install(scratch.path() / "staged", bundle_loader::BundleInstallSource::copy, stop.get_token());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "Bundle installation was cancelled");
    // The same source and store work with a token on which no stop was requested, so the cancelled
    // attempt has left nothing that blocks a later install.
    EXPECT_TRUE(installer.install(scratch.path() / "staged", bundle_loader::BundleInstallSource::copy,
                                  std::stop_source().get_token()));
}

// A launcher-mode store with a startup bundle, a library game and a library entry whose directory
// holds another game.
struct StagedStore {
    StagedStore() {
        bt::TestBundle launcher = bt::TestBundle::make(bt::BundleForm::profile3);
        // Both bundles come from the same template, so the id is changed before writing to tell
        // them apart.
        launcher.manifest["id"] = "launcher";
        launcher.write(scratch.path() / "startup");
        bt::TestBundle game = bt::TestBundle::make(bt::BundleForm::profile3);
        game.manifest["id"] = "sky-garden";
        game.write(scratch.path() / "sky-garden");
        content.launcherMode = true;
        content.startup = scratch.path() / "startup";
        // Both entries point at one directory, whose manifest says sky-garden. The first therefore
        // matches and the second, other, does not.
        content.libraries = {{"sky-garden", scratch.path() / "sky-garden"}, {"other", scratch.path() / "sky-garden"}};
    }
    bt::ScratchDirectory scratch;
    StagedPlayerContent content;
};

TEST(NativeSessionFactoryPreparation, LibraryGamesArePreparedOnTheWorkerAndAdmittedOnTheOwner) {
    StagedStore staged;
    GameSessionSupervisorContext context;
    context.playerStateRoot = staged.scratch.path() / "state";
    NativeSessionFactory factory(context, staged.content, bt::testInstallerOptions(staged.scratch.path() / "store"));
    EXPECT_EQ(factory.catalog().startupBundleId, "launcher");
    // The catalog keeps the order of the libraries and lists the mismatched entry too; only its
    // content state is left empty.
    EXPECT_EQ(factory.catalog().installedGameIds, (std::vector<std::string>{"sky-garden", "other"}));
    ASSERT_EQ(factory.catalog().installedGames.size(), 2u);
    EXPECT_EQ(factory.catalog().installedGames[0].contentState, ContentState::ready);
    EXPECT_FALSE(factory.catalog().installedGames[1].contentState); // its manifest is another game's
    EXPECT_FALSE(factory.isPrepared("sky-garden"));

    // The queue is bound to the test thread, which plays the owner: the worker posts and this
    // thread drains.
    OwnerThreadTaskQueue queue(std::this_thread::get_id());
    // Touched only by the posted tasks and by this thread, which runs them in drain(), so it needs
    // no lock.
    std::vector<std::pair<std::string, PreparationResult>> received;
    StagedBundlePreparationService service(
        [&](std::string_view id, std::stop_token stop) { return factory.installOffOwnerThread(id, stop); },
        [&](std::string id, PreparationResult result) {
            // The id is copied and the result moved into the task, because both parameters are
            // gone by the time it runs. The value from post() is returned to the service as its
            // answer whether the result was accepted.
            return queue.post([&, id, result = std::move(result)]() mutable {
                received.emplace_back(id, std::move(result));
            });
        });
    ASSERT_TRUE(service.enqueue("sky-garden"));
    ASSERT_TRUE(service.enqueue("other"));
    ASSERT_TRUE(service.enqueue("missing"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        queue.drain();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(received.size(), 3u);
    // Results arrive in the order of the enqueue calls, so index 0 is sky-garden, 1 is other and 2
    // is missing.
    ASSERT_TRUE(received[0].second) << received[0].second.error().message;
    // Installing on the worker does not make a game prepared; isPrepared turns true only after
    // this admission.
    EXPECT_EQ(factory.admitPrepared("sky-garden", *received[0].second), PreparationAdmission::stands);
    EXPECT_TRUE(factory.isPrepared("sky-garden"));
    ASSERT_FALSE(received[1].second);
    EXPECT_EQ(received[1].second.error().message, "Staged directory id does not match its game manifest: other");
    ASSERT_FALSE(received[2].second);
    EXPECT_EQ(received[2].second.error().code, 0u);
    EXPECT_EQ(received[2].second.error().message, "Game is not present in the staged bundle library");
    // A null bundle is refused at admission, although the service itself passes one on as a
    // success.
    EXPECT_EQ(factory.admitPrepared("other", nullptr), PreparationAdmission::refused);
    service.shutdown();
}

TEST(NativeSessionFactoryPreparation, ABrokenProductIdentityFailsStartUp) {
    struct Case {
        std::string identity;
        std::string message;
    };
    // One text does not parse at all, the other is a valid object with the wrong version; each
    // must give its own message.
    const Case cases[] = {
        {"{not json", "Invalid product identity: product-identity.json is not a JSON object."},
        {R"({"schema_version": 2})", "Invalid product identity: product-identity.json must declare schema_version 1."},
    };
    for (const Case& c : cases) {
        StagedStore staged;
        bt::writeFile(staged.scratch.path() / "product-identity.json", c.identity);
        GameSessionSupervisorContext context;
        // The identity file was written to this directory, so the factory finds it through
        // runtimeRoot.
        context.runtimeRoot = staged.scratch.path();
        context.playerStateRoot = staged.scratch.path() / "state";
        try {
            NativeSessionFactory factory(context, staged.content, bt::testInstallerOptions(staged.scratch.path() / "store"));
            // Reached only if the constructor did not throw; without it a silent success would
            // pass the test.
            ADD_FAILURE() << "started with " << c.identity;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

} // namespace
} // namespace tovarin::player_core
