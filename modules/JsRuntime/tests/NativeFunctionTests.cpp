// Native functions called from script: names, lengths, the arguments and receiver exactly as the
// script passed them, construction with `new`, native failures becoming script errors (or
// rejected promises) of their kind, refusals, owner-thread refusal from a real thread, and the
// per-thread native-time ledger.

#include "RealmCoreTestSupport.h"

#include "Realm/NativeTimeTicks.h"

#include "tovarin/js_runtime/RealmTermination.h"
#include "tovarin/js_runtime/FramePump.h"
#include "tovarin/js_runtime/detail/GuestNativeTimeLedger.h"
#include "tovarin/js_runtime/detail/NativeCallProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

namespace tovarin::js_runtime::test {
namespace {

using NativeBody = std::function<NativeValue(const CallFrame&)>;

class NativeFunctions : public ::testing::Test {
protected:
    void defineGlobal(const char* name, const ValueHandle& value) {
        v8_engine::V8JsiRuntime& rt = engineOf(*realm);
        rt.global().setProperty(rt, name, jsi::Value(rt, realm->state().value(value)));
    }
    void define(const char* name, std::size_t length, NativeBody body, bool promiseReturning = false) {
        defineGlobal(name, realm->createNativeFunction(name, length, std::move(body), promiseReturning));
    }

    std::shared_ptr<DiagnosticLog> log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    std::unique_ptr<Realm> realm = runtime.createRealm(realmOptions("natives"));
};

TEST_F(NativeFunctions, ScriptSeesNameLengthAndItsOwnArgumentsAndReceiver) {
    std::vector<std::string> seen;
    define("describe", 2, [&](const CallFrame& frame) -> NativeValue {
        std::string text = std::to_string(frame.size()) + ":";
        for (std::size_t i = 0; i < frame.size(); ++i) {
            text += frame.argument(i).toString() + ",";
        }
        const ValueView self = frame.thisValue();
        text += self.kind() == ValueKind::Object ? "object" : "not-object";
        seen.push_back(text);
        return NativeValue(std::move(text));
    });

    EXPECT_EQ(evalText(*realm, "describe.name + '/' + describe.length"), "describe/2");
    EXPECT_EQ(evalText(*realm, "describe()"), "0:object");
    EXPECT_EQ(evalText(*realm, "describe('a')"), "1:a,object");
    EXPECT_EQ(evalText(*realm, "describe(1, 2, 3, 4, 5)"), "5:1,2,3,4,5,object");
    EXPECT_EQ(evalText(*realm, "describe(...Array.from({length: 12}, (_, i) => i)).split(',').length"), "13");
    EXPECT_THROW((void)CallFrame(realm.get(), nullptr, nullptr, 0).argument(0), std::out_of_range);

    // The receiver is the object the method was called on.
    define("receiverTag", 0, [](const CallFrame& frame) -> NativeValue {
        return NativeValue(frame.thisValue().toString());
    });
    EXPECT_EQ(evalText(*realm, "({ receiverTag, toString() { return 'mine'; } }).receiverTag()"), "mine");
}

// Arguments are lent to the native by their engine tags and types; every kind must come out as
// itself, with its value, whichever road it took.
TEST_F(NativeFunctions, ArgumentsOfEveryKindReachTheNativeAsThemselves) {
    define("describeArgument", 1, [](const CallFrame& frame) -> NativeValue {
        const ValueView value = frame.argument(0);
        const ValueKind kind = value.kind();
        std::string text = std::to_string(static_cast<int>(kind));
        if (kind == ValueKind::Number) {
            text += "=" + std::to_string(value.number());
        } else if (kind == ValueKind::String) {
            text += "=" + value.string();
        } else if (kind == ValueKind::Boolean) {
            text += value.boolean() ? "=true" : "=false";
        }
        return NativeValue(std::move(text));
    });
    const struct {
        const char* source;
        ValueKind kind;
        const char* value; // as described above, for the kinds that carry one
    } cases[] = {
        {"7", ValueKind::Number, "7.000000"},
        {"-2147483648", ValueKind::Number, "-2147483648.000000"},
        {"2 ** 40", ValueKind::Number, "1099511627776.000000"},
        {"-0", ValueKind::Number, "-0.000000"},
        {"1.5", ValueKind::Number, "1.500000"},
        {"'text'", ValueKind::String, "text"},
        {"'a'.repeat(40) + 'b'", ValueKind::String, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"},
        {"''", ValueKind::String, ""},
        {"true", ValueKind::Boolean, "true"},
        {"false", ValueKind::Boolean, "false"},
        {"null", ValueKind::Null, nullptr},
        {"undefined", ValueKind::Undefined, nullptr},
        {"Symbol('s')", ValueKind::Symbol, nullptr},
        {"10n ** 30n", ValueKind::BigInt, nullptr},
        {"({})", ValueKind::Object, nullptr},
        {"[1, 2]", ValueKind::Object, nullptr},
        {"new ArrayBuffer(4)", ValueKind::ArrayBuffer, nullptr},
        {"globalThis", ValueKind::Object, nullptr},
        {"new Proxy({}, {})", ValueKind::Object, nullptr},
        {"new Date(0)", ValueKind::Object, nullptr},
        {"new Uint8Array(2)", ValueKind::Object, nullptr},
        {"Object(1n)", ValueKind::Object, nullptr},
        {"Object(Symbol())", ValueKind::Object, nullptr},
        {"new Number(3)", ValueKind::Object, nullptr},
        {"() => 1", ValueKind::Function, nullptr},
        {"describeArgument", ValueKind::Function, nullptr},
    };
    for (const auto& c : cases) {
        std::string expected = std::to_string(static_cast<int>(c.kind));
        if (c.value != nullptr) {
            expected += std::string("=") + c.value;
        }
        EXPECT_EQ(evalText(*realm, std::string("describeArgument(") + c.source + ")"), expected) << c.source;
    }
}

// A string argument's UTF-8 bytes, whichever way the engine holds it (one byte or two a
// character, flat or joined, ASCII or not), against Node's encoder where the text is valid UTF-16,
// and against the engine's own conversion of an object's string form for every row (the only
// oracle for lone surrogates).
TEST_F(NativeFunctions, StringArgumentsArriveAsTheirUtf8Bytes) {
    auto hex = [](const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    };
    define("bytesOf", 1, [&](const CallFrame& frame) -> NativeValue { return NativeValue(hex(frame.argument(0).string())); });
    define("convertedBytesOf", 1,
           [&](const CallFrame& frame) -> NativeValue { return NativeValue(hex(frame.argument(0).toString())); });
    const struct {
        const char* source;
        const char* node; // Buffer.from(text, 'utf8') under Node 20; null where the text is not valid UTF-16
    } cases[] = {
        {"''", ""},
        {"'Score: 1000037 lives 3'", "53636f72653a2031303030303337206c697665732033"},
        {"'h\\u00e9llo w\\u00f6rld \\u00ff'", "68c3a96c6c6f2077c3b6726c6420c3bf"},
        {"'\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442 \\u2713'", "d09fd180d0b8d0b2d0b5d18220e29c93"},
        {"'a\\u{1F600}b\\u{10FFFF}'", "61f09f988062f48fbfbf"},
        {"'nul\\0inside'", "6e756c00696e73696465"},
        {"'\\ud83d' + '\\ude00'", "f09f9880"},
        {"'\\ud800 lone lead'", nullptr},
        {"'lone trail \\udfff'", nullptr},
        {"'x'.repeat(30) + '\\ud83d'", nullptr},
        {"'a'.repeat(40) + 'b'", nullptr},
        {"'a'.repeat(40) + '\\u00e9'", nullptr},
        {"'y'.repeat(100000)", nullptr},
        {"'\\u0416\\u00e9'.repeat(50000)", nullptr},
        {"Array.from({length: 2000}, (_, i) => 'w' + i).join('')", nullptr},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("(") + c.source + ")";
        const std::string got = evalText(*realm, "bytesOf" + text);
        EXPECT_EQ(got, evalText(*realm, "convertedBytesOf({ toString: () => " + text + " })")) << c.source;
        if (c.node != nullptr) {
            EXPECT_EQ(got, c.node) << c.source;
        }
    }
    EXPECT_EQ(evalText(*realm, "bytesOf('y'.repeat(100000)).length"), "200000");
}

TEST_F(NativeFunctions, ResultsOfEveryNativeValueTagReachScript) {
    const ValueHandle object = evalHandle(*realm, "({ marker: 'kept' })");
    define("pick", 1, [&](const CallFrame& frame) -> NativeValue {
        switch (static_cast<int>(frame.argument(0).number())) {
        case 0:
            return {};
        case 1:
            return nullptr;
        case 2:
            return true;
        case 3:
            return 2.5;
        case 4:
            return "text";
        default:
            return object;
        }
    });
    EXPECT_EQ(evalText(*realm, "[0, 1, 2, 3, 4].map(i => String(pick(i))).join('|') + '|' + pick(5).marker"),
              "undefined|null|true|2.5|text|kept");
}

// Integral results in 32 bits take a shorter road into script than other numbers; both agree.
// A call's result made by the call and held by nothing else leaves the realm's table as the call
// returns, with nothing left queued for release; one the native side still holds stays rooted (and
// readable) until that handle goes; either way script gets the object itself. The table's place a
// moved-out result leaves serves the next root, which must then hold its own value; a call that
// drops a root of its own besides its result still releases it as it returns.
TEST_F(NativeFunctions, ResultsMadeByACallLeaveNoRootsUnlessTheNativeSideKeepsThem) {
    detail::RealmState& state = realm->state();
    std::vector<ValueHandle> kept;
    define("fresh", 0, [&](const CallFrame&) { return NativeValue(realm->createObject()); });
    define("keptFresh", 0, [&](const CallFrame&) {
        kept.push_back(realm->createObject());
        realm->setProperty(kept.back(), "n", static_cast<double>(kept.size() - 1));
        return NativeValue(kept.back());
    });
    define("freshBesideScratch", 0, [&](const CallFrame&) {
        const ValueHandle scratch = realm->createObject();
        realm->setProperty(scratch, "scratch", true);
        return NativeValue(realm->createObject());
    });
    state.releaseRoots(); // the functions' own handles, let go after defining them
    const std::size_t before = state.roots.size();
    struct Case {
        const char* script;
        std::size_t roots; // left in the table after the loop, beyond those before the first
        std::size_t queued;
    };
    const Case cases[] = {
        {"var seen = new Set(); for (var i = 0; i < 100; ++i) seen.add(fresh()); seen.size", 0, 0},
        {"var seen = new Set(); for (var i = 0; i < 100; ++i) seen.add(keptFresh()); seen.size", 100, 0},
        {"var seen = new Set();\n"
         "for (var i = 0; i < 50; ++i) { seen.add(fresh()); seen.add(keptFresh()); }\n"
         "seen.size",
         150, 0},
        {"var seen = new Set();\n"
         "for (var i = 0; i < 100; ++i) { var o = freshBesideScratch(); if (!o.scratch) seen.add(o); }\n"
         "seen.size",
         150, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evalText(*realm, c.script), "100") << c.script;
        state.releaseRoots(); // the completion value of the script itself
        EXPECT_EQ(state.roots.size(), before + c.roots) << c.script;
        std::lock_guard lock(state.completion->mutex);
        EXPECT_EQ(state.completion->releasedRoots.size(), c.queued) << c.script;
    }
    ASSERT_EQ(kept.size(), 150u);
    EXPECT_EQ(realm->kind(kept.front()), ValueKind::Object);
    // Each kept handle still names its own object, those rooted in a reused place included.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(realm->number(realm->property(kept[i], "n")), static_cast<double>(i)) << i;
    }
    kept.clear();
    state.releaseRoots();
    EXPECT_EQ(state.roots.size(), before);
}

// Roots made in one call and dropped in a later one wait for the checkpoint; a task that queues
// many of them still has each later call's own dropped roots released as that call returns, while
// the earlier ones stay queued.
TEST_F(NativeFunctions, ACallReleasesItsOwnRootsBehindRootsQueuedByEarlierCalls) {
    detail::RealmState& state = realm->state();
    std::vector<ValueHandle> held;
    define("hold", 0, [&](const CallFrame&) {
        held.push_back(realm->createObject());
        return NativeValue();
    });
    define("drop", 0, [&](const CallFrame&) {
        held.clear();
        return NativeValue();
    });
    define("fresh", 0, [&](const CallFrame&) { return NativeValue(realm->createObject()); });
    define("rooted", 0, [&](const CallFrame&) { return static_cast<double>(state.roots.size()); });
    state.releaseRoots();
    struct Case {
        const char* script; // returns the roots its fresh calls left, then the queue's length
        std::size_t queued;
    };
    const Case cases[] = {
        {"var a = rooted(); for (var i = 0; i < 100; ++i) fresh(); [rooted() - a]", 0},
        {"for (var i = 0; i < 300; ++i) { hold(); drop(); }"
         "var a = rooted(); for (var i = 0; i < 100; ++i) fresh(); [rooted() - a]", 300},
        {"for (var i = 0; i < 300; ++i) { hold(); drop(); }"
         "var a = rooted(); for (var i = 0; i < 50; ++i) { hold(); fresh(); drop(); fresh(); } [rooted() - a - 50]", 350},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evalText(*realm, c.script), "0") << c.script;
        {
            std::lock_guard lock(state.completion->mutex);
            EXPECT_EQ(state.completion->releasedRoots.size(), c.queued) << c.script;
        }
        state.releaseRoots();
    }
}

TEST_F(NativeFunctions, NumberResultsReachScriptExactlyAtTheEdgesOfTheIntegerRoad) {
    const double numbers[] = {0.0,           -0.0,          1.0,  -1.0,        2147483647.0, -2147483648.0,
                              2147483648.0,  -2147483649.0, 0.5,  -1e-300,     1e300,        std::nan(""),
                              std::numeric_limits<double>::infinity()};
    define("number", 1, [&](const CallFrame& frame) -> NativeValue {
        return numbers[static_cast<std::size_t>(frame.argument(0).number())];
    });
    EXPECT_EQ(evalText(*realm, R"js(
        const expected = [0, -0, 1, -1, 2147483647, -2147483648, 2147483648, -2147483649, 0.5, -1e-300, 1e300, NaN,
                          Infinity];
        expected.map((n, i) => Object.is(number(i), n) ? 'ok' : i + ':' + number(i)).join()
    )js"),
              "ok,ok,ok,ok,ok,ok,ok,ok,ok,ok,ok,ok,ok");
}

TEST_F(NativeFunctions, NewConstructsAFreshReceiver) {
    define("Made", 0, [](const CallFrame& frame) -> NativeValue {
        (void)frame;
        return {};
    });
    define("receiverKind", 0, [](const CallFrame& frame) -> NativeValue {
        return NativeValue(static_cast<double>(frame.thisValue().kind()));
    });
    EXPECT_EQ(evalText(*realm, "const made = new Made(); typeof made + ':' + (made instanceof Made)"), "object:true");
    EXPECT_EQ(evalText(*realm, "typeof new receiverKind()"), "object");
}

struct KindCase {
    NativeErrorKind kind;
    const char* constructor; // the script class of the error
    const char* name;        // its `name`
};

constexpr std::array<KindCase, 8> kKinds{{
    {NativeErrorKind::Error, "Error", "Error"},
    {NativeErrorKind::TypeError, "TypeError", "TypeError"},
    {NativeErrorKind::RangeError, "RangeError", "RangeError"},
    {NativeErrorKind::AbortError, "DOMException", "AbortError"},
    {NativeErrorKind::InvalidStateError, "DOMException", "InvalidStateError"},
    {NativeErrorKind::DataCloneError, "DOMException", "DataCloneError"},
    {NativeErrorKind::NotSupportedError, "DOMException", "NotSupportedError"},
    {NativeErrorKind::OperationError, "DOMException", "OperationError"},
}};

// The error a script sees, as "constructor|name|message".
constexpr const char* kDescribe =
    "globalThis.describeError = e => (e && e.constructor ? e.constructor.name : typeof e) + '|' + e.name + '|' + "
    "e.message;";

TEST_F(NativeFunctions, NativeErrorsBecomeScriptErrorsOfTheirKindOrRejectedPromises) {
    evalText(*realm, kDescribe);
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        const NativeBody failing = [&](const CallFrame&) -> NativeValue {
            throw NativeError(c.kind, std::string("failed as ") + c.name);
        };
        define("plain", 0, failing);
        define("promised", 0, failing, true);
        const std::string expected = std::string(c.constructor) + "|" + c.name + "|failed as " + c.name;

        EXPECT_EQ(evalText(*realm, "try { plain(); 'not thrown' } catch (e) { describeError(e) }"), expected);
        evalText(*realm, "globalThis.settled = 'pending';"
                         "globalThis.returned = promised();"
                         "returned.then(() => { settled = 'fulfilled' }, e => { settled = describeError(e) });");
        EXPECT_EQ(evalText(*realm, "returned instanceof Promise"), "true");
        realm->drainMicrotasks();
        EXPECT_EQ(evalText(*realm, "settled"), expected);
    }
    // No failure of a native function is a realm diagnostic of its own.
    EXPECT_EQ(log->size(), 0u);
}

struct ForeignCase {
    const char* what;
    NativeBody body;
    const char* plain;    // what script catches from the plain form
    const char* promised; // the rejection reason of the promise form
};

TEST_F(NativeFunctions, OtherFailuresReachScriptAsErrorsWithTheirText) {
    evalText(*realm, kDescribe);
    const std::array<ForeignCase, 3> cases{{
        {"standard exception", [](const CallFrame&) -> NativeValue { throw std::invalid_argument("bad input"); },
         "Error|Error|bad input", "Error|Error|bad input"},
        {"non-standard exception", [](const CallFrame&) -> NativeValue { throw 7; },
         "Error|Error|Unknown native exception in host function", "Error|Error|Native promise operation failed"},
        {"empty handle result", [](const CallFrame&) -> NativeValue { return ValueHandle(); },
         "Error|Error|JavaScript value handle is empty", "Error|Error|JavaScript value handle is empty"},
    }};
    for (const ForeignCase& c : cases) {
        SCOPED_TRACE(c.what);
        define("plain", 0, c.body);
        define("promised", 0, c.body, true);
        EXPECT_EQ(evalText(*realm, "try { plain(); 'not thrown' } catch (e) { describeError(e) }"), c.plain);
        evalText(*realm, "globalThis.settled = 'pending';"
                         "promised().then(() => { settled = 'fulfilled' }, e => { settled = describeError(e) });");
        realm->drainMicrotasks();
        EXPECT_EQ(evalText(*realm, "settled"), c.promised);
    }
}

TEST_F(NativeFunctions, AScriptExceptionPassesThroughANativeFunctionAsItself) {
    const ValueHandle thrower = evalHandle(*realm, "globalThis.thrown = { tag: 'original' }; (() => { throw thrown; })");
    const NativeBody callBack = [&](const CallFrame&) -> NativeValue {
        realm->callDiscardingResult(thrower, {});
        return "not thrown";
    };
    define("plain", 0, callBack);
    define("promised", 0, callBack, true);
    // Script runs under the realm's guarded entry, so the native function's call back is nested.
    const ValueHandle outer = evalHandle(*realm,
                                         "(function () {\n"
                                         "  promised().catch(e => { globalThis.sameReason = e === thrown; });\n"
                                         "  try { plain(); return 'not thrown'; } catch (e) { return String(e === thrown); }\n"
                                         "})");
    EXPECT_EQ(realm->string(realm->call(outer, {})), "true");
    EXPECT_EQ(evalText(*realm, "sameReason"), "true");
    EXPECT_EQ(log->size(), 0u);
}

TEST_F(NativeFunctions, CreationRefusesAnEmptyBodyATooLargeLengthAndATerminatedRealm) {
    EXPECT_EQ(thrownMessage([&] { (void)realm->createFunction("f", 0, nullptr); }), "Native function is empty");
    const std::size_t tooLarge = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
    EXPECT_THROW((void)realm->createFunction("f", tooLarge, [](const CallFrame&) { return NativeValue(); }),
                 std::range_error);
    EXPECT_EQ(thrownMessage([&] {
                  (void)realm->createFunction("f", tooLarge, [](const CallFrame&) { return NativeValue(); });
              }),
              "Native function parameter count is too large");
    const ValueHandle widest = realm->createFunction(
        "widest", std::numeric_limits<std::uint32_t>::max(), [](const CallFrame&) { return NativeValue(); });
    defineGlobal("widest", widest);
    EXPECT_EQ(evalText(*realm, "const d = Object.getOwnPropertyDescriptor(widest, 'length');"
                             "[d.value, d.writable, d.enumerable, d.configurable].join()"),
              "4294967295,false,false,true");

    realm->requestTermination({"Host stopped the realm", "host-stop", {}, DiagnosticSeverity::Info});
    EXPECT_EQ(thrownMessage([&] { (void)realm->createFunction("f", 0, [](const CallFrame&) { return NativeValue(); }); }),
              "Realm execution has terminated");
    EXPECT_THROW((void)realm->createFunction("f", 0, [](const CallFrame&) { return NativeValue(); }),
                 detail::RealmExecutionTerminated);
}

TEST_F(NativeFunctions, EveryOperationRefusesOtherThreads) {
    const ValueHandle prototype = evalHandle(*realm, "({})");
    const ValueHandle wrapper = realm->wrapNativeObject({1, 1, 1, 1}, prototype, NativeObjectLifetime::Manual);
    const void* wrapperValue = &realm->state().value(wrapper);
    const std::array<std::pair<const char*, std::function<void()>>, 11> operations{{
        {"state", [&] { (void)realm->state(); }},
        {"createNativeFunction",
         [&] { (void)realm->createNativeFunction("f", 0, [](const CallFrame&) { return NativeValue(); }, true); }},
        {"createFunction", [&] { (void)realm->createFunction("f", 0, [](const CallFrame&) { return NativeValue(); }); }},
        {"wrapNativeObject", [&] { (void)realm->wrapNativeObject({1, 2, 1, 1}, prototype, NativeObjectLifetime::Manual); }},
        {"retireNativeObject", [&] { realm->retireNativeObject(wrapper); }},
        {"takeCollectedNativeObjects", [&] { (void)realm->takeCollectedNativeObjects(1); }},
        {"nativeObjectToken", [&] { (void)realm->nativeObjectToken(wrapper); }},
        {"viewNativeObjectToken", [&] { (void)realm->viewNativeObjectToken(wrapperValue); }},
        {"viewNativeObjectRetired", [&] { (void)realm->viewNativeObjectRetired(wrapperValue); }},
        {"ValueView::nativeObjectToken", [&] { (void)ValueView(realm.get(), wrapperValue).nativeObjectToken(); }},
        {"ValueView::nativeObjectRetired", [&] { (void)ValueView(realm.get(), wrapperValue).nativeObjectRetired(); }},
    }};
    for (const auto& [what, operation] : operations) {
        std::string message;
        std::thread([&] { message = thrownMessage(operation); }).join();
        EXPECT_EQ(message, "Realm accessed from a non-owner thread") << what;
    }
    // Nothing was done: the wrapper is still live and unretired.
    EXPECT_EQ(realm->nativeObjectToken(wrapper), (NativeObjectToken{1, 1, 1, 1}));
    EXPECT_FALSE(realm->viewNativeObjectRetired(&realm->state().value(wrapper)));
}

// The ledger is per thread and never reset: each case compares the differences it made.
// Realm natives are called straight from the engine's callback: they still open a probe frame
// while probes are on, and their body goes when the function is collected.
TEST_F(NativeFunctions, CallsOpenProbeFramesAndTheBodyGoesWithTheFunction) {
    struct Owner {
        std::shared_ptr<int> alive = std::make_shared<int>(0);
    };
    std::weak_ptr<int> body;
    bool framed = false;
    {
        Owner owner;
        body = owner.alive;
        ValueHandle function = realm->createFunction("probed", 0, [held = owner.alive, &framed](const CallFrame&) {
            framed = detail::nativeCallProbe != nullptr;
            return NativeValue(*held);
        });
        defineGlobal("probed", function);
    }
    detail::nativeCallProbesEnabled = true;
    EXPECT_EQ(evalText(*realm, "String(probed())"), "0");
    detail::nativeCallProbesEnabled = false;
    EXPECT_TRUE(framed);
    EXPECT_EQ(detail::nativeCallProbe, nullptr);
    EXPECT_EQ(evalText(*realm, "String(probed())"), "0");
    EXPECT_FALSE(framed);

    EXPECT_FALSE(body.expired());
    evalText(*realm, "delete globalThis.probed; 'gone'");
    realm->state().releaseRoots(); // the dropped handle's root
    for (int i = 0; i < 4 && !body.expired(); ++i) {
        engineOf(*realm).instrumentation().collectGarbage("test");
    }
    EXPECT_TRUE(body.expired());
}

TEST_F(NativeFunctions, TheLedgerCountsOutermostCallsByCategoryAndSuspendsAroundScript) {
    const ValueHandle scriptCallback = evalHandle(*realm, "(() => inner())");
    ValueHandle inner;
    {
        const detail::NativeTimeCategoryScope dom(detail::kNativeTimeDom);
        EXPECT_EQ(detail::guestNativeTimeLedger.creationCategory, detail::kNativeTimeDom);
        inner = realm->createFunction("inner", 0, [](const CallFrame&) { return NativeValue(); });
    }
    EXPECT_EQ(detail::guestNativeTimeLedger.creationCategory, detail::kNativeTimeOther);
    defineGlobal("inner", inner);
    // Nested directly on the engine: only the depth rises. Through the realm's call: the outer
    // stretch is suspended and the inner call opens its own.
    define("nestDirect", 0, [&](const CallFrame&) -> NativeValue {
        v8_engine::V8JsiRuntime& rt = engineOf(*realm);
        EXPECT_EQ(detail::guestNativeTimeLedger.activeDepth, 1u);
        (void)rt.global().getPropertyAsFunction(rt, "inner").call(rt);
        return {};
    });
    define("nestThroughRealm", 0, [&](const CallFrame&) -> NativeValue {
        realm->callDiscardingResult(scriptCallback, {});
        EXPECT_EQ(detail::guestNativeTimeLedger.activeDepth, 1u);
        EXPECT_EQ(detail::guestNativeTimeLedger.activeCategory, detail::kNativeTimeOther);
        return {};
    });

    struct Case {
        const char* script;
        std::array<std::uint64_t, 4> calls;
    };
    const std::array<Case, 3> cases{{
        {"inner()", {0, 1, 0, 0}},
        {"nestDirect()", {0, 0, 0, 1}},
        {"nestThroughRealm()", {0, 1, 0, 1}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const GuestNativeTimeTotals before = guestNativeTimeTotals();
        evalText(*realm, c.script);
        const GuestNativeTimeTotals after = guestNativeTimeTotals();
        std::uint64_t calls = 0;
        std::uint64_t nanos = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(after.callsByCategory[i] - before.callsByCategory[i], c.calls[i]) << "category " << i;
            calls += c.calls[i];
            nanos += after.nanosByCategory[i] - before.nanosByCategory[i];
        }
        EXPECT_EQ(after.totalCalls - before.totalCalls, calls);
        EXPECT_EQ(after.totalNanos - before.totalNanos, nanos);
        EXPECT_EQ(after.activeDepth, 0u);
    }
}

// The time-stamp counter is trusted only when every processor's flags say it is invariant.
TEST(NativeTimeClock, TheCounterIsInvariantOnlyWhenEveryProcessorNamesBothFlags) {
    const struct {
        const char* cpuInfo;
        bool invariant;
    } cases[] = {
        {"processor\t: 0\nflags\t\t: fpu tsc constant_tsc rdtscp nonstop_tsc\n", true},
        {"flags\t: nonstop_tsc constant_tsc\nflags\t: constant_tsc nonstop_tsc\n", true},
        {"flags\t: constant_tsc nonstop_tsc", true}, // no closing line break
        {"flags\t: fpu constant_tsc\n", false},
        {"flags\t: fpu nonstop_tsc\n", false},
        {"flags\t: constant_tsc nonstop_tsc\nflags\t: constant_tsc\n", false}, // one processor lacks it
        {"flags\t: constant_tsc_x nonstop_tsc_y\n", false},                    // longer words only
        {"flags\t: xconstant_tsc xnonstop_tsc\n", false},
        {"vmx flags\t: constant_tsc nonstop_tsc\n", false}, // another key
        {"model name\t: constant_tsc nonstop_tsc\n", false},
        {"", false},
        {"processor\t: 0\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::cpuInfoHasInvariantTsc(c.cpuInfo), c.invariant) << c.cpuInfo;
    }
}

} // namespace
} // namespace tovarin::js_runtime::test
