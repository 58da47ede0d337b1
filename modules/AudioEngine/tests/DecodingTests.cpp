// Encoded audio: Opus, Vorbis and MP3 fixtures (made by the reference encoders) decode like
// Chromium's decodeAudioData and like the reference decoders after alignment; MP3 loses the
// encoder's delay and padding as Chromium trims them; a 44.1 kHz file takes the context's rate,
// through tables equal to the direct windowed sinc; the budget bounds the audio at that rate; malformed input gets its message; a fuzz corpus of mutated fixtures
// decodes or fails cleanly (run under AddressSanitizer by CI).

#include "TestData.h"
#include "tovarin/audio/AudioWebCore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace audio::web {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
const std::string kDir = AUDIO_TEST_DIR;

using testing::readFile;

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using testing::base64Floats;

const json& recording() {
    static const json rec = json::parse(readFile(kDir + "/expected/chromium.json"));
    return rec;
}

std::vector<float> chromiumDecode(const std::string& name) {
    for (const auto& w : recording()["wavs"]) {
        if (w["name"] == name) {
            return base64Floats(w["samples"]);
        }
    }
    return {};
}

// The smallest worst difference over lags within ±`reach` between `ours` and the middle three
// fifths of `reference` (decoders differ in the delay they trim and in the first and last frames).
double alignedWorst(const std::vector<float>& ours, const std::vector<float>& reference, int reach) {
    const int n = static_cast<int>(reference.size());
    double best = 1e9;
    for (int lag = -reach; lag <= reach; ++lag) {
        double worst = 0;
        for (int j = n / 5; j < n * 4 / 5; ++j) {
            const int i = j + lag;
            if (i < 0 || i >= static_cast<int>(ours.size())) {
                worst = 1e9;
                break;
            }
            worst = std::max(worst, std::fabs(static_cast<double>(ours[i]) - reference[j]));
            if (worst >= best) {
                break;
            }
        }
        best = std::min(best, worst);
    }
    return best;
}

// Runs a reference decoder into a WAV file and reads its first channel.
std::vector<float> referenceDecode(const std::vector<std::string>& command, const std::string& out) {
    std::string line;
    for (const auto& part : command) {
        line += "'" + part + "' ";
    }
    line += ">/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) {
        return {};
    }
    const std::string bytes = readFile(out);
    auto decoded = decodeWave(bytesOf(bytes), 1u << 30, nullptr);
    if (!decoded) {
        return {};
    }
    return {decoded->samples.begin(), decoded->samples.begin() + static_cast<std::ptrdiff_t>(decoded->frames)};
}

struct CodecCase {
    const char* file;
    double chromiumTolerance; // measured on this machine (oggdec writes 16-bit samples)
    double referenceTolerance;
    std::vector<std::string> reference; // with {in} and {out}
};

class CodecDecode : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecDecode, MatchesChromiumAndTheReferenceDecoder) {
    const CodecCase& c = GetParam();
    const std::string bytes = readFile(kDir + "/codec/" + c.file);
    auto decoded = decodeEncodedAudio(bytesOf(bytes), 1u << 30, nullptr, 48000);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded->channels, 1u);
    EXPECT_EQ(decoded->sampleRate, 48000);
    const std::vector<float> ours(decoded->samples.begin(), decoded->samples.end());
    const std::vector<float> chromium = chromiumDecode(c.file);
    ASSERT_FALSE(chromium.empty());
    const double toChromium = alignedWorst(ours, chromium, 2400);
    EXPECT_LE(toChromium, c.chromiumTolerance) << "against Chromium";
    std::printf("%s: %.3g from Chromium\n", c.file, toChromium);

    char pattern[] = "/tmp/tovarin-codec-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string out = std::string(pattern) + "/out.wav";
    std::vector<std::string> command;
    for (std::string part : c.reference) {
        if (part == "{in}") {
            part = kDir + "/codec/" + c.file;
        } else if (part == "{out}") {
            part = out;
        }
        command.push_back(part);
    }
    const std::vector<float> reference = referenceDecode(command, out);
    fs::remove_all(pattern);
    ASSERT_FALSE(reference.empty()) << "the reference decoder " << c.reference[0] << " gave nothing";
    const double toReference = alignedWorst(ours, reference, 2400);
    EXPECT_LE(toReference, c.referenceTolerance) << "against " << c.reference[0];
    std::printf("%s: %.3g from %s\n", c.file, toReference, c.reference[0].c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecDecode,
    ::testing::Values(CodecCase{"sweep.opus", 1e-6, 1e-6, {"opusdec", "--quiet", "--float", "{in}", "{out}"}},
                      CodecCase{"sweep.ogg", 1e-6, 5e-5, {"oggdec", "--quiet", "-o", "{out}", "{in}"}},
                      CodecCase{"sweep.mp3", 5e-5, 5e-5, {"mpg123", "-q", "-e", "f32", "-w", "{out}", "{in}"}}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(name.find('.') + 1);
    });

TEST(DecodeResampling, A441FileTakesTheContextRate) {
    const std::string bytes = readFile(kDir + "/wav/resample-44100.wav");
    auto decoded = decodeEncodedAudio(bytesOf(bytes), 1u << 30, nullptr, 48000);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded->frames, 4800u);
    EXPECT_EQ(decoded->sampleRate, 48000);
    const std::vector<float> chromium = chromiumDecode("resample-44100");
    ASSERT_EQ(chromium.size(), 4800u);
    const double worst = alignedWorst(decoded->samples, chromium, 0);
    std::printf("resampled: %.3g from Chromium\n", worst);
    EXPECT_LE(worst, 2e-4);
    // Without a target the file keeps its own rate.
    auto own = decodeEncodedAudio(bytesOf(bytes), 1u << 30, nullptr);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->frames, 4410u);
}

// MPEG audio from the reference encoders (record/record_mp3.mjs) decodes to the frames Chromium
// gives, at the file's rate and in a 48 kHz context, and lines up with it frame for frame: the
// info frame, the encoder's delay and its padding are no part of the audio.
TEST(DecodeMp3, TheEncodersDelayAndPaddingAreTrimmedAsChromiumTrimsThem) {
    const json rec = json::parse(readFile(kDir + "/expected/mp3-gapless.json"));
    ASSERT_FALSE(rec["files"].empty());
    for (const auto& f : rec["files"]) {
        const std::string name = f["name"];
        SCOPED_TRACE(name);
        const std::string bytes = readFile(kDir + "/codec/" + name);
        auto own = decodeEncodedAudio(bytesOf(bytes), 1u << 30, nullptr, f["rate"].get<double>());
        ASSERT_TRUE(own.has_value()) << own.error().message;
        EXPECT_EQ(own->channels, f["channels"].get<std::uint32_t>());
        EXPECT_EQ(own->frames, f["frames"].get<std::uint64_t>());
        const std::vector<float> chromium = base64Floats(f["samples"]);
        const std::vector<float> first(own->samples.begin(), own->samples.begin() + static_cast<std::ptrdiff_t>(own->frames));
        const double worst = alignedWorst(first, chromium, 0);
        EXPECT_LE(worst, 5e-5) << "against Chromium, frame for frame";
        std::printf("%s: %.3g from Chromium\n", name.c_str(), worst);
        auto at48 = decodeEncodedAudio(bytesOf(bytes), 1u << 30, nullptr, 48000);
        ASSERT_TRUE(at48.has_value());
        EXPECT_EQ(at48->frames, f["framesAt48000"].get<std::uint64_t>());
    }
}

// The windowed sinc the resampler's tables hold, evaluated at every tap (sin and cos per tap).
std::vector<float> directResample(const std::vector<float>& in, double from, double to) {
    const double ratio = to / from;
    const auto frames = static_cast<std::uint64_t>(std::floor(static_cast<double>(in.size()) * ratio + 1e-9));
    std::vector<float> out(frames);
    const double cutoff = std::min(1.0, ratio);
    const double reach = 32 / cutoff;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double center = static_cast<double>(i) / ratio;
        double sum = 0.0;
        for (auto k = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(center - reach)), 0);
             k <= std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(center + reach)),
                                         static_cast<std::int64_t>(in.size()) - 1);
             ++k) {
            const double x = (static_cast<double>(k) - center) * cutoff;
            const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double w = 0.42 + 0.5 * std::cos(M_PI * x / 32) + 0.08 * std::cos(2 * M_PI * x / 32);
            sum += in[k] * sinc * w * cutoff;
        }
        out[i] = static_cast<float>(sum);
    }
    return out;
}

// Full-scale noise through every kind of rate pair: integer rates (the precomputed phases), rates
// whose ratio has too many phases or too many taps and a fractional rate (the finely sampled
// kernel); the long inputs are resampled in runs by several threads.
TEST(DecodeResampling, TheTablesGiveTheDirectWindowedSinc) {
    const struct {
        double from;
        double to;
        std::size_t frames;
        double bound;
    } cases[] = {
        {44100, 48000, 3001, 1e-6},  {22050, 48000, 3001, 1e-6},   {8000, 48000, 3001, 1e-6},
        {48000, 44100, 3001, 1e-6},  {96000, 44100, 3001, 1e-6},   {48000, 8000, 3001, 1e-6},
        {44101, 48000, 3001, 1e-5},  {44100, 48000.5, 3001, 1e-5}, {44100, 48000, 200003, 1e-6},
        {44101, 48000, 140001, 1e-5}, {384000, 3001, 9001, 1e-5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        std::vector<float> noise(c.frames);
        std::uint32_t x = 7;
        for (float& v : noise) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            v = static_cast<float>(x / 2147483648.0 - 1.0);
        }
        DecodedAudio in;
        in.channels = 2;
        in.frames = noise.size();
        in.sampleRate = c.from;
        in.samples = noise;
        in.samples.insert(in.samples.end(), noise.rbegin(), noise.rend());
        const DecodedAudio out = resampleDecoded(in, c.to);
        const std::vector<float> expected = directResample(noise, c.from, c.to);
        const std::vector<float> reversed = directResample({noise.rbegin(), noise.rend()}, c.from, c.to);
        ASSERT_EQ(out.frames, expected.size());
        ASSERT_EQ(out.channels, 2u);
        EXPECT_EQ(out.sampleRate, c.to);
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::fabs(static_cast<double>(out.samples[i]) - expected[i]));
            worst = std::max(worst, std::fabs(static_cast<double>(out.samples[out.frames + i]) - reversed[i]));
        }
        EXPECT_LE(worst, c.bound);
        std::printf("%.1f to %.1f, %zu frames: %.3g from the direct sum\n", c.from, c.to, c.frames, worst);
    }
}

// The budget bounds the audio at the rate it is delivered in: exactly its size decodes, one byte
// less is refused as over budget.
TEST(DecodeBudget, TheBudgetHoldsTheAudioAtTheContextRate) {
    const struct {
        const char* file;
        double rate;
    } cases[] = {
        {"wav/resample-44100.wav", 48000}, {"wav/pcm8-mono.wav", 96000}, {"codec/sweep.ogg", 96000},
        {"codec/sweep.mp3", 96000},        {"codec/sweep.opus", 192000}, {"codec/sweep.ogg", 24000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.rate));
        const std::string bytes = readFile(kDir + "/" + c.file);
        auto full = decodeEncodedAudio(bytesOf(bytes), 1u << 30, nullptr, c.rate);
        ASSERT_TRUE(full.has_value()) << full.error().message;
        const std::uint64_t size = full->samples.size() * sizeof(float);
        auto exact = decodeEncodedAudio(bytesOf(bytes), size, nullptr, c.rate);
        ASSERT_TRUE(exact.has_value()) << exact.error().message;
        EXPECT_EQ(exact->samples, full->samples);
        auto short1 = decodeEncodedAudio(bytesOf(bytes), size - 1, nullptr, c.rate);
        ASSERT_FALSE(short1.has_value());
        EXPECT_EQ(short1.error().code, 2);
        EXPECT_EQ(short1.error().message, "The realm's audio buffer budget cannot hold the decoded audio");
    }
}

TEST(DecodeDetection, MalformedInputGetsItsMessage) {
    struct Case {
        std::string bytes;
        std::uint8_t code;
        const char* message;
    };
    const std::string oggHead = std::string("OggS\0\x02", 6) + std::string(20, '\0');
    const Case cases[] = {
        {"", 1, "The encoded audio buffer is empty"},
        {"ab", 1, "The encoded audio is not MP3, Ogg Vorbis, Ogg Opus or PCM RIFF WAVE"},
        {"RIFF1234", 1, "The encoded audio is not MP3, Ogg Vorbis, Ogg Opus or PCM RIFF WAVE"},
        {"RIFF\x04\0\0\0WAVX", 1, "The encoded audio is not MP3, Ogg Vorbis, Ogg Opus or PCM RIFF WAVE"},
        {"OggS", 1, "The Ogg stream's first page is truncated or malformed"},
        {oggHead + std::string("\x01\x08", 2) + std::string("fLaC\0\0\0\0", 8), 1, "The Ogg stream carries neither Vorbis nor Opus"},
        {"ID3", 1, "Unable to decode the MPEG audio stream"},
        {std::string("RIFF\x10\0\0\0WAVEfmt \x04\0\0\0\x01\0\x01\0", 24), 1, "RIFF fmt chunk is truncated"},
    };
    for (const Case& c : cases) {
        auto r = decodeEncodedAudio(bytesOf(c.bytes), 1u << 30, nullptr);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().code, c.code) << c.message;
        EXPECT_EQ(r.error().message, c.message);
    }
    const std::string wav = readFile(kDir + "/wav/pcm16-stereo.wav");
    auto over = decodeEncodedAudio(bytesOf(wav), 100, nullptr);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().code, 2);
    std::atomic<bool> abort{true};
    auto cancelled = decodeEncodedAudio(bytesOf(wav), 1u << 30, &abort);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().code, 3);
}

// Mutated fixtures: flipped bits, overwritten bytes and truncations of every decoder's input.
TEST(DecodeFuzz, MutatedFixturesDecodeOrFailCleanly) {
    std::vector<std::string> corpus;
    for (const char* f : {"codec/sweep.opus", "codec/sweep.ogg", "codec/sweep.mp3", "wav/pcm24-mono.wav",
                          "wav/extensible-pcm16.wav", "wav/float64-stereo.wav"}) {
        corpus.push_back(readFile(kDir + "/" + f));
    }
    std::mt19937 random(20261227);
    int decoded = 0, refused = 0;
    for (const std::string& original : corpus) {
        for (int round = 0; round < 60; ++round) {
            std::string bytes = original;
            const int edits = 1 + static_cast<int>(random() % 8);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = random() % bytes.size();
                switch (random() % 3) {
                case 0: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8))); break;
                case 1: bytes[at] = static_cast<char>(random()); break;
                default: bytes.resize(std::max<std::size_t>(at, 1)); break;
                }
            }
            auto r = decodeEncodedAudio(bytesOf(bytes), 64u << 20, nullptr, round % 2 ? 44100 : 0);
            if (r) {
                ++decoded;
                EXPECT_EQ(r->samples.size(), static_cast<std::size_t>(r->channels) * r->frames);
            } else {
                ++refused;
                EXPECT_FALSE(r.error().message.empty());
            }
        }
    }
    EXPECT_GT(decoded + refused, 0);
}

} // namespace
} // namespace audio::web
