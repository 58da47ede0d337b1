#pragma once

// One private Xvfb (1280x720, RandR) for the whole test process, since the tests move the
// server-wide pointer; the window layer is opened on it and a second client watches.

#include "os/Window.h"
#include "x11/X11TestSupport.h"

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <vector>

namespace edges_test {

struct Display {
    x11_test::ServerProcess server;
    x11_test::Peer* peer = nullptr;
    x11_test::X11Session* session = nullptr;
};

// Started on first use; null with the reason in `error` when no server could start.
Display* display(std::string* error = nullptr);

// A mapped window; without a window manager maps and moves take effect at once.
os::Window mappedWindow(glm::ivec2 position, glm::ivec2 extent);

// Waits until the server has handled everything sent so far, then runs the window layer's poll.
void settle();

// Collects the messages of the default logger for the scope.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> messages() const;
    [[nodiscard]] std::size_t count(const std::string& message) const;

private:
    std::shared_ptr<std::vector<std::string>> lines_;
    std::shared_ptr<spdlog::logger> previous_;
};

} // namespace edges_test
