/*
 * Checks how paragraph requests are read from JSON and how layouts are written to it, largely by
 * comparing with the JSON library. The first tests pin down defaults, error messages and output
 * format with small documents built by run() and request(). The later ones are differential:
 * documentText() gives the library's text for a layout, and outcomeOf() reduces a read to a
 * request or an error, so that the reader and the library path can be compared on many well-formed
 * and broken texts. The compact reader is also called directly; it may decline a text, but what it
 * accepts must equal the library's result.
 */
#include "../../src/DisplayList/ParagraphReader.h"
#include "os/Utf8.h"
#include "tovarin/dom_core/ParagraphJson.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::dom_core {
namespace {

using nlohmann::json;

// A run with the fields these tests treat as the minimum. Start and end count UTF-8 bytes, not
// characters: "\xC3\xA9" is one character but spans 0 to 2.
json run(std::uint64_t start, std::uint64_t end) {
    return {{"start", start}, {"end", end},         {"id", 1},           {"fontSize", 16},
            {"fontWeight", 400}, {"lineHeight", 20}, {"letterSpacing", 0}, {"fontFamily", "serif"}};
}

// A complete request around the given runs, with no boxes. Numbers are written as integers, so
// width dumps as 100, which the text replacements further down search for.
json request(const std::string& text, json runs) {
    return {{"widthKind", 0}, {"align", 0}, {"text", text}, {"width", 100}, {"wrap", true},
            {"runs", std::move(runs)}, {"boxes", json::array()}};
}

// Gives the message of whatever exception the parser throws, library errors included. An empty
// result means the request was accepted.
std::string error(const json& document) {
    try {
        parseParagraphRequestJson(document.dump());
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "";
}

TEST(ParagraphJsonTest, ReadsAValidRequestWithDefaults) {
    // The first run is empty and the second covers all three bytes, which is a valid split.
    json document = request("abc", json::array({run(0, 0), run(0, 3)}));
    document["runs"][1]["fontStyle"] = 2;
    const ParagraphRequest parsed = parseParagraphRequestJson(document.dump());
    ASSERT_EQ(parsed.runs.size(), 2U);
    // The run asks for style 2 without an angle and gets 14. Optical size falls back to the font
    // size, 16, and stretch to 100.
    EXPECT_EQ(parsed.runs[1].obliqueAngle, 14);
    EXPECT_EQ(parsed.runs[1].opticalSize, 16);
    EXPECT_EQ(parsed.runs[1].fontStretch, 100);
    EXPECT_TRUE(parsed.wrap);
    // Empty text is valid with one empty run; the next test shows that it is refused with no run
    // at all.
    EXPECT_EQ(error(request("", json::array({run(0, 0)}))), "");
}

TEST(ParagraphJsonTest, RefusesInvalidRequests) {
    struct Case {
        const char* name;
        json document;
        const char* message;
    };
    // Both helpers take the document by value, so base stays intact and calls can be nested to
    // change several fields. withRun() changes the first run only.
    const auto with = [](json document, const char* key, json value) {
        document[key] = std::move(value);
        return document;
    };
    const auto withRun = [](json document, const char* key, json value) {
        document["runs"][0][key] = std::move(value);
        return document;
    };
    const json base = request("abcdef", json::array({run(0, 6)}));
    // Each case breaks one rule of a request that is otherwise valid. The three wrap cases show
    // the order of the checks: -1 fails as negative, 0.5 passes that and fails as not whole, and 2
    // passes both and fails as not a boolean. Box indices may not go down, as 5 then 4 does, and a
    // baseline may not exceed its box's height, as 2 over 1 does.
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
    // Letter spacing may be negative, unlike the width.
    EXPECT_EQ(error(withRun(base, "letterSpacing", -3)), "");
    // This field must be a real JSON boolean and the library's type error comes through, whereas
    // wrap also takes the number 1, as checked below.
    EXPECT_THROW(parseParagraphRequestJson(withRun(base, "lineHeightNormal", 1).dump()), json::type_error);
    // Anything but whitespace after the document is a parse error.
    EXPECT_THROW(parseParagraphRequestJson(base.dump() + " 1"), json::parse_error);
    EXPECT_EQ(parseParagraphRequestJson(with(base, "wrap", 1).dump()).wrap, true);
    const ParagraphRequest breaking = parseParagraphRequestJson(with(with(base, "wordBreak", 2), "overflowWrap", 1).dump());
    EXPECT_EQ(std::pair(breaking.wordBreak, breaking.overflowWrap), std::pair(std::uint8_t{2}, std::uint8_t{1}));
}

TEST(ParagraphJsonTest, WritesTheLayoutCompactlyWithSortedKeys) {
    ParagraphLayout layout;
    layout.width = 10.5;
    // Fixes the exact text: keys in alphabetical order, no spaces, whole doubles with ".0" and an
    // empty fragment list as [].
    EXPECT_EQ(paragraphLayoutJson(layout),
              R"({"fragments":[],"height":0.0,"maxContent":0.0,"minContent":0.0,"width":10.5})");
    layout.fragments.push_back({7, 0, 3, 1, 2, 3, 4, 5, 1, 1});
    const json written = json::parse(paragraphLayoutJson(layout));
    // Both checks fail for a number written with a decimal point, so 1.0 would not pass for kind
    // or line.
    EXPECT_TRUE(written["fragments"][0]["kind"].is_number_integer());
    EXPECT_TRUE(written["fragments"][0]["line"].is_number_unsigned());
    EXPECT_EQ(written["fragments"][0]["id"], 7);
}

// The layout as a document of the JSON library, dumped: the text the answer must equal.
std::string documentText(const ParagraphLayout& layout) {
    // An explicit array, so a layout without fragments dumps as [] and not as null.
    json fragments = json::array();
    for (const ParagraphLayoutFragment& fragment : layout.fragments) {
        // The library's object keeps its keys sorted, so the order of the assignments does not
        // affect the text.
        json object = json::object();
        object["baseline"] = fragment.baseline;
        object["end"] = fragment.end;
        object["height"] = fragment.height;
        object["id"] = fragment.id;
        object["kind"] = fragment.kind;
        object["line"] = fragment.line;
        object["start"] = fragment.start;
        object["width"] = fragment.width;
        object["x"] = fragment.x;
        object["y"] = fragment.y;
        fragments.push_back(std::move(object));
    }
    json document = json::object();
    document["fragments"] = std::move(fragments);
    document["height"] = layout.height;
    document["maxContent"] = layout.maxContent;
    document["minContent"] = layout.minContent;
    document["width"] = layout.width;
    return document.dump();
}

TEST(ParagraphJsonTest, WritesEveryNumberAsTheJsonLibraryDoes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Picked for formatting trouble: signed zero, neighbours such as 213.39999999999998 and 213.4
    // that need all their digits, values at the limits of a double, and large or tiny ones that
    // need an exponent. The library writes NaN and the infinities as null, so the writer has to as
    // well.
    const double numbers[] = {0.0, -0.0, 1.0, 10.5, 213.39999999999998, 213.4, 0.1 + 0.2, 1.0 / 3.0, 1e-7, 123456789.125,
                              1e21, 1e22, -1e-300, 5e-324, std::numeric_limits<double>::max(), -17.25, nan, infinity,
                              -infinity, 16777216.0, 0.000123};
    const std::uint64_t integers[] = {0, 1, 9, 10, 4294967295ULL, 9007199254740991ULL, 18446744073709551615ULL};
    const std::int32_t kinds[] = {0, 1, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    const std::size_t count = std::size(numbers);
    // No fragment, one and several exercise the brackets and the commas between entries.
    for (std::size_t fragments = 0; fragments <= 3; ++fragments) {
        for (std::size_t i = 0; i < count; ++i) {
            ParagraphLayout layout;
            layout.width = numbers[i];
            // The offsets wrap around the table, so as i runs, every number passes through each of
            // the four layout fields. For the last case, i = 20 of 21, height takes entry 0.
            layout.height = numbers[(i + 1) % count];
            layout.minContent = numbers[(i + 2) % count];
            layout.maxContent = numbers[(i + 3) % count];
            for (std::size_t f = 0; f < fragments; ++f) {
                // A fragment uses five numbers, entries k + 4 to k + 8, so a step of 5 gives the
                // next fragment the next five: i + 4 to i + 8, then i + 9 to i + 13.
                const std::size_t k = i + f * 5;
                layout.fragments.push_back({integers[k % std::size(integers)], integers[(k + 1) % std::size(integers)],
                                            integers[(k + 2) % std::size(integers)], numbers[(k + 4) % count],
                                            numbers[(k + 5) % count], numbers[(k + 6) % count], numbers[(k + 7) % count],
                                            numbers[(k + 8) % count], static_cast<std::uint32_t>(integers[(k + 3) % std::size(integers)]),
                                            kinds[k % std::size(kinds)]});
            }
            EXPECT_EQ(paragraphLayoutJson(layout), documentText(layout)) << fragments << " fragments, case " << i;
        }
    }
}

// What reading a request gives: the request, or the kind and text of the error.
struct Outcome {
    // Empty when the read threw.
    std::optional<ParagraphRequest> request;
    std::string error;
    // Compares the request as well as the error, so two successful reads are equal only if all
    // that the request's own comparison covers is equal.
    bool operator==(const Outcome&) const = default;
};

// Runs a read and turns its result or exception into a value. The library's exceptions derive from
// std::exception, so their handler has to come first; it adds the id, which keeps a library error
// distinct from a reader's own error with the same text.
template <typename Read>
Outcome outcomeOf(Read read) {
    try {
        return {read(), ""};
    } catch (const json::exception& failure) {
        return {std::nullopt, "json " + std::to_string(failure.id) + ": " + failure.what()};
    } catch (const std::exception& failure) {
        return {std::nullopt, std::string("other: ") + failure.what()};
    }
}

// Each text is read three ways: by the public parser, by the library path that serves as
// reference, and by the compact reader.
TEST(ParagraphJsonTest, ReadsEveryRequestAsTheJsonLibraryReadsIt) {
    // The library's own parser is the reference: each text, well formed or not, must give the same
    // request or the same error through the reader as through a document the library parsed.
    json base = request("abc \xC3\xA9 \xF0\x9F\x98\x80", json::array({run(0, 0), run(0, 11)}));
    // Only the second run gets optional fields. The first keeps the minimum, so a replacement can
    // add such a field to it without creating a duplicate.
    base["runs"][1]["fontStyle"] = 2;
    base["runs"][1]["obliqueAngle"] = -12.5;
    base["runs"][1]["lineHeightNormal"] = true;
    base["runs"][1]["tabSize"] = 4;
    base["runs"][1]["tabSizeIsLength"] = true;
    base["boxes"] = json::array({{{"index", 4}, {"id", 7}, {"width", 10.25}, {"height", 3}, {"baseline", 2}, {"edge", 1}}});
    base["direction"] = 2;
    base["preserveSpaces"] = false;
    const std::string dumped = base.dump();
    // Replaces the first match in the dumped request, so the searched text must match the dump
    // exactly, with no spaces. A miss is reported as a failure and returns the text unchanged,
    // which lets the remaining cases run.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = dumped;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // This matches the paragraph's width only: the box comes earlier in the dump, but its width is
    // 10.25.
    const std::string widthField = "\"width\":100";
    // The closing quote is left out, so a replacement supplies just the content of the string and
    // the original quote still ends it. The first match lies in the first run.
    const std::string familyField = "\"fontFamily\":\"serif";
    // The second entry and the last are picked by position for the compact list below, so new
    // texts must go between them. The byte sequences include overlong forms, an encoded surrogate
    // and a value past U+10FFFF, which are not valid UTF-8, next to valid ones such as F0 90 80
    // 80, the lowest four-byte character. Among the numbers, 1e400 is too large for a double and
    // 9007199254740993 cannot be held exactly by one.
    std::vector<std::string> texts = {
        dumped,
        json(request("", json::array({run(0, 0)}))).dump(),
        json(request("x", json::array({run(0, 0), run(0, 1)}))).dump(4),
        // numbers
        replaced(widthField, "\"width\":-0"), replaced(widthField, "\"width\":0.1"),
        replaced(widthField, "\"width\":1E+2"), replaced(widthField, "\"width\":1e-400"),
        replaced(widthField, "\"width\":1e400"), replaced(widthField, "\"width\":01"),
        replaced(widthField, "\"width\":1."), replaced(widthField, "\"width\":.5"),
        replaced(widthField, "\"width\":-"), replaced(widthField, "\"width\":123456789012345678"),
        replaced(widthField, "\"width\":1234567890123456789012"), replaced(widthField, "\"width\":-5"),
        replaced(widthField, "\"width\":2.5e3"), replaced(widthField, "\"width\":9007199254740993"),
        replaced(widthField, "\"width\":0.30000000000000004"), replaced(widthField, "\"width\":\"1\""),
        replaced(widthField, "\"width\":null"), replaced(widthField, "\"width\":true"),
        replaced(widthField, "\"width\":[1]"), replaced(widthField, "\"width\":{}"),
        replaced("\"wrap\":true", "\"wrap\":1"), replaced("\"wrap\":true", "\"wrap\":tru"),
        replaced("\"wrap\":true", "\"wrap\":nul"), replaced("\"lineHeightNormal\":true", "\"lineHeightNormal\":1"),
        // strings, in a field of any text
        replaced(familyField, "\"fontFamily\":\"a\\nb\\tc\\\"\\\\\\/\\b\\f\\r"), replaced(familyField, "\"fontFamily\":\"\\u0001\\u007f"),
        replaced(familyField, "\"fontFamily\":\"\\u00e9"), replaced(familyField, "\"fontFamily\":\"\\ud83d\\ude00"),
        replaced(familyField, "\"fontFamily\":\"\\ud83d"), replaced(familyField, "\"fontFamily\":\"\\u12"),
        replaced(familyField, "\"fontFamily\":\"\\x"), replaced(familyField, "\"fontFamily\":\"\x01"),
        replaced(familyField, "\"fontFamily\":\"\xC0\x80"), replaced(familyField, "\"fontFamily\":\"\xED\xA0\x80"),
        replaced(familyField, "\"fontFamily\":\"\xF4\x90\x80\x80"), replaced(familyField, "\"fontFamily\":\"\xE0\x9F\xBF"),
        replaced(familyField, "\"fontFamily\":\"\xE2\x82"), replaced(familyField, "\"fontFamily\":\"\xFF"), replaced(familyField, "\"fontFamily\":\"\xC3\x28"),
        replaced(familyField, "\"fontFamily\":\"\xEF\xBB\xBF"), replaced(familyField, "\"fontFamily\":\"\xF0\x90\x80\x80"),
        // structure
        replaced("\"align\":0", "\"align\":0,\"align\":1"), replaced("\"align\":0", "\"align\" :0"),
        replaced("\"align\":0", "\"align\":0,"), replaced("\"align\":0", "\"align\"0"),
        replaced("\"boxes\":[{", "\"boxes\":[ {"), replaced("\"boxes\":[{", "\"boxes\":[{},{"),
        replaced("\"runs\":[", "\"runs\":[[[[[[[[[[1]]]]]]]]],"), replaced("\"align\":0", "\"align\":0,\"extra\":[[{}]]"),
        // member names spelled with escapes, bytes past ASCII or control characters
        replaced("\"align\":0", "\"\\u0061lign\":0"), replaced("\"align\":0", "\"align\":0,\"\\u0061lign\":1"),
        replaced("\"end\":0", "\"e\\u006ed\":0"), replaced("\"align\":0", "\"al\\\"ign\":0"),
        replaced("\"align\":0", "\"align\xC3\xA9\":0"), replaced("\"align\":0", "\"al\x01ign\":0"),
        replaced("\"align\":0", "\"align"), replaced("\"runs\":[", "\"\\u0072uns\":["),
        dumped + " ", dumped + "1", " " + dumped, dumped.substr(0, dumped.size() - 1), "", "{}", "[]", "null",
        "{\"text\":\"abc\"", json(request("abc", json::array({run(0, 2), run(2, 3)}))).dump(),
        // fields of the request, its runs and its boxes: unknown, twice, missing, of another kind or range
        replaced("\"align\":0", "\"align\":0,\"direction\":3"), replaced("\"align\":0", "\"align\":0.5"),
        replaced("\"align\":0", "\"align\":3"), replaced("\"direction\":2", "\"direction\":-0"),
        replaced("\"preserveSpaces\":false", "\"preserveSpaces\":1"),
        replaced("\"preserveSpaces\":false", "\"preserveSpaces\":2"), replaced(widthField, "\"width\":-0.0"),
        replaced("\"widthKind\":0", "\"widthKind\":2"), replaced("\"widthKind\":0,", ""),
        replaced("\"text\":\"", "\"text\":1,\"x\":\""), replaced("\"end\":0", "\"end\":0,\"extra\":0"),
        replaced("\"end\":0", "\"end\":0,\"end\":0"), replaced("\"end\":0,", ""),
        replaced("\"end\":0", "\"end\":0,\"fontStyle\":3"), replaced("\"end\":0", "\"end\":0,\"tabSizeIsLength\":1"),
        replaced("\"end\":0", "\"end\":0,\"lineHeightNormal\":false,\"wordSpacing\":-1.5,\"fontStretch\":50"),
        replaced("\"tabSizeIsLength\":true", "\"tabSizeIsLength\":1"),
        replaced("\"tabSizeIsLength\":true", "\"tabSizeIsLength\":false"), replaced("\"fontFamily\":\"serif\"", "\"fontFamily\":1"),
        replaced("\"runs\":[", "\"runs\":[1,"), replaced("\"edge\":1", "\"edge\":3"),
        replaced("\"edge\":1", "\"edge\":2,\"extra\":0"), replaced("\"edge\":1", "\"edge\":1,\"edge\":1"),
        replaced("\"baseline\":2,", ""), replaced("\"boxes\":[{", "\"boxes\":[1,{"),
        replaced("\"boxes\":[", "\"boxes\":{},\"b\":["),
        // as the DOM script writes one: its own order of keys, every run field, no boxes
        R"({"text":"Row 1: a b","runs":[{"start":0,"end":0,"id":1,"fontSize":16,"opticalSize":16,"fontWeight":400,)"
        R"("lineHeight":18.625,"letterSpacing":0,"fontFamily":"\"DejaVu Sans\"","fontStretch":100,"fontStyle":0,)"
        R"("obliqueAngle":0,"lineHeightNormal":true,"tabSize":8,"tabSizeIsLength":false,"wordSpacing":0},{"start":0,)"
        R"("end":10,"id":0,"fontSize":16,"opticalSize":16,"fontWeight":400,"lineHeight":18.625,"letterSpacing":0.5,)"
        R"("fontFamily":"serif","fontStretch":100,"fontStyle":1,"obliqueAngle":0,"lineHeightNormal":false,"tabSize":8,)"
        R"("tabSizeIsLength":false,"wordSpacing":0}],"boxes":[],"width":1264.5,"widthKind":0,"wrap":true,)"
        R"("preserveSpaces":false,"align":1,"direction":1,"wordBreak":0,"overflowWrap":2})",
    };
    // The texts the reader without a document must read itself (the others it may leave to it).
    const std::vector<std::string> compact = {dumped, texts[1], texts[texts.size() - 1], replaced(widthField, "\"width\":-0"),
                                             replaced("\"align\":0", "\"\\u0061lign\":0")};
    for (const std::string& text : texts) {
        const Outcome reader = outcomeOf([&] { return parseParagraphRequestJson(text); });
        // The library as every strict reader of the script's JSON is given it: a lone surrogate's
        // escape (JSON.stringify writes one) as U+FFFD's.
        const Outcome library = outcomeOf([&] {
            // The returned view may point into this string, so it must live until the parse is
            // done.
            std::string storage;
            const std::string_view readable = os::jsonForStrictReader(text, storage);
            // The arguments after the range mean no callback, exceptions on and comments not
            // accepted.
            return detail::paragraphRequest(
                json::parse(readable.begin(), readable.end(), nullptr, true, false));
        });
        // Checked apart from the whole outcome, because a differing message then appears in the
        // failure output, while the comparison below only says that something differs.
        EXPECT_EQ(reader.error, library.error) << text;
        EXPECT_TRUE(reader == library) << text;
        // Created anew for each text, so nothing from an earlier read can make a later comparison
        // pass.
        ParagraphRequest direct;
        const bool read = detail::readCompactParagraphRequest(text, direct);
        // Declining is fine here. Accepting is right only if the library accepted the text too and
        // gave an equal request, so a malformed text must never be read.
        EXPECT_TRUE(!read || (library.request.has_value() && direct == *library.request)) << text;
        // Without this check, a compact reader that declined everything would pass; the listed
        // texts are the ones it has to read.
        EXPECT_TRUE(read || std::find(compact.begin(), compact.end(), text) == compact.end()) << text;
    }
    // Half an emoji in a family reads as U+FFFD, as the script's own text reaches native code.
    const ParagraphRequest half =
        parseParagraphRequestJson(replaced(familyField, "\"fontFamily\":\"\\ud83d"));
    // Stops the test before the first run is accessed if there is none.
    ASSERT_FALSE(half.runs.empty());
    // The three bytes are U+FFFD in UTF-8. They are the whole family name, since the replacement
    // took "serif" out and left only the escape.
    EXPECT_EQ(half.runs[0].fontFamily, "\xEF\xBF\xBD");
}

} // namespace
} // namespace tovarin::dom_core
