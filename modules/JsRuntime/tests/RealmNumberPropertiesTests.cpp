// Batched number properties in a real realm: eight keys in one engine call and nine one by one
// with the same numbers, the BigInt refusal of both ways, atoms checked before the batch, the
// captured Number, writes through setters, and the plain-data read that runs no script.

#include "RealmCoreTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tovarin::js_runtime::test {
namespace {

// Both ways give this same text but through different exceptions: eight keys or fewer raise a
// JsException whose message contains it, more raise a NativeError whose text equals it.
constexpr const char* kBigInt = "Cannot convert BigInt to a WebIDL number";

// Member order matters here. makeRealm() reads runtime and control, so both are declared, and so
// initialised, before realm; destruction runs the other way, so the realm goes before the runtime
// that made it.
class RealmNumberProperties : public ::testing::Test {
protected:
    JsRuntime runtime = makeRuntime();
    std::shared_ptr<SessionExecutionControl> control = std::make_shared<SessionExecutionControl>();
    std::unique_ptr<Realm> realm = makeRealm();

    std::unique_ptr<Realm> makeRealm() {
        RealmOptions options = realmOptions("numbers");
        // The fixture keeps its own pointer to the same control object, which lets a test pause
        // and resume the realm from outside.
        options.sessionExecutionControl = control;
        return runtime.createRealm(std::move(options));
    }
    ValueHandle eval(std::string_view source) { return evalHandle(*realm, source); }
    std::string text(std::string_view source) { return evalText(*realm, source); }
    // Gives the address of the engine value behind the handle and owns nothing. A temporary, as in
    // raw(eval("7")), lives until the end of the full expression, so its pointer may be used only
    // within that one call.
    const void* raw(const ValueHandle& handle) { return &realm->state().value(handle); }

    // Interns the names in this fixture's realm. An atom is tied to the realm that interned it,
    // which the tests with a second realm rely on.
    std::vector<PropertyAtom> atoms(std::initializer_list<const char*> names) {
        std::vector<PropertyAtom> out;
        for (const char* name : names) {
            out.push_back(realm->intern(name));
        }
        return out;
    }
};

// Nine keys; the first eight go through the batch, all nine one by one.
constexpr std::array<const char*, 9> kKeys{"num", "str", "missing", "nul", "yes", "obj", "getter", "inherited", "neg"};
// One property for each kind of conversion. "missing" is deliberately absent, "inherited" sits on
// the prototype, and the getter returns a string, so it needs both a script call and a conversion.
constexpr const char* kObject = R"((() => {
    const o = Object.create({ inherited: 4 });
    Object.assign(o, { num: 2.5, str: '1.5', nul: null, yes: true, obj: { valueOf() { return 8; } }, neg: -0 });
    Object.defineProperty(o, 'getter', { get() { return '16'; } });
    return o;
})())";

TEST_F(RealmNumberProperties, BatchedAndOneByOneReadsGiveTheSameNumbers) {
    text("globalThis.Number = () => 12345;"); // the captured Number converts
    const ValueHandle object = eval(kObject);
    const std::vector<PropertyAtom> all = atoms({kKeys[0], kKeys[1], kKeys[2], kKeys[3], kKeys[4], kKeys[5], kKeys[6],
                                                 kKeys[7], kKeys[8]});
    // In the order of kKeys: undefined becomes NaN, null 0, true 1, the object 8 through valueOf,
    // the getter's '16' becomes 16, the prototype supplies 4, and -0 keeps its sign.
    const std::vector<double> expected{2.5, 1.5, NAN, 0, 1, 8, 16, 4, -0.0};
    // Eight is the largest batch and nine the smallest count that goes one by one, so the same
    // keys cross the limit with a single extra element.
    for (const std::size_t count : {std::size_t{8}, std::size_t{9}}) {
        // 99 is none of the expected numbers, so an element that was never written fails the
        // comparison.
        std::vector<double> out(count, 99);
        ValueView(realm.get(), raw(object)).numberProperties(std::span(all).first(count), out);
        for (std::size_t i = 0; i < count; ++i) {
            // NaN compares unequal even to itself, so it needs its own check.
            if (std::isnan(expected[i])) {
                EXPECT_TRUE(std::isnan(out[i])) << kKeys[i] << " of " << count;
            } else {
                EXPECT_EQ(out[i], expected[i]) << kKeys[i] << " of " << count;
                // -0.0 == 0.0 holds, so only the sign bit can show that the last key kept its
                // minus.
                EXPECT_EQ(std::signbit(out[i]), std::signbit(expected[i])) << kKeys[i] << " of " << count;
            }
        }
    }
}

TEST_F(RealmNumberProperties, BigIntIsATypeErrorInBothWays) {
    const ValueHandle object = eval("({ a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, big: 1n })");
    // Two names are few enough for the batch, with the BigInt second so that one good element
    // comes before it.
    const std::vector<PropertyAtom> batched = atoms({"a", "big"});
    std::vector<double> out(2, 0);
    try {
        realm->viewNumberProperties(raw(object), batched, out);
        ADD_FAILURE() << "a BigInt was converted";
    } catch (const JsException& error) {
        // In the batch the error comes out of the engine as a script exception, so its type is
        // looked for in the stack text; one by one it is a NativeError with a kind.
        EXPECT_NE(error.diagnostic().message.find(kBigInt), std::string::npos) << error.what();
        EXPECT_NE(error.diagnostic().stack.find("TypeError"), std::string::npos) << error.diagnostic().stack;
    }
    EXPECT_EQ(out[0], 1); // the elements before the failing one are stored

    // Nine names force the one-by-one way, with the BigInt at index 8.
    const std::vector<PropertyAtom> oneByOne = atoms({"a", "b", "c", "d", "e", "f", "g", "h", "big"});
    std::vector<double> nine(9, 0);
    try {
        realm->viewNumberProperties(raw(object), oneByOne, nine);
        ADD_FAILURE() << "a BigInt was converted";
    } catch (const NativeError& error) {
        EXPECT_EQ(error.kind(), NativeErrorKind::TypeError);
        EXPECT_STREQ(error.what(), kBigInt);
    }
    // The element just before the failing one, "h", was already stored.
    EXPECT_EQ(nine[7], 8);
}

TEST_F(RealmNumberProperties, SpanLengthsAndAtomsAreCheckedBeforeTheBatch) {
    const ValueHandle object = eval("({ a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, i: 9 })");
    auto other = runtime.createRealm(realmOptions("other"));
    // The same name as a valid key, interned in another realm of the same runtime: only the owner
    // of the atom is wrong.
    const PropertyAtom foreign = other->intern("a");
    const std::vector<PropertyAtom> three = atoms({"a", "b", "c"});
    std::vector<double> two(2, 0);
    const std::vector<double> twoValues(2, 0);
    // Three atoms against two numbers. The plain view read has its own wording for this, while the
    // write and the own-property read share another.
    EXPECT_EQ(thrownMessage([&] { realm->viewNumberProperties(raw(object), three, two); }),
              "numberProperties spans must be the same length");
    EXPECT_EQ(thrownMessage([&] { realm->setNumberProperties(object, three, twoValues); }),
              "component span size mismatch");
    EXPECT_EQ(thrownMessage([&] { (void)realm->viewOwnNumberProperties(raw(object), object, three, two); }),
              "component span size mismatch");

    // Eight atoms with a bad last one: nothing is read. Nine: the first eight are.
    std::vector<PropertyAtom> eight = atoms({"a", "b", "c", "d", "e", "f", "g"});
    eight.push_back(foreign);
    std::vector<PropertyAtom> nine = atoms({"a", "b", "c", "d", "e", "f", "g", "h"});
    nine.push_back(foreign);
    std::vector<double> out8(8, -1);
    std::vector<double> out9(9, -1);
    EXPECT_EQ(thrownMessage([&] { realm->viewNumberProperties(raw(object), eight, out8); }),
              "Property atom belongs to another realm");
    // All eight elements still hold the -1 fill although seven of the atoms were good, so the
    // whole batch is checked before its first read.
    EXPECT_EQ(out8, std::vector<double>(8, -1));
    EXPECT_EQ(thrownMessage([&] { realm->viewNumberProperties(raw(object), nine, out9); }),
              "Property atom belongs to another realm");
    // One by one each atom is checked as its turn comes: 1 to 8 are stored, then the ninth throws
    // and leaves its -1.
    EXPECT_EQ(out9, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, -1}));

    // Writes: a bad atom among eight writes nothing.
    const std::vector<double> values(8, 0);
    EXPECT_EQ(thrownMessage([&] { realm->setNumberProperties(object, eight, values); }),
              "Property atom belongs to another realm");
    realm->setGlobal("o", object);
    // 1 + 7 = 8 are the original numbers; a zero written to either the first or the last good key
    // would change the sum.
    EXPECT_EQ(text("o.a + o.g"), "8");

    // No atoms: still an object, still a valid handle.
    EXPECT_THROW(realm->viewNumberProperties(raw(eval("7")), {}, {}), JsException);
    EXPECT_EQ(thrownMessage([&] { realm->setNumberProperties(ValueHandle(), {}, {}); }),
              "JavaScript value handle is empty");
    // With a real object and no atoms the call is a no-op that must not throw.
    realm->viewNumberProperties(raw(object), {}, {});
}

TEST_F(RealmNumberProperties, WritesAssignNumbersThroughSettersBatchedAndOneByOne) {
    // The setter stores the type along with the value, which shows that script receives a real
    // number. The read-only property shows what a refused write does.
    const ValueHandle object = eval(R"(globalThis.target = (() => {
        const o = {};
        Object.defineProperty(o, 'viaSetter', { set(v) { this.seen = typeof v + ':' + v; } });
        Object.defineProperty(o, 'readOnly', { value: 1, writable: false });
        return o;
    })())");
    const std::vector<PropertyAtom> few = atoms({"x", "viaSetter", "readOnly"});
    const std::vector<double> fewValues{1.5, 2, 3};
    realm->setNumberProperties(object, few, fewValues);
    // x is created by the write, the setter saw the number 2, and readOnly keeps its 1 without the
    // call throwing.
    EXPECT_EQ(text("[target.x, target.seen, target.readOnly].join()"), "1.5,number:2,1");

    const std::vector<PropertyAtom> many = atoms({"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"});
    std::vector<double> manyValues;
    for (int i = 0; i < 10; ++i) {
        manyValues.push_back(i * 10);
    }
    realm->setNumberProperties(object, many, manyValues);
    // Index 7 is the last that a batch could hold and index 9 lies beyond it: 7 * 10 = 70 and 9 *
    // 10 = 90.
    EXPECT_EQ(text("[target.k0, target.k7, target.k9].join()"), "0,70,90");
}

TEST_F(RealmNumberProperties, PlainDataReadRunsNoScriptAndDeclinesAnythingElse) {
    text("globalThis.Vec = class Vec { constructor(x, y) { this.x = x; this.y = y; } };");
    const ValueHandle prototype = eval("Vec.prototype");
    const std::vector<PropertyAtom> xy = atoms({"x", "y"});
    std::array<double, 2> out{};

    const ValueHandle plain = eval("new Vec(1.5, -2)");
    EXPECT_TRUE(realm->viewOwnNumberProperties(raw(plain), prototype, xy, out));
    EXPECT_EQ(out, (std::array<double, 2>{1.5, -2}));

    // An ordinary property read could get numbers from nearly all of these, but each breaks one
    // condition of the plain read: a real object, the exact prototype, and every key an own data
    // property holding a number. The "inherited" object has the right prototype but no own y.
    const std::vector<std::pair<const char*, const char*>> declined{
        {"proxy", "new Proxy(new Vec(1, 2), {})"},
        {"other prototype", "({ x: 1, y: 2 })"},
        {"getter", "(() => { const v = new Vec(1, 2); Object.defineProperty(v, 'y', { get() { return 2; } });"
                   " return v; })()"},
        {"string", "new Vec(1, '2')"},
        {"inherited", "(() => { const v = Object.create(Vec.prototype); v.x = 1; return v; })()"},
        {"not an object", "5"},
    };
    for (const auto& [what, source] : declined) {
        EXPECT_FALSE(realm->viewOwnNumberProperties(raw(eval(source)), prototype, xy, out)) << what;
    }

    // Nine atoms are over the limit of eight. The answer is false rather than an exception, and
    // the output keeps its 7s.
    const std::vector<PropertyAtom> nine = atoms({"x", "y", "a", "b", "c", "d", "e", "f", "g"});
    std::vector<double> untouched(9, 7);
    EXPECT_FALSE(realm->viewOwnNumberProperties(raw(plain), prototype, nine, untouched));
    EXPECT_EQ(untouched, std::vector<double>(9, 7));

    // While the session is paused only the plain-data read works.
    control->setPauseReason(control->sessionPaused, true);
    // Cleared because the earlier successful read left 1.5 here, which would hide a read that
    // stored nothing.
    out = {};
    EXPECT_TRUE(ValueView(realm.get(), raw(plain)).ownNumberProperties(prototype, xy, out));
    EXPECT_EQ(out[0], 1.5);
    EXPECT_EQ(thrownMessage([&] { realm->viewNumberProperties(raw(plain), xy, out); }),
              "Session execution is paused");
    EXPECT_EQ(thrownMessage([&] { realm->setNumberProperties(plain, xy, out); }), "Session execution is paused");
    control->setPauseReason(control->sessionPaused, false);
}

TEST_F(RealmNumberProperties, PlainDataReadDeclinesObjectsWithNativeState) {
    const ValueHandle prototype = eval("Object.prototype");
    const ValueHandle object = eval("({ x: 1 })");
    jsi::Runtime& rt = realm->state().runtime();
    // The type is empty on purpose: the mere presence of native state has to be enough for a
    // refusal.
    struct Marker final : jsi::NativeState {};
    realm->state().value(object).getObject(rt).setNativeState(rt, std::make_shared<Marker>());
    const std::vector<PropertyAtom> x = atoms({"x"});
    double out[1] = {};
    EXPECT_FALSE(realm->viewOwnNumberProperties(raw(object), prototype, x, out));
    // The same literal without native state is read, so the state alone caused the refusal above.
    EXPECT_TRUE(realm->viewOwnNumberProperties(raw(eval("({ x: 1 })")), prototype, x, out));
}

// Objects native code makes through the class's constructor have the shape script gives its own
// (prototype, own properties in order), so the read of a shape seen once serves both, and each
// holds its own numbers: a shallow copy of one model object would share the engine's boxes of its
// double fields, a write to one showing in all.
TEST_F(RealmNumberProperties, ConstructedObjectsHaveTheScriptShapeAndTheirOwnNumbers) {
    text(R"(globalThis.V = function (x, y, z) { this.x = x; this.y = y; this.z = z; };
            globalThis.scriptMade = new V(0.25, 0.5, 0.75);)");
    const ValueHandle constructor = eval("V");
    const std::vector<PropertyAtom> xyz = atoms({"x", "y", "z"});
    std::vector<double> out(3);
    // Reads the script-made object first, so its shape has been seen before the constructed ones
    // arrive.
    ASSERT_TRUE(realm->viewOwnNumberProperties(raw(eval("scriptMade")), eval("V.prototype"), xyz, out));
    const std::vector<double> first{1.25, -0.0, 1e300}, second{-3.5, 4, NAN};
    const ValueHandle a = realm->constructWithNumbers(constructor, first);
    realm->setGlobal("a", NativeValue(a));
    realm->setGlobal("b", NativeValue(realm->constructWithNumbers(constructor, second)));
    // Comparing the names as JSON checks their order as well as their presence, since the shape
    // depends on both.
    EXPECT_EQ(text("[a, b].map(o => Object.getPrototypeOf(o) === V.prototype && "
                   "JSON.stringify(Object.getOwnPropertyNames(o)) === JSON.stringify(Object.getOwnPropertyNames(scriptMade)) && "
                   "Object.getOwnPropertySymbols(o).length === 0).join()"),
              "true,true");
    // join() prints -0 as "0", so the sign is tested with Object.is.
    EXPECT_EQ(text("[a.x, Object.is(a.y, -0), a.z, b.x, b.y, Number.isNaN(b.z), scriptMade.x].join()"),
              "1.25,true,1e+300,-3.5,4,true,0.25");
    // Writes a different field in each of the three objects; a number shared between any two would
    // show up in the next check.
    text("a.x = 7.5; b.y = 8.25; scriptMade.z = 9.5;");
    EXPECT_EQ(text("[a.x, a.y, a.z, b.x, b.y, scriptMade.x, scriptMade.z].join()"), "7.5,0,1e+300,-3.5,8.25,0.25,9.5");
    ASSERT_TRUE(realm->viewOwnNumberProperties(raw(a), eval("V.prototype"), xyz, out));
    EXPECT_EQ(out, (std::vector<double>{7.5, -0.0, 1e300}));
}

TEST_F(RealmNumberProperties, ConstructingTakesAFunctionAndAtMostEightNumbersAndPassesOnWhatItThrows) {
    const std::vector<double> one{1};
    for (const char* notAFunction : {"({})", "7", "undefined"}) {
        // A value that cannot be called is refused with a C++ std::invalid_argument, as is a ninth
        // number below. Errors raised while the constructor runs arrive as JsException instead.
        EXPECT_THROW((void)realm->constructWithNumbers(eval(notAFunction), one), std::invalid_argument) << notAFunction;
    }
    const std::vector<double> nine(9, 1);
    EXPECT_THROW((void)realm->constructWithNumbers(eval("(function () {})"), nine), std::invalid_argument);
    EXPECT_THROW((void)realm->constructWithNumbers(eval("(function () { throw new RangeError('no'); })"), one),
                 JsException);
    EXPECT_THROW((void)realm->constructWithNumbers(eval("(() => 1)"), one), JsException); // not a constructor
}

} // namespace
} // namespace tovarin::js_runtime::test
