// Text textures without a device: scale steps and limits, stretch reuse, colour keying, stroke
// keys, the stroked lower-scale re-raster, held paragraph textures and pruning.
#include "TextTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace tovarin::dom_compositor::detail;
using text_test::dejaVu;
using text_test::FontDirectory;
using tovarin::dom_core::DisplayItem;
using tovarin::dom_core::DisplayItemKind;

// Drives the text texture cache through CompositorText and judges it by entry counts, misses,
// charged bytes and returned addresses, not by pixels. textItem and paragraphOf build the
// requests, and the fixture gives each test its own fonts and cache. Tests that need a small side
// limit attach empty device handles just to set it. Entries age only through beginFrame, so tests
// call it in a loop before they prune.
DisplayItem textItem(std::string text, double size, double width = 200.0, double height = 30.0) {
    DisplayItem item;
    item.kind = DisplayItemKind::Text;
    item.text = std::move(text);
    item.textStyle = text_test::style("DejaVu Sans", size);
    item.bounds = {10.0, 10.0, width, height};
    item.primaryColor = {0.0, 0.0, 0.0, 1.0};
    return item;
}

std::shared_ptr<tovarin::dom_core::ParagraphPaint> paragraphOf(const std::string& text,
                                                               const std::string& payload) {
    auto paint = std::make_shared<tovarin::dom_core::ParagraphPaint>();
    paint->request.text = text;
    tovarin::dom_core::ParagraphRun run;
    // One run covers the whole text; its end is a length in bytes, not in characters.
    run.end = text.size();
    run.fontFamily = "DejaVu Sans";
    run.fontSize = 16.0;
    run.lineHeight = 20.0;
    paint->request.runs.push_back(run);
    paint->request.width = 400.0;
    paint->request.wrap = true;
    paint->fragment = 0;
    paint->text = text;
    paint->payload = payload;
    return paint;
}

class TextTexturesTest : public ::testing::Test {
protected:
    // Order matters: the text state reads this directory, and the reference below points into the
    // text state. Destruction runs the other way, so the font links outlive their user.
    FontDirectory fonts{dejaVu("DejaVuSans.ttf")};
    std::unique_ptr<CompositorText> text = text_test::textWith(fonts.path());
    TextTextures& textures = text->textures();
};

TEST(TextTextureScale, LimitsByFontSizeAreaAndSide) {
    // Starts as true, so the check for false below proves that the call writes it.
    bool reduced = true;
    DisplayItem item = textItem("x", 600.0, 100.0, 100.0);
    // Font size times scale is capped at 4096, so 10 becomes about 6.83. This cap alone doesn't
    // count as reduced.
    EXPECT_DOUBLE_EQ(TextTextures::rasterScale(item, 10.0, 16384, reduced), 4096.0 / 600.0);
    EXPECT_FALSE(reduced);
    // Area: a 4000 × 1000 CSS box at scale 4 is limited to √(2^26 / (4e6 × 5)) × 0.9.
    DisplayItem wide = textItem("x", 16.0, 4000.0, 1000.0);
    // 4000 × 4 = 16000 is within the side limit, so only the area acts. The result is about 1.65.
    EXPECT_DOUBLE_EQ(TextTextures::rasterScale(wide, 4.0, 16384, reduced), std::sqrt(67108864.0 / 2e7) * 0.9);
    EXPECT_TRUE(reduced);
    // Side: with a 2048 texture limit a 1000-pixel run fits 2044 / 1000.
    DisplayItem side = textItem("x", 16.0, 1000.0, 10.0);
    // The usable side is 4 pixels less than the texture limit.
    EXPECT_DOUBLE_EQ(TextTextures::rasterScale(side, 3.0, 2048, reduced), 2.044);
    EXPECT_TRUE(reduced);
    EXPECT_DOUBLE_EQ(TextTextures::rasterScale(side, 3.0, 16384, reduced), 3.0);
    EXPECT_FALSE(reduced);
}

TEST_F(TextTexturesTest, LargerCachedStretchIsReusedNotTheReverse) {
    const DisplayItem item = textItem("Stretch", 16.0);
    CachedTextureResource& larger = textures.textResourceAtStretch(item, 1.0, 1);
    // One stretch step multiplies the scale by the fourth root of two, about 1.19.
    EXPECT_DOUBLE_EQ(larger.scale, std::exp2(0.25));
    EXPECT_EQ(textures.stats().misses, 1u);
    // Step 0 needs less detail than the cached step 1, so the same entry comes back without a new
    // miss.
    CachedTextureResource& reused = textures.textResourceAtStretch(item, 1.0, 0);
    EXPECT_EQ(&reused, &larger);
    EXPECT_EQ(textures.stats().misses, 1u);
    // A stretch above the cached one rasters again.
    (void)textures.textResourceAtStretch(item, 1.0, 2);
    EXPECT_EQ(textures.stats().misses, 2u);
}

TEST_F(TextTexturesTest, PlainGlyphsAreSharedAcrossColours) {
    DisplayItem red = textItem("Colour", 16.0);
    red.primaryColor = {1.0, 0.0, 0.0, 1.0};
    DisplayItem blue = red;
    blue.primaryColor = {0.0, 0.0, 1.0, 1.0};
    CachedTextureResource& a = textures.textResourceAtStretch(red, 1.0, 0);
    CachedTextureResource& b = textures.textResourceAtStretch(blue, 1.0, 0);
    // Same address: the fill colour doesn't split the entries of plain glyphs.
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(textures.entries(), 1u);
}

TEST_F(TextTexturesTest, StrokeWidthAndParagraphSourceMakeOtherEntries) {
    DisplayItem plain = textItem("Same", 16.0);
    DisplayItem stroked = plain;
    stroked.strokeWidth = 1.0;
    DisplayItem paragraph = plain;
    paragraph.paragraphPaint = paragraphOf("Same", "{\"text\":\"Same\"}");
    // This reference is read again after two more entries are added, so adding entries must not
    // move existing ones.
    CachedTextureResource& p = textures.textResourceAtStretch(plain, 1.0, 0);
    CachedTextureResource& s = textures.textResourceAtStretch(stroked, 1.0, 0);
    (void)textures.textResourceAtStretch(paragraph, 1.0, 0);
    EXPECT_EQ(textures.entries(), 3u);
    // The stroke grows the raster by the kernel reach on every side.
    const auto reach = static_cast<std::uint32_t>(std::ceil(1.0 + 1.0));
    EXPECT_EQ(s.resource.width, p.resource.width + 2 * reach);
    EXPECT_EQ(s.left, p.left - reach);
}

TEST_F(TextTexturesTest, LowerScaleRerasterKeepsItsStroke) {
    // The side limit lets the run in at scale 2; the stroke then pushes it past 1,024 pixels.
    textures.attachDevice(wgpu::Device(), wgpu::Queue(), 1024);
    // 500 × 2 = 1000 fits the side limit. The stroke radius is 20 × 2 = 40, which adds 41 pixels
    // on each side and makes a second raster at a lower scale necessary.
    DisplayItem item = textItem("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 16.0, 500.0, 20.0);
    item.strokeWidth = 20.0;
    CachedTextureResource& entry = textures.textResourceAtStretch(item, 2.0, 0);
    EXPECT_LE(entry.resource.width, 1024u);
    EXPECT_LE(entry.resource.height, 1024u);
    EXPECT_LT(entry.scale, 2.0);
    EXPECT_TRUE(entry.transient);
    // The radius follows the lowered scale. Keeping 40 would draw the stroke too thick once the
    // texture is stretched to size.
    EXPECT_DOUBLE_EQ(textures.lastStrokeRadius(), 20.0 * entry.scale);
    EXPECT_EQ(textures.bytes(), 0u); // short-lived entries are not charged
}

TEST_F(TextTexturesTest, ParagraphTexturesAreHeldAcrossAFontChange) {
    DisplayItem paragraph = textItem("Held text", 16.0);
    paragraph.paragraphPaint = paragraphOf("Held text", "{\"p\":1}");
    DisplayItem run = textItem("Run text", 16.0);
    text->beginFrame();
    (void)textures.textResourceAtStretch(paragraph, 1.0, 0);
    (void)textures.textResourceAtStretch(run, 1.0, 0);
    // With true, paragraph textures move to a held set instead of being dropped. The plain run is
    // lost, so the live count is 0 and the held count 1.
    text->invalidateShapedText(true);
    EXPECT_EQ(textures.entries(), 0u);
    EXPECT_EQ(textures.heldEntries(), 1u);
    ASSERT_NE(textures.heldTextResourceAtStretch(paragraph, 1.0, 0), nullptr);
    EXPECT_EQ(textures.heldTextResourceAtStretch(run, 1.0, 0), nullptr);
    // Without keeping, nothing survives the next change.
    (void)textures.textResourceAtStretch(paragraph, 1.0, 0);
    text->invalidateShapedText(false);
    EXPECT_EQ(textures.entries(), 0u);
}

TEST_F(TextTexturesTest, MissingFragmentAsksForRelayoutOncePerGeneration) {
    text_test::LogCapture log;
    DisplayItem paragraph = textItem("Gone", 16.0);
    paragraph.paragraphPaint = paragraphOf("Gone", "{\"p\":2}");
    // Read before the misses, since they advance the generation.
    const auto generation = text->shapedTextGeneration();
    EXPECT_EQ(textures.heldTextResourceAtStretch(paragraph, 1.0, 0), nullptr);
    // The second miss adds no log line and no further generation step.
    EXPECT_EQ(textures.heldTextResourceAtStretch(paragraph, 1.0, 0), nullptr);
    EXPECT_EQ(log.count("DOM paragraph fragment missing at text generation"), 1u);
    EXPECT_TRUE(text->takeTextRelayoutRequest());
    // Taking the request clears it, so one miss leads to one relayout.
    EXPECT_FALSE(text->takeTextRelayoutRequest());
    EXPECT_EQ(text->shapedTextGeneration(), generation + 1);
}

TEST_F(TextTexturesTest, PruningDropsIdleShortLivedEntries) {
    textures.attachDevice(wgpu::Device(), wgpu::Queue(), 1024);
    text->beginFrame();
    DisplayItem reduced = textItem("Reduced", 16.0, 2000.0, 20.0); // side-limited: short-lived
    DisplayItem kept = textItem("Kept", 16.0);
    (void)textures.textResourceAtStretch(reduced, 1.0, 0);
    (void)textures.textResourceAtStretch(kept, 1.0, 0);
    // Both entries sit idle equally long and memory is far below the budget. Only the side-limited
    // one, which is short-lived, goes.
    for (int i = 0; i < 3; ++i) {
        text->beginFrame();
        text->pruneTextureCaches();
    }
    EXPECT_EQ(textures.entries(), 1u);
    ASSERT_NE(textures.cachedTextResource(kept, 1.0, false), nullptr);
    // This lookup returns null on a miss instead of rastering again, so it can show that an entry
    // is gone.
    EXPECT_EQ(textures.cachedTextResource(reduced, 1.0, false), nullptr);
}

TEST_F(TextTexturesTest, BudgetPruningDropsTheOldestIdleEntries) {
    // 2,100 small runs at the 16 KiB floor each pass the 32 MiB budget.
    text->beginFrame();
    for (int i = 0; i < 1200; ++i) {
        (void)textures.textResourceAtStretch(textItem("old " + std::to_string(i), 10.0), 1.0, 0);
    }
    // Ages the first 1200 entries, while the 900 made next belong to the current frame.
    for (int i = 0; i < 3; ++i) {
        text->beginFrame();
    }
    for (int i = 0; i < 900; ++i) {
        (void)textures.textResourceAtStretch(textItem("new " + std::to_string(i), 10.0), 1.0, 0);
    }
    // 2100 × 16 KiB is about 32.8 MiB, just over the budget. Fewer runs would not start the
    // pruning.
    ASSERT_GT(textures.bytes(), TextTextures::kBudgetBytes);
    text->pruneTextureCaches();
    EXPECT_LE(textures.bytes(), TextTextures::kPrunedBytes);
    // Entries of this frame are never pruned; the idle ones went first.
    EXPECT_NE(textures.cachedTextResource(textItem("new 0", 10.0), 1.0, false), nullptr);
    // Pruning stops at 28 MiB: most of the old entries stay.
    EXPECT_GT(textures.bytes(), TextTextures::kPrunedBytes - 2 * 16384 - 64);
    // 28 MiB holds 1792 entries of 16 KiB, so the 900 new ones and roughly 890 old ones remain.
    EXPECT_GT(textures.entries(), 1700u);
}

TEST_F(TextTexturesTest, MeasurementsIdleFor601FramesArePruned) {
    const auto s = text_test::style("DejaVu Sans", 12.0);
    text->beginFrame();
    (void)text->measureText("idle", s);
    // After 600 frames the measurement is still kept; the single frame added below takes it over
    // the limit.
    for (int i = 0; i < 600; ++i) {
        text->beginFrame();
    }
    text->pruneTextureCaches();
    EXPECT_EQ(text->measuredEntries(), 1u);
    text->beginFrame();
    text->pruneTextureCaches();
    EXPECT_EQ(text->measuredEntries(), 0u);
    // The byte count must fall together with the entries, or it would drift upwards over time.
    EXPECT_EQ(text->measuredBytes(), 0u);
}

} // namespace
