#pragma once

// What the base-application tests need around them: an X server, a WM_DELETE_WINDOW message from
// another X client, a private system bus with a login-manager stand-in announcing sleep, and reading
// the log files they write.

#include "support/PrivateSystemBus.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

struct sd_bus;

namespace tovarin::app::test {

// The whole file as text; empty when it cannot be read.
[[nodiscard]] std::string readFile(const std::filesystem::path& path);

// How often `what` stands in `text`, without overlaps.
[[nodiscard]] std::size_t count(const std::string& text, const std::string& what);

// Points DISPLAY at an X server: the runner's, else a private Xvfb started for this process.
// False when there is none.
[[nodiscard]] bool ensureDisplay();

// Sends the window a WM_PROTOCOLS/WM_DELETE_WINDOW client message over a connection of its own, as
// a window manager does when the user closes the window.
[[nodiscard]] bool sendDeleteWindow(std::uint32_t window);

using ::os::test::PrivateSystemBus;

// A bus peer owning the login manager's name that sends PrepareForSleep.
class SleepAnnouncer {
public:
    explicit SleepAnnouncer(const std::string& address);
    ~SleepAnnouncer();
    SleepAnnouncer(const SleepAnnouncer&) = delete;
    SleepAnnouncer& operator=(const SleepAnnouncer&) = delete;

    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] bool announce(bool sleeping);

private:
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
};

} // namespace tovarin::app::test
