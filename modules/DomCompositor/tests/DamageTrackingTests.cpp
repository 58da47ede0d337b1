// Damage tracking on a real device (software Vulkan): a frame draws again only the rectangle whose
// items changed over the frame kept from before, and its pixels stay those of a whole frame.

#include "CompositorTestSupport.h"
#include "rhi/CommandBuffer.h"
#include "tovarin/dom_core/CanvasFrameSet.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

namespace tovarin::dom_compositor::test {
namespace {

using dom_core::CssRect;
using dom_core::DisplayItem;
using dom_core::DisplayItemKind;
using dom_core::DisplayList;
using Box = std::array<std::uint32_t, 4>;

class DamageTracking : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gpu_ = new Gpu(); }
    static void TearDownTestSuite() { delete gpu_; }
    void SetUp() override { tracked_.setDamageTracking(true); }

    // Into a fresh target each time: the kept frame, not the target, carries the unchanged pixels.
    static Rendered drawInto(DomCompositor& compositor, const DisplayList& list, bool transparent = false) {
        const auto w = static_cast<std::uint32_t>(list.width * list.devicePixelRatio);
        const auto h = static_cast<std::uint32_t>(list.height * list.devicePixelRatio);
        rhi::Texture target = gpu_->device->createTexture2D(
            {w, h}, rhi::PixelFormat::RGBA8_UNorm, 1, 0,
            rhi::ImageUsage::RenderTarget | rhi::ImageUsage::TransferSrc | rhi::ImageUsage::TransferDst |
                rhi::ImageUsage::Sampled);
        Rendered out;
        gpu_->device->execute([&](rhi::CommandBuffer& commands) {
            out.error = transparent ? compositor.encodeTransparent(commands, RenderTargetView{0, &target}, list, {})
                                    : compositor.encode(commands, RenderTargetView{0, &target}, list);
        });
        out.width = w;
        out.height = h;
        out.rgba = readTarget(*gpu_->device, target);
        return out;
    }
    // The tracked frame's pixels equal a whole frame's; its drawn rectangle.
    Box frame(const DisplayList& list, bool transparent = false) {
        const Rendered ours = drawInto(tracked_, list, transparent);
        const Rendered whole = drawInto(reference_, list, transparent);
        EXPECT_FALSE(ours.error) << *ours.error;
        EXPECT_FALSE(whole.error) << *whole.error;
        EXPECT_TRUE(tracked_.latestFrameStats().damageTracked);
        EXPECT_FALSE(reference_.latestFrameStats().damageTracked);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < ours.rgba.size() && i < whole.rgba.size(); i += 4) {
            differing += std::equal(&ours.rgba[i], &ours.rgba[i] + 4, &whole.rgba[i]) ? 0 : 1;
        }
        EXPECT_EQ(ours.rgba.size(), whole.rgba.size());
        EXPECT_EQ(differing, 0u) << "pixels differing from a whole frame";
        return tracked_.latestFrameStats().damage;
    }

    // A target kept from frame to frame with a content identity, as a swapchain's image is.
    static rhi::Texture image(std::uint32_t w, std::uint32_t h, std::shared_ptr<std::uint64_t> identity = nullptr) {
        rhi::Texture target = gpu_->device->createTexture2D(
            {w, h}, rhi::PixelFormat::RGBA8_UNorm, 1, 0,
            rhi::ImageUsage::RenderTarget | rhi::ImageUsage::TransferSrc | rhi::ImageUsage::TransferDst |
                rhi::ImageUsage::Sampled);
        target.setContentIdentity(identity ? std::move(identity)
                                           : std::make_shared<std::uint64_t>(rhi::newContentIdentity()));
        return target;
    }
    // Another writer's opaque magenta rectangle (x, y, w, h) over what `target` holds.
    static void scribble(const rhi::Texture& target, Box r) {
        std::vector<std::uint8_t> pixels;
        for (std::uint32_t i = 0; i < r[2] * r[3]; ++i) {
            pixels.insert(pixels.end(), {255, 0, 255, 255});
        }
        WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        destination.texture = target.getImageHandle();
        destination.origin = {r[0], r[1], 0};
        WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        layout.bytesPerRow = r[2] * 4;
        layout.rowsPerImage = r[3];
        const WGPUExtent3D size{r[2], r[3], 1};
        wgpuQueueWriteTexture(gpu_->device->getWGPUQueue().get(), &destination, pixels.data(), pixels.size(),
                              &layout, &size);
    }
    struct Drawn {
        std::size_t differing = 0; // pixels unlike a whole frame's
        Box damage{};
    };
    // The tracked frame drawn into `target` against a whole frame drawn into a fresh one.
    Drawn into(const rhi::Texture& target, const DisplayList& list) {
        std::optional<std::string> error;
        gpu_->device->execute([&](rhi::CommandBuffer& commands) {
            error = tracked_.encode(commands, RenderTargetView{0, const_cast<rhi::Texture*>(&target)}, list);
        });
        EXPECT_FALSE(error) << *error;
        const std::vector<std::uint8_t> ours = readTarget(*gpu_->device, target);
        const Rendered whole = drawInto(reference_, list);
        EXPECT_FALSE(whole.error) << *whole.error;
        EXPECT_EQ(ours.size(), whole.rgba.size());
        Drawn out;
        for (std::size_t i = 0; i < ours.size() && i < whole.rgba.size(); i += 4) {
            out.differing += std::equal(&ours[i], &ours[i] + 4, &whole.rgba[i]) ? 0 : 1;
        }
        out.damage = tracked_.latestFrameStats().damage;
        return out;
    }
    // The moving square's old and new boxes in frame i of the scene, grown by two pixels each side.
    static Box squareDamage(int i) {
        const auto x0 = static_cast<std::uint32_t>(10 + 3 * (i - 1) - 2);
        const auto x1 = static_cast<std::uint32_t>(10 + 3 * i + 10 + 2);
        return {x0, 58, x1 - x0, 14};
    }

    static Gpu* gpu_;
    DomCompositor tracked_{*gpu_->device};
    DomCompositor reference_{*gpu_->device};
};

Gpu* DamageTracking::gpu_ = nullptr;

std::shared_ptr<const image_loader::DecodedImage> checker(std::uint32_t size) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = image->height = size;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            const bool dark = ((x / 4) + (y / 4)) % 2 == 0;
            for (const std::uint8_t v : {std::uint8_t(dark ? 30 : 220), std::uint8_t(x * 8), std::uint8_t(y * 8),
                                         std::uint8_t(255)}) {
                image->pixels.push_back(std::byte{v});
            }
        }
    }
    image->opaque = true;
    return image;
}

// A page of rounded boxes, a border, a shadow, a gradient and an image, a translated box, and one
// small square that moves three pixels a frame and changes colour.
DisplayList scene(int frameIndex, double translate = 0) {
    DisplayList list;
    list.width = 320;
    list.height = 180;
    const CssRect all{0, 0, 320, 180};
    list.items.push_back(solid(all, {0.95, 0.95, 0.9, 1}, all));
    DisplayItem card = solid({20, 100, 120, 60}, {0.2, 0.4, 0.8, 1}, all);
    card.radii.horizontal = card.radii.vertical = {12, 12, 12, 12};
    list.items.push_back(card);
    DisplayItem shadow = solid({180, 100, 100, 50}, {0, 0, 0, 0.5}, all);
    shadow.kind = DisplayItemKind::BoxShadow;
    shadow.blurRadius = 8;
    shadow.shadowOffset = {4, 4};
    list.items.push_back(shadow);
    DisplayItem border = solid({180, 100, 100, 50}, {0.8, 0.1, 0.1, 1}, all);
    border.kind = DisplayItemKind::Border;
    border.borderWidths = {3, 3, 3, 3};
    list.items.push_back(border);
    DisplayItem gradient = solid({200, 10, 100, 40}, {1, 0.5, 0, 1}, all);
    gradient.kind = DisplayItemKind::LinearGradient;
    gradient.secondaryColor = {0, 0.5, 1, 1};
    gradient.gradientAngle = 90;
    list.items.push_back(gradient);
    DisplayItem image = solid({150, 10, 32, 32}, {1, 1, 1, 1}, all);
    image.kind = DisplayItemKind::Image;
    static const auto pixels = checker(32);
    image.image = pixels;
    list.items.push_back(image);
    dom_core::TransformNode moved;
    moved.local = {1, 0, 0, 1, translate, 0};
    list.transformNodes.push_back(moved);
    DisplayItem slid = solid({40, 10, 30, 30}, {0.1, 0.6, 0.2, 1}, {-1000, -1000, 2000, 2000});
    slid.transformNode = 1;
    list.items.push_back(slid);
    const double x = 10 + 3 * frameIndex;
    list.items.push_back(solid({x, 60, 10, 10}, {frameIndex % 2 == 0 ? 1.0 : 0.0, 0.2, 0.5, 1}, all));
    return list;
}

std::uint32_t x0Of(const DisplayList& list) { return static_cast<std::uint32_t>(list.items.back().bounds.x); }

TEST_F(DamageTracking, OneMovingSquareDrawsOnlyItsOldAndNewRectangle) {
    EXPECT_EQ(frame(scene(0)), (Box{0, 0, 320, 180})) << "the first frame is drawn whole";
    for (int i = 1; i <= 40; ++i) {
        // The square's old and new boxes, each grown by two pixels for antialiased edges.
        const auto x0 = static_cast<std::uint32_t>(10 + 3 * (i - 1) - 2);
        const auto x1 = static_cast<std::uint32_t>(10 + 3 * i + 10 + 2);
        ASSERT_EQ(frame(scene(i)), (Box{x0, 58, x1 - x0, 14})) << "frame " << i;
    }
    EXPECT_EQ(frame(scene(40)), (Box{0, 0, 0, 0})) << "an unchanged frame draws nothing";
    EXPECT_EQ(frame(scene(40)), (Box{0, 0, 0, 0}));
}

TEST_F(DamageTracking, ATransformChangeDamagesTheOldAndNewBounds) {
    frame(scene(0));
    // The box at x 40–70 moves by 50: 38–72 and 88–122 united.
    EXPECT_EQ(frame(scene(0, 50)), (Box{38, 8, 84, 34}));
    EXPECT_EQ(frame(scene(0, 50)), (Box{0, 0, 0, 0}));
}

TEST_F(DamageTracking, ItemsAddedRemovedOrChangedInPlaceAreDrawnAgain) {
    frame(scene(5));
    DisplayList list = scene(5);
    list.items.push_back(solid({250, 150, 20, 20}, {0, 0, 0, 1}, {0, 0, 320, 180}));
    EXPECT_EQ(frame(list), (Box{248, 148, 24, 24})) << "an item added at the end";
    EXPECT_EQ(frame(scene(5)), (Box{248, 148, 24, 24})) << "and taken away again";
    list = scene(5);
    list.items[1].radii.horizontal = list.items[1].radii.vertical = {2, 2, 2, 2};
    EXPECT_EQ(frame(list), (Box{18, 98, 124, 64})) << "the card's corners";
    // An item taken out of the middle shifts every later one: all of them are drawn, still
    // matching the whole frame.
    list.items.erase(list.items.begin() + 2);
    const Box shifted = frame(list);
    EXPECT_GT(shifted[2] * shifted[3], 0u);
}

TEST_F(DamageTracking, ResizeTransparencyAndEffectGroupsDrawTheWholeFrame) {
    frame(scene(1));
    DisplayList bigger = scene(1);
    bigger.devicePixelRatio = bigger.rasterScale = 2;
    EXPECT_EQ(frame(bigger), (Box{0, 0, 640, 360})) << "a new target size";
    EXPECT_EQ(frame(bigger), (Box{0, 0, 0, 0}));
    EXPECT_EQ(frame(scene(1)), (Box{0, 0, 320, 180})) << "back to the first size";
    EXPECT_EQ(frame(scene(1), true), (Box{0, 0, 320, 180})) << "cleared to transparent instead";
    EXPECT_EQ(frame(scene(1), true), (Box{0, 0, 0, 0}));
    EXPECT_EQ(frame(scene(2), true), (Box{11, 58, 17, 14})) << "cleared to transparent under the square";

    DisplayList grouped = scene(1);
    dom_core::EffectNode half;
    half.opacity = 0.5;
    grouped.effectNodes.push_back(half);
    grouped.items[1].effectNode = 1;
    grouped.items[2].effectNode = 1;
    for (int i = 0; i < 2; ++i) {
        const Rendered out = drawInto(tracked_, grouped);
        ASSERT_FALSE(out.error) << *out.error;
        EXPECT_FALSE(tracked_.latestFrameStats().damageTracked) << "a frame with an effect group";
        EXPECT_EQ(tracked_.latestFrameStats().damage, (Box{0, 0, 320, 180}));
    }
    EXPECT_EQ(frame(scene(1)), (Box{0, 0, 320, 180})) << "the group's frames were not kept";
}

TEST_F(DamageTracking, ALiveCanvasLayerDamagesItsRectangleEveryFrame) {
    auto pixels = [](std::uint8_t red) {
        auto image = std::make_shared<image_loader::DecodedImage>();
        image->width = image->height = 8;
        for (int i = 0; i < 64; ++i) {
            for (const std::uint8_t v : {red, std::uint8_t(40), std::uint8_t(90), std::uint8_t(255)}) {
                image->pixels.push_back(std::byte{v});
            }
        }
        image->opaque = true;
        return image;
    };
    DisplayList list = scene(2);
    DisplayItem canvas = solid({100, 20, 40, 30}, {1, 1, 1, 1}, {0, 0, 320, 180});
    canvas.kind = DisplayItemKind::Canvas;
    canvas.canvasIdentity = 7;
    list.items.push_back(canvas);
    for (int i = 0; i < 6; ++i) {
        tracked_.presentCanvasPixels(7, pixels(static_cast<std::uint8_t>(40 * i)), i + 1);
        reference_.presentCanvasPixels(7, pixels(static_cast<std::uint8_t>(40 * i)), i + 1);
        const Box drawn = frame(list);
        if (i > 0) {
            EXPECT_EQ(drawn, (Box{98, 18, 44, 34})) << "frame " << i;
        }
    }
}

// Whether a frame would draw the last one again is answered before any target exists; every
// answer is held against what the frame then draws: nothing when it repeats, its change otherwise.
TEST_F(DamageTracking, ARepeatedFrameIsKnownBeforeItIsDrawnAndAnyChangeIsNot) {
    const auto repeats = [&](const DisplayList& list) { return tracked_.repaintsLastFrame(list, {}, 0.0, 0.0); };
    const DisplayList base = scene(3, 5);
    EXPECT_FALSE(repeats(base)) << "nothing was drawn yet";
    frame(base);
    EXPECT_TRUE(repeats(base));
    EXPECT_TRUE(repeats(scene(3, 5))) << "a list built again the same";
    EXPECT_EQ(frame(scene(3, 5)), (Box{0, 0, 0, 0}));

    const std::vector<std::pair<std::string, std::function<void(DisplayList&)>>> changes{
        {"colour", [](DisplayList& l) { l.items[1].primaryColor.g += 0.01; }},
        {"bounds", [](DisplayList& l) { l.items[1].bounds.x += 1; }},
        {"radius", [](DisplayList& l) { l.items[1].radii.horizontal[0] = 3; }},
        {"border width", [](DisplayList& l) { l.items[3].borderWidths[2] = 5; }},
        {"shadow blur", [](DisplayList& l) { l.items[2].blurRadius = 9; }},
        {"gradient angle", [](DisplayList& l) { l.items[4].gradientAngle = 45; }},
        {"image", [](DisplayList& l) { l.items[5].image = checker(32); }},
        {"transform", [](DisplayList& l) { l.transformNodes[0].local.e += 0.5; }},
        {"opacity", [](DisplayList& l) { l.items[6].opacity = 0.5; }},
        {"order", [](DisplayList& l) { std::swap(l.items[1], l.items[2]); }},
        {"item added", [](DisplayList& l) { l.items.push_back(solid({1, 1, 4, 4}, {1, 0, 0, 1}, {0, 0, 320, 180})); }},
        {"item removed", [](DisplayList& l) { l.items.pop_back(); }},
        {"clip", [](DisplayList& l) { l.items[7].clip.width -= 3; }},
    };
    for (const auto& [name, change] : changes) {
        DisplayList changed = scene(3, 5);
        change(changed);
        EXPECT_FALSE(repeats(changed)) << name;
        EXPECT_NE(frame(changed), (Box{0, 0, 0, 0})) << name << ": the change is drawn";
        EXPECT_TRUE(repeats(changed)) << name << " once drawn";
        frame(base);
    }
    EXPECT_FALSE(tracked_.repaintsLastFrame(base, {}, 320.0, 180.0)) << "another shell viewport";
    const DisplayItem menu = solid({0, 0, 20, 20}, {0, 0, 0, 1}, {0, 0, 320, 180});
    EXPECT_FALSE(tracked_.repaintsLastFrame(base, std::span(&menu, 1), 0.0, 0.0)) << "a shell item";

    // A CPU canvas repeats while its publication stands; the frame's set then counts as shown.
    auto set = std::make_shared<dom_core::CanvasFrameSet>();
    set->acknowledgement = std::make_shared<std::atomic<std::uint64_t>>(0);
    set->sequence = 11;
    dom_core::CanvasFrameBinding binding;
    binding.canvasId = 9;
    binding.image = checker(16);
    binding.sequence = 1;
    set->frames.push_back(binding);
    DisplayList painted = scene(3, 5);
    DisplayItem raster = solid({60, 120, 16, 16}, {1, 1, 1, 1}, {0, 0, 320, 180});
    raster.kind = DisplayItemKind::RasterCanvas;
    raster.canvasIdentity = 9;
    painted.items.push_back(raster);
    painted.canvasFrames = set;
    frame(painted);
    auto next = std::make_shared<dom_core::CanvasFrameSet>(*set);
    next->sequence = 12;
    painted.canvasFrames = next;
    EXPECT_TRUE(repeats(painted));
    EXPECT_EQ(set->acknowledgement->load(), 12u);
    // A new publication repeats when its texels are those shown, in the same image or a copy; one
    // texel changed does not, and is drawn.
    auto redrawn = std::make_shared<dom_core::CanvasFrameSet>(*next);
    redrawn->frames[0].sequence = 2;
    painted.canvasFrames = redrawn;
    EXPECT_TRUE(repeats(painted)) << "the same image published again";
    auto copied = std::make_shared<dom_core::CanvasFrameSet>(*redrawn);
    copied->frames[0].sequence = 3;
    copied->frames[0].image = checker(16);
    painted.canvasFrames = copied;
    EXPECT_TRUE(repeats(painted)) << "a copy of the same texels";
    EXPECT_EQ(frame(painted), (Box{0, 0, 0, 0})) << "a copy of the same texels draws nothing";
    auto touched = std::make_shared<dom_core::CanvasFrameSet>(*copied);
    touched->frames[0].sequence = 4;
    auto texel = std::make_shared<image_loader::DecodedImage>(*copied->frames[0].image);
    texel->pixels[(16 * 9 + 5) * 4 + 1] ^= std::byte{0xff};
    touched->frames[0].image = texel;
    painted.canvasFrames = touched;
    EXPECT_FALSE(repeats(painted)) << "one texel changed";
    EXPECT_NE(frame(painted), (Box{0, 0, 0, 0})) << "one texel changed is drawn";
    EXPECT_TRUE(repeats(painted));

    // A GPU version and a canvas layer change with no revision the list can show.
    auto gpu = std::make_shared<dom_core::CanvasFrameSet>(*set);
    gpu->frames[0].kind = dom_core::CanvasFrameKind::Gpu;
    gpu->frames[0].image.reset();
    painted.canvasFrames = gpu;
    frame(painted);
    EXPECT_FALSE(repeats(painted));
    DisplayList layered = scene(3, 5);
    DisplayItem canvas = solid({100, 20, 40, 30}, {1, 1, 1, 1}, {0, 0, 320, 180});
    canvas.kind = DisplayItemKind::Canvas;
    canvas.canvasIdentity = 7;
    layered.items.push_back(canvas);
    tracked_.presentCanvasPixels(7, checker(8), 1);
    reference_.presentCanvasPixels(7, checker(8), 1);
    frame(layered);
    EXPECT_FALSE(repeats(layered));
}

// A page whose background changes frame after frame is drawn straight into the target; once only
// the square changes again, the kept frame is drawn whole once and then only what changed.
TEST_F(DamageTracking, LargeChangesFrameAfterFrameGoStraightToTheTarget) {
    const auto tinted = [](int i) {
        DisplayList list = scene(i);
        list.items[0].primaryColor = {0.9, 0.9, 0.1 * i, 1};
        return list;
    };
    frame(scene(0));
    EXPECT_EQ(frame(tinted(1)), (Box{0, 0, 320, 180}));
    EXPECT_TRUE(tracked_.latestFrameStats().damageTracked) << "the first large change is kept";
    for (int i = 2; i < 5; ++i) {
        const Rendered ours = drawInto(tracked_, tinted(i));
        const Rendered whole = drawInto(reference_, tinted(i));
        ASSERT_FALSE(ours.error) << *ours.error;
        EXPECT_EQ(ours.rgba, whole.rgba) << "frame " << i;
        EXPECT_FALSE(tracked_.latestFrameStats().damageTracked) << "frame " << i;
        EXPECT_EQ(tracked_.latestFrameStats().damage, (Box{0, 0, 320, 180}));
    }
    DisplayList list = tinted(4);
    list.items.back().bounds.x += 3;
    EXPECT_EQ(frame(list), (Box{0, 0, 320, 180})) << "the kept frame is drawn again";
    list.items.back().bounds.x += 3;
    EXPECT_EQ(frame(list), (Box{x0Of(list) - 5, 58, 17, 14}));
}

// A target that still holds the last frame is drawn into in place: only the change, with no copy
// of the frame kept, so what another writer draws stays until that writer says it drew.
TEST_F(DamageTracking, InPlaceAnotherWritersPixelsGoOnceItSaysItDrew) {
    const rhi::Texture target = image(320, 180);
    Drawn d = into(target, scene(0));
    EXPECT_EQ(d.differing, 0u);
    EXPECT_EQ(d.damage, (Box{0, 0, 320, 180}));
    for (int i = 1; i <= 4; ++i) {
        d = into(target, scene(i));
        EXPECT_EQ(d.differing, 0u) << "frame " << i;
        EXPECT_EQ(d.damage, squareDamage(i)) << "frame " << i;
    }
    // An overlay shown over one frame, then hidden: the next frame is whole and leaves none of it.
    scribble(target, {250, 140, 40, 20});
    target.markOverdrawn();
    d = into(target, scene(5));
    EXPECT_EQ(d.differing, 0u);
    EXPECT_EQ(d.damage, (Box{0, 0, 320, 180}));
    d = into(target, scene(6));
    EXPECT_EQ(d.differing, 0u);
    EXPECT_EQ(d.damage, squareDamage(6));
    // Shown over frame after frame, then hidden: every frame under it is a whole frame's pixels.
    for (int i = 7; i <= 12; ++i) {
        d = into(target, scene(i));
        EXPECT_EQ(d.differing, 0u) << "frame " << i;
        scribble(target, {250, 140, 40, 20});
        target.markOverdrawn();
    }
    for (int i = 13; i <= 15; ++i) {
        d = into(target, scene(i));
        EXPECT_EQ(d.differing, 0u) << "frame " << i;
    }
    EXPECT_EQ(d.damage, squareDamage(15));
    // Unsaid, its pixels stay: the frame went into the target itself, not over a kept copy.
    scribble(target, {250, 140, 40, 20});
    d = into(target, scene(16));
    EXPECT_EQ(d.differing, 40u * 20u);
    EXPECT_EQ(d.damage, squareDamage(16));
}

// Between two partial frames the target changes: whatever it is, it is drawn whole, and so is the
// first target when it comes back.
TEST_F(DamageTracking, InPlaceANewImageBetweenPartialFramesIsDrawnWhole) {
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        bool sameIdentity; // shares the first target's identity
        bool identity;     // has one at all
    };
    const std::vector<Case> cases{
        {"a resize (a new image of another size)", 640, 360, false, true},
        {"a new image at the same size (the swapchain made again)", 320, 180, false, true},
        {"another size under the same identity", 640, 360, true, true},
        {"a target with no identity (kept-frame path)", 320, 180, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = std::make_shared<std::uint64_t>(rhi::newContentIdentity());
        const rhi::Texture first = image(320, 180, shared);
        into(first, scene(0));
        EXPECT_EQ(into(first, scene(1)).damage, squareDamage(1));
        rhi::Texture second = image(c.width, c.height, c.sameIdentity ? shared : nullptr);
        if (!c.identity) {
            second.setContentIdentity(nullptr);
        }
        const double scale = c.width / 320.0;
        const auto scaled = [&](int i) {
            DisplayList list = scene(i);
            list.devicePixelRatio = list.rasterScale = scale;
            return list;
        };
        Drawn d = into(second, scaled(2));
        EXPECT_EQ(d.differing, 0u);
        EXPECT_EQ(d.damage, (Box{0, 0, c.width, c.height}));
        d = into(second, scaled(3));
        EXPECT_EQ(d.differing, 0u);
        if (c.width == 320) {
            EXPECT_EQ(d.damage, squareDamage(3));
        }
        d = into(first, scene(4));
        EXPECT_EQ(d.differing, 0u) << "back to the first target";
        if (c.identity) {
            EXPECT_EQ(d.damage, (Box{0, 0, 320, 180})) << "back to the first target";
        }
        EXPECT_EQ(into(first, scene(5)).damage, squareDamage(5));
    }
}

TEST_F(DamageTracking, ATargetThatCannotBeCopiedIntoIsDrawnWhole) {
    const DisplayList list = scene(3);
    for (int i = 0; i < 2; ++i) {
        const Rendered out = render(tracked_, *gpu_->device, list, 320, 180);
        ASSERT_FALSE(out.error) << *out.error;
        EXPECT_FALSE(tracked_.latestFrameStats().damageTracked);
        EXPECT_EQ(tracked_.latestFrameStats().damage, (Box{0, 0, 320, 180}));
    }
}

} // namespace
} // namespace tovarin::dom_compositor::test
