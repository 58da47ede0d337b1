/*
 * Turns frame timings and guest telemetry into a returned sample and periodic log lines. record()
 * drives the rest: it takes the difference from the previous snapshot, reads the GPU busy
 * counters, fills the sample, and adds the frame to a window if its timings are in range. Once a
 * window holds five seconds of frame time it is logged as averages, totals and last values, then
 * cleared. The queue split and the pass timings keep separate windows of their own. Baselines move
 * on even for frames that are not counted, so one frame's work is not charged to another.
 */
#include "FramePhaseSampling.h"

#include "os/Switches.h"
#include "rhi/GpuBusyCounters.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>
#include <set>

namespace tovarin::game_host {
namespace {

using Clock = std::chrono::steady_clock;

bool finite(float v) { return std::isfinite(v) && std::abs(v) <= std::numeric_limits<float>::max(); }

// A counter that restarted counts from its new value.
std::uint64_t restartSafeDelta(std::uint64_t current, std::uint64_t previous) {
    // From 100 to 130 gives 30; from 100 down to 30 also gives 30, where plain unsigned
    // subtraction would give a huge number.
    return current < previous ? current : current - previous;
}

// On when the switch is unset. Once set, only the four accepted words keep it on, in any letter
// case, so "On" enables it and "0" disables it. The static makes the first reading hold for the
// whole process.
bool frameGpuTimerEnabled() {
    static const bool enabled = [] {
        const char* value = ::os::readSwitch("TOVARIN_GAME_GPU_TIMER");
        if (value == nullptr) {
            return true;
        }
        std::string text(value);
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text == "1" || text == "true" || text == "yes" || text == "on";
    }();
    return enabled;
}

int sceneBudgetTarget() {
    static const int target = sceneBudgetTargetFps(::os::readSwitch("TOVARIN_SCENE_BUDGET_FPS"));
    return target;
}

bool passGpuTimersEnabled() {
    static const bool enabled = passGpuTimersSetting(::os::readSwitch("TOVARIN_GAME_GPU_PASS_TIMERS"));
    return enabled;
}

} // namespace

// Reads the leading digits and ignores what follows, so "144fps" gives 144. Text that does not
// start with a digit, a zero and anything above 1000 fall back to 60. The result is therefore
// between 1 and 1000, and logWindow() relies on that when it divides by it.
int sceneBudgetTargetFps(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 60;
    }
    long value = 0;
    const char* c = text;
    if (*c < '0' || *c > '9') {
        return 60;
    }
    for (; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + (*c - '0');
        // Leaving as soon as the limit is passed also keeps a long run of digits from overflowing
        // the value.
        if (value > 1000) {
            return 60;
        }
    }
    return value >= 1 && value <= 1000 ? static_cast<int>(value) : 60;
}

// Off when unset or exactly "0"; any other text turns the pass timers on.
bool passGpuTimersSetting(const char* text) { return text != nullptr && std::string_view(text) != "0"; }

// Replaces the whole baseline, including readings the snapshot lacks, whereas record() keeps the
// last known value of a counter that is absent. The next deltas are measured from here.
void FramePhaseSampler::setBaseline(const GuestTelemetrySnapshot& snapshot) { previous_ = snapshot; }

// Returns the GPU busy time in milliseconds since the previous call, so each call uses up the
// interval. The result is empty when there are no counters and on the first reading, which only
// sets the baseline. If the counters vanish for a while the baselines stay, and the next result
// covers the gap.
std::optional<float> FramePhaseSampler::takeGpuBusyDeltaMs() {
    const std::optional<rhi::GpuBusyCounters> busy = rhi::gpuBusyCounters();
    if (!busy) {
        latestGpuBusyMs_.reset();
        return std::nullopt;
    }
    const std::vector<rhi::GpuQueueBusyCounters> queues = rhi::gpuQueueBusyCounters();
    const std::size_t oldLength = queueBaselineSeconds_.size();
    queueBaselineSeconds_.resize(queues.size(), 0.0);
    queueBusyDeltaMs_.assign(queues.size(), 0.0f);
    for (std::size_t i = 0; i < queues.size(); ++i) {
        // A queue seen for the first time has no baseline, so it reports 0 for this interval.
        // Going from two queues to three, the third gets its first real delta on the next call.
        if (i < oldLength) {
            const double delta = (queues[i].busySeconds - queueBaselineSeconds_[i]) * 1000.0;
            queueBusyDeltaMs_[i] = delta > 0.0 ? static_cast<float>(delta) : 0.0f;
        }
        queueBaselineSeconds_[i] = queues[i].busySeconds;
    }
    // Tested after the queue loop, so that the queue baselines are set on the first reading too.
    if (!busyBaselineSet_) {
        busyBaselineSet_ = true;
        busyBaselineSeconds_ = busy->busySeconds;
        latestGpuBusyMs_.reset();
        return std::nullopt;
    }
    // A counter that went backwards yields 0 rather than negative time.
    const float delta = static_cast<float>(std::max(0.0, (busy->busySeconds - busyBaselineSeconds_) * 1000.0));
    busyBaselineSeconds_ = busy->busySeconds;
    latestGpuBusyMs_ = delta;
    return delta;
}

// Sums the per-queue deltas that takeGpuBusyDeltaMs() has just stored, so it must run after a call
// that returned a value. Every 120 such frames it logs the means and starts again. A queue that
// appears midway is still divided by all 120 frames, so its mean comes out lower.
void FramePhaseSampler::accumulateGpuQueueSplit(float aggregateBusyMs, float presentMs) {
    queueBusyTotalsMs_.resize(queueBusyDeltaMs_.size(), 0.0);
    for (std::size_t i = 0; i < queueBusyDeltaMs_.size(); ++i) {
        queueBusyTotalsMs_[i] += queueBusyDeltaMs_[i];
    }
    aggregateBusyTotalMs_ += aggregateBusyMs;
    presentTotalMs_ += presentMs;
    if (++splitFrames_ < 120) {
        return;
    }
    const double n = static_cast<double>(splitFrames_);
    std::string queues;
    for (std::size_t i = 0; i < queueBusyTotalsMs_.size(); ++i) {
        queues += fmt::format(" q{}={:.2f}ms", i, queueBusyTotalsMs_[i] / n);
    }
    spdlog::info("gpu queue split | frames={} aggregate={:.2f}ms present={:.2f}ms queues={}{}", splitFrames_,
                 aggregateBusyTotalMs_ / n, presentTotalMs_ / n, queueBusyTotalsMs_.size(), queues);
    std::fill(queueBusyTotalsMs_.begin(), queueBusyTotalsMs_.end(), 0.0);
    aggregateBusyTotalMs_ = 0.0;
    presentTotalMs_ = 0.0;
    splitFrames_ = 0;
}

// Logs pass timings about every five seconds of wall-clock time, unlike the main window, which
// adds up frame times. The first call only opens the window, though its frame is counted.
void FramePhaseSampler::reportPassGpuTimings(GuestRealmProvider* provider) {
    if (!passGpuTimersEnabled()) {
        return;
    }
    ++passFrames_;
    const Clock::time_point now = Clock::now();
    if (!passWindowStart_) {
        passWindowStart_ = now;
        return;
    }
    if (std::chrono::duration<float, std::milli>(now - *passWindowStart_).count() < 5000.0f) {
        return;
    }
    std::vector<PassGpuTiming> passes;
    try {
        if (provider) {
            passes = provider->takePassGpuTimings();
        }
    } catch (...) {
        // A provider that throws costs only the pass details: the line is still logged with no
        // passes, and record() returns normally.
        passes.clear();
    }
    std::string text;
    double gpuMs = 0.0;
    std::uint64_t sampled = 0;
    for (const PassGpuTiming& pass : passes) {
        // Without a timed sample the mean below would divide by zero.
        if (pass.timedSamples == 0) {
            continue;
        }
        const double frames = pass.frames;
        // Time is averaged over timed samples but the counts over frames: 12 ms in 4 samples gives
        // ms=3.00, while 600 draws in 300 frames gives draws=2.
        const double meanMs = pass.gpuMsTotal / static_cast<double>(pass.timedSamples);
        text += fmt::format("| pass{} {} color={} depth={} draws={:.0f} verts={:.0f} bundles={:.0f} ms={:.2f} ",
                            pass.passIndex, pass.label.empty() ? "unlabelled" : pass.label, pass.colourAttachments,
                            pass.depthAttachment ? 1 : 0, double(pass.drawCalls) / frames,
                            double(pass.vertices) / frames, double(pass.renderBundles) / frames, meanMs);
        gpuMs += meanMs;
        // The passes' sample counts are not added up; the line shows the largest one, next to the
        // sum of the pass means.
        sampled = std::max(sampled, pass.timedSamples);
    }
    spdlog::info("VadiDadi pass gpu: frames={} sampled={} gpuMs={:.2f} {}", passFrames_, sampled, gpuMs, text);
    passFrames_ = 0;
    passWindowStart_ = now;
}

VadiDadiFramePerfSample FramePhaseSampler::record(VadiDadiState state, GuestRealmProvider* provider,
                                                  const PresentSequenceAudit& audit,
                                                  const VadiDadiFramePhaseSample& sample) {
    VadiDadiFramePerfSample perf;
    if (state != VadiDadiState::Running || provider == nullptr) {
        // Outside the running state the partial window is dropped, and the GPU busy delta is taken
        // and discarded so that the idle stretch is not charged to the first running frame.
        resetWindow();
        (void)takeGpuBusyDeltaMs();
        return perf;
    }
    // 1. Deltas against the previous snapshot.
    const GuestTelemetrySnapshot snapshot = provider->telemetrySnapshot();
    // Each delta needs a reading on both sides. If either is absent the optional stays empty,
    // which means "unknown" rather than zero.
    std::optional<std::array<std::uint64_t, 2>> young;
    if (snapshot.youngCollector && previous_.youngCollector) {
        young = {(*snapshot.youngCollector)[0] - (*previous_.youngCollector)[0],
                 (*snapshot.youngCollector)[1] - (*previous_.youngCollector)[1]};
    }
    std::optional<std::array<std::uint64_t, 3>> full;
    if (snapshot.fullCollector && previous_.fullCollector) {
        full = std::array<std::uint64_t, 3>{};
        for (std::size_t i = 0; i < 3; ++i) {
            (*full)[i] = (*snapshot.fullCollector)[i] - (*previous_.fullCollector)[i];
        }
    }
    std::optional<std::array<std::uint64_t, 18>> pipeline;
    if (snapshot.pipelinePreparation && previous_.pipelinePreparation) {
        pipeline = std::array<std::uint64_t, 18>{};
        for (std::size_t i = 0; i < 18; ++i) {
            // These four entries are pending counts and maxima, not running counters, so the
            // current reading is passed on without subtraction.
            const bool gauge = i == 7 || i == 9 || i == 15 || i == 17;
            (*pipeline)[i] = gauge ? (*snapshot.pipelinePreparation)[i]
                                   : restartSafeDelta((*snapshot.pipelinePreparation)[i],
                                                      (*previous_.pipelinePreparation)[i]);
        }
    }
    std::optional<std::uint64_t> draws;
    if (snapshot.drawCalls && previous_.drawCalls) {
        draws = restartSafeDelta(*snapshot.drawCalls, *previous_.drawCalls);
    }
    std::optional<std::array<std::uint64_t, 6>> render;
    // Deltas supplied by the provider take precedence over the difference of its cumulative
    // counters.
    if (snapshot.renderDeltas) {
        render = snapshot.renderDeltas;
    } else if (snapshot.renderCounters && previous_.renderCounters) {
        render = std::array<std::uint64_t, 6>{};
        for (std::size_t i = 0; i < 6; ++i) {
            (*render)[i] = restartSafeDelta((*snapshot.renderCounters)[i], (*previous_.renderCounters)[i]);
        }
    }
    // An absent reading leaves the old baseline in place. With draw counts of 100, none, then 160,
    // the middle frame has no delta and the third gets 60.
    const auto keep = [](auto& previous, const auto& current) {
        if (current) {
            previous = current;
        }
    };
    keep(previous_.youngCollector, snapshot.youngCollector);
    keep(previous_.fullCollector, snapshot.fullCollector);
    keep(previous_.pipelinePreparation, snapshot.pipelinePreparation);
    keep(previous_.drawCalls, snapshot.drawCalls);
    keep(previous_.renderCounters, snapshot.renderCounters);
    previous_.heapBytes = snapshot.heapBytes;

    // 2. Module metrics (used only when the frame counts).
    const std::vector<ExecutableModuleMetric> metrics = provider->takeExecutableModuleMetrics();

    // 3, 4. The sample, with the measured busy delta and the frame GPU timer.
    float gpuBusyMs = sample.gpuBusyMs;
    // A measured delta replaces the value the caller supplied; without one the caller's value
    // stands and this step does not set hasGpuTiming.
    if (const std::optional<float> busy = takeGpuBusyDeltaMs()) {
        gpuBusyMs = *busy;
        accumulateGpuQueueSplit(*busy, sample.presentMs);
        perf.hasGpuTiming = true;
    }
    float gpuSpanMs = sample.gpuSpanMs;
    if (frameGpuTimerEnabled() && snapshot.latestFrameGpuMs) {
        gpuSpanMs = *snapshot.latestFrameGpuMs;
        perf.hasGpuTiming = true;
    }
    perf.frameMs = sample.frameMs;
    perf.jsMs = sample.pumpMs;
    perf.composeMs = sample.composeMs;
    perf.encodeMs = sample.encodeMs;
    perf.presentMs = sample.presentMs;
    perf.gpuBusyMs = gpuBusyMs;
    perf.gpuSpanMs = gpuSpanMs;
    perf.jsNativeMs = sample.jsNativeMs;
    perf.jsNativeGpuMs = sample.jsNativeGpuMs;
    perf.jsNativeDomMs = sample.jsNativeDomMs;
    perf.jsNativePhysicsMs = sample.jsNativePhysicsMs;
    perf.jsNativeUnbucketedMs = sample.jsNativeUnbucketedMs;
    perf.jsNativeCalls = sample.jsNativeCalls;
    perf.guestServiceCount = sample.guestServiceCount;
    perf.guestFramePresented = sample.guestFramePresented != 0;
    perf.guestSelfClocked = sample.guestSelfClocked != 0;
    perf.hasJsTiming = true;
    perf.hasJsNativeTiming = true;
    perf.hasDomStats = true;
    if (young) {
        perf.hasGc = true;
        // The snapshot holds the collection count first and the time second, while gcWords wants
        // time before count, so the indices cross over. The full collector's pair below does the
        // same.
        perf.gcWords[0] = (*young)[1];
        perf.gcWords[1] = (*young)[0];
    }
    if (full) {
        perf.hasFullGc = true;
        perf.gcWords[2] = (*full)[1];
        perf.gcWords[3] = (*full)[0];
    }
    if (snapshot.heapBytes) {
        perf.hasJsHeap = true;
        perf.jsHeapBytes = *snapshot.heapBytes;
    }
    // Render counters are copied only along with a draw delta, so hasGpuCounters alone does not
    // show that the triangle and pass fields were filled.
    if (draws) {
        perf.hasGpuCounters = true;
        perf.drawCount = *draws;
        if (render) {
            perf.triangleCount = (*render)[1];
            perf.renderPassCount = (*render)[2];
            perf.computeDispatchCount = (*render)[3];
            perf.pipelineBindCount = (*render)[4];
        }
    }
    if (snapshot.gpuMemory) {
        perf.hasGpuMemory = true;
        perf.gpuBufferBytes = (*snapshot.gpuMemory)[0];
        perf.gpuTextureBytes = (*snapshot.gpuMemory)[1];
    }

    // 6. Frames with timings out of range are not counted.
    const auto nonNegative = [](float v) { return finite(v) && v >= 0.0f; };
    // Non-finite values must stay out of the totals: a single NaN in frameMsTotal would make the
    // closing comparison false from then on, and the window would never be logged. The GPU values
    // tested are the chosen ones, not the caller's.
    const bool valid = finite(sample.frameMs) && sample.frameMs > 0.0f && nonNegative(sample.pumpMs) &&
                       nonNegative(sample.composeMs) && nonNegative(sample.encodeMs) && nonNegative(sample.presentMs) &&
                       nonNegative(gpuBusyMs) && nonNegative(gpuSpanMs);
    // A rejected frame still returns its sample, and its counter deltas are already used up, so
    // they do not spill into the next counted frame.
    if (valid) {
        Window& w = window_;
        // 7. Guest metrics.
        if (sample.phaseFlags[2] != 0) {
            // One counted frame without any of these readings marks the whole window incomplete,
            // and it stays so until the window is reset. logWindow() then writes the short line.
            w.guestMetricsComplete = w.guestMetricsComplete && sample.phaseFlags[3] != 0 && young && full &&
                                     snapshot.heapBytes && pipeline && draws && render && snapshot.gpuMemory &&
                                     snapshot.objects;
        } else {
            w.guestMetricsComplete = false;
        }
        // 8. Module labels: fixed at the window's first frame, then compared in order.
        if (!w.moduleLabelsCaptured) {
            std::set<std::pair<std::string, std::string>> seen;
            for (const ExecutableModuleMetric& metric : metrics) {
                // emplace() reports false for a pair already seen, so a repeated label throws as
                // an empty one does. Because all labels are checked before the next loop stores
                // them, a throw leaves the window's module list empty.
                if (metric.provider.empty() || metric.label.empty() || !seen.emplace(metric.provider, metric.label).second) {
                    throw std::logic_error("Executable module metric labels must be non-empty and unique per provider");
                }
            }
            for (const ExecutableModuleMetric& metric : metrics) {
                w.modules.push_back({metric.provider, metric.label, 0.0});
            }
            w.moduleLabelsCaptured = true;
        }
        if (metrics.size() != w.modules.size()) {
            throw std::logic_error("Executable module metric labels changed during a frame window");
        }
        // Totals are matched to metrics by position, so order matters as well as names. Checking
        // every entry before adding any keeps a throw from leaving half the totals updated.
        for (std::size_t i = 0; i < metrics.size(); ++i) {
            if (metrics[i].provider != w.modules[i].provider || metrics[i].label != w.modules[i].label ||
                !std::isfinite(metrics[i].value)) {
                throw std::logic_error("Executable module metrics are not stable");
            }
        }
        for (std::size_t i = 0; i < metrics.size(); ++i) {
            w.modules[i].value += metrics[i].value;
        }
        // 9. Accumulate.
        ++w.frames;
        w.frameMsTotal += sample.frameMs;
        w.minFrameMs = std::min(w.minFrameMs, sample.frameMs);
        w.maxFrameMs = std::max(w.maxFrameMs, sample.frameMs);
        w.pump += sample.pumpMs;
        // A pump of 6 ms with 4.5 ms of native calls leaves 1.5 ms of script; if the native time
        // measures longer than the pump, the share is 0.
        w.jsSelf += std::max(0.0f, sample.pumpMs - sample.jsNativeMs);
        w.jsNative += sample.jsNativeMs;
        w.jsNativeGpu += sample.jsNativeGpuMs;
        w.jsNativeDom += sample.jsNativeDomMs;
        w.jsNativePhysics += sample.jsNativePhysicsMs;
        w.jsNativeUnbucketed += sample.jsNativeUnbucketedMs;
        w.calls += sample.jsNativeCalls;
        w.callsGpu += sample.jsNativeCallsGpu;
        w.callsDom += sample.jsNativeCallsDom;
        w.callsPhysics += sample.jsNativeCallsPhysics;
        w.callsUnbucketed += sample.jsNativeCallsUnbucketed;
        w.compose += sample.composeMs;
        w.settle += sample.settleMs;
        w.domBuild += sample.domBuildMs;
        w.encode += sample.encodeMs;
        w.present += sample.presentMs;
        w.gpuBusy += gpuBusyMs;
        w.gpuSpan += gpuSpanMs;
        w.openFrames += sample.jsNativeOpenFrames != 0 ? 1 : 0;
        // Frame time not covered by a measured phase. A frame of 16 ms with pump 6, compose 2,
        // encode 1 and present 3 leaves 4; for a self-clocked guest the pump is not deducted,
        // which leaves 10. The result is not clamped, so overlapping phases can make it negative.
        w.other += (sample.frameMs - (sample.guestSelfClocked ? 0.0f : sample.pumpMs)) - sample.composeMs -
                   sample.encodeMs - sample.presentMs;
        if (young) {
            w.youngMs += (*young)[1];
            w.youngCount += (*young)[0];
        }
        if (full) {
            w.fullCount += (*full)[0];
            w.fullMs += (*full)[1];
            w.fullStallMs += (*full)[2];
        }
        w.draws += draws.value_or(0);
        // From here to the heap size these are levels, not amounts: each frame overwrites them,
        // and the log shows the last counted frame's values.
        w.gpuBuffer = snapshot.gpuMemory ? (*snapshot.gpuMemory)[0] : 0;
        w.gpuTexture = snapshot.gpuMemory ? (*snapshot.gpuMemory)[1] : 0;
        w.objectsLive = snapshot.objects ? (*snapshot.objects)[0] : 0;
        w.objectsHighWater = snapshot.objects ? (*snapshot.objects)[1] : 0;
        w.objectsCapacity = snapshot.objects ? (*snapshot.objects)[2] : 0;
        w.objectsCollected = snapshot.objects ? (*snapshot.objects)[3] : 0;
        w.heap = snapshot.heapBytes.value_or(0);
        if (pipeline) {
            for (std::size_t i = 0; i < 18; ++i) {
                // Pending counts keep the latest value, maxima keep the window's peak, and the
                // rest add up. Readings of 3, 5 and 2 become 2, 5 and 10 respectively.
                if (i == 7 || i == 15) {
                    w.pipeline[i] = (*pipeline)[i];
                } else if (i == 9 || i == 17) {
                    w.pipeline[i] = std::max(w.pipeline[i], (*pipeline)[i]);
                } else {
                    w.pipeline[i] += (*pipeline)[i];
                }
            }
        }
        // 10. Window close.
        if (w.frameMsTotal >= 5000.0) {
            // The window closes on summed frame time: at 16 ms a frame that is 313 frames, or 5008
            // ms. Logging must come before the reset, because it reads the same window, and the
            // frame just added keeps its frame count above zero for the divisions.
            logWindow(provider, audit);
            resetWindow();
        }
    }
    // 11.
    reportPassGpuTimings(provider);
    return perf;
}

// Writes one line for the closed window, in a short form if guest metrics were missing in any
// counted frame. That form returns early, so worker queues are not sampled and the scene budget is
// not checked.
void FramePhaseSampler::logWindow(GuestRealmProvider* provider, const PresentSequenceAudit& audit) {
    const Window& w = window_;
    const double n = static_cast<double>(w.frames);
    std::string modules;
    for (const ExecutableModuleMetric& metric : w.modules) {
        modules += fmt::format("{}.{}={:.2f} ", metric.provider, metric.label, metric.value / n);
    }
    std::string presents = fmt::format("presentInv={}", audit.inversions);
    // Inversions are printed even when zero; duplicates and drops appear only when there were
    // some.
    if (audit.duplicates != 0) {
        presents += fmt::format(" presentDup={}", audit.duplicates);
    }
    if (audit.drops != 0) {
        presents += fmt::format(" presentDrop={}", audit.drops);
    }
    if (!w.guestMetricsComplete) {
        spdlog::info("VadiDadi frame phases: frames={} frame={:.2f}ms compose={:.2f}ms encode={:.2f}ms present={:.2f}ms "
                     "gpuBusy={:.2f}ms gpuSpan={:.2f}ms other={:.2f}ms {}{} guestMetrics=unavailable",
                     w.frames, w.frameMsTotal / n, w.compose / n, w.encode / n, w.present / n, w.gpuBusy / n,
                     w.gpuSpan / n, w.other / n, modules, presents);
        return;
    }
    std::string workers;
    if (provider) {
        workers_.clear();
        provider->sampleWorkerQueueTelemetry(true, workers_);
        for (const GuestWorkerQueueTelemetry& worker : workers_) {
            workers += fmt::format(" worker[{}:{}]", worker.id, worker.name);
            // Each worker is printed once per direction, with the prefix in front of every field,
            // as in p2wLive and w2pLive.
            for (const auto& [prefix, d] : {std::pair{"p2w", worker.parentToWorker}, std::pair{"w2p", worker.workerToParent}}) {
                workers += fmt::format(" {0}Live={1} {0}WindowPeak={2} {0}HighWater={3} {0}Capacity={4} "
                                       "{0}Published={5} {0}Taken={6} {0}Refused={7}",
                                       prefix, d.live, d.windowPeak, d.highWater, d.capacity, d.published, d.taken,
                                       d.refused);
            }
        }
    }
    // Adding half the divisor rounds to the nearest whole number: 1100 draws over 300 frames give
    // 1250 / 300, which is 4 rather than 3.
    const std::uint64_t averageDraws = (w.draws + w.frames / 2) / w.frames;
    const auto& p = w.pipeline;
    const double mib = 1048576.0;
    // Arguments match labels by position, and the pipeline entries are not in index order, so a
    // label and its argument have to move together. Phase times and call counts are per-frame
    // means, while collector and pipeline figures cover the whole window. Pipeline times are
    // divided by 1e6 to turn nanoseconds into milliseconds. The budget60 figure is fixed at 500
    // draws, whatever target is configured, so 250 draws show as 50.0%.
    spdlog::info(
        "VadiDadi frame phases: frames={} frame={:.2f}ms pump={:.2f}ms jsSelf={:.2f}ms jsNative={:.2f}ms "
        "jsNativeGpu={:.2f}ms jsNativeDom={:.2f}ms jsNativePhysics={:.2f}ms jsNativeUnbucketed={:.2f}ms "
        "jsNativeCalls={:.0f} jsNativeCallsGpu={:.0f} jsNativeCallsDom={:.0f} jsNativeCallsPhysics={:.0f} "
        "jsNativeCallsUnbucketed={:.0f} jsNativeOpenFrames={} compose={:.2f}ms settle={:.2f}ms domBuild={:.2f}ms "
        "encode={:.2f}ms present={:.2f}ms gpuBusy={:.2f}ms gpuSpan={:.2f}ms other={:.2f}ms product={:.2f}ms {}{} "
        "gcYoungMs={} gcYoungCount={} gcFullMs={} gcFullCount={} gcFullStallMs={} jsHeapMb={:.1f} "
        "guestGpuBufMb={:.1f} guestGpuTexMb={:.1f} guestObjectsLive={} guestObjectsHighWater={} "
        "guestObjectsCapacity={} guestObjectsCollectedTotal={} min={:.2f}ms max={:.2f}ms shaderModules={} "
        "shaderModuleMs={:.2f} renderPipelineSync={} renderPipelineSyncMs={:.2f} renderPipelineAsync={} "
        "renderPipelineAsyncMs={:.2f} renderPipelineAsyncMaxMs={:.2f} renderPipelineAsyncPending={} "
        "renderPipelineAsyncFailures={} computePipelineSync={} computePipelineSyncMs={:.2f} computePipelineAsync={} "
        "computePipelineAsyncMs={:.2f} computePipelineAsyncMaxMs={:.2f} computePipelineAsyncPending={} "
        "computePipelineAsyncFailures={} draws={} budget60={:.1f}%{}",
        w.frames, w.frameMsTotal / n, w.pump / n, w.jsSelf / n, w.jsNative / n, w.jsNativeGpu / n, w.jsNativeDom / n,
        w.jsNativePhysics / n, w.jsNativeUnbucketed / n, double(w.calls) / n, double(w.callsGpu) / n,
        double(w.callsDom) / n, double(w.callsPhysics) / n, double(w.callsUnbucketed) / n, w.openFrames, w.compose / n,
        w.settle / n, w.domBuild / n, w.encode / n, w.present / n, w.gpuBusy / n, w.gpuSpan / n, w.other / n,
        w.frameMsTotal / n - w.pump / n, modules, presents, w.youngMs, w.youngCount, w.fullMs, w.fullCount,
        w.fullStallMs, double(w.heap) / mib, double(w.gpuBuffer) / mib, double(w.gpuTexture) / mib, w.objectsLive,
        w.objectsHighWater, w.objectsCapacity, w.objectsCollected, w.minFrameMs, w.maxFrameMs, p[0], double(p[1]) / 1e6,
        p[2], double(p[3]) / 1e6, p[5], double(p[8]) / 1e6, double(p[9]) / 1e6, p[7], p[6], p[10], double(p[11]) / 1e6,
        p[13], double(p[16]) / 1e6, double(p[17]) / 1e6, p[15], p[14], averageDraws, double(averageDraws) * 100.0 / 500.0,
        workers);
    const int target = sceneBudgetTarget();
    // The draw budget shrinks as the target rate grows: 30 gives 1000 draws, 60 gives 500 and 144
    // gives 208 after truncation.
    const std::uint64_t budget = static_cast<std::uint64_t>(30000 / target);
    if (averageDraws > budget) {
        const Clock::time_point now = Clock::now();
        // The time of the last warning outlives the window, so a scene that stays over budget
        // warns at most once in 300 seconds. With 750 draws against a budget of 500 the line shows
        // over=50.0%.
        if (!lastBudgetWarning_ || now - *lastBudgetWarning_ >= std::chrono::seconds(300)) {
            lastBudgetWarning_ = now;
            spdlog::warn("scene budget | draws={} target={} budget={} over={:.1f}%", averageDraws, target, budget,
                         double(averageDraws) * 100.0 / double(budget) - 100.0);
        }
    }
}

} // namespace tovarin::game_host
