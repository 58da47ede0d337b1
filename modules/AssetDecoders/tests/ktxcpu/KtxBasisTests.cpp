// Basis Universal payloads against the transcoder's WASM build (npm three), recorded by
// oracle/record-basis.cjs on the same sample file: every target must give the same bytes.

#include "tovarin/ktxcpu/KtxTranscode.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ktxcpu {
namespace {

std::string sha256(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    std::string out;
    char hex[3];
    for (unsigned char b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

TEST(KtxBasis, EveryTargetMatchesTheReferenceTranscoder) {
#ifndef TOVARIN_HAS_BASISU
    GTEST_SKIP() << "no Basis Universal transcoder in the dependency cache";
#else
    ASSERT_TRUE(std::filesystem::exists(TOVARIN_BASISU_SAMPLE)) << TOVARIN_BASISU_SAMPLE;
    std::ifstream in(std::string(TOVARIN_KTXCPU_TEST_DATA) + "/oracle/basis-expected.json");
    const nlohmann::json expected = nlohmann::json::parse(in);
    struct Case {
        const char* target;
        FormatSupport support;
        CpuTextureFormat format;
    };
    const Case cases[] = {
        {"bc7", {true, true, true}, CpuTextureFormat::BC7_RGBA_UNorm},
        {"etc", {false, true, true}, CpuTextureFormat::ETC2_RGB8_UNorm}, // the sample has no alpha
        {"bc3", {false, true, false}, CpuTextureFormat::BC3_RGBA_UNorm},
        {"rgba32", {}, CpuTextureFormat::RGBA8_UNorm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto result = transcodeKtxToCpu(std::filesystem::path(TOVARIN_BASISU_SAMPLE), c.support);
        ASSERT_TRUE(result.ok()) << result.error();
        const CpuTexture& t = result.value();
        EXPECT_EQ(t.format, c.format);
        EXPECT_EQ(t.baseWidth, expected["width"].get<std::uint32_t>());
        EXPECT_EQ(t.baseHeight, expected["height"].get<std::uint32_t>());
        EXPECT_FALSE(t.isHdr);
        EXPECT_EQ(t.astcCalls, 0u);
        // The format names no colour space; the texture carries the descriptor's.
        EXPECT_EQ(t.isSrgb, expected["dfdTransferFunc"].get<int>() == 2);
        const auto& images = expected["targets"][c.target];
        ASSERT_EQ(t.images.size(), images.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(t.images[i].bytes.size(), images[i]["bytes"].get<std::size_t>());
            // BC7 too: the newer release's ETC1S-to-BC7 chroma filter is off, as the WASM build has none.
            EXPECT_EQ(sha256(t.images[i].bytes), images[i]["sha256"].get<std::string>());
        }
    }
#endif
}

// The glTF scene's two textures (ETC1S and UASTC) against the Basis tool's own unpacking of them
// (oracle/record-basisu-cli.sh): every target and level bit for bit, but ETC1S in BC7, which the
// tool makes with its chroma filter (the BC7 check below holds ours against Chromium's decode).
TEST(KtxBasis, SceneTexturesMatchTheBasisToolsOwnUnpacking) {
#ifndef TOVARIN_HAS_BASISU
    GTEST_SKIP() << "no Basis Universal transcoder in the dependency cache";
#else
    std::ifstream in(std::string(TOVARIN_KTXCPU_TEST_DATA) + "/oracle/basisu-cli-expected.json");
    const nlohmann::json expected = nlohmann::json::parse(in).at("files");
    const std::pair<const char*, FormatSupport> targets[] = {
        {"etc", {false, false, true}}, {"bc3", {false, true, false}}, {"bc7", {true, false, false}}, {"rgba32", {}}};
    for (const char* file : {"colour.ktx2", "normal.ktx2"}) {
        for (const auto& [target, support] : targets) {
            SCOPED_TRACE(std::string(file) + " " + target);
            if (std::string(file) == "colour.ktx2" && std::string(target) == "bc7") continue;
            auto ours = transcodeKtxToCpu(std::filesystem::path(std::string(TOVARIN_THREE_SCENE_DIR) + "/scene/" + file), support);
            ASSERT_TRUE(ours.ok()) << ours.error();
            const auto& levels = expected.at(file).at(target);
            ASSERT_EQ(ours.value().images.size(), levels.size());
            for (std::size_t level = 0; level < levels.size(); ++level) {
                EXPECT_EQ(sha256(ours.value().images[level].bytes), levels[level].get<std::string>()) << "level " << level;
            }
        }
    }
#endif
}

// The block outputs of the glTF scene's ETC1S colour texture and UASTC normal map, decoded by
// Chromium's software WebGL (tests/three/record.mjs recorded them from this transcoder), against
// its own RGBA8 output: ETC1S becomes ETC1 exactly and BC7 and BC3 within rounding; UASTC becomes
// BC7 within rounding, and BC3 and ETC1 (re-encodes of its blocks) within their usual loss.
TEST(KtxBasis, BlockOutputsDecodeInChromiumAsTheRgbaOutput) {
#ifndef TOVARIN_HAS_BASISU
    GTEST_SKIP() << "no Basis Universal transcoder in the dependency cache";
#else
    const std::string here = TOVARIN_THREE_SCENE_DIR;
    std::ifstream in(here + "/chromium-blocks.json");
    const nlohmann::json recorded = nlohmann::json::parse(in);
    struct Bound {
        const char* file;
        const char* target;
        FormatSupport support;
        int maxDifference;
        double meanDifference;
    };
    const Bound bounds[] = {
        {"colour.ktx2", "bc7", {true, false, false}, 2, 1.0},  {"colour.ktx2", "bc3", {false, true, false}, 4, 1.5},
        {"colour.ktx2", "etc", {false, false, true}, 0, 0.0},  {"normal.ktx2", "bc7", {true, false, false}, 1, 0.5},
        {"normal.ktx2", "bc3", {false, true, false}, 64, 12.0}, {"normal.ktx2", "etc", {false, false, true}, 64, 16.0},
    };
    std::size_t checked = 0;
    for (const Bound& b : bounds) {
        SCOPED_TRACE(std::string(b.file) + " " + b.target);
        auto ours = transcodeKtxToCpu(std::filesystem::path(here + "/scene/" + b.file), b.support);
        auto rgba = transcodeKtxToCpu(std::filesystem::path(here + "/scene/" + b.file), FormatSupport{});
        ASSERT_TRUE(ours.ok() && rgba.ok());
        for (const auto& entry : recorded.at("entries")) {
            if (entry.at("file") != b.file || entry.at("target") != b.target) continue;
            const std::size_t level = entry.at("level").get<std::size_t>();
            SCOPED_TRACE(level);
            ASSERT_LT(level, ours.value().images.size());
            // What Chromium decoded is what the transcoder makes now, and so is the RGBA8 it was held to.
            EXPECT_EQ(toString(ours.value().format), entry.at("format").get<std::string>());
            EXPECT_EQ(sha256(ours.value().images[level].bytes), entry.at("blocksSha256").get<std::string>());
            EXPECT_EQ(sha256(rgba.value().images[level].bytes), entry.at("rgbaSha256").get<std::string>());
            EXPECT_EQ(entry.at("error"), 0);
            EXPECT_TRUE(entry.at("sameSize").get<bool>());
            EXPECT_LE(entry.at("maxDifference").get<int>(), b.maxDifference);
            EXPECT_LE(entry.at("meanDifference").get<double>(), b.meanDifference);
            ++checked;
        }
    }
    // Every level of 4 texels a side or more: 128 down to 4.
    EXPECT_EQ(checked, 36u);
#endif
}

} // namespace
} // namespace ktxcpu
