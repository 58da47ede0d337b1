// The compositor's text state over real fonts: the font context, the rasterizer's records, the
// measured-text and text-raster caches, the shaped-text generation and the web-font operation.
#include "TextTestSupport.h"
#include "ui_web/ui_web.h"

#include <fstream>
#include <random>
#include <gtest/gtest.h>

namespace {

using namespace tovarin::dom_compositor;
using namespace tovarin::dom_compositor::detail;
using text_test::dejaVu;
using text_test::FontDirectory;
using text_test::style;

// Sets a process-wide environment variable for one scope and puts back the earlier state on
// destruction. The name is kept as a bare pointer, so it must outlive the object; the tests pass
// string literals.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before anything is written, because setenv and unsetenv may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        // Null means remove the variable. Any other value, an empty one included, sets it and
        // overwrites what was there.
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // An absent old_ means the variable did not exist, so it is removed again; an old value that
    // was empty is still present in old_ and is restored as empty.
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(FontContext, EnvironmentDecidesOnlyWithoutAnArgument) {
    {
        // With the variable set, a context built without an argument leaves the system fonts out,
        // while an explicit true still wins.
        ScopedEnv bundled("TOVARIN_UI_WEB_BUNDLED_ONLY", "");
        EXPECT_FALSE(FontContext().systemFonts());
        EXPECT_TRUE(FontContext(true).systemFonts());
    }
    {
        // The opposite pair: with the variable gone the default turns system fonts on, and an
        // explicit false still wins.
        ScopedEnv unset("TOVARIN_UI_WEB_BUNDLED_ONLY", nullptr);
        EXPECT_TRUE(FontContext().systemFonts());
        EXPECT_FALSE(FontContext(false).systemFonts());
    }
}

// Ownership has to pass by pointer in both kinds of move, leaving the source null so that a handle
// never has two owners.
TEST(FontContext, MovesItsHandle) {
    FontContext a(false);
    UiTextContext* handle = a.handle();
    FontContext b(std::move(a));
    EXPECT_EQ(b.handle(), handle);
    EXPECT_EQ(a.handle(), nullptr); // NOLINT(bugprone-use-after-move): the moved-from handle is null
    FontContext c(false);
    // Unlike b, c already holds a context of its own when it is assigned to, so this covers
    // replacing a live handle.
    c = std::move(b);
    EXPECT_EQ(c.handle(), handle);
}

// The vectors are compared element by element, so the order of the directories is fixed here as
// well as their names.
TEST(FontContext, EmojiDirectoriesFollowTheEnvironment) {
    {
        // XDG_DATA_HOME takes the place of only the .local/share part of HOME: with /x and /h the
        // list holds /x/fonts and still ends in /h/.fonts.
        ScopedEnv data("XDG_DATA_HOME", "/x");
        ScopedEnv home("HOME", "/h");
        const std::vector<std::filesystem::path> expected{"/usr/share/fonts", "/usr/local/share/fonts",
                                                          "/x/fonts", "/h/.fonts"};
        EXPECT_EQ(emojiFontDirectories(), expected);
    }
    {
        // Without XDG_DATA_HOME the third entry is derived from HOME instead, giving
        // /h/.local/share/fonts.
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", "/h");
        const std::vector<std::filesystem::path> expected{"/usr/share/fonts", "/usr/local/share/fonts",
                                                          "/h/.local/share/fonts", "/h/.fonts"};
        EXPECT_EQ(emojiFontDirectories(), expected);
    }
}

TEST(FontContext, RegistersFontFilesOfADirectoryTree) {
    FontDirectory fonts({dejaVu("DejaVuSans.ttf")});
    std::filesystem::create_directory(fonts.path() / "nested");
    // One file covers three demands on the scan: it must descend into subdirectories, follow
    // symbolic links and accept the extension in upper case.
    std::filesystem::create_symlink(dejaVu("DejaVuSerif.ttf"), fonts.path() / "nested" / "Serif.TTF");
    std::ofstream(fonts.path() / "notes.txt") << "not a font";
    // A matching extension is not enough to be counted, since the contents must load as a font.
    // The total below is therefore 2: DejaVuSans.ttf and the linked Serif.TTF.
    std::ofstream(fonts.path() / "broken.ttf") << "not a font either";
    FontContext context(false);
    EXPECT_EQ(context.registerFontDirectory(fonts.path()), 2u);
    // A path to a plain file and a path that does not exist both answer 0 instead of throwing.
    EXPECT_EQ(context.registerFontDirectory(fonts.path() / "notes.txt"), 0u);
    EXPECT_EQ(context.registerFontDirectory(fonts.path() / "missing"), 0u);
    // System fonts are off, so this family can only come from the nested link; success here shows
    // that the file was really registered and not merely counted.
    EXPECT_TRUE(context.setGenericFontFamily(GenericFontFamily::Serif, "DejaVu Serif"));
    EXPECT_FALSE(context.setGenericFontFamily(GenericFontFamily::Serif, "Not A Family"));
    // Without system fonts no emoji search runs.
    EXPECT_EQ(context.registerEmojiFallbackFont(), 0u);
}

TEST(FontContext, DirectoryOfBrokenFontsRegistersNothing) {
    FontDirectory fonts({});
    std::ofstream(fonts.path() / "a.ttf") << "junk";
    // System fonts are on, yet the answer below stays 0: the count covers faces found in the given
    // directory, not those the context already has.
    FontContext context(true);
    EXPECT_EQ(context.registerFontDirectory(fonts.path()), 0u);
}

TEST(TextRasterizer, BuildsTheLibraryStyleRecord) {
    tovarin::dom_core::TextRunStyle s = style("DejaVu Sans", 20.0);
    // An optical size of 0 means that it follows the font size, so the record carries 20. A
    // non-zero value passes through unchanged, as 12 does below beside the same font size.
    s.opticalSize = 0.0;
    EXPECT_EQ(uiTextStyle(s).optical_size, 20.0);
    s.opticalSize = 12.0;
    EXPECT_EQ(uiTextStyle(s).optical_size, 12.0);
    s.lineHeightNormal = true;
    EXPECT_EQ(uiTextStyle(s).line_height_normal, 1u);
    EXPECT_EQ(uiTextStyle(s).family_len, s.fontFamily.size());
}

// Each test gets a fresh fixture, so the miss counters and entry counts start from zero. The
// directory is declared before the text because members are initialised in order and the text
// reads its path; on destruction the text goes first.
class CompositorTextTest : public ::testing::Test {
protected:
    FontDirectory fonts{dejaVu("DejaVuSans.ttf"), dejaVu("DejaVuSans-Bold.ttf")};
    std::unique_ptr<CompositorText> text = text_test::textWith(fonts.path());
};

TEST_F(CompositorTextTest, MeasuresWithTheStylesLineHeightAsFloor) {
    // The third argument is the line height. At a font size of 16 the face needs less than 40, so
    // the style's value decides the result.
    const auto small = text->rasterizer().measure("Hello", style("DejaVu Sans", 16.0, 40.0));
    EXPECT_GE(small.lineHeight, 40.0);
    EXPECT_GT(small.width, 20.0);
    EXPECT_GT(small.ascent, 0.0);
    // The byte 0xff can never occur in UTF-8; measuring such text throws instead of replacing the
    // byte.
    EXPECT_THROW((void)text->rasterizer().measure("\xff", style("DejaVu Sans", 16.0)), std::runtime_error);
}

TEST_F(CompositorTextTest, RastersCarryBothPlanesOfTheRecord) {
    const auto s = style("DejaVu Sans", 16.0);
    const RasterizedText empty = text->rasterizer().rasterize("", s, 1.0, 255);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.left, -1.0);
    EXPECT_EQ(empty.top, -1.0);
    const RasterizedText run = text->rasterizer().rasterize("Hg", s, 2.0, 255);
    ASSERT_GT(run.width, 0u);
    // Coverage is one byte a pixel with no row padding. The colour plane stays empty for glyphs
    // that are plain outlines, which is how callers tell the two kinds apart.
    EXPECT_EQ(run.coverage.size(), std::size_t(run.width) * run.height);
    EXPECT_TRUE(run.color.empty());
    EXPECT_TRUE(run.complete);
    // Counting fully covered pixels catches a raster that has the right size but holds only faint
    // edges or nothing.
    EXPECT_GT(std::count_if(run.coverage.begin(), run.coverage.end(), [](auto c) { return c == 255; }), 20);
    // A run's raster is placed by its baseline, which the item drawing it gives.
    EXPECT_DOUBLE_EQ(run.top, -run.baseline);
    // A font size of 600 at scale 10 asks for 6000 device pixels per em; that is refused with an
    // exception, not clamped to a smaller size.
    EXPECT_THROW((void)text->rasterizer().rasterize("x", style("DejaVu Sans", 600.0), 10.0, 255),
                 std::runtime_error);
}

TEST_F(CompositorTextTest, MeasuresOncePerTextAndStyle) {
    const auto s = style("DejaVu Sans", 16.0);
    const auto first = text->measureText("Score", s);
    const auto second = text->measureText("Score", s);
    // The second ask is answered from the cache with an equal value, so there is one miss for the
    // two calls.
    EXPECT_EQ(first, second);
    EXPECT_EQ(text->measureMisses(), 1u);
    // Only lineHeightNormal differs from s. The second miss shows that the flag is part of the
    // key; if it were left out, the metrics of s would be returned for this style.
    auto normal = s;
    normal.lineHeightNormal = true;
    (void)text->measureText("Score", normal);
    EXPECT_EQ(text->measureMisses(), 2u);
}

TEST_F(CompositorTextTest, MeasuredTextCacheBoundsKeyBytes) {
    const std::string long65000(65000, 'a');
    // The key's size is the text's bytes plus the family's. Here 65000 + 600 = 65600 is above
    // 65536, so the measurement is answered but not kept.
    auto s = style(std::string(600, 'f'), 10.0);
    (void)text->measureText(long65000, s);
    EXPECT_EQ(text->measuredEntries(), 0u);
    // 65000 + 536 = 65536 lands exactly on the bound and is kept, so the limit is inclusive.
    s.fontFamily = std::string(536, 'f');
    (void)text->measureText(long65000, s);
    EXPECT_EQ(text->measuredEntries(), 1u);
    EXPECT_EQ(text->measuredBytes(), 65536u);
}

TEST_F(CompositorTextTest, MeasuredTextEvictsTheLeastRecentFrame) {
    const auto s = style("DejaVu Sans", 12.0);
    // Two frames are needed to give the entries different ages: "oldest" belongs to the first, all
    // the others to the second.
    text->beginFrame();
    (void)text->measureText("oldest", s);
    text->beginFrame();
    // 511 texts and "oldest" make 512 entries, which fills the cache without evicting anything.
    for (int i = 0; i < 511; ++i) {
        (void)text->measureText("t" + std::to_string(i), s);
    }
    ASSERT_EQ(text->measuredEntries(), 512u);
    (void)text->measureText("newest", s);
    // The count stays at 512 because "newest" took the place of one entry; the two asks below find
    // out which one.
    EXPECT_EQ(text->measuredEntries(), 512u);
    // "t0" is asked first because a hit changes nothing, whereas asking for "oldest" is a miss
    // that inserts it again and pushes another entry out.
    const auto misses = text->measureMisses();
    (void)text->measureText("t0", s);
    EXPECT_EQ(text->measureMisses(), misses);
    (void)text->measureText("oldest", s);
    EXPECT_EQ(text->measureMisses(), misses + 1);
}

TEST_F(CompositorTextTest, TextRasterCacheIgnoresColourOfPlainGlyphs) {
    const auto s = style("DejaVu Sans", 16.0);
    const auto empty = text->rasterizeText("", s, 0xff0000ff);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(text->rasterEntries(), 0u);
    const auto red = text->rasterizeText("Lives 3", s, 0xff0000ff);
    const auto blue = text->rasterizeText("Lives 3", s, 0x0000ffff);
    // The colour stays out of the key for plain glyphs, so the second call reuses the first raster
    // and the two results are equal as a whole.
    EXPECT_EQ(text->rasterMisses(), 1u);
    EXPECT_EQ(red, blue);
    EXPECT_GT(red.width, 0u);
    EXPECT_EQ(red.originY, red.originY);
    // The metrics stored with a raster have to match a separate measurement, so that layout and
    // drawing agree on the advance.
    EXPECT_EQ(red.metrics, text->measureText("Lives 3", s));
}

TEST_F(CompositorTextTest, TextRasterCacheHoldsAtMost128Entries) {
    const auto s = style("DejaVu Sans", 10.0);
    // No frame is begun in this test, so recency here is decided by the order of the calls. After
    // the loop n0 is the least recent of 128 entries; using it again passes that place to n1,
    // which "fresh" then evicts.
    for (int i = 0; i < 128; ++i) {
        (void)text->rasterizeText("n" + std::to_string(i), s, 255);
    }
    EXPECT_EQ(text->rasterEntries(), 128u);
    (void)text->rasterizeText("n0", s, 255); // the most recent use now
    (void)text->rasterizeText("fresh", s, 255);
    EXPECT_EQ(text->rasterEntries(), 128u);
    const auto misses = text->rasterMisses();
    (void)text->rasterizeText("n0", s, 255);
    EXPECT_EQ(text->rasterMisses(), misses);
    (void)text->rasterizeText("n1", s, 255); // the one evicted
    EXPECT_EQ(text->rasterMisses(), misses + 1);
}

TEST_F(CompositorTextTest, OversizedRasterIsReturnedButNotCached) {
    auto s = style("DejaVu Sans", 400.0, 500.0);
    const auto big = text->rasterizeText(std::string(50, 'W'), s, 255);
    // The size is asserted first so that the missing entry below can be put down to it. The 50
    // wide letters at size 400 cover more than 8388608 pixels, and the caller still gets the
    // raster.
    ASSERT_GT(std::uint64_t(big.width) * big.height, 8388608u);
    EXPECT_EQ(text->rasterEntries(), 0u);
}

TEST(CompositorText, RasterNeedsRegisteredFonts) {
    // False leaves the system fonts out and nothing is registered, so there is no face to draw
    // with.
    CompositorText text(false);
    try {
        (void)text.rasterizeText("x", style("DejaVu Sans", 12.0), 255);
        // Reached only if nothing was thrown. FAIL returns from the test without throwing, so the
        // handler below does not catch it.
        FAIL();
    } catch (const std::runtime_error& error) {
        // The message is compared in full, so rewording it in the compositor breaks this test.
        EXPECT_STREQ(error.what(), "DOM text rasterization needs a compositor with registered fonts");
    }
}

// A canvas measure (mode 2) comes back with the advance and the ink box and no pieces; the figures
// are Chromium's measureText of the run (modules/DomCore/tests/Canvas2d/record/text-cases.js).
TEST_F(CompositorTextTest, CanvasMeasuresGiveTheInkBox) {
    tovarin::dom_core::CanvasTextRasterRequest request;
    request.text = "Hello, world";
    request.style = style("DejaVu Sans", 20.0);
    request.mode = 2;
    const auto result = text->rasterizeCanvasText(request);
    ASSERT_TRUE(result.available);
    EXPECT_TRUE(result.glyphs.empty());
    EXPECT_NEAR(result.run.metrics.width, 118.477, 0.01);
    // The ink figures are edges relative to the text's origin, with y growing downwards: left 1,
    // top 15 above the baseline, right 116.781 and bottom 2 below it, where the comma reaches. The
    // last two are not a width and height.
    EXPECT_NEAR(result.ink[0], 1, 0.01);
    EXPECT_NEAR(result.ink[1], -15, 0.01);
    EXPECT_NEAR(result.ink[2], 116.781, 0.01);
    EXPECT_NEAR(result.ink[3], 2, 0.01);
}

TEST_F(CompositorTextTest, FontChangesInvalidateShapedText) {
    const auto s = style("DejaVu Sans", 14.0);
    (void)text->rasterizeText("cached", s, 255);
    const auto generation = text->shapedTextGeneration();
    // Asking twice without a change in between must not advance the number, or everything kept
    // under it would be dropped at each ask.
    EXPECT_EQ(text->shapedTextGeneration(), generation);
    // A change behind the compositor's back (a face registered on the context) is seen on the next call.
    const std::string serif = dejaVu("DejaVuSerif.ttf");
    // This goes to the library directly, so CompositorText is not told and has to notice the
    // change by itself.
    ASSERT_GT(ui_text_register_font_file(text->fonts().handle(), serif.data(), serif.size()), 0);
    // This call is the one that notices the new face and empties both caches, which is why the
    // entry counts are read after it and not before.
    EXPECT_GT(text->shapedTextGeneration(), generation);
    EXPECT_EQ(text->rasterEntries(), 0u);
    EXPECT_EQ(text->measuredEntries(), 0u);
}

TEST_F(CompositorTextTest, RegisteringAndGenericFamiliesCountAndInvalidate) {
    EXPECT_EQ(text->registeredFontCount(), 2u);
    FontDirectory more(
        {dejaVu("DejaVuSansMono.ttf"), dejaVu("DejaVuSerif.ttf"), dejaVu("DejaVuSans-Oblique.ttf")});
    FontDirectory none({});
    const auto generation = text->shapedTextGeneration();
    EXPECT_EQ(text->registerFontDirectory(none.path()), 0u);
    // A registration that finds no font still advances the generation by one.
    EXPECT_EQ(text->shapedTextGeneration(), generation + 1);
    EXPECT_EQ(text->registerFontDirectory(more.path()), 3u);
    EXPECT_EQ(text->registeredFontCount(), 5u);
    text->setConsoleGenericFontFamilies();
    // Registering the empty directory, registering three faces and setting the generic families
    // add up to 3 steps. The number counts changes, not faces.
    EXPECT_EQ(text->shapedTextGeneration(), generation + 3);
    // monospace now names DejaVu Sans Mono: every character has the same advance.
    const auto narrow = text->measureText("iiii", style("monospace", 20.0));
    const auto wide = text->measureText("WWWW", style("monospace", 20.0));
    // In a proportional face four i's are far narrower than four W's, so equal widths show that
    // the generic name resolved to the monospaced family.
    EXPECT_DOUBLE_EQ(narrow.width, wide.width);
}

TEST_F(CompositorTextTest, WebFontOperationAnswersInText) {
    EXPECT_EQ(text->webFontOperation(4, "", {}), "[]");
    EXPECT_EQ(text->webFontOperation(7, "", {}), "0");
    const auto generation = text->shapedTextGeneration();
    // Input that is refused answers "0" as text and must leave the generation alone; otherwise a
    // bad request would throw away all shaped text.
    EXPECT_EQ(text->webFontOperation(6, "not json", {}), "0");
    EXPECT_EQ(text->shapedTextGeneration(), generation);
    EXPECT_EQ(text->webFontOperation(2, "missing-face", {}), "0");
}

} // namespace

namespace {

// A paragraph whose two words fall on separate lines, with the paint pointing at the second. The
// layout test and the fragment raster test both use it.
std::shared_ptr<tovarin::dom_core::ParagraphPaint> twoLinePaint() {
    auto paint = std::make_shared<tovarin::dom_core::ParagraphPaint>();
    paint->request.text = "first second";
    tovarin::dom_core::ParagraphRun run;
    // Run offsets are byte positions with the end exclusive, so this one run covers all 12 bytes
    // of the text.
    run.end = paint->request.text.size();
    run.fontFamily = "DejaVu Sans";
    run.fontSize = 16.0;
    run.lineHeight = 30.0;
    paint->request.runs.push_back(run);
    paint->request.width = 60.0; // one word a line
    paint->request.wrap = true;
    // Fragments count from zero: 0 is "first" and 1 is "second", in agreement with the text stored
    // below.
    paint->fragment = 1;
    paint->text = "second";
    paint->payload = "{}";
    return paint;
}

TEST_F(CompositorTextTest, ParagraphLayoutWrapsAndReportsFragments) {
    const auto layout = text->layoutParagraph(twoLinePaint()->request);
    // The assertion stops the test before fragments[1] is read from a layout that did not wrap.
    ASSERT_EQ(layout.fragments.size(), 2u);
    EXPECT_EQ(layout.fragments[1].line, 1u);
    EXPECT_GT(layout.fragments[1].y, layout.fragments[0].y);
    EXPECT_GT(layout.height, 30.0);
}

// Paragraphs shaped ahead on threads whose contexts are made as the font context is (the
// directory's regular and bold faces registered) answer as the font context lays them out, and
// those the asked width breaks are laid out by it.
TEST_F(CompositorTextTest, ParagraphsShapedAheadAnswerAsTheFontContextLaysThemOut) {
    // Each paragraph is built twice, as a request to ask with and as a packed record to prepare
    // from. Both must describe the same text and runs, or the work done ahead would not fit the
    // later asks.
    auto batch = std::make_shared<tovarin::dom_core::ParagraphBatch>();
    batch->families = {"DejaVu Sans"};
    std::vector<tovarin::dom_core::ParagraphRequest> requests;
    // Every third row gets a longer text and the weights alternate between 400 and 700, so both
    // registered faces and both short and long rows take part.
    for (int i = 0; i < 300; ++i) {
        tovarin::dom_core::ParagraphRequest request;
        request.text = "Row " + std::to_string(i) + (i % 3 == 0 ? " with a few more words" : "");
        request.wrap = true;
        request.widthKind = 2;
        request.direction = 1;
        const double weight = i % 2 == 0 ? 400.0 : 700.0;
        // Each paragraph has two runs: an empty one at the start with id 1, then one over the
        // whole text with id 0.
        for (const auto& [start, end] :
             {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {0, request.text.size()}}) {
            tovarin::dom_core::ParagraphRun run;
            run.start = start;
            run.end = end;
            run.id = start == end ? 1 : 0;
            run.fontFamily = "DejaVu Sans";
            run.fontSize = 16.0;
            run.opticalSize = 16.0;
            run.fontWeight = weight;
            run.lineHeight = 20.0;
            run.tabSizeKind = 1;
            request.runs.push_back(run);
        }
        // The paragraph's record as the script writes it.
        namespace record = tovarin::dom_core::paragraph_record;
        // The record's start is taken before the vector grows. The new slots are filled with
        // zeros, so a field not written below reads as 0.
        const std::size_t at = batch->numbers.size();
        batch->numbers.resize(at + record::HeadValues + request.runs.size() * record::RunValues);
        // The pointer is taken after the resize, which may move the storage, and it holds only
        // until the next row resizes again.
        double* head = batch->numbers.data() + at;
        head[record::TextBytes] = double(request.text.size());
        head[record::RunCount] = double(request.runs.size());
        head[record::WidthKind] = 2;
        head[record::Wrap] = 1;
        head[record::Direction] = 1;
        for (std::size_t r = 0; r < request.runs.size(); ++r) {
            const auto& run = request.runs[r];
            double* values = head + record::HeadValues + r * record::RunValues;
            values[record::RunStart] = double(run.start);
            values[record::RunEnd] = double(run.end);
            values[record::RunId] = double(run.id);
            values[record::FontSize] = 16;
            values[record::OpticalSize] = 16;
            values[record::FontWeight] = weight;
            values[record::LineHeight] = 20;
            // The request leaves stretch and tab size at its defaults, but the record has only
            // zeros to fall back on, so both are written out.
            values[record::FontStretch] = 100;
            values[record::TabSize] = 8;
        }
        // A record holds the start and count of its numbers, then the start and byte length of its
        // text. It must be added before the text is appended: row 0 has 27 bytes, so row 1 starts
        // at 27 with a length of 5.
        batch->records.push_back({at, batch->numbers.size() - at, batch->texts.size(), request.text.size()});
        batch->texts += request.text;
        requests.push_back(std::move(request));
    }
    text->prepareParagraphs(batch);
    // The shaping runs on other threads; settling first keeps the number of paragraphs served from
    // depending on timing.
    text->settleParagraphsForTesting();
    for (const auto& request : requests) {
        // At 1000 each row fits on one line, while at 50 the longer rows have to wrap, so both
        // ways of answering are compared.
        for (const double width : {1000.0, 50.0}) {
            auto at = request;
            at.widthKind = 0;
            at.width = width;
            const auto answered = text->layoutParagraph(at);
            // The rasterizer is asked directly for the reference layout. The figures are compared
            // for exact equality, because text must not shift depending on which path answered.
            const auto own = text->rasterizer().layoutParagraph(at);
            ASSERT_EQ(answered.fragments.size(), own.fragments.size()) << request.text;
            EXPECT_EQ(answered.width, own.width) << request.text;
            EXPECT_EQ(answered.height, own.height) << request.text;
            EXPECT_EQ(answered.maxContent, own.maxContent) << request.text;
            for (std::size_t f = 0; f < own.fragments.size(); ++f) {
                EXPECT_EQ(answered.fragments[f].x, own.fragments[f].x) << request.text;
                EXPECT_EQ(answered.fragments[f].width, own.fragments[f].width) << request.text;
                EXPECT_EQ(answered.fragments[f].baseline, own.fragments[f].baseline) << request.text;
                EXPECT_EQ(answered.fragments[f].line, own.fragments[f].line) << request.text;
            }
        }
    }
    // There are 600 asks, 300 of them wide. Without this check the comparisons would also pass if
    // the font context had laid out every paragraph itself.
    EXPECT_GE(text->paragraphsServedForTesting(), 300u) << "every paragraph at the wide width";
}

TEST_F(CompositorTextTest, CanvasTextIsRasterisedIntoGlyphPieces) {
    tovarin::dom_core::CanvasTextRasterRequest request;
    request.text = "Hi";
    request.style = style("DejaVu Sans", 20.0);
    request.x = 10.0;
    request.y = 30.0;
    const auto result = text->rasterizer().rasterizeCanvas(request);
    ASSERT_TRUE(result.available);
    ASSERT_EQ(result.glyphs.size(), 2u);
    EXPECT_GE(result.glyphs[0].x, 10);
    // "Hi" has no descender, so the bottom edge of its raster lies on the requested baseline at y
    // = 30, give or take a pixel of rounding.
    EXPECT_NEAR(result.originY + double(result.run.height), 30.0, 1.0);
    EXPECT_GT(result.run.metrics.width, 0.0);
    request.mode = 7; // refused by the library: unavailable
    EXPECT_FALSE(text->rasterizer().rasterizeCanvas(request).available);
}

TEST_F(CompositorTextTest, CanvasTextOfAnySizeArrivesWithEveryGlyphPiece) {
    // A short line, and one whose pieces outgrow the buffer the first ask writes into.
    struct Case {
        const char* text;
        double size;
        std::size_t pieces;
        std::size_t leastBytes;
    };
    // The last figure is the least total of coverage bytes: 262145 is one more than 256 × 1024, so
    // the second case checks that its answer really is that large.
    for (const Case& c : {Case{"Hi", 20.0, 2, 1}, Case{"ABCDEFGHIJKLMNOPQRST", 220.0, 20, 262145}}) {
        SCOPED_TRACE(c.text);
        tovarin::dom_core::CanvasTextRasterRequest request;
        request.text = c.text;
        request.style = style("DejaVu Sans", c.size);
        request.x = 10.0;
        request.y = c.size + 10.0;
        for (int round = 0; round < 2; ++round) { // made, then found again
            const auto result = text->rasterizer().rasterizeCanvas(request);
            ASSERT_TRUE(result.available);
            ASSERT_EQ(result.pieces().size(), c.pieces);
            std::size_t bytes = 0;
            for (const auto& glyph : result.pieces()) {
                // Each piece's coverage lies in the packed answer and has fully covered pixels.
                const std::size_t area = std::size_t(glyph.raster.width) * glyph.raster.height;
                // The bounds are asserted before the iterators are formed, since a wrong offset
                // would otherwise make the count read past the packed bytes.
                ASSERT_LE(glyph.coverageOffset + area, result.pieceBytes().size());
                const auto begin = result.pieceBytes().begin() + std::ptrdiff_t(glyph.coverageOffset);
                EXPECT_GT(std::count(begin, begin + std::ptrdiff_t(area), std::uint8_t(255)), 0);
                bytes += area;
            }
            EXPECT_GE(bytes, c.leastBytes);
        }
    }
}

// The planes of a piece, for comparing answers whose buffers order or head them differently.
std::vector<std::uint8_t> piecePlanes(const tovarin::dom_core::CanvasTextRasterResult& result,
                                      const tovarin::dom_core::CanvasTextGlyph& glyph) {
    // Only the planes are copied, because the offsets themselves may differ between equal answers.
    // A piece of 10 × 12 pixels gives 120 coverage bytes and, if it has colour, 480 more after
    // them.
    const std::size_t area = std::size_t(glyph.raster.width) * glyph.raster.height;
    const auto& packed = result.pieceBytes();
    std::vector<std::uint8_t> planes(packed.begin() + std::ptrdiff_t(glyph.coverageOffset),
                                     packed.begin() + std::ptrdiff_t(glyph.coverageOffset + area));
    // A colour offset of 0 stands for a piece without a colour plane.
    if (glyph.colorOffset != 0) {
        planes.insert(planes.end(), packed.begin() + std::ptrdiff_t(glyph.colorOffset),
                      packed.begin() + std::ptrdiff_t(glyph.colorOffset + area * 4));
    }
    return planes;
}

TEST_F(CompositorTextTest, TextDrawnAgainSharesPiecesThatLandAsFreshOnes) {
    // Seeded draws of a few texts, sizes and modes at whole and quarter-pixel places over a small
    // canvas (some cut by its edges): a warm rasterizer's answer, shared once kept, against one
    // made by a rasterizer that never saw the text, piece by piece.
    const char* texts[] = {"Score: 100037 lives 3", "Hi", "\u041e\u0447\u043a\u0438: 42", "AV Wa fi"};
    // The fixed seed makes the draws repeat from run to run. Adding or reordering a pick changes
    // all later draws, and with them the two totals checked at the end.
    std::mt19937 random(20270103);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::size_t shared = 0, moved = 0;
    for (int round = 0; round < 160; ++round) {
        tovarin::dom_core::CanvasTextRasterRequest request;
        request.text = texts[pick(4)];
        request.style = style("DejaVu Sans", pick(2) == 0 ? 20.0 : 13.0);
        request.mode = std::uint32_t(pick(2));
        request.lineWidth = 1.5;
        // x runs from -40 to 199.25 and y from -20 to 239 against the 320 × 240 rectangle below,
        // so some texts cross its edges.
        request.x = double(pick(240) - 40) + 0.25 * pick(2);
        request.y = double(pick(260) - 20);
        request.shadow = {0.0, 0.0, 320.0, 240.0};
        SCOPED_TRACE(testing::Message() << "round " << round << " " << request.text << " at " << request.x
                                        << ", " << request.y << " mode " << request.mode);
        // Each draw three times over, so its answer is kept and then shared.
        tovarin::dom_core::CanvasTextRasterResult warm;
        for (int again = 0; again < 3; ++again) {
            warm = text->rasterizer().rasterizeCanvas(request);
        }
        shared += warm.shared ? 1 : 0;
        // A shared answer with a non-zero shift was first read at another position and is reused
        // here by moving it.
        moved += warm.shared && (warm.shiftX != 0 || warm.shiftY != 0) ? 1 : 0;
        // A new CompositorText in every round has nothing kept, so its answer shows what drawing
        // from scratch gives.
        const auto fresh = text_test::textWith(fonts.path())->rasterizer().rasterizeCanvas(request);
        ASSERT_EQ(warm.available, fresh.available);
        // The shared answer is turned into pieces of its own first, so that warm.glyphs can be
        // compared with the fresh pieces at their final places.
        ownCanvasTextPieces(warm);
        EXPECT_EQ(warm.run.width, fresh.run.width);
        EXPECT_EQ(warm.run.height, fresh.run.height);
        EXPECT_EQ(warm.run.metrics, fresh.run.metrics);
        EXPECT_EQ(warm.originX, fresh.originX);
        EXPECT_EQ(warm.originY, fresh.originY);
        EXPECT_EQ(warm.hasColor, fresh.hasColor);
        ASSERT_EQ(warm.glyphs.size(), fresh.glyphs.size());
        for (std::size_t i = 0; i < fresh.glyphs.size(); ++i) {
            EXPECT_EQ(warm.glyphs[i].x, fresh.glyphs[i].x) << "piece " << i;
            EXPECT_EQ(warm.glyphs[i].y, fresh.glyphs[i].y) << "piece " << i;
            EXPECT_EQ(warm.glyphs[i].raster.width, fresh.glyphs[i].raster.width) << "piece " << i;
            EXPECT_EQ(warm.glyphs[i].raster.height, fresh.glyphs[i].raster.height) << "piece " << i;
            EXPECT_EQ(piecePlanes(warm, warm.glyphs[i]), piecePlanes(fresh, fresh.glyphs[i]))
                << "piece " << i;
        }
    }
    // These floors guard the test itself: if the 160 rounds stopped sharing or moving answers, the
    // comparisons above would pass without testing either.
    EXPECT_GE(shared, 100u) << "most draws came from a shared answer";
    EXPECT_GE(moved, 40u) << "many came from one first read at another place";
}

TEST_F(CompositorTextTest, ParagraphFragmentRasterIsPlacedByItsBaseline) {
    auto paint = twoLinePaint();
    const RasterizedText raster = text->rasterizer().rasterizeParagraph(*paint, 2.0, 255, false);
    ASSERT_GT(raster.width, 0u);
    const auto layout = text->layoutParagraph(paint->request);
    const auto& fragment = layout.fragments[1];
    // "second" has no descender: its last inked row, counted from the fragment's top, sits on the
    // fragment's baseline.
    std::uint32_t lastInk = 0;
    // Rows are scanned from the top, so the last assignment leaves the lowest inked row. The
    // threshold of 128 skips faint antialiased edges that could spill below the baseline.
    for (std::uint32_t y = 0; y < raster.height; ++y)
        for (std::uint32_t x = 0; x < raster.width; ++x)
            if (raster.coverage[std::size_t(y) * raster.width + x] > 128)
                lastInk = y;
    // Adding 1 turns the row's index into its bottom edge. The layout is in unscaled units and the
    // raster was made at scale 2, hence the factor.
    EXPECT_NEAR(raster.top + lastInk + 1, (fragment.baseline - fragment.y) * 2.0, 1.0);
    // A fragment the layout no longer has is stale unless the fallback is allowed.
    paint->fragment = 7;
    try {
        (void)text->rasterizer().rasterizeParagraph(*paint, 1.0, 255, false);
        FAIL();
    } catch (const StaleParagraphFragment& error) {
        // A separate exception type lets a caller tell a stale fragment from other failures.
        EXPECT_STREQ(error.what(), "DOM paragraph fragment is stale");
    }
    // With the fallback allowed, the same missing fragment 7 still yields a raster with ink width
    // instead of throwing.
    EXPECT_GT(text->rasterizer().rasterizeParagraph(*paint, 1.0, 255, true).width, 0u);
}

} // namespace

namespace {

// Colr Zero: "D" has two palette layers, "E" one layer in the text colour.
class ColourGlyphTest : public ::testing::Test {
protected:
    FontDirectory fonts{std::string(UI_RASTER_FIXTURES) + "/colr0.ttf"};
    std::unique_ptr<CompositorText> text = text_test::textWith(fonts.path());
};

TEST_F(ColourGlyphTest, RastersPaintedWithTheTextColourAreCachedPerColour) {
    const auto s = style("Colr Zero", 20.0);
    const auto red = text->rasterizeText("E", s, 0xff0000ff);
    ASSERT_FALSE(red.color.empty());
    // The colour plane holds four bytes for each coverage byte.
    EXPECT_EQ(red.color.size(), red.coverage.size() * 4);
    const auto blue = text->rasterizeText("E", s, 0x0000ffff);
    // "E" is painted in the text colour, so red and blue need an entry each. Both stay cached, and
    // asking for red again adds no miss.
    EXPECT_EQ(text->rasterMisses(), 2u);
    EXPECT_EQ(text->rasterEntries(), 2u);
    EXPECT_NE(red.color, blue.color);
    (void)text->rasterizeText("E", s, 0xff0000ff);
    EXPECT_EQ(text->rasterMisses(), 2u);
    // Palette colours do not depend on the text colour: one entry serves every colour.
    (void)text->rasterizeText("D", s, 0xff0000ff);
    (void)text->rasterizeText("D", s, 0x00ff00ff);
    // Two misses came from "E" and a single one from "D", although "D" was asked for in two
    // colours.
    EXPECT_EQ(text->rasterMisses(), 3u);
}

TEST_F(ColourGlyphTest, TextTexturesKeyColourGlyphsByColour) {
    tovarin::dom_core::DisplayItem item;
    item.kind = tovarin::dom_core::DisplayItemKind::Text;
    item.text = "E";
    item.textStyle = style("Colr Zero", 20.0);
    item.bounds = {0.0, 0.0, 30.0, 30.0};
    item.primaryColor = {1.0, 0.0, 0.0, 1.0};
    auto blue = item;
    blue.primaryColor = {0.0, 0.0, 1.0, 1.0};
    // The reference a is read again after two more lookups, so adding entries must not move the
    // existing ones.
    CachedTextureResource& a = text->textures().textResourceAtStretch(item, 1.0, 0);
    CachedTextureResource& b = text->textures().textResourceAtStretch(blue, 1.0, 0);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(text->textures().entries(), 2u);
    // A stroke has no colour layer: the band is coverage only.
    auto stroked = item;
    stroked.strokeWidth = 1.0;
    // The stroke's band reaches beyond the outline, so its texture is wider than the filled
    // glyph's.
    EXPECT_GT(text->textures().textResourceAtStretch(stroked, 1.0, 0).resource.width, a.resource.width);
}

} // namespace
