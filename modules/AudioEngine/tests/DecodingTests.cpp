// Encoded audio: Opus, Vorbis and MP3 fixtures (made by the reference encoders) decode like
// Chromium's decodeAudioData and like the reference decoders after alignment; a 44.1 kHz file
// takes the context's rate; malformed input gets its message; a fuzz corpus of mutated fixtures
// decodes or fails cleanly (run under AddressSanitizer by CI).

#include "TestData.h"
#include "tovarin/audio/AudioWebCore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
