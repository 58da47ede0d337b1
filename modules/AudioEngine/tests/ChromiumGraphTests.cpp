// Renders the recorded graphs of graphs/graphs.json on the offline back end and compares them with
// Chromium's OfflineAudioContext renders (expected/*.f32, written by record/record.mjs), and checks
// getFrequencyResponse and WAV decoding against the same recording.

#include "TestData.h"
#include "tovarin/audio/AudioWebCore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace audio::web {
namespace {

using nlohmann::json;

using testing::readFile;

const std::string kDir = AUDIO_TEST_DIR;

std::vector<float> readFloats(const std::string& path) {
    const std::string bytes = readFile(path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

using testing::base64Floats;

// The xorshift32 noise the recording fills its buffers with, exact in single precision.
// With a decay, an impulse response: the noise times exp(-frame / decay).
std::vector<std::vector<float>> noise(std::uint32_t seed, std::uint32_t channels, std::uint64_t frames,
                                      double decay = 0) {
    std::uint32_t x = seed == 0 ? 1 : seed;
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (auto& channel : out) {
        for (std::uint64_t i = 0; i < frames; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const double v = (static_cast<double>(x >> 8) / 16777216.0) * 2.0 - 1.0;
            channel[i] = static_cast<float>(decay > 0 ? v * std::exp(-static_cast<double>(i) / decay) : v);
        }
    }
    return out;
}

struct Rendered {
    std::vector<float> planar;
    std::map<std::string, double> meters;
};

AudioParamKind paramKind(const std::string& node, const std::string& name) {
    if (name == "gain") {
        return node == "biquad" ? AudioParamKind::filterGain : AudioParamKind::gain;
    }
    static const std::map<std::string, AudioParamKind> kinds = {
        {"pan", AudioParamKind::pan},         {"frequency", AudioParamKind::frequency},
        {"detune", AudioParamKind::detune},   {"Q", AudioParamKind::Q},
        {"playbackRate", AudioParamKind::playbackRate}, {"threshold", AudioParamKind::threshold},
        {"knee", AudioParamKind::knee},       {"ratio", AudioParamKind::ratio},
        {"attack", AudioParamKind::attack},   {"release", AudioParamKind::release}};
    return kinds.at(name);
}

// Builds the graph on a fresh engine and renders its frames; planar output and the meters of
// its compressors at the end.
Rendered renderGraph(const json& g) {
    const double rate = g["sampleRate"];
    const std::uint32_t channels = g["channels"];
    const std::uint32_t frames = g["frames"];
    auto backend = makeOfflineAudioWebBackend({rate, channels});
    OfflineAudioWebBackend* pull = backend.get();
    AudioWebCoreOptions options;
    options.automationEvents = 16;
    auto made = AudioWebCore::create(std::move(backend), options);
    EXPECT_TRUE(made.has_value());
    AudioWebCore core = std::move(made).value();
    std::map<std::string, BufferHandle> buffers;
    const json bufferSpecs = g.value("buffers", json::object());
    for (const auto& [id, shape] : bufferSpecs.items()) {
        if (shape.contains("wav")) {
            const std::string bytes = readFile(kDir + "/wav/" + shape["wav"].get<std::string>() + ".wav");
            auto decoded = decodeEncodedAudio(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 1u << 30, nullptr, rate);
            EXPECT_TRUE(decoded.has_value());
            auto adopted = core.adoptDecoded(std::move(decoded).value());
            EXPECT_TRUE(adopted.has_value());
            buffers[id] = *adopted;
            continue;
        }
        const std::uint32_t c = shape["channels"];
        const std::uint64_t n = shape["frames"];
        const BufferHandle b = *core.createBuffer(c, n, shape["sampleRate"].get<double>());
        const auto data = noise(shape["seed"], c, n, shape.value("decay", 0.0));
        for (std::uint32_t k = 0; k < c; ++k) {
            EXPECT_TRUE(core.copyToChannel(b, k, data[k]).has_value());
        }
        buffers[id] = b;
    }
    std::map<std::string, NodeHandle> nodes{{"destination", core.destination()}};
    std::map<std::string, std::string> types;
    for (const auto& n : g["nodes"]) {
        const std::string type = n["type"];
        const std::string id = n["id"];
        types[id] = type;
        NodeHandle h = 0;
        if (type == "buffer") {
            h = *core.createBufferSource();
            EXPECT_TRUE(core.setSourceBuffer(h, buffers.at(n["buffer"])).has_value());
            EXPECT_TRUE(core.setSourceLoop(h, n.value("loop", false)).has_value());
            if (n.contains("loopStart")) {
                EXPECT_TRUE(core.setSourceLoopPoints(h, n["loopStart"].get<double>() / rate,
                                                     n["loopEnd"].get<double>() / rate)
                                .has_value());
            }
            if (n.contains("playbackRate")) {
                EXPECT_TRUE(core.setPlaybackRate(h, n["playbackRate"]).has_value());
            }
        } else if (type == "oscillator") {
            h = *core.createOscillator();
            static const std::map<std::string, OscillatorType> t = {{"sine", OscillatorType::sine},
                                                                    {"square", OscillatorType::square},
                                                                    {"sawtooth", OscillatorType::sawtooth},
                                                                    {"triangle", OscillatorType::triangle}};
            EXPECT_TRUE(core.setOscillatorType(h, t.at(n["oscillator"])).has_value());
            EXPECT_TRUE(core.setParameterValue(h, AudioParamKind::frequency, n["frequency"]).has_value());
        } else if (type == "gain") {
            h = *core.createGain();
            EXPECT_TRUE(core.setGainValue(h, n["gain"]).has_value());
        } else if (type == "biquad") {
            h = *core.createBiquadFilter();
            static const std::map<std::string, BiquadType> t = {
                {"lowpass", BiquadType::lowpass},     {"highpass", BiquadType::highpass},
                {"bandpass", BiquadType::bandpass},   {"lowshelf", BiquadType::lowshelf},
                {"highshelf", BiquadType::highshelf}, {"peaking", BiquadType::peaking},
                {"notch", BiquadType::notch},         {"allpass", BiquadType::allpass}};
            EXPECT_TRUE(core.setBiquadType(h, t.at(n["filter"])).has_value());
            EXPECT_TRUE(core.setParameterValue(h, AudioParamKind::frequency, n["frequency"]).has_value());
            for (const char* p : {"Q", "gain", "detune"}) {
                if (n.contains(p)) {
                    EXPECT_TRUE(core.setParameterValue(h, paramKind("biquad", p), n[p]).has_value());
                }
            }
        } else if (type == "stereoPanner") {
            h = *core.createStereoPanner();
            EXPECT_TRUE(core.setPanValue(h, n["pan"]).has_value());
        } else if (type == "waveShaper") {
            h = *core.createWaveShaper();
            const std::vector<float> curve = n["curve"].get<std::vector<float>>();
            EXPECT_TRUE(core.setWaveShaperCurve(h, curve).has_value());
        } else if (type == "compressor") {
            h = *core.createDynamicsCompressor();
            const std::pair<const char*, AudioParamKind> params[] = {{"threshold", AudioParamKind::threshold},
                                                                     {"knee", AudioParamKind::knee},
                                                                     {"ratio", AudioParamKind::ratio},
                                                                     {"attack", AudioParamKind::attack},
                                                                     {"release", AudioParamKind::release}};
            for (const auto& [name, kind] : params) {
                if (n.contains(name)) {
                    EXPECT_TRUE(core.setParameterValue(h, kind, n[name]).has_value()) << name;
                }
            }
        } else if (type == "convolver") {
            h = *core.createConvolver();
            if (n.contains("channelCount")) {
                EXPECT_TRUE(core.setConvolverChannels(h, n["channelCount"], false, false).has_value());
            }
            auto set = core.setConvolverBuffer(h, buffers.at(n["buffer"]), n.value("normalize", false));
            EXPECT_TRUE(set.has_value()) << set.error().message;
        } else if (type == "panner") {
            h = *core.createPanner();
            const AudioParamKind pos[3] = {AudioParamKind::positionX, AudioParamKind::positionY,
                                           AudioParamKind::positionZ};
            const AudioParamKind ori[3] = {AudioParamKind::orientationX, AudioParamKind::orientationY,
                                           AudioParamKind::orientationZ};
            for (int a = 0; a < 3; ++a) {
                EXPECT_TRUE(core.setParameterValue(h, pos[a], n["position"][a]).has_value());
                if (n.contains("orientation")) {
                    EXPECT_TRUE(core.setParameterValue(h, ori[a], n["orientation"][a]).has_value());
                }
            }
            if (n.contains("distanceModel")) {
                const std::string m = n["distanceModel"];
                const double v = m == "linear" ? 0 : m == "inverse" ? 1 : 2;
                EXPECT_TRUE(core.setPannerAttribute(h, PannerAttribute::distanceModel, v).has_value());
            }
            const std::pair<const char*, PannerAttribute> attributes[] = {
                {"refDistance", PannerAttribute::refDistance},       {"maxDistance", PannerAttribute::maxDistance},
                {"rolloffFactor", PannerAttribute::rolloffFactor},   {"coneInnerAngle", PannerAttribute::coneInnerAngle},
                {"coneOuterAngle", PannerAttribute::coneOuterAngle}, {"coneOuterGain", PannerAttribute::coneOuterGain}};
            for (const auto& [name, attribute] : attributes) {
                if (n.contains(name)) {
                    EXPECT_TRUE(core.setPannerAttribute(h, attribute, n[name]).has_value()) << name;
                }
            }
        }
        const json automation = n.value("automation", json::object());
        for (const auto& [param, events] : automation.items()) {
            const AudioParamKind kind = paramKind(type, param);
            for (const auto& e : events) {
                const std::string m = e[0];
                Result<void> r;
                if (m == "setValueAtTime") {
                    r = core.parameterSetValueAtTime(h, kind, e[1], e[2].get<double>() / rate);
                } else if (m == "linearRampToValueAtTime") {
                    r = core.parameterLinearRampToValueAtTime(h, kind, e[1], e[2].get<double>() / rate);
                } else if (m == "exponentialRampToValueAtTime") {
                    r = core.parameterExponentialRampToValueAtTime(h, kind, e[1], e[2].get<double>() / rate);
                } else if (m == "setTargetAtTime") {
                    r = core.parameterSetTargetAtTime(h, kind, e[1], e[2].get<double>() / rate,
                                                      e[3].get<double>() / rate);
                } else if (m == "setValueCurveAtTime") {
                    const std::vector<float> curve = e[1].get<std::vector<float>>();
                    auto c = core.setValueCurveAtTime(h, kind, curve, e[2].get<double>() / rate,
                                                      e[3].get<double>() / rate);
                    EXPECT_TRUE(c.has_value()) << (c.has_value() ? "" : c.error().message);
                    continue;
                }
                EXPECT_TRUE(r.has_value()) << m << ": " << (r.has_value() ? "" : r.error().message);
            }
        }
        nodes[id] = h;
    }
    for (const auto& c : g["connections"]) {
        auto r = core.connect(nodes.at(c[0]), nodes.at(c[1]));
        EXPECT_TRUE(r.has_value()) << r.error().message;
    }
    for (const auto& n : g["nodes"]) {
        if (!n.contains("start")) {
            continue;
        }
        const NodeHandle h = nodes.at(n["id"]);
        std::optional<double> duration;
        if (n.contains("duration")) {
            duration = n["duration"].get<double>() / rate;
        }
        double offset = 0;
        if (n.contains("offset")) {
            offset = n["offset"].get<double>() / g["buffers"][n["buffer"].get<std::string>()]["sampleRate"].get<double>();
        }
        auto r = core.startSourceAt(h, n["start"].get<double>() / rate, offset, duration);
        EXPECT_TRUE(r.has_value()) << r.error().message;
        if (n.contains("stop")) {
            EXPECT_TRUE(core.stopSourceAt(h, n["stop"].get<double>() / rate).has_value());
        }
    }
    EXPECT_TRUE(core.resume().has_value());
    std::vector<float> interleaved;
    const json rewires = g.value("rewires", json::array());
    std::size_t nextRewire = 0;
    // Uneven pulls cross quantum boundaries the way a device's periods do; each pull stops at the
    // next rewire, which is made between two pulls as while Chromium's render is suspended.
    for (std::uint32_t done = 0; done < frames;) {
        for (; nextRewire < rewires.size() && rewires[nextRewire][0].get<std::uint32_t>() == done; ++nextRewire) {
            const json& op = rewires[nextRewire];
            const NodeHandle a = nodes.at(op[2].get<std::string>());
            const auto r = op[1] == "connect" ? core.connect(a, nodes.at(op[3].get<std::string>()))
                                              : core.disconnect(a, false);
            EXPECT_TRUE(r.has_value()) << op.dump() << ": " << (r.has_value() ? "" : r.error().message);
        }
        std::uint32_t until = frames;
        if (nextRewire < rewires.size()) {
            until = rewires[nextRewire][0].get<std::uint32_t>();
        }
        const std::uint32_t n = std::min<std::uint32_t>(until - done, 300);
        pull->render(n, interleaved);
        done += n;
    }
    Rendered out;
    out.planar.resize(interleaved.size());
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            out.planar[c * frames + i] = interleaved[i * channels + c];
        }
    }
    for (const auto& n : g["nodes"]) {
        if (n["type"] == "compressor") {
            out.meters[n["id"]] = *core.compressorReduction(nodes.at(n["id"]));
        }
    }
    return out;
}

// A normalised impulse response gets 0.00125 / rms here (-58.06 dB); Chromium calibrates to
// -58 dB (10^(-58/20) / rms), 0.06 dB louder. The recording measures Chromium's scale.
const double kChromiumCalibration = std::pow(10.0, -58.0 / 20.0) / 0.00125;

class RecordedGraph : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordedGraph, MatchesChromium) {
    const json all = json::parse(readFile(kDir + "/graphs/graphs.json"));
    json graph;
    for (const auto& g : all["graphs"]) {
        if (g["name"] == GetParam()) {
            graph = g;
        }
    }
    ASSERT_FALSE(graph.is_null());
    const std::vector<float> expected = readFloats(kDir + "/expected/" + GetParam() + ".f32");
    const Rendered rendered = renderGraph(graph);
    std::vector<float> actual = rendered.planar;
    ASSERT_EQ(actual.size(), expected.size());
    if (graph.value("chromiumScale", false)) {
        for (float& v : actual) {
            v = static_cast<float>(v * kChromiumCalibration);
        }
    }
    if (graph.contains("channelFrames")) {
        // Frames past a channel's limit are left out of the comparison (the graph says why).
        const std::size_t frames = graph["frames"];
        for (std::size_t c = 0; c < graph["channelFrames"].size(); ++c) {
            for (std::size_t i = graph["channelFrames"][c].get<std::size_t>(); i < frames; ++i) {
                actual[c * frames + i] = expected[c * frames + i];
            }
        }
    }
    if (const char* dump = std::getenv("AUDIO_GRAPH_DUMP")) {
        std::ofstream(std::string(dump) + "/" + GetParam() + ".f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(actual.data()), static_cast<std::streamsize>(actual.size() * 4));
    }
    if (graph["tolerance"] == "meter-1dB") {
        // A compressor is compared by its gain reduction at the end, in steady state, and by the
        // level it leaves over the last half of the render.
        const json rec = json::parse(readFile(kDir + "/expected/chromium.json"));
        for (const auto& [id, reduction] : rec["compressorMeters"][GetParam()].items()) {
            EXPECT_LT(reduction.get<double>(), -3.0) << "the recorded compressor must compress";
            EXPECT_NEAR(rendered.meters.at(id), reduction.get<double>(), 1.0) << id;
        }
        const std::size_t frames = graph["frames"];
        const auto level = [&](const std::vector<float>& v) {
            double sum = 0;
            for (std::size_t c = 0; c < v.size() / frames; ++c) {
                for (std::size_t i = frames / 2; i < frames; ++i) {
                    sum += static_cast<double>(v[c * frames + i]) * v[c * frames + i];
                }
            }
            return 10.0 * std::log10(sum);
        };
        EXPECT_NEAR(level(actual), level(expected), 1.0);
        return;
    }
    if (graph["tolerance"].is_string()) {
        // Wavetable synthesis is compared by loudness over whole periods after the first quantum.
        const auto rms = [](const std::vector<float>& v) {
            double sum = 0;
            for (std::size_t i = 128; i < v.size(); ++i) {
                sum += static_cast<double>(v[i]) * v[i];
            }
            return std::sqrt(sum / static_cast<double>(v.size() - 128));
        };
        const double db = 20.0 * std::log10(rms(actual) / rms(expected));
        EXPECT_LE(std::fabs(db), 0.1) << "loudness differs by " << db << " dB";
        return;
    }
    const double tolerance = graph["tolerance"];
    double worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double d = std::fabs(static_cast<double>(actual[i]) - expected[i]);
        if (!(d <= worst)) {
            worst = d;
            worstAt = i;
        }
    }
    EXPECT_LE(worst, tolerance) << "at sample " << worstAt << " (frame " << worstAt % graph["frames"].get<std::size_t>()
                                << "): engine " << actual[worstAt] << ", Chromium " << expected[worstAt];
}

INSTANTIATE_TEST_SUITE_P(Graphs, RecordedGraph,
                         ::testing::Values("gain-automation", "buffer-rate-one", "buffer-fractional",
                                           "buffer-loop-stop", "buffer-loop-points",
                                           "buffer-loop-points-fractional", "sine", "biquad-lowpass-sweep", "biquad-highshelf-gain",
                                           "biquad-peaking", "biquad-bandpass-detune", "stereo-panning", "spatial",
                                           "oscillator-square", "oscillator-sawtooth", "spatial-stereo",
                                           "waveshaper-bus", "compressor-sine",
                                           "compressor-threshold-step",
                                           "convolver-normalized", "convolver-mono-impulse",
                                           "convolver-mono-downmix", "convolver-true-stereo",
                                           "convolver-resampled-impulse", "rewire-lowpass-insert",
                                           "rewire-reconnect-source", "rewire-shaper-bus"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A unit impulse through each recorded normalised response: the engine's gain is Chromium's
// measured one less its calibration step, for mono, stereo and four-channel responses at 48 and
// 44.1 kHz.
TEST(RecordedConvolver, NormalisedScaleFollowsChromium) {
    const json rec = json::parse(readFile(kDir + "/expected/chromium.json"));
    ASSERT_EQ(rec["convolverScales"].size(), 4u);
    for (const auto& c : rec["convolverScales"]) {
        const double rate = c["sampleRate"];
        const std::uint32_t channels = c["channels"];
        const std::uint64_t frames = c["frames"];
        auto backend = makeOfflineAudioWebBackend({rate, 2});
        OfflineAudioWebBackend* pull = backend.get();
        AudioWebCore core = std::move(AudioWebCore::create(std::move(backend), {})).value();
        const BufferHandle ir = *core.createBuffer(channels, frames, rate);
        const auto raw = noise(c["seed"], channels, frames, c["decay"]);
        for (std::uint32_t k = 0; k < channels; ++k) {
            ASSERT_TRUE(core.copyToChannel(ir, k, raw[k]).has_value());
        }
        const BufferHandle one = *core.createBuffer(channels == 4 ? 2 : 1, 1, rate);
        const float unit = 1.0f;
        ASSERT_TRUE(core.copyToChannel(one, 0, std::span(&unit, 1)).has_value());
        const NodeHandle src = *core.createBufferSource();
        ASSERT_TRUE(core.setSourceBuffer(src, one).has_value());
        const NodeHandle conv = *core.createConvolver();
        ASSERT_TRUE(core.setConvolverBuffer(conv, ir, true).has_value());
        ASSERT_TRUE(core.connect(src, conv).has_value());
        ASSERT_TRUE(core.connect(conv, core.destination()).has_value());
        ASSERT_TRUE(core.startSource(src).has_value());
        ASSERT_TRUE(core.resume().has_value());
        std::vector<float> out;
        pull->render(static_cast<unsigned>(frames), out);
        double yh = 0;
        double hh = 0;
        for (std::uint64_t i = 0; i < frames; ++i) {
            yh += static_cast<double>(out[2 * i]) * raw[0][i];
            hh += static_cast<double>(raw[0][i]) * raw[0][i];
        }
        EXPECT_NEAR(yh / hh * kChromiumCalibration / c["scale"].get<double>(), 1.0, 1e-5)
            << channels << " channels, " << frames << " frames at " << rate;
    }
}

TEST(RecordedBiquad, FrequencyResponseMatchesChromium) {
    const json rec = json::parse(readFile(kDir + "/expected/chromium.json"));
    const std::vector<float> hz = rec["responseFrequencies"].get<std::vector<float>>();
    auto made = AudioWebCore::create(makeOfflineAudioWebBackend({48000, 1}), {});
    ASSERT_TRUE(made.has_value());
    AudioWebCore core = std::move(made).value();
    static const std::map<std::string, BiquadType> t = {
        {"lowpass", BiquadType::lowpass},     {"highpass", BiquadType::highpass}, {"bandpass", BiquadType::bandpass},
        {"lowshelf", BiquadType::lowshelf},   {"highshelf", BiquadType::highshelf},
        {"peaking", BiquadType::peaking},     {"notch", BiquadType::notch},       {"allpass", BiquadType::allpass}};
    for (const auto& r : rec["responses"]) {
        const NodeHandle f = *core.createBiquadFilter();
        ASSERT_TRUE(core.setBiquadType(f, t.at(r["type"])).has_value());
        ASSERT_TRUE(core.setParameterValue(f, AudioParamKind::frequency, r["frequency"]).has_value());
        ASSERT_TRUE(core.setParameterValue(f, AudioParamKind::Q, r["Q"]).has_value());
        ASSERT_TRUE(core.setParameterValue(f, AudioParamKind::filterGain, r["gain"]).has_value());
        ASSERT_TRUE(core.setParameterValue(f, AudioParamKind::detune, r["detune"]).has_value());
        std::vector<float> mag(hz.size()), phase(hz.size());
        ASSERT_TRUE(core.frequencyResponse(f, hz, mag, phase).has_value());
        for (std::size_t i = 0; i < hz.size(); ++i) {
            const std::string where = r["type"].get<std::string>() + " at " + std::to_string(hz[i]) + " Hz";
            if (r["magnitudes"][i].is_null()) {
                EXPECT_TRUE(std::isnan(mag[i])) << where;
                EXPECT_TRUE(std::isnan(phase[i])) << where;
                continue;
            }
            EXPECT_NEAR(mag[i], r["magnitudes"][i].get<double>(), 1e-5) << where;
            EXPECT_NEAR(phase[i], r["phases"][i].get<double>(), 1e-5) << where;
        }
        ASSERT_TRUE(core.destroyNode(f).has_value());
    }
}

TEST(RecordedWave, DecodesAsChromiumDoes) {
    const json rec = json::parse(readFile(kDir + "/expected/chromium.json"));
    int checked = 0;
    for (const auto& w : rec["wavs"]) {
        const std::string name = w["name"];
        if (name.find('.') != std::string::npos) {
            continue; // a codec fixture, checked by the decoding tests
        }
        const std::string bytes = readFile(kDir + "/wav/" + name + ".wav");
        const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        auto decoded = decodeWave(span, 1u << 30, nullptr);
        ASSERT_TRUE(decoded.has_value()) << name << ": " << decoded.error().message;
        // Chromium refuses 64-bit float files and resamples to its context's rate; both are
        // checked elsewhere.
        if (w.contains("error") || decoded->sampleRate != w["contextRate"].get<double>()) {
            continue;
        }
        EXPECT_EQ(decoded->channels, w["channels"].get<std::uint32_t>()) << name;
        EXPECT_EQ(decoded->frames, w["frames"].get<std::uint64_t>()) << name;
        EXPECT_EQ(decoded->sampleRate, w["sampleRate"].get<double>()) << name;
        const std::vector<float> expected = base64Floats(w["samples"]);
        ASSERT_EQ(decoded->samples.size(), expected.size()) << name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(decoded->samples[i], expected[i]) << name << " sample " << i;
        }
        ++checked;
    }
    EXPECT_GE(checked, 6);
}

} // namespace
} // namespace audio::web
