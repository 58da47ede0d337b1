#pragma once

// A PulseAudio daemon of the test's own, with a float 48 kHz null sink as its only output and 48 kHz
// as its default rate, and a recorder of the sink's monitor. The process environment points every
// client at it while it lives.

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tovarin::audio_test {

template <typename F>
bool waitFor(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline pid_t spawn(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline int run(const std::vector<std::string>& args) {
    const pid_t pid = spawn(args);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PulseAudioServer {
public:
    // The sink never rewinds. When a client's stream runs dry and then refills, PulseAudio rewinds
    // the sink to replace the silence it rendered ahead with the new data; the monitor has already
    // passed that silence on to its recorder and cannot take it back, so it drops the replacing
    // frames instead, and the recording would skip frames the sink itself plays. Without rewinds
    // the monitor holds exactly what the sink played: silence where the stream ran dry, then the
    // stream's next frame.
    static constexpr const char* kSink =
        "module-null-sink sink_name=tovarin_sink rate=48000 channels=2 format=float32le norewinds=1";
    // The same sink as `pactl load-module` arguments, to load it again after a test unloads it.
    static std::vector<std::string> loadSinkCommand() {
        return {"pactl", "load-module", "module-null-sink", "sink_name=tovarin_sink", "rate=48000", "channels=2",
                "format=float32le", "norewinds=1"};
    }

    // Empty error() when the daemon answers.
    PulseAudioServer() {
        char pattern[] = "/tmp/tovarin-pulse-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error_ = "no temporary directory";
            return;
        }
        dir_ = pattern;
        for (const char* name : {"PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR", "HOME"}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
            setenv(name, dir_.c_str(), 1);
        }
        setenv("PULSE_STATE_PATH", (dir_ + "/state").c_str(), 1);
        // Daemons of tests running side by side would meet on a session bus, where a second one
        // counts as already running and exits.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        // Clients that follow the server's rate (browsers do) get the sink's.
        std::filesystem::create_directories(dir_ + "/.config/pulse");
        std::ofstream(dir_ + "/.config/pulse/daemon.conf") << "default-sample-rate = 48000\n";
        daemon_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                         "--use-pid-file=no",
                         "--load=module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1",
                         "--load=" + std::string(kSink)});
        if (daemon_ <= 0) {
            error_ = "pulseaudio could not be started";
        } else if (!waitFor([] { return run({"pactl", "info"}) == 0; })) {
            error_ = "pulseaudio did not answer within 20 s";
        }
    }
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;
    ~PulseAudioServer() {
        stopRecording();
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        for (const Saved& s : saved_) {
            if (s.present) {
                setenv(s.name, s.value.c_str(), 1);
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    [[nodiscard]] const std::string& error() const { return error_; }
    [[nodiscard]] const std::string& directory() const { return dir_; }

    // Records the sink's monitor as interleaved stereo float32 at 48 kHz into `capture`.
    bool startRecording(const std::string& capture) {
        recorder_ = spawn({"parec", "--device=tovarin_sink.monitor", "--format=float32le", "--rate=48000",
                           "--channels=2", "--latency-msec=20"},
                          capture);
        return recorder_ > 0;
    }
    void stopRecording() {
        if (recorder_ > 0) {
            kill(recorder_, SIGKILL);
            waitpid(recorder_, nullptr, 0);
            recorder_ = -1;
        }
    }

private:
    struct Saved {
        const char* name;
        bool present;
        std::string value;
    };
    std::string dir_;
    std::string error_;
    std::vector<Saved> saved_;
    pid_t daemon_ = -1;
    pid_t recorder_ = -1;
};

} // namespace tovarin::audio_test
