#include "x11/Clipboard.h"

#include "ClipboardState.h"
#include "X11State.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace x11 {

os::detail::X11ClipboardReadTransaction g_clipboardRead;
os::detail::X11ClipboardWireIdentity g_clipboardReadWire;

namespace {

using os::ClipboardReadResult;
using os::ClipboardReadStatus;
using os::detail::ClipboardRawReadResult;
using os::detail::X11ClipboardReplyOutcome;
using os::detail::X11ClipboardRequestOutcome;
using os::detail::X11ClipboardTarget;

// One GetProperty asks for a byte more than the limit (in 4-byte units), so that a value above the
// limit shows as bytes left over.
constexpr std::uint32_t kPropertyReadLength = 262'145;

// The request header of ChangeProperty (bytes).
constexpr std::size_t kChangePropertyHeader = 24;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, FreeDeleter>;

os::detail::X11ClipboardReadTransaction::TimePoint now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now());
}

xcb_atom_t targetAtom(X11ClipboardTarget target) {
    return target == X11ClipboardTarget::Utf8String ? g_knownTargets[0] : g_knownTargets[2];
}

bool isKnownTarget(xcb_atom_t atom) {
    if (atom == XCB_ATOM_NONE) return false;
    for (xcb_atom_t known : g_knownTargets) {
        if (known == atom) return true;
    }
    return false;
}

// The owner's answer goes in one property; a value that would not fit in one request would make
// xcb close the connection, so it is refused instead. Servers with BIG-REQUESTS never get there.
bool fitsInOneRequest(std::size_t bytes) {
    const std::size_t limit = static_cast<std::size_t>(xcb_get_maximum_request_length(g_connection)) * 4;
    return bytes + kChangePropertyHeader <= limit;
}

xcb_window_t selectionOwner() {
    auto* reply =
        xcb_get_selection_owner_reply(g_connection, xcb_get_selection_owner(g_connection, CLIPBOARD), nullptr);
    if (!reply) return XCB_WINDOW_NONE;
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    return owner;
}

PropertyReply takeProperty(xcb_window_t window, xcb_atom_t property) {
    return PropertyReply(xcb_get_property_reply(
        g_connection,
        xcb_get_property(g_connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kPropertyReadLength),
        nullptr));
}

std::string_view propertyBytes(const xcb_get_property_reply_t& reply) {
    const int length = xcb_get_property_value_length(&reply); // bytes
    return {static_cast<const char*>(xcb_get_property_value(&reply)),
            static_cast<std::size_t>(length > 0 ? length : 0)};
}

void releaseClipboardWire() {
    if (!g_clipboardReadWire.active()) return;
    const xcb_window_t requestor = g_clipboardReadWire.requestor();
    const xcb_atom_t property = g_clipboardReadWire.property();
    g_clipboardReadWire.clear();
    if (!g_connection) return;
    xcb_delete_property(g_connection, requestor, property);
    xcb_destroy_window(g_connection, requestor);
    xcb_flush(g_connection);
}

void completeRead(ClipboardReadStatus status) {
    g_clipboardRead.complete(ClipboardReadResult{status, {}});
}

// Ends a read past its deadline; returns whether it did.
bool expireIfPastDeadline() {
    const auto time = now();
    if (!g_clipboardRead.expired(time)) return false;
    releaseClipboardWire();
    g_clipboardRead.expire(time);
    return true;
}

bool requestClipboardConversion(X11ClipboardTarget target) {
    const xcb_atom_t atom = targetAtom(target);
    if (atom == XCB_ATOM_NONE || !g_clipboardReadWire.active()) return false;
    const xcb_window_t requestor = g_clipboardReadWire.requestor();
    const xcb_atom_t property = g_clipboardReadWire.property();
    // A value left from an earlier conversion must not pass for the answer.
    xcb_delete_property(g_connection, requestor, property);
    xcb_convert_selection(g_connection, requestor, CLIPBOARD, atom, property, XCB_CURRENT_TIME);
    xcb_flush(g_connection);
    return xcb_connection_has_error(g_connection) == 0;
}

// The owner refused the target (or gave nothing back): UTF8_STRING falls back to TEXT, TEXT ends the
// read.
void unavailableClipboardTarget(std::uint64_t serial, X11ClipboardTarget target) {
    if (target == X11ClipboardTarget::Text) releaseClipboardWire();
    if (g_clipboardRead.notify(serial, target, std::nullopt) != X11ClipboardReplyOutcome::FallBack) return;
    if (!requestClipboardConversion(X11ClipboardTarget::Text)) {
        releaseClipboardWire();
        g_clipboardRead.notify(serial, X11ClipboardTarget::Text, std::nullopt);
    }
}

bool createRequestorWindow(xcb_window_t window) {
    const std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_generic_error_t* error = xcb_request_check(
        g_connection, xcb_create_window_checked(g_connection, XCB_COPY_FROM_PARENT, window, g_screen->root, 0, 0, 1,
                                                1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, g_screen->root_visual,
                                                XCB_CW_EVENT_MASK, &eventMask));
    const bool created = error == nullptr;
    std::free(error);
    return created;
}

void sleepOneMillisecond() {
    timespec remaining{0, 1'000'000};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

} // namespace

namespace detail {

void openClipboardRead() noexcept {
    g_clipboardRead.reset();
}

void closeClipboardRead() {
    releaseClipboardWire();
    g_clipboardRead.shutdown();
}

} // namespace detail

bool trySetClipboardText(std::string_view text) {
    xcb_connection_t* c = x11::detail::connection();
    return os::detail::trySetValidatedClipboardText(text, [c](std::string_view validated) {
        // 1. Take the selection.
        xcb_generic_error_t* error =
            xcb_request_check(c, xcb_set_selection_owner_checked(c, g_clipboard, CLIPBOARD, XCB_CURRENT_TIME));
        if (error) {
            std::free(error);
            return false;
        }
        // 2. The server may still have given it to someone else; only a confirmed owner offers text.
        xcb_flush(c);
        if (selectionOwner() != g_clipboard) return false;
        // 3. Offer the text.
        g_clipboardBuffer.assign(validated);
        return true;
    });
}

void setClipboardText(std::string_view text) {
    (void)trySetClipboardText(text);
}

void requestClipboardText(os::ClipboardReadCallback callback) {
    // 1. Join the read in flight, or start one (after shutdown: refused, Unavailable at once).
    if (g_clipboardRead.request(os::detail::onceClipboardReadCallback(std::move(callback)), now()) !=
        X11ClipboardRequestOutcome::Started) {
        return;
    }
    const std::uint64_t serial = g_clipboardRead.serial();
    if (!g_connection) {
        g_clipboardRead.cancel(); // no display to ask
        return;
    }

    // 2. Nobody owns the selection.
    const xcb_window_t owner = selectionOwner();
    if (owner == XCB_WINDOW_NONE) {
        g_clipboardRead.cancel();
        return;
    }
    // 3. This process does: no round trip through the server.
    if (owner == g_clipboard) {
        g_clipboardRead.notify(serial, X11ClipboardTarget::Utf8String,
                               ClipboardRawReadResult{ClipboardReadStatus::Ok, g_clipboardBuffer});
        return;
    }
    // 4. A requestor window for this read only, so that its events cannot be mistaken for another's.
    const xcb_window_t requestor = xcb_generate_id(g_connection);
    if (!createRequestorWindow(requestor)) {
        g_clipboardRead.cancel();
        return;
    }
    // 5. Ask the owner for UTF8_STRING; the event poll does the rest.
    g_clipboardReadWire.begin(requestor, CLIPBOARD_READ_PROPERTY);
    if (!requestClipboardConversion(X11ClipboardTarget::Utf8String)) {
        unavailableClipboardTarget(serial, X11ClipboardTarget::Utf8String);
    }
}

std::string_view getClipboardText() {
    // Shared, so that a late call could never reach a finished frame (complete() always ends the loop
    // first).
    auto done = std::make_shared<bool>(false);
    requestClipboardText([done](ClipboardReadResult result) {
        if (result.status == ClipboardReadStatus::Ok) g_clipboardBuffer = std::move(result.text);
        else g_clipboardBuffer.clear();
        *done = true;
    });
    os::detail::pumpX11ClipboardLegacyReadUntilComplete([done] { return *done; },
                                                        [] { return g_clipboardRead.active(); },
                                                        [] { pumpOneClipboardEventForLegacyRead(); });
    return g_clipboardBuffer;
}

bool handleSelectionRequest(const xcb_selection_request_event_t& event) {
    xcb_connection_t* c = x11::detail::connection();
    xcb_atom_t answeredProperty = event.property;

    // 1.-4. The targets list, or the text under whichever text target was asked for.
    if (TARGETS != XCB_ATOM_NONE && event.target == TARGETS) {
        check(xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, event.requestor, event.property, XCB_ATOM_ATOM,
                                          32, static_cast<std::uint32_t>(g_knownTargets.size()),
                                          g_knownTargets.data()));
    } else if (isKnownTarget(event.target)) {
        if (fitsInOneRequest(g_clipboardBuffer.size())) {
            check(xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, event.requestor, event.property,
                                              event.target, 8, static_cast<std::uint32_t>(g_clipboardBuffer.size()),
                                              g_clipboardBuffer.data()));
        } else {
            answeredProperty = XCB_ATOM_NONE; // refused
        }
    } else {
        return false;
    }

    // 5. Tell the requestor.
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = XCB_CURRENT_TIME;
    notify.requestor = event.requestor;
    notify.selection = event.selection;
    notify.target = event.target;
    notify.property = answeredProperty;
    // xcb_send_event copies 32 bytes.
    char wire[32] = {};
    static_assert(sizeof notify <= sizeof wire);
    std::memcpy(wire, &notify, sizeof notify);
    check(xcb_send_event_checked(c, 0, event.requestor, XCB_EVENT_MASK_PROPERTY_CHANGE, wire));
    xcb_flush(c);
    return true;
}

bool handleSelectionNotify(const xcb_selection_notify_event_t& event) {
    x11::detail::connection();
    // 1. A read past its deadline ends here, whatever the event.
    if (expireIfPastDeadline()) return false;
    // 2. Only the answer to the read in flight.
    if (!g_clipboardRead.active() || event.selection != CLIPBOARD ||
        !g_clipboardReadWire.matchesSelectionNotify(event.requestor, event.property) ||
        event.target != targetAtom(g_clipboardRead.target())) {
        return false;
    }
    const std::uint64_t serial = g_clipboardRead.serial();
    const X11ClipboardTarget target = g_clipboardRead.target();

    // 3. The owner refused the target.
    if (event.property == XCB_ATOM_NONE) {
        unavailableClipboardTarget(serial, target);
        return true;
    }
    // 4. Take the value; deleting it is what starts an INCR transfer.
    const PropertyReply reply = takeProperty(g_clipboardReadWire.requestor(), g_clipboardReadWire.property());
    if (!reply || reply->type == XCB_ATOM_NONE) {
        unavailableClipboardTarget(serial, target);
        return true;
    }
    // 5. INCR: the value is a lower bound of the size.
    if (INCR != XCB_ATOM_NONE && reply->type == INCR) {
        if (reply->format != 32) {
            releaseClipboardWire();
            g_clipboardRead.notify(serial, target, ClipboardRawReadResult{ClipboardReadStatus::InvalidText, {}});
            return true;
        }
        // AD-HOC: an announcement without a value (as xclip sends it) is read as an unknown size.
        const std::string_view value = propertyBytes(*reply);
        std::uint32_t size = 0;
        if (value.size() >= 4) std::memcpy(&size, value.data(), 4);
        if (size > os::kClipboardTextLimit) releaseClipboardWire();
        g_clipboardRead.beginIncremental(serial, target, size);
        return true;
    }
    // 6. The whole text in one property.
    ClipboardRawReadResult raw;
    const std::string_view value = propertyBytes(*reply);
    if (reply->format != 8) {
        raw.status = ClipboardReadStatus::InvalidText;
    } else if (reply->bytes_after > 0 || value.size() > os::kClipboardTextLimit) {
        raw.status = ClipboardReadStatus::TooLarge;
    } else {
        raw.status = ClipboardReadStatus::Ok;
        raw.text.assign(value);
    }
    releaseClipboardWire();
    g_clipboardRead.notify(serial, target, std::move(raw));
    return true;
}

bool handleClipboardPropertyNotify(const xcb_property_notify_event_t& event) {
    x11::detail::connection();
    // 1. A read past its deadline ends here, whatever the event.
    if (expireIfPastDeadline()) return false;
    // 2. Only chunks of the INCR transfer in flight.
    if (!g_clipboardRead.incremental() || !g_clipboardReadWire.matchesPropertyNotify(event.window, event.atom)) {
        return false;
    }
    // 3. Our own deletion of the previous chunk.
    if (event.state == XCB_PROPERTY_DELETE) return true;

    // 4. The next chunk.
    const std::uint64_t serial = g_clipboardRead.serial();
    const PropertyReply reply = takeProperty(g_clipboardReadWire.requestor(), g_clipboardReadWire.property());
    if (!reply) {
        releaseClipboardWire();
        completeRead(ClipboardReadStatus::Unavailable);
        return true;
    }
    // A chunk written in two changes notifies twice; the first read took all of it.
    if (reply->type == XCB_ATOM_NONE) return true;
    if (reply->format != 8) {
        releaseClipboardWire();
        completeRead(ClipboardReadStatus::InvalidText);
        return true;
    }
    const std::string_view chunk = propertyBytes(*reply);
    if (reply->bytes_after > 0 || chunk.size() > os::kClipboardTextLimit - g_clipboardRead.incrementalSize()) {
        releaseClipboardWire();
        completeRead(ClipboardReadStatus::TooLarge);
        return true;
    }
    if (chunk.empty()) {
        // The end of the transfer.
        releaseClipboardWire();
        g_clipboardRead.appendIncremental(serial, {});
        return true;
    }
    g_clipboardRead.appendIncremental(serial, chunk);
    return true;
}

void pumpClipboardRequests() {
    x11::detail::connection();
    expireIfPastDeadline();
}

void pumpOneClipboardEventForLegacyRead() {
    xcb_connection_t* c = x11::detail::connection();
    OwnedEvent event(xcb_poll_for_event(c));
    const bool polled = event != nullptr;
    if (event) {
        switch (event->response_type & 0x7F) {
        case XCB_SELECTION_REQUEST:
            handleSelectionRequest(*reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
            event.reset(); // answered or not, it was the clipboard's
            break;
        case XCB_SELECTION_NOTIFY:
            if (handleSelectionNotify(*reinterpret_cast<const xcb_selection_notify_event_t*>(event.get()))) {
                event.reset();
            }
            break;
        case XCB_PROPERTY_NOTIFY:
            if (handleClipboardPropertyNotify(*reinterpret_cast<const xcb_property_notify_event_t*>(event.get()))) {
                event.reset();
            }
            break;
        default:
            break;
        }
        // Everything else waits for the next pollForEvent().
        if (event) deferEvent(std::move(event));
    }
    xcb_flush(c);
    expireIfPastDeadline();
    if (!polled) {
        pumpClipboardRequests();
        sleepOneMillisecond();
    }
}

} // namespace x11
