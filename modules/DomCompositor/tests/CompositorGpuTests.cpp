// The compositor on a real device (software Vulkan): how it treats broken lists, budgets, effect
// group order, its GPU lifecycle and its presentation tests.

#include "CompositorTestSupport.h"
#include "CompositorTextTextures.h"
#include "GpuPassTimer.h"
#include "rhi/CommandBuffer.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/testing/LogLines.h"

#include <array>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <spdlog/spdlog.h>
#include <thread>

namespace tovarin::dom_compositor::test {
namespace {

using dom_core::CssRect;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::DisplayList;

using tovarin::testing::LogLines;

// One Gpu serves the whole suite, while gtest builds a fresh fixture object per test. The
// compositor therefore starts without retained groups, image textures or counters from an earlier
// test, and exact counts such as one upload or one miss hold whatever order the tests run in.
class CompositorGpu : public ::testing::Test {
protected:
    // Runs before the first fixture object exists. That order matters because the initializer of
    // compositor_ dereferences gpu_.
    static void SetUpTestSuite() { gpu_ = new Gpu(); }
    static void TearDownTestSuite() { delete gpu_; }
    // Runs while log_ and compositor_ are still alive, so an uncaptured device error logged during
    // the body fails the test even when its pixels came out right.
    void TearDown() override { EXPECT_EQ(log_.count("uncaptured error"), 0u); }

    // The white, opaque background is always item 0. Items a test adds start at index 1, and item
    // or draw counts include the background: a page plus one valid square gives guestDraws 2. The
    // arguments of solid are bounds, colour and clip.
    static DisplayList page(double w, double h) {
        DisplayList list;
        list.width = w;
        list.height = h;
        list.items.push_back(solid({0, 0, w, h}, {1, 1, 1, 1}, {0, 0, w, h}));
        return list;
    }
    // The target gets the list's CSS size, which is right only at device scale 1. Tests with
    // another scale call render or drawScaled with the multiplied size instead.
    Rendered draw(const DisplayList& list) {
        return render(compositor_, *gpu_->device, list, static_cast<std::uint32_t>(list.width),
                      static_cast<std::uint32_t>(list.height));
    }

    static Gpu* gpu_;
    // Declared before compositor_, so it is constructed first and destroyed last. Swapping the two
    // would let the compositor's constructor run before the log is being captured.
    LogLines log_;
    DomCompositor compositor_{*gpu_->device};
};

Gpu* CompositorGpu::gpu_ = nullptr;

// Item errors are local: the faulty item is dropped and the frame still succeeds. Colours are read
// back as 0xRRGGBBAA, so the valid red square gives 0xFF0000FF. The three broken items would all
// paint x 32 to 64, where the page must stay white.
TEST_F(CompositorGpu, BrokenItemsAreLeftOutAndCountedWhileTheFrameIsDrawn) {
    DisplayList list = page(64, 32);
    list.items.push_back(solid({0, 0, 32, 32}, {1, 0, 0, 1}, {0, 0, 64, 32}));
    // The bounds and colour are valid, so the spread alone makes the item fail. 1e39 is a finite
    // double but float ends near 3.4e38; a check for NaN and infinity made before the conversion
    // would let it pass.
    DisplayItem huge = solid({32, 0, 32, 32}, {0, 0, 1, 1}, {0, 0, 64, 32});
    huge.spreadRadius = 1e39; // outside the float range
    list.items.push_back(huge);
    DisplayItem orphan = solid({32, 0, 32, 32}, {0, 1, 0, 1}, {0, 0, 64, 32});
    orphan.transformNode = 7; // no such node
    list.items.push_back(orphan);
    // Copied from the orphan, then given transform node 0 again, so that the missing clip node is
    // the one broken reference left in it.
    DisplayItem unclipped = orphan;
    unclipped.transformNode = 0;
    unclipped.roundedClipNode = 3;
    list.items.push_back(unclipped);

    // Two frames tell the two kinds of count apart: the statistics start again with the frame (3
    // skipped each time, not 6 in the second), while the log line is written once for both.
    for (int frame = 0; frame < 2; ++frame) {
        const Rendered out = draw(list);
        ASSERT_FALSE(out.error) << *out.error;
        EXPECT_EQ(out.pixel(10, 10), 0xFF0000FFu);
        EXPECT_EQ(out.pixel(50, 10), 0xFFFFFFFFu);
        const DomCompositorFrameStats stats = compositor_.latestFrameStats();
        EXPECT_EQ(stats.invalidItemsSkipped, 3u);
        EXPECT_EQ(stats.lastInvalidItem, "DOM compositor value is outside float range");
        // The white page and the red square; the three skipped items do not count as draws.
        EXPECT_EQ(stats.guestDraws, 2u);
    }
    EXPECT_EQ(log_.count("items left out of the frame"), 1u); // one warning while it lasts
}

// Here the items are valid and the fault sits in a node they refer to. An item whose clip, filter
// or mask cannot be converted is hidden rather than painted without it, which would show content
// meant to be cut or blurred.
TEST_F(CompositorGpu, OutOfRangeClipsFiltersAndMasksHideOnlyWhatTheyHold) {
    DisplayList list = page(60, 20);
    // The fields are the rectangle, the radii, the parent node, the transform node and a flag that
    // the rectangular clips of these tests set. The width of 1e39 is what cannot be held in a
    // float.
    list.clipNodes.push_back({{0, 0, 1e39, 20}, {}, 0, 0, false});
    dom_core::EffectNode badFilter;
    dom_core::FilterOperation blur;
    blur.kind = 1;
    blur.radius = 1e39;
    badFilter.filter = dom_core::FilterEffect{0, {blur}};
    dom_core::EffectNode badMask;
    dom_core::MaskEffect mask;
    // A NaN compares false with every number, so a test of the form x > limit would not catch this
    // vertex, unlike the two values of 1e39 above.
    mask.polygon = {{0, 0}, {std::nan(""), 0}, {0, 20}};
    badMask.mask = mask;
    list.effectNodes = {badFilter, badMask};
    DisplayItem clipped = solid({0, 0, 20, 20}, {1, 0, 0, 1}, {0, 0, 60, 20});
    // Node references count from 1 and 0 means none, so 1 is the first entry of clipNodes. Effect
    // and transform nodes are numbered the same way.
    clipped.roundedClipNode = 1;
    DisplayItem filtered = solid({20, 0, 20, 20}, {1, 0, 0, 1}, {0, 0, 60, 20});
    filtered.effectNode = 1;
    DisplayItem masked = solid({40, 0, 20, 20}, {1, 0, 0, 1}, {0, 0, 60, 20});
    masked.effectNode = 2;
    list.items.insert(list.items.end(), {clipped, filtered, masked});
    const Rendered out = draw(list);
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(compositor_.latestFrameStats().invalidItemsSkipped, 3u);
    // The centres of the three 20 pixel squares, one per kind of broken node.
    for (const std::uint32_t x : {10u, 30u, 50u}) {
        EXPECT_EQ(out.pixel(x, 10), 0xFFFFFFFFu) << x; // each hidden, the page still drawn
    }
}

// The budget is 4096 items for the list, background included. What lies past it is cut from the
// end, so the items painted last are the ones lost and the frame itself does not fail.
TEST_F(CompositorGpu, ItemsPastThePaintBudgetAreDroppedWithOneWarning) {
    DisplayList list = page(64, 64);
    // Starts at 1 because the page is already one item: 1 + 4095 fills the budget exactly, and the
    // next push is the first one over it.
    for (int i = 1; i < 4096; ++i) {
        list.items.push_back(solid({0, 0, 32, 64}, {0, 0, 0, 1}, {0, 0, 64, 64}));
    }
    list.items.push_back(solid({32, 0, 32, 64}, {1, 0, 0, 1}, {0, 0, 64, 64})); // the 4097th item
    for (int frame = 0; frame < 3; ++frame) {
        const Rendered out = draw(list);
        ASSERT_FALSE(out.error) << *out.error;
        const DomCompositorFrameStats stats = compositor_.latestFrameStats();
        EXPECT_EQ(stats.itemsDroppedOverBudget, 1u);
        EXPECT_EQ(stats.drawsPrepared, 4096u);
        // The left half shows the black squares within the budget. The right half belongs to the
        // dropped red item alone, so white there proves it was not painted.
        EXPECT_EQ(out.pixel(16, 32), 0x000000FFu);
        EXPECT_EQ(out.pixel(48, 32), 0xFFFFFFFFu);
    }
    EXPECT_EQ(log_.count("past the paint item budget"), 1u);
}

// Node trees and the viewport are shared by the whole list, so a fault in them fails the frame
// with a message instead of skipping items. The messages are compared in full, which makes their
// wording part of what must be kept.
TEST_F(CompositorGpu, StructuralErrorsStillFailTheFrame) {
    struct Case {
        const char* message;
        std::function<void(DisplayList&)> breakList;
    };
    const Case cases[] = {
        {"DOM rounded-clip parent must precede its child",
         [](DisplayList& l) {
             // This is the first clip node, so its own number is 1 and parent 1 names itself. A
             // parent must have a smaller number than its child, which lets the tree be built in
             // one forward walk and rules out cycles.
             l.clipNodes.push_back({{0, 0, 8, 8}, {}, 1, 0, true});
         }},
        {"DOM clip node references an unknown transform node",
         [](DisplayList& l) {
             // The parent is valid; the transform list is empty, so no node 4 exists.
             l.clipNodes.push_back({{0, 0, 8, 8}, {}, 0, 4, true});
         }},
        {"DOM display list has an invalid viewport", [](DisplayList& l) { l.rasterScale = 0; }},
        {"DOM transform-node parent must precede its child",
         [](DisplayList& l) {
             // The first transform node names parent 3, which is neither earlier nor present.
             l.transformNodes.push_back({3, 0, {}});
         }},
    };
    // The compositor is the same for all cases, so each one also shows that the failed frame
    // before it left nothing behind that changes the next message.
    for (const Case& c : cases) {
        DisplayList list = page(16, 16);
        c.breakList(list);
        const Rendered out = draw(list);
        ASSERT_TRUE(out.error) << c.message;
        EXPECT_EQ(*out.error, c.message);
    }
    rhi::Texture target = makeTarget(*gpu_->device, 16, 16);
    const DisplayList list = page(16, 16);
    // One more than the shell accepts. The shell's limit of 64 is separate from the 4096 of the
    // page list, which holds a single item here, though both report the same message.
    const std::vector<DisplayItem> shell(65, solid({0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 16, 16}));
    gpu_->device->execute([&](rhi::CommandBuffer& commands) {
        EXPECT_EQ(compositor_.encode(commands, {0, &target}, list, shell, 0, 0).value_or(""),
                  "DOM display list exceeds the paint item budget");
        // A shell width of 800 with a height of 0 is no viewport. Both sizes at 0 are accepted, as
        // the call with 64 items below shows.
        EXPECT_EQ(
            compositor_.encode(commands, {0, &target}, list, std::span(shell).first(1), 800, 0).value_or(""),
            "shell overlay has an invalid viewport");
        EXPECT_FALSE(compositor_.encode(commands, {0, &target}, list, std::span(shell).first(64), 0, 0));
    });
    // A float target is refused before anything is drawn; the compositor works with the 8-bit
    // normalised formats used in the other tests.
    rhi::Texture wide = gpu_->device->createTexture2D({16, 16}, rhi::PixelFormat::RGBA16F, 1, 0,
                                                      rhi::ImageUsage::RenderTarget);
    gpu_->device->execute([&](rhi::CommandBuffer& commands) {
        EXPECT_EQ(compositor_.encode(commands, {0, &wide}, list).value_or(""),
                  "DOM composition requires a UNORM presentation target");
    });
}

// Both encodes record into one command buffer. If the failing one left a render pass open or half
// its state set, the second could not be recorded, and no error page could be shown in the frame
// that failed.
TEST_F(CompositorGpu, AFailedFrameLeavesTheEncoderReadyForTheDiagnosticFrame) {
    DisplayList broken = page(32, 32);
    broken.devicePixelRatio = -1;
    DisplayList diagnostic = page(32, 32);
    // Turns the white page blue, so the diagnostic frame can be told from a plain page: red must
    // read 0, where white would give 255.
    diagnostic.items[0].primaryColor = {0, 0, 1, 1};
    rhi::Texture target = makeTarget(*gpu_->device, 32, 32);
    gpu_->device->execute([&](rhi::CommandBuffer& commands) {
        EXPECT_TRUE(compositor_.encode(commands, {0, &target}, broken));
        EXPECT_FALSE(compositor_.encode(commands, {0, &target}, diagnostic));
    });
    const std::vector<std::uint8_t> pixels = readTarget(*gpu_->device, target);
    // The byte offset of pixel (16, 16) in tightly packed rows of 32 pixels: 16 · 32 + 16 = 528,
    // times 4 bytes is 2112. Red is at +0 and blue at +2.
    const std::size_t centre = (16 * 32 + 16) * 4;
    EXPECT_EQ(pixels[centre + 2], 255);
    EXPECT_EQ(pixels[centre], 0);
}

// The group's members are not adjacent: a and c belong to it and b, between them, does not. The
// group is composited before b to keep the paint order, so c arrives too late for the surface and
// is painted straight to the target with the group's opacity applied to it.
TEST_F(CompositorGpu, GroupMembersAfterTheGroupWasCompositedArePaintedDirectly) {
    DisplayList list = page(90, 30);
    dom_core::EffectNode half;
    half.opacity = 0.5;
    list.effectNodes.push_back(half);
    DisplayItem a = solid({0, 0, 30, 30}, {1, 0, 0, 1}, {0, 0, 90, 30});
    a.effectNode = 1;
    DisplayItem b = solid({30, 0, 30, 30}, {0, 0, 1, 1}, {0, 0, 90, 30});
    DisplayItem c = solid({60, 0, 30, 30}, {1, 0, 0, 1}, {0, 0, 90, 30});
    c.effectNode = 1;
    list.items.insert(list.items.end(), {a, b, c});
    const Rendered out = draw(list);
    ASSERT_FALSE(out.error) << *out.error;
    // Counts c alone. One surface means that no second group surface was opened for it.
    EXPECT_EQ(compositor_.latestFrameStats().effectOrderDirectDraws, 1u);
    EXPECT_EQ(compositor_.latestFrameStats().effectGroupSurfaces, 1u);
    // Compares blue, green and red with a tolerance of 2 and leaves alpha out, since the shift
    // starts at 8. Half red over white gives 127.5 in green and blue, which may round either way
    // around 0x80.
    const auto near = [](std::uint32_t got, std::uint32_t want) {
        for (int shift = 8; shift < 32; shift += 8) {
            if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) >
                2) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(near(out.pixel(15, 15), 0xFF8080FFu)) << std::hex << out.pixel(15, 15);
    EXPECT_TRUE(near(out.pixel(75, 15), 0xFF8080FFu)) << std::hex << out.pixel(75, 15); // not lost
    // Compared exactly, because b is opaque and outside the group; a tint here would mean that the
    // group's opacity leaked onto it.
    EXPECT_EQ(out.pixel(45, 15), 0x0000FFFFu);
}

// Three backdrop items take three paths: no blur on the node skips the item, a blur inside an
// opacity group is drawn through a fallback, and a blur at the root really reads and blurs what
// lies below.
TEST_F(CompositorGpu, BackdropItemsNeedABlurBoundaryOutsideGroups) {
    DisplayList list = page(40, 20);
    dom_core::EffectNode opacityOnly;
    opacityOnly.opacity = 0.5;
    dom_core::EffectNode blur;
    blur.backdropKind = 1;
    blur.backdropBlur = 3;
    dom_core::EffectNode nested = blur;
    // Parent 1 is opacityOnly, the first entry of the list below. Parents come before children
    // here too, so the nested node has to stay behind it in the list.
    nested.parent = 1;
    list.effectNodes = {opacityOnly, blur, nested};
    DisplayItem backdrop = solid({0, 0, 20, 20}, {0, 0, 0, 0}, {0, 0, 40, 20});
    backdrop.kind = DisplayItemKind::BackdropFilter;
    backdrop.effectNode = 1; // no blur on this node
    list.items.push_back(backdrop);
    backdrop.effectNode = 3; // inside the opacity group: no backdrop frame to read
    list.items.push_back(backdrop);
    backdrop.effectNode = 2;
    // The same item object is changed and pushed again. This one moves to x 20 to 40, so the pixel
    // read at x 30 sees only the blur that ran.
    backdrop.bounds.x = 20;
    list.items.push_back(backdrop);
    const Rendered out = draw(list);
    ASSERT_FALSE(out.error) << *out.error;
    const DomCompositorFrameStats stats = compositor_.latestFrameStats();
    EXPECT_EQ(stats.invalidItemsSkipped, 1u);
    EXPECT_EQ(stats.lastInvalidItem, "DOM backdrop boundary requires a blur effect");
    // The nested item still counts as a backdrop draw beside the root one, but only the root one
    // blurs: one blur is two passes, so blurPasses is 2 and not 4.
    EXPECT_EQ(stats.backdropDraws, 2u);
    EXPECT_EQ(stats.lastEffectFallback, "backdrop root without a surface");
    EXPECT_EQ(stats.blurPasses, 2u);
    EXPECT_EQ(out.pixel(30, 10), 0xFFFFFFFFu); // the blurred white page
}

// A one-member group with opacity and a blur on a white 64 × 32 page. Only the member's colour can
// differ between two calls, so a retained group that is missed after a change was missed because
// of what it paints.
DisplayList blurredPanel(dom_core::CssColor colour) {
    DisplayList list;
    list.width = 64;
    list.height = 32;
    list.items.push_back(solid({0, 0, 64, 32}, {1, 1, 1, 1}, {0, 0, 64, 32}));
    dom_core::EffectNode panel;
    panel.opacity = 0.8;
    dom_core::FilterOperation blur;
    blur.kind = 1;
    blur.radius = 3;
    panel.filter = dom_core::FilterEffect{0, {blur}};
    list.effectNodes.push_back(panel);
    // Leaves 16 pixels to the sides and 8 above and below. The blur reaches 3 · 3 = 9 pixels out,
    // so its output goes one pixel past the page at the top and bottom.
    DisplayItem member = solid({16, 8, 32, 16}, colour, {0, 0, 64, 32});
    member.effectNode = 1;
    list.items.push_back(member);
    return list;
}

// A group whose description has not changed is composited from the surface kept from the frame
// before, without painting its members or blurring again. The first frame fills the store, the
// second reads it and must give the same bytes.
TEST_F(CompositorGpu, UnchangedEffectGroupsAreCompositedFromTheirRetainedOutput) {
    const DisplayList list = blurredPanel({1, 0, 0, 1});
    const Rendered first = draw(list);
    ASSERT_FALSE(first.error);
    EXPECT_EQ(compositor_.latestFrameStats().retainedEffectHits, 0u);
    EXPECT_EQ(compositor_.latestFrameStats().retainedEffectMisses, 1u);
    const Rendered second = draw(list);
    ASSERT_FALSE(second.error);
    EXPECT_EQ(compositor_.latestFrameStats().retainedEffectHits, 1u);
    // The direct proof of reuse: the blur is the costly part and did not run at all in this frame.
    EXPECT_EQ(compositor_.latestFrameStats().blurPasses, 0u);
    // The member is 32 × 16 and grows by 9 on each side: 32 + 18 = 50 and 16 + 18 = 34, at 4 bytes
    // a pixel 6800 bytes. The size follows the group and not the page.
    EXPECT_EQ(compositor_.latestFrameStats().retainedEffectBytes,
              50u * 34u * 4u); // the member grown by 3 sigma
    EXPECT_EQ(second.rgba, first.rgba);

    // Same geometry and effect, other colour: the retained output must not be used, or the old red
    // panel would stay on screen.
    const Rendered changed = draw(blurredPanel({0, 0, 1, 1}));
    EXPECT_EQ(compositor_.latestFrameStats().retainedEffectHits, 0u);
    EXPECT_EQ(compositor_.latestFrameStats().lastRetainedEffectMiss, "description changed");
    EXPECT_GT(changed.pixel(32, 16) & 0xFF00, changed.pixel(32, 16) >> 24 & 0xFF00); // blue now, not red

    // With the effect cache off, both frames run the two blur passes again. The bytes must still
    // match the first frame, so retention changes the cost of a picture and not the picture.
    DomCompositor uncached(*gpu_->device, std::nullopt, {},
                           DomCompositorEffectCacheOptionsForTesting{false, {}});
    for (int frame = 0; frame < 2; ++frame) {
        const Rendered out = render(uncached, *gpu_->device, list, 64, 32);
        EXPECT_EQ(out.rgba, first.rgba);
        EXPECT_EQ(uncached.latestFrameStats().retainedEffectHits, 0u);
        EXPECT_EQ(uncached.latestFrameStats().blurPasses, 2u);
    }
}

// An effect group's composite is a common paint unless a mask cuts it: it takes the common
// pipelines (on a CPU driver the full paint's first draw compiles for seconds, which held the first
// frame of every page that fades or scales an element in), and draws as the full paint does, to the
// byte, retained or rendered again.
TEST_F(CompositorGpu, GroupCompositesTakeTheCommonPaintUnlessMasked) {
    // Gives the number of group composites expected to go through the common pipelines in two
    // situations: with the groups rendered in that frame, and with the root group taken from its
    // retained output.
    struct Case {
        const char* what;
        std::function<void(DisplayList&)> build;
        // Composites through the common pipelines, every group rendered and the root one retained.
        std::uint32_t renderedCommon;
        std::uint32_t retainedCommon;
    };
    // Adds a red member with a clip as large as the page, so that whatever cuts the picture in a
    // case comes from the group and its nodes.
    const auto member = [](DisplayList& l, std::uint32_t node, CssRect at) {
        DisplayItem item = solid(at, {1, 0, 0, 1}, {0, 0, l.width, l.height});
        item.effectNode = node;
        l.items.push_back(item);
    };
    const Case cases[] = {
        {"an opacity group",
         [&](DisplayList& l) {
             l.effectNodes.push_back({.opacity = 0.5});
             member(l, 1, {4, 4, 24, 16});
         },
         1, 1},
        {"an opacity group under a clip",
         [&](DisplayList& l) {
             // Applied to the group's output and not to the member, through outputClipNode. It
             // keeps x 8 to 24 of a member that covers 4 to 28.
             l.clipNodes.push_back({{8, 0, 16, 32}, {}, 0, 0, true});
             l.effectNodes.push_back({.opacity = 0.4, .outputClipNode = 1});
             member(l, 1, {4, 4, 24, 16});
         },
         1, 1},
        {"nested groups",
         [&](DisplayList& l) {
             l.effectNodes.push_back({.opacity = 0.5});
             // The inner group is composited into the outer one, which is then composited onto the
             // page: 2 composites when rendered. Once the outer output is retained the inner one
             // is already part of it, so 1 remains.
             l.effectNodes.push_back({.parent = 1, .opacity = 0.5});
             member(l, 1, {0, 0, 20, 20});
             member(l, 2, {10, 10, 20, 20});
         },
         2, 1},
        {"a blurred group",
         [&](DisplayList& l) {
             dom_core::FilterOperation blur;
             blur.kind = 1;
             blur.radius = 2;
             l.effectNodes.push_back({.opacity = 0.8, .filter = dom_core::FilterEffect{0, {blur}}});
             member(l, 1, {8, 8, 16, 16});
         },
         1, 1},
        {"a masked group",
         [&](DisplayList& l) {
             dom_core::MaskEffect mask;
             // The triangle keeps points with x + y below 32. The pixel sampled later at (12, 12)
             // has 24 and stays visible, so the masked case can share the check that the member
             // shows.
             mask.polygon = {{0, 0}, {32, 0}, {0, 32}};
             l.effectNodes.push_back({.opacity = 0.5, .mask = mask});
             member(l, 1, {4, 4, 24, 24});
         },
         0, 0},
    };
    // Has no effect cache and so renders its groups in each frame, while the fixture's compositor
    // reuses them. Together they cover both columns of the table.
    DomCompositor uncached(*gpu_->device, std::nullopt, {},
                           DomCompositorEffectCacheOptionsForTesting{false, {}});
    for (const Case& c : cases) {
        DisplayList list = page(32, 32);
        c.build(list);
        // Rendered every frame, and composited from the retained output of the frame before.
        for (DomCompositor* compositor : {&uncached, &compositor_}) {
            const bool retained = compositor == &compositor_;
            const std::string what = std::string(c.what) + (retained ? ", retained" : ", rendered");
            // The first frame uses the full paint and is the reference. For the fixture's
            // compositor it also fills the retained store, so the second frame is a hit; switching
            // the paint on must not throw that output away.
            compositor->setCommonPaintsForTesting(false);
            const Rendered full = render(*compositor, *gpu_->device, list, 32, 32);
            compositor->setCommonPaintsForTesting(true);
            ASSERT_FALSE(full.error) << what << ": " << *full.error;
            // Guards the byte comparison below, which two equally empty pictures would also pass.
            EXPECT_NE(full.pixel(12, 12), 0xFFFFFFFFu) << what; // the member shows
            const Rendered common = render(*compositor, *gpu_->device, list, 32, 32);
            ASSERT_FALSE(common.error) << what << ": " << *common.error;
            const DomCompositorFrameStats stats = compositor->latestFrameStats();
            EXPECT_EQ(stats.retainedEffectHits, retained ? 1u : 0u) << what;
            // The page and the members are drawn too but do not count here: the masked case
            // expects 0 although all of them are painted.
            EXPECT_EQ(stats.commonDraws, retained ? c.retainedCommon : c.renderedCommon) << what;
            EXPECT_EQ(common.rgba, full.rgba) << what;
        }
    }
}

// The pass time is read back asynchronously and the frame never waits for it, so gpuMsValid turns
// true in some later frame. The loop keeps drawing and serving events, and its time limit turns a
// reading that does not arrive into a failure instead of a hang.
TEST_F(CompositorGpu, PassTimeArrivesAFewFramesLaterWithoutWaiting) {
    const DisplayList list = blurredPanel({0, 1, 0, 1});
    bool valid = false;
    // The reading lags by the time a mapping takes; frames go on until it arrives (bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!valid && std::chrono::steady_clock::now() < deadline) {
        ASSERT_FALSE(draw(list).error);
        gpu_->host->processEvents(); // where map callbacks run, as the host's frame loop does
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        valid = compositor_.latestFrameStats().gpuMsValid;
    }
    EXPECT_TRUE(valid);
    // Zero is accepted: a short pass may fall below the resolution of the clock.
    EXPECT_GE(compositor_.latestFrameStats().gpuMs, 0.0f);
    compositor_.releaseGpuResources(); // with maps possibly outstanding
    // The new resources must draw at once, whatever became of the readings that were under way at
    // the release.
    compositor_.attachGpuDevice();
    EXPECT_FALSE(draw(list).error);
}

// Each timestamp makes a CPU driver draw what came before it on all its threads: the frames timed
// are kept apart, whether or not the earlier readings came back, and the first frame is left alone.
TEST_F(CompositorGpu, PassTimerTimesOneFrameInEachRunOfFrames) {
    // A device can lack timestamp support, so a missing timer is reported here before the loop
    // would dereference it.
    const std::shared_ptr<detail::GpuPassTimer> timer = detail::GpuPassTimer::create(gpu_->device->getWGPUDevice());
    ASSERT_NE(timer, nullptr);
    constexpr std::uint32_t run = detail::GpuPassTimer::kFramesPerReading;
    std::vector<std::uint32_t> timed;
    // Four whole runs leave room for several readings, so that the gaps between them can be
    // compared and not just the first one.
    for (std::uint32_t frame = 0; frame < 4 * run; ++frame) {
        // The only timer call in a frame that is not timed. The loop makes it once per frame, so
        // the distances checked below are counted in these calls; asking twice in one frame would
        // no longer match the frame numbers recorded.
        if (timer->available()) {
            timed.push_back(frame);
            const auto encoder = wgpu::CommandEncoder::acquire(
                wgpuDeviceCreateCommandEncoder(gpu_->device->getWGPUDevice().get(), nullptr));
            // The order follows the life of the encoder: begin, end and collect record into it and
            // must come before it is finished, while drain comes after the submit. WebGPU rejects
            // a submit that uses a buffer with a map pending, so the reading cannot be mapped
            // earlier.
            timer->beginPass(encoder.get());
            timer->endPass(encoder.get());
            timer->collect(encoder.get());
            const auto commands = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
            // The submit takes a pointer to a raw handle. The wrapper in the line above still owns
            // the buffer and keeps it alive through the call.
            const WGPUCommandBuffer handle = commands.get();
            wgpuQueueSubmit(gpu_->device->getWGPUQueue().get(), 1, &handle);
            timer->drain();
        }
        gpu_->host->processEvents();
    }
    ASSERT_FALSE(timed.empty());
    EXPECT_EQ(timed.front(), 1u); // never the first frame
    // Checks for at least run frames and not exactly run: a reading that is still out may push the
    // next timed frame further back, but must not bring it closer.
    for (std::size_t i = 1; i < timed.size(); ++i) {
        EXPECT_GE(timed[i] - timed[i - 1], run) << "frames " << timed[i - 1] << " and " << timed[i];
    }
    // Lets the submitted work finish before the timer is closed.
    gpu_->device->waitIdle();
    timer->close();
}

// Text rasters as the text side hands them over: a coverage mask whose left half is set.
class HalfMaskText final : public CompositorTextTextures {
public:
    // Uploads a fixed 8 × 4 mask, so the text tests need no font and know exactly which texels are
    // covered.
    explicit HalfMaskText(rhi::RenderDevice& device) {
        mask_ = device.createTexture2D({8, 4}, rhi::PixelFormat::RGBA8_UNorm, 1, 0,
                                       rhi::ImageUsage::Sampled | rhi::ImageUsage::TransferDst);
        std::vector<std::uint8_t> texels(8 * 4 * 4, 0);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                // Only the first channel of a texel is set, for x 0 to 3. The other channels stay
                // 0, so the picture is right only if the coverage is read from the first.
                texels[(y * 8 + x) * 4] = 255;
            }
        }
        WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        destination.texture = mask_.getImageHandle();
        WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        // 8 texels of 4 bytes. A queue write accepts this; the 256-byte row alignment of WebGPU
        // applies to copies between buffers and textures.
        layout.bytesPerRow = 32;
        layout.rowsPerImage = 4;
        const WGPUExtent3D size{8, 4, 1};
        wgpuQueueWriteTexture(device.getWGPUQueue().get(), &destination, texels.data(), texels.size(),
                              &layout, &size);
        // Kept in a member because textResourceAtStretch hands out the bare handle, which is valid
        // only while something owns the view.
        view_ = mask_.getImageView();
    }
    void beginFrame(std::uint64_t) override { ++frames; }
    std::optional<TextTextureResource> textResourceAtStretch(double, const DisplayItem& item,
                                                             int stretch) override {
        // Recorded before the test for a missing raster, so that a request that ends with nothing
        // is seen as well.
        stretches.push_back(stretch);
        if (item.text == "missing") {
            return std::nullopt;
        }
        TextTextureResource r;
        r.mask = view_.get();
        r.width = 8;
        r.height = 4;
        // The 8 × 4 texels cover 32 × 16 CSS pixels, the exact size of the text items in the test
        // below.
        r.rasterScale = 0.25; // one texel per four CSS pixels
        // The same number each time, as it is the same texture each time.
        r.identity = 42;
        return r;
    }
    // The mask is one fixed texture that lives as long as this object, so there is nothing to
    // prune or release.
    void pruneTextureCaches() override {}
    void releaseTextures() noexcept override {}
    int frames = 0;
    std::vector<int> stretches;

private:
    rhi::Texture mask_;
    wgpu::TextureView view_;
};

// The compositor asks its text textures for a raster per text item and paints the item's colour
// through the mask. One item has a raster, the next has none; the second is left empty without
// failing the frame.
TEST_F(CompositorGpu, TextItemsSampleTheirMaskFromTheTextTextures) {
    auto text = std::make_shared<HalfMaskText>(*gpu_->device);
    compositor_.setTextTextures(text);
    DisplayList list = page(64, 32);
    DisplayItem run = solid({0, 8, 32, 16}, {0, 0, 1, 1}, {0, 0, 64, 32});
    run.kind = DisplayItemKind::Text;
    run.text = "run";
    list.items.push_back(run);
    run.text = "missing";
    // Moves the second item right next to the first, to x 32 to 64, so the two do not share a
    // pixel.
    run.bounds.x = 32;
    list.items.push_back(run);
    const Rendered out = draw(list);
    ASSERT_FALSE(out.error);
    EXPECT_EQ(text->frames, 1);
    // One request per item, and stretch 0 for both since neither has a transform. beginFrame ran
    // once for the whole frame.
    EXPECT_EQ(text->stretches, (std::vector<int>{0, 0}));
    // Counts the item without a raster too.
    EXPECT_EQ(compositor_.latestFrameStats().textItems, 2u);
    EXPECT_EQ(out.pixel(4, 16), 0x0000FFFFu);  // covered texels
    EXPECT_EQ(out.pixel(24, 16), 0xFFFFFFFFu); // the mask's empty half
    EXPECT_EQ(out.pixel(40, 16), 0xFFFFFFFFu); // no raster, nothing drawn

    // A scaled transform asks for the raster a quarter octave at a time.
    dom_core::TransformNode scaled;
    // A uniform scale by 3. log2 3 is about 1.585, four steps per octave make 6.34, and rounding
    // up to 7 gives a raster slightly finer than needed rather than one that is magnified.
    scaled.local = {3, 0, 0, 3, 0, 0};
    list.transformNodes.push_back(scaled);
    // Item 0 is the page, so this is the run that has a raster.
    list.items[1].transformNode = 1;
    // The scaled item is 96 × 48. The clip is opened far beyond that so it cannot be what cuts the
    // item.
    list.items[1].clip = {-1000, -1000, 2000, 2000};
    ASSERT_FALSE(draw(list).error);
    // The first frame made two requests, so index 2 is the first request of the second frame. at()
    // throws if that request was not made.
    EXPECT_EQ(text->stretches.at(2), 7); // ceil(4 log2 3)
}

// A group that cannot get its surface within the byte budget is still painted, straight to the
// target. With a single member that gives the same picture; overlapping members would show through
// each other, which is what the surface is there to prevent.
TEST_F(CompositorGpu, GroupsOverTheSurfaceBudgetAreDrawnWithoutASurface) {
    DomCompositor small(*gpu_->device, std::nullopt, {},
                        DomCompositorEffectCacheOptionsForTesting{true, 1024});
    DisplayList list = page(64, 32);
    dom_core::EffectNode half;
    half.opacity = 0.5;
    list.effectNodes.push_back(half);
    DisplayItem member = solid({0, 0, 32, 32}, {1, 0, 0, 1}, {0, 0, 64, 32});
    member.effectNode = 1;
    list.items.push_back(member);
    const Rendered out = render(small, *gpu_->device, list, 64, 32);
    ASSERT_FALSE(out.error);
    const DomCompositorFrameStats stats = small.latestFrameStats();
    EXPECT_EQ(stats.effectGroupSurfaces, 0u);
    EXPECT_EQ(stats.effectGroupFallbacks, 1u);
    EXPECT_EQ(stats.lastEffectFallback, "surface memory budget");
    // The member is still drawn, with the group's opacity folded into its own.
    const std::uint32_t p = out.pixel(16, 16);
    EXPECT_EQ(p >> 24, 0xFFu);
    // Green of half-transparent red over white: 255 · 0.5 = 127.5, hence 128 with a tolerance of
    // 2.
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 128, 2);
}

// Attaching twice is a caller's error and throws. Releasing twice is allowed, and drawing after a
// release returns an error text instead of throwing, so a frame loop can go on while the device is
// away.
TEST_F(CompositorGpu, ReleaseAndAttachFollowTheLifecycle) {
    EXPECT_THROW(compositor_.attachGpuDevice(), std::logic_error);
    const DisplayList list = page(8, 8);
    EXPECT_FALSE(draw(list).error); // the refused attach left the first one working
    compositor_.releaseGpuResources();
    compositor_.releaseGpuResources();
    EXPECT_EQ(draw(list).error.value_or(""), "DOM compositor GPU resources are unavailable");
    compositor_.attachGpuDevice();
    const Rendered out = draw(list);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.pixel(4, 4), 0xFFFFFFFFu);
}

// Pipelines are built for a target format and kept. The number grows from 1 to 2 with the first
// RGBA8 target and stays at 2 when BGRA8 comes back.
TEST_F(CompositorGpu, TargetFormatsGetOnePipelineSetEach) {
    const DisplayList list = page(8, 8);
    const Rendered bgra = render(compositor_, *gpu_->device, list, 8, 8, rhi::PixelFormat::BGRA8_UNorm);
    EXPECT_FALSE(bgra.error);
    EXPECT_EQ(bgra.pixel(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(compositor_.pipelineFormatsForTesting(), 1u); // group surfaces share the window's BGRA8 set
    EXPECT_FALSE(render(compositor_, *gpu_->device, list, 8, 8, rhi::PixelFormat::RGBA8_UNorm).error);
    EXPECT_EQ(compositor_.pipelineFormatsForTesting(), 2u);
    EXPECT_FALSE(render(compositor_, *gpu_->device, list, 8, 8, rhi::PixelFormat::BGRA8_UNorm).error);
    EXPECT_EQ(compositor_.pipelineFormatsForTesting(), 2u);
}

// The window format's pipelines compile on the device's workers from the attach on: a compositor
// and its device may go before they are done without the device's teardown waiting on itself.
TEST(CompositorWarmUp, ACompositorAndItsDeviceMayGoWhileItsPipelinesCompile) {
    // Owned jointly with the thread: if the wait below gives up, the test returns while the thread
    // still runs and must still have a flag to write to.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Detached on purpose. A join would wait forever on the very hang this test looks for.
    std::thread([done] {
        for (int round = 0; round < 2; ++round) {
            // Locals are destroyed in reverse order, so the compositor goes before its device at
            // the end of the round.
            Gpu gpu;
            DomCompositor compositor{*gpu.device};
            compositor.releaseGpuResources();
            // Starts the compilation anew on a device that has already dropped one set, and the
            // round ends directly after it while the workers are still busy.
            compositor.attachGpuDevice();
        }
        // Reached only after the destructors of both rounds have returned, so the flag stands for
        // finished teardowns and not just for finished calls.
        done->store(true);
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(done->load()) << "the device's teardown did not end";
}

// A plain page draws through the warmed BGRA8 pipelines as through pipelines made on demand.
TEST_F(CompositorGpu, TheWarmedWindowPipelinesDrawAsThoseMadeOnDemand) {
    DisplayList list = page(16, 16);
    // The fractional edges bring in partial coverage and the alpha brings in blending; a whole,
    // opaque square would hide a difference in either.
    list.items.push_back(solid({2.5, 3.25, 9, 7}, {0.2, 0.4, 0.8, 0.6}, {0, 0, 16, 16}));
    const Rendered warm = render(compositor_, *gpu_->device, list, 16, 16, rhi::PixelFormat::BGRA8_UNorm);
    // Drawn to RGBA8, which is not the window format, so its pipelines are made when the frame
    // asks for them.
    DomCompositor cold{*gpu_->device};
    const Rendered made = render(cold, *gpu_->device, list, 16, 16, rhi::PixelFormat::RGBA8_UNorm);
    ASSERT_FALSE(warm.error || made.error);
    // Shows that the plain pipelines were in use. Without it the comparison could pass through
    // another paint.
    EXPECT_GT(compositor_.latestFrameStats().plainDraws, 0u);
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Compared through pixel(), which gives both formats in the same channel order. The
            // raw bytes of BGRA8 and RGBA8 targets would differ even for equal colours.
            ASSERT_EQ(warm.pixel(x, y), made.pixel(x, y)) << x << "," << y;
        }
    }
}

// The list has no items, so the result is the clear alone. encodeTransparent leaves alpha 0 and
// encode leaves 255; the same target is used for both, so the second also has to overwrite the
// first.
TEST_F(CompositorGpu, TransparentFramesClearToTransparentBlack) {
    DisplayList list;
    list.width = 8;
    list.height = 8;
    rhi::Texture target = makeTarget(*gpu_->device, 8, 8);
    gpu_->device->execute([&](rhi::CommandBuffer& commands) {
        EXPECT_FALSE(compositor_.encodeTransparent(commands, {0, &target}, list, {}));
    });
    // Index 3 is the alpha of the first pixel.
    EXPECT_EQ(readTarget(*gpu_->device, target)[3], 0);
    gpu_->device->execute([&](rhi::CommandBuffer& commands) {
        EXPECT_FALSE(compositor_.encode(commands, {0, &target}, list));
    });
    EXPECT_EQ(readTarget(*gpu_->device, target)[3], 255);
}

// The list stays in CSS pixels and only the target grows: 20 × 10 becomes 40 × 20. render is
// called directly because draw would make the target as small as the list.
TEST_F(CompositorGpu, DevicePixelRatioTwoMapsCssPixelsOntoTwiceTheTarget) {
    DisplayList list = page(20, 10);
    list.devicePixelRatio = 2;
    list.rasterScale = 2;
    list.items.push_back(solid({5, 0, 5, 10}, {1, 0, 0, 1}, {0, 0, 20, 10}));
    const Rendered out = render(compositor_, *gpu_->device, list, 40, 20);
    ASSERT_FALSE(out.error);
    // CSS x 5 to 10 is device x 10 to 20; edges on the device grid cover their pixels exactly.
    EXPECT_EQ(out.pixel(9, 10), 0xFFFFFFFFu);
    EXPECT_EQ(out.pixel(20, 10), 0xFFFFFFFFu);
    for (std::uint32_t x = 10; x < 20; ++x) {
        EXPECT_EQ(out.pixel(x, 10), 0xFF0000FFu) << x;
    }
    EXPECT_EQ(out.pixel(21, 10), 0xFFFFFFFFu);
}

// These questions are answered from the list without drawing it. They decide whether there is
// something to show, whether a canvas is in view and whether opaque content covers the viewport.
TEST_F(CompositorGpu, PresentationTests) {
    DisplayList list = page(100, 100);
    EXPECT_TRUE(compositor_.hasDrawableGuestContent(list));
    EXPECT_FALSE(compositor_.hasVisibleWebGpuCanvas(list));
    // No canvas layer was presented for it, so it counts as a visible canvas without a picture of
    // its own.
    DisplayItem canvas = solid({0, 0, 50, 50}, {1, 1, 1, 1}, {0, 0, 100, 100});
    canvas.kind = DisplayItemKind::Canvas;
    list.items.push_back(canvas);
    EXPECT_TRUE(compositor_.hasVisibleWebGpuCanvas(list));
    EXPECT_FALSE(compositor_.hasOpaqueViewportCoverage(list)); // the page is below the canvas
    // Painted last, opaque and as large as the viewport, so nothing below it can be seen.
    list.items.push_back(solid({0, 0, 100, 100}, {0, 0, 0, 1}, {0, 0, 100, 100}));
    EXPECT_TRUE(compositor_.hasOpaqueViewportCoverage(list));
    // The smallest departure from an opaque rectangle is enough to lose the coverage: an opacity
    // just under 1 here, and one corner radius of 1 pixel below, since that corner lets the
    // content underneath through.
    list.items.back().opacity = 0.999;
    EXPECT_FALSE(compositor_.hasOpaqueViewportCoverage(list));
    list.items.back().opacity = 1;
    list.items.back().radii.horizontal[0] = 1;
    EXPECT_FALSE(compositor_.hasOpaqueViewportCoverage(list));
    DisplayItem outside = canvas;
    // Lies wholly outside its 100 × 100 clip and the viewport, so nothing of it can appear.
    outside.bounds = {200, 200, 10, 10};
    DisplayList away = page(100, 100);
    away.items = {outside};
    EXPECT_FALSE(compositor_.hasVisibleWebGpuCanvas(away));
    EXPECT_FALSE(compositor_.hasDrawableGuestContent(away)); // no retained canvas either

    DisplayList shadows = page(100, 100);
    DisplayItem shadow = solid({10, 10, 20, 20}, {0, 0, 0, 1}, {0, 0, 100, 100});
    shadow.kind = DisplayItemKind::BoxShadow;
    shadows.items = {shadow};
    EXPECT_FALSE(compositor_.hasDrawableGuestContent(shadows)); // wholly behind its box
    // One pixel of offset moves a strip of the shadow out from behind its box. With offset 0 the
    // shadow had the size of the box and was hidden by it.
    shadows.items[0].shadowOffset = {1, 0};
    EXPECT_TRUE(compositor_.hasDrawableGuestContent(shadows));
    // The first transform node names parent 5. The draw would report a structural error for such a
    // list, while this question simply answers no.
    shadows.transformNodes.push_back({5, 0, {}});
    EXPECT_FALSE(compositor_.hasDrawableGuestContent(shadows)); // trees that cannot be built
    EXPECT_FALSE(compositor_.hasDrawableGuestContent(DisplayList{}));
}

// The layout is checked in CSS pixels: title, message and action button share the left margin of
// 32, and the button follows the text until the viewport gives it no more room.
TEST_F(CompositorGpu, DiagnosticFrameLayout) {
    dom_core::ViewportState viewport;
    viewport.width = 1280;
    viewport.height = 720;
    const DiagnosticFrame frame = buildDiagnosticFrame(compositor_, "Title", "One line", viewport, "Retry");
    ASSERT_GE(frame.list.items.size(), 6u);
    EXPECT_EQ(frame.list.items[1].bounds.x, 32);
    EXPECT_EQ(frame.list.items[1].bounds.y, 40);
    EXPECT_EQ(frame.list.items[2].bounds.y, 78);
    ASSERT_TRUE(frame.actionRect);
    EXPECT_EQ(*frame.actionRect, (CssRect{32, 136, 280, 64}));
    // The same rectangle has to come from diagnosticActionButtonRect, so a change to the layout in
    // one of the two places shows here.
    EXPECT_EQ(*frame.actionRect, diagnosticActionButtonRect(viewport, 100));

    // One word of 20000 letters has no place to break and is far more than the viewport holds, so
    // both wrapping and cutting are exercised.
    const std::string longMessage(20000, 'x');
    const DiagnosticFrame full = buildDiagnosticFrame(compositor_, "T", longMessage, viewport, "Retry");
    // The text no longer pushes the button down: 720 − 64 − 24 = 632, which keeps the 64 pixel
    // button in view with 24 pixels below it.
    EXPECT_EQ(full.actionRect->y, 632);
    // Searches from the end and passes over the last three items, which come after the message.
    // The first text found is then the last line of the message, replaced by dots where it was
    // cut.
    const auto lastText = std::find_if(full.list.items.rbegin() + 3, full.list.items.rend(),
                                       [](const DisplayItem& i) { return i.kind == DisplayItemKind::Text; });
    EXPECT_EQ(lastText->text, "...");
    // An empty label means no button, and so no rectangle for the caller to use.
    const DiagnosticFrame none = buildDiagnosticFrame(compositor_, "T", "m", viewport, "");
    EXPECT_FALSE(none.actionRect);
    const Rendered out = render(compositor_, *gpu_->device, full.list, 1280, 720);
    EXPECT_FALSE(out.error);
}

// A 20 × 10 panel blurred by `radius` on a 200 × 150 page at device scale `scale`; the filter follows
// transform node 1 when `axes` is given.
DisplayList blurredMember(double radius, double scale, std::optional<dom_core::AffineTransform> axes = {}) {
    DisplayList list;
    list.width = 200;
    list.height = 150;
    list.devicePixelRatio = scale;
    list.rasterScale = scale;
    list.items.push_back(solid({0, 0, 200, 150}, {1, 1, 1, 1}, {0, 0, 200, 150}));
    dom_core::EffectNode node;
    dom_core::FilterOperation blur;
    blur.kind = 1;
    blur.radius = radius;
    // Only the filter refers to the transform node. The member has none, so its place and size
    // stay the same in all cases and the axes change nothing but the blur.
    node.filter = dom_core::FilterEffect{axes ? 1u : 0u, {blur}};
    if (axes) {
        list.transformNodes.push_back(dom_core::TransformNode{0, 0, *axes});
    }
    list.effectNodes.push_back(node);
    DisplayItem member = solid({10, 10, 20, 10}, {0.8, 0.1, 0.3, 1}, {0, 0, 200, 150});
    member.effectNode = 1;
    list.items.push_back(member);
    return list;
}

// Makes the target as large as the list in device pixels, for example 400 × 300 for the 200 × 150
// page at scale 2.
Rendered drawScaled(DomCompositor& compositor, rhi::RenderDevice& device, const DisplayList& list) {
    return render(compositor, device, list, static_cast<std::uint32_t>(list.width * list.rasterScale),
                  static_cast<std::uint32_t>(list.height * list.rasterScale));
}

// A blur is run on a surface shrunk by 2, 4 or 8 when its sigma is large enough in device pixels.
// The limit is strict: the shrunk sigma must stay above 4, so exactly 4 is not enough.
TEST_F(CompositorGpu, LargeBlursAreReducedByTheLargestFactorThatKeepsFourPixelsOfSigma) {
    struct Case {
        double radius;
        double scale;
        std::optional<dom_core::AffineTransform> axes;
        std::uint32_t factor;
    };
    // A rotation by half a radian. Its axes have length 1, so the sigma stays 20 and the factor
    // must be the same 4 as without axes.
    const double c = std::cos(0.5);
    const double s = std::sin(0.5);
    // Traced: 8 halved is just 4, so it stays at 1, while 8.5 gives 4.25 and takes 2. 20 / 4 = 5
    // takes 4, as 20 / 8 is 2.5. 33 / 8 = 4.125 takes 8, the largest factor, which 200 also gets.
    // Scale multiplies first: 4.5 at scale 2 is 9 and takes 2. With the short axis of 0.1, 20
    // becomes 2 and nothing is reduced.
    const std::vector<Case> cases{
        {3, 1, {}, 1},
        {4, 1, {}, 1},
        {6, 1, {}, 1},
        {8, 1, {}, 1},
        {8.5, 1, {}, 2},
        {16, 1, {}, 2},
        {20, 1, {}, 4},
        {32, 1, {}, 4},
        {33, 1, {}, 8},
        {200, 1, {}, 8},
        {4.5, 2, {}, 2},
        {20, 2, {}, 8},
        {2.5, 2, {}, 1},
        {20, 1, dom_core::AffineTransform{c, s, -s, c, 0, 0}, 4},  // rotated axes stay orthogonal
        {20, 1, dom_core::AffineTransform{2, 0, 0, 2, 0, 0}, 8},   // scaled up: more device pixels
        {20, 1, dom_core::AffineTransform{1, 0, 0.5, 1, 0, 0}, 1}, // skewed: never reduced
        {20, 1, dom_core::AffineTransform{1, 0, 0, 0.1, 0, 0}, 1}, // the shorter axis decides
    };
    // Reduction is on and retention off. With retained groups a repeated list would be composited
    // without a blur, and the statistics read below would be 0.
    DomCompositor compositor(*gpu_->device, std::nullopt, DomCompositorFilterOptionsForTesting{true, {}},
                             DomCompositorEffectCacheOptionsForTesting{false, {}});
    for (const Case& k : cases) {
        const Rendered out = drawScaled(compositor, *gpu_->device, blurredMember(k.radius, k.scale, k.axes));
        ASSERT_FALSE(out.error) << *out.error;
        const DomCompositorFrameStats stats = compositor.latestFrameStats();
        EXPECT_EQ(stats.largestReductionFactor, k.factor) << k.radius << " at " << k.scale;
        EXPECT_EQ(stats.reducedBlurWork > 0, k.factor > 1) << k.radius << " at " << k.scale;
        // Still two: shrinking and enlarging the surface are not counted as blur passes.
        EXPECT_EQ(stats.blurPasses, 2u) << k.radius << " at " << k.scale;
    }
    // Radius 20: the member grown by 60 on each side is 140 × 130 pixels; by 4 that is 35 × 33.
    drawScaled(compositor, *gpu_->device, blurredMember(20, 1));
    // Pixels times passes on the small surface, 2 · 1155 = 2310. 130 / 4 is 32.5 and rounds up so
    // that no row is lost. The area is not cut to the page either, although 60 pixels left of the
    // member lie outside it.
    EXPECT_EQ(compositor.latestFrameStats().reducedBlurWork, 2u * 35u * 33u);

    // The reference, with reduction switched off: same list, same blur, at the full size of the
    // group.
    DomCompositor fullResolution(*gpu_->device, std::nullopt, DomCompositorFilterOptionsForTesting{false, {}},
                                 DomCompositorEffectCacheOptionsForTesting{false, {}});
    const Rendered full = drawScaled(fullResolution, *gpu_->device, blurredMember(20, 1));
    EXPECT_EQ(fullResolution.latestFrameStats().largestReductionFactor, 1u);
    EXPECT_EQ(fullResolution.latestFrameStats().reducedBlurWork, 0u);
    // The reduced blur stays close to the full one everywhere.
    const Rendered reduced = drawScaled(compositor, *gpu_->device, blurredMember(20, 1));
    // Must hold before the loop, which indexes both pictures with one counter.
    ASSERT_EQ(reduced.rgba.size(), full.rgba.size());
    int worst = 0;
    for (std::size_t i = 0; i < full.rgba.size(); ++i) {
        worst = std::max(worst, std::abs(int{full.rgba[i]} - int{reduced.rgba[i]}));
    }
    // The largest difference in one channel, out of 255. A mean would hide a seam or a shifted
    // edge that is wrong in a few pixels only.
    EXPECT_LE(worst, 4);
    EXPECT_NE(reduced.rgba, full.rgba); // it did run on other surfaces
}

// A backdrop blur follows the same limit on sigma but reads the target itself, so the size of the
// target can lower the factor as well.
TEST_F(CompositorGpu, BackdropBlursAreReducedByTheSameRuleOverTheTarget) {
    struct Case {
        double width;
        double height;
        double blur;
        std::uint32_t factor;
    };
    // The 12 × 12 target leaves 3 pixels at factor 4, so 2 it is.
    const std::vector<Case> cases{{200, 150, 30, 4}, {200, 150, 3, 1}, {200, 150, 40, 8}, {12, 12, 40, 2}};
    DomCompositor compositor(*gpu_->device, std::nullopt, DomCompositorFilterOptionsForTesting{true, {}});
    // On the large target 30 takes 4 because 30 / 8 = 3.75 is not above 4, and 40 takes 8 with 5
    // left. On the 12 × 12 target sigma 40 would allow 8 too, but only factor 2 leaves enough
    // pixels, 6 a side.
    for (const Case& k : cases) {
        DisplayList list = page(k.width, k.height);
        list.items.push_back(solid({2, 2, 4, 4}, {0, 0, 0, 1}, {0, 0, k.width, k.height}));
        dom_core::EffectNode blur;
        blur.backdropKind = 1;
        blur.backdropBlur = k.blur;
        blur.flags = dom_core::kEffectIsolatesBackdrop;
        list.effectNodes = {blur};
        // The element itself paints nothing, so what appears inside it is the blurred backdrop. It
        // is one pixel smaller than the page on each side.
        DisplayItem backdrop =
            solid({1, 1, k.width - 2, k.height - 2}, {0, 0, 0, 0}, {0, 0, k.width, k.height});
        backdrop.kind = DisplayItemKind::BackdropFilter;
        backdrop.effectNode = 1;
        list.items.push_back(backdrop);
        const Rendered ours = render(compositor, *gpu_->device, list, static_cast<std::uint32_t>(k.width),
                                     static_cast<std::uint32_t>(k.height));
        ASSERT_FALSE(ours.error) << *ours.error;
        EXPECT_EQ(compositor.latestFrameStats().largestReductionFactor, k.factor) << k.blur;
        EXPECT_EQ(compositor.latestFrameStats().blurPasses, 2u) << k.blur;
        // The black square under the element shows through its blur, darker than the page.
        EXPECT_LT(ours.pixel(4, 4) >> 24, 0xFFu) << k.blur;
    }
}

// The reduction goes down by halves, 140 × 130 to 70 × 65 to 35 × 33, and needs every surface of
// that chain. If one does not fit, the attempt is given up as a whole and the blur runs at full
// size with the same bytes as with reduction off.
TEST_F(CompositorGpu, AReducedBlurWithoutItsSurfacesRunsAtFullResolution) {
    // Radius 20 reduces by 4 through 70 × 65 and 35 × 33 surfaces; only the first fits the cap.
    const std::uint64_t cap = 70u * 65u * 4u + 35u * 33u * 4u - 1u;
    DomCompositor capped(*gpu_->device, std::nullopt, DomCompositorFilterOptionsForTesting{true, cap},
                         DomCompositorEffectCacheOptionsForTesting{false, {}});
    DomCompositor fullResolution(*gpu_->device, std::nullopt, DomCompositorFilterOptionsForTesting{false, {}},
                                 DomCompositorEffectCacheOptionsForTesting{false, {}});
    // The second frame shows that a failed attempt can be repeated with the same result and that
    // its surfaces do not pile up.
    for (int frame = 0; frame < 2; ++frame) {
        const Rendered ours = drawScaled(capped, *gpu_->device, blurredMember(20, 1));
        const Rendered full = drawScaled(fullResolution, *gpu_->device, blurredMember(20, 1));
        ASSERT_FALSE(ours.error) << *ours.error;
        EXPECT_EQ(capped.latestFrameStats().largestReductionFactor, 1u);
        EXPECT_EQ(capped.latestFrameStats().reducedBlurWork, 0u);
        EXPECT_EQ(capped.latestFrameStats().blurPasses, 2u);
        EXPECT_EQ(ours.rgba, full.rgba);
        // The surfaces of the abandoned attempt are not kept.
        EXPECT_EQ(capped.latestFrameStats().effectSurfaceBytes,
                  fullResolution.latestFrameStats().effectSurfaceBytes);
    }
    // With room for the whole chain the same compositor reduces the next blur.
    DomCompositor roomy(*gpu_->device, std::nullopt,
                        DomCompositorFilterOptionsForTesting{true, cap + 35u * 33u * 4u * 2u},
                        DomCompositorEffectCacheOptionsForTesting{false, {}});
    drawScaled(roomy, *gpu_->device, blurredMember(20, 1));
    // This cap is 32059 bytes. The chain of two takes 22820 and leaves 9239, enough for one
    // further 35 × 33 surface but not for two.
    EXPECT_EQ(roomy.latestFrameStats().largestReductionFactor, 4u);
}

// ---- image textures ----

// Every pixel distinct by row and column, so that a lost row stride or a swapped row shows.
std::shared_ptr<image_loader::DecodedImage> rowImage(std::uint32_t width, std::uint32_t height,
                                                     std::uint8_t blue) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = width;
    image->height = height;
    // Widened before the multiplication, so that the product is not formed in 32 bits.
    image->pixels.resize(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* px = reinterpret_cast<std::uint8_t*>(&image->pixels[(std::size_t{y} * width + x) * 4]);
            px[0] = static_cast<std::uint8_t>(x * 7 + y);
            // The extra y >> 8 tells rows 256 apart from each other: y · 3 repeats after 256 rows,
            // so rows 0 and 256 would both give 0, and now give 0 and 1.
            px[1] = static_cast<std::uint8_t>(y * 3 + (y >> 8));
            px[2] = blue;
            px[3] = 255;
        }
    }
    return image;
}

// The clip equals the bounds, so a test that moves or enlarges the item has to set the clip as
// well.
DisplayItem imageItem(std::shared_ptr<const image_loader::DecodedImage> image, CssRect bounds) {
    DisplayItem item;
    item.kind = DisplayItemKind::Image;
    item.bounds = bounds;
    item.clip = bounds;
    item.image = std::move(image);
    return item;
}

// Edge pixels carry the box's anti-aliased coverage; every pixel inside is the texel itself.
bool interiorMatches(const Rendered& out, const image_loader::DecodedImage& image) {
    // Written as y + 1 < height because height − 1 would wrap around for an unsigned 0. The first
    // and last row are passed over, and within a row so are the first and last pixel.
    for (std::uint32_t y = 1; y + 1 < image.height; ++y) {
        // The stride is taken from the image, so the picture must have been drawn at the image's
        // own size, as imagePage does.
        const std::size_t row = std::size_t{y} * image.width * 4;
        if (!std::equal(out.rgba.begin() + row + 4, out.rgba.begin() + row + (image.width - 1) * 4,
                        reinterpret_cast<const std::uint8_t*>(image.pixels.data()) + row + 4)) {
            return false;
        }
    }
    return true;
}

// The image drawn 1:1 over a page of its own size.
DisplayList imagePage(const std::shared_ptr<const image_loader::DecodedImage>& image) {
    // At 1:1 a texel falls on exactly one pixel, so the drawn bytes can be compared with the image
    // without allowing for filtering.
    DisplayList list;
    list.width = image->width;
    list.height = image->height;
    const CssRect all{0, 0, static_cast<double>(image->width), static_cast<double>(image->height)};
    list.items.push_back(solid(all, {1, 1, 1, 1}, all));
    list.items.push_back(imageItem(image, all));
    return list;
}

// Two uses in one list and two frames make four draws of one image, and they share a single
// texture and upload. These upload counters run over the life of the compositor, unlike the frame
// statistics.
TEST_F(CompositorGpu, AnImageDrawnAgainIsNotUploadedAgain) {
    const auto image = rowImage(16, 8, 9);
    DisplayList list = imagePage(image);
    list.items.push_back(imageItem(image, {0, 0, 8, 4})); // the same image twice in one list
    const Rendered first = draw(list);
    ASSERT_FALSE(first.error);
    const auto identity = compositor_.imageTextureIdentityForTesting(*image);
    ASSERT_TRUE(identity);
    const Rendered second = draw(list);
    ASSERT_FALSE(second.error);
    EXPECT_EQ(second.rgba, first.rgba);
    const auto state = compositor_.imageTexturesForTesting();
    EXPECT_EQ(state.directUploads, 1u);
    EXPECT_EQ(state.stagedUploads, 0u);
    EXPECT_EQ(state.entries, 1u);
    EXPECT_EQ(compositor_.imageTextureIdentityForTesting(*image), identity);
}

TEST_F(CompositorGpu, TheFrameStatisticsCountTextRastersAndTheTextureCaches) {
    // Registered fonts only: the text needs no system font lookup.
    DomCompositor compositor(*gpu_->device, false);
    // Needs these fonts on the machine that runs the test. With none found the test stops here
    // instead of failing later on its text counts.
    ASSERT_GT(compositor.registerFontDirectory("/usr/share/fonts/truetype/dejavu"), 0u);
    compositor.setConsoleGenericFontFamilies();
    // Hides the fixture's draw on purpose: that one would draw with compositor_, which does not
    // have these fonts.
    const auto draw = [&](const DisplayList& list) {
        return render(compositor, *gpu_->device, list, static_cast<std::uint32_t>(list.width),
                      static_cast<std::uint32_t>(list.height));
    };
    const auto image = rowImage(16, 8, 11);
    DisplayList list = imagePage(image);
    // The run starts at y 8, the lower edge of the 16 × 8 page. The test looks at the counters and
    // not at the pixels of the text.
    DisplayItem run = solid({0, 8, 60, 20}, {0, 0, 0, 1}, {0, 0, list.width, list.height});
    run.kind = DisplayItemKind::Text;
    run.text = "Stats";
    run.textStyle.fontSize = 14.0;
    run.textStyle.lineHeight = 18.0;
    list.items.push_back(run);
    ASSERT_FALSE(draw(list).error);
    DomCompositorFrameStats stats = compositor.latestFrameStats();
    EXPECT_EQ(stats.textItems, 1u);
    EXPECT_EQ(stats.textRasters, 1u);
    EXPECT_EQ(stats.textTextureEntries, 1u);
    EXPECT_GT(stats.textTextureBytes, 0u);
    EXPECT_EQ(stats.imageTextureEntries, 1u);
    ASSERT_FALSE(draw(list).error);
    // The structure fetched before is a copy of the first frame's numbers, so it has to be read
    // again after the second draw.
    stats = compositor.latestFrameStats();
    EXPECT_EQ(stats.textRasters, 0u); // drawn from the cached texture
    EXPECT_EQ(stats.textTextureEntries, 1u);
    EXPECT_EQ(stats.textRasterMs, 0.0f);
}

// The compositor learns of changed pixels through the revision. The image object stays the same
// and is found in the cache, but a different revision has it uploaded again before it is drawn.
TEST_F(CompositorGpu, AnImageChangedInPlaceIsUploadedAgainBeforeTheNextFrame) {
    const auto image = rowImage(16, 8, 10);
    const DisplayList list = imagePage(image);
    ASSERT_FALSE(draw(list).error);
    const auto identity = compositor_.imageTextureIdentityForTesting(*image);

    // Same size: the same texture, so the same identity, with the new pixels.
    *image = *rowImage(16, 8, 200);
    // Set after the assignment, which copies the whole image including its revision and would
    // overwrite a number set earlier.
    image->revision = 1;
    const Rendered changed = draw(list);
    ASSERT_FALSE(changed.error);
    EXPECT_TRUE(interiorMatches(changed, *image));
    EXPECT_EQ(compositor_.imageTextureIdentityForTesting(*image), identity);
    EXPECT_EQ(compositor_.imageTexturesForTesting().directUploads, 2u);

    // A new size: a new texture with a new identity.
    *image = *rowImage(8, 4, 77);
    image->revision = 2;
    DisplayList smaller = list;
    // The item has to shrink along with the image to keep the 1:1 scale on which the exact pixel
    // below depends.
    smaller.items.back().bounds = smaller.items.back().clip = {0, 0, 8, 4};
    const Rendered resized = draw(smaller);
    ASSERT_FALSE(resized.error);
    // Alpha is masked out so that the comparison covers the three colour channels alone.
    EXPECT_EQ(resized.pixel(3, 2) & 0xFFFFFF00u, 0x17064D00u); // (3·7+2, 2·3, 77)
    EXPECT_NE(compositor_.imageTextureIdentityForTesting(*image), identity);
    EXPECT_EQ(compositor_.imageTexturesForTesting().entries, 1u);

    // Pixels that no longer fill the size: the item is left out and counted, the frame still drawn.
    image->pixels.pop_back();
    image->revision = 3;
    const Rendered broken = draw(smaller);
    ASSERT_FALSE(broken.error);
    EXPECT_EQ(compositor_.latestFrameStats().invalidItemsSkipped, 1u);
    EXPECT_EQ(compositor_.latestFrameStats().lastInvalidItem, "DOM image has invalid RGBA8 decoded data");
    // The old texture is not used in its place: the page shows through where the image was.
    EXPECT_EQ(broken.pixel(3, 2), 0xFFFFFFFFu);
}

// Uploads above 4 MiB go through a mapped buffer and a copy on the GPU. Comparing the interior row
// by row would show a wrong stride or a lost padding as sheared or displaced rows.
TEST_F(CompositorGpu, LargeImagesGoThroughTheStagingBuffers) {
    struct Case {
        std::uint32_t width, height;
        bool staged;
    };
    // Exactly 4 MiB is written directly; above it, 512-byte rows copy as one block and 400-byte
    // rows are padded to 512 and copied one by one.
    const Case cases[] = {{1024, 1024, false}, {1024, 1025, true}, {128, 8200, true}, {100, 10486, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // A new compositor for each size, so that the counters below belong to one image.
        DomCompositor compositor(*gpu_->device);
        const auto image = rowImage(c.width, c.height, 5);
        const Rendered out = render(compositor, *gpu_->device, imagePage(image), c.width, c.height);
        ASSERT_FALSE(out.error);
        EXPECT_TRUE(interiorMatches(out, *image));
        const auto state = compositor.imageTexturesForTesting();
        EXPECT_EQ(state.stagedUploads, c.staged ? 1u : 0u);
        EXPECT_EQ(state.directUploads, c.staged ? 0u : 1u);
        EXPECT_EQ(state.uploadSlots, c.staged ? 1u : 0u);
    }
}

// There are three staging slots. A fourth large image in the same frame does not wait for one to
// come free; it is written directly, so the frame is complete either way.
TEST_F(CompositorGpu, StagingFallsBackToTheDirectWriteWhileEverySlotIsBusy) {
    std::vector<std::shared_ptr<image_loader::DecodedImage>> images;
    DisplayList list = page(64, 64);
    for (std::uint8_t i = 0; i < 4; ++i) {
        // One row above the direct limit, so all four want a slot. The blue channel differs from
        // image to image and is constant within one.
        images.push_back(rowImage(1024, 1025, i));
        list.items.push_back(imageItem(images.back(), {16.0 * i, 0, 16, 16}));
    }
    // The slots are held busy: a map may be answered at any time, even within the frame.
    compositor_.holdImageUploadSlotsForTesting(true);
    ASSERT_FALSE(draw(list).error);
    compositor_.holdImageUploadSlotsForTesting(false);
    auto state = compositor_.imageTexturesForTesting();
    EXPECT_EQ(state.stagedUploads, 3u);
    EXPECT_EQ(state.directUploads, 1u);
    EXPECT_EQ(state.uploadSlots, 3u);

    // Once the buffers are mapped again they are reused rather than replaced.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The buffers become ready in map callbacks, which run in processEvents; without that call the
    // number would not change however long the loop waited.
    while (compositor_.imageTexturesForTesting().readyUploadSlots < 3 &&
           std::chrono::steady_clock::now() < deadline) {
        gpu_->host->processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(compositor_.imageTexturesForTesting().readyUploadSlots, 3u);
    *images[0] = *rowImage(1024, 1025, 250);
    // Only this image has a new revision, so the next frame makes one upload and the other three
    // textures are kept.
    images[0]->revision = 1;
    const Rendered out = draw(list);
    ASSERT_FALSE(out.error);
    state = compositor_.imageTexturesForTesting();
    // The total over both frames: three before and one now. The number of slots stays at 3, so an
    // existing buffer was used.
    EXPECT_EQ(state.stagedUploads, 4u);
    EXPECT_EQ(state.uploadSlots, 3u);
    // The image is shrunk from 1024 × 1025 to 16 × 16, which mixes neighbouring texels, but blue
    // is 250 in all of them and survives exactly.
    EXPECT_EQ(out.pixel(8, 8) & 0xFF00u, 250u << 8); // the new pixels, scaled down

    compositor_.releaseGpuResources(); // with a map outstanding
    compositor_.attachGpuDevice();
    // The slots belong to the released resources and are created again only when a large image
    // needs one.
    EXPECT_EQ(compositor_.imageTexturesForTesting().uploadSlots, 0u);
    EXPECT_FALSE(draw(list).error);
}

// A texture outlives two frames without use, so an item that blinks is not uploaded again and
// again, and goes after the third.
TEST_F(CompositorGpu, ImageTexturesIdleForMoreThanTwoFramesAreDropped) {
    const auto image = rowImage(8, 8, 1);
    const DisplayList with = imagePage(image);
    const DisplayList without = page(8, 8);
    struct Case {
        const char* frames; // 'x' drawn, '.' not
        std::size_t entriesAfter;
        std::uint64_t uploads;
    };
    // Two idle frames keep the entry and three drop it. The last case shows the price: the image
    // returns after three idle frames and is uploaded a second time, while after two idle frames
    // one upload is enough.
    const Case cases[] = {
        {"x..", 1, 1}, {"x...", 0, 1}, {"x.x.x.x", 1, 1}, {"x..x", 1, 1}, {"x...x", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // The idle time is counted in frames of one compositor, so each sequence begins with a new
        // one.
        DomCompositor compositor(*gpu_->device);
        for (const char* f = c.frames; *f != 0; ++f) {
            ASSERT_FALSE(render(compositor, *gpu_->device, *f == 'x' ? with : without, 8, 8).error);
        }
        EXPECT_EQ(compositor.imageTexturesForTesting().entries, c.entriesAfter);
        EXPECT_EQ(compositor.imageTexturesForTesting().directUploads, c.uploads);
    }
}

// A background image is laid out in tiles and painted beyond the first one only along the axes
// whose repeat flag is set; elsewhere the page stays visible.
TEST_F(CompositorGpu, BackgroundImagesRepeatAlongTheAxesTheirFlagsName) {
    // Quadrants of 4 × 4 texels: red, blue / green, black; four tiles a side over 32 × 32.
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = image->height = 8;
    image->pixels.resize(8 * 8 * 4);
    const std::uint32_t quadrants[] = {0xFF0000FFu, 0x0000FFFFu, 0x00FF00FFu, 0x000000FFu};
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            // Rows of the 2 × 2 table go down and columns across: texel (5, 1) gives 0 · 2 + 1,
            // the blue one.
            const std::uint32_t c = quadrants[(y / 4) * 2 + x / 4];
            for (int k = 0; k < 4; ++k) {
                // Takes the 0xRRGGBBAA value apart from the top: k = 0 shifts by 24 and gives red,
                // k = 3 shifts by 0 and gives alpha.
                image->pixels[(y * 8 + x) * 4 + k] =
                    static_cast<std::byte>(static_cast<std::uint8_t>(c >> (24 - 8 * k)));
            }
        }
    }
    struct Case {
        std::uint32_t flags;
        // Three points outside the first tile. (10, 2) is one tile to the right and (2, 10) one
        // tile down, both at texel (2, 2), red. (13, 13) is one tile along both axes at texel (5,
        // 5), black, so it needs both flags.
        std::uint32_t at10x2, at2x10, at13x13;
    };
    constexpr std::uint32_t x = dom_core::kDisplayItemFlagRepeatX;
    constexpr std::uint32_t y = dom_core::kDisplayItemFlagRepeatY;
    constexpr std::uint32_t white = 0xFFFFFFFFu;
    const Case cases[] = {
        {0, white, white, white},
        {x, 0xFF0000FFu, white, white},
        {y, white, 0xFF0000FFu, white},
        {x | y, 0xFF0000FFu, 0xFF0000FFu, 0x000000FFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        DisplayList list = page(32, 32);
        DisplayItem item = imageItem(image, {0, 0, 32, 32});
        item.kind = DisplayItemKind::BackgroundImage;
        // For this kind the width and height give the number of tiles and not a part of the image:
        // 32 / 4 = 8 pixels a tile, so the 8 × 8 image is drawn at its own size.
        item.sourceRect = {0, 0, 4, 4};
        item.flags = c.flags;
        list.items.push_back(item);
        const Rendered out = draw(list);
        ASSERT_FALSE(out.error);
        // Inside the first tile, which is painted whatever the flags say.
        EXPECT_EQ(out.pixel(5, 5), 0x000000FFu);
        EXPECT_EQ(out.pixel(10, 2), c.at10x2);
        EXPECT_EQ(out.pixel(2, 10), c.at2x10);
        EXPECT_EQ(out.pixel(13, 13), c.at13x13);
    }
    EXPECT_EQ(compositor_.imageTexturesForTesting().directUploads, 1u); // one texture, four samplers
}

// The list is the same in all three frames, so the image's revision is the only sign that the
// retained group is out of date. Comparing the items alone would keep showing the red picture.
TEST_F(CompositorGpu, ARetainedGroupIsRenderedAgainWhenItsImageChangesInPlace) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = image->height = 8;
    image->pixels.assign(8 * 8 * 4, std::byte{255});
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        image->pixels[i + 1] = image->pixels[i + 2] = std::byte{0}; // red
    }
    DisplayList list = blurredPanel({0, 0, 0, 1});
    // Replaces the whole item, so the clip and the effect node have to be set again. The clip is
    // opened to the page, as imageItem would leave it at the item's bounds.
    list.items.back() = imageItem(image, {16, 8, 32, 16});
    list.items.back().clip = {0, 0, 64, 32};
    list.items.back().effectNode = 1;
    const Rendered red = draw(list);
    ASSERT_FALSE(red.error);
    ASSERT_FALSE(draw(list).error);
    // Establishes that the group is retained before the image changes; otherwise the miss further
    // down would prove nothing.
    EXPECT_EQ(compositor_.latestFrameStats().retainedEffectHits, 1u);

    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        image->pixels[i] = static_cast<std::byte>(0);
        image->pixels[i + 2] = std::byte{255}; // blue, same texture
    }
    // Without the new number the change of the pixels above would go unnoticed.
    ++image->revision;
    const Rendered blue = draw(list);
    ASSERT_FALSE(blue.error);
    EXPECT_EQ(compositor_.latestFrameStats().retainedEffectHits, 0u);
    // Compares red with blue within one pixel instead of testing exact values, since the blur and
    // the opacity of 0.8 mix in the white page.
    EXPECT_GT(red.pixel(32, 16) >> 24, red.pixel(32, 16) >> 8 & 0xFF);
    EXPECT_GT(blue.pixel(32, 16) >> 8 & 0xFF, blue.pixel(32, 16) >> 24);
}

namespace canvas_layers {

// A single colour throughout, so that stretching the picture to the size of its item cannot change
// the value read back.
std::shared_ptr<const image_loader::DecodedImage> filled(std::uint32_t w, std::uint32_t h,
                                                         std::array<std::uint8_t, 4> rgba, bool opaque,
                                                         bool premultiplied) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = w;
    image->height = h;
    for (std::uint32_t i = 0; i < w * h; ++i) {
        for (const std::uint8_t v : rgba) image->pixels.push_back(std::byte{v});
    }
    // The two flags decide how the alpha in the pixels is read when the layer is drawn; the bytes
    // themselves are not converted here.
    image->opaque = opaque;
    image->premultipliedAlpha = premultiplied;
    return image;
}

// The identity links the item to the layer presented under the same number. The list carries no
// pixels for it.
DisplayItem canvasItem(CssRect bounds, std::uint64_t identity) {
    DisplayItem item = solid(bounds, {1, 1, 1, 1}, bounds);
    item.kind = DisplayItemKind::Canvas;
    item.canvasIdentity = identity;
    return item;
}

// Index 0 is red and 3 is alpha: the value is 0xRRGGBBAA, so index 1 shifts by 16 to reach green.
int channel(std::uint32_t rgba, int index) { return static_cast<int>((rgba >> (24 - 8 * index)) & 0xff); }

} // namespace canvas_layers

// Two WebGL or WebGPU canvases each show their own newest frame; a canvas with no frame yet shows
// the page below it and still counts as a canvas waiting for its first frame.
TEST_F(CompositorGpu, EachCanvasItemDrawsItsOwnCanvasLayer) {
    using namespace canvas_layers;
    DisplayList list = page(60, 20);
    list.items.push_back(canvasItem({0, 0, 20, 20}, 7));
    list.items.push_back(canvasItem({20, 0, 20, 20}, 9));
    list.items.push_back(canvasItem({40, 0, 20, 20}, 11));
    // Asked before any frame was presented: all three canvases are in view and still waiting.
    EXPECT_TRUE(compositor_.hasVisibleWebGpuCanvas(list));
    compositor_.presentCanvasPixels(7, filled(4, 4, {255, 0, 0, 255}, true, true), 1);
    compositor_.presentCanvasPixels(9, filled(8, 2, {0, 0, 255, 255}, true, true), 1);
    // The newer frame of a canvas replaces the one not yet uploaded.
    compositor_.presentCanvasPixels(9, filled(8, 2, {0, 255, 0, 255}, true, true), 2);
    // Presented pixels are uploaded by the draw and not by the present call, which is why the two
    // frames given for canvas 9 cost one upload.
    Rendered out = draw(list);
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.pixel(10, 10), 0xff0000ffu);
    EXPECT_EQ(out.pixel(30, 10), 0x00ff00ffu);
    EXPECT_EQ(out.pixel(50, 10), 0xffffffffu);
    // The item of canvas 11 has no layer and is not counted, and its square shows the white page.
    EXPECT_EQ(compositor_.latestFrameStats().canvasLayerItems, 2u);
    EXPECT_EQ(compositor_.latestFrameStats().canvasLayerUploads, 2u);
    EXPECT_EQ(compositor_.canvasLayerCount(), 2u);
    EXPECT_TRUE(compositor_.hasVisibleWebGpuCanvas(list)) << "canvas 11 has no frame yet";
    // Takes away the one canvas without a frame. The answer then turns to no although two canvases
    // remain, so the question is about canvases still waiting for a picture.
    list.items.pop_back();
    EXPECT_FALSE(compositor_.hasVisibleWebGpuCanvas(list));
    EXPECT_TRUE(compositor_.hasDrawableGuestContent(list));

    // Kept while nothing new comes; gone with its context.
    out = draw(list);
    EXPECT_EQ(out.pixel(10, 10), 0xff0000ffu);
    EXPECT_EQ(compositor_.latestFrameStats().canvasLayerUploads, 0u);
    compositor_.releaseCanvasLayer(7);
    // The item of canvas 7 is still in the list. Without its layer it goes back to showing the
    // page, and its neighbour is not touched.
    out = draw(list);
    EXPECT_EQ(out.pixel(10, 10), 0xffffffffu);
    EXPECT_EQ(out.pixel(30, 10), 0x00ff00ffu);

    // What is not an RGBA8 frame of a canvas is refused and changes nothing.
    EXPECT_THROW(compositor_.presentCanvasPixels(0, filled(1, 1, {1, 2, 3, 4}, true, true), 3), std::invalid_argument);
    // filled returns a pointer to const, so the image is copied before it is cut to 7 of its 16
    // bytes.
    auto cut = std::make_shared<image_loader::DecodedImage>(*filled(2, 2, {1, 2, 3, 4}, true, true));
    cut->pixels.resize(7);
    EXPECT_THROW(compositor_.presentCanvasPixels(9, cut, 3), std::invalid_argument);
    EXPECT_THROW(compositor_.presentCanvasPixels(9, nullptr, 3), std::invalid_argument);
    // The refusals came before anything was stored: canvas 9 still shows its last accepted frame.
    out = draw(list);
    EXPECT_EQ(out.pixel(30, 10), 0x00ff00ffu);
    compositor_.releaseGuestResources();
    EXPECT_EQ(compositor_.canvasLayerCount(), 0u);
}

// A canvas's alpha as the source-over rule puts it on a white page: premultiplied texels add to the
// page's share, straight ones are weighted by their alpha first, an opaque canvas ignores alpha.
TEST_F(CompositorGpu, CanvasLayersBlendByTheirAlphaMode) {
    using namespace canvas_layers;
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> texel;
        bool opaque;
        bool premultiplied;
        std::array<double, 3> expected;
    };
    // About 0.502. The white page adds 255 · (1 − a), which is exactly 127, to each channel that
    // the canvas does not cover fully.
    const double a = 128.0 / 255.0;
    // In numbers: the premultiplied red is 100 + 127 = 227 and the straight one 200 · 0.502 + 127
    // = 227.4, so the two texels look nearly alike although their bytes differ. Treating the
    // straight one as premultiplied would give 327 and clip to 255.
    const Case cases[] = {
        {"premultiplied", {100, 0, 0, 128}, false, true, {100 + 255 * (1 - a), 255 * (1 - a), 255 * (1 - a)}},
        {"straight", {200, 0, 0, 128}, false, false, {200 * a + 255 * (1 - a), 255 * (1 - a), 255 * (1 - a)}},
        {"opaque", {100, 0, 0, 128}, true, true, {100, 0, 0}},
        {"transparent", {0, 0, 0, 0}, false, true, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        DisplayList list = page(16, 16);
        list.items.push_back(canvasItem({0, 0, 16, 16}, 21));
        // The same canvas and frame number in each case. The new pixels must be taken all the
        // same, or the second case would show the first one's picture.
        compositor_.presentCanvasPixels(21, filled(2, 2, c.texel, c.opaque, c.premultiplied), 1);
        const Rendered out = draw(list);
        ASSERT_FALSE(out.error) << c.name << ": " << *out.error;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(channel(out.pixel(8, 8), i), c.expected[static_cast<std::size_t>(i)], 1.0)
                << c.name << " channel " << i;
        }
        // The page below is opaque, so the result is opaque as well, even under the transparent
        // texel.
        EXPECT_EQ(channel(out.pixel(8, 8), 3), 255) << c.name;
    }
}

// A common draw whose clip nodes cut nothing it paints takes the pipeline without the clip walk:
// the same bytes as through the walk, whether the nodes are rounded, elliptical, rectangular or
// nested, and the walk kept wherever a node may cut (corners, edges, transforms).
TEST_F(CompositorGpu, ClipNodesThatCutNothingADrawPaintsAreLeftOutToTheSameBytes) {
    auto text = std::make_shared<HalfMaskText>(*gpu_->device);
    compositor_.setTextTextures(text);
    // Differs from pixel to pixel, so an image drawn slightly off or cut by a row changes the
    // bytes.
    const auto image = noise(24, 24, 7);
    const CssRect all{0, 0, 64, 48};
    // With ry left out, the vertical radii are stored as −1; the elliptical case passes its own.
    // The last flag stays false, unlike in the rectangular clips.
    const auto rounded = [](CssRect at, double r, double ry = -1.0, std::uint32_t parent = 0) {
        dom_core::ClipNode n{at, {}, parent, 0, false};
        n.radii.horizontal = {r, r, r, r};
        n.radii.vertical = {ry, ry, ry, ry};
        return n;
    };
    struct Case {
        const char* what;
        std::vector<dom_core::ClipNode> clips;
        // Moves the clip against the items or the items against the clip. Either way the
        // rectangles can no longer be compared directly, and the walk is kept even for places that
        // needed none without the transform.
        bool transformed;   // the first node in a translated space
        bool itemTransform; // the items in a translated space
        // Text (its mask paints 32 × 16 from the corner), a fill and an image, each with its clip node.
        std::array<CssRect, 3> at;
        // The clip node of the text, the fill and the image, in that order. A node brings its
        // parents with it, so an item that names the inner node is cut by both.
        std::array<std::uint32_t, 3> node;
        // How many of the three items may drop the walk. Both too few and too many fail: the first
        // loses the saving, the second could paint outside a clip.
        std::uint32_t leftOut;
    };
    // The first clip spans x 4 to 60 and y 4 to 44 with radius 8, so its corners end at x 12 and
    // 52. The image at x 20 to 44 stays between them and needs no walk. In the third case the text
    // starts at 12.5 and the fill at y 4.5, half a pixel inside, and both keep it. In the
    // rectangular case only the fill, from x 7, crosses the edge at 8.
    const Case cases[] = {
        {"inside a rounded clip's band",
         {rounded({4, 4, 56, 40}, 8)},
         false,
         false,
         {CssRect{16, 12, 32, 16}, CssRect{14, 20, 36, 12}, CssRect{20, 8, 24, 24}},
         {1, 1, 1},
         3},
        {"into a rounded clip's corners and across its edges",
         {rounded({4, 4, 56, 40}, 8)},
         false,
         false,
         {CssRect{2, 2, 30, 14}, CssRect{40, 30, 24, 16}, CssRect{6, 6, 24, 24}},
         {1, 1, 1},
         0},
        {"a pixel short of a rounded clip's band",
         {rounded({4, 4, 56, 40}, 8)},
         false,
         false,
         {CssRect{12.5, 12, 32, 16}, CssRect{14, 4.5, 36, 12}, CssRect{20, 8, 24, 24}},
         {1, 1, 1},
         1},
        {"an elliptical clip",
         {rounded({0, 2, 64, 44}, 14, 5)},
         false,
         false,
         {CssRect{16, 5, 28, 12}, CssRect{4, 10, 56, 20}, CssRect{4, 4, 24, 24}},
         {1, 1, 1},
         1},
        {"a rectangular clip",
         {dom_core::ClipNode{{8, 8, 48, 32}, {}, 0, 0, true}},
         false,
         false,
         {CssRect{10, 10, 40, 12}, CssRect{7, 20, 20, 8}, CssRect{24, 12, 24, 24}},
         {1, 1, 1},
         2},
        {"nested clips, the inner one tight",
         {rounded({2, 2, 60, 44}, 6), dom_core::ClipNode{{10, 10, 36, 20}, {}, 1, 0, true}},
         false,
         false,
         {CssRect{12, 12, 26, 16}, CssRect{9, 14, 20, 8}, CssRect{20, 12, 24, 24}},
         {2, 2, 1},
         2},
        {"a clip in a translated space",
         {rounded({4, 4, 56, 40}, 8)},
         true,
         false,
         {CssRect{16, 12, 32, 16}, CssRect{14, 20, 36, 12}, CssRect{20, 8, 24, 24}},
         {1, 1, 1},
         0},
        {"items in a translated space",
         {rounded({4, 4, 56, 40}, 8)},
         false,
         true,
         {CssRect{16, 12, 32, 16}, CssRect{14, 20, 36, 12}, CssRect{20, 8, 24, 24}},
         {1, 1, 1},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisplayList list = page(64, 48);
        list.clipNodes = c.clips;
        if (c.transformed || c.itemTransform) {
            dom_core::TransformNode moved;
            // A move by 2 and 1 pixels, with no scale or rotation.
            moved.local = {1, 0, 0, 1, 2, 1};
            list.transformNodes.push_back(moved);
            // Only the first clip node is moved. When the items are moved instead, the clip stays
            // in page space.
            list.clipNodes[0].transformNode = c.transformed ? 1 : 0;
        }
        // The three colours and the image are laid over each other, two of them translucent, so a
        // pixel missing from one item or painted outside the clip changes the bytes.
        DisplayItem run = solid(c.at[0], {0.1, 0.2, 0.9, 0.8}, all);
        run.kind = DisplayItemKind::Text;
        run.text = "run";
        DisplayItem fill = solid(c.at[1], {0.9, 0.3, 0.1, 0.6}, all);
        DisplayItem picture = imageItem(image, c.at[2]);
        // imageItem clips to the bounds. Opened to the page, the clip node under test is left as
        // the one thing that can cut the picture.
        picture.clip = all;
        std::array<DisplayItem*, 3> items{&run, &fill, &picture};
        for (std::size_t i = 0; i < items.size(); ++i) {
            items[i]->roundedClipNode = c.node[i];
            items[i]->transformNode = c.itemTransform ? 1 : 0;
            list.items.push_back(*items[i]);
        }
        // The walk is forced first to get the reference. The setting stays with the compositor, so
        // it is set again for both halves of each case.
        compositor_.setClipsLeftOutForTesting(false);
        const Rendered walked = draw(list);
        ASSERT_FALSE(walked.error) << *walked.error;
        EXPECT_EQ(compositor_.latestFrameStats().clipWalksLeftOut, 0u);
        compositor_.setClipsLeftOutForTesting(true);
        const Rendered leftOut = draw(list);
        ASSERT_FALSE(leftOut.error) << *leftOut.error;
        // The page is drawn as well but not counted among the common draws. Exactly 3 shows that
        // none of the items fell back to the full paint, where there would be no walk to leave
        // out.
        EXPECT_EQ(compositor_.latestFrameStats().commonDraws, 3u) << "the three items";
        EXPECT_EQ(compositor_.latestFrameStats().clipWalksLeftOut, c.leftOut);
        EXPECT_EQ(leftOut.rgba, walked.rgba);
    }
}

} // namespace
} // namespace tovarin::dom_compositor::test
