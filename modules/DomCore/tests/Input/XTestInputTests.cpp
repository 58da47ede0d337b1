// Real X11 input: XTest drives a private Xvfb, the window layer turns it into input events, and
// the port carries them into the recording DOM script.

#include "InputTestSupport.h"
#include "XTestWindow.h"

#include "x11/Display.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tovarin::dom_core {
namespace {

using test::pumpUntil;

// Works in two stages: events from the faked input pile up in a vector, then go as one batch to a
// realm created only afterwards, whose log is searched. Targets are assigned by hand, so no hit
// test takes part.
TEST(XTestInputTest, FakedPointerAndKeysReachTheScriptThroughThePort) {
    // Declared before the window so that it outlives the callback, which captures it by reference.
    std::vector<os::InputEvent> events;
    test::XTestWindow x;
    ASSERT_TRUE(x.open("input", [&](const os::InputEvent& e) { events.push_back(e); }));
    x11_test::Peer& peer = *x.peer;

    const auto fake = [&](std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) {
        xcb_test_fake_input(peer.connection(), type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? peer.root() : XCB_NONE, x, y, XCB_NONE);
        // xcb buffers requests, so without the flush the server might not see the fake before the
        // wait below.
        xcb_flush(peer.connection());
    };
    // Keycodes depend on the server's keyboard mapping, hence the lookup from the keysym.
    const auto a = static_cast<std::uint8_t>(XKeysymToKeycode(static_cast<Display*>(x11::getDisplay()), XK_a));
    // Drops anything delivered while the window opened, so the counts cover later events only.
    events.clear();
    fake(XCB_MOTION_NOTIFY, 0, 80, 60);
    fake(XCB_MOTION_NOTIFY, 0, 90, 70);
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
    fake(XCB_KEY_PRESS, a);
    fake(XCB_KEY_RELEASE, a);
    const auto count = [&](std::size_t index) {
        return std::count_if(events.begin(), events.end(), [&](const os::InputEvent& e) { return e.index() == index; });
    };
    // The indices are positions in the event variant, so reordering its alternatives changes what
    // this waits for.
    ASSERT_TRUE(pumpUntil([&] { return count(5) >= 2 && count(1) >= 2; }));

    test::InputRealm realm;
    const NativeInputPort port(realm.control);
    std::vector<RoutedInputRecord> batch;
    for (const os::InputEvent& event : events) {
        RoutedInputRecord record;
        record.event = event;
        record.target = realm.target(1);
        batch.push_back(std::move(record));
    }
    const InputPostResult result = port.postBatch(batch);
    EXPECT_EQ(result.status, js_runtime::CompletionPostOutcome::Posted);
    EXPECT_EQ(result.refused, 0U);
    const std::string log = realm.log();
    // The key patterns stop before the closing bracket, so later fields may vary; the order of
    // entries is not checked.
    for (const char* expected : {R"("mousedown")", R"("mouseup")", R"(["key","t1","keydown","KeyA","a")",
                                 R"(["key","t1","keyup","KeyA","a")"})
        EXPECT_NE(log.find(expected), std::string::npos) << expected << " in " << log;
    EXPECT_NE(log.find(R"("mousemove")"), std::string::npos) << log;
}

} // namespace
} // namespace tovarin::dom_core
