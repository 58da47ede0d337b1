// Range slider drags and touch panning in a real DOM realm: pages with the boxes headless Chromium
// laid out (through the paint layout seam), mouse and touch records routed by the script's hit
// test through the realm's input port, and the page's event log, values and scroll positions
// compared with the ones Chromium recorded for the same sequences (record/record-gestures.mjs).
// Where the runtime departs from Chromium, expectations/gesture-departures.json edits the log.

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

json readGestureJson(const std::string& name) {
    return json::parse(test::readText(std::string(TOVARIN_INPUT_CASES_DIR) + "/" + name));
}

// The case's markup with every recorded element given its Chromium box, overflow and touch-action.
constexpr const char* kGestureLoader = R"js(
  function loadGesturePage(html, geometry) {
    document.body.innerHTML = html;
    __paint.setViewport(geometry.viewport[0], geometry.viewport[1]);
    const boxes = new WeakMap();
    const valuesOf = new WeakMap();
    const root = __paint.stateOf(document.documentElement);
    const elementOf = (key) => key === 'html' ? document.documentElement : key === 'body' ? document.body
      : document.getElementById(key);
    for (const [key, g] of Object.entries(geometry.elements)) {
      const state = __paint.stateOf(elementOf(key));
      const outOfFlow = g.position === 'absolute' || g.position === 'fixed';
      boxes.set(state, {
        x: g.x, y: g.y, width: g.width, height: g.height, borderTopWidth: g.borderTop, borderLeftWidth: g.borderLeft,
        borderRightWidth: g.borderLeft, borderBottomWidth: g.borderTop,
        contentX: g.x + g.borderLeft + g.paddingLeft, contentY: g.y + g.borderTop + g.paddingTop,
        contentWidth: g.contentWidth, contentHeight: g.contentHeight,
        clientWidth: g.clientWidth, clientHeight: g.clientHeight, scrollWidth: g.scrollWidth, scrollHeight: g.scrollHeight,
        fixedToViewport: g.position === 'fixed', outOfFlow, containingBlock: g.position === 'absolute' ? root : null,
        escapesClip: false, textRuns: [], hidden: false, scrollLeft: 0, scrollTop: 0,
      });
      valuesOf.set(state, values({ 'overflow-x': g.overflowX, 'overflow-y': g.overflowY, position: g.position,
        'overscroll-behavior-x': g.overscrollX, 'overscroll-behavior-y': g.overscrollY, 'touch-action': g.touchAction }));
    }
    // Unnamed children of a scroller fill its scrolled area, so presses inside it land on them.
    for (const [key, g] of Object.entries(geometry.elements)) {
      const parent = elementOf(key);
      for (const child of parent.children) {
        if (child.id || child.localName === 'body' || child.localName === 'head') continue;
        const state = __paint.stateOf(child);
        boxes.set(state, {
          x: g.x + g.borderLeft, y: g.y + g.borderTop, width: g.scrollWidth, height: g.scrollHeight,
          borderTopWidth: 0, borderLeftWidth: 0, borderRightWidth: 0, borderBottomWidth: 0,
          contentX: g.x + g.borderLeft, contentY: g.y + g.borderTop, contentWidth: g.scrollWidth, contentHeight: g.scrollHeight,
          clientWidth: g.scrollWidth, clientHeight: g.scrollHeight, scrollWidth: g.scrollWidth, scrollHeight: g.scrollHeight,
          fixedToViewport: false, outOfFlow: false, containingBlock: null, escapesClip: false, textRuns: [], hidden: false,
          scrollLeft: 0, scrollTop: 0,
        });
        valuesOf.set(state, values({}));
      }
    }
    __paint.installPaintLayoutSource({
      boxOf(state) { return boxes.get(state); },
      valuesOf(state) { return valuesOf.get(state) || values({ display: 'none' }); },
      flush() {},
      revision() { return 1; },
    });
  }
)js";

class GesturePage : public test::SyntheticPaint {
public:
    GesturePage() : SyntheticPaint(0, "{}") {
        {
            std::lock_guard lock(control->mutex);
            control->realmName = "gestures";
            control->completionPort = realm->completionPort();
        }
        eval(kGestureLoader);
    }
    // Runs the realm's timers and frames for `ms` of real time; the input clock moves as far.
    void pumpFor(int ms) {
        clock_ += ms;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            realm->pumpFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
        realm->pumpFrame();
    }
    void post(std::vector<os::InputEvent> events) {
        std::vector<RoutedInputRecord> batch;
        for (os::InputEvent& event : events)
            batch.push_back(dom->routeInput(event, 1.0));
        if (dom->inputPort().postBatch(batch).tasks != batch.size())
            throw std::runtime_error("input records not posted");
        realm->drainMailbox();
    }

    // A mouse step as the window layer delivers it: the pointer record, then its mouse companion.
    void mouse(const json& step) {
        const std::string kind = step.at("type");
        const std::string button = step.value("button", std::string("none"));
        const std::uint32_t bit = button == "left" ? 1U : button == "right" ? 2U : 0U;
        const std::uint32_t buttons = kind == "press" ? bit : kind == "release" ? 0U : step.value("buttons", 0U);
        clock_ += 10;
        os::PointerButtonEvent pointer;
        fill(pointer, step.at("x"), step.at("y"), buttons);
        pointer.pointerId = 1;
        pointer.pointerType = os::kPointerTypeMouse;
        pointer.primary = true;
        pointer.width = pointer.height = 1;
        pointer.pressure = buttons != 0 ? 0.5 : 0;
        if (kind == "move") {
            os::MouseMoveEvent companion;
            fill(companion, step.at("x"), step.at("y"), buttons);
            post({static_cast<os::PointerMoveEvent&>(pointer), companion});
            return;
        }
        pointer.state = kind == "press" ? os::kPointerButtonPressed : os::kPointerButtonReleased;
        pointer.button = button == "right" ? os::MouseButton::Right : os::MouseButton::Left;
        os::MouseButtonEvent companion;
        fill(companion, step.at("x"), step.at("y"), buttons);
        companion.state = kind == "press" ? os::kMouseButtonPressed : os::kMouseButtonReleased;
        companion.button = pointer.button;
        companion.clickCount = static_cast<std::uint8_t>(step.value("clickCount", 1));
        post({pointer, companion});
    }
    // A pen reports pointer records only; the slider makes its compatibility mouse events.
    void pen(const json& step) {
        const std::string kind = step.at("type");
        const std::uint32_t buttons = kind == "press" ? 1U : kind == "release" ? 0U : step.value("buttons", 0U);
        clock_ += 10;
        os::PointerButtonEvent pen;
        fill(pen, step.at("x"), step.at("y"), buttons);
        pen.pointerId = 2;
        pen.pointerType = os::kPointerTypePen;
        pen.primary = true;
        pen.width = pen.height = 1;
        pen.pressure = buttons != 0 ? 0.5 : 0;
        if (kind == "move") {
            post({static_cast<os::PointerMoveEvent&>(pen)});
            return;
        }
        pen.state = kind == "press" ? os::kPointerButtonPressed : os::kPointerButtonReleased;
        post({pen});
    }
    // Chromium numbers touches from 2, one identifier per touch.
    void touch(const json& step) {
        const std::string kind = step.at("type");
        if (kind == "start")
            ++touchId_;
        clock_ += 10;
        os::PointerButtonEvent touch;
        fill(touch, step.at("x"), step.at("y"), kind == "end" || kind == "cancel" ? 0U : 1U);
        touch.pointerId = touchId_;
        touch.pointerType = os::kPointerTypeTouch;
        touch.primary = true;
        touch.width = touch.height = 1;
        touch.pressure = kind == "end" || kind == "cancel" ? 0 : 1;
        if (kind == "move") {
            post({static_cast<os::PointerMoveEvent&>(touch)});
            return;
        }
        touch.state = kind == "start" ? os::kPointerButtonPressed
                      : kind == "end" ? os::kPointerButtonReleased : os::kPointerButtonCancelled;
        post({touch});
    }

private:
    void fill(os::MouseSample& sample, int x, int y, std::uint32_t buttons) const {
        sample.x = sample.screenX = x;
        sample.y = sample.screenY = y;
        sample.buttons = buttons;
        sample.identity.window = 1;
        sample.identity.source = 1;
        sample.identity.timestamp = clock_;
    }
    double clock_ = 1000;
    int touchId_ = 1;
};

void runGestureSteps(GesturePage& page, const json& steps) {
    static const std::regex wait(R"(^await new Promise\(\(resolve\) => setTimeout\(resolve, (\d+)\)\)$)");
    static const std::regex frame(R"(^await new Promise\(\(resolve\) => requestAnimationFrame\(.*$)");
    for (const json& step : steps) {
        if (step.contains("mouse")) {
            page.mouse(step.at("mouse"));
            continue;
        }
        if (step.contains("touch")) {
            page.touch(step.at("touch"));
            continue;
        }
        if (step.contains("pen")) {
            page.pen(step.at("pen"));
            continue;
        }
        const std::string script = step.at("script");
        std::smatch match;
        if (std::regex_match(script, match, wait))
            page.pumpFor(std::stoi(match[1]));
        else if (std::regex_match(script, frame))
            page.pumpFor(60);
        else
            page.eval("{" + script + "\n}");
    }
}

// Chromium's log with the departures applied: entries dropped, fields replaced, entries added.
json expectedGestureLog(const json& recorded, const json& departures, const std::string& name) {
    json log = recorded;
    if (!departures.contains(name))
        return log;
    const json& edits = departures.at(name);
    json out = json::array();
    for (std::size_t i = 0; i < log.size(); ++i) {
        bool dropped = false;
        for (const json& edit : edits) {
            if (edit.contains("insertBefore") && edit.at("insertBefore") == i)
                for (const json& entry : edit.at("entries"))
                    out.push_back(entry);
        }
        for (const json& edit : edits) {
            if (!edit.contains("index") || edit.at("index") != i)
                continue;
            if (edit.value("drop", false))
                dropped = true;
            else
                log[i].update(edit.at("fields"));
        }
        if (!dropped)
            out.push_back(log[i]);
    }
    return out;
}

// The cases wait out real times, so each runs in a realm of its own on its own thread.
TEST(Gestures, SliderAndTouchPanLogsMatchChromium) {
    const json cases = readGestureJson("gesture-cases.json");
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    const json departures = readGestureJson("expectations/gesture-departures.json").at("cases");
    const json& list = cases.at("cases");
    std::vector<std::string> logs(list.size());
    std::vector<std::string> failures(list.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < list.size(); ++i) {
        threads.emplace_back([&, i] {
            try {
                const json& testCase = list[i];
                GesturePage page;
                page.eval("loadGesturePage(" + testCase.at("html").dump() + ", " +
                          recorded.at(testCase.at("name").get<std::string>()).at("geometry").dump() + ")");
                page.eval(cases.at("logger").get<std::string>());
                if (testCase.contains("setup"))
                    page.eval("{" + testCase.at("setup").get<std::string>() + "\n}");
                runGestureSteps(page, testCase.at("steps"));
                logs[i] = page.eval("JSON.stringify(inputLog)");
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string name = list[i].at("name");
        SCOPED_TRACE(name);
        ASSERT_EQ(failures[i], "");
        const json want = expectedGestureLog(recorded.at(name).at("log"), departures, name);
        const json got = json::parse(logs[i]);
        EXPECT_EQ(got, want) << json::diff(want, got).dump();
    }
}

} // namespace
} // namespace tovarin::dom_core
