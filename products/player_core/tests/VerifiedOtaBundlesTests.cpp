// Verification of installed delivered bundles: real store loads on the two workers, and the claim
// rules (sharing, retention, retries, cancellation, shutdown) over a loader the test holds.

#include "TestBundles.h"
#include "tovarin/player_core/VerifiedOtaBundles.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace tovarin::player_core::internal {
namespace {

using namespace std::chrono_literals;
using bundle_loader::BundleInstallError;
using bundle_loader::BundleInstallErrorCode;
namespace bt = bundle_loader::testing;

// Equal arguments give equal keys, since the identity is a fixed 64-character string. Changing
// only the time makes a different installation of the same content.
OtaInstallationKey key(std::string id, std::int64_t at = 1) {
    return {std::move(id), std::string(64, 'a'), at};
}

// Counts callbacks and lets the test wait for them.
struct Announcements {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    // The callback keeps a pointer to this object, so it must be declared before the service whose
    // workers call it; locals are destroyed in reverse order.
    std::function<void()> callback() {
        return [this] {
            {
                std::lock_guard lock(mutex);
                ++count;
            }
            changed.notify_all();
        };
    }
    // Succeeds once at least n callbacks have come, including ones from before the call. The
    // ten-second limit turns a lost callback into a failed test instead of a hang.
    bool waitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return count >= n; });
    }
    int value() {
        std::lock_guard lock(mutex);
        return count;
    }
};

// A loader that blocks until released and answers what the test chose.
struct HeldLoader {
    std::mutex mutex;
    std::condition_variable changed;
    // Once set it stays set, so after release() later loads pass straight through.
    bool open = false;
    int entered = 0;
    VerifiedOtaBundles::Outcome answer =
        os::Unexpected(BundleInstallError{BundleInstallErrorCode::digestMismatch, {}, "bad"});

    VerifiedOtaBundles::Loader loader() {
        return [this](const OtaInstallationKey&) -> VerifiedOtaBundles::Outcome {
            std::unique_lock lock(mutex);
            // Counted before blocking, so waitEntered() can report a load that is still in
            // progress. The wait below gives up the mutex, which lets other loads enter and
            // release() get in.
            ++entered;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            return answer;
        };
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    bool waitEntered(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return entered >= n; });
    }
    // Includes loads that are still blocked, not just finished ones.
    int calls() {
        std::lock_guard lock(mutex);
        return entered;
    }
};

// An empty loader makes the service read the real store named by the options. Three keys cover an
// intact bundle, one altered after installation and one that was never installed.
TEST(VerifiedOtaBundles, WorkersLoadFromTheRealStoreAndKeepEachOutcome) {
    bt::ScratchDirectory scratch;
    const auto options = bt::testInstallerOptions(scratch.path() / "store");
    const bundle_loader::BundleInstaller installer(options);
    auto installed = [&](const char* name, const std::string& text) {
        bt::TestBundle bundle = bt::TestBundle::make(bt::BundleForm::profile3);
        bundle.manifest["id"] = name;
        bundle.addAsset("data/note.txt", text, "text/plain", "data");
        bundle.write(scratch.path() / name);
        auto result = installer.install(scratch.path() / name, bundle_loader::BundleInstallSource::copy);
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
        return std::string(result.value().bundle->artifactIdentity());
    };
    const std::string good = installed("good-game", "fine");
    const std::string tampered = installed("tampered-game", "as delivered");
    const auto note = installer.installedPath(tampered) / "data" / "note.txt";
    // Write permission is added to the installed file first, so that the test can overwrite it.
    std::filesystem::permissions(note, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    // Both texts are 12 characters long, so a size check cannot notice the change and the content
    // itself has to be compared.
    bt::writeFile(note, "as changed!!"); // same length, other bytes

    Announcements announced; // outlives the workers that call it
    VerifiedOtaBundles service(options, {});
    const OtaInstallationKey goodKey{"good-game", good, 10};
    const OtaInstallationKey tamperedKey{"tampered-game", tampered, 11};
    const OtaInstallationKey missingKey{"missing-game", std::string(64, 'b'), 12};
    service.submit(goodKey);
    service.submit(tamperedKey);
    service.submit(missingKey);
    EXPECT_FALSE(service.result(goodKey).has_value()); // queued until the workers exist
    service.start(announced.callback());
    // One callback per key is expected, for failures as well as for the success.
    ASSERT_TRUE(announced.waitFor(3));

    auto okOutcome = service.result(goodKey);
    ASSERT_TRUE(okOutcome && okOutcome->has_value());
    EXPECT_EQ((*okOutcome)->get()->manifest().id, "good-game");
    auto badOutcome = service.result(tamperedKey);
    ASSERT_TRUE(badOutcome && !badOutcome->has_value());
    // An input/output failure would be verified again by the second submit, and the final count of
    // 3 would not hold.
    EXPECT_NE(badOutcome->error().code, BundleInstallErrorCode::ioFailure) << badOutcome->error().message;
    auto missingOutcome = service.result(missingKey);
    ASSERT_TRUE(missingOutcome && !missingOutcome->has_value());

    // Settled outcomes that are not input/output failures are not verified again.
    service.submit(goodKey);
    service.submit(tamperedKey);
    auto again = service.awaitOrVerify(goodKey, {});
    ASSERT_TRUE(again.has_value());
    // The same pointer shows that the kept bundle was handed out, not a second load of it.
    EXPECT_EQ(again->get(), okOutcome->value().get());
    // Nothing signals that a load did not happen, so the workers get a moment in which a wrong
    // fourth callback could show up.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(announced.value(), 3);
}

TEST(VerifiedOtaBundles, SharedVerificationRetriesOnlyInputOutputFailures) {
    std::atomic<int> calls = 0;
    // The number is cast to the error enum, so the test depends on its values: 0 has to be the
    // failure that is retried, and 12 has to be digestMismatch, as the last checks require.
    std::atomic<int> code = 0;
    Announcements announced;
    VerifiedOtaBundles service({}, [&](const OtaInstallationKey&) -> VerifiedOtaBundles::Outcome {
        ++calls;
        return os::Unexpected(
            BundleInstallError{static_cast<BundleInstallErrorCode>(code.load()), {}, "failed"});
    });
    // Both submits come before start(), so no worker can take the first before the second arrives.
    service.submit(key("g"));
    service.submit(key("g")); // queued once
    service.start(announced.callback());
    ASSERT_TRUE(announced.waitFor(1));
    EXPECT_EQ(calls.load(), 1);
    // Changed only after the first outcome was announced, so the first load surely read 0 and the
    // next one reads 12.
    code = 12;
    service.submit(key("g")); // an ioFailure outcome is verified again
    ASSERT_TRUE(announced.waitFor(2));
    EXPECT_EQ(calls.load(), 2);
    service.submit(key("g"));
    // The outcome is now digestMismatch, which is final, so this submit must not raise the count
    // beyond 2.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(service.result(key("g"))->error().code, BundleInstallErrorCode::digestMismatch);
    EXPECT_FALSE(service.result(key("g", 2)).has_value()); // another installation of the same content
}

// The service is never started, so the loader runs on the calling thread and its exceptions must
// be caught there too. A standard exception passes on its text; anything else, like the thrown
// int, gets a fixed message.
TEST(VerifiedOtaBundles, ThrowingLoaderBecomesAnInputOutputFailure) {
    VerifiedOtaBundles service({}, [](const OtaInstallationKey& k) -> VerifiedOtaBundles::Outcome {
        if (k.gameId == "std") {
            throw std::runtime_error("disk went away");
        }
        throw 7;
    });
    const auto first = service.awaitOrVerify(key("std"), {});
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().code, BundleInstallErrorCode::ioFailure);
    EXPECT_EQ(first.error().message, "disk went away");
    const auto second = service.awaitOrVerify(key("other"), {});
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "Over-the-air bundle verification failed");
}

TEST(VerifiedOtaBundles, AwaitingCallerSharesTheWorkersVerification) {
    HeldLoader held;
    Announcements announced;
    VerifiedOtaBundles service({}, held.loader());
    service.start(announced.callback());
    service.submit(key("g"));
    // The worker must already be inside the loader before the second caller asks; otherwise that
    // caller could take the key itself and nothing would be shared.
    ASSERT_TRUE(held.waitEntered(1));
    auto waiter = std::async(std::launch::async, [&] { return service.awaitOrVerify(key("g"), {}); });
    // The timeout shows the caller waiting on the held load instead of returning early or starting
    // its own, which the count of 1 confirms at the end.
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    held.release();
    const auto outcome = waiter.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, BundleInstallErrorCode::digestMismatch);
    EXPECT_EQ(held.calls(), 1);
}

TEST(VerifiedOtaBundles, QueuedKeyIsVerifiedOnTheCallerAndSkippedByTheWorkers) {
    HeldLoader held;
    // Opened up front, because the load of "g" runs on this very thread and would otherwise block
    // it for good.
    held.release();
    Announcements announced;
    VerifiedOtaBundles service({}, held.loader());
    service.submit(key("g"));
    const auto outcome = service.awaitOrVerify(key("g"), {});
    EXPECT_FALSE(outcome.has_value());
    service.start(announced.callback());
    service.submit(key("h"));
    // "g" settled before a callback was set, so the first announcement belongs to "h". By then the
    // workers have been at the queue, and a repeated load of "g" would make the count 3.
    ASSERT_TRUE(announced.waitFor(1));
    EXPECT_EQ(held.calls(), 2); // "g" once, "h" once
    EXPECT_TRUE(service.result(key("g")).has_value());
}

TEST(VerifiedOtaBundles, RetainDropsUnwantedClaimsAndARunningOneSettlesSilently) {
    HeldLoader held;
    Announcements announced;
    VerifiedOtaBundles service({}, held.loader());
    service.submit(key("queued-a"));
    service.submit(key("queued-b"));
    // An empty list wants nothing, so both queued keys are dropped before a worker exists to take
    // them.
    service.retain({});
    service.start(announced.callback());
    service.submit(key("running"));
    ASSERT_TRUE(held.waitEntered(1));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(held.calls(), 1); // the two dropped keys left the queue
    // This time the key is already being loaded. The load cannot be undone, but its outcome is no
    // longer wanted and must not be announced.
    service.retain({});
    // Has to come before shutdown(), which waits for the running load; the other way round the
    // test would block for ever.
    held.release();
    service.shutdown(); // waits for the running verification to settle
    EXPECT_EQ(announced.value(), 0);
    EXPECT_EQ(held.calls(), 1);
}

TEST(VerifiedOtaBundles, ResultIsKeptOnlyForRetainedSettledKeys) {
    VerifiedOtaBundles service({}, [](const OtaInstallationKey&) -> VerifiedOtaBundles::Outcome {
        return os::Unexpected(BundleInstallError{BundleInstallErrorCode::sizeMismatch, {}, "short"});
    });
    EXPECT_FALSE(service.result(key("unknown")).has_value());
    (void)service.awaitOrVerify(key("a"), {});
    (void)service.awaitOrVerify(key("b"), {});
    const OtaInstallationKey keep[] = {key("a")};
    // Both keys are settled here, so the missing result for "b" comes from retain() and not from
    // an unfinished load.
    service.retain(keep);
    EXPECT_TRUE(service.result(key("a")).has_value());
    EXPECT_FALSE(service.result(key("b")).has_value());
    service.submit(key("c")); // queued: nobody verifies before start
    EXPECT_FALSE(service.result(key("c")).has_value());
}

// The loop runs the same wait twice, ended once by stopping the service and once by the caller's
// own stop token. The message is the same, but only the first ends the service for later callers.
TEST(VerifiedOtaBundles, StopsCancelWaitersWithTheFixedMessage) {
    for (const bool serviceStop : {true, false}) {
        HeldLoader held;
        VerifiedOtaBundles service({}, held.loader());
        service.start([] {});
        service.submit(key("g"));
        ASSERT_TRUE(held.waitEntered(1));
        std::stop_source source;
        auto waiter = std::async(std::launch::async,
                                 [&] { return service.awaitOrVerify(key("g"), source.get_token()); });
        // Gives the other thread time to reach its wait, so that the stop interrupts it.
        std::this_thread::sleep_for(20ms);
        if (serviceStop) {
            service.requestStop();
        } else {
            source.request_stop();
        }
        // The loader is still held at this point, so the waiter can only return because of the
        // stop, not because an outcome arrived.
        const auto outcome = waiter.get();
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().message, "Over-the-air bundle verification was cancelled");
        held.release();
        if (!serviceStop) {
            // The service itself goes on: the worker's outcome is kept.
            const auto after = service.awaitOrVerify(key("g"), {});
            EXPECT_EQ(after.error().code, BundleInstallErrorCode::digestMismatch);
        } else {
            // After a service stop even a new call with a fresh token is cancelled, whether or not
            // the worker has settled the key.
            EXPECT_EQ(service.awaitOrVerify(key("g"), {}).error().message,
                      "Over-the-air bundle verification was cancelled");
        }
    }
}

// No workers are started: the load runs on the caller's thread, and shutdown() has to wait for it
// just as it does for a worker's.
TEST(VerifiedOtaBundles, ShutdownWaitsForAVerificationOnAnotherThread) {
    HeldLoader held;
    VerifiedOtaBundles service({}, held.loader());
    auto caller = std::async(std::launch::async, [&] { return service.awaitOrVerify(key("g"), {}); });
    ASSERT_TRUE(held.waitEntered(1));
    std::atomic<bool> returned = false;
    std::thread stopper([&] {
        service.shutdown();
        returned = true;
    });
    std::this_thread::sleep_for(30ms);
    // Still false while the loader is held, so shutdown() has not returned ahead of the load.
    EXPECT_FALSE(returned.load());
    held.release();
    stopper.join();
    EXPECT_TRUE(returned.load());
    // The loader answered digestMismatch, yet the caller gets the cancellation, because the
    // service was stopped before the load ended.
    EXPECT_EQ(caller.get().error().message, "Over-the-air bundle verification was cancelled");
}

TEST(VerifiedOtaBundles, SecondStartAndStartAfterStopStartNothing) {
    HeldLoader held;
    held.release();
    Announcements first;
    Announcements second;
    VerifiedOtaBundles service({}, held.loader());
    service.start(first.callback());
    // The second start is ignored as a whole: its callback does not replace the first, so "g" is
    // announced only there.
    service.start(second.callback());
    service.submit(key("g"));
    ASSERT_TRUE(first.waitFor(1));
    EXPECT_EQ(second.value(), 0);

    Announcements never;
    // Shares the loader with the first service, so the final count of 1 covers both and shows that
    // this one loaded nothing.
    VerifiedOtaBundles stopped({}, held.loader());
    stopped.requestStop();
    stopped.start(never.callback());
    stopped.submit(key("g"));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(never.value(), 0);
    EXPECT_EQ(held.calls(), 1);
}

} // namespace
} // namespace tovarin::player_core::internal
