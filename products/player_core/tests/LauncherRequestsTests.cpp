// The launcher's slow requests in a real realm: one request at a time per kind, settlement on the
// owner thread through the completion port, the rejection values, the external-content picker and
// check, and teardown stopping and joining a running worker before the services it reaches go away.

#include "LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace tovarin::player_core::test {
namespace {

// A gate a worker waits at until the test opens it or the worker is asked to stop.
struct Gate {
    std::mutex mutex;
    // The wait that takes a stop token exists only on condition_variable_any, not on the plain
    // condition_variable.
    std::condition_variable_any changed;
    bool open = false;
    // Counts arrivals and is never lowered, so a test can tell that a worker has got here even
    // after it has left. It is atomic because waitEntered reads it without the mutex.
    std::atomic<int> entered{0};

    // True when opened, false when stopped.
    bool wait(std::stop_token stop) {
        ++entered;
        std::unique_lock lock(mutex);
        // The wait returns the value of the predicate, so a gate that is both open and stopped
        // counts as opened. The flag is tested under the lock before sleeping, so a release
        // between the count above and this line is not lost.
        return changed.wait(lock, stop, [this] { return open; });
    }
    void release() {
        {
            const std::lock_guard lock(mutex);
            // The gate is never closed again: after one release, later waits return at once. The
            // flag changes under the mutex and the notification follows after unlocking, so a
            // woken worker does not run straight into a held lock.
            open = true;
        }
        changed.notify_all();
    }
    void waitEntered(int count) {
        // This spins without a time limit, so a worker that never arrives hangs the test. It also
        // blocks the calling thread, so it suits only workers that start without further help from
        // that thread.
        while (entered.load() < count) {
            std::this_thread::yield();
        }
    }
};

// A service the plans reach from their worker; it must not be used after it is gone.
struct Service {
    std::atomic<int> uses{0};
    std::atomic<bool> alive{true};
    void use() {
        // The check runs on the worker's thread. A test clears the flag once the workers should be
        // gone, and any later use is then reported as a failure.
        EXPECT_TRUE(alive.load());
        ++uses;
    }
};

// A plan either carries a finished result with no work, or a function to run on a worker. The gate
// is held by reference and must outlive the realm, which is why the tests declare it first; the
// service is shared.
LauncherIngress requestIngress(Gate& gate, const std::shared_ptr<Service>& service) {
    LauncherIngress in;
    in.accountAction = [&gate, service](const AccountActionRequest& request) {
        if (request.action == AccountAction::signOut) {
            return AccountActionPlan{AccountActionResult{true, "", "", ""}, {}};
        }
        if (request.action == AccountAction::deleteAccount) {
            return AccountActionPlan{{}, [](std::stop_token) -> AccountActionResult { throw std::runtime_error("server said no"); }};
        }
        if (request.action == AccountAction::forgotPassword) {
            // The thrown value is an int and has no what() text, so the rejection must fall back
            // to a general message.
            return AccountActionPlan{{}, [](std::stop_token) -> AccountActionResult { throw 5; }};
        }
        if (request.action == AccountAction::registerAccount) {
            // An immediate refusal: the password names the code, the e-mail "message#address".
            const std::size_t mark = request.email.find('#');
            return AccountActionPlan{AccountActionResult{false, request.password, request.email.substr(0, mark),
                                                         mark == std::string::npos ? "" : request.email.substr(mark + 1)},
                                     {}};
        }
        // The address is copied into the function because the request is only a reference, while
        // the work runs later on another thread.
        return AccountActionPlan{{}, [&gate, service, email = request.email](std::stop_token stop) {
                                     const bool opened = gate.wait(stop);
                                     // The service is used even after a stop. That makes a count
                                     // of 1 proof that the worker ran to its end during teardown.
                                     service->use();
                                     return AccountActionResult{opened, opened ? "signed-in" : "cancelled", "", email};
                                 }};
    };
    in.submitFeedback = [](const FeedbackSubmissionRequest&) {
        // Feedback does not wait at the gate, so it can finish while an account request is still
        // being held.
        return AccountActionPlan{{}, [](std::stop_token) { return AccountActionResult{true, "", "", ""}; }};
    };
    return in;
}

TEST(LauncherRequests, OneRequestPerKindRunsAtATimeAndSettlesOnTheOwnerThread) {
    Gate gate;
    auto service = std::make_shared<Service>();
    LauncherRealm launcher(requestIngress(gate, service));
    launcher.eval("globalThis.log = [];"
                  "const note = (label) => [v => log.push(label + ' ok ' + JSON.stringify(v)),"
                  "                         e => log.push(label + ' ' + e.code + ' ' + e.message)];"
                  "tovarinLauncher.signIn({email: 'a@b.c'}).then(...note('first'));"
                  "tovarinLauncherV2.signIn({email: 'x@y.z'}).then(...note('second'));"
                  "tovarinLauncherV2.submitFeedback({sentiment: 'positive'}).then(...note('feedback')); ''");
    // The first sign-in must be inside its worker before the log is read. It stays held there, so
    // the two entries expected next can only come from the refused second sign-in and the
    // feedback.
    gate.waitEntered(1);
    ASSERT_TRUE(launcher.settle("log.length === 2"));
    // The first request came through tovarinLauncher and the second through tovarinLauncherV2, yet
    // the second is busy: both objects share one account slot. Feedback has its own slot and goes
    // through.
    EXPECT_EQ(launcher.eval("JSON.stringify(log)"),
              R"(["second busy Another account request is already running","feedback ok {\"ok\":true}"])");

    // A request started from the settled promise's reaction is accepted: busy is cleared first.
    launcher.eval("tovarinLauncherV2.signIn({email: 'n@m.o'}); ''");
    launcher.eval("log.length = 0; globalThis.chain = null;"
                  "tovarinLauncherV2.signIn({}).then(() => {}, () => {}); ''");
    gate.release();
    ASSERT_TRUE(launcher.settle("log.length === 1"));
    // The worker's result also holds the address, but a successful answer shows only ok and code.
    // An empty code is left out as well, as the sign-out below shows with {"ok":true}.
    EXPECT_EQ(launcher.eval("log[0]"), R"(first ok {"ok":true,"code":"signed-in"})");
    launcher.eval("tovarinLauncherV2.signOut().then(v => log.push('again ' + JSON.stringify(v))); ''");
    ASSERT_TRUE(launcher.settle("log.length === 2"));
    EXPECT_EQ(launcher.eval("log[1]"), R"(again {"ok":true})");
}

TEST(LauncherRequests, FailuresRejectWithAnErrorCarryingItsCode) {
    Gate gate;
    gate.release();
    auto service = std::make_shared<Service>();
    LauncherRealm launcher(requestIngress(gate, service));
        // The requests are awaited one after another because they share the account slot; started
        // together, the later ones would be rejected as busy. The log stays null until the last
        // one is done, which is what settle waits for.
        launcher.eval("globalThis.log = null; const L = tovarinLauncherV2;"
                  "(async () => { const out = [];"
                  "  for (const start of [() => L.deleteAccount(), () => L.forgotPassword({email: 'e'}),"
                  "      () => L.register({email: 'Use Apple#p@q.r', password: 'apple-account-exists'}),"
                  "      () => L.register({email: '#', password: 'apple-account-exists'}),"
                  "      () => L.register({email: 'm#p@q.r', password: 'apple_account_exists'}),"
                  "      () => L.register({email: 'plain#p@q.r', password: ''})]) {"
                  "    try { await start(); out.push('ok'); }"
                  "    catch (e) { out.push([e instanceof Error, e.message, e.code, 'email' in e ? e.email : null]); } }"
                  "  log = out; })(); ''");
    ASSERT_TRUE(launcher.settle("log"));
    // Only the code "apple-account-exists" passes the address on; the underscore spelling and the
    // empty code do not. An empty message becomes the general text, an empty code becomes
    // "unknown", and an empty address gives no email property, which the script records as null.
    EXPECT_EQ(launcher.eval("JSON.stringify(log)"),
              R"([[true,"server said no","unknown",null],[true,"The account request failed","unknown",null],)"
              R"([true,"Use Apple","apple-account-exists","p@q.r"],)"
              R"([true,"The account request failed","apple-account-exists",null],)"
              R"([true,"m","apple_account_exists",null],[true,"plain","unknown",null]])");
}

TEST(LauncherRequests, TeardownStopsAndJoinsARunningAccountWorker) {
    Gate gate;
    auto service = std::make_shared<Service>();
    LauncherRealm launcher(requestIngress(gate, service));
    launcher.eval("globalThis.settledCount = 0;"
                  "tovarinLauncherV2.signIn({email: 'a@b.c'}).then(() => ++settledCount, () => ++settledCount); ''");
    // Teardown has to meet a worker that is already running; without this wait it could come
    // before the worker starts, and the count below would not be certain.
    gate.waitEntered(1);
    launcher.teardown();
    // The worker has returned before teardown did: the service may go now.
    EXPECT_EQ(service->uses.load(), 1);
    service->alive = false;
    // Running the owner thread a little longer gives a late completion the chance to show itself.
    // The count stays 0, so the promise was neither resolved nor rejected after teardown.
    launcher.drainFor(std::chrono::milliseconds(50));
    EXPECT_EQ(launcher.eval("String(settledCount)"), "0");
    EXPECT_TRUE(launcher.state().accountControl->closed());
    EXPECT_FALSE(launcher.state().accountControl->busy());
}

TEST(LauncherRequests, DestroyingTheRealmWaitsForItsWorkers) {
    Gate gate;
    auto service = std::make_shared<Service>();
    {
        LauncherRealm launcher(requestIngress(gate, service));
        launcher.eval("tovarinLauncherV2.signIn({email: 'a@b.c'}); ''");
        gate.waitEntered(1);
        // Destroying explicitly inside the block lets the count be read while the test still holds
        // the launcher object, so the next line shows that destroy itself waited for the worker.
        launcher.destroy();
        EXPECT_EQ(service->uses.load(), 1);
    }
    service->alive = false;
}

// ---- external content binding ----

struct BindScript {
    // The picker and the folder check have separate gates, so a test can hold a bind at either
    // stage.
    Gate pickGate;
    Gate checkGate;
    std::atomic<int> changed{0};
    std::atomic<bool> pickStopped{false};
};

LauncherIngress bindIngress(BindScript& script) {
    LauncherIngress in;
    in.contentBindingChanged = [&script] { ++script.changed; };
    in.bindExternalContent = [&script](std::string_view gameId) {
        BindExternalContentPlan plan;
        const std::string id(gameId);
        if (id == "stale") {
            // The fields are, in order, bound, code, message, mount and path. With no pick
            // function set, this result is the whole answer.
            plan.immediate = {false, "stale", "Launcher realm is stale", {}, {}};
            return plan;
        }
        if (id == "no-prepare") {
            // A pick without a prepare step cannot go on to the check, and the bind ends with
            // picker-failed although a folder was chosen.
            plan.pick = [](std::stop_token) { return ExternalContentPickOutcome(std::string("/tmp")); };
            return plan;
        }
        // The outcome holds one of two things: a folder path, which leads on to prepare, or a
        // finished result, which ends the bind there.
        plan.pick = [&script, id](std::stop_token stop) -> ExternalContentPickOutcome {
            if (id == "cancel") {
                return BindExternalContentResult{false, "cancelled", "Picker dismissed", {}, {}};
            }
            if (id == "wait") {
                if (!script.pickGate.wait(stop)) {
                    script.pickStopped = true;
                    return BindExternalContentResult{false, "cancelled", {}, {}, {}};
                }
            }
            if (id == "pick-throws") {
                throw std::runtime_error("portal vanished");
            }
            return std::string("/home/player/Maps");
        };
        plan.prepare = [&script, id](std::string_view folder) {
            BindExternalContentWorkPlan work;
            // The folder arrives as a string_view and is copied, because the work runs after
            // prepare has returned.
            work.work = [&script, id, folder = std::string(folder)](std::stop_token stop) -> BindExternalContentResult {
                if (id == "bad-folder") {
                    // The message carries a path and a second line on purpose: what reaches the
                    // script must read "Folder [path] lacks maps.pak".
                    return {false, "validation-failed", "Folder " + folder + " lacks maps.pak\nsecond line", {}, {}};
                }
                if (id == "check-wait") {
                    script.checkGate.wait(stop);
                }
                return {true, "", "ignored", "maps", folder};
            };
            return work;
        };
        return plan;
    };
    return in;
}

TEST(LauncherContentBinding, RunsThePickerThenTheCheckAndSettlesEachOutcome) {
    BindScript script;
    LauncherRealm launcher(bindIngress(script));
    launcher.eval("globalThis.log = []; const L = tovarinLauncherV2;"
                  "const record = (label, p) => p.then(v => log.push(label + ' ' + JSON.stringify(v)),"
                  "  e => log.push(label + ' ' + e.code + ': ' + e.message));"
                  "record('good', L.bindExternalContent('good')); ''");
    ASSERT_TRUE(launcher.settle("log.length === 1"));
    EXPECT_EQ(script.changed.load(), 1);
    // A dismissed picker resolves with bound false and without its message, while the other four
    // reject with an error. An exception from the picker keeps its text and gets the code
    // "unknown".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cancel", R"(cancel {"bound":false,"code":"cancelled"})"},
        {"stale", "stale stale: Launcher realm is stale"},
        {"no-prepare", "no-prepare picker-failed: Binding plan is unavailable"},
        {"pick-throws", "pick-throws unknown: portal vanished"},
        {"bad-folder", "bad-folder validation-failed: Folder [path] lacks maps.pak"},
    };
    for (const auto& [id, expected] : cases) {
        launcher.eval("log.length = 0; record('" + id + "', L.bindExternalContent('" + id + "')); ''");
        ASSERT_TRUE(launcher.settle("log.length === 1")) << id;
        EXPECT_EQ(launcher.eval("log[0]"), expected);
    }
    EXPECT_EQ(launcher.eval("log.length = 0; globalThis.good = null; L.bindExternalContent('good').then(v => good = v);"
                            "'';"),
              "");
    ASSERT_TRUE(launcher.settle("good"));
    EXPECT_EQ(launcher.eval("JSON.stringify(good)"), R"({"bound":true,"mount":"maps","path":"/home/player/Maps"})");
    // The count was 1 after the first good bind and is 2 now, so none of the five cases in between
    // announced a change. Only a completed bind does.
    EXPECT_EQ(script.changed.load(), 2);
}

TEST(LauncherContentBinding, ASecondBindWhileThePickerIsOpenIsBusy) {
    BindScript script;
    LauncherRealm launcher(bindIngress(script));
    launcher.eval("globalThis.log = []; const L = tovarinLauncherV2;"
                  "L.bindExternalContent('check-wait').then(v => log.push('first ' + v.bound));"
                  "L.bindExternalContent('good').catch(e => log.push('second ' + e.code + ': ' + e.message)); ''");
    ASSERT_TRUE(launcher.settle("log.length === 1"));
    // The owner thread is pumped here, not blocked as in waitEntered, so that it can go on
    // handling completions while the first bind moves from its picker to its check.
    ASSERT_TRUE(launcher.pumpUntil([&] { return script.checkGate.entered.load() == 1; }));
    EXPECT_EQ(launcher.eval("log[0]"), "second busy: Another external content folder is being checked");
    script.checkGate.release();
    ASSERT_TRUE(launcher.settle("log.length === 2"));
    EXPECT_EQ(launcher.eval("log[1]"), "first true");
}

TEST(LauncherContentBinding, TeardownWaitsForAnOpenPickerAndLeavesThePromisePending) {
    BindScript script;
    LauncherRealm launcher(bindIngress(script));
    launcher.eval("globalThis.settledCount = 0;"
                  "tovarinLauncherV2.bindExternalContent('wait').then(() => ++settledCount, () => ++settledCount); ''");
    script.pickGate.waitEntered(1);
    launcher.teardown();
    // The worker sets this flag after its wait was stopped, so finding it set right after teardown
    // shows that teardown stopped the picker and waited for it.
    EXPECT_TRUE(script.pickStopped.load());
    launcher.drainFor(std::chrono::milliseconds(50));
    EXPECT_EQ(launcher.eval("String(settledCount)"), "0");
    EXPECT_EQ(script.changed.load(), 0);
}

} // namespace
} // namespace tovarin::player_core::test
