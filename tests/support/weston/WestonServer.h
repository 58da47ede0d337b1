#pragma once

// A headless weston of the test's own: a private runtime directory (0700), the pixman renderer so
// that its output has pixels, and the screenshooter protocol for reading them back. Stopped with
// the object; a test process that dies takes it along.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::test {

struct WestonOptions {
    int width = 640;
    int height = 480;
    int scale = 1;
};

// The output's pixels as 0xRRGGBB values, row by row.
struct WestonScreenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;
    [[nodiscard]] std::size_t count(std::uint32_t colour) const;
};

class WestonServer {
public:
    explicit WestonServer(const WestonOptions& options = {});
    ~WestonServer();
    WestonServer(const WestonServer&) = delete;
    WestonServer& operator=(const WestonServer&) = delete;

    [[nodiscard]] bool running() const { return pid_ > 0; }
    [[nodiscard]] int pid() const { return pid_; }
    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] const std::string& runtimeDir() const { return dir_; }
    [[nodiscard]] const std::string& socket() const { return socket_; }
    // Sets XDG_RUNTIME_DIR and WAYLAND_DISPLAY of this process to the server's.
    void exportEnvironment() const;

    // Runs weston-screenshooter against the server and decodes the file it writes.
    [[nodiscard]] std::optional<WestonScreenshot> screenshot() const;

private:
    int pid_ = -1;
    std::string dir_;
    std::string socket_ = "tovarin-test-wayland";
    std::string error_;
};

} // namespace tovarin::test
