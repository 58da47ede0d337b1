// Offline render time of the engine on the benchmark graph (64 looping voices, each through a
// biquad, a gain, a stereo panner and a panner, for 60 s at 48 kHz stereo), the same with every
// gain also sending into one convolver with a 2 s stereo impulse response, the heavy oscillator
// graph (64 square, sawtooth and triangle oscillators, each through a low-pass biquad and a gain,
// all into a 2 s convolver and a compressor, 30 s), 64 sawtooth oscillators alone for 5 s, and
// the render callback's time per 480-frame period with 512 voices and with the heavy oscillator
// graph. Run beside bench/chromium_offline_bench.mjs, which renders the same graphs in Chromium's
// OfflineAudioContext. Not a test.
// Usage: audio_engine_offline_bench [voices] [oscillators] [callback] | digest

#include "tovarin/audio/AudioWebCore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

using namespace audio::web;

namespace {

// Builds the same audio graph from fixed seeds for each run, pulls it through the offline back end
// as fast as it will go, and reports wall time, per-period time or a digest of the samples. The
// voice parts get a Graph from build(), while oscillators() makes its own core for each run. Both
// resume the core before the first pull. A Graph's pull is a borrowed pointer to the back end
// handed over to its core, so it must not be used once that core is gone. Setup and the reserving
// of output space stay outside the timed stretches.
struct Graph {
    AudioWebCore core;
    OfflineAudioWebBackend* pull;
};

Graph build(int voices, bool convolverSend = false) {
    auto backend = makeOfflineAudioWebBackend({48000, 2});
    // Taken before the move into create(), since backend is null afterwards.
    OfflineAudioWebBackend* pull = backend.get();
    AudioWebCoreOptions options;
    // 512 voices need 512 * 5 = 2560 nodes, more than the default limit of 2048. The default voice
    // limit is exactly 512, so a larger count needs maxVoices raised too.
    options.maxNodes = 4096;
    AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), options)).value();
    const BufferHandle buffer = *core.createBuffer(1, 48000, 48000);
    std::vector<float> noise(48000);
    // A xorshift generator with a fixed seed, so every build makes the same samples and digests
    // can be compared. The seed must not be 0, which the shifts would keep at 0 for ever.
    std::uint32_t x = 1;
    for (auto& v : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // x >> 8 leaves 24 bits, so the quotient lies in [0, 1) and the sample in [-0.5, 0.5).
        v = static_cast<float>((x >> 8) / 16777216.0 - 0.5);
    }
    (void)core.copyToChannel(buffer, 0, noise);
    NodeHandle convolver = 0;
    if (convolverSend) {
        // Two seconds of decaying noise per channel, normalised.
        const BufferHandle ir = *core.createBuffer(2, 96000, 48000);
        std::vector<float> d(96000);
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < d.size(); ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                // The noise in [-1, 1) falls by a factor of e every 24000 frames: to about 0.37
                // after half a second and 0.018 at the end. x runs on from the voice buffer
                // through both channels, so left and right differ.
                d[i] = static_cast<float>(((x >> 8) / 16777216.0 * 2.0 - 1.0) * std::exp(-static_cast<double>(i) / 24000.0));
            }
            (void)core.copyToChannel(ir, c, d);
        }
        convolver = *core.createConvolver();
        // The response has 2 channels at 48000 Hz because setConvolverBuffer() takes 1, 2 or 4
        // channels at the context's rate. A refusal is only reported, and the build goes on.
        if (auto set = core.setConvolverBuffer(convolver, ir, true); !set) {
            std::fprintf(stderr, "convolver: %s\n", set.error().message.c_str());
        }
        (void)core.connect(convolver, core.destination());
    }
    // Settings vary with i so that the voices differ. The filter frequency runs from 300 Hz to
    // 2820 Hz for 64 voices and to 20740 Hz for 512, still below half the sample rate. Start
    // offsets step by 997 frames and wrap within the one-second buffer: voice 1 starts at frame
    // 997, voice 49 at 48853 - 48000 = 853.
    for (int i = 0; i < voices; ++i) {
        const NodeHandle src = *core.createBufferSource();
        const NodeHandle f = *core.createBiquadFilter();
        const NodeHandle g = *core.createGain();
        const NodeHandle sp = *core.createStereoPanner();
        const NodeHandle p = *core.createPanner();
        (void)core.setSourceBuffer(src, buffer);
        (void)core.setSourceLoop(src, true);
        (void)core.setParameterValue(f, AudioParamKind::frequency, 300 + 40 * i);
        (void)core.setGainValue(g, 0.05);
        (void)core.setPanValue(sp, (i % 9) / 4.5 - 1.0);
        (void)core.setParameterValue(p, AudioParamKind::positionX, (i % 7) - 3.0);
        (void)core.setParameterValue(p, AudioParamKind::positionZ, -1.0 - (i % 5));
        (void)core.connect(src, f);
        (void)core.connect(f, g);
        (void)core.connect(g, sp);
        (void)core.connect(sp, p);
        (void)core.connect(p, core.destination());
        // The send is an extra output of the gain, so the dry path through both panners stays in
        // place.
        if (convolverSend) {
            (void)core.connect(g, convolver);
        }
        (void)core.startSourceAt(src, 0, (i * 997 % 48000) / 48000.0, std::nullopt);
    }
    (void)core.resume();
    return {std::move(core), pull};
}

// Takes a copy, so the caller's order is kept. The list must not be empty; for five runs the
// result is element 2 of the sorted copy.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void offline(bool convolverSend) {
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        // A new graph for each run, so no run inherits playing positions or a convolver tail from
        // the one before.
        Graph g = build(64, convolverSend);
        std::vector<float> out;
        // Room for 61 s where 60 s are rendered, so that appending never reallocates inside the
        // timed loop.
        out.reserve(48000 * 2 * 61);
        const auto t0 = std::chrono::steady_clock::now();
        // 600 pulls of 4800 frames (0.1 s each) make 60 s.
        for (int s = 0; s < 60 * 10; ++s) {
            g.pull->render(4800, out);
        }
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // Sorted here so that front() and back() are the fastest and slowest runs.
    std::sort(runs.begin(), runs.end());
    std::printf("engine offline render, 64 voices%s, 60 s: median %.3f s (range %.3f to %.3f)\n",
                convolverSend ? " and a 2 s convolver send" : "", median(runs), runs.front(), runs.back());
}

// Two seconds of decaying noise per channel, normalised, into a new convolver.
NodeHandle twoSecondConvolver(AudioWebCore& core, std::uint32_t& x) {
    const BufferHandle ir = *core.createBuffer(2, 96000, 48000);
    std::vector<float> d(96000);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < d.size(); ++i) {
            // x belongs to the caller and must not be 0; this function moves it on by 192000
            // steps, one for each sample of the two channels.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            d[i] = static_cast<float>(((x >> 8) / 16777216.0 * 2.0 - 1.0) * std::exp(-static_cast<double>(i) / 24000.0));
        }
        (void)core.copyToChannel(ir, c, d);
    }
    const NodeHandle convolver = *core.createConvolver();
    (void)core.setConvolverBuffer(convolver, ir, true);
    return convolver;
}

// The thread's processor time, steadier than the wall clock on a loaded machine.
double cpuSeconds() {
    timespec t{};
    // Counts the calling thread alone: work done on other threads is left out, and two readings
    // can be subtracted only when taken on the same thread.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A digest of the samples, to show that a change to the kernels leaves every sample as it was.
std::uint64_t digest(const std::vector<float>& samples) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const float v : samples) {
        std::uint32_t bits = 0;
        // Hashes the bit pattern, not the value, so even 0.0 and -0.0 count as different.
        std::memcpy(&bits, &v, sizeof bits);
        // Wraps modulo 2^64. Multiplying by an odd number loses nothing, so a change to one single
        // sample always changes the result, and the order of the samples counts as well.
        h = (h ^ bits) * 1099511628211ULL;
    }
    return h;
}

// With `periods`, the heavy graph renders 30 s in 480-frame periods, each timed, in one run; with
// `digestOnly`, 5 s once, and prints the samples' digest.
void oscillators(bool heavy, bool periods = false, bool digestOnly = false) {
    const int seconds = digestOnly ? 5 : heavy ? 30 : 5;
    std::vector<double> runs;
    std::vector<double> callbacks;
    // One run is enough for periods, which gathers 3000 timings from it, and for the digest, which
    // returns after the first.
    for (int run = 0; run < (periods || digestOnly ? 1 : 5); ++run) {
        auto backend = makeOfflineAudioWebBackend({48000, 2});
        OfflineAudioWebBackend* pull = backend.get();
        AudioWebCoreOptions options;
        options.maxNodes = 4096;
        AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), options)).value();
        std::uint32_t x = 1;
        // Where each oscillator's chain ends: the destination, or in the heavy graph the
        // convolver, which feeds the compressor.
        NodeHandle into = core.destination();
        if (heavy) {
            const NodeHandle compressor = *core.createDynamicsCompressor();
            const NodeHandle convolver = twoSecondConvolver(core, x);
            (void)core.connect(convolver, compressor);
            (void)core.connect(compressor, core.destination());
            into = convolver;
        }
        // 1 + i % 3 cycles through square, sawtooth and triangle and skips sine, which is 0; it
        // depends on the order of OscillatorType. Oscillator frequencies run from 55 to 1126 Hz.
        for (int i = 0; i < 64; ++i) {
            const NodeHandle osc = *core.createOscillator();
            (void)core.setOscillatorType(osc, heavy ? static_cast<OscillatorType>(1 + i % 3) : OscillatorType::sawtooth);
            (void)core.setParameterValue(osc, AudioParamKind::frequency, 55 + 17 * i);
            NodeHandle last = osc;
            if (heavy) {
                const NodeHandle f = *core.createBiquadFilter();
                const NodeHandle g = *core.createGain();
                (void)core.setParameterValue(f, AudioParamKind::frequency, 1500 + 60 * i);
                (void)core.setGainValue(g, 0.02);
                (void)core.connect(osc, f);
                (void)core.connect(f, g);
                last = g;
            }
            (void)core.connect(last, into);
            (void)core.startSource(osc);
        }
        // Rendering yields 0 frames when the back end is not started, so without this message a
        // failed resume would look like a very fast run.
        if (auto resumed = core.resume(); !resumed) {
            std::fprintf(stderr, "resume: %s\n", resumed.error().message.c_str());
        }
        std::vector<float> out;
        out.reserve(48000 * 2 * (seconds + 1));
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuSeconds();
        // Only one of these two loops runs: 0.1 s pulls for total time, or 10 ms pulls timed one
        // by one when periods is set.
        for (int s = 0; s < seconds * 10 && !periods; ++s) {
            pull->render(4800, out);
        }
        for (int s = 0; s < seconds * 100 && periods; ++s) {
            const auto p0 = std::chrono::steady_clock::now();
            pull->render(480, out);
            callbacks.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p0).count());
        }
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (digestOnly) {
            std::printf("digest, %s: %016llx (%.3f s of processor time)\n",
                        heavy ? "heavy oscillator graph" : "64 sawtooth oscillators",
                        static_cast<unsigned long long>(digest(out)), cpuSeconds() - c0);
            return;
        }
    }
    if (periods) {
        std::sort(callbacks.begin(), callbacks.end());
        std::printf("render callback, the heavy oscillator graph, 480-frame period (10 ms): median %.3f ms, p99 %.3f "
                    "ms, max %.3f ms\n",
                    callbacks[callbacks.size() / 2], callbacks[callbacks.size() * 99 / 100], callbacks.back());
        return;
    }
    std::sort(runs.begin(), runs.end());
    std::printf("engine offline render, %s, %d s: median %.3f s (range %.3f to %.3f)\n",
                heavy ? "64 oscillators through biquads and gains into a 2 s convolver and a compressor"
                      : "64 sawtooth oscillators",
                seconds, median(runs), runs.front(), runs.back());
}

} // namespace

// Arguments name the parts to run (voices, oscillators, callback); none runs them all.
int main(int argc, char** argv) {
    // A word that names no part matches nothing, so the program then runs nothing and still
    // returns 0.
    const auto wanted = [&](const char* part) {
        if (argc < 2) {
            return true;
        }
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], part) == 0) {
                return true;
            }
        }
        return false;
    };
    // Recognised only as the first argument, and it replaces the timed parts.
    if (argc > 1 && std::strcmp(argv[1], "digest") == 0) {
        oscillators(false, false, true);
        oscillators(true, false, true);
        for (const bool send : {false, true}) {
            // The 512-voice graph comes first, without the send, then 64 voices with it; 50 pulls
            // of 4800 frames give 5 s of each.
            Graph g = build(send ? 64 : 512, send);
            std::vector<float> out;
            const double c0 = cpuSeconds();
            for (int s = 0; s < 50; ++s) {
                g.pull->render(4800, out);
            }
            std::printf("digest, %s: %016llx (%.3f s of processor time)\n",
                        send ? "64 voices and a convolver send" : "512 voices",
                        static_cast<unsigned long long>(digest(out)), cpuSeconds() - c0);
        }
        return 0;
    }
    if (wanted("voices")) {
        offline(false);
        offline(true);
    }
    if (wanted("oscillators")) {
        oscillators(false);
        oscillators(true);
    }
    if (!wanted("callback")) {
        return 0;
    }
    oscillators(true, true);

    Graph big = build(512);
    std::vector<double> periods;
    std::vector<float> out;
    out.reserve(480 * 2 * 2000);
    // 1000 periods of 480 frames are 10 s of sound. Each pull stands for one device callback,
    // which has 480 / 48000 s = 10 ms to finish.
    for (int i = 0; i < 1000; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        big.pull->render(480, out);
        periods.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(periods.begin(), periods.end());
    std::printf("render callback, 512 voices, 480-frame period (10 ms): median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                periods[periods.size() / 2], periods[periods.size() * 99 / 100], periods.back());
    return 0;
}
