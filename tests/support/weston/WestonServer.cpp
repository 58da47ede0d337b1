/*
 * Runs weston and its screenshot client as child processes that share a temporary runtime
 * directory. The constructor starts the server and polls until it is ready, has exited or 15
 * seconds have passed; a positive pid_ afterwards means success, otherwise error_ says why. Each
 * screenshot starts a fresh client, waits for it and decodes the PNG it leaves. The destructor
 * ends the server before deleting the directory that holds its socket and logs.
 */
#include "WestonServer.h"

#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tovarin::test {
namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts `argv` with `environment` added, output to `log`; the child dies with the test process.
int spawn(const std::vector<std::string>& argv, const fs::path& log, const std::vector<std::string>& environment,
          const fs::path& cwd) {
    const pid_t pid = ::fork();
    // The parent leaves here with the child's pid, or -1 when fork failed, so callers must check
    // the sign.
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    // putenv keeps the pointer rather than a copy; the strings outlive it because the child never
    // returns from this function.
    for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
    if (FILE* out = std::freopen(log.c_str(), "w", stdout)) {
        ::dup2(::fileno(out), STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers inherited from
    // the test process.
    _exit(127);
}

} // namespace

std::size_t WestonScreenshot::count(std::uint32_t colour) const {
    return static_cast<std::size_t>(std::count(rgb.begin(), rgb.end(), colour));
}

WestonServer::WestonServer(const WestonOptions& options) {
    char pattern[] = "/tmp/tovarin-weston-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error_ = "cannot make a runtime directory";
        return;
    }
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0700);
    pid_ = spawn({"weston", "--backend=headless-backend.so", "--use-pixman", "--socket=" + socket_,
                  "--idle-time=0", "--no-config", "--debug", "--width=" + std::to_string(options.width),
                  "--height=" + std::to_string(options.height), "--scale=" + std::to_string(options.scale)},
                 fs::path(dir_) / "weston.log", {"XDG_RUNTIME_DIR=" + dir_}, {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        // The shell client is up once weston logs that it launched it; the socket exists before.
        if (fs::exists(fs::path(dir_) / socket_) &&
            readFile(fs::path(dir_) / "weston.log").find("weston-desktop-shell") != std::string::npos) {
            return;
        }
        int status = 0;
        // WNOHANG returns 0 while the server lives. Once its pid comes back it is already reaped,
        // so pid_ is cleared to keep the code below from signalling a number that may be reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error_ = "weston did not start: " + readFile(fs::path(dir_) / "weston.log");
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

WestonServer::~WestonServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

void WestonServer::exportEnvironment() const {
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
}

std::optional<WestonScreenshot> WestonServer::screenshot() const {
    const fs::path shots = fs::path(dir_) / "shots";
    std::error_code ignored;
    // Emptied before each run, so a PNG found below cannot come from an earlier call.
    fs::remove_all(shots, ignored);
    fs::create_directories(shots, ignored);
    const int pid = spawn({"weston-screenshooter"}, fs::path(dir_) / "screenshooter.log",
                          {"XDG_RUNTIME_DIR=" + dir_, "WAYLAND_DISPLAY=" + socket_}, shots);
    int status = 0;
    // A client that could not be executed ends with 127 and so gives no screenshot, like any other
    // non-zero status or death by signal.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    for (const auto& entry : fs::directory_iterator(shots, ignored)) {
        if (entry.path().extension() != ".png") continue;
        int width = 0, height = 0, channels = 0;
        // The final 3 makes stb_image deliver three bytes per pixel whatever the file holds, which
        // the i * 3 indexing relies on.
        stbi_uc* pixels = stbi_load(entry.path().c_str(), &width, &height, &channels, 3);
        if (!pixels) return std::nullopt;
        WestonScreenshot shot;
        shot.width = width;
        shot.height = height;
        shot.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (std::size_t i = 0; i < shot.rgb.size(); ++i) {
            // Red goes highest: bytes 0x12, 0x34, 0x56 become 0x123456.
            shot.rgb[i] = (std::uint32_t{pixels[i * 3]} << 16) | (std::uint32_t{pixels[i * 3 + 1]} << 8) |
                          pixels[i * 3 + 2];
        }
        stbi_image_free(pixels);
        return shot;
    }
    return std::nullopt;
}

} // namespace tovarin::test
