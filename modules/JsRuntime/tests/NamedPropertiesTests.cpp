// The window's named-properties object seen from script: names declared present resolve through
// the resolver, everything else falls through to the prototype; the object refuses writes and
// deletions and reports itself as WindowProperties.

#include "HostTestSupport.h"

#include <gtest/gtest.h>
#include <string>

namespace tovarin::js_runtime::test {
namespace {

using v8_engine::V8JsiRuntime;
using PayloadKind = V8JsiRuntime::PayloadKind;

// `win` stands for the window: win -> np (named properties) -> EventTargetProto.
class NamedPropertiesTest : public ::testing::Test {
protected:
    // The resolver logs each name with its type before doing anything else, so the tests can tell
    // "not asked" from "asked and found nothing". It reads `win` and `resolverError` only when
    // called, so both may be set after the function is made.
    void SetUp() override {
        eval(rt, R"(
            globalThis.EventTargetProto = { addEventListener() { return 'listener'; }, shared: 'from prototype' };
            globalThis.items = { foo: 'foo item', bar: 'bar item', 0: 'item zero', addEventListener: 'shadow item' };
            globalThis.calls = [];
            globalThis.resolver = function (name) {
                calls.push(typeof name + ':' + name);
                if (name === 'outer') return 'outer:' + String(win.inner);
                if (name === 'throws') throw globalThis.resolverError;
                return items[name];
            };
            globalThis.resolverError = new Error('resolver failed');
        )");
        setGlobal(rt, "np",
                  rt.createNamedPropertiesObject(eval(rt, "EventTargetProto"), eval(rt, "resolver")));
        // `win` has no properties of its own, so every read on it goes on to `np` and then to
        // `EventTargetProto`.
        eval(rt, "globalThis.win = Object.create(np)");
    }

    // Looks `np` up by its global name on each call, so it must run before a test deletes that
    // global.
    void present(const char* name, bool isPresent = true) {
        rt.setNamedPropertyPresence(eval(rt, "np"), jsi::String::createFromUtf8(rt, name), isPresent);
    }

    // Empties the log as it reads it, so each expectation covers just the accesses since the
    // previous `calls()`.
    std::string calls() {
        return evalString(rt, "(() => { const seen = calls.join(); calls.length = 0; return seen; })()");
    }

    // Must stay declared before `rt`: members are initialized in declaration order, and the
    // reference binds to what this pointer owns.
    std::unique_ptr<V8JsiRuntime> runtime = newRuntime();
    V8JsiRuntime& rt = *runtime;
};

TEST_F(NamedPropertiesTest, OnlyPresentNamesReachTheResolver) {
    // `items` has entries for both names, so undefined here comes from the missing marks and not
    // from a failed lookup.
    EXPECT_TRUE(eval(rt, "win.foo === undefined && win.bar === undefined").getBool());
    EXPECT_EQ(calls(), "");

    present("foo");
    EXPECT_EQ(evalString(rt, "win.foo"), "foo item");
    EXPECT_EQ(calls(), "string:foo");
    // The single logged call comes from `'foo' in win`: a presence test asks the resolver just as
    // a read does, while neither use of the unmarked `bar` reaches it.
    EXPECT_TRUE(eval(rt, "win.bar === undefined && 'foo' in win && !('bar' in win)").getBool());
    EXPECT_EQ(calls(), "string:foo");

    present("foo", false);
    EXPECT_TRUE(eval(rt, "win.foo === undefined").getBool());
    EXPECT_EQ(calls(), "");
}

TEST_F(NamedPropertiesTest, PropertiesOfThePrototypeChainComeFirst) {
    // A present name that the resolver does not know reads as if the object were not there.
    present("missing");
    // An undefined result counts as "no such property". The read and the `in` test each ask once,
    // hence two log entries; the first answer is not reused.
    EXPECT_TRUE(eval(rt, "win.missing === undefined && !('missing' in win)").getBool());
    EXPECT_EQ(calls(), "string:missing,string:missing");
    // Real properties further up the chain are not masked by a present name; the resolver is not
    // even asked.
    present("shared");
    // `items` also has an `addEventListener` string. If it won over the prototype's method, the
    // call below would fail, since a string is not callable.
    present("addEventListener");
    // Covers a property two steps above `np`: `toString` sits on `Object.prototype`, beyond
    // `EventTargetProto`.
    present("toString");
    EXPECT_EQ(evalString(rt, "win.shared + ' ' + win.addEventListener()"), "from prototype listener");
    EXPECT_TRUE(eval(rt, "win.toString === Object.prototype.toString").getBool());
    EXPECT_EQ(calls(), "");
}

TEST_F(NamedPropertiesTest, NamesThatSpellAnIndexResolveByIndexAsStrings) {
    present("0");
    // The script passes a number, yet the resolver sees the string "0", so the log is the same as
    // for `win['0']` below.
    EXPECT_EQ(evalString(rt, "win[0]"), "item zero");
    EXPECT_EQ(calls(), "string:0");
    EXPECT_EQ(evalString(rt, "win['0']"), "item zero");
    EXPECT_EQ(calls(), "string:0");
    EXPECT_EQ(evalString(rt, "JSON.stringify(Object.getOwnPropertyDescriptor(np, 0))"),
              R"({"value":"item zero","writable":true,"enumerable":false,"configurable":true})");
    // Drops whatever the descriptor lookup logged, so that the last check sees only reads made
    // after the mark is cleared.
    calls();

    present("0", false);
    EXPECT_TRUE(eval(rt, "win[0] === undefined && win['0'] === undefined").getBool());
    EXPECT_EQ(calls(), "");
}

TEST_F(NamedPropertiesTest, RepeatedAndEmptyMarksChangeNothing) {
    // `items` has no empty name, so the read would give undefined even if the resolver were asked.
    // The empty log checked further down is what shows that the mark had no effect; a call would
    // have left "string:".
    present("");
    EXPECT_TRUE(eval(rt, "win[''] === undefined").getBool());
    present("foo");
    // Marks are not counted: after two marks a single clear already hides the name, and the second
    // clear is harmless.
    present("foo");
    present("foo", false);
    present("foo", false);
    EXPECT_TRUE(eval(rt, "win.foo === undefined").getBool());
    EXPECT_EQ(calls(), "");
    present("foo");
    EXPECT_EQ(evalString(rt, "win.foo"), "foo item");
}

TEST_F(NamedPropertiesTest, InsideTheResolverTheObjectHasNoNamedProperties) {
    present("outer");
    // `inner` is marked too, so without the rule the nested `win.inner` would call the resolver
    // again and log "string:inner". `items` lacks that name, so the text "outer:undefined" alone
    // would not prove it.
    present("inner");
    EXPECT_EQ(evalString(rt, "win.outer"), "outer:undefined");
    EXPECT_EQ(calls(), "string:outer");
}

TEST_F(NamedPropertiesTest, ResolverExceptionsReachTheAccessingScript) {
    present("throws");
    // Compares identity, not text: the script must catch the very object that the resolver threw,
    // not a wrapped copy.
    EXPECT_TRUE(eval(rt, "try { win.throws; false } catch (e) { e === resolverError }").getBool());
    // The object still works afterwards.
    present("foo");
    // Named lookups are off while the resolver runs. If a throw left them off, this read would
    // give undefined.
    EXPECT_EQ(evalString(rt, "win.foo"), "foo item");
}

TEST_F(NamedPropertiesTest, DescriptorsAreWritableConfigurableAndHidden) {
    present("foo");
    // Asks `np` itself because the named item is an own property there; `win` merely inherits it.
    EXPECT_EQ(evalString(rt, "JSON.stringify(Object.getOwnPropertyDescriptor(np, 'foo'))"),
              R"({"value":"foo item","writable":true,"enumerable":false,"configurable":true})");
    EXPECT_TRUE(eval(rt, "Object.getOwnPropertyDescriptor(np, 'bar') === undefined").getBool());
    // Named items are never listed.
    EXPECT_EQ(evalString(rt, "Object.keys(np).join() + '|' + Object.getOwnPropertyNames(np).join()"), "|");
    // Looks for `foo` alone, since the loop rightly lists the enumerable properties of
    // `EventTargetProto`.
    EXPECT_TRUE(
        eval(rt, "(() => { for (const k in win) if (k === 'foo') return false; return true; })()").getBool());
}

TEST_F(NamedPropertiesTest, WritesDefinitionsAndDeletionsAreRefused) {
    present("foo");
    present("0");
    struct Case {
        const char* statement;
        const char* thrown;
    };
    // Refused assignments and deletions throw only in strict code, so those rows carry their own
    // strict function; the same assignments in sloppy code are silently dropped.
    // `Object.defineProperty` throws in either mode. `other` is never marked, which shows that
    // writes are refused for unmarked names as well.
    const Case cases[] = {
        {"(() => { 'use strict'; np.foo = 1; })()", "TypeError: Named property setter is not supported"},
        {"(() => { 'use strict'; np.other = 1; })()", "TypeError: Named property setter is not supported"},
        {"(() => { 'use strict'; np[0] = 1; })()", "TypeError: Named property setter is not supported"},
        {"Object.defineProperty(np, 'x', { value: 1 })", "TypeError: Named property setter is not supported"},
        {"(() => { 'use strict'; delete np.foo; })()", "TypeError: Named property deletion is not supported"},
        {"(() => { 'use strict'; delete np[0]; })()", "TypeError: Named property deletion is not supported"},
        {"np.foo = 1", "no error"},
        {"np.other = 1", "no error"},
        {"Object.setPrototypeOf(np, {})", nullptr}, // a TypeError of the engine's own
    };
    for (const Case& c : cases) {
        const std::string thrown = scriptErrorOf(rt, c.statement);
        if (c.thrown == nullptr) {
            // `rfind` with position 0 is a prefix test, so the wording after "TypeError: " is left
            // open.
            EXPECT_EQ(thrown.rfind("TypeError: ", 0), 0u) << c.statement << ": " << thrown;
        } else {
            EXPECT_EQ(thrown, c.thrown) << c.statement;
        }
    }
    // In sloppy code a refused deletion evaluates to false instead of throwing.
    EXPECT_FALSE(eval(rt, "delete np.foo").getBool());
    EXPECT_FALSE(eval(rt, "delete np[0]").getBool());
    // "no error" above says only that nothing was thrown; these checks show that the refused
    // operations also left no trace.
    EXPECT_TRUE(eval(rt, "np.other === undefined && np.x === undefined").getBool());
    EXPECT_EQ(evalString(rt, "win.foo"), "foo item");
    EXPECT_TRUE(eval(rt, "Object.getPrototypeOf(np) === EventTargetProto").getBool());
}

TEST_F(NamedPropertiesTest, ReportsItselfAsWindowProperties) {
    EXPECT_EQ(evalString(rt, "Object.prototype.toString.call(np)"), "[object WindowProperties]");
    EXPECT_TRUE(
        eval(rt, "Object.getOwnPropertyDescriptor(np, Symbol.toStringTag).writable === false").getBool());
    // The template is shared; each object keeps the prototype it was made with.
    setGlobal(rt, "second",
              rt.createNamedPropertiesObject(eval(rt, "Array.prototype"), eval(rt, "resolver")));
    EXPECT_TRUE(eval(rt, "Object.getPrototypeOf(second) === Array.prototype").getBool());
    // Checked again after `second` exists, because making it must not change the prototype of the
    // earlier object.
    EXPECT_TRUE(eval(rt, "Object.getPrototypeOf(np) === EventTargetProto").getBool());
}

TEST_F(NamedPropertiesTest, BadArgumentsAreRefusedWithTheirTexts) {
    // Both arguments are script source, so each case can spoil one of them and keep the other
    // valid.
    const auto create = [&](const char* prototype, const char* resolver) {
        return jsErrorOf(rt,
                         [&] { rt.createNamedPropertiesObject(eval(rt, prototype), eval(rt, resolver)); });
    };
    EXPECT_EQ(create("5", "resolver"),
              "TypeError: Named properties require an object prototype and a function");
    EXPECT_EQ(create("({})", "({})"),
              "TypeError: Named properties require an object prototype and a function");

    // A host object has native backing too, but of another kind, and must be refused like a plain
    // object.
    class Host final : public jsi::HostObject {};
    setGlobal(rt, "host", jsi::Object::createFromHostObject(rt, std::make_shared<Host>()));
    // Passes the name as a plain value, unlike `present`, so that a non-string can be tried.
    const auto mark = [&](const char* object, const char* name) {
        return jsErrorOf(rt, [&] { rt.setNamedPropertyPresence(eval(rt, object), eval(rt, name), true); });
    };
    EXPECT_EQ(mark("({})", "'foo'"), "Error: Invalid named properties object or name");
    EXPECT_EQ(mark("host", "'foo'"), "Error: Invalid named properties object or name");
    EXPECT_EQ(mark("np", "5"), "Error: Invalid named properties object or name");
    EXPECT_EQ(mark("7", "'foo'"), "Error: Invalid named properties object or name");
    // The valid pair goes through the same helper, so the refusals above are due to their
    // arguments.
    EXPECT_EQ(mark("np", "'foo'"), "no error");
}

TEST_F(NamedPropertiesTest, EntryGoesWithItsObject) {
    // Taken after `SetUp`, so it already includes the entry of `np`.
    const std::size_t before = rt.payloadCount(PayloadKind::NamedProperties);
    present("foo");
    // Both globals have to go: `win` alone would keep `np` alive as its prototype.
    eval(rt, "delete globalThis.np; delete globalThis.win;");
    collectGarbage(rt);
    EXPECT_EQ(rt.payloadCount(PayloadKind::NamedProperties), before - 1);
}

} // namespace
} // namespace tovarin::js_runtime::test
