/*
 * Times engine operations with nested scopes and splits each one's time into self, engine work and
 * transition time. Thread-local pointers name the innermost charge and work scope; a scope saves
 * the earlier pointer when it opens and puts it back when it closes, so scopes must close in
 * reverse order on the thread that opened them. Without a counter or an open charge they record
 * nothing. World steps are timed separately and go to the shared physics totals.
 */
#include "tovarin/jolt_binding/OperationScopes.h"

#include "tovarin/jolt_binding/OperationTelemetry.h"
#include "tovarin/jolt_binding/PhysicsTelemetry.h"

#include <Jolt/Jolt.h>
#include <Jolt/Physics/PhysicsSystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace tovarin::jolt_binding {

namespace {

thread_local ScopedOperationCharge* activeCharge = nullptr;
thread_local ScopedJoltWork* activeWork = nullptr;
std::atomic<bool> forced{false};

std::int64_t now() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool detail::operationChargesEnabled() noexcept {
    return forced.load(std::memory_order_relaxed) || joltOperationTelemetryEnabled();
}

void detail::forceOperationCharges(bool on) noexcept {
    forced.store(on, std::memory_order_relaxed);
}

std::int64_t detail::operationClock() noexcept {
    return now();
}

OperationCounter* operationCounter(std::string_view name) {
    return detail::operationChargesEnabled() ? &detail::operationCounterAlways(name) : nullptr;
}

// The context must be an OperationCounter. Booking the time as child time of the open charge keeps
// it out of that operation's self time.
void detail::recordJoltTransition(void* context, std::uint64_t nanoseconds) noexcept {
    static_cast<OperationCounter*>(context)->transitionNanoseconds += nanoseconds;
    if (activeCharge != nullptr)
        activeCharge->m_children += nanoseconds;
}

ScopedOperationCharge::ScopedOperationCharge(OperationCounter* counter) noexcept
    : m_counter(counter), m_previous(activeCharge) {
    if (m_counter == nullptr)
        return;
    m_start = now();
    ++m_counter->calls;
    activeCharge = this;
}

ScopedOperationCharge::~ScopedOperationCharge() {
    if (m_counter == nullptr)
        return;
    const auto elapsed = static_cast<std::uint64_t>(std::max<std::int64_t>(now() - m_start, 0));
    activeCharge = m_previous;
    // With 100 elapsed and 30 in children, 70 is added here and the full 100 goes to the parent's
    // children. The min keeps the unsigned subtraction from wrapping.
    m_counter->selfNanoseconds += elapsed - std::min(m_children, elapsed);
    if (m_previous != nullptr)
        m_previous->m_children += elapsed;
}

ScopedJoltWork::ScopedJoltWork() noexcept : m_charge(activeCharge) {
    if (m_charge == nullptr)
        return;
    m_previous = activeWork;
    m_start = now();
    activeWork = this;
}

ScopedJoltWork::~ScopedJoltWork() {
    if (m_charge == nullptr)
        return;
    const auto elapsed = static_cast<std::uint64_t>(std::max<std::int64_t>(now() - m_start, 0));
    activeWork = m_previous;
    m_charge->m_counter->workNanoseconds += elapsed - std::min(m_paused, elapsed);
}

ScopedJoltWorkPause::ScopedJoltWorkPause() noexcept : m_work(activeWork) {
    if (m_work == nullptr)
        return;
    m_start = now();
    // With no active work, a pause nested in this one does nothing, so the same stretch is not
    // subtracted twice.
    activeWork = nullptr;
}

ScopedJoltWorkPause::~ScopedJoltWorkPause() {
    if (m_work == nullptr)
        return;
    m_work->m_paused += static_cast<std::uint64_t>(std::max<std::int64_t>(now() - m_start, 0));
    activeWork = m_work;
}

ScopedWorldStep::ScopedWorldStep(const JPH::PhysicsSystem* system) noexcept : m_system(system), m_start(now()) {
    detail::recordWorldStepCall();
}

ScopedWorldStep::~ScopedWorldStep() {
    const auto elapsed = static_cast<std::uint64_t>(std::max<std::int64_t>(now() - m_start, 0));
    // Without a system only the time is recorded, and the last known body counts stay.
    if (m_system == nullptr) {
        detail::recordWorldStepFinished(elapsed, 0, 0, false);
        return;
    }
    detail::recordWorldStepFinished(elapsed, m_system->GetNumBodies(), m_system->GetNumActiveBodies(JPH::EBodyType::RigidBody),
                                    true);
}

} // namespace tovarin::jolt_binding
