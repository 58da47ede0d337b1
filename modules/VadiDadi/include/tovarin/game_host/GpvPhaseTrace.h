/*
 * Collects frame events, per-command totals, plain counters and clock calibrations in one
 * recorder, to be turned into a single text at the end. Producers call the recording functions,
 * which share the state behind one mutex; only the active flag is atomic and readable without it.
 * A recorder is live from construction, so there is no start call, and `finish` closes it. Tick
 * id, batch ordinal and send ordinal travel with the events so that entries made on different
 * threads can be matched. Host times are in nanoseconds and guest times in milliseconds, so 2.5
 * guest ms must become 2,500,000 before the two are compared.
 */
#pragma once

// The frame-phase trace: a bounded in-memory log, with nanosecond host timestamps, of what happens
// to each guest frame between the host's frame request and the surface present, plus clock
// calibrations against the guest's performance clock. One capture per recorder; `finish` returns
// the document (schema "tovarin.gpv-phase-trace", version 3). Recording is noexcept and takes the
// recorder's mutex, so producers on any thread may record.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::game_host::gpv {

// Values run on from 0 without gaps, up to 21 for the last one. Inserting an entry in the middle
// renumbers all that follow it.
enum class GpvPhaseTraceEvent : std::uint8_t {
    HostTickIssue = 0,
    HostBatchReceive,
    DecodeStart,
    ExecutorSubmitSummary,
    WorkDoneObserved,
    CreditIssue,
    CreditSent,
    GuestPoolPublish,
    ProviderFrameSink,
    ProviderPumpFrame,
    FrameAdopted,
    FrameDropped,
    SurfacePresentCall,
    DisplayPeriodChanged,
    DisplayLinkTick,
    NativeRafModeSelected,
    PresentationLatchChosenFresh,
    PresentationLatchRepeated,
    ExecutorGpuTiming,
    ExecutorGpuTimingPostPresentSegment,
    BridgeCpuBatch,
    BridgeCpuPresentation,
};

// One more than the highest named kind, 32, because it sizes an array indexed by kind. A new kind
// of 33 or above needs this raised too.
inline constexpr std::size_t kGpvPhaseTraceCountKinds = 33;

enum class GpvPhaseTraceCount : std::uint8_t {
    NativeRingOverwritten = 0,
    HostTickSendFailed = 1,
    TickLineageMissing = 5,
    FramesDroppedBeforePresent = 7,
    CalibrationRingOverwritten = 14,
    PresentsWithoutCanvas = 32,
};

struct GpvBatchTraceMetadata {
    std::uint64_t tickId = 0;
    std::uint32_t batchOrdinal = 0;
    std::uint32_t sendOrdinal = 0;
    double guestMilliseconds = 0.0;
    // Tells an unknown guest time from a real reading of 0.0 ms, which the double alone cannot do.
    std::uint8_t guestTimeKnown = 0;
};

struct GpvPhaseTraceCommandSummary {
    // The last valid index is 47, so a code from 1 to 48 cannot serve as an index unshifted: code
    // 48 would fall past the end.
    std::array<std::uint32_t, 48> counts{};
    std::array<std::uint32_t, 48> dataBytes{};
    std::uint64_t totalCommands = 0;
    std::uint64_t totalDataBytes = 0;

    // Codes 1 to 48; others are ignored.
    void add(std::uint32_t code, std::uint32_t bytes);
};

class GpvPhaseTrace {
public:
    static constexpr std::size_t kEventCapacity = 131072;
    static constexpr std::size_t kCalibrationCapacity = 64;

    struct EventRecord {
        std::uint64_t sequence = 0;
        std::uint64_t hostNanoseconds = 0;
        std::uint64_t tickId = 0;
        std::uint64_t hostPresentOrdinal = 0;
        std::uint32_t batchOrdinal = 0;
        std::uint32_t sendOrdinal = 0;
        std::uint32_t flags = 0;
        std::int32_t epoch = 0;
        double guestMilliseconds = 0.0;
        // Meaning depends on the event kind; `record` supplies two of the six,
        // `recordBridgeCpuBatch` supplies six.
        std::array<double, 6> values{};
        std::uint64_t beginGpuTimestamp = 0;
        std::uint64_t endGpuTimestamp = 0;
        GpvPhaseTraceEvent event = GpvPhaseTraceEvent::HostTickIssue;
        std::uint8_t guestMillisecondsPresent = 0;
    };

    struct CalibrationRecord {
        std::uint64_t sequence = 0;
        std::uint64_t hostSendNanoseconds = 0;
        std::uint64_t hostReceiveNanoseconds = 0;
        std::uint32_t sampleId = 0;
        double guestReceiveMilliseconds = 0.0;
        double guestSendMilliseconds = 0.0;
        double adjustedRoundTripNanoseconds = 0.0;
        double guestToHostOffsetNanoseconds = 0.0;
    };

    GpvPhaseTrace();
    GpvPhaseTrace(const GpvPhaseTrace&) = delete;
    GpvPhaseTrace& operator=(const GpvPhaseTrace&) = delete;

    // Takes no lock, so a true answer may be stale at once if another thread calls `finish`. Use
    // it to skip the cost of preparing a record.
    [[nodiscard]] bool active() const noexcept { return active_.load(std::memory_order_acquire); }
    [[nodiscard]] static std::uint64_t steadyNowNanoseconds() noexcept;
    [[nodiscard]] static std::uint64_t threadCpuNowNanoseconds() noexcept;

    // Like the other recording calls this is noexcept: an exception leaving it would end the
    // process, so any step that can throw has to be handled inside.
    void record(GpvPhaseTraceEvent event, std::int32_t epoch, const GpvBatchTraceMetadata& metadata, double value0,
                double value1, std::uint32_t flags) noexcept;
    void recordFrame(GpvPhaseTraceEvent event, std::int32_t epoch, std::uint64_t tickId) noexcept;
    void recordExecutorSubmitSummary(std::int32_t epoch, const GpvBatchTraceMetadata& metadata,
                                     const GpvPhaseTraceCommandSummary& summary) noexcept;
    void recordExecutorGpuTiming(std::int32_t epoch, const GpvBatchTraceMetadata& metadata, std::uint64_t begin,
                                 std::uint64_t end) noexcept;
    void recordBridgeCpuBatch(std::int32_t epoch, const GpvBatchTraceMetadata& metadata,
                              const std::array<double, 6>& values, std::uint32_t flags) noexcept;
    void recordBridgeCpuPresentation(std::int32_t epoch, std::uint64_t tickId, double value0, double value1) noexcept;
    void recordWebGlCanvasPublication(std::int32_t epoch, std::uint64_t tickId, std::uint32_t first,
                                      std::uint32_t second) noexcept;
    void recordSurfacePresentCall(std::int32_t epoch, std::uint64_t tickId, double displayPeriodMs,
                                  bool flag) noexcept;
    void recordDisplayLinkTick(std::int32_t epoch, double value0, double value1, double displayPeriodMs) noexcept;
    // Takes a plain index rather than the enum, so kinds without a name can be counted too; slots
    // exist for 0 to 32.
    void count(std::size_t which, std::uint64_t n) noexcept;
    // The round trip and offset arrive already computed by the caller, next to the raw times.
    void recordCalibration(std::uint32_t sampleId, std::uint64_t hostSendNs, std::uint64_t hostReceiveNs,
                           double guestReceiveMs, double guestSendMs, double adjustedRoundTripNs,
                           double guestToHostOffsetNs, std::optional<std::uint32_t> minimumRttSample) noexcept;
    void observeCalibrationSelection(std::optional<std::uint32_t> minimumRttSample) noexcept;

    // Ends the capture for good; the document, or none when it had ended already.
    std::optional<std::string> finish(std::string_view guestJson);

private:
    // The reference points into shared storage, so fill the record before releasing the mutex and
    // do not keep it.
    EventRecord& append(GpvPhaseTraceEvent event, std::int32_t epoch); // under the mutex
    // Being const, it cannot store the new period; the caller has to update
    // `lastDisplayPeriodMs_`.
    bool periodChanged(double displayPeriodMs) const;

    std::atomic<bool> active_{true};
    std::uint64_t startHostNanoseconds_ = 0;
    mutable std::mutex mutex_;
    std::vector<EventRecord> events_;
    // Each entry has the shape of a command summary's two 48-slot tables and takes 2 × 48 × 4 =
    // 384 bytes, which keeps that bulk out of `EventRecord`.
    std::vector<std::array<std::array<std::uint32_t, 48>, 2>> commands_;
    std::uint64_t eventsWritten_ = 0;
    std::array<CalibrationRecord, kCalibrationCapacity> calibrations_{};
    // A 64-bit total that can exceed the 64 slots: after 70 calibrations it is no valid index as
    // it stands.
    std::uint64_t calibrationsWritten_ = 0;
    std::array<std::uint64_t, kGpvPhaseTraceCountKinds> counts_{};
    std::optional<std::uint32_t> minimumRttSample_;
    std::uint64_t hostPresentOrdinal_ = 0;
    double lastDisplayPeriodMs_ = 0.0;
};

// The view does not own its characters, so the names must have static lifetime, as string literals
// do.
[[nodiscard]] std::string_view gpvPhaseTraceEventName(GpvPhaseTraceEvent event);

} // namespace tovarin::game_host::gpv
