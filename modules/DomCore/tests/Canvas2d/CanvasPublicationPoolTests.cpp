// The buffers a CPU canvas publishes its raster in: when a recycled buffer takes only the changed
// rectangle and when the whole raster, that a buffer still held by a reader is never written, and
// that a recycled buffer always ends equal to the raster.

#include "LayoutBridge/CanvasPublicationPool.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>

namespace tovarin::dom_core::detail {
namespace {

CanvasDamageStep step(std::uint64_t from, std::uint64_t to, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                      std::uint32_t h) {
    return CanvasDamageStep{from, to, true, x, y, w, h};
}

CanvasDamageStep unknown(std::uint64_t from, std::uint64_t to) { return CanvasDamageStep{from, to, false}; }

TEST(CanvasPublicationPoolTest, WhenACopyIsPartialOrWhole) {
    struct Box {
        std::uint32_t x, y, width, height;
    };
    struct Case {
        const char* name;
        std::deque<CanvasDamageStep> steps;
        std::uint64_t held;
        std::uint64_t current;
        bool whole;
        Box box; // when partial
    };
    const Case cases[] = {
        {"held is current: nothing", {step(3, 4, 1, 1, 2, 2)}, 4, 4, false, {0, 0, 0, 0}},
        {"one behind: the last damage", {step(3, 4, 1, 2, 3, 4)}, 3, 4, false, {1, 2, 3, 4}},
        {"two behind: the union of both", {step(2, 3, 10, 10, 2, 2), step(3, 4, 1, 2, 3, 4)}, 2, 4, false,
         {1, 2, 11, 10}},
        {"three behind over a step without texels",
         {step(1, 2, 5, 5, 1, 1), step(2, 3, 0, 0, 0, 0), step(3, 4, 6, 6, 1, 1)}, 1, 4, false, {5, 5, 2, 2}},
        {"behind by no texels at all", {step(3, 4, 0, 0, 0, 0)}, 3, 4, false, {0, 0, 0, 0}},
        {"damage beyond the raster is cut", {step(3, 4, 30, 15, 50, 50)}, 3, 4, false, {30, 15, 10, 5}},
        {"behind by more than the steps kept", {step(3, 4, 1, 1, 1, 1)}, 2, 4, true, {}},
        {"a missed step is not known", {unknown(2, 3), step(3, 4, 1, 1, 1, 1)}, 2, 4, true, {}},
        {"the last step is not known", {step(2, 3, 1, 1, 1, 1), unknown(3, 4)}, 3, 4, true, {}},
        {"a gap between steps", {step(1, 2, 1, 1, 1, 1), step(3, 4, 1, 1, 1, 1)}, 1, 4, true, {}},
        {"steps not ending at the current revision", {step(2, 3, 1, 1, 1, 1)}, 2, 4, true, {}},
        {"no steps", {}, 3, 4, true, {}},
        {"held is newer than any step reaches", {step(1, 3, 1, 1, 1, 1), step(3, 5, 1, 1, 1, 1)}, 4, 5, true, {}},
    };
    for (const Case& c : cases) {
        const CanvasPublicationCopy copy = canvasPublicationCopyFor(c.steps, c.held, c.current, 40, 20);
        EXPECT_EQ(copy.whole, c.whole) << c.name;
        if (c.whole) {
            EXPECT_EQ(copy.width, 40U) << c.name;
            EXPECT_EQ(copy.height, 20U) << c.name;
            continue;
        }
        EXPECT_EQ(copy.x, c.box.x) << c.name;
        EXPECT_EQ(copy.y, c.box.y) << c.name;
        EXPECT_EQ(copy.width, c.box.width) << c.name;
        EXPECT_EQ(copy.height, c.box.height) << c.name;
    }
}

// A raster the test draws into, counting its revisions the way the canvas does.
struct TestRaster {
    std::shared_ptr<image_loader::DecodedImage> image = std::make_shared<image_loader::DecodedImage>();
    std::uint64_t published = 0;

    TestRaster(std::uint32_t width, std::uint32_t height) { resize(width, height); }

    void resize(std::uint32_t width, std::uint32_t height) {
        image->width = width;
        image->height = height;
        image->pixels.assign(std::size_t{width} * height * 4, std::byte{0});
        ++image->revision;
    }
    void fill(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t value) {
        for (std::uint32_t row = y; row < y + h; ++row) {
            for (std::uint32_t column = x; column < x + w; ++column) {
                for (int channel = 0; channel < 4; ++channel) {
                    image->pixels[(std::size_t{row} * image->width + column) * 4 + channel] =
                        std::byte{static_cast<std::uint8_t>(value + channel)};
                }
            }
        }
        ++image->revision;
    }
    CanvasDamageStep since(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        CanvasDamageStep s{published, image->revision, true, x, y, w, h};
        published = image->revision;
        return s;
    }
    CanvasDamageStep sinceUnknown() {
        CanvasDamageStep s{published, image->revision, false};
        published = image->revision;
        return s;
    }
};

TEST(CanvasPublicationPoolTest, ABufferAReaderHoldsIsNeverWritten) {
    CanvasPublicationPool pool;
    TestRaster raster(8, 4);
    raster.fill(0, 0, 8, 4, 10);
    CanvasPublicationCopy copy;
    std::shared_ptr<const image_loader::DecodedImage> first = pool.publish(raster.image, raster.sinceUnknown(), &copy);
    EXPECT_TRUE(copy.whole);
    const std::vector<std::byte> shown = first->pixels;

    // Held by readers: every publication takes another buffer, and past the pool its own copy.
    std::vector<std::shared_ptr<const image_loader::DecodedImage>> held{first};
    for (int frame = 0; frame < 5; ++frame) {
        raster.fill(1, 1, 2, 2, static_cast<std::uint8_t>(40 + frame));
        held.push_back(pool.publish(raster.image, raster.since(1, 1, 2, 2), &copy));
        EXPECT_TRUE(copy.whole) << "no free buffer holds an earlier revision, frame " << frame;
        EXPECT_EQ(held.back()->pixels, raster.image->pixels);
        EXPECT_EQ(held.back()->revision, raster.image->revision);
        EXPECT_NE(held.back().get(), held[held.size() - 2].get());
    }
    EXPECT_EQ(pool.buffers(), CanvasPublicationPool::kBuffers);
    EXPECT_EQ(pool.lentBuffers(), CanvasPublicationPool::kBuffers);
    EXPECT_EQ(first->pixels, shown) << "a held buffer was written";

    // Released on another thread: the buffer comes back and takes only the rectangles it missed.
    std::thread([&] { held.clear(); }).join();
    first.reset();
    EXPECT_EQ(pool.lentBuffers(), 0U);
    raster.fill(5, 2, 1, 1, 90);
    const auto next = pool.publish(raster.image, raster.since(5, 2, 1, 1), &copy);
    EXPECT_FALSE(copy.whole);
    EXPECT_EQ(copy.bytes, 5U * 2 * 4) << "the missed (1, 1, 2, 2) rectangles and (5, 2, 1, 1)";
    EXPECT_EQ(next->pixels, raster.image->pixels);
}

// Many frames of small draws, readers holding two publications at a time as the compositor does,
// then a resize and a change nobody counted: every publication equals its raster, and most copies
// are partial.
TEST(CanvasPublicationPoolTest, RecycledBuffersStayEqualToTheRaster) {
    CanvasPublicationPool pool;
    TestRaster raster(40, 20);
    std::mt19937 random(77);
    std::deque<std::shared_ptr<const image_loader::DecodedImage>> readers;
    int partial = 0;
    const auto frame = [&](int index) {
        const std::uint32_t w = 1 + random() % 6, h = 1 + random() % 6;
        const std::uint32_t x = random() % (raster.image->width - w), y = random() % (raster.image->height - h);
        raster.fill(x, y, w, h, static_cast<std::uint8_t>(index * 3));
        CanvasPublicationCopy copy;
        readers.push_back(pool.publish(raster.image, raster.since(x, y, w, h), &copy));
        partial += copy.whole ? 0 : 1;
        ASSERT_EQ(readers.back()->pixels, raster.image->pixels) << "frame " << index;
        ASSERT_EQ(readers.back()->width, raster.image->width);
        while (readers.size() > 2) {
            readers.pop_front();
        }
    };
    // After a whole copy, all but the first frames copy only rectangles.
    const auto frames = [&](int count) {
        partial = 0;
        for (int i = 0; i < count; ++i) {
            frame(i);
        }
        EXPECT_GE(partial, count - 5);
    };
    CanvasPublicationCopy copy;
    readers.push_back(pool.publish(raster.image, raster.sinceUnknown(), &copy));
    frames(200);

    raster.resize(32, 24);
    readers.push_back(pool.publish(raster.image, raster.sinceUnknown(), &copy));
    EXPECT_TRUE(copy.whole);
    EXPECT_EQ(readers.back()->pixels, raster.image->pixels);
    frames(50);

    // Pixels replaced whole (a canvas back from the executor): no buffer may trust its rectangles.
    for (std::byte& b : raster.image->pixels) {
        b = std::byte{0x5a};
    }
    ++raster.image->revision;
    readers.push_back(pool.publish(raster.image, raster.sinceUnknown(), &copy));
    EXPECT_TRUE(copy.whole);
    EXPECT_EQ(readers.back()->pixels, raster.image->pixels);
    frames(50);

    // A new raster object for the same canvas starts the pool over.
    const auto old = raster.image;
    raster.image = std::make_shared<image_loader::DecodedImage>(*old);
    raster.fill(0, 0, 1, 1, 7);
    readers.push_back(pool.publish(raster.image, raster.since(0, 0, 1, 1), &copy));
    EXPECT_TRUE(copy.whole);
    EXPECT_EQ(readers.back()->pixels, raster.image->pixels);
}

} // namespace
} // namespace tovarin::dom_core::detail
