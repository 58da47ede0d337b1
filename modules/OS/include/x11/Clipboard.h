#pragma once

// The CLIPBOARD selection over the X11 display layer: this process offers UTF-8 text as the owner
// and reads other clients' text through one shared read in flight (UTF8_STRING, then TEXT; INCR for
// large transfers; a one-second deadline). The event poll hands SelectionRequest, SelectionNotify
// and PropertyNotify events to the handlers below and calls pumpClipboardRequests() at the start and
// end of every poll. Main thread only. Reads without an open display (before x11::init, after
// x11::shutdown) answer Unavailable at once; every other function needs x11::init() and throws
// std::logic_error otherwise.

#include "os/Clipboard.h"

#include <xcb/xcb.h>

#include <string_view>

namespace x11 {

// Takes the selection and offers the text; false (offering what it offered before) when the text is
// refused by validation or the server did not confirm the ownership.
[[nodiscard]] bool trySetClipboardText(std::string_view text);
void setClipboardText(std::string_view text);

// The callback gets exactly one result: at once when there is no owner, when this process owns the
// selection or the read cannot start, else later from the event poll (at most about a second).
void requestClipboardText(os::ClipboardReadCallback callback);
// Reads synchronously, pumping the connection itself for at most about a second; events that are
// not the clipboard's are kept for the next pollForEvent(). The text read (empty on failure) also
// becomes the text offered as owner. Valid until the next clipboard write or read.
std::string_view getClipboardText();

// True when the event belonged to the clipboard. A request for a target other than TARGETS and the
// five text targets is left unanswered (false).
bool handleSelectionRequest(const xcb_selection_request_event_t& event);
bool handleSelectionNotify(const xcb_selection_notify_event_t& event);
bool handleClipboardPropertyNotify(const xcb_property_notify_event_t& event);

// Ends a read that is past its deadline (its waiters receive Unavailable).
void pumpClipboardRequests();
// One step of the synchronous read.
void pumpOneClipboardEventForLegacyRead();

} // namespace x11
