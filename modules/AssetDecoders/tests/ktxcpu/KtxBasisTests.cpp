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

} // namespace
} // namespace ktxcpu
