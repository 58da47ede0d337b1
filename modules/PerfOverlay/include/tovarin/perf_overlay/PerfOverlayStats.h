#pragma once

// The overlay's memory of recent frames: every frame of the last 3 seconds (at most 2048), all
// frames packed into 180-bar charts for the 4, 16 and 64 second windows, the last 60 readings of
// the five process gauges, and the snapshots the layouts draw from. Times are steady-clock
// nanoseconds supplied by the caller. One thread, no locks.

#include "tovarin/perf_overlay/PerfOverlayFrameSample.h"
#include "tovarin/perf_overlay/PerfOverlayMetrics.h"

#include "os/ZeroedTable.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tovarin::perf_overlay {

enum class PerfSnapshotDetail : std::uint8_t {
    Readout = 0, // values, percentiles and health
    Charts = 1,  // also the bars and every chart's full scale
};

struct PerfMetricSnapshot {
    PerfMetricId id{};
    PerfBudgetKind budgetKind = PerfBudgetKind::None;
    bool hasValue = false;
    bool unavailable = false;
    double current = 0.0;
    double p95 = 0.0;
    PerfHealth health = PerfHealth::None;
    float chartMax = 0.0f;
    std::vector<float> bars;    // oldest first
    std::vector<bool> measured; // parallel to bars; empty means every bar is measured
    std::uint64_t barCount = 0;
};

struct PerfOverlaySnapshot {
    PerfBudget budget;
    PerfHealth worstHealth = PerfHealth::None;
    double fps = 0.0;
    double presentFps = 0.0;
    double guestFps = 0.0;
    double gameFps = 0.0;
    bool hasFps = false;
    bool hasGuestFps = false;
    bool gameSessionActive = false;
    double hitchesPerMinute = 0.0;
    PerfBottleneck bottleneck = PerfBottleneck::None;
    std::vector<PerfMetricSnapshot> metrics; // 56 once built, in catalogue order
};

struct PerfOverlayFrameRecord {
    std::int64_t time = 0;
    PerfOverlayFrameSample sample;
};

// A process's cumulative CPU seconds as a percentage between readings; 100 is one core busy.
struct ProcessCpuTracker {
    double lastCpuSeconds = -1.0; // below 0: no baseline
    std::int64_t lastSampleTime = 0;

    std::optional<double> samplePercent(double cpuSeconds, std::int64_t now);
    void reset();
};

using PerfGaugeSeries = std::deque<std::pair<std::int64_t, float>>;
inline constexpr std::size_t kGaugeReadings = 60;
void pushGaugeReading(PerfGaugeSeries& series, std::int64_t time, std::optional<double> value);

inline constexpr std::size_t kFrameRing = 2048;
inline constexpr std::size_t kChartBars = 180;
inline constexpr std::int64_t kStatsWindowNs = 3'000'000'000;

struct PerfChartBuckets {
    std::array<std::array<float, kPerfMetricCount>, kChartBars> buckets{};
    std::array<std::array<bool, kPerfMetricCount>, kChartBars> bucketMeasured{};
    std::array<float, kPerfMetricCount> open{};
    std::array<bool, kPerfMetricCount> openMeasured{};
    double accumulatedMs = 0.0;
    std::uint64_t writeIndex = 0;
    std::uint64_t filled = 0;
};

struct PerfChartScaleState {
    float scale = 0.0f; // 0 = unset
    std::int64_t shrinkSince = 0;
    bool shrinking = false;
};

// The chart buckets' merge rule: the larger of the measured values.
void accumulateMeasuredMaximum(float& maximum, bool& measured, float value, bool valueMeasured);
// 0 for no bars, else the largest of 0 and every measured bar.
[[nodiscard]] double maximumMeasuredSample(const std::vector<float>& bars, const std::vector<bool>& measured);
// A frame's value of one metric; the gauges and ids outside the catalogue give 0.
[[nodiscard]] float metricFrameValue(PerfMetricId id, const PerfOverlayFrameSample& sample);

class PerfOverlayStats {
public:
    struct PresentationRates {
        double rate = 0.0;
        double counterRate = 0.0;
        bool valid = false;
    };
    struct GuestRates {
        double framesPerSecond = 0.0;
        double flagsPerSecond = 0.0;
    };

    PerfOverlayStats();

    // Invalid samples are dropped silently.
    void noteFrame(const PerfOverlayFrameSample& sample, std::int64_t now);
    void accumulateBuckets(const PerfOverlayFrameSample& sample, std::int64_t now);
    // Drops records older than 3 s.
    void evict(std::int64_t now);
    void setGauges(std::int64_t now, std::optional<double> cpuPercent, std::optional<double> ramMb,
                   std::optional<double> memFreeMb);
    void setGuestProcessGauges(std::int64_t now, std::optional<double> webCpuPercent,
                               std::optional<double> webRamMb);
    void setRefreshRate(double refreshHz);
    // Forgets everything but the frame budget.
    void reset();

    void buildSnapshot(PerfOverlaySnapshot& snapshot, std::int64_t now, PerfChartWindow window,
                       PerfSnapshotDetail detail);
    [[nodiscard]] PerfOverlaySnapshot buildSnapshot(std::int64_t now, PerfChartWindow window,
                                                    PerfSnapshotDetail detail);

    [[nodiscard]] PresentationRates presentationRates() const;
    [[nodiscard]] GuestRates guestRates() const;
    [[nodiscard]] double hitchesPerMinute() const;
    [[nodiscard]] PerfBottleneck classifyBottleneck() const;
    [[nodiscard]] std::uint32_t windowFeeds() const;
    [[nodiscard]] double windowSeconds() const;
    void collectBucketed(PerfMetricId id, PerfChartWindow window, std::vector<float>& bars,
                         std::vector<bool>& measured) const;
    float calibrateChartScale(std::size_t index, PerfChartWindow window, const PerfMetricDef& def,
                              PerfBudgetKind kind, const std::vector<float>& bars,
                              const std::vector<bool>& measured, std::int64_t now);

    // Read access for the renderer and tests.
    [[nodiscard]] std::uint64_t count() const { return count_; }
    [[nodiscard]] const PerfOverlayFrameRecord& record(std::uint64_t i) const {
        return frames_[(head_ + i) % kFrameRing];
    }
    [[nodiscard]] const PerfChartBuckets& chart(PerfChartWindow window) const {
        return charts_[std::size_t(window)];
    }
    [[nodiscard]] double frameBudgetMs() const { return frameBudgetMs_; }
    [[nodiscard]] bool cpuAvailable() const { return cpuAvailable_; }
    [[nodiscard]] bool ramAvailable() const { return ramAvailable_; }
    [[nodiscard]] bool memFreeAvailable() const { return memFreeAvailable_; }
    [[nodiscard]] const PerfGaugeSeries& cpuReadings() const { return cpuReadings_; }
    [[nodiscard]] const PerfGaugeSeries& ramReadings() const { return ramReadings_; }
    [[nodiscard]] const PerfGaugeSeries& webCpuReadings() const { return webCpuReadings_; }
    [[nodiscard]] const PerfGaugeSeries& webRamReadings() const { return webRamReadings_; }

private:
    // The ring (704 KB) is on zeroed pages of its own, so only the pages frames have been written to
    // hold memory; records at and past count() are never read.
    os::ZeroedTable<PerfOverlayFrameRecord> frames_{kFrameRing};
    std::uint64_t head_ = 0;
    std::uint64_t count_ = 0;
    std::array<PerfChartBuckets, 3> charts_{};
    std::int64_t lastBucketTime_ = 0;
    bool hasLastBucketTime_ = false;
    std::array<std::array<PerfChartScaleState, kPerfMetricCount>, 3> chartScales_{};
    PerfGaugeSeries cpuReadings_;
    PerfGaugeSeries ramReadings_;
    PerfGaugeSeries memFreeReadings_;
    PerfGaugeSeries webCpuReadings_;
    PerfGaugeSeries webRamReadings_;
    ProcessCpuTracker guestCpu_;
    std::uint64_t guestProcessIdentity_[2] = {0, 0};
    bool guestProcessKnown_ = false;
    std::int64_t lastGuestSampleTime_ = 0;
    bool hasGuestSampleTime_ = false;
    bool cpuAvailable_ = false;
    bool ramAvailable_ = false;
    bool memFreeAvailable_ = false;
    std::uint32_t unavailableFeeds_ = 0;
    bool webCpuAvailable_ = false;
    bool webRamAvailable_ = false;
    std::vector<float> scratchValues_;
    std::vector<float> scratchSelect_;
    double frameBudgetMs_ = 16.666666666666668;

    [[nodiscard]] const PerfOverlayFrameRecord& newest() const { return record(count_ - 1); }
};

// One reading of the host process.
struct PerfOverlayGaugeReading {
    double cpuSeconds = 0.0; // user plus system since start
    double residentMb = 0.0;
    std::optional<double> memFreeMb; // absent where the platform publishes no limit
};

// Reads the host gauges at most once a second into the statistics.
class PerfOverlayGaugeSampler {
public:
    using Source = std::function<std::optional<PerfOverlayGaugeReading>()>;

    explicit PerfOverlayGaugeSampler(Source source);

    void sampleIfDue(PerfOverlayStats& stats, std::int64_t now);
    [[nodiscard]] PerfOverlaySnapshot sampleAndBuildSnapshot(PerfOverlayStats& stats, std::int64_t now,
                                                             PerfChartWindow window,
                                                             PerfSnapshotDetail detail);
    void sampleAndBuildSnapshot(PerfOverlaySnapshot& snapshot, PerfOverlayStats& stats, std::int64_t now,
                                PerfChartWindow window, PerfSnapshotDetail detail);

private:
    Source source_;
    ProcessCpuTracker cpu_;
    std::int64_t lastSampleTime_ = 0;
    bool sampled_ = false;
};

} // namespace tovarin::perf_overlay
