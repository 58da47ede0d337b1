// Scrolling in a real DOM realm: pages Chromium laid out (their boxes through the paint layout
// seam), scripted scrolls and wheel records routed through the realm's input port, and the
// page's scroll, scrollend and wheel log compared with the one headless Chromium recorded for the
// same sequence (record/record.mjs scroll).

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "RecordedPages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;

json readCases(const std::string& name) {
    return json::parse(test::readText(std::string(TOVARIN_INPUT_CASES_DIR) + "/" + name));
}

// Builds the case's markup and gives every recorded element its Chromium box and overflow values.
constexpr const char* kLoader = R"js(
  function loadScrollPage(html, geometry) {
    document.body.innerHTML = html;
    __paint.setViewport(geometry.viewport[0], geometry.viewport[1]);
    const boxes = new WeakMap();
    const valuesOf = new WeakMap();
    const html0 = __paint.stateOf(document.documentElement);
    for (const [key, g] of Object.entries(geometry.elements)) {
      const element = key === 'html' ? document.documentElement : key === 'body' ? document.body : document.getElementById(key);
      const state = __paint.stateOf(element);
      boxes.set(state, recordedBox(g, { x: g.x + g.borderLeft, y: g.y + g.borderTop, width: g.clientWidth,
                                        height: g.clientHeight }, html0));
      valuesOf.set(state, values({ 'overflow-x': g.overflowX, 'overflow-y': g.overflowY, position: g.position,
        'overscroll-behavior-x': g.overscrollX, 'overscroll-behavior-y': g.overscrollY, display: g.display,
        top: g.top, bottom: g.bottom }));
    }
    installRecordedLayout(boxes, valuesOf);
  }
)js";

class ScrollRealm : public test::RecordedPageRealm {
public:
    ScrollRealm() : RecordedPageRealm("scroll") { eval(kLoader); }
    void pumpFor(int ms) { pumpRealTime(ms); }
    bool wheel(double x, double y, double deltaX, double deltaY, std::uint8_t mode = os::kWheelDeltaPixel) {
        os::MouseWheelEvent event;
        event.deltaMode = mode;
        event.x = event.screenX = static_cast<int>(x);
        event.y = event.screenY = static_cast<int>(y);
        event.deltaX = deltaX;
        event.deltaY = deltaY;
        event.identity.window = 1;
        event.identity.source = 1;
        event.identity.timestamp = ++clock_;
        const bool posted = dom->inputPort().post(dom->routeInput(event, 1.0)).tasks == 1U;
        realm->drainMailbox();
        return posted;
    }

    // The mouse moved to (x, y) in the window, routed through the hit test as the window layer's is.
    bool move(double x, double y) {
        os::MouseMoveEvent event;
        event.x = event.screenX = static_cast<int>(x);
        event.y = event.screenY = static_cast<int>(y);
        event.identity.window = 1;
        event.identity.source = 1;
        event.identity.timestamp = ++clock_;
        const bool posted = dom->inputPort().post(dom->routeInput(event, 1.0)).tasks == 1U;
        realm->drainMailbox();
        return posted;
    }

private:
    double clock_ = 100;
};

// Steps as record.mjs sends them to Chromium; a wait runs the realm's own timers for as long.
// After each step the pointer's hover is refreshed, as the host does after each frame.
void runSteps(ScrollRealm& page, const json& steps) {
    static const std::regex wait(R"(^await new Promise\(\(resolve\) => setTimeout\(resolve, (\d+)\)\)$)");
    for (const json& step : steps) {
        struct RefreshHover {
            ScrollRealm& page;
            ~RefreshHover() { page.dom->refreshHover(); }
        } refresh{page};
        if (step.contains("mouse")) {
            const json& m = step.at("mouse");
            if (m.at("type") != "move" || !page.move(m.at("x"), m.at("y")))
                throw std::runtime_error("mouse record not posted");
            continue;
        }
        if (step.contains("wheel")) {
            const json& w = step.at("wheel");
            if (!page.wheel(w.at("x"), w.at("y"), w.at("deltaX"), w.at("deltaY")))
                throw std::runtime_error("wheel record not posted");
            // Chromium's recorder waits a frame and 50 ms after each wheel.
            page.pumpFor(60);
            continue;
        }
        const std::string script = step.at("script");
        std::smatch match;
        if (std::regex_match(script, match, wait))
            page.pumpFor(std::stoi(match[1]));
        else
            page.eval("{" + script + "\n}");
    }
}

// The cases wait out real quiet times, so each runs in a realm of its own on its own thread.
TEST(Scrolling, EventLogsAndPositionsMatchChromium) {
    const json cases = readCases("cases.json");
    const json expected = readCases("expectations/scroll.json").at("cases");
    const json departures = readCases("expectations/scroll-departures.json").at("cases");
    const json& scrollCases = cases.at("scrollCases");
    std::vector<std::string> logs(scrollCases.size());
    std::vector<std::string> failures(scrollCases.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < scrollCases.size(); ++i) {
        threads.emplace_back([&, i] {
            try {
                const json& testCase = scrollCases[i];
                ScrollRealm page;
                page.eval("loadScrollPage(" + testCase.at("html").dump() + ", " +
                          expected.at(testCase.at("name").get<std::string>()).at("geometry").dump() + ")");
                page.eval(cases.at("scrollLogger").get<std::string>());
                runSteps(page, testCase.at("steps"));
                logs[i] = page.eval("JSON.stringify(inputLog)");
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < scrollCases.size(); ++i) {
        const std::string name = scrollCases[i].at("name");
        SCOPED_TRACE(name);
        ASSERT_EQ(failures[i], "");
        const json want = departures.contains(name) ? departures.at(name).at("log") : expected.at(name).at("log");
        const json got = json::parse(logs[i]);
        EXPECT_EQ(got, want) << json::diff(want, got).dump();
    }
}

// A page of its own from one recorded geometry: a fixed 200x100 scroller `s` over a 3000 px page.
void loadLatchPage(ScrollRealm& page) {
    const json cases = readCases("cases.json");
    const json recorded = readCases("expectations/scroll.json").at("cases").at("wheel-latches-and-chains");
    for (const json& testCase : cases.at("scrollCases")) {
        if (testCase.at("name") == "wheel-latches-and-chains")
            page.eval("loadScrollPage(" + testCase.at("html").dump() + ", " + recorded.at("geometry").dump() + ")");
    }
}

TEST(Scrolling, PageInterfacesClampConvertAndIgnoreWhatCannotScroll) {
    ScrollRealm page;
    loadLatchPage(page);
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"scrollTo(0, 50); scrollTo(5); scrollY", "50"},
        {"scrollTo(0, 50); scrollTo({ top: 'x' }); scrollY", "0"},
        {"scrollTo(0, 50); scrollTo(undefined, 10); [scrollX, scrollY].join()", "0,10"},
        {"scrollTo(0, -20); scrollY", "0"},
        {"scrollTo(0, Infinity); scrollY", "0"},
        {"scrollTo({ top: 1e9 }); [scrollY, pageYOffset].join()", "2507,2507"},
        {"scrollTo(0, 0); scrollBy({ top: 30 }); scrollBy(0, 12); scrollY", "42"},
        // The root element scrolls the viewport.
        {"document.documentElement.scrollTop = 70; [scrollY, document.documentElement.scrollTop].join()", "70,70"},
        {"const s = document.getElementById('s'); s.scrollTop = 1e9; s.scrollLeft = 50; [s.scrollLeft, s.scrollTop].join()", "0,200"},
        {"const s = document.getElementById('s'); s.scrollTo(0, 0); s.scrollBy(0, 30); s.scroll({ left: 9 }); s.scrollTop", "30"},
        // Nothing scrolls an element without a box or one whose overflow is visible.
        {"const d = document.createElement('div'); d.scrollTop = 5; d.scrollTop", "0"},
        {"const sc = document.getElementById('sc'); sc.scrollTop = 5; sc.scrollTop", "0"},
        // Page coordinates of mouse events include the viewport's offset.
        {"scrollTo(0, 100); new MouseEvent('x', { view: window, clientY: 5 }).pageY", "105"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(page.eval(std::string("{") + c.script + "\n}"), c.expected);
    }
    EXPECT_THROW(page.eval("Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop').get.call({})"), std::exception);
}

TEST(Scrolling, TwoWritesInOneTaskGiveOneScrollAndWindowListenersHearTheDocument) {
    ScrollRealm page;
    loadLatchPage(page);
    page.eval("globalThis.seen = []; const s = document.getElementById('s');"
              "s.addEventListener('scroll', (e) => seen.push('s:' + e.type + ':' + s.scrollTop));"
              "s.addEventListener('scrollend', (e) => seen.push('s:' + e.type));"
              "window.addEventListener('scroll', (e) => seen.push('w:' + e.type + ':' + (e.target === document)));"
              "window.addEventListener('scrollend', (e) => seen.push('w:' + e.type));"
              "s.scrollTop = 10; s.scrollTop = 20; s.scrollTop = 20; scrollTo(0, 5);"
              "seen.push('sync');");
    EXPECT_EQ(page.eval("seen.join()"), "sync");
    page.pumpFor(30);
    EXPECT_EQ(page.eval("seen.join()"), "sync,s:scroll:20,w:scroll:true,s:scrollend,w:scrollend");
    // A scroller removed before its scrollend is settled hears nothing.
    page.eval("seen.length = 0; s.scrollTop = 40; s.remove();");
    page.pumpFor(30);
    EXPECT_EQ(page.eval("seen.join()"), "");
}

// Overlay bars hold at full opacity for 500 ms after the last activity, fade for 300 ms, and are
// forgotten at 800 ms; a bar shown later keeps its own deadline.
TEST(Scrolling, OverlayBarsHoldFadeAndRetireEachOnItsOwnDeadline) {
    ScrollRealm page;
    loadLatchPage(page);
    const auto owners = [&] {
        return page.eval("(() => { const out = []; __paint.scrollbarShownAt().forEach((t, owner) => "
                         "out.push(owner === null ? 'viewport' : 'element')); return out.sort().join(); })()");
    };
    page.eval("document.getElementById('s').scrollTop = 10;");
    EXPECT_EQ(owners(), "element");
    page.pumpFor(200);
    page.eval("scrollTo(0, 10);");
    EXPECT_EQ(owners(), "element,viewport");
    // Wait for the first bar to retire: the second must still be shown then.
    std::string seen;
    for (int i = 0; i < 300 && (seen = owners()) == "element,viewport"; ++i)
        page.pumpFor(5);
    EXPECT_EQ(seen, "viewport");
    for (int i = 0; i < 300 && (seen = owners()) == "viewport"; ++i)
        page.pumpFor(5);
    EXPECT_EQ(seen, "");
    // An element without room to scroll has no bar to show.
    page.eval("document.getElementById('sc').scrollTop = 10;");
    EXPECT_EQ(owners(), "");
}

// Lines scroll by the scroller's line height (19.2 px without computed style), pages by its
// client size, converted once in the consumer's units; what the consumer cannot take goes on
// along the chain to the viewport.
TEST(Scrolling, WheelUnitsConvertInTheConsumersSpace) {
    const struct {
        std::uint8_t mode;
        double deltaY;
        const char* expected;
        const char* page;
    } cases[] = {
        {os::kWheelDeltaPixel, 30, "30", "0"},
        {os::kWheelDeltaLine, 3, "57.6", "0"},
        {os::kWheelDeltaPage, 1, "100", "0"},
        {os::kWheelDeltaPage, 5, "200", "300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ScrollRealm page;
        loadLatchPage(page);
        ASSERT_TRUE(page.wheel(50, 50, 0, c.deltaY, c.mode));
        EXPECT_EQ(page.eval("Math.round(document.getElementById('s').scrollTop * 1e6) / 1e6"), c.expected);
        EXPECT_EQ(page.eval("scrollY"), c.page);
    }
}

} // namespace
} // namespace tovarin::dom_core
