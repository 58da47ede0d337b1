#pragma once

// A game's localStorage snapshot kept in memory and written to "local-storage.json" by a writer
// thread of its own: 250 ms after a burst of changes ends, at least every 2 s while changes keep
// coming, owner-only, durably and atomically. Any thread may update; `flush` waits for the write.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tovarin::game_host {

class WebStoragePersistence {
public:
    // Throws std::runtime_error ("storage file exceeds limit", "storage file is unreadable",
    // "invalid storage envelope") or the JSON parser's error for a bad file; no thread is started then.
    explicit WebStoragePersistence(std::filesystem::path directory);
    ~WebStoragePersistence();
    WebStoragePersistence(const WebStoragePersistence&) = delete;
    WebStoragePersistence& operator=(const WebStoragePersistence&) = delete;

    // A store over `directory` that never destroys a save it cannot read: the bad file is moved
    // aside (its new path is logged) and the store starts empty.
    [[nodiscard]] static std::unique_ptr<WebStoragePersistence> openKeepingBadSaves(const std::filesystem::path& directory);

    [[nodiscard]] std::string snapshot() const;
    void update(std::string text);
    // The page refused the saved snapshot: the save is moved aside as "local-storage.json.refused-"
    // and a timestamp (or, when it cannot be moved, kept in place while the store runs from memory)
    // and the store starts empty, so a refused save is never overwritten.
    void resetKeepingRefused();
    void flush();

private:
    void run();
    bool publish(const std::string& text);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string snapshot_ = "[]";
    std::uint64_t revision_ = 0;
    bool pending_ = false;
    bool dirty_ = false;
    bool flushRequested_ = false;
    bool stopRequested_ = false;
    std::chrono::steady_clock::time_point firstChangeAt_;
    std::chrono::steady_clock::time_point lastChangeAt_;
    std::thread writer_;
};

} // namespace tovarin::game_host
