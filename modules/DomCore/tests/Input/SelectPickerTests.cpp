// The select picker in a real DOM realm: a select whose box comes through the paint layout seam
// opens its picker from a click or a key, and window records routed by the realm state's hit test
// travel through its input port into the picker, which highlights, scrolls, chooses and closes;
// the picker's items end the paint list and its rectangle hits as its select.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "PaintRealm.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;

// A 120x20 select `s` at (20, y) in a 400x300 viewport with a 14 px line height (rows of 24 px),
// holding `options` options named o0.. (o2 disabled), and a div `d` beside it; the page logs the
// events the page hears.
std::string pickerPage(int selectY, int options, const std::string& extra = "") {
    return R"js(
  (() => {
    const page = syntheticPage(0, {});
    page.elements.push({ k: 3, tag: 'select', parent: 2, attributes: { id: 's' }, box: box(20, )js" +
           std::to_string(selectY) + R"js(, 120, 20),
      values: values({ 'font-size': '12px', 'line-height': '14px', 'font-family': 'sans-serif' }) });
    page.elements.push({ k: 4, tag: 'div', parent: 2, attributes: { id: 'd', tabindex: '0' }, box: box(300, 0, 100, 100),
      values: values({}) });
    paintTest.load(page, { width: 400, height: 300 });
    const s = document.getElementById('s');
    for (let i = 0; i < )js" + std::to_string(options) + R"js(; i++) {
      const option = document.createElement('option');
      option.textContent = 'o' + i;
      if (i === 2) option.disabled = true;
      s.appendChild(option);
    }
    )js" + extra + R"js(
    globalThis.log = [];
    for (const type of ['pointerdown', 'mousedown', 'mouseup', 'click', 'input', 'change', 'wheel', 'keyup', 'blur'])
      window.addEventListener(type, (e) => log.push(type + '@' + (e.target.id || e.target.localName || 'window') +
        (type === 'input' || type === 'change' ? ':' + s.selectedIndex : '')), true);
  })();
)js";
}

class PickerRealm : public test::SyntheticPaint {
public:
    explicit PickerRealm(int selectY = 40, int options = 6, const std::string& extra = "") : SyntheticPaint(0, "{}") {
        {
            std::lock_guard lock(control->mutex);
            control->realmName = "select-picker";
            control->completionPort = realm->completionPort();
        }
        eval(pickerPage(selectY, options, extra));
    }
    DomCoreRealmState& state() { return *dom; }
    std::string log() {
        realm->drainMailbox();
        return eval("log.splice(0).join(' ')");
    }
    json geometry() {
        return evalJson("const g = __paint.selectPickerGeometry(); return g === null ? null : "
                        "{ x: g.x, y: g.y, width: g.width, height: g.height, rowHeight: g.rowHeight, "
                        "maximumScroll: g.maximumScroll, rows: g.rows.length, scroll: __paint.selectPicker().scroll, "
                        "thumb: g.scrollbar === null ? null : [g.scrollbar.x, g.scrollbar.thumbY, g.scrollbar.thumbHeight] };");
    }
    bool open() { return eval("__paint.selectPicker() !== null") == "true"; }
    std::string active() {
        return eval("(() => { const p = __paint.selectPicker(); return p === null || p.active === null ? 'none' : "
                    "__paint.selectPicker().active.node.textContent; })()");
    }

    // A press or release as the window layer delivers it: the pointer record, then its mouse
    // companion, both routed by the realm state.
    void button(int x, int y, bool pressed, os::MouseButton which = os::MouseButton::Left, std::uint8_t type = os::kPointerTypeMouse,
                int pointerId = 1) {
        os::PointerButtonEvent pointer;
        fill(pointer, x, y, pressed ? (which == os::MouseButton::Left ? 1U : 2U) : 0U);
        pointer.pointerId = pointerId;
        pointer.pointerType = type;
        pointer.primary = true;
        pointer.width = pointer.height = 1;
        pointer.pressure = pressed ? 0.5 : 0;
        pointer.state = pressed ? os::kPointerButtonPressed : os::kPointerButtonReleased;
        pointer.button = which;
        std::vector<RoutedInputRecord> records{state().routeInput(pointer, 1.0)};
        if (type == os::kPointerTypeMouse) {
            os::MouseButtonEvent mouse;
            fill(mouse, x, y, pointer.buttons);
            mouse.identity.timestamp = pointer.identity.timestamp;
            mouse.state = pressed ? os::kMouseButtonPressed : os::kMouseButtonReleased;
            mouse.button = which;
            records.push_back(state().routeInput(mouse, 1.0));
        }
        ASSERT_EQ(state().inputPort().postBatch(records).tasks, records.size());
        realm->drainMailbox();
    }
    void click(int x, int y) {
        button(x, y, true);
        button(x, y, false);
    }
    void move(int x, int y, std::uint32_t buttons = 0, std::uint8_t type = os::kPointerTypeMouse, int pointerId = 1) {
        os::PointerMoveEvent pointer;
        fill(pointer, x, y, buttons);
        pointer.pointerId = pointerId;
        pointer.pointerType = type;
        pointer.primary = true;
        pointer.width = pointer.height = 1;
        std::vector<RoutedInputRecord> records{state().routeInput(pointer, 1.0)};
        if (type == os::kPointerTypeMouse) {
            os::MouseMoveEvent mouse;
            fill(mouse, x, y, buttons);
            mouse.identity.timestamp = pointer.identity.timestamp;
            records.push_back(state().routeInput(mouse, 1.0));
        }
        ASSERT_EQ(state().inputPort().postBatch(records).tasks, records.size());
        realm->drainMailbox();
    }
    void wheel(int x, int y, double deltaY, std::uint8_t mode = os::kWheelDeltaPixel) {
        os::MouseWheelEvent event;
        event.x = event.screenX = x;
        event.y = event.screenY = y;
        event.deltaY = deltaY;
        event.deltaMode = mode;
        event.identity.window = 1;
        event.identity.source = 1;
        event.identity.timestamp = clock_ += 10;
        ASSERT_EQ(state().inputPort().post(state().routeInput(event, 1.0)).tasks, 1U);
        realm->drainMailbox();
    }
    void key(const std::string& key, const std::string& code, bool alt = false) {
        for (const bool down : {true, false}) {
            os::KeyboardEvent event;
            event.state = down ? os::kKeyPressed : os::kKeyReleased;
            event.key = key;
            event.code = code;
            event.modifiers.alt = alt;
            event.identity.window = 1;
            event.identity.source = 1;
            event.identity.timestamp = clock_ += 10;
            ASSERT_EQ(state().inputPort().post(state().routeInput(event, 1.0)).tasks, 1U);
            realm->drainMailbox();
        }
    }

    void focusWindow(bool focused) {
        os::InputFocusEvent event;
        event.focused = focused;
        event.identity.window = 1;
        event.identity.source = 1;
        event.identity.timestamp = clock_ += 10;
        ASSERT_EQ(state().inputPort().post(state().routeInput(event, 1.0)).tasks, 1U);
        realm->drainMailbox();
    }

private:
    template <typename Sample>
    void fill(Sample& sample, int x, int y, std::uint32_t buttons) {
        sample.x = sample.screenX = x;
        sample.y = sample.screenY = y;
        sample.buttons = buttons;
        sample.identity.window = 1;
        sample.identity.source = 1;
        sample.identity.timestamp = clock_ += 10;
    }
    double clock_ = 100;
};

// The centre of row `row` of a picker at the given top (rows of 24 px under a 1 px frame).
int rowY(int top, int row) { return top + 1 + row * 24 + 12; }

TEST(SelectPicker, AClickOpensItUnderTheSelectAndAClickOnAnOptionChoosesIt) {
    PickerRealm page;
    page.click(30, 50);
    EXPECT_EQ(page.log(), "pointerdown@s mousedown@s mouseup@s click@s");
    ASSERT_TRUE(page.open());
    const json g = page.geometry();
    // Below the select, as wide as the select, six rows of 24 and the frame.
    EXPECT_EQ(g.at("x"), 20);
    EXPECT_EQ(g.at("y"), 60);
    EXPECT_EQ(g.at("width"), 120);
    EXPECT_EQ(g.at("height"), 6 * 24 + 2);
    EXPECT_EQ(g.at("rowHeight"), 24);
    EXPECT_EQ(g.at("maximumScroll"), 0);
    EXPECT_TRUE(g.at("thumb").is_null());
    EXPECT_EQ(page.active(), "o0");

    // The picker's rectangle hits as the select, half-open at its far edges.
    const std::string hit = "(x, y) => { const e = __paint.rawHitTest(x, y).element; return e === null ? 'null' : e.id || e.localName; }";
    EXPECT_EQ(page.eval("(" + hit + ")(25, 100)"), "s");
    EXPECT_EQ(page.eval("(" + hit + ")(139, 205)"), "s");
    EXPECT_EQ(page.eval("(" + hit + ")(140, 100)"), "body");
    EXPECT_EQ(page.eval("(" + hit + ")(25, 206)"), "body");

    // Hovering highlights; the page hears nothing of the picker's stream.
    page.move(40, rowY(60, 3));
    EXPECT_EQ(page.active(), "o3");
    page.move(40, rowY(60, 2)); // disabled: the highlight stays
    EXPECT_EQ(page.active(), "o3");
    page.click(40, rowY(60, 4));
    EXPECT_EQ(page.log(), "input@s:4 change@s:4");
    EXPECT_FALSE(page.open());
    EXPECT_EQ(page.eval("document.getElementById('s').value"), "o4");

    // Choosing the selected option again fires nothing; a disabled row chooses nothing.
    page.click(30, 50);
    page.click(40, rowY(60, 4));
    page.click(30, 50);
    page.click(40, rowY(60, 2));
    EXPECT_EQ(page.log(), "pointerdown@s mousedown@s mouseup@s click@s pointerdown@s mousedown@s mouseup@s click@s");
    EXPECT_TRUE(page.open());
}

TEST(SelectPicker, ItsItemsEndThePaintListAndLeaveWithIt) {
    PickerRealm page;
    const int before = std::stoi(page.eval("__paint.ensurePaintLists('display-list'); __paint.displayItems().length"));
    page.click(30, 50);
    page.move(40, rowY(60, 1));
    const json items = page.evalJson(
        "__paint.ensurePaintLists('display-list'); return __paint.displayItems().slice(" + std::to_string(before) +
        ").map((i) => [i.kind, i.bounds.x, i.bounds.y, i.bounds.width, i.bounds.height, i.primaryColor.join(), i.text]);");
    // Frame, list, the active row, six labels (the disabled one grey, the active one white).
    ASSERT_EQ(items.size(), 9U) << items.dump();
    EXPECT_EQ(items[0], json::parse(R"(["solid",20,60,120,146,"0.45,0.45,0.45,1",""])"));
    EXPECT_EQ(items[1], json::parse(R"(["solid",21,61,118,144,"1,1,1,1",""])"));
    EXPECT_EQ(items[2][0], "text");
    EXPECT_EQ(items[2][1], 27);
    EXPECT_EQ(items[2][2], 61 + 5); // (24 - 14) / 2 into the row
    EXPECT_EQ(items[2][6], "o0");
    EXPECT_EQ(items[3], json::parse(R"(["solid",21,85,118,24,"0.1,0.35,0.75,1",""])"));
    EXPECT_EQ(items[4][5], "1,1,1,1");
    EXPECT_EQ(items[5][5], "0.45,0.45,0.45,1");
    EXPECT_EQ(items[8][6], "o5");
    // The realm state's build writes and decodes them: the list ends with the picker's last label.
    const DisplayList& list = page.state().buildDisplayList();
    ASSERT_FALSE(list.items.empty());
    EXPECT_EQ(list.items.back().kind, DisplayItemKind::Text);
    EXPECT_EQ(list.items.back().bounds.x, 27);
    EXPECT_EQ(list.items.back().bounds.y, 61 + 5 * 24 + 5);
    const std::size_t withPicker = list.items.size();
    page.key("Escape", "Escape");
    EXPECT_FALSE(page.open());
    EXPECT_EQ(page.eval("__paint.ensurePaintLists('display-list'); __paint.displayItems().length"), std::to_string(before));
    EXPECT_EQ(page.state().buildDisplayList().items.size(), withPicker - 9);
}

TEST(SelectPicker, KeysOpenMoveChooseAndClose) {
    PickerRealm page;
    page.eval("document.getElementById('s').focus()");
    page.key("Enter", "Enter");
    ASSERT_TRUE(page.open());
    // Moving inside the open picker only highlights; Enter chooses, firing input then change.
    page.key("ArrowDown", "ArrowDown");
    page.key("ArrowDown", "ArrowDown");
    EXPECT_EQ(page.active(), "o3");
    EXPECT_EQ(page.eval("document.getElementById('s').selectedIndex"), "0");
    page.key("Enter", "Enter");
    EXPECT_FALSE(page.open());
    EXPECT_EQ(page.log(), "keyup@s keyup@s keyup@s input@s:3 change@s:3 keyup@s");
    // Alt with ArrowUp toggles; Escape closes without choosing; a page of three rows when open.
    page.key("ArrowUp", "ArrowUp", true);
    ASSERT_TRUE(page.open());
    page.key("Home", "Home");
    page.key("PageDown", "PageDown");
    EXPECT_EQ(page.active(), "o5"); // max(1, floor(146 / 24) - 1) = 5 rows on
    page.key("Escape", "Escape");
    EXPECT_FALSE(page.open());
    EXPECT_EQ(page.eval("document.getElementById('s').selectedIndex"), "3");
    // Tab closes the picker and still moves focus.
    page.key("F4", "F4");
    ASSERT_TRUE(page.open());
    page.key("Tab", "Tab");
    EXPECT_FALSE(page.open());
    EXPECT_EQ(page.eval("document.activeElement.id"), "d");
    page.log();
    // Alt with ArrowDown opens even a select without options.
    page.eval("const s = document.getElementById('s'); s.textContent = ''; s.focus()");
    page.key("ArrowDown", "ArrowDown", true);
    EXPECT_TRUE(page.open());
    EXPECT_EQ(page.geometry().at("height"), 2);
}

TEST(SelectPicker, PressesOutsideOtherButtonsBlurAndCanceledPressesClose) {
    PickerRealm page;
    page.click(30, 50);
    page.log();
    // A press outside closes the picker and the page never sees that press.
    page.click(350, 50);
    EXPECT_FALSE(page.open());
    EXPECT_EQ(page.log(), "");
    // A press of another button closes it and reaches the page.
    page.click(30, 50);
    page.log();
    page.button(40, rowY(60, 1), true, os::MouseButton::Right);
    EXPECT_FALSE(page.open());
    page.button(40, rowY(60, 1), false, os::MouseButton::Right);
    // Both records were routed while the picker covered the point: the press goes to the select.
    EXPECT_EQ(page.log(), "pointerdown@s mousedown@s mouseup@body");
    // Blurring the select closes it.
    page.click(30, 50);
    ASSERT_TRUE(page.open());
    page.eval("document.getElementById('d').focus()");
    EXPECT_FALSE(page.open());
    // A window blur takes input away and closes it too.
    page.click(30, 50);
    ASSERT_TRUE(page.open());
    page.focusWindow(false);
    EXPECT_FALSE(page.open());
    page.log();
    // A press the page canceled opens no picker; removing the select closes an open one.
    page.focusWindow(true);
    page.eval("globalThis.cancel = (e) => e.preventDefault(); document.getElementById('s').addEventListener('mousedown', cancel)");
    page.click(30, 50);
    EXPECT_FALSE(page.open());
    page.eval("document.getElementById('s').removeEventListener('mousedown', cancel); document.getElementById('s').focus()");
    page.click(30, 50);
    ASSERT_TRUE(page.open());
    page.eval("document.getElementById('s').remove()");
    EXPECT_TRUE(page.geometry().is_null());
    EXPECT_FALSE(page.open());
}

TEST(SelectPicker, OpensUpwardsWhenThereIsMoreRoomAboveAndScrolls) {
    // 20 options: 482 px of rows. Below the select at 250 there are 30 px, above 250.
    PickerRealm page(250, 20);
    page.click(30, 255);
    ASSERT_TRUE(page.open());
    json g = page.geometry();
    EXPECT_EQ(g.at("y"), 0);
    EXPECT_EQ(g.at("height"), 250);
    EXPECT_EQ(g.at("maximumScroll"), 20 * 24 + 2 - 250);
    // Thumb: track 248, thumb max(12, 248^2 / 480) at the bar's top.
    EXPECT_EQ(g.at("thumb"), json::parse("[135, 1, " + json(248.0 * 248.0 / 480.0).dump() + "]"));
    // A line wheel over the picker scrolls it by rows and reaches no listener.
    page.wheel(40, 100, 2, os::kWheelDeltaLine);
    EXPECT_EQ(page.geometry().at("scroll"), 48);
    page.wheel(40, 100, -1000);
    EXPECT_EQ(page.geometry().at("scroll"), 0);
    EXPECT_EQ(page.log(), "pointerdown@s mousedown@s mouseup@s click@s");
    // A press on the track below the thumb pages by the picker's height; dragging the thumb
    // scrolls by maximum / travel per pixel; neither chooses.
    page.button(137, 200, true);
    page.button(137, 200, false);
    EXPECT_EQ(page.geometry().at("scroll"), 232);
    page.wheel(40, 100, -1000);
    page.button(137, 10, true);
    page.move(137, 30, 1);
    page.button(137, 30, false);
    const double travel = 248.0 - 248.0 * 248.0 / 480.0;
    EXPECT_NEAR(page.geometry().at("scroll").get<double>(), 20 * 232.0 / travel, 1e-9);
    EXPECT_TRUE(page.open());
    EXPECT_EQ(page.log(), "");
    // Keyboard highlight reveals the row: End scrolls the last row into view.
    page.key("End", "End");
    EXPECT_EQ(page.geometry().at("scroll"), 232);
}

TEST(SelectPicker, ATouchDragScrollsInsteadOfChoosing) {
    PickerRealm page(40, 20);
    page.click(30, 50);
    ASSERT_TRUE(page.open());
    page.log();
    // Finger down on row 3, dragged 30 px up: the list scrolls by the travel, nothing is chosen.
    page.button(40, rowY(60, 3), true, os::MouseButton::Left, os::kPointerTypeTouch, 5);
    page.move(40, rowY(60, 3) - 30, 1, os::kPointerTypeTouch, 5);
    EXPECT_EQ(page.geometry().at("scroll"), 30);
    page.button(40, rowY(60, 3) - 30, false, os::MouseButton::Left, os::kPointerTypeTouch, 5);
    EXPECT_TRUE(page.open());
    EXPECT_EQ(page.eval("document.getElementById('s').selectedIndex"), "0");
    // A tap chooses the row under it.
    page.button(40, rowY(60, 5) - 30, true, os::MouseButton::Left, os::kPointerTypeTouch, 6);
    page.button(40, rowY(60, 5) - 30, false, os::MouseButton::Left, os::kPointerTypeTouch, 6);
    EXPECT_FALSE(page.open());
    EXPECT_EQ(page.log(), "input@s:5 change@s:5");
}

TEST(SelectPicker, GroupsHiddenOptionsAndMultipleSelects) {
    PickerRealm page(40, 0,
        "s.innerHTML = '<option>a</option><optgroup label=\"Fruit\"><option>b</option><option hidden>h</option>"
        "<option>\\u00e9clair</option></optgroup><option>d</option>';");
    page.click(30, 50);
    ASSERT_TRUE(page.open());
    EXPECT_EQ(page.evalJson("return Array.from(__paint.selectPickerGeometry().rows, (r) => [r.label, r.option === null, r.grouped, r.disabled]);"),
              json::parse(R"([["a",false,false,false],["Fruit",true,false,true],["b",false,true,false],["éclair",false,true,false],["d",false,false,false]])"));
    // Type-ahead while open highlights: an accented label matches plain typing.
    page.key("e", "KeyE");
    EXPECT_EQ(page.active(), "éclair");
    // The header row chooses nothing.
    page.click(40, rowY(60, 1));
    EXPECT_TRUE(page.open());
    page.key("Escape", "Escape");
    // A select with `multiple` or a size above one opens no picker.
    page.eval("document.getElementById('s').multiple = true");
    page.click(30, 50);
    EXPECT_FALSE(page.open());
    page.eval("const s = document.getElementById('s'); s.multiple = false; s.size = 3");
    page.click(30, 50);
    EXPECT_FALSE(page.open());
}

} // namespace
} // namespace tovarin::dom_core
