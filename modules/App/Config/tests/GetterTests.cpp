// Typed getters, the boolean vocabulary and the trimming helpers.

#include "ConfigDetail.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>
#include <optional>

namespace tovarin::config_test {
namespace {

constexpr ::os::EnvironmentName kKey("CONFIG_TESTS_VALUE");

// One raw text with the result expected from each numeric getter. The getters parse it separately,
// so a row may disagree with itself: "1.5" is no integer, gives the size default 77, and is the
// double 1.5.
struct GetterCase {
    std::optional<std::string> value; // nothing: the key is absent
    std::optional<std::int32_t> optionalInt;
    std::size_t sizeT; // default 77
    std::optional<double> optionalDouble;
};

// GoogleTest finds this by argument-dependent lookup and prints the row with it when a check
// fails. The quotes make "" and " 42" visible and set them apart from an absent key.
void PrintTo(const GetterCase& c, std::ostream* os) {
    *os << (c.value ? "\"" + *c.value + "\"" : std::string("<absent>"));
}

class TypedGetters : public ::testing::TestWithParam<GetterCase> {};

TEST_P(TypedGetters, ParseAsDocumented) {
    ScopedConfigEnvironment env;
    const auto config = env.load();
    const GetterCase& c = GetParam();
    if (c.value) {
        // The value is set after load(), so the checks below hold only if the getters read the
        // environment at call time and not from a copy made while loading.
        env.set(kKey.c_str(), *c.value);
    }
    EXPECT_EQ(config->getConfigOptionalInt(kKey), c.optionalInt);
    // No row parses to -9, so a result of -9 can only be the default. The size default 77 works
    // the same way.
    EXPECT_EQ(config->getConfigInt(kKey, -9), c.optionalInt.value_or(-9));
    EXPECT_EQ(config->getConfigSizeT(kKey, 77), c.sizeT);
    EXPECT_EQ(config->getConfigOptionalDouble(kKey), c.optionalDouble);
    // The raw getter falls back only for an absent key: for "" it must return "" and not "dflt".
    EXPECT_EQ(config->getConfigValue(kKey, "dflt"), c.value.value_or("dflt"));
    EXPECT_EQ(config->getPathEnvOptional(kKey).has_value(), c.value.has_value());
}

// 4294967297 is 2^32 + 1, so a truncating cast would return 1 where the row expects nothing. The
// smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(
    Config, TypedGetters,
    ::testing::Values(GetterCase{std::nullopt, std::nullopt, 77, std::nullopt},
                      GetterCase{"", std::nullopt, 77, std::nullopt}, GetterCase{"42", 42, 42, 42.0},
                      GetterCase{" 42", 42, 42, 42.0},                   // leading whitespace is accepted
                      GetterCase{"42 ", std::nullopt, 77, std::nullopt}, // trailing text is not
                      GetterCase{"+7", 7, 7, 7.0},
                      GetterCase{"-3", -3, 77, -3.0},             // a negative size gives the default
                      GetterCase{"0x10", std::nullopt, 77, 16.0}, // strtol stops at "x"; strtod reads hex
                      GetterCase{"1.5", std::nullopt, 77, 1.5},
                      GetterCase{"abc", std::nullopt, 77, std::nullopt},
                      GetterCase{"2147483647", 2147483647, 2147483647, 2147483647.0},
                      GetterCase{"-2147483648", -2147483647 - 1, 77, -2147483648.0},
                      // Out of the 32-bit range: the default rather than a wrapped-around number.
                      GetterCase{"4294967297", std::nullopt, 4294967297u, 4294967297.0},
                      GetterCase{"-2147483649", std::nullopt, 77, -2147483649.0},
                      // Out of the 64-bit range: unparsable, not clamped.
                      GetterCase{"99999999999999999999", std::nullopt, 77, 99999999999999999999.0}));

TEST(ConfigBoolVocabulary, WordsAndCase) {
    for (const char* word : {"1", "true", "TRUE", "Yes", "ON", "on", "tRuE"}) {
        EXPECT_TRUE(Config::parseBool(word)) << word;
    }
    // Text outside the vocabulary is false, not an error. Nothing is trimmed, so " 1" is false
    // here although the numeric getters accept leading whitespace.
    for (const char* word : {"", "0", "y", "enabled", " 1", "1 ", "false", "off", "2", "yes please"}) {
        EXPECT_FALSE(Config::parseBool(word)) << word;
    }
}

// The optional getter separates three states: absent gives nothing, an unknown word gives false, a
// listed word gives true. The plain getter folds the first two into false.
TEST(ConfigBoolGetters, PresentValueIsAlwaysEngaged) {
    ScopedConfigEnvironment env;
    const auto config = env.load();
    EXPECT_EQ(config->getConfigOptionalBool(kKey), std::nullopt);
    EXPECT_FALSE(config->getConfigBool(kKey));
    env.set(kKey.c_str(), "nonsense");
    EXPECT_EQ(config->getConfigOptionalBool(kKey), std::optional<bool>(false));
    env.set(kKey.c_str(), "Yes");
    EXPECT_TRUE(config->getConfigBool(kKey));
}

TEST(ConfigTrimming, WhitespaceSetIsSpaceTabCrLfOnly) {
    using config_detail::normalizeLowerTrim;
    using config_detail::trimPreserveCase;
    EXPECT_EQ(trimPreserveCase(" \t\r\nAb C\n\r\t "), "Ab C");
    EXPECT_EQ(trimPreserveCase(" \t \n"), "");
    // Vertical tab and form feed must survive. A trim built on isspace would remove both and fail
    // here.
    EXPECT_EQ(trimPreserveCase("\vx\f"), "\vx\f");
    EXPECT_EQ(normalizeLowerTrim("  HeLLo World\t"), "hello world");
    EXPECT_EQ(normalizeLowerTrim("\v"), "\v");
}

} // namespace
} // namespace tovarin::config_test
