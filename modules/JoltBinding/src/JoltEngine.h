#pragma once

// The engine's process-wide state as the binding shares it: the allocation hooks pointed at the
// arena, and the factory and registered types, held by reference count so that every live world
// of every realm keeps them.

#include <cstddef>

namespace tovarin::jolt_binding::detail {

// Points the engine's allocation functions at the arena's engine region (once per process).
// std::logic_error when other hooks are installed.
void registerJoltAllocatorHooks();

// While one is open on a thread, an engine block the arena cannot hold comes from the process heap
// instead of failing the call with ArenaExhaustion: around world updates, which cannot stop part
// way, and on the job system's workers.
class ScopedArenaHeapFallback {
public:
    ScopedArenaHeapFallback() noexcept;
    ~ScopedArenaHeapFallback();
    ScopedArenaHeapFallback(const ScopedArenaHeapFallback&) = delete;
    ScopedArenaHeapFallback& operator=(const ScopedArenaHeapFallback&) = delete;
};

// The first acquire creates the factory and registers the types; the last release unregisters
// them. Thread-safe.
void acquireJoltTypes();
void releaseJoltTypes() noexcept;
[[nodiscard]] std::size_t joltTypeReferences() noexcept;

} // namespace tovarin::jolt_binding::detail
