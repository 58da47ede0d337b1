// Run rasters of the compositor's text against headless Chromium (browser/record.mjs): each run of
// cases.json in black on white at the same pen position, with the same font files. A pixel counts
// as different when no pixel of the other picture within one pixel is within 24 levels of it;
// under 0.5 % of the pixels of each row's ink box may differ, except where
// chromium-text-rows-departures.json records a known larger difference and its cause; the page as a
// whole is held to 0.5 % at every ratio the departures do not name.
#include "TextTestSupport.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

namespace {

using namespace tovarin::dom_compositor::detail;

struct Grey {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    [[nodiscard]] int at(int x, int y) const {
        return x < 0 || y < 0 || x >= width || y >= height ? 255 : pixels[std::size_t(y) * width + x];
    }
};

Grey readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Grey out;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return out;
    }
    image.format = PNG_FORMAT_GRAY;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0) {
        return {};
    }
    return out;
}

// Pixels of `a` that differ by more than `tolerance` from every pixel of `b` within one pixel.
std::size_t differing(const Grey& a, const Grey& b, int x0, int y0, int x1, int y1, int tolerance) {
    std::size_t count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy) {
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    near = std::abs(a.at(x, y) - b.at(x + dx, y + dy)) <= tolerance;
                }
            }
            count += near ? 0 : 1;
        }
    }
    return count;
}

class TextBrowserComparison : public ::testing::TestWithParam<int> {};

TEST_P(TextBrowserComparison, RunRastersMatchChromium) {
    const int ratio = GetParam();
    const std::string dir = std::string(DOM_COMPOSITOR_TESTS_DIR) + "/browser/";
    std::ifstream in(dir + "chromium-text-rows.json");
    const nlohmann::json recorded = nlohmann::json::parse(in);
    const Grey chromium =
        readPng(dir + (ratio == 1 ? "chromium-text-rows.png" : "chromium-text-rows-2x.png"));
    std::ifstream departuresIn(dir + "chromium-text-rows-departures.json");
    const nlohmann::json departures = nlohmann::json::parse(departuresIn)["ratios"][std::to_string(ratio)];
    ASSERT_EQ(chromium.width, recorded["width"].get<int>() * ratio);

    text_test::FontDirectory fonts({});
    for (const auto& file : recorded["fonts"]) {
        const std::string path = file.get<std::string>();
        std::filesystem::create_symlink(path, fonts.path() / std::filesystem::path(path).filename());
    }
    auto text = text_test::textWith(fonts.path());

    // Our picture: every run's raster composited black over white at its pen position.
    Grey ours{chromium.width, chromium.height, std::vector<std::uint8_t>(chromium.pixels.size(), 255)};
    // `top`: the y the raster's top is relative to (a run's baseline, a fragment's top).
    auto blit = [&ours](const RasterizedText& raster, int penX, double top) {
        const int x0 = penX + static_cast<int>(std::lround(raster.left));
        const int y0 = static_cast<int>(std::lround(top + raster.top));
        for (std::uint32_t y = 0; y < raster.height; ++y) {
            for (std::uint32_t x = 0; x < raster.width; ++x) {
                const int px = x0 + int(x);
                const int py = y0 + int(y);
                if (px >= 0 && py >= 0 && px < ours.width && py < ours.height) {
                    std::uint8_t& pixel = ours.pixels[std::size_t(py) * ours.width + px];
                    pixel = std::min<std::uint8_t>(
                        pixel,
                        static_cast<std::uint8_t>(255 - raster.coverage[std::size_t(y) * raster.width + x]));
                }
            }
        }
    };
    const int rowHeight = recorded["rowHeight"].get<int>() * ratio;
    const int left = recorded["left"].get<int>() * ratio;
    int row = 0;
    for (const auto& run : recorded["runs"]) {
        auto style = text_test::style("'" + run["family"].get<std::string>() + "'", run["size"].get<double>(),
                                      run["lineHeight"].get<double>());
        style.fontWeight = run.value("weight", 400.0);
        style.fontStyle = run.value("style", std::string("normal")) == "italic" ? 1 : 0;
        const std::string value = run["text"].get<std::string>();
        const RasterizedText raster = text->rasterizer().rasterize(value, style, double(ratio), 255);
        ASSERT_GT(raster.width, 0u) << value;
        // Each row is a line box of the run's line height: its baseline half the leading down.
        const auto m = text->rasterizer().measure(value, style);
        blit(raster, left, row * rowHeight + (m.ascent + m.lineHeight - m.descent) * ratio * 0.5);
        ++row;
    }

    // Paragraphs: laid out at the box's width, each text fragment rastered at the ratio and placed
    // at its fragment origin. Only at ratio 1: the text engine's advances do not scale exactly, so
    // at ratio 2 the Liberation Serif paragraph breaks into two lines where the CSS layout has three,
    // and its third fragment is stale at that scale (the compositor then draws held textures and
    // asks for a relayout).
    const int paragraphTop = recorded["paragraphTop"].get<int>() * ratio;
    const int paragraphHeight = recorded["paragraphHeight"].get<int>() * ratio;
    int paragraphIndex = 0;
    for (const auto& p : ratio == 1 ? recorded["paragraphs"] : nlohmann::json::array()) {
        tovarin::dom_core::ParagraphRequest request;
        request.text = p["text"].get<std::string>();
        tovarin::dom_core::ParagraphRun run;
        run.end = request.text.size();
        run.id = 1;
        run.fontFamily = "'" + p["family"].get<std::string>() + "'";
        run.fontSize = p["size"].get<double>();
        run.opticalSize = run.fontSize;
        run.lineHeight = p["lineHeight"].get<double>();
        request.runs.push_back(run);
        request.width = p["width"].get<double>();
        request.wrap = true;
        const auto layout = text->layoutParagraph(request);
        EXPECT_GE(layout.fragments.size(), 2u);
        for (std::size_t i = 0; i < layout.fragments.size(); ++i) {
            const auto& fragment = layout.fragments[i];
            if (fragment.kind != 0) {
                continue;
            }
            tovarin::dom_core::ParagraphPaint paint;
            paint.request = request;
            paint.fragment = i;
            paint.text = request.text.substr(fragment.start, fragment.end - fragment.start);
            const RasterizedText raster =
                text->rasterizer().rasterizeParagraph(paint, double(ratio), 255, false);
            blit(raster, left + static_cast<int>(std::lround(fragment.x * ratio)),
                 paragraphTop + paragraphIndex * paragraphHeight +
                     static_cast<int>(std::lround(fragment.y * ratio)));
        }
        ++paragraphIndex;
    }

    if (const char* dump = std::getenv("DOM_COMPOSITOR_TEXT_DUMP")) {
        std::ofstream out(dump, std::ios::binary);
        out << "P5\n" << ours.width << " " << ours.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(ours.pixels.data()), std::streamsize(ours.pixels.size()));
    }

    // Row by row and paragraph by paragraph, over the part that holds text in either picture.
    std::vector<std::pair<std::string, std::pair<int, int>>> regions;
    row = 0;
    for (const auto& run : recorded["runs"]) {
        regions.push_back({run["text"].get<std::string>(), {row * rowHeight, rowHeight}});
        ++row;
    }
    paragraphIndex = 0;
    for (const auto& p : ratio == 1 ? recorded["paragraphs"] : nlohmann::json::array()) {
        regions.push_back({p["text"].get<std::string>(),
                           {paragraphTop + paragraphIndex * paragraphHeight, paragraphHeight}});
        ++paragraphIndex;
    }
    std::size_t pageDiffering = 0;
    for (const auto& [name, extent] : regions) {
        const auto [top, height] = extent;
        int inkRight = 0;
        for (int y = top; y < top + height; ++y) {
            for (int x = 0; x < chromium.width; ++x) {
                if (chromium.at(x, y) < 250 || ours.at(x, y) < 250) {
                    inkRight = std::max(inkRight, x + 1);
                }
            }
        }
        const std::size_t area = std::size_t(inkRight + 2) * height;
        const std::size_t ab = differing(ours, chromium, 0, top, inkRight + 2, top + height, 24);
        const std::size_t ba = differing(chromium, ours, 0, top, inkRight + 2, top + height, 24);
        const std::size_t worst = std::max(ab, ba);
        const double allowed = departures["rows"].value(name, 0.005);
        EXPECT_LT(double(worst), double(area) * allowed)
            << name << ": " << worst << " of " << area << " pixels differ";
        if (std::getenv("DOM_COMPOSITOR_TEXT_DUMP") != nullptr) {
            std::printf("ratio %d | %s | %.4f\n", ratio, name.c_str(), double(worst) / double(area));
        }
        pageDiffering += worst;
    }
    const std::size_t page = std::size_t(chromium.width) * chromium.height;
    EXPECT_LT(double(pageDiffering), double(page) * departures.value("page", 0.005))
        << pageDiffering << " of " << page << " pixels differ";
    std::printf("text rows against Chromium at ratio %d: %zu of %zu pixels differ\n", ratio, pageDiffering,
                page);
}

INSTANTIATE_TEST_SUITE_P(DevicePixelRatios, TextBrowserComparison, ::testing::Values(1, 2));

} // namespace
