/*
 * Turns the window of recorded frame samples and gauge readings into one snapshot: rates, hitches,
 * a bottleneck verdict, and value, p95, health and chart data per metric. The snapshot builder
 * first evicts old records, then runs the const helpers over what is left, so those helpers share
 * one window running from record(0), the oldest, to newest(). Its metric loop gathers values into
 * a scratch buffer, derives the figures from it and folds the health ratings into the worst one.
 * Chart scales and scratch buffers persist between calls, so building a snapshot changes the
 * object, and chart scaling depends on earlier calls.
 */
#include "tovarin/perf_overlay/PerfOverlayStats.h"

#include <algorithm>
#include <cmath>

namespace tovarin::perf_overlay {

namespace {

// These bits are tested against a sample's feeds mask. A record without the bit is skipped in
// averages instead of being counted as zero.
constexpr std::uint32_t kComposeFeed = 0x4;
constexpr std::uint32_t kGpuBusyFeed = 0x800;
constexpr std::uint32_t kGuestStreamFeed = 0x2000;
// Compared with a strict greater-than, so a gap of exactly 200,000,000 ns already counts as a
// separate hitch.
constexpr std::int64_t kHitchMergeNs = 199'999'999;
constexpr std::int64_t kShrinkDelayNs = 1'999'999'999;
// Both limits count collected values, not time. A metric whose feed is present in few records
// therefore reaches further back.
constexpr std::size_t kMeanValues = 15;
constexpr std::size_t kSpikeValues = 120;

bool isExcludedJsMetric(std::size_t id) {
    return id == 1 || id == 32;
}

} // namespace

// An empty measured vector means that every bar counts, which is how gauge series arrive here.
// Otherwise bars without a true flag are ignored, including bars beyond the end of the flags. The
// result is never below zero.
double maximumMeasuredSample(const std::vector<float>& bars, const std::vector<bool>& measured) {
    if (bars.empty()) {
        return 0.0;
    }
    double peak = 0.0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        if (measured.empty() || (i < measured.size() && measured[i])) {
            peak = std::max(peak, double(bars[i]));
        }
    }
    return peak;
}

std::uint32_t PerfOverlayStats::windowFeeds() const {
    std::uint32_t feeds = 0;
    for (std::uint64_t i = 0; i < count_; ++i) {
        feeds |= record(i).sample.feeds;
    }
    return feeds;
}

// Covers the time between the oldest and newest record. Two records with equal times still give
// zero, so callers test the span before dividing by it.
double PerfOverlayStats::windowSeconds() const {
    if (count_ < 2) {
        return 0.0;
    }
    return double(newest().time - record(0).time) / 1e9;
}

PerfOverlayStats::PresentationRates PerfOverlayStats::presentationRates() const {
    if (count_ < 2) {
        return {};
    }
    const PerfOverlayFrameRecord& n = newest();
    if (n.sample.countersValid) {
        // Walk back over the run of records whose counters belong with the newest one; a counter
        // reset or a session switch starts a new run instead of giving a negative rate.
        std::uint64_t oldest = count_ - 1;
        // The decrement happens inside the condition, so the walk starts at the record before the
        // newest. With present counts 500, 5, 35, 65 it stops at 500, and if the last three span 1
        // s the rate is (65 - 5) / 1 = 60.
        for (std::uint64_t i = count_ - 1; i-- > 0;) {
            const PerfOverlayFrameSample& s = record(i).sample;
            if (!s.countersValid || s.gameSessionActive != n.sample.gameSessionActive ||
                s.presentCount > n.sample.presentCount || s.sessionFrameCount > n.sample.sessionFrameCount) {
                break;
            }
            oldest = i;
        }
        // The newest record is alone in its run, so there is no earlier counter to subtract.
        if (oldest == count_ - 1) {
            return {};
        }
        const PerfOverlayFrameRecord& b = record(oldest);
        const double d = double(n.time - b.time) / 1e9;
        if (d <= 0.0) {
            return {};
        }
        return {double(n.sample.presentCount - b.sample.presentCount) / d,
                double(n.sample.sessionFrameCount - b.sample.sessionFrameCount) / d, true};
    }
    const double span = windowSeconds();
    if (span > 0.0) {
        // Without counters, the intervals between records stand in for presents: 61 records over 1
        // s give 60. The counter rate stays zero.
        return {double(count_ - 1) / span, 0.0, true};
    }
    return {};
}

PerfOverlayStats::GuestRates PerfOverlayStats::guestRates() const {
    const double span = windowSeconds();
    if (count_ < 2 || !(span > 0.0)) {
        return {};
    }
    double frames = 0.0;
    double flags = 0.0;
    // Starts at 1 because the span begins at the time of record 0. Its frames belong to the
    // interval before that, and counting them would overstate the rate.
    for (std::uint64_t i = 1; i < count_; ++i) {
        frames += double(record(i).sample.guestFrames);
        flags += double(record(i).sample.guestFrameFlag);
    }
    return {frames / span, flags / span};
}

double PerfOverlayStats::hitchesPerMinute() const {
    const double span = windowSeconds();
    if (count_ < 2 || !(span > 0.0)) {
        return 0.0;
    }
    // A budget of 16.67 ms gives a threshold of about 60 ms. A 4 ms budget would give 14.4 ms, so
    // the 20 ms minimum applies.
    const double threshold = std::max(3.6 * frameBudgetMs_, 20.0);
    int hitches = 0;
    std::int64_t lastHitch = 0;
    for (std::uint64_t i = 1; i < count_; ++i) {
        const PerfOverlayFrameRecord& previous = record(i - 1);
        const PerfOverlayFrameRecord& current = record(i);
        const double ms = double(current.sample.frameMs);
        // The comparison with the previous frame keeps steadily slow output from counting: after
        // one 100 ms frame, another of 100 ms is not a hitch.
        if (ms >= threshold && ms > 1.5 * double(previous.sample.frameMs)) {
            // Hitches closer than 0.2 s are one.
            if (hitches == 0 || current.time - lastHitch > kHitchMergeNs) {
                ++hitches;
                lastHitch = current.time;
            }
        }
    }
    return double(hitches) * 60.0 / span;
}

PerfBottleneck PerfOverlayStats::classifyBottleneck() const {
    if (count_ == 0) {
        return PerfBottleneck::None;
    }
    double cpuSum = 0.0;
    double gpuSum = 0.0;
    double presentSum = 0.0;
    double frameSum = 0.0;
    std::uint64_t cpuCount = 0;
    std::uint64_t gpuCount = 0;
    for (std::uint64_t i = 0; i < count_; ++i) {
        const PerfOverlayFrameSample& s = record(i).sample;
        if ((s.feeds & kComposeFeed) != 0) {
            // Script time is left out record by record here, while the snapshot's metric list goes
            // by the newest record alone.
            cpuSum += double(s.composeMs) + double(s.encodeMs) + (s.jsExcluded != 0 ? 0.0 : double(s.jsMs));
            ++cpuCount;
        }
        if ((s.feeds & kGpuBusyFeed) != 0) {
            gpuSum += double(s.gpuBusyMs);
            ++gpuCount;
        }
        presentSum += double(s.presentMs);
        frameSum += double(s.frameMs);
    }
    // Both sides need at least one record with their feed; this also protects the divisions below.
    if (cpuCount == 0 || gpuCount == 0) {
        return PerfBottleneck::None;
    }
    const double cpu = cpuSum / double(cpuCount);
    const double gpu = gpuSum / double(gpuCount);
    const double present = presentSum / double(count_);
    const double frame = frameSum / double(count_);
    // Tested first, because waiting in present at the target pace outweighs any CPU and GPU
    // imbalance. With a 16.67 ms budget the mean frame must lie between about 15.0 and 18.3 ms.
    if (present > cpu && present > gpu && std::abs(frame - frameBudgetMs_) <= 0.1 * frameBudgetMs_) {
        return PerfBottleneck::Vsync;
    }
    // The 15 percent margin leaves near ties undecided: CPU 10 ms against GPU 9 ms gives None,
    // since 10 is below 10.35.
    if (cpu > 1.15 * gpu) {
        return PerfBottleneck::Cpu;
    }
    if (gpu > 1.15 * cpu) {
        return PerfBottleneck::Gpu;
    }
    return PerfBottleneck::None;
}

void PerfOverlayStats::collectBucketed(PerfMetricId id, PerfChartWindow window, std::vector<float>& bars,
                                       std::vector<bool>& measured) const {
    bars.clear();
    measured.clear();
    if (std::size_t(window) > 2 || std::size_t(id) >= kPerfMetricCount) {
        return;
    }
    const PerfChartBuckets& chart = charts_[std::size_t(window)];
    const std::uint64_t n = chart.filled;
    const std::uint64_t w = chart.writeIndex;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Walks the ring from oldest to newest, ending just before writeIndex. Adding kChartBars
        // before subtracting n keeps the unsigned sum from wrapping. If kChartBars were 4, with 3
        // filled and writeIndex 1, the slots would be 2, 3, 0.
        const std::size_t slot = std::size_t((i + w + kChartBars - n) % kChartBars);
        bars.push_back(chart.buckets[slot][std::size_t(id)]);
        measured.push_back(chart.bucketMeasured[slot][std::size_t(id)]);
    }
}

float PerfOverlayStats::calibrateChartScale(std::size_t index, PerfChartWindow window,
                                            const PerfMetricDef& def, PerfBudgetKind kind,
                                            const std::vector<float>& bars, const std::vector<bool>& measured,
                                            std::int64_t now) {
    const double peak = maximumMeasuredSample(bars, measured);
    const PerfBudget budget{frameBudgetMs_};
    double floor = def.chartFloor > 0.0f ? std::max(1.0, double(def.chartFloor)) : 1.0;
    const std::optional<double> warn = budget.warnFor(kind);
    const std::optional<double> bad = budget.badFor(kind);
    // A chart with real load always shows the bad line with room above it.
    if (warn && bad && peak >= 0.25 * *warn) {
        floor = std::max({1.0, double(def.chartFloor), 1.2 * *bad});
    }
    double nice = 0.0;
    const double s = 1.15 * peak;
    // Zero has no logarithm and infinity no decade, so for these nice stays 0 and the floor
    // decides the target.
    if (s > 0.0 && std::isfinite(s)) {
        const double p = std::pow(10.0, std::floor(std::log10(s)));
        for (const double step : {1.0, 2.0, 5.0, 10.0}) {
            nice = step * p;
            // Takes the first of 1, 2, 5 or 10 times the decade that covers the peak plus 15
            // percent. A peak of 13 gives 14.95, so 10 fails and 20 is taken. The tiny factor
            // stops rounding error from skipping to the next step.
            if (nice * 1.000000001 >= s) {
                break;
            }
        }
    }
    const double target = std::max(floor, nice);

    // Grows at once; shrinks only after smaller targets were wanted for more than 2 s.
    PerfChartScaleState& state =
        chartScales_[std::min<std::size_t>(std::size_t(window), 2)][index % kPerfMetricCount];
    // A scale of zero marks a chart not scaled yet. A target equal to the current scale also
    // cancels a pending shrink.
    if (state.scale == 0.0f || target >= double(state.scale)) {
        state.shrinking = false;
        state.scale = float(target);
        return float(target);
    }
    if (!state.shrinking) {
        state.shrinking = true;
        state.shrinkSince = now;
    }
    // When the delay has passed, the scale takes the current target, not the largest one wanted
    // meanwhile. From 50, a steady target of 20 keeps returning 50 until the delay ends.
    if (now - state.shrinkSince > kShrinkDelayNs) {
        state.shrinking = false;
        state.scale = float(target);
    }
    return state.scale;
}

PerfOverlaySnapshot PerfOverlayStats::buildSnapshot(std::int64_t now, PerfChartWindow window,
                                                    PerfSnapshotDetail detail) {
    PerfOverlaySnapshot snapshot;
    buildSnapshot(snapshot, now, window, detail);
    return snapshot;
}

// Fills a caller's snapshot in place, so reusing one keeps the capacity of its vectors. In return,
// every field must be written on each call, or values from the previous one would show through.
void PerfOverlayStats::buildSnapshot(PerfOverlaySnapshot& snapshot, std::int64_t now, PerfChartWindow window,
                                     PerfSnapshotDetail detail) {
    evict(now);
    const bool charts = detail == PerfSnapshotDetail::Charts;
    snapshot.budget = PerfBudget{frameBudgetMs_};
    const PresentationRates rates = presentationRates();
    snapshot.hasFps = rates.valid;
    snapshot.presentFps = rates.rate;
    snapshot.hitchesPerMinute = hitchesPerMinute();
    snapshot.bottleneck = classifyBottleneck();
    bool jsExcluded = false;
    if (count_ == 0) {
        snapshot.hasGuestFps = false;
        snapshot.gameSessionActive = false;
        snapshot.guestFps = 0.0;
        snapshot.gameFps = 0.0;
        snapshot.fps = rates.rate;
    } else {
        const PerfOverlayFrameSample& n = newest().sample;
        snapshot.gameSessionActive = n.gameSessionActive;
        // One record with the guest feed anywhere in the window is enough, even if the newest
        // lacks it.
        snapshot.hasGuestFps = (windowFeeds() & kGuestStreamFeed) != 0;
        const GuestRates guest = snapshot.hasGuestFps ? guestRates() : GuestRates{};
        snapshot.guestFps = guest.framesPerSecond;
        // counterRate is filled only when the newest record has valid counters, so the same flag
        // chooses between it and the flag-based rate.
        snapshot.gameFps = n.countersValid ? rates.counterRate : guest.flagsPerSecond;
        snapshot.fps = n.gameSessionActive ? snapshot.gameFps : rates.rate;
        jsExcluded = n.jsExcluded != 0;
    }

    const PerfMetricDef* defs = perfMetricDefs();
    snapshot.metrics.resize(kPerfMetricCount);
    PerfHealth worst = PerfHealth::None;
    for (std::size_t j = 0; j < kPerfMetricCount; ++j) {
        // The position j selects the excluded and gauge metrics below, while d.id selects the
        // frame values and buckets. The definition table must therefore stay in id order.
        const PerfMetricDef& d = defs[j];
        PerfMetricSnapshot& m = snapshot.metrics[j];
        m.id = d.id;
        m.budgetKind = PerfBudgetKind::None;
        m.hasValue = false;
        m.unavailable = false;
        m.current = 0.0;
        m.p95 = 0.0;
        m.health = PerfHealth::None;
        m.chartMax = 0.0f;
        m.bars.clear();
        m.measured.clear();
        m.barCount = 0;

        const bool excluded = jsExcluded && isExcludedJsMetric(j);
        scratchValues_.clear();
        if (!excluded) {
            m.budgetKind = d.budgetKind;
        }
        if (!excluded && j >= 24 && j <= 28) {
            const PerfGaugeSeries* series = nullptr;
            bool available = false;
            switch (j) {
            case 24:
                series = &cpuReadings_;
                available = cpuAvailable_;
                break;
            case 25:
                series = &webCpuReadings_;
                available = webCpuAvailable_;
                break;
            case 26:
                series = &ramReadings_;
                available = ramAvailable_;
                break;
            case 27:
                series = &memFreeReadings_;
                available = memFreeAvailable_;
                break;
            default:
                series = &webRamReadings_;
                available = webRamAvailable_;
                break;
            }
            for (const auto& [time, value] : *series) {
                m.bars.push_back(value);
                // Bars show the whole stored series, but only recent readings of an available
                // gauge feed the figures. The measured flags stay empty, so all these bars count
                // towards the chart peak.
                if (available && time >= now - kStatsWindowNs) {
                    scratchValues_.push_back(value);
                }
            }
            m.barCount = kGaugeReadings;
        } else {
            for (std::uint64_t i = 0; i < count_; ++i) {
                const PerfOverlayFrameSample& s = record(i).sample;
                if ((s.feeds & d.feed) != 0) {
                    scratchValues_.push_back(metricFrameValue(d.id, s));
                }
            }
            if (charts) {
                collectBucketed(d.id, window, m.bars, m.measured);
            }
            m.barCount = kChartBars;
        }

        m.hasValue = !scratchValues_.empty();
        if (!m.hasValue) {
            m.bars.clear();
            m.measured.clear();
            m.unavailable = (d.feed & unavailableFeeds_) != 0;
            if (charts) {
                // Still called without values: the empty bars give a peak of zero, so an old scale
                // can shrink back to its floor.
                m.chartMax = calibrateChartScale(j, window, d, m.budgetKind, m.bars, m.measured, now);
            }
            continue;
        }
        if (charts) {
            m.chartMax = calibrateChartScale(j, window, d, m.budgetKind, m.bars, m.measured, now);
        }
        const std::size_t n = scratchValues_.size();
        if (d.latest) {
            m.current = double(scratchValues_.back());
        } else {
            // n is at least 1 here, so the division is safe from zero even before 15 values exist.
            const std::size_t k = std::min(n, kMeanValues);
            double sum = 0.0;
            for (std::size_t i = n - k; i < n; ++i) {
                sum += double(scratchValues_[i]);
            }
            m.current = sum / double(k);
        }
        // With 120 values, 0.95 * 119 = 113.05 rounds up to index 114, the 115th smallest. A
        // single value gives index 0.
        const std::size_t rank = std::min(n - 1, std::size_t(std::ceil(0.95 * double(n - 1))));
        // nth_element reorders its input, and the spike scan below still needs the values in time
        // order, so selection works on a copy.
        scratchSelect_.assign(scratchValues_.begin(), scratchValues_.end());
        std::nth_element(scratchSelect_.begin(), scratchSelect_.begin() + std::ptrdiff_t(rank),
                         scratchSelect_.end());
        m.p95 = double(scratchSelect_[rank]);

        m.health = snapshot.budget.healthOf(m.budgetKind, m.p95);
        // A rating other than None implies a budget kind with a bad limit; the dereference below
        // relies on that.
        if (m.health != PerfHealth::None) {
            // One spike among the last 120 values turns the metric red even with a healthy p95.
            const double bad = *snapshot.budget.badFor(m.budgetKind);
            for (std::size_t i = n - std::min(n, kSpikeValues); i < n; ++i) {
                if (double(scratchValues_[i]) > bad) {
                    m.health = PerfHealth::Spike;
                    break;
                }
            }
        }
        // Metrics without a budget, excluded ones and those skipped for lack of values do not
        // affect the overall health.
        if (d.budgetKind != PerfBudgetKind::None && !excluded) {
            worst = worseHealth(worst, m.health);
        }
    }
    snapshot.worstHealth = worst;
}

} // namespace tovarin::perf_overlay
