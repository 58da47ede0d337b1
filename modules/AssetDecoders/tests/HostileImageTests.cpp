// Files that are small on disk and claim far more (built by tests/images/make-hostile.py) and the
// AVIF grids of tests/images/grids, against Chromium's sampled texels of the same files
// (tests/images/chromium-samples.json, recorded by tests/images/record.mjs) and against the budget:
// what does not fit is refused before its memory is taken.

#include "ChromiumPixels.h"
#include "image_loader/Decoders.h"
#include "tovarin/image_loader/AnimatedImage.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/testing/Sanitizers.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/resource.h>
#include <vector>

// A namespace of its own: the unity build puts this file beside the loader's other tests.
namespace hostile_image_tests {

namespace fs = std::filesystem;
namespace il = tovarin::image_loader;
using Bytes = std::vector<std::byte>;

const fs::path kCorpus = TOVARIN_IMAGE_CORPUS;
const fs::path kHostile = TOVARIN_HOSTILE_IMAGES;
// The budget a game's realm has when its manifest names none.
constexpr std::uint64_t kDefaultBudget = 268435456;

Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return {begin, begin + text.size()};
}

Bytes sampled(const std::string& name) {
    Bytes bytes = fileBytes(name.starts_with("grids/") ? kCorpus / name : kHostile / name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

std::string error(const il::DecodeResult& r) {
    return r ? std::string("(decoded)") : r.error();
}

// The process's peak resident size so far, in bytes.
std::uint64_t peakResident() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Texels at Chromium's sample points: opaque ones within `tolerance`, translucent ones as
// Chromium's premultiplied store gives them back.
void expectSamples(const il::DecodedImage& image, const nlohmann::json& points, int tolerance) {
    for (const auto& p : points) {
        const std::size_t at = (p[1].get<std::size_t>() * image.width + p[0].get<std::size_t>()) * 4;
        const int alpha = p[5];
        for (int c = 0; c < 4; ++c) {
            int ours = std::to_integer<int>(image.pixels[at + c]);
            if (c < 3 && alpha == 0)
                continue;
            if (c < 3 && alpha != 255)
                ours = il::testing::throughPremultipliedStore(ours, alpha);
            EXPECT_LE(std::abs(ours - p[2 + c].get<int>()), tolerance)
                << "texel " << p[0] << "," << p[1] << " channel " << c;
        }
    }
}

struct SampledCase {
    const char* file;
    std::uint64_t budget;
    // Empty: shown as Chromium shows it. Otherwise the refusal, where the budget parts from Chromium.
    const char* refusal;
    // Opaque texels may differ this much (a lossy grid's rounding).
    int tolerance = 2;
    // Where the loader and Chromium still part: the texels are checked to differ.
    const char* departure = "";
};

TEST(HostileImages, EachIsShownAsChromiumShowsItOrRefusedByTheBudgetBeforeItsMemoryIsTaken) {
    const nlohmann::json chromium = nlohmann::json::parse(std::ifstream(kCorpus / "chromium-samples.json"));
    const SampledCase cases[] = {
        {"grids/grid-2x2-lossless-128x128.avif", kDefaultBudget, ""},
        {"grids/grid-2x2-420-128x128.avif", kDefaultBudget, ""},
        // The grid turned a quarter anticlockwise: 64 wide, 128 high, as Chromium shows it.
        {"grids/grid-2x1-irot-1-128x64.avif", kDefaultBudget, ""},
        {"grids/grid-2x2-alpha-128x128.avif", kDefaultBudget, "", 2,
         "Debian's libavif 0.11 reads the alpha plane as full range; Chromium's expands the limited range "
         "its "
         "AV1 sequence header names"},
        // 3,600 tile items over the bytes of one tile: one tile's pixels beside the output.
        {"grid-60x60-same-tile.avif", kDefaultBudget, ""},
        {"grid-60x60-same-tile.avif", 3840u * 3840 * 4,
         "Decoded image requires 61536768 bytes, exceeding the 58982400-byte limit"},
        {"grid-125x125-same-tile.avif", kDefaultBudget, ""},
        {"grid-255x255-items.avif", kDefaultBudget,
         "Decoded image requires 1076185728 bytes, exceeding the 268435456-byte limit"},
        {"webp-8000-canvas-3000-frames.webp", kDefaultBudget,
         "Animation requires 1024000000 bytes for its 4 canvases, exceeding the 268435456-byte limit"},
        {"ico-claims-16-holds-4096-png.ico", kDefaultBudget, ""},
        {"png-8192-fills-256mib.png", kDefaultBudget, ""},
    };
    for (const SampledCase& c : cases) {
        SCOPED_TRACE(c.file);
        const nlohmann::json& expected = chromium.at(c.file);
        ASSERT_FALSE(expected.contains("refused"));
        const Bytes bytes = sampled(c.file);
        const std::uint64_t before = peakResident();
        const il::DecodeResult decoded = il::decodeImage(bytes, c.budget);
        const std::uint64_t rise = peakResident() - before;
        if (*c.refusal != 0) {
            EXPECT_EQ(error(decoded), c.refusal);
            EXPECT_LT(rise, 32u << 20) << "a refusal takes no pixel memory";
            continue;
        }
        ASSERT_TRUE(decoded) << decoded.error();
        ASSERT_EQ(decoded->width, expected["width"].get<std::uint32_t>());
        ASSERT_EQ(decoded->height, expected["height"].get<std::uint32_t>());
        if (*c.departure != 0) {
            bool differs = false;
            for (const auto& p : expected["points"]) {
                const std::size_t at =
                    (p[1].get<std::size_t>() * decoded->width + p[0].get<std::size_t>()) * 4;
                differs =
                    differs || std::abs(std::to_integer<int>(decoded->pixels[at + 3]) - p[5].get<int>()) > 2;
            }
            EXPECT_TRUE(differs) << c.departure;
            continue;
        }
        expectSamples(*decoded, expected["points"], c.tolerance);
        // The output and little else: no decoder or picture per tile.
        EXPECT_LT(rise, decoded->pixels.size() +
                            (tovarin::testing::underAddressSanitizer() ? 256u << 20 : 96u << 20));
    }
}

TEST(HostileImages, AHeaderOfTensOfThousandsOfItemsIsReadInOnePass) {
    // 65,025 tile items: read here, never handed to libavif's item-by-item parse. Its size is
    // known without decoding anything, and it is no sequence.
    const Bytes grid = sampled("grid-255x255-items.avif");
    const il::InspectResult inspected = il::inspectImage(grid);
    ASSERT_TRUE(inspected) << inspected.error();
    EXPECT_EQ(inspected->width, 16320u);
    EXPECT_EQ(inspected->height, 16320u);
    EXPECT_FALSE(il::isAnimatedImage(grid));
    // The same file with its primary item pointing at a tile is a still of 65,026 items: refused
    // before libavif parses it.
    Bytes tilePrimary = grid;
    const std::string_view text(reinterpret_cast<const char*>(tilePrimary.data()), tilePrimary.size());
    const std::size_t pitm = text.find("pitm");
    ASSERT_NE(pitm, std::string_view::npos);
    tilePrimary[pitm + 9] = std::byte{2};
    EXPECT_EQ(error(il::decodeImage(tilePrimary, kDefaultBudget)), "AVIF file holds too many items");
    EXPECT_EQ(error(il::decodeImage(tilePrimary)), "AVIF file holds too many items");
}

TEST(HostileImages, AGridStopsAtItsDeadlineBetweenTiles) {
    namespace d = tovarin::image_loader::detail;
    d::DecodeLimits late;
    late.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(error(d::decodeAvif(sampled("grid-60x60-same-tile.avif"), late)), d::kDecodeTooLong);
    EXPECT_EQ(error(d::decodeAvif(sampled("grids/grid-2x2-lossless-128x128.avif"), late)), d::kDecodeTooLong);
}

TEST(HostileImages, AnAnimationIsRefusedBeforeItsDecoderTakesItsCanvases) {
    const auto bytes =
        std::make_shared<const std::vector<std::byte>>(sampled("webp-8000-canvas-3000-frames.webp"));
    const std::uint64_t before = peakResident();
    auto refused = il::AnimatedImage::open(bytes, kDefaultBudget);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Animation requires 1024000000 bytes for its 4 canvases, exceeding the 268435456-byte limit");
    EXPECT_LT(peakResident() - before, 32u << 20);
    // The canvas alone fitting is not enough; the four of them fitting is.
    EXPECT_FALSE(il::AnimatedImage::open(bytes, 256000000));
    const il::InspectResult canvas = il::inspectImage(*bytes);
    ASSERT_TRUE(canvas) << canvas.error();
    EXPECT_EQ(canvas->decodedByteSize, 256000000u);
}

} // namespace hostile_image_tests
