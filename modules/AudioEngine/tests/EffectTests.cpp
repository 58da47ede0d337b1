// The dynamics compressor and convolution kernels and the engine's compressor and convolver
// operations: limits, messages and the convolver bus's tail.

#include "Engine.h"
#include "tovarin/audio/AudioWebCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace audio::web {
namespace {

using detail::CompressorKernel;
using detail::CompressorParameters;
using detail::ConvolverKernel;

// The wrapping 32-bit generator gives the same samples for the same seed. Its top 24 bits are
// scaled by 2^23, so values run from -1 up to just below 1: 0 gives -1, 8388608 gives 0 and
// 16777215 gives 1 - 2^-23. A float holds each of them exactly, so the cast loses nothing and
// tests may compare samples for equality.
std::vector<float> ramp(std::size_t n, std::uint32_t seed) {
    std::vector<float> v(n);
    std::uint32_t x = seed;
    for (float& s : v) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<float>((x >> 8) / 8388608.0 - 1.0);
    }
    return v;
}

TEST(CompressorKernel, OutOfRangeParametersActAsTheirClampedValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row pairs a setting with the one it must act as. NaN falls back to -24, 30, 12, 0.003
    // or 0.25 according to its field, threshold 5 comes down to 0, knee 50 to 40, and ratio 0.5
    // goes up to 1. Two kernels are compared by the figures they derive, so no parameter has to be
    // read back.
    struct Case {
        CompressorParameters given, same;
    } cases[] = {
        {{nan, 30, 12, 0.003, 0.25}, {-24, 30, 12, 0.003, 0.25}},
        {{5, 30, 12, 0.003, 0.25}, {0, 30, 12, 0.003, 0.25}},
        {{-24, 50, 12, 0.003, 0.25}, {-24, 40, 12, 0.003, 0.25}},
        {{-30, 10, 0.5, 0.003, 0.25}, {-30, 10, 1, 0.003, 0.25}},
        {{-24, nan, nan, nan, nan}, {-24, 30, 12, 0.003, 0.25}},
    };
    for (const Case& c : cases) {
        CompressorKernel a;
        CompressorKernel b;
        a.configure(48000);
        b.configure(48000);
        a.setParameters(c.given);
        b.setParameters(c.same);
        EXPECT_EQ(a.makeupGain(), b.makeupGain()) << c.given.threshold << " " << c.given.knee << " " << c.given.ratio;
        EXPECT_EQ(a.attackFrames(), b.attackFrames());
        // 0.7 is about -3.1 dB, above the -24 and -30 dB thresholds, so in those rows the input
        // lies on the part of the curve that knee and ratio can shape.
        EXPECT_EQ(a.curve(0.7), b.curve(0.7));
    }
    CompressorKernel k;
    k.configure(48000);
    k.setParameters({-30, 10, 1, 0, 0.25});
    EXPECT_EQ(k.makeupGain(), 1.0) << "ratio 1 is the identity curve";
    EXPECT_EQ(k.curve(0.9), 0.9);
    EXPECT_DOUBLE_EQ(k.attackFrames(), 48.0) << "attack 0 acts as 1 ms";
}

TEST(CompressorKernel, QuietSignalIsDelayedByTheLookAheadTimesMakeup) {
    // The look-ahead is 6 ms in whole frames: 48000 × 0.006 is 288, while 44100 × 0.006 is 264.6
    // and becomes 265.
    for (const auto& [rate, latency] : {std::pair{48000.0, 288u}, std::pair{44100.0, 265u}}) {
        CompressorKernel k;
        k.configure(rate);
        // The loop below uses this latency as its offset, so a wrong value would misalign every
        // comparison; the test stops here instead.
        ASSERT_EQ(k.latencyFrames(), latency);
        std::vector<float> left = ramp(1000, 3);
        for (float& s : left) {
            s *= 0.001f; // -60 dB, far below the -24 dB threshold
        }
        std::vector<float> right = left;
        // process() overwrites its buffers in place, so the expected output needs a copy taken
        // beforehand.
        const std::vector<float> input = left;
        k.process(left.data(), right.data(), 1000);
        for (std::size_t i = 0; i < 1000; ++i) {
            // The look-ahead line starts empty, hence zeros for the first latency frames. The
            // product is narrowed to float after the multiplication because the comparison is
            // exact.
            const float want = i < latency ? 0.0f : static_cast<float>(input[i - latency] * k.makeupGain());
            ASSERT_EQ(left[i], want) << i;
            ASSERT_EQ(right[i], want) << i;
        }
        EXPECT_EQ(k.reductionDecibels(), 0.0);
    }
}

TEST(CompressorKernel, ImpulseCompressesAtOnceAndReleasesAtTheReleasePace) {
    CompressorKernel k;
    k.configure(48000);
    std::vector<float> l(48000, 0.0f);
    std::vector<float> r(48000, 0.0f);
    // The impulse is in the left channel only. The three process() calls below cover 144, 4656 and
    // 43200 frames of one continuous second, so they must run in this order on the same kernel:
    // the gain state carries over from call to call.
    l[0] = 1.0f;
    k.process(l.data(), r.data(), 144); // half the look-ahead: within the 3 ms attack
    const double early = k.reductionDecibels();
    EXPECT_LT(early, -3.0);
    k.process(l.data() + 144, r.data() + 144, 4800 - 144);
    const double after100ms = k.reductionDecibels();
    EXPECT_GT(after100ms, early);
    EXPECT_LT(after100ms, 0.0);
    k.process(l.data() + 4800, r.data() + 4800, 48000 - 4800);
    EXPECT_EQ(k.reductionDecibels(), 0.0) << "a second later the gain is back at 1";
    // The impulse came out after the look-ahead, reduced.
    EXPECT_GT(l[288], 0.0f);
    // Uncompressed, the unit impulse would leave at exactly the makeup gain, so a lower value
    // shows that the reduction reached the sample that caused it.
    EXPECT_LT(l[288], static_cast<float>(k.makeupGain()));
}

TEST(CompressorKernel, NonFiniteInputIsSilenceToTheDetectorButStillPasses) {
    CompressorKernel k;
    k.configure(48000);
    std::vector<float> l(600, std::numeric_limits<float>::infinity());
    std::vector<float> r(600, std::numeric_limits<float>::quiet_NaN());
    k.process(l.data(), r.data(), 600);
    EXPECT_EQ(k.reductionDecibels(), 0.0);
    // Frame 100 is still inside the 288-frame look-ahead, so it is silent whatever went in. Frame
    // 300 carries input frame 12, and the gain leaves its infinity or NaN as it was.
    EXPECT_EQ(l[100], 0.0f);
    EXPECT_TRUE(std::isinf(l[300]));
    EXPECT_TRUE(std::isnan(r[300]));
}

TEST(ConvolverKernel, StorageAndWorkFigures) {
    // Both figures are pinned exactly, so a change to how the kernel stores or costs a response
    // has to be reflected here.
    EXPECT_EQ(ConvolverKernel::storageBytes(128, 2), 8320u);
    EXPECT_EQ(ConvolverKernel::processingWork(0, 1), 0u);
    EXPECT_EQ(ConvolverKernel::processingWork(100, 1), 51200u);
}

// Channels come before length here, the reverse of the constructor's order. Both are integers, so
// swapped arguments would still compile. The samples are planar: channel c starts at c × length.
// With normalize left false the response keeps its own gain, which lets tests predict output
// samples directly.
ConvolverKernel makeKernel(std::uint32_t channels, std::uint64_t length, const std::vector<float>& planar,
                           bool normalize = false) {
    return ConvolverKernel(BudgetReservation{}, length, channels, 48000, planar, normalize);
}

// A unit impulse at frame d delays the input by d frames through whichever stage holds it; the
// input goes in uneven chunks.
TEST(ConvolverKernel, UnitImpulseDelaysThroughEveryStage) {
    // The delays include both sides of 128 and of 2,048 and go on to 9,000. The input runs for
    // 12,000 frames, so even the longest delay leaves 3,000 frames of shifted signal to compare.
    for (const std::uint64_t d : {0u, 5u, 127u, 128u, 600u, 2047u, 2048u, 3000u, 8191u, 9000u}) {
        std::vector<float> ir(d + 1, 0.0f);
        ir[d] = 1.0f;
        ConvolverKernel k = makeKernel(1, d + 1, ir);
        const std::size_t n = 12000;
        const std::vector<float> input = ramp(n, 11);
        std::vector<float> left = input;
        // Left and right get different signals, so a mono response that mixed or swapped the two
        // sides would be caught.
        std::vector<float> right = ramp(n, 12);
        const std::vector<float> rightIn = right;
        // Chunk sizes go 1, 78, 155, 232, 309, 86 and so on, which keeps calls off any regular
        // block grid. The position must advance by the old step before the next step is computed,
        // or frames would be skipped or processed twice.
        for (std::size_t at = 0, step = 1; at < n; at += step, step = step % 300 + 77) {
            const auto len = static_cast<unsigned>(std::min(step, n - at));
            k.process(left.data() + at, right.data() + at, len);
        }
        double worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double wl = i < d ? 0.0 : input[i - d];
            const double wr = i < d ? 0.0 : rightIn[i - d];
            // The largest error over both channels is kept, so a bad delay reports one failure
            // instead of thousands. The 2e-6 allowance covers rounding in the convolution.
            worst = std::max({worst, std::fabs(left[i] - wl), std::fabs(right[i] - wr)});
        }
        EXPECT_LT(worst, 2e-6) << "impulse at " << d;
    }
}

// Channels 0 and 1 take the left input to the left and right outputs, and channels 2 and 3 do the
// same for the right input. Each path has its own delay and gain, so two exchanged paths cannot
// cancel out in the result.
TEST(ConvolverKernel, FourChannelsRouteTrueStereo) {
    // IR0 = δ0, IR1 = 0.5 δ1, IR2 = 0.25 δ2, IR3 = 0.125 δ3.
    std::vector<float> ir(4 * 4, 0.0f);
    ir[0 * 4 + 0] = 1.0f;
    ir[1 * 4 + 1] = 0.5f;
    ir[2 * 4 + 2] = 0.25f;
    ir[3 * 4 + 3] = 0.125f;
    ConvolverKernel k = makeKernel(4, 4, ir);
    const std::vector<float> l0 = ramp(300, 5);
    const std::vector<float> r0 = ramp(300, 6);
    std::vector<float> l = l0;
    std::vector<float> r = r0;
    k.process(l.data(), r.data(), 300);
    // Frames before the start of the signal count as zero. The test comes first because i - back
    // is unsigned and would wrap.
    const auto at = [](const std::vector<float>& v, std::size_t i, std::size_t back) {
        return i < back ? 0.0 : static_cast<double>(v[i - back]);
    };
    for (std::size_t i = 0; i < 300; ++i) {
        ASSERT_NEAR(l[i], at(l0, i, 0) + 0.25 * at(r0, i, 2), 1e-6) << i;
        ASSERT_NEAR(r[i], 0.5 * at(l0, i, 1) + 0.125 * at(r0, i, 3), 1e-6) << i;
    }
}

TEST(ConvolverKernel, ResetForgetsTheSignal) {
    std::vector<float> ir(5000, 0.0f);
    ir[4000] = 1.0f;
    ConvolverKernel k = makeKernel(1, 5000, ir);
    // With the impulse at 4,000, none of these 3,000 frames has come out yet. Without the reset
    // they would appear at frames 1,000 to 3,999 of the second run, which its 6,000 silent frames
    // cover in full.
    std::vector<float> l = ramp(3000, 9);
    std::vector<float> r = l;
    k.process(l.data(), r.data(), 3000);
    k.reset();
    std::vector<float> zl(6000, 0.0f);
    std::vector<float> zr(6000, 0.0f);
    k.process(zl.data(), zr.data(), 6000);
    for (std::size_t i = 0; i < zl.size(); ++i) {
        ASSERT_EQ(zl[i], 0.0f) << i;
        ASSERT_EQ(zr[i], 0.0f) << i;
    }
}

// A stage-1 response on a worker whose servicing the test drives: served after every block
// the output is the input delayed exactly; a block served late makes the stage fade out over
// 128 frames and count a miss; served again, it fades back in.
TEST(ConvolverKernel, LateWorkerFadesOutCountsMissesAndFadesBackIn) {
    std::vector<float> ir(3001, 0.0f);
    // The only nonzero sample sits at 3,000, so the whole output comes from the stage under test
    // and its fades can be read straight from the samples.
    ir[3000] = 1.0f;
    auto worker = std::make_shared<detail::ConvolverWorker>(false);
    ConvolverKernel k(BudgetReservation{}, 3001, 1, 48000, ir, false, worker);
    worker->detach(&k); // its thread no longer serves this kernel: the test does
    const std::size_t blocks = 12;
    const std::vector<float> input = ramp(1024 * blocks, 17);
    std::vector<float> left = input;
    std::vector<float> right = input;
    const auto delayed = [&](std::size_t i) { return i < 3000 ? 0.0 : static_cast<double>(input[i - 3000]); };
    for (std::size_t b = 0; b < blocks; ++b) {
        k.process(left.data() + 1024 * b, right.data() + 1024 * b, 1024);
        // A block's result plays two blocks later. Skipping service after blocks 5 and 6 therefore
        // first shows in block 7, which needs block 5's result.
        const bool served = b < 5 || b >= 7;
        // After block 7 three calls work off blocks 5, 6 and 7. Block 6's result is then ready
        // just before block 8 asks for it, so two skipped services cost one miss.
        for (int i = 0; served && i < (b == 7 ? 3 : 1); ++i) {
            k.service(); // after the stall, the backlog as well
        }
    }
    // Blocks 0 to 6 played on time (block 6 uses block 4's result).
    for (std::size_t i = 0; i < 1024 * 7; ++i) {
        ASSERT_NEAR(left[i], delayed(i), 2e-6) << i;
    }
    // Block 5 was not served in time: block 7 finds no result, fades out from the last output
    // and stays silent.
    EXPECT_EQ(k.deadlineMisses.load(), 1u);
    // The fade scales this one held sample, not a continuing signal: 127/128 of it at n = 0,
    // 64/128 at n = 63 and zero at n = 127.
    const double last = left[1024 * 7 - 1];
    for (std::size_t n = 0; n < 128; ++n) {
        ASSERT_NEAR(left[1024 * 7 + n], last * (1.0 - (n + 1) / 128.0), 2e-6) << n;
    }
    for (std::size_t i = 1024 * 7 + 128; i < 1024 * 8; ++i) {
        ASSERT_EQ(left[i], 0.0f) << i;
    }
    // Block 6's result, served with the backlog, plays in block 8, fading in.
    for (std::size_t n = 0; n < 1024; ++n) {
        const std::size_t i = 1024 * 8 + n;
        // The fade in mirrors the fade out but is applied to the real delayed signal: 1/128 at n =
        // 0 and full level from n = 127.
        const double fade = n < 128 ? (n + 1) / 128.0 : 1.0;
        ASSERT_NEAR(left[i], delayed(i) * fade, 2e-6) << n;
    }
    for (std::size_t i = 1024 * 9; i < left.size(); ++i) {
        ASSERT_NEAR(left[i], delayed(i), 2e-6) << i;
    }
    // Catching up must not count the missed block again.
    EXPECT_EQ(k.deadlineMisses.load(), 1u);
}

// pull is a borrowed pointer to the backend that core owns, so it is valid only while core lives.
struct Engine {
    OfflineAudioWebBackend* pull = nullptr;
    AudioWebCore core;
};

Engine engine(double rate = 48000, AudioWebCoreOptions options = {}) {
    auto backend = makeOfflineAudioWebBackend({rate, 2});
    // The pointer has to be taken before the move below empties backend; moving ownership leaves
    // the object itself where it is.
    OfflineAudioWebBackend* pull = backend.get();
    return Engine{pull, std::move(AudioWebCore::create(std::move(backend), options)).value()};
}

TEST(ConvolverNode, ResponsesAreCheckedInOrder) {
    Engine e = engine();
    AudioWebCore& core = e.core;
    const NodeHandle conv = *core.createConvolver();
    const NodeHandle gain = *core.createGain();
    EXPECT_TRUE(core.setConvolverBuffer(conv, 0, true).has_value()) << "no buffer: the node goes silent";
    const BufferHandle released = *core.createBuffer(1, 100, 48000);
    core.releaseBuffer(released);
    // A null message marks a response that must be accepted. The size rows sit on either side of
    // 384,000 samples summed over channels: 4 × 96,000 passes, while 4 × 96,001 and 1 × 384,001
    // are refused.
    struct Case {
        NodeHandle node;
        BufferHandle buffer;
        const char* message;
    } cases[] = {
        {gain, *core.createBuffer(1, 100, 48000), "The node is not a ConvolverNode"},
        {conv, released, "The AudioBuffer has been released"},
        {conv, *core.createBuffer(3, 100, 48000),
         "ConvolverNode requires 1, 2 or 4 impulse channels at the context sample rate"},
        {conv, *core.createBuffer(1, 100, 44100),
         "ConvolverNode requires 1, 2 or 4 impulse channels at the context sample rate"},
        {conv, *core.createBuffer(4, 96001, 48000), "The impulse response exceeds the per-node processing limit"},
        {conv, *core.createBuffer(1, 384001, 48000), "The impulse response exceeds the per-node processing limit"},
        {conv, *core.createBuffer(4, 96000, 48000), nullptr},
        {conv, *core.createBuffer(1, 1, 48000), nullptr},
    };
    for (const Case& c : cases) {
        auto r = core.setConvolverBuffer(c.node, c.buffer, true);
        if (c.message == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(r.has_value()) << r.error().message;
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    auto channels = core.setConvolverChannels(conv, 3, false, false);
    ASSERT_FALSE(channels.has_value());
    EXPECT_EQ(channels.error().message, "ConvolverNode channelCount must be 1 or 2");
    EXPECT_TRUE(core.setConvolverChannels(conv, 1, true, true).has_value());
    EXPECT_EQ(core.convolverDeadlineMisses(), 0u);
    core.close();
    EXPECT_EQ(core.setConvolverBuffer(conv, 0, true).error().message, "The AudioContext is closed");
    EXPECT_EQ(core.createConvolver().error().message, "The AudioContext is closed");
}

// Two 2,048-frame stereo responses fit the render work of a 48 kHz context, not of a 96 kHz one.
TEST(ConvolverNode, ContextWorkLimitFollowsTheRate) {
    for (const auto& [rate, fits] : {std::pair{48000.0, 2}, std::pair{96000.0, 1}}) {
        Engine e = engine(rate);
        int placed = 0;
        for (int i = 0; i < 3; ++i) {
            const NodeHandle conv = *e.core.createConvolver();
            // The buffer takes the context's own rate, since another rate would be refused before
            // the work limit is reached. The convolvers are never connected or rendered: setting
            // the response is enough to use up the limit.
            auto r = e.core.setConvolverBuffer(conv, *e.core.createBuffer(2, 2048, rate), false);
            if (!r) {
                EXPECT_EQ(r.error().message, "The impulse response exceeds the context processing limit");
                break;
            }
            ++placed;
        }
        EXPECT_EQ(placed, fits) << rate;
    }
}

// A 4,800-frame response fed 128-frame bursts: each burst rings for the response's length and
// the next starts from a clean kernel.
TEST(ConvolverNode, BurstRingsForTheResponseThenTheBusRests) {
    Engine e = engine();
    AudioWebCore& core = e.core;
    const BufferHandle ir = *core.createBuffer(1, 4800, 48000);
    // The first and last taps are the only nonzero ones, so each burst is heard twice: at once at
    // half level, then 4,799 frames later at full level.
    std::vector<float> d(4800, 0.0f);
    d[0] = 0.5f;
    d[4799] = 1.0f;
    ASSERT_TRUE(core.copyToChannel(ir, 0, d).has_value());
    const BufferHandle burst = *core.createBuffer(1, 128, 48000);
    const std::vector<float> b = ramp(128, 21);
    ASSERT_TRUE(core.copyToChannel(burst, 0, b).has_value());
    const NodeHandle conv = *core.createConvolver();
    ASSERT_TRUE(core.setConvolverBuffer(conv, ir, false).has_value());
    ASSERT_TRUE(core.connect(conv, core.destination()).has_value());
    // The first burst's tail ends at frame 4,927, long before the second starts at 10,000, so the
    // bus has time to come to rest in between. Start times are frames divided by the rate because
    // the call takes seconds.
    for (const double at : {0.0, 10000.0}) {
        const NodeHandle src = *core.createBufferSource();
        ASSERT_TRUE(core.setSourceBuffer(src, burst).has_value());
        ASSERT_TRUE(core.connect(src, conv).has_value());
        ASSERT_TRUE(core.startSourceAt(src, at / 48000.0, 0, std::nullopt).has_value());
    }
    ASSERT_TRUE(core.resume().has_value());
    std::vector<float> all; // each pull appends its frames
    // 80 pulls of 250 frames give the 20,000 frames checked below, and 250 is no multiple of the
    // 128-frame quantum.
    for (int i = 0; i < 80; ++i) {
        e.pull->render(250, all);
    }
    for (std::size_t i = 0; i < 20000; ++i) {
        double want = 0;
        for (const std::size_t start : {std::size_t{0}, std::size_t{10000}}) {
            if (i >= start && i < start + 128) {
                want += 0.5 * b[i - start];
            }
            if (i >= start + 4799 && i < start + 4799 + 128) {
                want += b[i - start - 4799];
            }
        }
        ASSERT_NEAR(all[2 * i], want, 1e-6) << i;
        ASSERT_NEAR(all[2 * i + 1], want, 1e-6) << i;
    }
    EXPECT_EQ(core.convolverDeadlineMisses(), 0u);
}

TEST(CompressorNode, MeterAndLimits) {
    AudioWebCoreOptions options;
    options.maxBuses = 2;
    Engine e = engine(48000, options);
    AudioWebCore& core = e.core;
    const NodeHandle comp = *core.createDynamicsCompressor();
    EXPECT_EQ(*core.compressorReduction(comp), 0.0);
    EXPECT_DOUBLE_EQ(*core.parameterValue(comp, AudioParamKind::threshold), -24.0);
    // The value reads back at float precision, so the expectation is rounded the same way.
    EXPECT_DOUBLE_EQ(*core.parameterValue(comp, AudioParamKind::attack), static_cast<float>(0.003));
    const NodeHandle gain = *core.createGain();
    EXPECT_EQ(core.compressorReduction(gain).error().message, "The node is not a DynamicsCompressorNode");
    // The wave shaper takes the second of the two buses. The next compressor is refused although
    // only one compressor is live, because the budget is shared between these node kinds.
    ASSERT_TRUE(core.createWaveShaper().has_value());
    auto full = core.createDynamicsCompressor();
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().message, "The realm's DynamicsCompressorNode budget is exhausted; the audio profile "
                                    "allows 2 live compressors");
    // A loud oscillator through it: the meter goes negative once a quantum has completed.
    const NodeHandle osc = *core.createOscillator();
    ASSERT_TRUE(core.connect(osc, comp).has_value());
    ASSERT_TRUE(core.connect(comp, core.destination()).has_value());
    ASSERT_TRUE(core.startSource(osc).has_value());
    ASSERT_TRUE(core.resume().has_value());
    std::vector<float> out;
    // 100 frames leave the first 128-frame quantum unfinished, and the 28 pulled next complete it.
    e.pull->render(100, out);
    EXPECT_EQ(*core.compressorReduction(comp), 0.0) << "published only at a quantum's end";
    e.pull->render(28, out);
    EXPECT_LT(*core.compressorReduction(comp), -1.0);
    core.close();
    EXPECT_EQ(core.compressorReduction(comp).error().message, "The AudioContext is closed");
}

} // namespace
} // namespace audio::web
