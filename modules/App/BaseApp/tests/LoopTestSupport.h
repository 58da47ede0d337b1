#pragma once

// What the base-application tests need around them: an X server, a WM_DELETE_WINDOW message from
// another X client, and a private system bus with a login-manager stand-in announcing sleep.

#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

struct sd_bus;

namespace tovarin::app::test {

// Points DISPLAY at an X server: the runner's, else a private Xvfb started for this process.
// False when there is none.
[[nodiscard]] bool ensureDisplay();

// Sends the window a WM_PROTOCOLS/WM_DELETE_WINDOW client message over a connection of its own, as
// a window manager does when the user closes the window.
[[nodiscard]] bool sendDeleteWindow(std::uint32_t window);

// A dbus-daemon configured as a system bus, owned by the test.
class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Empty when the daemon did not start.
    [[nodiscard]] const std::string& address() const { return address_; }

private:
    std::filesystem::path dir_;
    pid_t daemon_ = -1;
    std::string address_;
};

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
