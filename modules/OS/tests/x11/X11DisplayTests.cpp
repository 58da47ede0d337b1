/*
 * Tests the X11 display layer against live servers: opening and closing, atoms, the event queue,
 * event classification and the pointer. The connection is shared by the whole process, so each
 * X11Session must end before another can open. Where a test needs outside activity, a Peer acts as
 * a second client on the same display, and the resulting events come back through pollForEvent.
 * Window tests drain the queue first so that earlier events are not mistaken for the expected
 * ones.
 */
#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

using x11_test::Peer;
using x11_test::ScopedEnv;
using x11_test::ServerProcess;
using x11_test::X11Session;

// Compared character for character with what init throws, so a change to the wording there must be
// made here too.
constexpr const char* kNoDisplay =
    "XOpenDisplay failed: an accessible X11 display is required (check DISPLAY and display authorization)";

// An event as xcb would hand it out, released with free().
x11::OwnedEvent makeClientMessage(std::uint32_t firstWord) {
    // The block is larger than the 32-byte client message because it is passed on as an
    // xcb_generic_event_t, which has a further field after those 32 bytes. calloc zeroes whatever
    // is not set below.
    auto* message = static_cast<xcb_client_message_event_t*>(std::calloc(1, sizeof(xcb_generic_event_t) + 4));
    message->response_type = XCB_CLIENT_MESSAGE;
    message->format = 32;
    message->data.data32[0] = firstWord;
    return x11::OwnedEvent(reinterpret_cast<xcb_generic_event_t*>(message));
}

// The event must be non-empty and a client message: the pointer is read unchecked, so callers
// assert on it first.
std::uint32_t firstWord(const x11::OwnedEvent& event) {
    return reinterpret_cast<const xcb_client_message_event_t*>(event.get())->data.data32[0];
}

// Takes events until one of the type arrives (or two seconds pass).
x11::OwnedEvent pollFor(std::uint8_t type) {
    for (int i = 0; i < 200; ++i) {
        while (x11::OwnedEvent event = x11::pollForEvent()) {
            // The mask removes the top bit, which X sets on events made by SendEvent: 0x9C becomes
            // 28, a property notify. Events of other types are freed here and lost to the caller.
            if ((event->response_type & 0x7F) == type) return event;
        }
        ::usleep(10'000);
    }
    return {};
}

// Removes only what has already arrived; an event still on its way can turn up afterwards.
void drain() {
    while (x11::pollForEvent()) {
    }
}

TEST(X11Display, InitWithoutServerThrowsAndLeavesNothingOpen) {
    {
        ScopedEnv display("DISPLAY", ":65000");
        try {
            x11::init();
            ADD_FAILURE() << "init opened a display that does not exist";
            // ADD_FAILURE does not leave the test, so an unexpectedly opened display is closed
            // here before the checks below.
            x11::shutdown();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), kNoDisplay);
        }
        EXPECT_EQ(x11::getConnection(), nullptr);
        EXPECT_EQ(x11::getDisplay(), nullptr);
        EXPECT_THROW(x11::flush(), std::logic_error);
        EXPECT_THROW(x11::pollForEvent(), std::logic_error);
        x11::shutdown(); // nothing open: nothing to do
    }
    // The failure left no state behind: a real display opens, and opens again after shutdown.
    for (int round = 0; round < 2; ++round) {
        X11Session session(x11_test::sharedDisplay());
        EXPECT_NE(x11::getConnection(), nullptr);
        EXPECT_EQ(xcb_connection_has_error(x11::getConnection()), 0);
        EXPECT_TRUE(x11::isCursorVisible());
        // The session already holds the display, and a second init is refused rather than
        // replacing the connection.
        EXPECT_THROW(x11::init(), std::logic_error);
    }
    EXPECT_EQ(x11::getConnection(), nullptr);
}

TEST(X11Display, AtomsInternAndName) {
    X11Session session(x11_test::sharedDisplay());
    // Atoms live as long as the server, so a fixed name would already exist on a second run; the
    // process id keeps it new.
    const std::string name = "TOVARIN_TEST_ATOM_" + std::to_string(::getpid());
    EXPECT_EQ(x11::getAtom(name, x11::AtomGetterMode::OnlyIfExists), 0u);
    const x11::Atom created = x11::getAtom(name, x11::AtomGetterMode::CreateIfMissing);
    EXPECT_NE(created, 0u);
    EXPECT_EQ(x11::getAtom(name, x11::AtomGetterMode::OnlyIfExists), created);
    EXPECT_EQ(x11::getAtomName(created), name);
    EXPECT_EQ(x11::getAtomName(XCB_ATOM_WM_NAME), "WM_NAME");
    EXPECT_EQ(x11::getAtomName(0x7FFFFFF0u), ""); // unknown to the server
}

TEST(X11Display, DeferredEventsComeBackFirstAndInOrder) {
    const std::string display = x11_test::sharedDisplay();
    X11Session session(display);
    Peer peer(display);
    drain();
    EXPECT_FALSE(x11::pollForEvent()) << "the poll must not wait for an event";

    // A real event is waiting on the connection before anything is deferred...
    const x11::WindowID window = x11::createWindow(0, {0, 0}, {32, 32}, 1.0f, "events");
    drain();
    peer.setProperty32(window, peer.atom("TOVARIN_TEST_PROPERTY"), XCB_ATOM_CARDINAL, {1});
    // xcb buffers requests, so without the flush the property change could stay in the peer and
    // never cause an event.
    xcb_flush(peer.connection());
    x11::deferEvent(makeClientMessage(1));
    // Were the empty event queued, the second poll below would return it and the assertion would
    // fail.
    x11::deferEvent(x11::OwnedEvent());
    x11::deferEvent(makeClientMessage(2));

    // ...yet the deferred ones come first, oldest first, and the empty one was dropped.
    x11::OwnedEvent first = x11::pollForEvent();
    x11::OwnedEvent second = x11::pollForEvent();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(firstWord(first), 1u);
    EXPECT_EQ(firstWord(second), 2u);
    x11::OwnedEvent real = pollFor(XCB_PROPERTY_NOTIFY);
    ASSERT_TRUE(real);
    EXPECT_EQ(reinterpret_cast<xcb_property_notify_event_t*>(real.get())->window, window);
    x11::destroyWindow(window);
}

TEST(X11Display, ChangedPropertyOfRealEvents) {
    const std::string display = x11_test::sharedDisplay();
    X11Session session(display);
    Peer peer(display);
    const x11::WindowID window = x11::createWindow(0, {0, 0}, {32, 32}, 1.0f, "properties");
    drain();
    const struct {
        const char* property;
        int id;
    } cases[] = {
        {"_NET_WM_STATE", x11::WindowStateProperty},
        {"_NET_FRAME_EXTENTS", x11::FrameExtentsProperty},
        {"_NET_WM_DESKTOP", x11::OtherProperty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        const xcb_atom_t atom = peer.atom(c.property);
        peer.setProperty32(window, atom, XCB_ATOM_CARDINAL, {0});
        // Takes one notification per case; the atom check below catches one left over from an
        // earlier case.
        x11::OwnedEvent event = pollFor(XCB_PROPERTY_NOTIFY);
        ASSERT_TRUE(event);
        const auto& notify = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        EXPECT_EQ(notify.atom, atom);
        EXPECT_EQ(x11::getChangedPropertyID(notify), c.id);
    }
    x11::destroyWindow(window);
}

TEST(X11Display, CloseMessagesAndWheelButtons) {
    const std::string display = x11_test::sharedDisplay();
    Peer desktop(display);
    x11_test::announceDesktopAtoms(desktop);
    X11Session session(display);
    const x11::Atom deleteWindow = x11::getAtom("WM_DELETE_WINDOW", x11::AtomGetterMode::OnlyIfExists);
    ASSERT_NE(deleteWindow, 0u);

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.type = XCB_ATOM_STRING; // the type is not examined
    message.data.data32[0] = deleteWindow;
    EXPECT_TRUE(x11::isCloseMessage(message));
    message.data.data32[0] = deleteWindow + 1;
    EXPECT_FALSE(x11::isCloseMessage(message));
    // Zero is also what looking up a missing atom yields, so it must not pass for a close request.
    message.data.data32[0] = 0;
    EXPECT_FALSE(x11::isCloseMessage(message));

    for (std::uint8_t button = 1; button <= 12; ++button) {
        xcb_button_press_event_t press{};
        press.response_type = XCB_BUTTON_PRESS;
        press.detail = button;
        // X reports scrolling as presses of buttons 4 to 7; 8 and above are ordinary extra
        // buttons.
        EXPECT_EQ(x11::isMouseWheelEvent(press), button >= 4 && button <= 7) << "button " << int(button);
    }
}

// The pointer is the server's, so these run on a server of their own.
TEST(X11Display, PointerMovesAndHides) {
    const ServerProcess server = ServerProcess::xvfb();
    ASSERT_TRUE(server.running()) << server.error();
    X11Session session(server.display());

    for (const glm::ivec2 position : {glm::ivec2{100, 200}, glm::ivec2{0, 0}, glm::ivec2{1279, 719}}) {
        x11::setCursorPosition(position);
        EXPECT_EQ(x11::getCursorPosition(), position);
    }
    // Beyond the screen the server keeps the pointer on it.
    x11::setCursorPosition({5000, -40});
    // Each axis is clamped on its own: 5000 becomes 1279, the last column, and -40 becomes 0.
    EXPECT_EQ(x11::getCursorPosition(), (glm::ivec2{1279, 0}));

    EXPECT_TRUE(x11::isCursorVisible());
    x11::hideCursor();
    EXPECT_FALSE(x11::isCursorVisible());
    x11::hideCursor(); // already hidden: nothing changes
    EXPECT_FALSE(x11::isCursorVisible());
    // One show undoes both hides, so the calls set a state and are not counted.
    x11::showCursor();
    EXPECT_TRUE(x11::isCursorVisible());
    x11::showCursor();
    EXPECT_TRUE(x11::isCursorVisible());
    // Reports a connection that has broken down, not an error answering a single request.
    EXPECT_EQ(xcb_connection_has_error(x11::getConnection()), 0);
}

} // namespace
