/*
 * Records timestamped pipeline events, counters and clock calibration samples in memory, then
 * writes them out once as a JSON document. Events and calibrations live in fixed-size rings that
 * overwrite their oldest entries, and the number overwritten is counted and reported. Each
 * recording method checks that the trace is active, takes the shared mutex and fills a slot
 * obtained from append() or the calibration ring. finish() ends recording before it takes the same
 * mutex, so the data it serialises no longer changes.
 */
#include "tovarin/game_host/GpvPhaseTrace.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace tovarin::game_host::gpv {
namespace {

// Looked up by the numeric value of GpvPhaseTraceEvent, so the order must match the enum.
// Inserting a name in the middle relabels the events after it.
constexpr std::array<std::string_view, 22> kEventNames{
    "hostTickIssue",        "hostBatchReceive",
    "decodeStart",          "executorSubmitSummary",
    "workDoneObserved",     "creditIssue",
    "creditSent",           "guestPoolPublish",
    "providerFrameSink",    "providerPumpFrame",
    "frameAdopted",         "frameDropped",
    "surfacePresentCall",   "displayPeriodChanged",
    "displayLinkTick",      "nativeRafModeSelected",
    "presentationLatchChosenFresh", "presentationLatchRepeated",
    "executorGpuTiming",    "executorGpuTimingPostPresentSegment",
    "bridgeCpuBatch",       "bridgeCpuPresentation"};

// Paired by position with counts_. The code below bumps slots 0, 5 and 14 by literal index, so
// reordering these names would mislabel those counters in the dump.
constexpr std::array<std::string_view, kGpvPhaseTraceCountKinds> kCountNames{
    "nativeRingOverwritten", "hostTickSendFailed", "metadataMissing", "metadataMalformed", "metadataOrphaned",
    "tickLineageMissing", "providerFramesOverwritten", "framesDroppedBeforePresent", "creditSendFailed",
    "workDoneFailed", "calibrationRequestSkipped", "calibrationResponseMalformed", "calibrationResponseUnmatched",
    "calibrationPendingAtDump", "calibrationRingOverwritten", "guestDumpMissing", "executorBatchesPendingAtDump",
    "nativeCallbacksPendingAtDump", "frameAwaitingPresentationAtDump", "batchesDroppedStaleEpoch",
    "batchesDroppedFatal", "creditsDroppedStaleEpoch", "executorGpuTimingReadbackDropped",
    "executorGpuTimingDroppedStaleEpoch", "executorGpuTimingDroppedUnresolved", "executorGpuTimingTerminalResolved",
    "executorGpuTimingPostPresentSegments", "gpuTimingIdentityFramesReceived", "creditsReleasedByTimeout",
    "creditTimeoutLateCompletions", "canvasAcquireFailed", "passesSwallowedMissingCanvas", "presentsWithoutCanvas"};

void applyMetadata(GpvPhaseTrace::EventRecord& record, const GpvBatchTraceMetadata& metadata) {
    record.tickId = metadata.tickId;
    record.batchOrdinal = metadata.batchOrdinal;
    record.sendOrdinal = metadata.sendOrdinal;
    record.guestMilliseconds = metadata.guestMilliseconds;
    // Guest time counts as present only when it is flagged as known and the batch has a nonzero
    // send ordinal. Otherwise finish() writes null, which keeps a missing time distinct from a
    // real 0.
    record.guestMillisecondsPresent = metadata.guestTimeKnown != 0 && metadata.sendOrdinal != 0 ? 1 : 0;
}

} // namespace

std::string_view gpvPhaseTraceEventName(GpvPhaseTraceEvent event) {
    const auto index = static_cast<std::size_t>(event);
    return index < kEventNames.size() ? kEventNames[index] : std::string_view("unknown");
}

void GpvPhaseTraceCommandSummary::add(std::uint32_t code, std::uint32_t bytes) {
    // Codes 1 to 48 map to slots 0 to 47, so code 48 lands in slot 47. Other codes are left out of
    // the totals as well, which keeps the totals equal to what the per-code slots received.
    if (code < 1 || code > 48) {
        return;
    }
    ++counts[code - 1];
    dataBytes[code - 1] += bytes;
    ++totalCommands;
    totalDataBytes += bytes;
}

GpvPhaseTrace::GpvPhaseTrace()
    : startHostNanoseconds_(steadyNowNanoseconds()), events_(kEventCapacity), commands_(kEventCapacity) {}

std::uint64_t GpvPhaseTrace::steadyNowNanoseconds() noexcept {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// CPU time used by the calling thread, so values taken on different threads are not comparable. If
// the clock cannot be read, the result is steady-clock time instead.
std::uint64_t GpvPhaseTrace::threadCpuNowNanoseconds() noexcept {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) {
        return steadyNowNanoseconds();
    }
    // Seconds are widened before multiplying: 2 s and 5 ns give 2,000,000,005.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Claims the next ring slot and stamps it. The caller must hold mutex_ and fill in the returned
// record before releasing it. Because the time is read under the lock, timestamps never run
// backwards as the sequence grows.
GpvPhaseTrace::EventRecord& GpvPhaseTrace::append(GpvPhaseTraceEvent event, std::int32_t epoch) {
    // True once the ring is full, when each further event replaces the oldest one. The first
    // kEventCapacity events fill slots 0 upwards; the next one reuses slot 0 and adds one to the
    // overwritten counter.
    if (eventsWritten_ > kEventCapacity - 1) {
        ++counts_[0];
    }
    const std::size_t index = eventsWritten_ % kEventCapacity;
    EventRecord& record = events_[index];
    // Clears what the previous occupant left, since most recorders set just a few fields. The
    // command tables are cleared for the same reason.
    record = EventRecord{};
    commands_[index] = {};
    record.sequence = eventsWritten_;
    record.hostNanoseconds = steadyNowNanoseconds();
    record.event = event;
    record.epoch = epoch;
    ++eventsWritten_;
    return record;
}

// The first check keeps calls after the end of recording from taking the lock. The second catches
// a finish() that ended recording while this thread waited for the mutex; without it an event
// could be added after the dump. The macro declares the lock in the enclosing function, so it
// stays held until that function returns.
#define GPV_RECORDING_BEGIN                                                                                            \
    if (!active()) {                                                                                                   \
        return;                                                                                                        \
    }                                                                                                                  \
    const std::lock_guard lock(mutex_);                                                                                \
    if (!active()) {                                                                                                   \
        return;                                                                                                        \
    }

void GpvPhaseTrace::record(GpvPhaseTraceEvent event, std::int32_t epoch, const GpvBatchTraceMetadata& metadata,
                           double value0, double value1, std::uint32_t flags) noexcept {
    GPV_RECORDING_BEGIN
    EventRecord& r = append(event, epoch);
    applyMetadata(r, metadata);
    r.values[0] = value0;
    r.values[1] = value1;
    r.flags = flags;
}

void GpvPhaseTrace::recordFrame(GpvPhaseTraceEvent event, std::int32_t epoch, std::uint64_t tickId) noexcept {
    GPV_RECORDING_BEGIN
    append(event, epoch).tickId = tickId;
}

void GpvPhaseTrace::recordExecutorSubmitSummary(std::int32_t epoch, const GpvBatchTraceMetadata& metadata,
                                                const GpvPhaseTraceCommandSummary& summary) noexcept {
    GPV_RECORDING_BEGIN
    const std::size_t index = eventsWritten_ % kEventCapacity;
    EventRecord& r = append(GpvPhaseTraceEvent::ExecutorSubmitSummary, epoch);
    applyMetadata(r, metadata);
    r.values[0] = static_cast<double>(summary.totalCommands);
    r.values[1] = static_cast<double>(summary.totalDataBytes);
    // This must follow append(), which clears the slot. The index was computed before append()
    // because that call advances eventsWritten_, and computing it afterwards would point at the
    // next event's slot.
    commands_[index] = {summary.counts, summary.dataBytes};
}

void GpvPhaseTrace::recordExecutorGpuTiming(std::int32_t epoch, const GpvBatchTraceMetadata& metadata,
                                            std::uint64_t begin, std::uint64_t end) noexcept {
    // finish() subtracts begin from end as unsigned integers, so a reversed pair would wrap to a
    // huge span. Equal timestamps are accepted and give a span of 0. Timings without a tick id are
    // dropped because they could not be linked to a frame.
    if (metadata.tickId == 0 || end < begin) {
        return;
    }
    GPV_RECORDING_BEGIN
    EventRecord& r = append(GpvPhaseTraceEvent::ExecutorGpuTiming, epoch);
    applyMetadata(r, metadata);
    r.beginGpuTimestamp = begin;
    r.endGpuTimestamp = end;
}

void GpvPhaseTrace::recordBridgeCpuBatch(std::int32_t epoch, const GpvBatchTraceMetadata& metadata,
                                         const std::array<double, 6>& values, std::uint32_t flags) noexcept {
    GPV_RECORDING_BEGIN
    EventRecord& r = append(GpvPhaseTraceEvent::BridgeCpuBatch, epoch);
    applyMetadata(r, metadata);
    // All six values reach the dump for the bridge events; for other kinds finish() writes only
    // the first two.
    r.values = values;
    r.flags = flags;
}

void GpvPhaseTrace::recordBridgeCpuPresentation(std::int32_t epoch, std::uint64_t tickId, double value0,
                                                double value1) noexcept {
    GPV_RECORDING_BEGIN
    EventRecord& r = append(GpvPhaseTraceEvent::BridgeCpuPresentation, epoch);
    r.tickId = tickId;
    r.values[0] = value0;
    r.values[1] = value1;
}

// Shares the GuestPoolPublish event kind and sets flags to 1. Both 32-bit values fit exactly in a
// double.
void GpvPhaseTrace::recordWebGlCanvasPublication(std::int32_t epoch, std::uint64_t tickId, std::uint32_t first,
                                                 std::uint32_t second) noexcept {
    GPV_RECORDING_BEGIN
    EventRecord& r = append(GpvPhaseTraceEvent::GuestPoolPublish, epoch);
    r.tickId = tickId;
    r.flags = 1;
    r.values[0] = first;
    r.values[1] = second;
}

// Reads shared state, so callers hold mutex_. A stored period of 0 means none has been seen yet,
// so the first finite positive value counts as a change. After that the difference must exceed
// 0.001 ms: 16.667 to 16.6675 is ignored, 16.667 to 8.333 is reported. The comparison is with the
// last reported period, so slow drift is reported once it adds up.
bool GpvPhaseTrace::periodChanged(double displayPeriodMs) const {
    return std::isfinite(displayPeriodMs) && displayPeriodMs > 0.0 &&
           (lastDisplayPeriodMs_ == 0.0 || std::abs(displayPeriodMs - lastDisplayPeriodMs_) > 0.001);
}

void GpvPhaseTrace::recordSurfacePresentCall(std::int32_t epoch, std::uint64_t tickId, double displayPeriodMs,
                                             bool flag) noexcept {
    GPV_RECORDING_BEGIN
    const std::uint64_t ordinal = ++hostPresentOrdinal_;
    // A present without a tick id is counted as missing lineage but still recorded below.
    if (tickId == 0) {
        ++counts_[5];
    }
    // The change event goes in ahead of the present and carries the same ordinal, so a reader
    // going through in sequence knows the new period before reaching the present it applies to.
    if (periodChanged(displayPeriodMs)) {
        lastDisplayPeriodMs_ = displayPeriodMs;
        EventRecord& changed = append(GpvPhaseTraceEvent::DisplayPeriodChanged, epoch);
        changed.tickId = tickId;
        changed.hostPresentOrdinal = ordinal;
        changed.values[0] = displayPeriodMs;
    }
    EventRecord& r = append(GpvPhaseTraceEvent::SurfacePresentCall, epoch);
    r.tickId = tickId;
    r.hostPresentOrdinal = ordinal;
    r.flags = flag ? 1 : 0;
    r.values[0] = displayPeriodMs;
}

void GpvPhaseTrace::recordDisplayLinkTick(std::int32_t epoch, double value0, double value1,
                                          double displayPeriodMs) noexcept {
    GPV_RECORDING_BEGIN
    EventRecord& r = append(GpvPhaseTraceEvent::DisplayLinkTick, epoch);
    r.values[0] = value0;
    r.values[1] = value1;
    // Shares the last period with recordSurfacePresentCall(), so a change is reported once, by
    // whichever method sees it first. Here the change event follows the tick.
    if (periodChanged(displayPeriodMs)) {
        lastDisplayPeriodMs_ = displayPeriodMs;
        append(GpvPhaseTraceEvent::DisplayPeriodChanged, epoch).values[0] = displayPeriodMs;
    }
}

// Adds to a counter by its position in kCountNames; an index past the end is ignored.
void GpvPhaseTrace::count(std::size_t which, std::uint64_t n) noexcept {
    GPV_RECORDING_BEGIN
    if (which < counts_.size()) {
        counts_[which] += n;
    }
}

void GpvPhaseTrace::recordCalibration(std::uint32_t sampleId, std::uint64_t hostSendNs, std::uint64_t hostReceiveNs,
                                      double guestReceiveMs, double guestSendMs, double adjustedRoundTripNs,
                                      double guestToHostOffsetNs,
                                      std::optional<std::uint32_t> minimumRttSample) noexcept {
    GPV_RECORDING_BEGIN
    if (calibrationsWritten_ > kCalibrationCapacity - 1) {
        ++counts_[14];
    }
    calibrations_[calibrationsWritten_ % kCalibrationCapacity] =
        CalibrationRecord{calibrationsWritten_, hostSendNs,  hostReceiveNs,       sampleId,
                          guestReceiveMs,       guestSendMs, adjustedRoundTripNs, guestToHostOffsetNs};
    // Replaced on each call, even by an empty value. Samples carry no flag of their own, so the
    // choice can move to another sample without rewriting the ring.
    minimumRttSample_ = minimumRttSample;
    ++calibrationsWritten_;
}

// Updates which sample has the lowest round trip without adding a new one.
void GpvPhaseTrace::observeCalibrationSelection(std::optional<std::uint32_t> minimumRttSample) noexcept {
    GPV_RECORDING_BEGIN
    minimumRttSample_ = minimumRttSample;
}

#undef GPV_RECORDING_BEGIN

// The exchange lets exactly one caller produce the dump; later or concurrent calls get nullopt.
// guestJson is inserted unescaped, so it must already be one complete JSON value.
std::optional<std::string> GpvPhaseTrace::finish(std::string_view guestJson) {
    if (!active_.exchange(false)) {
        return std::nullopt;
    }
    // Read before waiting for the mutex, so the wait for a recorder in progress is not part of the
    // capture time.
    const std::uint64_t end = steadyNowNanoseconds();
    const std::lock_guard lock(mutex_);
    const std::uint64_t written = eventsWritten_;
    const std::uint64_t retained = std::min<std::uint64_t>(written, kEventCapacity);
    // Sequence number of the oldest event still in the ring. If three more events were written
    // than fit, this is 3: the loop starts at slot 3, wraps, and ends at slot 2, which gives
    // chronological order.
    const std::uint64_t first = written - retained;
    std::ostringstream out;
    // The classic locale keeps digit grouping and decimal commas out of the numbers, where they
    // would break the JSON. Seventeen significant digits let each finite double be read back
    // unchanged.
    out.imbue(std::locale::classic());
    out << std::setprecision(17);
    out << "{\"ok\":true,\"schema\":\"tovarin.gpv-phase-trace\",\"version\":3,"
        << "\"clock\":{\"host\":\"steadyNanoseconds\",\"guest\":\"performanceMilliseconds\"},"
        << "\"capture\":{\"startHostNanoseconds\":" << startHostNanoseconds_ << ",\"endHostNanoseconds\":" << end
        << "},\"lineage\":{\"canonical\":\"tickId\",\"relations\":[\"epoch\",\"tickId\",\"batchOrdinal\","
           "\"hostPresentOrdinal\"]},"
        << "\"native\":{\"capacity\":" << kEventCapacity << ",\"written\":" << written << ",\"retained\":" << retained
        << ",\"counts\":{";
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        out << (i ? "," : "") << '"' << kCountNames[i] << "\":" << counts_[i];
    }
    out << "},\"events\":[";
    for (std::uint64_t s = first; s < written; ++s) {
        const std::size_t index = s % kEventCapacity;
        const EventRecord& r = events_[index];
        out << (s != first ? "," : "") << "{\"sequence\":" << r.sequence << ",\"event\":\""
            << gpvPhaseTraceEventName(r.event) << "\",\"hostNanoseconds\":" << r.hostNanoseconds
            << ",\"epoch\":" << r.epoch << ",\"tickId\":" << r.tickId << ",\"batchOrdinal\":" << r.batchOrdinal
            << ",\"sendOrdinal\":" << r.sendOrdinal << ",\"hostPresentOrdinal\":" << r.hostPresentOrdinal
            << ",\"flags\":" << r.flags << ",\"guestMilliseconds\":";
        if (r.guestMillisecondsPresent) {
            out << r.guestMilliseconds;
        } else {
            out << "null";
        }
        out << ",\"value0\":" << r.values[0] << ",\"value1\":" << r.values[1];
        if (r.event == GpvPhaseTraceEvent::BridgeCpuBatch || r.event == GpvPhaseTraceEvent::BridgeCpuPresentation) {
            out << ",\"value2\":" << r.values[2] << ",\"value3\":" << r.values[3] << ",\"value4\":" << r.values[4]
                << ",\"value5\":" << r.values[5];
        }
        if (r.event == GpvPhaseTraceEvent::ExecutorSubmitSummary) {
            // Table 0 holds the counts and table 1 the data bytes. Array position i stands for
            // command code i + 1.
            for (int table = 0; table < 2; ++table) {
                out << (table == 0 ? ",\"commandCounts\":[" : ",\"commandDataBytes\":[");
                for (std::size_t i = 0; i < 48; ++i) {
                    out << (i ? "," : "") << commands_[index][table][i];
                }
                out << ']';
            }
        }
        if (r.event == GpvPhaseTraceEvent::ExecutorGpuTiming) {
            // The recorder rejected end before begin, so this subtraction cannot wrap. Dividing by
            // 1e6 turns nanoseconds into milliseconds: a difference of 2,500,000 becomes 2.5.
            out << ",\"beginGpuTimestamp\":" << r.beginGpuTimestamp << ",\"endGpuTimestamp\":" << r.endGpuTimestamp
                << ",\"gpuSpanMilliseconds\":" << double(r.endGpuTimestamp - r.beginGpuTimestamp) / 1e6;
        }
        out << '}';
    }
    out << "],\"calibration\":[";
    const std::uint64_t keptCalibrations = std::min<std::uint64_t>(calibrationsWritten_, kCalibrationCapacity);
    // Same oldest-first walk as for the events. The minimumRtt flag is worked out here from the
    // latest selection, so if the selected sample has been overwritten, it no longer appears to be
    // marked.
    for (std::uint64_t s = calibrationsWritten_ - keptCalibrations; s < calibrationsWritten_; ++s) {
        const CalibrationRecord& c = calibrations_[s % kCalibrationCapacity];
        out << (s != calibrationsWritten_ - keptCalibrations ? "," : "") << "{\"sampleId\":" << c.sampleId
            << ",\"hostSendNanoseconds\":" << c.hostSendNanoseconds
            << ",\"hostReceiveNanoseconds\":" << c.hostReceiveNanoseconds
            << ",\"guestReceiveMilliseconds\":" << c.guestReceiveMilliseconds
            << ",\"guestSendMilliseconds\":" << c.guestSendMilliseconds
            << ",\"adjustedRoundTripNanoseconds\":" << c.adjustedRoundTripNanoseconds
            << ",\"guestToHostOffsetNanoseconds\":" << c.guestToHostOffsetNanoseconds << ",\"minimumRtt\":"
            << (minimumRttSample_ && *minimumRttSample_ == c.sampleId ? "true" : "false") << '}';
    }
    out << "]},\"guest\":";
    if (guestJson.empty()) {
        out << "null";
    } else {
        out << guestJson;
    }
    out << '}';
    return out.str();
}

} // namespace tovarin::game_host::gpv
