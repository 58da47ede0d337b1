// Real files written to a temporary directory and decoded back.

#include "StbImageWrite.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tovarin::image_loader::decodeImageSTB;

class ImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("image-loader-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ImageLoaderTest, PngComesOutAsUnpaddedStraightAlphaRgba) {
    // 3 x 2 so that rows are not a multiple of four bytes; grey-alpha source to check the expansion.
    const unsigned char greyAlpha[] = {0, 255, 128, 64, 255, 0, 10, 20, 30, 40, 50, 60};
    const fs::path file = dir_ / "picture.png";
    ASSERT_NE(stbi_write_png(file.c_str(), 3, 2, 2, greyAlpha, 3 * 2), 0);

    auto decoded = decodeImageSTB(file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    EXPECT_FALSE(decoded->format == tovarin::image_loader::DecodedPixelFormat::Rgba32Float);
    ASSERT_EQ(decoded->pixels.size(), 3u * 2u * 4u);
    for (int i = 0; i < 6; ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&decoded->pixels[std::size_t(i) * 4]);
        EXPECT_EQ(p[0], greyAlpha[i * 2]) << i;
        EXPECT_EQ(p[1], greyAlpha[i * 2]) << i;
        EXPECT_EQ(p[2], greyAlpha[i * 2]) << i;
        EXPECT_EQ(p[3], greyAlpha[i * 2 + 1]) << i; // not premultiplied
    }
}

TEST_F(ImageLoaderTest, HdrIsFlaggedAsFloatingPoint) {
    const float rgb[] = {0.5f, 2.0f, 0.25f};
    const fs::path file = dir_ / "light.hdr";
    ASSERT_NE(stbi_write_hdr(file.c_str(), 1, 1, 3, rgb), 0);

    auto decoded = decodeImageSTB(file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->format == tovarin::image_loader::DecodedPixelFormat::Rgba32Float);
    ASSERT_EQ(decoded->pixels.size(), 4 * sizeof(float));
    float px[4];
    std::memcpy(px, decoded->pixels.data(), sizeof px);
    EXPECT_NEAR(px[1], 2.0f, 0.05f);
    EXPECT_FLOAT_EQ(px[3], 1.0f);
}

TEST_F(ImageLoaderTest, FailuresAreErrorTexts) {
    auto missing = decodeImageSTB(dir_ / "absent.png");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "Could not open the file.");

    using namespace std::string_view_literals;
    // The last one is a PNG cut off inside its header chunk (the literal keeps its zero bytes).
    for (const std::string_view content : {""sv, "not an image at all"sv, "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv}) {
        const fs::path file = dir_ / "bad.png";
        std::ofstream(file, std::ios::binary) << content;
        auto bad = decodeImageSTB(file);
        ASSERT_FALSE(bad.has_value()) << '"' << content << '"';
        EXPECT_NE(bad.error(), "Could not open the file.");
        EXPECT_FALSE(bad.error().empty());
    }
}

} // namespace

namespace {

using tovarin::image_loader::decodeImage;
using tovarin::image_loader::isAnimatedImage;

std::vector<std::byte> bytesOf(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

std::vector<std::byte> pngInMemory(int width, int height) {
    std::vector<unsigned char> rgba(std::size_t(width) * height * 4, 200);
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), width * 4, width, height, 4, &length);
    std::vector<std::byte> out(reinterpret_cast<std::byte*>(png), reinterpret_cast<std::byte*>(png) + length);
    STBIW_FREE(png);
    return out;
}

// A PNG chunk of `type` with `payload` bytes (the checksum is not checked by the sniffer).
void appendChunk(std::vector<std::byte>& out, const char* type, std::size_t payload) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::byte>((payload >> shift) & 0xFF));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(type[i]));
    out.insert(out.end(), payload + 4, std::byte{0});
}

std::vector<std::byte> pngWithChunks(std::initializer_list<const char*> types) {
    std::vector<std::byte> out = bytesOf({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    for (const char* type : types) appendChunk(out, type, std::string_view(type) == "IHDR" ? 13 : 8);
    return out;
}

// A GIF89a without colour tables holding `frames` 1x1 images, each behind a control extension.
std::vector<std::byte> gifWithFrames(int frames) {
    std::vector<std::byte> out = bytesOf({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
    for (int i = 0; i < frames; ++i) {
        for (int b : {0x21, 0xF9, 4, 0, 0, 0, 0, 0}) out.push_back(static_cast<std::byte>(b));
        for (int b : {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0}) out.push_back(static_cast<std::byte>(b));
    }
    out.push_back(std::byte{0x3B});
    return out;
}

std::vector<std::byte> webpExtended(int flags) {
    return bytesOf({'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, flags, 0, 0,
                    0, 0, 0, 0, 0, 0, 0});
}

TEST(ImageSniffing, AnimationIsToldByContainer) {
    const struct {
        const char* name;
        std::vector<std::byte> bytes;
        bool animated;
    } cases[] = {
        {"still png", pngInMemory(2, 2), false},
        {"png with acTL before IDAT", pngWithChunks({"IHDR", "acTL", "IDAT", "IEND"}), true},
        {"png with acTL after IDAT", pngWithChunks({"IHDR", "IDAT", "acTL", "IEND"}), false},
        {"png cut inside a chunk", [] { auto b = pngWithChunks({"IHDR", "acTL"}); b.resize(20); return b; }(), false},
        {"gif with one frame", gifWithFrames(1), false},
        {"gif with two frames", gifWithFrames(2), true},
        {"gif cut after its first frame", [] { auto b = gifWithFrames(2); b.resize(b.size() - 16); return b; }(), false},
        {"webp with the animation flag", webpExtended(0x02), true},
        {"webp with only the alpha flag", webpExtended(0x10), false},
        {"empty", {}, false},
        {"text", bytesOf({'<', 's', 'v', 'g', '>'}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAnimatedImage(c.bytes), c.animated) << c.name;
    }
}

TEST(ImageDecoding, ALimitRefusesBeforeDecodingAndAdmitsTheExactSize) {
    const std::vector<std::byte> png = pngInMemory(4, 4); // 64 decoded bytes
    const auto refused = decodeImage(png, 63);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Decoded image exceeds the byte limit");
    const auto admitted = decodeImage(png, 64);
    ASSERT_TRUE(admitted.has_value()) << admitted.error();
    EXPECT_EQ(admitted->width, 4u);
    EXPECT_EQ(admitted->pixels.size(), 64u);
    const auto unlimited = decodeImage(png);
    ASSERT_TRUE(unlimited.has_value());
    const auto broken = decodeImage(bytesOf({1, 2, 3}), 1000);
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().find("Could not decode the image"), std::string::npos);
}

} // namespace
