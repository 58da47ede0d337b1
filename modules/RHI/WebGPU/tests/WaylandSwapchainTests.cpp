// The swapchain on Wayland, where the WebGPU library has no Wayland surface: frames go through
// wl_shm buffers to a private headless weston, whose output is read back with its screenshooter.

#include "ResourceTestSupport.h"
#include "WaylandShmPresenter.h"
#include "WestonServer.h"
#include "os/EventPoll.h"
#include "os/LinuxDesktop.h"
#include "os/Window.h"
#include "rhi/CommandBuffer.h"
#include "rhi/Swapchain.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace rhi {
namespace {

using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        os::pollEvents();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class WaylandSwapchainTest : public test::ResourceTest {
protected:
    void start(const tovarin::test::WestonOptions& options) {
        weston_ = std::make_unique<tovarin::test::WestonServer>(options);
        ASSERT_TRUE(weston_->running()) << weston_->error();
        weston_->exportEnvironment();
        ::setenv("TOVARIN_LINUX_WINDOW_BACKEND", "wayland", 1);
        os::linux_desktop::initialize();
        desktop_ = true;
        ASSERT_TRUE(os::linux_desktop::usesWayland());
    }
    void TearDown() override {
        window_.reset();
        ResourceTest::TearDown();
        if (desktop_) os::linux_desktop::shutdown();
        weston_.reset();
    }

    os::Window& showWindow(int width, int height) {
        window_ = std::make_unique<os::Window>(
            os::Window::Builder().setExtent({width, height}).setCaption("wayland swapchain test").build());
        window_->show(os::Window::ShowMode::Background);
        (void)pumpUntil([] { return false; }, 200ms); // let the compositor configure the window
        return *window_;
    }

    // Clears the next image to `colour` and presents it.
    void clearAndPresent(Swapchain& swapchain, const glm::vec4& colour) {
        ASSERT_TRUE(swapchain.acquireNextImage());
        CommandBuffer commands = device_->createCommandBuffer();
        commands.begin();
        commands.clear(swapchain.getCurrentBuffer(), colour);
        device_->execute(commands, true);
        EXPECT_TRUE(device_->present(swapchain));
    }

    // Presents `colour` until the compositor's output shows `expected` pixels of it.
    void presentUntilShown(Swapchain& swapchain, const glm::vec4& colour, std::uint32_t rgb,
                           std::size_t expected) {
        std::size_t seen = 0;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            clearAndPresent(swapchain, colour);
            os::pollEvents();
            if (auto shot = weston_->screenshot()) {
                seen = shot->count(rgb);
                if (seen == expected) return;
            }
        }
        ADD_FAILURE() << std::hex << "colour 0x" << rgb << std::dec << ": " << seen << " pixels shown, "
                      << expected << " expected";
    }

    std::unique_ptr<tovarin::test::WestonServer> weston_;
    std::unique_ptr<os::Window> window_;
    bool desktop_ = false;
};

TEST_F(WaylandSwapchainTest, FramesReachTheCompositorThroughShmBuffersPacedByFrameCallbacks) {
    start({});
    os::Window& window = showWindow(320, 240);
    Swapchain swapchain = device_->createSwapchain(window, Swapchain::Format::UNorm, VerticalSync::On);
    ASSERT_TRUE(swapchain);
    EXPECT_EQ(swapchain.getPresentationPath(), PresentationPath::WaylandShm);
    EXPECT_EQ(log_.count("Wayland presentation | path=shm"), 1u);
    EXPECT_EQ(swapchain.getExtent(), (Extent2D{320, 240}));
    EXPECT_EQ(swapchain.getPixelFormat(), PixelFormat::BGRA8_UNorm);
    EXPECT_TRUE(swapchain.supportsReadback());

    presentUntilShown(swapchain, {1.0f, 0.2f, 0.0f, 1.0f}, 0xFF3300, 320u * 240u);
    // The next colour replaces the first everywhere.
    presentUntilShown(swapchain, {0.0f, 0.2f, 1.0f, 1.0f}, 0x0033FF, 320u * 240u);
    const auto shot = weston_->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->count(0xFF3300), 0u);

    // Never a commit without the previous commit's frame callback, never more buffers than in flight.
    const detail::WaylandShmPresenter& presenter = *swapchain.getWaylandPresenter();
    EXPECT_GT(presenter.counters().committed, 1u);
    EXPECT_LE(presenter.counters().committed, presenter.counters().frameCallbacks + 1);
    EXPECT_LE(presenter.counters().buffersCreated, 3u);
}

// A compositor that is late with its frame callback (loaded, here stopped) gets the newest frame
// when it asks, though nothing is presented after it: a page that draws once is still shown.
TEST_F(WaylandSwapchainTest, AFrameTheCompositorWasLateForIsCommittedWhenItAsks) {
    start({});
    os::Window& window = showWindow(320, 240);
    Swapchain swapchain = device_->createSwapchain(window, Swapchain::Format::UNorm, VerticalSync::On);
    ASSERT_TRUE(swapchain);
    presentUntilShown(swapchain, {1.0f, 0.2f, 0.0f, 1.0f}, 0xFF3300, 320u * 240u);
    const detail::WaylandShmPresenter& presenter = *swapchain.getWaylandPresenter();
    // Every commit's callback has come: the next frame is committed at once.
    ASSERT_TRUE(pumpUntil([&] {
        (void)swapchain.servicePresentation();
        return presenter.counters().frameCallbacks == presenter.counters().committed;
    }));

    ASSERT_EQ(::kill(weston_->pid(), SIGSTOP), 0);
    struct Resume {
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{weston_->pid()};
    const auto committed = presenter.counters().committed;
    clearAndPresent(swapchain, {0.0f, 1.0f, 0.0f, 1.0f});
    EXPECT_EQ(presenter.counters().committed, committed + 1);
    // Its callback cannot come: the last frame waits for it, and still counts as presented.
    clearAndPresent(swapchain, {0.0f, 0.2f, 1.0f, 1.0f});
    EXPECT_EQ(presenter.counters().committed, committed + 1);
    EXPECT_EQ(presenter.counters().queued, 1u);
    EXPECT_EQ(presenter.counters().skipped, 0u);
    EXPECT_TRUE(presenter.hasQueuedFrame());
    EXPECT_FALSE(swapchain.servicePresentation());
    ASSERT_EQ(::kill(weston_->pid(), SIGCONT), 0);

    // Only the main loop's servicing runs from here on.
    std::size_t seen = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            (void)swapchain.servicePresentation();
            if (presenter.hasQueuedFrame()) return false;
            const auto shot = weston_->screenshot();
            seen = shot ? shot->count(0x0033FF) : 0;
            return seen == 320u * 240u;
        },
        10000ms))
        << seen << " pixels of the last frame shown";
    EXPECT_EQ(presenter.counters().committed, committed + 2);
    EXPECT_LE(presenter.counters().committed, presenter.counters().frameCallbacks + 1);
}

// Which pixels a buffer lacks follows from the frame it holds: every change after it, or the
// whole buffer once that frame's change is no longer known or the buffer holds none.
TEST(ShmDamageHistoryTest, ABufferLacksEveryChangeSinceTheFrameItHolds) {
    using R = detail::ShmRegion;
    detail::ShmDamageHistory history;
    EXPECT_EQ(history.add(std::nullopt, 100, 80), 1u);
    EXPECT_EQ(history.add(R{10, 10, 5, 5}, 100, 80), 2u);
    EXPECT_EQ(history.add(R{40, 20, 10, 10}, 100, 80), 3u);
    EXPECT_EQ(history.add(R{90, 70, 30, 30}, 100, 80), 4u) << "cut at the edges";
    EXPECT_EQ(history.add(R{}, 100, 80), 5u) << "nothing changed";
    const std::vector<std::pair<std::uint64_t, std::optional<R>>> cases{
        {5, R{}},
        {4, R{}},
        {3, R{90, 70, 10, 10}},
        {2, R{40, 20, 60, 60}},
        {1, R{10, 10, 90, 70}},
        {0, std::nullopt},
    };
    for (const auto& [holds, lacks] : cases) {
        EXPECT_EQ(history.staleSince(holds), lacks) << "holding frame " << holds;
    }
    // A whole change reaches every buffer older than it.
    (void)history.add(std::nullopt, 100, 80);
    EXPECT_EQ(history.staleSince(5), std::nullopt);
    EXPECT_EQ(history.staleSince(6), R{});
    // Frames past the kept history: their change is not known any more.
    for (std::size_t i = 0; i < detail::ShmDamageHistory::kFramesKept; ++i) {
        (void)history.add(R{0, 0, 1, 1}, 100, 80);
    }
    EXPECT_EQ(history.staleSince(5), std::nullopt) << "the whole change of frame 6 is forgotten";
    EXPECT_EQ(history.staleSince(6), (R{0, 0, 1, 1}));

    // The compositor hears what changed since the last commit: the first commit is whole, a
    // dropped frame's change counts for the next, and a new size is whole again.
    detail::ShmDamageHistory surface;
    (void)surface.add(R{1, 1, 2, 2}, 50, 50);
    EXPECT_EQ(surface.takeSinceCommit(), std::nullopt);
    (void)surface.add(R{1, 1, 2, 2}, 50, 50);
    (void)surface.add(R{10, 10, 2, 2}, 50, 50);
    EXPECT_EQ(surface.takeSinceCommit(), (R{1, 1, 11, 11}));
    EXPECT_EQ(surface.takeSinceCommit(), R{});
    (void)surface.add(R{1, 1, 2, 2}, 60, 50);
    EXPECT_EQ(surface.takeSinceCommit(), std::nullopt);
}

// A blue square moves over red, each frame drawn whole into the next image and presented with
// its old and new boxes as what changed. Buffers come back in any order, so each is written with
// every change since the frame it holds; a buffer written with less shows an old square.
TEST_F(WaylandSwapchainTest, AFrameWritesOnlyWhatItsBufferLacksAndDamagesWhatChanged) {
    start({});
    os::Window& window = showWindow(320, 240);
    Swapchain swapchain = device_->createSwapchain(window, Swapchain::Format::UNorm, VerticalSync::On);
    ASSERT_TRUE(swapchain);
    const glm::vec4 red{1.0f, 0.0f, 0.0f, 1.0f};
    presentUntilShown(swapchain, red, 0xFF0000, 320u * 240u);
    const detail::WaylandShmPresenter& presenter = *swapchain.getWaylandPresenter();

    Texture square = device_->createTexture2D({16, 16}, swapchain.getPixelFormat(), 1, 0,
                                              ImageUsage::RenderTarget | ImageUsage::TransferSrc);
    CommandBuffer paint = device_->createCommandBuffer();
    paint.begin();
    paint.clear(square, glm::vec4{0.0f, 0.0f, 1.0f, 1.0f});
    device_->execute(paint, true);

    const auto boxAt = [](int frame) { return Rect2D{8 + 20 * frame, 8 + 12 * (frame % 3), 16, 16}; };
    constexpr std::uint64_t kWhole = 320ull * 240 * 4;
    for (int frame = 1; frame <= 12; ++frame) {
        const Rect2D now = boxAt(frame);
        const Rect2D before = boxAt(frame - 1);
        ASSERT_TRUE(swapchain.acquireNextImage());
        CommandBuffer commands = device_->createCommandBuffer();
        commands.begin();
        commands.clear(swapchain.getCurrentBuffer(), red);
        ImageCopy copy;
        copy.dstOffset = {now.x, now.y, 0};
        copy.extent = {16, 16, 1};
        commands.copyImage(square, swapchain.getCurrentBuffer(), copy);
        device_->execute(commands, true);
        // The first frame's square is new everywhere it stands; later ones move it.
        const std::int32_t x0 = frame == 1 ? now.x : std::min(before.x, now.x);
        const std::int32_t y0 = frame == 1 ? now.y : std::min(before.y, now.y);
        const std::int32_t x1 = frame == 1 ? now.x + 16 : std::max(before.x, now.x) + 16;
        const std::int32_t y1 = frame == 1 ? now.y + 16 : std::max(before.y, now.y) + 16;
        swapchain.setPresentDamage(
            Rect2D{x0, y0, static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)});
        const detail::WaylandShmPresenter::Counters was = presenter.counters();
        EXPECT_TRUE(device_->present(swapchain));
        const detail::WaylandShmPresenter::Counters& now_ = presenter.counters();
        // Three buffers, none more than three frames behind: unless the compositor still held all
        // three and a new one was made, or a late frame was queued or dropped, which a loaded
        // machine can bring about (those buffers are written whole, as they must be).
        const bool steady = now_.buffersCreated == was.buffersCreated && now_.queued == was.queued &&
                            now_.skipped == was.skipped;
        // A buffer the compositor left unused for longer than the damage the presenter keeps is
        // written whole too, and counted.
        if (frame > 3 && steady && now_.staleWrites == was.staleWrites) {
            EXPECT_LT(now_.bytesWritten - was.bytesWritten, kWhole / 8) << "frame " << frame;
        }
        std::size_t blue = 0;
        std::size_t reds = 0;
        const bool shown = pumpUntil(
            [&] {
                (void)swapchain.servicePresentation();
                const auto shot = weston_->screenshot();
                if (!shot) return false;
                blue = shot->count(0x0000FF);
                reds = shot->count(0xFF0000);
                return blue == 256u && reds == 320u * 240u - 256u;
            },
            5000ms);
        EXPECT_TRUE(shown) << "frame " << frame << ": " << blue << " blue and " << reds << " red pixels";
    }
    EXPECT_LE(presenter.counters().committed, presenter.counters().frameCallbacks + 1);
}

TEST_F(WaylandSwapchainTest, SrgbImagesKeepTheirBytes) {
    start({});
    os::Window& window = showWindow(64, 48);
    Swapchain swapchain = device_->createSwapchain(window, Swapchain::Format::sRGB, VerticalSync::On);
    ASSERT_TRUE(swapchain);
    EXPECT_EQ(swapchain.getPixelFormat(), PixelFormat::BGRA8_sRGB);
    EXPECT_EQ(swapchain.getNumBuffers(), 2u);
    // What the compositor shows is what the image holds, byte for byte.
    // (Not a grey: the desktop's background is made of greys.)
    const glm::vec4 violet{0.5f, 0.2f, 0.9f, 1.0f};
    clearAndPresent(swapchain, violet);
    const std::vector<std::uint8_t> bytes = test::readTexture(*device_, swapchain.getCurrentBuffer());
    ASSERT_GE(bytes.size(), 4u);
    const std::uint32_t stored = (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[0];
    presentUntilShown(swapchain, violet, stored, 64u * 48u);
}

TEST_F(WaylandSwapchainTest, ARecreatedSwapchainPresentsAtTheNewSize) {
    start({});
    os::Window& window = showWindow(320, 240);
    Swapchain swapchain = device_->createSwapchain(window, Swapchain::Format::UNorm, VerticalSync::On);
    presentUntilShown(swapchain, {0.0f, 1.0f, 0.0f, 1.0f}, 0x00FF00, 320u * 240u);

    window.setExtent({200, 150});
    ASSERT_TRUE(pumpUntil([&] { return window.getExtent(os::Window::Area::Content) == glm::ivec2(200, 150); }));
    swapchain.recreate();
    EXPECT_EQ(swapchain.getExtent(), (Extent2D{200, 150}));
    presentUntilShown(swapchain, {1.0f, 0.0f, 1.0f, 1.0f}, 0xFF00FF, 200u * 150u);
    // Buffers of the old size are let go once released: at most three of each size were made.
    EXPECT_LE(swapchain.getWaylandPresenter()->counters().buffersCreated, 6u);
}

TEST_F(WaylandSwapchainTest, AtScaleTwoFramesArePresentedAtThePixelSize) {
    start({.width = 640, .height = 480, .scale = 2});
    os::Window& window = showWindow(160, 120);
    // The window learns the output's scale once its surface enters the output.
    ASSERT_TRUE(pumpUntil([&] { return window.getExtent(os::Window::Area::Content) == glm::ivec2(320, 240); }))
        << "content extent " << window.getExtent(os::Window::Area::Content).x << "x"
        << window.getExtent(os::Window::Area::Content).y;
    Swapchain swapchain = device_->createSwapchain(window, Swapchain::Format::UNorm, VerticalSync::On);
    EXPECT_EQ(swapchain.getExtent(), (Extent2D{320, 240}));
    // The screenshot is of the output's pixels (1280x960): every buffer pixel shows once.
    presentUntilShown(swapchain, {1.0f, 1.0f, 0.0f, 1.0f}, 0xFFFF00, 320u * 240u);
}

} // namespace
} // namespace rhi
