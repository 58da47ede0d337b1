// Batched number properties: reads and writes of up to eight properties in one engine entry with
// the exact rules for values that are not numbers, and the fast own-property read that runs no
// script.

#include "HostTestSupport.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovarin::js_runtime::test {
namespace {

using v8_engine::V8JsiRuntime;

class NumberPropertiesTest : public ::testing::Test {
protected:
    // Interned names a..i, and the pointer list the operations take.
    void SetUp() override {
        for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) {
            names.push_back(jsi::PropNameID::forAscii(rt, name));
        }
        for (const jsi::PropNameID& name : names) {
            pointers.push_back(&name);
        }
        eval(rt, R"(
            globalThis.log = [];
            globalThis.logged = () => new Proxy({}, {
                set(target, key, value) { log.push(`${String(key)}=${value}`); target[key] = value; return true; },
                get(target, key) { log.push(`get ${String(key)}`); return target[key]; },
            });
            globalThis.convert = (value) => { log.push(`convert ${typeof value}`); return value === 'bad' ? {} : '7'; };
        )");
    }

    std::span<const jsi::PropNameID* const> first(std::size_t count) const {
        return {pointers.data(), count};
    }
    // The read as a native call makes it, of an argument the engine lends for the call.
    bool lentRead(const std::string& expression, const jsi::Value& prototype, std::size_t count, std::span<double> out) {
        struct Read final : V8JsiRuntime::NativeFunctionBody {
            Read(V8JsiRuntime& runtime, const jsi::Value& expected, std::span<const jsi::PropNameID* const> names,
                 std::span<double> into)
                : rt(runtime), prototype(expected), keys(names), out(into) {}
            Result call(const jsi::Value&, const jsi::Value* arguments, std::size_t) override {
                return {jsi::Value(rt.ownNumberProperties(arguments[0], prototype, keys, out))};
            }
            V8JsiRuntime& rt;
            const jsi::Value& prototype;
            std::span<const jsi::PropNameID* const> keys;
            std::span<double> out;
        };
        const jsi::Function read = rt.createNativeFunction(jsi::PropNameID::forAscii(rt, "read"), 1,
                                                           std::make_unique<Read>(rt, prototype, first(count), out));
        setGlobal(rt, "lentRead", jsi::Value(rt, read));
        return eval(rt, "lentRead(" + expression + ")").getBool();
    }
    std::string takeLog() {
        return evalString(rt, "(() => { const seen = log.join(); log.length = 0; return seen; })()");
    }

    std::unique_ptr<V8JsiRuntime> runtime = newRuntime();
    V8JsiRuntime& rt = *runtime;
    std::vector<jsi::PropNameID> names;
    std::vector<const jsi::PropNameID*> pointers;
};

TEST_F(NumberPropertiesTest, WritesUpToEightInOrderAndLeaveMoreToTheCaller) {
    const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const jsi::Value target = eval(rt, "globalThis.target = logged()");
    EXPECT_FALSE(rt.setNumberProperties(target, first(9), values));
    EXPECT_EQ(takeLog(), "");
    EXPECT_TRUE(rt.setNumberProperties(target, first(8), values));
    EXPECT_EQ(takeLog(), "a=1,b=2,c=3,d=4,e=5,f=6,g=7,h=8");
    EXPECT_FALSE(rt.setNumberProperties(jsi::Value(5), first(1), values));
}

TEST_F(NumberPropertiesTest, AFailingWriteKeepsTheWritesBeforeIt) {
    const std::vector<double> values = {1, 2, 3};
    const jsi::Value target = eval(rt, R"(globalThis.target = {
        a: 0, set b(v) { throw new RangeError('no b'); }, c: 0 })");
    EXPECT_EQ(jsErrorOf(rt, [&] { rt.setNumberProperties(target, first(3), values); }), "RangeError: no b");
    EXPECT_TRUE(eval(rt, "target.a === 1 && target.c === 0").getBool());
}

TEST_F(NumberPropertiesTest, ReadsConvertWhatIsNotANumber) {
    jsi::Object source =
        eval(rt, "globalThis.source = { a: 1.5, b: NaN, c: -0, d: '2.5', e: true }").getObject(rt);
    const jsi::Function convert = eval(rt, "convert").getObject(rt).getFunction(rt);
    std::vector<double> out(9, 99);
    EXPECT_FALSE(rt.numberProperties(source, first(9), convert, out));
    EXPECT_EQ(out[0], 99);

    ASSERT_TRUE(rt.numberProperties(source, first(5), convert, out));
    EXPECT_EQ(out[0], 1.5);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_TRUE(out[2] == 0 && std::signbit(out[2]));
    EXPECT_EQ(out[3], 7); // the converter's '7', through the engine's number conversion
    EXPECT_EQ(out[4], 7);
    EXPECT_EQ(takeLog(), "convert string,convert boolean");
}

TEST_F(NumberPropertiesTest, ReadFailuresKeepTheValuesReadBeforeThem) {
    const jsi::Function convert = eval(rt, "convert").getObject(rt).getFunction(rt);
    struct Case {
        const char* source;
        const char* thrown;
    };
    const Case cases[] = {
        {"({ a: 1, b: 10n })", "TypeError: Cannot convert BigInt to a WebIDL number"},
        {"({ a: 1, get b() { throw new SyntaxError('getter'); } })", "SyntaxError: getter"},
        {"({ a: 1, b: 'bad' })", "no error"}, // {} converts to NaN
        {"({ a: 1, b: { valueOf() { return 3; } } })", "no error"},
        {"({ a: 1, b: 'x' })", "no error"},
    };
    for (const Case& c : cases) {
        jsi::Object source = eval(rt, std::string("(") + c.source + ")").getObject(rt);
        std::vector<double> out(2, 99);
        EXPECT_EQ(jsErrorOf(rt, [&] { rt.numberProperties(source, first(2), convert, out); }), c.thrown)
            << c.source;
        EXPECT_EQ(out[0], 1) << c.source;
    }
    jsi::Object source = eval(rt, "({ a: 1, b: 'x' })").getObject(rt);
    const jsi::Function throwing =
        eval(rt, "() => { throw new EvalError('converter'); }").getObject(rt).getFunction(rt);
    std::vector<double> out(2);
    EXPECT_EQ(jsErrorOf(rt, [&] { rt.numberProperties(source, first(2), throwing, out); }),
              "EvalError: converter");
}

TEST_F(NumberPropertiesTest, OwnReadsTakeOnlyPlainOwnNumbers) {
    class Host final : public jsi::HostObject {};
    setGlobal(rt, "host", jsi::Object::createFromHostObject(rt, std::make_shared<Host>()));
    eval(rt, R"(
        globalThis.Vec = function () {};
        globalThis.getterRuns = 0;
        globalThis.withState = Object.assign(new Vec(), { a: 1, b: 2 });
    )");
    eval(rt, "withState").getObject(rt).setNativeState(rt, nullptr);
    struct Case {
        const char* target;
        const char* prototype;
        std::size_t count;
        bool fast;
        std::vector<double> values; // expected at the front of out
    };
    const Case cases[] = {
        {"Object.assign(new Vec(), { a: 1, b: 2, c: 3 })", "Vec.prototype", 3, true, {1, 2, 3}},
        {"new Vec()", "Vec.prototype", 0, true, {}},
        {"Object.assign(new Vec(), { a: 1, b: 2 })", "Object.prototype", 2, false, {}},
        {"new Proxy(Object.assign(new Vec(), { a: 1 }), {})", "Vec.prototype", 1, false, {}},
        {"withState", "Vec.prototype", 2, false, {}},
        {"host", "Object.prototype", 0, false, {}},
        {"(() => { Vec.prototype.b = 5; return Object.assign(new Vec(), { a: 1 }); })()",
         "Vec.prototype",
         2,
         false,
         {1}},
        {"Object.defineProperty(Object.assign(new Vec(), { a: 1 }), 'b', { get() { getterRuns++; return 2; } "
         "})",
         "Vec.prototype",
         2,
         false,
         {1}},
        {"Object.assign(new Vec(), { a: 1, b: '2' })", "Vec.prototype", 2, false, {1}},
        {"5", "Vec.prototype", 0, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<double> out(3, -1);
        const bool fast = rt.ownNumberProperties(eval(rt, std::string("(") + c.target + ")"),
                                                 eval(rt, c.prototype), first(c.count), out);
        EXPECT_EQ(fast, c.fast) << c.target;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(out[i], c.values[i]) << c.target << " [" << i << "]";
        }
    }
    EXPECT_EQ(eval(rt, "getterRuns").getNumber(), 0);
}

// A shape read once is remembered, so each pair reads a first object that passes, then a second of
// the same constructor changed in a way the shape may or may not show: only a shape that fixes the
// properties may skip the checks. Objects whose properties went to a dictionary (a property deleted
// before the last one) share one shape whatever those properties are.
TEST_F(NumberPropertiesTest, OwnReadsOfASeenShapeStillRefuseWhatItsObjectsDoNotShare) {
    eval(rt, R"(
        globalThis.Pair = function (a, b) { this.a = a; this.b = b; };
        globalThis.getterRuns = 0;
        globalThis.dictionary = (a, b) => { const o = new Pair(a, b); delete o.a; o.a = a; return o; };
    )");
    struct Case {
        const char* first;
        const char* second;
        std::size_t count;
        bool fast;
        std::vector<double> values; // of the second, when fast
    };
    const Case cases[] = {
        {"new Pair(1, 2)", "new Pair(3.5, -4)", 2, true, {3.5, -4}},
        {"new Pair(1, 2)", "new Pair(1, 'x')", 2, false, {}},
        {"new Pair(1, 2)", "new Pair(1, undefined)", 2, false, {}},
        {"new Pair(1, 2)", "Object.setPrototypeOf(new Pair(1, 2), Object.prototype)", 2, false, {}},
        {"new Pair(1, 2)", "Object.defineProperty(new Pair(1, 2), 'b', { get() { getterRuns++; return 2; } })", 2,
         false, {}},
        {"new Pair(1, 2)", "new Pair(1, 2)", 3, false, {}},
        {"dictionary(1, 2)", "dictionary(5, 6)", 2, true, {5, 6}},
        {"dictionary(1, 2)",
         "(() => { const o = dictionary(1, 2); Object.defineProperty(o, 'b', { get() { getterRuns++; return 2; } }); "
         "return o; })()",
         2, false, {}},
        {"dictionary(1, 2)", "(() => { const o = dictionary(1, 2); delete o.b; return o; })()", 2, false, {}},
    };
    const jsi::Value prototype = eval(rt, "Pair.prototype");
    for (const Case& c : cases) {
        std::vector<double> out(3, -1);
        for (const bool lent : {false, true}) {
            ASSERT_TRUE(rt.ownNumberProperties(eval(rt, c.first), prototype, first(2), out)) << c.first;
            std::fill(out.begin(), out.end(), -1);
            const bool fast = lent ? lentRead(c.second, prototype, c.count, out)
                                   : rt.ownNumberProperties(eval(rt, c.second), prototype, first(c.count), out);
            EXPECT_EQ(fast, c.fast) << c.second << (lent ? " (lent)" : "");
            for (std::size_t i = 0; fast && i < c.values.size(); ++i) {
                EXPECT_EQ(out[i], c.values[i]) << c.second << " [" << i << "]" << (lent ? " (lent)" : "");
            }
        }
    }
    EXPECT_EQ(eval(rt, "getterRuns").getNumber(), 0);
}

// A listed shape outlives freed native state entries (they change no shape), so an object given
// native state after its shape was listed must still be refused, and one whose state was taken
// away must still be read.
TEST_F(NumberPropertiesTest, ASeenShapeOutlivesFreedNativeStateButNotTheStateItself) {
    eval(rt, R"(
        globalThis.Pair = function (a, b) { this.a = a; this.b = b; };
        globalThis.stateful = new Pair(7, 8);
        globalThis.released = new Pair(9, 10);
    )");
    struct State final : jsi::NativeState {};
    const jsi::Value prototype = eval(rt, "Pair.prototype");
    std::vector<double> out(2, -1);
    ASSERT_TRUE(rt.ownNumberProperties(eval(rt, "new Pair(1, 2)"), prototype, first(2), out));
    eval(rt, "stateful").getObject(rt).setNativeState(rt, std::make_shared<State>());
    eval(rt, "released").getObject(rt).setNativeState(rt, std::make_shared<State>());
    eval(rt, "released").getObject(rt).setNativeState(rt, nullptr); // frees its entry
    EXPECT_FALSE(rt.ownNumberProperties(eval(rt, "stateful"), prototype, first(2), out));
    ASSERT_TRUE(rt.ownNumberProperties(eval(rt, "new Pair(3, 4)"), prototype, first(2), out));
    EXPECT_EQ(out, (std::vector<double>{3, 4}));
    EXPECT_FALSE(rt.ownNumberProperties(eval(rt, "stateful"), prototype, first(2), out));
}

// Once a shape is laid out its values are read from their fields, so each object read after the
// first must still give its own values as script reads them: fields in another order than the
// names, fields beside the names holding the same numbers or none, components equal to each other
// (0 beside -0), small integers beside boxed numbers, a box written in place, and shapes changed by
// a write.
TEST_F(NumberPropertiesTest, OwnReadsOfALaidOutShapeGiveEachObjectsOwnValues) {
    struct Case {
        const char* constructor; // defines Make
        std::vector<const char*> objects;
    };
    const Case cases[] = {
        {"function Make(a, b) { this.a = a; this.b = b; }",
         {"new Make(1, 2)", "new Make(3, 4)", "new Make(-5, 2 ** 40)", "new Make(0.5, -0)", "new Make(NaN, 7)"}},
        {"function Make(a, b) { this.b = b; this.a = a; }", {"new Make(1, 2)", "new Make(8, 9)", "new Make(9, 8)"}},
        {"function Make(a, b) { this.z = 4; this.a = a; this.w = 'w'; this.b = b; }",
         {"new Make(4, 1)", "new Make(1, 4)", "new Make(2, 3)", "new Make(4, 4)", "new Make(6, 5)"}},
        {"function Make(a, b) { this.a = a; this.b = b; }",
         {"new Make(0, 0)", "new Make(0, -0)", "new Make(NaN, 1)", "new Make(1, 2)", "new Make(3, 3)"}},
        {"function Make(a, b, t) { this.t = t; this.a = a; this.b = b; }",
         {"new Make(0, 0, 0)", "new Make(0, 0, 's')", "new Make(5, 5, 5)", "new Make(5, 6, 6)", "new Make(7, 8, {})"}},
        {"class Make { constructor(a, b) { this.a = a; this.b = b; } }",
         {"new Make(1.25, 2.5)", "new Make(1, 2)", "new Make(3.75, 4)",
          "(() => { const o = new Make(1.5, 2.5); o.a = 6.125; o.b += 1; return o; })()",
          "(() => { const o = new Make(1, 2); o.b = 0.75; return o; })()",
          "(() => { const o = new Make(1, 2); o.c = 3; return o; })()"}},
    };
    std::vector<double> out(2, -1);
    for (const Case& c : cases) {
        eval(rt, std::string("globalThis.Make = ") + c.constructor + ";");
        const jsi::Value prototype = eval(rt, "Make.prototype");
        eval(rt, "globalThis.kept = [];");
        for (const char* made : c.objects) {
            setGlobal(rt, "made", eval(rt, made));
            eval(rt, "kept.push(made);");
            // Each kept object is read again after every new one, so earlier ones are read laid out.
            const std::size_t count = static_cast<std::size_t>(eval(rt, "kept.length").getNumber());
            for (std::size_t read = 0; read < 2 * count; ++read) {
                // Each object is read as a held value, then as one lent to a native call.
                const std::size_t k = read % count;
                const bool lent = read >= count;
                const std::string item = "kept[" + std::to_string(k) + "]";
                std::fill(out.begin(), out.end(), -1);
                ASSERT_TRUE(lent ? lentRead(item, prototype, 2, out)
                                 : rt.ownNumberProperties(eval(rt, item), prototype, first(2), out))
                    << c.constructor << item << (lent ? " (lent)" : "");
                for (std::size_t i = 0; i < 2; ++i) {
                    const double expected = eval(rt, item + (i == 0 ? ".a" : ".b")).getNumber();
                    const bool same = std::isnan(expected)
                                          ? std::isnan(out[i])
                                          : out[i] == expected && std::signbit(out[i]) == std::signbit(expected);
                    EXPECT_TRUE(same) << c.constructor << " after " << made << ": " << item << " [" << i
                                      << "] read " << out[i] << ", script reads " << expected << (lent ? " (lent)" : "");
                }
            }
        }
    }
}

} // namespace
} // namespace tovarin::js_runtime::test
