#include "ui_web/text/FamilyResolution.h"

#include <gtest/gtest.h>

using namespace ui_web::text;
using namespace ui_web::text::family_resolution;
using ui_web::font_families::CssGeneric;
using ui_web::font_families::genericFamily;
using ui_web::font_families::namedFamily;

TEST(FamilyResolution, FromCssLeavesOutPrivateNames) {
    EXPECT_TRUE(ResolvedStack::fromCss("__ui_web_system_3").entries.empty());
    EXPECT_TRUE(ResolvedStack::fromCss("__UI_WEB_SYSTEM_3").entries.empty());
    EXPECT_EQ(ResolvedStack::fromCss("__ui_web_system").entries.size(), 1u);
    EXPECT_TRUE(ResolvedStack::fromCss("").entries.empty());
    auto stack = ResolvedStack::fromCss("\x1F"
                                        "4:__ui_web_system_X1, sans-serif, Arial");
    ASSERT_EQ(stack.entries.size(), 2u);
    EXPECT_EQ(stack.primaryFamily, "sans-serif");
    EXPECT_EQ(stack.entries[1].family, namedFamily("Arial"));
}

TEST(FamilyResolution, IdentityCountsOrderAndCase) {
    auto a = ResolvedStack::identity(std::vector{namedFamily("Arial"), genericFamily(CssGeneric::Serif)});
    auto b = ResolvedStack::identity(std::vector{genericFamily(CssGeneric::Serif), namedFamily("Arial")});
    auto c = ResolvedStack::identity(std::vector{namedFamily("arial"), genericFamily(CssGeneric::Serif)});
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a, ResolvedStack::identity(ResolvedStack::fromCss("Arial, serif").entries));
}

TEST(FamilyResolution, SipHashMatchesTheReferenceVectors) {
    // SipHash-1-3 with zero keys, as CPython computes it with PYTHONHASHSEED=0.
    EXPECT_EQ(sipHash13("a"), 0x407448d2b89b1813ull);
    EXPECT_EQ(sipHash13("abcdefgh"), 0x3f7b849c0b8e35eaull);
    EXPECT_EQ(sipHash13("hello world, font"), 0x42d4bd988330be84ull);
}

TEST(FamilyResolution, FallbackKeysRoundWeights) {
    RunStyle a;
    a.weight = 400;
    RunStyle b = a;
    b.weight = 400.4f;
    auto ka = FallbackKey::make("x", 1, "F", 7, a, 3);
    auto kb = FallbackKey::make("x", 1, "F", 7, b, 3);
    EXPECT_EQ(ka.weightClass, kb.weightClass);
    EXPECT_NE(ka, kb);
    RunStyle zero = a, one = a;
    zero.weight = 0;
    one.weight = 1;
    EXPECT_EQ(FallbackKey::make("x", 1, "F", 7, zero, 3), FallbackKey::make("x", 1, "F", 7, one, 3));
    RunStyle neg = a, pos = a;
    neg.stretch = -0.0f;
    pos.stretch = 0.0f;
    EXPECT_NE(FallbackKey::make("x", 1, "F", 7, neg, 3), FallbackKey::make("x", 1, "F", 7, pos, 3));
    RunStyle half = a;
    half.weight = 400.5f;
    EXPECT_EQ(FallbackKey::make("x", 1, "F", 7, half, 3).weightClass, 401u);
}
