// The render block's own rules on the offline back end: the destination limiter, ended events in
// end-frame order and the ended ring's overflow, stops at past times, silence while the session
// is paused, and the back ends' format checks.

#include "tovarin/audio/AudioWebCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace audio::web {
namespace {

// `core` takes over the back end and `pull` only points into it, so `pull` must not be used once
// `core` is gone.
struct Offline {
    AudioWebCore core;
    OfflineAudioWebBackend* pull;
};

// Gives a core that is already resumed, so the next pull->render() plays. With the default single
// channel, out[i] is frame i; with two channels the samples are interleaved. The raw pointer is
// taken before the back end is moved into the core.
Offline makeRenderCore(AudioWebCoreOptions options = {}, std::uint32_t channels = 1) {
    auto backend = makeOfflineAudioWebBackend({48000, channels});
    OfflineAudioWebBackend* pull = backend.get();
    Offline o{std::move(AudioWebCore::create(std::move(backend), std::move(options))).value(), pull};
    EXPECT_TRUE(o.core.resume().has_value());
    return o;
}

// Makes a source of `frames` equal samples at the context's rate, so it ends by itself after
// exactly that many frames. It comes back connected to the destination but not started.
NodeHandle constantSource(AudioWebCore& core, float value, std::uint64_t frames) {
    const BufferHandle b = *core.createBuffer(1, frames, 48000);
    (void)core.copyToChannel(b, 0, std::vector<float>(frames, value));
    const NodeHandle src = *core.createBufferSource();
    EXPECT_TRUE(core.setSourceBuffer(src, b).has_value());
    EXPECT_TRUE(core.connect(src, core.destination()).has_value());
    return src;
}

TEST(AudioRenderBlock, LimiterScalesAtOnceAndReleasesSlowly) {
    AudioWebCoreOptions options;
    options.limiterEnabled = true;
    options.limiterThreshold = 0.5;
    auto [core, pull] = makeRenderCore(options);
    // Both sources sound for frames 0 to 63 and add up to 1.25, which needs a gain of 0.5 / 1.25 =
    // 0.4. From frame 64 on only the 0.25 is left, below the threshold, so the gain can recover.
    const NodeHandle loud = constantSource(core, 1.0f, 64);
    const NodeHandle quiet = constantSource(core, 0.25f, 512);
    ASSERT_TRUE(core.startSource(loud).has_value());
    ASSERT_TRUE(core.startSource(quiet).has_value());
    std::vector<float> out;
    pull->render(256, out);
    // 1.25 peaks are brought to the threshold at once.
    EXPECT_NEAR(out[0], 0.5, 1e-6);
    EXPECT_NEAR(out[63], 0.5, 1e-6);
    // Then the gain returns towards 1 by exp(-1 / (80 ms × 48 kHz)) per frame.
    const double release = std::exp(-1.0 / (0.080 * 48000));
    // One release step from 0.4: `release` is about 0.99974, so the gain is about 0.40016 and
    // out[64] about 0.10004.
    const double gain64 = 1.0 + (0.4 - 1.0) * release;
    EXPECT_NEAR(out[64], 0.25 * gain64, 1e-6);
    EXPECT_GT(out[255], out[64]);
    // After 192 release steps the gain is only about 0.43, so the sample is still well below its
    // unlimited 0.25.
    EXPECT_LT(out[255], 0.25f);
}

TEST(AudioRenderBlock, EndedEventsComeInEndFrameOrder) {
    auto [core, pull] = makeRenderCore();
    // Slot 0 ends at frame 90, slot 1 at frame 40: the events come 40 then 90.
    const NodeHandle late = constantSource(core, 0.1f, 90);
    const NodeHandle early = constantSource(core, 0.1f, 40);
    ASSERT_TRUE(core.startSource(late).has_value());
    ASSERT_TRUE(core.startSource(early).has_value());
    std::vector<float> out;
    pull->render(128, out);
    // Larger than the expected count, so a surplus event would show in the number returned.
    EndedEvent events[4];
    ASSERT_EQ(core.drainEndedEvents(events), 2u);
    EXPECT_EQ(events[0].source, early);
    EXPECT_DOUBLE_EQ(events[0].time, 40.0 / 48000);
    EXPECT_EQ(events[1].source, late);
    EXPECT_LT(events[0].sequence, events[1].sequence);
}

TEST(AudioRenderBlock, FullEndedRingDropsAndShowsAGap) {
    AudioWebCoreOptions options;
    options.endedCapacity = 2;
    auto [core, pull] = makeRenderCore(options);
    std::vector<NodeHandle> sources;
    for (int i = 0; i < 4; ++i) {
        // The four sources end at frames 10, 11, 12 and 13, all within one render and with no
        // drain between them, so a ring of two cannot hold every event.
        sources.push_back(constantSource(core, 0.0f, 10 + i));
        ASSERT_TRUE(core.startSource(sources.back()).has_value());
    }
    std::vector<float> out;
    pull->render(128, out);
    EndedEvent events[8];
    ASSERT_EQ(core.drainEndedEvents(events), 2u);
    EXPECT_TRUE(core.endedEventsDropped());
    // The next event's sequence shows the two that were lost.
    const NodeHandle next = constantSource(core, 0.0f, 5);
    ASSERT_TRUE(core.startSource(next).has_value());
    pull->render(128, out);
    ASSERT_EQ(core.drainEndedEvents(events), 1u);
    // The four ends took the numbers 1 to 4, although only two of them were delivered, so this one
    // is 5. The drain above made room for it.
    EXPECT_EQ(events[0].sequence, 5u);
}

TEST(AudioRenderBlock, StopAtAPastTimeEndsAtOnceAsScheduled) {
    auto [core, pull] = makeRenderCore();
    const NodeHandle src = constantSource(core, 0.5f, 4800);
    ASSERT_TRUE(core.startSource(src).has_value());
    std::vector<float> out;
    pull->render(256, out);
    // 0.001 s is frame 48, long past once 256 frames have played. The source therefore ends at the
    // first frame still to be rendered, 256, and the event carries that time rather than the one
    // asked for.
    ASSERT_TRUE(core.stopSourceAt(src, 0.001).has_value());
    pull->render(128, out);
    EndedEvent events[2];
    ASSERT_EQ(core.drainEndedEvents(events), 1u);
    EXPECT_EQ(events[0].reason, static_cast<std::uint8_t>(EndReason::scheduled));
    EXPECT_DOUBLE_EQ(events[0].time, 256.0 / 48000);
    // render() appends to `out`, so index 256 is the first frame of the second call.
    EXPECT_EQ(out[256], 0.0f);
    // The time is checked even though this source has already ended.
    EXPECT_EQ(core.stopSourceAt(src, -1).error().message, "stop(when) requires a finite, non-negative time");
}

TEST(AudioRenderBlock, PausedSessionIsSilentAndTheClockStands) {
    auto [core, pull] = makeRenderCore();
    const NodeHandle src = constantSource(core, 0.5f, 4800);
    ASSERT_TRUE(core.startSource(src).has_value());
    core.setSessionPaused(true);
    std::vector<float> out;
    pull->render(256, out);
    EXPECT_EQ(core.currentTime(), 0.0);
    for (float v : out) {
        ASSERT_EQ(v, 0.0f);
    }
    core.setSessionPaused(false);
    pull->render(128, out);
    // The source was started before the pause but has not advanced: its first sample comes with
    // the first frame after the pause.
    EXPECT_EQ(out[256], 0.5f);
    // Only the 128 frames after the pause count; the 256 silent ones do not move the clock.
    EXPECT_DOUBLE_EQ(core.currentTime(), 128.0 / 48000);
}

TEST(AudioRenderBlock, AutomatedValuesAreReadBackAfterEachCallback) {
    auto [core, pull] = makeRenderCore();
    // Idle gains first, so the ramped ones sit in later slots than the first of the table.
    for (int i = 0; i < 70; ++i) {
        ASSERT_TRUE(core.createGain().has_value());
    }
    const NodeHandle src = *core.createBufferSource();
    // A buffer of ones makes each output sample equal to the gain applied to it, so the value read
    // back can be held against the sound.
    const BufferHandle ones = *core.createBuffer(1, 48000, 48000);
    (void)core.copyToChannel(ones, 0, std::vector<float>(48000, 1.0f));
    ASSERT_TRUE(core.setSourceBuffer(src, ones).has_value());
    const NodeHandle up = *core.createGain();
    const NodeHandle still = *core.createGain();
    ASSERT_TRUE(core.connect(src, up).has_value());
    ASSERT_TRUE(core.connect(up, core.destination()).has_value());
    ASSERT_TRUE(core.gainSetValueAtTime(up, 0.0, 0.0).has_value());
    // 0.25 s is 12,000 frames, so the gain rises by 1/12000 per frame. The four callbacks below
    // cover 9,600 of them and stay inside the ramp.
    ASSERT_TRUE(core.gainLinearRampToValueAtTime(up, 1.0, 0.25).has_value());
    ASSERT_TRUE(core.setGainValue(still, 0.75).has_value());
    ASSERT_TRUE(core.startSource(src).has_value());
    std::vector<float> out;
    double previous = -1.0;
    for (int callback = 0; callback < 4; ++callback) {
        pull->render(2400, out);
        // Read after the callback: one frame past the last sample it scaled.
        const double value = *core.gainValue(up);
        EXPECT_GT(value, previous) << callback;
        // After the first callback the value is 2400/12000 = 0.2, while the last sample was scaled
        // by 2399/12000. The tolerance is that one step plus rounding.
        EXPECT_NEAR(value, out.back(), 1.0 / 12000 + 1e-6) << callback;
        previous = value;
    }
    // Brings the total to 19,200 frames, past the end of the ramp, where the value must be exactly
    // its target.
    pull->render(9600, out);
    EXPECT_EQ(*core.gainValue(up), 1.0);
    EXPECT_FLOAT_EQ(*core.gainValue(still), 0.75f);
}

TEST(AudioRenderBlock, ChangesAfterSettledBlocksTakeEffectAsIfScheduledAtTheStart) {
    // A source through a filter, a gain and a panner, every parameter settled for the first
    // blocks; the same changes (filter, gain, panner and listener) scheduled before the render or
    // only once the settled blocks have played give the same samples.
    const auto render = [](bool late) {
        auto [core, pull] = makeRenderCore({}, 2);
        const NodeHandle src = constantSource(core, 0.5f, 48000);
        const NodeHandle f = *core.createBiquadFilter();
        const NodeHandle g = *core.createGain();
        const NodeHandle p = *core.createPanner();
        // constantSource() has already connected the source to the destination; left in place,
        // that direct path would sound beside the filtered one.
        EXPECT_TRUE(core.disconnect(src, false).has_value());
        for (const auto& [from, to] : {std::pair{src, f}, {f, g}, {g, p}, {p, core.destination()}}) {
            EXPECT_TRUE(core.connect(from, to).has_value());
        }
        EXPECT_TRUE(core.setParameterValue(f, AudioParamKind::frequency, 2000).has_value());
        EXPECT_TRUE(core.setGainValue(g, 0.8).has_value());
        EXPECT_TRUE(core.setParameterValue(p, AudioParamKind::positionX, -1).has_value());
        EXPECT_TRUE(core.setParameterValue(p, AudioParamKind::positionZ, -2).has_value());
        EXPECT_TRUE(core.startSource(src).has_value());
        const auto schedule = [&] {
            // The four changes fall at frames 4800, 5760, 6720 and 7680. All lie after frame 2400,
            // where the late run schedules them, so neither run asks for a change in the past.
            EXPECT_TRUE(core.parameterSetValueAtTime(f, AudioParamKind::frequency, 500, 0.1).has_value());
            EXPECT_TRUE(core.gainSetValueAtTime(g, 0.3, 0.12).has_value());
            EXPECT_TRUE(core.parameterSetValueAtTime(p, AudioParamKind::positionX, 3, 0.14).has_value());
            EXPECT_TRUE(
                core.parameterSetValueAtTime(core.listener(), AudioParamKind::positionZ, -4, 0.16).has_value());
        };
        std::vector<float> out;
        if (!late) {
            schedule();
        }
        pull->render(2400, out);
        if (late) {
            schedule();
        }
        pull->render(9600, out);
        return out;
    };
    const std::vector<float> early = render(false);
    const std::vector<float> late = render(true);
    ASSERT_EQ(early.size(), late.size());
    // Compares the samples for exact equality, with no tolerance: blocks rendered with settled
    // parameters must leave the same state behind as blocks that already have events waiting.
    EXPECT_EQ(early, late);
    // Every change is heard: the last frames differ from those just before the first change.
    EXPECT_NE(early[2 * 4700], early[2 * 11999]);
    EXPECT_NE(early[2 * 4700 + 1], early[2 * 11999 + 1]);
}

TEST(AudioBackEnds, FormatChecksAndFailures) {
    auto offline = makeOfflineAudioWebBackend({2999, 2});
    // The callback is valid here, so only the format can be the cause of the refusal.
    auto refused = offline->start([](void*, float*, unsigned) noexcept {}, nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The offline audio backend format is out of range");
    EXPECT_EQ(makeOfflineAudioWebBackend({48000, 2})->start(nullptr, nullptr).error(),
              "An audio render callback is required");
    // Both the format and the callback are unacceptable; the message shows that the format is
    // checked first.
    EXPECT_EQ(makeNullAudioWebBackend({48000, 9})->start(nullptr, nullptr).error(),
              "The null audio backend format is out of range");
    auto failing = AudioWebCore::create(makeFailingAudioWebBackend("no sound card", {48000, 2}), {});
    // Creating the core does not start the device, so the failure appears only at resume(), and
    // the context stays suspended.
    ASSERT_TRUE(failing.has_value());
    auto resumed = failing->resume();
    ASSERT_FALSE(resumed.has_value());
    EXPECT_EQ(resumed.error().status, CoreStatus::DeviceFailed);
    EXPECT_EQ(resumed.error().message, "no sound card");
    EXPECT_EQ(failing->state(), ContextState::Suspended);
    // A null back end starts and never renders: the context runs with its clock at 0.
    auto null = AudioWebCore::create(makeNullAudioWebBackend({48000, 2}), {});
    ASSERT_TRUE(null.has_value());
    ASSERT_TRUE(null->resume().has_value());
    EXPECT_EQ(null->state(), ContextState::Running);
    EXPECT_EQ(null->currentTime(), 0.0);
}

} // namespace
} // namespace audio::web
