// A telemetry client in a process of its own, for the crash tests: it queues guest events, delivers
// them, or kills itself with SIGKILL at a named point.
//   telemetry_crash_writer ORIGIN STATE_ROOT record COUNT | deliver | kill-mid-save COUNT |
//                          kill-after-post | kill-mid-drain | kill-mid-erasure
// "record" also spools three native client events of its own session.

#include "tovarin/player_core/TelemetryClient.h"

#include "os/AtomicFile.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace tovarin::player_core;
namespace fs = std::filesystem;

namespace {

bool snapshotsRemain(const fs::path& root) {
    std::error_code error;
    for (fs::directory_iterator it(root / "telemetry", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find("queue-") != std::string::npos || name.find("native-events.jsonl") != std::string::npos)
            return true;
    }
    return false;
}

void recordEvents(TelemetryClient& client, int count) {
    for (int i = 0; i < count; ++i) {
        TelemetryEvent event;
        event.type = TelemetryEventType::InstallCompleted;
        event.gameId = "crash-game";
        event.version = std::to_string(i);
        client.record(std::move(event));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string point = argv[3];
    const int count = argc > 4 ? std::atoi(argv[4]) : 0;
    const fs::path root = argv[2];
    if (point == "kill-mid-erasure") {
        // The account deletion's first step, then death before any file is removed.
        if (!markTelemetryErasurePending(root)) return 4;
        std::raise(SIGKILL);
    }
    TelemetryClient::Options options;
    options.origin = argv[1];
    options.stateRoot = root;
    options.sessionFile = root / "console-session.json";
    options.platform = "linux";
    options.flushInterval = 3600000;
    options.requestTimeout = 20000;
    options.initialSession = [] { return CloudSessionRead{}; };
    if (point == "kill-mid-save") {
        options.stateFileWriter = [](const fs::path& path, std::string_view text) {
            // Half a replacement on disk, as the atomic writer leaves it when the process dies.
            const fs::path temporary = path.string() + ".tmp-1-1";
            if (std::FILE* file = std::fopen(temporary.c_str(), "wb")) {
                std::fwrite(text.data(), 1, text.size() / 2, file);
                std::fclose(file);
            }
            std::raise(SIGKILL);
            return false;
        };
    }
    if (point == "kill-mid-drain") {
        options.stateFileWriter = [](const fs::path& path, std::string_view text) {
            // The spool is already aside; its events die with the process before they are saved
            // (the first save that holds them; the run's own launch may be saved before).
            if (path.filename().string().rfind("client-events-queue-", 0) == 0 &&
                text.find("runtime_failure") != std::string_view::npos)
                std::raise(SIGKILL);
            return static_cast<bool>(os::writePrivateTextFileDurably(path, text));
        };
    }
    if (point == "kill-after-post") {
        options.postGuestBatch = [](const std::string& origin, const std::string& body, std::int64_t timeout,
                                    std::stop_token stop) {
            (void)postGuestTelemetryBatch(origin, body, timeout, std::move(stop));
            std::raise(SIGKILL); // the cloud has the batch; the queue never hears of it
            return TelemetryPostResult{};
        };
    }
    TelemetryClient client(std::move(options));
    if (point == "record" || point == "kill-mid-save") {
        recordEvents(client, count);
        client.shutdown();
        // After the client is gone, so that the spool is left for the next run to drain.
        for (int i = 0; point == "record" && i < 3; ++i) {
            ClientEventRecord native;
            native.type = ClientEventType::runtimeFailure;
            native.reason = "watchdog";
            native.supportCode = "0000000" + std::to_string(i);
            if (!persistNativeClientEvent(root, native, "0b7a9c1e-2f4d-4a6b-8c3d-5e6f7a8b9c0d", "linux", "1.0")) return 6;
        }
        return 0;
    }
    client.requestFlush();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!snapshotsRemain(root) && client.queuedEventCount() == 0 && client.queuedClientEventCount() == 0) {
            client.shutdown();
            return snapshotsRemain(root) ? 5 : 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 3;
}
