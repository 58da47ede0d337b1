#include "ClipboardState.h"
#include "X11State.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <array>
#include <optional>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace x11 {

Display* g_display = nullptr;
xcb_connection_t* g_connection = nullptr;
std::uint64_t g_connectionGeneration = 0; // of the open connection; 0 while closed
std::uint64_t g_connectionsOpened = 0;
std::int32_t g_screenNumber = 0;
xcb_screen_t* g_screen = nullptr;
xcb_ewmh_connection_t g_EWMH{};

xcb_atom_t WM_CHANGE_STATE = XCB_ATOM_NONE;
xcb_atom_t WM_DELETE_WINDOW = XCB_ATOM_NONE;
xcb_atom_t _NET_WM_WINDOW_OPACITY = XCB_ATOM_NONE;
xcb_atom_t _NET_WM_USER_TIME = XCB_ATOM_NONE;
xcb_atom_t _USER_DATA = XCB_ATOM_NONE;

std::int32_t g_xkbEventBase = 0;
// Changes the server has told of, kept across connections so that a reader's last count never
// matches a new connection's; each init() counts one of each too.
static std::uint64_t g_keyboardLayoutChanges = 0;
static std::uint64_t g_monitorChanges = 0;
static std::int32_t g_randrEventBase = -1; // -1: monitor changes are not reported

bool g_cursorVisible = true;
std::uint64_t g_pointerActivity = 0;
static int g_pointerWatchers = 0; // watchPointerActivity(true) calls not yet undone on this connection
// The pointer's root position as last read, and the raw-event count before that read.
static glm::ivec2 g_cursorPosition{0, 0};
static std::optional<std::uint64_t> g_cursorRead;
std::deque<OwnedEvent> g_deferredEvents;

xcb_window_t g_clipboard = XCB_WINDOW_NONE;
xcb_atom_t CLIPBOARD = XCB_ATOM_NONE;
xcb_atom_t TARGETS = XCB_ATOM_NONE;
xcb_atom_t INCR = XCB_ATOM_NONE;
xcb_atom_t CLIPBOARD_READ_PROPERTY = XCB_ATOM_NONE;
std::array<xcb_atom_t, 5> g_knownTargets{};
const std::array<std::string_view, 5> g_knownTargetNames{
    "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8", "text/plain"};
std::string g_clipboardBuffer;

namespace {

bool isRawPointerEvent(const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7F) != XCB_GE_GENERIC) return false;
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(g_connection, &xcb_input_id);
    if (input == nullptr || input->present == 0) return false;
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    return generic.extension == input->major_opcode &&
           (generic.event_type == XCB_INPUT_RAW_MOTION || generic.event_type == XCB_INPUT_RAW_BUTTON_PRESS ||
            generic.event_type == XCB_INPUT_RAW_BUTTON_RELEASE);
}

bool selectRawPointerEvents(xcb_connection_t* c, bool on) {
    if (!detail::xinputAtLeast(c, 2, 0)) return false;
    // Every device: servers before XInput 2.1 send raw events of slave devices only.
    return detail::selectXinputEvents(c, g_screen->root, XCB_INPUT_DEVICE_ALL,
                                      on ? XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                                               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE
                                         : 0u);
}

struct AtomRequest {
    const char* name;
    AtomGetterMode mode;
    xcb_atom_t* slot;
};

// Sends every intern request first and then collects the replies, so the list costs one round trip.
template <std::size_t N>
void internAtoms(const std::array<AtomRequest, N>& requests) {
    std::array<xcb_intern_atom_cookie_t, N> cookies{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto& r = requests[i];
        cookies[i] = xcb_intern_atom(g_connection, static_cast<std::uint8_t>(r.mode),
                                     static_cast<std::uint16_t>(std::char_traits<char>::length(r.name)), r.name);
    }
    for (std::size_t i = 0; i < N; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(g_connection, cookies[i], nullptr);
        *requests[i].slot = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
    }
}

void resetAtoms() noexcept {
    for (xcb_atom_t* atom : {&WM_CHANGE_STATE, &WM_DELETE_WINDOW, &_NET_WM_WINDOW_OPACITY, &_NET_WM_USER_TIME,
                             &_USER_DATA, &CLIPBOARD, &TARGETS, &INCR, &CLIPBOARD_READ_PROPERTY}) {
        *atom = XCB_ATOM_NONE;
    }
    g_knownTargets.fill(XCB_ATOM_NONE);
}

// Closes whatever init() got to; shared by shutdown() and a failed init().
void release() noexcept {
    if (!g_display) return;
    xcb_flush(g_connection);
    detail::closeClipboardRead();
    g_deferredEvents.clear();
    g_pointerWatchers = 0;
    g_cursorRead.reset();
    if (g_clipboard != XCB_WINDOW_NONE) {
        std::free(xcb_request_check(g_connection, xcb_destroy_window_checked(g_connection, g_clipboard)));
        g_clipboard = XCB_WINDOW_NONE;
    }
    detail::releaseKeyboard();
    if (g_EWMH.connection) xcb_ewmh_connection_wipe(&g_EWMH);
    g_EWMH = {};
    XCloseDisplay(g_display);
    g_display = nullptr;
    g_connection = nullptr;
    g_connectionGeneration = 0;
    g_screen = nullptr;
    g_screenNumber = 0;
    g_xkbEventBase = 0;
    g_randrEventBase = -1;
    g_clipboardBuffer.clear();
    g_cursorVisible = true;
    resetAtoms();
}

void queryExtensionVersions() {
    // XFixes refuses cursor requests from a client that has not asked for its version.
    const auto randr = xcb_randr_query_version(g_connection, 1, 6);
    const auto xfixes = xcb_xfixes_query_version(g_connection, 5, 0);
    xcb_randr_query_version_reply_t* version = xcb_randr_query_version_reply(g_connection, randr, nullptr);
    std::free(xcb_xfixes_query_version_reply(g_connection, xfixes, nullptr));

    // Monitors are read again only after the server reports a change of screen, CRTC, output or resources.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(g_connection, &xcb_randr_id);
    if (version && extension && extension->present &&
        (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2))) {
        check(xcb_randr_select_input_checked(g_connection, g_screen->root,
                                             XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                                 XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                                 XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE));
        g_randrEventBase = extension->first_event;
    }
    std::free(version);
    ++g_monitorChanges;
}

void createClipboardWindow() {
    g_clipboard = xcb_generate_id(g_connection);
    const std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    check(xcb_create_window_checked(g_connection, XCB_COPY_FROM_PARENT, g_clipboard, g_screen->root, 0, 0, 1, 1,
                                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, g_screen->root_visual, XCB_CW_EVENT_MASK,
                                    &eventMask));
}

void openDisplay() {
    // 1. The display and its xcb connection, which owns the event queue from here on.
    g_display = XOpenDisplay(nullptr);
    if (!g_display) {
        throw std::runtime_error(
            "XOpenDisplay failed: an accessible X11 display is required (check DISPLAY and display authorization)");
    }
    g_connection = XGetXCBConnection(g_display);
    XSetEventQueueOwner(g_display, XCBOwnsEventQueue);

    // 2. The default screen.
    g_screenNumber = DefaultScreen(g_display);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(g_connection));
    for (int i = 0; i < g_screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    g_screen = screens.data;
    if (!g_screen) throw std::runtime_error("the X11 display has no default screen");

    // 3. Atoms: the EWMH set, then our own.
    xcb_intern_atom_cookie_t* ewmhCookies = xcb_ewmh_init_atoms(g_connection, &g_EWMH);
    if (!xcb_ewmh_init_atoms_replies(&g_EWMH, ewmhCookies, nullptr)) {
        // The library interns with create-if-missing; without replies the connection is unusable.
        g_EWMH = {};
        throw std::runtime_error("the X11 server did not answer the EWMH atom requests");
    }
    internAtoms(std::array<AtomRequest, 5>{{
        {"WM_CHANGE_STATE", AtomGetterMode::OnlyIfExists, &WM_CHANGE_STATE},
        {"WM_DELETE_WINDOW", AtomGetterMode::OnlyIfExists, &WM_DELETE_WINDOW},
        {"_NET_WM_WINDOW_OPACITY", AtomGetterMode::OnlyIfExists, &_NET_WM_WINDOW_OPACITY},
        {"_NET_WM_USER_TIME", AtomGetterMode::CreateIfMissing, &_NET_WM_USER_TIME},
        {"_USER_DATA", AtomGetterMode::CreateIfMissing, &_USER_DATA},
    }});

    // 4. XKB: its event base tells keyboard notifications apart in the poll.
    int opcode = 0, eventBase = 0, errorBase = 0, major = 1, minor = 0;
    if (!XkbQueryExtension(g_display, &opcode, &eventBase, &errorBase, &major, &minor)) {
        throw std::runtime_error("XKB is required for keyboard input");
    }
    g_xkbEventBase = eventBase;
    const unsigned int notifications = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(g_display, XkbUseCoreKbd, notifications, notifications);
    // The layout snapshot also follows the active group and the group and key names; other state
    // changes (every modifier press) are not asked for.
    XkbSelectEventDetails(g_display, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask, XkbGroupStateMask);
    const unsigned int names = XkbGroupNamesMask | XkbKeyNamesMask;
    XkbSelectEventDetails(g_display, XkbUseCoreKbd, XkbNamesNotify, XkbAllNamesMask, names);
    ++g_keyboardLayoutChanges;
    detail::loadKeyboard();
    // A held key then repeats as presses only, without a release before each.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(g_display, True, &supported);

    queryExtensionVersions();

    // 5. The clipboard's selection window and atoms.
    createClipboardWindow();
    internAtoms(std::array<AtomRequest, 9>{{
        {"CLIPBOARD", AtomGetterMode::OnlyIfExists, &CLIPBOARD},
        {"TARGETS", AtomGetterMode::OnlyIfExists, &TARGETS},
        {"INCR", AtomGetterMode::CreateIfMissing, &INCR},
        {"_PELLAM_CLIPBOARD_READ", AtomGetterMode::CreateIfMissing, &CLIPBOARD_READ_PROPERTY},
        {"UTF8_STRING", AtomGetterMode::OnlyIfExists, &g_knownTargets[0]},
        {"STRING", AtomGetterMode::OnlyIfExists, &g_knownTargets[1]},
        {"TEXT", AtomGetterMode::OnlyIfExists, &g_knownTargets[2]},
        {"text/plain;charset=utf-8", AtomGetterMode::OnlyIfExists, &g_knownTargets[3]},
        {"text/plain", AtomGetterMode::OnlyIfExists, &g_knownTargets[4]},
    }});
    detail::openClipboardRead();
    xcb_flush(g_connection);
}

} // namespace

void init() {
    if (g_display) throw std::logic_error("x11::init: the X11 display is already open");
    g_cursorVisible = true;
    try {
        openDisplay();
        g_connectionGeneration = ++g_connectionsOpened;
    } catch (...) {
        // No half-open display stays behind.
        release();
        throw;
    }
}

void shutdown() {
    release();
}

xcb_connection_t* getConnection() noexcept {
    return g_connection;
}

std::uint64_t getConnectionGeneration() noexcept {
    return g_connectionGeneration;
}

_XDisplay* getDisplay() noexcept {
    return g_display;
}

std::uint64_t keyboardLayoutChanges() noexcept {
    return g_keyboardLayoutChanges;
}

std::optional<std::uint64_t> monitorChanges() noexcept {
    if (!g_display || g_randrEventBase < 0) return std::nullopt;
    return g_monitorChanges;
}

void check(xcb_void_cookie_t cookie) {
    std::free(xcb_request_check(detail::connection(), cookie));
}

void flush() {
    xcb_flush(detail::connection());
}

Atom getAtom(std::string_view name, AtomGetterMode mode) {
    xcb_connection_t* c = detail::connection();
    const auto cookie = xcb_intern_atom(c, static_cast<std::uint8_t>(mode), static_cast<std::uint16_t>(name.size()),
                                        name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const Atom atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

std::string getAtomName(Atom atom) {
    xcb_connection_t* c = detail::connection();
    xcb_get_atom_name_reply_t* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (!reply) return {};
    std::string name(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

OwnedEvent pollForEvent() {
    xcb_connection_t* c = detail::connection();
    OwnedEvent event;
    if (!g_deferredEvents.empty()) {
        event = std::move(g_deferredEvents.front());
        g_deferredEvents.pop_front();
    } else {
        event.reset(xcb_poll_for_event(c));
        if (event && isRawPointerEvent(*event)) ++g_pointerActivity;
    }
    if (!event) return event;

    const int type = event->response_type & 0x7F; // without the send-event bit
    if (g_randrEventBase >= 0 && (type == g_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                  type == g_randrEventBase + XCB_RANDR_NOTIFY)) {
        ++g_monitorChanges;
    }
    // Every XKB event carries its kind in the byte after the type.
    const bool xkb = type == g_xkbEventBase;
    const std::uint8_t xkbKind = reinterpret_cast<const std::uint8_t*>(event.get())[1];
    if (type == XCB_MAPPING_NOTIFY || xkb) ++g_keyboardLayoutChanges;
    if (type == XCB_MAPPING_NOTIFY || (xkb && xkbKind != XkbStateNotify)) {
        // Xlib keeps its own key-symbol cache, which it would refresh itself if it owned the queue.
        XMappingEvent mapping{};
        mapping.type = MappingNotify;
        mapping.display = g_display;
        mapping.request = MappingKeyboard;
        if (g_keyboard) {
            mapping.first_keycode = g_keyboard->min_key_code;
            mapping.count = g_keyboard->max_key_code - g_keyboard->min_key_code + 1;
        } else {
            mapping.first_keycode = 8;
            mapping.count = 248;
        }
        XRefreshKeyboardMapping(&mapping);
        detail::loadKeyboard();
    }
    return event;
}

void deferEvent(OwnedEvent event) {
    if (event) g_deferredEvents.push_back(std::move(event));
}

int getChangedPropertyID(const xcb_property_notify_event_t& event) {
    if (event.atom == XCB_ATOM_NONE) return OtherProperty;
    if (event.atom == g_EWMH._NET_WM_STATE) return WindowStateProperty;
    if (event.atom == g_EWMH._NET_FRAME_EXTENTS) return FrameExtentsProperty;
    return OtherProperty;
}

bool isCloseMessage(const xcb_client_message_event_t& event) {
    // When the server did not know WM_DELETE_WINDOW, no window asked for close messages, and a
    // zero data word is no request to close.
    return WM_DELETE_WINDOW != XCB_ATOM_NONE && event.data.data32[0] == WM_DELETE_WINDOW;
}

bool isMouseWheelEvent(const xcb_button_press_event_t& event) {
    // Buttons 4 to 7: wheel up, down, left, right.
    return event.detail >= 4 && event.detail <= 7;
}

glm::ivec2 getCursorPosition() {
    xcb_connection_t* c = detail::connection();
    // While raw pointer events are watched, a position read after the last of them still holds.
    if (g_pointerWatchers > 0 && g_cursorRead && *g_cursorRead == g_pointerActivity) return g_cursorPosition;
    const std::uint64_t activity = g_pointerActivity;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, g_screen->root), nullptr);
    if (!reply) return {0, 0};
    const glm::ivec2 position{reply->root_x, reply->root_y};
    std::free(reply);
    g_cursorPosition = position;
    g_cursorRead = activity;
    return position;
}

void setCursorPosition(glm::ivec2 position) {
    g_cursorRead.reset(); // a warp makes no raw event
    check(xcb_warp_pointer_checked(detail::connection(), XCB_WINDOW_NONE, g_screen->root, 0, 0, 0, 0,
                                   static_cast<std::int16_t>(position.x), static_cast<std::int16_t>(position.y)));
}

bool isCursorVisible() noexcept {
    return g_cursorVisible;
}

void showCursor() {
    xcb_connection_t* c = detail::connection();
    if (g_cursorVisible) return;
    check(xcb_xfixes_show_cursor_checked(c, g_screen->root));
    g_cursorVisible = true;
}

void hideCursor() {
    xcb_connection_t* c = detail::connection();
    if (!g_cursorVisible) return;
    check(xcb_xfixes_hide_cursor_checked(c, g_screen->root));
    g_cursorVisible = false;
}

bool watchPointerActivity(bool on) {
    xcb_connection_t* c = g_connection;
    if (c == nullptr) return false;
    if (!on) {
        if (g_pointerWatchers > 0 && --g_pointerWatchers == 0) selectRawPointerEvents(c, false);
        return false;
    }
    if (g_pointerWatchers > 0) {
        ++g_pointerWatchers;
        return true;
    }
    if (!selectRawPointerEvents(c, true)) return false;
    g_cursorRead.reset(); // read while nothing counted the moves
    g_pointerWatchers = 1;
    return true;
}

std::uint64_t pointerActivityCount() noexcept {
    return g_pointerActivity;
}

namespace detail {

bool xinputAtLeast(xcb_connection_t* c, int major, int minor) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (extension == nullptr || extension->present == 0) return false;
    xcb_input_xi_query_version_reply_t* version =
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
    const bool atLeast = version != nullptr && (version->major_version > major ||
                                                (version->major_version == major && version->minor_version >= minor));
    std::free(version);
    return atLeast;
}

bool selectXinputEvents(xcb_connection_t* c, xcb_window_t window, std::uint16_t device, std::uint32_t bits) {
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{};
    mask.head.deviceid = device;
    mask.head.mask_len = 1;
    mask.bits = bits;
    xcb_generic_error_t* error = xcb_request_check(c, xcb_input_xi_select_events_checked(c, window, 1, &mask.head));
    const bool taken = error == nullptr;
    std::free(error);
    return taken;
}

} // namespace detail

} // namespace x11
