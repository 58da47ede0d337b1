// Real X keys into the real DOM script: XTest presses the keys of record/key-cases.json on a
// private Xvfb, the window layer turns them into keyboard and character records, the port carries
// them into the page, and the page's keydown, keypress and keyup fields (legacy key codes
// included) are compared with what Chromium logged for the same X keys (record/record-keys.mjs).

#include "DomInputRealm.h"

#include "os/EventPoll.h"
#include "os/Window.h"
#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;

bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        os::pollEvents();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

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
    x11_test::ServerProcess server = x11_test::ServerProcess::xvfb();
    ASSERT_TRUE(server.running()) << server.error();
    x11_test::Peer peer(server.display());
    x11_test::announceDesktopAtoms(peer);
    std::optional<x11_test::X11Session> session;
    session.emplace(server.display());

    std::vector<os::InputEvent> events;
    std::size_t releases = 0;
    os::Window window = os::Window::Builder().setCaption("keys").setExtent({200, 150}).setPosition({40, 30}).build();
    window.onInput([&](const os::InputEvent& e) {
        const auto* key = std::get_if<os::KeyboardEvent>(&e);
        if (key != nullptr && key->state == os::kKeyReleased)
            ++releases;
        if (key != nullptr || std::holds_alternative<os::InputCharacterEvent>(e))
            events.push_back(e);
    });
    window.show();
    const std::uint32_t id = window.getNativeData()->window;
    ASSERT_TRUE(pumpUntil([&] { return peer.attributes(id).map_state == XCB_MAP_STATE_VIEWABLE; }));
    xcb_set_input_focus(peer.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
    xcb_flush(peer.connection());
    ASSERT_TRUE(pumpUntil([&] { return window.hasFocus(); }));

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

} // namespace
} // namespace tovarin::dom_core
