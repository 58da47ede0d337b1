#pragma once

// The clock of native-time accounting, read twice per native call: the processor's time-stamp
// counter where the kernel itself keeps time by it (invariant then), else the steady clock. Ticks
// become nanoseconds only when totals are read, by the rate measured against the steady clock over
// the process's life so far.

#include <chrono>
#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace tovarin::js_runtime::detail {

// Whether ticks are time-stamp counts; decided once per process.
bool readNativeTimeUsesTsc() noexcept;
inline bool nativeTimeUsesTsc() noexcept {
    static const bool tsc = readNativeTimeUsesTsc();
    return tsc;
}

inline std::int64_t nativeTimeTicks() noexcept {
#if defined(__x86_64__)
    if (nativeTimeUsesTsc()) {
        return static_cast<std::int64_t>(__rdtsc());
    }
#endif
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Nanoseconds of `ticks`.
std::uint64_t nativeTimeNanos(std::uint64_t ticks) noexcept;

} // namespace tovarin::js_runtime::detail
