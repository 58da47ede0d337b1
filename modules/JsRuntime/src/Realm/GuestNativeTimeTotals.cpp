#include "tovarin/js_runtime/FramePump.h"
#include "Realm/NativeTimeTicks.h"
#include "tovarin/js_runtime/detail/GuestNativeTimeLedger.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tovarin::js_runtime {

namespace detail {
namespace {

struct TickOrigin {
    std::int64_t ticks;
    std::chrono::steady_clock::time_point time;
};

const TickOrigin& tickOrigin() noexcept {
    static const TickOrigin origin{nativeTimeTicks(), std::chrono::steady_clock::now()};
    return origin;
}

} // namespace

bool cpuInfoHasInvariantTsc(std::string_view cpuInfo) noexcept {
    bool anyFlags = false;
    while (!cpuInfo.empty()) {
        const std::size_t end = cpuInfo.find('\n');
        std::string_view line = cpuInfo.substr(0, end);
        cpuInfo = end == std::string_view::npos ? std::string_view() : cpuInfo.substr(end + 1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
            key.remove_suffix(1);
        }
        if (key != "flags") {
            continue;
        }
        anyFlags = true;
        bool constant = false;
        bool nonstop = false;
        std::string_view words = line.substr(colon + 1);
        while (!words.empty()) {
            const std::size_t start = words.find_first_not_of(" \t");
            if (start == std::string_view::npos) {
                break;
            }
            words.remove_prefix(start);
            const std::size_t length = std::min(words.find_first_of(" \t"), words.size());
            const std::string_view word = words.substr(0, length);
            constant = constant || word == "constant_tsc";
            nonstop = nonstop || word == "nonstop_tsc";
            words.remove_prefix(length);
        }
        if (!constant || !nonstop) {
            return false;
        }
    }
    return anyFlags;
}

bool readNativeTimeUsesTsc() noexcept {
#if defined(__x86_64__)
    try {
        std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
        std::string name;
        if (!(source >> name) || name != "tsc") {
            return false;
        }
        std::ifstream info("/proc/cpuinfo");
        const std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
        return cpuInfoHasInvariantTsc(text);
    } catch (...) {
        return false;
    }
#else
    return false;
#endif
}

std::uint64_t nativeTimeNanos(std::uint64_t ticks) noexcept {
    if (!nativeTimeUsesTsc() || ticks == 0) {
        return ticks;
    }
    // Measured once, over at least two milliseconds (early in the process that takes a short
    // wait), and kept: the same ticks always give the same nanoseconds, so totals never go back.
    static const double nanosPerTick = [] {
        const TickOrigin& origin = tickOrigin();
        auto elapsed = std::chrono::steady_clock::now() - origin.time;
        while (elapsed < std::chrono::milliseconds(2)) {
            std::this_thread::yield();
            elapsed = std::chrono::steady_clock::now() - origin.time;
        }
        const std::int64_t tickSpan = nativeTimeTicks() - origin.ticks;
        return tickSpan > 0 ? static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
                                  static_cast<double>(tickSpan)
                            : 1.0;
    }();
    return static_cast<std::uint64_t>(static_cast<double>(ticks) * nanosPerTick);
}

} // namespace detail

GuestNativeTimeTotals guestNativeTimeTotals() noexcept {
    const auto& ledger = detail::guestNativeTimeLedger;
    GuestNativeTimeTotals totals;
    for (std::size_t i = 0; i < totals.nanosByCategory.size(); ++i) {
        totals.nanosByCategory[i] = detail::nativeTimeNanos(ledger.nanosByCategory[i]);
    }
    totals.callsByCategory = ledger.callsByCategory;
    // The sum of the categories, so that both agree exactly.
    totals.totalNanos = 0;
    for (const std::uint64_t nanos : totals.nanosByCategory) {
        totals.totalNanos += nanos;
    }
    totals.totalCalls = ledger.totalCalls;
    totals.activeDepth = ledger.activeDepth;
    return totals;
}

} // namespace tovarin::js_runtime
