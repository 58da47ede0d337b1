#pragma once

// The Steam on-screen text entry, handed out as leases so that one owner at a time has a request
// in flight in the whole process. The backend is driven only from the service's pump, once a frame
// on the main thread; lease calls may come from any thread.

#include "tovarin/steamworks/SteamSession.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tovarin::steamworks {

// The number of Unicode scalar values of well-formed UTF-8 text of at most 16384 bytes and no NUL;
// nothing for any other text.
[[nodiscard]] std::optional<std::size_t> scalars(const std::string& text);

class TextEntryLease {
public:
    struct State;

    // An empty lease owns nothing: its requests answer "cancelled".
    TextEntryLease() = default;
    TextEntryLease(std::shared_ptr<State> state, std::uint64_t id);
    virtual ~TextEntryLease();
    TextEntryLease(const TextEntryLease&) = delete;
    TextEntryLease& operator=(const TextEntryLease&) = delete;

    [[nodiscard]] virtual TextEntryResult begin(TextEntryRequest request);
    [[nodiscard]] virtual TextEntryResult poll(std::uint64_t requestId);
    virtual void cancel(std::uint64_t requestId);
    // Ends the lease; its active request ends as "cancelled". Idempotent.
    virtual void close();
    // While the gate reads false the lease's owner counts as revoked.
    void setGate(std::shared_ptr<std::atomic<bool>> gate);

    [[nodiscard]] std::uint64_t id() const { return id_; }

private:
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
};

struct TextEntryLease::State {
    struct Owner {
        std::shared_ptr<std::atomic<bool>> gate;
    };
    struct Active {
        std::uint64_t leaseId = 0;
        std::uint64_t requestId = 0;
        TextEntryRequest request;
        std::int32_t maxChars = 0;
        TextEntryResult result;
        bool shown = false;
        bool dismissRequested = false;
        bool dismissed = false;
    };

    std::mutex mutex;
    std::unique_ptr<TextEntryBackend> backend;
    bool open = true;
    bool available = false;
    std::unordered_map<std::uint64_t, Owner> owners;
    std::optional<Active> active;

    // With the mutex held.
    [[nodiscard]] bool ownerPasses(std::uint64_t leaseId) const;
    void cancel(const char* reason);
};

class TextEntryService {
public:
    explicit TextEntryService(std::unique_ptr<TextEntryBackend> backend);
    ~TextEntryService();
    TextEntryService(const TextEntryService&) = delete;
    TextEntryService& operator=(const TextEntryService&) = delete;

    [[nodiscard]] std::shared_ptr<TextEntryLease> lease();
    // Shows an accepted request, takes a cancelled one down and collects the backend's answer.
    void pump();

private:
    std::shared_ptr<TextEntryLease::State> state_;
};

} // namespace tovarin::steamworks
