// Real files written to a temporary directory and decoded back.

#include "StbImageWrite.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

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
    EXPECT_FALSE(decoded->isFloat);
    ASSERT_EQ(decoded->pixels.size(), 3u * 2u * 4u);
    for (int i = 0; i < 6; ++i) {
        const auto* p = &decoded->pixels[std::size_t(i) * 4];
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
    EXPECT_TRUE(decoded->isFloat);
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
