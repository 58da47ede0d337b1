// The startup backdrop on a real window of a private Xvfb: the picture is read back from the
// window's pixels after installation, and the plain background after removal.

#include "EdgesTestDisplay.h"
#include "StbImageWrite.h"
#include "os/FileSystemRoot.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/player_core/StartupReveal.h"
#include "tovarin/player_core/StartupWindowBackdrop.h"
#include "tovarin/testing/TestPeers.h"
#include "tovarin/testing/TexelBytes.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

namespace fs = std::filesystem;
namespace backdrop = tovarin::player_core::startup_window_backdrop;
using tovarin::player_core::startupLogoBox;
using tovarin::player_core::startupLogoSample;
using tovarin::player_core::startupVisualPixel;

// Installs the startup backdrop on real X windows and reads the result back from the server, so
// the checks rest on pixels and server resources as well as on what backdrop::state() reports.
// SetUp gives each test a display and an empty resource root; a test then puts a picture at
// splash(), maps a window, calls install() and compares what the server holds with values computed
// from the same picture. The installed backdrop and the file system root outlive a single test
// body, so TearDown undoes both.
class StartupWindowBackdropTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        display_ = edges_test::display(&error);
        if (!display_) TOVARIN_SKIP_WITHOUT_PEER() << "no private X server: " << error;
        // The process id keeps test processes that run side by side apart. Tests within one
        // process share the name, so leftovers are removed first.
        root_ = fs::temp_directory_path() / ("backdrop-root-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        // Neither copy_file nor an output stream creates parent directories, so this one must
        // exist before a test writes to splash().
        fs::create_directories(root_ / "resources");
        previousRoot_ = os::FileSystem::getRoot();
        os::FileSystem::setRoot(root_);
    }
    void TearDown() override {
        // A null display means that SetUp never changed the root, so there is nothing to put back.
        if (!display_) return;
        // Some tests end with the backdrop still up, and a failed ASSERT leaves the body early, so
        // the removal for the next test happens here.
        backdrop::restore();
        os::FileSystem::setRoot(previousRoot_);
        fs::remove_all(root_);
    }

    fs::path splash() const { return root_ / backdrop::kSplashResourcePath; }

    // The window's pixel as the server holds it (24-bit TrueColor, 32 bits per pixel).
    std::uint32_t pixel(const os::Window& window, int x, int y) const {
        xcb_connection_t* c = display_->peer->connection();
        // XCB hands out replies from malloc, hence the free() deleter. With null as the error
        // argument, a failed request shows only as a null reply.
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window.getNativeData()->window,
                                              std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
                                nullptr),
            &std::free);
        // Four bytes are read below, so a shorter reply counts as a failure. Callers mask the
        // result to 24 bits, which turns the marker into 0xADBEEF: a failed read can't pass for
        // black.
        if (!reply || xcb_get_image_data_length(reply.get()) < 4) return 0xDEADBEEF;
        const std::uint8_t* d = xcb_get_image_data(reply.get());
        // Image data arrive in the server's byte order and XCB doesn't swap them. On a
        // little-endian server the bytes 33 22 11 00 become 0x00112233. The top byte is no colour
        // at depth 24, which is why callers mask it off.
        const bool msb = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        return msb ? (std::uint32_t(d[0]) << 24 | d[1] << 16 | d[2] << 8 | d[3])
                   : (std::uint32_t(d[3]) << 24 | d[2] << 16 | d[1] << 8 | d[0]);
    }
    void clearWindow(const os::Window& window) const {
        xcb_connection_t* c = display_->peer->connection();
        // Zero width and height reach to the window's edges. The server fills the area from the
        // window's current background, so this shows which background is set and not what was
        // drawn earlier.
        xcb_clear_area(c, 0, window.getNativeData()->window, 0, 0, 0, 0);
        // A round trip: requests on one connection are handled in order, so once this reply is
        // here the clear has been done.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    bool pixmapExists(std::uint32_t pixmap) const {
        xcb_connection_t* c = display_->peer->connection();
        xcb_generic_error_t* error = nullptr;
        // The geometry request takes any drawable id; for a freed one the server answers with an
        // error and the reply is null. The error block belongs to the caller, and free() accepts
        // null when there was none.
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), &error), &std::free);
        std::free(error);
        return reply != nullptr;
    }

    // Every byte of a pixmap as the server holds it.
    std::vector<std::uint8_t> pixmapBytes(std::uint32_t pixmap, int width, int height) const {
        xcb_connection_t* c = display_->peer->connection();
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, std::uint16_t(width),
                                              std::uint16_t(height), ~0u),
                                nullptr),
            &std::free);
        // An empty result stands for a failed read. The size asked for must lie within the pixmap,
        // or the server refuses the request.
        if (!reply) return {};
        const std::uint8_t* d = xcb_get_image_data(reply.get());
        return std::vector<std::uint8_t>(d, d + xcb_get_image_data_length(reply.get()));
    }

    edges_test::Display* display_ = nullptr;
    fs::path root_;
    fs::path previousRoot_;
};

TEST_F(StartupWindowBackdropTest, PictureIsPaintedIntoTheWindowAndTakenAwayAgain) {
    fs::copy_file(PLAYER_SPLASH_RESOURCE, splash());
    auto picture = tovarin::image_loader::decodeImageFile(splash());
    ASSERT_TRUE(picture.has_value()) << picture.error();
    // Cross-multiplied to compare the ratios without rounding: 1280 x 720 would give 518400 on
    // both sides.
    ASSERT_EQ(picture->width * 405, picture->height * 720) << "the shipped picture is 16:9";

    os::Window window = edges_test::mappedWindow({0, 0}, {640, 360});
    edges_test::LogCapture log;
    ASSERT_TRUE(backdrop::install(window, false));
    // A copy taken before the removal, because the pixmap id is needed afterwards to ask the
    // server whether it still exists.
    const backdrop::State installed = backdrop::state();
    EXPECT_EQ(installed.windowId, window.getNativeData()->window);
    EXPECT_NE(installed.pixmap, 0u);
    EXPECT_NE(installed.connection, nullptr);
    EXPECT_TRUE(log.messages().empty());

    // The logo box of a 640 x 360 window is 384 x 216 at (128, 72); every sampled pixel matches the
    // averaged picture, and outside the box the background is black.
    const auto box = startupLogoBox(640, 360, 1.0);
    ASSERT_EQ(box.width, 384);
    ASSERT_EQ(box.height, 216);
    // X keeps order only within one connection, so the installation has to settle before its
    // pixels are read.
    edges_test::settle();
    int logoPixels = 0;
    // Every pixel costs a round trip, so the box is sampled: 24 rows of 35 columns, 840 reads
    // instead of 82944.
    for (int v = 0; v < box.height; v += 9) {
        for (int u = 0; u < box.width; u += 11) {
            // The three masks put red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, the
            // layout pixel() yields once masked with 0xFFFFFF.
            const auto expected = startupVisualPixel(
                startupLogoSample(tovarin::testing::texelValues(picture->pixels), picture->width,
                                  picture->height, box.width, box.height, u, v),
                0xFF0000, 0x00FF00, 0x0000FF);
            ASSERT_EQ(pixel(window, box.x + u, box.y + v) & 0xFFFFFF, expected) << u << "," << v;
            if (expected != 0) ++logoPixels;
        }
    }
    // Without this count, an all-black picture on an unpainted window would pass every comparison
    // above.
    EXPECT_GT(logoPixels, 50) << "the picture is not empty";
    // Both points lie outside the box, which spans x 128 to 511 and y 72 to 287.
    EXPECT_EQ(pixel(window, 3, 3) & 0xFFFFFF, 0u);
    EXPECT_EQ(pixel(window, 639, 359) & 0xFFFFFF, 0u);

    // Removal: black background, the pixmap is gone, and a second call changes nothing.
    backdrop::restore();
    EXPECT_EQ(backdrop::state().pixmap, 0u);
    EXPECT_EQ(backdrop::state().connection, nullptr);
    edges_test::settle(); // the server has handled the removal
    EXPECT_FALSE(pixmapExists(installed.pixmap));
    // Painting anew from the background shows that the window no longer refers to the picture; the
    // point read next is the window's centre, inside the former logo box.
    clearWindow(window);
    EXPECT_EQ(pixel(window, 320, 180) & 0xFFFFFF, 0u);
    backdrop::restore();

    // Covering the monitor: the box is laid out on the 1280 x 720 monitor, 720 x 405 at (280, 157).
    ASSERT_TRUE(backdrop::install(window, true));
    const auto monitorBox = startupLogoBox(1280, 720, 1.0);
    ASSERT_EQ(monitorBox.width, 720);
    ASSERT_EQ(monitorBox.x, 280);
    // (720 - 405) / 2 is 157.5, so the odd half pixel is rounded down.
    ASSERT_EQ(monitorBox.y, 157);
    edges_test::settle();
    // The window covers only the monitor's top left 640 x 360, so just 360 x 203 pixels of the box
    // are visible. Beyond these bounds the read would leave the window and fail.
    for (int v = 0; v < 360 - monitorBox.y; v += 13) {
        for (int u = 0; u < 640 - monitorBox.x; u += 17) {
            const auto expected = startupVisualPixel(
                startupLogoSample(tovarin::testing::texelValues(picture->pixels), picture->width,
                                  picture->height, monitorBox.width, monitorBox.height, u, v),
                0xFF0000, 0x00FF00, 0x0000FF);
            ASSERT_EQ(pixel(window, monitorBox.x + u, monitorBox.y + v) & 0xFFFFFF, expected) << u << "," << v;
        }
    }
}

TEST_F(StartupWindowBackdropTest, ACachedBackdropIsTheComputedOneAndABrokenCacheIsComputedAgain) {
    fs::copy_file(PLAYER_SPLASH_RESOURCE, splash());
    os::Window window = edges_test::mappedWindow({0, 0}, {640, 360});
    // The test doesn't create this directory, so finding the file in it later also shows that
    // install() makes the directory.
    const fs::path cache = root_ / "cache";
    const fs::path file = cache / "startup-backdrop.bin";
    // The whole pixmap of one installation, and whether its logo came from the cache.
    const auto installed = [&](const fs::path& directory, bool coverMonitor = false) {
        // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda has to
        // return one.
        EXPECT_TRUE(backdrop::install(window, coverMonitor, directory));
        const backdrop::State state = backdrop::state();
        std::uint16_t width = 0, height = 0;
        {
            xcb_connection_t* c = display_->peer->connection();
            std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, state.pixmap), nullptr), &std::free);
            // If the request fails the size stays 0 x 0 and no bytes come back; the check that the
            // first result isn't empty keeps such failures from comparing as equal.
            if (geometry) width = geometry->width, height = geometry->height;
        }
        // The bytes must be read before restore(), which frees the pixmap. The state is a copy, so
        // its fromCache flag can still be used afterwards.
        auto bytes = pixmapBytes(state.pixmap, width, height);
        backdrop::restore();
        return std::make_pair(std::move(bytes), state.fromCache);
    };

    // The reference for everything below: computed with no cache directory given, and nothing may
    // be written to the cache file.
    const auto [computed, computedFromCache] = installed({});
    ASSERT_FALSE(computed.empty());
    EXPECT_FALSE(computedFromCache);
    EXPECT_FALSE(fs::exists(file));

    // The first start with a cache computes and keeps the logo; the next takes it, byte for byte.
    EXPECT_EQ(installed(cache), std::make_pair(computed, false));
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(installed(cache), std::make_pair(computed, true));

    // A broken file is ignored and replaced by a good one.
    const auto original = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    // Three damages change the file's length and three keep it, so a check of the length alone
    // would not catch them all. Each function gets its own copy of the good file.
    const struct {
        const char* name;
        std::vector<char> (*damage)(std::vector<char>);
    } cases[] = {
        {"empty", [](std::vector<char>) { return std::vector<char>(); }},
        {"torn", [](std::vector<char> f) { f.resize(f.size() / 2); return f; }},
        {"one pixel changed", [](std::vector<char> f) { f[f.size() / 2] ^= 0x40; return f; }},
        {"wrong magic", [](std::vector<char> f) { f[0] = 'X'; return f; }},
        {"another key", [](std::vector<char> f) { f[12] ^= 1; return f; }},
        {"trailing byte", [](std::vector<char> f) { f.push_back(0); return f; }},
    };
    // Two installations per case: the first must notice the damage and compute, the second must
    // find the file replaced and take the logo from it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<char> damaged = c.damage(original);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before install() reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(damaged.data(), std::streamsize(damaged.size()));
        EXPECT_EQ(installed(cache), std::make_pair(computed, false));
        EXPECT_EQ(installed(cache), std::make_pair(computed, true));
    }

    // Another picture, or the box laid out on the monitor, is another logo: computed, not taken.
    const auto [monitor, monitorFromCache] = installed({}, true);
    EXPECT_NE(monitor, computed);
    // The cache now holds the logo for the window's box, which must not be taken for the
    // monitor's. The next call shows that the monitor's logo has replaced it.
    EXPECT_EQ(installed(cache, true), std::make_pair(monitor, false));
    EXPECT_EQ(installed(cache, true), std::make_pair(monitor, true));
    std::vector<std::uint8_t> rgba(16 * 9 * 4, 200);
    // Overwrites the picture while the box stays the same, so only the picture's content can tell
    // the cached logo from the one needed. The writer returns 0 on failure.
    ASSERT_NE(stbi_write_png(splash().c_str(), 16, 9, 4, rgba.data(), 16 * 4), 0);
    const auto [grey, greyFromCache] = installed({}, true);
    EXPECT_NE(grey, monitor);
    EXPECT_EQ(installed(cache, true), std::make_pair(grey, false));
}

TEST_F(StartupWindowBackdropTest, TransparentPictureLeavesABlackBox) {
    // Bright colour, no coverage: composited over black it must vanish.
    std::vector<std::uint8_t> rgba(16 * 9 * 4, 0);
    // Sets the three colour bytes of each pixel and skips the fourth, so alpha stays 0.
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
    ASSERT_NE(stbi_write_png(splash().c_str(), 16, 9, 4, rgba.data(), 16 * 4), 0);
    os::Window window = edges_test::mappedWindow({0, 0}, {320, 180});
    // A fully transparent picture is still a valid one, so the installation succeeds.
    ASSERT_TRUE(backdrop::install(window, false));
    edges_test::settle();
    for (int y = 0; y < 180; y += 7)
        for (int x = 0; x < 320; x += 7) ASSERT_EQ(pixel(window, x, y) & 0xFFFFFF, 0u) << x << "," << y;
}

TEST_F(StartupWindowBackdropTest, RevealThroughThePlatformHooksTakesTheBackdropAwayOnce) {
    fs::copy_file(PLAYER_SPLASH_RESOURCE, splash());
    os::Window window = edges_test::mappedWindow({0, 0}, {320, 180});
    (void)tovarin::player_core::startup_splash::sinceProcessStartMs(); // the process entry starts the clock
    ASSERT_TRUE(backdrop::install(window, false));

    edges_test::LogCapture log;
    tovarin::player_core::PlatformStartupRevealHooks hooks;
    tovarin::player_core::StartupReveal reveal(hooks, true);
    // Two reveals, of which only the first may act: the single log message has to name shutdown
    // and not the first frame.
    reveal.revealStartup(tovarin::player_core::StartupRevealReason::Shutdown);
    reveal.revealStartup(tovarin::player_core::StartupRevealReason::FirstFrame);
    EXPECT_EQ(backdrop::state().pixmap, 0u);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    // rfind() with position 0 matches only at the start of the text. The milliseconds after the
    // prefix differ from run to run and are left out.
    EXPECT_EQ(messages[0].rfind("Startup checkpoint: reveal reason=shutdown sinceProcessStartMs=", 0), 0u)
        << messages[0];
}

TEST_F(StartupWindowBackdropTest, WithoutAUsablePictureOrWindowNothingIsInstalled) {
    os::Window window = edges_test::mappedWindow({0, 0}, {320, 180});
    const struct {
        const char* name;
        // No value and an empty string are different cases: a missing file is silent, an empty one
        // is a picture that fails to decode and warns.
        std::optional<std::string> content; // none: no file
        bool warned;
    } cases[] = {
        {"no picture", std::nullopt, false},
        {"garbage", std::string("definitely not a picture"), true},
        {"empty", std::string(), true},
        {"radiance HDR", std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x81", 47), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file, so that "no picture" or a failed write can't see an old
        // one.
        fs::remove(splash());
        if (c.content) std::ofstream(splash(), std::ios::binary) << *c.content;
        // A fresh capture in each round keeps the counts per case. The total is compared too, so
        // no other message may appear.
        edges_test::LogCapture log;
        EXPECT_FALSE(backdrop::install(window, false));
        EXPECT_EQ(backdrop::state().pixmap, 0u);
        EXPECT_EQ(log.count("Startup splash decode failed"), c.warned ? 1u : 0u);
        EXPECT_EQ(log.messages().size(), c.warned ? 1u : 0u);
    }

    // A directory where the picture should be, and a window without a native window.
    fs::remove(splash());
    fs::create_directories(splash());
    EXPECT_FALSE(backdrop::install(window, false));
    // fs::remove also deletes a directory as long as it is empty, which makes room for the real
    // picture.
    fs::remove(splash());
    fs::copy_file(PLAYER_SPLASH_RESOURCE, splash());
    // The good picture is back in place, so the refusal can only come from the window, and it must
    // be silent.
    os::Window none;
    edges_test::LogCapture log;
    EXPECT_FALSE(backdrop::install(none, false));
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(backdrop::state().pixmap, 0u);
}

} // namespace
