#include "os/Platform.h"

#include "os/LinuxDesktop.h"
#include "x11/Clipboard.h"

#include <SDL3/SDL_clipboard.h>
#include <SDL3/SDL_stdinc.h>

#include <string>

namespace os {

namespace {

// What the last synchronous read under Wayland left.
std::string waylandClipboardText;

bool setWaylandClipboardText(std::string_view text) {
    return detail::trySetValidatedClipboardText(text, [](std::string_view validated) {
        const std::string terminated(validated); // SDL wants a NUL-terminated copy
        return SDL_SetClipboardText(terminated.c_str());
    });
}

void requestWaylandClipboardText(ClipboardReadCallback callback) {
    detail::requestValidatedClipboardText(
        [](const detail::ClipboardRawReadConsumer& consume) {
            // SDL answers an empty text for an empty clipboard (and for a failure it cannot tell
            // apart): empty text, as an X11 owner offering nothing gives it.
            char* text = SDL_GetClipboardText();
            detail::ClipboardRawReadResult raw;
            if (text) {
                raw.status = ClipboardReadStatus::Ok;
                raw.text = text;
            }
            SDL_free(text);
            consume(std::move(raw));
        },
        std::move(callback));
}

} // namespace

Platform::Platform() {
    linux_desktop::initialize();
}

Platform::~Platform() {
    linux_desktop::shutdown();
}

bool Platform::trySetClipboardText(std::string_view text) {
    if (linux_desktop::usesWayland()) return setWaylandClipboardText(text);
    return x11::trySetClipboardText(text);
}

void Platform::setClipboardText(std::string_view text) {
    (void)trySetClipboardText(text);
}

void Platform::requestClipboardText(ClipboardReadCallback callback) {
    if (linux_desktop::usesWayland()) requestWaylandClipboardText(std::move(callback));
    else x11::requestClipboardText(std::move(callback));
}

std::string_view Platform::getClipboardText() {
    if (!linux_desktop::usesWayland()) return x11::getClipboardText();
    requestWaylandClipboardText([](ClipboardReadResult result) {
        waylandClipboardText = result.status == ClipboardReadStatus::Ok ? std::move(result.text) : std::string();
    });
    return waylandClipboardText;
}

} // namespace os
