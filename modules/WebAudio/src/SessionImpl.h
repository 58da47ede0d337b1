#pragma once

// The session's private state, shared by the session's source files.

#include "tovarin/web_audio/WebAudioSession.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovarin::web_audio {

struct NodeRecord {
    std::uint64_t handle = 0;
    bool source = false;
    bool started = false;
    bool ended = false;
    bool disposed = false;
};

struct PendingDecode {
    std::uint64_t reservedBytes = 0;
    std::uint64_t epoch = 0;
};

struct DecodeRequest {
    std::uint64_t id = 0;
    std::uint64_t epoch = 0;
    std::vector<std::byte> bytes;
};

struct DecodeWorkerResult {
    std::uint64_t id = 0;
    std::uint64_t epoch = 0;
    std::optional<audio::web::DecodedAudio> audio;
    std::optional<audio::web::DecodeError> error;
    bool hostFault = false;
};

// A few decode threads per context, started as requests find none idle: requests start oldest
// first, and a long decode no longer holds back the ones behind it.
class DecodeQueue {
public:
    DecodeQueue(std::shared_ptr<audio::web::AudioBudget> budget, WebAudioDecoder decoder, std::function<void()> wake,
                double targetRate);
    ~DecodeQueue();
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;

    // Throws std::runtime_error "The audio decoder is closed" once stopped.
    void submit(DecodeRequest request);
    std::vector<DecodeWorkerResult> takeResults();
    void stop() noexcept;

private:
    void run();

    std::shared_ptr<audio::web::AudioBudget> budget_;
    WebAudioDecoder decoder_;
    std::function<void()> wake_;
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<DecodeRequest> requests_;
    std::deque<DecodeWorkerResult> results_;
    bool closed_ = false;
    std::size_t idle_ = 0;
    std::vector<std::thread> threads_;
};

struct WebAudioSession::Impl {
    explicit Impl(WebAudioSessionOptions o) : options(std::move(o)) {
        if (!options.idSpace) {
            options.idSpace = std::make_shared<WebAudioIdSpace>();
        }
    }

    WebAudioSessionOptions options;
    bool active = true;
    bool contextCreated = false;
    audio::web::OfflineAudioWebBackend* offlineBackend = nullptr;
    std::uint32_t offlineLength = 0;
    bool offlineStarted = false;
    std::unique_ptr<audio::web::AudioWebCore> core;
    std::unique_ptr<DecodeQueue> decodeQueue;
    std::uint64_t contextEpoch = 1;
    std::unordered_map<GuestId, NodeRecord> nodes;
    std::unordered_map<std::uint64_t, GuestId> handleToGuest;
    std::unordered_map<GuestId, std::uint64_t> buffers;
    std::map<std::uint64_t, PendingDecode> pendingDecodes;
    std::map<std::pair<GuestId, std::uint32_t>, std::uint64_t> channelViews;
    std::vector<WebAudioDecodeCompletion> decodeCompletions;
    std::array<audio::web::EndedEvent, 64> endedScratch{};
    std::array<std::uint64_t, 64> retiredScratch{};

    WebAudioResult<audio::web::AudioWebCore*> requireCore();
    WebAudioResult<GuestId> mintId();
    [[nodiscard]] WebAudioResult<std::uint64_t> requireBuffer(GuestId id) const;
    WebAudioResult<NodeRecord*> requireNode(GuestId id, bool source);
    WebAudioResult<NodeRecord*> liveNode(GuestId id);
    WebAudioResult<GuestId> trackNode(std::uint64_t handle, bool source, std::optional<GuestId> requestedId);
    WebAudioResult<GuestId> created(const audio::web::Result<std::uint64_t>& handle, bool source,
                                    std::optional<GuestId> requestedId);
    void eraseNode(GuestId id);
    void closeContext() noexcept;
};

} // namespace tovarin::web_audio
