/*
 * Decides whether a startup picture is shown, works out its place and pixels, and reveals the
 * window behind it at most once. The helpers scale a source image into a box and convert the
 * colours to a window's masks. In StartupReveal, present notifications only record a request; the
 * next preUpdate acts on it, or falls back after a delay. Each reveal goes through revealStartup,
 * where pending_ stops a second one.
 */
#include "tovarin/player_core/StartupReveal.h"

#include "os/Switches.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tovarin::player_core {

namespace {

// Folds only A to Z, so the result does not depend on the locale.
bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool matchesAny(const std::optional<std::string>& value, std::initializer_list<std::string_view> words) {
    if (!value) return false;
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return equalsAsciiNoCase(*value, w); });
}

// A value of nothing but spaces, tabs or line breaks counts as unset.
bool holdsNonBlank(const std::optional<std::string>& value) {
    if (!value) return false;
    return value->find_first_not_of(" \t\n\r") != std::string::npos;
}

} // namespace

std::string_view startupRevealReasonText(StartupRevealReason reason) {
    switch (reason) {
    case StartupRevealReason::FirstFrame: return "first-frame";
    case StartupRevealReason::Fallback: return "fallback";
    case StartupRevealReason::TerminalFailure: return "terminal-failure";
    case StartupRevealReason::Shutdown: return "shutdown";
    }
    return "unknown";
}

// The background, agent and window size checks come first, so TOVARIN_STARTUP_SPLASH can turn the
// presentation off but cannot force it on. An unset or unrecognised value there leaves it on.
bool startupPresentationEnabled(const EnvLookup& env, bool agentMode) {
    if (matchesAny(env("TOVARIN_RUNTIME_LAUNCH_BACKGROUND"), {"1", "true", "yes", "on"})) return false;
    if (agentMode || holdsNonBlank(env("TOVARIN_WINDOW_FRAME_SIZE")) ||
        holdsNonBlank(env("TOVARIN_WINDOW_CONTENT_SIZE")))
        return false;
    if (matchesAny(env("TOVARIN_STARTUP_SPLASH"), {"0", "no", "off", "false"})) return false;
    return true;
}

bool startupPresentationEnabled(bool agentMode) {
    return startupPresentationEnabled(
        [](const char* name) -> std::optional<std::string> {
            const char* v = ::os::readSwitchNamed(name);
            if (!v)
                return std::nullopt;
            return std::string(v);
        },
        agentMode);
}

// For 1920x1080 at scale 1 the cap is 1152, so the box stays 720x405 at (600, 337). Height is not
// capped: 1000x200 gives 600x338 with y = -69, so callers have to clip.
StartupLogoBox startupLogoBox(int referenceWidth, int referenceHeight, double scaleFactor) {
    StartupLogoBox box;
    long width = std::lround(720.0 * scaleFactor);
    width = std::min(width, std::lround(0.6 * referenceWidth));
    // A side of at least 1 keeps startupLogoSample from dividing by zero.
    width = std::max(width, 1L);
    long height = std::max(std::lround(double(width) * 405.0 / 720.0), 1L);
    box.width = int(width);
    box.height = int(height);
    box.x = (referenceWidth - box.width) / 2;
    box.y = (referenceHeight - box.height) / 2;
    return box;
}

// Averages the source area that box pixel (u, v) covers, weighting each source pixel by its
// overlap. With a source 1440 wide and a box 720 wide, u = 10 covers columns 20 and 21 in full.
Rgb8 startupLogoSample(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                       int boxWidth, int boxHeight, int u, int v) {
    const double x0 = double(u) * width / boxWidth, x1 = double(u + 1) * width / boxWidth;
    const double y0 = double(v) * height / boxHeight, y1 = double(v + 1) * height / boxHeight;
    double sum[3] = {0, 0, 0};
    const auto lastX = std::min<std::uint32_t>(width, std::uint32_t(std::ceil(x1)));
    const auto lastY = std::min<std::uint32_t>(height, std::uint32_t(std::ceil(y1)));
    for (auto sy = std::uint32_t(std::floor(y0)); sy < lastY; ++sy) {
        const double dy = std::min(y1, double(sy + 1)) - std::max(y0, double(sy));
        if (dy <= 0) continue;
        for (auto sx = std::uint32_t(std::floor(x0)); sx < lastX; ++sx) {
            const double dx = std::min(x1, double(sx + 1)) - std::max(x0, double(sx));
            if (dx <= 0) continue;
            const std::uint8_t* p = &rgba[(std::size_t(sy) * width + sx) * 4];
            // The sum is later divided by the full area, not by the summed alpha, so transparent
            // parts blend towards black: white at alpha 128 gives 128.
            const double weight = dx * dy * (p[3] / 255.0);
            for (int c = 0; c < 3; ++c) sum[c] += p[c] * weight;
        }
    }
    const double area = (x1 - x0) * (y1 - y0);
    auto channel = [&](double s) {
        return std::uint8_t(std::clamp(std::lround(s / area), 0L, 255L));
    };
    return {channel(sum[0]), channel(sum[1]), channel(sum[2])};
}

std::uint32_t startupVisualPixel(Rgb8 colour, std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask) {
    auto place = [](std::uint32_t mask, std::uint32_t c) -> std::uint32_t {
        // A zero mask would make the shift below 32 bits wide, which is undefined.
        if (mask == 0) return 0;
        const int shift = std::countr_zero(mask);
        // Scales 0..255 to the mask's range, with 127 added to round to nearest. For mask 0xf800
        // and c = 128, (31 * 128 + 127) / 255 is 16, placed as 0x8000. The product is 64-bit
        // because a wide mask would overflow 32 bits.
        const std::uint64_t value = ((std::uint64_t(mask >> shift) * c + 127) / 255) << shift;
        return std::uint32_t(value) & mask;
    };
    return place(redMask, colour.r) | place(greenMask, colour.g) | place(blueMask, colour.b);
}

bool startupBackdropCoversMonitor(std::optional<bool> restoredMaximizedOrFullscreen, bool gamescopeSession) {
    return gamescopeSession || restoredMaximizedOrFullscreen.value_or(false);
}

namespace startup_splash {
// Subtracts the start time, in ticks since boot, from sinceBoot. At 100 ticks per second, 250
// ticks is 2.5 s, so 10 s after boot the age is 7.5 s. Malformed text or a start in the future
// gives nullopt.
std::optional<std::chrono::nanoseconds> processAgeFromStat(std::string_view stat, std::int64_t ticksPerSecond,
                                                           std::chrono::nanoseconds sinceBoot) {
    if (ticksPerSecond <= 0) return std::nullopt;
    // The command name is in parentheses and may hold anything, parentheses included.
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // The start time is the 22nd field, the 20th after the name.
    std::string_view field;
    for (int index = 0; index < 20; ++index) {
        const std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(begin);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        field = rest.substr(0, end);
        rest.remove_prefix(end);
    }
    std::uint64_t ticks = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
    if (error != std::errc{} || end != field.data() + field.size() || field.empty()) return std::nullopt;
    const auto perSecond = static_cast<std::uint64_t>(ticksPerSecond);
    const auto bootSeconds = std::chrono::duration_cast<std::chrono::seconds>(sinceBoot).count();
    // Refusing a start later than now at this point also bounds the multiplication by a billion
    // below.
    if (bootSeconds < 0 || ticks / perSecond > static_cast<std::uint64_t>(bootSeconds)) return std::nullopt;
    const std::chrono::nanoseconds start{static_cast<std::int64_t>(ticks / perSecond) * 1'000'000'000 +
                                         static_cast<std::int64_t>(ticks % perSecond) * 1'000'000'000 /
                                             ticksPerSecond};
    if (start > sinceBoot) return std::nullopt;
    return sinceBoot - start;
}

// The start point is worked out once, on the first call, and kept. If the process age cannot be
// read, that first call becomes the start, so times count from there.
std::int64_t sinceProcessStartMs() {
    static const auto processStartedAt = [] {
        const auto now = std::chrono::steady_clock::now();
        timespec boot{};
        std::ifstream file("/proc/self/stat");
        std::string stat;
        // The start time in stat counts from boot with suspended time included, so it is compared
        // with CLOCK_BOOTTIME, not with the steady clock.
        if (std::getline(file, stat) && ::clock_gettime(CLOCK_BOOTTIME, &boot) == 0) {
            const std::chrono::nanoseconds sinceBoot =
                std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
            if (const auto age = processAgeFromStat(stat, ::sysconf(_SC_CLK_TCK), sinceBoot)) return now - *age;
        }
        return now;
    }();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - processStartedAt);
    return ns.count() / 1'000'000;
}
void begin() {}
void end() {}
} // namespace startup_splash

StartupReveal::StartupReveal(StartupRevealHooks& hooks, bool presentationEnabled)
    : hooks_(hooks), pending_(presentationEnabled) {}

// With pending_ cleared, later notifications and the fallback no longer reach the hooks, and no
// reveal is logged.
void StartupReveal::backdropInstallFailed() {
    pending_ = false;
    frameSeen_ = false;
    revealClockStart_.reset();
}

// Only records the request; the hooks run later, from serviceStartupReveal.
void StartupReveal::notifyFramePresented() {
    ++presentNotifications_;
    revealRequested_ = pending_;
}

void StartupReveal::notifySurfacePresented() {
    if (pending_ && frameSeen_) revealRequested_ = true;
}

// A recorded request is served before the delay is checked, so a late first frame is still
// reported as first-frame. The delay counts from the first call here, not from construction.
void StartupReveal::preUpdate(Clock::time_point now) {
    serviceStartupReveal();
    if (!revealClockStart_) revealClockStart_ = now;
    if (pending_ && now - *revealClockStart_ > kFallbackDelay) revealStartup(StartupRevealReason::Fallback);
}

void StartupReveal::serviceStartupReveal() {
    const bool requested = revealRequested_;
    revealRequested_ = false;
    if (requested && pending_) revealStartup(StartupRevealReason::FirstFrame);
}

void StartupReveal::revealStartup(StartupRevealReason reason) {
    if (!pending_) return;
    // Cleared before the hooks run, so a hook that throws or calls back in cannot cause a second
    // reveal.
    pending_ = false;
    hooks_.restoreBackdrop();
    hooks_.endSplash();
    std::string line = "Startup checkpoint: reveal reason=";
    line += startupRevealReasonText(reason);
    line += " sinceProcessStartMs=" + std::to_string(hooks_.sinceProcessStartMs());
    hooks_.logInfo(line);
}

} // namespace tovarin::player_core
