#pragma once
// Startup presentation: the logo backdrop shown until the first real frame, and the one-time reveal.
// The rules live here as plain logic; the window and X11 work sits behind `StartupRevealHooks`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::player_core {

enum class StartupRevealReason : int { FirstFrame = 0, Fallback = 1, TerminalFailure = 2, Shutdown = 3 };

// Text used in the checkpoint log line; "unknown" for values outside the enumeration.
std::string_view startupRevealReasonText(StartupRevealReason reason);

// Returns the value of an environment variable, or nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// Whether the startup presentation runs. `agentMode` comes from the configuration.
bool startupPresentationEnabled(const EnvLookup& env, bool agentMode);
// Same, reading the process environment.
bool startupPresentationEnabled(bool agentMode);

// The backdrop's logo box, in pixmap pixels.
struct StartupLogoBox {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
};
StartupLogoBox startupLogoBox(int referenceWidth, int referenceHeight, double scaleFactor);

// One destination pixel of the logo: the area average of the RGBA picture (W x H, rows unpadded)
// over the span that maps onto (u, v) in a box of boxWidth x boxHeight, composited over black.
struct Rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb8&) const = default;
};
Rgb8 startupLogoSample(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                       int boxWidth, int boxHeight, int u, int v);

// Converts a colour to a TrueColor visual's pixel value using its channel masks.
std::uint32_t startupVisualPixel(Rgb8 colour, std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask);

// True when the backdrop should fill the monitor rather than the window.
bool startupBackdropCoversMonitor(std::optional<bool> restoredMaximizedOrFullscreen, bool gamescopeSession);

namespace startup_splash {
// Whole milliseconds since the process started, the dynamic linker's and the static constructors'
// time included (the kernel's start time, in its clock ticks, so up to one tick early); since the
// first call where that start cannot be read.
std::int64_t sinceProcessStartMs();
// The process's age from its /proc/<pid>/stat line, the kernel's ticks per second and the time
// since boot; nullopt for a line without a readable start time or a start after `sinceBoot`.
std::optional<std::chrono::nanoseconds> processAgeFromStat(std::string_view stat, std::int64_t ticksPerSecond,
                                                           std::chrono::nanoseconds sinceBoot);
// Platform splash hooks; nothing to do on this platform.
void begin();
void end();
} // namespace startup_splash

// The edge the shell implements: backdrop removal, splash end and the log line.
class StartupRevealHooks {
public:
    virtual ~StartupRevealHooks() = default;
    virtual void restoreBackdrop() = 0;
    virtual void endSplash() = 0;
    virtual std::int64_t sinceProcessStartMs() = 0;
    virtual void logInfo(std::string_view message) = 0;
};

// The reveal state of one player shell.
class StartupReveal {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::nanoseconds kFallbackDelay{9'999'999'999};

    StartupReveal(StartupRevealHooks& hooks, bool presentationEnabled);

    bool pending() const { return pending_; }
    bool frameSeen() const { return frameSeen_; }
    std::uint64_t presentNotificationCount() const { return presentNotifications_; }

    // The backdrop could not be installed: no reveal will ever be logged.
    void backdropInstallFailed();
    void markStartupFrameSeen() { frameSeen_ = true; }

    // A present delivered a new frame (from the session's frame policy).
    void notifyFramePresented();
    // Any successful surface present (the shell's present hook).
    void notifySurfacePresented();

    // Start of each pre-update: starts the fallback clock, consumes requests, fires the fallback.
    void preUpdate(Clock::time_point now);
    // Reads and clears the request; reveals with FirstFrame when it was set.
    void serviceStartupReveal();
    // Does nothing once revealed.
    void revealStartup(StartupRevealReason reason);

private:
    StartupRevealHooks& hooks_;
    bool pending_ = false;
    bool frameSeen_ = false;
    bool revealRequested_ = false;
    std::optional<Clock::time_point> revealClockStart_;
    std::uint64_t presentNotifications_ = 0;
};

} // namespace tovarin::player_core
