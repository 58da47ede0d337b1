#pragma once

// A private dbus-daemon configured as a system bus, owned by the test: for tests of what listens on
// the system bus without touching the machine's own.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

extern char** environ;

namespace os::test {

class PrivateSystemBus {
public:
    PrivateSystemBus() {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "tovarin-bus-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        dir_ = pattern;
        const fs::path config = dir_ / "system.conf";
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" << (dir_ / "system_bus_socket").string()
                              << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The daemon's own complaints (it may not raise its descriptor limit) go to a log beside it.
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const std::string configArg = "--config-file=" + config.string();
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                        const_cast<char*>("--print-address"), nullptr};
        const int spawned = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            daemon_ = -1;
            ::close(out[0]);
            return;
        }
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
        ::close(out[0]);
    }

    ~PrivateSystemBus() {
        stop();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Empty when the daemon did not start.
    [[nodiscard]] const std::string& address() const { return address_; }

    // Ends the daemon, as a bus that goes away under its clients.
    void stop() {
        if (daemon_ <= 0) return;
        ::kill(daemon_, SIGTERM);
        ::waitpid(daemon_, nullptr, 0);
        daemon_ = -1;
    }

private:
    std::filesystem::path dir_;
    pid_t daemon_ = -1;
    std::string address_;
};

} // namespace os::test
