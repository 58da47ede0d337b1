// Input routing on the realm state in a real DOM realm: window events get their owners from the
// DOM script's hit test and focus, travel through the realm's input port into the page's
// listeners, and the hit-test queries refuse bad arguments, closed realms and other threads.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "PaintRealm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace tovarin::dom_core {
namespace {

using js_runtime::ValueHandle;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two boxes, the second (b) painted over the first (a) where they overlap, a rounded one (r)
// whose corners are cut off, and a text field (t); their boxes come through the paint layout seam.
constexpr const char* kPage = R"js(
  const page = syntheticPage(0, {});
  const fill = (colour, more) => values(Object.assign({ 'background-color': colour }, more || {}));
  page.elements.push({ k: 3, tag: 'div', parent: 2, attributes: { id: 'a' }, box: box(10, 10, 100, 50), values: fill('rgb(255, 0, 0)') });
  page.elements.push({ k: 4, tag: 'div', parent: 2, attributes: { id: 'b' }, box: box(60, 20, 100, 50), values: fill('rgb(0, 255, 0)') });
  page.elements.push({ k: 5, tag: 'div', parent: 2, attributes: { id: 'r' }, box: box(200, 100, 100, 100),
    values: fill('rgb(0, 0, 255)', { 'border-top-left-radius': '50px', 'border-top-right-radius': '50px',
      'border-bottom-right-radius': '50px', 'border-bottom-left-radius': '50px' }) });
  page.elements.push({ k: 6, tag: 'input', parent: 2, attributes: { id: 't' }, box: box(0, 250, 100, 20), values: fill('rgb(1, 1, 1)') });
  paintTest.load(page, { width: 400, height: 300 });
  globalThis.log = [];
  for (const type of ['mousedown', 'mouseup', 'keydown']) window.addEventListener(type, (e) =>
    log.push(type + '@' + (e.target.id || e.target.localName) + (e.clientX === undefined ? '' : ':' + e.clientX + ',' + e.clientY)));
)js";

// A realm with the synthetic page loaded and its control connected, so that routed input can
// travel through the real port into the page's listeners. Tests compare element ids and log text
// instead of script handles.
class RoutingRealm : public test::SyntheticPaint {
public:
    // The control's fields are set under its mutex, and the inner block releases the lock before
    // the page script runs. The completion port is what connects posted input to the mailbox that
    // log() drains.
    explicit RoutingRealm(bool textControls = false) : SyntheticPaint(0, "{}", textControls) {
        {
            std::lock_guard lock(control->mutex);
            control->realmName = "input-routing";
            control->completionPort = realm->completionPort();
        }
        eval(kPage);
    }
    // The reference lives no longer than this page object.
    DomCoreRealmState& state() { return *dom; }
    // Names a target by its id, then its local name, then its node name: a box gives "a", the body
    // has no id and gives "body", and the document has neither and gives "#document". The
    // temporary global is deleted in the same script that reads it, so nothing stays behind on the
    // page.
    std::string idOf(const ExplicitInputTarget& target) {
        realm->setGlobal("__target", target.value());
        return eval("(() => { const t = __target; delete globalThis.__target; return t.id || t.localName || t.nodeName; })()");
    }
    // Runs the queued tasks first, since listeners have logged nothing until then. splice(0) takes
    // out all entries, so each call returns what happened since the previous one, joined by
    // spaces, or an empty string.
    std::string log() {
        realm->drainMailbox();
        return eval("log.splice(0).join(' ')");
    }
};

// The screen position is kept 100 away from the client position, so a mix-up of the two would
// change the checked values.
os::MouseButtonEvent button(int x, int y, bool pressed) {
    os::MouseButtonEvent event;
    event.x = x;
    event.y = y;
    event.screenX = x + 100;
    event.screenY = y + 100;
    event.state = pressed ? os::kMouseButtonPressed : os::kMouseButtonReleased;
    event.buttons = pressed ? 1 : 0;
    event.identity.window = 1;
    event.identity.source = 1;
    event.identity.timestamp = 10;
    return event;
}

// Returns an empty string when the call does not throw, so a missing refusal shows up as a text
// mismatch. Catching here also matters for calls made on a second thread, where an exception that
// escaped would end the process.
std::string message(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Box a covers x 10 to 110 and y 10 to 60; box b covers x 60 to 160 and y 20 to 70 and lies on
// top. The cases probe the overlap, the edges and a rounded corner.
TEST(InputRouting, PointerEventsGoWhereTheHitTestFindsThemAndReachTheirListeners) {
    RoutingRealm page;
    // Window pixels at scale 0.5: (30, 60) is CSS (15, 30), inside a only; (140, 60) is in the overlap.
    struct Case {
        int x, y;
        double scale;
        // (209, 109) lies in r's square but 41 away from its centre (250, 150) on both axes, about
        // 58 in all and beyond the radius of 50, so the body is hit. b's far corner (160, 70)
        // still counts as b; one further, at (161, 71), is the body.
        const char* target;
    } cases[] = {{30, 60, 0.5, "a"}, {140, 60, 0.5, "b"}, {218, 118, 0.5, "b"}, {220, 120, 0.5, "b"},
                 {209, 109, 1.0, "body"}, {250, 150, 1.0, "r"}, {159, 69, 1.0, "b"}, {160, 70, 1.0, "b"},
                 {161, 71, 1.0, "body"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " at " + std::to_string(c.scale));
        const RoutedInputRecord record = page.state().routeInput(button(c.x, c.y, true), c.scale);
        EXPECT_EQ(page.idOf(record.target), c.target);
        EXPECT_TRUE(record.hasCssGeometry);
        // The client and screen positions are both scaled: y 60 at scale 0.5 gives a screen y of
        // (60 + 100) * 0.5 = 80.
        EXPECT_EQ(record.clientX, c.x * c.scale);
        EXPECT_EQ(record.screenY, (c.y + 100) * c.scale);
        EXPECT_EQ(record.boundary, RoutedInputBoundary::Default);
        EXPECT_FALSE(record.relatedTarget.has_value());
    }

    // Routed records go through the realm's own port into the page.
    const NativeInputPort port = page.state().inputPort();
    ASSERT_TRUE(port.open());
    // (60, 40) becomes (30, 20) in a, and (300, 100) becomes (150, 50), which only b covers. The
    // release is routed by its own position, not sent to the element that got the press.
    const RoutedInputRecord records[] = {page.state().routeInput(button(60, 40, true), 0.5),
                                         page.state().routeInput(button(300, 100, false), 0.5)};
    EXPECT_EQ(port.postBatch(records).tasks, 2U);
    EXPECT_EQ(page.log(), "mousedown@a:30,20 mouseup@b:150,50");
}

// With nothing focused, a key falls back to the body. Events that belong to neither a position nor
// the focus, such as window focus and gamepad records, go to the document.
TEST(InputRouting, KeysAndTextGoToTheFocusAndOtherKindsToTheDocument) {
    RoutingRealm page;
    os::KeyboardEvent key;
    key.state = os::kKeyPressed;
    key.key = "a";
    key.code = "KeyA";
    key.identity.window = 1;
    key.identity.source = 1;
    key.identity.timestamp = 10;
    EXPECT_EQ(page.idOf(page.state().inputTarget(key)), "body");
    page.state().focus(page.realm->evaluate("document.getElementById('t')", "t.js"));
    // The scale of 2.0 has nothing to act on: a key has no position, so the record carries no CSS
    // geometry.
    const RoutedInputRecord routed = page.state().routeInput(key, 2.0);
    EXPECT_EQ(page.idOf(routed.target), "t");
    EXPECT_FALSE(routed.hasCssGeometry);
    EXPECT_EQ(page.idOf(page.state().inputTarget(os::InputCharacterEvent{u'x', {}})), "t");
    EXPECT_EQ(page.idOf(page.state().inputTarget(os::InputFocusEvent{true, {}})), "#document");
    EXPECT_EQ(page.idOf(page.state().inputTarget(os::StandardGamepadRecord{})), "#document");
    ASSERT_EQ(page.state().inputPort().post(routed).tasks, 1U);
    // Key events have no clientX, so the page's listener leaves out the coordinates it writes for
    // mouse events.
    EXPECT_EQ(page.log(), "keydown@t");

    // A focused element that stops being rendered is blurred before its key is routed.
    page.eval("document.getElementById('t').style.display = 'none'");
    EXPECT_EQ(page.idOf(page.state().inputTarget(key)), "body");
    page.state().focus(page.realm->evaluate("document.getElementById('a')", "a.js"));
    page.state().clearFocus();
    EXPECT_EQ(page.eval("document.activeElement.localName"), "body");
}

// A task that ran after a key was routed and before it ran drew the form again, replacing the
// focused field: the key and its character reach the field focused when they run. The removed
// field would have taken them where no listener of the document sees them.
TEST(InputRouting, KeysRoutedBeforeTheFocusedFieldWasReplacedReachTheFieldFocusedWhenTheyRun) {
    // Text controls are switched on because the test reads back the value that the typed character
    // leaves in the field.
    RoutingRealm page(true);
    page.eval("for (const type of ['keypress', 'keyup']) window.addEventListener(type, (e) => log.push(type + '@' + e.target.id))");
    page.state().focus(page.realm->evaluate("document.getElementById('t')", "t.js"));
    os::KeyboardEvent press;
    press.state = os::kKeyPressed;
    press.key = "x";
    press.code = "KeyX";
    press.identity.window = 1;
    press.identity.source = 1;
    // Builds the press, character and release of one keystroke. The targets are chosen when this
    // is called, so a test controls what is stale by changing the page between route() and
    // posting. All three share one identity and timestamp.
    const auto route = [&](double timestamp) {
        press.identity.timestamp = timestamp;
        os::KeyboardEvent release = press;
        release.state = os::kKeyReleased;
        const os::InputCharacterEvent character{u'x', press.identity};
        return std::vector<RoutedInputRecord>{page.state().routeInput(press, 1.0), page.state().routeInput(character, 1.0),
                                              page.state().routeInput(release, 1.0)};
    };
    const std::vector<RoutedInputRecord> typed = route(20);
    // Confirms that the record really names the old field; otherwise the replacement below would
    // prove nothing.
    EXPECT_EQ(page.idOf(typed[0].target), "t");
    page.eval(R"js(
      const field = document.createElement('input');
      field.id = 'u';
      document.getElementById('t').replaceWith(field);
      field.focus();
    )js");
    // The records still name t, which has left the document, yet all three are accepted and act on
    // u.
    ASSERT_EQ(page.state().inputPort().postBatch(typed).tasks, 3U);
    EXPECT_EQ(page.log(), "keydown@u keypress@u keyup@u");
    EXPECT_EQ(page.eval("document.getElementById('u').value"), "x");

    // A keydown whose listener moves the focus and cancels it drops its character, wherever the
    // focus went.
    page.eval(R"js(
      const next = document.createElement('input');
      next.id = 'v';
      document.body.appendChild(next);
      window.addEventListener('keydown', (e) => { next.focus(); e.preventDefault(); }, { once: true });
    )js");
    // route(30) runs while u is focused. The keydown reaches u, moves the focus to v and is
    // cancelled, so there is no keypress and neither value changes. The keyup finds its target
    // when it runs and goes to v.
    ASSERT_EQ(page.state().inputPort().postBatch(route(30)).tasks, 3U);
    EXPECT_EQ(page.log(), "keydown@u keyup@v");
    EXPECT_EQ(page.eval("document.getElementById('u').value + '|' + document.getElementById('v').value"), "x|");
}

// Bad numbers are refused in native code with a fixed message for each kind of call, and the
// page's log stays empty.
TEST(InputRouting, ArgumentsAreCheckedBeforeTheScriptIsAsked) {
    RoutingRealm page;
    const os::InputEvent click = button(1, 1, true);
    for (double scale : {0.0, -1.0, kNaN, kInf})
        EXPECT_EQ(message([&] { (void)page.state().routeInput(click, scale); }),
                  "DOM input CSS-pixel scale must be finite and positive");
    // Each row breaks one argument: NaN for x, infinity for y, then a negative pointer identifier.
    // Zero is a valid identifier, as the next test uses it.
    for (auto [x, y, id] : {std::tuple{kNaN, 1.0, 1}, {1.0, kInf, 1}, {1.0, 1.0, -1}})
        EXPECT_EQ(message([&] { (void)page.state().hitTest(x, y, id); }), "DOM hit-test coordinates are invalid");
    for (auto [x, y] : {std::pair{kNaN, 1.0}, {1.0, -kInf}})
        EXPECT_EQ(message([&] { (void)page.state().rawHitTest(x, y); }), "DOM raw hit-test coordinates are invalid");
    EXPECT_EQ(message([&] { (void)page.state().rawHover(-1); }), "DOM raw-hover pointer identifier is invalid");
    EXPECT_EQ(page.eval("log.length"), "0");
}

TEST(InputRouting, HitTestQueriesAnswerWithTargetsOfThisRealm) {
    RoutingRealm page;
    EXPECT_EQ(page.idOf(page.state().hitTest(30, 30, 1)), "a");
    EXPECT_EQ(page.idOf(page.state().hitTest(390, 290, 0)), "body");

    // (100, 40) lies in both a and b, and the raw query answers with b, the one painted on top.
    const RawHitResult inside = page.state().rawHitTest(100, 40);
    ASSERT_TRUE(inside.element.has_value());
    EXPECT_EQ(page.idOf(*inside.element), "b");
    EXPECT_EQ(inside.clientX, 100);
    EXPECT_EQ(inside.clientY, 40);
    EXPECT_TRUE(inside.insideClient);
    // The viewport is 400 by 300, and its far edges are already outside: x 400 and y 300 miss,
    // unlike the far edge of a box. A miss is an answer, not an error, and it still returns the
    // coordinates asked for.
    for (auto [x, y] : {std::pair{-1.0, 10.0}, {400.0, 10.0}, {10.0, 300.0}}) {
        const RawHitResult outside = page.state().rawHitTest(x, y);
        EXPECT_FALSE(outside.element.has_value());
        EXPECT_FALSE(outside.insideClient);
        EXPECT_EQ(outside.clientX, x);
    }

    // A pointer the page never saw has no hover; a routed mouse move gives it one.
    EXPECT_FALSE(page.state().rawHover(1).has_value());
    EXPECT_FALSE(page.state().rawHover(9).has_value());
    os::MouseMoveEvent move;
    move.x = 20;
    move.y = 20;
    move.identity.window = 1;
    move.identity.source = 1;
    move.identity.timestamp = 11;
    // The order matters: the move is routed, posted and run before the hover is refreshed and
    // read.
    ASSERT_EQ(page.state().inputPort().post(page.state().routeInput(move, 1.0)).tasks, 1U);
    page.realm->drainMailbox();
    page.state().refreshHover();
    const auto hover = page.state().rawHover(1);
    // Two levels can be empty: the outer one for a pointer without hover, the inner one for a
    // hover without an element. Both are asserted before they are dereferenced.
    ASSERT_TRUE(hover.has_value());
    ASSERT_TRUE(hover->element.has_value());
    EXPECT_EQ(page.idOf(*hover->element), "a");
    EXPECT_TRUE(hover->insideClient);
}

// Selecting an element twice must give equal identities, so that code can compare targets without
// going back to script.
TEST(InputRouting, ExplicitTargetsKeepOneIdentityAndOnlyEventTargetsHaveOne) {
    RoutingRealm page;
    const ValueHandle a = page.realm->evaluate("document.getElementById('a')", "a.js");
    const ExplicitInputTarget first = page.state().explicitInputTarget(a);
    const ExplicitInputTarget again = page.state().explicitInputTarget(a);
    const ExplicitInputTarget window = page.state().explicitInputTarget(page.realm->evaluate("window", "w.js"));
    EXPECT_GT(first.identity(), 0U);
    EXPECT_EQ(again.identity(), first.identity());
    EXPECT_NE(window.identity(), first.identity());
    EXPECT_TRUE(first.valid());
    EXPECT_EQ(first.generation(), page.realm->generation());
    // The hit test's answer for the same element carries the same identity.
    EXPECT_EQ(page.state().hitTest(30, 30, 1).identity(), first.identity());
    // The first value is a's first child, or a new text node if it has none. It is refused like
    // the plain object, the number and null, all with the same message.
    for (const char* value : {"document.getElementById('a').firstChild || document.createTextNode('x')", "({})", "7",
                              "null"})
        EXPECT_EQ(message([&] { (void)page.state().explicitInputTarget(page.realm->evaluate(value, "v.js")); }),
                  "Explicit input target is not a DomCore EventTarget")
            << value;
}

TEST(InputRouting, OtherThreadsAndClosedRealmsAreRefused) {
    RoutingRealm page;
    const ValueHandle a = page.realm->evaluate("document.getElementById('a')", "a.js");
    const ExplicitInputTarget target = page.state().explicitInputTarget(a);
    // The second thread writes these strings and this one reads them after join(), which orders
    // the accesses, so they need no lock.
    std::string routed, selected, hit;
    DomCoreRealmState& dom = page.state();
    std::thread other([&] {
        routed = message([&] { (void)dom.routeInput(button(1, 1, true), 1.0); });
        selected = message([&] { (void)dom.explicitInputTarget(a); });
        hit = message([&] { (void)dom.rawHitTest(1, 1); });
    });
    other.join();
    EXPECT_EQ(routed, "DOM layout operations require the realm owner thread");
    EXPECT_EQ(selected, "Explicit input targets must be selected on the realm owner thread");
    EXPECT_EQ(hit, "DOM layout operations require the realm owner thread");

    // The record and port are made while the realm is open, to show that holding them does not
    // keep input alive after close().
    const RoutedInputRecord record = page.state().routeInput(button(30, 30, true), 1.0);
    const NativeInputPort port = page.state().inputPort();
    page.state().close();
    EXPECT_FALSE(target.valid());
    EXPECT_FALSE(port.open());
    EXPECT_FALSE(page.state().inputPort().open());
    // The port answers a closed realm with zero tasks instead of throwing, whereas the direct
    // calls on the state below throw.
    EXPECT_EQ(port.post(record).tasks, 0U);
    EXPECT_EQ(message([&] { (void)page.state().routeInput(button(1, 1, true), 1.0); }), "DOM core realm is closed");
    EXPECT_EQ(message([&] { (void)page.state().explicitInputTarget(a); }), "DOM core realm is closed");
    EXPECT_EQ(message([&] { page.state().refreshHover(); }), "DOM core realm is closed");
    EXPECT_EQ(message([&] { page.state().releaseInputOwnership(); }), "DOM core realm is closed");
}

// Both realms load the same page under the same realm name, so only the target's owner tells them
// apart. The refused press must reach neither page: not the one posted to, nor the one it was
// routed in.
TEST(InputRouting, ATargetOfAnotherRealmIsRefusedByThePort) {
    RoutingRealm first;
    RoutingRealm second;
    const RoutedInputRecord foreign = first.state().routeInput(button(30, 30, true), 1.0);
    const InputPostResult result = second.state().inputPort().post(foreign);
    EXPECT_EQ(result.tasks, 0U);
    EXPECT_EQ(second.log(), "");
    EXPECT_EQ(first.log(), "");
}

} // namespace
} // namespace tovarin::dom_core
