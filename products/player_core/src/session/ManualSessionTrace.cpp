/*
 * Writes a session's input, viewport changes and software presents as JSON lines, one record per
 * line, between a sessionStart and a sessionEnd record. Records collect in a memory buffer that
 * goes to disk when it is large enough, when tick finds it old enough, or on close. Presents
 * arrive either one at a time or as counter differences, and both ways feed the same interval
 * statistics that close summarises. The clock is passed in, so all monotonic times in the records
 * come from one source. After close, further records are dropped.
 */
#include "tovarin/player_core/ManualSessionTrace.h"

#include "os/NativeFile.h"
#include "os/Switches.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace tovarin::player_core {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using TimePoint = std::chrono::steady_clock::time_point;
using std::chrono::nanoseconds;

// Serves as both the reserved buffer size and the fill level that triggers a write.
constexpr std::size_t kPendingBytes = 65'536;
constexpr nanoseconds kFlushInterval{1'999'999'999}; // flush when more than this has passed
constexpr std::int64_t kMinimumHitchNs = 60'000'000;
// This text is written into the trace, so it must change together with kMinimumHitchNs and the
// factor in manualSessionHitchThreshold.
constexpr const char* kHitchRule = "fresh interval >= max(60ms, 3.6x current display period)";

// Shared by all traces in the process, so two paths made at the same clock readings still differ.
std::atomic<std::uint64_t> sessionSequence{0};

std::int64_t ns(TimePoint t) {
    return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}
std::int64_t ns(nanoseconds d) {
    return d.count();
}

// Event texts may hold anything; a record must still be written.
std::string serialise(const json& record) {
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

// JSON has no NaN or infinity, so such values are recorded as null.
json numberOrNull(double value) {
    return std::isfinite(value) ? json(value) : json(nullptr);
}
json numberOrNull(const std::optional<float>& value) {
    return value && std::isfinite(*value) ? json(static_cast<double>(*value)) : json(nullptr);
}

json viewportJson(const ManualSessionTrace::Viewport& v) {
    return {
        {"windowContentWidth", v.windowContentWidth},
        {"windowContentHeight", v.windowContentHeight},
        {"windowDevicePixelRatio", numberOrNull(v.windowDevicePixelRatio)},
        {"displayRefreshHz", numberOrNull(v.displayRefreshHz)},
        {"softwareSurfaceWidth", v.softwareSurfaceWidth},
        {"softwareSurfaceHeight", v.softwareSurfaceHeight},
    };
}

json provenanceJson(const ManualSessionTrace::Provenance& p) {
    return {
        {"product", p.product},
        {"runtime", p.runtime},
        {"runtimeRoot", p.runtimeRoot},
        {"bundleArtifactIdentity", p.bundleArtifactIdentity},
        {"hostBuildInfo", p.hostBuildInfo},
        {"hostBuildId", p.hostBuildId},
        {"hostBinarySha256", p.hostBinarySha256},
        {"hostGitRevision", p.hostGitRevision},
    };
}

json modifiersJson(const os::InputModifiers& m) {
    return {{"control", m.control}, {"shift", m.shift}, {"alt", m.alt}, {"meta", m.meta}};
}

const char* buttonName(os::MouseButton button) {
    switch (static_cast<int>(button)) {
    case 0: return "left";
    case 1: return "right";
    case 2: return "middle";
    case 3: return "x1";
    case 4: return "x2";
    default: return "undefined";
    }
}

// Any type other than pen or touch is reported as a mouse.
const char* pointerTypeName(std::uint8_t type) {
    switch (type) {
    case os::kPointerTypePen: return "pen";
    case os::kPointerTypeTouch: return "touch";
    default: return "mouse";
    }
}

void addPointerFields(json& record, const os::MouseSample& e) {
    record["x"] = e.x;
    record["y"] = e.y;
    record["screenX"] = e.screenX;
    record["screenY"] = e.screenY;
    record["buttons"] = e.buttons;
    record["pointerLocked"] = e.pointerLocked;
    record["modifiers"] = modifiersJson(e.modifiers);
}

// Nearest rank over the sorted intervals.
json percentile(const std::vector<std::int64_t>& sorted, double q) {
    // The rank is the count times q, rounded up and at least 1. With 10 intervals, q 0.95 gives
    // 9.5, rank 10 and index 9, the largest; q 0.5 gives rank 5 and index 4. An empty list gives
    // null.
    if (sorted.empty()) return nullptr;
    const auto count = static_cast<double>(sorted.size());
    auto index = static_cast<std::size_t>(std::max(std::ceil(count * q), 1.0)) - 1;
    index = std::min(index, sorted.size() - 1);
    return sorted[index];
}

} // namespace

// Null or all-blank text means no directory is set. Surrounding blanks are cut but inner ones
// stay, so "  /tmp/my trace \n" becomes "/tmp/my trace".
std::optional<fs::path> manualSessionTraceDirectory(const char* value) {
    if (!value) return std::nullopt;
    constexpr std::string_view kBlank = " \t\n\r";
    const std::string_view text(value);
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return std::nullopt;
    const auto last = text.find_last_not_of(kBlank);
    return fs::path(std::string(text.substr(first, last - first + 1)));
}

std::optional<fs::path> manualSessionTraceDirectoryFromEnvironment() {
    return manualSessionTraceDirectory(::os::readSwitch("TOVARIN_MANUAL_SESSION_TRACE_DIR"));
}

// 3.6 display periods in nanoseconds, but never less than 60 ms. At 30 Hz the quotient is
// 120,000,000, so the threshold is 120 ms; at 144 Hz it is 25 ms, so the 60 ms minimum holds. A
// zero, negative or non-finite rate also gives the minimum.
std::chrono::nanoseconds manualSessionHitchThreshold(double displayRefreshHz) {
    if (std::isfinite(displayRefreshHz) && displayRefreshHz > 0.0) {
        const double quotient = 3'600'000'000.0 / displayRefreshHz;
        if (quotient > static_cast<double>(kMinimumHitchNs)) return nanoseconds(std::llround(quotient));
    }
    return nanoseconds(kMinimumHitchNs);
}

struct ManualSessionTrace::Impl {
    fs::path outputPath;
    Clock clock;
    TimePoint startTime;
    TimePoint lastFlushTime;
    std::ofstream stream;
    std::string pending;
    Viewport viewport;
    // Baseline for observeSoftwarePresents, which records the difference from it.
    PresentationCounters lastCounters;
    std::optional<TimePoint> lastPresentTime;
    std::optional<TimePoint> firstFreshTime;
    std::optional<TimePoint> lastFreshTime;
    // Gains one entry for each fresh present after the first and is kept until close, since the
    // percentiles need every value.
    std::vector<std::int64_t> freshIntervals; // nanoseconds
    std::uint64_t softwarePresentCount = 0;
    std::uint64_t freshSoftwarePresentCount = 0;
    std::uint64_t hitchCount = 0;
    std::uint64_t inputEventCount = 0;
    bool closed = false;

    // The buffer is cleared even if the stream has failed, so unwritable records don't pile up.
    void writePending() {
        if (stream.good()) {
            stream.write(pending.data(), static_cast<std::streamsize>(pending.size()));
            stream.flush();
        }
        pending.clear();
    }

    // The caller passes the time it stamped on the record, which also becomes the flush time when
    // the buffer is full. Nothing is buffered once the trace is closed or the stream has failed.
    void append(const json& record, TimePoint time) {
        if (closed || !stream.good()) return;
        pending += serialise(record);
        pending += '\n';
        if (pending.size() >= kPendingBytes) {
            writePending();
            lastFlushTime = time;
        }
    }

    json timed(const char* type, TimePoint t) const {
        return {{"type", type}, {"monotonicTimestampNs", ns(t)}, {"elapsedNs", ns(t - startTime)}};
    }

    // Keeps two cadences: one over all presents, one over fresh presents only. With fresh presents
    // at 0 and 80 ms and a stale one at 16 ms, the last record has an interval of 64 ms but a
    // fresh interval of 80 ms, which is a hitch at 60 Hz.
    void appendSoftwarePresent(TimePoint t, bool fresh, const GpuSample& gpu) {
        json record = timed("softwarePresent", t);
        record["fresh"] = fresh;
        record["latestCompletedGpuBusyMs"] = numberOrNull(gpu.latestCompletedGpuBusyMs);
        record["latestCompletedGpuSpanMs"] = numberOrNull(gpu.latestCompletedGpuSpanMs);
        // 1.
        record["intervalNs"] = lastPresentTime ? json(ns(t - *lastPresentTime)) : json(nullptr);
        lastPresentTime = t;
        ++softwarePresentCount;
        // 2-3.
        record["freshIntervalNs"] = nullptr;
        record["freshCadenceHitch"] = false;
        if (fresh) {
            if (!firstFreshTime) firstFreshTime = t;
            // The first fresh present has nothing to be measured against, so its fresh interval
            // stays null and it cannot be a hitch.
            if (lastFreshTime) {
                const std::int64_t interval = ns(t - *lastFreshTime);
                const bool hitch = interval >= ns(manualSessionHitchThreshold(viewport.displayRefreshHz));
                record["freshIntervalNs"] = interval;
                record["freshCadenceHitch"] = hitch;
                freshIntervals.push_back(interval);
                if (hitch) ++hitchCount;
            }
            lastFreshTime = t;
            ++freshSoftwarePresentCount;
        }
        // 4.
        append(record, t);
    }
};

fs::path ManualSessionTrace::uniqueSessionPath(const fs::path& directory) {
    using namespace std::chrono;
    const auto wallMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const auto steadyNs = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    const auto sequence = sessionSequence.fetch_add(1);
    return directory / ("manual-session-" + std::to_string(wallMs) + "-" + std::to_string(steadyNs) + "-" +
                        std::to_string(sequence) + ".jsonl");
}

ManualSessionTrace ManualSessionTrace::createInDirectory(const fs::path& directory, Provenance provenance,
                                                         Viewport viewport, PresentationCounters counters) {
    if (directory.empty()) throw std::runtime_error("Manual session trace directory is empty");
    return ManualSessionTrace(uniqueSessionPath(directory), std::move(provenance), viewport, counters,
                              [] { return std::chrono::steady_clock::now(); });
}

// Throws on an empty path, a missing clock, or a directory or file that cannot be created, so a
// constructed trace starts with an open stream.
ManualSessionTrace::ManualSessionTrace(fs::path path, Provenance provenance, Viewport viewport,
                                       PresentationCounters counters, Clock clock)
    : impl_(std::make_unique<Impl>()) {
    if (path.empty()) throw std::runtime_error("Manual session trace output path is empty");
    if (!clock) throw std::invalid_argument("Manual session trace needs a clock");
    Impl& s = *impl_;
    s.outputPath = std::move(path);
    s.clock = std::move(clock);
    s.startTime = s.lastFlushTime = s.clock();

    if (s.outputPath.has_parent_path()) {
        std::error_code error;
        fs::create_directories(s.outputPath.parent_path(), error);
        if (error) throw std::runtime_error("Could not create manual session trace directory: " + error.message());
    }
    // An existing file at this path is emptied. Binary mode keeps each line end a single newline
    // byte on every platform.
    s.stream.open(s.outputPath, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!s.stream.is_open()) {
        throw std::runtime_error("Could not open manual session trace: " + os::filePathUtf8(s.outputPath));
    }
    s.pending.reserve(kPendingBytes);
    s.viewport = viewport;
    s.lastCounters = counters;

    const auto wallNs = std::chrono::duration_cast<nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const json start = {
        {"type", "sessionStart"},
        {"schema", "tovarin.manual-session-trace"},
        {"version", 1},
        {"monotonicTimestampNs", ns(s.startTime)},
        {"wallTimestampUnixNs", wallNs},
        {"softwarePresentDefinition", "Dawn-accepted software surface present; not physical compositor scanout"},
        {"provenance", provenanceJson(provenance)},
        {"viewport", viewportJson(viewport)},
    };
    // Written and flushed directly instead of through the buffer, so the header goes out before
    // any other record.
    s.stream << serialise(start) << '\n';
    s.stream.flush();
}

// A moved-from trace has a null impl_. The destructor and move assignment check for that; the
// recording methods do not, so they must not be called on it.
ManualSessionTrace::ManualSessionTrace(ManualSessionTrace&&) noexcept = default;
// The trace being replaced is closed first so that its buffered records and end record are
// written. Exceptions are swallowed because one leaving a noexcept function would end the process.
ManualSessionTrace& ManualSessionTrace::operator=(ManualSessionTrace&& other) noexcept {
    if (this != &other) {
        if (impl_ && !impl_->closed) {
            try {
                close(true);
            } catch (...) {
            }
        }
        impl_ = std::move(other.impl_);
    }
    return *this;
}

// A trace that was not closed explicitly is recorded as a clean shutdown. Callers that want to
// record anything else must call close(false) first.
ManualSessionTrace::~ManualSessionTrace() {
    if (!impl_ || impl_->closed) return;
    try {
        close(true);
    } catch (...) {
        // A trace only observes; its end must not take the shell's teardown with it.
    }
}

const fs::path& ManualSessionTrace::outputPath() const {
    return impl_->outputPath;
}

// Flushes by age and has to be called regularly, since append writes only when the buffer is full.
// With nothing pending it returns without reading the clock.
void ManualSessionTrace::tick() {
    Impl& s = *impl_;
    if (s.closed || s.pending.empty()) return;
    const TimePoint now = s.clock();
    // An age of exactly 1,999,999,999 ns still waits; one nanosecond more flushes.
    if (now - s.lastFlushTime <= kFlushInterval) return;
    s.writePending();
    s.lastFlushTime = now;
}

// Handles mouse button, pointer button and key events. Other events, and those with a state out of
// range, return before the counter is raised, so inputEventCount covers only events handed to
// append.
void ManualSessionTrace::recordInput(const os::InputEvent& event) {
    Impl& s = *impl_;
    const TimePoint t = s.clock();
    json record = s.timed("input", t);
    auto nativeTimestamp = [](double ms) { return numberOrNull(ms); };

    if (const auto* e = std::get_if<os::MouseButtonEvent>(&event)) {
        static constexpr const char* kStates[] = {"released", "pressed", "doubleClick"};
        // The state indexes kStates below, so this range must match the length of that array; each
        // branch has its own.
        if (e->state < 0 || e->state > 2) return;
        record["inputType"] = "mouseButton";
        record["nativeTimestampMs"] = nativeTimestamp(e->identity.timestamp);
        record["button"] = buttonName(e->button);
        record["state"] = kStates[e->state];
        record["clickCount"] = static_cast<unsigned>(e->clickCount);
        addPointerFields(record, *e);
    } else if (const auto* e = std::get_if<os::PointerButtonEvent>(&event)) {
        static constexpr const char* kStates[] = {"released", "pressed", "cancelled"};
        if (e->state < 0 || e->state > 2) return;
        record["inputType"] = "pointerButton";
        record["nativeTimestampMs"] = nativeTimestamp(e->identity.timestamp);
        record["button"] = buttonName(e->button);
        record["state"] = kStates[e->state];
        record["pointerId"] = e->pointerId;
        record["pointerType"] = pointerTypeName(e->pointerType);
        record["primary"] = e->primary;
        addPointerFields(record, *e);
    } else if (const auto* e = std::get_if<os::KeyboardEvent>(&event)) {
        static constexpr const char* kStates[] = {"released", "pressed"};
        if (e->state < 0 || e->state > 1) return;
        record["inputType"] = "key";
        record["nativeTimestampMs"] = nativeTimestamp(e->identity.timestamp);
        record["state"] = kStates[e->state];
        record["code"] = e->code;
        record["key"] = e->key;
        record["keyCode"] = static_cast<std::int32_t>(e->keyCode);
        record["repeated"] = e->repeated;
        record["modifiers"] = modifiersJson(e->modifiers);
    } else {
        return;
    }
    ++s.inputEventCount;
    s.append(record, t);
}

// Unchanged viewports produce no record. The stored value also supplies the refresh rate for the
// hitch threshold, so a new rate applies from the next present on.
void ManualSessionTrace::recordViewport(const Viewport& viewport) {
    Impl& s = *impl_;
    if (viewport == s.viewport) return;
    s.viewport = viewport;
    const TimePoint t = s.clock();
    json record = s.timed("viewport", t);
    record["viewport"] = viewportJson(viewport);
    s.append(record, t);
}

void ManualSessionTrace::recordSoftwarePresent(bool fresh, PresentationCounters counters, GpuSample gpu) {
    Impl& s = *impl_;
    // Moves the baseline forward, so a later observeSoftwarePresents does not record this present
    // a second time.
    s.lastCounters = counters;
    s.appendSoftwarePresent(s.clock(), fresh, gpu);
}

// Turns counter growth since the last call into present records. If surface presents go from 10 to
// 13 and notifications from 4 to 5, then n is 3 and k is 1: two stale records are followed by one
// fresh one.
void ManualSessionTrace::observeSoftwarePresents(PresentationCounters counters) {
    Impl& s = *impl_;
    // 1.
    const PresentationCounters previous = s.lastCounters;
    // Stored before the early returns, so counters that went backwards become the new baseline and
    // counting resumes from there.
    s.lastCounters = counters;
    // 2.
    if (counters.surfacePresentationCount < previous.surfacePresentationCount) return;
    const std::uint64_t n = counters.surfacePresentationCount - previous.surfacePresentationCount;
    if (n == 0) return;
    // 3.
    const std::uint64_t notified = counters.presentNotificationCount >= previous.presentNotificationCount
                                       ? counters.presentNotificationCount - previous.presentNotificationCount
                                       : 0;
    // More notifications than presents cannot make more than n records fresh.
    const std::uint64_t k = std::min(n, notified);
    // 4. One clock reading for the whole catch-up.
    const TimePoint t = s.clock();
    // Since the records share one time, those after the first in a batch have an interval of 0.
    for (std::uint64_t i = 0; i < n && !s.closed && s.stream.good(); ++i) {
        s.appendSoftwarePresent(t, i >= n - k, GpuSample{});
    }
}

// A second call does nothing, so the destructor may follow an explicit close.
void ManualSessionTrace::close(bool cleanShutdown) {
    Impl& s = *impl_;
    if (s.closed) return;
    // 1.
    const TimePoint t = s.clock();
    // 2.
    json fps = nullptr;
    // A rate needs at least two fresh presents and a positive span, otherwise it stays null. It
    // counts the gaps, not the presents: 61 fresh presents over one second give 60.
    if (s.firstFreshTime && s.lastFreshTime && s.freshSoftwarePresentCount > 1) {
        const std::int64_t span = ns(*s.lastFreshTime - *s.firstFreshTime);
        if (span >= 1) {
            fps = static_cast<double>(s.freshSoftwarePresentCount - 1) * 1'000'000'000.0 / static_cast<double>(span);
        }
    }
    // 3.
    std::vector<std::int64_t> sorted = s.freshIntervals;
    std::sort(sorted.begin(), sorted.end());
    const json intervals = {
        {"count", static_cast<std::uint64_t>(sorted.size())},
        {"p50", percentile(sorted, 0.5)},
        {"p95", percentile(sorted, 0.95)},
        {"p99", percentile(sorted, 0.99)},
        {"max", sorted.empty() ? json(nullptr) : json(sorted.back())},
        {"hitchCount", s.hitchCount},
        {"hitchRule", kHitchRule},
    };
    // 4.
    const json end = {
        {"type", "sessionEnd"},
        {"monotonicTimestampNs", ns(t)},
        {"durationNs", ns(t - s.startTime)},
        {"cleanShutdown", cleanShutdown},
        {"softwarePresentCount", s.softwarePresentCount},
        {"freshSoftwarePresentCount", s.freshSoftwarePresentCount},
        {"freshSoftwarePresentFps", fps},
        {"freshPresentIntervalsNs", intervals},
        {"inputEventCount", s.inputEventCount},
    };
    // Must come before closed is set, because append drops records on a closed trace. The explicit
    // write then empties the buffer before the stream is closed.
    s.append(end, t);
    s.writePending();
    s.lastFlushTime = t;
    s.stream.close();
    s.closed = true;
}

} // namespace tovarin::player_core
