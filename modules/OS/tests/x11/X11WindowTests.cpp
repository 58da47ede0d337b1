#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using x11_test::Peer;
using x11_test::ServerProcess;
using x11_test::X11Session;

// Windows on the shared display; a desktop's atoms are made known first, as a window manager would.
class X11Window : public ::testing::Test {
protected:
    X11Window() : display_(x11_test::sharedDisplay()), peer_(display_) {
        x11_test::announceDesktopAtoms(peer_);
        session_.emplace(display_);
    }

    x11::WindowID make(const char* caption = "window", x11::WindowID parent = 0, float alpha = 1.0f) {
        const x11::WindowID window = x11::createWindow(parent, {40, 30}, {320, 200}, alpha, caption);
        windows_.push_back(window);
        return window;
    }

    ~X11Window() override {
        for (x11::WindowID window : windows_) x11::destroyWindow(window);
    }

    std::string display_;
    Peer peer_;
    std::optional<X11Session> session_;
    std::vector<x11::WindowID> windows_;
};

TEST_F(X11Window, CreatedUnmappedWithItsProtocolsTypeAndEvents) {
    const x11::WindowID normal = make("Tovarin");
    const x11::WindowID dock = make("dock", normal);

    const auto attributes = peer_.attributes(normal);
    EXPECT_EQ(attributes.map_state, XCB_MAP_STATE_UNMAPPED) << "show() maps the window, not createWindow()";
    EXPECT_EQ(attributes.all_event_masks, 0x7B806Fu) << "only the layer selects events on its window";
    EXPECT_EQ(attributes._class, XCB_WINDOW_CLASS_INPUT_OUTPUT);
    EXPECT_EQ(x11::getExtent(normal), (glm::ivec2{320, 200}));

    // A parent makes a dock, but the window stays top-level.
    auto* tree = xcb_query_tree_reply(peer_.connection(), xcb_query_tree(peer_.connection(), dock), nullptr);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->parent, peer_.root());
    std::free(tree);

    const auto protocols = peer_.property(normal, peer_.atom("WM_PROTOCOLS"));
    ASSERT_TRUE(protocols);
    EXPECT_EQ(protocols->items32(), std::vector<std::uint32_t>{peer_.atom("WM_DELETE_WINDOW")});

    const xcb_atom_t typeAtom = peer_.atom("_NET_WM_WINDOW_TYPE");
    const auto normalType = peer_.property(normal, typeAtom);
    const auto dockType = peer_.property(dock, typeAtom);
    ASSERT_TRUE(normalType && dockType);
    EXPECT_EQ(normalType->items32(), std::vector<std::uint32_t>{peer_.atom("_NET_WM_WINDOW_TYPE_NORMAL")});
    EXPECT_EQ(dockType->items32(), std::vector<std::uint32_t>{peer_.atom("_NET_WM_WINDOW_TYPE_DOCK")});

    const auto opacity = peer_.property(normal, peer_.atom("_NET_WM_WINDOW_OPACITY"));
    ASSERT_TRUE(opacity);
    EXPECT_EQ(opacity->items32(), std::vector<std::uint32_t>{0xFFFFFFFFu});
}

TEST_F(X11Window, CaptionInBothConventions) {
    const struct {
        const char* caption;
        const char* icccmType;
        std::string icccmBytes; // empty: not compared
    } cases[] = {
        {"Tovarin", "STRING", "Tovarin"},
        {"Gr\xC3\xBC\xC3\x9F" "e", "STRING", "Gr\xFC\xDF" "e"}, // ISO 8859-1
        {"\xE6\x97\xA5\xE6\x9C\xAC", "COMPOUND_TEXT", ""},
        {"", "STRING", ""},
    };
    const x11::WindowID window = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        x11::setCaption(window, c.caption);
        const auto ewmh = peer_.property(window, peer_.atom("_NET_WM_NAME"));
        ASSERT_TRUE(ewmh);
        EXPECT_EQ(peer_.atomName(ewmh->type), "UTF8_STRING");
        EXPECT_EQ(ewmh->text(), c.caption);
        const auto icccm = peer_.property(window, XCB_ATOM_WM_NAME);
        ASSERT_TRUE(icccm);
        EXPECT_EQ(peer_.atomName(icccm->type), c.icccmType);
        EXPECT_EQ(icccm->format, 8);
        if (!c.icccmBytes.empty()) {
            EXPECT_EQ(icccm->text(), c.icccmBytes);
        }
    }
}

TEST_F(X11Window, OpacityProperty) {
    const x11::WindowID window = make();
    const xcb_atom_t atom = peer_.atom("_NET_WM_WINDOW_OPACITY");
    const struct {
        float alpha;
        std::uint32_t value;
    } cases[] = {{1.0f, 0xFFFFFFFFu}, {0.5f, 0x80000000u}, {0.0f, 0u}, {3.0f, 0xFFFFFFFFu}, {-1.0f, 0u},
                 {std::numeric_limits<float>::quiet_NaN(), 0u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        x11::setAlpha(window, c.alpha);
        const auto opacity = peer_.property(window, atom);
        ASSERT_TRUE(opacity);
        EXPECT_EQ(opacity->type, XCB_ATOM_CARDINAL);
        EXPECT_EQ(opacity->items32(), std::vector<std::uint32_t>{c.value});
    }
    const x11::WindowID translucent = make("translucent", 0, 0.5f);
    EXPECT_EQ(peer_.property(translucent, atom)->items32(), std::vector<std::uint32_t>{0x80000000u});
}

TEST_F(X11Window, ShowHidePlaceAndSize) {
    const xcb_atom_t userTime = peer_.atom("_NET_WM_USER_TIME");
    const x11::WindowID quiet = make("quiet");
    const x11::WindowID active = make("active");

    x11::show(quiet, false);
    x11::show(active, true);
    EXPECT_EQ(peer_.attributes(quiet).map_state, XCB_MAP_STATE_VIEWABLE);
    EXPECT_EQ(peer_.attributes(active).map_state, XCB_MAP_STATE_VIEWABLE);
    const auto time = peer_.property(quiet, userTime);
    ASSERT_TRUE(time) << "a window shown without activation asks not to take the focus";
    EXPECT_EQ(time->items32(), std::vector<std::uint32_t>{0});
    EXPECT_FALSE(peer_.property(active, userTime));

    // Without a window manager the position set at creation is where the window is.
    EXPECT_EQ(x11::getPosition(quiet), (glm::ivec2{40, 30}));
    x11::setPosition(quiet, {-20, 75});
    x11::setExtent(quiet, {640, 360});
    EXPECT_EQ(x11::getPosition(quiet), (glm::ivec2{-20, 75}));
    EXPECT_EQ(x11::getExtent(quiet), (glm::ivec2{640, 360}));
    x11::setExtent(quiet, {0, -5}); // the server refuses 0; the smallest size is kept instead
    EXPECT_EQ(x11::getExtent(quiet), (glm::ivec2{1, 1}));

    x11::hide(quiet);
    EXPECT_EQ(peer_.attributes(quiet).map_state, XCB_MAP_STATE_UNMAPPED);

    // A window that no longer exists: every answer is a safe default.
    const x11::WindowID gone = x11::createWindow(0, {0, 0}, {8, 8}, 1.0f, "gone");
    x11::destroyWindow(gone);
    EXPECT_EQ(x11::getPosition(gone), (glm::ivec2{0, 0}));
    EXPECT_EQ(x11::getExtent(gone), (glm::ivec2{0, 0}));
    EXPECT_EQ(x11::getUserData(gone), 0u);
    EXPECT_TRUE(x11::getWindowStates(gone).empty());
    x11::show(gone, false);
    EXPECT_EQ(xcb_connection_has_error(x11::getConnection()), 0);
}

TEST_F(X11Window, UserDataRoundTrip) {
    const x11::WindowID window = make();
    EXPECT_EQ(x11::getUserData(window), 0u);
    for (const std::uint64_t value : {0x0123456789ABCDEFull, 0xFFFFFFFFFFFFFFFFull, 1ull, 0ull}) {
        x11::setUserData(window, value);
        EXPECT_EQ(x11::getUserData(window), value);
    }
    const auto property = peer_.property(window, peer_.atom("_USER_DATA"));
    ASSERT_TRUE(property);
    EXPECT_EQ(property->type, XCB_ATOM_CARDINAL);
    EXPECT_EQ(property->format, 32);
    EXPECT_EQ(property->bytes.size(), 8u);
    // Too short to hold a value.
    peer_.setProperty32(window, peer_.atom("_USER_DATA"), XCB_ATOM_CARDINAL, {7});
    EXPECT_EQ(x11::getUserData(window), 0u);
}

TEST_F(X11Window, WindowStatesAndFrameExtents) {
    const x11::WindowID window = make();
    const xcb_atom_t state = peer_.atom("_NET_WM_STATE");
    const xcb_atom_t hidden = peer_.atom("_NET_WM_STATE_HIDDEN");
    const xcb_atom_t vertical = peer_.atom("_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t horizontal = peer_.atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    const xcb_atom_t fullscreen = peer_.atom("_NET_WM_STATE_FULLSCREEN");

    EXPECT_TRUE(x11::getWindowStates(window).empty());
    peer_.setProperty32(window, state, XCB_ATOM_ATOM, {vertical, hidden});
    auto states = x11::getWindowStates(window);
    EXPECT_EQ(states, (x11::WindowStates{vertical, hidden}));
    EXPECT_TRUE(x11::isMinimized(states));
    EXPECT_FALSE(x11::isMaximized(states)) << "one direction is not maximised";
    EXPECT_FALSE(x11::isFullscreen(states));
    peer_.setProperty32(window, state, XCB_ATOM_ATOM, {horizontal, vertical, fullscreen});
    states = x11::getWindowStates(window);
    EXPECT_FALSE(x11::isMinimized(states));
    EXPECT_TRUE(x11::isMaximized(states));
    EXPECT_TRUE(x11::isFullscreen(states));

    // At most 13 atoms are read.
    std::vector<std::uint32_t> many;
    for (int i = 0; i < 15; ++i) many.push_back(peer_.atom(("TOVARIN_TEST_STATE_" + std::to_string(i)).c_str()));
    peer_.setProperty32(window, state, XCB_ATOM_ATOM, many);
    EXPECT_EQ(x11::getWindowStates(window).size(), 13u);

    const xcb_atom_t extents = peer_.atom("_NET_FRAME_EXTENTS");
    EXPECT_EQ(x11::getFrameExtents(window), (glm::ivec2{0, 0}));
    peer_.setProperty32(window, extents, XCB_ATOM_CARDINAL, {4, 5, 28, 6}); // left, right, top, bottom
    EXPECT_EQ(x11::getFrameExtents(window), (glm::ivec2{4, 28}));
    peer_.setProperty32(window, extents, XCB_ATOM_CARDINAL, {4, 5});
    EXPECT_EQ(x11::getFrameExtents(window), (glm::ivec2{0, 0}));
}

TEST_F(X11Window, InitialFullscreenEditsTheStateList) {
    const x11::WindowID window = make();
    const xcb_atom_t state = peer_.atom("_NET_WM_STATE");
    const xcb_atom_t fullscreen = peer_.atom("_NET_WM_STATE_FULLSCREEN");
    const xcb_atom_t above = peer_.atom("_NET_WM_STATE_ABOVE");
    const xcb_atom_t sticky = peer_.atom("_NET_WM_STATE_STICKY");

    x11::setInitialFullscreen(window, true);
    EXPECT_EQ(peer_.property(window, state)->items32(), std::vector<std::uint32_t>{fullscreen});
    x11::setInitialFullscreen(window, false);
    EXPECT_FALSE(peer_.property(window, state)) << "an empty list removes the property";

    // Other states stay; the list is written in ascending order.
    peer_.setProperty32(window, state, XCB_ATOM_ATOM, {std::max(above, sticky), std::min(above, sticky)});
    x11::setInitialFullscreen(window, true);
    std::vector<std::uint32_t> expected{above, sticky, fullscreen};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(peer_.property(window, state)->items32(), expected);
    x11::setInitialFullscreen(window, false);
    expected = {above, sticky};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(peer_.property(window, state)->items32(), expected);
}

// Window-manager requests, received by a stand-in window manager on a server of its own (only one
// client may redirect the root window).
TEST(X11WindowManagerRequests, ReachTheWindowManagerAsEwmhAndIcccmMessages) {
    const ServerProcess server = ServerProcess::xvfb();
    ASSERT_TRUE(server.running()) << server.error();
    Peer manager(server.display());
    x11_test::announceDesktopAtoms(manager);
    X11Session session(server.display());
    const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    auto* error = xcb_request_check(manager.connection(),
                                    xcb_change_window_attributes_checked(manager.connection(), manager.root(),
                                                                         XCB_CW_EVENT_MASK, &redirect));
    ASSERT_EQ(error, nullptr) << "another client redirects the root window";

    const x11::WindowID window = x11::createWindow(0, {0, 0}, {64, 64}, 1.0f, "managed");
    const x11::WindowID previous = 0x00A0000Bu;
    manager.setProperty32(manager.root(), manager.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, {previous});
    EXPECT_EQ(x11::getActiveWindow(), previous);

    const xcb_atom_t state = manager.atom("_NET_WM_STATE");
    const xcb_atom_t fullscreen = manager.atom("_NET_WM_STATE_FULLSCREEN");
    const struct {
        const char* what;
        std::function<void()> request;
        xcb_atom_t type;
        std::array<std::uint32_t, 5> data;
    } cases[] = {
        {"minimize", [&] { x11::minimize(window); }, manager.atom("WM_CHANGE_STATE"), {3, 0, 0, 0, 0}},
        {"maximize", [&] { x11::maximize(window); }, state,
         {1, manager.atom("_NET_WM_STATE_MAXIMIZED_HORZ"), manager.atom("_NET_WM_STATE_MAXIMIZED_VERT"), 1, 0}},
        {"fullscreen on", [&] { x11::setFullscreen(window, true); }, state, {1, fullscreen, 0, 1, 0}},
        {"fullscreen off", [&] { x11::setFullscreen(window, false); }, state, {0, fullscreen, 0, 1, 0}},
        {"focus", [&] { x11::focus(window); }, manager.atom("_NET_ACTIVE_WINDOW"), {1, 0, previous, 0, 0}},
        {"close", [&] { x11::close(window); }, manager.atom("_NET_CLOSE_WINDOW"), {0, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.request();
        const auto bytes = manager.waitForEvent(XCB_CLIENT_MESSAGE);
        ASSERT_TRUE(bytes) << "the window manager heard nothing";
        xcb_client_message_event_t message;
        std::memcpy(&message, bytes->data(), sizeof message);
        EXPECT_EQ(message.format, 32);
        EXPECT_EQ(message.window, window);
        EXPECT_EQ(manager.atomName(message.type), manager.atomName(c.type));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(message.data.data32[i], c.data[static_cast<std::size_t>(i)]) << "word " << i;
    }

    // Mapping goes to the window manager as a request instead.
    x11::show(window, true);
    const auto mapRequest = manager.waitForEvent(XCB_MAP_REQUEST);
    ASSERT_TRUE(mapRequest);
    EXPECT_EQ(reinterpret_cast<const xcb_map_request_event_t*>(mapRequest->data())->window, window);
    x11::destroyWindow(window);
}

} // namespace
