// Promises made by native code and settled from any thread, promise-returning native functions,
// and native observers of script promises, on real realms and real threads.

#include "RealmCoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::js_runtime {
namespace {

using test::evalHandle;
using test::evalText;
using test::makeRuntime;
using test::realmOptions;
using test::thrownMessage;

// Records how `promise` settles into the script's `settled` array as "f:<type>:<value>" or
// "r:<type>:<value>".
void recordSettlement(Realm& realm, const ValueHandle& promise, const std::string& tag = "") {
    // The reactions run as microtasks, so an entry appears only after a pump or a drain. Errors
    // are written as name and message, for example "r:object:RangeError:far", and the tag goes in
    // front to tell promises apart.
    const ValueHandle attach = evalHandle(realm, R"((function (p, tag) {
        globalThis.settled = globalThis.settled || [];
        const text = (v) => typeof v + ':' + (v instanceof Error ? v.name + ':' + v.message : String(v));
        p.then((v) => settled.push(tag + 'f:' + text(v)), (r) => settled.push(tag + 'r:' + text(r)));
    }))");
    const NativeValue arguments[] = {NativeValue(promise), NativeValue(tag)};
    realm.callDiscardingResult(attach, arguments);
}

// The entries in the order their reactions ran, joined by '|'. The result is "" both when nothing
// has settled and when the array does not exist yet.
std::string settled(Realm& realm) {
    return evalText(realm, "(globalThis.settled || []).join('|')");
}

// Eight threads try to settle the same sixteen promises while the owner thread pumps. The results
// each thread got back are then used to work out what script must have seen, so the claims and the
// reactions check each other.
TEST(RealmPromises, ThreadsRacingResolveAndRejectSettleEachPromiseExactlyOnce) {
    constexpr int kPromises = 16;
    constexpr int kThreads = 8;
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions());

    std::vector<Promise> promises;
    for (int i = 0; i < kPromises; ++i) {
        promises.push_back(realm->createPromise());
        // The index is the tag, so each reaction can be traced to its promise.
        recordSettlement(*realm, promises.back().value, std::to_string(i));
    }

    // On promise i thread t resolves with t when t + i is even, else rejects with "t"; each claim
    // is recorded.
    std::vector<std::vector<PromiseSettleResult>> results(kThreads, std::vector<PromiseSettleResult>(kPromises));
    // One place for each thread and one for the owner, so that the race starts only when all the
    // resolver copies exist.
    std::latch start(kThreads + 1);
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<PromiseResolver> mine;
            for (const Promise& promise : promises) {
                mine.push_back(promise.resolver); // copies made on this thread
            }
            start.arrive_and_wait();
            for (int i = 0; i < kPromises; ++i) {
                // A resolve passes a number and a reject a string, so the recorded type tells
                // which call won. Each thread writes only its own row of results, and the rows are
                // read after the joins, so no lock is needed.
                results[t][i] = (t + i) % 2 == 0 ? mine[i].resolve(t) : mine[i].reject(std::to_string(t));
            }
            // Counted only after the thread's last settlement, so the owner's loop cannot end
            // while a thread may still post.
            ++finished;
        });
    }
    // The owner drains while the settlements arrive.
    start.arrive_and_wait();
    std::uint64_t ran = 0;
    while (finished.load() < kThreads) {
        ran += realm->pumpFrame().mailboxCompletions;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The last settlements can be posted after the loop's final pump has emptied the mailbox but
    // before its next test of finished. This pump picks them up.
    ran += realm->pumpFrame().mailboxCompletions;
    EXPECT_EQ(ran, static_cast<std::uint64_t>(kPromises)) << "one completion per promise";

    std::vector<std::string> expected;
    for (int i = 0; i < kPromises; ++i) {
        int winner = -1;
        for (int t = 0; t < kThreads; ++t) {
            if (results[t][i] == PromiseSettleResult::Queued) {
                // winner is still -1 for the first Queued result; a second one would mean that two
                // threads claimed the same promise.
                EXPECT_EQ(winner, -1) << "two claims won promise " << i;
                winner = t;
            } else {
                EXPECT_EQ(results[t][i], PromiseSettleResult::AlreadySettled);
            }
        }
        // Stops here because the expected line below is built from the winner.
        ASSERT_NE(winner, -1);
        EXPECT_FALSE(promises[i].resolver.pending());
        // If thread 5 wins promise 3, 5 + 3 is even, so it resolved and the line is "3f:number:5".
        // If thread 4 wins, the sum is odd and the line is "3r:string:4".
        expected.push_back(std::to_string(i) + ((winner + i) % 2 == 0 ? "f:number:" : "r:string:") +
                           std::to_string(winner));
    }

    // Reactions run in posting order, which the race decides: compare them sorted.
    const std::string reactions = settled(*realm);
    std::vector<std::string> lines;
    // Splits at '|'. When no bar is left, find gives npos, which min turns into the length; from
    // then becomes length + 1 and the loop ends after the last piece.
    for (std::size_t from = 0; from <= reactions.size();) {
        const std::size_t bar = std::min(reactions.find('|', from), reactions.size());
        lines.push_back(reactions.substr(from, bar - from));
        from = bar + 1;
    }
    std::sort(lines.begin(), lines.end());
    // Both lists are sorted as text, which puts "10f" before "1f". That is fine as long as the two
    // are sorted the same way.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << "every reaction ran once, with the winning value, by the end of the pump";
    EXPECT_EQ(realm->pumpFrame().mailboxCompletions, 0u);
}

// Compares the two ways to settle: resolve() claims the promise and leaves the rest to a pump,
// even on the owner thread, while the OnOwner calls settle it on the spot.
TEST(RealmPromises, OwnerThreadSettlementQueuesUnlessDoneOnTheOwnerPath) {
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions());

    // resolve on the owner thread still queues; the owner path then finds it claimed.
    const Promise queued = realm->createPromise();
    recordSettlement(*realm, queued.value, "q");
    EXPECT_EQ(queued.resolver.resolve("first"), PromiseSettleResult::Queued);
    // The claim is taken when the settlement is queued, not when it runs, so the second value
    // loses although script has seen nothing yet.
    EXPECT_EQ(queued.resolver.resolveOnOwner(*realm, "second"), PromiseSettleResult::AlreadySettled);
    EXPECT_EQ(settled(*realm), "");
    (void)realm->pumpFrame();
    EXPECT_EQ(settled(*realm), "qf:string:first");

    // resolveOnOwner outside script: the reaction has run when it returns.
    const Promise direct = realm->createPromise();
    recordSettlement(*realm, direct.value, "d");
    EXPECT_EQ(direct.resolver.rejectOnOwner(*realm, "now"), PromiseSettleResult::Settled);
    // No pump lies between the call and this check, so the reaction ran inside rejectOnOwner.
    EXPECT_EQ(settled(*realm), "qf:string:first|dr:string:now");
    EXPECT_FALSE(direct.resolver.pending());
    EXPECT_EQ(direct.resolver.resolve(1), PromiseSettleResult::AlreadySettled);
    EXPECT_EQ(direct.resolver.resolveOnOwner(*realm, 1), PromiseSettleResult::AlreadySettled);

    // The owner path from another thread is refused and claims nothing.
    const Promise other = realm->createPromise();
    std::vector<std::string> refusals;
    // The thread is joined at once, so refusals is never touched by two threads at the same time.
    std::thread([&] {
        refusals.push_back(thrownMessage([&] { (void)other.resolver.resolveOnOwner(*realm, 1); }));
        refusals.push_back(thrownMessage([&] { (void)realm->createPromise(); }));
        refusals.push_back(thrownMessage([&] { (void)realm->observePromise(other.value, [] {}, [](std::string) {}); }));
    }).join();
    for (const std::string& refusal : refusals) {
        EXPECT_EQ(refusal, "Realm accessed from a non-owner thread");
    }
    // The refusal came before the claim, so the promise can still be settled.
    EXPECT_TRUE(other.resolver.pending());
}

TEST(RealmPromises, SettleOverloadsHandScriptTheirValues) {
    const struct {
        const char* name;
        // Takes the resolver by const reference: settling changes the state behind it and not the
        // resolver object itself.
        std::function<PromiseSettleResult(const PromiseResolver&)> settle;
        const char* expected;
    } cases[] = {
        {"undefined", [](const PromiseResolver& r) { return r.resolve(); }, "f:undefined:undefined"},
        {"null", [](const PromiseResolver& r) { return r.resolve(nullptr); }, "f:object:null"},
        {"boolean", [](const PromiseResolver& r) { return r.resolve(true); }, "f:boolean:true"},
        {"double", [](const PromiseResolver& r) { return r.resolve(2.5); }, "f:number:2.5"},
        {"int", [](const PromiseResolver& r) { return r.resolve(7); }, "f:number:7"},
        {"null text", [](const PromiseResolver& r) { return r.resolve(static_cast<const char*>(nullptr)); },
         "f:string:"},
        {"string", [](const PromiseResolver& r) { return r.resolve(std::string("text")); }, "f:string:text"},
        {"string reason", [](const PromiseResolver& r) { return r.reject(std::string("why")); }, "r:string:why"},
        {"native value reason", [](const PromiseResolver& r) { return r.reject(NativeValue(3.0)); }, "r:number:3"},
    };
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)evalText(*realm, "globalThis.settled = []");
        // A promise settles only once, so each case needs a fresh one, and the script array is
        // emptied so that one entry is expected.
        const Promise promise = realm->createPromise();
        recordSettlement(*realm, promise.value);
        EXPECT_EQ(c.settle(promise.resolver), PromiseSettleResult::Queued);
        (void)realm->pumpFrame();
        EXPECT_EQ(settled(*realm), c.expected);
    }

    // A handle settled from another thread is used only on the owner thread.
    (void)evalText(*realm, "globalThis.settled = []");
    const Promise promise = realm->createPromise();
    recordSettlement(*realm, promise.value);
    // The error object is made on the owner thread. The other thread only passes its handle along,
    // and the value reaches script during the pump.
    const ValueHandle error = realm->createError(NativeErrorKind::RangeError, "far");
    std::thread([&] { EXPECT_EQ(promise.resolver.reject(NativeValue(error)), PromiseSettleResult::Queued); }).join();
    (void)realm->pumpFrame();
    EXPECT_EQ(settled(*realm), "r:object:RangeError:far");
}

TEST(RealmPromises, ResolversOfAClosedOrForeignRealmGiveUp) {
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions());
    const Promise abandoned = realm->createPromise();
    const Promise queued = realm->createPromise();
    // Deliberately not pumped, so this settlement is still waiting in the mailbox when the realm
    // closes.
    ASSERT_EQ(queued.resolver.resolve(1), PromiseSettleResult::Queued);

    // Another realm, and a realm with the same id and generation in another runtime.
    auto second = runtime.createRealm(realmOptions());
    EXPECT_EQ(abandoned.resolver.resolveOnOwner(*second, 1), PromiseSettleResult::Unavailable);
    JsRuntime otherRuntime = makeRuntime();
    auto twin = otherRuntime.createRealm(realmOptions());
    // If the generations differed, the next refusal could be explained by that number alone and
    // would not show that the runtime matters too.
    ASSERT_EQ(twin->generation(), realm->generation());
    EXPECT_EQ(abandoned.resolver.resolveOnOwner(*twin, 1), PromiseSettleResult::Unavailable);
    EXPECT_TRUE(abandoned.resolver.pending()) << "a refusal for the wrong realm claims nothing";

    realm.reset(); // the queued settlement is dropped unrun
    EXPECT_TRUE(abandoned.resolver.pending()) << "pending until the first attempt after the close";
    PromiseSettleResult first{};
    // The first attempt after the close finds no realm to post to. It returns Unavailable and
    // marks the promise Abandoned, which ends pending().
    std::thread([&] { first = abandoned.resolver.reject("late"); }).join();
    EXPECT_EQ(first, PromiseSettleResult::Unavailable);
    EXPECT_FALSE(abandoned.resolver.pending());
    EXPECT_EQ(abandoned.resolver.state()->status.load(), static_cast<std::uint32_t>(PromiseSettleState::Abandoned));
    // Later attempts repeat Unavailable rather than AlreadySettled, because no attempt ever
    // delivered a value.
    EXPECT_EQ(abandoned.resolver.resolve(), PromiseSettleResult::Unavailable);
    EXPECT_EQ(abandoned.resolver.resolveOnOwner(*second, 1), PromiseSettleResult::Unavailable);
    // This one was claimed before the close, so it stays Queued although its settlement never
    // runs, and a new attempt is told AlreadySettled.
    EXPECT_EQ(queued.resolver.state()->status.load(), static_cast<std::uint32_t>(PromiseSettleState::Queued));
    EXPECT_EQ(queued.resolver.resolve(2), PromiseSettleResult::AlreadySettled);

    // An empty resolver settles nothing.
    const PromiseResolver empty;
    EXPECT_FALSE(empty.pending());
    EXPECT_EQ(empty.resolve(), PromiseSettleResult::Unavailable);
    EXPECT_EQ(empty.reject("x"), PromiseSettleResult::Unavailable);
    EXPECT_EQ(empty.resolveOnOwner(*second, 1), PromiseSettleResult::Unavailable);
}

TEST(RealmPromises, OwnerSettlementWhilePausedThrowsAndStaysClaimed) {
    auto control = std::make_shared<SessionExecutionControl>();
    JsRuntime runtime = makeRuntime();
    RealmOptions options = realmOptions();
    options.sessionExecutionControl = control;
    auto realm = runtime.createRealm(options);
    // Made and observed before the pause, since creating a promise while paused throws.
    const Promise promise = realm->createPromise();
    recordSettlement(*realm, promise.value);

    control->setPauseReason(control->sessionPaused, true);
    // The claim is taken before the pause check throws, so this one call uses up the promise. That
    // differs from a wrong thread or a wrong realm, which claim nothing.
    EXPECT_EQ(thrownMessage([&] { (void)promise.resolver.resolveOnOwner(*realm, 1); }), "Session execution is paused");
    EXPECT_EQ(thrownMessage([&] { (void)realm->createPromise(); }), "Session execution is paused");
    control->setPauseReason(control->sessionPaused, false);

    EXPECT_FALSE(promise.resolver.pending());
    EXPECT_EQ(promise.resolver.resolve(2), PromiseSettleResult::AlreadySettled);
    (void)realm->pumpFrame();
    // Neither the failed call nor the later resolve left anything for the pump to run.
    EXPECT_EQ(settled(*realm), "") << "the script promise stays pending";
}

TEST(RealmPromises, CreatedPromisesIgnoreAReplacedGlobalPromise) {
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions());
    (void)evalText(*realm, "globalThis.OriginalPromise = Promise");
    (void)evalText(*realm, "globalThis.Promise = function () { throw new Error('replaced'); }");
    // Would throw 'replaced' if the promise were built by looking up the global Promise at this
    // point.
    const Promise promise = realm->createPromise();
    EXPECT_EQ(evalText(*realm, "typeof Promise"), "function");
    // The global Promise is now the replacement, so the check has to use the original saved
    // beforehand.
    const ValueHandle check = evalHandle(*realm, "(function (p) { return p instanceof OriginalPromise; })");
    const NativeValue arguments[] = {NativeValue(promise.value)};
    EXPECT_TRUE(realm->boolean(realm->call(check, arguments)));
}

// Whatever the body throws must come back as a rejected promise. Native errors become script
// errors with their name and message, other C++ exceptions become a plain Error, and a value
// thrown by script is passed on as it is.
TEST(RealmPromises, PromiseFunctionsRejectInsteadOfThrowing) {
    const struct {
        const char* name;
        std::function<NativeValue(const CallFrame&)> body;
        const char* expected;
    } cases[] = {
        {"native error", [](const CallFrame&) -> NativeValue { throw NativeError(NativeErrorKind::TypeError, "bad"); },
         "r:object:TypeError:bad"},
        {"named native error",
         [](const CallFrame&) -> NativeValue { throw NativeError(NativeErrorKind::AbortError, "stopped"); },
         "r:object:AbortError:stopped"},
        {"standard exception", [](const CallFrame&) -> NativeValue { throw std::bad_alloc(); },
         "r:object:Error:std::bad_alloc"},
        {"non-standard exception", [](const CallFrame&) -> NativeValue { throw 42; },
         "r:object:Error:Native promise operation failed"},
        {"script error", [](const CallFrame& frame) -> NativeValue {
             (void)frame.realm()->call(evalHandle(*frame.realm(), "(function () { throw 'thrown'; })"), {});
             return NativeValue();
         },
         "r:string:thrown"},
    };
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)evalText(*realm, "globalThis.settled = []");
        const ValueHandle function = realm->createPromiseFunction("failing", 0, c.body);
        // The call itself has to return normally; an exception escaping here would fail the test
        // before anything is recorded.
        const ValueHandle result = realm->call(function, {});
        recordSettlement(*realm, result);
        (void)realm->pumpFrame();
        EXPECT_EQ(settled(*realm), c.expected);
    }

    // The usual road: the body hands its resolver to a worker and returns the promise.
    (void)evalText(*realm, "globalThis.settled = []");
    // Declared outside the body, which assigns it, because the test joins the thread after the
    // script call has returned.
    std::thread worker;
    const ValueHandle start = realm->createPromiseFunction("start", 1, [&](const CallFrame& frame) {
        Promise promise = frame.realm()->createPromise();
        const double input = frame.argument(0).toNumber();
        // Captures the resolver and the number by value: the local promise and the call frame may
        // be gone by the time the worker runs.
        worker = std::thread([resolver = promise.resolver, input] { (void)resolver.resolve(input * 2); });
        return NativeValue(promise.value);
    });
    realm->setGlobal("start", NativeValue(start));
    (void)evalText(*realm, "start(21).then((v) => settled.push('doubled ' + v))");
    // Joining before the pump guarantees that the settlement is already in the mailbox, so one
    // pump is enough.
    worker.join();
    (void)realm->pumpFrame();
    // 21 * 2 = 42, delivered to a then() that script attached before the pump.
    EXPECT_EQ(settled(*realm), "doubled 42");
}

TEST(RealmPromises, ObservePromiseReportsSettlementsAndDescribesReasons) {
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions());
    std::vector<std::string> seen;
    // Both callbacks write to seen, so its size shows whether exactly one of them ran. The
    // returned flag tells whether the value could be observed at all.
    const auto observe = [&](const ValueHandle& value) {
        return realm->observePromise(
            value, [&] { seen.emplace_back("fulfilled"); }, [&](std::string reason) { seen.push_back(reason); });
    };

    // None of these has a callable then, not even the object whose then is 1, so they are turned
    // down with false and not with an exception.
    for (const char* source : {"5", "new ArrayBuffer(4)", "({ then: 1 })", "({})"}) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(observe(evalHandle(*realm, source)));
    }

    // The description takes a non-empty string message first and otherwise the reason's own string
    // form. So an Error with an empty message gives "Error", a numeric message is passed over for
    // toString, and a throwing message getter does not stop the search. An empty or undefined
    // reason and one whose toString throws get fixed texts.
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"Promise.resolve('value')", "fulfilled"},
        {"Promise.reject(new Error('boom'))", "boom"},
        {"Promise.reject(new Error(''))", "Error"},
        {"Promise.reject('')", "Observed promise rejected without a reason"},
        {"Promise.reject({ message: 7, toString() { return 'plain'; } })", "plain"},
        {"Promise.reject({ get message() { throw 1; }, toString() { return 'described'; } })", "described"},
        {"Promise.reject({ toString() { throw new Error('no'); } })",
         "Observed promise rejected with a reason that could not be described"},
        {"({ then(onFulfilled, onRejected) { onRejected(); } })", "Observed promise rejected without a reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        seen.clear();
        ASSERT_TRUE(observe(evalHandle(*realm, c.source)));
        // These promises settle within script, so draining the microtasks is enough; nothing has
        // to come through the mailbox.
        realm->drainMicrotasks();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen.front(), c.expected);
    }

    // A promise created natively and settled from another thread, observed by native code.
    seen.clear();
    const Promise promise = realm->createPromise();
    ASSERT_TRUE(observe(promise.value));
    std::thread([&] { (void)promise.resolver.reject("far away"); }).join();
    // The rejection is only queued by the other thread; the observer hears of it when the owner
    // pumps.
    EXPECT_TRUE(seen.empty());
    (void)realm->pumpFrame();
    EXPECT_EQ(seen, std::vector<std::string>{"far away"});

    // The {} is an empty callback. It is refused up front, even though the promise has already
    // settled.
    EXPECT_EQ(thrownMessage([&] { (void)realm->observePromise(promise.value, {}, [](std::string) {}); }),
              "Promise observation needs both settlement callbacks");
    // Looking up then runs script, and an error thrown there reaches the native caller instead of
    // the rejection callback.
    EXPECT_THROW((void)observe(evalHandle(*realm, "({ get then() { throw new Error('trap'); } })")), JsException);
}

} // namespace
} // namespace tovarin::js_runtime
