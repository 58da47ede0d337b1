#pragma once

// Where the operation telemetry's figures come from: a charge around each script-callable
// function of the package (its self time, nested operations excluded), work scopes around the
// engine calls inside it, pauses around calls back into script, and the world-step scope behind
// the process totals. With the telemetry off no charge is ever opened and a work scope costs one
// thread-local test. Charges and work scopes are per thread.

#include "tovarin/jolt_binding/ArenaHeap.h"
#include "tovarin/jolt_binding/OperationTelemetry.h"
#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/detail/NativeCallProbe.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace JPH {
class PhysicsSystem;
}

namespace tovarin::jolt_binding {

namespace detail {
void recordJoltTransition(void* context, std::uint64_t nanoseconds) noexcept;
}

class ScopedOperationCharge {
public:
    // Counts one call on `counter`; a null counter measures nothing.
    explicit ScopedOperationCharge(OperationCounter* counter) noexcept;
    ~ScopedOperationCharge();
    ScopedOperationCharge(const ScopedOperationCharge&) = delete;
    ScopedOperationCharge& operator=(const ScopedOperationCharge&) = delete;

private:
    friend class ScopedJoltWork;
    friend void detail::recordJoltTransition(void*, std::uint64_t) noexcept;
    OperationCounter* m_counter;
    ScopedOperationCharge* m_previous;
    std::uint64_t m_children = 0;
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
    // Counts the call without reading the world.
    void forget() noexcept { m_system = nullptr; }

private:
    const JPH::PhysicsSystem* m_system;
    std::int64_t m_start;
};

// `callable` unchanged while the telemetry is off; otherwise one that runs it inside a charge on
// `operation`.
template <typename Callable> Callable wrapForOperationTelemetry(std::string operation, Callable callable);

namespace detail {
// World updates left running on their step threads when the script that started them passed its
// watchdog deadline; any thread's count.
extern std::atomic<int> abandonedWorldUpdates;
// Waits for the calling thread's abandoned world updates to finish; a std::runtime_error once the
// calling script passes its own deadline first.
void settleAbandonedWorldUpdates();
// Waits for them however long they take.
void finishAbandonedWorldUpdates() noexcept;
} // namespace detail

// Before a script call touches the engine: a world update this thread abandoned finishes first,
// so no call reads or writes a world while its update runs.
inline void settleAbandonedWorldUpdates() {
    if (detail::abandonedWorldUpdates.load(std::memory_order_acquire) != 0)
        detail::settleAbandonedWorldUpdates();
}

// `callable`, run after settleAbandonedWorldUpdates; an arena that cannot hold what the call
// makes fails it with the RuntimeError the package's build aborts with when out of memory.
template <typename Callable> Callable settlingAbandonedUpdates(Callable callable) {
    return [inner = std::move(callable)](const auto&... arguments) {
        settleAbandonedWorldUpdates();
        try {
            return inner(arguments...);
        } catch (const ArenaExhaustion& exhausted) {
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::RuntimeError, exhausted.what());
        }
    };
}

namespace detail {
[[nodiscard]] bool operationChargesEnabled() noexcept;
// For tests: charges are opened whatever the environment says.
void forceOperationCharges(bool on) noexcept;
// The script engine's report of its own time around a call of the operation whose counter is
// `context`: charged to that operation, and excluded from an open outer charge.
void recordJoltTransition(void* context, std::uint64_t nanoseconds) noexcept;
[[nodiscard]] std::int64_t operationClock() noexcept;

// Tells the script engine's probe of the call in progress which operation it timed and how much
// of its time the operation took, once the charge has closed.
class TransitionProbe {
public:
    explicit TransitionProbe(OperationCounter* counter) noexcept : m_probe(js_runtime::detail::nativeCallProbe) {
        if (m_probe == nullptr)
            return;
        m_probe->sinkContext = counter;
        m_probe->sink = &recordJoltTransition;
        m_start = operationClock();
    }
    ~TransitionProbe() {
        if (m_probe != nullptr)
            m_probe->excluded = static_cast<std::uint64_t>(std::max<std::int64_t>(operationClock() - m_start, 0));
    }
    TransitionProbe(const TransitionProbe&) = delete;
    TransitionProbe& operator=(const TransitionProbe&) = delete;

private:
    js_runtime::detail::NativeCallProbeFrame* m_probe;
    std::int64_t m_start = 0;
};
} // namespace detail

// The calling thread's counter of `name`; null while the telemetry is off.
[[nodiscard]] OperationCounter* operationCounter(std::string_view name);

template <typename Callable> Callable wrapForOperationTelemetry(std::string operation, Callable callable) {
    OperationCounter* counter = operationCounter(operation);
    if (counter == nullptr)
        return callable;
    // Calls on this (the registering) thread are timed by the engine too, for their transitions.
    js_runtime::detail::nativeCallProbesEnabled = true;
    return [counter, inner = std::move(callable)](const auto&... arguments) {
        const detail::TransitionProbe probe(counter);
        const ScopedOperationCharge charge(counter);
        return inner(arguments...);
    };
}

} // namespace tovarin::jolt_binding
