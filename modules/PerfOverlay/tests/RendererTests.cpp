#include "ResourceTestSupport.h"
#include "RhiTestSupport.h"
#include "tovarin/perf_overlay/PerfOverlayRenderer.h"
#include "ui_web/platform_fonts/Resolver.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <memory>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <unistd.h>

namespace tovarin::perf_overlay {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kBackground = 40;

struct Rgb {
    double r, g, b;
};

// The pipeline's blend: premultiplied source over the destination, one byte per channel.
Rgb over(Rgb dst, std::uint32_t rgba) {
    const double a = double(rgba & 0xFFu) / 255.0;
    const auto channel = [&](int shift, double d) { return double((rgba >> shift) & 0xFFu) * a + d * (1.0 - a); };
    return {channel(24, dst.r), channel(16, dst.g), channel(8, dst.b)};
}

// Runs `use` on the console's monospace face at 12 pixels, loaded from the font file itself.
template <typename Use> void withConsoleFace(Use&& use) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return;
    }
    if (FT_New_Face(library, TOVARIN_TEST_FONT_DIR "/DejaVuSansMono.ttf", 0, &face) == 0) {
        FT_Set_Pixel_Sizes(face, 0, 12);
        use(face);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

// The ink of a text as the font draws it, in coverage units (255 a full texel).
double fontInk(std::string_view text) {
    double ink = 0.0;
    withConsoleFace([&](FT_Face face) {
        for (const char c : text) {
            if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER) != 0) {
                continue;
            }
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    ink += bitmap.buffer[row * bitmap.pitch + column];
                }
            }
        }
    });
    return ink;
}

// The advance of the digit zero as the text engine lays it out: hinted to whole pixels where the
// machine's font configuration hints medium or full, else the font's linear advance.
double monospaceAdvance() {
    const bool hinted = ui_web::platform_fonts::linux::LinuxResolver().hintedAdvances();
    double advance = 0.0;
    withConsoleFace([&](FT_Face face) {
        if (FT_Load_Char(face, '0', hinted ? FT_LOAD_DEFAULT : FT_LOAD_NO_HINTING) == 0) {
            advance = hinted ? double(face->glyph->advance.x) / 64.0
                             : double(face->glyph->linearHoriAdvance) / 65536.0;
        }
    });
    return advance;
}

class PerfOverlay : public rhi::test::ResourceTest {
protected:
    void SetUp() override {
        rhi::test::ResourceTest::SetUp();
        overlay_ = std::make_unique<PerfOverlayRenderer>(*device_);
        overlay_->setFontDirectory(TOVARIN_TEST_FONT_DIR);
    }
    void TearDown() override {
        overlay_.reset();
        rhi::test::ResourceTest::TearDown();
    }

    rhi::Texture target(std::uint32_t w, std::uint32_t h, rhi::PixelFormat format = rhi::PixelFormat::RGBA8_UNorm) {
        rhi::Texture texture = device_->createTexture2D({w, h}, format, 1, 0,
                                                        rhi::ImageUsage::TransferSrc | rhi::ImageUsage::TransferDst);
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, kBackground);
        for (std::size_t i = 3; i < pixels.size(); i += 4) {
            pixels[i] = 255;
        }
        rhi::test::writeTexture(*device_, texture, pixels);
        return texture;
    }
    void draw(rhi::Texture& texture, double scale = 1.0) {
        device_->execute([&](rhi::CommandBuffer& commands) { overlay_->render(commands, texture, scale, false); });
    }
    void read(const rhi::Texture& texture) {
        width_ = texture.getExtent().width;
        pixels_ = rhi::test::readTexture(*device_, texture);
    }
    void expectPixel(std::uint32_t x, std::uint32_t y, Rgb expected) const {
        const std::size_t at = (std::size_t(y) * width_ + x) * 4;
        EXPECT_NEAR(pixels_[at], expected.r, 1.01) << "red at " << x << "," << y;
        EXPECT_NEAR(pixels_[at + 1], expected.g, 1.01) << "green at " << x << "," << y;
        EXPECT_NEAR(pixels_[at + 2], expected.b, 1.01) << "blue at " << x << "," << y;
    }
    [[nodiscard]] std::uint8_t red(std::uint32_t x, std::uint32_t y) const {
        return pixels_[(std::size_t(y) * width_ + x) * 4];
    }

    std::unique_ptr<PerfOverlayRenderer> overlay_;
    std::vector<std::uint8_t> pixels_;
    std::uint32_t width_ = 0;
};

const Rgb kBack{kBackground, kBackground, kBackground};

TEST_F(PerfOverlay, HiddenOverlayDrawsNothingAndTakesNoClicks) {
    rhi::Texture texture = target(200, 100);
    texture.setContentIdentity(std::make_shared<std::uint64_t>(rhi::newContentIdentity()));
    const std::uint64_t identity = texture.getContentIdentity();
    draw(texture);
    read(texture);
    EXPECT_EQ(overlay_->drawCount(), 0u);
    EXPECT_EQ(texture.getContentIdentity(), identity) << "nothing drawn over the frame";
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
        ASSERT_EQ(pixels_[i], kBackground);
    }
    EXPECT_FALSE(overlay_->handleClick(20, 70));
    EXPECT_FALSE(overlay_->hitTest(20, 70));
}

TEST_F(PerfOverlay, StatusDotSitsInTheBottomLeftCorner) {
    overlay_->setInitialMode(PerfOverlayMode::Dot);
    overlay_->setVisible(true);
    rhi::Texture texture = target(200, 100);
    texture.setContentIdentity(std::make_shared<std::uint64_t>(rhi::newContentIdentity()));
    const std::uint64_t identity = texture.getContentIdentity();
    draw(texture);
    read(texture);
    EXPECT_NE(texture.getContentIdentity(), identity) << "drawn over the frame: it is drawn whole next";
    // The dot: 28 x 24 at (16, 100 - 40); no health judged yet, so the grey-blue of no health.
    const Rgb fill = over(kBack, 0x00000057u);
    expectPixel(15, 70, kBack);
    expectPixel(18, 63, fill);
    expectPixel(20, 60, over(fill, 0x9BB0C973u)); // top edge
    expectPixel(43, 70, over(fill, 0x9BB0C973u)); // right edge
    expectPixel(44, 70, kBack);
    expectPixel(30, 72, {0x9B, 0xB0, 0xC9});     // inner square (26..33, 68..75)
    expectPixel(25, 72, fill);
    expectPixel(30, 84, kBack);
    EXPECT_TRUE(overlay_->hitTest(16, 60));
    EXPECT_FALSE(overlay_->hitTest(44, 70));
    EXPECT_FALSE(overlay_->hitTest(20, 84));
    ASSERT_EQ(overlay_->hitRegionCount(), 1u);
    EXPECT_EQ(overlay_->hitRegion(0)->action, HitAction::ShowMini);

    // A target too small for the margins pushes the dot into the corner.
    rhi::Texture tiny = target(20, 20);
    draw(tiny);
    read(tiny);
    expectPixel(2, 2, over(kBack, 0x00000057u));
    EXPECT_TRUE(overlay_->hitTest(0, 0));

    // At scale 2 every length doubles: 56 x 48 at (32, 200 - 80), the inner square 16 wide.
    rhi::Texture large = target(200, 200);
    draw(large, 2.0);
    read(large);
    const Rgb fill2 = over(kBack, 0x00000057u);
    expectPixel(31, 130, kBack);
    expectPixel(35, 121, over(fill2, 0x9BB0C973u)); // the outline is 2 thick
    expectPixel(35, 122, fill2);
    expectPixel(52, 136, {0x9B, 0xB0, 0xC9});
    expectPixel(67, 151, {0x9B, 0xB0, 0xC9});
    expectPixel(68, 151, fill2);
    expectPixel(60, 168, kBack);
}

TEST_F(PerfOverlay, MiniPanelFrameAndButtonsFollowTheirGeometry) {
    overlay_->setVisible(true);
    rhi::Texture texture = target(400, 300);
    draw(texture);
    read(texture);
    // Panel: 272 x (16 + 96) at (16, 300 - 16 - 112).
    const Rgb panel = over(kBack, 0x00000057u);
    expectPixel(100, 200, panel);
    expectPixel(100, 172, over(panel, 0xFFFFFF1Au));
    expectPixel(15, 200, kBack);
    expectPixel(288, 200, kBack);
    EXPECT_TRUE(overlay_->hitTest(16, 172));
    EXPECT_FALSE(overlay_->hitTest(288, 200));
    EXPECT_FALSE(overlay_->hitTest(100, 284));

    // Minimize button at (224, 254), its bars 12 x 2 at (231, 261) and (231, 267).
    const Rgb button = over(panel, 0xFFFFFF14u);
    expectPixel(228, 258, button);
    expectPixel(224, 258, over(button, 0xFFFFFF3Du));
    expectPixel(236, 261, over(button, 0xFFFFFF8Au));
    expectPixel(236, 267, over(button, 0xFFFFFF8Au));
    expectPixel(236, 264, button);
    // All-metrics button at (252, 254): tinted fill and the first of its four squares at (259, 259).
    const Rgb tint = over(panel, 0x9BB0C91Fu);
    expectPixel(256, 257, tint);
    expectPixel(260, 260, {0x9B, 0xB0, 0xC9});
    expectPixel(264, 260, tint);
    expectPixel(267, 267, {0x9B, 0xB0, 0xC9});

    // Chart-window button: "16s" and 10 wide, 2 left of the minimize button.
    const double bw = 3.0 * monospaceAdvance() + 10.0;
    const double wx = 224.0 - bw - 2.0;
    const auto firstInside = std::uint32_t(std::floor(wx - 0.5) + 1.0);
    expectPixel(firstInside + 2, 256, button);
    expectPixel(firstInside, 256, over(button, 0xFFFFFF3Du));
    expectPixel(firstInside - 1, 256, panel);

    ASSERT_EQ(overlay_->hitRegionCount(), 3u);
    EXPECT_EQ(overlay_->hitRegion(0)->action, HitAction::CycleChartWindow);
    EXPECT_DOUBLE_EQ(overlay_->hitRegion(0)->x, wx);
    EXPECT_DOUBLE_EQ(overlay_->hitRegion(0)->width, bw);
    EXPECT_EQ(overlay_->hitRegion(1)->action, HitAction::ShowDot);
    EXPECT_EQ(overlay_->hitRegion(1)->x, 224.0);
    EXPECT_EQ(overlay_->hitRegion(2)->action, HitAction::ShowFull);
    EXPECT_EQ(overlay_->hitRegion(2)->y, 254.0);

    // A 200-wide target makes the panel 168 wide.
    rhi::Texture narrow = target(200, 300);
    draw(narrow);
    read(narrow);
    expectPixel(183, 200, over(panel, 0xFFFFFF1Au));
    expectPixel(184, 200, kBack);
}

TEST_F(PerfOverlay, ClicksSwitchPresentationsAndShowingResetsThem) {
    overlay_->setVisible(true);
    rhi::Texture texture = target(400, 300);
    draw(texture);
    EXPECT_TRUE(overlay_->handleClick(100, 200)); // panel background: consumed, nothing changes
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Mini);
    EXPECT_FALSE(overlay_->handleClick(300, 200));
    EXPECT_TRUE(overlay_->handleClick(250, 260)); // the minimize button's right edge: background
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Mini);
    EXPECT_TRUE(overlay_->handleClick(249.5, 260));
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Dot);
    draw(texture);
    EXPECT_TRUE(overlay_->handleClick(16, 260)); // the dot's top-left corner
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Mini);
    draw(texture);
    EXPECT_TRUE(overlay_->handleClick(252, 254));
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Full);
    // The dashboard registers its chart-window button first too.
    draw(texture);
    const std::optional<HitRegion> window = overlay_->hitRegion(0);
    ASSERT_TRUE(window && window->action == HitAction::CycleChartWindow);
    const PerfChartWindow cycle[] = {PerfChartWindow::Seconds16, PerfChartWindow::Seconds64,
                                     PerfChartWindow::Seconds4, PerfChartWindow::Seconds16};
    for (const PerfChartWindow expected : cycle) {
        EXPECT_TRUE(overlay_->handleClick(window->x, window->y));
        EXPECT_EQ(overlay_->chartWindow(), expected);
    }
    overlay_->setPointer(window->x + 1, window->y + 1, true);
    draw(texture);
    EXPECT_EQ(overlay_->tooltipTitle(), "Chart window 16s");
    // Hiding and showing again discards the manual change.
    overlay_->setVisible(false);
    EXPECT_FALSE(overlay_->handleClick(252, 254));
    overlay_->setVisible(true);
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Mini);
    EXPECT_EQ(overlay_->chartWindow(), PerfChartWindow::Seconds4);
    // Toggling does the same.
    overlay_->cycleChartWindow();
    overlay_->toggleVisible();
    EXPECT_FALSE(overlay_->visible());
    EXPECT_EQ(overlay_->chartWindow(), PerfChartWindow::Seconds16) << "kept while hidden";
    overlay_->toggleVisible();
    EXPECT_TRUE(overlay_->visible());
    EXPECT_EQ(overlay_->chartWindow(), PerfChartWindow::Seconds4);
    overlay_->cycleMode();
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Full);
    overlay_->cycleMode();
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Dot);
    overlay_->cycleMode();
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Mini);
    // Scrolling belongs to the dashboard only.
    EXPECT_FALSE(overlay_->scrollBy(10));
    overlay_->setInitialMode(PerfOverlayMode::Full);
    EXPECT_TRUE(overlay_->scrollBy(10));
    EXPECT_FALSE(overlay_->scrollable());
    // The game's system menu refuses scrolling until a frame renders without it.
    device_->execute([&](rhi::CommandBuffer& commands) { overlay_->render(commands, texture, 1.0, true); });
    EXPECT_FALSE(overlay_->scrollBy(10));
    EXPECT_FALSE(overlay_->scrollByPages(1));
    draw(texture);
    EXPECT_TRUE(overlay_->scrollByPages(1));
}

TEST_F(PerfOverlay, TooltipWaitsForTheHoverDelayAndMeasuresWithTheFont) {
    const double advance = monospaceAdvance();
    ASSERT_GT(advance, 0.0);
    overlay_->setVisible(true);
    rhi::Texture texture = target(400, 300);
    overlay_->setPointer(260, 260, true);
    draw(texture);
    EXPECT_EQ(overlay_->tooltipTitle(), "All metrics");
    const std::size_t without = overlay_->drawCount();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (overlay_->drawCount() == without && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        draw(texture);
    }
    ASSERT_GT(overlay_->drawCount(), without);
    // Every frame blends over the last; read one frame over a fresh background.
    rhi::Texture fresh = target(400, 300);
    draw(fresh);
    ASSERT_GT(overlay_->drawCount(), without);
    read(fresh);
    // The body wraps at 42 characters into four lines, the longest 42 wide: the box is
    // 42 advances + 12 wide and 5 lines + 12 high, kept 4 inside the target's right edge.
    const double boxWidth = 42.0 * advance + 12.0;
    const double left = 400.0 - boxWidth - 4.0;
    const double top = 300.0 - (5.0 * 16.0 + 12.0) - 4.0;
    const auto firstInside = std::uint32_t(std::floor(left - 0.5) + 1.0);
    const Rgb panel = over(kBack, 0x00000057u);
    const Rgb box = over(panel, 0x213249F5u);
    expectPixel(firstInside + 3, std::uint32_t(top) + 3, box);
    expectPixel(firstInside - 1, std::uint32_t(top) + 3, panel);
    expectPixel(firstInside + 3, std::uint32_t(top) - 1, panel);
    expectPixel(firstInside + 3, 294, over(kBack, 0x213249F5u)); // below the panel
    expectPixel(firstInside + 3, 295, over(over(kBack, 0x213249F5u), 0x82B7C64Du)); // its outline
    expectPixel(firstInside + 3, 296, kBack);
    // The title's glyphs are drawn in its light colour on the first text line, with the ink the
    // font gives them: each pixel's coverage comes back from the blend over the box.
    const double boxRed = box.r;
    double ink = 0.0;
    for (std::uint32_t y = std::uint32_t(top) + 2; y < std::uint32_t(top) + 6 + 14; ++y) {
        for (std::uint32_t x = firstInside + 2; x < firstInside + 6 + std::uint32_t(12 * advance); ++x) {
            ink += std::max(0.0, (double(red(x, y)) - boxRed) / ((0xB3 / 255.0) * (255.0 - boxRed))) * 255.0;
        }
    }
    const double expectedInk = fontInk("Allmetrics");
    ASSERT_GT(expectedInk, 0.0);
    EXPECT_NEAR(ink / expectedInk, 1.0, 0.06) << ink << " vs " << expectedInk;
    // Leaving the widget drops the tooltip at the next pass.
    overlay_->setPointer(100, 200, true);
    draw(texture);
    EXPECT_EQ(overlay_->tooltipTitle(), "");
    EXPECT_EQ(overlay_->drawCount(), without);
}

TEST_F(PerfOverlay, SrgbTargetsAreRefusedOncePerRunOfFailures) {
    overlay_->setVisible(true);
    rhi::Texture srgb = target(200, 200, rhi::PixelFormat::RGBA8_sRGB);
    rhi::Texture unorm = target(200, 200);
    const std::string warning = "Perf overlay disabled for this target: Perf overlay requires a UNORM presentation target";
    draw(srgb);
    draw(srgb);
    EXPECT_EQ(log_.count(spdlog::level::warn, warning), 1u);
    read(srgb);
    expectPixel(100, 150, kBack);
    draw(unorm);
    read(unorm);
    expectPixel(100, 150, over(kBack, 0x00000057u));
    draw(srgb);
    EXPECT_EQ(log_.count(spdlog::level::warn, warning), 2u);
}

TEST_F(PerfOverlay, MissingFontDirectoryIsOnlyAWarning) {
    rhi::test::TemporaryDirectory directory;
    const std::filesystem::path file = directory.path() / "fonts.ttf";
    std::ofstream(file) << "not a directory";
    overlay_->setFontDirectory(file);
    overlay_->setVisible(true);
    rhi::Texture texture = target(200, 200);
    draw(texture);
    EXPECT_EQ(log_.count(spdlog::level::warn, "Perf overlay found no font directory at '" + file.string() +
                                                  "'; the panel will draw no text."),
              1u);
    read(texture);
    expectPixel(100, 150, over(kBack, 0x00000057u));
    // Same key (1.01 rounds to 12/16 as well): no rebuild, so no second attempt; a new key
    // (1.04 gives a 17-pixel line) retries the registration.
    draw(texture);
    draw(texture, 1.01);
    EXPECT_EQ(log_.count(spdlog::level::warn, "Perf overlay found no font directory"), 1u);
    draw(texture, 1.04);
    EXPECT_EQ(log_.count(spdlog::level::warn, "Perf overlay found no font directory"), 2u);
    draw(texture, 0.0); // a non-positive scale draws at 1
    EXPECT_EQ(log_.count(spdlog::level::warn, "Perf overlay found no font directory"), 3u);
    draw(texture, -1.0);
    EXPECT_EQ(log_.count(spdlog::level::warn, "Perf overlay found no font directory"), 3u);
}

} // namespace
} // namespace tovarin::perf_overlay

namespace tovarin::perf_overlay {
namespace {

TEST_F(PerfOverlay, BgraTargetsGetTheSameColoursInTheirByteOrder) {
    overlay_->setInitialMode(PerfOverlayMode::Dot);
    overlay_->setVisible(true);
    rhi::Texture texture = target(200, 100, rhi::PixelFormat::BGRA8_UNorm);
    draw(texture);
    read(texture);
    expectPixel(30, 72, {0xC9, 0xB0, 0x9B}); // blue, green, red
    EXPECT_EQ(log_.count(spdlog::level::warn, "Perf overlay disabled"), 0u);
}

TEST_F(PerfOverlay, APanelWithoutContentWidthDrawsNothing) {
    overlay_->setVisible(true);
    rhi::Texture texture = target(52, 200); // 52 - 32 = 20 wide: no room inside the 10-pixel insets
    draw(texture);
    read(texture);
    EXPECT_EQ(overlay_->drawCount(), 0u);
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
        ASSERT_EQ(pixels_[i], kBackground) << i / 4;
    }
    EXPECT_TRUE(overlay_->hitTest(16, 100)); // the panel rectangle is still recorded
    rhi::Texture wider = target(53, 200);
    draw(wider);
    EXPECT_GT(overlay_->drawCount(), 0u);
}

// Frames whose figures feed the five strip metrics the player produces.
PerfOverlayFrameSample stripFrame(float composeMs) {
    PerfOverlayFrameSample s;
    s.frameMs = 16.0f;
    s.jsMs = 3.0f;
    s.jsSelfMs = 3.0f;
    s.composeMs = composeMs;
    s.gpuBusyMs = 4.0f;
    s.htmlMs = 1.0f;
    s.feeds = metric_bit::kFrame | metric_bit::kCompose | metric_bit::kJs | metric_bit::kGpuTiming | metric_bit::kDom;
    return s;
}

std::vector<HitRegion> regions(const PerfOverlayRenderer& overlay) {
    std::vector<HitRegion> out;
    for (std::size_t i = 0; i < overlay.hitRegionCount(); ++i) out.push_back(*overlay.hitRegion(i));
    return out;
}

TEST_F(PerfOverlay, TheMiniStripHoldsTheMeasuredCoreMetricsAndSelectsOneByClick) {
    const double a = monospaceAdvance();
    ASSERT_GT(a, 0.0);
    for (int i = 0; i < 20; ++i) overlay_->noteFrame(stripFrame(1.0f));
    overlay_->setVisible(true);
    rhi::Texture texture = target(400, 300);
    draw(texture);
    // Content from x 26 to 278; the strip row at y 254; FRAME, JS, COMPOSE, GPU and HTML have values.
    const double wx = 224.0 - (3.0 * a + 10.0) - 2.0;
    const double tw = std::min((wx - 2.0 - 26.0) / 5.0 - 2.0, 56.0);
    const std::vector<HitRegion> r = regions(*overlay_);
    ASSERT_EQ(r.size(), 8u);
    const std::uint8_t ids[] = {0, 1, 2, 4, 6};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].action, HitAction::SelectMetric) << i;
        EXPECT_EQ(r[i].argument, ids[i]) << i;
        EXPECT_NEAR(r[i].x, 26.0 + double(i) * (tw + 2.0), 1e-9) << i;
        EXPECT_EQ(r[i].y, 254.0);
        EXPECT_NEAR(r[i].width, tw, 1e-9);
        EXPECT_EQ(r[i].height, 22.0);
    }
    EXPECT_EQ(r[5].action, HitAction::CycleChartWindow);
    EXPECT_EQ(r[6].action, HitAction::ShowDot);
    EXPECT_EQ(r[7].action, HitAction::ShowFull);

    // The readout line offers the selected metric's description.
    overlay_->setPointer(30, 180, true);
    draw(texture);
    EXPECT_EQ(overlay_->tooltipTitle(), "FRAME");
    EXPECT_TRUE(overlay_->handleClick(r[2].x + 1, r[2].y + 1));
    EXPECT_EQ(overlay_->selectedMetric(), 2);
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Mini);
    overlay_->setPointer(r[2].x + 1, r[2].y + 1, true);
    rhi::Texture fresh = target(400, 300);
    draw(fresh);
    read(fresh);
    EXPECT_EQ(overlay_->tooltipTitle(), "COMPOSE");
    // The selected tile is lit and outlined; its neighbour is not.
    const Rgb panel = over(kBack, 0x00000057u);
    const Rgb lit = over(panel, 0xFFFFFF29u);
    const auto litX = std::uint32_t(std::ceil(r[2].x)) + 1;
    expectPixel(litX, 255, lit);
    expectPixel(std::uint32_t(std::ceil(r[1].x)) + 1, 255, panel);
}

TEST_F(PerfOverlay, TheMiniChartDrawsTheSelectedMetricsBarsUnderItsBudgetLines) {
    for (int i = 0; i < 20; ++i) overlay_->noteFrame(stripFrame(1.0f));
    overlay_->setVisible(true);
    rhi::Texture texture = target(400, 300);
    draw(texture);
    read(texture);
    // 16 ms frames at 60 Hz: a loaded frame chart scales to 1.2 x the bad line (34.23 ms), so
    // every bar is 16 / 41.08 of the 52-pixel chart at (26, 198), right-aligned, in the OK green.
    const double bad = 2.0 * 16.666666666666668 + 0.9;
    const double warn = 16.666666666666668 + 0.9;
    const double full = 1.2 * bad;
    EXPECT_FLOAT_EQ(overlay_->layoutSnapshot().metrics[0].chartMax, float(full));
    const double bottom = 198.0 + 52.0;
    const double barTop = bottom - 16.0 / full * 52.0;
    const Rgb panel = over(kBack, 0x00000057u);
    const Rgb bar = over(panel, 0x69DB7CD9u);
    expectPixel(277, std::uint32_t(bottom) - 2, bar);
    expectPixel(277, std::uint32_t(std::ceil(barTop)) + 1, bar);
    expectPixel(277, std::uint32_t(std::floor(barTop)) - 2, panel);
    expectPixel(30, std::uint32_t(bottom) - 2, panel); // the chart fills from the right
    // The warn and bad lines, one pixel each, across the whole chart.
    const auto line = [&](double value) { return std::uint32_t(std::floor((1.0 - value / full) * 52.0 + 198.0 + 0.5)); };
    expectPixel(60, line(warn), over(panel, 0xFFFFFF38u));
    expectPixel(60, line(bad), over(panel, 0xFFFFFF38u));
    expectPixel(60, line(bad) + 3, panel);
}

TEST_F(PerfOverlay, TheMiniReadoutLineEndsWithTheFrameRateLeftOfTheHealthWord) {
    const double a = monospaceAdvance();
    ASSERT_GT(a, 0.0);
    overlay_->setVisible(true);
    // Green ink in the readout line between two x positions.
    const auto inkBetween = [&](double from, double to) {
        int ink = 0;
        for (auto x = std::uint32_t(std::max(from, 0.0)); double(x) < to; ++x) {
            for (std::uint32_t y = 178; y < 194; ++y) {
                const std::size_t at = (std::size_t(y) * width_ + x) * 4;
                if (int(pixels_[at + 1]) - int(pixels_[at]) > 20) ++ink;
            }
        }
        return ink;
    };
    // One frame: no rate yet, so only the readout and its word.
    overlay_->noteFrame(stripFrame(1.0f));
    rhi::Texture first = target(400, 300);
    draw(first);
    read(first);
    ASSERT_FALSE(overlay_->layoutSnapshot().hasFps);
    const double readoutEnd = 26.0 + double(std::string_view("FRAME 16.0ms  p95 16.0").size()) * a;
    EXPECT_GT(inkBetween(26.0, readoutEnd), 0);
    EXPECT_EQ(inkBetween(readoutEnd + 1.0, 278.0 - 2.0 * a - 1.0), 0);
    EXPECT_GT(inkBetween(278.0 - 2.0 * a, 278.0), 0) << "OK, right-aligned";

    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(10ms);
        overlay_->noteFrame(stripFrame(1.0f));
    }
    rhi::Texture second = target(400, 300);
    draw(second);
    read(second);
    const PerfOverlaySnapshot& snapshot = overlay_->layoutSnapshot();
    ASSERT_TRUE(snapshot.hasFps);
    // "FPS n" ends 8 pixels left of the word, in the frame metric's colour.
    const double rateWidth = double(std::to_string(std::lround(snapshot.fps)).size() + 4) * a;
    const double rateX = 278.0 - 2.0 * a - 8.0 - rateWidth;
    EXPECT_GT(inkBetween(rateX, rateX + rateWidth), 0);
    EXPECT_EQ(inkBetween(readoutEnd + 1.0, rateX - 1.0), 0);
    EXPECT_EQ(inkBetween(rateX + rateWidth + 1.0, 278.0 - 2.0 * a - 1.0), 0);
}

TEST_F(PerfOverlay, TheDashboardHeaderGivesWayFromTheRightAndHintsAtScrollingAPassLate) {
    const double a = monospaceAdvance();
    ASSERT_GT(a, 0.0);
    overlay_->noteFrame(stripFrame(1.0f)); // one frame: no rate, so no header statistics
    overlay_->setInitialMode(PerfOverlayMode::Full);
    overlay_->setVisible(true);
    // Light ink on the title line between two x positions.
    const auto inkBetween = [&](double from, double to) {
        int ink = 0;
        for (auto x = std::uint32_t(from); double(x) < to; ++x) {
            for (std::uint32_t y = 24; y < 40; ++y) {
                if (pixels_[(std::size_t(y) * width_ + x) * 4] > 30) ++ink;
            }
        }
        return ink;
    };
    const double hintX = 26.0 + 11.0 * a + 12.0; // after "PERFORMANCE" and its gap
    rhi::Texture first = target(600, 200);
    draw(first);
    read(first);
    ASSERT_GT(overlay_->maximumScroll(), 0.0);
    EXPECT_GT(inkBetween(26.0, 26.0 + 11.0 * a), 0);
    EXPECT_GT(inkBetween(hintX, hintX + 11.0 * a), 0) << "click tiles";
    EXPECT_EQ(inkBetween(hintX + 11.0 * a + 1.0, hintX + 42.0 * a), 0) << "the first pass knew of no scrolling";
    overlay_->setPointer(0, 0, false); // a pointer move lays out again at once
    rhi::Texture second = target(600, 200);
    draw(second);
    read(second);
    EXPECT_GT(inkBetween(hintX + 11.0 * a + 1.0, hintX + 42.0 * a), 0) << "the longer hint";

    // Narrower, the title and hint go first, then the buttons; the grid stays.
    struct Case {
        std::uint32_t width;
        bool buttons;
    };
    for (const Case c : {Case{150, true}, Case{110, false}}) {
        rhi::Texture narrow = target(c.width, 400);
        draw(narrow);
        const std::vector<HitRegion> r = regions(*overlay_);
        ASSERT_FALSE(r.empty()) << c.width;
        EXPECT_EQ(r[0].action == HitAction::CycleChartWindow, c.buttons) << c.width;
        EXPECT_EQ(r.back().action, HitAction::SelectMetric) << c.width;
    }
}

TEST_F(PerfOverlay, TheDotAndTheAllMetricsButtonGlowWithTheWorstHealth) {
    for (int i = 0; i < 10; ++i) overlay_->noteFrame(stripFrame(30.0f)); // compose above 17.57 ms: a spike
    overlay_->setInitialMode(PerfOverlayMode::Dot);
    overlay_->setVisible(true);
    rhi::Texture texture = target(200, 100);
    draw(texture);
    read(texture);
    EXPECT_EQ(overlay_->layoutSnapshot().worstHealth, PerfHealth::Spike);
    const Rgb fill = over(kBack, 0x0000008Cu);
    expectPixel(18, 63, fill);
    expectPixel(20, 60, over(fill, 0xFF6B6BE6u));
    expectPixel(30, 72, {0xFF, 0x6B, 0x6B});

    overlay_->setInitialMode(PerfOverlayMode::Mini);
    rhi::Texture panel = target(400, 300);
    draw(panel);
    read(panel);
    // All-metrics button at (252, 254): the spike tint at alpha 71, the squares in full red.
    const Rgb back = over(kBack, 0x00000057u);
    expectPixel(256, 257, over(back, 0xFF6B6B47u));
    expectPixel(260, 260, {0xFF, 0x6B, 0x6B});
}

TEST_F(PerfOverlay, DashboardColumnsAreAtLeastOneHundredFiftyWide) {
    for (int i = 0; i < 5; ++i) overlay_->noteFrame(stripFrame(1.0f));
    overlay_->setInitialMode(PerfOverlayMode::Full);
    overlay_->setVisible(true);
    struct Case {
        std::uint32_t width;
        double tileWidth;
    };
    // The grid is the target less 62: 307 holds one column, 308 two of 150.
    for (const Case c : {Case{369, 307.0}, Case{370, 150.0}}) {
        rhi::Texture texture = target(c.width, 900);
        draw(texture);
        const std::vector<HitRegion> r = regions(*overlay_);
        ASSERT_GE(r.size(), 3u);
        EXPECT_EQ(r[0].action, HitAction::CycleChartWindow);
        EXPECT_EQ(r[1].action, HitAction::ShowMini);
        EXPECT_EQ(r[1].x, double(c.width) - 16.0 - 10.0 - 26.0);
        EXPECT_EQ(r[2].action, HitAction::SelectMetric);
        EXPECT_EQ(r[2].argument, 0) << "the FRAME category comes first";
        EXPECT_EQ(r[2].x, 26.0);
        EXPECT_EQ(r[2].y, 48.0 + 18.0) << "below the category header";
        EXPECT_DOUBLE_EQ(r[2].width, c.tileWidth);
        EXPECT_EQ(r[2].height, 16.0 + 60.0);
    }
    // Clicking a tile selects its metric and keeps the dashboard open.
    const HitRegion tile = *overlay_->hitRegion(3);
    EXPECT_TRUE(overlay_->handleClick(tile.x, tile.y));
    EXPECT_EQ(overlay_->selectedMetric(), tile.argument);
    EXPECT_EQ(overlay_->mode(), PerfOverlayMode::Full);

    // At most 32 pixels wide or tall there is no panel, so clicks pass through.
    rhi::Texture tiny = target(32, 300);
    draw(tiny);
    EXPECT_EQ(overlay_->hitRegionCount(), 0u);
    EXPECT_EQ(overlay_->drawCount(), 0u);
    EXPECT_FALSE(overlay_->handleClick(16, 100));
}

TEST_F(PerfOverlay, TheDashboardScrollsToItsLastRowAndClipsTilesToTheGrid) {
    PerfOverlayFrameSample s;
    s.frameMs = 16.0f;
    s.composeMs = 2.0f;
    s.feeds = metric_bit::kFrame | metric_bit::kCompose; // FRAME; COMPOSE, ENCODE, PRESENT; and HOST RAM
    for (int i = 0; i < 5; ++i) overlay_->noteFrame(s);
    overlay_->setInitialMode(PerfOverlayMode::Full);
    overlay_->setVisible(true);
    rhi::Texture texture = target(400, 200);
    draw(texture);
    // Grid 48..176 and two columns; three headers of 18 and four rows of 84, less one gap: 382.
    EXPECT_DOUBLE_EQ(overlay_->maximumScroll(), 382.0 - 128.0);
    EXPECT_TRUE(overlay_->scrollable());
    EXPECT_TRUE(overlay_->scrollBy(1e9));
    EXPECT_DOUBLE_EQ(overlay_->scrollOffset(), 254.0);
    draw(texture);
    EXPECT_DOUBLE_EQ(overlay_->scrollOffset(), 254.0);
    std::map<int, HitRegion> tiles;
    for (const HitRegion& r : regions(*overlay_)) {
        if (r.action == HitAction::SelectMetric) tiles[r.argument] = r;
    }
    // PRESENT's row runs from -2 to 74: only its part inside the grid answers. HOST RAM's row
    // ends exactly at the grid's bottom.
    ASSERT_TRUE(tiles.count(5) && tiles.count(26));
    EXPECT_EQ(tiles.count(0), 0u);
    EXPECT_EQ(tiles[5].y, 48.0);
    EXPECT_EQ(tiles[5].height, 26.0);
    EXPECT_EQ(tiles[26].y, 100.0);
    EXPECT_EQ(tiles[26].y + tiles[26].height, 176.0);
    EXPECT_FALSE(overlay_->handleClick(30, 47) && overlay_->selectedMetric() != 0) << "the header row selects nothing";
    overlay_->setPointer(30, 120, true);
    draw(texture);
    EXPECT_EQ(overlay_->tooltipTitle(), "HOST RAM");

    EXPECT_TRUE(overlay_->scrollBy(-1e9));
    EXPECT_EQ(overlay_->scrollOffset(), 0.0);
    EXPECT_TRUE(overlay_->scrollByPages(1));
    EXPECT_EQ(overlay_->scrollOffset(), 128.0) << "a page is the grid's height";

    // Under the system menu the mini panel stands in and the offset waits, clamped again later.
    device_->execute([&](rhi::CommandBuffer& commands) { overlay_->render(commands, texture, 1.0, true); });
    EXPECT_EQ(regions(*overlay_).back().action, HitAction::ShowFull);
    EXPECT_EQ(overlay_->scrollOffset(), 128.0);
}

TEST_F(PerfOverlay, ReadoutSnapshotsReportTheHostGaugesOfThisProcess) {
    overlay_->noteFrame(stripFrame(1.0f));
    const PerfOverlaySnapshot snapshot = overlay_->readoutSnapshot();
    ASSERT_EQ(snapshot.metrics.size(), 56u);
    EXPECT_TRUE(snapshot.metrics[0].hasValue);
    EXPECT_TRUE(snapshot.metrics[0].bars.empty()) << "a readout carries no charts";
    EXPECT_FALSE(snapshot.metrics[24].hasValue) << "the CPU needs two readings a second apart";
    EXPECT_FALSE(snapshot.metrics[27].hasValue) << "Linux publishes no allocation limit";
    EXPECT_FALSE(snapshot.metrics[27].unavailable);
    // The resident set as the kernel reports it.
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0, resident = 0;
    statm >> size >> resident;
    const double mb = double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    ASSERT_TRUE(snapshot.metrics[26].hasValue);
    EXPECT_NEAR(snapshot.metrics[26].current, mb, std::max(8.0, 0.1 * mb));
}

} // namespace
} // namespace tovarin::perf_overlay
