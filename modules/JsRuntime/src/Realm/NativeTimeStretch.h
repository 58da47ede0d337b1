#pragma once

// The native-time ledger's stretch operations, inline: a call from native code into script closes
// the running stretch and reopens it on return, two clock reads that are most of its ledger cost; a
// call to a library function around each would add its own.

#include "Realm/NativeTimeTicks.h"
#include "tovarin/js_runtime/detail/GuestNativeTimeLedger.h"

#include <cstdint>

namespace tovarin::js_runtime::detail {

// Adds the running stretch to the totals, in ticks (the totals read them as nanoseconds).
inline void closeNativeStretch(GuestNativeTimeLedger& ledger) noexcept {
    const std::int64_t elapsed = nativeTimeTicks() - ledger.stretchStart;
    const auto ticks = static_cast<std::uint64_t>(elapsed > 0 ? elapsed : 0);
    ledger.totalNanos += ticks;
    ledger.nanosByCategory[ledger.activeCategory] += ticks;
}

// The stretch a call into script interrupted: depth 0 when none ran.
struct PausedNativeStretch {
    std::uint32_t depth;
    std::uint8_t category;
};

inline PausedNativeStretch pauseNativeStretch() noexcept {
    GuestNativeTimeLedger& ledger = guestNativeTimeLedger;
    const PausedNativeStretch paused{ledger.activeDepth, ledger.activeCategory};
    if (paused.depth != 0) {
        closeNativeStretch(ledger);
        ledger.activeDepth = 0;
    }
    return paused;
}

inline void resumeNativeStretch(const PausedNativeStretch& paused) noexcept {
    if (paused.depth != 0) {
        GuestNativeTimeLedger& ledger = guestNativeTimeLedger;
        ledger.activeDepth = paused.depth;
        ledger.activeCategory = paused.category;
        ledger.stretchStart = nativeTimeTicks();
    }
}

// GuestNativeTimeSuspension for the realm's own call path, with nothing out of line.
class NativeStretchPause {
public:
    NativeStretchPause() noexcept : paused_(pauseNativeStretch()) {}
    ~NativeStretchPause() { resumeNativeStretch(paused_); }
    NativeStretchPause(const NativeStretchPause&) = delete;
    NativeStretchPause& operator=(const NativeStretchPause&) = delete;

private:
    PausedNativeStretch paused_;
};

} // namespace tovarin::js_runtime::detail
