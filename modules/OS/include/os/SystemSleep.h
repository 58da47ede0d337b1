#pragma once

// Suspend and resume notifications from the login manager's "PrepareForSleep" signal on the system
// bus, plus the desktop services that do nothing on Linux (display keep-awake, folder picker).
// The sleep source belongs to the thread that creates and polls it (the main thread); it never
// blocks a frame and never throws for bus failures.

#include "os/WindowEvents.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace os {

class Window;

class LinuxSystemSleepSource {
public:
    struct Impl;

    // Connects to the system bus and subscribes; without a bus the source is unavailable and the
    // line "Linux suspend notifications unavailable: <reason>" goes to standard error.
    LinuxSystemSleepSource();
    ~LinuxSystemSleepSource();
    LinuxSystemSleepSource(const LinuxSystemSleepSource&) = delete;
    LinuxSystemSleepSource& operator=(const LinuxSystemSleepSource&) = delete;

    // True while the source holds a bus connection.
    bool available() const;
    // The transitions received since the last call, in arrival order (alternating). Never waits.
    std::vector<SystemSleepEvent> poll();

private:
    std::unique_ptr<Impl> impl_;
};

// Holds the display awake while it lives. Linux has no such request here: the hold is always
// unavailable and the pointer stays null.
class DisplaySleepBlocker {
public:
    explicit DisplaySleepBlocker(std::string_view reason);
    ~DisplaySleepBlocker();
    DisplaySleepBlocker(const DisplaySleepBlocker&) = delete;
    DisplaySleepBlocker& operator=(const DisplaySleepBlocker&) = delete;

    // True when the platform holds the display awake for this object.
    bool active() const noexcept { return request_ != nullptr; }

private:
    struct Request;
    std::unique_ptr<Request> request_;
};

enum class FolderPickStatus : std::int32_t {
    Picked = 0,
    Cancelled = 1,
    Failed = 2,
};

struct FolderPickResult {
    FolderPickStatus status = FolderPickStatus::Failed;
    std::filesystem::path path; // the chosen folder when Picked
    std::string errorCode;      // a short reason word when Failed
    std::string message;        // a sentence for the user when Failed
};

bool supportsFolderPicker();

// On Linux: Failed with "unsupported" at once, without touching the window.
FolderPickResult pickFolder(Window& window, std::string_view title, std::stop_token stop);

} // namespace os
