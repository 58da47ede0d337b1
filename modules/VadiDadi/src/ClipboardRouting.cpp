/*
 * Carries a guest's clipboard request to the platform and its result back under the same request
 * id. All entry points end in routeClipboardRequest, which answers a write before it returns and a
 * read whenever the completion runs. They differ in where the answer goes: to a plain reply
 * function or to a clipboard port.
 */
#include "tovarin/game_host/ClipboardRouting.h"

#include "os/Platform.h"

#include <spdlog/spdlog.h>

namespace tovarin::game_host::detail {

void routeClipboardRequest(const dom_core::ClipboardRequest& request, ClipboardReply reply, const ClipboardRead& read,
                           const ClipboardWrite& write) {
    // All three are checked up front, even the one this request will not use, so a missing
    // function throws before the clipboard is touched.
    if (!reply || !read || !write) {
        throw std::bad_function_call();
    }
    if (request.operation == dom_core::ClipboardOperation::Write) {
        const bool ok = write(request.text);
        reply(request.id, dom_core::ClipboardResult{ok ? dom_core::ClipboardStatus::Success : dom_core::ClipboardStatus::Unavailable, {}});
        return;
    }
    // Only the id travels with the completion; the request may be gone when the platform answers.
    read([id = request.id, reply = std::move(reply)](os::ClipboardReadResult result) {
        dom_core::ClipboardResult out;
        // The number is carried over unchanged, so both status enums must give the same values to
        // the same outcomes.
        out.status = static_cast<dom_core::ClipboardStatus>(result.status);
        if (result.status == os::ClipboardReadStatus::Ok) {
            out.text = std::move(result.text);
        }
        reply(id, std::move(out));
    });
}

// The platform is used only during this call; just the reply travels on with a pending read.
// Exceptions from the reply are not caught here.
void servePlatformClipboardRequest(os::Platform& platform, const dom_core::ClipboardRequest& request,
                                   ClipboardReply reply) {
    routeClipboardRequest(
        request, std::move(reply),
        [&platform](os::ClipboardReadCallback completion) { platform.requestClipboardText(std::move(completion)); },
        [&platform](std::string_view text) { return platform.trySetClipboardText(text); });
}

void routeClipboardRequestToPort(const dom_core::ClipboardRequest& request, const dom_core::ClipboardPort& port,
                                 const ClipboardRead& read, const ClipboardWrite& write) {
    // A refused id is only logged: the clipboard is not touched and the port gets no completion.
    if (!dom_core::ClipboardPort::validRequestId(request.id)) {
        spdlog::warn("guest clipboard request refused | id={} | reason=id outside the safe integer range", request.id);
        return;
    }
    // The port is captured by copy because a read may complete after the caller's reference is
    // gone.
    routeClipboardRequest(
        request,
        [port](std::uint64_t id, dom_core::ClipboardResult result) {
            // complete may throw when a late answer arrives; catching it here keeps the exception
            // out of the platform's callback.
            try {
                (void)port.complete(id, std::move(result));
            } catch (const std::exception& error) {
                spdlog::warn("guest clipboard completion dropped | id={} | reason={}", id, error.what());
            }
        },
        read, write);
}

void routePlatformClipboardRequest(os::Platform& platform, const dom_core::ClipboardRequest& request,
                                   const dom_core::ClipboardPort& port) {
    routeClipboardRequestToPort(
        request, port,
        [&platform](os::ClipboardReadCallback completion) { platform.requestClipboardText(std::move(completion)); },
        [&platform](std::string_view text) { return platform.trySetClipboardText(text); });
}

} // namespace tovarin::game_host::detail
