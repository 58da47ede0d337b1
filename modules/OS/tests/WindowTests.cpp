/*
 * Checks windows against a real X server, from building and showing through moving and closing to
 * the monitors they lie on. Most tests change a window through its own methods and then read the
 * result back over a second client connection, so that a value merely stored in the object does
 * not pass for one the server received. WindowAccess reaches private fields where a test has to
 * set up or inspect a state directly. Tests that need a window manager or their own monitor layout
 * start a separate server, while the other windows share one display.
 */
#include "os/Window.h"

#include "WindowInternal.h"
#include "x11/Display.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using os::Window;
using os::detail::WindowAccess;
using x11_test::Peer;
using x11_test::ServerProcess;
using x11_test::X11Session;

// The object's address in the integer form that x11::getUserData returns, so the two can be
// compared directly.
std::uint64_t addressOf(const Window& window) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&window));
}

// An id the server does not know gives a null reply, and xcb drops the error because no place is
// given for it. The reply is heap memory owned by the caller; free accepts null as well.
bool windowExists(const Peer& peer, xcb_window_t id) {
    auto* reply = xcb_get_window_attributes_reply(peer.connection(), xcb_get_window_attributes(peer.connection(), id),
                                                  nullptr);
    std::free(reply);
    return reply != nullptr;
}

// An absent property and an empty one both come back as an empty list.
std::vector<std::uint32_t> items32(const Peer& peer, xcb_window_t window, const char* property) {
    const auto value = peer.property(window, peer.atom(property));
    return value ? value->items32() : std::vector<std::uint32_t>{};
}

// Atoms are numbered per server, not per client, so the peer's atom matches the one the window's
// connection wrote. A window without a state list has no state.
bool hasState(const Peer& peer, xcb_window_t window, const char* state) {
    const auto states = items32(peer, window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), peer.atom(state)) != states.end();
}

// A closed window answers from its fields and leaves the X server alone; no display is open here.
TEST(ClosedWindow, ReportsInitialStateAndIgnoresPlatformOperations) {
    Window window;
    EXPECT_FALSE(window.isOpen());
    EXPECT_FALSE(static_cast<bool>(window));
    EXPECT_TRUE(window.hasFocus());
    EXPECT_EQ(window.getState(), Window::State::Normal);
    EXPECT_FALSE(window.isWindowedFullscreen());
    // A window that was never opened counts as normal and windowed, so it has a frame, though one
    // of zero size.
    ASSERT_TRUE(window.getNormalFrame());
    EXPECT_EQ(window.getNormalFrame()->first, (glm::ivec2{0, 0}));
    EXPECT_EQ(window.getNormalFrame()->second, (glm::ivec2{0, 0}));
    const Window::PlatformData* native = window.getNativeData();
    EXPECT_EQ(native->window, 0u);
    EXPECT_EQ(native->connection, nullptr);
    EXPECT_EQ(native->sdlWindow, nullptr);
    // With a 0 by 0 extent a plain division would give NaN; the result is a tiny positive number
    // instead.
    EXPECT_EQ(os::getAspectRatio(window), 1.1920929e-07f);
    const os::WindowInfo info = os::queryWindowInfo(window);
    EXPECT_EQ(info.contentWidth, 0.0);
    EXPECT_EQ(info.devicePixelRatio, 1.0);
    EXPECT_EQ(info.windowId, 0u);
    EXPECT_FALSE(window.hasX11TextCompositionIngress());

    // The setters still update the fields: the caption is kept and the alpha of 2 is limited to 1,
    // as checked below.
    window.setPosition({5, 5}).setFrameExtent({10, 10}).setCaption("closed").setAlpha(2.0f).show().hide();
    window.minimize().maximize().focus().close();
    window.setTextInputActive(true, {});
    EXPECT_TRUE(window.applyGuestCursor({}));
    EXPECT_EQ(window.getCaption(), "closed");
    EXPECT_EQ(WindowAccess::alpha(window), 1.0f);
    // Destroying a window that was never open has to be harmless.
    window._destroy();
    EXPECT_FALSE(window.isOpen());
}

// The scale is the mean of the horizontal and vertical density divided by 96, and an axis without
// a positive size counts as 96 dpi. For 1920 pixels on 254 mm that is 1920 * 25.4 / 254 = 192 dpi;
// with 96 for the other axis the mean is 144, and 144 / 96 = 1.5.
TEST(WindowRules, MonitorContentScaleFromThePhysicalSize) {
    const struct {
        glm::ivec2 pixels, millimetres;
        float scale;
    } cases[] = {
        {{1920, 1080}, {0, 0}, 1.0f},     // no physical size: 96 dpi
        {{1920, 1080}, {254, 0}, 1.5f},   // 192 dpi across, 96 down
        {{960, 960}, {254, 254}, 1.0f},   // exactly 96 dpi
        {{1920, 1920}, {254, 254}, 2.0f},
        {{1280, 720}, {-5, -5}, 1.0f},    // a nonsense size counts as none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels.x << "x" << c.pixels.y << " on " << c.millimetres.x << "x"
                                        << c.millimetres.y << " mm");
        EXPECT_FLOAT_EQ(os::detail::monitorContentScale(c.pixels, c.millimetres), c.scale);
    }
}

// Real windows on the shared display, watched by a second client. Without a window manager, maps
// and moves take effect at once.
class WindowOnDisplay : public ::testing::Test {
protected:
    WindowOnDisplay() : display_(x11_test::sharedDisplay()), peer_(display_) {
        x11_test::announceDesktopAtoms(peer_);
        session_.emplace(display_);
    }

    // Later expectations rest on these numbers, such as the centre at (200, 130) and the extent a
    // destroyed window still reports.
    static Window build(const char* caption = "window") {
        return Window::Builder().setCaption(caption).setExtent({320, 200}).setPosition({40, 30}).build();
    }

    std::string display_;
    Peer peer_;
    // Optional so that a test can close the connection and open another while the peer goes on
    // watching. Being declared last, it is closed before the peer.
    std::optional<X11Session> session_;
};

TEST_F(WindowOnDisplay, BuiltWindowIsRegisteredUnmappedAndPlaced) {
    Window window = Window::Builder()
                        .setCaption("Tovarin — окно")
                        .setExtent({320, 200})
                        .setPosition({40, 30})
                        .setAlpha(0.5f)
                        .build();
    ASSERT_TRUE(window.isOpen());
    const Window::PlatformData& native = *window.getNativeData();
    EXPECT_EQ(native.connection, x11::getConnection());
    EXPECT_EQ(native.display, static_cast<void*>(x11::getDisplay()));
    EXPECT_EQ(native.sdlWindow, nullptr);
    EXPECT_EQ(native.waylandSurface, nullptr);

    const xcb_window_t id = native.window;
    // Building leaves the window hidden; show is a separate step.
    EXPECT_EQ(peer_.attributes(id).map_state, XCB_MAP_STATE_UNMAPPED);
    EXPECT_EQ(x11::getExtent(id), (glm::ivec2{320, 200}));
    EXPECT_EQ(x11::getPosition(id), (glm::ivec2{40, 30}));
    EXPECT_EQ(window.getPosition(), (glm::ivec2{40, 30}));
    EXPECT_EQ(window.getExtent(), (glm::ivec2{320, 200}));
    EXPECT_EQ(window.getCaption(), "Tovarin — окно");
    EXPECT_EQ(peer_.property(id, peer_.atom("_NET_WM_NAME"))->text(), "Tovarin — окно");
    // Half of 0xFFFFFFFF is 2147483647.5. The expected value is that rounded up; cutting off the
    // fraction would give 0x7FFFFFFF.
    EXPECT_EQ(items32(peer_, id, "_NET_WM_WINDOW_OPACITY"), (std::vector<std::uint32_t>{0x80000000u}));

    // The poll finds the window object from the X window, both ways.
    EXPECT_EQ(x11::getUserData(id), addressOf(window));
    // Two separate routes lead to the object: the address stored as user data for the X window,
    // and the registry keyed by window id. Both have to agree.
    EXPECT_EQ(os::detail::findRegisteredWindow(id), &window);
    EXPECT_FALSE(window.hasX11TextCompositionIngress());

    const os::WindowInfo info = os::queryWindowInfo(window);
    EXPECT_EQ(info.contentWidth, 320.0);
    EXPECT_EQ(info.contentHeight, 200.0);
    EXPECT_EQ(info.windowId, id);
    EXPECT_FLOAT_EQ(os::getAspectRatio(window), 1.6f);
    // Position plus half the extent: 40 + 160 = 200 and 30 + 100 = 130.
    EXPECT_EQ(os::getCenter(window), (glm::ivec2{200, 130}));
}

TEST_F(WindowOnDisplay, ShowHideMoveResizeCaptionAndOpacity) {
    Window window = build();
    const xcb_window_t id = window.getNativeData()->window;

    window.show();
    EXPECT_EQ(peer_.attributes(id).map_state, XCB_MAP_STATE_VIEWABLE);
    EXPECT_FALSE(peer_.property(id, peer_.atom("_NET_WM_USER_TIME"))) << "a foreground show may take the focus";
    window.hide();
    EXPECT_EQ(peer_.attributes(id).map_state, XCB_MAP_STATE_UNMAPPED);
    // The hide before this matters: the property is looked at when a window is mapped, so the
    // background show has to start from an unmapped window.
    window.show(Window::ShowMode::Background);
    EXPECT_EQ(peer_.attributes(id).map_state, XCB_MAP_STATE_VIEWABLE);
    EXPECT_EQ(items32(peer_, id, "_NET_WM_USER_TIME"), (std::vector<std::uint32_t>{0})) << "not to be focused";

    window.setPosition({100, 80});
    EXPECT_EQ(x11::getPosition(id), (glm::ivec2{100, 80}));

    // A decorated window: the frame lies outside the content, and frame sizes lose the decoration.
    WindowAccess::frameInset(window) = {10, 30};
    // Nothing decorates windows on this display, so the fields are written directly to imitate a
    // decorated one.
    WindowAccess::position(window) = {100, 100};
    WindowAccess::extent(window) = {800, 600};
    // The inset is taken off the position and added once to the extent: 100 - 10 = 90 and 100 - 30
    // = 70, then 800 + 10 = 810 and 600 + 30 = 630.
    EXPECT_EQ(window.getPosition(Window::Area::Frame), (glm::ivec2{90, 70}));
    EXPECT_EQ(window.getExtent(Window::Area::Frame), (glm::ivec2{810, 630}));
    EXPECT_EQ(window.getPosition(Window::Area::Content), (glm::ivec2{100, 100}));
    ASSERT_TRUE(window.getNormalFrame());
    EXPECT_EQ(window.getNormalFrame()->first, (glm::ivec2{90, 70}));
    EXPECT_EQ(window.getNormalFrame()->second, (glm::ivec2{810, 630}));
    // The inverse of the frame extent above: 810 - 10 = 800 and 630 - 30 = 600 reach the server.
    window.setFrameExtent({810, 630});
    EXPECT_EQ(x11::getExtent(id), (glm::ivec2{800, 600}));
    // setExtent takes a frame size too, so 410 by 330 leaves 400 by 300 of content. With a zero
    // inset, as in the other tests, the two sizes are the same.
    window.setExtent({410, 330});
    EXPECT_EQ(x11::getExtent(id), (glm::ivec2{400, 300}));

    window.setCaption("Второе имя");
    EXPECT_EQ(window.getCaption(), "Второе имя");
    EXPECT_EQ(peer_.property(id, peer_.atom("_NET_WM_NAME"))->text(), "Второе имя");

    // Values are limited to the range 0 to 1 before they are stored and sent. NaN needs a rule of
    // its own, because every ordered comparison with it is false and a plain clamp would let it
    // through; it becomes 0. A quarter of 0xFFFFFFFF rounds to 0x40000000.
    const struct {
        float asked, stored;
        std::uint32_t sent;
    } opacities[] = {
        {1.5f, 1.0f, 0xFFFFFFFFu},
        {-0.2f, 0.0f, 0u},
        {0.25f, 0.25f, 0x40000000u},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0u},
    };
    for (const auto& o : opacities) {
        SCOPED_TRACE(o.asked);
        window.setAlpha(o.asked);
        EXPECT_EQ(WindowAccess::alpha(window), o.stored);
        // The property stays set at full opacity too, with the largest value, instead of being
        // removed.
        EXPECT_EQ(items32(peer_, id, "_NET_WM_WINDOW_OPACITY"), (std::vector<std::uint32_t>{o.sent}));
    }
}

// The last case is the telling one: the state is still Normal, and fullscreen alone withholds the
// frame. The state is written through WindowAccess because no window manager is there to change
// it.
TEST_F(WindowOnDisplay, NormalFrameOnlyWhileNormalAndWindowed) {
    Window window = build();
    const struct {
        Window::State state;
        bool fullscreen;
        bool normalFrame;
    } cases[] = {
        {Window::State::Normal, false, true},
        {Window::State::Minimized, false, false},
        {Window::State::Maximized, false, false},
        {Window::State::Normal, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(c.state) << " fullscreen " << c.fullscreen);
        WindowAccess::state(window) = c.state;
        window.setWindowedFullscreen(c.fullscreen);
        EXPECT_EQ(window.getState(), c.state);
        EXPECT_EQ(window.getNormalFrame().has_value(), c.normalFrame);
    }
}

// Before the first show, fullscreen is an edit of the window's own state list, which the window
// manager reads when it maps the window.
TEST_F(WindowOnDisplay, FullscreenBeforeShowEditsTheStateListAndShowMapsFullscreen) {
    Window window = build();
    const xcb_window_t id = window.getNativeData()->window;
    window.setWindowedFullscreen(true);
    EXPECT_TRUE(window.isWindowedFullscreen());
    EXPECT_TRUE(hasState(peer_, id, "_NET_WM_STATE_FULLSCREEN"));
    // Leaving must take the entry out of the list again, or the first map would still come up
    // fullscreen.
    window.setWindowedFullscreen(false);
    EXPECT_FALSE(hasState(peer_, id, "_NET_WM_STATE_FULLSCREEN"));

    window.setWindowedFullscreen(true);
    // Showing must keep the list as it was edited; writing a fresh one here would lose the
    // fullscreen entry.
    window.show();
    EXPECT_EQ(peer_.attributes(id).map_state, XCB_MAP_STATE_VIEWABLE);
    EXPECT_TRUE(hasState(peer_, id, "_NET_WM_STATE_FULLSCREEN"));
}

// The three fullscreen flags: the host's standing wish, the permission and the current state.
TEST_F(WindowOnDisplay, FullscreenFollowsTheHostsWishAndThePermission) {
    Window window = build();
    const xcb_window_t id = window.getNativeData()->window;
    // Checks the object's two flags and the state list on the server together, since a step could
    // change one and forget another. It captures by reference, so each call sees the current
    // values.
    const auto expect = [&](bool fullscreen, bool host, const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(window.isWindowedFullscreen(), fullscreen);
        EXPECT_EQ(WindowAccess::hostFullscreen(window), host);
        EXPECT_EQ(hasState(peer_, id, "_NET_WM_STATE_FULLSCREEN"), fullscreen) << "the window's state list";
    };

    window.setFullscreenAllowed(false);
    // The wish is dropped, not saved for later: the host flag stays false, which is why the wish
    // is repeated once fullscreen is allowed.
    window.setHostFullscreen(true);
    expect(false, false, "a wish while not allowed is no wish");
    window.setWindowedFullscreen(true);
    expect(false, false, "nothing enters fullscreen while not allowed");

    window.setFullscreenAllowed(true);
    window.setHostFullscreen(true);
    expect(true, true, "the host wishes fullscreen");
    // A request to leave has no effect while the host's wish is set; withdrawing the wish is what
    // ends fullscreen here.
    window.setWindowedFullscreen(false);
    expect(true, true, "the wish stands");
    // The permission guards entering. Taking it away changes neither the current state nor the
    // wish.
    window.setFullscreenAllowed(false);
    expect(true, true, "the permission alone does not leave fullscreen");
    window.setFullscreenAllowed(true);
    window.setHostFullscreen(false);
    expect(false, false, "the wish withdrawn");

    window.observePlatformFullscreen(false);
    expect(false, false, "no change while windowed");
    // Reports a state the platform has already reached, so the current flag and the host's wish
    // follow it together. Were the wish left behind, a fullscreen started by the user would not be
    // held like one from the host.
    window.observePlatformFullscreen(true);
    EXPECT_TRUE(window.isWindowedFullscreen());
    EXPECT_TRUE(WindowAccess::hostFullscreen(window)) << "the user's fullscreen becomes the host's wish";
    window.observePlatformFullscreen(false);
    EXPECT_FALSE(window.isWindowedFullscreen());
    EXPECT_FALSE(WindowAccess::hostFullscreen(window));
}

// After show, fullscreen and the other state changes are requests to the window manager: a stand-in
// manager on a server of its own hears them.
TEST(WindowWithWindowManager, MappedWindowsAskTheWindowManager) {
    // X11 lets one client at a time select substructure redirection on a root window, so the test
    // takes that role on a server of its own and leaves the shared display alone.
    const ServerProcess server = ServerProcess::xvfb();
    ASSERT_TRUE(server.running()) << server.error();
    Peer manager(server.display());
    x11_test::announceDesktopAtoms(manager);
    X11Session session(server.display());
    const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // A null result means success. If another client already held the redirection, the server
    // would answer with an access error.
    ASSERT_EQ(xcb_request_check(manager.connection(),
                                xcb_change_window_attributes_checked(manager.connection(), manager.root(),
                                                                     XCB_CW_EVENT_MASK, &redirect)),
              nullptr);

    Window window = Window::Builder().setCaption("managed").setExtent({64, 64}).build();
    const xcb_window_t id = window.getNativeData()->window;
    // With the redirection in place a map arrives as a request to the manager. This one has to be
    // consumed here, or the wait after show would pick it up and pass without show having asked
    // for anything.
    ASSERT_TRUE(manager.waitForEvent(XCB_MAP_REQUEST)) << "creation maps the window once, to place it";
    window.setWindowedFullscreen(true); // not shown yet: its own state list
    window.show(Window::ShowMode::Background);
    const auto mapRequest = manager.waitForEvent(XCB_MAP_REQUEST);
    ASSERT_TRUE(mapRequest);
    EXPECT_EQ(reinterpret_cast<const xcb_map_request_event_t*>(mapRequest->data())->window, id);
    EXPECT_TRUE(hasState(manager, id, "_NET_WM_STATE_FULLSCREEN")) << "mapped fullscreen";
    EXPECT_EQ(items32(manager, id, "_NET_WM_USER_TIME"), (std::vector<std::uint32_t>{0}));

    const xcb_atom_t state = manager.atom("_NET_WM_STATE");
    const xcb_atom_t fullscreen = manager.atom("_NET_WM_STATE_FULLSCREEN");
    // The order matters. The window is fullscreen at this point, so leaving comes first and
    // entering second, and the check for fullscreen after the loop relies on that second step. For
    // the state messages the first word is 0 to remove and 1 to add, and the second names the
    // state. Minimizing uses the older ICCCM message, where 3 means iconic.
    const struct {
        const char* what;
        std::function<void()> request;
        xcb_atom_t type;
        std::uint32_t word0, word1;
    } cases[] = {
        {"leave fullscreen", [&] { window.setWindowedFullscreen(false); }, state, 0, fullscreen},
        {"enter fullscreen", [&] { window.setWindowedFullscreen(true); }, state, 1, fullscreen},
        {"minimize", [&] { window.minimize(); }, manager.atom("WM_CHANGE_STATE"), 3, 0},
        {"maximize", [&] { window.maximize(); }, state, 1, manager.atom("_NET_WM_STATE_MAXIMIZED_HORZ")},
        {"focus", [&] { window.focus(); }, manager.atom("_NET_ACTIVE_WINDOW"), 1, 0},
        {"close", [&] { window.close(); }, manager.atom("_NET_CLOSE_WINDOW"), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.request();
        const auto bytes = manager.waitForEvent(XCB_CLIENT_MESSAGE);
        // Fatal, because the bytes are copied out right after this.
        ASSERT_TRUE(bytes) << "the window manager heard nothing";
        xcb_client_message_event_t message;
        std::memcpy(&message, bytes->data(), sizeof message);
        EXPECT_EQ(message.window, id);
        // Comparing names instead of atom numbers makes a failure readable.
        EXPECT_EQ(manager.atomName(message.type), manager.atomName(c.type));
        EXPECT_EQ(message.data.data32[0], c.word0);
        EXPECT_EQ(message.data.data32[1], c.word1);
    }
    // The test sends no reply to these requests, so the flag follows from the request itself and
    // does not wait for the window manager.
    EXPECT_TRUE(window.isWindowedFullscreen());
    EXPECT_TRUE(window.isOpen()) << "close only asks; the window manager answers later";
}

TEST_F(WindowOnDisplay, MovingKeepsTheRegistrationOnTheLiveObject) {
    Window first = build("moved");
    const xcb_window_t id = first.getNativeData()->window;
    int closes = 0;
    first.on<os::CloseWindowEvent>([&](os::CloseWindowEvent&, Window&) { ++closes; });
    // Both this and the mouse position differ from a new window's values, so the checks below can
    // tell whether they were carried over. They belong to the object and are not meant to travel
    // with the X window.
    first.setUserCloseAllowed(false);
    WindowAccess::lastMousePosition(first) = glm::ivec2{1, 2};

    // The X window, caption and handlers change hands. The registry entry and the user data hold
    // the object's address, so both must be redirected to the new object, or events would be
    // routed to the old one.
    Window second(std::move(first));
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(first.getNativeData()->window, 0u);
    EXPECT_TRUE(first.empty()) << "the handlers went along";
    ASSERT_TRUE(second.isOpen());
    EXPECT_EQ(second.getNativeData()->window, id);
    EXPECT_EQ(os::detail::findRegisteredWindow(id), &second);
    EXPECT_EQ(x11::getUserData(id), addressOf(second));
    EXPECT_TRUE(WindowAccess::userCloseAllowed(second)) << "a move starts with user close allowed";
    EXPECT_FALSE(WindowAccess::lastMousePosition(second));
    EXPECT_EQ(second.getCaption(), "moved");
    // The handler runs from its new owner; it captured only the counter, not the window it was
    // installed on.
    second.publish(os::CloseWindowEvent{});
    EXPECT_EQ(closes, 1);

    // The shell's way: a closed member window receives the built one and keeps its own close policy.
    Window member;
    member.setUserCloseAllowed(false);
    // Unlike move construction, which starts with closing allowed, assignment leaves the target's
    // own setting in place.
    member = std::move(second);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(os::detail::findRegisteredWindow(id), &member);
    EXPECT_EQ(x11::getUserData(id), addressOf(member));
    EXPECT_FALSE(WindowAccess::userCloseAllowed(member));
    EXPECT_TRUE(member.contains<os::CloseWindowEvent>());

    // Both open: the source takes the target's former window, and each X window finds its holder.
    Window other = build("other");
    const xcb_window_t otherId = other.getNativeData()->window;
    // The two objects trade X windows: other held otherId and now holds id, while member has it
    // the other way round. Both registrations have to be updated, not just the target's.
    other = std::move(member);
    EXPECT_EQ(other.getNativeData()->window, id);
    EXPECT_EQ(member.getNativeData()->window, otherId);
    EXPECT_EQ(os::detail::findRegisteredWindow(id), &other);
    EXPECT_EQ(os::detail::findRegisteredWindow(otherId), &member);
    EXPECT_EQ(x11::getUserData(otherId), addressOf(member));
    // The same trade with a closed temporary: it receives otherId and is destroyed at the end of
    // the statement, taking the X window with it. The window under id belongs to other and must
    // survive.
    member = Window();
    EXPECT_FALSE(windowExists(peer_, otherId)) << "the target's former window goes with its new holder";
    EXPECT_EQ(os::detail::findRegisteredWindow(otherId), nullptr);
    EXPECT_TRUE(windowExists(peer_, id));
}

TEST_F(WindowOnDisplay, DestroyingRemovesTheNativeWindowAndTheHandlers) {
    // Kept outside the blocks so that the server can be asked about the id after the object is
    // gone.
    xcb_window_t id = 0;
    {
        Window window = build();
        id = window.getNativeData()->window;
        window.on<os::ResizeWindowEvent>([](os::ResizeWindowEvent&, Window&) {});
        // The destructor runs on the same object at the end of the block, so a second teardown
        // must do nothing.
        window._destroy();
        EXPECT_FALSE(window.isOpen());
        EXPECT_TRUE(window.empty());
        EXPECT_FALSE(windowExists(peer_, id));
        EXPECT_EQ(os::detail::findRegisteredWindow(id), nullptr);
        EXPECT_EQ(window.getExtent(), (glm::ivec2{320, 200})) << "a closed window keeps its fields";
    }
    {
        Window window = build();
        // No explicit destroy this time: leaving the block has to remove the X window and its
        // registration on its own.
        id = window.getNativeData()->window;
    }
    EXPECT_FALSE(windowExists(peer_, id));
    EXPECT_EQ(os::detail::findRegisteredWindow(id), nullptr);
}

// A window outliving the display connection it was made on does not touch the next connection, even
// when that connection reuses the earlier one's address and the server hands out the same window id.
TEST_F(WindowOnDisplay, WindowOfAnEarlierConnectionIsLeftAlone) {
    Window old = build("old");
    const std::uint64_t oldGeneration = x11::getConnectionGeneration();
    // Closes the connection while old still believes it is open. With no connection the generation
    // reads 0.
    session_.reset();
    EXPECT_EQ(x11::getConnectionGeneration(), 0u);
    // There is no connection to send on now, so these calls must return without reaching for one.
    old.setPosition({1, 1}).show();
    session_.emplace(display_);
    EXPECT_NE(x11::getConnectionGeneration(), oldGeneration);

    Window fresh = build("fresh");
    const xcb_window_t freshId = fresh.getNativeData()->window;
    // A quiet server gives the next client the freed id range, so the first window ids match, and
    // the allocator may hand the new connection the old address. Both are made to match here, since
    // other clients of a shared server and the allocator decide them.
    os::detail::WindowAccess::platform(old).window = freshId;
    // Window id and connection address now equal those of fresh, so neither can tell the two
    // windows apart. The connection generation, shown to differ above, still can.
    os::detail::WindowAccess::platform(old).connection = x11::getConnection();
    // Sent to the server, these would move, rename and hide fresh, and the destroy after them
    // would remove it.
    old.setPosition({5, 5}).setCaption("after").hide();
    old._destroy();
    EXPECT_FALSE(old.isOpen());
    EXPECT_TRUE(fresh.isOpen());
    EXPECT_TRUE(windowExists(peer_, freshId)) << "the earlier window's teardown destroyed the new window";
    // The name still being "fresh" shows that the caption set through old went nowhere.
    const auto name = peer_.property(freshId, peer_.atom("_NET_WM_NAME"));
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->text(), "fresh");
}

// The close rule both back ends apply to a window manager's close request.
TEST_F(WindowOnDisplay, CloseRequestPublishesOrDestroys) {
    Window window = build();
    const xcb_window_t id = window.getNativeData()->window;
    int closes = 0;
    window.on<os::CloseWindowEvent>([&](os::CloseWindowEvent&, Window&) { ++closes; });
    // With a subscriber, the request becomes an event and the window stays open. The result says
    // whether the request was accepted, not whether the window closed.
    EXPECT_TRUE(os::detail::handleUserCloseRequest(window));
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(window.isOpen()) << "the subscriber decides";

    window.setUserCloseAllowed(false);
    // Refused before anything is published, so the count stays at 1 although a subscriber is
    // present.
    EXPECT_FALSE(os::detail::handleUserCloseRequest(window));
    EXPECT_EQ(closes, 1);

    window.setUserCloseAllowed(true);
    window.erase<os::CloseWindowEvent>();
    // With closing allowed and no subscriber left, destroying the window is the default.
    EXPECT_TRUE(os::detail::handleUserCloseRequest(window));
    EXPECT_FALSE(window.isOpen()) << "nobody listens: the window is destroyed";
    EXPECT_FALSE(windowExists(peer_, id));

    // A handler may destroy its own window.
    Window another = build();
    another.on<os::CloseWindowEvent>([](os::CloseWindowEvent&, Window& w) { w._destroy(); });
    // The window is closed by the time the handler returns, so the rule has to cope with that and
    // still report the request as accepted.
    EXPECT_TRUE(os::detail::handleUserCloseRequest(another));
    EXPECT_FALSE(another.isOpen());
}

// Monitors from RandR on a server of its own, laid out with xrandr as a desktop's settings would.
class WindowMonitors : public ::testing::Test {
protected:
    WindowMonitors() : server_(ServerProcess::xvfb()) {
        // A gtest ASSERT cannot be used in a constructor because it returns from the function, so
        // failure to start is raised as an exception.
        if (!server_.running()) throw std::runtime_error(server_.error());
        // The xrandr child process finds its server through the environment, so DISPLAY must point
        // to this server before the first call.
        env_.emplace("DISPLAY", server_.display().c_str());
        peer_.emplace(server_.display());
        session_.emplace(server_.display());
    }

    // Returns void because ASSERT_EQ needs it. A failure ends this helper, not the calling test.
    static void xrandr(const std::string& arguments) {
        const std::string command = "xrandr " + arguments + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Declared first so that the server stops last, after the session and the peer have
    // disconnected and DISPLAY has been restored.
    ServerProcess server_;
    std::optional<x11_test::ScopedEnv> env_;
    std::optional<Peer> peer_;
    std::optional<X11Session> session_;
};

TEST_F(WindowMonitors, ListPrimaryFirstWithGeometryScaleAndRate) {
    auto monitors = os::getMonitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].position, (glm::ivec2{0, 0}));
    EXPECT_EQ(monitors[0].extent, (glm::ivec2{1280, 720}));
    EXPECT_EQ(monitors[0].workPosition, monitors[0].position);
    EXPECT_EQ(monitors[0].workExtent, monitors[0].extent);
    EXPECT_EQ(monitors[0].pixelExtent, monitors[0].extent);
    EXPECT_EQ(monitors[0].pixelRatio, 1.0f);
    EXPECT_NEAR(monitors[0].contentScale, 1.0f, 0.01f) << "Xvfb reports about 96 dpi";
    EXPECT_EQ(monitors[0].refreshRate, 0) << "Xvfb's mode has no timings";

    // The layout gives pixels and millimetres for each axis, then the offset. This monitor is 640
    // pixels on 169 mm across, with no physical height.
    xrandr("--setmonitor right 640/169x720/0+640+0 none");
    // The asterisk marks the primary monitor and is quoted to keep the shell from expanding it.
    // Left is defined second but must be listed first. The count of three below includes the
    // server's own monitor, since neither new one takes over an output.
    xrandr("--setmonitor '*left' 640/0x720/0+0+0 none");
    monitors = os::getMonitors();
    ASSERT_EQ(monitors.size(), 3u);
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].position, (glm::ivec2{0, 0}));
    EXPECT_EQ(monitors[0].extent, (glm::ivec2{640, 720}));
    EXPECT_FLOAT_EQ(monitors[0].contentScale, 1.0f) << "no physical size";
    for (std::size_t i = 1; i < monitors.size(); ++i) EXPECT_FALSE(monitors[i].primary);
    // Looked up by origin, because the test fixes no order among the monitors that are not
    // primary.
    const auto right = std::find_if(monitors.begin(), monitors.end(),
                                    [](const os::MonitorInfo& m) { return m.position == glm::ivec2{640, 0}; });
    ASSERT_NE(right, monitors.end());
    // 640 * 25.4 / 169 is about 96.19 dpi across, and the height counts as 96. The mean divided by
    // 96 is about 1.001, close to 1 but distinct from it in a float comparison.
    EXPECT_FLOAT_EQ(right->contentScale, (640.0f * 25.4f / 169.0f + 96.0f) * 0.5f / 96.0f);
}

TEST_F(WindowMonitors, WindowBelongsToTheFirstMonitorHoldingItsOriginAndCentresOnIt) {
    xrandr("--setmonitor right 640/169x720/190+640+0 none");
    xrandr("--setmonitor '*left' 640/0x720/0+0+0 none");
    // Both edges of a monitor count as inside, so neighbours share a line and list order decides.
    // The server's own 1280 by 720 monitor also holds (641, 100), so the answer (640, 0) needs
    // right to be listed ahead of it.
    const struct {
        glm::ivec2 origin;
        std::optional<glm::ivec2> monitor; // position of the monitor found
    } cases[] = {
        {{10, 10}, glm::ivec2{0, 0}},
        {{640, 100}, glm::ivec2{0, 0}},    // the shared edge: the earlier (primary) monitor wins
        {{641, 100}, glm::ivec2{640, 0}},
        {{1280, 720}, glm::ivec2{640, 0}}, // the right and bottom edges belong to the monitor
        {{1281, 10}, std::nullopt},
        {{-1, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin.x << "," << c.origin.y);
        Window window = Window::Builder().setPosition(c.origin).setExtent({100, 100}).build();
        const auto monitor = os::getMonitor(window);
        // Fatal on a mismatch, so the expected position is read below only when there is one.
        ASSERT_EQ(monitor.has_value(), c.monitor.has_value());
        if (monitor) {
            EXPECT_EQ(monitor->position, *c.monitor);
        }
    }

    // Centred in a rectangle of the monitor's size at the screen origin.
    Window window = Window::Builder().setExtent({301, 201}).build();
    // The monitor is 640 by 720, so its centre is (320, 360). Halving 301 and 201 in whole numbers
    // gives 150 and 100, which puts the window at (170, 260).
    os::center(window);
    EXPECT_EQ(x11::getPosition(window.getNativeData()->window), (glm::ivec2{320 - 150, 360 - 100}));

    // Without a monitor the window stays where it is.
    Window away = Window::Builder().setPosition({5000, 10}).setExtent({100, 100}).build();
    // An x of 5000 lies beyond every monitor, so there is nothing to centre on and no move is
    // made.
    os::center(away);
    EXPECT_EQ(x11::getPosition(away.getNativeData()->window), (glm::ivec2{5000, 10}));
}

} // namespace
