#pragma once

// The over-the-air bundle fetcher as the player's supervisor uses it: queues installs, cancels and
// uninstalls of delivered games, and pauses its transfers while the system sleeps. Thread-safe.
//
// FIXME: Only the interface exists; no fetcher is built, so delivery is off in every player.

#include <functional>
#include <string>

namespace tovarin::ota_delivery {

// What became of an install request. A request the fetcher does not take is answered as such,
// never dropped without notice.
enum class InstallQueueAnswer : int {
    Queued = 0,
    AlreadyQueued = 1, // queued or running already
    NotStableId = 2,
    QueueFull = 3,
    Stopping = 4,
};

class BundleFetcher {
public:
    virtual ~BundleFetcher() = default;

    virtual InstallQueueAnswer requestInstall(std::string gameId) = 0;
    // 0 removed from the queue, 1 the running transfer was told to stop, 2 already installing,
    // 4 neither queued nor running (or stopping, or the delivered launcher's id).
    virtual int cancelInstall(const std::string& gameId) = 0;
    // 0 removal queued, 1 the delivered launcher's id, 2 a download or install is pending,
    // 3 not installed, 4 stopping or the installed records cannot be changed.
    virtual int requestUninstall(const std::string& gameId) = 0;

    virtual void pauseTransfers() {}
    virtual void resumeTransfers() {}
    virtual void pauseArtTransfers() {}
    virtual void resumeArtTransfers() {}
    virtual void resumePendingDownloads() {}
    [[nodiscard]] virtual bool hasActiveDownloads() const { return false; }
    virtual void setCompletionHandler(std::function<void()>) {}
    virtual void shutdown() {}
};

} // namespace tovarin::ota_delivery
