// The runtime's face choice per cluster against headless Chromium's, through the signature
// fixtures: a span's width names the faces that drew it. The expectations are recorded by
// browser/record.mjs; the cases where the runtime follows the matching rules it implements and
// Chromium does not are listed, with the runtime's width, in the departures file.
#include "FixturePaths.h"
#include "ui_web/font_families/FamilyList.h"
#include "ui_web/text/FontStore.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ui_web::text;
using nlohmann::json;

namespace {

// A missing or malformed file makes json::parse throw, so the calling test fails instead of
// running on empty data.
json readJson(const std::string& name) {
    std::ifstream in(std::string(UI_FONTS_SOURCE_DIR) + "/browser/" + name);
    return json::parse(in);
}

// %g drops trailing zeros, so 400.0 prints as "400" and 62.5 as "62.5". The departures keys must
// be spelled the same way, since they are looked up by exact text.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// "family / weight / stretch / style[ angle] / text", the key of the departures file.
std::string caseName(const json& c) {
    // Defaults here match those in runtimeWidth, so the key describes the style that is measured.
    // A case with only family F, style oblique and text A gives "F / 400 / 100 / oblique 14 / A".
    std::string slope = c.value("style", std::string("normal"));
    if (slope == "oblique")
        slope += " " + number(c.value("angle", 14.0));
    return c["family"].get<std::string>() + " / " + number(c.value("weight", 400.0)) + " / " +
           number(c.value("stretch", 100.0)) + " / " + slope + " / " + c["text"].get<std::string>();
}

// The width the runtime gives a case: one face per cluster, each glyph's advance at the size.
double runtimeWidth(FontStore& store, const json& c, double fontSize) {
    RunStyle style;
    style.size = float(fontSize);
    style.opticalSize = style.size;
    style.weight = float(c.value("weight", 400.0));
    style.stretch = float(c.value("stretch", 100.0));
    std::string slope = c.value("style", std::string("normal"));
    style.style = slope == "italic" ? 1 : slope == "oblique" ? 2 : 0;
    // The angle counts only for oblique; an angle on a normal or italic case is ignored, as it is
    // in the key.
    style.obliqueAngle = style.style == 2 ? float(c.value("angle", 14.0)) : 0;
    std::string family = c["family"];
    std::string text = c["text"];
    double width = 0;
    // Each code point is its own cluster: the inner loop takes in the continuation bytes
    // (10xxxxxx). For C3 A9, start is 0 and at stops at 2. A combining mark is therefore resolved
    // and measured separately from its base.
    for (size_t at = 0; at < text.size();) {
        size_t start = at++;
        while (at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80)
            ++at;
        std::string cluster = text.substr(start, at - start);
        auto face = store.resolveClusterFace(family, style, cluster, Presentation::Text);
        // No real width is negative, so -1 marks a failed lookup and misses the expected width in
        // the caller's comparison.
        if (!face)
            return -1;
        // The resolved face supplies the family; querying the collection with the same style
        // values yields the font bytes and index needed to read metrics.
        const auto* collectionFace = store.collection().query(
            face->family, {style.style, style.obliqueAngle, style.weight, style.stretch});
        if (!collectionFace)
            return -1;
        auto opened = ui_web::platform_fonts::FontFace::open(*collectionFace->bytes, collectionFace->index);
        if (!opened)
            return -1;
        char32_t cp = 0;
        for (size_t i = 0; i < cluster.size(); ++i) {
            uint8_t b = uint8_t(cluster[i]);
            // The lead byte keeps its payload bits and each later byte adds six. E2 82 AC goes
            // 0x02, 0x82, 0x20AC.
            cp = i == 0 ? (b < 0x80   ? b
                           : b < 0xE0 ? b & 0x1F
                           : b < 0xF0 ? b & 0x0F
                                      : b & 0x07)
                        : (cp << 6) | (b & 0x3F);
        }
        // Advances are in font units: 500 in a 1000-unit font at size 16 adds 8. Nothing is added
        // for kerning or shaping between clusters.
        width += double(opened->advance(opened->glyphFor(cp))) * fontSize / opened->unitsPerEm();
    }
    return width;
}

} // namespace

TEST(BrowserComparison, FacesChosenPerClusterMatchChromium) {
    json cases = readJson("cases.json");
    json recorded = readJson("chromium-font-matching.json");
    json departures = readJson("chromium-font-matching-departures.json");
    // Results are paired with cases by index, so the counts must agree before the loop reads them.
    ASSERT_EQ(recorded["results"].size(), cases["cases"].size()) << "re-record with browser/record.mjs";

    auto store = FontStore::withSystemFonts();
    json snapshot = json::array();
    for (const auto& f : cases["webFaces"]) {
        // Sources stay empty because the bytes are handed over from the fixtures below. A face
        // without a unicode list covers 0 to 1114111 (0x10FFFF), the whole code point range.
        snapshot.push_back({{"id", f["id"]},
                            {"scope", -1},
                            {"baseUrl", ""},
                            {"family", f["family"]},
                            {"sources", json::array()},
                            {"weight", f["weight"]},
                            {"stretch", f["stretch"]},
                            {"style", f["style"]},
                            {"oblique", f["oblique"]},
                            {"unicode", f.value("unicode", json::array({json::array({0, 1114111})}))},
                            {"display", "block"}});
    }
    auto descriptors = ui_web::web_fonts::readFaceSnapshot(snapshot.dump());
    ASSERT_TRUE(descriptors);
    ASSERT_TRUE(store->reconcileWebFaces(*descriptors));
    // The ids repeat those in the reconciled snapshot, which ties each fixture's bytes to its
    // descriptor. All faces are committed before any width is measured.
    for (const auto& f : cases["webFaces"]) {
        auto bytes = fixtureBytes(f["file"]);
        ASSERT_TRUE(store->prepareWebFace(f["id"].get<std::string>(), bytes));
        ASSERT_TRUE(store->commitWebFace(f["id"].get<std::string>()));
    }

    double size = cases["fontSize"];
    size_t compared = 0;
    for (size_t i = 0; i < cases["cases"].size(); ++i) {
        const auto& c = cases["cases"][i];
        std::string name = caseName(c);
        double width = runtimeWidth(*store, c, size);
        double chromium = recorded["results"][i]["width"];
        // A listed departure pins both widths, so a change on either side fails here and the entry
        // has to be revisited.
        if (departures["cases"].contains(name)) {
            EXPECT_NEAR(width, departures["cases"][name]["runtime"].get<double>(), 0.01) << name;
            EXPECT_NEAR(chromium, departures["cases"][name]["chromium"].get<double>(), 0.01) << name;
            continue;
        }
        ++compared;
        EXPECT_NEAR(width, chromium, 0.01) << name;
    }
    // Keeps the departures list from swallowing the test: of 10 cases, at least 6 must be compared
    // directly with Chromium.
    EXPECT_GT(compared, cases["cases"].size() / 2);
}

namespace {

// The prefix keeps a generic family distinct from a named family with the same text. Text that
// does not parse gives an empty list.
std::vector<std::string> familyItems(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& f : ui_web::font_families::parseFamilyList(text).value_or(
             std::vector<ui_web::font_families::FamilySpec>{}))
        out.push_back(f.isGeneric() ? "generic:" + f.text() : f.name());
    return out;
}

} // namespace

// The family lists the browser keeps, read back with the runtime's parser, equal the runtime's
// reading of the text as written.
TEST(BrowserComparison, FamilyListsReadAsChromiumKeepsThem) {
    json recorded = readJson("chromium-font-matching.json");
    json departures = readJson("chromium-font-matching-departures.json");
    // With no entries the loop would pass without checking anything.
    ASSERT_FALSE(recorded["familyLists"].empty());
    for (const auto& entry : recorded["familyLists"]) {
        std::string text = entry["text"];
        auto runtime = familyItems(text);
        if (departures["familyLists"].contains(text)) {
            EXPECT_EQ(runtime, departures["familyLists"][text]["runtime"].get<std::vector<std::string>>())
                << text;
            EXPECT_EQ(entry["specified"], "") << text;
            continue;
        }
        // Both texts go through the same parser, so differences in quoting or spacing that parse
        // alike do not count; only the resulting items and their order do.
        EXPECT_EQ(runtime, familyItems(entry["specified"].get<std::string>())) << text;
    }
}
