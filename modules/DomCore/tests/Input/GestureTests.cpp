// Range slider drags and touch panning in a real DOM realm: pages with the boxes headless Chromium
// laid out (through the paint layout seam), mouse and touch records routed by the script's hit
// test through the realm's input port, and the page's event log, values and scroll positions
// compared with the ones Chromium recorded for the same sequences (record/record-gestures.mjs).
// Where the runtime departs from Chromium, expectations/gesture-departures.json edits the log.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/HostRequests.h"
#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "RecordedPages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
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
      const element = elementOf(key);
      const state = __paint.stateOf(element);
      // An absolutely positioned box's containing block: its positioned parent, else the root.
      const parent = element.parentElement;
      const parentGeometry = parent === null || !parent.id ? undefined : geometry.elements[parent.id];
      const containingBlock = parentGeometry !== undefined && parentGeometry.position !== 'static' ? __paint.stateOf(parent) : root;
      boxes.set(state, recordedBox(g, { x: g.x + g.borderLeft + g.paddingLeft, y: g.y + g.borderTop + g.paddingTop,
                                        width: g.contentWidth, height: g.contentHeight }, containingBlock));
      valuesOf.set(state, values({ 'overflow-x': g.overflowX, 'overflow-y': g.overflowY, position: g.position,
        'overscroll-behavior-x': g.overscrollX, 'overscroll-behavior-y': g.overscrollY, 'touch-action': g.touchAction,
        'font-size': g.fontSize, 'font-family': g.fontFamily, 'line-height': g.lineHeight,
        ...(g.letterSpacing === undefined ? {} : { 'letter-spacing': g.letterSpacing }),
        ...(g.transform === undefined ? {} : { transform: g.transform, 'transform-origin': g.transformOrigin }) }));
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
    // The text field's content left edge and middle, where text steps are measured from.
    globalThis.textFieldBox = () => {
      const g = geometry.elements.t;
      return { x: g.x + g.borderLeft + g.paddingLeft, y: g.y + g.height / 2, top: g.y + g.borderTop };
    };
    // A layout point of the text field on the screen: through its recorded transform about its origin.
    globalThis.textFieldScreenPoint = (x, y) => {
      const g = geometry.elements.t;
      if (g.matrix === undefined) return { x, y };
      const [a, b, c, d, e, f] = g.matrix;
      const [ox, oy] = g.transformOrigin.split(' ').map(parseFloat);
      const px = x - g.x - ox;
      const py = y - g.y - oy;
      return { x: g.x + ox + a * px + c * py + e, y: g.y + oy + b * px + d * py + f };
    };
    installRecordedLayout(boxes, valuesOf);
  }
)js";

class GesturePage : public test::RecordedPageRealm {
public:
    explicit GesturePage(bool textControls = false) : RecordedPageRealm("gestures", textControls) {
        eval(kGestureLoader);
    }
    // Runs the realm's timers and frames for `ms` of real time; the input clock moves as far.
    void pumpFor(int ms) {
        clock_ += ms;
        pumpRealTime(ms);
    }
    void post(std::vector<os::InputEvent> events) {
        std::vector<RoutedInputRecord> batch;
        for (os::InputEvent& event : events)
            batch.push_back(dom->routeInput(event, 1.0));
        if (dom->inputPort().postBatch(batch).tasks != batch.size())
            throw std::runtime_error("input records not posted");
        realm->drainMailbox();
    }

    void wheel(const json& step) {
        os::MouseWheelEvent event;
        event.deltaMode = os::kWheelDeltaPixel;
        event.x = event.screenX = step.at("x");
        event.y = event.screenY = step.at("y");
        event.deltaX = step.at("deltaX");
        event.deltaY = step.at("deltaY");
        event.identity.window = 1;
        event.identity.source = 1;
        clock_ += 10;
        event.identity.timestamp = clock_;
        post({event});
    }

    void postFocus(const os::InputFocusEvent& event) {
        RoutedInputRecord record = dom->routeInput(event, 1.0);
        if (dom->inputPort().post(record).tasks != 1U)
            throw std::runtime_error("focus record not posted");
        realm->drainMailbox();
    }
    // A mouse step as the window layer delivers it: the pointer record, then its mouse companion.
    void mouse(const json& step) {
        const std::string kind = step.at("type");
        const std::string button = step.value("button", std::string("none"));
        const std::uint32_t bit = button == "left" ? 1U : button == "right" ? 2U : 0U;
        const std::uint32_t buttons = kind == "press" ? bit : kind == "release" ? 0U : step.value("buttons", 0U);
        clock_ += 10;
        if (kind == "dblclick") {
            // The host's double-click record comes alone, after the second release.
            os::MouseButtonEvent record;
            fill(record, step.at("x"), step.at("y"), 0);
            record.state = os::kMouseButtonDoubleClick;
            record.button = os::MouseButton::Left;
            record.clickCount = 2;
            post({record});
            return;
        }
        os::PointerButtonEvent pointer;
        fill(pointer, step.at("x"), step.at("y"), buttons);
        pointer.pointerId = 1;
        pointer.pointerType = os::kPointerTypeMouse;
        pointer.primary = true;
        pointer.width = pointer.height = 1;
        pointer.pressure = buttons != 0 ? 0.5 : 0;
        pointer.modifiers.shift = step.value("shift", false);
        if (kind == "move") {
            os::MouseMoveEvent companion;
            fill(companion, step.at("x"), step.at("y"), buttons);
            companion.modifiers.shift = pointer.modifiers.shift;
            post({static_cast<os::PointerMoveEvent&>(pointer), companion});
            return;
        }
        pointer.state = kind == "press" ? os::kPointerButtonPressed : os::kPointerButtonReleased;
        pointer.button = button == "right" ? os::MouseButton::Right : os::MouseButton::Left;
        os::MouseButtonEvent companion;
        fill(companion, step.at("x"), step.at("y"), buttons);
        companion.modifiers.shift = pointer.modifiers.shift;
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
        if (step.contains("wheel")) {
            page.wheel(step.at("wheel"));
            // The recorder waits a frame and 50 ms after each wheel.
            page.pumpFor(60);
            continue;
        }
        if (step.contains("windowBlur")) {
            os::InputFocusEvent blur;
            blur.identity.window = 1;
            blur.identity.timestamp = 5000;
            page.postFocus(blur);
            continue;
        }
        if (step.contains("textMouse") || step.contains("textTouch")) {
            // A point in characters of the field's font from its content's left edge, rounded to
            // the window's whole pixels as the recorder does.
            const bool touch = step.contains("textTouch");
            json m = step.at(touch ? "textTouch" : "textMouse");
            const double at = m.at("at");
            const double width = std::stod(page.eval("__paint.inputTextWidth(document.getElementById('t'), 'a')"));
            const json box = json::parse(page.eval("JSON.stringify(textFieldBox())"));
            const double x = box.at("x").get<double>() + at * width;
            // A textarea's line is given 18 px apart, as the recorder places it.
            const double y = m.contains("line")
                ? box.at("top").get<double>() + (m.at("line").get<double>() + 0.5) * 18 : box.at("y").get<double>();
            const json screen = json::parse(page.eval("JSON.stringify(textFieldScreenPoint(" + std::to_string(x) + ", " +
                                                      std::to_string(y) + "))"));
            m["x"] = static_cast<int>(std::lround(screen.at("x").get<double>()));
            m["y"] = static_cast<int>(std::lround(screen.at("y").get<double>()));
            if (touch)
                page.touch(m);
            else
                page.mouse(m);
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
                GesturePage page(testCase.value("text", false));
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

namespace tovarin::dom_core {
namespace {

// Runs an edge case's steps and answers the page's log as `type` or `type=value` entries.
void runEdge(GesturePage& page, const char* steps, const char* expected) {
    page.eval("globalThis.inputLog = []; for (const type of ['touchstart', 'touchmove', 'touchend', 'touchcancel', "
              "'input', 'change', 'focus', 'blur', 'gotpointercapture', 'lostpointercapture', 'pointercancel', 'click']) "
              "window.addEventListener(type, (e) => inputLog.push(e.type + (e.type === 'input' || e.type === 'change' "
              "? '=' + e.target.value : '')), true);");
    runGestureSteps(page, json::parse(steps));
    EXPECT_EQ(page.eval("inputLog.join()"), expected);
}

// The markup of a recorded case.
std::string gestureCaseHtml(const json& cases, const std::string& name) {
    for (const json& c : cases.at("cases"))
        if (c.at("name") == name)
            return c.at("html").dump();
    throw std::runtime_error("no case " + name);
}

// Behaviour without a browser counterpart in the recorded logs, on recorded pages: each case runs
// its steps through the port and answers the page's log as `type` or `type=value` entries.
TEST(Gestures, SliderAndPanEdges) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    const json cases = readGestureJson("gesture-cases.json");
    const struct {
        const char* name;
        const char* page;
        const char* steps;
        const char* expected;
    } edges[] = {
        {"removing the slider during a touch drag freezes it; the release only ends the touch", "range-touch-drag",
         R"j([{"touch":{"type":"start","x":78,"y":30}},{"touch":{"type":"move","x":98,"y":30}},
             {"script":"const r = document.getElementById('r'); r.remove(); for (const t of ['touchmove', 'touchend', 'change']) r.addEventListener(t, (e) => inputLog.push('r:' + t))"},{"touch":{"type":"move","x":108,"y":30}},
             {"touch":{"type":"end","x":108,"y":30}}])j",
         "touchstart,input=50,gotpointercapture,touchmove,input=70,lostpointercapture,r:touchmove,r:touchend"},
        // A disabled slider is no slider for the touch: it is an ordinary press with its implicit capture.
        {"a touch on a disabled slider changes nothing", "range-touch-drag",
         R"j([{"script":"document.getElementById('r').disabled = true"},{"touch":{"type":"start","x":78,"y":30}},
             {"touch":{"type":"move","x":98,"y":30}},{"touch":{"type":"end","x":98,"y":30}}])j",
         "gotpointercapture,lostpointercapture"},
        {"a canceled touchstart leaves the slider untouched", "range-touch-drag",
         R"j([{"script":"document.getElementById('r').addEventListener('touchstart', (e) => e.preventDefault())"},
             {"touch":{"type":"start","x":78,"y":30}},{"touch":{"type":"move","x":98,"y":30}},{"touch":{"type":"end","x":98,"y":30}}])j",
         "touchstart,touchmove,touchend"},
        {"a mouse move with no button down ends the drag with commit", "range-mouse-press-off-thumb-drag-release",
         R"j([{"mouse":{"type":"press","x":78,"y":30,"button":"left"}},{"mouse":{"type":"move","x":98,"y":30,"buttons":1}},
             {"mouse":{"type":"move","x":108,"y":30}},{"mouse":{"type":"move","x":118,"y":30}}])j",
         "input=50,focus,gotpointercapture,input=70,lostpointercapture,change=70"},
        {"focus moving away commits the dragged value", "range-mouse-press-off-thumb-drag-release",
         R"j([{"mouse":{"type":"press","x":78,"y":30,"button":"left"}},{"script":"document.getElementById('r').blur()"},
             {"mouse":{"type":"release","x":78,"y":30,"button":"left"}}])j",
         "input=50,focus,change=50,blur,gotpointercapture,lostpointercapture,click"},
        {"a release over a slider made disabled is dropped with its click; the next move ends the drag",
         "range-mouse-press-off-thumb-drag-release",
         R"j([{"mouse":{"type":"press","x":78,"y":30,"button":"left"}},{"script":"document.getElementById('r').disabled = true"},
             {"mouse":{"type":"release","x":78,"y":30,"button":"left"}},{"mouse":{"type":"move","x":80,"y":30}}])j",
         "input=50,focus,gotpointercapture,lostpointercapture,change=50"},
        {"an input listener that removes the slider state stops the drag", "range-mouse-press-off-thumb-drag-release",
         R"j([{"script":"document.getElementById('r').addEventListener('input', (e) => { e.target.type = 'text'; }, { once: true })"},
             {"mouse":{"type":"press","x":78,"y":30,"button":"left"}},{"mouse":{"type":"move","x":98,"y":30,"buttons":1}},
             {"mouse":{"type":"release","x":98,"y":30,"button":"left"}}])j",
         "input=50"},
        {"the window losing focus during a mouse drag commits it", "range-mouse-press-off-thumb-drag-release",
         R"j([{"mouse":{"type":"press","x":78,"y":30,"button":"left"}},{"mouse":{"type":"move","x":98,"y":30,"buttons":1}},
             {"windowBlur":true},{"mouse":{"type":"move","x":108,"y":30}}])j",
         "input=50,focus,gotpointercapture,input=70,change=70,pointercancel,blur,blur"},
        {"a capture the page takes during a drag ends it with commit and takes the press's click along",
         "range-mouse-press-off-thumb-drag-release",
         R"j([{"script":"const o = document.getElementById('other'); o.addEventListener('click', () => inputLog.push('click@other'))"},
             {"mouse":{"type":"press","x":78,"y":30,"button":"left"}},{"mouse":{"type":"move","x":98,"y":30,"buttons":1}},
             {"script":"document.getElementById('other').setPointerCapture(1)"},{"mouse":{"type":"move","x":108,"y":30,"buttons":1}},
             {"mouse":{"type":"release","x":108,"y":30,"button":"left"}}])j",
         "input=50,focus,gotpointercapture,input=70,lostpointercapture,change=70,gotpointercapture,lostpointercapture,click,click@other"},
        {"a slider turned into a text field during its drag stops without commit and makes no click",
         "range-mouse-press-off-thumb-drag-release",
         R"j([{"mouse":{"type":"press","x":78,"y":30,"button":"left"}},{"mouse":{"type":"move","x":98,"y":30,"buttons":1}},
             {"script":"document.getElementById('r').type = 'text'"},{"mouse":{"type":"move","x":108,"y":30,"buttons":1}},
             {"mouse":{"type":"release","x":108,"y":30,"button":"left"}}])j",
         "input=50,focus,gotpointercapture,input=70,lostpointercapture"},
        {"a vertical drag on a page with nothing to scroll still takes the slider's touch", "range-touch-drag",
         R"j([{"touch":{"type":"start","x":78,"y":30}},{"touch":{"type":"move","x":78,"y":60}},{"touch":{"type":"move","x":78,"y":90}},
             {"touch":{"type":"end","x":78,"y":90}}])j",
         "touchstart,input=50,gotpointercapture,touchmove,pointercancel,lostpointercapture,touchmove,touchend,change=50"},
    };
    for (const auto& c : edges) {
        SCOPED_TRACE(c.name);
        GesturePage page;
        page.eval("loadGesturePage(" + gestureCaseHtml(cases, c.page) + ", " + recorded.at(c.page).at("geometry").dump() + ")");
        runEdge(page, c.steps, c.expected);
    }
}

// Letter spacing of -20 px on 8 px glyphs makes prefix widths shrink (8, -4, -16, ...), as
// ligatures and joining scripts can: a press still lands on the nearest measured boundary.
TEST(Gestures, APressInAFieldWhosePrefixWidthsShrinkLandsOnTheNearestBoundary) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    json geometry = recorded.at("text-double-press-selects-a-word").at("geometry");
    geometry["elements"]["t"]["letterSpacing"] = "-20px";
    GesturePage page(true);
    page.eval("loadGesturePage(\"<input id=t value='alpha beta'>\", " + geometry.dump() + ")");
    page.eval("globalThis.inputLog = []; window.addEventListener('error', (e) => inputLog.push(e.message));");
    runGestureSteps(page, json::parse(R"j([{"textMouse":{"type":"press","at":0.6,"button":"left"}},
        {"textMouse":{"type":"release","at":0.6,"button":"left"}}])j"));
    EXPECT_EQ(page.eval("const t = document.getElementById('t'); [t.selectionStart, t.selectionEnd, inputLog.length].join()"),
              "1,1,0");
}

// A release within 100 ms of the last move flings with the finger's speed over its last samples;
// the fling decays by 0.998 per millisecond until it is slower than 0.05 px/ms, so it travels
// (v0 - v_end) / -ln(0.998) in all, whatever the frame times. A new press stops it, and its
// scrollend waits until that finger lifts.
TEST(Gestures, FlingTravelsTheClosedFormAndAPressStopsIt) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    const json cases = readGestureJson("gesture-cases.json");
    const std::string html = gestureCaseHtml(cases, "touch-pan-scrolls-the-viewport");
    const auto load = [&](GesturePage& page) {
        page.eval("loadGesturePage(" + html + ", " + recorded.at("touch-pan-scrolls-the-viewport").at("geometry").dump() + ")");
        page.eval("globalThis.ends = []; window.addEventListener('scrollend', () => ends.push(scrollY));");
    };
    // Claimed at 480; 120 px panned at 10 ms a sample: 3 px/ms at the release.
    const json flick = json::parse(R"j([{"touch":{"type":"start","x":150,"y":500}},{"touch":{"type":"move","x":150,"y":480}},
        {"touch":{"type":"move","x":150,"y":440}},{"touch":{"type":"move","x":150,"y":400}},
        {"touch":{"type":"move","x":150,"y":360}},{"touch":{"type":"end","x":150,"y":360}}])j");
    {
        GesturePage page;
        load(page);
        runGestureSteps(page, flick);
        EXPECT_EQ(page.eval("scrollY"), "120");
        for (int i = 0; i < 100 && page.eval("ends.length") == "0"; ++i)
            page.pumpFor(50);
        const double travelled = std::stod(page.eval("scrollY")) - 120;
        const double perMs = -std::log(0.998);
        EXPECT_GT(travelled, (3 - 0.05) / perMs);
        EXPECT_LE(travelled, (3 - 0.05 * std::pow(0.998, 64)) / perMs);
        EXPECT_EQ(page.eval("ends.length"), "1");
    }
    {
        GesturePage page;
        load(page);
        runGestureSteps(page, flick);
        page.pumpFor(150);
        runGestureSteps(page, json::parse(R"j([{"touch":{"type":"start","x":150,"y":300}}])j"));
        const std::string stopped = page.eval("scrollY");
        EXPECT_GT(std::stod(stopped), 200);
        page.pumpFor(600);
        EXPECT_EQ(page.eval("scrollY"), stopped);
        EXPECT_EQ(page.eval("ends.length"), "0");
        runGestureSteps(page, json::parse(R"j([{"touch":{"type":"end","x":150,"y":300}}])j"));
        page.pumpFor(50);
        EXPECT_EQ(page.eval("ends.join()"), stopped);
    }
}

// A pull past the top of the page displaces it by cap x pull x 0.55 / (cap + |pull| x 0.55), the
// cap 0.3 of the viewport's height; moving back pays the pull back first; after the release the
// band springs back and reads exactly nothing once it rests.
TEST(Gestures, APullPastTheEdgeStretchesABandThatSpringsBack) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    const json cases = readGestureJson("gesture-cases.json");
    const std::string html = gestureCaseHtml(cases, "touch-pan-scrolls-the-viewport");
    const json geometry = recorded.at("touch-pan-scrolls-the-viewport").at("geometry");
    const double cap = 0.3 * geometry.at("viewport").at(1).get<double>();
    GesturePage page;
    page.eval("loadGesturePage(" + html + ", " + geometry.dump() + ")");
    const auto band = [&] {
        return page.eval("(() => { const o = __paint.overscrollOffsetFor(null); return o === null ? 'none' : "
                         "[o.x, Math.round(o.y * 1000) / 1000].join(); })()");
    };
    runGestureSteps(page, json::parse(R"j([{"touch":{"type":"start","x":150,"y":300}},{"touch":{"type":"move","x":150,"y":320}},
        {"touch":{"type":"move","x":150,"y":360}},{"touch":{"type":"move","x":150,"y":400}}])j"));
    const auto resisted = [&](double pull) { return std::round(-cap * pull * 0.55 / (cap + pull * 0.55) * 1000) / 1000; };
    EXPECT_EQ(band(), "0," + json(resisted(80)).dump());
    // The page is drawn displaced: just inside the top of `a` (y 100) is above it now.
    EXPECT_EQ(page.eval("document.elementFromPoint(150, 110).localName"), "html");
    runGestureSteps(page, json::parse(R"j([{"touch":{"type":"move","x":150,"y":360}}])j"));
    EXPECT_EQ(band(), "0," + json(resisted(40)).dump());
    EXPECT_EQ(page.eval("scrollY"), "0");
    page.pumpFor(200);
    runGestureSteps(page, json::parse(R"j([{"touch":{"type":"end","x":150,"y":360}}])j"));
    std::string seen;
    for (int i = 0; i < 100 && (seen = band()) != "none"; ++i)
        page.pumpFor(20);
    EXPECT_EQ(seen, "none");
    EXPECT_EQ(page.eval("document.elementFromPoint(150, 110).id"), "a");
    EXPECT_EQ(page.eval("scrollY"), "0");
}

// Presses counted as the selection counts them: a second press within 500 ms and 4 px selects a
// word, a third places a caret (there is no line selection), a fourth selects the word again; a
// password field's word is its whole value.
TEST(Gestures, PressCountsSelectWordsAndCaretsAndMaskedFieldsSelectEverything) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    const json geometry = recorded.at("text-double-press-selects-a-word").at("geometry");
    const struct {
        const char* html;
        int presses;
        const char* expected;
    } cases[] = {
        {"<input id=t value='alpha beta gamma'>", 1, "7,7"},
        {"<input id=t value='alpha beta gamma'>", 2, "6,10"},
        {"<input id=t value='alpha beta gamma'>", 3, "7,7"},
        {"<input id=t value='alpha beta gamma'>", 4, "6,10"},
        {"<input id=t type=password value='alpha beta gamma'>", 2, "0,16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.html) + " x" + std::to_string(c.presses));
        GesturePage page(true);
        page.eval("loadGesturePage(" + json(c.html).dump() + ", " + geometry.dump() + ")");
        json steps = json::array();
        for (int i = 0; i < c.presses; ++i) {
            steps.push_back({{"textMouse", {{"type", "press"}, {"at", 7.4}, {"button", "left"}, {"clickCount", i % 2 + 1}}}});
            steps.push_back({{"textMouse", {{"type", "release"}, {"at", 7.4}, {"button", "left"}, {"clickCount", i % 2 + 1}}}});
        }
        runGestureSteps(page, steps);
        EXPECT_EQ(page.eval("const t = document.getElementById('t'); [t.selectionStart, t.selectionEnd].join()"), c.expected);
    }
    // The host's double-click record after a double press changes nothing the presses did not; on
    // its own it selects the word.
    GesturePage page(true);
    page.eval("loadGesturePage(" + json("<input id=t value='alpha beta gamma'>").dump() + ", " + geometry.dump() + ")");
    runGestureSteps(page, json::parse(R"j([{"textMouse":{"type":"press","at":7.4,"button":"left"}},
        {"textMouse":{"type":"release","at":7.4,"button":"left"}},{"textMouse":{"type":"press","at":7.4,"button":"left","clickCount":2}},
        {"textMouse":{"type":"release","at":7.4,"button":"left","clickCount":2}},
        {"script":"document.getElementById('t').setSelectionRange(1, 1)"},{"textMouse":{"type":"dblclick","at":7.4}}])j"));
    EXPECT_EQ(page.eval("const t = document.getElementById('t'); [t.selectionStart, t.selectionEnd].join()"), "1,1");
    page.pumpFor(600);
    runGestureSteps(page, json::parse(R"j([{"textMouse":{"type":"dblclick","at":13.2}}])j"));
    EXPECT_EQ(page.eval("[t.selectionStart, t.selectionEnd].join()"), "11,16");
}

// A finger put down in a text field and dragged up pans the page: the caret its press placed is
// put back where it was.
TEST(Gestures, APanFromATextFieldRestoresTheSelectionItsPressMoved) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    json geometry = recorded.at("touch-pan-scrolls-the-viewport").at("geometry");
    json field = recorded.at("text-double-press-selects-a-word").at("geometry").at("elements").at("t");
    field["y"] = 300;
    geometry["elements"]["t"] = field;
    GesturePage page(true);
    page.eval("loadGesturePage(" + json("<div id=tall></div><div id=a></div><input id=t value='alpha beta gamma'>").dump() + ", " +
              geometry.dump() + ")");
    page.eval("const t = document.getElementById('t'); t.focus(); t.setSelectionRange(2, 2); globalThis.seen = []; "
              "window.addEventListener('pointercancel', () => seen.push([t.selectionStart, t.selectionEnd].join()));");
    runGestureSteps(page, json::parse(R"j([{"textTouch":{"type":"start","at":7.4}}])j"));
    EXPECT_EQ(page.eval("[t.selectionStart, t.selectionEnd].join()"), "7,7");
    runGestureSteps(page, json::parse(R"j([{"touch":{"type":"move","x":79,"y":290}},{"touch":{"type":"move","x":79,"y":250}},
        {"touch":{"type":"end","x":79,"y":250}}])j"));
    EXPECT_EQ(page.eval("[seen.join('|'), t.selectionStart, t.selectionEnd, scrollY, document.activeElement === t].join()"),
              "7,7,2,2,40,true");
}

// A page that is hidden or hidden away loses its touches: a pan in progress ends and the finger's
// later moves scroll nothing.
TEST(Gestures, HidingThePageEndsAPanInProgress) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    const json cases = readGestureJson("gesture-cases.json");
    const std::string html = gestureCaseHtml(cases, "touch-pan-scrolls-the-viewport");
    for (const bool pageHide : {false, true}) {
        SCOPED_TRACE(pageHide ? "pagehide" : "hidden");
        GesturePage page;
        page.eval("loadGesturePage(" + html + ", " + recorded.at("touch-pan-scrolls-the-viewport").at("geometry").dump() + ")");
        page.eval("globalThis.seen = []; for (const t of ['pointercancel', 'pagehide', 'visibilitychange']) "
                  "window.addEventListener(t, (e) => seen.push(e.type), true);");
        runGestureSteps(page, json::parse(R"j([{"touch":{"type":"start","x":150,"y":300}},{"touch":{"type":"move","x":150,"y":280}},
            {"touch":{"type":"move","x":150,"y":240}}])j"));
        EXPECT_EQ(page.eval("scrollY"), "40");
        if (pageHide) {
            (void)page.dom->callHook("dispatchPageHide", {});
        } else {
            const js_runtime::NativeValue viewport[] = {800.0, 493.0, 1.0, 1.0, "hidden", 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
            (void)page.dom->callHook("applyViewport", viewport);
        }
        runGestureSteps(page, json::parse(R"j([{"touch":{"type":"move","x":150,"y":200}},{"touch":{"type":"end","x":150,"y":200}}])j"));
        EXPECT_EQ(page.eval("[scrollY, seen.join()].join()"),
                  pageHide ? "40,pointercancel,pagehide" : "40,pointercancel,visibilitychange");
    }
}

} // namespace
} // namespace tovarin::dom_core

namespace tovarin::dom_core {
namespace {

// Chromium draws its touch-selection handles as platform UI that no page event or DevTools query
// reports, so these cases check the handles against their own rules on the recorded text field
// (16 px monospace, 300 px wide, at 20,20): a long press selects "beta" as a touch selection.
class HandlePage : public GesturePage {
public:
    explicit HandlePage(const char* html = "<input id=t value='alpha beta gamma'>") : GesturePage(true) {
        const json recorded = readGestureJson("expectations/gestures.json").at("cases");
        eval("loadGesturePage(" + json(html).dump() + ", " +
             recorded.at("text-long-press-selects-the-word").at("geometry").dump() + ")");
        eval("globalThis.t = document.getElementById('t'); globalThis.seen = []; for (const type of ['pointerdown', "
             "'pointermove', 'pointerup', 'pointercancel', 'touchstart', 'touchend', 'click']) "
             "window.addEventListener(type, (e) => seen.push(e.type), true);");
    }
    void longPressWord() {
        runGestureSteps(*this, json::parse(R"j([{"textTouch":{"type":"start","at":7.4}},
            {"script":"await new Promise((resolve) => setTimeout(resolve, 600))"},{"textTouch":{"type":"end","at":7.4}}])j"));
        eval("seen.length = 0");
    }
    json debug() { return json::parse(eval("__paint.ensurePaintLists('display-list'); JSON.stringify(__paint.textInputDebugState())")); }
    // The client point of a painted handle's knob centre ("start" or "end").
    std::pair<int, int> knob(const char* which) {
        const json h = json::parse(eval("__paint.ensurePaintLists('display-list'); JSON.stringify(__paint.selectionHandles())"));
        return {static_cast<int>(std::lround(h.at(which).at("x").get<double>())),
                static_cast<int>(std::lround(h.at(which).at("knobY").get<double>()))};
    }
    std::string selection() { return eval("[t.selectionStart, t.selectionEnd, t.selectionDirection].join()"); }
    int charX(double at) {
        const double width = std::stod(eval("__paint.inputTextWidth(t, 'a')"));
        return static_cast<int>(std::lround(20 + at * width));
    }
};

TEST(SelectionHandles, ALongPressShowsHandlesAndDraggingOneMovesThatEnd) {
    HandlePage page;
    page.longPressWord();
    EXPECT_EQ(page.selection(), "6,10,forward");
    EXPECT_EQ(page.debug().dump(), R"({"active":"input#t","consumedPointers":0,"handleDragOwner":null,)"
                                   R"("handles":{"end":true,"start":true},"selectionEnd":10,"selectionStart":6,"touchSelection":true})");
    // The end handle's knob hangs below the line; a finger on it drags the end, and the page sees
    // none of that touch.
    const auto [ex, ey] = page.knob("end");
    page.touch({{"type", "start"}, {"x", ex}, {"y", ey + 8}});
    EXPECT_EQ(page.debug().at("handleDragOwner"), "touch:3");
    page.touch({{"type", "move"}, {"x", page.charX(13.6)}, {"y", ey + 8}});
    EXPECT_EQ(page.selection(), "6,14,forward");
    // Past the other end the moving end swaps sides and the selection stays ordered.
    page.touch({{"type", "move"}, {"x", page.charX(2.2)}, {"y", ey + 8}});
    EXPECT_EQ(page.selection(), "2,6,backward");
    page.touch({{"type", "end"}, {"x", page.charX(2.2)}, {"y", ey + 8}});
    EXPECT_EQ(page.eval("seen.join()"), "");
    const json after = page.debug();
    EXPECT_EQ(after.at("touchSelection"), true);
    EXPECT_EQ(after.at("handleDragOwner"), nullptr);
    // The start handle's knob sits above the line and drags the start.
    const auto [sx, sy] = page.knob("start");
    page.touch({{"type", "start"}, {"x", sx}, {"y", sy - 8}});
    page.touch({{"type", "move"}, {"x", page.charX(0.2)}, {"y", sy - 8}});
    page.touch({{"type", "end"}, {"x", page.charX(0.2)}, {"y", sy - 8}});
    EXPECT_EQ(page.selection(), "0,6,backward");
    EXPECT_EQ(page.eval("seen.join()"), "");
}

TEST(SelectionHandles, ACanceledDragRestoresTheSelectionItBeganFrom) {
    HandlePage page;
    page.longPressWord();
    const auto [ex, ey] = page.knob("end");
    page.touch({{"type", "start"}, {"x", ex}, {"y", ey}});
    page.touch({{"type", "move"}, {"x", page.charX(15.6)}, {"y", ey}});
    EXPECT_EQ(page.selection(), "6,16,forward");
    page.touch({{"type", "cancel"}, {"x", page.charX(15.6)}, {"y", ey}});
    EXPECT_EQ(page.selection(), "6,10,forward");
    EXPECT_EQ(page.debug().at("touchSelection"), true) << "the restored selection is still the touch's";
    // A script that moves the selection during a drag wins over the cancel.
    page.touch({{"type", "start"}, {"x", ex}, {"y", ey}});
    page.touch({{"type", "move"}, {"x", page.charX(15.6)}, {"y", ey}});
    page.eval("t.setSelectionRange(1, 3)");
    page.touch({{"type", "cancel"}, {"x", page.charX(15.6)}, {"y", ey}});
    EXPECT_EQ(page.selection(), "1,3,none");
    EXPECT_EQ(page.debug().at("handles"), nullptr);
}

// Typing, blur and a mouse press each end the touch selection, and with it the handles.
TEST(SelectionHandles, TypingBlurAndAMousePressHideTheHandles) {
    const struct {
        const char* name;
        const char* script;
        const char* mouse;
    } cases[] = {
        {"typing", "__paint.dispatchTextCharacter(t, [120], 9000)", nullptr},
        {"blur", "t.blur()", nullptr},
        {"mouse", nullptr, R"j({"textMouse":{"type":"press","at":3.4,"button":"left"}})j"},
        {"script selection", "t.setSelectionRange(0, 5)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandlePage page;
        page.longPressWord();
        ASSERT_NE(page.debug().at("handles"), nullptr);
        if (c.script != nullptr)
            page.eval(c.script);
        else
            runGestureSteps(page, json::array({json::parse(c.mouse)}));
        const json state = page.debug();
        EXPECT_EQ(state.at("touchSelection"), false);
        EXPECT_EQ(state.at("handles"), nullptr);
        EXPECT_EQ(page.eval("String(__paint.selectionHandles())"), "null");
        // A finger where the knob was is an ordinary press of the page again.
        page.eval("seen.length = 0");
        page.touch({{"type", "start"}, {"x", page.charX(10)}, {"y", 50}});
        EXPECT_EQ(page.eval("seen[0]"), "pointerdown");
    }
}

// A double tap selects the word under the finger as a touch selection, so its handles show; in a
// password field the word is the whole value.
TEST(SelectionHandles, ADoubleTapSelectsAWordWithHandles) {
    const struct {
        const char* html;
        const char* expected;
    } cases[] = {
        {"<input id=t value='alpha beta gamma'>", "6,10"},
        {"<input id=t type=password value='alpha beta'>", "0,10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        HandlePage page(c.html);
        runGestureSteps(page, json::parse(R"j([{"textTouch":{"type":"start","at":7.4}},{"textTouch":{"type":"end","at":7.4}},
            {"textTouch":{"type":"start","at":7.4}},{"textTouch":{"type":"end","at":7.4}}])j"));
        EXPECT_EQ(page.eval("[t.selectionStart, t.selectionEnd].join()"), c.expected);
        const json state = page.debug();
        EXPECT_EQ(state.at("touchSelection"), true);
        EXPECT_EQ(state.at("handles").dump(), R"({"end":true,"start":true})");
    }
}

// A pen takes a handle the way a finger does, and its records reach the page no more.
TEST(SelectionHandles, APenDragsAHandle) {
    HandlePage page;
    page.longPressWord();
    const auto [ex, ey] = page.knob("end");
    page.pen({{"type", "press"}, {"x", ex}, {"y", ey}});
    EXPECT_EQ(page.debug().at("handleDragOwner"), "pen:2");
    page.pen({{"type", "move"}, {"x", page.charX(15.6)}, {"y", ey}, {"buttons", 1}});
    page.pen({{"type", "release"}, {"x", page.charX(15.6)}, {"y", ey}});
    EXPECT_EQ(page.selection(), "6,16,forward");
    EXPECT_EQ(page.eval("seen.join()"), "");
    EXPECT_EQ(page.debug().at("handleDragOwner"), nullptr);
}

// In a textarea the handles stand on the selection's line, and a drag below the box scrolls its
// lines up until the last one shows, extending the selection onto it.
TEST(SelectionHandles, TextareaHandlesAndVerticalAutoscroll) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    GesturePage page(true);
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += (i ? "\\nline " : "line ") + std::to_string(i);
    page.eval("loadGesturePage(\"<textarea id=t></textarea>\", " +
              recorded.at("textarea-press-and-drag-across-lines").at("geometry").dump() + ")");
    page.eval("globalThis.t = document.getElementById('t'); t.value = '" + text + "'; t.focus(); t.setSelectionRange(0, 0);");
    runGestureSteps(page, json::parse(R"j([{"textTouch":{"type":"start","at":1.4,"line":1}},
        {"script":"await new Promise((resolve) => setTimeout(resolve, 600))"},{"textTouch":{"type":"end","at":1.4,"line":1}}])j"));
    EXPECT_EQ(page.eval("[t.selectionStart, t.selectionEnd].join()"), "7,11") << "\"line\" on the second line";
    const json h = json::parse(page.eval("__paint.ensurePaintLists('display-list'); JSON.stringify(__paint.selectionHandles())"));
    ASSERT_FALSE(h.at("start").is_null());
    ASSERT_FALSE(h.at("end").is_null());
    EXPECT_EQ(h.at("start").at("top"), h.at("end").at("top"));
    EXPECT_GT(h.at("start").at("top").get<double>(), 20) << "below the first line";
    const auto offset = [&] { return std::stod(page.eval("String(__paint.textControlState(__paint.stateOf(t)).verticalOffset)")); };
    ASSERT_EQ(offset(), 0);
    runGestureSteps(page, json::parse(R"j([{"mouse":{"type":"press","x":40,"y":30,"button":"left"}},
        {"mouse":{"type":"move","x":40,"y":60,"buttons":1}},{"mouse":{"type":"move","x":40,"y":300,"buttons":1}}])j"));
    double last = -1;
    for (int i = 0; i < 60 && offset() != last; ++i) {
        last = offset();
        page.pumpFor(100);
    }
    EXPECT_GT(offset(), 0);
    EXPECT_EQ(page.eval("String(__paint.textInputDebugState().selectionStart)"), "2") << "the press's anchor";
    EXPECT_EQ(page.eval("String(t.selectionEnd > t.value.lastIndexOf('\\n'))"), "true") << "on the last line";
}

// The edit menu a long press or a handle release asks for spans the handles' bars: from the start
// handle's top to the end handle's bottom, across the selection.
TEST(SelectionHandles, TheEditMenuSpansTheHandles) {
    HandlePage page;
    std::vector<TextInputEditMenuAnchor> menus;
    {
        std::lock_guard lock(page.control->mutex);
        page.control->editMenuHandler = [&](const TextInputEditMenuAnchor& anchor) { menus.push_back(anchor); };
    }
    page.longPressWord();
    page.pumpFor(20);
    ASSERT_EQ(menus.size(), 1u);
    const json h = json::parse(page.eval("__paint.ensurePaintLists('display-list'); JSON.stringify(__paint.selectionHandles())"));
    EXPECT_DOUBLE_EQ(menus[0].x, h.at("start").at("x").get<double>());
    EXPECT_DOUBLE_EQ(menus[0].width, h.at("end").at("x").get<double>() - h.at("start").at("x").get<double>());
    EXPECT_DOUBLE_EQ(menus[0].y, h.at("start").at("top").get<double>());
    EXPECT_DOUBLE_EQ(menus[0].height, h.at("end").at("bottom").get<double>() - h.at("start").at("top").get<double>());
    const auto [ex, ey] = page.knob("end");
    page.touch({{"type", "start"}, {"x", ex}, {"y", ey}});
    page.touch({{"type", "move"}, {"x", page.charX(15.6)}, {"y", ey}});
    page.touch({{"type", "end"}, {"x", page.charX(15.6)}, {"y", ey}});
    page.pumpFor(20);
    ASSERT_EQ(menus.size(), 2u);
    // The end now sits after the last of the 16 monospace characters.
    EXPECT_NEAR(menus[1].x + menus[1].width, 20 + 16 * std::stod(page.eval("__paint.inputTextWidth(t, 'a')")), 1e-9);
}

// A second finger put down during a handle drag is swallowed until it lifts; removing the control
// ends the drag and frees the pointers.
TEST(SelectionHandles, ASecondFingerIsSwallowedAndRemovalReleasesTheDrag) {
    HandlePage page;
    page.longPressWord();
    const auto [ex, ey] = page.knob("end");
    page.touch({{"type", "start"}, {"x", ex}, {"y", ey}});
    os::PointerButtonEvent second;
    second.x = second.screenX = 400;
    second.y = second.screenY = 300;
    second.buttons = 1;
    second.identity.window = 1;
    second.identity.source = 1;
    second.identity.timestamp = 9000;
    second.pointerId = 40;
    second.pointerType = os::kPointerTypeTouch;
    second.primary = false;
    second.width = second.height = 1;
    second.pressure = 1;
    second.state = os::kPointerButtonPressed;
    page.post({second});
    EXPECT_EQ(page.debug().at("consumedPointers"), 1);
    second.state = os::kPointerButtonReleased;
    second.buttons = 0;
    page.post({second});
    EXPECT_EQ(page.debug().at("consumedPointers"), 0);
    EXPECT_EQ(page.eval("seen.join()"), "");
    EXPECT_EQ(page.debug().at("handleDragOwner"), "touch:3");
    page.eval("t.remove()");
    EXPECT_EQ(page.debug().at("handleDragOwner"), nullptr);
    EXPECT_EQ(page.debug().at("consumedPointers"), 0);
}

// Disabling or retyping the control, or hiding the page, ends a handle drag where it stands: the
// finger's later moves change nothing and reach the page no more.
TEST(SelectionHandles, DisablingRetypingOrHidingEndsAHandleDrag) {
    const char* endings[] = {"t.disabled = true", "t.type = 'search'", "t.type = 'checkbox'", "hide"};
    for (const char* ending : endings) {
        SCOPED_TRACE(ending);
        HandlePage page;
        page.longPressWord();
        const auto [ex, ey] = page.knob("end");
        page.touch({{"type", "start"}, {"x", ex}, {"y", ey}});
        page.touch({{"type", "move"}, {"x", page.charX(13.6)}, {"y", ey}});
        if (std::string(ending) == "hide")
            (void)page.dom->callHook("dispatchPageHide", {});
        else
            page.eval(ending);
        EXPECT_EQ(page.debug().at("handleDragOwner"), nullptr);
        const std::string held = page.eval("[t.selectionStart, t.selectionEnd].join()");
        page.eval("seen.length = 0");
        page.touch({{"type", "move"}, {"x", page.charX(15.6)}, {"y", ey}});
        page.touch({{"type", "end"}, {"x", page.charX(15.6)}, {"y", ey}});
        EXPECT_EQ(page.eval("[t.selectionStart, t.selectionEnd].join()"), held);
        EXPECT_EQ(page.eval("seen.join()"), "");
    }
}

// A drag that leaves a scrolled input on the left scrolls its text toward the start at no more
// than 600 px a second, extending the selection as it goes, and stops at the start. Turned a
// quarter (its left edge on top), the same drag runs upwards on the screen.
TEST(SelectionHandles, ADragPastTheLeftEdgeAutoscrollsTheInput) {
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned" : "upright");
        json geometry = readGestureJson("expectations/gestures.json").at("cases").at("text-long-press-selects-the-word").at("geometry");
        if (turned) {
            geometry["elements"]["t"]["transform"] = "matrix(0, 1, -1, 0, 100, 0)";
            geometry["elements"]["t"]["transformOrigin"] = "0px 0px";
        }
        const double originX = geometry.at("elements").at("t").at("x");
        const double originY = geometry.at("elements").at("t").at("y");
        // A point of the field's layout on the screen.
        const auto at = [&](double x, double y) {
            return turned ? json{{"x", std::lround(originX + 100 - (y - originY))}, {"y", std::lround(originY + (x - originX))}}
                          : json{{"x", x}, {"y", y}};
        };
        GesturePage page(true);
        page.eval("loadGesturePage(" + json("<input id=t value='" + std::string(60, 'w') + "'>").dump() + ", " + geometry.dump() + ")");
        page.eval("globalThis.t = document.getElementById('t'); t.focus(); t.setSelectionRange(60, 60); "
                  "__paint.ensurePaintLists('display-list');");
        const auto offset = [&] {
            return std::stod(page.eval("String(__paint.textControlState(__paint.stateOf(t)).horizontalPaintOffset)"));
        };
        const auto step = [&](const char* type, double x, double y, int buttons) {
            json m = at(x, y);
            m["type"] = type;
            m["button"] = "left";
            m["buttons"] = buttons;
            return json{{"mouse", m}};
        };
        const double start = offset();
        ASSERT_GT(start, 200);
        runGestureSteps(page, json::array({step("press", 200, 32, 1), step("move", 150, 32, 1), step("move", 5, 32, 1)}));
        const auto began = std::chrono::steady_clock::now();
        page.pumpFor(200);
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        const double moved = start - offset();
        EXPECT_GT(moved, 0);
        EXPECT_LE(moved, 600 * elapsed / 1000 + 1e-6);
        EXPECT_EQ(page.eval("t.selectionStart"), "0") << "the endpoint sits on the visible text's left edge";
        for (int i = 0; i < 40 && offset() > 0; ++i)
            page.pumpFor(50);
        EXPECT_EQ(offset(), 0);
        EXPECT_EQ(page.eval("[t.selectionStart, t.selectionEnd].join()"), "0,48") << "from the press's anchor to the start";
        // Back inside the field, away from the edges, the text stays where it is.
        runGestureSteps(page, json::array({step("move", 150, 32, 1)}));
        page.pumpFor(100);
        EXPECT_EQ(offset(), 0);
    }
}

// A pull past a container's left edge stretches its x band; page writes clear only the axes they
// move, and after layout a band takes its owner's current cap or goes with its owner.
TEST(Gestures, BandsKeepTheirAxisThroughPageWritesAndFollowLayout) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    const json cases = readGestureJson("gesture-cases.json");
    {
        SCOPED_TRACE("container");
        GesturePage page;
        page.eval("loadGesturePage(" + gestureCaseHtml(cases, "touch-pan-scrolls-a-container") + ", " +
                  recorded.at("touch-pan-scrolls-a-container").at("geometry").dump() + ")");
        const auto band = [&] {
            return page.eval("(() => { const o = __paint.overscrollOffsetFor(__paint.stateOf(document.getElementById('s'))); "
                             "return o === null ? 'none' : [Math.round(o.x * 1000) / 1000, o.y].join(); })()");
        };
        runGestureSteps(page, json::parse(R"j([{"touch":{"type":"start","x":100,"y":150}},{"touch":{"type":"move","x":120,"y":150}},
            {"touch":{"type":"move","x":160,"y":150}},{"touch":{"type":"move","x":200,"y":150}}])j"));
        // 80 px of pull past the left edge against a cap of 0.3 x the client width.
        const double cap = 0.3 * recorded.at("touch-pan-scrolls-a-container").at("geometry").at("elements").at("s")
                                     .at("clientWidth").get<double>();
        const double pulled = -std::round(cap * 80 * 0.55 / (cap + 80 * 0.55) * 1000) / 1000;
        EXPECT_EQ(band(), json(pulled).dump() + ",0");
        page.eval("document.getElementById('s').scrollLeft = 0");
        EXPECT_EQ(band(), json(pulled).dump() + ",0") << "a write that moves nothing keeps the band";
        page.eval("document.getElementById('s').scrollTop = 50");
        EXPECT_EQ(band(), json(pulled).dump() + ",0") << "a vertical write keeps the horizontal band";
        page.eval("__paint.reclampScrollers()");
        EXPECT_EQ(band(), json(pulled).dump() + ",0");
        page.eval("document.getElementById('s').remove(); __paint.reclampScrollers()");
        EXPECT_EQ(band(), "none");
    }
    {
        SCOPED_TRACE("viewport");
        GesturePage page;
        page.eval("loadGesturePage(" + gestureCaseHtml(cases, "touch-pan-scrolls-the-viewport") + ", " +
                  recorded.at("touch-pan-scrolls-the-viewport").at("geometry").dump() + ")");
        const auto band = [&] {
            return page.eval("(() => { const o = __paint.overscrollOffsetFor(null); return o === null ? 'none' : "
                             "[o.x, Math.round(o.y * 1000) / 1000].join(); })()");
        };
        runGestureSteps(page, json::parse(R"j([{"touch":{"type":"start","x":150,"y":300}},{"touch":{"type":"move","x":150,"y":320}},
            {"touch":{"type":"move","x":150,"y":400}}])j"));
        EXPECT_NE(band(), "none");
        // A 60 px viewport caps the band at 18 px.
        page.eval("__paint.setViewport(780, 60); __paint.reclampScrollers()");
        EXPECT_EQ(band(), "0,-18");
        page.eval("scrollTo(0, 30)");
        EXPECT_EQ(band(), "none") << "a vertical write clears the vertical band";
    }
}

// A finger's travel reaches a transformed scroller through its transform: a quarter turn makes a
// vertical drag scroll it horizontally, a scale of 2 halves the distance.
TEST(Gestures, PansMoveTransformedScrollersAlongTheirOwnAxes) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    const json cases = readGestureJson("gesture-cases.json");
    const struct {
        const char* name;
        const char* transform;
        const char* origin;
        const char* steps;
        const char* expected;
    } edges[] = {
        {"a quarter turn", "matrix(0, 1, -1, 0, 0, 0)", "100px 100px",
         R"j([{"touch":{"type":"start","x":100,"y":150}},{"touch":{"type":"move","x":100,"y":140}},
             {"touch":{"type":"move","x":100,"y":100}}])j", "40,0"},
        {"a scale of 2", "matrix(2, 0, 0, 2, 0, 0)", "0px 0px",
         R"j([{"touch":{"type":"start","x":100,"y":150}},{"touch":{"type":"move","x":90,"y":150}},
             {"touch":{"type":"move","x":50,"y":150}}])j", "20,0"},
    };
    for (const auto& c : edges) {
        SCOPED_TRACE(c.name);
        json geometry = recorded.at("touch-pan-scrolls-a-container").at("geometry");
        geometry["elements"]["s"]["transform"] = c.transform;
        geometry["elements"]["s"]["transformOrigin"] = c.origin;
        GesturePage page;
        page.eval("loadGesturePage(" + gestureCaseHtml(cases, "touch-pan-scrolls-a-container") + ", " + geometry.dump() + ")");
        runGestureSteps(page, json::parse(c.steps));
        EXPECT_EQ(page.eval("[document.getElementById('s').scrollLeft, document.getElementById('s').scrollTop].join()"),
                  c.expected);
    }
}

// `touch-action` names the element's own axes: turned a quarter, `pan-x` lets a vertical drag pan
// the page; turned an eighth, the finger's motion is projected onto the turned axis.
TEST(Gestures, TouchActionFollowsTheElementsTransformedAxes) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    const json cases = readGestureJson("gesture-cases.json");
    const struct {
        const char* name;
        const char* transform;
        const char* expected;
    } edges[] = {
        {"untransformed", "none", "0"},
        {"a quarter turn", "rotate(90deg)", "40"},
        {"an eighth of a turn", "rotate(45deg)", "20"},
    };
    for (const auto& c : edges) {
        SCOPED_TRACE(c.name);
        json geometry = recorded.at("touch-pan-scrolls-the-viewport").at("geometry");
        geometry["elements"]["a"]["touchAction"] = "pan-x";
        if (std::string(c.transform) != "none") {
            geometry["elements"]["a"]["transform"] = c.transform;
            geometry["elements"]["a"]["transformOrigin"] = "100px 150px";
        }
        GesturePage page;
        page.eval("loadGesturePage(" + gestureCaseHtml(cases, "touch-pan-scrolls-the-viewport") + ", " + geometry.dump() + ")");
        runGestureSteps(page, json::parse(R"j([{"touch":{"type":"start","x":200,"y":300}},{"touch":{"type":"move","x":200,"y":280}},
            {"touch":{"type":"move","x":200,"y":240}}])j"));
        EXPECT_EQ(page.eval("Math.round(scrollY)"), c.expected);
    }
}

// A containing scroller with no room of its own hands a pull's residual back to the scroller
// inside it, which shows it as its band; the page behind stays put.
TEST(Gestures, AContainingScrollerWithoutRoomLetsTheScrollerInsideShowThePull) {
    const json recorded = readGestureJson("expectations/gestures.json").at("cases");
    json geometry = recorded.at("touch-pan-scrolls-a-container").at("geometry");
    json outer = geometry.at("elements").at("s");
    outer["width"] = outer["height"] = outer["clientWidth"] = outer["clientHeight"] = 300;
    outer["scrollWidth"] = outer["scrollHeight"] = outer["contentWidth"] = outer["contentHeight"] = 300;
    outer["overscrollX"] = outer["overscrollY"] = "contain";
    geometry["elements"]["o"] = outer;
    geometry["elements"]["html"]["scrollHeight"] = 3000;
    GesturePage page;
    page.eval("loadGesturePage(\"<div id=o><div id=s><div></div></div></div>\", " + geometry.dump() + ")");
    runGestureSteps(page, json::parse(R"j([{"touch":{"type":"start","x":100,"y":100}},{"touch":{"type":"move","x":100,"y":120}},
        {"touch":{"type":"move","x":100,"y":160}}])j"));
    EXPECT_EQ(page.eval("(() => { const o = __paint.overscrollOffsetFor(__paint.stateOf(document.getElementById('s'))); "
                        "return o === null ? 'none' : [o.x, o.y < 0].join(); })()"), "0,true");
    EXPECT_EQ(page.eval("__paint.overscrollOffsetFor(__paint.stateOf(document.getElementById('o')))"), "null");
    EXPECT_EQ(page.eval("[scrollY, document.getElementById('s').scrollTop].join()"), "0,0");
}

} // namespace
} // namespace tovarin::dom_core
