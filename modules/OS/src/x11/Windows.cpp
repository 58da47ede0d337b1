#include "DisplayRules.h"
#include "X11State.h"

#include <X11/Xutil.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace x11 {

namespace {

constexpr std::uint32_t kSourceApplication = 1; // EWMH source indication of a normal application
constexpr std::uint32_t kStateRemove = 0;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kMaxWindowStates = 13;

// What a top-level window hears: keys, buttons, motion, the pointer leaving, exposure, visibility,
// structure changes of itself and below, focus and properties (together 0x7B806F).
constexpr std::uint32_t kWindowEventMask =
    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
    XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_POINTER_MOTION |
    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_VISIBILITY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
    XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_FOCUS_CHANGE |
    XCB_EVENT_MASK_PROPERTY_CHANGE;
static_assert(kWindowEventMask == 0x7B806F);

// A client message to the window manager, which listens on the root window.
void sendRootMessage(xcb_window_t window, xcb_atom_t type, const std::array<std::uint32_t, 5>& data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    for (std::size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
    static_assert(sizeof message == 32, "X events travel as 32 bytes");
    check(xcb_send_event_checked(detail::connection(), 0, g_screen->root,
                                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                 reinterpret_cast<const char*>(&message)));
}

void changeProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::uint32_t* values,
                      std::uint32_t count) {
    check(xcb_change_property_checked(detail::connection(), XCB_PROP_MODE_REPLACE, window, property, type, 32,
                                      count, values));
}

// The 32-bit items of a property of the given type; empty when missing or of another format.
std::vector<std::uint32_t> getProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                         std::uint32_t length) {
    xcb_connection_t* c = detail::connection();
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, length), nullptr);
    std::vector<std::uint32_t> values;
    if (reply && reply->format == 32 && reply->type == type) {
        const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        values.assign(items, items + count);
    }
    std::free(reply);
    return values;
}

// The server keeps sizes in 16 bits and refuses 0.
std::uint16_t sizeValue(std::int32_t size) {
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(size, 1, 0xFFFF));
}

// Touches reach the window as XInput 2 touch events when the server has XInput 2.2 (the server
// then sends this client no pointer events emulated from them); other servers give the emulated
// pointer events as before.
void selectTouchEvents(xcb_connection_t* c, xcb_window_t window) {
    if (!detail::xinputAtLeast(c, 2, 2)) return;
    (void)detail::selectXinputEvents(c, window, XCB_INPUT_DEVICE_ALL_MASTER,
                                     XCB_INPUT_XI_EVENT_MASK_TOUCH_BEGIN | XCB_INPUT_XI_EVENT_MASK_TOUCH_UPDATE |
                                         XCB_INPUT_XI_EVENT_MASK_TOUCH_END);
}

} // namespace

WindowID createWindow(WindowID parent, glm::ivec2 position, glm::ivec2 extent, float alpha,
                      std::string_view caption) {
    xcb_connection_t* c = detail::connection();
    const xcb_window_t window = xcb_generate_id(c);

    // The parent is never the X11 parent: the window is always top-level, and a parent only makes it a
    // dock (a panel that belongs to another window).
    const std::array<std::uint32_t, 2> values{g_screen->black_pixel, kWindowEventMask};
    check(xcb_create_window_checked(c, g_screen->root_depth, window, g_screen->root, 0, 0,
                                    sizeValue(extent.x), sizeValue(extent.y), 0,
                                    XCB_WINDOW_CLASS_INPUT_OUTPUT, g_screen->root_visual,
                                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values.data()));
    check(xcb_icccm_set_wm_protocols_checked(c, window, g_EWMH.WM_PROTOCOLS, 1, &WM_DELETE_WINDOW));
    xcb_atom_t type = parent != 0 ? g_EWMH._NET_WM_WINDOW_TYPE_DOCK : g_EWMH._NET_WM_WINDOW_TYPE_NORMAL;
    check(xcb_ewmh_set_wm_window_type_checked(&g_EWMH, window, 1, &type));
    selectTouchEvents(c, window);
    xcb_flush(c);
    setCaption(window, caption);

    // Mapped once so that the position and opacity reach the window manager's record of it; show()
    // maps it for real.
    check(xcb_map_window_checked(c, window));
    setPosition(window, position);
    setAlpha(window, alpha);
    check(xcb_unmap_window_checked(c, window));
    xcb_flush(c);
    return window;
}

void destroyWindow(WindowID window) {
    check(xcb_destroy_window_checked(detail::connection(), window));
}

void setUserData(WindowID window, std::uint64_t value) {
    std::array<std::uint32_t, 2> items{};
    std::memcpy(items.data(), &value, sizeof value); // host byte order
    changeProperty32(window, _USER_DATA, XCB_ATOM_CARDINAL, items.data(), 2);
}

std::uint64_t getUserData(WindowID window) {
    const auto items = getProperty32(window, _USER_DATA, XCB_ATOM_CARDINAL, 2);
    if (items.size() < 2) return 0;
    std::uint64_t value = 0;
    std::memcpy(&value, items.data(), sizeof value);
    return value;
}

WindowID getActiveWindow() {
    detail::connection();
    xcb_window_t active = XCB_WINDOW_NONE;
    if (!xcb_ewmh_get_active_window_reply(&g_EWMH, xcb_ewmh_get_active_window(&g_EWMH, g_screenNumber), &active,
                                          nullptr)) {
        return 0;
    }
    return active;
}

WindowStates getWindowStates(WindowID window) {
    const auto items = getProperty32(window, g_EWMH._NET_WM_STATE, XCB_ATOM_ATOM, kMaxWindowStates);
    return WindowStates(items.begin(), items.end());
}

bool isUnmapped(WindowID window) {
    xcb_connection_t* c = g_connection;
    if (!c) return false;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool unmapped = reply && reply->map_state == XCB_MAP_STATE_UNMAPPED;
    std::free(reply);
    return unmapped;
}

bool isMinimized(const WindowStates& states) {
    return states.contains(g_EWMH._NET_WM_STATE_HIDDEN);
}

bool isMaximized(const WindowStates& states) {
    return states.contains(g_EWMH._NET_WM_STATE_MAXIMIZED_VERT) && states.contains(g_EWMH._NET_WM_STATE_MAXIMIZED_HORZ);
}

bool isFullscreen(const WindowStates& states) {
    return states.contains(g_EWMH._NET_WM_STATE_FULLSCREEN);
}

glm::ivec2 getFrameExtents(WindowID window) {
    // Left, right, top, bottom.
    const auto items = getProperty32(window, g_EWMH._NET_FRAME_EXTENTS, XCB_ATOM_CARDINAL, 4);
    if (items.size() < 3) return {0, 0};
    return {static_cast<std::int32_t>(items[0]), static_cast<std::int32_t>(items[2])};
}

glm::ivec2 getPosition(WindowID window) {
    xcb_connection_t* c = detail::connection();
    xcb_translate_coordinates_reply_t* reply =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, g_screen->root, 0, 0), nullptr);
    if (!reply) return {0, 0};
    const glm::ivec2 position{reply->dst_x, reply->dst_y};
    std::free(reply);
    return position;
}

glm::ivec2 getExtent(WindowID window) {
    xcb_connection_t* c = detail::connection();
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!reply) return {0, 0};
    const glm::ivec2 extent{reply->width, reply->height};
    std::free(reply);
    return extent;
}

void setPosition(WindowID window, glm::ivec2 position) {
    // The server takes 16-bit coordinates; values travel as 32-bit items with the sign kept.
    const std::array<std::uint32_t, 2> values{static_cast<std::uint32_t>(position.x),
                                              static_cast<std::uint32_t>(position.y)};
    check(xcb_configure_window_checked(detail::connection(), window,
                                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values.data()));
}

void setExtent(WindowID window, glm::ivec2 extent) {
    const std::array<std::uint32_t, 2> values{sizeValue(extent.x), sizeValue(extent.y)};
    check(xcb_configure_window_checked(detail::connection(), window,
                                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values.data()));
}

void setAlpha(WindowID window, float alpha) {
    const std::uint32_t value = detail::opacityValue(alpha);
    changeProperty32(window, _NET_WM_WINDOW_OPACITY, XCB_ATOM_CARDINAL, &value, 1);
}

void show(WindowID window, bool activate) {
    xcb_connection_t* c = detail::connection();
    if (!activate) {
        // A user time of 0 tells the window manager that the window must not take the focus.
        const std::uint32_t userTime = 0;
        changeProperty32(window, _NET_WM_USER_TIME, XCB_ATOM_CARDINAL, &userTime, 1);
    }
    check(xcb_map_window_checked(c, window));
}

void hide(WindowID window) {
    check(xcb_unmap_window_checked(detail::connection(), window));
}

void minimize(WindowID window) {
    // ICCCM iconify request.
    sendRootMessage(window, WM_CHANGE_STATE, {kIconicState, 0, 0, 0, 0});
}

void maximize(WindowID window) {
    sendRootMessage(window, g_EWMH._NET_WM_STATE,
                    {kStateAdd, g_EWMH._NET_WM_STATE_MAXIMIZED_HORZ, g_EWMH._NET_WM_STATE_MAXIMIZED_VERT,
                     kSourceApplication, 0});
}

void setFullscreen(WindowID window, bool on) {
    sendRootMessage(window, g_EWMH._NET_WM_STATE,
                    {on ? kStateAdd : kStateRemove, g_EWMH._NET_WM_STATE_FULLSCREEN, 0, kSourceApplication, 0});
}

void setInitialFullscreen(WindowID window, bool on) {
    // Before mapping, EWMH wants the window's own state list edited rather than a request sent.
    WindowStates states = getWindowStates(window);
    if (on) states.insert(g_EWMH._NET_WM_STATE_FULLSCREEN);
    else states.erase(g_EWMH._NET_WM_STATE_FULLSCREEN);
    if (states.empty()) {
        check(xcb_delete_property_checked(detail::connection(), window, g_EWMH._NET_WM_STATE));
        return;
    }
    const std::vector<std::uint32_t> atoms(states.begin(), states.end()); // ascending
    changeProperty32(window, g_EWMH._NET_WM_STATE, XCB_ATOM_ATOM, atoms.data(),
                     static_cast<std::uint32_t>(atoms.size()));
}

void focus(WindowID window) {
    const WindowID active = getActiveWindow();
    sendRootMessage(window, g_EWMH._NET_ACTIVE_WINDOW, {kSourceApplication, 0 /* current time */, active, 0, 0});
}

void close(WindowID window) {
    sendRootMessage(window, g_EWMH._NET_CLOSE_WINDOW, {0 /* current time */, kSourceApplication, 0, 0, 0});
}

void setCaption(WindowID window, std::string_view caption) {
    xcb_connection_t* c = detail::connection();
    check(xcb_ewmh_set_wm_name_checked(&g_EWMH, window, static_cast<std::uint32_t>(caption.size()), caption.data()));

    // The ICCCM name for older window managers: STRING when every character fits ISO 8859-1,
    // COMPOUND_TEXT otherwise.
    std::string text(caption); // NUL-terminated copy
    char* list[] = {text.data()};
    XTextProperty property{};
    if (Xutf8TextListToTextProperty(g_display, list, 1, XStdICCTextStyle, &property) < 0) {
        check(xcb_delete_property_checked(c, window, XCB_ATOM_WM_NAME));
        return;
    }
    check(xcb_icccm_set_wm_name_checked(c, window, static_cast<xcb_atom_t>(property.encoding),
                                        static_cast<std::uint8_t>(property.format),
                                        static_cast<std::uint32_t>(property.nitems), reinterpret_cast<const char*>(property.value)));
    if (property.value) XFree(property.value);
}

} // namespace x11
