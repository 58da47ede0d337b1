// Real X keys into the real DOM script: XTest presses the keys of record/key-cases.json on a
// private Xvfb, the window layer turns them into keyboard and character records, the port carries
// them into the page, and the page's keydown, keypress and keyup fields (legacy key codes
// included) are compared with what Chromium logged for the same X keys (record/record-keys.mjs).

#include "DomInputRealm.h"
#include "XTestWindow.h"

#include "x11/Display.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <X11/Xlib.h>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;
using test::pumpUntil;

std::vector<std::uint8_t> chordCodes(const std::string& chord) {
    Display* display = static_cast<Display*>(x11::getDisplay());
    std::vector<std::uint8_t> codes;
    std::size_t start = 0;
    while (start <= chord.size()) {
        const std::size_t end = std::min(chord.find('+', start), chord.size());
        const std::string name = chord.substr(start, end - start);
        const KeySym sym = XStringToKeysym(name.c_str());
        EXPECT_NE(sym, static_cast<KeySym>(NoSymbol)) << name;
        codes.push_back(static_cast<std::uint8_t>(XKeysymToKeycode(display, sym)));
        start = end + 1;
    }
    return codes;
}

TEST(XTestKeys, KeyCodesAndKeypressMatchChromium) {
    std::vector<os::InputEvent> events;
    std::size_t releases = 0;
    test::XTestWindow x;
    ASSERT_TRUE(x.open("keys", [&](const os::InputEvent& e) {
        const auto* key = std::get_if<os::KeyboardEvent>(&e);
        if (key != nullptr && key->state == os::kKeyReleased)
            ++releases;
        if (key != nullptr || std::holds_alternative<os::InputCharacterEvent>(e))
            events.push_back(e);
    }));
    x11_test::Peer& peer = *x.peer;

    const json cases = test::readJson("key-cases.json");
    const json expected = test::readJson("expectations/keys.json").at("cases");
    for (const json& testCase : cases.at("cases")) {
        const std::string name = testCase.at("name");
        SCOPED_TRACE(name);
        events.clear();
        releases = 0;
        std::size_t presses = 0;
        for (const json& chord : testCase.at("keys")) {
            const std::vector<std::uint8_t> codes = chordCodes(chord.get<std::string>());
            for (const std::uint8_t code : codes)
                xcb_test_fake_input(peer.connection(), XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
            for (auto it = codes.rbegin(); it != codes.rend(); ++it)
                xcb_test_fake_input(peer.connection(), XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
            xcb_flush(peer.connection());
            presses += codes.size();
        }
        ASSERT_TRUE(pumpUntil([&] { return releases >= presses; }));

        test::DomInputRealm realm;
        realm.eval(cases.at("logger").get<std::string>());
        for (const os::InputEvent& event : events)
            realm.post(event, "keyboard");
        const json got = json::parse(realm.eval("JSON.stringify(keyLog)"));
        const json& want = expected.at(name);
        EXPECT_EQ(got, want) << json::diff(want, got).dump();
        EXPECT_TRUE(realm.errors().empty());
    }
}

// A start screen built as a form, played by real X input: XTest's click on its button, then Enter
// in its name field, each reach the page through the window layer and the port and submit the
// form, with the submitter Chromium names (record/cases.json pointer-clicks-on-form-buttons and
// record/text-cases.json enter-submits-through-the-default-button hold Chromium's logs).
TEST(XTestKeys, ARealClickAndARealEnterSubmitAStartForm) {
    std::vector<os::InputEvent> clicks;
    std::vector<os::InputEvent> keys;
    std::size_t releases = 0;
    std::size_t buttonReleases = 0;
    test::XTestWindow x;
    ASSERT_TRUE(x.open("form", [&](const os::InputEvent& e) {
        const auto* key = std::get_if<os::KeyboardEvent>(&e);
        if (key != nullptr && key->state == os::kKeyReleased)
            ++releases;
        if (key != nullptr || std::holds_alternative<os::InputCharacterEvent>(e))
            keys.push_back(e);
        const auto* mouse = std::get_if<os::MouseButtonEvent>(&e);
        if (mouse != nullptr && mouse->state == os::kMouseButtonReleased)
            ++buttonReleases;
        if (std::holds_alternative<os::PointerButtonEvent>(e) ||
            std::holds_alternative<os::MouseButtonEvent>(e))
            clicks.push_back(e);
    }));
    x11_test::Peer& peer = *x.peer;
    xcb_test_fake_input(peer.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, peer.root(), 80, 60,
                        XCB_NONE);
    xcb_test_fake_input(peer.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
    xcb_test_fake_input(peer.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
    const std::uint8_t enter = chordCodes("Return").front();
    xcb_test_fake_input(peer.connection(), XCB_KEY_PRESS, enter, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
    xcb_test_fake_input(peer.connection(), XCB_KEY_RELEASE, enter, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        XCB_NONE);
    xcb_flush(peer.connection());
    ASSERT_TRUE(pumpUntil([&] { return releases >= 1 && buttonReleases >= 1; }));

    test::DomInputRealm realm(true);
    realm.eval("document.body.innerHTML = '<form id=f><input id=name name=player value=Ada><button "
               "id=start>Start</button></form>';"
               "globalThis.formLog = []; const f = document.getElementById('f');"
               "for (const type of ['click', 'submit']) f.addEventListener(type, (e) => {"
               "  formLog.push([e.type, e.target.id, e.isTrusted, e.submitter === undefined ? '' : "
               "e.submitter.id].join(' '));"
               "  if (e.type === 'submit') e.preventDefault(); });");
    // The window layer's hit test is not in play here: the click goes to the button it would find.
    const js_runtime::ValueHandle button =
        realm.realm->evaluate("document.getElementById('start')", "target.js");
    for (const os::InputEvent& event : clicks) {
        RoutedInputRecord record;
        record.event = event;
        record.target =
            ExplicitInputTarget(realm.control, realm.realm->generation(), realm.nextIdentity(), button);
        ASSERT_EQ(NativeInputPort(realm.control).post(std::move(record)).tasks, 1U);
        realm.realm->drainMailbox();
    }
    realm.eval("document.getElementById('name').focus()");
    for (const os::InputEvent& event : keys)
        realm.post(event, "keyboard");
    EXPECT_EQ(
        json::parse(realm.eval("JSON.stringify(formLog)")),
        json::parse(
            R"(["click start true ", "submit f true start", "click start true ", "submit f true start"])"));
    EXPECT_TRUE(realm.errors().empty());
}

} // namespace
} // namespace tovarin::dom_core
