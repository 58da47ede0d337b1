// The Chromium-recorded suites of this folder (selectors, window, components, traversal, XPath),
// run in a real realm: each suite's cases in order in one realm, as the recorder runs them in one
// page, with each suite's departures replacing the recorded outcome of their cases.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovarin::dom_core {
namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

struct SuiteRealm {
    explicit SuiteRealm(std::string documentUrl = "https://game.test/index.html") {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        DomCoreOptions options;
        options.documentBaseURI = std::move(documentUrl);
        // The window the recorder's headless Chromium had.
        options.initialViewport.width = 800;
        options.initialViewport.height = 600;
        options.decodedImageBudgetBytes = 32u << 20; // what a game realm gets by default
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "dom-suite";
        realmOptions.animationFrames = true;
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(realmOptions));
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "https://game.test/t.js")); }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

std::vector<std::pair<std::string, std::string>> loadCases(const std::filesystem::path& file) {
    std::vector<std::pair<std::string, std::string>> cases;
    std::istringstream in(readText(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("//# case ", 0) == 0) {
            cases.emplace_back(line.substr(9), "");
        } else if (!cases.empty()) {
            cases.back().second += line + "\n";
        }
    }
    return cases;
}

class DomSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(DomSuite, MatchesChromium) {
    const std::filesystem::path dir = TOVARIN_DOM_SUITES_DIR;
    const std::string suite = GetParam();
    const nlohmann::json expected = nlohmann::json::parse(readText(dir / "expectations" / (suite + ".json")))["cases"];
    nlohmann::json departures = nlohmann::json::object();
    if (std::filesystem::exists(dir / "expectations" / (suite + "-departures.json"))) {
        departures = nlohmann::json::parse(readText(dir / "expectations" / (suite + "-departures.json")))["cases"];
    }
    const auto cases = loadCases(dir / (suite + ".cases.js"));
    ASSERT_EQ(cases.size(), expected.size());
    SuiteRealm realm;
    (void)realm.realm->evaluate(readText(dir / "harness.js"), "harness.js");
    for (const auto& [name, body] : cases) {
        const std::string outcome = realm.realm->toString(
            realm.realm->evaluate("__runSuiteCase(function () {\n" + body + "\n})", "https://game.test/" + name + ".js"));
        const nlohmann::json& want = departures.contains(name) ? departures[name] : expected[name];
        EXPECT_EQ(nlohmann::json::parse(outcome), want) << suite << ": " << name;
    }
}

std::vector<std::string> suiteNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TOVARIN_DOM_SUITES_DIR)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".cases.js";
        if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(file.substr(0, file.size() - suffix.size()));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Errors of classic scripts run by the host reach the window as error events; the hook answers
// whether a handler cancelled the event.
TEST(DomWindowHooks, ReportClassicErrorDispatchesAnErrorEvent) {
    SuiteRealm realm;
    (void)realm.eval("globalThis.seen = []; addEventListener('error', (e) => {"
                     " seen.push([e.message, e.filename, e.lineno, e.colno, e.error, e.isTrusted].join('|'));"
                     " if (e.message === 'cancel me') e.preventDefault(); });");
    using js_runtime::NativeValue;
    const std::vector<NativeValue> kept{NativeValue("Uncaught Error: a"), NativeValue("https://game.test/a.js"),
                                        NativeValue(3.0), NativeValue(4.0), NativeValue(7.0)};
    EXPECT_FALSE(realm.realm->toBoolean(realm.dom().callHook("reportClassicError", kept)));
    const std::vector<NativeValue> cancelled{NativeValue("cancel me"), NativeValue("b.js"), NativeValue(1.0),
                                             NativeValue(2.0), NativeValue()};
    EXPECT_TRUE(realm.realm->toBoolean(realm.dom().callHook("reportClassicError", cancelled)));
    EXPECT_EQ(realm.eval("seen.join(';')"), "Uncaught Error: a|https://game.test/a.js|3|4|7|true;cancel me|b.js|1|2||true");
}

// The document URL's fragment names the :target element once: an id anywhere wins over an anchor
// name, the percent-decoded fragment is tried next, and text directives name nothing.
TEST(DomWindowHooks, InitialFragmentTarget) {
    struct Row {
        const char* url;
        const char* expected;
    };
    const Row rows[] = {
        {"https://game.test/index.html#x", "div#x"},
        {"https://game.test/index.html#", ""},
        {"https://game.test/index.html#:~:text=x", ""},
        {"https://game.test/index.html#y:~:text=x", "a#y"},
        {"https://game.test/index.html#caf%C3%A9", "p#accented"},
        {"https://game.test/index.html#%FF", ""},
        {"https://game.test/index.html", ""},
    };
    for (const Row& row : rows) {
        SuiteRealm realm(row.url);
        (void)realm.eval("document.body.innerHTML = '<a name=\"x\"></a><div id=\"x\"></div><a id=\"y\"></a><p id=\"caf\u00e9\"></p>';");
        (void)realm.dom().callHook("resolveInitialFragment", {});
        const std::string describe = "Array.from(document.querySelectorAll(':target'), (e) => e.localName + '#' + "
                                     "(e.id === 'caf\\u00e9' ? 'accented' : e.id)).join(',')";
        EXPECT_EQ(realm.eval(describe), row.expected) << row.url;
        // A second resolution after the tree changed keeps the first answer.
        (void)realm.eval("const late = document.createElement('b'); late.id = 'x'; document.body.prepend(late);");
        (void)realm.dom().callHook("resolveInitialFragment", {});
        EXPECT_EQ(realm.eval(describe), row.expected) << row.url;
    }
}

// The inline-size cap holds only for inline script text: a fetched script (a bundle chunk) runs
// whatever its size, in insertion order for ordered scripts, and fires load; a failed fetch fires
// error and runs nothing.
TEST(DomScriptElements, FetchedScriptsHaveNoSizeCapAndRunInOrder) {
    SuiteRealm realm;
    (void)realm.eval(R"(
      globalThis.ran = [];
      globalThis.fetchLog = [];
      globalThis.resolvers = {};
      globalThis.chunkFetch = (url) => {
        fetchLog.push(String(url));
        if (String(url).endsWith('missing.js')) return Promise.resolve({ ok: false, text: () => Promise.resolve('') });
        return new Promise((resolve) => { resolvers[String(url).split('/').pop()] = () => resolve({ ok: true,
          text: () => Promise.resolve('ran.push("' + String(url).split('/').pop() + '");/*' + 'x'.repeat(70000) + '*/') }); });
      };
    )");
    using js_runtime::NativeValue;
    const std::vector<NativeValue> fetch{NativeValue(realm.realm->evaluate("chunkFetch", "t.js"))};
    (void)realm.dom().callHook("captureWebFontFetch", fetch);
    (void)realm.eval(R"(
      globalThis.events = [];
      for (const name of ['a.js', 'b.js', 'missing.js']) {
        const s = document.createElement('script');
        s.async = false;
        s.src = name;
        s.onload = () => events.push('load ' + name);
        s.onerror = () => events.push('error ' + name);
        document.body.appendChild(s);
      }
    )");
    realm.realm->drainMicrotasks();
    EXPECT_EQ(realm.eval("fetchLog.join(',')"), "https://game.test/a.js,https://game.test/b.js,https://game.test/missing.js");
    (void)realm.eval("resolvers['b.js']()");
    realm.realm->drainMicrotasks();
    // b.js waits for a.js, which comes before it in insertion order
    EXPECT_EQ(realm.eval("ran.join(',')"), "");
    (void)realm.eval("resolvers['a.js']()");
    realm.realm->drainMicrotasks();
    EXPECT_EQ(realm.eval("ran.join(',')"), "a.js,b.js");
    EXPECT_EQ(realm.eval("events.join(',')"), "load a.js,load b.js,error missing.js");
    // The same text inline is not run.
    (void)realm.eval("const inline = document.createElement('script'); inline.textContent = 'ran.push(\"inline\");/*' + 'x'.repeat(70000) + '*/';"
                     "document.body.appendChild(inline);");
    EXPECT_EQ(realm.eval("ran.join(',')"), "a.js,b.js");
}

// Hostile depth: serializers, :has(), XPath and XML parsing stay off the call stack; a range whose
// boundaries nest too deeply to copy is refused before anything changes.
TEST(DomDeepTrees, SerializersQueriesAndParsersStayBounded) {
    SuiteRealm realm;
    EXPECT_EQ(realm.eval(R"(
      const root = document.createElement('div');
      let node = root;
      for (let i = 0; i < 20000; i++) node = node.appendChild(document.createElement('b'));
      node.appendChild(document.createTextNode('leaf'));
      document.body.appendChild(root);
      const range = document.createRange();
      range.setStart(node.firstChild, 1);
      range.setEnd(root, 1);
      let refused = '';
      try { range.extractContents(); } catch (e) { refused = e.name; }
      const parsed = new DOMParser().parseFromString('<a>'.repeat(20000), 'application/xml');
      [root.innerHTML.length, new XMLSerializer().serializeToString(root).length - 'xmlns="http://www.w3.org/1999/xhtml" '.length - 11,
       document.querySelectorAll('div:has(b b)').length, document.evaluate('count(//b)', root, null, 1, null).numberValue,
       refused, node.textContent, parsed.getElementsByTagName('a').length].join(',');
    )"), "140004,140004,1,20000,NotSupportedError,leaf,5000");
}

// Delivery runs in one microtask in observer creation order, whatever order the records came in;
// a callback that throws is reported and the next observer is still called; transient observers
// end at delivery.
TEST(DomMutationObservers, DeliveryOrderErrorsAndTransients) {
    SuiteRealm realm;
    (void)realm.eval(R"(
      globalThis.log = [];
      addEventListener('error', (e) => { log.push('error ' + e.error.message); e.preventDefault(); });
      const first = document.createElement('div');
      const second = document.createElement('div');
      const child = second.appendChild(document.createElement('span'));
      const a = new MutationObserver((records) => { log.push('A ' + records.length); throw new Error('from A'); });
      const b = new MutationObserver((records, observer) => log.push('B ' + records.map((r) => r.type).join('+') + ' ' + (observer === b)));
      b.observe(second, { attributes: true, subtree: true, childList: true });
      a.observe(first, { attributes: true });
      second.setAttribute('x', '1');
      first.setAttribute('y', '1');
      second.removeChild(child);
      child.setAttribute('z', '1');
      log.push('queued');
      globalThis.later = () => { child.setAttribute('w', '1'); };
    )");
    realm.realm->drainMicrotasks();
    EXPECT_EQ(realm.eval("log.join(',')"), "queued,A 1,error from A,B attributes+childList+attributes true");
    // After delivery the transient registration on the removed child is gone.
    (void)realm.eval("log.length = 0; later();");
    realm.realm->drainMicrotasks();
    EXPECT_EQ(realm.eval("log.join(',')"), "");
}

INSTANTIATE_TEST_SUITE_P(Recorded, DomSuite, ::testing::ValuesIn(suiteNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace tovarin::dom_core
