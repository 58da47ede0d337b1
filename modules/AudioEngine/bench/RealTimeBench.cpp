// The heavy oscillator graph of OfflineRenderBench.cpp (64 square, sawtooth and triangle
// oscillators through low-pass biquads and gains into a 2 s convolver and a compressor) played in
// real time beside a clean 440 Hz sine, through the system device back end into a PulseAudio null
// sink of the bench's own (one that never rewinds, so its monitor holds what it played). The
// monitor is recorded and every frame where both channels are exactly zero after the sound began
// is a frame the sink played because the stream ran dry: the bench reports those runs
// (underruns), the frames they span, and the play time. Not a test.
// Usage: audio_engine_realtime_bench [seconds] [heavy|sine] [period frames]   (needs pulseaudio,
// pactl and parec; with "sine" the sine plays alone, the machine's baseline; the period is 480
// frames, as the game host opens the device, unless given)

#include "support/PulseAudioServer.h"
#include "tovarin/audio/AudioWebCore.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace audio::web;

namespace {

NodeHandle twoSecondConvolver(AudioWebCore& core) {
    std::uint32_t x = 1;
    const BufferHandle ir = *core.createBuffer(2, 96000, 48000);
    std::vector<float> d(96000);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < d.size(); ++i) {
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

void buildHeavy(AudioWebCore& core) {
    const NodeHandle compressor = *core.createDynamicsCompressor();
    const NodeHandle convolver = twoSecondConvolver(core);
    (void)core.connect(convolver, compressor);
    (void)core.connect(compressor, core.destination());
    for (int i = 0; i < 64; ++i) {
        const NodeHandle osc = *core.createOscillator();
        (void)core.setOscillatorType(osc, static_cast<OscillatorType>(1 + i % 3));
        (void)core.setParameterValue(osc, AudioParamKind::frequency, 55 + 17 * i);
        const NodeHandle f = *core.createBiquadFilter();
        const NodeHandle g = *core.createGain();
        (void)core.setParameterValue(f, AudioParamKind::frequency, 1500 + 60 * i);
        (void)core.setGainValue(g, 0.02);
        (void)core.connect(osc, f);
        (void)core.connect(f, g);
        (void)core.connect(g, convolver);
        (void)core.startSource(osc);
    }
}

void buildGraph(AudioWebCore& core, bool heavy) {
    if (heavy) {
        buildHeavy(core);
    }
    const NodeHandle sine = *core.createOscillator();
    const NodeHandle level = *core.createGain();
    (void)core.setParameterValue(sine, AudioParamKind::frequency, 440);
    (void)core.setGainValue(level, 0.1);
    (void)core.connect(sine, level);
    (void)core.connect(level, core.destination());
    (void)core.startSource(sine);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const bool heavy = !(argc > 2 && std::string(argv[2]) == "sine");
    const auto period = static_cast<std::uint32_t>(argc > 3 ? std::atoi(argv[3]) : 480);
    tovarin::audio_test::PulseAudioServer server;
    if (!server.error().empty()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    const std::string capture = server.directory() + "/capture.raw";
    if (!server.startRecording(capture)) {
        std::fprintf(stderr, "parec could not be started\n");
        return 1;
    }
    // parec takes a moment to connect: the graph starts once the capture grows.
    tovarin::audio_test::waitFor([&] { return std::filesystem::exists(capture) && std::filesystem::file_size(capture) > 0; });
    AudioWebCoreOptions options;
    options.maxNodes = 4096;
    AudioWebCore core = std::move(AudioWebCore::create(makeDeviceAudioWebBackend({48000, 2, period}), options)).value();
    buildGraph(core, heavy);
    if (!core.resume()) {
        std::fprintf(stderr, "the device did not start\n");
        return 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    while (core.currentTime() < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The last frames reach the monitor one latency later.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    core.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stopRecording();

    std::ifstream in(capture, std::ios::binary);
    std::vector<float> recorded(std::filesystem::file_size(capture) / 4);
    in.read(reinterpret_cast<char*>(recorded.data()), static_cast<std::streamsize>(recorded.size() * 4));
    const std::size_t frames = recorded.size() / 2;
    std::size_t first = 0;
    while (first < frames && recorded[2 * first] == 0.0f && recorded[2 * first + 1] == 0.0f) {
        ++first;
    }
    // The played stretch: from the first sound to the last, the silence after the close left out.
    std::size_t last = frames;
    while (last > first && recorded[2 * (last - 1)] == 0.0f && recorded[2 * (last - 1) + 1] == 0.0f) {
        --last;
    }
    std::size_t runs = 0;
    std::size_t silent = 0;
    std::size_t longest = 0;
    for (std::size_t f = first; f < last;) {
        if (recorded[2 * f] == 0.0f && recorded[2 * f + 1] == 0.0f) {
            std::size_t e = f;
            while (e < last && recorded[2 * e] == 0.0f && recorded[2 * e + 1] == 0.0f) {
                ++e;
            }
            ++runs;
            silent += e - f;
            longest = std::max(longest, e - f);
            f = e;
        } else {
            ++f;
        }
    }
    std::printf("%s in real time, %u-frame period, %.0f s of context time in %.2f s: %zu frames heard, "
                "%zu underruns, %zu silent frames (%.1f ms), the longest %.1f ms\n",
                heavy ? "heavy graph and a sine" : "the sine alone", period, seconds, wall, last - first, runs, silent, silent / 48.0, longest / 48.0);
    return 0;
}
