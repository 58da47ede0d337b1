// Value objects and their brands, the callback properties of script-implemented interfaces, and
// the transition times of the operation telemetry.

#include "JoltTestRealm.h"

#include "../src/Binding.h"
#include "tovarin/jolt_binding/ArenaHeap.h"
#include "tovarin/jolt_binding/EmbindRuntime.h"
#include "tovarin/jolt_binding/OperationScopes.h"
#include "tovarin/jolt_binding/OperationTelemetry.h"
#include "tovarin/js_runtime/detail/NativeCallProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovarin::jolt_binding {
namespace {

using testing::JoltTestRealm;

// Both members are borrowed pointers. A temporary string's c_str(), such as
// nearestFloat(0.1).c_str(), works as an expected value only because the temporary lives until the
// whole expectCases call has returned.
struct Case {
    const char* source;
    const char* expected;
};

// Runs the cases in order in one realm, so a variable or property set by one case is still there
// for the next, and reordering a list can change its results. Results are compared as strings,
// which is why the scripts join several values into one. A mismatch prints its script and the
// remaining cases still run.
void expectCases(JoltTestRealm& realm, std::initializer_list<Case> cases) {
    for (const Case& c : cases)
        EXPECT_EQ(realm.run(c.source), c.expected) << c.source;
}

// Rounds to float, widens back to double and prints 17 significant digits, enough to identify the
// double: 0.1 becomes 0.10000000149011612. Script prints the shortest form that round-trips, so
// the two texts match only for values whose shortest form is the same, as it is here.
std::string nearestFloat(double value) {
    std::ostringstream out;
    out.precision(17);
    out << static_cast<double>(static_cast<float>(value));
    return out.str();
}

TEST(ValueClassTest, ValueObjectsReadDefaultsAndRefuseMissingArguments) {
    JoltTestRealm realm;
    // Turns a throw into text with the error's class in front, and a call that does not throw into
    // 'no error', so either outcome reaches the string comparison.
    realm.run("function message(f) { try { f(); return 'no error'; } catch (e) { return e.constructor.name + ': ' + e.message; } }");
    // The BodyID default has all 32 bits set: 4294967295 read unsigned, -1 read signed, and
    // 8388607 (2^23 - 1) as the index. An explicit undefined still counts as an argument in the
    // refusal text, hence "1 arguments" for SetZ(undefined). Float3's set_x() differs from the
    // Vec3 setters: with no argument it stores NaN instead of throwing.
    expectCases(realm, {
        // Components not held as own properties read the prototype's defaults.
        {"var bare = Object.create(Jolt.Vec3.prototype); [bare.x, bare.GetY(), bare.z].join()", "0,0,0"},
        {"var q = Object.create(Jolt.Quat.prototype); q.GetW()", "0"},
        {"var id = Object.create(Jolt.BodyID.prototype); [id.indexAndSequenceNumber, id.GetIndex(), "
         "id.GetIndexAndSequenceNumber()].join()",
         "4294967295,8388607,-1"},
        {"new Jolt.BodyID().GetIndexAndSequenceNumber()", "-1"},
        {"message(function () { new Jolt.Vec3(1, 2, 3).SetX(); })",
         "TypeError: Vec3.SetX has no overload accepting 0 arguments"},
        {"message(function () { new Jolt.RVec3(1, 2, 3).SetZ(undefined); })",
         "TypeError: RVec3.SetZ has no overload accepting 1 arguments"},
        {"message(function () { new Jolt.Quat(0, 0, 0, 1).SetW(); })",
         "TypeError: Quat.SetW has no overload accepting 0 arguments"},
        {"var v = new Jolt.Vec3(); v.SetX(0.1); String(v.x)", nearestFloat(0.1).c_str()},
        // Set needs its last component; a refused call changes nothing.
        {"var r = new Jolt.Quat(1, 2, 3, 4);"
         "[message(function () { r.Set(5, 6, 7); }), r.x, r.y, r.z, r.w].join()",
         "TypeError: Quat.Set has no overload accepting 3 arguments,1,2,3,4"},
        {"message(function () { new Jolt.Vec3().Set(1, 2); })", "TypeError: Vec3.Set has no overload accepting 2 arguments"},
        {"var s = new Jolt.Vec3(); s.Set(1, 2, 3); [s.x, s.y, s.z].join()", "1,2,3"},
        {"var f3 = new Jolt.Float3(1, 2, 3); f3.set_x(); f3.set_y(2.5); [f3.get_x(), f3.get_y()].join()", "NaN,2.5"},
    });
}

TEST(ValueClassTest, PrototypeComponentsArePinnedAndMethodsAreNot) {
    JoltTestRealm realm;
    // The first script needs strict mode: in sloppy mode, deleting a non-configurable property
    // just yields false, and the script would go on to return 'deleted'. The component must stay
    // writable although it is pinned, because plain assignment cannot create an own property over
    // an inherited read-only one.
    expectCases(realm, {
        {"(function () { 'use strict'; try { delete Jolt.Vec3.prototype.x; return 'deleted'; } catch (e) { return e.name; } })()",
         "TypeError"},
        {"(function () { try { Object.defineProperty(Jolt.BodyID.prototype, 'indexAndSequenceNumber', { get: function () { return 1; } });"
         " return 'redefined'; } catch (e) { return e.name; } })()",
         "TypeError"},
        {"var d = Object.getOwnPropertyDescriptor(Jolt.Quat.prototype, 'w'); [d.value, d.writable, d.enumerable, d.configurable].join()",
         "0,true,false,false"},
        {"delete Jolt.Vec3.prototype.GetX; Object.getOwnPropertyDescriptor(Jolt.Vec3.prototype, 'GetX')", "undefined"},
        // A value object stays an instance of the class, so the class's generic members resolve.
        {"var v = new Jolt.Vec3(1, 2, 3); [v instanceof Jolt.Vec3, Object.keys(v).join('')].join()", "true,xyz"},
    });
}

// Builds one brand from Jolt.Vec3.prototype and one from the prototype above it, then tests both
// with instanceof. A value object has both prototypes on its chain and matches both brands; a
// wrapper made by wrapPointer has only the upper one, so it matches the wrapper brand alone.
TEST(ValueClassTest, BrandsRecogniseValueObjectsAndWrappersApart) {
    JoltTestRealm realm;
    js_runtime::Realm& r = realm.realm();
    const js_runtime::ValueHandle valuePrototype = r.evaluate("Jolt.Vec3.prototype", "test://brand.js");
    const js_runtime::ValueHandle classPrototype =
        r.evaluate("Object.getPrototypeOf(Jolt.Vec3.prototype)", "test://brand.js");
    // The brand's function name is the given name with "Value" appended, so "Vec3Wrapper" becomes
    // Vec3WrapperValue; the first case below checks this.
    const js_runtime::ValueHandle valueBrand = detail::valueClassBrand(r, valuePrototype, "Vec3");
    const js_runtime::ValueHandle wrapperBrand = detail::valueClassBrand(r, classPrototype, "Vec3Wrapper");
    const js_runtime::ValueHandle global = r.evaluate("globalThis", "test://brand.js");
    // The brands exist only as native handles until they are set on the global object, so this has
    // to happen before the cases that name them.
    r.setProperty(global, r.intern("valueBrand"), js_runtime::NativeValue(valueBrand));
    r.setProperty(global, r.intern("wrapperBrand"), js_runtime::NativeValue(wrapperBrand));
    // The brand's prototype property is neither writable nor configurable, so script cannot point
    // instanceof at another object. A brand exists for that test alone: calling it and
    // constructing with it both throw.
    expectCases(realm, {
        {"[valueBrand.name, valueBrand.length, wrapperBrand.name].join()", "Vec3Value,0,Vec3WrapperValue"},
        {"var d = Object.getOwnPropertyDescriptor(valueBrand, 'prototype'); [d.writable, d.enumerable, d.configurable].join()",
         "false,false,false"},
        {"var p = Jolt._malloc(16); var w = Jolt.wrapPointer(p, Jolt.Vec3), v = new Jolt.Vec3(1, 2, 3);"
         "[v instanceof valueBrand, v instanceof wrapperBrand, w instanceof valueBrand, w instanceof wrapperBrand].join()",
         "true,true,false,true"},
        {"(function () { try { valueBrand(); } catch (e) { return e.name + ': ' + e.message; } })()",
         "TypeError: Jolt value brands are not callable"},
        {"(function () { try { new wrapperBrand(); } catch (e) { return e.message; } })()",
         "Jolt value brands are not callable"},
    });
    // The glue's result must give an object per class.
    const js_runtime::ValueHandle glue =
        r.evaluate("({ Vec3: {}, Quat: function () {}, Float3: 3 })", "test://brand.js");
    EXPECT_EQ(r.kind(detail::valueClassPrototype(r, glue, "Vec3")), js_runtime::ValueKind::Object);
    // A function, a number and a missing property stand for the three ways the result can be
    // wrong; each must be refused with an error that names the class.
    for (const char* name : {"Quat", "Float3", "BodyID"}) {
        try {
            (void)detail::valueClassPrototype(r, glue, name);
            ADD_FAILURE() << name << " was taken";
        } catch (const std::logic_error& e) {
            // The text is compared as well as the type, since std::logic_error is also the base of
            // std::invalid_argument and the catch alone would accept that too.
            EXPECT_EQ(std::string(e.what()), std::string("Jolt value class glue did not install ") + name);
        }
    }
}

TEST(CallbackPropertyTest, ReadingGivesTheAssignedFunctionForItsOwnClassOnly) {
    JoltTestRealm realm;
    realm.run("function message(f) { try { f(); return 'no error'; } catch (e) { return e.message; } }"
              "var listener = new Jolt.ContactListenerJS(), filter = new Jolt.BodyFilterJS();"
              "function first() {} function second() { return true; }");
    // These cases build on each other. The slot holds first, then second, and the refused 5 must
    // leave second in place; destroying listener has to come last. An unassigned callback reads as
    // undefined, which join() turns into nothing, hence the expected "true,". The getter is
    // borrowed from the prototype to try it on an object of another class and on a null wrapper,
    // and both give the same refusal.
    expectCases(realm, {
        {"[typeof listener.OnContactAdded, typeof filter.ShouldCollide].join()", "undefined,undefined"},
        {"listener.OnContactAdded = first; listener.OnContactAdded === first", "true"},
        {"listener.OnContactAdded = second; [listener.OnContactAdded === second, listener.OnContactRemoved].join()",
         "true,"},
        // A refused value leaves the slot as it was.
        {"[message(function () { listener.OnContactAdded = 5; }), listener.OnContactAdded === second].join()",
         "Jolt callback must be a function,true"},
        {"filter.ShouldCollideLocked = first; [filter.ShouldCollideLocked === first, typeof filter.ShouldCollide].join()",
         "true,undefined"},
        {"var get = Object.getOwnPropertyDescriptor(Jolt.ContactListenerJS.prototype, 'OnContactAdded').get;"
         "[message(function () { get.call(filter); }), message(function () { get.call(Jolt.wrapPointer(0, Jolt.ContactListenerJS)); })].join('|')",
         "ContactListenerJS receiver cannot be null|ContactListenerJS receiver cannot be null"},
        {"Jolt.destroy(listener); message(function () { return listener.OnContactAdded; })",
         "Jolt object has been destroyed"},
    });
}

// Classes of one value layout draw from one pool; a class without a layout has none.
TEST(ArenaValueTest, ClassesOfOneLayoutShareTheirReleasedBlocks) {
    JoltTestRealm realm;
    // The last two values are the layout, size 24 and alignment 8. They are equal in first and
    // second, and that equality, not the class, is what lets the two share blocks.
    static const ClassInfo first{"TestValueFirst", nullptr, nullptr, nullptr, nullptr, 24, 8};
    static const ClassInfo second{"TestValueSecond", nullptr, nullptr, nullptr, nullptr, 24, 8};
    // With only a name there is no layout. Registering such a class succeeds; the refusal comes
    // later, when a value is requested from it.
    static const ClassInfo abstract{"TestAbstract"};
    static const ClassInfo unaligned{"TestUnaligned", nullptr, nullptr, nullptr, nullptr, 24, 0};
    EmbindRuntime runtime(realm.realm());
    const std::uint32_t a = runtime.registerClass(first);
    const std::uint32_t b = runtime.registerClass(second);
    const std::uint32_t none = runtime.registerClass(abstract);
    // A size with zero alignment is refused at registration, unlike the class with no layout at
    // all.
    try {
        (void)runtime.registerClass(unaligned);
        ADD_FAILURE() << "a class without alignment was registered";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Jolt arena value classes require non-zero size and alignment");
    }
    // The block is taken for the first class and handed out again for the second. The address is
    // the same but the generation differs, so an allocation record kept from before the release
    // can be told from the block's new holder.
    const ArenaHeap::Allocation value = runtime.arenaAllocValue(a);
    runtime.arenaFreeValue(value);
    runtime.arenaFreeValue(value); // a second release changes nothing
    const ArenaHeap::Allocation reused = runtime.arenaAllocValue(b);
    EXPECT_EQ(reused.address, value.address);
    EXPECT_NE(reused.generation, value.generation);
    runtime.arenaFreeValue(reused);
    try {
        (void)runtime.arenaAllocValue(none);
        ADD_FAILURE() << "a class without layout gave a value";
    } catch (const std::logic_error& e) {
        // The message check matters here: an unknown id raises std::invalid_argument, which this
        // catch would also accept as a std::logic_error.
        EXPECT_STREQ(e.what(), "Jolt class has no arena value layout: TestAbstract");
    }
    // Ids on both sides of the registered ones are tried. Since none came from the last successful
    // registration, none + 1 also shows that the refused class did not leave an entry under the
    // next number.
    for (const std::uint32_t unknown : {0u, none + 1}) {
        try {
            (void)runtime.arenaAllocValue(unknown);
            ADD_FAILURE() << unknown << " gave a value";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unknown Jolt class id");
        }
    }
}

// Returns a copy of the named row from the calling thread's snapshot, or an empty row if there is
// none. An operation that was never called therefore reads as 0 calls, which the per-thread test
// relies on.
JoltOperationTelemetry rowOf(std::string_view name) {
    const auto rows = joltOperationTelemetry();
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
    return found == rows.end() ? JoltOperationTelemetry{} : *found;
}

// The engine's report for a wrapped call goes to that operation, and an outer operation whose
// script called it does not count it as its own.
TEST(OperationTransitionTest, TheEnginesReportIsChargedToTheInnerOperationOnly) {
    // Charging must be on before any counter is requested, because operationCounter returns
    // nullptr while it is off.
    detail::forceOperationCharges(true);
    resetJoltOperationTelemetry();
    // The probe flag outlives this test, so its value is kept here and put back at the end;
    // otherwise later tests would run with probes left on.
    const bool probesBefore = js_runtime::detail::nativeCallProbesEnabled;
    auto inner = wrapForOperationTelemetry("test.Inner", std::function<int(int)>([](int x) { return x + 1; }));
    EXPECT_TRUE(js_runtime::detail::nativeCallProbesEnabled);

    // This frame plays the engine's part: it is marked active, linked to the current probe and
    // then installed, so that the wrapped call can leave its sink in it.
    js_runtime::detail::NativeCallProbeFrame frame;
    frame.active = true;
    frame.previous = js_runtime::detail::nativeCallProbe;
    {
        // The block keeps the outer charge open until the report has been delivered, and closing
        // it books the outer time. The frame is installed only after this charge has opened, so
        // the sink it receives belongs to the inner call.
        const ScopedOperationCharge outer(operationCounter("test.Outer"));
        js_runtime::detail::nativeCallProbe = &frame;
        EXPECT_EQ(inner(1), 2);
        // The probe pointer is restored before the assertion below, which returns from the test on
        // failure and would otherwise leave the pointer aimed at a dead stack frame.
        js_runtime::detail::nativeCallProbe = frame.previous;
        ASSERT_NE(frame.sink, nullptr);
        // As the engine reports it: far longer than the outer charge can have lasted.
        frame.sink(frame.sinkContext, 5'000'000'000ull);
    }
    const JoltOperationTelemetry innerRow = rowOf("test.Inner");
    const JoltOperationTelemetry outerRow = rowOf("test.Outer");
    EXPECT_EQ(innerRow.calls, 1u);
    EXPECT_EQ(innerRow.transitionNanoseconds, 5'000'000'000ull);
    EXPECT_EQ(outerRow.calls, 1u);
    // The reported 5 seconds are deducted from an outer charge that lasted far less. The result
    // has to stop at 0, because an unsigned subtraction would wrap to a huge total.
    EXPECT_EQ(outerRow.totalNanoseconds, 0u);
    EXPECT_EQ(outerRow.transitionNanoseconds, 0u);

    // Without a probe in progress a wrapped call leaves transitions alone.
    EXPECT_EQ(inner(2), 3);
    // The second call went through with no frame installed, so the sum remains exactly the one
    // report of 5 seconds.
    EXPECT_EQ(rowOf("test.Inner").transitionNanoseconds, 5'000'000'000ull);
    detail::forceOperationCharges(false);
    js_runtime::detail::nativeCallProbesEnabled = probesBefore;
}

// Counters belong to their thread; a snapshot lists the called operations in name order, and a
// reset empties it until the next call.
TEST(OperationTransitionTest, CountersArePerThreadInNameOrder) {
    detail::forceOperationCharges(true);
    resetJoltOperationTelemetry();
    EXPECT_TRUE(joltOperationTelemetry().empty());
    // The names are used in the order b, a, c, so the expected a, b, c can only come from sorting
    // and not from first use. Each charge closes at the end of its iteration.
    for (const char* name : {"test.b", "test.a", "test.c"}) {
        const ScopedOperationCharge charge(operationCounter(name));
    }
    (void)operationCounter("test.uncalled");
    std::vector<std::string> names;
    for (const auto& row : joltOperationTelemetry())
        names.push_back(row.name);
    // "test.uncalled" has a counter but was never charged, so it must not appear.
    EXPECT_EQ(names, (std::vector<std::string>{"test.a", "test.b", "test.c"}));
    std::size_t elsewhere = 1;
    std::thread other([&] {
        const ScopedOperationCharge charge(operationCounter("test.other"));
        // The snapshot is taken while the charge is still open, so a call counts from the moment
        // its charge opens. A size of 1 also shows that the three operations of the main thread
        // are not visible here.
        elsewhere = joltOperationTelemetry().size();
    });
    // The thread writes elsewhere through a reference, so it must have finished before the value
    // is read.
    other.join();
    EXPECT_EQ(elsewhere, 1u);
    EXPECT_EQ(rowOf("test.other").calls, 0u);
    resetJoltOperationTelemetry();
    EXPECT_TRUE(joltOperationTelemetry().empty());
    {
        const ScopedOperationCharge charge(operationCounter("test.a"));
    }
    EXPECT_EQ(joltOperationTelemetry().size(), 1u);
    detail::forceOperationCharges(false);
    // With charging off there is no counter, even for a name used a moment ago. Callers pass the
    // null straight to ScopedOperationCharge, which must accept it.
    EXPECT_EQ(operationCounter("test.a"), nullptr);
    const ScopedOperationCharge idle(nullptr); // measures nothing
}

// From script, the engine itself reports the crossing of every wrapped call.
TEST(OperationTransitionTest, ScriptCallsReportTheirCrossings) {
    // The switch is set before the realm exists, so that the realm's bindings are set up with
    // charging already on.
    detail::forceOperationCharges(true);
    resetJoltOperationTelemetry();
    const bool probesBefore = js_runtime::detail::nativeCallProbesEnabled;
    {
        JoltTestRealm realm;
        realm.run("var v = new Jolt.Vec3(1, 2, 3); var box = new Jolt.BoxShape(v, 0.05);"
                  "for (var i = 0; i < 200; ++i) box.GetHalfExtent();");
    }
    detail::forceOperationCharges(false);
    js_runtime::detail::nativeCallProbesEnabled = probesBefore;
    // The row is read after the realm is gone and charging is off: recorded counts stay until a
    // reset. The call count is exact, while the time depends on the machine and can only be
    // required to be above zero.
    const JoltOperationTelemetry row = rowOf("BoxShape.GetHalfExtent");
    EXPECT_EQ(row.calls, 200u);
    EXPECT_GT(row.transitionNanoseconds, 0u);
}

// Unsigned arguments take the script language's ToUint32; the engine's own `>>> 0` is the oracle,
// and the general path (the only one for magnitudes of 2^63 and more) must agree everywhere.
TEST(NumberConversionTest, UnsignedArgumentsAreTheLanguagesToUint32ForEveryDouble) {
    JoltTestRealm realm;
    js_runtime::Realm& r = realm.realm();
    const js_runtime::ValueHandle toUint32 = r.evaluate("(function (v) { return v >>> 0; })", "test://uint32.js");
    // Asks the engine for v >>> 0 and returns the answer as a double, which holds every 32-bit
    // unsigned value exactly.
    const auto engineAnswer = [&](double v) {
        const js_runtime::NativeValue arguments[] = {js_runtime::NativeValue(v)};
        return r.toNumber(r.call(toUint32, arguments));
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double two32 = 4294967296.0, two63 = 9223372036854775808.0;
    // The conversion truncates toward zero and then reduces modulo 2^32: -1.5 becomes -1 and then
    // 4294967295, 2^32 + 1 gives 1, and 9007199254740994 (2^53 + 2) gives 2. NaN and the
    // infinities give 0. The values next to 2^63 sit on both sides of the limit of a signed 64-bit
    // integer.
    std::vector<double> values = {
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(), 0.0, -0.0, inf, -inf,
        0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 0.9999999999999999, -0.9999999999999999,
        2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, two32 - 1, two32 - 0.5, two32, two32 + 1,
        -two32, -two32 - 1, -two32 + 0.5, 9007199254740992.0, 9007199254740994.0, -9007199254740992.0,
        std::nextafter(two63, 0.0), two63, -two63, std::nextafter(-two63, 0.0), std::nextafter(-two63, -inf),
        two63 * 2, 1e300, -1e300, std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}),
    };
    // Integers and halves either side of each power of two up to 2^64, both signs.
    for (int e = 0; e <= 64; ++e) {
        const double p = std::ldexp(1.0, e);
        for (double d : {-1.5, -1.0, -0.5, 0.0, 0.5, 1.0, 1.5})
            for (double sign : {1.0, -1.0}) {
                // For large powers, adding 1.5 or less rounds back to p itself, so the nextafter
                // values below are what supply true neighbours there.
                values.push_back(sign * (p + d));
                values.push_back(sign * std::nextafter(p, 0.0));
                values.push_back(sign * std::nextafter(p, inf));
            }
    }
    // Random bit patterns (every exponent and sign), and random magnitudes spread over 2^-4 to 2^70.
    std::mt19937_64 bits(20261231);
    std::uniform_real_distribution<double> exponent(-4.0, 70.0);
    for (int i = 0; i < 20000; ++i) {
        // From 2^84 up every double is a multiple of 2^32 and converts to 0, and magnitudes below
        // 1 do too. Raw bit patterns therefore mostly test the zero answer, and the limited
        // magnitudes added next exercise the non-zero ones.
        values.push_back(std::bit_cast<double>(bits()));
        const double magnitude = std::exp2(exponent(bits));
        values.push_back((bits() & 1) ? magnitude : -magnitude);
    }
    for (double v : values) {
        const std::uint32_t answer = detail::uint32OfNumber(v);
        // Stops at the first mismatch and prints the input in hexadecimal floating point, which
        // reproduces it exactly.
        ASSERT_EQ(static_cast<double>(answer), engineAnswer(v)) << std::hexfloat << v;
        ASSERT_EQ(answer, detail::uint32OfLargeNumber(v)) << std::hexfloat << v;
    }
}

} // namespace
} // namespace tovarin::jolt_binding
