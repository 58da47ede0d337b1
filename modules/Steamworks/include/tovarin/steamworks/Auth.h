#pragma once

// Steam web-interface authentication tickets for sign-in. Callers block in acquire() on worker
// threads; everything that touches the backend runs in pump(), once a frame on the main thread.
// One request is in flight at a time.

#include "tovarin/steamworks/SteamSession.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovarin::steamworks {

struct AuthTicket {
    std::string status = "failed"; // "issued", "failed", "cancelled" or "unavailable"
    std::string reason;            // empty when issued
    std::string ticket;            // lowercase hexadecimal, only when issued
    std::uint64_t handle = 0;      // for release(), only when issued
    std::uint64_t steamId = 0;     // as the backend reported it at dispatch
};

class AuthService {
public:
    struct State;

    // The backend may be null and must outlive shutdown().
    explicit AuthService(AuthBackend* backend);
    ~AuthService();
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    // Never on the thread that pumps: nothing else would send the request.
    [[nodiscard]] AuthTicket acquire(std::string_view identity, std::stop_token stop, std::chrono::nanoseconds timeout);
    // The Steam ticket is cancelled during the next pump; unknown handles are ignored.
    void release(std::uint64_t handle);
    void pump();
    // Ends the service for good and cancels every ticket it holds.
    void shutdown();

    [[nodiscard]] bool busy() const;
    [[nodiscard]] bool available() const;
    [[nodiscard]] bool loggedOn() const;
    [[nodiscard]] std::uint64_t steamId() const;
    [[nodiscard]] std::string personaName() const;

private:
    std::shared_ptr<State> state_;
};

struct AuthService::State {
    struct Job {
        std::string identity;
        std::stop_token stop;
        std::uint64_t ticketHandle = 0;
        bool dispatched = false;
        bool done = false;
        bool cancelled = false;
        bool abandoned = false;
        AuthTicket result;
    };
    struct Owned {
        enum class Phase : std::uint32_t { Awaiting = 0, Issued = 1 };
        Phase phase = Phase::Awaiting;
        std::uint64_t handle = 0; // the service handle once issued
    };

    mutable std::mutex mutex;
    std::condition_variable_any condition;
    AuthBackend* backend = nullptr;
    bool stopped = false;
    std::shared_ptr<Job> pending;
    std::unordered_map<std::uint64_t, Owned> owned;       // by Steam handle
    std::unordered_map<std::uint64_t, std::uint64_t> handles; // service handle to Steam handle
    std::vector<std::uint64_t> retired;
    std::uint64_t nextHandle = 0;
    std::atomic<bool> available{false};
    std::atomic<bool> loggedOn{false};
    std::atomic<std::uint64_t> steamId{0};
    std::string personaName;
};

// Two lowercase hexadecimal digits per byte.
[[nodiscard]] std::string hexOf(const std::vector<std::uint8_t>& bytes);

} // namespace tovarin::steamworks
