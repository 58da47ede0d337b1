#include "WireBuilder.h"
#include "../ParagraphRecords.h"

#include "tovarin/dom_core/DisplayListDecoder.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::dom_core {
namespace {

using test::ItemRecord;
using test::WireBuilder;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Fixture {
    DecodedImageMap images, canvases, backgrounds;
    MappedDisplayListSources sources{images, canvases, backgrounds};
    std::vector<std::string> strings;
    std::uint64_t revision = 0;
};

std::string decodeError(const std::vector<double>& wire, Fixture& f) {
    try {
        DisplayList list;
        decodeDisplayList(wire, f.strings, f.revision, f.sources, list);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

WireBuilder oneItem() {
    WireBuilder builder;
    builder.items.emplace_back();
    builder.transforms.push_back(test::identityTransform());
    builder.clips.push_back(test::rectClip(0, 0, 0, 100, 100));
    builder.effects.push_back(test::plainEffect(0, 0.5));
    return builder;
}

TEST(DisplayListDecoderTest, DecodesHeaderAndNodes) {
    Fixture f;
    WireBuilder builder = oneItem();
    builder.items[0][13] = 1;
    builder.items[0][74] = 1;
    builder.items[0][75] = 1;
    builder.items[0][9] = 5;   // horizontal top-left radius
    builder.items[0][80] = 5;  // equal vertical radius: circular
    builder.items[0][81] = 3;
    const DisplayList list = decodeDisplayList(builder.build(), f.strings, 0, f.sources);
    EXPECT_EQ(list.layoutRevision, 1U);
    EXPECT_EQ(list.width, 800);
    EXPECT_EQ(list.layoutFlushCount, 7U);
    EXPECT_EQ(list.memoizedLayoutCount, 3U);
    ASSERT_EQ(list.items.size(), 1U);
    EXPECT_EQ(list.items[0].roundedClipNode, 1U);
    EXPECT_EQ(list.items[0].radii.vertical[0], -1);
    EXPECT_EQ(list.items[0].radii.vertical[1], 3);
    ASSERT_EQ(list.clipNodes.size(), 1U);
    EXPECT_TRUE(list.clipNodes[0].rect);
    EXPECT_EQ(list.effectNodes[0].opacity, 0.5);
    EXPECT_EQ(list.items[0].textStyle.fontFamily, "'DejaVu Sans Mono', monospace");
}

struct WireCase {
    const char* name;
    void (*mutate)(std::vector<double>&);
    const char* message;
};

TEST(DisplayListDecoderTest, RefusesInvalidValuesWithTheirMessages) {
    const std::size_t item = 15;
    const std::size_t clip = 15 + 84;
    const std::size_t effect = clip + 15 + 8;
    const WireCase cases[] = {
        {"short", [](std::vector<double>& w) { w.resize(14); }, "DOM display-list storage is smaller than its header"},
        {"version", [](std::vector<double>& w) { w[13] = 8; }, "DOM display-list wire version is unsupported"},
        {"version NaN", [](std::vector<double>& w) { w[13] = kNaN; }, "DOM display-list wire version is unsupported"},
        {"layout revision before version",
         [](std::vector<double>& w) { w[13] = 8; w[0] = -1; }, "DOM layout revision is outside the safe integer range"},
        {"viewport", [](std::vector<double>& w) { w[3] = 0; }, "DOM display-list viewport is invalid"},
        {"stale strings", [](std::vector<double>& w) { w[5] = 3; }, "DOM display-list string table is stale"},
        {"items", [](std::vector<double>& w) { w[4] = 4097; }, "DOM display list exceeds the compositor item limit"},
        {"clip count", [](std::vector<double>& w) { w[9] = 4097; }, "DOM clip-node count exceeds its limit"},
        {"truncated", [](std::vector<double>& w) { w.pop_back(); }, "DOM display-list array length is invalid"},
        {"kind", [](std::vector<double>& w) { w[item] = 12; }, "DOM display-list item kind is unsupported"},
        {"clip ref", [](std::vector<double>& w) { w[item + 13] = 2; }, "DOM display-item clip references an unknown node"},
        {"clip ref fraction", [](std::vector<double>& w) { w[item + 13] = 1.5; },
         "DOM display-item clip is outside the safe integer range"},
        {"channel", [](std::vector<double>& w) { w[item + 14] = 1.0000001; },
         "DOM display-list color channel is outside [0, 1]"},
        {"extent", [](std::vector<double>& w) { w[item + 3] = -1; }, "DOM display-list rectangle has a negative extent"},
        {"inset on solid", [](std::vector<double>& w) { w[item + 58] = 16; }, "DOM display-item flags are invalid"},
        {"oblique", [](std::vector<double>& w) { w[item + 54] = 1; w[item + 55] = 14; },
         "DOM display-item font style is invalid"},
        {"text without string", [](std::vector<double>& w) { w[item] = 6; }, "DOM display-list string field is missing"},
        {"opacity", [](std::vector<double>& w) { w[item + 30] = 1.5; }, "DOM display-list item has invalid paint parameters"},
        {"stops", [](std::vector<double>& w) { w[item + 40] = 2; }, "DOM display-list item has invalid paint parameters"},
        {"size mode", [](std::vector<double>& w) { w[item + 73] = 3; }, "DOM background-size mode is unsupported"},
        {"border style", [](std::vector<double>& w) { w[item] = 2; w[item + 70] = 8; }, "DOM border style is unsupported"},
        {"radial radius", [](std::vector<double>& w) { w[item] = 4; w[item + 38] = -1; },
         "DOM display-list item has invalid paint parameters"},
        {"border style fraction", [](std::vector<double>& w) { w[item] = 2; w[item + 67] = 1.5; },
         "DOM border style is unsupported"},
        {"clip parent", [](std::vector<double>& w) { w[clip] = 1; }, "DOM clip-node parent must precede its child"},
        {"clip flag with radius", [](std::vector<double>& w) { w[clip + 6] = 2; }, "DOM clip-node flags are invalid"},
        {"backdrop", [](std::vector<double>& w) { w[effect + 3] = 0.5; }, "DOM backdrop effect is invalid"},
        {"backdrop item", [](std::vector<double>& w) { w[item] = 11; w[item + 75] = 1; },
         "DOM backdrop boundary requires a blur effect"},
        {"mask string", [](std::vector<double>& w) { w[effect + 6] = 1; }, "DOM mask string is missing"},
        {"filters", [](std::vector<double>& w) { w[effect + 9] = 1; }, "DOM filter operations exceed their limits"},
        {"not finite", [](std::vector<double>& w) { w[item + 30] = kNaN; }, "DOM display-list numeric field is not finite"},
        {"flags int32", [](std::vector<double>& w) { w[item + 58] = 4294967296.0; },
         "DOM display-item flags is outside int32"},
    };
    for (const WireCase& c : cases) {
        Fixture f;
        std::vector<double> wire = oneItem().build();
        c.mutate(wire);
        EXPECT_EQ(decodeError(wire, f), c.message) << c.name;
    }
}

// A gradient of more than four stops carries them all in the string table, decoded in order; a
// malformed table refuses the list with one message.
TEST(DisplayListDecoderTest, GradientStopTablesAreDecodedAndChecked) {
    const std::size_t item = 15;
    const auto decodeTable = [&](const std::string& table, DisplayList& list) -> std::string {
        Fixture f;
        f.strings = {table};
        std::vector<double> wire = oneItem().build();
        wire[item] = 10;
        wire[item + 61] = 0;
        try {
            decodeDisplayList(wire, f.strings, f.revision, f.sources, list);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    };
    DisplayList list;
    ASSERT_EQ(decodeTable("0 1 0 0 1 0.25 1 0.5 0 1 0.5 1 1 0 1 0.75 0 1 0 0.5 1 0 0 1 1", list), "");
    ASSERT_EQ(list.items.size(), 1u);
    const std::vector<GradientStop> expected = {{0, {1, 0, 0, 1}}, {0.25, {1, 0.5, 0, 1}}, {0.5, {1, 1, 0, 1}},
                                                {0.75, {0, 1, 0, 0.5}}, {1, {0, 0, 1, 1}}};
    EXPECT_EQ(list.items[0].gradientStopTable, expected);
    std::string many;
    for (std::size_t i = 0; i <= kGradientStopTableLimit; ++i) {
        many += "0.5 0 0 0 1 ";
    }
    const std::pair<const char*, std::string> refused[] = {
        {"four stops", "0 1 0 0 1 0.5 0 1 0 1 0.6 0 0 1 1 1 0 0 0 1"},
        {"ragged", "0 1 0 0 1 0.25 1 0.5 0 1 0.5 1 1 0 1 0.75 0 1 0 0.5 1 0 0 1"},
        {"backwards", "0 1 0 0 1 0.25 1 0.5 0 1 0.2 1 1 0 1 0.75 0 1 0 0.5 1 0 0 1 1"},
        {"channel", "0 1 0 0 1 0.25 1 0.5 0 1 0.5 1 1 0 1 0.75 0 2 0 0.5 1 0 0 1 1"},
        {"word", "0 1 0 0 1 0.25 1 0.5 0 1 0.5 1 1 0 1 0.75 0 1 0 0.5 1 0 0 red 1"},
        {"infinite", "0 1 0 0 1 0.25 1 0.5 0 1 0.5 1 1 0 1 0.75 0 1 0 0.5 1e999 0 0 1 1"},
        {"too many", many},
    };
    for (const auto& [name, table] : refused) {
        DisplayList ignored;
        EXPECT_EQ(decodeTable(table, ignored), "DOM gradient stop table is invalid") << name;
    }
}

TEST(DisplayListDecoderTest, AcceptsTheBoundaryValues) {
    Fixture f;
    const WireCase cases[] = {
        {"clip ref equal count", [](std::vector<double>& w) { w[15 + 13] = 1; }, ""},
        {"negative zero width", [](std::vector<double>& w) { w[15 + 3] = -0.0; }, ""},
        {"inset box shadow", [](std::vector<double>& w) { w[15] = 3; w[15 + 58] = 16; }, ""},
        {"conic table-extended repeats", [](std::vector<double>& w) { w[15] = 5; w[15 + 58] = 1024 | 2 | 4; }, ""},
        {"oblique style 2", [](std::vector<double>& w) { w[15 + 54] = 2; w[15 + 55] = 14; }, ""},
        {"outset border", [](std::vector<double>& w) { w[15] = 2; w[15 + 67] = 7; w[15 + 70] = 1; }, ""},
        {"background position on a solid", [](std::vector<double>& w) { w[15 + 67] = 9.5; }, ""},
    };
    for (const WireCase& c : cases) {
        std::vector<double> wire = oneItem().build();
        c.mutate(wire);
        EXPECT_EQ(decodeError(wire, f), "") << c.name;
    }
    WireBuilder full;
    full.items.resize(4096);
    EXPECT_EQ(decodeError(full.build(), f), "");
}

TEST(DisplayListDecoderTest, AFailedDecodeLeavesTheRetainedListUnchanged) {
    Fixture f;
    WireBuilder builder = oneItem();
    builder.items.emplace_back();
    DisplayList list;
    decodeDisplayList(builder.build(), f.strings, 0, f.sources, list);
    WireBuilder changed = builder;
    changed.items[0][14] = 1;   // a valid change to the first item
    changed.items[1][30] = 2;   // an invalid second item
    std::vector<double> wire = changed.build();
    EXPECT_THROW(decodeDisplayList(wire, f.strings, 0, f.sources, list), std::runtime_error);
    EXPECT_EQ(list.items[0].primaryColor.r, 0);
    EXPECT_THROW(decodeDisplayListIncrementally(wire, builder.build(), f.strings, 0, f.sources, list),
                 std::runtime_error);
    EXPECT_EQ(list.items[0].primaryColor.r, 0);
    EXPECT_EQ(list.items.size(), 2U);
}

TEST(DisplayListDecoderTest, IncrementalDecodeTouchesOnlyChangedAndExternalRecords) {
    Fixture f;
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = image->height = 4;
    f.images[5] = image;
    WireBuilder builder = oneItem();
    for (int i = 0; i < 9; ++i)
        builder.items.emplace_back();
    builder.items[3][0] = 7;
    builder.items[3][62] = 5;
    builder.transforms.push_back(test::identityTransform(1));
    const std::vector<double> first = builder.build();
    DisplayList list;
    EXPECT_EQ(decodeDisplayListIncrementally(first, {}, f.strings, 0, f.sources, list), first.size());

    const DisplayListDecodeWork before = displayListDecodeWork();
    decodeDisplayListIncrementally(first, first, f.strings, 0, f.sources, list);
    DisplayListDecodeWork after = displayListDecodeWork();
    EXPECT_EQ(after.items - before.items, 1U); // the image item only
    EXPECT_EQ(after.transformNodes, before.transformNodes);
    EXPECT_EQ(after.clipNodes, before.clipNodes);
    EXPECT_EQ(after.effectNodes, before.effectNodes);
    EXPECT_EQ(list.items[3].image, image);

    WireBuilder moved = builder;
    moved.items[7][1] = 42;
    moved.transforms[1][6] = 3;
    decodeDisplayListIncrementally(moved.build(), first, f.strings, 0, f.sources, list);
    const DisplayListDecodeWork third = displayListDecodeWork();
    EXPECT_EQ(third.items - after.items, 2U);
    EXPECT_EQ(third.transformNodes - after.transformNodes, 1U);
    EXPECT_EQ(list.items[7].bounds.x, 42);
    EXPECT_EQ(list.transformNodes[1].local.e, 3);

    // A new string revision decodes everything, and the patch-only entry refuses it.
    WireBuilder republished = moved;
    republished.stringRevision = 1;
    const DisplayListDecodeWork fourth = displayListDecodeWork();
    decodeDisplayListIncrementally(republished.build(), moved.build(), f.strings, 1, f.sources, list);
    EXPECT_EQ(displayListDecodeWork().items - fourth.items, 10U);
    EXPECT_EQ(list.stringRevision, 1U);
    try {
        decodeDisplayListChanges(republished.build(), moved.build(), f.strings, 1, f.sources, list);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "DOM display-list patch changed topology or strings");
    }
}

TEST(DisplayListDecoderTest, ChangingOneFilterOperationRedecodesOnlyItsEffect) {
    Fixture f;
    WireBuilder builder = oneItem();
    builder.effects.push_back(test::plainEffect(1, 1));
    builder.effects[1][8] = 0;
    builder.effects[1][9] = 1;
    std::array<double, 28> blur{};
    blur[0] = 1;
    blur[23] = 4;
    builder.filters.push_back(blur);
    const std::vector<double> first = builder.build();
    DisplayList list;
    decodeDisplayList(first, f.strings, 0, f.sources, list);
    ASSERT_TRUE(list.effectNodes[1].filter);
    WireBuilder changed = builder;
    changed.filters[0][23] = 6;
    const DisplayListDecodeWork before = displayListDecodeWork();
    decodeDisplayListChanges(changed.build(), first, f.strings, 0, f.sources, list);
    const DisplayListDecodeWork after = displayListDecodeWork();
    EXPECT_EQ(after.effectNodes - before.effectNodes, 1U);
    EXPECT_EQ(after.items - before.items, 0U);
    EXPECT_EQ(list.effectNodes[1].filter->operations[0].radius, 6);
}

ParagraphRequest paragraphRequestOf(const std::string& text) {
    ParagraphRequest request;
    request.text = text;
    request.width = 100;
    request.wrap = true;
    ParagraphRun run;
    run.end = text.size();
    run.id = 1;
    run.lineHeight = 20;
    run.tabSizeKind = 1;
    run.fontFamily = "serif";
    request.runs.push_back(run);
    return request;
}

TEST(DisplayListDecoderTest, ParagraphPaintIsReusedAndDroppedWithItsFlag) {
    Fixture f;
    const std::string payload = test::paragraphPaintPayload(paragraphRequestOf("hello"), 0, "hello");
    f.strings = {payload, "serif"};
    std::sort(f.strings.begin(), f.strings.end());
    const double payloadIndex = f.strings[0] == payload ? 0 : 1;
    WireBuilder builder = oneItem();
    builder.items[0][0] = 6;
    builder.items[0][58] = 64;
    builder.items[0][61] = payloadIndex;
    builder.items[0][57] = 1 - payloadIndex;
    DisplayList list;
    decodeDisplayList(builder.build(), f.strings, 0, f.sources, list);
    ASSERT_TRUE(list.items[0].paragraphPaint);
    const auto paint = list.items[0].paragraphPaint;
    EXPECT_EQ(list.items[0].text, "hello");
    EXPECT_TRUE(paint->request == paragraphRequestOf("hello"));
    EXPECT_EQ(paint->fragment, 0u);
    EXPECT_EQ(paint->scale, 1.0);
    EXPECT_EQ(list.items[0].textStyle.fontFamily, "serif");
    decodeDisplayList(builder.build(), f.strings, 0, f.sources, list);
    EXPECT_EQ(list.items[0].paragraphPaint, paint);

    WireBuilder solid = oneItem();
    decodeDisplayList(solid.build(), f.strings, 0, f.sources, list);
    EXPECT_FALSE(list.items[0].paragraphPaint);
    EXPECT_TRUE(list.items[0].text.empty());
}

// A paragraph paint that does not read refuses the list, naming what is wrong: numbers that are
// not numbers, lengths that do not fill the strings, and a record the request's reader refuses.
TEST(DisplayListDecoderTest, MalformedParagraphPaintsAreRefused) {
    ParagraphRequest two = paragraphRequestOf("hi");
    two.runs[0].fontFamily = "sans";
    two.runs.push_back(two.runs[0]);
    two.runs[0].end = 0;
    two.runs[0].fontFamily = "serif";
    const std::string good = test::paragraphPaintPayload(two, 3, "item", 2);
    const std::size_t bar = good.find('|');
    ParagraphRequest wide = paragraphRequestOf("hi");
    wide.width = -1;
    const auto replaced = [&](std::size_t at, std::size_t length, const std::string& with) {
        return std::string(good).replace(at, length, with);
    };
    const struct {
        const char* name;
        std::string payload;
        const char* error;
    } cases[] = {
        {"well formed", good, ""},
        {"no bar", good.substr(0, bar), "DOM paragraph paint is invalid"},
        {"a word among the numbers", replaced(0, 1, "x"), "DOM paragraph paint is invalid"},
        {"a number run into the next", replaced(1, 1, "5"), "DOM paragraph paint is invalid"},
        {"a byte past the strings", good + "!", "DOM paragraph paint is invalid"},
        {"a byte short of them", good.substr(0, good.size() - 1), "DOM paragraph paint is invalid"},
        {"more families than numbers",
         replaced(good.find(' ', good.find(' ', good.find(' ') + 1) + 1) + 1, 1, "99"),
         "DOM paragraph paint is invalid"},
        {"a fragment below zero", test::paragraphPaintPayload(two, -1, "item"),
         "DOM paragraph paint is invalid"},
        {"a scale that is not finite",
         test::paragraphPaintPayload(two, 0, "item", std::numeric_limits<double>::infinity()),
         "DOM paragraph paint is invalid"},
        {"no record", "0 1 0 0|", "DOM paragraph paint is invalid"},
        {"a record cut short", good.substr(0, good.rfind(' ', bar)) + good.substr(bar),
         "Paragraph request is cut short"},
        {"a record the reader refuses", test::paragraphPaintPayload(wide, 0, ""),
         "Paragraph extent must be non-negative"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.strings = {c.payload, "serif"};
        std::sort(f.strings.begin(), f.strings.end());
        const double payloadIndex = f.strings[0] == c.payload ? 0 : 1;
        WireBuilder builder = oneItem();
        builder.items[0][0] = 6;
        builder.items[0][58] = 64;
        builder.items[0][61] = payloadIndex;
        builder.items[0][57] = 1 - payloadIndex;
        EXPECT_EQ(decodeError(builder.build(), f), c.error) << c.name;
        if (c.error[0] != '\0')
            continue;
        DisplayList list;
        decodeDisplayList(builder.build(), f.strings, 0, f.sources, list);
        ASSERT_TRUE(list.items[0].paragraphPaint) << c.name;
        EXPECT_TRUE(list.items[0].paragraphPaint->request == two);
        EXPECT_EQ(list.items[0].paragraphPaint->fragment, 3u);
        EXPECT_EQ(list.items[0].paragraphPaint->scale, 2.0);
        EXPECT_EQ(list.items[0].text, "item");
    }
}

TEST(DisplayListDecoderTest, TextStrokeWidthIsTwiceTheSpreadOfATextItem) {
    Fixture f;
    f.strings = {"Hi", "serif"};
    struct Case {
        double kind, spread, strokeWidth;
    } cases[] = {{6, 1.5, 3.0}, {6, 0.0, 0.0}, {6, 1e308, std::numeric_limits<double>::max()}, {1, 2.0, 0.0}, {3, 4.0, 0.0}};
    for (const Case& c : cases) {
        WireBuilder builder = oneItem();
        builder.items[0][0] = c.kind;
        builder.items[0][36] = c.spread;
        builder.items[0][61] = 0;
        builder.items[0][57] = 1;
        DisplayList list;
        decodeDisplayList(builder.build(), f.strings, 0, f.sources, list);
        EXPECT_EQ(list.items.at(0).strokeWidth, c.strokeWidth) << c.kind << " " << c.spread;
        EXPECT_EQ(list.items.at(0).spreadRadius, c.spread);
    }
    // The incremental path drops the stroke when the spread goes.
    WireBuilder stroked = oneItem();
    stroked.items[0][0] = 6;
    stroked.items[0][36] = 2;
    stroked.items[0][61] = 0;
    stroked.items[0][57] = 1;
    WireBuilder plain = stroked;
    plain.items[0][36] = 0;
    DisplayList list;
    const std::vector<double> first = stroked.build();
    decodeDisplayListIncrementally(first, {}, f.strings, 0, f.sources, list);
    EXPECT_EQ(list.items.at(0).strokeWidth, 4.0);
    decodeDisplayListIncrementally(plain.build(), first, f.strings, 0, f.sources, list);
    EXPECT_EQ(list.items.at(0).strokeWidth, 0.0);
}

TEST(DisplayListDecoderTest, SharedParagraphPayloadsCountPerItem) {
    Fixture f;
    f.strings = {std::string(40U << 20U, 'x')};
    WireBuilder builder;
    for (int i = 0; i < 2; ++i) {
        ItemRecord item;
        item[0] = 6;
        item[58] = 64;
        item[61] = 0;
        item[57] = 0;
        builder.items.push_back(item);
    }
    EXPECT_EQ(decodeError(builder.build(), f), "DOM paragraph paint payloads exceed the 64 MiB byte limit");
}

TEST(DisplayListDecoderTest, MaskDocumentsAreValidated) {
    const auto withMask = [](const nlohmann::json& mask) {
        Fixture f;
        f.strings = {mask.dump()};
        WireBuilder builder = oneItem();
        builder.effects[0][6] = 1;
        std::string error = decodeError(builder.build(), f);
        return error;
    };
    const nlohmann::json layer = {{"clip", {0, 0, 10, 10}}, {"tile", {0, 0, 10, 10}}, {"radii", {1, 1, 1, 1}},
                                  {"alphas", {0, 0, 0, 0}}, {"stops", {0, 1, 1, 1}}, {"angle", 0},
                                  {"composite", 0}, {"repeat", 0}};
    nlohmann::json mask = {{"transform", 1}, {"hidden", false}, {"evenodd", false},
                           {"polygon", nlohmann::json::array()}, {"layers", {layer}}};
    EXPECT_EQ(withMask(mask), "");
    nlohmann::json twoPoints = mask;
    twoPoints["polygon"] = {{0, 0}, {1, 1}};
    EXPECT_EQ(withMask(twoPoints), "DOM mask geometry exceeds its limits");
    nlohmann::json sixRadii = mask;
    sixRadii["layers"][0]["radii"] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(withMask(sixRadii), "DOM mask radii are invalid");
    nlohmann::json badTransform = mask;
    badTransform["transform"] = 2;
    EXPECT_EQ(withMask(badTransform), "DOM mask transform references an unknown node");
    nlohmann::json composite = mask;
    composite["layers"][0]["composite"] = 4;
    EXPECT_EQ(withMask(composite), "DOM mask layer paint is invalid");
}

TEST(DisplayListDecoderTest, RasterCanvasCarriesItsIdentityAndTiledLayersResolve) {
    Fixture f;
    auto tile = std::make_shared<image_loader::DecodedImage>();
    tile->width = 10;
    tile->height = 10;
    f.canvases[9] = tile;
    f.images[9] = tile;
    f.backgrounds[4] = tile;
    WireBuilder builder = oneItem();
    builder.items[0][0] = 8;
    builder.items[0][62] = 9;
    ItemRecord image;
    image[0] = 7;
    image[62] = 9;
    builder.items.push_back(image);
    ItemRecord background;
    background[0] = 9;
    background[62] = 4;
    background[1] = 0, background[2] = 0, background[3] = 100, background[4] = 50;
    background[63] = 0, background[64] = 0, background[65] = 100, background[66] = 50;
    background[73] = 1; // cover
    builder.items.push_back(background);
    ItemRecord gradient;
    gradient[0] = 10;
    gradient[58] = 1024;
    gradient[30] = 1.5;
    gradient[65] = 10, gradient[66] = 10;
    gradient[67] = 0, gradient[68] = -100; // the tile lies wholly left of the bounds
    builder.items.push_back(gradient);
    const DisplayList list = decodeDisplayList(builder.build(), f.strings, 0, f.sources);
    EXPECT_EQ(list.items[0].canvasIdentity, 9U);
    EXPECT_EQ(list.items[0].image, tile);
    EXPECT_EQ(list.items[1].canvasIdentity, 0U);
    EXPECT_EQ(list.items[2].sourceRect, (CssRect{0, 0, 1, 0.5}));
    EXPECT_EQ(list.items[3].opacity, 0);
}

TEST(DisplayListDecoderTest, EmptySourcesDrawNoTexels) {
    Fixture f;
    WireBuilder builder;
    for (double kind : {7.0, 8.0, 9.0}) {
        ItemRecord item;
        item[0] = kind;
        item[62] = 3;
        builder.items.push_back(item);
    }
    const DisplayList list = decodeDisplayList(builder.build(), f.strings, 0, f.sources);
    for (const DisplayItem& item : list.items)
        EXPECT_FALSE(item.image);
}

TEST(DisplayListDecoderTest, ResolveLayerCoverAndVisibility) {
    background::LayerGeometry geometry;
    geometry.areaWidth = 100;
    geometry.areaHeight = 50;
    geometry.boundsWidth = 100;
    geometry.boundsHeight = 50;
    geometry.mode = 1;
    const background::ResolvedLayer cover = background::resolveLayer(geometry, 10, 10);
    EXPECT_TRUE(cover.visible);
    EXPECT_EQ(cover.tileWidth, 100);
    EXPECT_EQ(cover.tileHeight, 100);
    geometry.mode = 0;
    geometry.xPixels = -200;
    EXPECT_FALSE(background::resolveLayer(geometry, 10, 10).visible);
    geometry.repeatX = true;
    EXPECT_TRUE(background::resolveLayer(geometry, 10, 10).visible);
    EXPECT_FALSE(background::resolveLayer(geometry, 0, 10).visible);
}

TEST(DisplayListDecoderTest, ImageByteSize) {
    image_loader::DecodedImage image;
    image.width = 0;
    image.height = 100;
    EXPECT_EQ(decodedImageByteSize(image), 0U);
    image.width = 3;
    image.height = 2;
    image.format = image_loader::DecodedPixelFormat::Rgba32Float;
    image.srgb = false;
    EXPECT_EQ(decodedImageByteSize(image), 96U);
    image.width = image.height = 0xFFFFFFFFU;
    EXPECT_FALSE(decodedImageByteSize(image));
    DisplayItem item;
    EXPECT_EQ(item.sourceRect, (CssRect{0, 0, 1, 1}));
    EXPECT_EQ(item.gradientStops, (std::array<double, 4>{0, 1, 1, 1}));
}

} // namespace
} // namespace tovarin::dom_core
