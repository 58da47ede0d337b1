// Property atoms, reads, assignments and definitions, arrays, globals and named-properties objects
// in real realms: atoms interned once per realm and refused elsewhere, names cut at their first NUL
// byte where the by-name forms take them, the captured intrinsics against scripts that replace the
// globals, failures outside and inside script, and the owner-thread rule from real threads.

#include "RealmCoreTestSupport.h"

#include "tovarin/js_runtime/RealmTermination.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovarin::js_runtime::test {
namespace {

using namespace std::string_literals;

// The refusal is compared with this text as a whole, for string atoms and symbol atoms alike, so a
// reworded message in the runtime fails both tests until this line follows.
constexpr const char* kForeignAtom = "Property atom belongs to another realm";

// Members are built in declaration order, the log before the runtime that takes it and the runtime
// before the realm it creates, and they are destroyed in reverse. Handles made in a test body are
// locals, so they go before the realm does.
class RealmProperties : public ::testing::Test {
protected:
    std::shared_ptr<DiagnosticLog> log = std::make_shared<DiagnosticLog>();
    JsRuntime runtime = makeRuntime(log);
    std::unique_ptr<Realm> realm = runtime.createRealm(realmOptions("props"));

    ValueHandle eval(std::string_view source) { return evalHandle(*realm, source); }
    std::string text(std::string_view source) { return evalText(*realm, source); }
    // The view is built from the address of the value the realm keeps for the handle, so the
    // handle has to stay alive while the view is used. A temporary such as viewOf(eval("source"))
    // lasts until the end of the full expression, which is enough for a chained read.
    ValueView viewOf(const ValueHandle& handle) { return ValueView(realm.get(), &realm->state().value(handle)); }
};

// The expected indices 0, 1 and 2 rely on a fresh realm whose atom table starts empty. A realm
// that interned names of its own at creation would shift them.
TEST_F(RealmProperties, AtomsAreInternedOncePerRealmInInterningOrder) {
    const PropertyAtom x = realm->intern("x");
    const PropertyAtom empty = realm->intern("");
    // The s suffix makes a three-byte std::string. A plain literal would end at the NUL and give
    // the atom of "x" again, index 0 instead of 2.
    const PropertyAtom withNul = realm->intern("x\0y"s);
    EXPECT_EQ(x, PropertyAtom(realm->id(), 0));
    EXPECT_EQ(empty, PropertyAtom(realm->id(), 1));
    EXPECT_EQ(withNul, PropertyAtom(realm->id(), 2));
    // Interning a known name returns the atom it already has instead of taking index 3.
    EXPECT_EQ(realm->intern("x"), x);
    EXPECT_EQ(realm->intern("x\0y"s), withNul);
    EXPECT_TRUE(x.valid());
    EXPECT_FALSE(PropertyAtom().valid());
    // The default atom carries the largest 32-bit index, not 0, because 0 is the index of the
    // first real atom.
    EXPECT_EQ(PropertyAtom().index(), 0xFFFF'FFFFu);

    // The atom's key holds every byte: it reads the property named "x\0y", not "x".
    const ValueHandle object = eval("({ x: 1, '': 2, 'x\\0y': 3 })");
    EXPECT_EQ(realm->number(realm->property(object, x)), 1);
    EXPECT_EQ(realm->number(realm->property(object, empty)), 2);
    // The doubled backslash in the C++ literal leaves \0 for the JavaScript parser, so the
    // object's key holds a real NUL and differs from the key x, whose value is 1.
    EXPECT_EQ(realm->number(realm->property(object, withNul)), 3);
}

// "shared" is the first name interned in each realm, so both atoms have index 0 and differ in the
// realm id alone. A check of the index by itself would let every foreign read here succeed with a
// wrong or accidental property.
TEST_F(RealmProperties, AtomsOfOtherRealmsClosedRealmsAndNoRealmAreRefused) {
    auto second = runtime.createRealm(realmOptions("second"));
    const PropertyAtom here = realm->intern("shared");
    const PropertyAtom there = second->intern("shared");
    EXPECT_EQ(there.realmId(), second->id());
    EXPECT_NE(here, there);

    // Declared outside the block so that the atom outlives its realm, which is destroyed at the
    // closing brace. Its id then names a realm that no longer exists.
    PropertyAtom closed;
    {
        auto gone = runtime.createRealm(realmOptions("gone"));
        closed = gone->intern("shared");
    }
    const ValueHandle object = eval("({ shared: 1 })");
    const ValueHandle otherObject = evalHandle(*second, "({ shared: 2 })");
    // The operations are stored as closures and run in the loop below. One name was interned in
    // this realm, so index 1 is the first past the table: a matching realm id does not suffice,
    // and the refusal has the same text.
    const std::vector<std::pair<const char*, std::function<void()>>> refusals{
        {"atom of another realm", [&] { (void)realm->property(object, there); }},
        {"used in the other realm", [&] { (void)second->property(otherObject, here); }},
        {"atom of a closed realm", [&] { (void)realm->property(object, closed); }},
        {"default atom", [&] { (void)realm->property(object, PropertyAtom()); }},
        {"index past the table", [&] { (void)realm->property(object, PropertyAtom(realm->id(), 1)); }},
        {"assignment", [&] { realm->setProperty(object, there, 1); }},
        {"definition", [&] { realm->defineDataProperty(object, there, 1, {true, true, true}); }},
        {"view read", [&] { (void)viewOf(object).property(there); }},
    };
    for (const auto& [what, operation] : refusals) {
        EXPECT_EQ(thrownMessage(operation), kForeignAtom) << what;
    }
    // Both atoms still work in their own realms. The value is still 1 after the refused
    // definition, which would have written the same 1, and it would also be 1 after the refused
    // assignment, so these lines check that reads go on working.
    EXPECT_EQ(realm->number(realm->property(object, here)), 1);
    EXPECT_EQ(second->number(second->property(otherObject, there)), 2);
}

TEST_F(RealmProperties, InterningWorksWhilePausedAndAfterTerminationWhileReadsAreRefused) {
    // The test and the realm share this control, so the test can pause the realm from outside
    // through its own pointer.
    auto control = std::make_shared<SessionExecutionControl>();
    RealmOptions options = realmOptions("paused");
    options.sessionExecutionControl = control;
    auto paused = runtime.createRealm(std::move(options));
    const ValueHandle object = evalHandle(*paused, "({ a: 1 })");

    // Pausing closes the door to reads by atom and by global name, while the interning on the next
    // line still adds to the table.
    control->setPauseReason(control->sessionPaused, true);
    const PropertyAtom a = paused->intern("a");
    EXPECT_TRUE(a.valid());
    EXPECT_EQ(thrownMessage([&] { (void)paused->property(object, a); }), "Session execution is paused");
    EXPECT_EQ(thrownMessage([&] { (void)paused->global("a"); }), "Session execution is paused");
    // This was the one pause reason set, so clearing it lets the realm run again. The atom
    // interned during the pause is an ordinary one and reads 1.
    control->setPauseReason(control->sessionPaused, false);
    EXPECT_EQ(paused->number(paused->property(object, a)), 1);

    // Termination is not undone in this test, unlike the pause, and its refusals carry their own
    // message.
    paused->requestTermination({});
    EXPECT_TRUE(paused->intern("b").valid());
    // Reading by atom, reading by name, writing a global and creating an array are separate entry
    // points, so each one is tried for the same refusal.
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { (void)paused->property(object, a); },
             [&] { (void)paused->property(object, "a"); },
             [&] { paused->setGlobal("a", 1); },
             [&] { (void)paused->createArray(1); },
         }) {
        EXPECT_EQ(thrownMessage(operation), "Realm execution has terminated");
    }
}

TEST_F(RealmProperties, ReadsAndAssignmentsByAtomNameAndKey) {
    // One object gathers the cases a read or write can meet: an inherited value, a getter, a
    // setter without a getter, a read-only value, a symbol key and an index key.
    const ValueHandle object = eval(R"((() => {
        const proto = { inherited: 'p' };
        const o = Object.create(proto);
        o.plain = 1;
        Object.defineProperty(o, 'computed', { get() { return this.plain * 10; } });
        Object.defineProperty(o, 'setterTarget', { set(v) { this.seen = v; } });
        Object.defineProperty(o, 'frozen', { value: 5, writable: false });
        globalThis.sym = Symbol('k');
        o[sym] = 'symbol';
        o[7] = 'seven';
        return o;
    })())");
    EXPECT_EQ(realm->string(realm->property(object, realm->intern("inherited"))), "p");
    // The getter returns this.plain * 10 with plain at 1, so 10 shows that it ran with the object
    // as its receiver.
    EXPECT_EQ(realm->number(realm->property(object, "computed")), 10);
    EXPECT_EQ(realm->string(realm->property(object, eval("sym"))), "symbol");
    EXPECT_EQ(viewOf(object).property(eval("sym")).view().string(), "symbol");
    EXPECT_EQ(viewOf(object).property(realm->intern("plain")).view().number(), 1);
    // The key handle holds the number 7, which becomes the property key "7", the one that o[7]
    // wrote.
    EXPECT_EQ(realm->string(realm->property(object, eval("7"))), "seven");
    // A missing property reads as undefined and raises no error.
    EXPECT_EQ(realm->kind(realm->property(object, "missing")), ValueKind::Undefined);

    // The property has a setter and no getter, so the value is looked for in seen, where the
    // setter put it. An assignment that defined an own value instead would leave seen unset.
    realm->setProperty(object, realm->intern("setterTarget"), "via atom");
    EXPECT_EQ(realm->string(realm->property(object, "seen")), "via atom");
    realm->setProperty(object, "added", 2.5);
    realm->setProperty(object, realm->intern("frozen"), 99); // refused silently, non-strict
    // The object becomes a global so that script can inspect what the native writes did.
    realm->setGlobal("target", object);
    // An assigned property is enumerable, unlike one made by Object.defineProperty with default
    // flags, and frozen still holds 5 after the refused write of 99.
    EXPECT_EQ(text("JSON.stringify([target.added, target.frozen, Object.getOwnPropertyDescriptor(target, "
                   "'added').enumerable])"),
              "[2.5,5,true]");

    // By-name forms and globals take the text before the first NUL byte.
    realm->setProperty(object, "cut\0tail"s, "cut");
    EXPECT_EQ(text("target.cut"), "cut");
    // A different tail after the NUL finds the same property, since both names are cut to "cut".
    EXPECT_EQ(realm->string(realm->property(object, "cut\0other"s)), "cut");
    realm->setGlobal("made\0ignored"s, 7);
    EXPECT_EQ(text("made"), "7");
    // Global names are cut in the same way on writing and on reading: "made\0ignored" and
    // "made\0x" both mean made.
    EXPECT_EQ(realm->number(realm->global("made\0x"s)), 7);
    // Script that names an undeclared variable gets a ReferenceError, whereas this read gives
    // undefined.
    EXPECT_EQ(realm->kind(realm->global("neverDefined")), ValueKind::Undefined);

    // The interned name "0" reads element 0 of an array.
    EXPECT_EQ(realm->string(realm->property(eval("['first']"), realm->intern("0"))), "first");
}

TEST_F(RealmProperties, KeyedReadsFollowTheCurrentReflectGetWhileAtomAndNameReadsDoNot) {
    const ValueHandle object = eval("({ a: 'own' })");
    const PropertyAtom a = realm->intern("a");
    // A handle as key selects the keyed read. The same name is thus read by three routes: this
    // handle, the atom a and the plain text "a".
    const ValueHandle key = realm->createString("a");
    text("Reflect.get = () => 'replaced'");
    EXPECT_EQ(realm->string(realm->property(object, key)), "replaced");
    EXPECT_EQ(realm->string(realm->property(object, a)), "own");
    text("delete globalThis.Reflect");
    // The keyed read looks up Reflect.get at the time of the call, so with Reflect deleted it
    // fails as a script error, while the read by name on the next line goes on working.
    EXPECT_THROW((void)realm->property(object, key), JsException);
    EXPECT_EQ(realm->string(realm->property(object, "a")), "own");
}

// A symbol atom reads what the script's own `object[symbol]` reads, with the same getters and traps
// run on the same receivers, and never through the page's Reflect.get; one symbol, one atom.
TEST_F(RealmProperties, SymbolAtomsReadAsTheScriptsOwnKeyedReadsDo) {
    // The calls array records which receiver a getter or trap saw. Reading Symbol.iterator from
    // source logs true, but from heir, which inherits the getter, it logs false, so a read that
    // ran the getter on the object holding it would be caught.
    text("globalThis.tag = Symbol('tag'); globalThis.calls = [];"
         "globalThis.source = { [tag]: 'own', get [Symbol.iterator]() { calls.push(this === source); return 'got'; } };"
         "globalThis.heir = Object.create(source);"
         "globalThis.trapped = new Proxy({}, { get(t, key, receiver) {"
         "  if (key !== tag) return t[key]; calls.push(receiver === trapped); return 'trap'; } })");
    const PropertyAtom tag = realm->internSymbol(realm->global("tag"));
    const PropertyAtom iterator = realm->internSymbol(eval("Symbol.iterator"));
    // A second handle to the same symbol gives the same atom, so the lookup goes by symbol and not
    // by handle.
    EXPECT_EQ(realm->internSymbol(eval("tag")), tag);
    EXPECT_NE(iterator, tag);
    // Another symbol with the same description is a different key and has to get a different atom.
    EXPECT_NE(realm->internSymbol(eval("Symbol('tag')")), tag);
    // Replaced before the comparisons, so that an atom read going through Reflect.get would return
    // 'replaced' and differ from the script's own bracket read.
    text("Reflect.get = () => 'replaced'");
    const struct {
        const char* object;
        const char* key;
        PropertyAtom atom;
    } reads[] = {{"source", "tag", tag}, {"source", "Symbol.iterator", iterator}, {"heir", "Symbol.iterator", iterator},
                 {"trapped", "tag", tag}};
    for (const auto& read : reads) {
        SCOPED_TRACE(std::string(read.object) + "[" + read.key + "]");
        text("calls = []");
        // For heir and Symbol.iterator this gives "got false". For source and tag no getter runs,
        // so it gives "own " with a trailing space, which the native side reproduces by joining
        // with the same space.
        const std::string theirs = text(std::string("String(") + read.object + "[" + read.key +
                                        "]) + ' ' + calls.join()");
        // The script's read has already logged its receiver, so the array is emptied again before
        // the native read logs its own.
        text("calls = []");
        const ValueHandle value = realm->property(eval(read.object), read.atom);
        EXPECT_EQ(realm->string(value) + " " + text("calls.join()"), theirs);
    }
    text("delete globalThis.Reflect");
    EXPECT_EQ(realm->string(realm->property(eval("source"), tag)), "own");
    EXPECT_EQ(realm->string(viewOf(eval("source")).property(tag).view().root()), "own");
    // A string is refused here even though its text equals the symbol's description.
    EXPECT_THROW((void)realm->internSymbol(realm->createString("tag")), std::invalid_argument);
    auto second = runtime.createRealm(realmOptions("second"));
    // Symbol atoms carry a realm id like string atoms and are refused elsewhere with the same
    // message.
    EXPECT_EQ(thrownMessage([&] { (void)second->property(evalHandle(*second, "({})"), tag); }), kForeignAtom);
}

TEST_F(RealmProperties, DefinitionsUseTheCapturedIntrinsicsAndNullPrototypeDescriptors) {
    // A descriptor that inherited from Object.prototype would pick up both value and get, a mix
    // that Object.defineProperty rejects with a TypeError. The definitions below succeed because
    // their descriptors have no prototype and the intrinsics were taken before this script ran.
    text(R"(
        Object.prototype.value = 'poisoned';
        Object.prototype.get = function () { return 'poisoned'; };
        delete Object.defineProperty;
        Object.create = () => { throw new Error('replaced create'); };
    )");
    const ValueHandle object = eval("({})");
    realm->setGlobal("target", object);
    // The three flags are enumerable, configurable and writable, in that order: {false, true,
    // true} reads back as "1,false,true,true", with the value in front.
    realm->defineDataProperty(object, realm->intern("hidden"), 1, {false, true, true});
    // Unlike property and setProperty by name, a definition by name keeps the bytes after the NUL.
    // The checks below find the full name and no property called name.
    realm->defineDataProperty(object, "name\0with nul"s, "full", {true, false, false});
    const ValueHandle symbol = eval("globalThis.sym = Symbol('s')");
    realm->defineDataProperty(object, symbol, true, {true, true, false});
    // An empty NativeValue defines a property whose value is undefined. The check below also asks
    // hasOwnProperty, since an absent property would read as undefined too.
    realm->defineDataProperty(object, realm->intern("undefinedValue"), NativeValue(), {true, true, true});

    // Reflect is left alone by the script above, so it can still report the attributes. The s
    // suffix turns the first literal into a std::string, to which key can be added.
    const auto descriptor = [&](const char* key) {
        return text("(() => { const d = Reflect.getOwnPropertyDescriptor(target, "s + key +
                    "); return [d.value, d.enumerable, d.configurable, d.writable].join(); })()");
    };
    EXPECT_EQ(descriptor("'hidden'"), "1,false,true,true");
    EXPECT_EQ(descriptor("'name\\0with nul'"), "full,true,false,false");
    EXPECT_EQ(descriptor("sym"), "true,true,true,false");
    EXPECT_EQ(text("target.undefinedValue === undefined && target.hasOwnProperty('undefinedValue')"), "true");
    EXPECT_EQ(text("target.hasOwnProperty('name')"), "false");

    // A refused definition is the TypeError of Object.defineProperty.
    try {
        // The property was defined with configurable and writable both false, so neither a new
        // value nor wider flags can be accepted.
        realm->defineDataProperty(object, "name\0with nul"s, 2, {true, true, true});
        ADD_FAILURE() << "redefining a non-configurable property was accepted";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::NativeCall);
        EXPECT_NE(error.diagnostic().stack.find("TypeError"), std::string::npos) << error.diagnostic().stack;
    }
}

TEST_F(RealmProperties, AccessorDefinitions) {
    const ValueHandle object = eval("globalThis.target = {}");
    const ValueHandle getter = eval("(function () { return 'got ' + (this === target); })");
    const ValueHandle setter = eval("(function (v) { this.stored = v; })");
    // An accessor takes the same three flags, but writable has no place in its descriptor: the
    // check for 'writable' in d gives false although the flag is true here.
    realm->defineAccessorProperty(object, realm->intern("both"), getter, setter, {true, false, true});
    // An empty handle in the setter position means no setter, so d.set is undefined and joins as
    // nothing before the first comma.
    realm->defineAccessorProperty(object, realm->intern("readOnly"), getter, ValueHandle(), {false, true, true});
    // The assignment runs the setter, which stores 4, and the read runs the getter, which ignores
    // it. "got true" shows that the getter's receiver was target.
    EXPECT_EQ(text("target.both = 4; [target.both, target.stored].join()"), "got true,4");
    EXPECT_EQ(text("(() => { const d = Object.getOwnPropertyDescriptor(target, 'readOnly');"
                   " return [d.set, d.enumerable, d.configurable, 'writable' in d].join(); })()"),
              ",false,true,false");
    EXPECT_EQ(text("(() => { const d = Object.getOwnPropertyDescriptor(target, 'both');"
                   " return [d.enumerable, d.configurable].join(); })()"),
              "true,false");

    // A getter that is not a function fails inside the JavaScript definition and arrives as a
    // JsException.
    EXPECT_THROW(realm->defineAccessorProperty(object, realm->intern("bad"), eval("5"), ValueHandle(),
                                               {true, true, true}),
                 JsException);
    // Empty is accepted for the setter but not for the getter, so an accessor with a setter alone
    // cannot be defined this way.
    EXPECT_EQ(thrownMessage([&] {
                  realm->defineAccessorProperty(object, realm->intern("bad"), ValueHandle(), setter,
                                                {true, true, true});
              }),
              "JavaScript value handle is empty");
}

TEST_F(RealmProperties, OwnEnumerablePropertyNames) {
    const ValueHandle object = eval(R"((() => {
        const o = Object.create({ inherited: 1 });
        o.b = 1; o[2] = 1; o.a = 1; o[1] = 1; o[Symbol('s')] = 1;
        Object.defineProperty(o, 'hidden', { value: 1, enumerable: false });
        return o;
    })())");
    text("Object.keys = () => ['replaced']");
    // Integer keys come first in ascending order, then string keys in creation order, hence 1, 2,
    // b, a. The inherited, symbol and non-enumerable keys are left out, and the replaced
    // Object.keys is not consulted.
    EXPECT_EQ(realm->ownEnumerablePropertyNames(object), (std::vector<std::string>{"1", "2", "b", "a"}));
    // A primitive is converted to an object first: a string lists its indices, a number has no
    // keys, and undefined cannot be converted and gives a TypeError.
    EXPECT_EQ(realm->ownEnumerablePropertyNames(eval("'hi'")), (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(realm->ownEnumerablePropertyNames(eval("42")).empty());
    try {
        (void)realm->ownEnumerablePropertyNames(eval("undefined"));
        ADD_FAILURE() << "Object.keys(undefined) succeeded";
    } catch (const JsException& error) {
        EXPECT_NE(error.diagnostic().stack.find("TypeError"), std::string::npos) << error.diagnostic().stack;
    }
}

TEST_F(RealmProperties, ArraysKeepTheCapturedArrayPrototype) {
    // OriginalArray keeps the real constructor within reach of the checks once the global Array is
    // a fake.
    text("globalThis.OriginalArray = Array; globalThis.Array = function Fake() {};"
         " Object.setPrototypeOf = () => { throw new Error('replaced'); };");
    const ValueHandle array = realm->createArray(3);
    realm->setGlobal("made", array);
    EXPECT_EQ(text("[Object.getPrototypeOf(made) === OriginalArray.prototype, made.length, 0 in made].join()"),
              "true,3,false");
    EXPECT_EQ(realm->kind(realm->arrayElement(array, 2)), ValueKind::Undefined); // a hole

    // Writing at an index equal to the length appends, so the length goes from 3 to 4. Reading is
    // stricter: the index has to be below the length, and index 4 is refused further down.
    realm->setArrayElement(array, 3, "appended");
    EXPECT_EQ(text("made.length"), "4");
    EXPECT_EQ(realm->string(realm->arrayElement(array, 3)), "appended");
    EXPECT_EQ(viewOf(array).arrayElement(3).view().string(), "appended");

    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { (void)realm->arrayElement(array, 4); },
             [&] { (void)viewOf(array).arrayElement(4); },
         }) {
        try {
            operation();
            ADD_FAILURE() << "index at the length was accepted";
        } catch (const NativeError& error) {
            // The range check belongs to the native side, so it raises a NativeError of kind
            // RangeError and not the JsException of a script failure.
            EXPECT_EQ(error.kind(), NativeErrorKind::RangeError);
            EXPECT_STREQ(error.what(), "JavaScript array index is out of range");
        }
    }
    // Lengths past the engine constructor's int still make arrays of holes of that length.
    for (const unsigned long length : {2147483648ul, 3'000'000'000ul, 4294967295ul}) {
        // The smallest length, 2147483648, is one more than the largest 32-bit int, and 4294967295
        // is the largest length a JavaScript array can have. "0 in long" being false shows that no
        // elements were filled in.
        realm->setGlobal("long", realm->createArray(length));
        EXPECT_EQ(text("[long.length, 0 in long, OriginalArray.isArray(long)].join()"), std::to_string(length) + ",false,true");
        realm->setGlobal("long", realm->createNullPrototypeArray(length));
        // The null prototype joins as an empty text, which is why the expected string ends in a
        // comma.
        EXPECT_EQ(text("[long.length, Object.getPrototypeOf(long)].join()"), std::to_string(length) + ",");
    }
    EXPECT_EQ(thrownMessage([&] { (void)realm->createArray(4294967296ul); }), "JavaScript array length is too large");
    EXPECT_EQ(thrownMessage([&] { (void)realm->createNullPrototypeArray(4294967296ul); }),
              "JavaScript array length is too large");
    // 4294967295 is a valid length but not a valid index. The largest index is 4294967294, which
    // would give that length.
    EXPECT_EQ(thrownMessage([&] { realm->setArrayElement(array, 4294967295ul, 1); }),
              "JavaScript array index is too large");

    realm->setGlobal("bare", realm->createNullPrototypeArray(2));
    EXPECT_EQ(text("[Object.getPrototypeOf(bare), bare.length, OriginalArray.isArray(bare)].join()"), ",2,true");

    // Not an array: JSI's conversion error, as a script failure of the native call.
    try {
        (void)realm->arrayElement(eval("({ length: 1, 0: 'x' })"), 0);
        ADD_FAILURE() << "a plain object was read as an array";
    } catch (const JsException& error) {
        EXPECT_NE(error.diagnostic().message.find("expected an array"), std::string::npos) << error.what();
    }
}

TEST_F(RealmProperties, ScriptFailuresOutsideScriptAreJsExceptionsAndInsideScriptReachTheScript) {
    // The log is compared with its size at this point, so entries made before it do not matter.
    const std::size_t before = log->size();
    try {
        (void)realm->property(eval("5"), realm->intern("x"));
        ADD_FAILURE() << "a number was read as an object";
    } catch (const JsException& error) {
        EXPECT_EQ(error.diagnostic().phase, DiagnosticPhase::NativeCall);
        EXPECT_TRUE(error.diagnostic().source.empty());
        EXPECT_NE(error.diagnostic().message.find("expected an Object"), std::string::npos) << error.what();
    }
    // A script failure that leaves through the native call is logged exactly once.
    EXPECT_EQ(log->size(), before + 1);

    const PropertyAtom x = realm->intern("x");
    Realm* self = realm.get();
    installNative(*realm, "readX", [self, x](jsi::Runtime&, const jsi::Value* args, size_t) {
        // The result lives in a ScopedValue that ends with this function, so the next line makes a
        // new jsi::Value from it before returning.
        ScopedValue read = self->viewProperty(&args[0], x);
        return jsi::Value(self->state().runtime(), *static_cast<const jsi::Value*>(read.view().value()));
    });
    // Script runs inside a guarded call, as it does in a host: the inner read is a nested entry.
    const auto inScript = [&](const char* source) { return realm->string(realm->call(eval(source), {})); };
    EXPECT_EQ(inScript("() => readX({ x: 'fine' })"), "fine");
    EXPECT_EQ(inScript("() => { try { readX(5); return 'no error'; } catch (e) { return e.message; } }"),
              "Value is a number, expected an Object");
    // The getter's own error object passes through the native function, since instanceof still
    // finds a RangeError and the message is unchanged.
    EXPECT_EQ(inScript("() => { try { readX({ get x() { throw new RangeError('from getter'); } }); }"
                       " catch (e) { return e instanceof RangeError && e.message; } }"),
              "from getter");
    // The count has not moved: errors that script catches add nothing to the log.
    EXPECT_EQ(log->size(), before + 1);
}

TEST_F(RealmProperties, NamedPropertiesObjectsResolveThePresentNames) {
    const ValueHandle prototype = eval("({ fromPrototype: 'proto' })");
    const ValueHandle resolver = eval("(name) => 'resolved ' + name");
    const ValueHandle named = realm->createNamedPropertiesObject(prototype, resolver);
    realm->setGlobal("named", named);
    // The resolver answers for names marked as present. Others fall through to the prototype, and
    // absent, found in neither, joins as nothing.
    realm->setNamedPropertyPresence(named, realm->createString("item"), true);
    EXPECT_EQ(text("[named.item, named.fromPrototype, named.absent].join()"), "resolved item,proto,");
    realm->setNamedPropertyPresence(named, realm->createString("item"), false);
    EXPECT_EQ(text("String(named.item)"), "undefined");

    const std::vector<std::pair<std::function<void()>, const char*>> refusals{
        {[&] { (void)realm->createNamedPropertiesObject(eval("1"), resolver); },
         "Named properties require an object prototype and a function"},
        {[&] { (void)realm->createNamedPropertiesObject(prototype, eval("({})")); },
         "Named properties require an object prototype and a function"},
        {[&] { realm->setNamedPropertyPresence(eval("({})"), realm->createString("x"), true); },
         "Invalid named properties object or name"},
        {[&] { realm->setNamedPropertyPresence(named, eval("1"), true); }, "Invalid named properties object or name"},
    };
    for (const auto& [operation, message] : refusals) {
        const std::string thrown = thrownMessage(operation);
        // The text is searched for and not compared whole, because the thrown message may hold
        // more than this.
        EXPECT_NE(thrown.find(message), std::string::npos) << thrown;
    }
}

// Every operation refuses a thread that is not the realm's owner before it touches anything.
TEST_F(RealmProperties, OtherThreadsAreRefused) {
    const ValueHandle object = eval("({ a: 1 })");
    const ValueHandle array = eval("[1]");
    const PropertyAtom a = realm->intern("a");
    const PropertyAtom atoms[] = {a};
    double out[1] = {};
    // Some arguments would be refused on the owner thread as well: 4294967296 is too long for an
    // array. Getting the thread message for it shows that the thread is checked first.
    const std::vector<std::pair<const char*, std::function<void()>>> operations{
        {"intern", [&] { (void)realm->intern("b"); }},
        {"property by atom", [&] { (void)realm->property(object, a); }},
        {"property by name", [&] { (void)realm->property(object, "a"); }},
        {"setProperty", [&] { realm->setProperty(object, a, 2); }},
        {"defineDataProperty", [&] { realm->defineDataProperty(object, "c", 1, {true, true, true}); }},
        {"ownEnumerablePropertyNames", [&] { (void)realm->ownEnumerablePropertyNames(object); }},
        {"createArray", [&] { (void)realm->createArray(4294967296ul); }},
        {"arrayElement", [&] { (void)realm->arrayElement(array, 0); }},
        {"global", [&] { (void)realm->global("a"); }},
        {"viewNumberProperties", [&] { realm->viewNumberProperties(&realm->state().value(object), atoms, out); }},
        {"viewOwnNumberProperties",
         [&] { (void)realm->viewOwnNumberProperties(&realm->state().value(object), object, atoms, out); }},
        {"setNumberProperties", [&] { realm->setNumberProperties(object, atoms, out); }},
        {"createExternalArrayBuffer", [&] { (void)realm->createExternalArrayBuffer(nullptr); }},
        {"viewBorrowBytes", [&] { (void)realm->viewBorrowBytes(&realm->state().value(object)); }},
        {"conversionScratch", [&] { (void)realm->conversionScratch(); }},
    };
    for (const auto& [what, operation] : operations) {
        std::string message;
        // The exception is turned into text on the other thread, since one that escaped a
        // std::thread would end the process. Joining before the comparison makes the write to
        // message visible here.
        std::thread([&] { message = thrownMessage(operation); }).join();
        EXPECT_EQ(message, "Realm accessed from a non-owner thread") << what;
    }
    realm->setGlobal("untouched", object);
    // The refused assignment of 2 and the refused definition of c have left no trace in the
    // object.
    EXPECT_EQ(text("JSON.stringify(untouched)"), "{\"a\":1}");
    EXPECT_EQ(realm->number(realm->property(object, a)), 1);
    // Interning still works on the owner thread, and b takes the index right after a.
    EXPECT_EQ(realm->intern("b"), PropertyAtom(realm->id(), 1));
}

} // namespace
} // namespace tovarin::js_runtime::test
