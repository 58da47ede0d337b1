#pragma once

// Module state of the X11 display layer, shared by its sources (display, windows, keyboard,
// monitors, clipboard). One instance per process, touched only by the thread that owns the windows.

#include "x11/Display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xcb/xcb_ewmh.h>

#include <array>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>

namespace x11 {

extern Display* g_display;              // opened with the default name (DISPLAY)
extern xcb_connection_t* g_connection;  // the same connection; xcb owns the event queue
extern std::int32_t g_screenNumber;
extern xcb_screen_t* g_screen;          // root window, root visual, root depth, black pixel
extern xcb_ewmh_connection_t g_EWMH;    // the EWMH atoms

extern xcb_atom_t WM_CHANGE_STATE;
extern xcb_atom_t WM_DELETE_WINDOW;
extern xcb_atom_t _NET_WM_WINDOW_OPACITY;
extern xcb_atom_t _NET_WM_USER_TIME;
extern xcb_atom_t _USER_DATA;

extern std::int32_t g_xkbEventBase;
extern XkbDescPtr g_keyboard;                // may be absent; replaced on every reload
extern std::uint64_t g_keyboardGeneration;   // incremented on every replacement of g_keyboard
extern std::array<std::array<char, 5>, 256> g_physicalKeyNames; // NUL-terminated, zero when unnamed

extern bool g_cursorVisible;
extern std::uint64_t g_pointerActivity; // raw pointer events the poll has handled
extern std::deque<OwnedEvent> g_deferredEvents;

// Clipboard: the 1 by 1 window that owns the selection, its atoms, the five text targets (in this
// order: UTF8_STRING, STRING, TEXT, text/plain;charset=utf-8, text/plain) and the offered text.
extern xcb_window_t g_clipboard;
extern xcb_atom_t CLIPBOARD;
extern xcb_atom_t TARGETS;
extern xcb_atom_t INCR;
extern xcb_atom_t CLIPBOARD_READ_PROPERTY;
extern std::array<xcb_atom_t, 5> g_knownTargets;
extern const std::array<std::string_view, 5> g_knownTargetNames;
extern std::string g_clipboardBuffer;

namespace detail {

// The connection for a request; calling into the layer before init() is a programming error.
inline xcb_connection_t* connection() {
    if (!g_connection) throw std::logic_error("the X11 display is not open (x11::init has not run)");
    return g_connection;
}

// Fetches the XKB keyboard and the physical key names again; keeps the previous keyboard when
// the server gives none.
void loadKeyboard();
// Frees the keyboard description and forgets the key names.
void releaseKeyboard() noexcept;

// Whether the server has XInput at `major`.`minor` or later. Always asks for 2.2: a server refuses a
// client that asks again for another version.
bool xinputAtLeast(xcb_connection_t* c, int major, int minor);
// Selects the XInput 2 events in `bits` (one mask word) of `device` on `window`; whether the
// server took it.
bool selectXinputEvents(xcb_connection_t* c, xcb_window_t window, std::uint16_t device, std::uint32_t bits);

} // namespace detail

} // namespace x11
