#pragma once

// The clock of native-time accounting, read twice per native call: the processor's time-stamp
// counter where it is invariant and the kernel itself keeps time by it, else the steady clock. Ticks
// become nanoseconds only when totals are read, by the rate measured against the steady clock over
// the process's life so far.

#include <chrono>
#include <cstdint>
#include <string_view>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace tovarin::js_runtime::detail {

// Whether the "flags" lines of a /proc/cpuinfo text name both constant_tsc and nonstop_tsc (the
// counter's rate is fixed and it runs through idle states) on every processor listed.
bool cpuInfoHasInvariantTsc(std::string_view cpuInfo) noexcept;

// Whether ticks are time-stamp counts; decided once per process: the processors' counter must be
// invariant and the kernel itself must keep time by it (so that it agrees across processors).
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
