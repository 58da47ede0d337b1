// The real X pointer's hover and press state: XTest moves, presses and takes away the pointer on
// a private Xvfb, the window layer turns that into mouse and pointer records (and the leave), the
// port carries them into the DOM script with each step's element as its target, and the elements
// matching :hover and :active, with the styles those selectors give, are compared with what
// Chromium showed for the same X pointer (record/record-pointer-state.mjs). Cases that need the
// layout's hit test (wheel scrolling, a pointer held still over a scroll) are the layout's tests.

#include "DomInputRealm.h"
#include "XTestWindow.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;
using test::pumpUntil;

// The window's client origin on the screen (XTestWindow places it at (40, 30)).
constexpr int kOriginX = 40;
constexpr int kOriginY = 30;

bool pointerRecord(const os::InputEvent& e) {
    return std::holds_alternative<os::MouseMoveEvent>(e) || std::holds_alternative<os::MouseButtonEvent>(e) ||
           std::holds_alternative<os::PointerMoveEvent>(e) ||
           std::holds_alternative<os::PointerButtonEvent>(e) ||
           std::holds_alternative<os::WindowPointerLeftEvent>(e);
}

TEST(XTestPointerState, HoverAndActiveChainsMatchChromium) {
    std::vector<os::InputEvent> events;
    test::XTestWindow x;
    ASSERT_TRUE(x.open("pointer-state",
                       [&](const os::InputEvent& e) {
                           if (pointerRecord(e))
                               events.push_back(e);
                       },
                       {400, 300}));
    x11_test::Peer& peer = *x.peer;
    const auto fake = [&](std::uint8_t type, std::uint8_t detail, int atX = 0, int atY = 0) {
        xcb_test_fake_input(peer.connection(), type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? peer.root() : XCB_NONE,
                            static_cast<std::int16_t>(atX), static_cast<std::int16_t>(atY), XCB_NONE);
        xcb_flush(peer.connection());
    };
    const auto count = [&](auto predicate) { return std::count_if(events.begin(), events.end(), predicate); };

    const json cases = test::readJson("pointer-state-cases.json");
    const json expected = test::readJson("expectations/pointer-state.json").at("cases");
    int routed = 0;
    for (const json& testCase : cases.at("cases")) {
        if (!testCase.value("routed", false))
            continue;
        ++routed;
        const std::string name = testCase.at("name");
        SCOPED_TRACE(name);
        // Each case starts with the pointer outside the window, as Chromium's page starts unhovered.
        events.clear();

        test::DomInputRealm realm;
        realm.eval("document.body.innerHTML = " + json(testCase.at("html").get<std::string>()).dump());
        realm.eval(cases.at("logger").get<std::string>());
        std::string target = "document.documentElement";
        bool inside = false;
        for (const json& step : testCase.at("steps")) {
            const std::size_t before = events.size();
            std::function<bool()> arrived;
            if (step.contains("pointer")) {
                const json& p = step.at("pointer");
                target = "document.getElementById('" + p.at("target").get<std::string>() + "')";
                inside = true;
                fake(XCB_MOTION_NOTIFY, 0, kOriginX + p.at("x").get<int>(), kOriginY + p.at("y").get<int>());
                arrived = [&] {
                    return count([](const os::InputEvent& e) {
                               return std::holds_alternative<os::MouseMoveEvent>(e);
                           }) > 0;
                };
            } else if (step.contains("press") || step.contains("release")) {
                const bool press = step.contains("press");
                fake(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                     static_cast<std::uint8_t>(step.at(press ? "press" : "release").get<int>()));
                arrived = [&] {
                    return count([](const os::InputEvent& e) {
                               return std::holds_alternative<os::MouseButtonEvent>(e);
                           }) > 0;
                };
            } else if (step.contains("leave")) {
                inside = false;
                fake(XCB_MOTION_NOTIFY, 0, 2, 2);
                arrived = [&] {
                    return count([](const os::InputEvent& e) {
                               return std::holds_alternative<os::WindowPointerLeftEvent>(e);
                           }) > 0;
                };
            } else if (step.contains("probe")) {
                realm.eval("stateLog.push(" + step.at("probe").get<std::string>() + ")");
                continue;
            } else {
                ADD_FAILURE() << "a step this test cannot replay: " << step.dump();
                continue;
            }
            ASSERT_TRUE(pumpUntil(arrived)) << step.dump();
            for (std::size_t i = before; i < events.size(); ++i) {
                RoutedInputRecord record;
                record.event = events[i];
                if (!std::holds_alternative<os::WindowPointerLeftEvent>(events[i]))
                    record.target =
                        ExplicitInputTarget(realm.control, realm.realm->generation(), realm.nextIdentity(),
                                            realm.realm->evaluate(target, "target.js"));
                ASSERT_EQ(NativeInputPort(realm.control).post(std::move(record)).tasks, 1U);
                realm.realm->drainMailbox();
            }
            events.clear();
        }
        if (inside) {
            // The pointer leaves the window before the next case.
            fake(XCB_MOTION_NOTIFY, 0, 2, 2);
            ASSERT_TRUE(pumpUntil([&] {
                return count([](const os::InputEvent& e) {
                           return std::holds_alternative<os::WindowPointerLeftEvent>(e);
                       }) > 0;
            }));
            events.clear();
        }
        const json got = json::parse(realm.eval("JSON.stringify(stateLog)"));
        const json& want = expected.at(name);
        EXPECT_EQ(got, want) << json::diff(want, got).dump();
        EXPECT_TRUE(realm.errors().empty());
    }
    EXPECT_EQ(routed, 3);
}

} // namespace
} // namespace tovarin::dom_core
