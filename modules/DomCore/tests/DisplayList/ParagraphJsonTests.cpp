#include "tovarin/dom_core/ParagraphJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;

json run(std::uint64_t start, std::uint64_t end) {
    return {{"start", start}, {"end", end},         {"id", 1},           {"fontSize", 16},
            {"fontWeight", 400}, {"lineHeight", 20}, {"letterSpacing", 0}, {"fontFamily", "serif"}};
}

json request(const std::string& text, json runs) {
    return {{"widthKind", 0}, {"align", 0}, {"text", text}, {"width", 100}, {"wrap", true},
            {"runs", std::move(runs)}, {"boxes", json::array()}};
}

std::string error(const json& document) {
    try {
        parseParagraphRequestJson(document.dump());
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "";
}

TEST(ParagraphJsonTest, ReadsAValidRequestWithDefaults) {
    json document = request("abc", json::array({run(0, 0), run(0, 3)}));
    document["runs"][1]["fontStyle"] = 2;
    const ParagraphRequest parsed = parseParagraphRequestJson(document.dump());
    ASSERT_EQ(parsed.runs.size(), 2U);
    EXPECT_EQ(parsed.runs[1].obliqueAngle, 14);
    EXPECT_EQ(parsed.runs[1].opticalSize, 16);
    EXPECT_EQ(parsed.runs[1].fontStretch, 100);
    EXPECT_TRUE(parsed.wrap);
    EXPECT_EQ(error(request("", json::array({run(0, 0)}))), "");
}

TEST(ParagraphJsonTest, RefusesInvalidRequests) {
    struct Case {
        const char* name;
        json document;
        const char* message;
    };
    const auto with = [](json document, const char* key, json value) {
        document[key] = std::move(value);
        return document;
    };
    const auto withRun = [](json document, const char* key, json value) {
        document["runs"][0][key] = std::move(value);
        return document;
    };
    const json base = request("abcdef", json::array({run(0, 6)}));
    const Case cases[] = {
        {"no runs", request("", json::array()), "Paragraph runs and boxes must be arrays"},
        {"gap", request("abcdef", json::array({run(0, 3), run(4, 6)})), "Paragraph text range or style is invalid"},
        {"short", request("abcdef", json::array({run(0, 5)})), "Paragraph text ranges must cover the entire text"},
        {"inside character", request("\xC3\xA9", json::array({run(0, 1), run(1, 2)})),
         "Paragraph text range or style is invalid"},
        {"oblique on italic", withRun(withRun(base, "fontStyle", 1), "obliqueAngle", 10),
         "Paragraph text range or style is invalid"},
        {"wrap 2", with(base, "wrap", 2), "Paragraph boolean field is invalid"},
        {"wrap -1", with(base, "wrap", -1), "Paragraph extent must be non-negative"},
        {"wrap 0.5", with(base, "wrap", 0.5), "Paragraph index must be a non-negative safe integer"},
        {"weight 0", withRun(base, "fontWeight", 0), "Paragraph text range or style is invalid"},
        {"width -1", with(base, "width", -1), "Paragraph extent must be non-negative"},
        {"width kind", with(base, "widthKind", 3), "Paragraph width kind or alignment is invalid"},
        {"width string", with(base, "width", "1"), "Paragraph numeric field is required"},
        {"word break 3", with(base, "wordBreak", 3), "Paragraph line breaking is invalid"},
        {"overflow wrap 3", with(base, "overflowWrap", 3), "Paragraph line breaking is invalid"},
        {"boxes backwards",
         with(base, "boxes",
              json::array({{{"index", 5}, {"id", 1}, {"width", 1}, {"height", 1}, {"baseline", 1}},
                           {{"index", 4}, {"id", 2}, {"width", 1}, {"height", 1}, {"baseline", 1}}})),
         "Paragraph inline box is invalid"},
        {"baseline below box",
         with(base, "boxes", json::array({{{"index", 6}, {"id", 1}, {"width", 1}, {"height", 1}, {"baseline", 2}}})),
         "Paragraph inline box is invalid"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error(c.document), c.message) << c.name;
    EXPECT_EQ(error(withRun(base, "letterSpacing", -3)), "");
    EXPECT_THROW(parseParagraphRequestJson(withRun(base, "lineHeightNormal", 1).dump()), json::type_error);
    EXPECT_THROW(parseParagraphRequestJson(base.dump() + " 1"), json::parse_error);
    EXPECT_EQ(parseParagraphRequestJson(with(base, "wrap", 1).dump()).wrap, true);
    const ParagraphRequest breaking = parseParagraphRequestJson(with(with(base, "wordBreak", 2), "overflowWrap", 1).dump());
    EXPECT_EQ(std::pair(breaking.wordBreak, breaking.overflowWrap), std::pair(std::uint8_t{2}, std::uint8_t{1}));
}

TEST(ParagraphJsonTest, WritesTheLayoutCompactlyWithSortedKeys) {
    ParagraphLayout layout;
    layout.width = 10.5;
    EXPECT_EQ(paragraphLayoutJson(layout),
              R"({"fragments":[],"height":0.0,"maxContent":0.0,"minContent":0.0,"width":10.5})");
    layout.fragments.push_back({7, 0, 3, 1, 2, 3, 4, 5, 1, 1});
    const json written = json::parse(paragraphLayoutJson(layout));
    EXPECT_TRUE(written["fragments"][0]["kind"].is_number_integer());
    EXPECT_TRUE(written["fragments"][0]["line"].is_number_unsigned());
    EXPECT_EQ(written["fragments"][0]["id"], 7);
}

} // namespace
} // namespace tovarin::dom_core
