#pragma once

// A diagnostic recorder for manual play-testing: one JSON Lines file per run with a start record
// (provenance and viewport), one record per button or key event, per viewport change and per
// software surface present (freshness, intervals, a cadence-hitch verdict), and an end record with
// counts and interval statistics. Presents are measured where the GPU library accepted them, not at
// physical scan-out. Records are buffered (64 KiB) and written at most every two seconds or when
// the buffer fills, so recording does not disturb frame pacing.
//
// Main thread only; the sequence number behind file names is the only process-wide state.

#include "os/InputEvents.h"
#include "tovarin/player_core/BuildIdentity.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tovarin::player_core {

class ManualSessionTrace {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Provenance = ManualSessionTraceProvenance;

    struct Viewport {
        std::uint32_t windowContentWidth = 0;  // 0 when unknown
        std::uint32_t windowContentHeight = 0;
        double windowDevicePixelRatio = 1.0;   // 1 when unknown
        double displayRefreshHz = 0.0;         // 0 when unknown
        std::uint32_t softwareSurfaceWidth = 0;
        std::uint32_t softwareSurfaceHeight = 0;

        friend bool operator==(const Viewport&, const Viewport&) = default;
    };

    struct PresentationCounters {
        // Surface presentations the frame controller performed.
        std::uint64_t surfacePresentationCount = 0;
        // Successful presents that delivered a new frame, as the shell was notified.
        std::uint64_t presentNotificationCount = 0;
    };

    struct GpuSample {
        std::optional<float> latestCompletedGpuBusyMs;
        std::optional<float> latestCompletedGpuSpanMs;
    };

    // Creates "manual-session-<wall ms>-<steady ns>-<sequence>.jsonl" in the directory. Throws
    // std::runtime_error when the directory is empty or the file cannot be created.
    [[nodiscard]] static ManualSessionTrace createInDirectory(const std::filesystem::path& directory,
                                                              Provenance provenance, Viewport viewport,
                                                              PresentationCounters counters);
    // The file name createInDirectory uses; the sequence advances on every call.
    [[nodiscard]] static std::filesystem::path uniqueSessionPath(const std::filesystem::path& directory);

    // Creates the file's parent directories, opens it (truncating) and writes the start record at
    // once. Throws std::runtime_error on failure.
    ManualSessionTrace(std::filesystem::path path, Provenance provenance, Viewport viewport,
                       PresentationCounters counters, Clock clock);
    ManualSessionTrace(ManualSessionTrace&&) noexcept;
    ManualSessionTrace& operator=(ManualSessionTrace&&) noexcept;
    // Closes with a clean shutdown when not yet closed; never throws.
    ~ManualSessionTrace();

    [[nodiscard]] const std::filesystem::path& outputPath() const;

    // Periodic flush, at the start of every update step.
    void tick();
    // Button and key events are recorded; every other event is ignored.
    void recordInput(const os::InputEvent& event);
    // Records the viewport when it differs from the last one recorded.
    void recordViewport(const Viewport& viewport);
    // One successful surface present.
    void recordSoftwarePresent(bool fresh, PresentationCounters counters, GpuSample gpu);
    // Catches up on presents that did not pass through recordSoftwarePresent.
    void observeSoftwarePresents(PresentationCounters counters);
    // Writes the end record and closes the file; later calls do nothing.
    void close(bool cleanShutdown);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The trace directory from TOVARIN_MANUAL_SESSION_TRACE_DIR (`value`, null when unset), stripped of
// leading and trailing spaces, tabs, line feeds and carriage returns; none when that leaves nothing.
[[nodiscard]] std::optional<std::filesystem::path> manualSessionTraceDirectory(const char* value);
// Same, reading the process environment.
[[nodiscard]] std::optional<std::filesystem::path> manualSessionTraceDirectoryFromEnvironment();

// The hitch threshold for a display refresh rate: 3.6 display periods, but at least 60 ms.
[[nodiscard]] std::chrono::nanoseconds manualSessionHitchThreshold(double displayRefreshHz);

} // namespace tovarin::player_core
