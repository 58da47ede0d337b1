// The ingress over a real realm's DOM state: a batch of window events reaches the page's listeners
// in CSS pixels in one post, each mouse event after its pointer companion, gamepads reach
// navigator.getGamepads(), and the Escape key that releases a pointer lock makes the DOM let go of
// a held key without seeing the Escape press.

#include "tovarin/dom_compositor/InputIngress.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>

namespace tovarin::dom_compositor {
namespace {

// #bar covers CSS x 8 to 392 and y 8 to 28 (the body's margin, then its height).
constexpr const char* kPage =
    "document.body.innerHTML = '<div id=bar style=\"height:20px\">bar</div>';"
    "globalThis.seen = [];"
    "for (const type of ['pointermove', 'mousemove', 'pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click',"
    "                    'keydown', 'keyup'])"
    "  window.addEventListener(type, (e) => seen.push(type + ' ' + (e.target.id || e.target.localName) +"
    "    (e.clientX === undefined ? ' ' + e.key : ' ' + e.clientX + ',' + e.clientY)), true);"
    "''";

// Each test gets a fresh realm that has already run kPage. Tests post through an ingress over
// state_ and read back with seen() what the listeners recorded.
class DomIngress : public ::testing::Test {
protected:
    DomIngress() {
        runtime_.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        dom_core::DomCoreOptions options;
        // The width decides where #bar ends: 400 less a margin of 8 gives 392. Changing it moves
        // the area that the tests' coordinates rely on.
        options.initialViewport.width = 400;
        options.initialViewport.height = 300;
        runtime_.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(options));
        realm_ = runtime_.createRealm({.watchdogTimeout = tovarin::testing::kTestRealmWatchdog});
        (void)realm_->evaluate(kPage, "page.js");
        // Points into state owned by realm_, so it is good only while realm_ lives.
        state_ = &realm_->hostModuleState<dom_core::DomCoreRealmState>(
            realm_->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    }
    std::string seen() {
        // Posted batches wait in the realm's mailbox, and the listeners run when it is drained.
        // Without this the script below would read the list too early. Its splice(0) also empties
        // the list, so each call returns only what came since the last one.
        realm_->drainMailbox();
        return realm_->toString(realm_->evaluate("seen.splice(0).join('; ')", "seen.js"));
    }

    // Declared before realm_, so that the realm is destroyed first.
    js_runtime::JsRuntime runtime_{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm_;
    dom_core::DomCoreRealmState* state_ = nullptr;
};

os::NativeInputIdentity identity(double timestamp) {
    os::NativeInputIdentity id;
    id.window = 1;
    id.source = 1;
    id.timestamp = timestamp;
    return id;
}

// Without a state this makes a move, otherwise a left button press or release. The coordinates are
// window pixels, which the ingress scales.
os::InputEvent mouse(std::int32_t x, std::int32_t y, std::optional<std::int32_t> state, double timestamp) {
    os::MouseSample sample;
    sample.x = x;
    sample.y = y;
    sample.identity = identity(timestamp);
    if (!state) {
        os::MouseMoveEvent move;
        // Assigning through the base reference copies the position and identity and leaves the
        // fields of the move itself at their defaults.
        static_cast<os::MouseSample&>(move) = sample;
        return move;
    }
    os::MouseButtonEvent button;
    static_cast<os::MouseSample&>(button) = sample;
    button.button = os::MouseButton::Left;
    button.state = *state;
    // The buttons held after the event: 1 while the left one is down, 0 once it is released.
    button.buttons = *state == os::kMouseButtonPressed ? 1 : 0;
    return button;
}

// The key code, the key and the code text are set separately, so a caller must pass three that
// agree.
os::InputEvent key(const char* name, os::KeyCode code, const char* codeText, std::int32_t state, double timestamp) {
    os::KeyboardEvent event;
    event.state = state;
    event.keyCode = code;
    event.key = name;
    event.code = codeText;
    event.identity = identity(timestamp);
    return event;
}

TEST_F(DomIngress, ABatchOfWindowEventsReachesThePageInCssPixels) {
    // A device pixel ratio of 2: window (300, 36) is CSS (150, 18), on the bar.
    InputIngress ingress(*state_, 0.5, nullptr);
    const os::InputEvent batch[] = {
        mouse(300, 36, std::nullopt, 10), mouse(300, 36, os::kMouseButtonPressed, 11),
        mouse(300, 36, os::kMouseButtonReleased, 12), key("a", os::KeyCode::KeyA, "KeyA", os::kKeyPressed, 13),
        key("a", os::KeyCode::KeyA, "KeyA", os::kKeyReleased, 14)};
    const dom_core::InputPostResult posted = ingress.postBatch(batch);
    EXPECT_EQ(posted.status, js_runtime::CompletionPostOutcome::Posted);
    EXPECT_EQ(posted.refused, 0u);
    // Five window events give nine entries: the three mouse events each have a pointer companion,
    // the DOM adds the click after the release, and the two key events go to the body because
    // nothing has focus.
    EXPECT_EQ(seen(), "pointermove bar 150,18; mousemove bar 150,18; pointerdown bar 150,18; mousedown bar 150,18; "
                      "pointerup bar 150,18; mouseup bar 150,18; click bar 150,18; keydown body a; keyup body a");
}

TEST_F(DomIngress, GamepadRecordsReachTheGamepadList) {
    (void)realm_->evaluate("window.addEventListener('gamepadconnected', (e) => seen.push('connected ' + e.gamepad.id));",
                           "gamepad.js");
    InputIngress ingress(*state_, 1.0, nullptr);
    os::StandardGamepadRecord connected;
    connected.kind = os::StandardGamepadRecordKind::Connected;
    connected.deviceId = 7;
    connected.id = "Test Pad";
    connected.timestamp = 5;
    // The copy keeps deviceId 7, so the snapshot is about the pad that has just connected.
    os::StandardGamepadRecord pressed = connected;
    pressed.kind = os::StandardGamepadRecordKind::Snapshot;
    pressed.timestamp = 6;
    pressed.buttons[0].pressed = true;
    pressed.buttons[0].value = 1.0;
    const os::InputEvent batch[] = {connected, pressed};
    EXPECT_EQ(ingress.postBatch(batch).refused, 0u);
    // The snapshot adds no entry of its own. The call also drains the mailbox, so both records
    // have been handled before getGamepads() is read.
    EXPECT_EQ(seen(), "connected Test Pad");
    EXPECT_EQ(realm_->toString(realm_->evaluate("String(navigator.getGamepads()[0].buttons[0].pressed)", "pad.js")),
              "true");
}

TEST_F(DomIngress, EscapeReleasingAPointerLockReleasesWhatTheDomHolds) {
    int released = 0;
    InputIngress ingress(*state_, 1.0, [&] { ++released; });
    // The key is pressed and not released, so the DOM still holds it when the lock ends.
    const os::InputEvent held[] = {key("a", os::KeyCode::KeyA, "KeyA", os::kKeyPressed, 1)};
    (void)ingress.postBatch(held);
    EXPECT_EQ(seen(), "keydown body a");
    // Sets the lock on the ingress directly; the page has not asked for one.
    ingress.setPointerLocked(true);
    const os::InputEvent escape[] = {key("Escape", os::KeyCode::Escape, "Escape", os::kKeyPressed, 2),
                                     key("Escape", os::KeyCode::Escape, "Escape", os::kKeyReleased, 3)};
    (void)ingress.postBatch(escape);
    // The earlier seen() emptied the list, so this is all that the two Escape events caused.
    EXPECT_EQ(seen(), "keyup body a");
    EXPECT_FALSE(ingress.pointerLocked());
    // The callback runs for the press and not again for the release.
    EXPECT_EQ(released, 1);
}

} // namespace
} // namespace tovarin::dom_compositor
