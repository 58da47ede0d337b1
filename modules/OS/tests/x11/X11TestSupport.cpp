#include "x11/X11TestSupport.h"

#include "x11/Display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace x11_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

namespace {

fs::path makeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovarin-x11-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Starts argv with stdout and stderr sent to the log file, and displayFd (when >= 0) as fd 3.
int spawn(const std::vector<std::string>& args, const fs::path& log, int displayFd,
          const std::vector<std::string>& extraEnv = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (displayFd >= 0) posix_spawn_file_actions_adddup2(&actions, displayFd, 3);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    for (const auto& e : extraEnv) envText.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Reads the display number an X server writes to its -displayfd pipe.
std::optional<std::string> readDisplayNumber(int fd, int pid, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[32];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.find('\n') != std::string::npos) return ":" + text.substr(0, text.find('\n'));
        }
        // Exited? It stays unreaped (WNOWAIT) for stop() to collect.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void stop(int pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : pid_(other.pid_), display_(std::move(other.display_)), dir_(std::move(other.dir_)),
      error_(std::move(other.error_)) {
    other.pid_ = -1;
    other.dir_.clear();
}

ServerProcess::~ServerProcess() {
    stop(pid_);
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

ServerProcess ServerProcess::startX(const std::vector<std::string>& args, fs::path dir, const char* what) {
    // Display numbers are chosen here rather than by -displayfd's own search: that search probes from
    // :0 upwards without lock files and can disturb servers that tests start at the same time. A
    // server that loses a race for its number exits, and the next number is tried; -displayfd then only
    // reports readiness.
    ServerProcess server;
    server.dir_ = std::move(dir);
    std::string failure;
    for (int attempt = 0; attempt < 24; ++attempt) {
        const int number = 300 + static_cast<int>((static_cast<unsigned>(::getpid()) * 7u + attempt * 131u) % 3000u);
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
            fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            continue;
        }
        std::vector<std::string> withDisplay = args;
        withDisplay.insert(withDisplay.begin() + 1, ":" + std::to_string(number));
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        server.pid_ = spawn(withDisplay, server.dir_ / "server.log", fds[1]);
        ::close(fds[1]);
        const auto display = server.pid_ > 0 ? readDisplayNumber(fds[0], server.pid_, 15s) : std::nullopt;
        ::close(fds[0]);
        if (display) {
            server.display_ = *display;
            return server;
        }
        failure = readFile(server.dir_ / "server.log");
        stop(server.pid_);
        server.pid_ = -1;
    }
    server.error_ = std::string(what) + " did not start: " + failure;
    return server;
}

ServerProcess ServerProcess::xvfb() {
    return startX({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp", "+extension",
                   "RANDR", "-noreset"},
                  makeTempDir(), "Xvfb");
}

ServerProcess ServerProcess::xorgDummy(const std::vector<std::string>& modeLines,
                                       const std::vector<std::string>& modes) {
    ServerProcess server;
    const fs::path driver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
    if (!fs::exists("/usr/lib/xorg/Xorg") || !fs::exists(driver)) {
        server.error_ = "Xorg with the dummy video driver is not installed (xserver-xorg-video-dummy)";
        return server;
    }
    fs::path dir = makeTempDir();
    {
        std::ofstream conf(dir / "xorg.conf");
        conf << "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 64000\nEndSection\n"
             << "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n";
        for (const auto& line : modeLines) conf << "  Modeline " << line << "\n";
        conf << "EndSection\n"
             << "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
             << "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Modes";
        for (const auto& mode : modes) conf << " \"" << mode << "\"";
        conf << "\n  EndSubSection\nEndSection\n"
             << "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n  Option \"AutoAddGPU\" \"false\"\n"
             << "EndSection\n";
    }
    fs::create_directory(dir / "conf.d");
    std::vector<std::string> args{"Xorg", "-config", (dir / "xorg.conf").string(), "-configdir",
                                  (dir / "conf.d").string(), "-logfile", (dir / "xorg.log").string(), "-noreset",
                                  "-nolisten", "tcp", "-novtswitch", "-sharevts", "-displayfd", "3"};
    return startX(args, std::move(dir), "Xorg");
}

namespace {

// Whether the Unix socket at `path` takes a connection: its file is bound before the server listens
// on it, and a client that comes in between is refused.
bool acceptsConnections(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

ServerProcess ServerProcess::weston() {
    ServerProcess server;
    server.dir_ = makeTempDir();
    fs::permissions(server.dir_, fs::perms::owner_all, fs::perm_options::replace);
    const std::string socket = "tovarin-test-wayland";
    server.pid_ = spawn({"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0",
                         "--no-config"},
                        server.dir_ / "server.log", -1, {"XDG_RUNTIME_DIR=" + server.dir_.string()});
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (server.pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(server.dir_ / socket) && acceptsConnections(server.dir_ / socket)) {
            server.display_ = socket;
            return server;
        }
        int status = 0;
        if (::waitpid(server.pid_, &status, WNOHANG) == server.pid_) {
            server.pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    server.error_ = "weston did not start: " + readFile(server.dir_ / "server.log");
    stop(server.pid_);
    server.pid_ = -1;
    return server;
}

namespace {

// An X server started without -noreset resets whenever its last client leaves and refuses
// connections meanwhile. One connection held for the life of the test process, made once the server
// accepts again, keeps the tests' own connections out of that window.
void holdDisplay(const std::string& display) {
    static xcb_connection_t* keeper = nullptr;
    if (keeper) return;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (true) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (!xcb_connection_has_error(connection)) {
            keeper = connection;
            return;
        }
        xcb_disconnect(connection);
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("cannot connect to " + display);
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace

std::string sharedDisplay() {
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        static const std::string shared = display;
        holdDisplay(shared);
        return shared;
    }
    static ServerProcess privateServer = ServerProcess::xvfb();
    if (!privateServer.running()) throw std::runtime_error(privateServer.error());
    return privateServer.display();
}

Peer::Peer(const std::string& display) {
    int screen = 0;
    connection_ = xcb_connect(display.c_str(), &screen);
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + display);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
}

Peer::~Peer() {
    xcb_disconnect(connection_);
}

xcb_atom_t Peer::atom(const char* name) const {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

std::string Peer::atomName(xcb_atom_t atom) const {
    auto* reply = xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
    if (!reply) return {};
    std::string name(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

std::vector<std::uint32_t> Peer::Property::items32() const {
    std::vector<std::uint32_t> items(bytes.size() / 4);
    std::memcpy(items.data(), bytes.data(), items.size() * 4);
    return items;
}

std::optional<Peer::Property> Peer::property(xcb_window_t window, xcb_atom_t property) const {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
        nullptr);
    if (!reply || reply->type == XCB_ATOM_NONE) {
        std::free(reply);
        return std::nullopt;
    }
    Property result;
    result.type = reply->type;
    result.format = reply->format;
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
    result.bytes.assign(data, data + xcb_get_property_value_length(reply)); // bytes
    std::free(reply);
    return result;
}

void Peer::setProperty32(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                         const std::vector<std::uint32_t>& items) const {
    std::free(xcb_request_check(connection_,
                                xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, window, property, type,
                                                            32, static_cast<std::uint32_t>(items.size()),
                                                            items.data())));
}

xcb_get_window_attributes_reply_t Peer::attributes(xcb_window_t window) const {
    auto* reply =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    if (!reply) throw std::runtime_error("no such window");
    const xcb_get_window_attributes_reply_t copy = *reply;
    std::free(reply);
    return copy;
}

std::optional<std::vector<std::uint8_t>> Peer::waitForEvent(std::uint8_t type) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const bool match = (event->response_type & 0x7F) == type;
            std::vector<std::uint8_t> bytes;
            if (match) {
                const auto* raw = reinterpret_cast<const std::uint8_t*>(event);
                bytes.assign(raw, raw + 32);
            }
            std::free(event);
            if (match) return bytes;
        }
        pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return std::nullopt;
}

void announceDesktopAtoms(const Peer& peer) {
    for (const char* name : {"WM_CHANGE_STATE", "WM_DELETE_WINDOW", "_NET_WM_WINDOW_OPACITY", "CLIPBOARD", "TARGETS",
                             "UTF8_STRING", "TEXT", "text/plain;charset=utf-8", "text/plain"}) {
        peer.atom(name);
    }
}

X11Session::X11Session(const std::string& display) : env_("DISPLAY", display.c_str()) {
    x11::init();
}

X11Session::~X11Session() {
    x11::shutdown();
}

} // namespace x11_test
