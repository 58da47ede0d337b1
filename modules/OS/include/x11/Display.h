#pragma once

// The X11 side below the window object: one display connection per process, its atoms, top-level
// windows managed by the EWMH and ICCCM conventions, the event poll with its queue of deferred
// events, the pointer and the RandR monitors. Free functions over module state; everything runs on
// the thread that owns the windows (the main thread) and takes no locks.
//
// Requests that change server state are sent checked and waited for; a server error is discarded,
// since a window manager is free to ignore any of them. Functions that talk to the server need init()
// to have run and throw std::logic_error otherwise.

#include <glm/vec2.hpp>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct _XDisplay; // Xlib's Display, kept opaque so that Xlib's macros stay out of our headers

namespace x11 {

using WindowID = std::uint32_t;
using Atom = std::uint32_t;
using WindowStates = std::set<Atom>; // ascending numeric order

struct EventDeleter {
    void operator()(xcb_generic_event_t* event) const noexcept { std::free(event); }
};
// One xcb event, released with free(); empty means no event.
using OwnedEvent = std::unique_ptr<xcb_generic_event_t, EventDeleter>;

// The value is sent as the only-if-exists flag of InternAtom.
enum class AtomGetterMode : std::uint8_t {
    CreateIfMissing = 0,
    OnlyIfExists = 1,
};

// What getChangedPropertyID() recognises.
enum ChangedProperty : int {
    OtherProperty = 0,
    WindowStateProperty = 1,  // _NET_WM_STATE
    FrameExtentsProperty = 2, // _NET_FRAME_EXTENTS
};

// Opens the default display (from DISPLAY), interns the atoms, loads the XKB keyboard and prepares
// the clipboard window. Throws std::runtime_error when no display can be opened or the server lacks
// XKB; nothing is left open then. Throws std::logic_error when the display is already open.
void init();
// Releases everything init() made; nothing when the display is not open.
void shutdown();

xcb_connection_t* getConnection() noexcept; // null while the display is not open
_XDisplay* getDisplay() noexcept;           // the Xlib display on the same server connection
// Counts the connections init() has opened in this process; 0 while the display is not open. A later
// connection may get the same address as an earlier one, never the same generation.
std::uint64_t getConnectionGeneration() noexcept;
// Grows with every keyboard change the event poll has been told of (a new keyboard, key map, group
// or key names, the active group) and with every init(); never the same on two connections.
std::uint64_t keyboardLayoutChanges() noexcept;
// Grows with every RandR screen, CRTC or output change the event poll has been told of and with
// every init(); empty while the display is not open or the server does not report such changes.
std::optional<std::uint64_t> monitorChanges() noexcept;

// Waits for a checked request and discards its error.
void check(xcb_void_cookie_t cookie);
void flush();

// Interns the name; an atom asked for OnlyIfExists that the server does not know is 0 (None), as is
// any atom whose reply is missing.
Atom getAtom(std::string_view name, AtomGetterMode mode);
// The atom's name; empty when the server does not know it.
std::string getAtomName(Atom atom);

// Calls the callback once per active RandR monitor of the root window, in the server's order. The
// record (and its outputs, xcb_randr_monitor_info_outputs) is valid during the call only. No monitors
// when the request fails.
void iterateMonitors(const std::function<void(const xcb_randr_monitor_info_t&)>& callback);
// The refresh rate in whole hertz of the monitor's first output, from its CRTC's current mode; 0
// when any step of the way is missing.
std::int32_t refreshRate(const xcb_randr_monitor_info_t& monitor);

// Creates a top-level window (always a child of the root window; a non-zero parent only makes it a
// dock), places it at position, sets the caption and opacity, and leaves it unmapped for show().
WindowID createWindow(WindowID parent, glm::ivec2 position, glm::ivec2 extent, float alpha,
                      std::string_view caption);
void destroyWindow(WindowID window);

// The program's private "_USER_DATA" property: 64 bits in host byte order. getUserData gives 0
// when the property is missing or shorter than 8 bytes.
void setUserData(WindowID window, std::uint64_t value);
std::uint64_t getUserData(WindowID window);

WindowID getActiveWindow(); // 0 when it cannot be read
WindowStates getWindowStates(WindowID window); // at most 13 atoms; empty when missing
// Whether the server reports the window unmapped; false while the display is not open or without a
// reply.
bool isUnmapped(WindowID window);
bool isMinimized(const WindowStates& states);
bool isMaximized(const WindowStates& states);
bool isFullscreen(const WindowStates& states);
// (left, top) of _NET_FRAME_EXTENTS; (0, 0) when the property is missing or too short.
glm::ivec2 getFrameExtents(WindowID window);
// The content origin in root-window coordinates and the content size; (0, 0) without a reply.
glm::ivec2 getPosition(WindowID window);
glm::ivec2 getExtent(WindowID window);
void setPosition(WindowID window, glm::ivec2 position);
void setExtent(WindowID window, glm::ivec2 extent);
// Opacity 0 (transparent) to 1 (opaque); values outside are clamped, NaN reads as 0.
void setAlpha(WindowID window, float alpha);

// Maps the window; without activate it first asks the window manager not to focus it.
void show(WindowID window, bool activate);
void hide(WindowID window);
void minimize(WindowID window);
void maximize(WindowID window);
// For mapped windows: asks the window manager to add or remove the fullscreen state.
void setFullscreen(WindowID window, bool on);
// For windows not mapped yet: edits the window's own _NET_WM_STATE list.
void setInitialFullscreen(WindowID window, bool on);
void focus(WindowID window);
// Asks the window manager to close the window; it answers with WM_DELETE_WINDOW.
void close(WindowID window);
void setCaption(WindowID window, std::string_view caption);

// The oldest deferred event, else the next queued event; empty when none is waiting. Never blocks.
// Keyboard mapping changes (MappingNotify, XKB notifications) reload the keyboard on the way and
// are still returned.
OwnedEvent pollForEvent();
// Sets an event aside for pollForEvent() to deliver before new ones; an empty event is dropped.
void deferEvent(OwnedEvent event);

// Pure tests on events; no requests.
int getChangedPropertyID(const xcb_property_notify_event_t& event);
bool isCloseMessage(const xcb_client_message_event_t& event);
bool isMouseWheelEvent(const xcb_button_press_event_t& event);

// The pointer in root-window pixels of the default screen. While pointer activity is watched (below)
// it is read again only after raw pointer input came through the event poll.
glm::ivec2 getCursorPosition();
void setCursorPosition(glm::ivec2 position);
bool isCursorVisible() noexcept; // as last set; shown at start
void showCursor();
void hideCursor();

// Pointer input anywhere on the screen, whatever window has the pointer: XInput 2 raw motion and
// button events selected on the root window, counted by pollForEvent() as they pass. Each `on` that
// returned true is undone by one `on` false; the selection stays while any is left. Returns whether
// the selection is in place (the server needs XInput 2); false while the display is not open, and a
// new connection starts without.
bool watchPointerActivity(bool on);
// Raw pointer events seen since the process started; only ever grows.
std::uint64_t pointerActivityCount() noexcept;

} // namespace x11
