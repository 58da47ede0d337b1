// Animated GIF, WebP and PNG files of tests/images/animated against Chromium's own playing of them
// (tests/images/record-animations.mjs): frame count, loop count, durations and every composited
// frame as its ImageDecoder gives it, the pixels a canvas drawImage of the <img> shows, and the
// frames its screenshots showed over time.

#include "ChromiumPixels.h"
#include "tovarin/image_loader/AnimatedImage.h"
#include "tovarin/image_loader/ImageLoader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace il = tovarin::image_loader;
using Bytes = std::vector<std::byte>;

const fs::path kAnimated = fs::path(TOVARIN_IMAGE_CORPUS) / "animated";

std::shared_ptr<const Bytes> animatedFile(const std::string& name) {
    std::ifstream in(kAnimated / name, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* begin = reinterpret_cast<const std::byte*>(text.data());
    return std::make_shared<const Bytes>(begin, begin + text.size());
}

nlohmann::json chromiumAnimations() {
    std::ifstream in(kAnimated / "chromium-animations.json");
    return nlohmann::json::parse(in);
}

// Where the frames' pixels part from Chromium's; timing and counts still hold.
const std::map<std::string, std::string> kPixelDepartures = {
    {"avif-sequence-8x6.avif", "Chromium expands the full-range frames of an AVIF sequence as if limited range "
                               "(200 reads back as 214); libavif reads them as the file says"},
};

// The departure is real: some channel is more than 2 away.
bool partsFrom(const il::DecodedImage& decoded, const std::vector<int>& rgba) {
    for (std::size_t i = 0; i < rgba.size() && i < decoded.pixels.size(); ++i)
        if (std::abs(std::to_integer<int>(decoded.pixels[i]) - rgba[i]) > 2) return true;
    return decoded.pixels.size() != rgba.size();
}

// Decoded pixels against Chromium's, or, for a file of the departures, apart from them.
int expectPixels(const std::string& name, const il::DecodedImage& decoded, const std::vector<int>& rgba) {
    if (kPixelDepartures.contains(name)) {
        EXPECT_TRUE(partsFrom(decoded, rgba)) << kPixelDepartures.at(name);
        return -1;
    }
    return il::testing::expectChromiumPixels(decoded, rgba);
}

std::uint32_t repetitions(const nlohmann::json& recorded) {
    const auto& count = recorded["repetitionCount"];
    return count.is_string() ? il::AnimatedImage::kRepeatForever : count.get<std::uint32_t>();
}

TEST(AnimatedImage, FramesTimingAndLoopsAsChromiumDecodesThem) {
    const nlohmann::json chromium = chromiumAnimations();
    int files = 0;
    int tally[4] = {};
    for (const auto& [name, recorded] : chromium.items()) {
        if (name == "recordedWith") continue;
        SCOPED_TRACE(name);
        ++files;
        auto opened = il::AnimatedImage::open(animatedFile(name), 1 << 20);
        ASSERT_TRUE(opened) << opened.error();
        il::AnimatedImage& animation = **opened;
        const auto& frames = recorded["frames"];
        ASSERT_EQ(animation.frameCount(), recorded["frameCount"].get<std::size_t>());
        EXPECT_EQ(animation.repetitionCount(), repetitions(recorded));
        EXPECT_EQ(animation.width(), frames[0]["width"].get<std::uint32_t>());
        EXPECT_EQ(animation.height(), frames[0]["height"].get<std::uint32_t>());
        // Forwards, then backwards (each step back decodes again from the first frame).
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < frames.size(); ++i) order.push_back(i);
        for (std::size_t i = frames.size(); i-- > 0;) order.push_back(i);
        for (const std::size_t i : order) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_EQ(std::uint64_t{animation.frameDurationMs(i)} * 1000, frames[i]["durationUs"].get<std::uint64_t>());
            const il::DecodeResult frame = animation.frame(i);
            ASSERT_TRUE(frame) << frame.error();
            const int worst = expectPixels(name, *frame, frames[i]["rgba"].get<std::vector<int>>());
            ++tally[worst < 0 ? 3 : worst == 0 ? 0 : worst <= 2 ? 1 : 2];
        }
        EXPECT_FALSE(animation.frame(frames.size()));
    }
    EXPECT_EQ(files, 11);
    // Each frame counted twice: decoded forwards and again after a rewind.
    std::printf("[ frames   ] %d files: exact %d, within 2 %d, differ only through the premultiplied store %d, "
                "differ %d\n", files, tally[0] / 2, tally[1] / 2, tally[2] / 2, tally[3] / 2);
}

TEST(AnimatedImage, StillDecodeIsWhatACanvasDrawOfTheImageShows) {
    // Chromium draws the animation's first frame (not an APNG's default image that is no frame),
    // and the recording saw no other frame drawn in its three seconds.
    const nlohmann::json chromium = chromiumAnimations();
    for (const auto& [name, recorded] : chromium.items()) {
        if (name == "recordedWith") continue;
        SCOPED_TRACE(name);
        ASSERT_EQ(recorded["shown"].size(), 1u);
        EXPECT_EQ(recorded["shown"][0]["index"], 0);
        const auto bytes = animatedFile(name);
        EXPECT_TRUE(il::isAnimatedImage(*bytes));
        const il::DecodeResult still = il::decodeImage(*bytes, 1 << 20);
        ASSERT_TRUE(still) << still.error();
        expectPixels(name, *still, recorded["firstDraw"].get<std::vector<int>>());
        const il::InspectResult header = il::inspectImage(*bytes);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->width, still->width);
        EXPECT_EQ(header->height, still->height);
    }
}

TEST(AnimatedImage, ScheduleFollowsTheRecordedDurationsAndPlays) {
    // Chromium's repetition count is the plays after the first; durations over 10 ms as recorded.
    struct Case {
        const char* file;
        std::uint64_t elapsedMs;
        std::size_t frame;
    };
    const Case cases[] = {
        {"gif-loop-2-8x6.gif", 0, 0},     {"gif-loop-2-8x6.gif", 199, 0},   {"gif-loop-2-8x6.gif", 200, 1},
        {"gif-loop-2-8x6.gif", 599, 2},   {"gif-loop-2-8x6.gif", 600, 0},   {"gif-loop-2-8x6.gif", 1199, 2},
        {"gif-loop-2-8x6.gif", 1200, 2},  {"gif-loop-2-8x6.gif", 90000, 2}, {"webp-loop-3-8x6.webp", 150, 1},
        {"webp-loop-3-8x6.webp", 500, 1}, {"webp-loop-3-8x6.webp", 550, 1}, {"webp-loop-3-8x6.webp", 450, 0},
        {"webp-loop-3-8x6.webp", 601, 1}, {"apng-hidden-default-8x6.png", 250, 1},
        {"apng-hidden-default-8x6.png", 450, 0}, {"apng-hidden-default-8x6.png", 800, 1},
        {"apng-ffmpeg-8x6.png", 6000 * 600 + 450, 2}, {"webp-mixed-8x6.webp", 379, 1},
    };
    const nlohmann::json chromium = chromiumAnimations();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.elapsedMs));
        auto opened = il::AnimatedImage::open(animatedFile(c.file), 1 << 20);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ((*opened)->frameAt(c.elapsedMs), c.frame);
        EXPECT_EQ((*opened)->repetitionCount(), repetitions(chromium[c.file]));
    }
}

TEST(AnimatedImage, FrameAtTimeIsWhatChromiumShowedOnScreen) {
    // Chromium's screenshots every few tens of milliseconds, each timed at the middle of its
    // request; the animations began at a paint before the first. Some start gives the player's
    // frame at every sample lying further than half its request and 30 ms from a change of frame,
    // and at least two samples in five lie so.
    const nlohmann::json chromium = chromiumAnimations();
    for (const auto& [name, recorded] : chromium.items()) {
        if (name == "recordedWith") continue;
        SCOPED_TRACE(name);
        auto opened = il::AnimatedImage::open(animatedFile(name), 1 << 20);
        ASSERT_TRUE(opened) << opened.error();
        const il::AnimatedImage& animation = **opened;
        const auto& samples = recorded["screen"];
        ASSERT_GT(samples.size(), 40u);
        const auto shown = [&](std::int64_t t) { return animation.frameAt(static_cast<std::uint64_t>(std::max<std::int64_t>(t, 0))); };
        bool found = false;
        for (std::int64_t start = 0; start <= 3000 && !found; ++start) {
            std::size_t checked = 0;
            bool all = true;
            for (const auto& sample : samples) {
                const std::int64_t t = sample[0].get<std::int64_t>() + start;
                const std::int64_t margin = sample[2].get<std::int64_t>() / 2 + 30;
                if (shown(t - margin) != shown(t + margin)) continue;
                ++checked;
                if (shown(t) != sample[1].get<std::size_t>()) {
                    all = false;
                    break;
                }
            }
            found = all && checked * 5 >= samples.size() * 2;
        }
        EXPECT_TRUE(found) << "no start fits Chromium's screenshots";
    }
}

TEST(AnimatedImage, CanvasBeyondTheBudgetOrAStillFileIsRefused) {
    // The canvas must fit, and so must every canvas the animation holds while it plays.
    const struct {
        const char* name;
        std::uint32_t canvases;
    } cases[] = {{"gif-disposal-8x6.gif", 3},
                 {"webp-mixed-8x6.webp", 4},
                 {"apng-ops-8x6.png", 3},
                 {"avif-sequence-8x6.avif", 4},
                 {"avif-sequence-irot-1-imir-0-8x6.avif", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = il::AnimatedImage::open(animatedFile(c.name), 8 * 6 * 4 - 1);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Decoded image requires 192 bytes, exceeding the 191-byte limit");
        const std::uint64_t held = 8 * 6 * 4 * c.canvases;
        auto short_ = il::AnimatedImage::open(animatedFile(c.name), held - 1);
        ASSERT_FALSE(short_);
        EXPECT_EQ(short_.error(), "Animation requires " + std::to_string(held) + " bytes for its " +
                                      std::to_string(c.canvases) + " canvases, exceeding the " +
                                      std::to_string(held - 1) + "-byte limit");
        auto opened = il::AnimatedImage::open(animatedFile(c.name), held);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ((*opened)->heldBytes(), held);
    }
    auto still = il::AnimatedImage::open(animatedFile("../rgba-3x2.png"), 1 << 20);
    ASSERT_FALSE(still);
    EXPECT_EQ(still.error(), "Encoded image is not animated");
}

} // namespace
