#pragma once

// Real servers for the display-layer tests: the runner's X display (or a private Xvfb when none is
// set), private Xvfb and Xorg servers for tests that change server-wide state (the pointer, a window
// manager's redirect, RandR modes), a headless weston, and a second X client to watch from.

#include <xcb/xcb.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace x11_test {

// Sets or removes an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value); // null value unsets
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A server process started by a test and stopped (SIGTERM, then waited for) when it goes.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(ServerProcess&& other) noexcept;
    ServerProcess& operator=(ServerProcess&&) = delete;

    // Starts Xvfb on a free display number; the display name (":N") or an error text.
    static ServerProcess xvfb();
    // Starts Xorg with the dummy video driver and the given Monitor-section mode lines; empty with
    // a reason in error() when Xorg or the driver is not installed.
    static ServerProcess xorgDummy(const std::vector<std::string>& modeLines, const std::vector<std::string>& modes);
    // Starts weston's headless back end on a private runtime directory.
    static ServerProcess weston();

    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; }      // X: ":N"; weston: the socket name
    const std::filesystem::path& runtimeDir() const { return dir_; } // weston's XDG_RUNTIME_DIR
    const std::string& error() const { return error_; }

private:
    static ServerProcess startX(const std::vector<std::string>& args, std::filesystem::path dir, const char* what);

    int pid_ = -1;
    std::string display_;
    std::filesystem::path dir_;
    std::string error_;
};

// The display every ordinary test uses: DISPLAY from the runner, else one private Xvfb for the
// whole test process.
std::string sharedDisplay();

// A second client on a display, for looking at what the layer did.
class Peer {
public:
    explicit Peer(const std::string& display);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(const char* name) const; // interned, created when missing
    std::string atomName(xcb_atom_t atom) const;

    struct Property {
        xcb_atom_t type = XCB_ATOM_NONE;
        int format = 0;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint32_t> items32() const;
        std::string text() const { return {bytes.begin(), bytes.end()}; }
    };
    std::optional<Property> property(xcb_window_t window, xcb_atom_t property) const; // empty when absent
    void setProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                       const std::vector<std::uint32_t>& items) const;
    xcb_get_window_attributes_reply_t attributes(xcb_window_t window) const;
    // Waits (at most two seconds) for an event of the type; empty when none came.
    std::optional<std::vector<std::uint8_t>> waitForEvent(std::uint8_t type) const;

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

// Interns the atoms that a window manager or compositor would have made known, so that the layer's
// only-if-exists atoms resolve as on a desktop. The peer must stay connected: a server without
// clients resets and forgets its atoms.
void announceDesktopAtoms(const Peer& peer);

// x11::init on a display for the scope, x11::shutdown after.
class X11Session {
public:
    explicit X11Session(const std::string& display);
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

private:
    ScopedEnv env_;
};

} // namespace x11_test
