// The DOM script's style side in a real realm over the linked style engine: the natives, the
// passes each mutation pattern runs (read from the engine's own counters), CSSOM beside Chromium.

#include "DomCoreRealmControl.h"
#include "Style/StyleNatives.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <set>
#include <tuple>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace ui_web::style_engine {
// While set, every pass of the style engine builds its stylist from every sheet.
extern std::atomic<bool> buildStylistsForTesting;
} // namespace ui_web::style_engine

namespace tovarin::dom_core {
namespace {

struct StyleRealm {
    explicit StyleRealm(DomCoreOptions options = {}) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "style-test";
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(realmOptions));
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    void flush() { (void)dom().callHook("flushLayout", {}); }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

// A bootstrap object over a fresh record, published as the global `probe` (the DOM script is not
// involved), so the natives are called as the script would call them.
js_runtime::ValueHandle probeBootstrap(StyleRealm& realm, std::shared_ptr<detail::RealmControl>& control) {
    control = std::make_shared<detail::RealmControl>();
    control->realm = realm.realm.get();
    control->generation = realm.realm->generation();
    control->displayListStorage = std::make_shared<std::vector<double>>(detail::displayListDoubles(*control), 0.0);
    control->displayListBuffer = realm.realm->createExternalArrayBuffer(
        std::make_shared<detail::DisplayListBufferBacking>(control->displayListStorage));
    detail::makeTextBuffers(*realm.realm, *control);
    const js_runtime::ValueHandle bootstrap =
        detail::buildBootstrap(*realm.realm, DomCoreOptions{}, control, web_events::webEventsInternals(*realm.realm));
    realm.realm->setGlobal("probe", bootstrap);
    return bootstrap;
}

// Collects what the style engine writes to the standard error stream while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
    }
    ~StderrCapture() { restore(); }
    std::string take() {
        std::fflush(stderr);
        std::string out;
        std::rewind(file_);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
        // Start over for the next step.
        restore();
        file_ = std::tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
        return out;
    }

private:
    void restore() {
        if (file_ == nullptr) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::fclose(file_);
        file_ = nullptr;
    }
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// The engine's traffic lines: one per full or delta computation ("delta=true|false outcome=...").
std::vector<std::string> trafficLines(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[style-diff] client=", 0) == 0 && line.find(" outcome=") != std::string::npos) {
            const auto delta = line.find(" delta=");
            const auto outcome = line.find(" outcome=");
            lines.push_back(line.substr(delta + 7, line.find(' ', delta + 1) - delta - 7) + ":" +
                            line.substr(outcome + 9, line.find(' ', outcome + 1) - outcome - 9));
        }
    }
    return lines;
}

// The payload sizes of the logged computations (bytes).
std::vector<long> responseBytes(const std::string& log) {
    std::vector<long> sizes;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" response_bytes=");
        if (line.rfind("[style-diff] client=", 0) == 0 && at != std::string::npos) sizes.push_back(std::stol(line.substr(at + 16)));
    }
    return sizes;
}

// The elements the engine restyled in each pass it logged ("restyled=N").
std::vector<int> restyledCounts(const std::string& log) {
    std::vector<int> counts;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" restyled=");
        if (line.rfind("[style-diff] client=", 0) == 0 && at != std::string::npos) counts.push_back(std::stoi(line.substr(at + 10)));
    }
    return counts;
}

// The selectors each accepted delta ran against elements ("selectors_tested=N").
std::vector<long> selectorsTested(const std::string& log) {
    std::vector<long> counts;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" selectors_tested=");
        if (line.rfind("[style-diff] client=", 0) == 0 && at != std::string::npos)
            counts.push_back(std::stol(line.substr(at + 18)));
    }
    return counts;
}

TEST(StyleNatives, ResolveUndisplayedRefusesBadNumbersWithoutTheEngine) {
    StyleRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, control);
    EXPECT_EQ(realm.eval("String(probe.styleResolveUndisplayed(1, 1, 0))"), "null");
    EXPECT_EQ(realm.eval("String(probe.styleResolveUndisplayed(1, 1.5, 3))"), "null");
    EXPECT_EQ(realm.eval("String(probe.styleResolveUndisplayed(1, 1, 2 ** 53))"), "null");
    // A client the engine does not know has no answer either.
    EXPECT_EQ(realm.eval("String(probe.styleResolveUndisplayed(987654, 1, 1))"), "null");
    EXPECT_EQ(realm.eval("try { probe.styleResolveUndisplayed(1, 1); 'no' } catch (e) { e.name + ': ' + e.message }"),
              "TypeError: styleResolveUndisplayed requires three numbers");
    EXPECT_EQ(realm.eval("try { probe.styleCompute('{}'); 'no' } catch (e) { e.name + ': ' + e.message }"),
              "TypeError: styleCompute requires a request string and a timestamp");
    EXPECT_EQ(realm.eval("try { probe.styleClientChanged('5'); 'no' } catch (e) { e.name }"), "TypeError");
}

TEST(StyleNatives, PropertyNamesAreTheRowColumns) {
    StyleRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, control);
    EXPECT_EQ(realm.eval("const n = JSON.parse(probe.stylePropertyNames()); "
                         "[n.length, n[0], n[125], n[134], n[135], n[136], n[137], n[143], n.filter((x) => x "
                         "=== 'visibility').length].join()"),
              "211,display,visibility,visibility,direction,vertical-align,list-style-type,scale,2");
}

// A full request for `count` elements whose inline styles make the payload about `count` rows long:
// its JSON, and a script that makes its node records (`slots` and `strings`, as the engine reads
// them) and calls `probe.styleCompute` with them.
std::string bigRequest(std::uint64_t client) {
    return nlohmann::json{
        {"viewportWidth", 800}, {"viewportHeight", 600}, {"devicePixelRatio", 1}, {"client", client}}
        .dump();
}
constexpr const char* kComputeWithRecords =
    "function computeWithRecords(head, count, timestamp) {"
    "  const slots = new Float64Array(count * 14); let strings = 'div\\0';"
    "  for (let i = 0; i < count; i++) {"
    "    slots.set([0, i === 0 ? -1 : 0, 0, i + 1, 0, -1, -1, i + 1, -1, 0, 0, 0, 0, 0], i * 14);"
    "    strings += 'width: ' + i + 'px\\0';"
    "  }"
    "  return probe.styleCompute(head, timestamp, slots, slots.length, strings);"
    "}";

TEST(StyleNatives, ComputeGrowsItsBufferAndSurvivesALostTicket) {
    StyleRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, control);
    realm.eval(kComputeWithRecords);
    realm.realm->setGlobal("head", realm.realm->createString(bigRequest(0)));
    const std::string first = realm.eval(
        "const r = computeWithRecords(head, 400, 0); const s = probe.styleCompute.deliveryStats(); "
        "[r.length > 65536, JSON.parse(r).rows.length, s.computeCalls, s.completionCalls, s.retries, "
        "s.capacity === r.length].join()");
    EXPECT_EQ(first, "true,400,1,1,0,true");
    // The lost-ticket path: the completion passes a null ticket, the request is computed again and
    // now fits the grown buffer.
    detail::failNextStyleCompletionForTest();
    EXPECT_EQ(
        realm.eval(
            "const r2 = computeWithRecords(head, 500, 0); const t = probe.styleCompute.deliveryStats(); "
            "[JSON.parse(r2).rows.length, t.computeCalls, t.completionCalls, t.retries, t.capacity === "
            "r2.length].join()"),
        "500,3,2,1,true");
    EXPECT_EQ(realm.eval("try { probe.styleCompute('{', 0); 'no' } catch (e) { e.name + ': ' + e.message }"),
              "Error: DOM style computation failed");
}

TEST(StyleNatives, ClientChangesReleaseThePreviousClient) {
    StyleRealm realm;
    std::shared_ptr<detail::RealmControl> control;
    (void)probeBootstrap(realm, control);
    realm.eval(kComputeWithRecords);
    realm.realm->setGlobal("small", realm.realm->createString(bigRequest(0)));
    const std::string client = realm.eval("String(JSON.parse(computeWithRecords(small, 2, 0)).client)");
    realm.realm->setGlobal("again", realm.realm->createString(bigRequest(std::stoull(client))));
    // Known to the engine: the same client answers.
    EXPECT_EQ(realm.eval("String(JSON.parse(computeWithRecords(again, 2, 0)).client)"), client);
    realm.eval("probe.styleClientChanged(" + client + "); probe.styleClientChanged(" + client + ")");
    EXPECT_EQ(realm.eval("String(JSON.parse(computeWithRecords(again, 2, 1)).client)"), client);
    EXPECT_EQ(control->styleClient, std::stoull(client));
    realm.eval("probe.styleClientChanged(0)");
    EXPECT_EQ(control->styleClient, 0u);
    // Released: the next request naming it is answered for a new client.
    EXPECT_NE(realm.eval("String(JSON.parse(computeWithRecords(again, 2, 2)).client)"), client);
}

// One mutation pattern: the script, then the engine passes it must cause ("false:computed" is a
// full pass, "true:computed" a delta), then an expression checked after the flush.
struct PassStep {
    const char* name;
    const char* script;
    std::vector<std::string> passes;
    const char* check;
    const char* expected;
};

TEST(StylePasses, EachMutationPatternRunsItsPass) {
    DomCoreOptions options;
    options.styleDiffLog = true;
    StyleRealm realm(std::move(options));
    realm.eval(R"(
      const sheet = document.createElement('style');
      sheet.textContent = '.on { color: rgb(255, 0, 0) } .root-on div { color: rgb(0, 0, 255) } [data-k] { width: 7px }' +
        ' @keyframes pulse { from { opacity: 0 } to { opacity: 1 } } .anim { animation: pulse 1s linear infinite }';
      document.head.appendChild(sheet);
      var d = [];
      for (let i = 0; i < 20; i++) d.push(document.body.appendChild(document.createElement('div')));
      d[6].textContent = 'score 0';
      var cs = (i) => getComputedStyle(d[i]);
    )");
    const std::vector<PassStep> steps = {
        {"first frame", "", {"false:computed"}, "cs(0).color", "rgb(0, 0, 0)"},
        {"nothing changed", "", {}, "cs(0).display", "block"},
        {"class on one element",
         "d[3].classList.add('on')",
         {"true:computed"},
         "cs(3).color",
         "rgb(255, 0, 0)"},
        {"two elements, one delta",
         "d[1].id = 'x'; d[2].setAttribute('data-k', '1')",
         {"true:computed"},
         "cs(2).width",
         "7px"},
        {"inline style",
         "d[4].style.color = 'rgb(0, 128, 0)'",
         {"true:computed"},
         "cs(4).color",
         "rgb(0, 128, 0)"},
        {"a text update keeps the tree's shape",
         "d[6].textContent = 'score 1'; d[6].textContent = 'score 2'",
         {},
         "cs(6).display",
         "block"},
        {"text again, nothing else", "d[6].firstChild.data = 'score 3'", {}, "cs(6).display", "block"},
        {"an element gains a child, a tree delta",
         "d[9].appendChild(document.createElement('b'))",
         {"true:computed"},
         "getComputedStyle(d[9].firstChild).fontWeight",
         "700"},
        {"an element added",
         "d.push(document.body.appendChild(document.createElement('div')))",
         {"true:computed"},
         "cs(20).display",
         "block"},
        {"deltas stay open after the tree changed",
         "d[3].classList.remove('on')",
         {"true:computed"},
         "cs(3).color",
         "rgb(0, 0, 0)"},
        {"a new sheet is a delta that carries the sheets",
         "document.head.appendChild(document.createElement('style'))",
         {"true:computed"},
         "cs(3).color",
         "rgb(0, 0, 0)"},
        {"class on the root, a delta too",
         "document.documentElement.className = 'root-on'",
         {"true:computed"},
         "cs(7).color",
         "rgb(0, 0, 255)"},
        {"an animation starts", "d[5].className = 'anim'", {"true:computed"}, "cs(5).animationName", "pulse"},
    };
    StderrCapture capture;
    long firstFull = 0;
    for (const PassStep& step : steps) {
        realm.eval(step.script);
        realm.flush();
        const std::string log = capture.take();
        EXPECT_EQ(trafficLines(log), step.passes) << step.name << "\n" << log;
        const std::vector<long> sizes = responseBytes(log);
        if (firstFull == 0 && !sizes.empty()) firstFull = sizes[0];
        // A tree delta sends only the new element's row (the first full pass sends each of its
        // distinct rows once, the repeats as references).
        if (std::string(step.name) == "an element added") {
            ASSERT_EQ(sizes.size(), 1u);
            EXPECT_LT(sizes[0] * 2, firstFull);
        }
        EXPECT_EQ(realm.eval(step.check), step.expected) << step.name;
        // The query itself found styles current: no further pass.
        EXPECT_EQ(trafficLines(capture.take()), std::vector<std::string>{}) << step.name;
    }
    // While the animation runs, frames without changes are time-only: no full or delta pass, and the
    // animated value moves with the frame time.
    const std::string before = realm.eval("cs(5).opacity");
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    realm.flush();
    const std::string after = realm.eval("cs(5).opacity");
    EXPECT_EQ(trafficLines(capture.take()), std::vector<std::string>{});
    EXPECT_NE(before, after);
}

// Snapshots are on by default; with invalidation switched off the client leaves them out of its
// requests, so flushes keep working with full passes.
TEST(StylePasses, SnapshotsWithoutInvalidationStillCompute) {
    DomCoreOptions options;
    options.styleInvalidation = false;
    options.styleSnapshots = true;
    options.styleDiffLog = true;
    StyleRealm realm(std::move(options));
    realm.eval("var e = document.body.appendChild(document.createElement('div'));");
    StderrCapture capture;
    realm.flush();
    realm.eval("e.style.color = 'rgb(4, 5, 6)'");
    realm.flush();
    EXPECT_EQ(realm.eval("getComputedStyle(e).color"), "rgb(4, 5, 6)");
    const std::string log = capture.take();
    EXPECT_EQ(log.find("snapshots with invalidation off"), std::string::npos) << log;
    EXPECT_EQ(trafficLines(log), (std::vector<std::string>{"false:computed", "false:computed"}));
}

TEST(StylePasses, KnobsOffStillComputeWithFullPassesOnly) {
    DomCoreOptions options;
    options.styleDiffLog = true;
    options.styleDelta = false;
    StyleRealm realm(std::move(options));
    realm.eval("var e = document.body.appendChild(document.createElement('div'));");
    StderrCapture capture;
    realm.flush();
    realm.eval("e.style.color = 'rgb(7, 8, 9)'");
    realm.flush();
    EXPECT_EQ(trafficLines(capture.take()), (std::vector<std::string>{"false:computed", "false:computed"}));
    EXPECT_EQ(realm.eval("getComputedStyle(e).color"), "rgb(7, 8, 9)");
}

TEST(StylePasses, RootClassToggleRestylesEveryElementAndALeafIsADelta) {
    DomCoreOptions options;
    options.styleDiffLog = true;
    StyleRealm realm(std::move(options));
    realm.eval(R"(
      const sheet = document.createElement('style');
      sheet.textContent = '.dark div { color: rgb(1, 2, 3) } .hot { color: rgb(9, 9, 9) }';
      document.head.appendChild(sheet);
      var d = [];
      for (let i = 0; i < 50; i++) d.push(document.body.appendChild(document.createElement('div')));
    )");
    StderrCapture capture;
    realm.flush();
    (void)capture.take();
    realm.eval("d[10].className = 'hot'");
    realm.flush();
    // A delta pass: it sends one element, restyles it alone and runs no full pass.
    const std::string leaf = capture.take();
    EXPECT_EQ(trafficLines(leaf), std::vector<std::string>{"true:computed"});
    EXPECT_EQ(restyledCounts(leaf), std::vector<int>{1});
    realm.eval("document.documentElement.classList.add('dark')");
    realm.flush();
    const std::vector<int> counts = restyledCounts(capture.take());
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_GE(counts[0], 50);
    EXPECT_EQ(realm.eval("getComputedStyle(d[49]).color"), "rgb(1, 2, 3)");
}

// On a page of 2,000 elements a change restyles what its selectors and inheritance reach, in one
// delta pass: never the page (a full restyle counts every element).
TEST(StylePasses, ChangesRestyleOnlyWhatTheyReach) {
    DomCoreOptions options;
    options.styleDiffLog = true;
    StyleRealm realm(std::move(options));
    realm.eval(R"(
      const sheet = document.createElement('style');
      sheet.textContent = '.row { color: rgb(1, 1, 1) } .row:nth-child(2n) { margin-left: 1px } .hot { color: rgb(9, 0, 0) } ' +
        '.dark .badge { border-top: 1px solid } .dark .row > .badge { color: rgb(2, 2, 2) } .wide .row:first-child { width: 5px }';
      document.head.appendChild(sheet);
      var rows = [];
      for (let i = 0; i < 400; i++) {
        const row = document.body.appendChild(document.createElement('div'));
        row.className = 'row';
        for (let k = 0; k < 4; k++) row.appendChild(document.createElement('span')).textContent = 'x';
        rows.push(row);
      }
      for (let i = 0; i < 5; i++) rows[i * 80].lastChild.className = 'badge';
    )");
    StderrCapture capture;
    realm.flush();
    (void)capture.take();
    struct Case {
        const char* name;
        const char* change;
        int most;
    };
    const Case cases[] = {
        {"a leaf's class", "rows[7].children[1].className = 'hot'", 1},
        {"a row's class its children inherit", "rows[9].classList.add('hot')", 5},
        {"a row's inline colour", "rows[11].style.color = 'rgb(3, 4, 5)'", 5},
        {"a root class that rules read on five badges", "document.documentElement.classList.add('dark')", 5},
        {"a body class that one rule reads on rows", "document.body.classList.add('wide')", 400},
        {"the root class removed", "document.documentElement.classList.remove('dark')", 5},
    };
    for (const Case& c : cases) {
        realm.eval(c.change);
        realm.flush();
        const std::string log = capture.take();
        EXPECT_EQ(trafficLines(log), std::vector<std::string>{"true:computed"}) << c.name;
        const std::vector<int> counts = restyledCounts(log);
        ASSERT_EQ(counts.size(), 1u) << c.name << "\n" << log;
        EXPECT_GE(counts[0], 1) << c.name;
        EXPECT_LE(counts[0], c.most) << c.name;
    }
}

// The pointer moving between rows of a 400-row table with `tr:hover td`: one delta pass that
// restyles the rows whose hover changed and the cells their rule reaches, never the table.
// A mouse move onto the element `target` (a script expression) at 5,5 of the viewport.
void moveMouseTo(StyleRealm& realm, const std::string& target, double timestamp) {
    const js_runtime::NativeValue arguments[] = {
        js_runtime::NativeValue(realm.realm->evaluate(target, "target.js")),
        "mousemove",
        0.0,
        0.0,
        5.0,
        5.0,
        0.0,
        0.0,
        0,
        0.0,
        false,
        false,
        false,
        false,
        timestamp,
        0,
        js_runtime::NativeValue()};
    (void)realm.dom().callHook("dispatchMouse", arguments);
}

TEST(StylePasses, AHoverMoveRestylesOnlyTheRowsItLeavesAndEnters) {
    DomCoreOptions options;
    options.styleDiffLog = true;
    StyleRealm realm(std::move(options));
    realm.eval(R"(
      const sheet = document.createElement('style');
      sheet.textContent = 'td { color: rgb(0, 0, 0) } tr:hover td { color: rgb(200, 0, 0) }';
      document.head.appendChild(sheet);
      const table = document.body.appendChild(document.createElement('table'));
      var rows = [];
      for (let i = 0; i < 400; i++) {
        const row = table.appendChild(document.createElement('tr'));
        for (let k = 0; k < 4; k++) row.appendChild(document.createElement('td')).textContent = 'x';
        rows.push(row);
      }
    )");
    StderrCapture capture;
    realm.flush();
    (void)capture.take();
    double timestamp = 10;
    const auto hoverCell = [&](int row) {
        moveMouseTo(realm, "rows[" + std::to_string(row) + "].firstChild", timestamp += 10);
    };
    const struct {
        const char* name;
        int row;
        int most; // elements restyled
    } cases[] = {
        // The root, body and table gain :hover too, and the engine invalidates `td` under each
        // element whose :hover changed, whatever its type: every cell once.
        {"the first hover: the chain from the root", 3, 1610},
        {"to another row: the two rows and their cells", 9, 10},
        {"within the row", 9, 0},
    };
    for (const auto& c : cases) {
        hoverCell(c.row);
        realm.flush();
        const std::string log = capture.take();
        EXPECT_EQ(realm.eval("getComputedStyle(rows[" + std::to_string(c.row) + "].lastChild).color"),
                  "rgb(200, 0, 0)")
            << c.name;
        EXPECT_EQ(realm.eval("getComputedStyle(rows[3].lastChild).color"),
                  c.row == 3 ? "rgb(200, 0, 0)" : "rgb(0, 0, 0)")
            << c.name;
        if (c.most == 0) {
            EXPECT_TRUE(trafficLines(log).empty()) << c.name << "\n" << log;
            continue;
        }
        EXPECT_EQ(trafficLines(log), std::vector<std::string>{"true:computed"}) << c.name;
        const std::vector<int> counts = restyledCounts(log);
        ASSERT_EQ(counts.size(), 1u) << c.name << "\n" << log;
        EXPECT_GE(counts[0], 1) << c.name;
        EXPECT_LE(counts[0], c.most) << c.name;
    }
    EXPECT_EQ(realm.eval("Array.from(document.querySelectorAll(':hover'), (e) => e.localName).join()"),
              "html,body,table,tr,td");
}

// With :has() only in subjects a change stays a delta that restyles the anchors it can turn (its
// ancestors, and with a sibling argument the earlier siblings), not the page.
TEST(StylePasses, HasInSubjectsRestylesTheAnchorsOfAChange) {
    struct Case {
        const char* name;
        const char* css;
        int most;
    };
    const Case cases[] = {
        {"descendant argument", ".row:has(.sel) { color: rgb(0, 0, 9) }", 12},
        {"sibling argument", ".row:has(+ .row .sel) { color: rgb(0, 0, 9) }", 420},
    };
    for (const Case& c : cases) {
        DomCoreOptions options;
        options.styleDiffLog = true;
        StyleRealm realm(std::move(options));
        realm.eval(std::string("document.head.appendChild(document.createElement('style')).textContent = '") + c.css + "';" + R"(
          var rows = [];
          for (let i = 0; i < 400; i++) {
            const row = document.body.appendChild(document.createElement('div'));
            row.className = 'row';
            for (let k = 0; k < 4; k++) row.appendChild(document.createElement('span')).textContent = 'x';
            rows.push(row);
          }
        )");
        StderrCapture capture;
        realm.flush();
        (void)capture.take();
        realm.eval("rows[300].children[2].className = 'sel'");
        realm.flush();
        const std::string log = capture.take();
        EXPECT_EQ(trafficLines(log), std::vector<std::string>{"true:computed"}) << c.name << "\n" << log;
        const std::vector<int> counts = restyledCounts(log);
        ASSERT_EQ(counts.size(), 1u) << c.name;
        EXPECT_LE(counts[0], c.most) << c.name;
    }
}

// Seeded pages for the tree deltas: a sheet of structural selectors (each :nth-*, :first/last/
// only-child and -of-type form, `+`, `~`, :empty, :has() in a subject, wrapped in :not() and :is()
// and nested in compounds, in the subject's, an ancestor's and a sibling's compound), a random tree
// under #root, and steps of one to three changes a frame (inserts at the start, middle and end,
// fragments, removals, moves, text put in and taken out, a class toggled; <style> elements put in
// the head or the tree and taken out, their text replaced, rules inserted and deleted through
// CSSOM), each rule setting a property of its own.
constexpr const char* kTreeDeltaPages = R"(
  var random = (() => { let a = seed >>> 0; return () => { a = (a + 0x6D2B79F5) >>> 0; let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1); t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296; }; })();
  var pick = (list) => list[Math.floor(random() * list.length)];
  var forms = [':nth-child(2n+1 of .x)', ':nth-child(3n+1)', ':nth-child(2)', ':nth-last-child(2)',
    ':nth-last-child(odd of .y)', ':first-child', ':last-child', ':only-child', ':nth-of-type(2n)',
    ':nth-last-of-type(2)', ':first-of-type', ':last-of-type', ':only-of-type', ':empty', ':not(:first-child)',
    ':not(:nth-last-child(3n))', ':is(:last-child, :nth-child(2))', ':not(:empty):nth-child(even)'];
  var shapes = ['S', '.x + S', '.z ~ S', 'S > *', 'S span', 'S + *', 'S ~ .y', ':not(S) > b', ':is(S) ~ p',
    'div:has(> S)', '.y S.x', 'S + * > b', ':empty + S', 'p:is(.x + S)'];
  var properties = [['margin-left', (k) => k + 'px'], ['padding-top', (k) => k + 'px'], ['width', (k) => (10 + k) + 'px'],
    ['min-height', (k) => k + 'px'], ['z-index', (k) => '' + k], ['opacity', (k) => '0.' + k],
    ['letter-spacing', (k) => k + 'px'], ['color', (k) => 'rgb(' + 20 * k + ', 0, 0)'],
    ['background-color', (k) => 'rgb(0, ' + 20 * k + ', 0)'], ['text-indent', (k) => k + 'px'],
    ['outline-offset', (k) => k + 'px'], ['margin-top', (k) => k + 'px']];
  var rules = [];
  for (let k = 1, count = 5 + Math.floor(random() * 6); k <= count; k++) {
    const subject = pick(['', 'div', 'span', 'p', 'b']) + pick(['', '.x', '.y']) + pick(forms);
    const [name, value] = properties[k];
    rules.push(pick(shapes).replace('S', subject) + ' { ' + name + ': ' + value(k) + ' }');
  }
  // Pseudo-elements on the same elements: their rows travel only with their elements' restyles.
  rules.push('.x::before { content: "b"; margin-right: 2px }', '.y > .z::after { content: "a"; padding-left: 1px }',
    pick(shapes).replace('S', pick(['.x', '.y', 'div']) + pick(forms)) + '::before { content: "f"; letter-spacing: 1px }');
  var css = rules.join('\n');
  var made = 0;
  var makeElement = (depth) => {
    const e = document.createElement(pick(['div', 'span', 'p', 'b']));
    e.id = 'e' + made++;
    const classes = ['x', 'y', 'z'].filter(() => random() < 0.35);
    if (classes.length) e.className = classes.join(' ');
    if (random() < 0.4) e.appendChild(document.createTextNode('t'));
    const count = depth < 2 ? Math.floor(random() * 4) : 0;
    for (let i = 0; i < count; i++) e.appendChild(makeElement(depth + 1));
    return e;
  };
  document.head.appendChild(document.createElement('style')).textContent = css;
  var root = document.body.appendChild(document.createElement('div'));
  root.id = 'root';
  for (let i = 0; i < 6; i++) root.appendChild(makeElement(0));
  var all = () => [root, ...root.querySelectorAll('*')];
  var place = (parent, where) => {
    const children = parent.children;
    return where === 'start' ? children[0] ?? null : where === 'end' ? null : children[children.length >> 1] ?? null;
  };
  // Rules of the sheets the steps add: the same forms without :has(), keyed by class, id, tag or
  // nothing, with values of their own.
  var sheetShapes = shapes.filter((shape) => !shape.includes(':has'));
  var sheetRule = () => {
    const subject = (pick(['', 'div', 'span', 'p', 'b']) + pick(['', '.x', '.y', '.z', '#e' + Math.floor(random() * made)]) +
      pick(['', '', ...forms])) || '*';
    const [name, value] = properties[1 + Math.floor(random() * 11)];
    return pick(sheetShapes).replace('S', subject) + ' { ' + name + ': ' + value(11 + Math.floor(random() * 8)) + ' }';
  };
  var added = [];
  var connectedSheet = () => { const live = added.filter((e) => e.isConnected); return live.length ? pick(live) : null; };
  var sheetChange = (kind, target) => {
    const sheet = connectedSheet();
    if (kind === 'sheet-in') {
      const element = document.createElement('style');
      element.textContent = sheetRule();
      (random() < 0.5 ? document.head : target).appendChild(element);
      added.push(element);
    } else if (kind === 'sheet-out' && sheet !== null) {
      sheet.remove();
    } else if (kind === 'sheet-text' && sheet !== null) {
      sheet.textContent = sheetRule() + '\n' + sheetRule();
    } else if (kind === 'rule-in' && sheet !== null) {
      sheet.sheet.insertRule(sheetRule(), Math.floor(random() * (sheet.sheet.cssRules.length + 1)));
    } else if (kind === 'rule-out' && sheet !== null && sheet.sheet.cssRules.length > 0) {
      sheet.sheet.deleteRule(Math.floor(random() * sheet.sheet.cssRules.length));
    }
  };
  var change = () => {
    const kind = pick(['insert', 'insert', 'fragment', 'remove', 'remove', 'move', 'move', 'text', 'untext', 'class',
      'sheet-in', 'sheet-out', 'sheet-text', 'rule-in', 'rule-out']);
    const elements = all();
    const target = pick(elements);
    const inner = elements.length > 1 ? pick(elements.slice(1)) : null;
    const where = pick(['start', 'middle', 'end']);
    if (kind === 'insert') {
      target.insertBefore(makeElement(1), place(target, where));
    } else if (kind === 'fragment') {
      const fragment = document.createDocumentFragment();
      for (let i = 0; i < 3; i++) fragment.appendChild(makeElement(2));
      target.insertBefore(fragment, place(target, where));
    } else if (kind === 'remove' && inner !== null) {
      inner.remove();
    } else if (kind === 'move' && inner !== null && !inner.contains(target)) {
      target.insertBefore(inner, place(target, where));
    } else if (kind === 'text') {
      target.insertBefore(document.createTextNode('t'), target.firstChild);
    } else if (kind === 'untext') {
      for (const node of [...target.childNodes]) if (node.nodeType === 3) node.remove();
    } else if (kind === 'class') {
      target.classList.toggle(pick(['x', 'y']));
    } else {
      sheetChange(kind, target);
    }
    return kind;
  };
  var step = () => { const kinds = []; for (let n = 1 + Math.floor(random() * 3); n > 0; n--) kinds.push(change()); return kinds.join('+'); };
  var styles = () => all().map((e) => { const s = getComputedStyle(e);
    const before = getComputedStyle(e, '::before'), after = getComputedStyle(e, '::after');
    return e.id + ' ' + properties.map(([name]) => s.getPropertyValue(name)).join(',') + ' ' +
      [before.content, before.marginRight, before.letterSpacing, after.content, after.paddingLeft].join(); }).join('\n');
)";

// The pipeline's frame counters (style.* are the style client's).
nlohmann::json frameCounters(StyleRealm& realm) {
    return nlohmann::json::parse(realm.realm->toString(realm.dom().callHook("frameCounters", {})));
}

// A realm that styles every frame by a full pass: the pages the kept realms are compared with.
DomCoreOptions fullPassOptions() {
    DomCoreOptions options;
    options.styleInvalidation = false;
    options.styleDelta = false;
    return options;
}

// 48 seeded pages of `pages`, 12 steps each, in a realm with invalidation and deltas and in one
// styled by full passes alone: every element's computed values equal after every step, the engine
// refuses none of the deltas and nothing is recovered. `count` gives, from the kept realm's counters
// before and after a seed's steps, the deltas and the full passes sent; full passes stay rare.
template <typename Count> void expectSeededPagesMatchFullPasses(const char* pages, Count count) {
    long long deltas = 0, fulls = 0;
    for (int seed = 1; seed <= 48; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        StyleRealm kept;
        StyleRealm scratch(fullPassOptions());
        for (StyleRealm* realm : {&kept, &scratch}) {
            realm->eval("var seed = " + std::to_string(seed) + ";");
            realm->eval(pages);
            realm->flush();
        }
        ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()")) << kept.eval("css");
        const nlohmann::json before = frameCounters(kept);
        for (int i = 0; i < 12; ++i) {
            const std::string kinds = kept.eval("step()");
            ASSERT_EQ(scratch.eval("step()"), kinds);
            kept.flush();
            scratch.flush();
            ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"))
                << "step " << i << " (" << kinds << ") of\n"
                << kept.eval("css") << "\n"
                << kept.eval("root.outerHTML");
        }
        const nlohmann::json after = frameCounters(kept);
        EXPECT_EQ(after["style.refusals"], before["style.refusals"]) << kept.eval("css");
        EXPECT_EQ(after["style.recoveries"], 0);
        const auto [sent, full] = count(before, after);
        deltas += sent;
        fulls += full;
    }
    EXPECT_GT(deltas, 10 * fulls);
}

// One step run in the kept realm and in the one styled from scratch, both flushed: the kept
// realm's counters before and after it.
std::pair<nlohmann::json, nlohmann::json> stepBeside(StyleRealm& kept, StyleRealm& scratch,
                                                     const char* script) {
    nlohmann::json before = frameCounters(kept);
    kept.eval(script);
    scratch.eval(script);
    kept.flush();
    scratch.flush();
    return {std::move(before), frameCounters(kept)};
}

// A frame of a page styled by full passes whose stylist is built from every sheet: the engine is
// shared, and would otherwise file the same sheet changes for it as for the page beside it.
void flushWithBuiltStylist(StyleRealm& realm) {
    ui_web::style_engine::buildStylistsForTesting = true;
    realm.flush();
    ui_web::style_engine::buildStylistsForTesting = false;
}

// The difference of one counter between two readings.
long long counted(const nlohmann::json& before, const nlohmann::json& after, const char* name) {
    return after[name].get<long long>() - before[name].get<long long>();
}

// Every step of the seeded pages gives each element the computed values a page styled by full
// passes alone (no invalidation, no deltas) gives it, through tree deltas that send only the new
// elements and the changed child lists: no full pass after the first, no recovery.
TEST(StyleTreeDeltas, SeededPagesMatchFullPassesAfterEveryStep) {
    // The client sends a full pass only where a step moves an element sent before into one it
    // makes in the same frame.
    expectSeededPagesMatchFullPasses(kTreeDeltaPages, [](const nlohmann::json& before,
                                                         const nlohmann::json& after) {
        return std::pair{counted(before, after, "style.treeDeltas"), counted(before, after, "style.full")};
    });
}

// Two lists whose children change while each keeps its count and its children's old order (one
// element moved into a list as another leaves it): each list is sent, and the moved elements take
// their new parents' rules. Lists were once compared by their children's order in the last full
// pass, which these changes keep.
TEST(StyleTreeDeltas, ListsThatKeepTheirCountAndOrderAreSentWhenTheirChildrenChange) {
    StyleRealm realm;
    realm.eval(R"(
      document.head.appendChild(document.createElement('style')).textContent = '#p > * { margin-left: 5px }';
      var q = document.body.appendChild(document.createElement('div'));
      q.appendChild(document.createElement('span'));
      var p = document.body.appendChild(document.createElement('div'));
      p.id = 'p';
      var y = p.appendChild(document.createElement('b'));
      var z = document.body.appendChild(document.createElement('i'));
    )");
    realm.flush();
    EXPECT_EQ(realm.eval("getComputedStyle(y).marginLeft + ' ' + getComputedStyle(z).marginLeft"), "5px 0px");
    realm.eval("p.appendChild(z); document.body.appendChild(y);");
    realm.flush();
    EXPECT_EQ(realm.eval("getComputedStyle(y).marginLeft + ' ' + getComputedStyle(z).marginLeft"), "0px 5px");
}

// The hover chain moves with the tree: a hovered cell's row moved to another table, then removed,
// restyles the elements whose :hover changed as a page styled by full passes does.
TEST(StyleTreeDeltas, TheHoverChainFollowsItsElementThroughMovesAndRemovals) {
    StyleRealm kept;
    StyleRealm scratch(fullPassOptions());
    const char* page = R"(
      document.head.appendChild(document.createElement('style')).textContent =
        'table:hover { margin-left: 3px } tr:hover td { color: rgb(200, 0, 0) } div:hover > table { padding-top: 2px }';
      var tables = [0, 1].map(() => document.body.appendChild(document.createElement('div'))
        .appendChild(document.createElement('table')));
      var rows = [];
      for (const table of tables) for (let i = 0; i < 4; i++) {
        const row = table.appendChild(document.createElement('tr'));
        for (let k = 0; k < 2; k++) row.appendChild(document.createElement('td')).textContent = 'x';
        rows.push(row);
      }
      var styles = () => [...document.body.querySelectorAll('*')].map((e) => { const s = getComputedStyle(e);
        return e.localName + ' ' + s.marginLeft + ' ' + s.color + ' ' + s.paddingTop; }).join('; ');
    )";
    double timestamp = 10;
    for (StyleRealm* realm : {&kept, &scratch}) {
        realm->eval(page);
        realm->flush();
        moveMouseTo(*realm, "rows[1].firstChild", timestamp += 10);
        realm->flush();
    }
    ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
    EXPECT_NE(kept.eval("styles()").find("rgb(200, 0, 0)"), std::string::npos);
    for (const char* step : {"tables[1].appendChild(rows[1])", "rows[1].remove()"}) {
        SCOPED_TRACE(step);
        kept.eval(step);
        scratch.eval(step);
        kept.flush();
        scratch.flush();
        EXPECT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
    }
}

// One row appended, inserted, removed, moved or a run of them removed, on lists of 200 and 800
// rows: the elements sent to the engine are the new ones alone, at both sizes; with no structural
// selector the engine restyles the new elements only, and with one it restyles the siblings its
// form reaches (after the place for :nth-child, before it for :nth-last-child, the neighbour for
// :last-child) and no more.
TEST(StyleTreeDeltas, AChildAddedOrRemovedSendsOnlyWhatItReaches) {
    struct Sheet {
        const char* name;
        const char* css;
    };
    const Sheet sheets[] = {
        {"no structural selector", ".row span { color: rgb(1, 2, 3) } .row { margin-left: 2px }"},
        {":nth-child stripes below", ".row:nth-child(odd) span { background-color: rgb(9, 9, 9) }"},
        {":last-child", ".row:last-child { margin-bottom: 3px }"},
        {":nth-last-child", ".row:nth-last-child(3n) { padding-top: 1px }"},
        {"+", ".row + .row { border-top: 1px solid }"},
    };
    struct Step {
        const char* name;
        const char* script;
        int sent;                // elements sent
        std::vector<int> places; // where the list changed (-1: at its end)
    };
    const Step steps[] = {
        {"a row appended", "list.appendChild(makeRow())", 3, {-1}},
        {"a row inserted at 10", "list.insertBefore(makeRow(), list.children[10])", 3, {10}},
        {"the row at 5 removed", "list.children[5].remove()", 0, {5}},
        {"twenty rows from 40 removed", "for (let i = 0; i < 20; i++) list.children[40].remove()", 0, {40}},
        {"the last row moved to 20",
         "list.insertBefore(list.lastElementChild, list.children[20])",
         0,
         {20, -1}},
    };
    for (const Sheet& sheet : sheets) {
        SCOPED_TRACE(sheet.name);
        std::vector<std::vector<int>> restyledBySize;
        std::vector<int> sizes = {200, 800};
        for (int rows : sizes) {
            DomCoreOptions options;
            options.styleDiffLog = true;
            StyleRealm realm(std::move(options));
            realm.eval(
                std::string("document.head.appendChild(document.createElement('style')).textContent = '") +
                sheet.css + "';" + R"(
              var made = 0;
              var makeRow = () => { const row = document.createElement('div'); row.className = 'row';
                for (let k = 0; k < 2; k++) row.appendChild(document.createElement('span')).textContent = 'r' + made++;
                return row; };
              var list = document.body.appendChild(document.createElement('div'));
              for (let i = 0; i < )" +
                std::to_string(rows) + R"(; i++) list.appendChild(makeRow());
            )");
            StderrCapture capture;
            realm.flush();
            (void)capture.take();
            std::vector<int> restyled;
            for (const Step& step : steps) {
                SCOPED_TRACE(step.name);
                const nlohmann::json before = frameCounters(realm);
                realm.eval(step.script);
                realm.flush();
                const nlohmann::json after = frameCounters(realm);
                const std::string log = capture.take();
                EXPECT_EQ(trafficLines(log), std::vector<std::string>{"true:computed"}) << log;
                EXPECT_EQ(after["style.elementsSent"].get<int>() - before["style.elementsSent"].get<int>(),
                          step.sent);
                EXPECT_EQ(after["style.treeDeltas"].get<int>() - before["style.treeDeltas"].get<int>(), 1);
                const std::vector<int> counts = restyledCounts(log);
                ASSERT_EQ(counts.size(), 1u) << log;
                restyled.push_back(counts[0]);
                const int count = std::stoi(realm.eval("list.children.length"));
                const std::string name = sheet.name;
                // What the form reaches from each place: the new row's three elements (a moved
                // row's too), and the siblings (with their two spans where the form sits in the
                // compound of the spans' ancestor).
                int most = std::max(step.sent, 3);
                for (int place : step.places) {
                    const int at = place < 0 ? count - 1 : place;
                    if (name == ":nth-child stripes below")
                        most += 3 * (count - at);
                    else if (name == ":last-child" || name == "+")
                        most += 2;
                    else if (name == ":nth-last-child")
                        most += at + 2;
                }
                EXPECT_LE(counts[0], most) << "of " << count << " rows";
            }
            restyledBySize.push_back(restyled);
        }
        // Forms that reach a bounded number of siblings restyle as many on either page.
        const std::string name = sheet.name;
        if (name == "no structural selector" || name == ":last-child" || name == "+") {
            EXPECT_EQ(restyledBySize[0], restyledBySize[1]);
        }
    }
}

// A sheet put in, changed or taken out on lists of 200 and 800 rows, three of them `.hit`: each
// goes as a delta that carries the sheets and no element but a new <style>, and the engine
// restyles the elements the changed rules' subjects can be (the hits and their spans, the one
// id, the new <style>) and no more, as many on either page; every element's values are those of
// a page styled by full passes. A rule of the universal reach restyles every element.
TEST(StyleSheetDeltas, ASheetChangedRestylesOnlyWhatItsRulesReach) {
    struct Step {
        const char* name;
        const char* script;
        bool bounded; // restyles as many elements on either page
    };
    const Step steps[] = {
        {"a <style> with one class rule put in",
         "extra = document.head.appendChild(document.createElement('style'));"
         "extra.textContent = '.hit { color: rgb(1, 2, 3) }'",
         true},
        {"its text replaced by an id rule", "extra.textContent = '#r5 { margin-left: 4px }'", true},
        {"a descendant rule inserted", "extra.sheet.insertRule('.hit span { padding-top: 2px }', 0)", true},
        {"a rule no element can match inserted", "extra.sheet.insertRule('.nowhere, em { color: red }', 1)",
         true},
        {"a rule deleted", "extra.sheet.deleteRule(0)", true},
        {"a declaration of the first sheet's rule changed",
         "base.sheet.cssRules[0].style.color = 'rgb(7, 8, 9)'", true},
        {"a universal rule inserted", "extra.sheet.insertRule('* { outline-offset: 1px }', 0)", false},
        {"the <style> taken out", "extra.remove()", false},
    };
    std::vector<std::vector<int>> sentBySize, restyledBySize;
    for (int rows : {200, 800}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        DomCoreOptions options;
        options.styleDiffLog = true;
        StyleRealm kept(std::move(options));
        StyleRealm scratch(fullPassOptions());
        for (StyleRealm* realm : {&kept, &scratch}) {
            realm->eval(R"(
              var base = document.head.appendChild(document.createElement('style'));
              base.textContent = '.hit b { color: rgb(0, 0, 200) } .row { margin-top: 1px }';
              var extra = null;
              var list = document.body.appendChild(document.createElement('div'));
              for (let i = 0; i < )" +
                        std::to_string(rows) + R"(; i++) {
                const row = list.appendChild(document.createElement('div'));
                row.className = i % 97 === 3 && i < 250 ? 'row hit' : 'row';
                row.id = 'r' + i;
                row.appendChild(document.createElement('span')).textContent = 'r' + i;
                row.appendChild(document.createElement('b')).textContent = 'b';
              }
              var styles = () => [...document.querySelectorAll('body *')].map((e) => { const s = getComputedStyle(e);
                return e.id + ' ' + [s.color, s.marginLeft, s.marginTop, s.paddingTop, s.outlineOffset].join(); }).join('\n');
            )");
            realm->flush();
        }
        StderrCapture capture;
        (void)capture.take();
        std::vector<int> sent, restyled;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const auto [before, after] = stepBeside(kept, scratch, step.script);
            const std::string log = capture.take();
            EXPECT_EQ(trafficLines(log), std::vector<std::string>{"true:computed"}) << log;
            const std::vector<int> counts = restyledCounts(log);
            ASSERT_EQ(counts.size(), 1u) << log;
            sent.push_back(after["style.elementsSent"].get<int>() - before["style.elementsSent"].get<int>());
            restyled.push_back(step.bounded ? counts[0] : 0);
            EXPECT_LE(sent.back(), 1);
            if (step.bounded) {
                EXPECT_LE(counts[0], 12);
            }
            ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
        }
        EXPECT_EQ(frameCounters(kept)["style.refusals"], 0);
        sentBySize.push_back(sent);
        restyledBySize.push_back(restyled);
    }
    EXPECT_EQ(sentBySize[0], sentBySize[1]);
    EXPECT_EQ(restyledBySize[0], restyledBySize[1]);
}

// Sheet changes the engine cannot follow rule by rule still give every element the values of a page
// styled by full passes, and without a refusal: two sheets that change places (their order is
// the cascade's), a sheet bringing the first :checked or :empty rule (the elements' state bits
// and text presence then go with a full pass), a <style> inside another.
TEST(StyleSheetDeltas, SheetsInAnotherOrderOrWithNewStateSelectorsMatchFullPasses) {
    struct Step {
        const char* name;
        const char* script;
    };
    const Step steps[] = {
        {"the later <style> moved before the earlier", "document.head.insertBefore(second, first)"},
        {"a sheet with the first :checked rule", "extra('input:checked + label { margin-left: 9px }')"},
        {"the box unchecked", "box.checked = false"},
        {"a sheet with the first :empty rule", "extra('p:empty { padding-top: 3px }')"},
        {"a paragraph emptied", "para.textContent = ''"},
        {"a <style> put inside another", "second.appendChild(document.createElement('style')).textContent = "
                                         "'.c { text-indent: 4px }'"},
        {"the earlier <style> moved after the later", "document.head.appendChild(second)"},
    };
    DomCoreOptions plain = fullPassOptions();
    StyleRealm kept;
    StyleRealm scratch(std::move(plain));
    for (StyleRealm* realm : {&kept, &scratch}) {
        realm->eval(R"(
          var first = document.head.appendChild(document.createElement('style'));
          first.textContent = '.c { color: rgb(200, 0, 0) }';
          var second = document.head.appendChild(document.createElement('style'));
          second.textContent = '.c { color: rgb(0, 0, 200) }';
          var extra = (css) => { document.head.appendChild(document.createElement('style')).textContent = css; };
          var box = document.body.appendChild(document.createElement('input'));
          box.type = 'checkbox';
          box.checked = true;
          document.body.appendChild(document.createElement('label')).textContent = 'box';
          var para = document.body.appendChild(document.createElement('p'));
          para.className = 'c';
          para.textContent = 'text';
          var styles = () => [...document.body.querySelectorAll('*')].map((e) => { const s = getComputedStyle(e);
            return e.localName + ' ' + [s.color, s.marginLeft, s.paddingTop, s.textIndent].join(); }).join('\n');
        )");
        realm->flush();
    }
    const nlohmann::json before = frameCounters(kept);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        kept.eval(step.script);
        scratch.eval(step.script);
        kept.flush();
        scratch.flush();
        EXPECT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
    }
    const nlohmann::json after = frameCounters(kept);
    EXPECT_EQ(after["style.refusals"], before["style.refusals"]);
    EXPECT_EQ(after["style.recoveries"], 0);
}

// Seeded sheet operations over a page of three sections of six elements: <style> elements put in
// at any place among the others, taken out, their text replaced, moved before another, rules
// inserted and deleted through CSSOM, and an element's classes changed; one or two a frame. The
// rules: class, id, tag, compound, descendant, child, `+` and `~` selectors, :nth-child,
// :first-child, :not(), :is() and :has() (in the subject and an ancestor's compound), at times
// !important, inside @media that holds or not, and in a sheet in three inside named and anonymous
// @layer blocks (with a layer order statement at times, which can put a layer before another
// sheet's); a sheet in three also holds keyframes of the one name some elements animate (held at
// their first frame), a font face (read back through `document.fonts`) or a registration of the
// custom property some values read; few properties and values, so that ties of specificity fall to
// source order across sheets. After every frame
// each element's values are those of a page styled by full passes, with no refusal and no recovery.
constexpr const char* kSheetOperationPages = R"(
  var random = (() => { let a = seed >>> 0; return () => { a = (a + 0x6D2B79F5) >>> 0; let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1); t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296; }; })();
  var pick = (list) => list[Math.floor(random() * list.length)];
  var below = (n) => Math.floor(random() * n);
  var classes = ['a', 'b', 'c', 'd'];
  var classNames = () => { const n = 1 + below(2), out = []; for (let i = 0; i < n; i++) out.push(pick(classes)); return out.join(' '); };
  var root = document.body.appendChild(document.createElement('div'));
  for (let s = 0, n = 0; s < 3; s++) {
    const section = root.appendChild(document.createElement('section'));
    section.className = classes[s];
    for (let i = 0; i < 6; i++, n++) {
      const e = section.appendChild(document.createElement(i % 3 ? 'div' : 'p'));
      e.id = 'i' + n;
      e.className = classNames();
      e.textContent = 'x';
      // Held at their first frame: the keyframes that win give the value.
      if (n % 3 === 1) e.style.animation = 'k 1000s linear paused';
    }
  }
  var properties = ['color', 'margin-left', 'padding-top', 'text-indent', 'font-weight', '--p'];
  var value = (p) => p === 'color' ? 'rgb(' + 40 * below(4) + ', 0, 0)' : p === 'font-weight' ? pick(['400', '700']) :
    p === 'padding-top' && below(3) === 0 ? 'var(--p, 1px)' : below(4) + 'px';
  var selectors = ['.a', '.b', '.c', '.d', 'p', 'div', '.a.b', 'section .c', '.a > .b', '.b + .c', '.c ~ .d', 'p:nth-child(odd)',
    'div:first-child', '.d:not(.a)', ':is(.a, .c) + div', 'section > *', '#i' + below(18), '#i' + below(18) + '.b',
    '.a:has(> .b)', 'div:has(+ .c)', 'section:has(.d) > p'];
  var rule = () => { const p = pick(properties);
    let text = pick(selectors) + ' { ' + p + ': ' + value(p) + (below(5) === 0 ? ' !important' : '') + ' }';
    if (below(6) === 0) text = '@media (min-width: ' + pick([1, 5000]) + 'px) { ' + text + ' }';
    return text; };
  var atRule = () => pick([
    () => '@keyframes k { from { text-indent: ' + below(4) + 'px } to { text-indent: 40px } }',
    () => '@font-face { font-family: f' + below(2) + '; src: local(none' + below(2) + ') }',
    () => "@property --p { syntax: '<length>'; inherits: " + pick(['true', 'false']) + '; initial-value: ' + below(4) + 'px }'])();
  var sheetText = () => { const rules = []; for (let n = 1 + below(4); n > 0; n--) rules.push(rule());
    if (below(3) === 0) rules.splice(below(rules.length + 1), 0, atRule());
    if (below(3) !== 0) return rules.join('\n');
    const layered = rules.map((r) => '@layer ' + pick(['x', 'y', 'x.z', '']) + ' { ' + r + ' }');
    if (below(2) === 0) layered.unshift(pick(['@layer y, x;', '@layer x, y;', '@layer z, x.z;', '@layer w;']));
    return layered.concat(rules.slice(0, 1)).join('\n'); };
  var css = '';
  var sheets = () => [...document.head.querySelectorAll('style')];
  var change = () => { const list = sheets(), k = below(9);
    if (k <= 1 || list.length === 0) {
      const s = document.createElement('style');
      s.textContent = sheetText();
      document.head.insertBefore(s, list.length ? pick([...list, null]) : null);
      return 'put in';
    }
    if (k === 2) { pick(list).remove(); return 'taken out'; }
    if (k === 3) { pick(list).textContent = sheetText(); return 'text replaced'; }
    if (k === 4) { document.head.insertBefore(pick(list), pick(list)); return 'moved'; }
    if (k === 5) { const s = pick(list).sheet; try { s.insertRule(rule(), below(s.cssRules.length + 1)); } catch (e) {} return 'rule inserted'; }
    if (k === 6) { const s = pick(list).sheet; if (s.cssRules.length > 0) s.deleteRule(below(s.cssRules.length)); return 'rule deleted'; }
    pick([...root.querySelectorAll('section > *')]).className = classNames();
    return 'classes';
  };
  var step = () => { const kinds = []; for (let n = 1 + below(2); n > 0; n--) kinds.push(change());
    css = sheets().map((s) => { const rules = s.sheet.cssRules, texts = [];
      for (let i = 0; i < rules.length; i++) texts.push(rules[i].cssText);
      return texts.join('\n'); }).join('\n----\n');
    return kinds.join('+'); };
  var styles = () => [...root.querySelectorAll('*')].map((e) => { const s = getComputedStyle(e);
    return e.id + ' ' + properties.map((p) => s.getPropertyValue(p)).join(); }).join('\n') +
    '\nfaces: ' + [...document.fonts].map((f) => f.family).join();
  document.head.appendChild(document.createElement('style')).textContent = sheetText();
)";

TEST(StyleSheetDeltas, SeededSheetOperationsMatchFullPassesAfterEveryStep) {
    for (int seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        StyleRealm kept;
        StyleRealm scratch(fullPassOptions());
        for (StyleRealm* realm : {&kept, &scratch}) {
            realm->eval("var seed = " + std::to_string(seed) + ";");
            realm->eval(kSheetOperationPages);
            realm->flush();
        }
        ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
        for (int i = 0; i < 16; ++i) {
            const std::string kinds = kept.eval("step()");
            ASSERT_EQ(scratch.eval("step()"), kinds);
            kept.flush();
            flushWithBuiltStylist(scratch);
            ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"))
                << "step " << i << " (" << kinds << ") under\n"
                << kept.eval("css");
        }
        // Layer rules and state selectors new to the page are refused as deltas and go as full
        // passes; nothing is recovered.
        EXPECT_EQ(frameCounters(kept)["style.recoveries"], 0);
    }
}

// The request sizes of the logged computations (bytes).
std::vector<long> requestBytes(const std::string& log) {
    std::vector<long> sizes;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" request_bytes=");
        if (line.rfind("[style-diff] client=", 0) == 0 && at != std::string::npos)
            sizes.push_back(std::stol(line.substr(at + 15)));
    }
    return sizes;
}

// The rule entries each logged request's stylist filed and took out ("rules_filed=N").
std::vector<long> rulesFiled(const std::string& log) {
    std::vector<long> counts;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(" rules_filed=");
        if (line.rfind("[style-diff] client=", 0) == 0 && at != std::string::npos)
            counts.push_back(std::stol(line.substr(at + 13)));
    }
    return counts;
}

// A small <style> put in, after and before a sheet of 2,000 or 8,000 class rules, its text
// replaced, a rule inserted into it and the sheet taken out: each frame files and unfiles the
// small sheet's rules alone, as many at either size, each as a delta that names the long sheet by
// its text number, and every value is that of a page styled by full passes. So do sheets with
// layer blocks and statements (one putting its layers before the others'), keyframes, a registered
// property, :has() and a font face (the reply carries the document's faces); a sheet put first
// that orders one of its layers before the other turns the winner of a row's margin.
TEST(StyleSheetDeltas, ASheetPutInOrTakenOutFilesOnlyItsOwnRules) {
    struct Step {
        const char* name;
        const char* script;
        bool alone;        // files the small sheet's rules only
        bool delta = true; // goes as a delta (a move is a full pass)
    };
    const Step steps[] = {
        {"a <style> put in after the long one",
         "extra = document.head.appendChild(document.createElement('style'));"
         "extra.textContent = '.c7 { margin-left: 20px } .hot { color: rgb(200, 30, 30) }'",
         true},
        {"taken out", "extra.remove()", true},
        {"put in before it", "document.head.insertBefore(extra, document.head.firstChild)", true},
        {"its text replaced", "extra.textContent = '.c9 { margin-left: 30px !important }'", true},
        {"a rule inserted into it", "extra.sheet.insertRule('.hot b { color: rgb(0, 90, 0) }', 1)", true},
        {"moved after the long one", "document.head.appendChild(extra)", true, false},
        {"given a layer block", "extra.textContent = '@layer l { .hot { margin-left: 1px } }'", true},
        {"taken out again", "extra.remove()", true},
        {"put in with layers ordered before the long sheet's rules",
         "extra.textContent = '@layer m, l; @layer l { .hot { margin-left: 1px !important } } @layer m { .c2 "
         "{ "
         "margin-left: 9px !important } }'; document.head.appendChild(extra)",
         true},
        {"a layer put first by a sheet before it",
         "document.head.insertBefore(document.createElement('style'), document.head.firstChild).textContent "
         "= "
         "'@layer l; .c4 { margin-left: 2px }'",
         true},
        {"given keyframes",
         "extra.textContent = '@keyframes k { from { margin-left: 5px } } .c5 { color: blue }'", true},
        {"given a registered property",
         "extra.textContent = '@property --w { syntax: \\'<length>\\'; inherits: false; initial-value: 3px } "
         ".c6 { margin-left: var(--w) }'",
         true},
        {"given a :has() rule", "extra.textContent = '.c8:has(b) { margin-left: 7px }'", true},
        {"given a font face",
         "extra.textContent = '@font-face { font-family: f; src: local(x) } .c2 { color: red }'", true},
        {"taken out at last", "extra.remove()", true},
    };
    std::vector<std::vector<long>> filedBySize;
    for (int rules : {2000, 8000}) {
        SCOPED_TRACE(std::to_string(rules) + " rules");
        DomCoreOptions options;
        options.styleDiffLog = true;
        StyleRealm kept(std::move(options));
        StyleRealm scratch(fullPassOptions());
        for (StyleRealm* realm : {&kept, &scratch}) {
            realm->eval("var ruleCount = " + std::to_string(rules) + ";" + R"(
              const text = [];
              for (let i = 0; i < ruleCount; i++) text.push(`.c${i} { margin-left: ${i % 13}px }`);
              document.head.appendChild(document.createElement('style')).textContent = text.join('\n');
              var extra = null;
              const list = document.body.appendChild(document.createElement('div'));
              for (let i = 0; i < 40; i++) {
                const row = list.appendChild(document.createElement('div'));
                row.className = 'c' + i + (i % 9 === 2 ? ' hot' : '');
                row.appendChild(document.createElement('b')).textContent = 'row ' + i;
              }
              var styles = () => [...list.querySelectorAll('*')].map((e) => { const s = getComputedStyle(e);
                return [s.marginLeft, s.color].join(); }).join('\n') + '\nfaces: ' +
                (document.fonts ? [...document.fonts].map((f) => f.family).join() : 'none');
            )");
            realm->flush();
        }
        StderrCapture capture;
        std::vector<long> filed;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            (void)capture.take();
            kept.eval(step.script);
            scratch.eval(step.script);
            kept.flush();
            flushWithBuiltStylist(scratch);
            ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
            const std::string log = capture.take();
            const std::vector<long> counts = rulesFiled(log);
            ASSERT_GE(counts.size(), 1u) << log;
            if (step.alone) {
                // A refused delta files nothing; the full pass after it files the sheet alone.
                for (long count : counts)
                    EXPECT_LE(count, 4) << log;
                if (step.delta) {
                    ASSERT_EQ(counts.size(), 1u) << log;
                    EXPECT_EQ(trafficLines(log), std::vector<std::string>{"true:computed"}) << log;
                    // The long sheet's text stays out of the request.
                    EXPECT_LT(requestBytes(log)[0], 8000) << log;
                }
                filed.push_back(counts.back());
            } else {
                EXPECT_GE(counts.back(), rules) << log;
            }
        }
        filedBySize.push_back(filed);
    }
    EXPECT_EQ(filedBySize[0], filedBySize[1]);
}

// Seeded form pages: a sheet of form-state selectors (:checked, :invalid, :valid,
// :placeholder-shown, :disabled, :enabled, :indeterminate, :default, :required, :optional,
// :read-only, :read-write, :in-range, :out-of-range, alone and inside :not() and :is()) in the
// subject's, an ancestor's and a sibling's compound and in :has(), over a form of fieldsets
// holding checkboxes, radio groups, text, number and select fields; each step one to three
// changes a frame (a box checked or unchecked, a radio of a group checked, a value that makes a
// field valid or invalid, a fieldset disabled or enabled, a placeholder shown or hidden, a field
// made required or read-only, a box made indeterminate, an option selected, a range limit or
// value moved, a button retyped). Some fieldsets start disabled, some with two legends. One seed
// in four has only :disabled and :enabled rules, whose tree changes go as deltas: it also takes a
// fieldset's first legend out, puts one in front, moves fields into it and adds fields.
constexpr const char* kFormStatePages = R"(
  var random = (() => { let a = seed >>> 0; return () => { a = (a + 0x6D2B79F5) >>> 0; let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1); t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296; }; })();
  var pick = (list) => list[Math.floor(random() * list.length)];
  var forms = seed % 4 === 0 ? [':disabled', ':enabled', ':not(:disabled)', ':is(:enabled)'] :
    [':checked', ':invalid', ':valid', ':placeholder-shown', ':disabled', ':enabled', ':indeterminate',
    ':default', ':required', ':optional', ':read-only', ':read-write', ':in-range', ':out-of-range', ':not(:checked)',
    ':not(:placeholder-shown)', ':is(:invalid, :indeterminate)', ':is(:checked, :default)', ':not(:disabled):required',
    ':in-range:not(:invalid)', ':is(:out-of-range, :default)'];
  var shapes = ['S', 'S + label', 'S ~ span', 'S span', 'S > *', ':not(S) > span', ':is(S) ~ span', 'fieldset:has(S)',
    'S label', '.x S'];
  var properties = [['margin-left', (k) => k + 'px'], ['padding-top', (k) => k + 'px'], ['width', (k) => (10 + k) + 'px'],
    ['min-height', (k) => k + 'px'], ['z-index', (k) => '' + k], ['opacity', (k) => '0.' + k],
    ['letter-spacing', (k) => k + 'px'], ['color', (k) => 'rgb(' + 20 * k + ', 0, 0)'],
    ['background-color', (k) => 'rgb(0, ' + 20 * k + ', 0)'], ['text-indent', (k) => k + 'px'],
    ['outline-offset', (k) => k + 'px'], ['margin-top', (k) => k + 'px']];
  var rules = [];
  for (let k = 1, count = 5 + Math.floor(random() * 6); k <= count; k++) {
    const subject = pick(['', 'input', 'fieldset', 'form', 'select', 'option', 'textarea', 'button', 'legend']) + pick(forms);
    const [name, value] = properties[k];
    rules.push(pick(shapes).replace('S', subject) + ' { ' + name + ': ' + value(k) + ' }');
  }
  var css = rules.join('\n');
  var made = 0;
  var add = (parent, tag) => { const e = parent.appendChild(document.createElement(tag)); e.id = 'e' + made++;
    if (random() < 0.3) e.className = 'x'; return e; };
  var field = (set, group) => {
    const kind = pick(['checkbox', 'radio', 'radio', 'text', 'number', 'select', 'textarea', 'date', 'range', 'submit',
      'button']);
    let e;
    if (kind === 'button') {
      e = add(set, 'button');
      if (random() < 0.4) e.type = 'button';
    } else if (kind === 'select') {
      e = add(set, 'select');
      for (const value of ['', 'a', 'b']) { const option = add(e, 'option'); option.value = value; option.textContent = value || '-'; }
    } else if (kind === 'textarea') {
      e = add(set, 'textarea');
    } else {
      e = add(set, 'input');
      e.type = kind;
      if (kind === 'radio') e.name = 'g' + group;
      if (kind === 'number' || kind === 'range') { e.min = '0'; e.max = '10'; }
      if (kind === 'date') { e.min = '2020-01-10'; e.max = '2020-01-20'; e.value = pick(['', '2020-01-01', '2020-01-15']); }
      if (kind === 'text' && random() < 0.5) e.pattern = '[a-z]+';
    }
    if (kind === 'text' || kind === 'number' || kind === 'textarea') {
      if (random() < 0.6) e.placeholder = 'p';
      if (random() < 0.5) e.value = pick(['', 'abc', '5', '42', 'A1']);
    }
    if (random() < 0.4) e.required = true;
    if (random() < 0.2) e.setAttribute('checked', '');
    const label = add(set, 'label');
    label.textContent = 'l';
    add(label, 'span');
    if (random() < 0.5) add(set, 'span');
    return e;
  };
  document.head.appendChild(document.createElement('style')).textContent = css;
  var root = document.body.appendChild(document.createElement('form'));
  root.id = 'root';
  for (let i = 0; i < 4; i++) {
    const set = add(root, 'fieldset');
    if (random() < 0.3) set.disabled = true;
    if (random() < 0.5) field(add(set, 'legend'), i % 2);
    if (random() < 0.3) field(add(set, 'legend'), i % 2);
    for (let n = 2 + Math.floor(random() * 3); n > 0; n--) field(set, i % 2);
    if (random() < 0.3) { const inner = add(set, 'fieldset'); field(inner, 2); field(inner, 2); }
  }
  var all = () => [root, ...root.querySelectorAll('*')];
  var of = (selector) => { const list = [...root.querySelectorAll(selector)]; return list.length ? pick(list) : null; };
  var change = () => {
    const kind = pick(['check', 'check', 'radio', 'radio', 'value', 'value', 'fieldset', 'fieldset', 'placeholder', 'required',
      'readonly', 'indeterminate', 'option', 'disabled', 'limit', 'limit', 'range', 'button',
      ...(seed % 4 === 0 ? ['legend', 'legend', 'legend', 'legend', 'legend', 'insert'] : [])]);
    if (kind === 'check') {
      const box = of('input[type=checkbox]');
      if (box) box.checked = !box.checked;
    } else if (kind === 'radio') {
      const radio = of('input[type=radio]');
      if (radio) radio.checked = true;
    } else if (kind === 'value') {
      const text = of('input[type=text], input[type=number], textarea');
      if (text) text.value = pick(['', 'abc', '5', '42', 'A1', '-3']);
    } else if (kind === 'fieldset') {
      const set = of('fieldset');
      if (set) set.disabled = !set.disabled;
    } else if (kind === 'placeholder') {
      const text = of('input[type=text], input[type=number], textarea');
      if (text) { if (random() < 0.5) text.toggleAttribute('placeholder'); else text.value = text.value ? '' : 'abc'; }
    } else if (kind === 'required') {
      const e = of('input, select, textarea');
      if (e) e.required = !e.required;
    } else if (kind === 'readonly') {
      const e = of('input[type=text], input[type=number], textarea');
      if (e) e.readOnly = !e.readOnly;
    } else if (kind === 'indeterminate') {
      const box = of('input[type=checkbox]');
      if (box) box.indeterminate = !box.indeterminate;
    } else if (kind === 'option') {
      const select = of('select');
      if (select) select.selectedIndex = Math.floor(random() * 3);
    } else if (kind === 'disabled') {
      const e = of('input, select, textarea, button');
      if (e) e.disabled = !e.disabled;
    } else if (kind === 'limit') {
      const e = of('input[type=number], input[type=range], input[type=date]');
      const date = e && e.type === 'date';
      if (e) e.setAttribute(pick(['min', 'max']), date ? pick(['2020-01-05', '2020-01-16', '2020-02-01']) : pick(['-5', '3', '7', '20']));
    } else if (kind === 'range') {
      const e = of('input[type=number], input[type=range], input[type=date]');
      if (e) e.value = e.type === 'date' ? pick(['', '2020-01-02', '2020-01-12', '2020-01-31']) : pick(['', '-1', '4', '12']);
    } else if (kind === 'legend') {
      // Mostly a disabled fieldset's, whose legends exempt what they hold.
      const set = (random() < 0.7 ? of('fieldset[disabled]') : null) || of('fieldset');
      const first = set && set.querySelector(':scope > legend');
      const control = set && set.querySelector(':scope > input, :scope > select, :scope > button');
      const r = random();
      // New parts are built out of the tree and put in whole.
      if (first && r < 0.35) first.remove();
      else if (first && control && r < 0.45) first.append(control);
      else if (first && r < 0.5) set.append(first);
      else if (set) { const legend = add(document.createDocumentFragment(), 'legend'); field(legend, 2); set.prepend(legend); }
    } else if (kind === 'button') {
      const button = of('button');
      if (button) button.type = button.type === 'submit' ? 'button' : 'submit';
    } else if (kind === 'insert') {
      const set = of('fieldset');
      if (set) { const part = document.createDocumentFragment(); field(part, 3); set.append(part); }
    }
    return kind;
  };
  var step = () => { const kinds = []; for (let n = 1 + Math.floor(random() * 3); n > 0; n--) kinds.push(change()); return kinds.join('+'); };
  var styles = () => all().map((e) => { const s = getComputedStyle(e);
    return e.id + ' ' + properties.map(([name]) => s.getPropertyValue(name)).join(','); }).join('\n');
)";

// Every step of the seeded form pages gives each element the computed values a page styled by full
// passes alone gives it, through deltas of the elements whose form states the change can turn: no
// full pass after the first, no refusal.
TEST(StyleFormStates, SeededFormPagesMatchFullPassesAfterEveryStep) {
    expectSeededPagesMatchFullPasses(kFormStatePages, [](const nlohmann::json& before,
                                                         const nlohmann::json& after) {
        return std::pair{counted(before, after, "style.delta"),
                         counted(before, after, "style.full") + counted(before, after, "style.treeSparse")};
    });
}

// One checkbox toggled, a radio of a group checked, a field's value made invalid and a fieldset
// disabled, on forms of 100 and 400 fieldsets under form-state rules: each sends the same few
// elements on either page (the control, its group, its fieldset and form), and every element's
// values are those of a page styled by full passes.
TEST(StyleFormStates, AFormStateChangeSendsWhatItCanTurnAtAnyPageSize) {
    struct Step {
        const char* name;
        const char* script;
        int most; // elements sent
    };
    const Step steps[] = {
        {"a box checked", "boxes[7].checked = true", 3},
        {"it unchecked", "boxes[7].checked = false", 3},
        {"a radio of a group checked", "radios[9].checked = true", 5},
        {"a value making a field invalid", "fields[11].value = ''", 3},
        {"a placeholder shown", "fields[12].value = ''", 3},
        {"a fieldset disabled", "sets[5].disabled = true", 12},
    };
    std::vector<std::vector<int>> sentBySize;
    for (int sets : {100, 400}) {
        SCOPED_TRACE(std::to_string(sets) + " fieldsets");
        StyleRealm kept;
        StyleRealm scratch(fullPassOptions());
        for (StyleRealm* realm : {&kept, &scratch}) {
            realm->eval(R"(
              document.head.appendChild(document.createElement('style')).textContent =
                'input:checked + label { color: rgb(0, 100, 0) } input:invalid { margin-left: 2px }' +
                ' fieldset:has(input:checked) { padding-top: 1px } :placeholder-shown ~ span { text-indent: 3px }' +
                ' fieldset:disabled label { opacity: 0.5 } form:invalid { margin-top: 1px } :not(:checked) + label { z-index: 2 }';
              var form = document.body.appendChild(document.createElement('form'));
              var boxes = [], radios = [], fields = [], sets = [];
              for (let i = 0; i < )" +
                        std::to_string(sets) + R"(; i++) {
                const set = form.appendChild(document.createElement('fieldset'));
                sets.push(set);
                const box = set.appendChild(document.createElement('input'));
                box.type = 'checkbox';
                boxes.push(box);
                set.appendChild(document.createElement('label')).textContent = 'box';
                const radio = set.appendChild(document.createElement('input'));
                radio.type = 'radio';
                radio.name = 'g' + (i >> 1);
                radios.push(radio);
                set.appendChild(document.createElement('label')).textContent = 'radio';
                const field = set.appendChild(document.createElement('input'));
                field.required = true;
                field.setAttribute('placeholder', 'p');
                field.value = 'v' + i;
                fields.push(field);
                set.appendChild(document.createElement('span')).textContent = 'required';
              }
              var styles = () => [...document.body.querySelectorAll('*')].map((e) => { const s = getComputedStyle(e);
                return [s.color, s.marginLeft, s.paddingTop, s.textIndent, s.opacity, s.marginTop, s.zIndex].join(); }).join('\n');
            )");
            realm->flush();
        }
        std::vector<int> sent;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const auto [before, after] = stepBeside(kept, scratch, step.script);
            sent.push_back(after["style.elementsSent"].get<int>() - before["style.elementsSent"].get<int>());
            EXPECT_EQ(after["style.full"], before["style.full"]);
            EXPECT_EQ(after["style.treeSparse"], before["style.treeSparse"]);
            EXPECT_LE(sent.back(), step.most);
            ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
        }
        EXPECT_EQ(frameCounters(kept)["style.refusals"], 0);
        sentBySize.push_back(sent);
    }
    EXPECT_EQ(sentBySize[0], sentBySize[1]);
}

// One change on pages of 150 and 600 rows (each with a text field showing its placeholder) under
// sheets of 2,000 and 8,000 class rules, half of them through a descendant combinator: each step
// restyles the same elements and tries the same rule entries whatever the page's or the sheet's
// size, its reply stays the size of what it restyled (the pseudo-element rows of the elements it
// did not restyle stay where the client holds them), and every value, the pseudo-elements' and the
// boxes' among them, is that of a page styled by full passes.
TEST(StylePasses, OneChangeCostsTheSameUnderAnySheetOnAnyPage) {
    struct Step {
        const char* name;
        const char* script;
    };
    const Step steps[] = {
        {"a row's class to one that rules read", "rows[17].className = 'row c33 d17'"},
        {"a row marked, making its ::before", "rows[23].classList.add('mark')"},
        {"its mark taken off", "rows[23].classList.remove('mark')"},
        {"a field given a value, hiding its placeholder", "fields[29].value = 'v'"},
        {"a row's class whose rules reach its descendants", "rows[31].className = 'row c128 d31'"},
        {"a leaf's class that no rule reads", "rows[37].firstChild.className = 'none'"},
        {"a row's class given back", "rows[17].className = 'row c85 d17'"},
    };
    struct Size {
        int rules, rows;
    };
    std::vector<std::vector<int>> restyledBySize;
    std::vector<std::vector<long>> triedBySize, bytesBySize;
    for (const Size size : {Size{2000, 150}, Size{8000, 150}, Size{2000, 600}, Size{8000, 600}}) {
        SCOPED_TRACE(std::to_string(size.rules) + " rules, " + std::to_string(size.rows) + " rows");
        DomCoreOptions keptOptions;
        keptOptions.styleDiffLog = true;
        keptOptions.initialViewport.width = 800;
        keptOptions.initialViewport.height = 600;
        StyleRealm kept(std::move(keptOptions));
        DomCoreOptions plain = fullPassOptions();
        plain.initialViewport.width = 800;
        plain.initialViewport.height = 600;
        StyleRealm scratch(std::move(plain));
        for (StyleRealm* realm : {&kept, &scratch}) {
            realm->eval("var ruleCount = " + std::to_string(size.rules) +
                        ", rowCount = " + std::to_string(size.rows) + ";" + R"(
              const rules = ['.row { padding: 1px } .mark::before { content: "*"; margin-right: 7px }',
                'input::placeholder { color: rgb(0, 0, 200) } input:placeholder-shown { margin-top: 1px }',
                '.d17 ::placeholder { letter-spacing: 1px }'];
              for (let i = 0; i < ruleCount / 2; i++)
                rules.push(`.c${i} { margin-left: ${i % 13}px }`, `.list .d${i % 97}.c${i} b { color: rgb(${i % 250}, 40, 90) }`);
              document.head.appendChild(document.createElement('style')).textContent = rules.join('\n');
              const list = document.body.appendChild(document.createElement('div'));
              list.className = 'list';
              var rows = [], fields = [];
              for (let i = 0; i < rowCount; i++) {
                const row = list.appendChild(document.createElement('div'));
                row.className = `row c${i * 5} d${i % 97}`;
                row.appendChild(document.createElement('b')).textContent = 'entry ' + i;
                const field = row.appendChild(document.createElement('input'));
                field.setAttribute('placeholder', 'p');
                fields.push(field);
                rows.push(row);
              }
              var styles = () => rows.slice(0, 40).map((row) => {
                const s = getComputedStyle(row), b = getComputedStyle(row.firstChild), f = row.lastChild;
                const before = getComputedStyle(row, '::before'), placeholder = getComputedStyle(f, '::placeholder');
                return [s.marginLeft, b.color, getComputedStyle(f).marginTop, before.content, before.marginRight,
                  placeholder.color, placeholder.letterSpacing, row.firstChild.offsetLeft].join();
              }).join('\n');
            )");
            realm->flush();
        }
        ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
        StderrCapture capture;
        std::vector<int> restyled;
        std::vector<long> tried, bytes;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            (void)capture.take();
            // Styles read after the flush: a change layout does not reach is styled when read.
            const auto [before, flushed] = stepBeside(kept, scratch, step.script);
            ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
            const std::string log = capture.take();
            EXPECT_EQ(trafficLines(log), std::vector<std::string>{"true:computed"}) << log;
            EXPECT_EQ(counted(before, frameCounters(kept), "style.full"), 0);
            const std::vector<int> counts = restyledCounts(log);
            const std::vector<long> entries = selectorsTested(log), sizes = responseBytes(log);
            ASSERT_EQ(counts.size(), 1u) << log;
            ASSERT_EQ(entries.size(), 1u) << log;
            ASSERT_EQ(sizes.size(), 1u) << log;
            restyled.push_back(counts[0]);
            tried.push_back(entries[0]);
            bytes.push_back(sizes[0]);
            EXPECT_LE(counts[0], 3);
        }
        EXPECT_EQ(frameCounters(kept)["style.refusals"], 0);
        restyledBySize.push_back(restyled);
        triedBySize.push_back(tried);
        bytesBySize.push_back(bytes);
    }
    for (size_t i = 1; i < restyledBySize.size(); ++i) {
        EXPECT_EQ(restyledBySize[i], restyledBySize[0]) << "size " << i;
        EXPECT_EQ(triedBySize[i], triedBySize[0]) << "size " << i;
        // The same rows, their ordinals a digit longer on the larger page.
        for (size_t k = 0; k < bytesBySize[i].size(); ++k)
            EXPECT_LE(bytesBySize[i][k], bytesBySize[0][k] + 64) << "size " << i << ", " << steps[k].name;
    }
}

// Seeded pages of components: hosts with shadow trees (a <style> of :host, :host(), ::slotted and
// plain rules, a header with a named slot, a body with the default slot and fallback content, at
// times a nested component), their light children assigned to either slot, under a document sheet
// whose rules could reach the shadow trees' elements by tag or class were they not scoped. Steps:
// components inserted (alone, several at once, nested, into a component's light tree), removed and
// moved; light children put in, taken out, moved between hosts and between slots; a shadow tree's
// <style> put in, taken out, its text replaced and its rules inserted and deleted through CSSOM; a
// shadow root attached to a connected element; a host's class toggled.
constexpr const char* kShadowTreePages = R"(
  var random = (() => { let a = seed >>> 0; return () => { a = (a + 0x6D2B79F5) >>> 0; let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1); t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296; }; })();
  var pick = (list) => list[Math.floor(random() * list.length)];
  var properties = [['margin-left', (k) => k + 'px'], ['padding-top', (k) => k + 'px'], ['margin-top', (k) => k + 'px'],
    ['letter-spacing', (k) => k + 'px'], ['color', (k) => 'rgb(' + 20 * k + ', 0, 0)'], ['text-indent', (k) => k + 'px'],
    ['outline-offset', (k) => k + 'px'], ['z-index', (k) => '' + k], ['opacity', (k) => '0.' + k],
    ['border-top-width', (k) => k + 'px']];
  var declaration = () => { const [name, value] = pick(properties); return name + ': ' + value(1 + Math.floor(random() * 9)); };
  var shadowSelectors = [':host', ':host(.x)', ':host(div)', ':host(.y:not(.x))', '::slotted(span)', '::slotted(.y)',
    '::slotted(*)', 'header', '.body', 'slot', 'span', 'header > slot', '.body span', ':host(.x) header', 'b'];
  var shadowCss = () => {
    const rules = [];
    for (let n = 1 + Math.floor(random() * 4); n > 0; n--) rules.push(pick(shadowSelectors) + ' { ' + declaration() + ' }');
    return rules.join('\n');
  };
  var documentCss = ['.x { margin-left: 3px }', 'span { letter-spacing: 2px }', 'header { text-indent: 5px }',
    '.body { color: rgb(0, 90, 0) }', 'div > span.y { z-index: 4 }', 'slot { outline-offset: 6px }']
    .filter(() => random() < 0.6).join('\n') +
    // The root's children, hosts and rows alike, styled by their places among their siblings.
    '\n#root > :nth-child(even) { padding-top: 2px }\n#root > p:nth-child(3n+1) { color: rgb(0, 0, 120) }' +
    '\n#root > :nth-last-child(2) { margin-top: 3px }\n#root > :first-child + * { letter-spacing: 3px }';
  var made = 0;
  var element = (name) => { const e = document.createElement(name); e.id = 'e' + made++;
    if (random() < 0.3) e.className = pick(['x', 'y', 'x y']); return e; };
  var lightChild = () => { const e = element(pick(['span', 'span', 'b'])); e.textContent = 'l';
    if (random() < 0.5) e.slot = 'title'; return e; };
  var fill = (host, depth) => {
    const root = host.attachShadow({ mode: 'open' });
    if (random() < 0.8) root.appendChild(element('style')).textContent = shadowCss();
    const header = root.appendChild(element('header'));
    header.appendChild(element('slot')).name = 'title';
    const body = root.appendChild(element('div'));
    body.classList.add('body');
    const slot = body.appendChild(element('slot'));
    if (random() < 0.4) slot.appendChild(element('span')).textContent = 'fallback';
    if (depth < 1 && random() < 0.4) body.appendChild(component(depth + 1));
    for (let n = Math.floor(random() * 3); n > 0; n--) host.appendChild(lightChild());
    return host;
  };
  var component = (depth) => fill(element(pick(['div', 'div', 'section'])), depth);
  document.head.appendChild(document.createElement('style')).textContent = documentCss;
  var root = document.body.appendChild(document.createElement('div'));
  root.id = 'root';
  for (let i = 0; i < 4; i++) root.appendChild(random() < 0.7 ? component(0) : element('p'));
  // Every element, the shadow trees' too, in tree order.
  var everything = () => { const out = []; const walk = (node) => { for (const child of node.children) {
    out.push(child); if (child.shadowRoot) walk(child.shadowRoot); walk(child); } }; walk(root); return [root, ...out]; };
  var hosts = () => everything().filter((e) => e.shadowRoot);
  // A light-tree element of the document that is neither a host nor under one: a place a component
  // can go.
  var underHost = (e) => { for (let up = e.parentElement; up !== null; up = up.parentElement) if (up.shadowRoot) return true;
    return false; };
  var lightPlaces = () => [root, ...root.querySelectorAll('p, p *')].filter((e) => !e.shadowRoot && !underHost(e));
  var shadowStyles = () => hosts().flatMap((h) => [...h.shadowRoot.querySelectorAll('style')]);
  var change = () => {
    const kind = pick(['component-in', 'component-in', 'component-in', 'components-in', 'nested-in', 'component-out',
      'component-move', 'light-in', 'light-out', 'light-move', 'slot-change', 'sheet-in', 'sheet-out', 'sheet-text',
      'sheet-text', 'rule-in', 'rule-out', 'attach', 'host-class', 'row-in', 'row-in', 'row-filled', 'row-out']);
    const all = hosts();
    const host = all.length ? pick(all) : null;
    if (kind === 'component-in') {
      const place = pick(lightPlaces());
      place.insertBefore(component(0), random() < 0.5 ? null : place.firstElementChild);
    } else if (kind === 'components-in') {
      const fragment = document.createDocumentFragment();
      for (let n = 0; n < 3; n++) fragment.appendChild(random() < 0.7 ? component(0) : element('p'));
      root.appendChild(fragment);
    } else if (kind === 'nested-in') {
      const outer = component(1);
      outer.shadowRoot.querySelector('.body').appendChild(component(1));
      root.insertBefore(outer, root.firstElementChild);
    } else if (kind === 'component-out' && host !== null && host !== root) {
      host.remove();
    } else if (kind === 'component-move' && host !== null && !host.contains(root)) {
      const place = pick(lightPlaces());
      if (!host.contains(place)) place.appendChild(host);
    } else if (kind === 'light-in' && host !== null) {
      host.insertBefore(random() < 0.7 ? lightChild() : component(1), host.firstChild);
    } else if (kind === 'light-out' && host !== null && host.firstElementChild !== null) {
      host.firstElementChild.remove();
    } else if (kind === 'light-move' && all.length > 1 && host.lastElementChild !== null) {
      const other = pick(all.filter((h) => h !== host && !host.contains(h)));
      if (other !== undefined) other.appendChild(host.lastElementChild);
    } else if (kind === 'slot-change' && host !== null && host.firstElementChild !== null) {
      const child = host.firstElementChild;
      child.slot = child.slot === 'title' ? '' : 'title';
    } else if (kind === 'sheet-in' && host !== null) {
      host.shadowRoot.appendChild(element('style')).textContent = shadowCss();
    } else if (kind === 'sheet-out' && shadowStyles().length) {
      pick(shadowStyles()).remove();
    } else if (kind === 'sheet-text' && shadowStyles().length) {
      pick(shadowStyles()).textContent = shadowCss();
    } else if (kind === 'rule-in' && shadowStyles().length) {
      const sheet = pick(shadowStyles()).sheet;
      sheet.insertRule(pick(shadowSelectors) + ' { ' + declaration() + ' }', Math.floor(random() * (sheet.cssRules.length + 1)));
    } else if (kind === 'rule-out' && shadowStyles().some((e) => e.sheet.cssRules.length > 0)) {
      const sheet = pick(shadowStyles().filter((e) => e.sheet.cssRules.length > 0)).sheet;
      sheet.deleteRule(Math.floor(random() * sheet.cssRules.length));
    } else if (kind === 'attach') {
      const plain = lightPlaces().filter((e) => e !== root && e.localName === 'p');
      if (plain.length) fill(pick(plain), 1);
    } else if (kind === 'host-class' && host !== null) {
      host.classList.toggle(pick(['x', 'y']));
    } else if (kind === 'row-in') {
      // A row among the root's hosts, which its siblings after it count.
      root.insertBefore(element('p'), random() < 0.3 ? null : pick([...root.children]));
    } else if (kind === 'row-filled') {
      // A row given its children once it is in the tree.
      const row = root.insertBefore(element('p'), pick([...root.children]));
      row.appendChild(element('span')).textContent = 'r';
      row.appendChild(element('b')).textContent = 'w';
    } else if (kind === 'row-out' && [...root.children].some((e) => e.localName === 'p')) {
      pick([...root.children].filter((e) => e.localName === 'p')).remove();
    } else {
      // Nothing of the kind to change: no pass to expect.
      return 'none';
    }
    return kind;
  };
  var step = () => { const kinds = []; for (let n = 1 + Math.floor(random() * 2); n > 0; n--) kinds.push(change()); return kinds.join('+'); };
  var styles = () => everything().map((e) => { const s = getComputedStyle(e);
    return e.id + ' ' + properties.map(([name]) => s.getPropertyValue(name)).join(','); }).join('\n');
  var css = () => documentCss + '\n--\n' + shadowStyles().map((e) => e.textContent).join('\n--\n');
)";

// Every step of the seeded component pages gives each element, in the shadow trees too, the
// values a page styled by full passes alone gives it, with no refusal and no recovery; a step that
// only inserts components (new shadow trees with their sheets, nested ones, slotted children) or
// edits a kept shadow tree's sheets (text replaced, rules inserted and deleted) goes as one delta,
// not a full pass; so does one that puts rows in among the hosts or takes them out (a row given its
// children once in the tree too), whose siblings' `:nth-child` places change.
TEST(StyleShadowTrees, SeededComponentPagesMatchFullPassesAfterEveryStep) {
    long long deltaSteps = 0;
    for (int seed = 1; seed <= 48; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        StyleRealm kept;
        StyleRealm scratch(fullPassOptions());
        for (StyleRealm* realm : {&kept, &scratch}) {
            realm->eval("var seed = " + std::to_string(seed) + ";");
            realm->eval(kShadowTreePages);
            realm->flush();
        }
        ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()")) << kept.eval("css()");
        const nlohmann::json first = frameCounters(kept);
        for (int i = 0; i < 12; ++i) {
            const nlohmann::json before = frameCounters(kept);
            const std::string kinds = kept.eval("step()");
            ASSERT_EQ(scratch.eval("step()"), kinds);
            kept.flush();
            scratch.flush();
            const nlohmann::json after = frameCounters(kept);
            ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"))
                << "step " << i << " (" << kinds << ") of\n"
                << kept.eval("css()") << "\n"
                << kept.eval("root.outerHTML");
            // Components inserted and a kept tree's sheets edited go as one delta.
            static const std::set<std::string> kDeltaKinds = {"component-in", "components-in", "nested-in",
                                                              "sheet-text",   "rule-in",       "rule-out",
                                                              "row-in",       "row-filled",    "row-out"};
            bool deltaOnly = true, inserts = false;
            for (size_t at = 0; at < kinds.size();) {
                const size_t end = std::min(kinds.find('+', at), kinds.size());
                const std::string kind = kinds.substr(at, end - at);
                deltaOnly = deltaOnly && kDeltaKinds.count(kind);
                inserts = inserts ||
                          (kind.find("-in") != std::string::npos && kind.find("rule") == std::string::npos);
                at = end + 1;
            }
            if (deltaOnly) {
                ++deltaSteps;
                EXPECT_EQ(counted(before, after, "style.full"), 0) << "step " << i << " (" << kinds << ")";
                EXPECT_EQ(counted(before, after, "style.delta"), 1) << "step " << i << " (" << kinds << ")";
                if (inserts) {
                    EXPECT_EQ(counted(before, after, "style.treeDeltas"), 1)
                        << "step " << i << " (" << kinds << ")";
                }
            }
        }
        const nlohmann::json last = frameCounters(kept);
        EXPECT_EQ(last["style.refusals"], first["style.refusals"]) << kept.eval("css()");
        EXPECT_EQ(last["style.recoveries"], 0);
    }
    EXPECT_GT(deltaSteps, 96);
}

// A component added to a list of 100 or of 400 (a shadow tree of a <style> with :host, ::slotted
// and plain rules, a header with a slot, a body; its light title slotted), then one holding another
// in its shadow tree, then a kept component's sheet edited (its text, a rule inserted): each goes as
// one delta that sends the new elements alone and restyles as many elements on either page, none
// outside the component; the values are a full pass's.
TEST(StyleShadowTrees, AComponentAddedRestylesOnlyItselfAtAnyPageSize) {
    const char* page = R"(
      document.head.appendChild(document.createElement('style')).textContent =
        'body { font: 14px sans-serif } .card { margin: 1px } header { text-indent: 9px } span { letter-spacing: 1px }';
      var sheet = ':host { display: block; border: 1px solid rgb(1, 2, 3) } :host(.hot) { margin-left: 4px } ' +
        'header { font-weight: 700 } .body { color: rgb(0, 0, 90) } ::slotted(span) { color: rgb(30, 40, 50) }';
      var made = 0;
      var component = (inner) => {
        const host = document.createElement('div');
        host.className = made % 7 === 3 ? 'card hot' : 'card';
        host.id = 'c' + made++;
        const root = host.attachShadow({ mode: 'open' });
        root.appendChild(document.createElement('style')).textContent = sheet;
        const header = root.appendChild(document.createElement('header'));
        header.textContent = 'component';
        header.appendChild(document.createElement('slot'));
        const body = root.appendChild(document.createElement('div'));
        body.className = 'body';
        body.textContent = 'the body';
        if (inner) body.appendChild(component(false));
        host.appendChild(document.createElement('span')).textContent = ' #' + made;
        return host;
      };
      var list = document.body.appendChild(document.createElement('div'));
      var everything = () => { const out = []; const walk = (node) => { for (const child of node.children) {
        out.push(child); if (child.shadowRoot) walk(child.shadowRoot); walk(child); } }; walk(document.body); return out; };
      var styles = () => everything().map((e) => { const s = getComputedStyle(e);
        return e.localName + ' ' + [s.color, s.marginLeft, s.textIndent, s.fontWeight, s.borderTopWidth, s.letterSpacing,
          s.paddingTop].join(); }).join('\n');
    )";
    struct Step {
        const char* name;
        const char* script;
        int sent; // the new component's elements (none for a sheet edited)
    };
    const Step steps[] = {
        {"a component", "list.appendChild(component(false))", 6},
        {"a component holding one", "list.insertBefore(component(true), list.firstChild)", 12},
        {"a kept component's sheet text replaced",
         "list.children[5].shadowRoot.querySelector('style').textContent = sheet + ' .body { padding-top: "
         "3px }'",
         0},
        {"a rule inserted into it",
         "list.children[5].shadowRoot.querySelector('style').sheet.insertRule("
         "':host { margin-left: 2px }', 0)",
         0},
    };
    std::vector<std::vector<int>> restyledBySize;
    for (int count : {100, 400}) {
        SCOPED_TRACE(std::to_string(count) + " components");
        DomCoreOptions options;
        options.styleDiffLog = true;
        StyleRealm kept(std::move(options));
        StyleRealm scratch(fullPassOptions());
        for (StyleRealm* realm : {&kept, &scratch}) {
            realm->eval(page);
            realm->eval("for (let i = 0; i < " + std::to_string(count) +
                        "; i++) list.appendChild(component(false));");
            realm->flush();
        }
        ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
        StderrCapture capture;
        (void)capture.take();
        std::vector<int> restyled;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            const auto [before, after] = stepBeside(kept, scratch, step.script);
            const std::string log = capture.take();
            EXPECT_EQ(trafficLines(log), std::vector<std::string>{"true:computed"}) << log;
            const std::vector<int> counts = restyledCounts(log);
            ASSERT_EQ(counts.size(), 1u) << log;
            restyled.push_back(counts[0]);
            EXPECT_LE(counts[0], 12);
            EXPECT_EQ(counted(before, after, "style.elementsSent"), step.sent);
            EXPECT_EQ(counted(before, after, "style.full"), 0);
            ASSERT_EQ(kept.eval("styles()"), scratch.eval("styles()"));
        }
        EXPECT_EQ(frameCounters(kept)["style.refusals"], 0);
        restyledBySize.push_back(restyled);
    }
    EXPECT_EQ(restyledBySize[0], restyledBySize[1]);
}
TEST(StyleSmoke, GuestPatchesDoNotReachStyleOperations) {
    StyleRealm realm;
    EXPECT_EQ(realm.eval(R"(
      const s = document.createElement('style');
      s.textContent = '.a { color: rgb(9, 8, 7); background-image: url("https://example.com/x.png") }';
      document.head.appendChild(s);
      const d = document.body.appendChild(document.createElement('div'));
      d.className = 'a';
      d.style.setProperty('margin-top', '4px');
      Object.prototype.toJSON = function () { return 'patched'; };
      Array.prototype.toJSON = function () { return 'patched'; };
      String.prototype.split = () => { throw new Error('patched'); };
      String.prototype.replace = () => { throw new Error('patched'); };
      RegExp.prototype[Symbol.replace] = () => { throw new Error('patched'); };
      RegExp.prototype[Symbol.split] = () => { throw new Error('patched'); };
      JSON.parse = () => { throw new Error('patched'); };
      JSON.stringify = () => { throw new Error('patched'); };
      Array.prototype.push = () => { throw new Error('patched'); };
      Object.keys = () => { throw new Error('patched'); };
      const cs = getComputedStyle(d);
      [cs.color, cs.marginTop, cs.backgroundImage, d.style.cssText].join('|');
    )"), "rgb(9, 8, 7)|4px|url(\"https://example.com/x.png\")|margin-top: 4px;");
}

TEST(StyleSmoke, ComputesAColour) {
    StyleRealm realm;
    EXPECT_EQ(realm.eval(R"(
      const s = document.createElement('style');
      s.textContent = '.a { color: red; width: 10px } div { margin-top: 3px }';
      document.head.appendChild(s);
      const d = document.createElement('div');
      d.className = 'a';
      document.body.appendChild(d);
      const cs = getComputedStyle(d);
      [cs.color, cs.width, cs.marginTop, cs.display, cs.getPropertyValue('margin-top')].join('|');
    )"), "rgb(255, 0, 0)|10px|3px|block|3px");
}


std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// getComputedStyle flushes layout only when something that feeds it changed: repeated queries
// reuse the boxes, and a sheet change that moves the box is answered from the new layout.
TEST(StyleLayout, ResolvedValuesFollowTheLayoutWithoutRelayingOutForEveryQuery) {
    DomCoreOptions options;
    options.initialViewport.width = 800;
    options.initialViewport.height = 600;
    StyleRealm realm(std::move(options));
    const auto flushes = [&] {
        return nlohmann::json::parse(realm.realm->toString(realm.dom().callHook("layoutDebugSnapshot", {})))["layoutFlushCount"]
            .get<int>();
    };
    EXPECT_EQ(realm.eval(R"(
      const s = document.head.appendChild(document.createElement('style'));
      s.textContent = '.outer { width: 200px; padding: 0 10px } .outer.wide { width: 300px } .inner { width: 50%; margin: 0 auto }';
      const outer = document.body.appendChild(document.createElement('div'));
      outer.className = 'outer';
      const inner = outer.appendChild(document.createElement('div'));
      inner.className = 'inner';
      const cs = getComputedStyle(inner);
      [cs.width, cs.marginLeft, getComputedStyle(document.body).marginTop].join('|');
    )"), "100px|50px|8px");
    const int before = flushes();
    EXPECT_EQ(realm.eval("for (let i = 0; i < 20; i++) getComputedStyle(inner).width; getComputedStyle(inner).width"), "100px");
    EXPECT_EQ(flushes(), before) << "unchanged inputs reuse the boxes";
    EXPECT_EQ(realm.eval("outer.classList.add('wide'); [getComputedStyle(inner).width, getComputedStyle(inner).marginRight].join('|')"),
              "150px|75px");
    EXPECT_EQ(flushes(), before + 1);
}

// Style changes that move nothing (colours, opacity, through inline style or a class) keep the
// boxes without collecting the document again; a change of a box's size (inline or through a
// class) lays it out again over the entries collected before; a change of text collects anew.
TEST(StyleLayout, PaintOnlyStyleChangesKeepTheBoxes) {
    DomCoreOptions options;
    options.initialViewport.width = 800;
    options.initialViewport.height = 600;
    StyleRealm realm(std::move(options));
    const auto counters = [&] {
        const auto snapshot =
            nlohmann::json::parse(realm.realm->toString(realm.dom().callHook("layoutDebugSnapshot", {})));
        return std::make_tuple(snapshot["layoutCollectCount"].get<int>(), snapshot["animationPatchCount"].get<int>(),
                               snapshot["layoutSolveCount"].get<int>());
    };
    EXPECT_EQ(realm.eval(R"(
      const s = document.head.appendChild(document.createElement('style'));
      s.textContent = '.box { width: 120px; height: 30px } .box.lit { color: red; background-color: blue } ' +
                      '.box.wide { width: 200px } [data-state=on] { opacity: 0.5 }';
      const box = document.body.appendChild(document.createElement('div'));
      box.className = 'box';
      box.textContent = 'Score';
      const r = box.getBoundingClientRect();
      [r.x, r.y, r.width, r.height].join('|');
    )"), "8|8|120|30");
    const auto [collected, patched, solved] = counters();
    enum class Path { KeepsBoxes, KeepsEntries, Collects };
    struct Step {
        const char* script;
        const char* expected;
        Path path;
    };
    const Step steps[] = {
        {"box.style.color = 'green'; getComputedStyle(box).color", "rgb(0, 128, 0)", Path::KeepsBoxes},
        {"box.style.color = ''; box.classList.add('lit'); getComputedStyle(box).backgroundColor",
         "rgb(0, 0, 255)", Path::KeepsBoxes},
        {"box.dataset.state = 'on'; getComputedStyle(box).opacity", "0.5", Path::KeepsBoxes},
        {"box.style.width = '50px'; box.getBoundingClientRect().width", "50", Path::KeepsEntries},
        {"box.style.width = ''; box.classList.add('wide'); box.getBoundingClientRect().width", "200",
         Path::KeepsEntries},
        {"box.textContent = 'Score 10'; box.getBoundingClientRect().width", "200", Path::KeepsEntries},
        {"box.setAttribute('title', 'a'); box.textContent = 'Score 100'; box.getBoundingClientRect().width",
         "200", Path::Collects},
        {"box.style.opacity = '0.25'; box.getBoundingClientRect().width", "200", Path::KeepsBoxes},
    };
    int wantCollected = collected;
    int wantPatched = patched;
    int solvedBefore = solved;
    for (const Step& step : steps) {
        EXPECT_EQ(realm.eval(step.script), step.expected) << step.script;
        const DisplayList& list = realm.dom().buildDisplayList();
        // The kept boxes are painted in the new colours.
        const bool blue = std::any_of(list.items.begin(), list.items.end(), [](const auto& item) {
            return item.primaryColor.r == 0 && item.primaryColor.g == 0 && item.primaryColor.b == 1;
        });
        EXPECT_EQ(blue, std::string_view(step.script).find("lit") != std::string_view::npos || &step > &steps[1])
            << step.script;
        if (step.path == Path::KeepsBoxes) wantPatched += 1;
        if (step.path == Path::Collects) wantCollected += 1;
        const auto [nowCollected, nowPatched, nowSolved] = counters();
        EXPECT_EQ(nowCollected, wantCollected) << step.script;
        EXPECT_EQ(nowPatched, wantPatched) << step.script;
        EXPECT_EQ(nowSolved > solvedBefore, step.path != Path::KeepsBoxes) << step.script;
        solvedBefore = nowSolved;
    }
}

// A height animation of an empty item of a fixed-height row flex container moves the item alone,
// where a full layout would have put it; an item the patch cannot place is laid out again.
TEST(StyleLayout, AnItemsHeightChangeInAFixedRowIsPatchedInPlace) {
    DomCoreOptions options;
    options.initialViewport.width = 800;
    options.initialViewport.height = 600;
    StyleRealm realm(std::move(options));
    const auto counters = [&] {
        const auto snapshot =
            nlohmann::json::parse(realm.realm->toString(realm.dom().callHook("layoutDebugSnapshot", {})));
        return std::make_pair(snapshot["layoutCollectCount"].get<int>(), snapshot["scopedLayoutNodeCount"].get<int>());
    };
    EXPECT_EQ(realm.eval(R"(
      const row = document.body.appendChild(document.createElement('div'));
      row.style.cssText = 'display: flex; height: 100px; align-items: center';
      const bar = row.appendChild(document.createElement('div'));
      bar.style.cssText = 'width: 20px; height: 40px';
      const label = row.appendChild(document.createElement('div'));
      label.style.cssText = 'width: 30px; height: 10px; align-self: flex-end';
      label.textContent = 'x';
      const where = (e) => { const r = e.getBoundingClientRect(); return [r.y, r.height].join(','); };
      where(bar);
    )"), "38,40");
    const auto [collected, scoped] = counters();
    EXPECT_EQ(realm.eval("bar.style.height = '50px'; where(bar)"), "33,50");
    EXPECT_EQ(counters(), std::make_pair(collected, scoped + 1));
    // A full layout (another element's width changed) puts it in the same place.
    EXPECT_EQ(realm.eval("label.style.width = '31px'; where(bar)"), "33,50");
    EXPECT_EQ(counters(), std::make_pair(collected + 1, scoped + 1));
    // An item holding text is laid out again over the kept entries.
    EXPECT_EQ(realm.eval("label.style.height = '20px'; where(label)"), "88,20");
    EXPECT_EQ(counters(), std::make_pair(collected + 1, scoped + 1));
}

// A hidden input generates no box; a text input beside it is a field of its own size.
TEST(StyleLayout, HiddenInputsGenerateNoBox) {
    StyleRealm realm;
    EXPECT_EQ(realm.eval(R"(
      const hidden = document.body.appendChild(document.createElement('input'));
      hidden.type = 'hidden';
      const field = document.body.appendChild(document.createElement('input'));
      const r = hidden.getBoundingClientRect();
      [getComputedStyle(hidden).display, r.width, r.height, field.getBoundingClientRect().x,
       field.getBoundingClientRect().width > 100].join('|');
    )"), "none|0|0|8|true");
}

// Percentages inside calc() first resolve against the viewport and are solved again against the
// containing block; a px width that encodes to the same first answer is not taken for it.
TEST(StyleLayout, CalcPercentagesResolveAgainstTheirContainingBlock) {
    DomCoreOptions options;
    options.initialViewport.width = 1000;
    options.initialViewport.height = 600;
    StyleRealm realm(std::move(options));
    EXPECT_EQ(realm.eval(R"(
      const outer = document.body.appendChild(document.createElement('div'));
      outer.style.cssText = 'width: 400px';
      const inner = outer.appendChild(document.createElement('div'));
      inner.style.cssText = 'width: calc(50%); height: calc(50% + 5px); max-width: calc(100% - 10px)';
      const cs = getComputedStyle(inner);
      [cs.width, cs.height].join('|');
    )"), "200px|0px") << "an indefinite containing block height leaves the height auto";
    EXPECT_EQ(realm.eval("inner.style.width = '500px'; getComputedStyle(inner).width"), "390px")
        << "the max-width's calc() resolves against the 400px block";
    EXPECT_EQ(realm.eval("inner.style.maxWidth = 'none'; getComputedStyle(inner).width"), "500px");
    EXPECT_EQ(realm.eval("inner.style.width = 'calc(50%)'; getComputedStyle(inner).width"), "200px");
}

// A style rule changed through its declaration object keeps the rules nested in it.
TEST(StyleCssom, NestedRulesSurviveADeclarationChange) {
    StyleRealm realm;
    EXPECT_EQ(realm.eval("var s = document.head.appendChild(document.createElement('style'));"
                         "s.textContent = '.n { color: red; & span { margin-left: 3px } padding-top: 1px }';"
                         "var rule = s.sheet.cssRules[0]; rule.style.color = 'blue';"
                         "[s.sheet.cssRules.length, rule.style.length, rule.style.paddingTop, rule.cssText].join('|')"),
              "1|2|1px|.n { color: blue; padding-top: 1px; & span { margin-left: 3px } }");
}

// The cases of cases.js whose kind is (`layout`) or is not (otherwise) one that needs layout
// ("layout", "laid-out", "engine-layout"), in file order.
std::vector<std::pair<std::string, std::string>> styleCases(const std::string& dir, bool layout) {
    std::vector<std::pair<std::string, std::string>> cases;
    std::istringstream in(readText(dir + "/cases.js"));
    bool take = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("//# ", 0) == 0) {
            const auto space = line.find(' ', 4);
            const std::string kind = line.substr(4, space - 4);
            take = (kind == "layout" || kind == "laid-out" || kind == "engine-layout") == layout;
            if (take) cases.emplace_back(line.substr(space + 1), "");
        } else if (take) {
            cases.back().second += line + "\n";
        }
    }
    return cases;
}

// The CSSOM cases recorded from Chromium, except those that need layout boxes, each in the same
// realm from the same body.
TEST(StyleConformance, CasesMatchChromium) {
    const std::string dir = TOVARIN_STYLE_CASES_DIR;
    const nlohmann::json expected = nlohmann::json::parse(readText(dir + "/expectations/style.json"))["cases"];
    const nlohmann::json departures = nlohmann::json::parse(readText(dir + "/expectations/style-departures.json"))["cases"];
    const auto cases = styleCases(dir, false);
    ASSERT_GT(cases.size(), 20u);
    StyleRealm realm;
    // Game realms have the bundle prelude's URL parser, which URL resolution against the base needs.
    (void)realm.realm->evaluate(readText(TOVARIN_URL_PRELUDE), "url.js");
    (void)realm.realm->evaluate(readText(dir + "/harness.js"), "harness.js");
    realm.eval("var __keep = document.body.firstChild;");
    for (const auto& [name, body] : cases) {
        const std::string outcome =
            realm.eval("__runStyleCase(function () {\n" + body + "\n})");
        realm.eval("document.body.replaceChildren(...(__keep ? [__keep] : []));");
        const nlohmann::json want = departures.contains(name) ? departures[name] : expected[name];
        EXPECT_EQ(nlohmann::json::parse(outcome), want) << name;
    }
}

// The resolved box properties read through the runtime's own layout (not the recorded boxes the
// script-only run is fed): the used widths, paddings, margins and insets are Chromium's (same
// 800 x 600 window, the recording page's zero body margin).
TEST(StyleConformance, LayoutCasesMatchChromium) {
    const std::string dir = TOVARIN_STYLE_CASES_DIR;
    const nlohmann::json expected = nlohmann::json::parse(readText(dir + "/expectations/style.json"))["cases"];
    const auto cases = styleCases(dir, true);
    ASSERT_GE(cases.size(), 6u);
    DomCoreOptions options;
    options.initialViewport.width = 800;
    options.initialViewport.height = 600;
    StyleRealm realm(std::move(options));
    (void)realm.realm->evaluate(readText(dir + "/harness.js"), "harness.js");
    realm.eval("document.head.appendChild(document.createElement('style')).textContent = 'body { margin: 0 }';"
               "var __keep = document.body.firstChild;");
    for (const auto& [name, body] : cases) {
        const nlohmann::json outcome =
            nlohmann::json::parse(realm.eval("__runStyleCase(function () {\n" + body + "\n})"));
        realm.eval("document.body.replaceChildren(...(__keep ? [__keep] : []));");
        const nlohmann::json& want = expected[name]["value"];
        ASSERT_TRUE(outcome.contains("value")) << name << ": " << outcome.dump();
        EXPECT_EQ(outcome["value"]["values"], want["values"]) << name;
    }
}

} // namespace
} // namespace tovarin::dom_core
