// The overlay's vocabulary, frame statistics, snapshots, host gauges and readout texts, against
// the worked figures they are defined by. No device: times are supplied by the tests.

#include "PerfOverlayReadout.h"
#include "tovarin/perf_overlay/PerfOverlayStats.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::perf_overlay {
namespace {

// Drives the statistics with hand-built frame samples and nanosecond timestamps, then compares the
// results with figures worked out by hand. Frames enter a PerfOverlayStats through noteFrame, and
// host readings reach the same object through a PerfOverlayGaugeSampler. buildSnapshot reduces
// both to one row per metric, and readoutText turns a row and its definition into text. A stats
// object carries baselines, chart buckets and scale holds from call to call, so the order and
// times of the calls inside a test are part of what it checks. Bare numbers such as 0, 10 or 24
// are metric ids, which double as indices into perfMetricDefs and into a snapshot's metrics.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;
// Starts well away from zero, so a timestamp in these tests cannot be confused with a
// zero-initialised time.
constexpr std::int64_t kStart = 100 * kSecond;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The default feeds mark only the frame and compose figures as measured. A test that needs JS,
// DOM, GPU or guest figures has to pass their bits as well; setting the field alone leaves the
// metric unmeasured.
PerfOverlayFrameSample frame(float ms, std::uint32_t feeds = metric_bit::kFrame | metric_bit::kCompose) {
    PerfOverlayFrameSample s;
    s.frameMs = ms;
    s.feeds = feeds;
    return s;
}

// Indexes by id, which works because rows are in id order. at() throws on a snapshot with too few
// rows, so the test fails instead of reading past the end.
const PerfMetricSnapshot& metric(const PerfOverlaySnapshot& snapshot, int id) {
    return snapshot.metrics.at(std::size_t(id));
}

TEST(PerfOverlayCatalogue, HasFiftySixRowsInIdOrderWithTheirCategoriesAndStrip) {
    const PerfMetricDef* defs = perfMetricDefs();
    // Position and id must agree for all 56 rows, since the other tests look definitions up by
    // position. Inserting a row in the middle shifts every later id used here.
    for (int i = 0; i < 56; ++i) {
        EXPECT_EQ(int(defs[i].id), i);
        EXPECT_FALSE(defs[i].description.empty()) << i;
    }
    EXPECT_EQ(perfMetricCategoryLabel(defs[0].category), "FRAME");
    EXPECT_EQ(perfMetricCategoryLabel(defs[24].category), "SYSTEM");
    EXPECT_EQ(perfMetricCategoryLabel(defs[48].category), "GUEST STREAM");
    // A value outside the enumeration yields an empty label, not a neighbouring category's.
    EXPECT_EQ(perfMetricCategoryLabel(PerfMetricCategory(11)), "");
    std::vector<std::string_view> strip;
    for (int i = 0; i < 56; ++i) {
        if (defs[i].mini)
            strip.push_back(defs[i].label);
    }
    // The strip has no order of its own: it is the rows flagged mini, in catalogue order, so
    // moving a row also moves it in the strip.
    EXPECT_EQ(strip, (std::vector<std::string_view>{"FRAME", "JS", "COMPOSE", "GPU", "HTML", "SIM", "PHYS",
                                                    "RENDER", "UI"}));
    // These two rows are CPU percentages. A floor of 100 keeps a nearly idle process from filling
    // the chart; the scale test below shows a peak of 5 still drawn against 100.
    EXPECT_EQ(defs[24].chartFloor, 100.0f);
    EXPECT_EQ(defs[25].chartFloor, 100.0f);
    EXPECT_EQ(defs[10].key, "domItems");
    EXPECT_EQ(defs[10].unit, "");
    EXPECT_TRUE(defs[10].latest);
}

TEST(PerfOverlayBudget, FollowsTheRefreshRateWithAFixedTolerance) {
    // 20 Hz is the lowest rate accepted, giving 1000 / 20 = 50 ms.
    EXPECT_DOUBLE_EQ(PerfBudget::forRefreshRate(20).frameMs, 50.0);
    EXPECT_DOUBLE_EQ(PerfBudget::forRefreshRate(144).frameMs, 1000.0 / 144.0);
    // Anything below 20 Hz, infinite or NaN falls back to the 60 Hz budget, 1000 / 60 ms. The
    // comparison is exact, so the fallback must be this very double.
    for (const double hz : {19.999, 0.0, kInf, kNaN, -60.0}) {
        EXPECT_EQ(PerfBudget::forRefreshRate(hz).frameMs, 16.666666666666668) << hz;
    }
    const PerfBudget b;
    // With a 16.6667 ms budget, a frame warns above 16.6667 + 0.9 = 17.5667 and is bad above 2 x
    // 16.6667 + 0.9 = 34.2333. A share warns at half the frame's warning line, 8.7833, and is bad
    // at that line itself, 17.5667.
    EXPECT_NEAR(*b.warnFor(PerfBudgetKind::Frame), 17.5667, 1e-4);
    EXPECT_NEAR(*b.badFor(PerfBudgetKind::Frame), 34.2333, 1e-4);
    EXPECT_NEAR(*b.warnFor(PerfBudgetKind::Share), 8.7833, 1e-4);
    EXPECT_NEAR(*b.badFor(PerfBudgetKind::Share), 17.5667, 1e-4);
    EXPECT_FALSE(b.warnFor(PerfBudgetKind::None));
    EXPECT_FALSE(b.badFor(PerfBudgetKind(9)));

    // Both limits are recomputed in double so that the cases can sit exactly on them. One rounding
    // step of difference from the limits used by healthOf would fail the nextafter rows.
    const double warn = b.frameMs + 0.9;
    const double bad = 2 * b.frameMs + 0.9;
    struct Case {
        PerfBudgetKind kind;
        double value;
        PerfHealth expected;
    };
    // A limit belongs to the milder band: exactly 17.5667 is still Ok, and the next double up is
    // Slow. NaN counts as a Spike, so a broken figure shows up instead of passing as healthy. A
    // kind without a budget, or an unknown one, gives None however large the value.
    const Case cases[] = {
        {PerfBudgetKind::Frame, warn, PerfHealth::Ok},
        {PerfBudgetKind::Frame, std::nextafter(warn, 100.0), PerfHealth::Slow},
        {PerfBudgetKind::Frame, bad, PerfHealth::Slow},
        {PerfBudgetKind::Frame, std::nextafter(bad, 100.0), PerfHealth::Spike},
        {PerfBudgetKind::Frame, kNaN, PerfHealth::Spike},
        {PerfBudgetKind::Share, 8.78, PerfHealth::Ok},
        {PerfBudgetKind::Share, 9.0, PerfHealth::Slow},
        {PerfBudgetKind::None, 1000.0, PerfHealth::None},
        {PerfBudgetKind(7), 1000.0, PerfHealth::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(b.healthOf(c.kind, c.value), c.expected) << int(c.kind) << " " << c.value;
    }
}

TEST(PerfOverlayVocabulary, WordsColoursLabelsAndWindows) {
    EXPECT_EQ(perfHealthColor(PerfHealth(0)), 0x9BB0C9FFu);
    // An out-of-range health gets the same neutral colour as value 0, so a bad cast does not show
    // up as a warning.
    EXPECT_EQ(perfHealthColor(PerfHealth(7)), 0x9BB0C9FFu);
    EXPECT_EQ(perfHealthColor(PerfHealth::Ok), 0x69DB7CFFu);
    EXPECT_EQ(perfHealthColor(PerfHealth::Slow), 0xFFD43BFFu);
    EXPECT_EQ(perfHealthColor(PerfHealth::Spike), 0xFF6B6BFFu);
    EXPECT_EQ(perfHealthWord(PerfHealth(0)), "");
    EXPECT_EQ(perfHealthWord(PerfHealth::Spike), "SPIKE");
    EXPECT_EQ(perfBottleneckLabel(PerfBottleneck::Vsync), "VSYNC");
    EXPECT_EQ(perfBottleneckLabel(PerfBottleneck(4)), "");
    EXPECT_EQ(nextChartWindow(PerfChartWindow::Seconds4), PerfChartWindow::Seconds16);
    EXPECT_EQ(nextChartWindow(PerfChartWindow::Seconds16), PerfChartWindow::Seconds64);
    // The windows form a cycle, 4 to 16 to 64 and back to 4. An unknown window also leads to 4 s
    // and is labelled "4s", so stepping recovers from a bad value.
    EXPECT_EQ(nextChartWindow(PerfChartWindow::Seconds64), PerfChartWindow::Seconds4);
    EXPECT_EQ(nextChartWindow(PerfChartWindow(9)), PerfChartWindow::Seconds4);
    EXPECT_EQ(perfChartWindowLabel(PerfChartWindow(9)), "4s");
    EXPECT_EQ(perfChartWindowSeconds(PerfChartWindow::Seconds64), 64);
    // The worse state wins whichever side it is on, and None ranks below a judged state, so
    // unjudged metrics cannot hide a spike.
    EXPECT_EQ(worseHealth(PerfHealth::Slow, PerfHealth::Ok), PerfHealth::Slow);
    EXPECT_EQ(worseHealth(PerfHealth::None, PerfHealth::Spike), PerfHealth::Spike);
}

TEST(PerfOverlayStats, InvalidSamplesAreDroppedAndBadFiguresRecordedAsZero) {
    PerfOverlayStats stats;
    // Two kinds of bad input are kept apart. A zero or NaN frame time, a negative jsMs or an
    // infinite gpuSpanMs rejects the whole sample; the fields set further down are merely replaced
    // by zero while their frame is kept.
    PerfOverlayFrameSample zero = frame(0.0f);
    PerfOverlayFrameSample negativeJs = frame(16.0f);
    negativeJs.jsMs = -1.0f;
    PerfOverlayFrameSample infiniteSpan = frame(16.0f);
    infiniteSpan.gpuSpanMs = float(kInf);
    PerfOverlayFrameSample nanFrame = frame(float(kNaN));
    for (const PerfOverlayFrameSample& s : {zero, negativeJs, infiniteSpan, nanFrame}) {
        stats.noteFrame(s, kStart);
    }
    EXPECT_EQ(stats.count(), 0u);
    // A rejected sample must not move chart time either; otherwise the bars would drift from the
    // frames actually recorded.
    EXPECT_EQ(stats.chart(PerfChartWindow::Seconds4).accumulatedMs, 0.0);

    PerfOverlayFrameSample accepted = frame(16.0f);
    accepted.jsNativeUnbucketedMs = -3.0f;
    accepted.htmlUploadMs = float(kNaN);
    accepted.streamBridgeMs = -2.0f;
    accepted.guestCpuSeconds = -kInf;
    stats.noteFrame(accepted, kStart);
    // ASSERT, because record(0) below needs a stored frame.
    ASSERT_EQ(stats.count(), 1u);
    EXPECT_EQ(stats.record(0).sample.jsNativeUnbucketedMs, 0.0f);
    EXPECT_EQ(stats.record(0).sample.htmlUploadMs, 0.0f);
    EXPECT_EQ(stats.record(0).sample.streamBridgeMs, 0.0f);
    EXPECT_EQ(stats.record(0).sample.guestCpuSeconds, 0.0);
}

TEST(PerfOverlayStats, TheRingHoldsTwoThousandFortyEightFramesAndEvictsAfterThreeSeconds) {
    PerfOverlayStats stats;
    for (int i = 0; i < 2049; ++i) {
        // Frames 0.4 ms apart put the last one 2048 x 0.4 = 819.2 ms after the first, far inside
        // the 3 s limit, so only the ring's capacity can push a frame out. Each frame time is its
        // index plus one, so 2.0 at record(0), the oldest slot, shows that exactly one was
        // overwritten.
        stats.noteFrame(frame(float(i + 1)), kStart + i * 400'000);
    }
    EXPECT_EQ(stats.count(), 2048u);
    EXPECT_EQ(stats.record(0).sample.frameMs, 2.0f) << "the first frame is gone";

    PerfOverlayStats window;
    window.noteFrame(frame(10.0f), kStart);
    window.noteFrame(frame(10.0f), kStart + 3 * kSecond);
    EXPECT_EQ(window.count(), 2u) << "exactly 3 s old stays";
    // One nanosecond more makes the first frame 3 s + 1 ns old, and it goes. The second is 1 ns
    // old and stays.
    window.evict(kStart + 3 * kSecond + 1);
    EXPECT_EQ(window.count(), 1u);
}

TEST(PerfOverlayStats, ChartsAdvanceByFrameTimeAndKeepTheWorstFrameOfEachBucket) {
    PerfOverlayStats tens;
    std::vector<std::uint64_t> closedAt;
    // A 4 s window has 180 buckets of 4000 / 180 = 22.22 ms. The running sum passes 22.22 at 30
    // ms, 44.44 at 50, 66.67 at 70 and 88.89 at 90. The excess carries over to the next bucket;
    // resetting it to zero would close one only on every third frame.
    for (int i = 0; i < 9; ++i) {
        const std::uint64_t before = tens.chart(PerfChartWindow::Seconds4).filled;
        tens.noteFrame(frame(10.0f), kStart + i * 10 * kMs);
        if (tens.chart(PerfChartWindow::Seconds4).filled != before)
            closedAt.push_back(std::uint64_t(i));
    }
    // 22.22 ms buckets: closed by the 3rd, 5th, 7th and 9th frames.
    EXPECT_EQ(closedAt, (std::vector<std::uint64_t>{2, 4, 6, 8}));

    PerfOverlayStats one;
    PerfOverlayFrameSample slow = frame(100.0f);
    slow.composeMs = 7.0f;
    // One 100 ms frame covers four whole buckets of 22.22 ms, one of 88.89 ms (16 s / 180) and
    // none of 355.56 ms (64 s / 180). Chart time therefore follows the frame's length, not the
    // number of calls or their timestamps, and each bucket the frame closes gets its value.
    one.noteFrame(slow, kStart);
    EXPECT_EQ(one.chart(PerfChartWindow::Seconds4).filled, 4u);
    EXPECT_EQ(one.chart(PerfChartWindow::Seconds16).filled, 1u);
    EXPECT_EQ(one.chart(PerfChartWindow::Seconds64).filled, 0u);
    std::vector<float> bars;
    std::vector<bool> measured;
    one.collectBucketed(PerfMetricId(2), PerfChartWindow::Seconds4, bars, measured);
    EXPECT_EQ(bars, (std::vector<float>(4, 7.0f)));
    EXPECT_EQ(measured, (std::vector<bool>(4, true)));
    // Without the JS feed the four buckets still exist but are flagged unmeasured, which keeps "no
    // data" distinct from a real zero.
    one.collectBucketed(PerfMetricId(1), PerfChartWindow::Seconds4, bars, measured);
    EXPECT_EQ(measured, (std::vector<bool>(4, false))) << "no JS feed";
    // An unknown window empties the output, so bars left by the previous call are not mistaken for
    // its result.
    one.collectBucketed(PerfMetricId(2), PerfChartWindow(3), bars, measured);
    EXPECT_TRUE(bars.empty());

    PerfOverlayStats worst;
    // The sums run 5, 14, 17 and 23 ms, so the fourth frame closes the bucket. Its bar is the
    // largest of the four, 9, not their mean or the last one.
    worst.noteFrame(frame(5.0f), kStart);
    worst.noteFrame(frame(9.0f), kStart + 5 * kMs);
    worst.noteFrame(frame(3.0f), kStart + 14 * kMs);
    worst.noteFrame(frame(6.0f), kStart + 17 * kMs); // 23 ms: the first bucket closes
    worst.collectBucketed(PerfMetricId(0), PerfChartWindow::Seconds4, bars, measured);
    EXPECT_EQ(bars, (std::vector<float>{9.0f}));

    PerfOverlayStats huge;
    // 70 s is longer than even the 64 s window, so each chart would close more than 180 buckets.
    // The result stops at 180 bars, all holding this frame's time.
    huge.noteFrame(frame(70'000.0f), kStart);
    for (const PerfChartWindow w :
         {PerfChartWindow::Seconds4, PerfChartWindow::Seconds16, PerfChartWindow::Seconds64}) {
        huge.collectBucketed(PerfMetricId(0), w, bars, measured);
        EXPECT_EQ(bars, (std::vector<float>(180, 70'000.0f))) << int(w);
    }
}

TEST(PerfOverlayStats, IdleGapsClearOnlyTheWindowsTheyOutlast) {
    struct Case {
        std::int64_t gap;
        std::uint64_t filled4, filled16, filled64;
    };
    // The first frame closes four buckets of the 4 s chart, one of the 16 s chart and none of the
    // 64 s chart. A 5 s gap outlasts only the 4 s window, so the 16 s chart keeps its bar; after
    // 65 s that one is gone too. The second frame, 1 ms long, closes nothing.
    for (const Case& c : {Case{5 * kSecond, 0, 1, 0}, Case{65 * kSecond, 0, 0, 0}}) {
        PerfOverlayStats stats;
        stats.noteFrame(frame(100.0f), kStart);
        stats.noteFrame(frame(1.0f), kStart + c.gap);
        EXPECT_EQ(stats.chart(PerfChartWindow::Seconds4).filled, c.filled4) << c.gap;
        EXPECT_EQ(stats.chart(PerfChartWindow::Seconds16).filled, c.filled16) << c.gap;
        EXPECT_EQ(stats.chart(PerfChartWindow::Seconds64).filled, c.filled64) << c.gap;
    }
}

TEST(PerfOverlayStats, GuestProcessFiguresStartOverForANewProcessAndIgnoreRepeats) {
    PerfOverlayStats stats;
    // Builds a guest reading whose own sample time is separate from the time passed to noteFrame,
    // since many frames can carry the same reading.
    auto guest = [](std::uint64_t identity, double cpuSeconds, std::int64_t at) {
        PerfOverlayFrameSample s = frame(16.0f, metric_bit::kFrame | metric_bit::kWebContentProcess);
        s.guestProcessIdentity[0] = identity;
        s.guestProcessIdentity[1] = 1;
        s.guestCpuSeconds = cpuSeconds;
        s.guestResidentMb = 300.0f;
        s.guestSampleTime = at;
        return s;
    };
    // CPU use is a difference between two counter values, so the first reading only sets a
    // baseline. Memory is a plain level and is recorded at once.
    stats.noteFrame(guest(7, 1.0, kStart), kStart);
    EXPECT_TRUE(stats.webCpuReadings().empty()) << "no CPU figure on the first reading";
    EXPECT_EQ(stats.webRamReadings().size(), 1u);
    stats.noteFrame(guest(7, 1.0, kStart), kStart + 16 * kMs);
    EXPECT_EQ(stats.webRamReadings().size(), 1u) << "a repeated sample time adds nothing";
    // 0.5 s of CPU time over 1 s is 50 %.
    stats.noteFrame(guest(7, 1.5, kStart + kSecond), kStart + kSecond);
    ASSERT_EQ(stats.webCpuReadings().size(), 1u);
    EXPECT_FLOAT_EQ(stats.webCpuReadings().back().second, 50.0f);
    // The changed identity must drop the old baseline. Measured against it, the new process would
    // show 9.0 - 1.5 = 7.5 s of CPU in one second, or 750 %. Memory restarts as well, leaving just
    // the new process's reading.
    stats.noteFrame(guest(8, 9.0, kStart + 2 * kSecond), kStart + 2 * kSecond);
    EXPECT_TRUE(stats.webCpuReadings().empty()) << "another process starts over";
    EXPECT_EQ(stats.webRamReadings().size(), 1u);
    const PerfOverlaySnapshot snapshot =
        stats.buildSnapshot(kStart + 2 * kSecond, PerfChartWindow::Seconds4, PerfSnapshotDetail::Readout);
    EXPECT_FALSE(metric(snapshot, 25).hasValue);
    EXPECT_TRUE(metric(snapshot, 28).hasValue);
    EXPECT_DOUBLE_EQ(metric(snapshot, 28).current, 300.0);
}

TEST(PerfOverlayStats, GaugeSeriesKeepSixtyReadingsAndCpuPercentUsesTheMachinesThreads) {
    PerfGaugeSeries series;
    for (int i = 0; i < 70; ++i) {
        pushGaugeReading(series, i, double(i));
    }
    // An empty reading adds nothing. Had it taken a slot, the front would have moved from 10 to
    // 11.
    pushGaugeReading(series, 99, std::nullopt);
    ASSERT_EQ(series.size(), 60u);
    EXPECT_EQ(series.front().second, 10.0f);

    // hardware_concurrency may return 0 when the count is unknown; one thread is assumed then.
    // Expectations are capped at 100 % per thread, so they hold on any machine: 2.5 s of CPU in 1
    // s is 250 % on four threads but 200 % on two.
    const unsigned reported = std::thread::hardware_concurrency();
    const double ceiling = (reported == 0 ? 1.0 : double(reported)) * 100.0;
    ProcessCpuTracker tracker;
    EXPECT_FALSE(tracker.samplePercent(10.0, kStart));
    EXPECT_DOUBLE_EQ(*tracker.samplePercent(12.5, kStart + kSecond), std::min(250.0, ceiling));
    EXPECT_DOUBLE_EQ(*tracker.samplePercent(32.5, kStart + 2 * kSecond), std::min(2000.0, ceiling));
    EXPECT_FALSE(tracker.samplePercent(40.0, kStart + 2 * kSecond)) << "no time passed";
    // A falling counter gives no figure but becomes the new baseline, which is why the next call
    // yields (1.5 - 1.0) / 1 s = 50 %. NaN is stricter: it leaves no baseline, so the reading
    // after it only sets one.
    EXPECT_FALSE(tracker.samplePercent(1.0, kStart + 3 * kSecond)) << "the counter went back";
    EXPECT_DOUBLE_EQ(*tracker.samplePercent(1.5, kStart + 4 * kSecond), 50.0);
    EXPECT_FALSE(tracker.samplePercent(kNaN, kStart + 5 * kSecond));
    EXPECT_FALSE(tracker.samplePercent(2.0, kStart + 6 * kSecond)) << "a bad reading drops the baseline";
}

TEST(PerfOverlaySnapshot, EmptyAndSingleFrameWindows) {
    PerfOverlayStats stats;
    // The snapshot is taken 4 s later, past the 3 s limit, so the frame no longer counts and every
    // frame metric has to report no value.
    stats.noteFrame(frame(16.0f), kStart);
    PerfOverlaySnapshot later =
        stats.buildSnapshot(kStart + 4 * kSecond, PerfChartWindow::Seconds4, PerfSnapshotDetail::Charts);
    ASSERT_EQ(later.metrics.size(), 56u);
    for (const PerfMetricSnapshot& m : later.metrics) {
        // Ids 24 to 28 are the CPU and memory gauges, which are fed by their own series and not by
        // the frame window this test empties.
        if (int(m.id) >= 24 && int(m.id) <= 28)
            continue;
        EXPECT_FALSE(m.hasValue) << int(m.id);
        EXPECT_TRUE(m.bars.empty()) << int(m.id);
        EXPECT_EQ(m.health, PerfHealth::None) << int(m.id);
    }
    EXPECT_FALSE(later.hasFps);
    EXPECT_EQ(later.bottleneck, PerfBottleneck::None);

    stats.noteFrame(frame(16.0f), kStart + 5 * kSecond);
    const PerfOverlaySnapshot one =
        stats.buildSnapshot(kStart + 5 * kSecond, PerfChartWindow::Seconds4, PerfSnapshotDetail::Readout);
    EXPECT_TRUE(metric(one, 0).hasValue);
    // One frame has a duration but no interval to a second one, so a rate cannot be given and
    // presentFps stays 0.
    EXPECT_FALSE(one.hasFps);
    EXPECT_EQ(one.presentFps, 0.0);
    EXPECT_EQ(one.budget.frameMs, 16.666666666666668);
}

TEST(PerfOverlaySnapshot, CurrentIsTheMeanOfFifteenOrTheNewestAndP95IsTheRankValue) {
    // 37 shares no factor with any of these counts, so (i * 37) % n visits each value once and the
    // sorted value at rank r is r + 1. That is why the p95 check can expect rank + 1 without
    // sorting.
    for (const int n : {1, 2, 20, 100, 180}) {
        PerfOverlayStats stats;
        for (int i = 0; i < n; ++i) {
            // Values 1..n in a shuffled order; DOM items are a "latest" metric.
            PerfOverlayFrameSample s = frame(float((i * 37) % n + 1), metric_bit::kFrame | metric_bit::kDom);
            s.domItems = std::uint32_t(i + 1);
            stats.noteFrame(s, kStart + i * kMs);
        }
        const PerfOverlaySnapshot snapshot =
            stats.buildSnapshot(kStart + n * kMs, PerfChartWindow::Seconds4, PerfSnapshotDetail::Readout);
        // The rank is zero-based and rounded up: for n = 20, ceil(0.95 x 19) = 19, the largest
        // value, 20; for n = 100, ceil(94.05) = 95, the value 96.
        const int rank = std::min(n - 1, int(std::ceil(0.95 * (n - 1))));
        EXPECT_DOUBLE_EQ(metric(snapshot, 0).p95, double(rank + 1)) << n;
        double sum = 0.0;
        // With fewer than 15 frames the mean covers what there is. DOM items are not averaged: the
        // newest frame's count, n, is current.
        const int k = std::min(n, 15);
        for (int i = n - k; i < n; ++i)
            sum += double((i * 37) % n + 1);
        EXPECT_DOUBLE_EQ(metric(snapshot, 0).current, sum / k) << n;
        EXPECT_DOUBLE_EQ(metric(snapshot, 10).current, double(n)) << n;
        EXPECT_EQ(metric(snapshot, 10).health, PerfHealth::None);
    }
    // The worked ranks.
    EXPECT_EQ(std::min(1, int(std::ceil(0.95 * 1))), 1);
    EXPECT_EQ(std::min(99, int(std::ceil(0.95 * 99))), 95);
    EXPECT_EQ(std::min(179, int(std::ceil(0.95 * 179))), 171);
}

TEST(PerfOverlaySnapshot, OneSpikeInTheLastHundredTwentyTurnsAMetricRed) {
    // Of 150 frames the newest has index 149, so the last 120 are 30 to 149. A spike 119 back is
    // index 30, just inside; 120 back is index 29, just outside. 30 ms is above the 17.5667 ms bad
    // line for a share.
    for (const int back : {119, 120}) {
        PerfOverlayStats stats;
        const int n = 150;
        for (int i = 0; i < n; ++i) {
            PerfOverlayFrameSample s = frame(16.0f);
            s.composeMs = i == n - 1 - back ? 30.0f : 2.0f;
            stats.noteFrame(s, kStart + i * kMs);
        }
        const PerfOverlaySnapshot snapshot =
            stats.buildSnapshot(kStart + n * kMs, PerfChartWindow::Seconds4, PerfSnapshotDetail::Readout);
        EXPECT_EQ(metric(snapshot, 2).health, back == 119 ? PerfHealth::Spike : PerfHealth::Ok) << back;
        EXPECT_EQ(snapshot.worstHealth, back == 119 ? PerfHealth::Spike : PerfHealth::Ok) << back;
    }
}

TEST(PerfOverlaySnapshot, ExcludedJavaScriptIsNeitherJudgedNorCountedInTheWorstHealth) {
    PerfOverlayStats stats;
    for (int i = 0; i < 10; ++i) {
        PerfOverlayFrameSample s = frame(16.0f, metric_bit::kFrame | metric_bit::kCompose | metric_bit::kJs);
        s.jsMs = 40.0f;
        s.jsSelfMs = 40.0f;
        // Only the newest of the ten frames is excluded, yet that decides for the whole metric.
        // The value is still shown, but the 40 ms no longer counts against a budget, leaving the
        // 16 ms frame time to give the overall Ok.
        s.jsExcluded = i == 9 ? 1 : 0;
        stats.noteFrame(s, kStart + i * 16 * kMs);
    }
    const PerfOverlaySnapshot snapshot =
        stats.buildSnapshot(kStart + 160 * kMs, PerfChartWindow::Seconds4, PerfSnapshotDetail::Readout);
    EXPECT_TRUE(metric(snapshot, 1).hasValue);
    EXPECT_EQ(metric(snapshot, 1).budgetKind, PerfBudgetKind::None);
    EXPECT_EQ(metric(snapshot, 1).health, PerfHealth::None);
    EXPECT_EQ(metric(snapshot, 32).budgetKind, PerfBudgetKind::None);
    EXPECT_EQ(snapshot.worstHealth, PerfHealth::Ok);
}

TEST(PerfOverlaySnapshot, HitchesNeedThreePointSixBudgetsAndAJumpAndMergeWithinAFifthOfASecond) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> slow; // frame index, milliseconds
        int hitches;
    };
    // 60 frames 20 ms apart: 1.18 s from first to last.
    const Case cases[] = {
        {"one 80 ms frame", {{30, 80.0f}}, 1},
        {"two 100 ms apart", {{20, 80.0f}, {25, 80.0f}}, 1},
        {"two 250 ms apart", {{20, 80.0f}, {33, 80.0f}}, 2},
        {"40 after 30", {{20, 30.0f}, {21, 40.0f}}, 0},
        {"61 after 50", {{20, 50.0f}, {21, 61.0f}}, 0},
    };
    for (const Case& c : cases) {
        PerfOverlayStats stats;
        for (int i = 0; i < 60; ++i) {
            float ms = 16.7f;
            for (const auto& [at, value] : c.slow) {
                if (at == i)
                    ms = value;
            }
            stats.noteFrame(frame(ms), kStart + i * 20 * kMs);
        }
        // The rate divides by the span of the timestamps, 59 x 20 ms = 1.18 s, not by the summed
        // frame times: one hitch gives 60 / 1.18 = 50.85 a minute.
        EXPECT_NEAR(stats.hitchesPerMinute(), c.hitches * 60.0 / 1.18, 1e-9) << c.name;
    }
    // 5 a minute is still Slow, as limits belong to the milder band here too, and NaN again reads
    // as Spike.
    EXPECT_EQ(hitchHealth(1.6), PerfHealth::Ok);
    EXPECT_EQ(hitchHealth(5.0), PerfHealth::Slow);
    EXPECT_EQ(hitchHealth(5.01), PerfHealth::Spike);
    EXPECT_EQ(hitchHealth(kNaN), PerfHealth::Spike);
}

TEST(PerfOverlaySnapshot, TheBottleneckComparesAveragesWithFifteenPercentMargins) {
    struct Case {
        float cpu, gpu, present, frameMs;
        PerfBottleneck expected;
    };
    // CPU wins only if it exceeds GPU by 15 %: 8.6 x 1.15 = 9.89 is below 10, but 8.7 x 1.15 =
    // 10.005 is not, so neither side is named. The last two rows differ only in frame time. At
    // 16.67 ms the long present wait means Vsync, although CPU beats GPU 3 to 2.3; at 20 ms the
    // frame is over budget and the CPU answer stands.
    const Case cases[] = {
        {10.0f, 8.6f, 1.0f, 16.0f, PerfBottleneck::Cpu},
        {10.0f, 8.7f, 1.0f, 16.0f, PerfBottleneck::None},
        {5.0f, 12.0f, 1.0f, 16.0f, PerfBottleneck::Gpu},
        {3.0f, 2.0f, 12.0f, 16.666666f, PerfBottleneck::Vsync},
        {3.0f, 2.0f, 12.0f, 20.0f, PerfBottleneck::Cpu},
    };
    for (const Case& c : cases) {
        PerfOverlayStats stats;
        for (int i = 0; i < 5; ++i) {
            PerfOverlayFrameSample s =
                frame(c.frameMs, metric_bit::kFrame | metric_bit::kCompose | metric_bit::kGpuTiming);
            // CPU time is split over compose and encode, so the expected results hold only if the
            // two are added up.
            s.composeMs = c.cpu / 2;
            s.encodeMs = c.cpu / 2;
            s.gpuBusyMs = c.gpu;
            s.presentMs = c.present;
            stats.noteFrame(s, kStart + i * 16 * kMs);
        }
        EXPECT_EQ(stats.classifyBottleneck(), c.expected) << c.cpu << " " << c.gpu << " " << c.present;
    }
    PerfOverlayStats noGpu;
    // Without the GPU timing feed there is nothing to compare with, so no side is named.
    noGpu.noteFrame(frame(16.0f), kStart);
    EXPECT_EQ(noGpu.classifyBottleneck(), PerfBottleneck::None);
}

TEST(PerfOverlaySnapshot, PresentationRatesFollowTheCountersUntilTheyGoBack) {
    auto counted = [](std::uint64_t presents, std::uint64_t sessionFrames) {
        PerfOverlayFrameSample s = frame(16.0f);
        s.countersValid = true;
        s.presentCount = presents;
        s.sessionFrameCount = sessionFrames;
        s.gameSessionActive = true;
        return s;
    };
    PerfOverlayStats stats;
    // Over one second presents rise from 100 to 160 and session frames from 50 to 70, giving rates
    // of 60 and 20.
    stats.noteFrame(counted(100, 50), kStart);
    stats.noteFrame(counted(130, 60), kStart + kSecond / 2);
    stats.noteFrame(counted(160, 70), kStart + kSecond);
    PerfOverlayStats::PresentationRates r = stats.presentationRates();
    EXPECT_TRUE(r.valid);
    EXPECT_DOUBLE_EQ(r.rate, 60.0);
    EXPECT_DOUBLE_EQ(r.counterRate, 20.0);
    const PerfOverlaySnapshot snapshot =
        stats.buildSnapshot(kStart + kSecond, PerfChartWindow::Seconds4, PerfSnapshotDetail::Readout);
    EXPECT_DOUBLE_EQ(snapshot.fps, 20.0) << "the game's own rate during a session";
    EXPECT_DOUBLE_EQ(snapshot.presentFps, 60.0);

    stats.noteFrame(counted(5, 71), kStart + 3 * kSecond / 2); // a new swapchain
    EXPECT_FALSE(stats.presentationRates().valid) << "the drop is between the newest two";
    // Rates now start from the first frame after the drop: (35 - 5) / 0.5 s = 60. Reaching back
    // across it would give a negative difference.
    stats.noteFrame(counted(35, 81), kStart + 2 * kSecond);
    r = stats.presentationRates();
    EXPECT_TRUE(r.valid);
    EXPECT_DOUBLE_EQ(r.rate, 60.0);

    // Without valid counters the rate comes from timestamps: 31 frames make 30 intervals of 20 ms,
    // so 30 / 0.6 s = 50. The 16 ms frame times would have given 62.5.
    PerfOverlayStats uncounted;
    for (int i = 0; i < 31; ++i)
        uncounted.noteFrame(frame(16.0f), kStart + i * 20 * kMs);
    EXPECT_DOUBLE_EQ(uncounted.presentationRates().rate, 50.0);
}

TEST(PerfOverlaySnapshot, ChartScalesGrowAtOnceAndShrinkAfterTwoSeconds) {
    PerfOverlayStats stats;
    const PerfMetricDef& dom = perfMetricDefs()[10];
    // Calls go to the same stats object, so each result depends on the scale and hold time left by
    // the previous one; the checks below cannot be reordered.
    auto scale = [&](float peak, std::int64_t at) {
        return stats.calibrateChartScale(10, PerfChartWindow::Seconds4, dom, PerfBudgetKind::None,
                                         std::vector<float>{1.0f, peak}, {}, at);
    };
    // The peak gets 15 % headroom and is then rounded up to a nice value: 8 x 1.15 = 9.2 gives 10,
    // and 30 x 1.15 = 34.5 gives 50.
    EXPECT_EQ(scale(8.0f, kStart), 10.0f);
    EXPECT_EQ(scale(30.0f, kStart + kSecond), 50.0f);
    // The smaller target is first seen here, which starts the two-second hold. The scale drops at
    // 4 s and not a nanosecond before, so a briefly lower peak does not make the chart jump.
    EXPECT_EQ(scale(8.0f, kStart + 2 * kSecond), 50.0f);
    EXPECT_EQ(scale(8.0f, kStart + 4 * kSecond - 1), 50.0f) << "smaller targets wanted since 2 s";
    EXPECT_EQ(scale(8.0f, kStart + 4 * kSecond), 10.0f);
    // Another window keeps its own state.
    EXPECT_EQ(stats.calibrateChartScale(10, PerfChartWindow::Seconds16, dom, PerfBudgetKind::None, {3.0f}, {},
                                        kStart),
              5.0f);

    const PerfMetricDef& cpu = perfMetricDefs()[24];
    EXPECT_EQ(stats.calibrateChartScale(24, PerfChartWindow::Seconds4, cpu, PerfBudgetKind::None, {5.0f}, {},
                                        kStart),
              100.0f);
    // A loaded frame chart shows the bad line with room above it: 1.2 x 34.2333.
    const PerfMetricDef& frameDef = perfMetricDefs()[0];
    EXPECT_FLOAT_EQ(stats.calibrateChartScale(0, PerfChartWindow::Seconds4, frameDef, PerfBudgetKind::Frame,
                                              {16.0f}, {}, kStart),
                    float(1.2 * (2 * 16.666666666666668 + 0.9)));
    // The unmeasured 9 is skipped although it is the largest. Negative or absent samples give 0,
    // so a scale is never derived from a value below zero.
    EXPECT_EQ(maximumMeasuredSample({3.0f, 9.0f, -1.0f}, {true, false, true}), 3.0);
    EXPECT_EQ(maximumMeasuredSample({-3.0f}, {}), 0.0);
    EXPECT_EQ(maximumMeasuredSample({}, {}), 0.0);
}

TEST(PerfOverlayGauges, OneSampleASecondAndAFailedQueryMakesThemUnavailable) {
    int calls = 0;
    // The empty entry stands for a failed query. Since at() is used with a running index, a fifth
    // query would throw instead of repeating a reading.
    std::vector<std::optional<PerfOverlayGaugeReading>> readings = {
        PerfOverlayGaugeReading{10.0, 200.0, std::nullopt},
        PerfOverlayGaugeReading{10.5, 210.0, std::nullopt}, std::nullopt,
        PerfOverlayGaugeReading{12.5, 220.0, 64.0}};
    PerfOverlayGaugeSampler sampler([&]() { return readings.at(std::size_t(calls++)); });
    PerfOverlayStats stats;
    sampler.sampleIfDue(stats, kStart);
    sampler.sampleIfDue(stats, kStart + kSecond / 2);
    // One nanosecond short of a second is not due, so the source is still at one call.
    sampler.sampleIfDue(stats, kStart + kSecond - 1);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(stats.cpuAvailable()) << "no CPU figure on the first reading";
    EXPECT_TRUE(stats.ramAvailable());
    EXPECT_FALSE(stats.memFreeAvailable());
    sampler.sampleIfDue(stats, kStart + kSecond);
    EXPECT_EQ(calls, 2);
    // Must hold before back() is used below, which is undefined on an empty series.
    ASSERT_TRUE(stats.cpuAvailable());
    EXPECT_FLOAT_EQ(stats.cpuReadings().back().second, 50.0f);
    // A failed query clears availability but leaves both the series and the CPU baseline alone.
    // The next figure is thus (12.5 - 10.5) s over the 2 s since the last good reading, 100 %. A
    // NaN passed to ProcessCpuTracker, by contrast, discards its baseline.
    sampler.sampleIfDue(stats, kStart + 2 * kSecond);
    EXPECT_FALSE(stats.cpuAvailable());
    EXPECT_FALSE(stats.ramAvailable());
    EXPECT_EQ(stats.ramReadings().size(), 2u) << "the series keep their readings";
    sampler.sampleIfDue(stats, kStart + 3 * kSecond);
    EXPECT_FLOAT_EQ(stats.cpuReadings().back().second, 100.0f)
        << "2 s of CPU over the 2 s since the last good reading";
    EXPECT_TRUE(stats.memFreeAvailable());

    const PerfOverlaySnapshot snapshot =
        stats.buildSnapshot(kStart + 3 * kSecond, PerfChartWindow::Seconds4, PerfSnapshotDetail::Charts);
    // barCount is the capacity of a gauge series, not the number of readings so far; bars holds
    // just the three taken.
    EXPECT_EQ(metric(snapshot, 26).barCount, 60u);
    EXPECT_EQ(metric(snapshot, 26).bars, (std::vector<float>{200.0f, 210.0f, 220.0f}));
    EXPECT_DOUBLE_EQ(metric(snapshot, 26).current, 220.0);
    EXPECT_DOUBLE_EQ(metric(snapshot, 27).current, 64.0);
    EXPECT_EQ(metric(snapshot, 24).chartMax, 200.0f) << "a peak of 100 % needs 115 %: the next nice value";

    // A sampler can be constructed without a source. The call to the empty std::function throws
    // once a sample is due.
    PerfOverlayGaugeSampler empty{PerfOverlayGaugeSampler::Source{}};
    EXPECT_THROW(empty.sampleIfDue(stats, kStart), std::bad_function_call);
}

TEST(PerfOverlayReadout, LabelValueUnitAndPercentile) {
    const PerfMetricDef* defs = perfMetricDefs();
    // The snapshot's id is left unset; label, unit and number format come from the definition
    // passed alongside.
    PerfMetricSnapshot m;
    m.hasValue = true;
    m.current = 16.72;
    m.p95 = 18.24;
    // The unit follows the current value only. Milliseconds get one decimal, so 16.72 reads 16.7,
    // while the DOM count below is written whole.
    EXPECT_EQ(readoutText(m, defs[0], false), "FRAME 16.7ms  p95 18.2");
    EXPECT_EQ(readoutText(m, defs[0], true), "FRAME 16.7ms");
    m.current = 153;
    m.p95 = 160;
    EXPECT_EQ(readoutText(m, defs[10], false), "DOM 153  p95 160");
    EXPECT_EQ(readoutText(m, defs[10], true), "DOM 153");
    m.hasValue = false;
    EXPECT_EQ(readoutText(m, defs[27], true), "MEM FREE ...");
    // hasValue is still false here, so "n/a" takes precedence over the "..." of a metric that has
    // no value yet.
    m.unavailable = true;
    EXPECT_EQ(readoutText(m, defs[25], false), "WEB CPU n/a");
}

TEST(PerfOverlayReadout, ShortLabelsAndScaleLabels) {
    // A label that is too long loses its vowels, apart from a leading one, and its spaces, and is
    // then cut to the limit. All of them go, not just enough to fit: "HTML BUILD" at 9 becomes the
    // seven letters HTMLBLD, although dropping the space alone would do.
    EXPECT_EQ(shortenedLabel("COMPOSE", 4), "CMPS");
    EXPECT_EQ(shortenedLabel("RENDER", 4), "RNDR");
    EXPECT_EQ(shortenedLabel("FRAME", 4), "FRM");
    EXPECT_EQ(shortenedLabel("COMPOSE", 1), "C");
    EXPECT_EQ(shortenedLabel("HTML BUILD", 9), "HTMLBLD");
    EXPECT_EQ(shortenedLabel("UI BUILD", 8), "UI BUILD") << "fits: drawn unchanged";
    EXPECT_EQ(shortenedLabel("AWAKE", 3), "AWK") << "a leading vowel is kept";

    // Millions keep one decimal and thousands are rounded whole, so 2600 reads 3k. Smaller values
    // show one decimal below ten and none above: 8.3 stays 8.3, 16.67 becomes 17, and 5 is written
    // 5.0.
    EXPECT_EQ(chartScaleLabel(1500000, ""), "1.5M");
    EXPECT_EQ(chartScaleLabel(2600, ""), "3k");
    EXPECT_EQ(chartScaleLabel(16.67, "ms"), "17ms");
    EXPECT_EQ(chartScaleLabel(8.3, "ms"), "8.3ms");
    EXPECT_EQ(chartScaleLabel(500, ""), "500");
    EXPECT_EQ(chartScaleLabel(5, ""), "5.0");
}

} // namespace
} // namespace tovarin::perf_overlay
