// Native-object wrappers: one wrapper per token and realm, tokens read from receivers, refused
// tokens, retirement, collection reported once after a real engine collection (also after a lost
// queue), and the queue closing with the realm.

#include "RealmCoreTestSupport.h"

#include "Realm/NativeObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace tovarin::js_runtime::test {
namespace {

constexpr NativeObjectToken kFirst{7, 1, 1, 3};
constexpr NativeObjectToken kSecond{7, 2, 1, 3};
constexpr NativeObjectToken kOtherOwner{9, 1, 1, 3};

class NativeObjects : public ::testing::Test {
protected:
    const detail::NativeObjectCache& cache() const { return realm->state().nativeObjectCache; }

    // Drops the realm's released roots, then runs full collections with the engine's weak
    // callbacks, so that wrappers nothing refers to are gone and their states released.
    void collect() {
        realm->state().releaseRoots();
        v8_engine::V8JsiRuntime& rt = engineOf(*realm);
        rt.instrumentation().collectGarbage("test");
        rt.instrumentation().collectGarbage("test");
    }

    // Wraps `token` with the lifetime and drops the only handle at once.
    void wrapAndDrop(NativeObjectToken token, NativeObjectLifetime lifetime) {
        (void)realm->wrapNativeObject(token, prototype, lifetime);
    }

    std::vector<NativeObjectToken> sorted(std::vector<NativeObjectToken> tokens) {
        std::sort(tokens.begin(), tokens.end(), [](const NativeObjectToken& a, const NativeObjectToken& b) {
            return std::tie(a.owner, a.slot) < std::tie(b.owner, b.slot);
        });
        return tokens;
    }

    JsRuntime runtime = makeRuntime();
    std::unique_ptr<Realm> realm = runtime.createRealm(realmOptions("wrappers"));
    ValueHandle prototype = evalHandle(*realm,
                                       "globalThis.Widget = function Widget() {};"
                                       "Widget.prototype.kind = 'widget';"
                                       "Widget.prototype");
};

TEST_F(NativeObjects, ATokenHasOneWrapperWhoseReceiverTokenMethodsCanRead) {
    const ValueHandle first = realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Manual);
    const ValueHandle otherPrototype = evalHandle(*realm, "({ kind: 'other' })");
    const ValueHandle again = realm->wrapNativeObject(kFirst, otherPrototype, NativeObjectLifetime::Collected);
    EXPECT_TRUE(realm->strictlyEquals(first, again));
    EXPECT_EQ(realm->nativeObjectToken(first), kFirst);
    EXPECT_EQ(cache().size(), 1u);

    v8_engine::V8JsiRuntime& rt = engineOf(*realm);
    rt.global().setProperty(rt, "wrapper", jsi::Value(rt, realm->state().value(first)));
    EXPECT_EQ(evalText(*realm, "wrapper.kind + ':' + (wrapper instanceof Widget)"), "widget:true");

    const ValueHandle slotOf = realm->createFunction("slotOf", 0, [](const CallFrame& frame) -> NativeValue {
        const std::optional<NativeObjectToken> token = frame.thisValue().nativeObjectToken();
        if (!token) {
            return "none";
        }
        return std::to_string(token->owner) + "/" + std::to_string(token->slot) +
               (frame.thisValue().nativeObjectRetired() ? "/retired" : "/live");
    });
    rt.global().setProperty(rt, "slotOf", jsi::Value(rt, realm->state().value(slotOf)));
    EXPECT_EQ(evalText(*realm, "slotOf.call(wrapper)"), "7/1/live");
    EXPECT_EQ(evalText(*realm, "[slotOf.call({}), slotOf.call(5), slotOf.call(new Widget())].join()"),
              "none,none,none");

    // A second token gets its own wrapper.
    const ValueHandle second = realm->wrapNativeObject(kSecond, prototype, NativeObjectLifetime::Manual);
    EXPECT_FALSE(realm->strictlyEquals(first, second));
    EXPECT_FALSE(realm->nativeObjectToken(evalHandle(*realm, "new Widget()")).has_value());
}

// Forgetting several owners at once answers, for each in the order asked, what asking for it alone
// answers: whether a listed wrapper of it is alive. Dead listings and reports of every owner asked
// go; an owner not asked keeps its own.
TEST_F(NativeObjects, ForgettingSeveralOwnersAnswersEachAsAskingAloneDoes) {
    const ValueHandle kept = realm->wrapNativeObject({7, 3, 1, 3}, prototype, NativeObjectLifetime::Collected);
    wrapAndDrop(kFirst, NativeObjectLifetime::Collected);
    wrapAndDrop({11, 1, 1, 3}, NativeObjectLifetime::Collected);
    wrapAndDrop({12, 1, 1, 3}, NativeObjectLifetime::Collected);
    wrapAndDrop(kOtherOwner, NativeObjectLifetime::Collected);
    collect();
    ASSERT_EQ(cache().size(), 5u); // the dead listings stay until forgotten
    const std::array<std::uint64_t, 5> asked{11, 7, 4040, 7, 12};
    EXPECT_EQ(realm->forgetCollectedNativeObjects(asked), (std::vector<bool>{false, true, false, true, false}));
    EXPECT_EQ(cache().size(), 2u) << "owner 7's kept wrapper and owner 9's unasked listing";
    for (const std::uint64_t owner : {11, 12, 4040}) {
        EXPECT_FALSE(realm->forgetCollectedNativeObjects(owner)) << owner;
        EXPECT_TRUE(realm->takeCollectedNativeObjects(owner).empty()) << owner;
    }
    EXPECT_TRUE(realm->forgetCollectedNativeObjects(7));
    EXPECT_TRUE(realm->forgetCollectedNativeObjects(std::span<const std::uint64_t>{}).empty());
    EXPECT_EQ(realm->takeCollectedNativeObjects(9), (std::vector<NativeObjectToken>{kOtherOwner}));
    EXPECT_EQ(realm->nativeObjectToken(kept), (NativeObjectToken{7, 3, 1, 3}));
}

// A wrapper made for a token wrapped once carries its token and prototype, takes no table entry,
// retires as any other, and never answers for its token later.
TEST_F(NativeObjects, AWrapperMadeOnceForItsTokenIsOutsideTheTable) {
    const ValueHandle made = realm->wrapNewNativeObject(kFirst, prototype);
    EXPECT_EQ(realm->nativeObjectToken(made), kFirst);
    EXPECT_TRUE(cache().empty());
    v8_engine::V8JsiRuntime& rt = engineOf(*realm);
    rt.global().setProperty(rt, "made", jsi::Value(rt, realm->state().value(made)));
    EXPECT_EQ(evalText(*realm, "made.kind + ':' + (made instanceof Widget)"), "widget:true");
    const ValueHandle listed = realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Manual);
    EXPECT_FALSE(realm->strictlyEquals(made, listed));
    EXPECT_TRUE(realm->strictlyEquals(listed, realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Manual)));
    realm->retireNativeObject(made);
    const ValueHandle retiredCheck = realm->createFunction("retired", 0, [](const CallFrame& frame) -> NativeValue {
        return frame.thisValue().nativeObjectRetired();
    });
    rt.global().setProperty(rt, "retired", jsi::Value(rt, realm->state().value(retiredCheck)));
    EXPECT_EQ(evalText(*realm, "String(retired.call(made))"), "true");
    EXPECT_EQ(realm->nativeObjectToken(made), kFirst);
    EXPECT_EQ(thrownMessage([&] { (void)realm->wrapNewNativeObject({7, 0, 1, 3}, prototype); }),
              "Native object token is incomplete");
    EXPECT_TRUE(realm->strictlyEquals(listed, realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Manual)));
    EXPECT_EQ(cache().size(), 1u);
}

// Tokens read from arguments alike whatever else was read before: word wrappers of more
// prototypes than the reader keeps shapes of, wrappers given own properties after they were made
// (a new shape), wrappers with native state, and objects with no token (plain, script-made over a
// wrapper's prototype, functions, buffers, proxies), in rounds with engine collections between.
TEST_F(NativeObjects, TokensOfArgumentsReadAlikeAcrossShapesAndCollections) {
    v8_engine::V8JsiRuntime& rt = engineOf(*realm);
    const auto install = [&](const char* name, std::function<NativeValue(const CallFrame&)> body) {
        const ValueHandle fn = realm->createFunction(name, 1, std::move(body));
        rt.global().setProperty(rt, name, jsi::Value(rt, realm->state().value(fn)));
    };
    // More prototypes (so shapes) than the reader's table has slots, so some share one.
    std::vector<ValueHandle> prototypes;
    for (int i = 0; i < 70; ++i)
        prototypes.push_back(evalHandle(*realm, "({ n: " + std::to_string(i) + " })"));
    install("wrap", [&](const CallFrame& frame) -> NativeValue {
        const auto slot = static_cast<std::uint32_t>(frame.argument(0).number());
        const NativeObjectLifetime lifetime =
            slot % 5 == 0 ? NativeObjectLifetime::Collected : NativeObjectLifetime::Manual;
        return realm->wrapNativeObject({7, slot, 1, 3}, prototypes[slot % prototypes.size()], lifetime);
    });
    install("slotOf", [](const CallFrame& frame) -> NativeValue {
        const std::optional<NativeObjectToken> token = frame.argument(0).nativeObjectToken();
        return token ? static_cast<double>(token->slot) : -1.0;
    });
    install("collectNow", [&](const CallFrame&) -> NativeValue {
        rt.instrumentation().collectGarbage("test");
        return {};
    });
    std::string expected;
    for (int round = 0; round < 3; ++round) {
        for (int slot = 1; slot <= 140; ++slot)
            expected += std::to_string(slot) + ",";
        expected += "-1,-1,-1,-1,-1,-1,-1;";
    }
    EXPECT_EQ(evalText(*realm, R"(
      const wrappers = [];
      for (let slot = 1; slot <= 140; slot++) {
        const w = wrap(slot);
        if (slot % 3 === 0) w.extra = slot;
        wrappers.push(w);
      }
      const others = [{}, Object.create(Object.getPrototypeOf(wrappers[0])), () => 1, new ArrayBuffer(8),
                      new Proxy(wrappers[1], {}), [1, 2], new Uint8Array(4)];
      let text = '';
      for (let round = 0; round < 3; round++) {
        text += wrappers.concat(others).map(v => slotOf(v)).join() + ';';
        collectNow();
      }
      text)"),
              expected);
}

// Wrappers made once, many of one prototype in a row and then prototypes taking turns, across
// collections: each is an object of its own with its token and prototype, and what script does
// to one (an own property, freezing, a prototype change) shows on no wrapper made after it.
TEST_F(NativeObjects, WrappersMadeOnceInARowAreEachTheirOwn) {
    v8_engine::V8JsiRuntime& rt = engineOf(*realm);
    const auto install = [&](const char* name, std::function<NativeValue(const CallFrame&)> body) {
        const ValueHandle fn = realm->createFunction(name, 1, std::move(body));
        rt.global().setProperty(rt, name, jsi::Value(rt, realm->state().value(fn)));
    };
    const std::array<ValueHandle, 3> prototypes{evalHandle(*realm, "globalThis.P0 = { n: 0 }"),
                                                evalHandle(*realm, "globalThis.P1 = { n: 1 }"),
                                                evalHandle(*realm, "globalThis.P2 = { n: 2 }")};
    install("make", [&](const CallFrame& frame) -> NativeValue {
        const auto slot = static_cast<std::uint32_t>(frame.argument(0).number());
        const auto kind = static_cast<std::size_t>(frame.argument(1).number());
        return realm->wrapNewNativeObject({7, slot, slot * 3 + 1, static_cast<std::uint32_t>(kind + 1)},
                                          prototypes[kind]);
    });
    install("tokenOf", [](const CallFrame& frame) -> NativeValue {
        const std::optional<NativeObjectToken> token = frame.argument(0).nativeObjectToken();
        if (!token)
            return "none";
        return std::to_string(token->slot) + "/" + std::to_string(token->generation) + "/" +
               std::to_string(token->tag) + (frame.argument(0).nativeObjectRetired() ? "/retired" : "");
    });
    install("collectNow", [&](const CallFrame&) -> NativeValue {
        rt.instrumentation().collectGarbage("test");
        return {};
    });
    EXPECT_EQ(evalText(*realm, R"(
      const protos = [P0, P1, P2];
      const made = [], wants = [];
      let faults = '';
      const check = (w, slot, kind) => {
        const want = slot + '/' + (slot * 3 + 1) + '/' + (kind + 1);
        if (tokenOf(w) !== want) faults += 'token ' + slot + ': ' + tokenOf(w) + ' not ' + want + '; ';
        if (Object.getPrototypeOf(w) !== protos[kind]) faults += 'prototype ' + slot + '; ';
        if (Object.getOwnPropertyNames(w).length !== 0 || !Object.isExtensible(w)) faults += 'fresh ' + slot + '; ';
        if (made.includes(w)) faults += 'shared ' + slot + '; ';
      };
      let slot = 1;
      for (let round = 0; round < 3; round++) {
        for (let i = 0; i < 50; i++, slot++) {
          const kind = i < 20 ? 0 : i % 3;
          const w = make(slot, kind);
          check(w, slot, kind);
          if (i % 4 === 0) w.extra = slot;
          if (i % 11 === 0) Object.setPrototypeOf(w, null);
          if (i % 7 === 0) Object.freeze(w);
          made.push(w);
          wants.push(tokenOf(w));
        }
        collectNow();
      }
      made.forEach((w, at) => { if (tokenOf(w) !== wants[at]) faults += 'later ' + (at + 1) + '; '; });
      faults || 'ok')"),
              "ok");
}

TEST_F(NativeObjects, IncompleteTokensAreRefusedAndNothingIsCreated) {
    const std::array<NativeObjectToken, 4> incomplete{{{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}}};
    for (const NativeObjectToken& token : incomplete) {
        EXPECT_EQ(thrownMessage([&] { (void)realm->wrapNativeObject(token, prototype, NativeObjectLifetime::Manual); }),
                  "Native object token is incomplete");
    }
    EXPECT_TRUE(cache().empty());
}

TEST_F(NativeObjects, CollectedWrappersAreReportedOnceAndManualOnesNever) {
    wrapAndDrop(kFirst, NativeObjectLifetime::Collected);
    wrapAndDrop(kSecond, NativeObjectLifetime::Manual);
    wrapAndDrop(kOtherOwner, NativeObjectLifetime::Collected);
    const ValueHandle kept = realm->wrapNativeObject({7, 3, 1, 3}, prototype, NativeObjectLifetime::Collected);
    EXPECT_TRUE(realm->takeCollectedNativeObjects(7).empty()); // nothing collected yet
    collect();

    EXPECT_EQ(realm->takeCollectedNativeObjects(7), (std::vector<NativeObjectToken>{kFirst}));
    EXPECT_TRUE(realm->takeCollectedNativeObjects(7).empty());
    EXPECT_EQ(realm->takeCollectedNativeObjects(9), (std::vector<NativeObjectToken>{kOtherOwner}));
    EXPECT_TRUE(realm->takeCollectedNativeObjects(12345).empty());

    // The reported token wraps afresh; the kept wrapper is still the one for its token.
    const ValueHandle fresh = realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Collected);
    EXPECT_EQ(realm->nativeObjectToken(fresh), kFirst);
    EXPECT_TRUE(realm->strictlyEquals(kept, realm->wrapNativeObject({7, 3, 1, 3}, prototype,
                                                                   NativeObjectLifetime::Manual)));
}

TEST_F(NativeObjects, WrappersScriptDropsWithinOneTaskAreCollectableBeforeItEnds) {
    // One evaluation: wrappers natives return, some also rooted and dropped again by another
    // native, and some the native side keeps; a collection inside the task (no checkpoint between)
    // takes every dropped one, and the kept ones stay whole.
    v8_engine::V8JsiRuntime& rt = engineOf(*realm);
    std::vector<ValueHandle> keptHandles;
    const auto install = [&](const char* name, std::function<NativeValue(const CallFrame&)> body) {
        const ValueHandle fn = realm->createFunction(name, 1, std::move(body));
        rt.global().setProperty(rt, name, jsi::Value(rt, realm->state().value(fn)));
    };
    const auto token = [](const CallFrame& frame) {
        return NativeObjectToken{7, static_cast<std::uint32_t>(frame.argument(0).number()), 1, 3};
    };
    install("wrap", [&](const CallFrame& frame) -> NativeValue {
        return realm->wrapNativeObject(token(frame), prototype, NativeObjectLifetime::Collected);
    });
    install("keep", [&](const CallFrame& frame) -> NativeValue {
        keptHandles.push_back(realm->wrapNativeObject(token(frame), prototype, NativeObjectLifetime::Collected));
        return keptHandles.back();
    });
    install("touch", [&](const CallFrame& frame) -> NativeValue {
        const ValueHandle rooted = frame.argument(0).root();
        return realm->kind(rooted) == ValueKind::Object;
    });
    install("collectNow", [&](const CallFrame&) -> NativeValue {
        rt.instrumentation().collectGarbage("test");
        rt.instrumentation().collectGarbage("test");
        return static_cast<double>(realm->takeCollectedNativeObjects(7).size());
    });
    install("slotOf", [](const CallFrame& frame) -> NativeValue {
        return static_cast<double>(frame.argument(0).nativeObjectToken().value_or(NativeObjectToken{}).slot);
    });
    EXPECT_EQ(evalText(*realm, R"(
      const kept = [], again = [];
      for (let i = 1; i <= 3000; i++) {
        if (i % 100 === 0) kept.push(keep(i));
        else if (i % 100 === 50) again.push(wrap(i));
        else if (i % 2 === 0) touch(wrap(i));
        else wrap(i);
      }
      const collected = collectNow();
      [collected, kept.every((w, i) => slotOf(w) === (i + 1) * 100 && w.kind === 'widget'),
       again.every((w, i) => slotOf(w) === i * 100 + 50 && w instanceof Widget)].join())"),
              "2940,true,true");
    ASSERT_EQ(keptHandles.size(), 30u);
    for (std::size_t i = 0; i < keptHandles.size(); ++i) {
        EXPECT_EQ(realm->nativeObjectToken(keptHandles[i]), (NativeObjectToken{7, static_cast<std::uint32_t>((i + 1) * 100), 1, 3}));
    }
}

TEST_F(NativeObjects, AWrapperCollectedAndWrappedAgainBeforeTheTakeIsNotReported) {
    wrapAndDrop(kFirst, NativeObjectLifetime::Collected);
    collect();
    const ValueHandle replacement = realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Collected);
    EXPECT_TRUE(realm->takeCollectedNativeObjects(kFirst.owner).empty());
    EXPECT_TRUE(realm->strictlyEquals(replacement,
                                      realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Manual)));
}

TEST_F(NativeObjects, RetirementUnlistsTheWrapperWhichKeepsItsTokenAndIsNeverReported) {
    v8_engine::V8JsiRuntime& rt = engineOf(*realm);
    const ValueHandle plain = evalHandle(*realm, "({})");
    const ValueHandle foreign = evalHandle(*realm, "({})");
    jsi::Object foreignObject = realm->state().value(foreign).getObject(rt);
    foreignObject.setNativeState(rt, std::make_shared<jsi::NativeState>());
    EXPECT_EQ(thrownMessage([&] { realm->retireNativeObject(plain); }), "Value is not a native object");
    EXPECT_EQ(thrownMessage([&] { realm->retireNativeObject(foreign); }), "Value is not a native object");
    EXPECT_THROW(realm->retireNativeObject(realm->createString("text")), jsi::JSError);

    ValueHandle wrapper = realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Collected);
    realm->retireNativeObject(wrapper);
    realm->retireNativeObject(wrapper);
    EXPECT_TRUE(cache().empty());
    EXPECT_EQ(realm->nativeObjectToken(wrapper), kFirst);
    const jsi::Value& held = realm->state().value(wrapper);
    EXPECT_TRUE(realm->viewNativeObjectRetired(&held));
    EXPECT_EQ(realm->viewNativeObjectToken(&held), kFirst);

    // A new wrap makes a new wrapper; the retired one's collection is never reported.
    const ValueHandle replacement = realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Manual);
    EXPECT_FALSE(realm->strictlyEquals(wrapper, replacement));
    wrapper = ValueHandle();
    collect();
    EXPECT_TRUE(realm->takeCollectedNativeObjects(kFirst.owner).empty());
    EXPECT_FALSE(realm->viewNativeObjectRetired(&realm->state().value(replacement)));
}

// A forgotten token leaves the table at once, live wrapper or not: the wrapper keeps its token and
// is not retired, the token wraps afresh, a Collected one is never reported, and other tokens and
// unknown ones are untouched.
TEST_F(NativeObjects, AForgottenTokenLeavesTheTableAndItsWrapperKeepsTheToken) {
    const ValueHandle first = realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Manual);
    const ValueHandle second = realm->wrapNativeObject(kSecond, prototype, NativeObjectLifetime::Manual);
    wrapAndDrop(kOtherOwner, NativeObjectLifetime::Collected);
    realm->forgetNativeObject(kFirst);
    realm->forgetNativeObject(kOtherOwner);
    realm->forgetNativeObject({7, 99, 1, 3});
    realm->forgetNativeObject(kFirst);
    EXPECT_EQ(cache().size(), 1u);
    EXPECT_EQ(realm->nativeObjectToken(first), kFirst);
    EXPECT_FALSE(realm->viewNativeObjectRetired(&realm->state().value(first)));
    const ValueHandle fresh = realm->wrapNativeObject(kFirst, prototype, NativeObjectLifetime::Manual);
    EXPECT_FALSE(realm->strictlyEquals(first, fresh));
    EXPECT_TRUE(realm->strictlyEquals(second, realm->wrapNativeObject(kSecond, prototype, NativeObjectLifetime::Manual)));
    collect();
    EXPECT_TRUE(realm->takeCollectedNativeObjects(kOtherOwner.owner).empty());
}

TEST_F(NativeObjects, ManualWrappersKeepWholeTokensAndRetirementAndTheirCollectedEntriesAreDropped) {
    // An owner past 32 bits and the largest slot, generation and tag survive the round trip.
    const NativeObjectToken wide{0xFEDC'BA98'7654'3210ull, 0xFFFF'FFFFu, 0x8000'0001u, 0xFFFF'FFFEu};
    const ValueHandle kept = realm->wrapNativeObject(wide, prototype, NativeObjectLifetime::Manual);
    EXPECT_EQ(realm->nativeObjectToken(kept), wide);
    v8_engine::V8JsiRuntime& rt = engineOf(*realm);
    rt.global().setProperty(rt, "kept", jsi::Value(rt, realm->state().value(kept)));
    EXPECT_EQ(evalText(*realm, "kept.kind + ':' + (kept instanceof Widget) + ':' + Object.keys(kept).length"),
              "widget:true:0");

    // Dropped Manual wrappers are never reported; once collected, their entries leave the cache
    // as it grows, and the kept wrapper stays the one for its token.
    for (std::uint32_t slot = 1; slot <= 3000; ++slot) {
        wrapAndDrop({7, slot, 1, 3}, NativeObjectLifetime::Manual);
    }
    collect();
    for (std::uint32_t slot = 3001; slot <= 4200; ++slot) {
        wrapAndDrop({7, slot, 1, 3}, NativeObjectLifetime::Manual);
    }
    EXPECT_LT(cache().size(), 2000u);
    EXPECT_TRUE(realm->takeCollectedNativeObjects(7).empty());
    EXPECT_TRUE(realm->strictlyEquals(kept, realm->wrapNativeObject(wide, prototype, NativeObjectLifetime::Manual)));

    realm->retireNativeObject(kept);
    realm->retireNativeObject(kept);
    const jsi::Value& held = realm->state().value(kept);
    EXPECT_TRUE(realm->viewNativeObjectRetired(&held));
    EXPECT_EQ(realm->viewNativeObjectToken(&held), wide);
    const ValueHandle replacement = realm->wrapNativeObject(wide, prototype, NativeObjectLifetime::Manual);
    EXPECT_FALSE(realm->strictlyEquals(kept, replacement));
    EXPECT_FALSE(realm->viewNativeObjectRetired(&realm->state().value(replacement)));
}

// An owner listed by slot: one wrapper per token while it lives, a newer generation or another
// tag at a slot makes its own, retiring and forgetting unlist only the slot's own token, the
// Collected wraps and a late listing are refused. Nothing of it enters the token table.
TEST_F(NativeObjects, AnOwnerListedBySlotKeepsOneWrapperPerTokenWithoutTheTable) {
    constexpr std::uint64_t kOwner = 11;
    realm->listNativeObjectsBySlot(kOwner);
    realm->listNativeObjectsBySlot(kOwner); // listing twice changes nothing
    const ValueHandle first = realm->wrapNativeObject({kOwner, 5, 1, 3}, prototype, NativeObjectLifetime::Manual);
    const ValueHandle far = realm->wrapNativeObject({kOwner, 3000, 1, 3}, prototype, NativeObjectLifetime::Manual);
    EXPECT_TRUE(realm->strictlyEquals(first, realm->wrapNativeObject({kOwner, 5, 1, 3}, prototype,
                                                                      NativeObjectLifetime::Manual)));
    EXPECT_TRUE(realm->strictlyEquals(far, realm->wrapNativeObject({kOwner, 3000, 1, 3}, prototype,
                                                                    NativeObjectLifetime::Manual)));
    EXPECT_EQ(realm->nativeObjectToken(first), (NativeObjectToken{kOwner, 5, 1, 3}));
    EXPECT_TRUE(cache().empty());

    struct Case {
        const char* what;
        NativeObjectToken then;
        bool same;
    };
    const Case cases[] = {
        {"the same token", {kOwner, 5, 1, 3}, true},
        {"a newer generation", {kOwner, 5, 2, 3}, false},
        {"another tag", {kOwner, 6, 1, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ValueHandle before = realm->wrapNativeObject({c.then.owner, c.then.slot, 1, 3}, prototype,
                                                           NativeObjectLifetime::Manual);
        const ValueHandle after = realm->wrapNativeObject(c.then, prototype, NativeObjectLifetime::Manual);
        EXPECT_EQ(realm->strictlyEquals(before, after), c.same);
        EXPECT_EQ(realm->nativeObjectToken(after), c.then);
        EXPECT_TRUE(realm->strictlyEquals(after, realm->wrapNativeObject(c.then, prototype, NativeObjectLifetime::Manual)));
    }

    // Forgetting an older token of a slot leaves the newer's wrapper listed; its own token unlists it.
    const ValueHandle newer = realm->wrapNativeObject({kOwner, 7, 2, 3}, prototype, NativeObjectLifetime::Manual);
    realm->forgetNativeObject({kOwner, 7, 1, 3});
    realm->forgetNativeObject({kOwner, 99999, 1, 3});
    EXPECT_TRUE(realm->strictlyEquals(newer, realm->wrapNativeObject({kOwner, 7, 2, 3}, prototype,
                                                                      NativeObjectLifetime::Manual)));
    realm->forgetNativeObject({kOwner, 7, 2, 3});
    EXPECT_FALSE(realm->strictlyEquals(newer, realm->wrapNativeObject({kOwner, 7, 2, 3}, prototype,
                                                                       NativeObjectLifetime::Manual)));

    // A retired wrapper is unlisted and keeps its token; one made outside the listing leaves it be.
    const ValueHandle once = realm->wrapNewNativeObject({kOwner, 3000, 1, 3}, prototype);
    realm->retireNativeObject(once);
    EXPECT_TRUE(realm->strictlyEquals(far, realm->wrapNativeObject({kOwner, 3000, 1, 3}, prototype,
                                                                    NativeObjectLifetime::Manual)));
    realm->retireNativeObject(far);
    EXPECT_TRUE(realm->viewNativeObjectRetired(&realm->state().value(far)));
    EXPECT_EQ(realm->nativeObjectToken(far), (NativeObjectToken{kOwner, 3000, 1, 3}));
    EXPECT_FALSE(realm->strictlyEquals(far, realm->wrapNativeObject({kOwner, 3000, 1, 3}, prototype,
                                                                     NativeObjectLifetime::Manual)));

    EXPECT_EQ(thrownMessage([&] { wrapAndDrop({kOwner, 8, 1, 3}, NativeObjectLifetime::Collected); }),
              "Native objects listed by slot are Manual");
    wrapAndDrop(kFirst, NativeObjectLifetime::Manual);
    EXPECT_EQ(thrownMessage([&] { realm->listNativeObjectsBySlot(kFirst.owner); }),
              "Native object owner already has wrappers in the token table");
    EXPECT_EQ(cache().size(), 1u);
}

// Live wrappers answer the forget walk; once every one is dropped and collected, none does.

TEST_F(NativeObjects, AnOwnerListedBySlotAnswersTheForgetWalkOnlyForLiveWrappers) {
    constexpr std::uint64_t kOwner = 11;
    realm->listNativeObjectsBySlot(kOwner);
    ValueHandle kept = realm->wrapNativeObject({kOwner, 4, 1, 3}, prototype, NativeObjectLifetime::Manual);
    for (std::uint32_t slot = 5; slot <= 200; ++slot) {
        wrapAndDrop({kOwner, slot, 1, 3}, NativeObjectLifetime::Manual);
    }
    collect();
    EXPECT_TRUE(realm->forgetCollectedNativeObjects(kOwner));
    EXPECT_TRUE(realm->strictlyEquals(kept, realm->wrapNativeObject({kOwner, 4, 1, 3}, prototype,
                                                                     NativeObjectLifetime::Manual)));
    kept = ValueHandle();
    collect();
    EXPECT_FALSE(realm->forgetCollectedNativeObjects(kOwner));
}

// An owner that holds its wrappers by slot: a wrapper script let go of is the same object, with
// what script put on it, after full collections, on both sides of a chunk's edge and far out; a
// newer generation, forgetting and retiring let go of the slot's wrapper; the forget walk counts
// held wrappers as live. Collected wraps stay refused, and nothing enters the token table.
TEST_F(NativeObjects, AnOwnerThatHoldsBySlotKeepsItsWrappersAcrossCollections) {
    constexpr std::uint64_t kOwner = 12;
    realm->holdNativeObjectsBySlot(kOwner);
    v8_engine::V8JsiRuntime& rt = engineOf(*realm);
    const auto mark = [&](NativeObjectToken token, const char* text) {
        const ValueHandle wrapper = realm->wrapNativeObject(token, prototype, NativeObjectLifetime::Manual);
        rt.global().setProperty(rt, "held", jsi::Value(rt, realm->state().value(wrapper)));
        evalText(*realm, std::string("held.mark = '") + text + "'; held = undefined; ''");
    };
    const auto markOf = [&](NativeObjectToken token) {
        const ValueHandle wrapper = realm->wrapNativeObject(token, prototype, NativeObjectLifetime::Manual);
        rt.global().setProperty(rt, "held", jsi::Value(rt, realm->state().value(wrapper)));
        return evalText(*realm, "var m = String(held.mark); held = undefined; m");
    };
    const std::uint32_t slots[] = {1, 127, 128, 129, 255, 256, 3000};
    for (const std::uint32_t slot : slots) {
        mark({kOwner, slot, 1, 3}, ("slot " + std::to_string(slot)).c_str());
    }
    collect();
    for (const std::uint32_t slot : slots) {
        EXPECT_EQ(markOf({kOwner, slot, 1, 3}), "slot " + std::to_string(slot));
    }
    EXPECT_TRUE(realm->forgetCollectedNativeObjects(kOwner));

    mark({kOwner, 128, 2, 3}, "newer");
    realm->forgetNativeObject({kOwner, 129, 1, 3});
    realm->retireNativeObject(
        realm->wrapNativeObject({kOwner, 255, 1, 3}, prototype, NativeObjectLifetime::Manual));
    collect();
    EXPECT_EQ(markOf({kOwner, 127, 1, 3}), "slot 127");
    EXPECT_EQ(markOf({kOwner, 128, 2, 3}), "newer");
    EXPECT_EQ(markOf({kOwner, 129, 1, 3}), "undefined") << "forgotten";
    EXPECT_EQ(markOf({kOwner, 255, 1, 3}), "undefined") << "retired";
    EXPECT_EQ(thrownMessage([&] {
                  wrapAndDrop({kOwner, 8, 1, 3}, NativeObjectLifetime::Collected);
              }),
              "Native objects listed by slot are Manual");

    // A wrapper made outside the listing is held from when it is asked to be, and only then.
    const ValueHandle once = realm->wrapNewNativeObject({kOwner, 400, 1, 3}, prototype);
    EXPECT_FALSE(realm->strictlyEquals(
        once, realm->wrapNativeObject({kOwner, 400, 1, 3}, prototype, NativeObjectLifetime::Manual)));
    const ValueHandle later = realm->wrapNewNativeObject({kOwner, 401, 1, 3}, prototype);
    realm->holdNativeObject(later);
    realm->holdNativeObject(later); // again changes nothing
    rt.global().setProperty(rt, "held", jsi::Value(rt, realm->state().value(later)));
    evalText(*realm, "held.mark = 'made once'; held = undefined; ''");
    collect();
    EXPECT_EQ(markOf({kOwner, 401, 1, 3}), "made once");
    EXPECT_EQ(thrownMessage([&] { realm->holdNativeObject(prototype); }),
              "Value is not a Manual native object of an owner that holds its wrappers");
    EXPECT_TRUE(cache().empty());
}

TEST_F(NativeObjects, AfterALostQueueTheNextTakeRescansTheListedWrappers) {
    wrapAndDrop(kFirst, NativeObjectLifetime::Collected);
    wrapAndDrop(kSecond, NativeObjectLifetime::Collected);
    wrapAndDrop(kOtherOwner, NativeObjectLifetime::Collected);
    wrapAndDrop({7, 4, 1, 3}, NativeObjectLifetime::Manual);
    const ValueHandle live = realm->wrapNativeObject({7, 5, 1, 3}, prototype, NativeObjectLifetime::Collected);
    collect();
    detail::NativeObjectCollectionTestAccess::simulateOverflow(*realm);

    EXPECT_EQ(sorted(realm->takeCollectedNativeObjects(7)), (std::vector<NativeObjectToken>{kFirst, kSecond}));
    EXPECT_EQ(realm->takeCollectedNativeObjects(9), (std::vector<NativeObjectToken>{kOtherOwner}));
    EXPECT_TRUE(realm->takeCollectedNativeObjects(7).empty());
    EXPECT_EQ(realm->nativeObjectToken(live), (NativeObjectToken{7, 5, 1, 3}));
}

TEST_F(NativeObjects, TheQueueClosesWithTheRealmAndLaterCollectionsQueueNothing) {
    for (std::uint32_t slot = 1; slot <= 32; ++slot) {
        wrapAndDrop({7, slot, 1, 3}, NativeObjectLifetime::Collected);
    }
    collect();
    const ValueHandle live = realm->wrapNativeObject({7, 99, 1, 3}, prototype, NativeObjectLifetime::Collected);
    const std::shared_ptr<detail::CollectedNativeObjects> queue = realm->state().collectedNativeObjects;
    {
        std::lock_guard lock(queue->mutex);
        EXPECT_EQ(queue->tokensByOwner[7].size(), 32u);
    }
    // The live wrapper's state is released while the engine goes away, after the queue closed.
    realm.reset();
    std::lock_guard lock(queue->mutex);
    EXPECT_TRUE(queue->closed);
    EXPECT_TRUE(queue->tokensByOwner.empty());
    EXPECT_FALSE(queue->overflowed);
}

TEST(NativeObjectTokenHash, MixesEveryFieldInOrder) {
    const detail::NativeObjectTokenHash hash;
    std::uint64_t h = 7;
    for (const std::uint64_t field : {1ull, 2ull, 3ull}) {
        h ^= field + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    }
    EXPECT_EQ(hash({7, 1, 2, 3}), static_cast<std::size_t>(h));
    EXPECT_NE(hash({7, 1, 2, 3}), hash({7, 2, 1, 3}));
}

} // namespace
} // namespace tovarin::js_runtime::test
