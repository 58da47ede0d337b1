// The performance overlay fed by a real game: a script bundle booted through the script-runtime
// provider in a real game host under a private X server on lavapipe, each host frame sample turned
// into an overlay sample as the player shell does, and the overlay drawn into the presented frames.
// Its readouts must be the figures the host measured.

#include "ProviderHostFixture.h"
#include "tovarin/perf_overlay/PerfOverlayRenderer.h"
#include "tovarin/player_core/PerfOverlayFeed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace tovarin::player_core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace perf = perf_overlay;

// Two milliseconds of script work in every animation frame.
constexpr std::string_view kBusyGame = R"JS(
globalThis.frames = 0;
function tick() {
  const end = performance.now() + 2;
  while (performance.now() < end) {}
  frames++;
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
)JS";

struct Noted {
    perf::PerfOverlayFrameSample sample;
    Clock::time_point before;
    Clock::time_point after;
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The mean of the newest 15 and the 95th-percentile rank of what the host measured.
struct Expected {
    double current = 0.0;
    double p95 = 0.0;
    double worst = 0.0;
};
Expected expectedOf(const std::vector<double>& values) {
    Expected e;
    const std::size_t n = values.size();
    const std::size_t k = std::min<std::size_t>(n, 15);
    for (std::size_t i = n - k; i < n; ++i)
        e.current += values[i];
    e.current /= double(k);
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    e.p95 = sorted[std::min(n - 1, std::size_t(std::ceil(0.95 * double(n - 1))))];
    for (std::size_t i = n - std::min<std::size_t>(n, 120); i < n; ++i)
        e.worst = std::max(e.worst, values[i]);
    return e;
}

class PerfOverlaySession : public game_host::test::ProviderHostTest {
protected:
    void TearDown() override {
        stopHost();
        if (gpu_ && gpu_->device)
            gpu_->device->waitIdle();
        overlay_.reset();
        ProviderHostTest::TearDown();
    }
    std::unique_ptr<perf::PerfOverlayRenderer> overlay_;
};

TEST_F(PerfOverlaySession, TheReadoutsAreWhatTheHostMeasuredOfARunningGame) {
    startHost(game_host::test::bundleFromFiles(
        dir_ / "bundle", "busy-game", "vor-uzaduzov-urezode/2",
        {{"main.js", std::string(kBusyGame), bundle_loader::BundleContentRole::entry, "text/javascript"}},
        {}));
    overlay_ = std::make_unique<perf::PerfOverlayRenderer>(*gpu_->device);
    overlay_->setFontDirectory(TOVARIN_TEST_FONT_DIR);
    overlay_->setInitialMode(perf::PerfOverlayMode::Dot);
    overlay_->setVisible(true);
    game_host::ConsoleFramePolicy::Hooks hooks;
    hooks.drawOverlay = [this](rhi::CommandBuffer& commands, const dom_compositor::RenderTargetView& target) {
        overlay_->render(commands, *target.second, 1.0, false);
    };
    // The shell counts the presents that showed a new frame of the game.
    std::uint64_t gameFrames = 0;
    hooks.onSurfacePresented = [&](const game_host::ConsoleSurfacePresentCall& call) { gameFrames += call.gameFrame; };
    policy_ = std::make_unique<game_host::ConsoleFramePolicy>(*host_, *gpu_->device, gpu_->frames,
                                                              game_host::ConsoleFramePolicy::Config{}, hooks);
    ASSERT_NO_FATAL_FAILURE(runUntilRunning());

    // About 1.2 s of frames at roughly the display's pace, noted as the shell notes them.
    PerfOverlayFeed feed;
    std::vector<Noted> noted;
    std::uint64_t presented = 0;
    const Clock::time_point end = Clock::now() + 1200ms;
    while (Clock::now() < end) {
        // The shell keeps presenting at display cadence while the overlay is shown.
        game_host::ConsoleFrameRequest request;
        request.presentWanted = true;
        request.forcePresent = true;
        const game_host::ConsoleFrameOutcome outcome = policy_->advance(request);
        if (outcome.presented)
            ++presented;
        if (outcome.perfSampleValid && outcome.frameEnded) {
            const dom_compositor::DomCompositorFrameStats dom =
                outcome.perfSample.hasDomStats ? host_->latestDomStats()
                                               : dom_compositor::DomCompositorFrameStats{};
            perf::PerfOverlayFrameSample sample = feed.note(outcome.perfSample, dom);
            sample.presentCount = gpu_->frames.surfacePresentationCount();
            sample.sessionFrameCount = gameFrames;
            sample.countersValid = true;
            sample.gameSessionActive = true;
            Noted n{sample, Clock::now(), {}};
            overlay_->noteFrame(sample);
            n.after = Clock::now();
            noted.push_back(n);
        }
        std::this_thread::sleep_for(8ms);
    }
    ASSERT_GE(noted.size(), 5u);
    const perf::PerfOverlaySnapshot snapshot = overlay_->readoutSnapshot();
    ASSERT_LT(seconds(Clock::now() - noted.front().after), 2.9) << "every frame is still in the 3 s window";

    // Frame, compose and (when the host timed it) JavaScript time: the mean of the newest 15 and
    // the 95th percentile of every frame.
    struct Metric {
        int id;
        std::uint32_t feed;
        float perf::PerfOverlayFrameSample::*field;
    };
    const Metric metrics[] = {{0, perf::metric_bit::kFrame, &perf::PerfOverlayFrameSample::frameMs},
                              {2, perf::metric_bit::kCompose, &perf::PerfOverlayFrameSample::composeMs},
                              {3, perf::metric_bit::kCompose, &perf::PerfOverlayFrameSample::encodeMs},
                              {5, perf::metric_bit::kFrame, &perf::PerfOverlayFrameSample::presentMs},
                              {1, perf::metric_bit::kJs, &perf::PerfOverlayFrameSample::jsMs}};
    bool sawJs = false;
    for (const Metric& m : metrics) {
        std::vector<double> values;
        for (const Noted& n : noted) {
            if ((n.sample.feeds & m.feed) != 0)
                values.push_back(double(n.sample.*m.field));
        }
        const perf::PerfMetricSnapshot& readout = snapshot.metrics.at(std::size_t(m.id));
        if (values.empty()) {
            EXPECT_FALSE(readout.hasValue) << m.id;
            continue;
        }
        sawJs |= m.id == 1;
        const Expected e = expectedOf(values);
        ASSERT_TRUE(readout.hasValue) << m.id;
        EXPECT_NEAR(readout.current, e.current, 1e-6) << m.id;
        EXPECT_NEAR(readout.p95, e.p95, 1e-6) << m.id;
        const perf::PerfMetricDef& def = perf::perfMetricDefs()[m.id];
        perf::PerfHealth health = snapshot.budget.healthOf(def.budgetKind, e.p95);
        if (health != perf::PerfHealth::None && e.worst > *snapshot.budget.badFor(def.budgetKind)) {
            health = perf::PerfHealth::Spike;
        }
        EXPECT_EQ(readout.health, health) << m.id;
    }
    EXPECT_TRUE(sawJs) << "the host times the script pump";
    const double scriptMs = snapshot.metrics[1].current;
    EXPECT_GE(scriptMs, 1.5) << "the game spends 2 ms in each animation frame";

    // The rates come from the counters the frames carried, over the time between their notes.
    ASSERT_TRUE(snapshot.hasFps);
    const Noted& first = noted.front();
    const Noted& last = noted.back();
    const double presents = double(last.sample.presentCount - first.sample.presentCount);
    const double sessionFrames = double(last.sample.sessionFrameCount - first.sample.sessionFrameCount);
    const double longest = seconds(last.after - first.before);
    const double shortest = seconds(last.before - first.after);
    EXPECT_GE(snapshot.presentFps, presents / longest);
    EXPECT_LE(snapshot.presentFps, presents / shortest);
    EXPECT_GT(sessionFrames, 0.5 * presents) << "the game animates in every frame";
    EXPECT_GT(snapshot.fps, 0.0);
    EXPECT_GE(snapshot.fps, sessionFrames / longest);
    EXPECT_LE(snapshot.fps, sessionFrames / shortest);
    EXPECT_TRUE(snapshot.gameSessionActive);

    // The dot in the window's corner glows in the colour of the worst health it was drawn with.
    gpu_->device->waitIdle();
    const std::uint32_t rgba = perf::perfHealthColor(overlay_->layoutSnapshot().worstHealth);
    const std::uint32_t expected = rgba >> 8;
    std::optional<std::uint32_t> pixel;
    for (int attempt = 0; attempt < 60; ++attempt) {
        pixel = gpu_->pixel(30, 120 - 40 + 12);
        if (pixel && *pixel == expected)
            break;
        game_host::ConsoleFrameRequest request;
        request.presentWanted = true;
        request.forcePresent = true;
        (void)policy_->advance(request);
        gpu_->device->waitIdle();
    }
    ASSERT_TRUE(pixel.has_value());
    EXPECT_EQ(*pixel, expected) << std::hex << *pixel;
}

// The game's frame count moves with what the game does, not with how often the shell presents: a
// game that animates shows a new frame in (nearly) every present, one that stopped shows none.
TEST_F(PerfOverlaySession, PresentsCountAsGameFramesOnlyWhileTheGameAnimates) {
    struct Case {
        const char* name;
        const char* script;
        bool animates;
    };
    const Case cases[] = {
        {"animating", "let n = 0; function f() { n++; requestAnimationFrame(f); } requestAnimationFrame(f);", true},
        {"still", "globalThis.done = 1;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stopHost();
        startHost(game_host::test::bundleFromFiles(
            dir_ / c.name, c.name, "vor-uzaduzov-urezode/2",
            {{"main.js", std::string(c.script), bundle_loader::BundleContentRole::entry, "text/javascript"}}, {}));
        for (const bool deferred : {false, true}) {
            SCOPED_TRACE(deferred ? "deferred present" : "present at once");
            std::uint64_t gameFrames = 0;
            game_host::ConsoleFramePolicy::Hooks hooks;
            hooks.onSurfacePresented = [&](const game_host::ConsoleSurfacePresentCall& call) {
                gameFrames += call.gameFrame;
            };
            game_host::ConsoleFramePolicy::Config config;
            config.deferPresent = deferred;
            policy_ = std::make_unique<game_host::ConsoleFramePolicy>(*host_, *gpu_->device, gpu_->frames, config,
                                                                      hooks);
            ASSERT_NO_FATAL_FAILURE(runUntilRunning());
            // Let the first pictures settle, then count over forced presents at display pace.
            auto run = [&](int frames) {
                std::uint64_t presents = 0;
                for (int i = 0; i < frames; ++i) {
                    game_host::ConsoleFrameRequest request;
                    request.presentWanted = true;
                    request.forcePresent = true;
                    presents += policy_->advance(request).presented;
                    std::this_thread::sleep_for(8ms);
                }
                policy_->flushDeferredPresent();
                return presents;
            };
            (void)run(10);
            gameFrames = 0;
            const std::uint64_t presents = run(40);
            ASSERT_GE(presents, 30u);
            if (c.animates)
                EXPECT_GE(gameFrames, presents * 3 / 4) << presents;
            else
                EXPECT_EQ(gameFrames, 0u) << presents;
            policy_.reset();
        }
    }
}

} // namespace
} // namespace tovarin::player_core
