#include "tovarin/steamworks/Auth.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

// Each line carries the function that wrote it; debug lines are kept in every build.
#define AUTH_LOG(level, ...) SPDLOG_LOGGER_CALL(spdlog::default_logger_raw(), level, __VA_ARGS__)

namespace tovarin::steamworks {
namespace {

using State = AuthService::State;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kLongestWait{86400};

AuthTicket outcome(const char* status, std::string reason) {
    AuthTicket ticket;
    ticket.status = status;
    ticket.reason = std::move(reason);
    return ticket;
}

// Forgets a Steam handle; the backend cancels it at the end of the pump.
void retire(State& state, std::uint64_t steamHandle) {
    const auto entry = state.owned.find(steamHandle);
    if (entry == state.owned.end()) {
        return;
    }
    if (entry->second.handle != 0) {
        state.handles.erase(entry->second.handle);
    }
    state.owned.erase(entry);
    state.retired.push_back(steamHandle);
    AUTH_LOG(spdlog::level::info, "steam auth | cancel handle={}", steamHandle);
}

void finish(State& state, State::Job& job, AuthTicket result) {
    job.result = std::move(result);
    job.done = true;
    state.condition.notify_all();
}

void dispatchPending(State& state, bool loggedOn) {
    const std::shared_ptr<State::Job> job = state.pending;
    if (!job || job->dispatched || job->done) {
        return;
    }
    const auto fail = [&](const char* status, const char* reason) {
        if (std::string_view(reason) != "stopped") {
            AUTH_LOG(spdlog::level::warn, "steam auth | failed reason={}", reason);
        }
        finish(state, *job, outcome(status, reason));
        state.pending.reset();
    };
    if (job->cancelled || job->abandoned || job->stop.stop_requested()) {
        fail("cancelled", "stopped");
        return;
    }
    if (!loggedOn) {
        fail("failed", "logged_out");
        return;
    }
    const std::uint64_t steamHandle = state.backend->requestWebApiTicket(job->identity);
    if (steamHandle == 0) {
        fail("failed", "invalid_handle");
        return;
    }
    state.owned[steamHandle] = State::Owned{};
    job->ticketHandle = steamHandle;
    job->result.steamId = state.backend->steamId();
    job->dispatched = true;
    AUTH_LOG(spdlog::level::debug, "steam auth | dispatched handle={} steam_id={}", steamHandle, job->result.steamId);
}

void completePending(State& state, State::Owned& owned, AuthBackend::Event& event) {
    const std::shared_ptr<State::Job> job = state.pending;
    if (!job || job->abandoned) {
        retire(state, event.handle);
        state.pending.reset();
        return;
    }
    std::string reason;
    if (event.malformed) {
        reason = "malformed_callback";
    } else if (event.result != 1) {
        reason = "sdk_error:" + std::to_string(event.result);
    } else if (event.ticket.empty() || event.ticket.size() > kWebApiTicketCapacity) {
        reason = "malformed_callback";
    }
    if (reason.empty()) {
        const std::uint64_t serviceHandle = ++state.nextHandle;
        owned.handle = serviceHandle;
        owned.phase = State::Owned::Phase::Issued;
        state.handles[serviceHandle] = event.handle;
        AuthTicket result = job->result;
        result.status = "issued";
        result.reason.clear();
        result.ticket = hexOf(event.ticket);
        result.handle = serviceHandle;
        AUTH_LOG(spdlog::level::info, "steam auth | issued handle={} bytes={}", event.handle, event.ticket.size());
        finish(state, *job, std::move(result));
        return;
    }
    retire(state, event.handle);
    AUTH_LOG(spdlog::level::warn, "steam auth | failed reason={} handle={} bytes={}", reason, event.handle, event.ticket.size());
    finish(state, *job, outcome("failed", reason));
    state.pending.reset();
}

void consumeCallbacks(State& state) {
    for (AuthBackend::Event& event : state.backend->pumpAuth()) {
        auto entry = state.owned.find(event.handle);
        const std::shared_ptr<State::Job>& job = state.pending;
        if (entry == state.owned.end() && event.handle == 0 && event.malformed && job && job->dispatched &&
            !job->done) {
            // A callback too short to name its ticket answers the one request in flight.
            event.handle = job->ticketHandle;
            entry = state.owned.find(event.handle);
        }
        if (entry != state.owned.end() && entry->second.phase == State::Owned::Phase::Awaiting) {
            completePending(state, entry->second, event);
        } else {
            AUTH_LOG(spdlog::level::debug, "steam auth | ignored callback handle={} malformed={}", event.handle, event.malformed);
        }
    }
}

} // namespace

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

AuthService::AuthService(AuthBackend* backend) : state_(std::make_shared<State>()) {
    state_->backend = backend;
    if (backend != nullptr && backend->authAvailable()) {
        state_->available = true;
        state_->loggedOn = backend->loggedOn();
        state_->steamId = backend->steamId();
        state_->personaName = backend->personaName();
    }
}

AuthService::~AuthService() { shutdown(); }

AuthTicket AuthService::acquire(std::string_view identity, std::stop_token stop, std::chrono::nanoseconds timeout) {
    const Clock::time_point deadline =
        Clock::now() + std::clamp<std::chrono::nanoseconds>(timeout, std::chrono::nanoseconds::zero(), kLongestWait);
    auto job = std::make_shared<State::Job>();
    job->identity = std::string(identity);
    job->stop = stop;
    const std::shared_ptr<State> state = state_;
    const std::stop_callback onStop(stop, [state, job] {
        const std::lock_guard lock(state->mutex);
        job->cancelled = true;
        state->condition.notify_all();
    });

    std::unique_lock lock(state->mutex);
    if (state->stopped) {
        return outcome("unavailable", "shutdown");
    }
    if (!state->available) {
        return outcome("unavailable", "unavailable");
    }
    if (!state->loggedOn) {
        return outcome("failed", "logged_out");
    }
    if (state->pending) {
        return outcome("failed", "busy");
    }
    if (job->cancelled || stop.stop_requested()) {
        return outcome("cancelled", "stopped");
    }
    state->pending = job;
    AUTH_LOG(spdlog::level::info, "steam auth | request identity={}", job->identity);

    const auto settled = [&] {
        AuthTicket result = job->result;
        if (state->pending == job) {
            state->pending.reset();
        }
        return result;
    };
    for (;;) {
        if (job->done) {
            return settled();
        }
        if (job->cancelled || state->stopped) {
            break;
        }
        state->condition.wait_until(lock, deadline);
        if (Clock::now() < deadline) {
            continue;
        }
        if (job->done) {
            return settled();
        }
        break;
    }
    job->abandoned = true;
    AuthTicket result = job->cancelled ? outcome("cancelled", "stopped")
                        : state->stopped ? outcome("failed", "shutdown")
                                         : outcome("failed", "timeout");
    if (!job->dispatched && state->pending == job) {
        state->pending.reset();
    }
    AUTH_LOG(spdlog::level::info, "steam auth | abandoned reason={} dispatched={}", result.reason, job->dispatched);
    return result;
}

void AuthService::release(std::uint64_t handle) {
    const std::lock_guard lock(state_->mutex);
    if (state_->stopped) {
        return;
    }
    const auto entry = state_->handles.find(handle);
    if (entry != state_->handles.end()) {
        retire(*state_, entry->second);
    }
}

void AuthService::pump() {
    const std::lock_guard lock(state_->mutex);
    State& state = *state_;
    if (state.backend == nullptr) {
        return;
    }
    const bool loggedOn = state.backend->loggedOn();
    state.loggedOn = loggedOn;
    consumeCallbacks(state);
    dispatchPending(state, loggedOn);
    if (state.pending && state.pending->abandoned && state.pending->dispatched && !state.pending->done) {
        retire(state, state.pending->ticketHandle);
        state.pending.reset();
    }
    for (const std::uint64_t steamHandle : state.retired) {
        state.backend->cancelTicket(steamHandle);
    }
    state.retired.clear();
}

void AuthService::shutdown() {
    const std::lock_guard lock(state_->mutex);
    State& state = *state_;
    if (state.stopped) {
        return;
    }
    state.stopped = true;
    if (state.pending) {
        state.pending->abandoned = true;
        finish(state, *state.pending, outcome("failed", "shutdown"));
        state.pending.reset();
    }
    AUTH_LOG(spdlog::level::info, "steam auth | shutdown owned={} queued={}", state.owned.size(), state.retired.size());
    if (state.backend != nullptr) {
        for (const auto& [steamHandle, owned] : state.owned) {
            state.backend->cancelTicket(steamHandle);
        }
        for (const std::uint64_t steamHandle : state.retired) {
            state.backend->cancelTicket(steamHandle);
        }
    }
    state.owned.clear();
    state.handles.clear();
    state.retired.clear();
    state.backend = nullptr;
    state.available = false;
    state.loggedOn = false;
    state.steamId = 0;
    state.personaName.clear();
    state.condition.notify_all();
}

bool AuthService::busy() const {
    const std::lock_guard lock(state_->mutex);
    return state_->pending != nullptr;
}

bool AuthService::available() const { return state_->available; }

bool AuthService::loggedOn() const { return state_->loggedOn; }

std::uint64_t AuthService::steamId() const { return state_->steamId; }

std::string AuthService::personaName() const {
    const std::lock_guard lock(state_->mutex);
    return state_->personaName;
}

} // namespace tovarin::steamworks
