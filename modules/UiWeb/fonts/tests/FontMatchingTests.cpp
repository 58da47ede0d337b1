#include "ui_web/font_families/FontMatching.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace ui_web::font_families;
using ui_web::platform_fonts::AxisRange;
using ui_web::platform_fonts::kTagItal;
using ui_web::platform_fonts::kTagSlnt;
using ui_web::platform_fonts::kTagWght;

namespace {

SystemFace face(std::string name, float weight, float width = 100, uint8_t style = 0, float oblique = 0) {
    SystemFace f;
    f.family = "F";
    f.path = std::move(name);
    f.weight = {weight, weight};
    f.width = {width, width};
    f.style = style;
    f.obliqueAngle = {oblique, oblique};
    return f;
}

std::string chosen(const std::vector<SystemFace>& faces, FaceQuery q) {
    auto m = matchFace(faces, q);
    return m ? m->face.path : "none";
}

} // namespace

TEST(FontMatching, WeightRuleFollowsTheCssOrder) {
    std::vector<SystemFace> faces = {face("300", 300), face("600", 600)};
    struct Case {
        float weight;
        std::string expected;
    } cases[] = {{450, "300"}, {550, "600"}, {350, "300"}, {250, "300"}, {900, "600"}, {500, "300"}};
    for (const auto& c : cases)
        EXPECT_EQ(chosen(faces, {0, 0, c.weight, 100}), c.expected) << c.weight;
    // 400 to 500 prefers heavier up to 500 first.
    std::vector<SystemFace> three = {face("300", 300), face("500", 500), face("700", 700)};
    EXPECT_EQ(chosen(three, {0, 0, 400, 100}), "500");
    EXPECT_EQ(chosen(three, {0, 0, 450, 100}), "500");
    EXPECT_EQ(chosen(three, {0, 0, 600, 100}), "700");
}

TEST(FontMatching, WidthRuleThenTies) {
    std::vector<SystemFace> faces = {face("75", 400, 75), face("125", 400, 125)};
    EXPECT_EQ(chosen(faces, {0, 0, 400, 100}), "75");
    EXPECT_EQ(chosen(faces, {0, 0, 400, 110}), "125");
    // Equal faces: the earlier wins.
    std::vector<SystemFace> twins = {face("first", 400), face("second", 400)};
    EXPECT_EQ(chosen(twins, {0, 0, 400, 100}), "first");
    EXPECT_EQ(chosen(faces, {0, 0, NAN, 100}), "none");
    EXPECT_EQ(chosen(faces, {0, 0, 400, INFINITY}), "none");
    EXPECT_EQ(chosen(faces, {2, NAN, 400, 100}), "none");
}

TEST(FontMatching, StyleRulesWithTheObliqueThreshold) {
    std::vector<SystemFace> normalItalic = {face("normal", 400), face("italic", 400, 100, 1)};
    std::vector<SystemFace> normalOblique = {face("normal", 400), face("oblique", 400, 100, 2, 14)};
    EXPECT_EQ(chosen(normalItalic, {1, 0, 400, 100}), "italic");
    EXPECT_EQ(chosen(normalOblique, {1, 0, 400, 100}), "oblique");
    EXPECT_EQ(styleRank(normalOblique[1], 1, 0), (StyleRank{1, 3}));
    EXPECT_EQ(chosen(normalItalic, {2, 20, 400, 100}), "italic");
    EXPECT_EQ(styleRank(normalItalic[1], 2, 20), (StyleRank{3, 0}));
    EXPECT_EQ(styleRank(normalItalic[0], 2, 20), (StyleRank{4, 0}));
    EXPECT_EQ(chosen(normalItalic, {2, 5, 400, 100}), "normal");
    EXPECT_EQ(chosen(normalItalic, {0, 0, 400, 100}), "normal");
    // Negative angles mirror the rules.
    SystemFace backward = face("back", 400, 100, 2, 0);
    backward.obliqueAngle = {-20, -10};
    EXPECT_EQ(styleRank(backward, 2, -15), (StyleRank{0, 0}));
}

TEST(FontMatching, VariableFacesGetTheirAxesSet) {
    SystemFace var = face("var", 400);
    var.weight = {100, 900};
    var.axes = {{kTagWght, 100, 900}};
    auto m = matchFace(std::vector<SystemFace>{var}, {0, 0, 250, 100});
    ASSERT_TRUE(m);
    ASSERT_EQ(m->variations.size(), 1u);
    EXPECT_EQ(m->variations[0].tag, kTagWght);
    EXPECT_EQ(m->variations[0].value, 250);

    SystemFace slanted = face("slnt", 400);
    slanted.hasSlantAxis = true;
    slanted.obliqueAngle = {0, 15};
    slanted.axes = {{kTagSlnt, -15, 0}, {kTagItal, 0, 1}};
    slanted.hasItalicAxis = true;
    slanted.italicAxis = {0, 1};
    EXPECT_EQ(styleRank(slanted, 2, 20), (StyleRank{2, 5}));
    auto oblique = matchFace(std::vector<SystemFace>{slanted}, {2, 20, 400, 100});
    ASSERT_TRUE(oblique);
    auto value = [](const MatchedFace& mf, uint32_t tag) {
        for (const auto& v : mf.variations)
            if (v.tag == tag)
                return v.value;
        return NAN;
    };
    EXPECT_EQ(value(*oblique, kTagSlnt), -15);
    auto italic = matchFace(std::vector<SystemFace>{slanted}, {1, 0, 400, 100});
    ASSERT_TRUE(italic);
    EXPECT_EQ(value(*italic, kTagSlnt), -11);
    EXPECT_EQ(value(*italic, kTagItal), 1);
}

TEST(FontMatching, WherePredicateSkipsFaces) {
    std::vector<SystemFace> faces = {face("a", 400), face("b", 400)};
    auto m = matchFaceWhere(faces, {0, 0, 400, 100}, [](const SystemFace& f) { return f.path != "a"; });
    ASSERT_TRUE(m);
    EXPECT_EQ(m->face.path, "b");
}
