// Forms, tables, reflection and web storage in a real realm: the cases recorded from headless
// Chromium (tests/forms/record.mjs) and the storage connection point the host restores and
// persists through.

#include "DomCoreRealmControl.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace tovarin::dom_core {
namespace {

// Runs scripts in a freshly built realm with the DOM module registered and compares their string
// or JSON results with fixed expectations. The form, table and storage tests share this fixture,
// which owns a runtime and one realm. Recorded suites load a harness and replay case bodies
// through it, while the storage and text-input tests also collect what the module reports back.
// The viewport tests further down use a fixture of their own, because they reach the module's
// native state and publish from a second thread.
struct DomRealm {
    explicit DomRealm(bool textControls = false, DomCoreOptions domOptions = {}) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        // The constructor flag overrides whatever textControlsEnabled the passed options carry, so
        // a test that needs editable controls must pass true as the first argument.
        domOptions.textControlsEnabled = textControls;
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(domOptions)));
        js_runtime::RealmOptions options;
        options.name = "forms-test";
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(options));
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    // The source is pasted inside a JSON.stringify call, so it must be a single expression. A
    // top-level comma would become a further argument of stringify, which is why callers wrap
    // several values in an array.
    nlohmann::json json(const std::string& source) { return nlohmann::json::parse(eval("JSON.stringify(" + source + ")")); }
    // Declared before the realm, so that on destruction the realm goes first and the runtime that
    // created it goes last.
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

// A file that cannot be opened yields an empty string rather than an error. For the expectation
// files the JSON parse then throws, and for a case file the count check in the test fails.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Splits a case file into name and body pairs, kept in file order. A marker line starts a new case
// and every following line belongs to it until the next marker. For example, "//# case a", "x();",
// "//# case b" gives a with the body "x();\n" and b with an empty body.
std::vector<std::pair<std::string, std::string>> loadCases(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> cases;
    std::istringstream in(readText(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("//# case ", 0) == 0) {
            // The marker is nine characters long including its trailing space, so substr(9) leaves
            // just the name. Changing the marker means changing this number too.
            cases.emplace_back(line.substr(9), "");
        } else if (!cases.empty()) {
            cases.back().second += line + "\n";
        }
    }
    return cases;
}

// The parameter is the suite name, from which the test builds its three file names.
class RecordedCases : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordedCases, MatchChromium) {
    const std::string dir = TOVARIN_FORMS_CASES_DIR;
    const std::string suite = GetParam();
    const nlohmann::json expected = nlohmann::json::parse(readText(dir + "/expectations/" + suite + ".json"));
    // Departures hold the results that are expected to differ from the recording. This file must
    // exist and parse for every suite, even when it lists no case.
    const nlohmann::json departures =
        nlohmann::json::parse(readText(dir + "/expectations/" + suite + "-departures.json"));
    const std::string harness = readText(std::string(TOVARIN_DOM_CASES_DIR) + "/harness.js");
    const auto cases = loadCases(dir + "/" + suite + "-cases.js");
    // Stops before any script runs if cases were added or removed without updating the recording.
    // It compares counts only, so a renamed case passes here and has to be matched by name below.
    ASSERT_EQ(cases.size(), expected["cases"].size());
    // Text controls are the editable shapes of realms that enable them; constraint validation reads values through the text controls, as in a game realm.
    DomRealm realm(suite == "text-controls" || suite == "validity" || suite == "submission" ||
                   suite == "stepping");
    (void)realm.realm->evaluate(harness, "harness.js");
    (void)realm.realm->evaluate(readText(dir + "/harness.js"), "forms-harness.js");
    // Game realms carry the bundle prelude's URL; reflection resolves through it.
    (void)realm.realm->evaluate(readText(TOVARIN_URL_PRELUDE), "url.js");
    // One realm serves the whole suite, so the cases run in file order against the same global
    // object.
    for (const auto& [name, body] : cases) {
        const std::string outcome = realm.eval("__runDomCase(function () {\n" + body + "\n})");
        // A departure takes precedence over the recorded result. The name must be present in one
        // of the two files, because operator[] on a const json does not create a missing key.
        const nlohmann::json& want =
            departures["cases"].contains(name) ? departures["cases"][name] : expected["cases"][name];
        // Both sides are compared as parsed JSON, so key order and spacing in the outcome do not
        // matter. EXPECT lets the remaining cases run after a mismatch, and the name identifies
        // the one that failed.
        EXPECT_EQ(nlohmann::json::parse(outcome), want) << name;
    }
}

// Each name needs its -cases.js file, its recording and its departures file. A suite that depends
// on editable controls must also be listed in the condition that enables them in the test above.
INSTANTIATE_TEST_SUITE_P(Suites, RecordedCases,
                         ::testing::Values("aria", "forms", "media", "reflection", "storage", "tables",
                                           "submission", "text-controls", "validity", "stepping"));

// -- the native text-input session: one report per change of the focused control's situation
TEST(TextControls, TheNativeSessionReportsOnlyChanges) {
    // Declared ahead of the realm because the handler captures it by reference; it therefore
    // outlives the realm that may call the handler.
    std::vector<std::string> reports;
    DomCoreOptions options;
    // Flattens each report into one line. The keyboard and return key appear as enum numbers, so
    // reordering those enums changes the expected text, while secure, selection and text appear
    // only when set.
    options.textInputFocusHandler = [&](bool focused, const TextInputTraits& traits) {
        reports.push_back(std::string(focused ? "focused" : "blurred") + (traits.secure ? " secure" : "") +
                          " keyboard=" + std::to_string(static_cast<int>(traits.keyboard)) +
                          " return=" + std::to_string(static_cast<int>(traits.returnKey)) +
                          (traits.selection ? " selection" : "") + (traits.text ? " text" : ""));
    };
    DomRealm realm(true, std::move(options));
    (void)realm.eval("document.body.innerHTML = '<input id=p type=password value=abc><input id=o inputmode=numeric "
                     "autocomplete=\"off One-Time-Code\"><textarea id=t enterkeyhint=DONE>x</textarea><input id=e type=email>';"
                     "for (const id of ['p', 'o', 't', 'e']) globalThis[id] = document.getElementById(id);");
    (void)realm.eval("p.focus(); p.select()");
    (void)realm.eval("p.remove(); document.body.prepend(p); p.focus()");
    (void)realm.eval("o.focus()");
    (void)realm.eval("t.focus(); t.select()");
    (void)realm.eval("t.setSelectionRange(1, 1); t.setSelectionRange(0, 1)");
    (void)realm.eval("e.focus()");
    (void)realm.eval("e.type = 'password'");
    (void)realm.eval("e.blur()");
    // Eight scripts give six reports. Removing the password field and focusing it again within one
    // script ends in the same situation, so neither a blur nor a second focus is reported.
    // Focusing and selecting the textarea in one script gives a single line that already says
    // selection. Collapsing that selection and restoring it in one script gives none. Changing the
    // type of the focused email field does report, as its traits change without any focus move.
    const std::vector<std::string> want{
        "focused secure keyboard=0 return=0 text",
        "focused keyboard=3 return=0",
        "focused keyboard=0 return=2 selection text",
        "focused keyboard=1 return=0",
        "focused secure keyboard=0 return=0",
        "blurred keyboard=0 return=0",
    };
    EXPECT_EQ(reports, want);
}

// -- the storage connection point and the accounting the host's persistence relies on
constexpr std::string_view kRecorder = R"JS(
globalThis.reports = { local: [], session: [] };
globalThis.connected = __domCoreWebStorage.connect(globalThis.localText ?? '[]', (t) => reports.local.push(t),
  globalThis.sessionText ?? '[]', (t) => reports.session.push(t));
)JS";

// The snapshots are set as globals first, because the recorder script reads them while connecting.
// That script leaves the connect result in "connected" and collects each reported snapshot in
// "reports", which the tests then read.
DomRealm connected(std::string_view local = "[]", std::string_view session = "[]") {
    DomRealm realm;
    realm.realm->setGlobal("localText", js_runtime::NativeValue(std::string(local)));
    realm.realm->setGlobal("sessionText", js_runtime::NativeValue(std::string(session)));
    (void)realm.realm->evaluate(kRecorder, "connect.js");
    return realm;
}

TEST(WebStorage, RestoresSnapshotsInOrderWithoutReporting) {
    DomRealm realm = connected(R"([["b","1"],["a","2"]])", R"([["s","x"]])");
    // The key "b" stays at index 0 although "a" sorts before it, so restoring keeps the snapshot's
    // order. Both report lists stay empty, since loading a snapshot is not a change to persist.
    EXPECT_EQ(realm.json("[connected, localStorage.key(0), localStorage.a, sessionStorage.s, reports]"),
              nlohmann::json::parse(R"([true, "b", "2", "x", {"local": [], "session": []}])"));
}

TEST(WebStorage, NamedPropertiesReportTheSameSnapshotsAsMethods) {
    DomRealm realm = connected();
    (void)realm.eval("localStorage.best = 12; localStorage.setItem('name', 'p\"q'); delete localStorage.best;"
                     "sessionStorage.level = 3; Object.defineProperty(localStorage, 'd', { value: 1 });");
    // Each report is the whole area as JSON text, not a difference, so the latest one is enough to
    // restore from. Four local changes give four reports, the numbers 12 and 1 arrive as strings,
    // and the session area reports only to its own callback.
    EXPECT_EQ(realm.json("reports"), nlohmann::json::parse(R"({
        "local": ["[[\"best\",\"12\"]]", "[[\"best\",\"12\"],[\"name\",\"p\\\"q\"]]", "[[\"name\",\"p\\\"q\"]]",
                  "[[\"name\",\"p\\\"q\"],[\"d\",\"1\"]]"],
        "session": ["[[\"level\",\"3\"]]"]})"));
}

TEST(WebStorage, IneffectiveChangesReportNothing) {
    DomRealm realm = connected(R"([["a","1"]])");
    (void)realm.eval("localStorage.setItem('a', '1'); localStorage.a = 1; localStorage.removeItem('zz');"
                     "delete localStorage.zz; sessionStorage.clear();");
    // Assigning the number 1 counts as no change because it is converted to "1" before the
    // comparison with the stored value.
    EXPECT_EQ(realm.json("reports"), nlohmann::json::parse(R"({"local": [], "session": []})"));
    (void)realm.eval("localStorage.clear(); localStorage.clear();");
    // Only the first clear removes something. The second finds the area empty and stays silent,
    // leaving a single "[]" report.
    EXPECT_EQ(realm.json("reports.local"), nlohmann::json::parse(R"(["[]"])"));
}

// Each entry costs two bytes per code unit of key and value; an area holds 5,242,880 bytes.
TEST(WebStorage, QuotaCountsTwoBytesPerCodeUnit) {
    DomRealm realm = connected();
    const auto probe = [&](const std::string& script) { return realm.eval(script); };
    // A full area: key "k" (2 bytes) plus a value of 2,621,439 units.
    EXPECT_EQ(probe("localStorage.setItem('k', 'v'.repeat(2621439)); String(localStorage.length)"), "1");
    // Replacing a value in a full area works because the old value's cost is released in the same
    // calculation. Adding the new cost first would refuse this same-size write.
    EXPECT_EQ(probe("localStorage.setItem('k', 'w'.repeat(2621439)); localStorage.k[0]"), "w");
    // One unit more than the previous value makes 2,621,441 units with the key, two bytes over the
    // limit.
    EXPECT_EQ(probe("try { localStorage.setItem('k', 'v'.repeat(2621440)); 'stored' } catch (e) { e.name + ':' + e.message }"),
              "QuotaExceededError:Storage quota exceeded");
    // An empty value still costs its key, so even this two-byte entry does not fit, and the named
    // setter throws just like setItem.
    EXPECT_EQ(probe("try { localStorage.x = ''; 'stored' } catch (e) { e.name }"), "QuotaExceededError");
    // The refused writes left the stored "w" value in place and reported nothing: one entry and
    // two reports, one for each successful write.
    EXPECT_EQ(probe("String(localStorage.length) + localStorage.k[0] + reports.local.length"), "1w2");
    // Replacing a 20-unit value by a 5-unit one frees 30 bytes: exactly room for a 15-unit growth elsewhere.
    EXPECT_EQ(probe("localStorage.clear(); localStorage.setItem('kkkkkkkkkk', 'v'.repeat(20));"
                    "localStorage.setItem('f', 'v'.repeat(2621440 - 1 - 30 - 1));"
                    "let before = 'stored'; try { localStorage.setItem('g', 'v'); } catch (e) { before = e.name; }"
                    "localStorage.setItem('kkkkkkkkkk', 'v'.repeat(5)); localStorage.setItem('g', 'v'.repeat(15));"
                    "localStorage.removeItem('g');"
                    "try { localStorage.setItem('g', 'v'.repeat(16)); 'stored' } catch (e) { before + ':' + e.name }"),
              "QuotaExceededError:QuotaExceededError");
}

TEST(WebStorage, ConnectRefusesBadSnapshots) {
    struct Case {
        std::string_view local;
        bool accepted;
    };
    // The refused inputs are, in order, a repeated key, a non-array, text that is not JSON, a
    // non-string value, an entry of three items and an entry that is not an array. An empty key
    // with an empty value is a valid entry.
    const Case cases[] = {
        {R"([["a","1"],["a","2"]])", false}, {"{}", false}, {"not json", false}, {R"([["a",1]])", false},
        {R"([["a","1","2"]])", false}, {R"(["a"])", false}, {"[]", true}, {R"([["",""]])", true},
    };
    for (const Case& c : cases) {
        DomRealm realm = connected(c.local);
        // The length is 1 only for an accepted snapshot other than "[]", here the one with the
        // empty key. A refused snapshot leaves the area empty, with no entries kept from before
        // the bad one.
        EXPECT_EQ(realm.json("[connected, localStorage.length]"),
                  nlohmann::json::array({c.accepted, c.accepted && c.local != "[]" ? 1 : 0}))
            << c.local;
    }
    // An over-quota snapshot is refused like a corrupt one.
    DomRealm big = connected("[[\"k\",\"" + std::string(2621440, 'v') + "\"]]");
    // The key adds one unit to the 2,621,440 of the value, so the snapshot exceeds the limit by
    // two bytes.
    EXPECT_EQ(big.json("[connected, localStorage.length]"), nlohmann::json::parse("[false, 0]"));
    // The session snapshot's failure reaches the host.
    DomRealm realm;
    // A bad local snapshot makes connect return false, as in the loop above, whereas a bad session
    // snapshot throws. The host has to handle both outcomes.
    EXPECT_EQ(realm.eval("try { __domCoreWebStorage.connect('[]', null, '{}', null); 'connected' }"
                         " catch (e) { e.name + ':' + e.message }"),
              "TypeError:Invalid storage snapshot");
    // A repeated key is refused even when both values agree, and its message differs from the one
    // for a snapshot of the wrong overall shape.
    EXPECT_EQ(realm.eval("try { __domCoreWebStorage.connect('[]', null, '[[\"a\",\"1\"],[\"a\",\"1\"]]', null); 'connected' }"
                         " catch (e) { e.name + ':' + e.message }"),
              "TypeError:Invalid storage entry");
}

TEST(WebStorage, ConnectionPointIsPrivateAndAreasAreUncloneable) {
    DomRealm realm;
    // The name is a working global, as the connect calls show, but it is not enumerable and so
    // stays out of key listings.
    EXPECT_EQ(realm.eval("String(Object.keys(globalThis).includes('__domCoreWebStorage'))"), "false");
    EXPECT_EQ(realm.eval("try { structuredClone(localStorage); 'cloned' } catch (e) { e.name }"), "DataCloneError");
    // A proxy around a storage area is not itself a storage area, so the method rejects it as
    // receiver instead of forwarding to the target.
    EXPECT_EQ(realm.eval("try { Storage.prototype.key.call(new Proxy(localStorage, {}), 0); 'ok' } catch (e) { e.message }"),
              "Illegal invocation");
}


// -- the viewport the host applies, published through the real port from another thread
namespace viewport {

struct ViewportRealm {
    explicit ViewportRealm(DomCoreOptions options) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
        realm = runtime->createRealm(js_runtime::RealmOptions{});
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    // Looks up the module's per-realm state through its slot, giving the tests the same port
    // object that a host would publish through.
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    // The host publishes from its own thread; the owner applies at its next drain.
    void publishFromHost(const ViewportState& state) {
        const ViewportPort port = dom().viewportPort();
        js_runtime::CompletionPostOutcome outcome{};
        // The port is fetched on the owner's thread and only publish runs on the other one.
        // Joining before the outcome is read avoids a data race and guarantees that the state is
        // posted before the drain looks for it.
        std::thread([&] { outcome = port.publish(state); }).join();
        // A fatal assertion returns from this helper only, so the calling test continues with the
        // old viewport if posting failed.
        ASSERT_EQ(outcome, js_runtime::CompletionPostOutcome::Posted);
        (void)realm->drainMailbox();
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

// Everything but the size keeps its default, so a test changes just the fields it is about.
ViewportState sized(std::uint32_t width, std::uint32_t height) {
    ViewportState state;
    state.width = width;
    state.height = height;
    return state;
}

TEST(Viewport, ScreenAndMediaQueriesFollowTheHostViewport) {
    DomCoreOptions options;
    options.initialViewport = sized(800, 600);
    ViewportRealm realm(std::move(options));
    (void)realm.eval(R"JS(
globalThis.log = [];
globalThis.wide = matchMedia('(min-width: 800px) and (orientation: landscape)');
wide.addEventListener('change', (e) => log.push('media:' + e.matches + ':' + e.media));
screen.orientation.onchange = () => log.push('orientation:' + screen.orientation.type);
if (typeof addEventListener === 'function') {
  addEventListener('resize', () => log.push('resize:' + innerWidth + 'x' + innerHeight));
  addEventListener('tovarinshelluichange', () => log.push('shell'));
}
)JS");
    // 'only screen' and the empty list match, as the recorded media suite has them.
    EXPECT_EQ(realm.eval("[screen.width, screen.height, screen.orientation.type, screen.orientation.angle, wide.matches,"
                         " matchMedia('only screen').matches, matchMedia('').matches, matchMedia('(pointer: fine)').matches].join()"),
              "800,600,landscape-primary,0,true,true,true,true");
    realm.publishFromHost(sized(600, 800));
    // At 600 by 800 both halves of the query fail: the width is below 800 and the orientation is
    // now portrait.
    EXPECT_EQ(realm.eval("[screen.width, screen.orientation.type, screen.orientation.angle, wide.matches].join()"),
              "600,portrait-primary,90,false");
    // The window events are logged only where the realm has a global addEventListener, so the
    // expected log depends on the same check that the setup script made.
    const std::string withWindowEvents = realm.eval("typeof addEventListener");
    if (withWindowEvents == "function") {
        // The order is part of the expectation: resize first, then the media query, the
        // orientation and the shell event. The resize handler already reads the new inner size, so
        // the state is updated before events fire.
        EXPECT_EQ(realm.eval("log.join('|')"),
                  "resize:600x800|media:false:(min-width: 800px) and (orientation: landscape)|orientation:portrait-primary|shell");
    } else {
        EXPECT_EQ(realm.eval("log.join('|')"),
                  "media:false:(min-width: 800px) and (orientation: landscape)|orientation:portrait-primary");
    }
    // The same viewport again raises nothing.
    (void)realm.eval("log.length = 0");
    realm.publishFromHost(sized(600, 800));
    EXPECT_EQ(realm.eval("String(log.length)"), "0");
    // A touch host: hover none matches, a fine pointer does not.
    ViewportState touch = sized(600, 800);
    // The size matches the viewport already applied, so the touch point count is the only input
    // that changes the query results.
    touch.maxTouchPoints = 5;
    realm.publishFromHost(touch);
    EXPECT_EQ(realm.eval("[matchMedia('(hover: none)').matches, matchMedia('(pointer: fine)').matches,"
                         " matchMedia('(any-pointer: coarse)').matches].join()"),
              "true,false,true");
}

TEST(Viewport, ShellRegionsAndOffsets) {
    DomCoreOptions options;
    options.initialViewport = sized(800, 600);
    ViewportRealm realm(std::move(options));
    // With no regions a rectangle that fits needs no shift. The second one would end at 750 + 100
    // = 850, beyond the 800 width, so there is no placement and the result is null.
    EXPECT_EQ(realm.eval("JSON.stringify([__tovarinShellUi.version, __tovarinShellUi.regions,"
                         " __tovarinShellUi.offset({x: 10, y: 10, width: 100, height: 40}),"
                         " __tovarinShellUi.offset({x: 750, y: 10, width: 100, height: 40})])"),
              R"([1,[],{"x":0,"y":0},null])");
    ViewportState state = sized(800, 600);
    state.shellUiRegions.push_back(ShellUiRegion{0, 0, 200, 50});
    state.keyboardInsets.bottom = 0;
    realm.publishFromHost(state);
    // The region covers the top 50 pixels. Moving the rectangle down by 48 puts its top at 58,
    // eight pixels below the region, while going up would leave the viewport and gives null.
    EXPECT_EQ(realm.eval("JSON.stringify([__tovarinShellUi.regions.length, Object.isFrozen(__tovarinShellUi.regions[0]),"
                         " __tovarinShellUi.offset({x: 10, y: 10, width: 100, height: 40}),"
                         " __tovarinShellUi.offset({x: 10, y: 10, width: 100, height: 40}, 'up')])"),
              R"([1,true,{"x":0,"y":48},null])");
    // A negative width is an invalid argument and throws, unlike a valid rectangle with no room,
    // which returns null.
    EXPECT_EQ(realm.eval("try { __tovarinShellUi.offset({x: 0, y: 0, width: -1, height: 1}); 'placed' } catch (e) { e.message }"),
              "Invalid shell UI placement");
}

} // namespace viewport

} // namespace
} // namespace tovarin::dom_core
