// The script side: `structuredClone`'s argument rules, the globals the clone script installs, the
// uncloneable marker and the DOMException the errors are made with.

#include "CloneTestSupport.h"
#include "engine/v8/StructuredCloneScript.h"
#include "tovarin/testing/RecordedCases.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <gtest/gtest.h>
#include <os/Sha256.h>
#include <span>

namespace tovarin::js_runtime::v8_engine {
namespace {

using test::CloneRealm;

// What a script expression gives: its value as text, or the class, name and message it threw.
constexpr std::string_view kOutcome = R"js(
globalThis.outcome = (f) => {
  try {
    return String(f());
  } catch (e) {
    return `${e.constructor.name}|${e.name}: ${e.message}`;
  }
};
)js";

// The call is a JavaScript expression. The outcome is its value as text, or the thrown error as
// constructor name, a bar, then name and message.
struct ArgumentCase {
    const char* call;
    const char* outcome;
};

// In these rows buffer holds 4 bytes, and a transfer detaches it: the outcome 4,0 is the clone's
// length followed by the original's. Null and undefined options count as none, and a function
// passes as a dictionary without a transfer member. The Set and generator rows show that any
// iterable serves as a transfer list. The last two rows count getter calls: transfer is read once,
// and properties are read in definition order.
const ArgumentCase kArgumentCases[] = {
    {"structuredClone()", "TypeError|TypeError: structuredClone requires an argument"},
    {"structuredClone(undefined)", "undefined"},
    {"structuredClone(1, 5)", "TypeError|TypeError: structuredClone options must be a dictionary"},
    {"structuredClone(1, 'transfer')", "TypeError|TypeError: structuredClone options must be a dictionary"},
    {"structuredClone(1, null)", "1"},
    {"structuredClone(1, undefined)", "1"},
    {"structuredClone(2, () => {})", "2"},
    {"structuredClone(1, { transfer: 'abc' })", "TypeError|TypeError: transfer must be an object"},
    {"structuredClone(1, { transfer: null })", "TypeError|TypeError: transfer must be an object"},
    {"structuredClone(1, { transfer: {} })", "TypeError|TypeError: transfer must be iterable"},
    {"structuredClone(1, { transfer: [1] })", "TypeError|TypeError: transfer items must be objects"},
    {"structuredClone(1, { transfer: [buffer, null] })",
     "TypeError|TypeError: transfer items must be objects"},
    {"structuredClone(1, { transfer: [{}] })",
     "DOMException|DataCloneError: Transfer list contains a value that is not an ArrayBuffer"},
    {"structuredClone(buffer, { transfer: [buffer, buffer] }).byteLength + ':' + buffer.byteLength",
     "DOMException|DataCloneError: Transfer list contains the same ArrayBuffer more than once"},
    {"[structuredClone(buffer, { transfer: [buffer] }).byteLength, buffer.byteLength]", "4,0"},
    {"structuredClone(buffer, { transfer: new Set([buffer]) }).byteLength + ':' + buffer.byteLength", "4:0"},
    {"structuredClone(buffer, { transfer: (function* () { yield buffer; })() }).byteLength", "4"},
    {"structuredClone({ f() {} })",
     "DOMException|DataCloneError: Value is not supported by structured clone"},
    {"(() => { let reads = 0; structuredClone(1, { get transfer() { ++reads; return []; } }); return reads; "
     "})()",
     "1"},
    {"(() => { const order = []; const o = { get a() { order.push('a'); return 1; }, get b() { "
     "order.push('b'); return 2; } };"
     " structuredClone(o); return order.join(); })()",
     "a,b"},
};

// GoogleTest finds this by argument-dependent lookup and prints the JavaScript call for a failing
// row instead of the struct's raw bytes.
void PrintTo(const ArgumentCase& row, std::ostream* out) {
    *out << row.call;
}

// GoogleTest builds a new fixture for each row, so a buffer detached by one row is whole again, in
// a new realm, for the next.
class StructuredCloneArguments : public ::testing::TestWithParam<ArgumentCase> {
protected:
    void SetUp() override {
        realm_.eval(kOutcome);
        realm_.eval("globalThis.buffer = new Uint8Array([1, 2, 3, 4]).buffer;");
    }

    CloneRealm realm_;
};

TEST_P(StructuredCloneArguments, GiveWhatBrowsersGive) {
    const ArgumentCase& row = GetParam();
    // The arrow function delays the call until outcome is inside its try block. Evaluated directly
    // as an argument, a throwing row would escape before outcome ran.
    EXPECT_EQ(realm_.evalString(std::string("outcome(() => ") + row.call + ")"), row.outcome);
}

INSTANTIATE_TEST_SUITE_P(Calls, StructuredCloneArguments, ::testing::ValuesIn(kArgumentCases));

// The descriptor fields read writable, enumerable, configurable. DOMException is the one that is
// not enumerable, and __tovarinClone must be absent once the installation has finished.
TEST(StructuredCloneScript, InstallsItsGlobalsWithTheirAttributesAndRemovesTheNativeClone) {
    CloneRealm realm;
    EXPECT_EQ(realm.evalString(R"js(
        const d = (name) => {
          const p = Object.getOwnPropertyDescriptor(globalThis, name);
          return p ? [p.writable, p.enumerable, p.configurable].join('/') : 'absent';
        };
        [d('structuredClone'), d('DOMException'), d('__tovarinClone'), d('__tovarinMarkUncloneable'),
         structuredClone.name, structuredClone.length].join(' ')
    )js"),
              "true/true/true true/false/true absent true/true/true structuredClone 1");
    // The expected text ends in a comma because mark returns undefined, which join renders as an
    // empty field. Calling it with new must throw a TypeError.
    EXPECT_EQ(realm.evalString(R"js(
        const mark = __tovarinMarkUncloneable;
        let constructed;
        try { new mark({}); constructed = 'constructed'; } catch (e) { constructed = e.constructor.name; }
        [mark.name, mark.length, constructed, mark({})].join()
    )js"),
              "markUncloneable,1,TypeError,");
}

TEST(StructuredCloneScript, TheMinimalDomExceptionHasNameMessageAndCode) {
    CloneRealm realm;
    // JSON.stringify makes the empty default message visible as a pair of quotes. The message 42
    // is converted to text, and the code follows from the name: 22 for QuotaExceededError, 25 for
    // DataCloneError, 0 for the default name.
    EXPECT_EQ(realm.evalString(R"js(
        const plain = new DOMException();
        const quota = new DOMException(42, 'QuotaExceededError');
        const clone = new DOMException('m', 'DataCloneError');
        [plain.name, JSON.stringify(plain.message), plain.code, quota.message, quota.code, clone.code,
         plain instanceof Error, Object.prototype.toString.call(plain)].join()
    )js"),
              "Error,\"\",0,42,22,25,true,[object DOMException]");
}

// Its shape and its clones, as Chromium's recorded in the events module's behaviour table: nothing
// of an instance's own, getters on the prototype that refuse foreign receivers, a stack only on the
// ones the platform throws; a clone is a DOMException of the same name and message and nothing else.
TEST(StructuredCloneScript, TheMinimalDomExceptionHasChromiumsShapeAndClones) {
    const std::string dir = TOVARIN_EVENTS_BEHAVIOUR_TABLE;
    // Binary mode keeps line endings as they are on disk. A file that cannot be opened yields an
    // empty string, which makes the JSON parse below throw instead of passing unnoticed.
    const auto text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string cases = text(dir + "/cases/events.cases.js");
    const nlohmann::json recorded = nlohmann::json::parse(text(dir + "/expectations/events.json"));
    for (const std::string name : {"dom-exception-shape", "dom-exception-clone"}) {
        const std::optional<std::string> body = tovarin::testing::recordedCaseBody(cases, name);
        // Has to be an ASSERT, since the optional is dereferenced below.
        ASSERT_TRUE(body) << name;
        // A new realm for each case, so nothing the first case leaves behind can show up in the
        // second.
        CloneRealm realm;
        realm.eval(text(dir + "/cases/harness.js"));
        // The case awaits nothing: its value is formatted as the harness formats an outcome.
        EXPECT_EQ(realm.evalString("JSON.stringify({ log: [], value: __formatCaseValue((function (log) {\n" +
                                   *body + "\n})()) })"),
                  recorded.at("cases").at(name).get<std::string>())
            << name;
    }
}

// The ways a DOMException travels besides a clone within one realm (whose answers the recorded
// cases check) give the same answers: read into another realm from a packet, as an instance of
// that realm's own DOMException even once its page replaced the global; and read through getters,
// as a realm that marked objects uncloneable reads values.
TEST(StructuredCloneScript, ADomExceptionTravelsAsItClonesWithinARealm) {
    // Runs in both realms, so that describe measures against the realm it runs in. Own is captured
    // here because the global is replaced later. The samples are an instance with an extra
    // property, a subclass whose getter overrides name, and one with a lone surrogate as its
    // message and no prototype left.
    constexpr std::string_view kDescribe = R"js(
        globalThis.Own = DOMException;
        globalThis.describe = (e) => [Object.prototype.toString.call(e), e instanceof Own,
          Object.getPrototypeOf(e) === Own.prototype, Object.getOwnPropertyNames(e).join('+'), e.name, e.message,
          e.code].join();
        class Mine extends DOMException { get name() { return 'Mine'; } }
        globalThis.made = [new DOMException('m', 'AbortError'), new Mine('sub', 'SyntaxError'), new DOMException('\ud800', 'x')];
        made[0].extra = 1;
        Object.setPrototypeOf(made[2], null);
    )js";
    CloneRealm source("source");
    CloneRealm far("far");
    source.eval(kDescribe);
    far.eval(kDescribe);
    const std::string within = source.evalString("structuredClone(made).map(describe).join('|')");
    // Three descriptions joined by bars contain two bars; anything else would make this a
    // worthless baseline for the comparisons below.
    ASSERT_EQ(std::count(within.begin(), within.end(), '|'), 2) << within;

    // Comes after describe has kept Own, so the instanceof and prototype checks on the arrivals
    // still refer to the realm's first class and not to Replaced.
    far.eval("globalThis.DOMException = function Replaced() {};");
    const ClonePacket packet = source.clone->serializeClone(source.eval("made"));
    far.setGlobal("arrived", far.clone->deserializeClone(packet));
    EXPECT_EQ(far.evalString("arrived.map(describe).join('|')"), within);

    // The marked object is a throwaway that is not in made. The call only switches the realm to
    // the way of reading that the getter below then exercises.
    source.eval("__tovarinMarkUncloneable({});");
    EXPECT_EQ(
        source.evalString("structuredClone({ get list() { return made; } }).list.map(describe).join('|')"),
        within);
}

TEST(StructuredCloneScript, AMarkedObjectAndEverythingHoldingItIsRefusedAndOtherCallsMarkNothing) {
    CloneRealm realm;
    realm.eval(kOutcome);
    // The objects marked and unmarked have equal contents, so a refusal of one and not the other
    // must rest on identity. The call with the number 5 must pass without throwing, or this setup
    // would fail.
    realm.eval(R"js(
        globalThis.marked = { a: 1 };
        globalThis.unmarked = { a: 1 };
        globalThis.other = { b: 2 };
        __tovarinMarkUncloneable(marked);
        __tovarinMarkUncloneable(unmarked, other); // two arguments: nothing is marked
        __tovarinMarkUncloneable(5);
    )js");
    constexpr const char* kRefused =
        "DOMException|DataCloneError: Value is not supported by structured clone";
    EXPECT_EQ(realm.evalString("outcome(() => structuredClone(marked))"), kRefused);
    EXPECT_EQ(realm.evalString("outcome(() => structuredClone({ list: [marked] }))"), kRefused);
    EXPECT_EQ(realm.evalString("outcome(() => structuredClone(new Map([['k', marked]])))"), kRefused);
    // Both objects were arguments of the call with two arguments, and the clone of the pair
    // arriving with length 2 shows that neither was marked.
    EXPECT_EQ(realm.evalString("outcome(() => structuredClone([unmarked, other]).length)"), "2");

    // Called from native code, the refusal arrives as a C++ DataCloneError with a reason code,
    // where script sees a DOMException.
    const DataCloneError error =
        test::expectCloneError([&] { realm.clone->serializeClone(realm.eval("[marked]")); });
    EXPECT_EQ(error.reason(), DataCloneErrorReason::UnsupportedValue);

    // A platform object derived from DOMException, refused from native code: refused alone, held,
    // or behind a getter; a DOMException beside it still clones.
    realm.eval("globalThis.platform = new DOMException('p', 'OperationError');"
               "globalThis.plain = new DOMException('q', 'AbortError');");
    // The refusal attaches to this one object and not to its class, which is why plain, made by
    // the same constructor, still clones below.
    realm.clone->refuseClone(realm.eval("platform").asObject(*realm.runtime));
    EXPECT_EQ(realm.evalString("outcome(() => structuredClone(platform))"), kRefused);
    EXPECT_EQ(realm.evalString("outcome(() => structuredClone([plain, { held: platform }]))"), kRefused);
    // The object is out of sight until the getter runs during the clone, so a check of the outer
    // object alone would miss it.
    EXPECT_EQ(realm.evalString("outcome(() => structuredClone({ get late() { return platform; } }))"),
              kRefused);
    EXPECT_EQ(realm.evalString("outcome(() => structuredClone([plain])[0].message)"), "q");
    EXPECT_EQ(test::expectCloneError([&] { realm.clone->serializeClone(realm.eval("platform")); }).reason(),
              DataCloneErrorReason::UnsupportedValue);
}

// Once the platform's interfaces are marked, an instance of one (made by it, by a subclass, or given
// its prototype) is refused alone or held; the prototype itself, the language's objects, DOMException
// and a class the page defines afterwards still clone.
TEST(StructuredCloneScript, InstancesOfThePlatformsInterfacesAreRefusedOnceMarked) {
    CloneRealm realm;
    realm.eval(kOutcome);
    // Widget and Gadget cover both ways to write a constructor. Sub is a top-level class
    // declaration and so no property of globalThis; its instance can be recognised only through
    // Widget.prototype in its chain. Everything in made exists before the marking, so the marking
    // must also take effect for objects that are already there.
    realm.eval(R"js(
        globalThis.Widget = class Widget { constructor() { this.a = 1; } };
        globalThis.Gadget = function Gadget() { this.b = 2; };
        class Sub extends Widget {}
        globalThis.made = { widget: new Widget(), sub: new Sub(), gadget: new Gadget(),
          created: Object.create(Widget.prototype), prototype: Widget.prototype,
          error: new DOMException('m', 'AbortError'), map: new Map([[1, { a: 1 }]]), date: new Date(0),
          plain: { a: [1, 2] }, failure: new TypeError('t') };
    )js");
    EXPECT_EQ(realm.evalString("String(structuredClone(made.widget).a)"), "1")
        << "nothing is refused before the marking";
    constexpr std::string_view kSerialisable[] = {"DOMException"};
    // The list names the interfaces left cloneable. Widget and Gadget account for the minimum of
    // 2.
    EXPECT_GE(realm.clone->markPlatformInterfaces(kSerialisable), 2u);
    // Defined after the marking on purpose: a class that arrives later is not affected, so its
    // instance clones to a plain object with c set to 3.
    realm.eval("globalThis.Later = class Later { constructor() { this.c = 3; } };");
    constexpr const char* kRefused =
        "DOMException|DataCloneError: Value is not supported by structured clone";
    // Each key is tried alone and inside an array within an object, because holding a refused
    // instance must refuse the whole clone.
    for (const char* key : {"widget", "sub", "gadget", "created"}) {
        EXPECT_EQ(realm.evalString(std::string("outcome(() => structuredClone(made.") + key + "))"), kRefused)
            << key;
        EXPECT_EQ(
            realm.evalString(std::string("outcome(() => structuredClone({ list: [made.") + key + "] }))"),
            kRefused)
            << key;
    }
    // Widget.prototype has no enumerable properties of its own, since class members such as
    // constructor are not enumerable, and so it clones to an empty object.
    EXPECT_EQ(
        realm.evalString("outcome(() => JSON.stringify(structuredClone([made.prototype, made.map.get(1),"
                         " made.date.getTime(), made.plain, made.failure.message, new Later()])))"),
        R"([{},{"a":1},0,{"a":[1,2]},"t",{"c":3}])");
    // Checked apart from the list above, because JSON text would not show which class the clone
    // belongs to.
    EXPECT_EQ(realm.evalString("outcome(() => structuredClone(made.error) instanceof DOMException)"), "true");
    EXPECT_EQ(test::expectCloneError([&] { realm.clone->serializeClone(realm.eval("made.sub")); }).reason(),
              DataCloneErrorReason::UnsupportedValue);
}

TEST(StructuredCloneScript, ErrorsUseTheCurrentDomExceptionOrTheOneKeptAtInstallation) {
    CloneRealm realm;
    realm.eval(kOutcome);
    // With the global set to 1 there is nothing to construct, so the error comes from the class
    // kept at installation, with code 25. Once the global is a usable class again, the next error
    // is an instance of that one. Each result is taken inside its own catch, while the global in
    // question is still in place.
    EXPECT_EQ(realm.evalString(R"js(
        const Kept = DOMException;
        globalThis.DOMException = 1;
        let first;
        try { structuredClone(() => 0); } catch (e) { first = [e instanceof Kept, e.name, e.code].join(); }
        globalThis.DOMException = class Mine { constructor(message, name) { this.message = message; this.name = name; } };
        let second;
        try { structuredClone(Symbol()); } catch (e) { second = [e instanceof DOMException, e.name, e.message].join(); }
        first + ' ' + second
    )js"),
              "true,DataCloneError,25 true,DataCloneError,Value is not supported by structured clone");
}

// Starts from a bare runtime because the class has to exist before installGlobals runs; a
// CloneRealm already has the globals when a test receives it. The expected fields are the global's
// name, the thrown error's class and its name, so the existing class is both left in place and
// used for errors.
TEST(StructuredCloneScript, ARealmWithItsOwnDomExceptionKeepsIt) {
    auto runtime = test::newRuntime();
    test::eval(*runtime, "globalThis.DOMException = class Existing extends Error {"
                         " constructor(message, name) { super(message); this.name = name; } };");
    V8CloneTransfer clone(*runtime);
    clone.installGlobals();
    EXPECT_EQ(test::evalString(*runtime, "try { structuredClone(() => 0) } catch (e) {"
                                         " [DOMException.name, e.constructor.name, e.name].join() }"),
              "Existing,Existing,DataCloneError");
}

// Ties the embedded text to its recorded digest, so an edit to the script has to come with a new
// digest. The hash covers exactly the bytes of the view, without a terminator.
TEST(StructuredCloneScript, TheEmbeddedScriptMatchesItsDigest) {
    const std::string_view text = structuredCloneScript();
    EXPECT_EQ(os::sha256(std::as_bytes(std::span(text.data(), text.size()))), structuredCloneScriptSha256());
    // A SHA-256 digest is 32 bytes, which makes 64 characters in hexadecimal.
    EXPECT_EQ(structuredCloneScriptSha256().size(), 64u);
    EXPECT_EQ(kStructuredCloneSourceUrl, "tovarin://structured-clone.js");
}

} // namespace
} // namespace tovarin::js_runtime::v8_engine
