#pragma once

// Serves guest clipboard requests against the platform clipboard: exactly one result per request,
// tagged with its id. Called on the realm's owner thread; a read may complete later.

#include "tovarin/dom_core/Clipboard.h"

#include "os/Clipboard.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace os {
class Platform;
}

namespace tovarin::game_host::detail {

using ClipboardReply = std::function<void(std::uint64_t, dom_core::ClipboardResult)>;
using ClipboardRead = std::function<void(os::ClipboardReadCallback)>;
using ClipboardWrite = std::function<bool(std::string_view)>;

// Empty callables are programming errors (std::bad_function_call).
void routeClipboardRequest(const dom_core::ClipboardRequest& request, ClipboardReply reply, const ClipboardRead& read,
                           const ClipboardWrite& write);
void servePlatformClipboardRequest(os::Platform& platform, const dom_core::ClipboardRequest& request,
                                   ClipboardReply reply);

// Routes a realm's request and completes it on `port`. The id is checked here, on the owner thread
// (an id the port would refuse is logged and not routed), so the completion, which may run on the
// platform's thread, never throws.
void routeClipboardRequestToPort(const dom_core::ClipboardRequest& request, const dom_core::ClipboardPort& port,
                                 const ClipboardRead& read, const ClipboardWrite& write);
void routePlatformClipboardRequest(os::Platform& platform, const dom_core::ClipboardRequest& request,
                                   const dom_core::ClipboardPort& port);

} // namespace tovarin::game_host::detail
