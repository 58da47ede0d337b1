#include "os/Utf8.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iconv.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string hexOf(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// glibc's converter as the reference for every scalar value.
std::string iconvUtf8(char32_t scalar) {
    iconv_t converter = iconv_open("UTF-8", "UTF-32LE");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
    char in[4] = {char(scalar & 0xFF), char((scalar >> 8) & 0xFF), char((scalar >> 16) & 0xFF),
                  char(scalar >> 24)};
    char out[8] = {};
    char* inAt = in;
    char* outAt = out;
    std::size_t inLeft = sizeof in;
    std::size_t outLeft = sizeof out;
    const std::size_t done = iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
    iconv_close(converter);
    EXPECT_NE(done, std::size_t(-1)) << std::hex << std::uint32_t(scalar);
    return std::string(out, static_cast<std::size_t>(outAt - out));
}

TEST(Utf8, EveryScalarValueAsTheSystemConverterWritesIt) {
    for (char32_t c = 0; c <= 0x10FFFF; c = c == 0xD7FF ? 0xE000 : c + 1) {
        // Spot checks against glibc across the planes keep the test short; every width boundary is
        // among them.
        const bool checked = c < 0x1000 || (c & 0xFFF) == 0 || (c & 0xFFF) == 0xFFF || c == 0xD7FF ||
                             c == 0xE000 || c == 0xFFFF || c == 0x10000 || c == 0x10FFFF;
        std::string mine;
        os::appendUtf8(mine, c);
        ASSERT_EQ(mine.size(), os::utf8Width(c)) << std::hex << std::uint32_t(c);
        if (checked) {
            ASSERT_EQ(mine, iconvUtf8(c)) << std::hex << std::uint32_t(c);
        }
    }
}

TEST(Utf8, NonScalarsAreWrittenAsTheReplacementCharacter) {
    const std::string replacement = iconvUtf8(os::kReplacementCharacter);
    for (const char32_t c : {char32_t(0xD800), char32_t(0xDBFF), char32_t(0xDC00), char32_t(0xDFFF),
                             char32_t(0x110000), char32_t(0xFFFFFFFF)}) {
        std::string mine;
        os::appendUtf8(mine, c);
        EXPECT_EQ(mine, replacement) << std::hex << std::uint32_t(c);
        EXPECT_EQ(os::utf8Width(c), replacement.size());
    }
}

// The ill-formed strings of the DOM core's text cases, with Chromium's TextEncoder bytes and its
// JSON.stringify text for each (modules/DomCore/tests/text/ill-formed/record.mjs).
nlohmann::json recordedStrings() {
    std::ifstream in(TOVARIN_ILL_FORMED_TEXT_RECORD, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str()).at("cases");
}

// Byte sequences that are not well-formed UTF-8 (and some that are), decoded as Chromium's
// TextDecoder decodes them: one U+FFFD per ill-formed subpart.
TEST(Utf8, BytesDecodeAsChromiumsTextDecoder) {
    std::ifstream in(TOVARIN_ILL_FORMED_TEXT_RECORD, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json decodings = nlohmann::json::parse(text.str()).at("decodings");
    ASSERT_GT(decodings.size(), 50u);
    for (const auto& [name, decoding] : decodings.items()) {
        const std::string hex = decoding.at(0).get<std::string>();
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        std::u16string want;
        for (const auto& unit : decoding.at(1))
            want.push_back(static_cast<char16_t>(unit.get<unsigned>()));
        EXPECT_EQ(os::utf8ToUtf16(bytes), want) << name;
        // Well formed exactly where the decoder replaced nothing (no case writes U+FFFD but the
        // well-formed replacement one).
        const bool replaced = want.find(u'\uFFFD') != std::u16string::npos;
        EXPECT_EQ(os::isWellFormedUtf8(bytes), !replaced || name == "well-formed replacement") << name;
    }
}

TEST(Utf8, Utf16AsChromiumsTextEncoderWritesIt) {
    const nlohmann::json cases = recordedStrings();
    ASSERT_GT(cases.size(), 100u);
    for (const auto& [name, outcomes] : cases.items()) {
        std::u16string units;
        for (const auto& unit : outcomes.at("units")) {
            units.push_back(static_cast<char16_t>(unit.get<unsigned>()));
        }
        EXPECT_EQ(hexOf(os::utf16ToUtf8(units)), outcomes.at("text encoder").get<std::string>()) << name;
    }
}

// JSON.stringify escapes a lone surrogate; the JSON library refuses that escape, and takes the
// replaced text, reading the bytes TextEncoder writes for the string.
TEST(Utf8, ScriptJsonReadsAsTheUsvString) {
    const nlohmann::json cases = recordedStrings();
    std::size_t refused = 0;
    for (const auto& [name, outcomes] : cases.items()) {
        const std::string json = outcomes.at("json").get<std::string>();
        const std::string want = outcomes.at("text encoder").get<std::string>();
        const bool lone = os::hasLoneSurrogateEscape(json);
        EXPECT_EQ(nlohmann::json::accept(json), !lone) << name;
        refused += lone ? 1 : 0;
        std::string storage;
        const std::string_view readable = os::jsonForStrictReader(json, storage);
        EXPECT_EQ(readable.data() == json.data(), !lone) << name;
        EXPECT_EQ(hexOf(nlohmann::json::parse(readable).get<std::string>()), want) << name;
    }
    EXPECT_GT(refused, 100u);
}

TEST(Utf8, EscapesAreFoundAsAJsonLexerFindsThem) {
    struct Case {
        std::string_view json;
        std::string_view replaced;
    };
    const Case cases[] = {
        {R"("\\ud83d")", R"("\\ud83d")"},           // an escaped backslash, then text
        {R"("\\\ud83d")", R"("\\\ufffd")"},         // an escaped backslash, then the escape
        {R"("\ud83d\ude00")", R"("\ud83d\ude00")"}, // a pair
        {R"("\uD83D\uDE00\uDE00")", R"("\uD83D\uDE00\ufffd")"},
        {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"}, // reversed
        {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},
        {R"("\ud83d\"")", R"("\ufffd\"")"},
        {R"({"\udbff":"\ud800"})", R"({"\ufffd":"\ufffd"})"},
        {R"("\ud83")", R"("\ud83")"}, // broken: left for the reader to refuse
        {R"("\ud83d)", R"("\ufffd)"},
        {R"("\)", R"("\)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::replaceLoneSurrogateEscapes(c.json), c.replaced) << c.json;
        EXPECT_EQ(os::hasLoneSurrogateEscape(c.json), c.json != c.replaced) << c.json;
    }
}

} // namespace
