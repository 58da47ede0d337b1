#pragma once

// Where the operation telemetry's figures come from: a charge around each script-callable
// function of the package (its self time, nested operations excluded), work scopes around the
// engine calls inside it, pauses around calls back into script, and the world-step scope behind
// the process totals. With the telemetry off no charge is ever opened and a work scope costs one
// thread-local test. Charges and work scopes are per thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace JPH {
class PhysicsSystem;
}

namespace tovarin::jolt_binding {

class ScopedOperationCharge {
public:
    explicit ScopedOperationCharge(const std::string* operation) noexcept;
    ~ScopedOperationCharge();
    ScopedOperationCharge(const ScopedOperationCharge&) = delete;
    ScopedOperationCharge& operator=(const ScopedOperationCharge&) = delete;

private:
    friend class ScopedJoltWork;
    const std::string* m_operation;
    ScopedOperationCharge* m_previous;
    std::uint64_t m_children = 0;
    std::uint64_t m_work = 0;
    std::int64_t m_start = 0;
};

class ScopedJoltWork {
public:
    ScopedJoltWork() noexcept;
    ~ScopedJoltWork();
    ScopedJoltWork(const ScopedJoltWork&) = delete;
    ScopedJoltWork& operator=(const ScopedJoltWork&) = delete;

private:
    friend class ScopedJoltWorkPause;
    ScopedOperationCharge* m_charge;
    ScopedJoltWork* m_previous = nullptr;
    std::uint64_t m_paused = 0;
    std::int64_t m_start = 0;
};

class ScopedJoltWorkPause {
public:
    ScopedJoltWorkPause() noexcept;
    ~ScopedJoltWorkPause();
    ScopedJoltWorkPause(const ScopedJoltWorkPause&) = delete;
    ScopedJoltWorkPause& operator=(const ScopedJoltWorkPause&) = delete;

private:
    ScopedJoltWork* m_work;
    std::int64_t m_start = 0;
};

// Counts one world step of `system` (may be null) in the process totals.
class ScopedWorldStep {
public:
    explicit ScopedWorldStep(const JPH::PhysicsSystem* system) noexcept;
    ~ScopedWorldStep();
    ScopedWorldStep(const ScopedWorldStep&) = delete;
    ScopedWorldStep& operator=(const ScopedWorldStep&) = delete;

private:
    const JPH::PhysicsSystem* m_system;
    std::int64_t m_start;
};

// `callable` unchanged while the telemetry is off; otherwise one that runs it inside a charge on
// `operation`.
template <typename Callable> Callable wrapForOperationTelemetry(std::string operation, Callable callable);

namespace detail {
[[nodiscard]] bool operationChargesEnabled() noexcept;
// For tests: charges are opened whatever the environment says.
void forceOperationCharges(bool on) noexcept;
} // namespace detail

template <typename Callable> Callable wrapForOperationTelemetry(std::string operation, Callable callable) {
    if (!detail::operationChargesEnabled())
        return callable;
    return [name = std::make_shared<const std::string>(std::move(operation)),
            inner = std::move(callable)](const auto&... arguments) {
        const ScopedOperationCharge charge(name.get());
        return inner(arguments...);
    };
}

} // namespace tovarin::jolt_binding
