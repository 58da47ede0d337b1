#pragma once

// The platform services object: one per process, made by the application before any window. It
// starts the desktop back end (X11 or Wayland, os/LinuxDesktop.h) for its lifetime and serves the
// clipboard on whichever back end runs. Main thread only.

#include "os/Clipboard.h"

#include <string_view>

namespace os {

class Platform {
public:
    // Throws std::invalid_argument for a bad back-end setting and std::runtime_error when the back
    // end cannot start.
    Platform();
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // True when the text (strict UTF-8, at most kClipboardTextLimit bytes) is now the clipboard's.
    [[nodiscard]] bool trySetClipboardText(std::string_view text);
    void setClipboardText(std::string_view text);
    // The callback gets exactly one result: under Wayland before this returns, under X11 before this
    // returns or later from the event poll.
    void requestClipboardText(ClipboardReadCallback callback);
    // Reads synchronously (under X11 for at most about a second). Valid until the next clipboard
    // write or read.
    std::string_view getClipboardText();
};

} // namespace os
