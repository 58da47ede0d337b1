/*
 * Supplies the X server, the close request and the sleep signal that the loop tests react to.
 * ensureDisplay comes before anything that opens an X connection: it settles DISPLAY, from which
 * sendDeleteWindow also finds the server. A privately started Xvfb is remembered in one
 * process-wide id, which the exit handler uses to stop it.
 */
#include "LoopTestSupport.h"

#include <X11/Xlib.h>
#include <systemd/sd-bus.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovarin::app::test {

namespace {

// Set only once the server has reported its display; -1 means there is no child to stop.
pid_t g_xvfb = -1;

void stopXvfb() {
    if (g_xvfb > 0) {
        ::kill(g_xvfb, SIGTERM);
        ::waitpid(g_xvfb, nullptr, 0);
        g_xvfb = -1;
    }
}

// Xvfb picks a free display number and writes it to the pipe.
bool startXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // pipe() sets no close-on-exec flag, so the write end survives the exec and Xvfb can be
        // told its number.
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // With the parent's write end closed, read returns 0 if the child exits without writing, for
    // example when Xvfb is not installed. On success "99" and a newline become DISPLAY ":99".
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return false;
    }
    g_xvfb = pid;
    std::atexit(stopXvfb);
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

} // namespace

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moving on by the length of `what` skips overlaps: "aa" is found twice in "aaaa". `what` must
    // not be empty, or the search would never advance.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

bool ensureDisplay() {
    // Runs once per process, so a failure is remembered too and later calls do not try again.
    static const bool ready = [] {
        const char* display = std::getenv("DISPLAY");
        if (!(display && *display) && !startXvfb()) return false;
        // A window manager would have made the close protocol's atoms known before any client
        // starts; the window layer asks for close messages only when the server knows them. The
        // connection stays open for the process: a server whose last client leaves resets, and its
        // atoms go with it.
        static Display* connection = XOpenDisplay(nullptr);
        if (!connection) return false;
        // False for "only if exists" makes the server create the atom.
        XInternAtom(connection, "WM_PROTOCOLS", False);
        XInternAtom(connection, "WM_DELETE_WINDOW", False);
        XSync(connection, False);
        return true;
    }();
    return ready;
}

bool sendDeleteWindow(std::uint32_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it selected.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

SleepAnnouncer::SleepAnnouncer(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    // Makes the start-up register with the bus daemon, which must happen before a name can be
    // requested. Without queueing flags the request fails if another peer owns the name.
    sd_bus_set_bus_client(bus_, 1);
    ok_ = sd_bus_start(bus_) >= 0 && sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
}

SleepAnnouncer::~SleepAnnouncer() { sd_bus_flush_close_unref(bus_); }

// sd-bus reads a "b" argument as an int, hence the cast. The flush pushes the signal out before
// returning, as no event loop runs here to do it.
bool SleepAnnouncer::announce(bool sleeping) {
    return sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                              "b", int(sleeping)) >= 0 &&
           sd_bus_flush(bus_) >= 0;
}

} // namespace tovarin::app::test
