// Every page of reference/cases.json drawn by the compositor on the software Vulkan driver and
// compared with Chromium's screenshot of the same page: after a one-pixel dilation (a pixel matches
// when some pixel of the other image within one pixel is within 24 in every channel, both ways),
// fewer than 0.5 % of the pixels may differ.

#include "CompositorTestSupport.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace tovarin::dom_compositor::test {
namespace {

constexpr int kChannelTolerance = 24;
constexpr double kDifferingFraction = 0.005;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    const std::uint8_t* rgba = nullptr;
    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return rgba + (std::size_t{y} * width + x) * 4;
    }
};

bool matchesNear(const Image& a, const Image& b, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = a.at(x, y);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = static_cast<int>(x) + dx;
            const int ny = static_cast<int>(y) + dy;
            if (nx < 0 || ny < 0 || nx >= static_cast<int>(b.width) || ny >= static_cast<int>(b.height)) {
                continue;
            }
            const std::uint8_t* q = b.at(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
            if (std::abs(p[0] - q[0]) <= kChannelTolerance && std::abs(p[1] - q[1]) <= kChannelTolerance &&
                std::abs(p[2] - q[2]) <= kChannelTolerance) {
                return true;
            }
        }
    }
    return false;
}

// Differing pixels, with a PPM of them written next to the test's working directory for a failure.
std::size_t differing(const Image& ours, const Image& theirs, const std::string& name) {
    std::size_t count = 0;
    std::vector<std::uint8_t> mask(std::size_t{ours.width} * ours.height, 0);
    for (std::uint32_t y = 0; y < ours.height; ++y) {
        for (std::uint32_t x = 0; x < ours.width; ++x) {
            if (!matchesNear(ours, theirs, x, y) || !matchesNear(theirs, ours, x, y)) {
                ++count;
                mask[std::size_t{y} * ours.width + x] = 1;
            }
        }
    }
    if (count > 0) {
        std::ofstream out(std::filesystem::temp_directory_path() / ("dom-compositor-" + name + "-ours.ppm"),
                          std::ios::binary);
        out << "P6\n" << ours.width << " " << ours.height << "\n255\n";
        for (std::size_t i = 0; i < mask.size(); ++i) {
            const std::uint8_t* p = ours.rgba + i * 4;
            const char px[3] = {static_cast<char>(mask[i] ? 255 : p[0]),
                                static_cast<char>(mask[i] ? 0 : p[1]),
                                static_cast<char>(mask[i] ? 255 : p[2])};
            out.write(px, 3);
        }
    }
    return count;
}

class PixelComparison : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        gpu_ = new Gpu();
        compositor_ = new DomCompositor(*gpu_->device);
    }
    static void TearDownTestSuite() {
        delete compositor_;
        delete gpu_;
    }
    static Gpu* gpu_;
    static DomCompositor* compositor_;
};

Gpu* PixelComparison::gpu_ = nullptr;
DomCompositor* PixelComparison::compositor_ = nullptr;

TEST_P(PixelComparison, MatchesChromium) {
    const nlohmann::json cases = loadCases();
    const auto page = std::find_if(cases["cases"].begin(), cases["cases"].end(),
                                   [&](const nlohmann::json& c) { return c["name"] == GetParam(); });
    ASSERT_NE(page, cases["cases"].end());
    const auto reference = image_loader::decodeImageSTB(std::filesystem::path(DOM_COMPOSITOR_REFERENCE_DIR) /
                                                        (GetParam() + ".png"));
    ASSERT_TRUE(reference.has_value());
    const dom_core::DisplayList list = pageList(*page);
    const double dpr = page->value("dpr", 1.0);
    const auto width = static_cast<std::uint32_t>(list.width * dpr);
    const auto height = static_cast<std::uint32_t>(list.height * dpr);
    ASSERT_EQ(reference.value().width, width);
    ASSERT_EQ(reference.value().height, height);
    const Rendered ours = render(*compositor_, *gpu_->device, list, width, height);
    ASSERT_FALSE(ours.error) << *ours.error;
    const Image a{width, height, ours.rgba.data()};
    const Image b{width, height, reinterpret_cast<const std::uint8_t*>(reference.value().pixels.data())};
    const std::size_t count = differing(a, b, GetParam());
    EXPECT_LT(static_cast<double>(count), kDifferingFraction * width * height)
        << count << " of " << width * height << " pixels differ";
}

// The plain entries are a shortcut of the general ones for the items they take: every page draws
// the same either way (within one level for the shader compiler's rounding).
TEST_P(PixelComparison, PlainEntriesPaintAsTheGeneralOnes) {
    const nlohmann::json cases = loadCases();
    const auto page = std::find_if(cases["cases"].begin(), cases["cases"].end(),
                                   [&](const nlohmann::json& c) { return c["name"] == GetParam(); });
    ASSERT_NE(page, cases["cases"].end());
    const dom_core::DisplayList list = pageList(*page);
    const double dpr = page->value("dpr", 1.0);
    const auto width = static_cast<std::uint32_t>(list.width * dpr);
    const auto height = static_cast<std::uint32_t>(list.height * dpr);
    compositor_->setPlainPaintsForTesting(false);
    const Rendered general = render(*compositor_, *gpu_->device, list, width, height);
    compositor_->setPlainPaintsForTesting(true);
    const Rendered plain = render(*compositor_, *gpu_->device, list, width, height);
    ASSERT_FALSE(general.error || plain.error);
    // Every page starts with its white background, a plain fill.
    EXPECT_GT(compositor_->latestFrameStats().plainDraws, 0u);
    ASSERT_EQ(general.rgba.size(), plain.rgba.size());
    std::size_t worst = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < general.rgba.size(); ++i) {
        const std::size_t d = static_cast<std::size_t>(std::abs(general.rgba[i] - plain.rgba[i]));
        worst = std::max(worst, d);
        differing += d != 0 ? 1 : 0;
    }
    EXPECT_LE(worst, 1u) << differing << " channel values differ";
}

INSTANTIATE_TEST_SUITE_P(Pages, PixelComparison,
                         ::testing::Values("boxes", "borders", "shadows", "gradients", "repeating", "images",
                                           "opacity", "filters", "transforms", "hidpi", "backdrop",
                                           "filter-chains", "large-blur", "gradient-alpha"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace tovarin::dom_compositor::test
