// Host objects, host functions and native state seen from real scripts: property reads, writes and
// enumeration, calls, exceptions crossing both ways with their texts, call timing frames, and the
// life of every native record.

#include "HostTestSupport.h"
#include "tovarin/js_runtime/detail/NativeCallProbe.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::js_runtime::test {
namespace {

using v8_engine::V8JsiRuntime;
using PayloadKind = V8JsiRuntime::PayloadKind;

// Answers a few fixed names, fails on others, records writes and symbol reads.
class SampleHost final : public jsi::HostObject {
public:
    // A null log turns recording off, so tests that don't follow the object's end can leave it
    // out. A log that is passed is borrowed and must still exist when the last owner lets the host
    // object go.
    explicit SampleHost(DestructionLog* log = nullptr) : log_(log) {}
    ~SampleHost() override {
        if (log_ != nullptr) {
            log_->record();
        }
    }

    jsi::Value get(jsi::Runtime& runtime, const jsi::PropNameID& name) override {
        const std::string text = name.utf8(runtime);
        // Stored before the name is judged, so lastRead also holds names whose read then throws or
        // gives undefined.
        lastRead = text;
        if (text == "answer") {
            return 42;
        }
        if (text == "greeting") {
            return jsi::String::createFromUtf8(runtime, "hello");
        }
        if (text == "failsNative") {
            throw std::runtime_error("host getter failed");
        }
        if (text == "failsUnknown") {
            // An int has no what(), so there is no text to carry over. This is the case where the
            // binding has to supply a message of its own.
            throw 7;
        }
        if (text == "failsScript") {
            throw jsi::JSError(runtime, jsi::Value(42));
        }
        return jsi::Value::undefined();
    }

    // A refused name throws before the map is touched, so writes holds accepted writes and nothing
    // else.
    void set(jsi::Runtime& runtime, const jsi::PropNameID& name, const jsi::Value& value) override {
        const std::string text = name.utf8(runtime);
        if (text == "readOnly") {
            throw std::runtime_error("readOnly cannot be written");
        }
        // Values that aren't numbers are kept as -1, which still shows that the write arrived.
        // Writing 5 stores 5, writing 'a' stores -1.
        writes[text] = value.isNumber() ? value.getNumber() : -1;
    }

    // The list is fixed and independent of get and set: a written name such as "x" doesn't show up
    // in it, nor do the names that throw.
    std::vector<jsi::PropNameID> getPropertyNames(jsi::Runtime& runtime) override {
        if (failEnumeration) {
            throw std::runtime_error("no names today");
        }
        return jsi::PropNameID::names(runtime, "answer", "greeting");
    }

    std::string lastRead;
    std::map<std::string, double> writes;
    bool failEnumeration = false;

private:
    DestructionLog* log_;
};

// Gives each test its own runtime. Locals of a test body are destroyed before this fixture's
// members, so anything the runtime still holds at the end of a test outlives the test's locals.
class HostObjectTest : public ::testing::Test {
protected:
    jsi::Function hostFunction(const char* name, unsigned paramCount, jsi::HostFunctionType function) {
        return jsi::Function::createFromHostFunction(rt, jsi::PropNameID::forAscii(rt, name), paramCount,
                                                     std::move(function));
    }

    // Installs a host function under `name` that throws what `thrower` throws.
    void installThrower(const char* name, std::function<void(jsi::Runtime&)> thrower) {
        // The lambda copies the thrower, because the parameter is gone by the time script calls
        // the function.
        setGlobal(rt, name,
                  hostFunction(name, 0,
                               [thrower](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value*,
                                         size_t) -> jsi::Value {
                                   thrower(runtime);
                                   return jsi::Value::undefined();
                               }));
    }

    bool caughtIsHostFailure(const std::string& statement) {
        // The caught value travels through a global because the verdict is asked of the runtime
        // afterwards, from C++. Resetting it first keeps the value of an earlier call from being
        // judged when the statement doesn't throw.
        eval(rt, "globalThis.caught = undefined; try { " + statement +
                     "; } catch (e) { globalThis.caught = e; }");
        return rt.isHostFailure(eval(rt, "caught"));
    }

    // Must stay declared above rt: members are initialised in declaration order and rt binds to
    // what this pointer holds. After runtime.reset() rt refers to a destroyed object and must not
    // be used.
    std::unique_ptr<V8JsiRuntime> runtime = newRuntime();
    V8JsiRuntime& rt = *runtime;
};

// -- host objects

TEST_F(HostObjectTest, ScriptReadsWritesAndEnumeratesThroughTheHostObject) {
    // The test keeps its own owner, so it can read what script did to the object straight from its
    // fields.
    auto host = std::make_shared<SampleHost>();
    setGlobal(rt, "host", jsi::Object::createFromHostObject(rt, host));

    EXPECT_EQ(eval(rt, "host.answer").getNumber(), 42);
    EXPECT_EQ(evalString(rt, "host.greeting"), "hello");

    // The write reaches the host object only; reading the name asks the host object again.
    eval(rt, "host.x = 5");
    EXPECT_EQ(host->writes.at("x"), 5);
    // Script sees undefined because get doesn't look into writes, although "x" was stored there a
    // moment ago.
    EXPECT_TRUE(eval(rt, "host.x === undefined").getBool());

    // Undefined from the host object is an answer: the prototype chain is not consulted.
    eval(rt, "Object.defineProperty(Object.prototype, 'inherited', { value: 'from prototype' })");
    EXPECT_TRUE(eval(rt, "host.inherited === undefined").getBool());

    // Symbols reach the host object too.
    eval(rt, "host[Symbol.for('key')]");
    // The read just above must be the latest one, since lastRead keeps a single name. A symbol's
    // utf8 text is its description wrapped in Symbol(), which tells it apart from a string key
    // "key".
    EXPECT_EQ(host->lastRead, "Symbol(key)");

    EXPECT_EQ(evalString(rt, "Object.keys(host).join()"), "answer,greeting");
    // for-in also walks the prototype chain. The 'inherited' property defined above stays out of
    // the result because defineProperty makes properties non-enumerable unless told otherwise.
    EXPECT_EQ(
        evalString(rt,
                   "(() => { const seen = []; for (const k in host) seen.push(k); return seen.join(); })()"),
        "answer,greeting");
    // The same names asked for through the JSI call instead of through script. The size is
    // asserted first, so that index 0 exists when it is read.
    const jsi::Array names = eval(rt, "host").getObject(rt).getPropertyNames(rt);
    ASSERT_EQ(names.size(rt), 2u);
    EXPECT_EQ(names.getValueAtIndex(rt, 0).getString(rt).utf8(rt), "answer");
}

TEST_F(HostObjectTest, HostObjectFailuresReachScriptWithTheirTexts) {
    auto host = std::make_shared<SampleHost>();
    setGlobal(rt, "host", jsi::Object::createFromHostObject(rt, host));
    struct Case {
        const char* statement;
        const char* thrown;
        bool hostFailure;
    };
    // The two columns vary together: an exception born in C++ arrives as an Error and counts as a
    // host failure, while a JSError carries a script value, so its text is plain "42" and it
    // doesn't count.
    const Case cases[] = {
        {"host.failsNative", "Error: host getter failed", true},
        {"host.failsUnknown", "Error: Unknown native exception", true},
        {"host.failsScript", "42", false},
        {"host.readOnly = 1", "Error: readOnly cannot be written", true},
    };
    for (const Case& c : cases) {
        // Each statement runs twice, once here for its text and once more for the host failure
        // mark, so a case has to fail the same way on repeated runs.
        EXPECT_EQ(scriptErrorOf(rt, c.statement), c.thrown) << c.statement;
        EXPECT_EQ(caughtIsHostFailure(c.statement), c.hostFailure) << c.statement;
    }
    // The script exception that crossed native code is the value itself, not a wrapper.
    EXPECT_TRUE(eval(rt, "try { host.failsScript; false } catch (e) { e === 42 }").getBool());

    // Flipped through the shared pointer on an object script already holds: the names are asked
    // for anew on this enumeration, not taken from an earlier one.
    host->failEnumeration = true;
    EXPECT_EQ(scriptErrorOf(rt, "Object.keys(host)"), "Error: no names today");
}

TEST_F(HostObjectTest, HostObjectsAreFoundAgainOnlyOnHostObjects) {
    auto host = std::make_shared<SampleHost>();
    const jsi::Object object = jsi::Object::createFromHostObject(rt, host);
    EXPECT_TRUE(object.isHostObject(rt));
    // Pointer equality shows that the runtime gives back the very object it was given; the typed
    // form below must lead to the same one.
    EXPECT_EQ(object.getHostObject(rt).get(), host.get());
    EXPECT_EQ(object.getHostObject<SampleHost>(rt).get(), host.get());

    const jsi::Object plain = rt.createObject();
    EXPECT_FALSE(plain.isHostObject(rt));
    // Asked of the runtime directly, so that what is tested is its own refusal of an ordinary
    // object: an exception, not a null pointer.
    EXPECT_THROW(rt.getHostObject(plain), jsi::JSINativeException);
}

// -- host functions

TEST_F(HostObjectTest, HostFunctionsHaveTheirNameLengthAndArguments) {
    setGlobal(rt, "add",
              hostFunction(
                  "add", 2,
                  [](jsi::Runtime&, const jsi::Value&, const jsi::Value* args, size_t count) -> jsi::Value {
                      double sum = 0;
                      // Reads exactly count entries, so a call without arguments never touches
                      // args and returns 0.
                      for (size_t i = 0; i < count; ++i) {
                          sum += args[i].getNumber();
                      }
                      return sum;
                  }));
    EXPECT_EQ(evalString(rt, "add.name"), "add");
    // The length is the declared parameter count and doesn't limit calls: the calls below pass 8,
    // 12 and 0 arguments to the same function.
    EXPECT_EQ(eval(rt, "add.length").getNumber(), 2);
    EXPECT_EQ(eval(rt, "add(2, 3)").getNumber(), 5);
    // Short argument lists use a fixed array, long ones a vector; both arrive whole and in order.
    EXPECT_EQ(eval(rt, "add(1, 2, 3, 4, 5, 6, 7, 8)").getNumber(), 36);
    // 1 to 12 add up to 78, as 1 to 8 add up to 36 above. A lost or doubled argument would change
    // the sum.
    EXPECT_EQ(eval(rt, "add(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)").getNumber(), 78);
    EXPECT_EQ(eval(rt, "add()").getNumber(), 0);

    const jsi::Function bySymbol = jsi::Function::createFromHostFunction(
        rt, jsi::PropNameID::forSymbol(rt, eval(rt, "Symbol('hidden')").getSymbol(rt)), 3,
        [](jsi::Runtime&, const jsi::Value&, const jsi::Value*, size_t) { return jsi::Value::undefined(); });
    setGlobal(rt, "bySymbol", bySymbol);
    // A function keyed by a symbol shows script an empty name, not the description 'hidden'. The
    // parameter count still comes through.
    EXPECT_EQ(evalString(rt, "bySymbol.name"), "");
    EXPECT_EQ(eval(rt, "bySymbol.length").getNumber(), 3);

    EXPECT_TRUE(bySymbol.isHostFunction(rt));
    EXPECT_FALSE(eval(rt, "(function () {})").getObject(rt).getFunction(rt).isHostFunction(rt));
    // A reference to the stored callable, invoked here without going through the engine. A null
    // argument pointer is fine because the count is 0 and the lambda reads nothing.
    jsi::HostFunctionType& stored = bySymbol.getHostFunction(rt);
    EXPECT_TRUE(stored(rt, jsi::Value::undefined(), nullptr, 0).isUndefined());
}

TEST_F(HostObjectTest, HostFunctionsSeeTheirReceiverAndMayBeConstructed) {
    setGlobal(rt, "self",
              hostFunction("self", 0,
                           [](jsi::Runtime& runtime, const jsi::Value& thisValue, const jsi::Value*, size_t) {
                               // jsi::Value has no plain copy; duplicating one needs the runtime.
                               // The script side compares with ===, so the copy has to refer to
                               // the same object.
                               return jsi::Value(runtime, thisValue);
                           }));
    EXPECT_TRUE(
        eval(rt, "(() => { const receiver = { self }; return receiver.self() === receiver; })()").getBool());
    // Host functions take receivers as sloppy functions do: strict callers pass the global object.
    EXPECT_TRUE(eval(rt, "(() => { 'use strict'; return self() === globalThis; })()").getBool());

    std::vector<bool> receiverWasObject;
    setGlobal(
        rt, "Made",
        hostFunction("Made", 0, [&](jsi::Runtime&, const jsi::Value& thisValue, const jsi::Value*, size_t) {
            receiverWasObject.push_back(thisValue.isObject());
            // Returning undefined from a construct call leaves the freshly made object as the
            // result of new, which is why instanceof holds.
            return jsi::Value::undefined();
        }));
    EXPECT_TRUE(eval(rt, "new Made() instanceof Made").getBool());
    // Comparing the whole vector checks two things: the receiver was an object, and the function
    // ran exactly once for one new.
    EXPECT_EQ(receiverWasObject, std::vector<bool>{true});
}

// Receivers, arguments and names reach native code lent for the call; what native code copies
// from them must stay valid after the call and after collections.
TEST_F(HostObjectTest, ValuesCopiedFromACallOutliveIt) {
    std::vector<jsi::Value> kept;
    setGlobal(rt, "keep",
              hostFunction("keep", 3,
                           [&](jsi::Runtime& runtime, const jsi::Value& thisValue, const jsi::Value* args,
                               size_t count) {
                               // The receiver goes in first, then the arguments in order, so one
                               // call with three arguments fills kept[0] to kept[3]. The checks
                               // below rely on these positions.
                               kept.emplace_back(runtime, thisValue);
                               for (size_t i = 0; i < count; ++i) {
                                   kept.emplace_back(runtime, args[i]);
                               }
                               // Hands the first argument back, so that script can read first.tag
                               // from it while kept holds its own copy.
                               return jsi::Value(runtime, args[0]);
                           }));
    // Overrides set alone: the test looks at the stored names and values from C++ and doesn't read
    // properties of this object from script.
    class KeepingHost final : public jsi::HostObject {
    public:
        void set(jsi::Runtime& runtime, const jsi::PropNameID& name, const jsi::Value& value) override {
            names.emplace_back(runtime, name);
            values.emplace_back(runtime, value);
        }
        std::vector<jsi::PropNameID> names;
        std::vector<jsi::Value> values;
    };
    auto host = std::make_shared<KeepingHost>();
    setGlobal(rt, "host", jsi::Object::createFromHostObject(rt, host));

    // The string argument and the property key are put together at run time instead of being
    // written as whole literals. Math.random() is below 1, so the one character taken from its
    // text is normally "0", giving "text0".
    EXPECT_EQ(evalString(rt, R"((() => {
        const receiver = { keep, tag: 'receiver' };
        const first = receiver.keep({ tag: 'object' }, 'text' + Math.random().toString().slice(0, 1), Symbol('s'));
        host['dyn' + 'amic'] = { tag: 'written' };
        return first.tag;
    })())"),
              "object");
    collectGarbage(rt);
    // Fills the heap with 1000 short-lived objects and arrays between the two collections, so
    // memory freed by the first is likely to be reused. A copy that had not kept its value alive
    // would then show wrong contents.
    eval(rt, "for (let i = 0; i < 1000; i++) ({ filler: new Array(100) })");
    collectGarbage(rt);

    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].getObject(rt).getProperty(rt, "tag").getString(rt).utf8(rt), "receiver");
    EXPECT_EQ(kept[1].getObject(rt).getProperty(rt, "tag").getString(rt).utf8(rt), "object");
    EXPECT_EQ(kept[2].getString(rt).utf8(rt), "text0");
    EXPECT_EQ(kept[3].getSymbol(rt).toString(rt), "Symbol(s)");
    ASSERT_EQ(host->names.size(), 1u);
    EXPECT_EQ(host->names[0].utf8(rt), "dynamic");
    EXPECT_EQ(host->values[0].getObject(rt).getProperty(rt, "tag").getString(rt).utf8(rt), "written");
    kept.clear();
    // The script object shares ownership of this host, so without clearing, these handles would
    // stay until the runtime's teardown. The lifetime tests at the end cover that case separately.
    host->names.clear();
    host->values.clear();
}

TEST_F(HostObjectTest, NativeFailuresInHostFunctionsReachScriptWithTheirTexts) {
    installThrower("failsNative", [](jsi::Runtime&) { throw std::runtime_error("boom"); });
    installThrower("failsJsi", [](jsi::Runtime&) { throw jsi::JSINativeException("native text"); });
    installThrower("failsUnknown", [](jsi::Runtime&) { throw 42; });
    installThrower("failsScript", [](jsi::Runtime& runtime) { throw jsi::JSError(runtime, jsi::Value(42)); });
    // Calling an empty std::function throws std::bad_function_call. The text expected for it below
    // is that exception's what(), which depends on the standard library in use.
    setGlobal(rt, "empty", hostFunction("empty", 0, jsi::HostFunctionType{}));
    struct Case {
        const char* statement;
        const char* thrown;
        bool hostFailure;
    };
    // Same split as for host objects, but a thrown int gets a longer text here, which names the
    // host function as its source.
    const Case cases[] = {
        {"failsNative()", "Error: boom", true},
        {"failsJsi()", "Error: native text", true},
        {"failsUnknown()", "Error: Unknown native exception in host function", true},
        {"failsScript()", "42", false},
        {"empty()", "Error: bad_function_call", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scriptErrorOf(rt, c.statement), c.thrown) << c.statement;
        EXPECT_EQ(caughtIsHostFailure(c.statement), c.hostFailure) << c.statement;
    }
    // Comparing with === shows that the number itself arrives; an Error whose text happened to be
    // "42" would fail this.
    EXPECT_TRUE(eval(rt, "try { failsScript(); false } catch (e) { e === 42 }").getBool());
}

TEST_F(HostObjectTest, ScriptExceptionsCrossNativeCodeBothWaysUnchanged) {
    std::string seenByNative;
    setGlobal(rt, "callThrough",
              hostFunction("callThrough", 1,
                           [](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, size_t) {
                               // Not caught here: the script exception goes back to script through native
                               // code.
                               return args[0].getObject(runtime).getFunction(runtime).call(runtime);
                           }));
    setGlobal(rt, "catchNatively",
              hostFunction("catchNatively", 1,
                           [&](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, size_t) {
                               try {
                                   args[0].getObject(runtime).getFunction(runtime).call(runtime);
                               } catch (const jsi::JSError& error) {
                                   // getMessage gives the message alone, without the "TypeError: "
                                   // prefix that the error's full text would have.
                                   seenByNative = error.getMessage();
                               }
                               // Returning normally after the catch lets the script go on and
                               // yield true, so the exception ended in native code.
                               return jsi::Value(true);
                           }));
    EXPECT_TRUE(eval(rt, R"(
        (() => {
            const original = new RangeError('inner');
            try { callThrough(() => { throw original; }); return false; } catch (e) { return e === original; }
        })()
    )")
                    .getBool());
    // Passing through a host function doesn't turn a script error into a host failure; what counts
    // is where the exception began.
    EXPECT_FALSE(caughtIsHostFailure("callThrough(() => { throw new Error('x'); })"));
    EXPECT_TRUE(eval(rt, "catchNatively(() => { throw new TypeError('handled natively'); })").getBool());
    EXPECT_EQ(seenByNative, "handled natively");
    // Nothing is left pending after the native catch.
    EXPECT_EQ(eval(rt, "1 + 1").getNumber(), 2);
}

// -- native-call timing frames

struct ProbeRecord {
    std::vector<std::uint64_t> reported;
    // Static, so it can be stored as a plain function pointer. The record it appends to comes back
    // through the context pointer, which must stay valid for as long as a frame may report.
    static void sink(void* context, std::uint64_t nanoseconds) {
        static_cast<ProbeRecord*>(context)->reported.push_back(nanoseconds);
    }
};

// Holds the global switch on for one scope. The destructor turns it off again even when an ASSERT
// leaves the test early, so later tests don't run with probes on.
class ProbesOn {
public:
    ProbesOn() { detail::nativeCallProbesEnabled = true; }
    ~ProbesOn() { detail::nativeCallProbesEnabled = false; }
};

TEST_F(HostObjectTest, ProbeFramesReportNetTimeOfNestedCalls) {
    using namespace std::chrono;
    ProbeRecord record;
    std::uint64_t excluded = 0;
    std::vector<detail::NativeCallProbeFrame*> previousSeen;
    setGlobal(rt, "timed",
              hostFunction("timed", 0, [&](jsi::Runtime&, const jsi::Value&, const jsi::Value*, size_t) {
                  // The innermost frame, belonging to this very call. It is null while probes are
                  // off, so the fields can be set only after the check.
                  detail::NativeCallProbeFrame* frame = detail::nativeCallProbe;
                  if (frame != nullptr) {
                      // The sleep lasts at least 10 ms and happens inside the timed call, which
                      // gives the checks below a known lower bound.
                      std::this_thread::sleep_for(milliseconds(10));
                      frame->sink = &ProbeRecord::sink;
                      frame->sinkContext = &record;
                      // Read through a reference to the test's variable, so changing excluded
                      // between two evals changes the next call's frame without installing a new
                      // function.
                      frame->excluded = excluded;
                  }
                  return jsi::Value::undefined();
              }));
    setGlobal(rt, "outer",
              hostFunction("outer", 1,
                           [&](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, size_t) {
                               // Taken before the inner call, while this call's frame is the
                               // innermost. The comparison after the inner call then shows whether
                               // that frame was restored.
                               detail::NativeCallProbeFrame* mine = detail::nativeCallProbe;
                               args[0].getObject(runtime).getFunction(runtime).call(runtime);
                               previousSeen.push_back(mine);
                               return jsi::Value(detail::nativeCallProbe == mine);
                           }));

    // Off: nothing is linked and no sink can be set.
    eval(rt, "timed()");
    EXPECT_TRUE(record.reported.empty());

    ProbesOn probes;
    // With at least 10 ms spent and 7 ms excluded, at least 3 ms must be reported. The upper bound
    // is the time measured around the whole eval, less the same 7 ms.
    excluded = duration_cast<nanoseconds>(milliseconds(7)).count();
    const auto start = steady_clock::now();
    eval(rt, "timed()");
    const auto elapsed =
        static_cast<std::uint64_t>(duration_cast<nanoseconds>(steady_clock::now() - start).count());
    ASSERT_EQ(record.reported.size(), 1u);
    EXPECT_GE(record.reported[0], duration_cast<nanoseconds>(milliseconds(3)).count());
    EXPECT_LE(record.reported[0], elapsed - excluded);

    // Five seconds excluded from a call of about 10 ms would make an unsigned subtraction wrap to
    // a huge number; the report must stop at 0 instead.
    excluded = duration_cast<nanoseconds>(seconds(5)).count();
    eval(rt, "timed()");
    ASSERT_EQ(record.reported.size(), 2u);
    EXPECT_EQ(record.reported[1], 0u);

    // Frames nest in call order and the outer one is innermost again after the inner call.
    EXPECT_TRUE(eval(rt, "outer(() => timed())").getBool());
    ASSERT_EQ(previousSeen.size(), 1u);
    // Without this check two null pointers would compare equal in outer and pass as correct
    // nesting.
    EXPECT_NE(previousSeen[0], nullptr);
    EXPECT_EQ(detail::nativeCallProbe, nullptr);
}

// -- native state

TEST_F(HostObjectTest, NativeStateIsSetReplacedAndReadWithoutFailing) {
    DestructionLog first;
    DestructionLog second;
    const jsi::Object object = eval(rt, "globalThis.carrier = {}").getObject(rt);
    // Taken before the first state is set. Three sets on one object must add a single record, so
    // replacing reuses the entry or frees the old one.
    const std::size_t entriesBefore = rt.payloadCount(PayloadKind::NativeState);

    EXPECT_FALSE(object.hasNativeState(rt));
    object.setNativeState(rt, nullptr);
    // A null state still counts as having a state, so hasNativeState tells "set to null" from "not
    // set", while getNativeState gives null here.
    EXPECT_TRUE(object.hasNativeState(rt));
    EXPECT_EQ(object.getNativeState(rt), nullptr);

    // The object is the sole owner of this state, so replacing it destroys it at once, without a
    // collection: first.count is 1.
    object.setNativeState(rt, std::make_shared<LoggedState>(&first));
    const auto replacement = std::make_shared<LoggedState>(&second);
    object.setNativeState(rt, replacement);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(object.getNativeState<LoggedState>(rt), replacement);
    EXPECT_EQ(rt.payloadCount(PayloadKind::NativeState), entriesBefore + 1);

    // Starts from a new handle that script looked up, which shows that the state belongs to the
    // object and not to the handle it was set through.
    EXPECT_EQ(rt.nativeState(eval(rt, "carrier")), replacement);
    for (const char* other : {"5", "'text'", "({})", "undefined"}) {
        // This lookup takes any value: numbers, strings, undefined and objects without state give
        // null instead of throwing.
        EXPECT_EQ(rt.nativeState(eval(rt, std::string("(") + other + ")")), nullptr) << other;
    }
    EXPECT_EQ(rt.getNativeState(rt.createObject()), nullptr);
    // The runtime outlives the logs: the state it still holds goes while they are alive.
    object.setNativeState(rt, nullptr);
    // Dropping the object's reference destroys nothing yet, because replacement still holds one.
    EXPECT_EQ(second.count, 0);
}

// Inside a call the lookup of a wrapper's state is remembered by heap address. A collection moves
// and frees objects, and objects made after it take the addresses the wrappers had: they must read
// as having no state, and the moved wrappers must still find theirs.
TEST_F(HostObjectTest, NativeStateLookupsInsideCallsHoldAcrossCollections) {
    // Must equal the length written in the script below, since the loops index carriers, states
    // and withState up to this number.
    constexpr std::size_t kCarriers = 300;
    DestructionLog log;
    // Declared after log, so the states go first and can still record their end there.
    std::vector<std::shared_ptr<LoggedState>> states;
    const jsi::Array carriers =
        eval(rt, "globalThis.carriers = Array.from({ length: 300 }, () => ({}))").getObject(rt).getArray(rt);
    for (std::size_t i = 0; i < kCarriers; ++i) {
        states.push_back(std::make_shared<LoggedState>(&log));
        carriers.getValueAtIndex(rt, i).getObject(rt).setNativeState(rt, states.back());
    }
    std::size_t wrongCarriers = 0;
    std::size_t wrongPlain = 0;
    setGlobal(rt, "probe",
              hostFunction("probe", 2,
                           [&](jsi::Runtime& runtime, const jsi::Value&, const jsi::Value* args, size_t) -> jsi::Value {
                               const jsi::Array withState = args[0].getObject(runtime).getArray(runtime);
                               for (std::size_t i = 0; i < kCarriers; ++i) {
                                   // Adds 1 for each wrong pointer. Counting keeps a failure down
                                   // to one number instead of thousands of messages from inside
                                   // the call.
                                   wrongCarriers += rt.nativeStatePointer(withState.getValueAtIndex(runtime, i)) !=
                                                    states[i].get();
                               }
                               const jsi::Array plain = args[1].getObject(runtime).getArray(runtime);
                               for (std::size_t i = 0; i < plain.size(runtime); ++i) {
                                   wrongPlain += rt.nativeStatePointer(plain.getValueAtIndex(runtime, i)) != nullptr;
                               }
                               return jsi::Value::undefined();
                           }));

    // Fills the lookup before any forced collection; the second call adds two objects without
    // state after the carriers have been looked up.
    eval(rt, "probe(carriers, []); probe(carriers, [{}, []])");
    for (int round = 0; round < 3; ++round) {
        collectGarbage(rt);
        // The 3000 plain objects are made before probe starts, so they are already in place when
        // the lookups run. Ten times as many as the carriers makes it likely that some land on old
        // addresses.
        eval(rt, "probe(carriers, Array.from({ length: 3000 }, () => ({})))");
    }
    EXPECT_EQ(wrongCarriers, 0u);
    EXPECT_EQ(wrongPlain, 0u);
    // The carriers live as long as the runtime, which outlives log. Clearing their states here
    // keeps the last owners inside this test.
    for (std::size_t i = 0; i < kCarriers; ++i) {
        carriers.getValueAtIndex(rt, i).getObject(rt).setNativeState(rt, nullptr);
    }
}

// -- lifetime of every native record

TEST_F(HostObjectTest, NativeRecordsAreReleasedOnceWhenTheirObjectsAreCollected) {
    DestructionLog hostLog;
    DestructionLog functionLog;
    DestructionLog stateLog;
    const std::size_t before = rt.payloadCount(PayloadKind::HostObject) +
                               rt.payloadCount(PayloadKind::HostFunction) +
                               rt.payloadCount(PayloadKind::NativeState);
    {
        // One log per kind of record, so a failure shows which kind was released too early, too
        // late or twice.
        setGlobal(rt, "host", jsi::Object::createFromHostObject(rt, std::make_shared<SampleHost>(&hostLog)));
        // The callable owns a native record that logs when the callable goes.
        const auto token = std::shared_ptr<LoggedState>(new LoggedState(&functionLog));
        setGlobal(rt, "fn",
                  hostFunction("fn", 0, [token](jsi::Runtime&, const jsi::Value&, const jsi::Value*, size_t) {
                      return jsi::Value::undefined();
                  }));
        const jsi::Object carrier = eval(rt, "globalThis.carrier = {}").getObject(rt);
        carrier.setNativeState(rt, std::make_shared<LoggedState>(&stateLog));
    }
    collectGarbage(rt);
    // The C++ handles are gone, but the globals still reach the objects, so a collection must
    // release nothing.
    EXPECT_EQ(hostLog.count + functionLog.count + stateLog.count, 0);

    eval(rt, "delete globalThis.host; delete globalThis.fn; delete globalThis.carrier;");
    collectGarbage(rt);
    EXPECT_EQ(hostLog.count, 1);
    EXPECT_EQ(functionLog.count, 1);
    EXPECT_EQ(stateLog.count, 1);
    EXPECT_EQ(rt.payloadCount(PayloadKind::HostObject) + rt.payloadCount(PayloadKind::HostFunction) +
                  rt.payloadCount(PayloadKind::NativeState),
              before);
    // Another collection finds nothing left to release. The sum stays at 3, one for each record.
    collectGarbage(rt);
    EXPECT_EQ(hostLog.count + functionLog.count + stateLog.count, 3);
}

// Templates are shared or uncached: the engine keeps the first instance of every template for the
// context's lifetime, so a template per object would leave about a kilobyte behind per object, and
// functions made from templates would never be collected at all.
TEST_F(HostObjectTest, ManyHostObjectsAndFunctionsLeaveNothingBehind) {
    collectGarbage(rt);
    const std::uint64_t before = rt.usedHeapBytes();
    // Both results are dropped at once, so each pass leaves two objects to collect. At about a
    // kilobyte per object, a leak would come to many megabytes.
    for (int i = 0; i < 10'000; ++i) {
        jsi::Object::createFromHostObject(rt, std::make_shared<SampleHost>());
        hostFunction("f", 0, [](jsi::Runtime&, const jsi::Value&, const jsi::Value*, size_t) {
            return jsi::Value::undefined();
        });
    }
    collectGarbage(rt);
    EXPECT_EQ(rt.payloadCount(PayloadKind::HostObject), 0u);
    EXPECT_EQ(rt.payloadCount(PayloadKind::HostFunction), 0u);
    // One mebibyte spread over 20,000 objects is about 52 bytes each: room for noise in the heap
    // figure, but far less than a template per object would need.
    EXPECT_LT(rt.usedHeapBytes(), before + 1024 * 1024);
}

// A host object that still holds script values when the runtime goes releases them during the
// teardown, while the engine is still there.
class ValueHoldingHost final : public jsi::HostObject {
public:
    // Picks the global Object constructor as the held value, simply a script object that is there
    // without any setup.
    ValueHoldingHost(jsi::Runtime& runtime, DestructionLog* log)
        : held(runtime.global().getProperty(runtime, "Object")), log_(log) {}
    // The body runs before the members are destroyed, so the log is written first and held is
    // released right after, which needs a working runtime.
    ~ValueHoldingHost() override { log_->record(); }
    jsi::Value held;

private:
    DestructionLog* log_;
};

TEST_F(HostObjectTest, LiveNativeRecordsAreReleasedOnceWhenTheRuntimeGoes) {
    DestructionLog log;
    setGlobal(rt, "host",
              jsi::Object::createFromHostObject(rt, std::make_shared<ValueHoldingHost>(rt, &log)));
    // The test keeps this reference on purpose: the function's release is seen through the use
    // count, not through the log.
    const auto token = std::shared_ptr<LoggedState>(new LoggedState(&log));
    setGlobal(rt, "fn",
              hostFunction("fn", 0, [token](jsi::Runtime&, const jsi::Value&, const jsi::Value*, size_t) {
                  return jsi::Value::undefined();
              }));
    eval(rt, "globalThis.carrier = {}").getObject(rt).setNativeState(rt, std::make_shared<LoggedState>(&log));
    // A further kind of record for the teardown to handle. It has no log, so it doesn't add to the
    // count below.
    eval(rt, "globalThis.holder = {}").getObject(rt).setExternalMemoryPressure(rt, 1024);
    // Done here instead of in the fixture, while log is still alive. No JSI handle is held in a
    // local at this point, and rt must not be used from here on.
    runtime.reset();
    // The host object and the carrier's state make 2. The token doesn't count, since the test
    // still owns it; a double release would raise the number.
    EXPECT_EQ(log.count, 2);
    // The callable's own copy of the token went with the runtime; this is the last one.
    EXPECT_EQ(token.use_count(), 1);
}

} // namespace
} // namespace tovarin::js_runtime::test
