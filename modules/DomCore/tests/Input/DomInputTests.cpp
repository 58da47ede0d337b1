// The DOM script's input side in a real realm: keyboard records travel through the native input
// port into the DOM's hooks, and the page's event log is compared with the one headless Chromium
// recorded for the same sequence (record/record.mjs). Gamepad and window-focus records use the
// same port.

#include "DomInputRealm.h"

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::dom_core {
namespace {

using test::DomInputRealm;
using test::readJson;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;
using nlohmann::json;

// `type`, `key` and `code` must be present, since at() throws without them; the rest default to
// location 0, no repeat and no modifier. A `type` other than "down" gives a release. The caller
// keeps the clock and passes the stamp.
os::KeyboardEvent keyRecord(const json& key, double timestamp) {
    os::KeyboardEvent event;
    event.state = key.at("type") == "down" ? os::kKeyPressed : os::kKeyReleased;
    event.key = key.at("key").get<std::string>();
    event.code = key.at("code").get<std::string>();
    event.location = static_cast<std::uint8_t>(key.value("location", 0));
    event.repeated = key.value("repeat", false);
    event.modifiers.control = key.value("ctrl", false);
    event.modifiers.shift = key.value("shift", false);
    event.modifiers.alt = key.value("alt", false);
    event.modifiers.meta = key.value("meta", false);
    event.identity.window = 1;
    event.identity.source = 1;
    event.identity.timestamp = timestamp;
    return event;
}

TEST(DomInput, EventLogsMatchChromium) {
    const json cases = readJson("cases.json");
    const json expected = readJson("expectations/input.json").at("cases");
    const json departures = readJson("expectations/departures.json").at("cases");
    for (const json& testCase : cases.at("cases")) {
        const std::string name = testCase.at("name");
        SCOPED_TRACE(name);
        DomInputRealm realm;
        realm.loadCase(testCase, cases.at("logger"));
        // Only key steps move this clock: the first key is stamped 110, the next 120, whatever
        // scripts run in between.
        double timestamp = 100;
        for (const json& step : testCase.at("steps")) {
            // The braces give each script a block scope, so a `const` in one step doesn't clash
            // with the same name in the next. The line break before the closing brace keeps a
            // trailing line comment from swallowing it.
            if (step.contains("script"))
                realm.eval("{" + step.at("script").get<std::string>() + "\n}");
            else
                realm.post(keyRecord(step.at("key"), timestamp += 10), "keyboard");
        }
        // Copied, because the departures edit it in place. A patch overwrites the fields it names
        // in the entry at its index and leaves the others as Chromium recorded them. An index past
        // the end would grow the array with nulls rather than throw.
        json want = expected.at(name);
        if (departures.contains(name)) {
            for (const json& patch : departures.at(name))
                want[patch.at("index").get<std::size_t>()].update(patch.at("fields"));
        }
        const json got = json::parse(realm.eval("JSON.stringify(inputLog)"));
        EXPECT_EQ(got, want) << json::diff(want, got).dump();
        EXPECT_TRUE(realm.errors().empty());
    }
}

// The element a case's boxes put under a point (the last box painted on top), as the routing of
// the window layer would choose it.
std::string boxTarget(const json& boxes, int x, int y) {
    std::string hit;
    // The loop doesn't stop at the first match: a later box overwrites an earlier one, which gives
    // the topmost. An empty result means no box was hit, and the callers then take the document
    // element.
    for (const json& box : boxes) {
        const int left = box.at("x"), top = box.at("y"), width = box.at("w"), height = box.at("h");
        // Left and top edges belong to the box, right and bottom ones don't: x = 10 with w = 20
        // covers 10 to 29, so boxes that merely touch never share a point.
        if (x >= left && x < left + width && y >= top && y < top + height)
            hit = box.at("id");
    }
    return hit;
}

// A mouse step as the window layer delivers it: the pointer record, then its mouse companion.
std::vector<RoutedInputRecord> mouseRecords(DomInputRealm& realm, const json& boxes, const json& step, double timestamp) {
    const std::string kind = step.at("type");
    const int x = step.at("x"), y = step.at("y");
    const std::string button = step.value("button", std::string("none"));
    // `buttons` is the state after the step. A right press gives 2 and its release 0, while a move
    // takes the mask its step names, or 0, because a move alone doesn't tell which button is held.
    const std::uint32_t bit = button == "left" ? 1U : button == "right" ? 2U : 0U;
    const std::uint32_t buttons = kind == "press" ? bit : kind == "release" ? 0U : step.value("buttons", 0U);
    const std::string id = boxTarget(boxes, x, y);
    const ValueHandle value = realm.realm->evaluate(
        id.empty() ? std::string("document.documentElement") : "document.getElementById('" + id + "')", "target.js");
    // Built once and shared: both records carry the same element and the same identity. The number
    // comes from the realm's counter, which select() uses too, so two separately built targets in
    // one realm don't repeat it.
    const ExplicitInputTarget target(realm.control, realm.realm->generation(), realm.nextIdentity(), value);
    // Takes the common base, so the pointer and the mouse record get identical position, buttons
    // and time stamp. Client and screen coordinates are equal, as if the page sat at the screen's
    // origin.
    const auto fill = [&](os::MouseSample& sample) {
        sample.x = sample.screenX = x;
        sample.y = sample.screenY = y;
        sample.buttons = buttons;
        sample.identity.window = 1;
        sample.identity.source = 1;
        sample.identity.timestamp = timestamp;
    };
    const auto fillPointer = [&](os::PointerMoveEvent& pointer) {
        fill(pointer);
        pointer.pointerId = 1;
        pointer.pointerType = os::kPointerTypeMouse;
        pointer.primary = true;
        pointer.width = pointer.height = 1;
        // Pressure 0.5 with a button down and 0 without is what Pointer Events prescribe for a
        // device that can't measure it. A release has `buttons` 0 and therefore pressure 0.
        pointer.pressure = buttons != 0 ? 0.5 : 0;
    };
    std::vector<RoutedInputRecord> records(2);
    records[0].target = target;
    records[1].target = target;
    if (kind == "move") {
        os::PointerMoveEvent pointer;
        fillPointer(pointer);
        os::MouseMoveEvent mouse;
        fill(mouse);
        records[0].event = pointer;
        records[1].event = mouse;
    } else {
        const bool press = kind == "press";
        os::PointerButtonEvent pointer;
        fillPointer(pointer);
        pointer.state = press ? os::kPointerButtonPressed : os::kPointerButtonReleased;
        pointer.button = button == "right" ? os::MouseButton::Right : os::MouseButton::Left;
        os::MouseButtonEvent mouse;
        fill(mouse);
        mouse.state = press ? os::kMouseButtonPressed : os::kMouseButtonReleased;
        mouse.button = pointer.button;
        mouse.clickCount = static_cast<std::uint8_t>(step.value("clickCount", 1));
        records[0].event = pointer;
        records[1].event = mouse;
    }
    return records;
}

// Steps come in four kinds, tried in turn: script, wheel, touch and, when none of these fits,
// mouse. Wheel, mouse and the start of a touch find their element through the case's boxes; the
// rest of a touch asks the DOM script. Records go straight to the port, not through post(),
// because their targets are built here.
TEST(DomInput, MouseLogsMatchChromium) {
    const json cases = readJson("cases.json");
    const json expected = readJson("expectations/input.json").at("cases");
    const json departures = readJson("expectations/departures.json").at("cases");
    for (const json& testCase : cases.at("pointerCases")) {
        const std::string name = testCase.at("name");
        SCOPED_TRACE(name);
        DomInputRealm realm;
        realm.loadCase(testCase, cases.at("pointerLogger"));
        if (testCase.contains("setup"))
            realm.eval("{" + testCase.at("setup").get<std::string>() + "\n}");
        double timestamp = 100;
        int touchId = 1; // Chromium numbers touches from 2, one identifier per touch
        for (const json& step : testCase.at("steps")) {
            if (step.contains("script")) {
                // Waits for the browser's tap gesture have nothing to wait for here.
                const std::string script = step.at("script");
                // rfind() with position 0 can match only at the very start, so an `await` further
                // inside a script doesn't get it skipped. Script steps, run or skipped, don't move
                // the clock.
                if (script.rfind("await ", 0) != 0)
                    realm.eval("{" + script + "\n}");
                continue;
            }
            if (step.contains("wheel")) {
                const json& w = step.at("wheel");
                os::MouseWheelEvent wheel;
                wheel.x = wheel.screenX = w.at("x");
                wheel.y = wheel.screenY = w.at("y");
                wheel.deltaX = w.at("deltaX");
                wheel.deltaY = w.at("deltaY");
                wheel.identity.window = 1;
                wheel.identity.source = 1;
                wheel.identity.timestamp = timestamp += 10;
                RoutedInputRecord record;
                record.event = wheel;
                const std::string id = boxTarget(testCase.at("boxes"), wheel.x, wheel.y);
                record.target = ExplicitInputTarget(realm.control, realm.realm->generation(), realm.nextIdentity(),
                    realm.realm->evaluate(id.empty() ? std::string("document.documentElement")
                                                     : "document.getElementById('" + id + "')", "target.js"));
                ASSERT_EQ(NativeInputPort(realm.control).post(record).tasks, 1U);
                realm.realm->drainMailbox();
                continue;
            }
            if (step.contains("touch")) {
                const json& t = step.at("touch");
                const std::string kind = t.at("type");
                os::PointerButtonEvent touch;
                touch.x = touch.screenX = t.at("x");
                touch.y = touch.screenY = t.at("y");
                // Only a start takes a new number: the first touch is 2, its moves and its end
                // reuse 2, and the next start gets 3. Number 1 is the one mouseRecords() uses.
                if (kind == "start")
                    ++touchId;
                touch.pointerId = touchId;
                touch.pointerType = os::kPointerTypeTouch;
                touch.primary = true;
                touch.width = touch.height = 1;
                touch.buttons = kind == "end" ? 0U : 1U;
                touch.pressure = kind == "end" ? 0 : 1;
                touch.identity.window = 1;
                touch.identity.source = 1;
                touch.identity.timestamp = timestamp += 10;
                RoutedInputRecord record;
                if (kind == "move") {
                    // A button event is a move event with more added to it. The cast stores just
                    // the move part, so the record holds a move and not a button change.
                    record.event = static_cast<os::PointerMoveEvent&>(touch);
                } else {
                    touch.state = kind == "start" ? os::kPointerButtonPressed : os::kPointerButtonReleased;
                    record.event = touch;
                }
                // The window layer routes a captured touch to its capturing element.
                const std::string id = boxTarget(testCase.at("boxes"), touch.x, touch.y);
                // Asked of the DOM script at each step, because a capture set by a listener during
                // the start decides where later records go, even when the finger has left the box.
                // The start's answer is replaced below.
                record.target = ExplicitInputTarget(realm.control, realm.realm->generation(), realm.nextIdentity(),
                    realm.dom().callHook("selectInputTargetForRecord", std::vector<NativeValue>{
                        "pointer", static_cast<double>(touch.x), static_cast<double>(touch.y), touchId, false}));
                // A start brings a pointer number the page hasn't seen, so nothing can have
                // captured it yet and the point alone decides.
                if (kind == "start")
                    record.target = ExplicitInputTarget(realm.control, realm.realm->generation(), realm.nextIdentity(),
                        realm.realm->evaluate(id.empty() ? std::string("document.documentElement")
                                                         : "document.getElementById('" + id + "')", "target.js"));
                ASSERT_EQ(NativeInputPort(realm.control).post(record).tasks, 1U);
                realm.realm->drainMailbox();
                continue;
            }
            const std::vector<RoutedInputRecord> batch = mouseRecords(realm, testCase.at("boxes"), step.at("mouse"), timestamp += 10);
            // Both records are queued before either runs: the batch must give two tasks, and one
            // drain then runs them. The mouse record's target was thus chosen before any listener
            // of the pointer event could act.
            ASSERT_EQ(NativeInputPort(realm.control).postBatch(batch).tasks, 2U);
            realm.realm->drainMailbox();
        }
        json want = expected.at(name);
        if (departures.contains(name)) {
            for (const json& patch : departures.at(name))
                want[patch.at("index").get<std::size_t>()].update(patch.at("fields"));
        }
        const json got = json::parse(realm.eval("JSON.stringify(inputLog)"));
        EXPECT_EQ(got, want) << json::diff(want, got).dump();
        EXPECT_TRUE(realm.errors().empty());
    }
}

// Only the first axis and button 7 vary; what isn't set keeps the record's defaults. The 0.5 limit
// is strict: trigger 0.4 is released, 0.6 pressed. Index 1 leaves slot 0 empty, which lets the
// test see a gap in getGamepads().
os::StandardGamepadRecord pad(os::StandardGamepadRecordKind kind, double timestamp, double axis0, double trigger) {
    os::StandardGamepadRecord record;
    record.kind = kind;
    record.id = "Virtual Pad";
    record.index = 1;
    record.connected = kind != os::StandardGamepadRecordKind::Disconnected;
    record.timestamp = timestamp;
    record.axes[0] = axis0;
    record.buttons[7].value = trigger;
    record.buttons[7].pressed = trigger > 0.5;
    record.buttonLabels = {"a", "b", "x", "y"};
    return record;
}

TEST(DomInput, GamepadsReachGetGamepadsWithEdgesAndAClockThatNeverGoesBack) {
    DomInputRealm realm;
    realm.eval("globalThis.padLog = []; for (const type of ['gamepadconnected', 'gamepaddisconnected', "
               "'gamepadbuttondown', 'gamepadbuttonup', 'gamepadaxismove']) window.addEventListener(type, (e) => "
               "padLog.push([e.type, e.gamepad.index, e.button ?? e.axis ?? null, e.value ?? null, e.gamepad.timestamp]))");
    using Kind = os::StandardGamepadRecordKind;
    realm.post(pad(Kind::Connected, 50, 0.49, 0), nullptr);
    // The trigger goes to 0.4 and the axis stays at its connected value, so nothing is logged: an
    // analog change below the limit is not a press.
    realm.post(pad(Kind::Snapshot, 60, 0.49, 0.4), nullptr);
    // Now 0.6 passes the limit and the axis moves from 0.49 to 0.53, which gives a button event
    // and then an axis event, both stamped 70.
    realm.post(pad(Kind::Snapshot, 70, 0.53, 0.6), nullptr);
    // An earlier stamp keeps the slot's time instead of freezing the slot.
    realm.post(pad(Kind::Snapshot, 65, 0.53, 0.2), nullptr);
    // Read after the record stamped 65: the trigger value is already 0.2 while the time stays 70.
    // The list has length 2 with null in slot 0, and both it and the pad are frozen, so a page
    // can't replace their entries.
    EXPECT_EQ(realm.eval("const p = navigator.getGamepads()[1]; JSON.stringify([navigator.getGamepads().length, "
                         "navigator.getGamepads()[0], p.id, p.mapping, p.connected, p.timestamp, p.axes.length, "
                         "p.buttons.length, p.buttons[7].value, p.tovarinButtonLabels, Object.isFrozen(p), "
                         "Object.isFrozen(navigator.getGamepads())])"),
              R"([2,null,"Virtual Pad","standard",true,70,4,17,0.2,["a","b","x","y"],true,true])");
    // Stamped 10 and with everything at zero, the disconnect still reports time 70 and logs one
    // event: the axis going from 0.53 to 0 brings no axis event of its own.
    realm.post(pad(Kind::Disconnected, 10, 0, 0), nullptr);
    EXPECT_EQ(realm.eval("JSON.stringify(padLog)"),
              R"([["gamepadconnected",1,null,null,50],["gamepadbuttondown",1,7,0.6,70],)"
              R"(["gamepadaxismove",1,0,0.53,70],["gamepadbuttonup",1,7,0.2,70],)"
              R"(["gamepaddisconnected",1,null,null,70]])");
    EXPECT_EQ(realm.eval("String(navigator.getGamepads()[1])"), "null");
    EXPECT_TRUE(realm.errors().empty());
}

TEST(DomInput, WindowBlurAndFocusWrapTheFocusedElement) {
    DomInputRealm realm;
    // The listeners capture on the window, since focus and blur don't bubble and the element's
    // events would otherwise be missed. The page's own first focus() is cleared from the log
    // before the window's records come.
    realm.eval("document.body.innerHTML = '<div id=a tabindex=0></div>'; globalThis.log = []; for (const type of "
               "['focus', 'blur', 'focusin', 'focusout']) window.addEventListener(type, (e) => log.push(e.type + '@' + "
               "(e.target === window ? 'window' : e.target.id) + ':' + e.timeStamp), true); "
               "document.getElementById('a').focus(); log.length = 0");
    os::InputFocusEvent blur;
    blur.focused = false;
    blur.identity.window = 1;
    blur.identity.timestamp = 40;
    realm.post(blur, nullptr);
    // While the window is unfocused focus still moves, silently.
    realm.eval("document.getElementById('a').blur(); document.getElementById('a').focus()");
    os::InputFocusEvent focus = blur;
    focus.focused = true;
    focus.identity.timestamp = 45;
    realm.post(focus, nullptr);
    realm.post(focus, nullptr); // already focused: nothing
    // The order mirrors itself: on blur the element loses focus before the window, on return the
    // window gains it first. The script's silent blur() and focus() left nothing between 40 and
    // 45, yet `a` is the element that is focused again.
    EXPECT_EQ(realm.eval("log.join(' ') + ' ' + document.hasFocus()"),
              "blur@a:40 focusout@a:40 blur@window:40 focus@window:45 focus@a:45 focusin@a:45 true");
}

TEST(DomInput, OwnershipReleaseSendsOneKeyupPerHeldKeyAndSwallowsTheRealOne) {
    DomInputRealm realm;
    realm.eval("globalThis.keys = []; window.addEventListener('keyup', (e) => keys.push(e.code))");
    // Two keys go down and B comes up, which logs the first KeyB. Only A is still held when
    // ownership is released, so the release sends a keyup for A and none for B.
    realm.post(keyRecord(json{{"type", "down"}, {"key", "a"}, {"code", "KeyA"}}, 10), "keyboard");
    realm.post(keyRecord(json{{"type", "down"}, {"key", "b"}, {"code", "KeyB"}}, 11), "keyboard");
    realm.post(keyRecord(json{{"type", "up"}, {"key", "b"}, {"code", "KeyB"}}, 12), "keyboard");
    (void)realm.dom().callHook("releaseInputOwnership", {});
    realm.post(keyRecord(json{{"type", "up"}, {"key", "a"}, {"code", "KeyA"}}, 13), "keyboard");
    // A fresh press ends the swallowing: the keyup at 15 is reported again, which makes the second
    // KeyA in the expected text.
    realm.post(keyRecord(json{{"type", "down"}, {"key", "a"}, {"code", "KeyA"}}, 14), "keyboard");
    realm.post(keyRecord(json{{"type", "up"}, {"key", "a"}, {"code", "KeyA"}}, 15), "keyboard");
    EXPECT_EQ(realm.eval("keys.join()"), "KeyB,KeyA,KeyA");
}

// Behaviour without a browser counterpart in the recorded logs: each script runs in a fresh page
// and answers a string.
TEST(DomInput, FocusAndEventEdges) {
    // Scripts may use the helpers defined further down (key, moveTab, mouse, pad, release), the
    // raw hooks in `h` and the counter `clock`. The value of a script's last expression is
    // compared as text with `expected`. Most lists end in join(), which prints null and undefined
    // as nothing, so the raw hover case starts with a comma.
    const struct {
        const char* name;
        // In the movement case the sums 0.4, 0.8 and 1.2 round to 0, 1 and 1, so the reported
        // steps are 0, 1 and 0: fractions are carried on and not lost. In the slot case the first
        // snapshot of pad 'two' sets a new baseline without events; the next one takes its button
        // from 1 to 0 and gives one gamepadbuttonup.
        const char* script;
        const char* expected;
    } cases[] = {
        {"tab wraps from the last candidate, shift-tab from nothing goes to the last",
         "document.body.innerHTML = '<div id=a tabindex=0></div><div id=b tabindex=0></div>'; "
         "const seen = []; moveTab(false); seen.push(document.activeElement.id); moveTab(false); "
         "seen.push(document.activeElement.id); "
         "moveTab(false); seen.push(document.activeElement.id); document.activeElement.blur(); "
         "moveTab(true); "
         "seen.push(document.activeElement.id); seen.join()",
         "a,b,a,b"},
        {"a focused element that stops rendering is blurred before a key is routed",
         "document.body.innerHTML = '<div id=a tabindex=0></div>'; const a = document.getElementById('a'); "
         "a.focus(); "
         "const log = []; a.addEventListener('blur', () => log.push('blur')); a.style.display = 'none'; "
         "window.addEventListener('keydown', (e) => log.push(e.target.localName)); key('KeyQ', 'q'); "
         "log.join()",
         "blur,body"},
        {"a label without a control focuses nothing; with one it focuses the control",
         "document.body.innerHTML = '<label id=l1>x</label><label id=l2 for=i>y</label><input id=i>'; "
         "document.getElementById('l1').focus(); const first = document.activeElement.localName; "
         "document.getElementById('l2').focus(); first + ',' + document.activeElement.id",
         "body,i"},
        {"focus inside svg is refused for html outside foreignObject",
         "document.body.innerHTML = '<svg id=s></svg>'; const d = document.createElement('div'); d.tabIndex "
         "= 0; "
         "document.getElementById('s').appendChild(d); d.focus(); document.activeElement.localName",
         "body"},
        {"a canceled keydown latches only its own timestamp",
         "document.body.innerHTML = '<div id=a tabindex=0></div>'; const a = document.getElementById('a'); "
         "a.focus(); "
         "a.addEventListener('keydown', (e) => e.preventDefault(), { once: true }); key('KeyA', 'a'); "
         "document.activeElement.id",
         "a"},
        {"movement of 0.4 then 0.4 reports 0 then 1",
         "const moves = []; window.addEventListener('mousemove', (e) => moves.push(e.movementX)); "
         "mouse('mousemove', 0.4); mouse('mousemove', 0.4); mouse('mousemove', 0.4); moves.join()",
         "0,1,0"},
        {"a right press gives mousedown then contextmenu even when the press is canceled",
         "const log = []; window.addEventListener('mousedown', (e) => { log.push(e.type); "
         "e.preventDefault(); }); "
         "window.addEventListener('contextmenu', (e) => log.push(e.type + ':' + e.pointerType + ':' + "
         "e.detail)); "
         "mouse('mousedown', 0, 2); log.join()",
         "mousedown,contextmenu:mouse:0"},
        {"a mouse moving back onto the same target sends no boundary events",
         "const log = []; for (const t of ['mouseover', 'mouseout']) window.addEventListener(t, (e) => "
         "log.push(t)); "
         "mouse('mousemove', 0); mouse('mousemove', 0); log.join()",
         "mouseover"},
        {"a snapshot of another device in the same slot fires no edges",
         "const log = []; for (const t of ['gamepadbuttondown', 'gamepadbuttonup', 'gamepadaxismove']) "
         "window.addEventListener(t, (e) => log.push(t)); "
         "pad('connected', 'one', 0, 0); pad('snapshot', 'two', 1, 1); pad('snapshot', 'two', 1, 0); "
         "log.join() + '|' + navigator.getGamepads()[0].id",
         "gamepadbuttonup|two"},
        {"releasing input ownership leaves gamepads connected and neutral",
         "pad('connected', 'one', 0.9, 1); release(); const p = navigator.getGamepads()[0]; "
         "[p.connected, p.axes[0], p.buttons[0].pressed, p.buttons[0].value].join()",
         "true,0,false,0"},
        {"setPointerCapture needs an active pointer",
         "document.body.innerHTML = '<div id=a></div>'; const out = []; for (const id of [1, 3]) { try { "
         "document.getElementById('a').setPointerCapture(id); out.push('ok'); } catch (e) { "
         "out.push(e.name); } } "
         "out.push(document.getElementById('a').hasPointerCapture(1)); out.join()",
         "ok,NotFoundError,false"},
        {"window blur with a button held cancels the pointer before the element's blur and the window's",
         "document.body.innerHTML = '<div id=a tabindex=0></div>'; const a = document.getElementById('a'); "
         "a.focus(); "
         "const log = []; for (const t of ['pointercancel', 'pointerout', 'pointerleave', 'blur', "
         "'focusout']) "
         "window.addEventListener(t, (e) => { if (e.target === a || e.target === window) log.push(t + '@' + "
         "(e.target === a ? 'a' : 'window')); }, true); "
         "h.pointer(a, 'pointerdown', 0, 0, 5, 5, 0, 0, 0, 1, false, false, false, false, 1, 'mouse', true, "
         "1, 1, 0.5, 0, 0, 0, 0, ++clock, null); "
         "h.focus('blur', ++clock); log.join()",
         "pointercancel@a,pointerout@a,pointerleave@a,blur@a,focusout@a,blur@window"},
        {"the raw hover of a pointer never seen is null; a seen mouse reports its last hover until it leaves",
         "const before = h.rawHover(1); mouse('mousemove', 0); const seen = h.rawHover(1); h.left(); const "
         "gone = h.rawHover(1); "
         "[before, seen.element.localName, seen.clientX, seen.insideClient, gone.element, "
         "gone.insideClient].join()",
         ",body,5,true,,false"},
        {"a pointer with a pending capture is routed to the capturing element wherever it is",
         "document.body.innerHTML = '<div id=a></div>'; const a = document.getElementById('a'); "
         "h.pointer(a, 'pointerdown', 0, 0, 5, 5, 0, 0, 0, 1, false, false, false, false, 1, 'mouse', true, "
         "1, 1, 0.5, 0, 0, 0, 0, ++clock, null); "
         "a.setPointerCapture(1); const routed = h.select('pointer', 900, 900, 1, false); "
         "a.releasePointerCapture(1); [routed.id, h.select('pointer', 900, 900, 1, false).localName].join()",
         "a,html"},
        {"illegal invocations and required arguments",
         "const out = []; for (const f of [() => MouseEvent.prototype.clientX, () => new KeyboardEvent(), "
         "() => new UIEvent(), () => new GamepadEvent(), () => new Gamepad()]) { try { f(); "
         "out.push('none'); } "
         "catch (e) { out.push(e.message); } } out.join('|')",
         "Illegal invocation|Event type is required|UIEvent type is required|"
         "GamepadEvent type is required|Illegal constructor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DomInputRealm realm;
        const ValueHandle keyboard = realm.dom().hook("dispatchKeyboard");
        const ValueHandle mouseHook = realm.dom().hook("dispatchMouse");
        const ValueHandle padHook = realm.dom().hook("applyGamepad");
        const ValueHandle releaseHook = realm.dom().hook("releaseInputOwnership");
        const ValueHandle select = realm.dom().hook("selectInputTargetForRecord");
        const ValueHandle pointerHook = realm.dom().hook("dispatchPointer");
        const ValueHandle focusHook = realm.dom().hook("dispatchFocus");
        const ValueHandle rawHoverHook = realm.dom().hook("rawHover");
        const ValueHandle leftHook = realm.dom().hook("dispatchWindowPointerLeft");
        // The hooks as the port would call them, reachable from the case's script.
        realm.realm->setGlobal("__hooks", realm.realm->evaluate("({})", "hooks.js"));
        realm.realm->setProperty(realm.realm->global("__hooks"), "key", keyboard);
        realm.realm->setProperty(realm.realm->global("__hooks"), "mouse", mouseHook);
        realm.realm->setProperty(realm.realm->global("__hooks"), "pad", padHook);
        realm.realm->setProperty(realm.realm->global("__hooks"), "release", releaseHook);
        realm.realm->setProperty(realm.realm->global("__hooks"), "select", select);
        realm.realm->setProperty(realm.realm->global("__hooks"), "pointer", pointerHook);
        realm.realm->setProperty(realm.realm->global("__hooks"), "focus", focusHook);
        realm.realm->setProperty(realm.realm->global("__hooks"), "rawHover", rawHoverHook);
        realm.realm->setProperty(realm.realm->global("__hooks"), "left", leftHook);
        // The hooks move into `h` and __hooks is removed. `clock` starts at 10 and rises before
        // each record, so stamps don't repeat. key() selects a target again for the keyup, because
        // a keydown listener may have moved the focus; moveTab() sends a keydown only. mouse()
        // holds the point at 5, 5 and varies the movement; its mousedown reports buttons 2, the
        // right button. pad() must pass its values flat and in this order: 4 axes, 17 buttons with
        // three values each, 4 labels, 59 in all.
        realm.eval(
            "const h = __hooks; delete globalThis.__hooks; let clock = 10;"
            "globalThis.key = (code, key) => { const t = h.select('keyboard', 0, 0, 0, false); "
            "  h.key(t, 'keydown', code, key, 0, false, false, false, false, false, false, ++clock); "
            "  h.key(h.select('keyboard', 0, 0, 0, false), 'keyup', code, key, 0, false, false, false, false, false, false, ++clock); };"
            "globalThis.moveTab = (back) => { const t = h.select('keyboard', 0, 0, 0, false); "
            "  h.key(t, 'keydown', 'Tab', 'Tab', 0, false, back, false, false, false, false, ++clock); };"
            "globalThis.mouse = (type, dx, button = 0) => h.mouse(document.body, type, 0, 0, 5, 5, dx, 0, button, "
            "  type === 'mousedown' ? 2 : 0, false, false, false, false, ++clock, 1, null);"
            "globalThis.pad = (kind, id, axis, button) => { const values = [axis, 0, 0, 0]; "
            "  for (let i = 0; i < 17; i++) values.push(i === 0 ? button : 0, i === 0 && button > 0.5, false); "
            "  values.push('a', 'b', 'x', 'y'); h.pad(kind, id, 0, kind !== 'disconnected', ++clock, ...values); };"
            "globalThis.release = () => h.release(); globalThis.h = h;");
        // A try statement yields the value of its block, so the script's last expression becomes
        // the result. A throwing script answers with 'threw' and its stack, which shows in the
        // failed comparison instead of ending the loop. The block also keeps the script's `const`
        // names apart from the helpers' own.
        EXPECT_EQ(realm.eval("try { " + std::string(c.script) + " } catch (e) { 'threw ' + e.stack }"), c.expected);
        EXPECT_TRUE(realm.errors().empty());
    }
}

TEST(DomInput, TextRecordsAreCheckedAndTextEventsExistWithTextControls) {
    DomInputRealm plain;
    EXPECT_EQ(plain.eval("typeof InputEvent + typeof CompositionEvent"), "undefinedundefined");
    DomInputRealm realm(true);
    // join() prints null and undefined as nothing. The "undefined" in the second field is
    // therefore real text: initCompositionEvent() without a data argument replaced 'abc' by that
    // string. The last field is empty because an InputEvent made without data has none.
    EXPECT_EQ(realm.eval("const c = new CompositionEvent('x', { data: 'abc' }); "
                         "c.initCompositionEvent('compositionupdate'); const i = new InputEvent('beforeinput', "
                         "{ inputType: 'insertText', data: 'q', isComposing: true }); "
                         "[c.type, c.data, i.inputType, i.data, i.isComposing, i.getTargetRanges().length, "
                         "new InputEvent('x').data].join()"),
              "compositionupdate,undefined,insertText,q,true,0,");
    // Each row spoils one thing: no code units, a unit of 70000 where 65535 is the limit, a paste
    // with empty text, a copy that has text, an unknown phase, and a cursor at 2 in a text of one
    // unit. The rows pass no target, yet the message must be about the record itself.
    const struct {
        const char* hook;
        std::vector<NativeValue> arguments;
        const char* message;
    } bad[] = {
        {"dispatchTextCharacter", {NativeValue(), realm.realm->evaluate("[]", "a.js"), 1.0}, "Invalid native character record"},
        {"dispatchTextCharacter", {NativeValue(), realm.realm->evaluate("[70000]", "a.js"), 1.0},
         "Invalid native character code unit"},
        {"dispatchEditingCommand", {NativeValue(), "paste", "", 1.0}, "Invalid native editing command record"},
        {"dispatchEditingCommand", {NativeValue(), "copy", "x", 1.0}, "Invalid native editing command record"},
        {"dispatchTextComposition", {NativeValue(), "begun", realm.realm->evaluate("[]", "a.js"), -1, 1.0},
         "Invalid native composition phase"},
        {"dispatchTextComposition", {NativeValue(), "updated", realm.realm->evaluate("[65]", "a.js"), 2, 1.0},
         "Invalid native composition record"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.message);
        // The hook is called directly instead of through the port, so the script's exception
        // arrives here as a C++ one. The message is searched for and not compared whole, as what()
        // may hold more around it.
        try {
            (void)realm.dom().callHook(c.hook, c.arguments);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Runs the recorded cases of `casesFile` in text-control realms: script steps are evaluated, every
// other step goes to `post` with the case's running timestamp; each page's log is compared with
// Chromium's (or the case's departure, when `departuresFile` names one).
void runRecordedTextCases(const char* casesFile, const char* expectedFile, const char* departuresFile,
                          const std::function<void(DomInputRealm&, const json&, double&)>& post) {
    const json cases = readJson(casesFile);
    const json expected = readJson(expectedFile).at("cases");
    // Without a departures file an empty object stands in, so the lookup below finds nothing and
    // the recorded log counts.
    const json departures = departuresFile == nullptr ? json::object() : readJson(departuresFile).at("cases");
    for (const json& testCase : cases.at("cases")) {
        const std::string name = testCase.at("name");
        SCOPED_TRACE(name);
        DomInputRealm realm(true);
        realm.loadCase(testCase, cases.at("logger"));
        // Handed to `post` by reference and advanced there, because only the callback knows how
        // many records a step makes and which of them share a stamp.
        double timestamp = 100;
        for (const json& step : testCase.at("steps")) {
            if (step.contains("script"))
                realm.eval("{" + step.at("script").get<std::string>() + "\n}");
            else
                post(realm, step, timestamp);
        }
        const json got = json::parse(realm.eval("JSON.stringify(inputLog)"));
        // A departure here replaces the whole log; it doesn't patch single entries as in the key
        // and mouse tests. The reference points into `expected` or `departures`, which both
        // outlive the loop.
        const json& want = departures.contains(name) ? departures.at(name).at("log") : expected.at(name);
        EXPECT_EQ(got, want) << json::diff(want, got).dump();
        EXPECT_TRUE(realm.errors().empty());
    }
}

// Typing through the port: a key with text is its keydown, one character record per UTF-16 unit,
// then its keyup, as the window layer delivers them; the logs and values are Chromium's
// (record/record-text.mjs).
TEST(DomInput, TypingIntoTextControlsMatchesChromium) {
    runRecordedTextCases("text-cases.json", "expectations/text-input.json", nullptr,
                         [](DomInputRealm& realm, const json& step, double& timestamp) {
        const json& key = step.at("key");
        realm.post(keyRecord(key, timestamp += 10), "keyboard");
        if (!key.contains("text"))
            return;
        // One byte makes one unit, which holds for ASCII text. The step through unsigned char
        // matters where char is signed: byte 0xE9 would otherwise widen to 0xFFE9.
        for (const char unit : key.at("text").get<std::string>()) {
            os::InputCharacterEvent character;
            character.codeUnit = static_cast<char16_t>(static_cast<unsigned char>(unit));
            character.identity.window = 1;
            character.identity.source = 1;
            // The characters take the keydown's stamp and don't advance the clock, so a key and
            // its text count as one moment.
            character.identity.timestamp = timestamp;
            // The target is selected again for each character, so the text follows the focus if a
            // keydown listener has moved it.
            realm.post(character, "text");
        }
    });
}

// Input-method records through the port into focused text controls: the event logs and values are
// Chromium's (record/record-text.mjs composition: an update sets its candidate, a commit inserts
// its text). Departures the runtime makes on purpose replace a case's log.
TEST(DomInput, CompositionMatchesChromium) {
    runRecordedTextCases("composition-cases.json", "expectations/composition.json",
                         "expectations/composition-departures.json",
                         [](DomInputRealm& realm, const json& step, double& timestamp) {
        const json& record = step.at("composition");
        const std::string phase = record.at("phase");
        os::TextCompositionEvent composition;
        // Ended is the fallback: a phase name not among the first three, a misspelt one included,
        // ends up there.
        composition.phase = phase == "updated"     ? os::TextCompositionPhase::Updated
                            : phase == "committed" ? os::TextCompositionPhase::Committed
                            : phase == "started"   ? os::TextCompositionPhase::Started
                                                   : os::TextCompositionPhase::Ended;
        composition.text = test::utf16(record.at("text").get<std::string>());
        // A step without `cursor` sends -1, which is no position in the text and so can't be taken
        // for one.
        composition.cursorOffset = record.value("cursor", -1);
        composition.identity.window = 1;
        composition.identity.source = 1;
        composition.identity.timestamp = timestamp += 10;
        realm.post(composition, "text");
    });
}

// Autofocus candidates get focus before the next frame: the pages' logs of focus events and active
// elements are Chromium's (record/record-autofocus.mjs); a frame step pumps one frame.
TEST(DomInput, AutofocusMatchesChromium) {
    const json cases = readJson("autofocus-cases.json");
    const json expected = readJson("expectations/autofocus.json").at("cases");
    for (const json& testCase : cases.at("cases")) {
        const std::string name = testCase.at("name");
        SCOPED_TRACE(name);
        DomInputRealm realm(false, {}, true);
        // Loaded before the first pumpFrame(): autofocus takes effect around a frame, so the
        // logger has to be in place by then to see it.
        realm.loadCase(testCase, cases.at("logger"));
        (void)realm.realm->pumpFrame();
        for (const json& step : testCase.at("steps")) {
            if (step.value("frame", false))
                (void)realm.realm->pumpFrame();
            else
                realm.eval("{" + step.at("script").get<std::string>() + "\n}");
        }
        const json got = json::parse(realm.eval("JSON.stringify(inputLog)"));
        const json& want = expected.at(name);
        EXPECT_EQ(got, want) << json::diff(want, got).dump();
        EXPECT_TRUE(realm.errors().empty());
    }
}

// Keys on a focused closed select through the port: the selection moves and fires input then
// change as in Chromium (record/record-select.mjs); a `wait` step lets the type-ahead buffer
// lapse on the records' own clock. Departures the runtime makes on purpose replace a case's log.
TEST(DomInput, SelectKeyboardMatchesChromium) {
    const json cases = readJson("select-cases.json");
    const json expected = readJson("expectations/select.json").at("cases");
    const json departures = readJson("expectations/select-departures.json").at("cases");
    for (const json& testCase : cases.at("cases")) {
        const std::string name = testCase.at("name");
        SCOPED_TRACE(name);
        DomInputRealm realm;
        realm.loadCase(testCase, cases.at("logger"));
        double timestamp = 100;
        for (const json& step : testCase.at("steps")) {
            // A wait takes no real time: it adds to the stamp of the next key. After a key at 110,
            // a wait of 1000 puts the next key at 1120, so the type-ahead sees a gap of 1010.
            if (step.contains("script"))
                realm.eval("{" + step.at("script").get<std::string>() + "\n}");
            else if (step.contains("wait"))
                timestamp += step.at("wait").get<double>();
            else
                realm.post(keyRecord(step.at("key"), timestamp += 10), "keyboard");
        }
        const json want = departures.contains(name) ? departures.at(name).at("log") : expected.at(name);
        const json got = json::parse(realm.eval("JSON.stringify(inputLog)"));
        EXPECT_EQ(got, want) << json::diff(want, got).dump();
        EXPECT_TRUE(realm.errors().empty());
    }
}

// The host side of the clipboard: requests wait until the host answers them from a thread of its
// own, against one text it keeps.
class HostClipboard {
public:
    explicit HostClipboard(std::string text) : text_(std::move(text)) {}
    // The returned function holds `this`, so the host must outlive the realm that calls it. The
    // tests declare it before the realm, and it is therefore destroyed after it.
    std::function<void(const ClipboardRequest&, const ClipboardPort&)> handler() {
        return [this](const ClipboardRequest& request, const ClipboardPort& port) {
            // The request is only put aside and the call returns at once, which leaves a test time
            // to change the control before the answer comes. Request and port are copied, since
            // the references need not outlive this call.
            std::lock_guard lock(mutex_);
            pending_.emplace_back(request, port);
        };
    }
    // Answers every waiting request from another thread; true when there were any.
    bool answer() {
        // The waiting list is swapped out and the lock dropped before the thread starts. That
        // thread takes the same mutex for each request, so holding it across join() would block
        // both for good.
        std::vector<std::pair<ClipboardRequest, ClipboardPort>> pending;
        {
            std::lock_guard lock(mutex_);
            pending.swap(pending_);
        }
        // Joined at once, so the captured locals stay alive and the answers have been posted when
        // answer() returns. They still wait in the mailbox until the caller drains it.
        std::thread([&] {
            // Requests are answered in the order they came, so a read queued behind a write gets
            // the text just written.
            for (auto& [request, port] : pending) {
                ClipboardResult result{ClipboardStatus::Success, {}};
                if (request.operation == ClipboardOperation::Write) {
                    std::lock_guard lock(mutex_);
                    text_ = request.text;
                } else {
                    std::lock_guard lock(mutex_);
                    result.text = text_;
                }
                // Posted is expected even for a request that a newer one has replaced: whether the
                // answer still matters is decided on the realm's side. A fatal check would return
                // from the lambda here and leave the later requests unanswered.
                EXPECT_EQ(port.complete(request.id, result), js_runtime::CompletionPostOutcome::Posted);
            }
        }).join();
        // The loop doesn't empty `pending`, so it still tells whether there was anything to
        // answer.
        return !pending.empty();
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
    std::vector<std::pair<ClipboardRequest, ClipboardPort>> pending_;
};

// Primary-key shortcuts on text controls through the port, the host answering later from its own
// thread: the logs and the clipboard text at the end are Chromium's (record/record-clipboard.mjs),
// less the clipboard events, which the runtime does not fire, and the departures of
// expectations/clipboard-departures.json.
TEST(DomInput, ClipboardShortcutsMatchChromium) {
    const json cases = readJson("clipboard-cases.json");
    const json expected = readJson("expectations/clipboard.json").at("cases");
    const json departures = readJson("expectations/clipboard-departures.json");
    const json& dropped = departures.at("droppedTypes").at("types");
    for (const json& testCase : cases.at("cases")) {
        const std::string name = testCase.at("name");
        SCOPED_TRACE(name);
        HostClipboard host(testCase.at("clipboard").get<std::string>());
        DomInputRealm realm(true, host.handler());
        realm.loadCase(testCase, cases.at("logger"));
        double timestamp = 100;
        for (const json& step : testCase.at("steps")) {
            if (step.contains("script"))
                realm.eval("{" + step.at("script").get<std::string>() + "\n}");
            else
                realm.post(keyRecord(step.at("key"), timestamp += 10), "keyboard");
            // Answering after each step keeps the order fixed: the effect of a shortcut is in
            // place before the next step. Without an answer there is nothing new to drain.
            if (host.answer())
                realm.realm->drainMailbox();
        }
        json want = expected.at(name);
        // Dropped types are filtered out before the patches, so a patch index counts entries of
        // the shortened log: with keydown, copy, keyup and `copy` dropped, index 1 is the keyup.
        json log = json::array();
        for (const json& entry : want.at("log")) {
            if (std::find(dropped.begin(), dropped.end(), entry.at("type")) == dropped.end())
                log.push_back(entry);
        }
        want["log"] = log;
        if (departures.at("cases").contains(name)) {
            // `fields` replaces top-level members such as `clipboard` and is applied first, so
            // `logPatches` work on whatever log stands after that.
            const json& departure = departures.at("cases").at(name);
            if (departure.contains("fields"))
                want.update(departure.at("fields"));
            for (const json& patch : departure.value("logPatches", json::array()))
                want["log"][patch.at("index").get<std::size_t>()].update(patch.at("fields"));
        }
        const json got = {{"log", json::parse(realm.eval("JSON.stringify(inputLog)"))}, {"clipboard", host.text()}};
        EXPECT_EQ(got, want) << json::diff(want, got).dump();
        EXPECT_TRUE(realm.errors().empty());
    }
}

// Clipboard answers against what the control became meanwhile, editing commands from the window
// layer, and what never reaches the clipboard.
TEST(DomInput, ClipboardAnswersAreMatchedToTheirRequestAndRevalidated) {
    const auto keyDown = [](const std::string& key, const std::string& code, bool ctrl, bool meta = false) {
        json record = {{"type", "down"}, {"key", key}, {"code", code}, {"ctrl", ctrl}, {"meta", meta}};
        return keyRecord(record, 50);
    };
    // `text` is for Paste; the other commands in the table leave it empty, as the DOM hook refuses
    // a copy that has text.
    const auto command = [](os::EditingCommand which, std::string text = {}) {
        os::EditingCommandEvent event;
        event.command = which;
        event.text = std::move(text);
        event.identity.window = 1;
        event.identity.source = 1;
        event.identity.timestamp = 60;
        return event;
    };
    // The value is read inside the listener, so beforeinput shows the control before the change
    // and input shows it after.
    const char* logger = "globalThis.inputLog = []; for (const type of ['beforeinput', 'input']) window.addEventListener(type, "
                         "(e) => inputLog.push(e.type + ':' + e.inputType + ':' + e.data + ':' + e.target.value));";
    struct Case {
        const char* name;
        const char* setup;                       // after the control `i` is focused
        std::vector<os::InputEvent> before;      // answered together, after these records
        const char* between;                     // script run before the host answers
        // The log also shows when an event is sent. A cut fires beforeinput before the host
        // answers: in the edited case it still reads abcdef, and no input follows. A paste waits
        // for the text: in the moved selection case no beforeinput is fired at all. The pasted CR
        // LF is a plain LF in beforeinput's data and gone from input's, as a single-line control
        // holds no line breaks.
        const char* log;
        // What the host holds after answering. In the edited case it is `bc` although nothing was
        // deleted: the write had already been requested and isn't taken back.
        const char* clipboard;
        // JSON.stringify shows a lone surrogate as an escape, which survives the way into a UTF-8
        // string; the bare code unit has no valid UTF-8 form.
        const char* value; // as JSON
    } cases[] = {
        // A second paste replaces the first request: the host serves both, only the second pastes.
        {"second paste wins", "i.setSelectionRange(6, 6)", {keyDown("v", "KeyV", true), keyDown("v", "KeyV", true)}, "",
         "beforeinput:insertFromPaste:seed:abcdef input:insertFromPaste:seed:abcdefseed", "seed", R"("abcdefseed")"},
        // Edited between the cut request and its answer: nothing is deleted.
        {"edited before the cut's answer", "i.setSelectionRange(1, 3)", {keyDown("x", "KeyX", true)},
         "i.value = 'abcdefg'; i.setSelectionRange(1, 3)", "beforeinput:deleteByCut:null:abcdef", "bc", R"("abcdefg")"},
        // Moved selection before a paste's answer: nothing is pasted.
        {"selection moved before the paste's answer", "i.setSelectionRange(6, 6)", {keyDown("v", "KeyV", true)},
         "i.setSelectionRange(0, 0)", "", "seed", R"("abcdef")"},
        // The physical key counts when the printed one is not an ASCII letter.
        {"a Cyrillic key on the C key copies", "i.setSelectionRange(0, 3)", {keyDown("\xd1\x81", "KeyC", true)}, "", "",
         "abc", R"("abcdef")"},
        // Meta is not the primary modifier here.
        {"meta with C copies nothing", "i.select()", {keyDown("c", "KeyC", false, true)}, "", "", "seed", R"("abcdef")"},
        // Editing commands: select all, copy, and paste with the command's own text.
        {"select-all then copy commands", "i.setSelectionRange(0, 0)",
         {command(os::EditingCommand::SelectAll), command(os::EditingCommand::Copy)}, "", "", "abcdef", R"("abcdef")"},
        {"paste command inserts its text", "i.setSelectionRange(6, 6)", {command(os::EditingCommand::Paste, "g\r\nh")}, "",
         "beforeinput:insertFromPaste:g\nh:abcdef input:insertFromPaste:gh:abcdefgh", "seed", R"("abcdefgh")"},
        {"cut command", "i.setSelectionRange(0, 1)", {command(os::EditingCommand::Cut)}, "",
         "beforeinput:deleteByCut:null:abcdef input:deleteByCut:null:bcdef", "a", R"("bcdef")"},
        // Unpaired surrogates reach the clipboard as U+FFFD.
        {"lone surrogates are replaced", "i.value = 'a\\ud800b'; i.select()", {keyDown("c", "KeyC", true)}, "", "",
         "a\xef\xbf\xbd" "b", R"("a\ud800b")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostClipboard host("seed");
        DomInputRealm realm(true, host.handler());
        realm.eval("document.body.innerHTML = '<input id=i value=abcdef>'; globalThis.i = document.getElementById('i'); i.focus();");
        realm.eval(c.setup);
        realm.eval(logger);
        // Editing commands are posted as "keyboard" too, so like keys they go to the target the
        // DOM script selects for keyboard input.
        for (const os::InputEvent& event : c.before)
            realm.post(event, "keyboard");
        realm.eval(c.between);
        if (host.answer())
            realm.realm->drainMailbox();
        EXPECT_EQ(realm.eval("inputLog.join(' ')"), c.log);
        EXPECT_EQ(host.text(), c.clipboard);
        EXPECT_EQ(realm.eval("JSON.stringify(i.value)"), c.value);
        EXPECT_TRUE(realm.errors().empty());
    }
}

// Without a host handler every request is answered "unavailable": a cut deletes nothing, and a
// failure answer to a paste pastes nothing.
TEST(DomInput, AClipboardWithoutAHostChangesNothing) {
    // No handler is passed, so the clipboard option stays an empty function and the runtime has to
    // answer by itself.
    DomInputRealm realm(true);
    realm.eval("document.body.innerHTML = '<input id=i value=abcdef>'; globalThis.i = document.getElementById('i'); i.focus();"
               "i.setSelectionRange(0, 3); globalThis.inputLog = []; window.addEventListener('input', () => inputLog.push(i.value));");
    realm.post(keyRecord(json{{"type", "down"}, {"key", "x"}, {"code", "KeyX"}, {"ctrl", true}}, 50), "keyboard");
    realm.post(keyRecord(json{{"type", "down"}, {"key", "v"}, {"code", "KeyV"}, {"ctrl", true}}, 60), "keyboard");
    // post() already drains after each key; this further round takes in an answer that was queued
    // only after that.
    realm.realm->drainMailbox();
    // Nothing follows the bar because no input event was fired. An unavailable clipboard is also
    // no error, as the next check requires.
    EXPECT_EQ(realm.eval("i.value + '|' + inputLog.join()"), "abcdef|");
    EXPECT_TRUE(realm.errors().empty());
}

} // namespace
} // namespace tovarin::dom_core
