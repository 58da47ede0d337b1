#pragma once

// Clipboard state of the X11 display layer beyond what X11State.h holds: the one read in flight and
// its wire. init() and shutdown() call the two hooks below.

#include "os/Clipboard.h"

namespace x11 {

extern os::detail::X11ClipboardReadTransaction g_clipboardRead;
extern os::detail::X11ClipboardWireIdentity g_clipboardReadWire;

namespace detail {

// x11::init, after the clipboard atoms are interned: reads are accepted again.
void openClipboardRead() noexcept;
// x11::shutdown, while the connection is still open: deletes the read's property and requestor
// window, then ends a read in flight with Unavailable and refuses reads until the next init.
void closeClipboardRead();

} // namespace detail

} // namespace x11
