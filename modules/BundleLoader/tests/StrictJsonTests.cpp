/*
 * Feeds literal JSON texts to parseStrictJson and compares acceptance with a table, then checks
 * number types, the tree it builds and the nesting limit. parseJson is tested as the throwing
 * layer above it: bad bytes come back as an InstallFailure with a code, a path and a message. The
 * cases share no state, so they can run in any order.
 */
#include "InstallerInternal.h"
#include "tovarin/bundle_loader/StrictJson.h"

#include <gtest/gtest.h>
#include <string>

namespace tovarin::bundle_loader {
namespace {

TEST(StrictJson, AcceptsAndRefusesDocuments) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // Texts with a NUL inside are built with an explicit length of 10, because a std::string made
    // from a plain literal would stop at the NUL and test a shorter, different document.
    const Case cases[] = {
        {R"({"a":1,"a":2})", false},
        {R"({"a":{"b":1},"c":{"b":2}})", true},
        {R"([{"a":1},{"a":2}])", true},
        {R"({"a":{"a":{"a":1}}})", true},
        {R"({"a":1,"A":2})", true},
        {R"({"a":1,"\u0061":2})", false},
        {R"({"x":{"k":1,"k":1}})", false},
        {"", false},
        {" \n\t ", false},
        {"1 2", false},
        {"{} x", false},
        {"{}}", false},
        {std::string("{}\0garbage", 10), false},
        {std::string("{\"a\":\"b\0\"}", 10), false},
        {"  {\"a\":[1,2]}  \n", true},
        {"// c\n{}", false},
        {"{/* c */}", false},
        {"1e400", false},
        {"18446744073709551615", true},
        {"-9223372036854775808", true},
        {"\"text\"", true},
        {"null", true},
        {"\xEF\xBB\xBF{}", true},
        {"{\"a\":\"\x01\"}", false},
        {"{\"a\":\"\xC3\x28\"}", false},
    };
    for (const auto& [text, accepted] : cases) {
        EXPECT_EQ(parseStrictJson(text).has_value(), accepted) << text;
    }
    // These are 2^64-1 and -2^63, the ends of the 64-bit ranges; a fallback to double would round
    // neighbouring values together.
    EXPECT_TRUE(parseStrictJson("18446744073709551615")->is_number_unsigned());
    EXPECT_TRUE(parseStrictJson("-9223372036854775808")->is_number_integer());
}

TEST(StrictJson, BuildsTheSameDocumentAsTheLibrary) {
    const std::string text = R"({"b":[1,2.5,"x",null,true,{"c":[]}],"a":{"d":{}},"e":-3})";
    const auto parsed = parseStrictJson(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, nlohmann::json::parse(text));
}

TEST(StrictJson, NestingBeyondTheLimitIsInvalidNotACrash) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parseStrictJson(nested(kStrictJsonMaxDepth)));
    EXPECT_FALSE(parseStrictJson(nested(kStrictJsonMaxDepth + 1)));
    // Far deeper than any stack could recurse.
    EXPECT_FALSE(parseStrictJson(nested(1'000'000)));
    std::string objects;
    // The <= gives kStrictJsonMaxDepth + 1 opening braces, one over the limit, matched by as many
    // closing ones below.
    for (std::size_t i = 0; i <= kStrictJsonMaxDepth; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(kStrictJsonMaxDepth + 1, '}');
    EXPECT_FALSE(parseStrictJson(objects));
}

TEST(StrictJson, ParseJsonNamesTheFileOnly) {
    const auto bytes = [](std::string_view text) {
        const auto view = std::as_bytes(std::span(text.data(), text.size()));
        return std::vector<std::byte>(view.begin(), view.end());
    };
    const std::filesystem::path path = "/some/bundle/game.json";
    try {
        (void)parseJson({}, path);
        FAIL();
    } catch (const InstallFailure& failure) {
        EXPECT_EQ(failure.code, BundleInstallErrorCode::invalidJson);
        EXPECT_EQ(failure.path, path);
        EXPECT_EQ(failure.message, "Invalid JSON in game.json: document is empty");
    }
    // Both values are 1, so the repeated key alone is enough for refusal.
    try {
        (void)parseJson(bytes(R"({"a":1,"a":1})"), path);
        FAIL();
    } catch (const InstallFailure& failure) {
        EXPECT_EQ(failure.code, BundleInstallErrorCode::invalidJson);
        EXPECT_EQ(failure.message, "Invalid or duplicate-key JSON in game.json");
    }
    EXPECT_EQ(parseJson(bytes("\"s\""), path), "s");
}

} // namespace
} // namespace tovarin::bundle_loader
