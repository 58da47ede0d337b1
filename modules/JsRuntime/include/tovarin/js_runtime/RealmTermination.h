#pragma once

// Terminating a realm for good, from its owner thread or any other thread.

#include "tovarin/js_runtime/Diagnostic.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tovarin::js_runtime {

namespace detail {

struct RuntimeServices;

// Shared between a realm and every termination port on it.
struct RealmTerminationState {
    std::mutex mutex;
    // Written under the mutex (or by the guard's exchange); read without it by the checks.
    std::atomic<bool> requested{false};
    std::function<void()> engineTerminationHook; // empty once the realm closed its engine
    std::shared_ptr<const RuntimeServices> services;
    std::uint64_t realmId = 0;
    std::string realmName;
};

class RealmExecutionTerminated : public std::logic_error {
public:
    RealmExecutionTerminated() : std::logic_error("Realm execution has terminated") {}
};

} // namespace detail

// Why a realm is terminated; becomes the termination diagnostic.
struct RealmTerminationCause {
    std::string_view message; // empty: "Realm execution terminated"
    std::string_view cause;
    std::string_view moduleName;
    DiagnosticSeverity severity = DiagnosticSeverity::Error;
};

// Copyable, any thread. An unbound port is never open and terminates nothing.
class RealmTerminationPort {
public:
    RealmTerminationPort() = default;
    explicit RealmTerminationPort(std::shared_ptr<detail::RealmTerminationState> state);

    [[nodiscard]] bool open() const noexcept;
    // True when this call terminated the realm; the diagnostic goes straight to the runtime's sink
    // on the calling thread.
    bool request(RealmTerminationCause cause) const;

private:
    std::shared_ptr<detail::RealmTerminationState> state_;
};

} // namespace tovarin::js_runtime
