// Runtimes and realms: identity, option validation, owner-thread refusal from real threads,
// realms outliving their runtime, and what remains usable after a realm is destroyed.

#include "RealmCoreTestSupport.h"

#include "tovarin/js_runtime/RealmTermination.h"
#include "tovarin/js_runtime/SessionExecutionControl.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

namespace tovarin::js_runtime::test {
namespace {

TEST(JsRuntimeIdentity, EngineTextsAreFixed) {
    EXPECT_EQ(JsRuntime::engineID(), "v8");
    EXPECT_EQ(JsRuntime::engineName(), "V8");
    const std::string_view identity = JsRuntime::engineBuildIdentity();
    ASSERT_EQ(identity.size(), 67u);
    EXPECT_TRUE(identity.starts_with("v8:"));
    EXPECT_EQ(identity.substr(3).find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

TEST(JsRuntimeIdentity, EveryRuntimeNumbersItsRealmsFromOne) {
    JsRuntime first = makeRuntime();
    JsRuntime second = makeRuntime();
    auto a = first.createRealm(realmOptions());
    auto b = first.createRealm(realmOptions("My Game!"));
    auto c = second.createRealm(realmOptions());

    EXPECT_EQ(a->generation(), (RealmGeneration{1, 1}));
    EXPECT_EQ(b->generation(), (RealmGeneration{2, 2}));
    EXPECT_EQ(c->generation(), (RealmGeneration{1, 1}));
    EXPECT_EQ(a->id(), 1u);
    EXPECT_EQ(a->name(), "realm-1");
    EXPECT_EQ(b->name(), "My Game!");

    const std::string path(b->heapSnapshotPath());
    const std::string file = std::filesystem::path(path).filename().string();
    // "My Game!" is written My-Game-, so two hyphens come before the milliseconds.
    EXPECT_TRUE(file.starts_with("heap-tripwire-My-Game--")) << file;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(file[std::string_view("heap-tripwire-My-Game--").size()])))
        << file;
    EXPECT_TRUE(file.ends_with("-2.heapsnapshot")) << file;
    EXPECT_EQ(b->configuredHeapLimits(), HeapLimits{});
    EXPECT_EQ(b->configuredYoungGenerationBytes(), 16u * 1024 * 1024);
}

struct InvalidOptions {
    const char* what;
    void (*change)(RealmOptions&);
    const char* message;
};

TEST(RealmCreationOptions, InvalidOptionsAreRefusedWithTheFirstFailingGroupsMessage) {
    constexpr const char* kLimits = "Event-loop work limits must be positive";
    constexpr const char* kTimeout = "Realm watchdog timeout is out of range";
    constexpr const char* kHeap = "Realm heap limits are invalid";
    const std::array<InvalidOptions, 13> cases{{
        {"no native tasks", [](RealmOptions& o) { o.nativeTaskLimit = 0; }, kLimits},
        {"no microtasks", [](RealmOptions& o) { o.microtaskLimit = 0; }, kLimits},
        {"no timers", [](RealmOptions& o) { o.timerLimit = 0; }, kLimits},
        {"no frames", [](RealmOptions& o) { o.animationFrameLimit = 0; }, kLimits},
        {"no held frames", [](RealmOptions& o) { o.heldAnimationFrameLimit = 0; }, kLimits},
        {"limit before timeout",
         [](RealmOptions& o) {
             o.timerLimit = 0;
             o.watchdogTimeout = std::chrono::milliseconds(0);
         },
         kLimits},
        {"timeout 0", [](RealmOptions& o) { o.watchdogTimeout = std::chrono::milliseconds(0); }, kTimeout},
        {"timeout negative", [](RealmOptions& o) { o.watchdogTimeout = std::chrono::milliseconds(-5); }, kTimeout},
        {"timeout 2^32", [](RealmOptions& o) { o.watchdogTimeout = std::chrono::milliseconds(4'294'967'296LL); },
         kTimeout},
        {"initial 0", [](RealmOptions& o) { o.heapLimits.initialBytes = 0; }, kHeap},
        {"maximum below initial", [](RealmOptions& o) { o.heapLimits.maximumBytes = o.heapLimits.initialBytes - 1; },
         kHeap},
        {"tripwire above maximum", [](RealmOptions& o) { o.heapLimits.tripwireBytes = o.heapLimits.maximumBytes + 1; },
         kHeap},
        // Checked only once the engine exists; the engine goes again with the partly built realm.
        {"no scratch", [](RealmOptions& o) { o.conversionScratchBytes = 0; },
         "Conversion scratch capacity must be positive"},
    }};

    JsRuntime runtime = makeRuntime();
    std::uint64_t expectedNext = 1;
    for (const InvalidOptions& c : cases) {
        RealmOptions options = realmOptions();
        c.change(options);
        try {
            (void)runtime.createRealm(options);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message) << c.what;
        }
        ++expectedNext; // a failed construction still consumes its numbers
    }
    auto realm = runtime.createRealm(realmOptions());
    EXPECT_EQ(realm->generation(), (RealmGeneration{expectedNext, expectedNext}));
}

TEST(RealmCreationOptions, BoundaryValuesAreAccepted) {
    const std::array<void (*)(RealmOptions&), 4> accepted{
        [](RealmOptions& o) { o.watchdogTimeout = std::chrono::milliseconds(1); },
        [](RealmOptions& o) { o.watchdogTimeout = std::chrono::milliseconds(4'294'967'295LL); },
        [](RealmOptions& o) { o.heapLimits.tripwireBytes = o.heapLimits.maximumBytes; },
        [](RealmOptions& o) { o.heapLimits.tripwireBytes = HeapLimits::kNoTripwire; },
    };
    JsRuntime runtime = makeRuntime();
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        SCOPED_TRACE(i);
        RealmOptions options = realmOptions();
        accepted[i](options);
        try {
            (void)runtime.createRealm(options);
        } catch (const JsException& error) {
            // A 1 ms watchdog may stop the realm's own start-up scripts on a slow run (sanitizers):
            // the option was accepted, the time ran out.
            EXPECT_EQ(i, 0u) << error.what();
            EXPECT_STREQ(error.what(), "JavaScript execution exceeded its time limit");
        } catch (const std::exception& error) {
            ADD_FAILURE() << "refused: " << error.what();
        }
    }
}

TEST(RealmCreationOptions, TheSessionClockWinsOverTheOptionClock) {
    const auto fixed = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    JsRuntime runtime = makeRuntime();

    RealmOptions withClock = realmOptions();
    withClock.clock = [fixed] { return fixed; };
    auto clocked = runtime.createRealm(withClock);
    EXPECT_EQ(clocked->state().realmClock(), fixed);
    EXPECT_EQ(clocked->state().clockOrigin, fixed);

    RealmOptions withBoth = withClock;
    withBoth.sessionExecutionControl = std::make_shared<SessionExecutionControl>();
    auto session = runtime.createRealm(withBoth);
    EXPECT_NE(session->state().realmClock(), fixed);

    const auto before = std::chrono::steady_clock::now();
    auto plain = runtime.createRealm(realmOptions());
    EXPECT_GE(plain->state().clockOrigin, before);
    const auto reading = plain->state().realmClock();
    EXPECT_LE(reading, std::chrono::steady_clock::now());
}

TEST(JsRuntimeMoves, AMovedFromRuntimeRefusesEverything) {
    JsRuntime source = makeRuntime();
    JsRuntime target = std::move(source);
    EXPECT_EQ(thrownMessage([&] { (void)source.createRealm(realmOptions()); }), "JsRuntime has been moved from");
    EXPECT_EQ(thrownMessage([&] { (void)source.prepareScript({}); }), "JsRuntime has been moved from");
    EXPECT_NE(target.createRealm(realmOptions()), nullptr);
}

TEST(RealmLifetime, ARealmOutlivesItsRuntimeAndKeepsItsSink) {
    auto log = std::make_shared<DiagnosticLog>();
    std::unique_ptr<Realm> realm;
    {
        JsRuntime runtime = makeRuntime(log);
        realm = runtime.createRealm(realmOptions("orphan"));
    }
    EXPECT_EQ(evalText(*realm, "6 * 7"), "42");
    const ValueHandle thrower = evalHandle(*realm, "(function () { throw new Error('late'); })");
    EXPECT_THROW(realm->callDiscardingResult(thrower, {}), JsException);
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ(log->all()[0].realmName, "orphan");
}

// Every operation below must refuse a caller that is not the owner thread.
TEST(RealmOwnerThread, EveryOperationFromAnotherThreadIsRefused) {
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions());
    const ValueHandle text = realm->createString("text");
    const ValueHandle function = evalHandle(*realm, "(function () { return 1; })");
    const jsi::Value raw(3.0);

    const std::vector<std::pair<const char*, std::function<void(Realm&)>>> operations{
        {"requireOwnerThread", [](Realm& r) { r.requireOwnerThread(); }},
        {"requireExecutionAllowed", [](Realm& r) { r.requireExecutionAllowed(); }},
        {"rawJsiRuntime", [](Realm& r) { (void)r.rawJsiRuntime(); }},
        {"kind", [&](Realm& r) { (void)r.kind(text); }},
        {"boolean", [&](Realm& r) { (void)r.boolean(text); }},
        {"number", [&](Realm& r) { (void)r.number(text); }},
        {"string", [&](Realm& r) { (void)r.string(text); }},
        {"strictlyEquals", [&](Realm& r) { (void)r.strictlyEquals(text, text); }},
        {"toBoolean", [&](Realm& r) { (void)r.toBoolean(text); }},
        {"toNumber", [&](Realm& r) { (void)r.toNumber(text); }},
        {"toString", [&](Realm& r) { (void)r.toString(text); }},
        {"createObject", [](Realm& r) { (void)r.createObject(); }},
        {"createNullPrototypeObject", [](Realm& r) { (void)r.createNullPrototypeObject(); }},
        {"createObject(prototype)", [&](Realm& r) { (void)r.createObject(function); }},
        {"createString", [](Realm& r) { (void)r.createString("x"); }},
        {"rootView", [&](Realm& r) { (void)r.rootView(&raw); }},
        {"viewKind", [&](Realm& r) { (void)r.viewKind(&raw); }},
        {"viewToNumber", [&](Realm& r) { (void)r.viewToNumber(&raw); }},
        {"viewString", [&](Realm& r) { (void)r.viewString(&raw, true); }},
        {"viewToStringValue", [&](Realm& r) { (void)r.viewToStringValue(&raw); }},
        {"viewArrayLength", [&](Realm& r) { (void)r.viewArrayLength(&raw); }},
        {"viewInstanceOf", [&](Realm& r) { (void)r.viewInstanceOf(&raw, function); }},
        {"callScoped", [&](Realm& r) { (void)r.callScoped(function, {}); }},
        {"call", [&](Realm& r) { (void)r.call(function, {}); }},
        {"callWithThis", [&](Realm& r) { (void)r.callWithThis(function, text, {}); }},
        {"callWithThisScoped", [&](Realm& r) { (void)r.callWithThisScoped(function, text, {}); }},
        {"callDiscardingResult", [&](Realm& r) { r.callDiscardingResult(function, {}); }},
        {"viewCallWithThis", [&](Realm& r) { (void)r.viewCallWithThis(&raw, &raw); }},
        {"createError", [](Realm& r) { (void)r.createError(NativeErrorKind::TypeError, "x"); }},
        {"captureException", [](Realm& r) { (void)r.captureException([] {}, true); }},
        {"diagnosticForException", [&](Realm& r) { (void)r.diagnosticForException(text); }},
    };

    std::vector<std::string> messages(operations.size());
    std::thread other([&] {
        for (std::size_t i = 0; i < operations.size(); ++i) {
            try {
                operations[i].second(*realm);
                messages[i] = "<nothing>";
            } catch (const std::logic_error& error) {
                messages[i] = error.what();
            } catch (const std::exception& error) {
                messages[i] = std::string("other: ") + error.what();
            }
        }
    });
    other.join();
    for (std::size_t i = 0; i < operations.size(); ++i) {
        EXPECT_EQ(messages[i], "Realm accessed from a non-owner thread") << operations[i].first;
    }
    // The owner still gets through.
    EXPECT_EQ(realm->string(text), "text");
}

TEST(RealmOwnerThread, FixedValuesAndPortsAreServedOnAnyThread) {
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions("anywhere"));
    bool owns = true;
    RealmGeneration generation;
    std::string name;
    bool portOpen = false;
    std::thread other([&] {
        owns = realm->ownsCurrentThread();
        generation = realm->generation();
        name = std::string(realm->name());
        portOpen = realm->completionPort().open();
    });
    other.join();
    EXPECT_FALSE(owns);
    EXPECT_TRUE(realm->ownsCurrentThread());
    EXPECT_EQ(generation, realm->generation());
    EXPECT_EQ(name, "anywhere");
    EXPECT_TRUE(portOpen);
}

TEST(RealmLifetime, DestroyingARealmClosesItsPortAndStrandsItsHandles) {
    auto log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    auto realm = runtime.createRealm(realmOptions("gone"));
    const CompletionPort port = realm->completionPort();
    const RealmGeneration generation = realm->generation();
    ValueHandle handle = realm->createString("kept");
    const auto sink = realm->diagnosticSink();
    const RealmTerminationPort termination(realm->state().termination);
    ASSERT_TRUE(handle.valid());
    ASSERT_TRUE(termination.open());

    realm.reset();

    // The shared states outlive the realm and refuse work.
    EXPECT_FALSE(termination.open());
    EXPECT_FALSE(termination.request({}));
    EXPECT_FALSE(port.open());
    EXPECT_EQ(port.post(generation, [](Realm&) {}), CompletionPostOutcome::Refused);
    EXPECT_FALSE(handle.valid());
    auto other = runtime.createRealm(realmOptions());
    EXPECT_EQ(thrownMessage([&] { (void)other->string(handle); }), "JavaScript value belongs to another realm");
    // Dropping the last copy of a stranded handle does nothing, on any thread.
    std::thread dropper([moved = std::move(handle)]() mutable { moved = ValueHandle(); });
    dropper.join();

    Diagnostic late;
    late.message = "after the realm";
    sink(late);
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ(log->all()[0].realmName, "gone");
    EXPECT_EQ(log->all()[0].realmId, std::optional<std::uint64_t>(generation.realmId));
}

TEST(RealmRawRuntime, RawRuntimeIsRefusedOutsideScriptOnceTerminationWasRequested) {
    JsRuntime runtime = makeRuntime();
    auto realm = runtime.createRealm(realmOptions());
    RealmTerminationPort port(realm->state().termination);
    bool innerServed = false;
    installNative(*realm, "terminateAndLook", [&](jsi::Runtime&, const jsi::Value*, size_t) {
        port.request({});
        (void)realm->rawJsiRuntime(); // script is on the stack: still served
        innerServed = true;
        return jsi::Value::undefined();
    });
    const ValueHandle function = evalHandle(*realm, "(function () { terminateAndLook(); })");
    EXPECT_ANY_THROW(realm->callDiscardingResult(function, {}));
    EXPECT_TRUE(innerServed);
    EXPECT_EQ(thrownMessage([&] { (void)realm->rawJsiRuntime(); }), "Realm execution has terminated");
}

} // namespace
} // namespace tovarin::js_runtime::test
