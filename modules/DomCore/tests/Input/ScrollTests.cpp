// Scrolling in a real DOM realm: pages Chromium laid out (their boxes through the paint layout
// seam), scripted scrolls and wheel records routed through the realm's input port, and the
// page's scroll, scrollend and wheel log compared with the one headless Chromium recorded for the
// same sequence (record/record.mjs scroll).

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "PaintRealm.h"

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
      const outOfFlow = g.position === 'absolute' || g.position === 'fixed';
      boxes.set(state, {
        x: g.x, y: g.y, width: g.width, height: g.height, borderTopWidth: g.borderTop, borderLeftWidth: g.borderLeft,
        borderRightWidth: g.borderLeft, borderBottomWidth: g.borderTop,
        contentX: g.x + g.borderLeft, contentY: g.y + g.borderTop, contentWidth: g.clientWidth, contentHeight: g.clientHeight,
        clientWidth: g.clientWidth, clientHeight: g.clientHeight, scrollWidth: g.scrollWidth, scrollHeight: g.scrollHeight,
        fixedToViewport: g.position === 'fixed', outOfFlow, containingBlock: g.position === 'absolute' ? html0 : null,
        escapesClip: false, textRuns: [], hidden: false, scrollLeft: 0, scrollTop: 0,
      });
      valuesOf.set(state, values({ 'overflow-x': g.overflowX, 'overflow-y': g.overflowY, position: g.position,
        'overscroll-behavior-x': g.overscrollX, 'overscroll-behavior-y': g.overscrollY }));
    }
    __paint.installPaintLayoutSource({
      boxOf(state) { return boxes.get(state); },
      valuesOf(state) { return valuesOf.get(state) || values({ display: 'none' }); },
      flush() {},
      revision() { return 1; },
    });
  }
)js";

class ScrollRealm : public test::SyntheticPaint {
public:
    ScrollRealm() : SyntheticPaint(0, "{}") {
        {
            std::lock_guard lock(control->mutex);
            control->realmName = "scroll";
            control->completionPort = realm->completionPort();
        }
        eval(kLoader);
    }
    // Runs the realm's timers and frames for `ms` of real time.
    void pumpFor(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            realm->pumpFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
        realm->pumpFrame();
    }
    bool wheel(double x, double y, double deltaX, double deltaY) {
        os::MouseWheelEvent event;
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

private:
    double clock_ = 100;
};

// Steps as record.mjs sends them to Chromium; a wait runs the realm's own timers for as long.
void runSteps(ScrollRealm& page, const json& steps) {
    static const std::regex wait(R"(^await new Promise\(\(resolve\) => setTimeout\(resolve, (\d+)\)\)$)");
    for (const json& step : steps) {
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

} // namespace
} // namespace tovarin::dom_core
