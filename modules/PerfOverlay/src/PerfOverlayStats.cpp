#include "tovarin/perf_overlay/PerfOverlayStats.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tovarin::perf_overlay {

namespace {

constexpr std::uint32_t kGuestProcessFeed = 0x1000000;

float sanitized(float value) {
    return std::isfinite(value) && value >= 0.0f ? value : 0.0f;
}
double sanitized(double value) {
    return std::isfinite(value) && value >= 0.0 ? value : 0.0;
}

bool finiteNonNegative(float value) {
    return std::isfinite(value) && value >= 0.0f;
}

// Every float and double of the sample that is not finite or is negative becomes 0.
PerfOverlayFrameSample sanitizedCopy(const PerfOverlayFrameSample& in) {
    PerfOverlayFrameSample s = in;
    for (float* f : {&s.frameMs,
                     &s.jsMs,
                     &s.jsSelfMs,
                     &s.jsNativeMs,
                     &s.jsNativeGpuMs,
                     &s.jsNativeDomMs,
                     &s.jsNativePhysicsMs,
                     &s.jsNativeUnbucketedMs,
                     &s.composeMs,
                     &s.encodeMs,
                     &s.presentMs,
                     &s.gpuBusyMs,
                     &s.gpuSpanMs,
                     &s.jsHeapMb,
                     &s.guestResidentMb,
                     &s.gpuMemBuffersMb,
                     &s.gpuMemTexturesMb,
                     &s.htmlBuildMs,
                     &s.htmlRasterMs,
                     &s.htmlUploadMs,
                     &s.htmlPassRecordMs,
                     &s.htmlMs,
                     &s.htmlGpuMs,
                     &s.physicsMs,
                     &s.simMs,
                     &s.loopPhysicsMs,
                     &s.renderMs,
                     &s.waitMs,
                     &s.uiMs,
                     &s.uiBuildMs,
                     &s.uiRasterMs,
                     &s.streamQueuedOps,
                     &s.streamEncodedOps,
                     &s.streamRetainedMb,
                     &s.streamSocketMb,
                     &s.streamDrainMbps,
                     &s.streamBridgeMs,
                     &s.streamBridgeRateMb,
                     &s.streamBridgeLagMs}) {
        *f = sanitized(*f);
    }
    s.guestCpuSeconds = sanitized(s.guestCpuSeconds);
    return s;
}

double hardwareThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1.0 : double(n);
}

} // namespace

void accumulateMeasuredMaximum(float& maximum, bool& measured, float value, bool valueMeasured) {
    if (!valueMeasured) {
        return;
    }
    maximum = measured ? std::max(maximum, value) : value;
    measured = true;
}

float metricFrameValue(PerfMetricId id, const PerfOverlayFrameSample& s) {
    switch (std::uint8_t(id)) {
    case 0:
        return s.frameMs;
    case 1:
        return s.jsMs;
    case 2:
        return s.composeMs;
    case 3:
        return s.encodeMs;
    case 4:
        return s.gpuBusyMs;
    case 5:
        return s.presentMs;
    case 6:
        return s.htmlMs;
    case 7:
        return s.htmlBuildMs;
    case 8:
        return s.htmlRasterMs;
    case 9:
        return float(s.gcYoungMs);
    case 10:
        return float(s.domItems);
    case 11:
        return s.physicsMs;
    case 12:
        return float(s.physicsSteps);
    case 13:
        return float(s.physicsBodies);
    case 14:
        return float(s.physicsActiveBodies);
    case 15:
        return float(s.draws);
    case 16:
        return float(s.triangles);
    case 17:
        return float(s.renderPasses);
    case 18:
        return float(s.computeDispatches);
    case 19:
        return float(s.pipelineBinds);
    case 20:
        return s.htmlGpuMs;
    case 21:
        return std::max(s.frameMs - s.gpuBusyMs, 0.0f);
    case 22:
        return float(s.gcFullMs);
    case 23:
        return s.jsHeapMb;
    case 29:
        return s.gpuMemBuffersMb + s.gpuMemTexturesMb;
    case 30:
        return s.gpuMemBuffersMb;
    case 31:
        return s.gpuMemTexturesMb;
    case 32:
        return s.jsSelfMs;
    case 33:
        return s.jsNativeMs;
    case 34:
        return s.jsNativeGpuMs;
    case 35:
        return s.jsNativeDomMs;
    case 36:
        return s.jsNativePhysicsMs;
    case 37:
        return s.jsNativeUnbucketedMs;
    case 38:
        return float(s.jsNativeCalls);
    case 39:
        return s.simMs;
    case 40:
        return s.loopPhysicsMs;
    case 41:
        return float(s.steps);
    case 42:
        return s.renderMs;
    case 43:
        return s.waitMs;
    case 44:
        return float(s.entities);
    case 45:
        return s.uiMs;
    case 46:
        return s.uiBuildMs;
    case 47:
        return s.uiRasterMs;
    case 48:
        return s.streamQueuedOps;
    case 49:
        return s.streamEncodedOps;
    case 50:
        return s.streamRetainedMb;
    case 51:
        return s.streamSocketMb;
    case 52:
        return s.streamDrainMbps;
    case 53:
        return s.streamBridgeMs;
    case 54:
        return s.streamBridgeRateMb;
    case 55:
        return s.streamBridgeLagMs;
    default:
        return 0.0f; // the gauges, fed by readings instead
    }
}

std::optional<double> ProcessCpuTracker::samplePercent(double cpuSeconds, std::int64_t now) {
    if (!std::isfinite(cpuSeconds) || cpuSeconds < 0.0) {
        reset();
        return std::nullopt;
    }
    if (lastCpuSeconds < 0.0) {
        lastCpuSeconds = cpuSeconds;
        lastSampleTime = now;
        return std::nullopt;
    }
    const double dt = double(now - lastSampleTime) / 1e9;
    if (dt <= 0.0) {
        return std::nullopt;
    }
    if (cpuSeconds < lastCpuSeconds) {
        // The counter went back: a new baseline, no reading.
        lastCpuSeconds = cpuSeconds;
        lastSampleTime = now;
        return std::nullopt;
    }
    const double percent = (cpuSeconds - lastCpuSeconds) * 100.0 / dt;
    lastCpuSeconds = cpuSeconds;
    lastSampleTime = now;
    return std::clamp(percent, 0.0, hardwareThreads() * 100.0);
}

void ProcessCpuTracker::reset() {
    lastCpuSeconds = -1.0;
    lastSampleTime = 0;
}

void pushGaugeReading(PerfGaugeSeries& series, std::int64_t time, std::optional<double> value) {
    if (!value) {
        return;
    }
    series.emplace_back(time, float(*value));
    while (series.size() > kGaugeReadings) {
        series.pop_front();
    }
}

PerfOverlayStats::PerfOverlayStats() {
    scratchValues_.reserve(kFrameRing);
    scratchSelect_.reserve(kFrameRing);
}

void PerfOverlayStats::noteFrame(const PerfOverlayFrameSample& sample, std::int64_t now) {
    if (!(std::isfinite(sample.frameMs) && sample.frameMs > 0.0f)) {
        return;
    }
    for (float value : {sample.jsMs, sample.composeMs, sample.encodeMs, sample.presentMs, sample.gpuBusyMs,
                        sample.gpuSpanMs, sample.jsSelfMs, sample.jsNativeMs, sample.jsNativeGpuMs,
                        sample.jsNativeDomMs, sample.jsNativePhysicsMs}) {
        if (!finiteNonNegative(value)) {
            return;
        }
    }

    if ((sample.feeds & kGuestProcessFeed) != 0 && sample.guestProcessIdentity[0] != 0 &&
        sample.guestProcessIdentity[1] != 0 && std::isfinite(sample.guestCpuSeconds) &&
        sample.guestCpuSeconds >= 0.0 && finiteNonNegative(sample.guestResidentMb) &&
        sample.guestSampleTime != 0) {
        if (!guestProcessKnown_ || guestProcessIdentity_[0] != sample.guestProcessIdentity[0] ||
            guestProcessIdentity_[1] != sample.guestProcessIdentity[1]) {
            // Another content process: its figures start over.
            guestProcessIdentity_[0] = sample.guestProcessIdentity[0];
            guestProcessIdentity_[1] = sample.guestProcessIdentity[1];
            guestProcessKnown_ = true;
            guestCpu_.reset();
            webCpuReadings_.clear();
            webRamReadings_.clear();
            hasGuestSampleTime_ = false;
            webCpuAvailable_ = false;
            webRamAvailable_ = false;
        }
        if (!(hasGuestSampleTime_ && sample.guestSampleTime == lastGuestSampleTime_)) {
            if (hasGuestSampleTime_ && sample.guestSampleTime < lastGuestSampleTime_) {
                guestCpu_.reset();
            }
            lastGuestSampleTime_ = sample.guestSampleTime;
            hasGuestSampleTime_ = true;
            const std::optional<double> cpu =
                guestCpu_.samplePercent(sample.guestCpuSeconds, sample.guestSampleTime);
            webRamAvailable_ = true;
            webCpuAvailable_ = cpu.has_value();
            pushGaugeReading(webCpuReadings_, sample.guestSampleTime, cpu);
            pushGaugeReading(webRamReadings_, sample.guestSampleTime, double(sample.guestResidentMb));
        }
    } else {
        hasGuestSampleTime_ = false;
        webCpuAvailable_ = false;
        webRamAvailable_ = false;
    }

    const PerfOverlayFrameSample copy = sanitizedCopy(sample);
    unavailableFeeds_ = sample.unavailableFeeds;
    frames_[(head_ + count_) % kFrameRing] = {now, copy};
    if (count_ == kFrameRing) {
        head_ = (head_ + 1) % kFrameRing;
    } else {
        ++count_;
    }
    accumulateBuckets(copy, now);
    evict(now);
}

void PerfOverlayStats::accumulateBuckets(const PerfOverlayFrameSample& sample, std::int64_t now) {
    const PerfMetricDef* defs = perfMetricDefs();
    std::array<float, kPerfMetricCount> value{};
    std::array<bool, kPerfMetricCount> measured{};
    for (std::size_t i = 0; i < kPerfMetricCount; ++i) {
        measured[i] = (sample.feeds & defs[i].feed) != 0;
        value[i] = measured[i] ? metricFrameValue(defs[i].id, sample) : 0.0f;
    }
    // Wall time between notes that the frame itself does not cover, such as a pause.
    double gap = 0.0;
    if (hasLastBucketTime_) {
        gap = std::max(double(now - lastBucketTime_) / 1e6 - double(sample.frameMs), 0.0);
    } else {
        hasLastBucketTime_ = true;
    }
    lastBucketTime_ = now;

    for (std::size_t w = 0; w < charts_.size(); ++w) {
        PerfChartBuckets& chart = charts_[w];
        const double length = perfChartWindowSeconds(PerfChartWindow(w)) * 1000.0;
        const double width = length / double(kChartBars);
        if (gap >= length) {
            chart = PerfChartBuckets{};
        }
        for (std::size_t i = 0; i < kPerfMetricCount; ++i) {
            if (measured[i]) {
                accumulateMeasuredMaximum(chart.open[i], chart.openMeasured[i], value[i], true);
            }
        }
        chart.accumulatedMs += double(sample.frameMs);
        if (double(sample.frameMs) >= length) {
            for (std::size_t b = 0; b < kChartBars; ++b) {
                chart.buckets[b] = value;
                chart.bucketMeasured[b] = measured;
            }
            chart.writeIndex = 0;
            chart.filled = kChartBars;
            chart.accumulatedMs = std::fmod(chart.accumulatedMs, width);
            chart.open = value;
            chart.openMeasured = measured;
            continue;
        }
        // The frame that crosses a boundary counts in the bucket it closes and starts the next.
        while (chart.accumulatedMs >= width) {
            chart.accumulatedMs -= width;
            chart.buckets[chart.writeIndex] = chart.open;
            chart.bucketMeasured[chart.writeIndex] = chart.openMeasured;
            chart.writeIndex = (chart.writeIndex + 1) % kChartBars;
            chart.filled = std::min<std::uint64_t>(chart.filled + 1, kChartBars);
            chart.open = value;
            chart.openMeasured = measured;
        }
    }
}

void PerfOverlayStats::evict(std::int64_t now) {
    while (count_ > 0 && frames_[head_].time < now - kStatsWindowNs) {
        head_ = (head_ + 1) % kFrameRing;
        --count_;
    }
}

void PerfOverlayStats::setGauges(std::int64_t now, std::optional<double> cpuPercent,
                                 std::optional<double> ramMb, std::optional<double> memFreeMb) {
    cpuAvailable_ = cpuPercent.has_value();
    ramAvailable_ = ramMb.has_value();
    memFreeAvailable_ = memFreeMb.has_value();
    pushGaugeReading(cpuReadings_, now, cpuPercent);
    pushGaugeReading(ramReadings_, now, ramMb);
    pushGaugeReading(memFreeReadings_, now, memFreeMb);
}

void PerfOverlayStats::setGuestProcessGauges(std::int64_t now, std::optional<double> webCpuPercent,
                                             std::optional<double> webRamMb) {
    webCpuAvailable_ = webCpuPercent.has_value();
    webRamAvailable_ = webRamMb.has_value();
    pushGaugeReading(webCpuReadings_, now, webCpuPercent);
    pushGaugeReading(webRamReadings_, now, webRamMb);
}

void PerfOverlayStats::setRefreshRate(double refreshHz) {
    frameBudgetMs_ = PerfBudget::forRefreshRate(refreshHz).frameMs;
}

void PerfOverlayStats::reset() {
    head_ = 0;
    count_ = 0;
    for (PerfChartBuckets& chart : charts_) {
        chart = PerfChartBuckets{};
    }
    hasLastBucketTime_ = false;
    lastBucketTime_ = 0;
    for (auto& row : chartScales_) {
        row.fill(PerfChartScaleState{});
    }
    cpuReadings_.clear();
    ramReadings_.clear();
    memFreeReadings_.clear();
    webCpuReadings_.clear();
    webRamReadings_.clear();
    guestProcessIdentity_[0] = guestProcessIdentity_[1] = 0;
    guestProcessKnown_ = false;
    lastGuestSampleTime_ = 0;
    hasGuestSampleTime_ = false;
    guestCpu_.reset();
    cpuAvailable_ = ramAvailable_ = memFreeAvailable_ = false;
    webCpuAvailable_ = webRamAvailable_ = false;
    unavailableFeeds_ = 0;
}

PerfOverlayGaugeSampler::PerfOverlayGaugeSampler(Source source) : source_(std::move(source)) {}

void PerfOverlayGaugeSampler::sampleIfDue(PerfOverlayStats& stats, std::int64_t now) {
    if (sampled_ && now - lastSampleTime_ <= 999'999'999) {
        return;
    }
    lastSampleTime_ = now;
    sampled_ = true;
    const std::optional<PerfOverlayGaugeReading> reading = source_();
    if (!reading) {
        // The series keep their readings; the gauges count as unavailable until the next one.
        stats.setGauges(now, std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    const std::optional<double> cpu = cpu_.samplePercent(reading->cpuSeconds, now);
    stats.setGauges(now, cpu, reading->residentMb, reading->memFreeMb);
}

PerfOverlaySnapshot PerfOverlayGaugeSampler::sampleAndBuildSnapshot(PerfOverlayStats& stats, std::int64_t now,
                                                                    PerfChartWindow window,
                                                                    PerfSnapshotDetail detail) {
    sampleIfDue(stats, now);
    return stats.buildSnapshot(now, window, detail);
}

void PerfOverlayGaugeSampler::sampleAndBuildSnapshot(PerfOverlaySnapshot& snapshot, PerfOverlayStats& stats,
                                                     std::int64_t now, PerfChartWindow window,
                                                     PerfSnapshotDetail detail) {
    sampleIfDue(stats, now);
    stats.buildSnapshot(snapshot, now, window, detail);
}

} // namespace tovarin::perf_overlay
