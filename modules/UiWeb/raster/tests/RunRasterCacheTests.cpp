// The run raster's caches (finished rasters by key, least recently used first out, and the pending
// slot) and variable faces drawn at their normalised coordinates.
#include "TextRasterSupport.h"

#include "ui_web/glyph_raster/GlyphRaster.h"
#include "ui_web/raster_cache/RasterCache.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace ui_text_raster_test;
using ui_web::raster_cache::RasterCache;
using ui_web::raster_cache::SingleRasterKey;

namespace {

// What the two calls of the size protocol gave. bytes stays negative after a refusal, and pixels
// is filled only when bytes is positive.
struct RunResult {
    intptr_t bytes = -1;
    UiTextRaster record{};
    std::vector<std::uint8_t> pixels;
};

// Runs the whole size protocol: one call without a buffer for the size, then the same call with a
// buffer of that size. The arguments must stay identical, as they decide whether the second call
// finds the raster of the first.
RunResult rasterize(UiTextContext* c, const std::string& text, const UiTextRunStyle& style, std::uint32_t colour,
              double scale = 1.0) {
    RunResult r;
    r.bytes = ui_text_rasterize_scaled(c, text.data(), text.size(), &style, colour, &r.record, scale, nullptr, 0);
    if (r.bytes > 0) {
        r.pixels.assign(std::size_t(r.bytes), 0);
        EXPECT_EQ(ui_text_rasterize_scaled(c, text.data(), text.size(), &style, colour, &r.record, scale,
                                           r.pixels.data(), r.pixels.size()),
                  r.bytes);
    }
    return r;
}

// Builds keys that differ only in text, colour and generation, with family, size and scale fixed,
// so a hit or miss in the tests comes from those three alone. The family is static and so stays
// valid for anything that points to it.
SingleRasterKey key(const std::string& text, std::uint32_t colour = 255, std::uint64_t generation = 1) {
    static const std::string family = "DejaVu Sans";
    return SingleRasterKey::make(text, family, colour, runStyle(family, 16), 1.0, generation);
}

// A 1 by 1 record for tests that drive the cache directly. Its one variable part is whether the
// pixels depend on the text colour.
UiTextRaster record(std::uint32_t usesColour = 0) {
    UiTextRaster r{};
    r.width = r.height = 1;
    r.uses_text_colour = usesColour;
    return r;
}

} // namespace

namespace {

// The profiler's scopes as a trace of "+scope:renders" and "-scope:renders", while one context is watched.
UiTextContext* gWatched = nullptr;
std::vector<std::string> gTrace;
// Returns the scope plus one as the token, so that scope 0 does not become a null pointer;
// profileEnd takes the one off again. Scope 0 travels as 1 and is traced as "-0". A token is
// returned even while no context is watched.
void* profileBegin(uint32_t scope) {
    if (gWatched != nullptr)
        gTrace.push_back("+" + std::to_string(scope) + ":" + std::to_string(ui_text_raster_render_count(gWatched)));
    return reinterpret_cast<void*>(std::uintptr_t(scope) + 1);
}
void profileEnd(void* token) {
    if (gWatched != nullptr)
        gTrace.push_back("-" + std::to_string(reinterpret_cast<std::uintptr_t>(token) - 1) + ":" +
                         std::to_string(ui_text_raster_render_count(gWatched)));
}

} // namespace

// Scope 0 is the whole call, 1 the layout, 2 the ink bounds (no glyph drawn yet), 3 the drawing.
TEST(RunRasterProfile, ScopesOpenAroundLayoutInkBoundsAndRender) {
    // Installed before the context exists. gWatched is still null at this point, so scopes opened
    // during the setup leave no trace.
    ui_web_set_profiler(profileBegin, profileEnd);
    auto c = contextWith({kDejaVuSans});
    std::string family = "DejaVu Sans";
    auto style = runStyle(family, 20);
    const std::string text = "Scoped";
    UiTextRaster out{};
    gTrace.clear();
    gWatched = c.get();
    intptr_t n = ui_text_rasterize(c.get(), text.data(), text.size(), &style, 0x000000ff, &out, nullptr, 0);
    ASSERT_GT(n, 0);
    // Takes the first call's trace and leaves gTrace empty for the second.
    std::vector<std::string> first = std::exchange(gTrace, {});
    ASSERT_EQ(first.size(), 8u) << ::testing::PrintToString(first);
    const std::uint64_t drawn = ui_text_raster_render_count(c.get());
    ASSERT_GT(drawn, 0u);
    // The render counts show when drawing happens: still 0 when scope 3 opens, and the full total
    // when it closes. Layout and ink bounds thus draw nothing.
    EXPECT_EQ(first, (std::vector<std::string>{"+0:0", "+1:0", "-1:0", "+2:0", "-2:0", "+3:0",
                                               "-3:" + std::to_string(drawn), "-0:" + std::to_string(drawn)}));
    // The second call of the size protocol is a cache hit: only the whole-call scope opens.
    std::vector<std::uint8_t> pixels(std::size_t(n), 0);
    EXPECT_EQ(ui_text_rasterize(c.get(), text.data(), text.size(), &style, 0x000000ff, &out, pixels.data(), pixels.size()), n);
    EXPECT_EQ(gTrace, (std::vector<std::string>{"+0:" + std::to_string(drawn), "-0:" + std::to_string(drawn)}));
    // A refused call closes what it opened.
    gTrace.clear();
    // A scale of 0 is refused with -1. The two entries are one opening and one closing.
    EXPECT_EQ(ui_text_rasterize_scaled(c.get(), text.data(), text.size(), &style, 0x000000ff, &out, 0.0, nullptr, 0), -1);
    EXPECT_EQ(gTrace.size(), 2u);
    // The profiler itself stays installed after this test, so clearing the watched context is what
    // stops the trace from growing during other tests.
    gWatched = nullptr;
}

// The render count is the evidence throughout: a request answered from the cache leaves it
// unchanged, and one that draws raises it.
TEST(RunRasterCache, SecondIdenticalRequestRasterisesNothing) {
    auto c = contextWith({kDejaVuSans});
    std::string family = "DejaVu Sans";
    auto style = runStyle(family, 18);
    RunResult first = rasterize(c.get(), "Cached words", style, 0x000000ff);
    ASSERT_GT(first.bytes, 0);
    std::uint64_t drawn = ui_text_raster_render_count(c.get());
    ASSERT_GT(drawn, 0u);
    RunResult again = rasterize(c.get(), "Cached words", style, 0x000000ff);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
    EXPECT_EQ(again.pixels, first.pixels);
    // The pixels do not depend on the colour: another colour is served from the cache too.
    RunResult red = rasterize(c.get(), "Cached words", style, 0xff0000ff);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
    EXPECT_EQ(red.pixels, first.pixels);
    // Other texts in between do not push it out while fewer than 64 are kept.
    for (int i = 0; i < 20; ++i)
        rasterize(c.get(), "other " + std::to_string(i), style, 0x000000ff);
    // Read again, because the twenty other texts have raised the count themselves.
    drawn = ui_text_raster_render_count(c.get());
    rasterize(c.get(), "Cached words", style, 0x000000ff);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
    // Another scale is another raster.
    rasterize(c.get(), "Cached words", style, 0x000000ff, 2.0);
    EXPECT_GT(ui_text_raster_render_count(c.get()), drawn);
}

// The counterpart of the plain mask: when the record says that the glyph paints with the text
// colour, another colour must be drawn anew, and both rasters are then kept side by side.
TEST(RunRasterCache, TextColourGlyphsAreKeptPerColour) {
    auto c = contextWith({std::string(UI_RASTER_FIXTURES) + "/colr0.ttf"});
    std::string family = "Colr Zero";
    auto style = runStyle(family, 32);
    RunResult red = rasterize(c.get(), "E", style, 0xff0000ff);
    ASSERT_GT(red.bytes, 0);
    // The rest only makes sense for a glyph that uses the text colour, so the test is skipped when
    // the fixture has none.
    if (red.record.uses_text_colour == 0)
        GTEST_SKIP() << "the fixture's glyph does not paint with the text colour";
    std::uint64_t drawn = ui_text_raster_render_count(c.get());
    RunResult blue = rasterize(c.get(), "E", style, 0x0000ffff);
    EXPECT_GT(ui_text_raster_render_count(c.get()), drawn);
    EXPECT_NE(blue.pixels, red.pixels);
    drawn = ui_text_raster_render_count(c.get());
    // Red must still be there after blue was drawn, which shows that the second colour did not
    // replace the first.
    rasterize(c.get(), "E", style, 0xff0000ff);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
}

// Drives the cache directly. The entries carry no pixels at first, so the limit of 64 entries acts
// and not the one on bytes.
TEST(RunRasterCache, LeastRecentlyUsedGoesFirstAndCostIsBounded) {
    RasterCache cache;
    for (int i = 0; i < 64; ++i)
        cache.insert(key("t" + std::to_string(i)), record(), {});
    EXPECT_EQ(cache.size(), 64u);
    ASSERT_NE(cache.get(key("t0")), nullptr); // now the newest
    // The 65th entry pushes out one. t0 has just been read and counts as new, so the oldest is now
    // t1.
    cache.insert(key("t64"), record(), {});
    EXPECT_EQ(cache.size(), 64u);
    EXPECT_NE(cache.get(key("t0")), nullptr);
    EXPECT_EQ(cache.get(key("t1")), nullptr);

    // An equal key replaces the entry and its cost.
    RasterCache one;
    one.insert(key("a"), record(), std::vector<std::uint8_t>(100));
    one.insert(key("a"), record(), std::vector<std::uint8_t>(10));
    EXPECT_EQ(one.size(), 1u);
    // The total equals the cost of the 10-byte entry alone, so the 100 bytes of the replaced one
    // were subtracted.
    EXPECT_EQ(one.cost(), ui_web::raster_cache::entryCost(key("a"), 10));

    // Exactly the limit is kept; one byte more is not.
    auto k = key("x");
    // An entry costs more than its pixels. Taking the cost of the key with no pixels from the
    // limit leaves the largest pixel buffer that still fits.
    std::size_t fits = std::size_t(ui_web::raster_cache::kRasterCacheBytes - ui_web::raster_cache::entryCost(k, 0));
    RasterCache big;
    big.insert(k, record(), std::vector<std::uint8_t>(fits));
    EXPECT_EQ(big.size(), 1u);
    // Emptied first, so that a size of 0 afterwards can only mean that the larger entry was not
    // stored.
    big.clear();
    big.insert(k, record(), std::vector<std::uint8_t>(fits + 1));
    EXPECT_EQ(big.size(), 0u);
}

// Both entries are stored in red and asked for in blue. The plain one matches because its record
// says the colour does not matter; the tinted one matches only in its own colour.
TEST(RunRasterCache, KeysMatchOnColourOnlyWhenItMattersAndOnTheGeneration) {
    RasterCache cache;
    cache.insert(key("plain", 0xff0000ff), record(0), {});
    cache.insert(key("tinted", 0xff0000ff), record(1), {});
    EXPECT_NE(cache.get(key("plain", 0x0000ffff)), nullptr);
    EXPECT_EQ(cache.get(key("tinted", 0x0000ffff)), nullptr);
    EXPECT_NE(cache.get(key("tinted", 0xff0000ff)), nullptr);
    EXPECT_EQ(cache.get(key("plain", 255, 2)), nullptr); // a later generation misses
    EXPECT_EQ(cache.size(), 2u);                        // without evicting
}

// A raster above the byte limit is not cached, so the second call of the size protocol depends on
// the pending slot. That slot holds one raster and is emptied when it is copied out.
TEST(RunRasterCache, LargeRasterSurvivesOnlyThroughThePendingSlot) {
    auto c = contextWith({kDejaVuSans});
    std::string family = "DejaVu Sans";
    // Glyph masks this large (3000 px) stay out of the outline cache, so every drawing shows.
    auto style = runStyle(family, 750);
    std::string text = "WM";
    UiTextRaster r{};
    intptr_t n = ui_text_rasterize_scaled(c.get(), text.data(), text.size(), &style, 255, &r, 4.0, nullptr, 0);
    // A precondition of the test: a smaller raster would be served by the cache, and the pending
    // slot would go unproved.
    ASSERT_GT(n, intptr_t(ui_web::raster_cache::kRasterCacheBytes)); // above the cache's limit
    std::uint64_t drawn = ui_text_raster_render_count(c.get());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n), 0);
    // Same arguments, now with a buffer, so the pending raster is handed over without a new
    // drawing.
    EXPECT_EQ(ui_text_rasterize_scaled(c.get(), text.data(), text.size(), &style, 255, &r, 4.0, bytes.data(),
                                       bytes.size()),
              n);
    EXPECT_EQ(ui_text_raster_render_count(c.get()), drawn);
    // Taken: the next identical call draws again; so does one after another call emptied the slot.
    ui_text_rasterize_scaled(c.get(), text.data(), text.size(), &style, 255, &r, 4.0, nullptr, 0);
    EXPECT_GT(ui_text_raster_render_count(c.get()), drawn);
    drawn = ui_text_raster_render_count(c.get());
    auto small = runStyle(family, 12);
    // This unrelated call takes the pending slot from the large raster drawn just before.
    ui_text_rasterize_scaled(c.get(), "x", 1, &small, 255, &r, 1.0, nullptr, 0);
    // Read after the small text was drawn, so the increase checked below comes from the large one
    // alone.
    drawn = ui_text_raster_render_count(c.get());
    EXPECT_EQ(ui_text_rasterize_scaled(c.get(), text.data(), text.size(), &style, 255, &r, 4.0, bytes.data(),
                                       bytes.size()),
              n);
    EXPECT_GT(ui_text_raster_render_count(c.get()), drawn);
}

// Axis values in user units become normalised ones in the OpenType 2.14 format, where 16384 stands
// for 1.0. The resulting coordinates must then change what is drawn.
TEST(VariableFaces, CoordinatesAreNormalisedAndDrawn) {
    std::ifstream in(std::string(UI_RASTER_FIXTURES) + "/variable.ttf", std::ios::binary);
    std::vector<std::uint8_t> font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(font.empty());
    using ui_web::glyph_raster::AxisValue;
    const std::uint32_t wght = 0x77676874;
    struct Case {
        float value;
        std::vector<std::int16_t> expected;
    };
    // The default weight is 400 and gives no coordinates at all. 650 lies halfway to 900, (650 -
    // 400) / (900 - 400) = 0.5, hence 8192. 100 is the lower end, and 5000 is clamped to the upper
    // one.
    for (const Case& k : {Case{900, {16384}}, Case{400, {}}, Case{650, {8192}}, Case{100, {-16384}},
                          Case{5000, {16384}}}) {
        std::vector<AxisValue> values{{wght, k.value}};
        EXPECT_EQ(ui_web::glyph_raster::normalizedCoordinates(font, 0, values), k.expected) << k.value;
    }
    EXPECT_TRUE(ui_web::glyph_raster::normalizedCoordinates(font, 0, {}).empty());

    // The box at full weight is 300 units wider: 12 pixels at 40 px.
    auto width = [&](std::vector<std::int16_t> coordinates) {
        ui_web::colr_raster::ColrRasterizer colour;
        ui_web::glyph_raster::PreparedFace face(font.data(), font.size(), 0, coordinates);
        ui_web::glyph_raster::GlyphRasterRequest request;
        request.fontData = font;
        request.coordinates = coordinates;
        request.size = 40;
        request.glyphId = 1;
        auto result = ui_web::glyph_raster::rasterizeGlyphPrepared(colour, face, request);
        auto* image = std::get_if<ui_web::glyph_raster::GlyphImage>(&result);
        return image ? int(image->width) : -1;
    };
    EXPECT_EQ(width({16384}) - width({}), 12);
}

// Marks positioned by the font (an acute over a capital, raised by its anchor) are drawn above the
// base in run and paragraph rasters alike: shaping offsets are up-positive.
TEST(MarkPlacement, RaisedMarksSitAboveTheirBase) {
    auto c = contextWith({kDejaVuSans});
    std::string family = "DejaVu Sans";
    auto style = runStyle(family, 40);
    // Rows of ink above the baseline, counted up from it.
    auto inkHeight = [](const std::vector<std::uint8_t>& mask, std::uint32_t w, std::uint32_t h, double baseline) {
        int highest = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                if (mask[std::size_t(y) * w + x] > 128)
                    highest = std::max(highest, int(std::lround(baseline - y)));
        return highest;
    };
    RunResult plain = rasterize(c.get(), "X", style, 255);
    RunResult marked = rasterize(c.get(), "X\xcc\x81", style, 255);
    int base = inkHeight(plain.pixels, plain.record.width, plain.record.height, plain.record.baseline);
    int withMark = inkHeight(marked.pixels, marked.record.width, marked.record.height, marked.record.baseline);
    // A mark moved the wrong way would land on or below the letter and leave the height unchanged;
    // the margin of 4 pixels rules out mere rounding.
    EXPECT_GT(withMark, base + 4);

    Paragraph p({{"X\xcc\x81", "DejaVu Sans", 40}});
    ASSERT_EQ(p.layout(c.get()), 1u);
    auto r = p.collect(c.get(), 0, 255);
    // The raster's top row lies at the fragment's y plus origin_y, so taking both off turns the
    // paragraph's baseline into a row of the raster. Baseline 40, y 2 and origin -3 give 41.
    double baseline = p.fragments[0].baseline - p.fragments[0].y - r.header.origin_y;
    EXPECT_GT(inkHeight(r.bytes, r.header.width, r.header.height, baseline), base + 4);
}

// A run raster of a waiting face keeps its full size and is merely blank, with ready at 0, whereas
// a paragraph fragment in the same state shrinks to one pixel.
TEST(RunRasterCache, TextOfALoadingWebFaceIsHeldBack) {
    auto c = contextWith({kDejaVuSans});
    std::string snapshot = "[{\"id\":\"a\",\"scope\":-1,\"baseUrl\":\"app://g/\",\"family\":\"Game\",\"sources\":"
                           "[{\"url\":\"a.woff2\",\"tech\":0}],\"weight\":[400,400],\"stretch\":[100,100],"
                           "\"style\":0,\"oblique\":[0,0],\"unicode\":[[0,1114111]],\"display\":\"block\"}]";
    ASSERT_EQ(ui_web_font_update(c.get(), UI_WEB_FONT_SNAPSHOT, snapshot.data(), snapshot.size(), nullptr, 0), 1);
    std::string family = "Game, DejaVu Sans";
    auto style = runStyle(family, 20);
    RunResult held = rasterize(c.get(), "Waiting", style, 255);
    ASSERT_GT(held.bytes, 0);
    EXPECT_EQ(held.record.ready, 0u);
    // As many zeros as bytes: not one pixel has ink.
    EXPECT_EQ(std::count(held.pixels.begin(), held.pixels.end(), 0), held.bytes);
    ASSERT_EQ(ui_web_font_update(c.get(), UI_WEB_FONT_FAIL, "a", 1, nullptr, 0), 1);
    // The same request as before the failure. It must now draw the fallback, so the blank raster
    // may not be served again.
    RunResult shown = rasterize(c.get(), "Waiting", style, 255);
    EXPECT_EQ(shown.record.ready, 1u);
    EXPECT_NE(std::count(shown.pixels.begin(), shown.pixels.end(), 0), shown.bytes);
    // Held-back glyphs still count toward the ink bounds: both rasters have one size.
    EXPECT_EQ(held.record.width, shown.record.width);
    EXPECT_EQ(held.record.height, shown.record.height);
    EXPECT_EQ(held.record.left, shown.record.left);
    EXPECT_EQ(held.record.baseline, shown.record.baseline);
}
