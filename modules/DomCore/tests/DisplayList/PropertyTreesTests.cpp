#include "tovarin/dom_core/PropertyTrees.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tovarin::dom_core {
namespace {

TEST(PropertyTreesTest, AffineHelpers) {
    const AffineTransform rotate{0, 1, -1, 0, 0, 0};
    EXPECT_EQ(boundingRect(rotate, {0, 0, 10, 20}), (CssRect{-20, 0, 20, 10}));
    const AffineTransform scaleTranslate = multiply({2, 0, 0, 3, 0, 0}, {1, 0, 0, 1, 5, 5});
    EXPECT_EQ(apply(scaleTranslate, {1, 1}), (CssPoint{12, 18}));
    EXPECT_TRUE(axisAligned(scaleTranslate));
    EXPECT_TRUE(axisAligned({1, -0.0, -0.0, 1, 0, 0}));
    EXPECT_FALSE(axisAligned(rotate));
}

TEST(PropertyTreesTest, ComposesScalesOpacitiesAndDrawability) {
    ComposedPropertyTrees trees;
    trees.assign({}, {});
    EXPECT_EQ(trees.transforms().size(), 1U);
    EXPECT_EQ(trees.opacities().size(), 1U);

    std::vector<TransformNode> transforms(2);
    transforms[0].local = {2, 0, 0, 0.5, 0, 0};
    transforms[1].parent = 0;
    transforms[1].local = {0, 0, 0, 0, 0, 0}; // scale(0)
    std::vector<EffectNode> effects(2);
    effects[0].opacity = 0.5;
    effects[1].parent = 1;
    effects[1].opacity = 0.5;
    trees.assign(transforms, effects);
    EXPECT_DOUBLE_EQ(trees.transforms()[1].maximumScale, 2);
    EXPECT_DOUBLE_EQ(trees.transforms()[1].inverseMaximumScale, 2);
    EXPECT_FALSE(trees.transforms()[2].invertible);
    EXPECT_DOUBLE_EQ(trees.opacities()[2], 0.25);

    std::vector<ClipNode> clips(1);
    clips[0].transformNode = 2;
    DisplayItem item;
    EXPECT_TRUE(trees.drawable(item, clips));
    item.roundedClipNode = 1;
    EXPECT_FALSE(trees.drawable(item, clips)); // its clip lives in the singular space
    item.roundedClipNode = 0;
    item.transformNode = 2;
    EXPECT_FALSE(trees.drawable(item, clips));
    EXPECT_FALSE(trees.screenBounds(item, {0, 0, 1, 1}));
    item.transformNode = 1;
    EXPECT_EQ(trees.screenBounds(item, {0, 0, 10, 10}), (CssRect{0, 0, 20, 5}));
    item.transformNode = 3;
    EXPECT_FALSE(trees.drawable(item, clips));

    transforms[0].parent = 1;
    EXPECT_THROW(trees.assign(transforms, effects), std::invalid_argument);
    transforms[0].parent = 0;
    effects[0].backdropBlur = 0.5;
    EXPECT_THROW(trees.assign(transforms, effects), std::invalid_argument);
}

} // namespace
} // namespace tovarin::dom_core
