#pragma once

// Per-thread accounting of the time spent inside native functions called from script. The
// native-call trampoline opens a stretch at the outermost native call and closes it on return;
// the realm's calls back into script suspend the stretch, so time spent in script is never counted
// as native time. Thread-local, so no lock.

#include <array>
#include <cstdint>

namespace tovarin::js_runtime::detail {

// Categories of native time: fixed for a native function when it is created.
inline constexpr std::uint8_t kNativeTimeWebGpu = 0;
inline constexpr std::uint8_t kNativeTimeDom = 1;
inline constexpr std::uint8_t kNativeTimePhysics = 2;
inline constexpr std::uint8_t kNativeTimeOther = 3;

struct GuestNativeTimeLedger {
    // In ticks of the accounting clock (src/Realm/NativeTimeTicks.h); guestNativeTimeTotals gives
    // them as nanoseconds.
    std::int64_t stretchStart = 0;
    std::uint64_t totalNanos = 0;
    std::uint64_t totalCalls = 0;
    std::uint32_t activeDepth = 0;
    std::uint8_t activeCategory = kNativeTimeOther;
    // Given to native functions created on this thread now.
    std::uint8_t creationCategory = kNativeTimeOther;
    std::array<std::uint64_t, 4> callsByCategory{};
    std::array<std::uint64_t, 4> nanosByCategory{};
};

// Read twice per native call: the initial-exec model reads it without a library call.
extern thread_local GuestNativeTimeLedger guestNativeTimeLedger [[gnu::tls_model("initial-exec")]];

// Host modules set the category of the functions they create while they install them.
class NativeTimeCategoryScope {
public:
    explicit NativeTimeCategoryScope(std::uint8_t category) noexcept
        : previous_(guestNativeTimeLedger.creationCategory) {
        guestNativeTimeLedger.creationCategory = category > kNativeTimeOther ? kNativeTimeOther : category;
    }
    ~NativeTimeCategoryScope() { guestNativeTimeLedger.creationCategory = previous_; }
    NativeTimeCategoryScope(const NativeTimeCategoryScope&) = delete;
    NativeTimeCategoryScope& operator=(const NativeTimeCategoryScope&) = delete;

private:
    std::uint8_t previous_;
};

// Around a call from native code back into script: closes the running stretch (if any) and opens
// a fresh one with the same depth and category afterwards.
class GuestNativeTimeSuspension {
public:
    GuestNativeTimeSuspension() noexcept;
    ~GuestNativeTimeSuspension();
    GuestNativeTimeSuspension(const GuestNativeTimeSuspension&) = delete;
    GuestNativeTimeSuspension& operator=(const GuestNativeTimeSuspension&) = delete;

private:
    std::uint32_t depth_;
    std::uint8_t category_;
};

} // namespace tovarin::js_runtime::detail
