// Value handles, roots, views and native values in a real realm: classification, exact accessors
// and conversions, roots released on the owner thread after drops on other threads, handles that
// outlive their realm, and what a terminated realm still serves.

#include "RealmCoreTestSupport.h"

#include "tovarin/js_runtime/RealmTermination.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace tovarin::js_runtime::test {
namespace {

class ValueHandles : public ::testing::Test {
protected:
    JsRuntime runtime = makeRuntime();
    std::unique_ptr<Realm> realm = runtime.createRealm(realmOptions("values"));
};

TEST_F(ValueHandles, KindsOfScriptValues) {
    const std::vector<std::pair<const char*, ValueKind>> cases{
        {"undefined", ValueKind::Undefined},
        {"null", ValueKind::Null},
        {"true", ValueKind::Boolean},
        {"1.5", ValueKind::Number},
        {"'s'", ValueKind::String},
        {"Symbol('s')", ValueKind::Symbol},
        {"10n", ValueKind::BigInt},
        {"({})", ValueKind::Object},
        {"[1, 2]", ValueKind::Object},
        {"new Uint8Array(2)", ValueKind::Object},
        {"(function () {})", ValueKind::Function},
        {"new ArrayBuffer(1)", ValueKind::ArrayBuffer},
    };
    for (const auto& [source, expected] : cases) {
        const ValueHandle handle = evalHandle(*realm, source);
        EXPECT_EQ(realm->kind(handle), expected) << source;
        EXPECT_EQ(ValueView(realm.get(), &realm->state().value(handle)).kind(), expected) << source;
    }
}

TEST_F(ValueHandles, NativeValuesBecomeTheScriptValuesTheyTag) {
    const ValueHandle describe = evalHandle(*realm, "(function (v) { return typeof v + ':' + String(v); })");
    const ValueHandle object = evalHandle(*realm, "({ toString() { return 'obj'; } })");
    const std::vector<std::pair<NativeValue, const char*>> cases{
        {NativeValue(), "undefined:undefined"},
        {NativeValue(nullptr), "object:null"},
        {NativeValue(true), "boolean:true"},
        {NativeValue(7), "number:7"},
        {NativeValue(0.25), "number:0.25"},
        {NativeValue(static_cast<const char*>(nullptr)), "string:"},
        {NativeValue(std::string_view("h\xC3\xA9")), "string:h\xC3\xA9"},
        {NativeValue(object), "object:obj"},
    };
    for (const auto& [value, expected] : cases) {
        const NativeValue arguments[] = {value};
        EXPECT_EQ(realm->string(realm->call(describe, arguments)), expected);
    }
}

TEST_F(ValueHandles, ExactAccessorsRefuseOtherKinds) {
    const ValueHandle number = evalHandle(*realm, "12");
    const ValueHandle text = evalHandle(*realm, "'12'");
    EXPECT_EQ(realm->number(number), 12.0);
    EXPECT_EQ(realm->string(text), "12");
    EXPECT_EQ(thrownMessage([&] { (void)realm->boolean(number); }), "JavaScript value is not boolean");
    EXPECT_EQ(thrownMessage([&] { (void)realm->number(text); }), "JavaScript value is not numeric");
    EXPECT_EQ(thrownMessage([&] { (void)realm->string(number); }), "JavaScript value is not a string");
    EXPECT_EQ(thrownMessage([&] { (void)realm->kind(ValueHandle()); }), "JavaScript value handle is empty");
}

TEST_F(ValueHandles, ConversionsFollowScriptRulesWithTheCapturedIntrinsics) {
    evalText(*realm, "globalThis.Number = () => 99; globalThis.Boolean = () => 'no'; 0");
    EXPECT_EQ(realm->toNumber(evalHandle(*realm, "'12'")), 12.0);
    EXPECT_TRUE(std::isnan(realm->toNumber(evalHandle(*realm, "undefined"))));
    EXPECT_FALSE(realm->toBoolean(evalHandle(*realm, "0")));
    EXPECT_TRUE(realm->toBoolean(evalHandle(*realm, "'x'")));
    EXPECT_EQ(realm->toString(evalHandle(*realm, "({})")), "[object Object]");
    try {
        (void)realm->toNumber(evalHandle(*realm, "10n"));
        ADD_FAILURE() << "BigInt converted";
    } catch (const NativeError& error) {
        EXPECT_EQ(error.kind(), NativeErrorKind::TypeError);
        EXPECT_STREQ(error.what(), "Cannot convert BigInt to a WebIDL number");
    }
    // The unguarded view conversion lets the script error through as the engine's.
    const ValueHandle symbol = evalHandle(*realm, "Symbol('s')");
    EXPECT_THROW((void)ValueView(realm.get(), &realm->state().value(symbol)).toNumber(), jsi::JSError);
}

TEST_F(ValueHandles, EqualityInstanceofAndArrayLength) {
    const ValueHandle nan = evalHandle(*realm, "NaN");
    EXPECT_FALSE(realm->strictlyEquals(nan, nan));
    EXPECT_TRUE(realm->strictlyEquals(evalHandle(*realm, "0"), evalHandle(*realm, "-0")));
    EXPECT_TRUE(realm->strictlyEquals(evalHandle(*realm, "'ab'"), realm->createString("ab")));
    EXPECT_FALSE(realm->strictlyEquals(evalHandle(*realm, "({})"), evalHandle(*realm, "({})")));

    auto other = runtime.createRealm(realmOptions());
    const ValueHandle foreign = other->createString("x");
    // The second argument is resolved first.
    EXPECT_EQ(thrownMessage([&] { (void)realm->strictlyEquals(foreign, ValueHandle()); }),
              "JavaScript value handle is empty");
    EXPECT_EQ(thrownMessage([&] { (void)realm->strictlyEquals(foreign, nan); }),
              "JavaScript value belongs to another realm");

    const jsi::Value number(4.0);
    EXPECT_FALSE(ValueView(realm.get(), &number).instanceOf(ValueHandle()));
    const ValueHandle array = evalHandle(*realm, "[1, 2, 3]");
    const ValueView arrayView(realm.get(), &realm->state().value(array));
    EXPECT_TRUE(arrayView.instanceOf(evalHandle(*realm, "Array")));
    EXPECT_EQ(arrayView.arrayLength(), std::optional<std::size_t>(3));
    const ValueHandle typed = evalHandle(*realm, "new Uint8Array(3)");
    EXPECT_EQ(ValueView(realm.get(), &realm->state().value(typed)).arrayLength(), std::nullopt);
}

TEST_F(ValueHandles, CreatedObjectsIgnoreReplacedGlobals) {
    evalText(*realm, "Object.create = () => 5; 0");
    const ValueHandle object = realm->createObject();
    EXPECT_EQ(realm->kind(object), ValueKind::Object);
    const ValueHandle isPlain = evalHandle(*realm, "(o => Object.getPrototypeOf(o) === Object.prototype)");
    const NativeValue arguments[] = {object};
    EXPECT_TRUE(realm->boolean(realm->call(isPlain, arguments)));
    const ValueHandle bare = realm->createNullPrototypeObject();
    const ValueHandle protoIsNull = evalHandle(*realm, "(o => Object.getPrototypeOf(o) === null)");
    const NativeValue bareArguments[] = {bare};
    EXPECT_TRUE(realm->boolean(realm->call(protoIsNull, bareArguments)));
    // Objects of a given prototype, and the native-object wrappers made as they are.
    const ValueHandle prototype = evalHandle(*realm, "globalThis.proto = { tag: 'p' }");
    const ValueHandle hasProto =
        evalHandle(*realm, "(o => typeof o === 'object' && Object.getPrototypeOf(o) === proto)");
    const ValueHandle made[] = {
        realm->createObject(prototype),
        realm->wrapNativeObject(NativeObjectToken{7, 1, 1, 1}, prototype, NativeObjectLifetime::Manual)};
    for (const ValueHandle& object : made) {
        const NativeValue madeArguments[] = {object};
        EXPECT_TRUE(realm->boolean(realm->call(hasProto, madeArguments)));
    }
    EXPECT_EQ(realm->kind(realm->createObject(evalHandle(*realm, "null"))), ValueKind::Object);
    EXPECT_ANY_THROW((void)realm->createObject(evalHandle(*realm, "3")));
}

TEST_F(ValueHandles, RootIdsStartAtOneAndStoreSharesTheCounter) {
    detail::RealmState& state = realm->state();
    const std::uint64_t before = state.nextRootId;
    const ValueHandle first = realm->createString("a");
    const std::uint64_t stored = state.store(jsi::Value(1.0));
    const ValueHandle second = realm->createString("b");
    EXPECT_EQ(first.root()->id, before);
    EXPECT_EQ(stored, before + 1);
    EXPECT_EQ(second.root()->id, before + 2);

    auto fresh = runtime.createRealm(realmOptions());
    EXPECT_EQ(fresh->createString("first").root()->id, 1u);
}

TEST_F(ValueHandles, AHandleDroppedOnAnotherThreadIsReleasedOnTheOwnerThreadLater) {
    detail::RealmState& state = realm->state();
    ValueHandle handle = realm->createString("shared");
    const std::uint64_t id = handle.root()->id;
    ValueHandle keep = handle;

    std::thread first([copy = std::move(handle)]() mutable { copy = ValueHandle(); });
    first.join();
    {
        std::lock_guard lock(state.completion->mutex);
        EXPECT_TRUE(state.completion->releasedRoots.empty()) << "a copy still lives";
    }

    std::thread last([copy = std::move(keep)]() mutable { copy = ValueHandle(); });
    last.join();
    EXPECT_TRUE(state.roots.contains(id)) << "the value waits for the owner thread";
    {
        std::lock_guard lock(state.completion->mutex);
        EXPECT_EQ(state.completion->releasedRoots, std::vector<std::uint64_t>{id});
    }
    state.releaseRoots();
    EXPECT_FALSE(state.roots.contains(id));
}

TEST_F(ValueHandles, HandlesOfAnotherOrAClosedRealmAreRefused) {
    auto other = runtime.createRealm(realmOptions());
    const ValueHandle mine = realm->createString("mine");
    EXPECT_EQ(thrownMessage([&] { (void)other->string(mine); }), "JavaScript value belongs to another realm");
    EXPECT_TRUE(mine.valid());

    realm->state().close();
    EXPECT_FALSE(mine.valid());
    EXPECT_EQ(thrownMessage([&] { (void)realm->string(mine); }), "JavaScript value handle is stale");
}

TEST_F(ValueHandles, ATerminatedRealmServesPlainReadsButRefusesScript) {
    const ValueHandle text = realm->createString("t");
    const ValueHandle number = evalHandle(*realm, "3");
    const ValueHandle flag = evalHandle(*realm, "true");
    RealmTerminationPort(realm->state().termination).request({});

    EXPECT_EQ(realm->kind(text), ValueKind::String);
    EXPECT_EQ(realm->string(text), "t");
    EXPECT_EQ(realm->number(number), 3.0);
    EXPECT_TRUE(realm->strictlyEquals(text, realm->createString("t")));
    EXPECT_EQ(realm->toNumber(number), 3.0);
    EXPECT_TRUE(realm->toBoolean(flag));
    const jsi::Value raw(1.0);
    EXPECT_FALSE(realm->rootView(&raw).empty());

    constexpr const char* kTerminated = "Realm execution has terminated";
    EXPECT_EQ(thrownMessage([&] { (void)realm->createObject(); }), kTerminated);
    EXPECT_EQ(thrownMessage([&] { (void)realm->createNullPrototypeObject(); }), kTerminated);
    EXPECT_EQ(thrownMessage([&] { (void)realm->toString(text); }), kTerminated);
    EXPECT_EQ(thrownMessage([&] { (void)realm->toNumber(text); }), kTerminated);
}

TEST_F(ValueHandles, ScopedValuesMoveAndCallFramesCheckTheirIndex) {
    ScopedValue first = realm->viewToStringValue(&realm->state().value(evalHandle(*realm, "12")));
    ASSERT_TRUE(first.engaged());
    ScopedValue second = std::move(first);
    EXPECT_FALSE(first.engaged());
    EXPECT_EQ(second.view().string(), "12");
    ScopedValue third;
    third = std::move(second);
    EXPECT_FALSE(second.engaged());
    EXPECT_EQ(third.view().toString(), "12");

    const jsi::Value arguments[] = {jsi::Value(1.0), jsi::Value(true)};
    const jsi::Value self = jsi::Value::undefined();
    const CallFrame frame(realm.get(), &self, arguments, 2);
    EXPECT_EQ(frame.argument(0).number(), 1.0);
    EXPECT_TRUE(frame.argument(1).boolean());
    EXPECT_EQ(frame.thisValue().kind(), ValueKind::Undefined);
    EXPECT_EQ(thrownMessage([&] { (void)frame.argument(frame.size()); }), "JavaScript argument index is out of range");
}

} // namespace
} // namespace tovarin::js_runtime::test
