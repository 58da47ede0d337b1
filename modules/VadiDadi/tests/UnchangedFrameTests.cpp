// A running page whose frames change nothing on screen costs no swapchain image, composition or
// present; the next change presents again, with the pixels a whole redraw gives.

#include "BundleFixture.h"
#include "HostTestSupport.h"
#include "ProviderHostFixture.h"
#include "tovarin/game_host/ConsoleFramePolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::game_host::test {
namespace {

using bundle_loader::BundleContentRole;

// An animation-frame loop that touches the document every frame without changing its picture;
// a key or a script changes the box, a draw changes the canvas.
constexpr std::string_view kIdleLoop = R"JS(
document.body.style.cssText = 'margin:0;background:rgb(0,0,255)';
const box = document.createElement('div');
box.style.cssText = 'position:absolute;left:0;top:0;width:40px;height:40px;background:rgb(255,0,0)';
document.body.appendChild(box);
const pad = document.createElement('canvas');
pad.width = 40;
pad.height = 40;
pad.style.cssText = 'position:absolute;left:80px;top:0';
document.body.appendChild(pad);
globalThis.pen = pad.getContext('2d');
pen.fillStyle = 'rgb(255,255,0)';
pen.fillRect(0, 0, 40, 40);
globalThis.box = box;
globalThis.ticks = 0;
window.addEventListener('keydown', () => { box.style.background = 'rgb(0,255,0)'; });
function tick() { ticks++; box.dataset.tick = String(ticks); requestAnimationFrame(tick); }
requestAnimationFrame(tick);
)JS";

// A canvas drawn whole every animation frame, as games draw, in the colour the test sets.
constexpr std::string_view kRedrawLoop = R"JS(
document.body.style.cssText = 'margin:0;background:rgb(0,0,255)';
const pad = document.createElement('canvas');
pad.width = 40;
pad.height = 40;
pad.style.cssText = 'position:absolute;left:80px;top:0';
document.body.appendChild(pad);
const pen = pad.getContext('2d');
globalThis.colour = 'rgb(255,255,0)';
globalThis.dot = null;
globalThis.ticks = 0;
function tick() {
  ticks++;
  pen.fillStyle = 'rgb(0,0,0)';
  pen.fillRect(0, 0, 40, 40);
  pen.fillStyle = colour;
  pen.fillRect(0, 0, 40, 40);
  if (dot) {
    pen.fillStyle = dot;
    pen.fillRect(39, 39, 1, 1);
  }
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
)JS";

class UnchangedFrameTest : public ProviderHostTest {
protected:
    ConsoleFrameOutcome frame(bool force = false) {
        ConsoleFrameRequest request;
        request.presentWanted = true;
        request.forcePresent = force;
        return policy_->advance(request);
    }

    std::uint64_t presents() const { return gpu_->frames.surfacePresentationCount(); }

    // The window once the presented frame has reached the X server: it may follow the present.
    std::vector<std::uint32_t> windowShowing(std::int32_t x, std::int32_t y, std::uint32_t rgb) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::optional<std::vector<std::uint32_t>> seen;
        while (std::chrono::steady_clock::now() < end) {
            seen = gpu_->pixels();
            if (seen && (*seen)[static_cast<std::size_t>(y * gpu_->width + x)] == rgb) {
                return *seen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the window never showed " << std::hex << rgb << " at " << std::dec << x << "," << y;
        return seen.value_or(std::vector<std::uint32_t>{});
    }

    std::uint32_t at(const std::vector<std::uint32_t>& pixels, std::int32_t x, std::int32_t y) const {
        return pixels.at(static_cast<std::size_t>(y * gpu_->width + x));
    }

    // A forced frame is composed whole: the window must not change.
    void expectWholeRedrawShowsTheSame(const std::vector<std::uint32_t>& shown) {
        const std::uint64_t before = presents();
        (void)frame(true);
        ASSERT_EQ(presents(), before + 1);
        const std::optional<std::vector<std::uint32_t>> again = gpu_->pixels();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, shown);
    }

    // Starts the page and draws its first frames (its first picture, its canvas): the window shows
    // the canvas's yellow at (100, 20).
    std::vector<std::uint32_t> startPage(const std::string& name, std::string_view script) {
        startHost(bundleFromFiles(dir_ / "bundle", name, "vor-uzaduzov-urezode/2",
                                  {{"main.js", std::string(script), BundleContentRole::entry, "text/javascript"}}, {}));
        runUntilRunning();
        for (int i = 0; i < 4; ++i) {
            (void)frame();
        }
        return windowShowing(100, 20, 0xFFFF00);
    }

    // The frame after a change: presented once, with `rgb` at (x, y) and what a whole redraw shows,
    // and the idle frames after it present nothing. Returns the window.
    std::vector<std::uint32_t> expectChangePresentedOnce(std::int32_t x, std::int32_t y, std::uint32_t rgb) {
        const std::uint64_t before = presents();
        const ConsoleFrameOutcome outcome = frame();
        EXPECT_FALSE(outcome.unchangedFrameSkipped);
        EXPECT_EQ(presents(), before + 1);
        std::vector<std::uint32_t> shown = windowShowing(x, y, rgb);
        expectWholeRedrawShowsTheSame(shown);
        expectIdleFramesPresentNothing(6);
        return shown;
    }

    // Idle frames: the page's animation frames run, nothing is acquired or presented.
    void expectIdleFramesPresentNothing(int frames) {
        const std::uint64_t presentsBefore = presents();
        const std::uint64_t submittedBefore = gpu_->frames.submittedCount();
        const std::uint64_t skippedBefore = host_->unchangedFramesSkipped();
        const int ticksBefore = std::stoi(global("ticks"));
        for (int i = 0; i < frames; ++i) {
            const ConsoleFrameOutcome outcome = frame();
            EXPECT_TRUE(outcome.unchangedFrameSkipped) << "frame " << i;
            EXPECT_FALSE(outcome.frameEnded);
            EXPECT_EQ(outcome.frameDemand, FrameDemand::Continuous) << "the loop still asks for frames";
        }
        EXPECT_EQ(std::stoi(global("ticks")) - ticksBefore, frames);
        EXPECT_EQ(presents(), presentsBefore);
        EXPECT_EQ(gpu_->frames.submittedCount(), submittedBefore);
        EXPECT_EQ(host_->unchangedFramesSkipped() - skippedBefore, static_cast<std::uint64_t>(frames));
    }
};

TEST_F(UnchangedFrameTest, AnIdlePagePresentsNothingAndEachChangePresentsItsPixels) {
    std::vector<std::uint32_t> shown = startPage("idle-loop", kIdleLoop);
    EXPECT_EQ(at(shown, 20, 20), 0xFF0000u);
    expectIdleFramesPresentNothing(12);

    // A script's change to the document, a key the page handles, a canvas draw (which changes no
    // document, only the canvas's revision): each is presented once, with what a whole redraw shows.
    os::KeyboardEvent key;
    key.state = os::kKeyPressed;
    key.keyCode = os::KeyCode::KeyA;
    key.key = "a";
    key.code = "KeyA";
    key.identity = windowInput(1);
    struct Change {
        std::string name;
        std::function<void()> make;
        std::int32_t x, y;
        std::uint32_t rgb; // now at (x, y)
        std::int32_t otherX, otherY;
        std::uint32_t other; // and still, or also, at (otherX, otherY)
    };
    const std::vector<Change> changes{
        {"script", [&] { (void)provider_->realm()->evaluate("box.style.width = '60px'; 1", "tovarin-test://grow.js"); },
         50, 20, 0xFF0000, 100, 20, 0xFFFF00},
        {"key", [&] { ASSERT_EQ(host_->routeInput(key), InputRouteResult::Routed); }, 20, 20, 0x00FF00, 50, 20,
         0x00FF00},
        {"canvas",
         [&] {
             (void)provider_->realm()->evaluate("pen.fillStyle = 'rgb(255,0,255)'; pen.fillRect(0, 0, 20, 40); 1",
                                                "tovarin-test://draw.js");
         },
         85, 20, 0xFF00FF, 110, 20, 0xFFFF00},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.make();
        shown = expectChangePresentedOnce(change.x, change.y, change.rgb);
        EXPECT_EQ(at(shown, change.otherX, change.otherY), change.other);
    }
}

TEST_F(UnchangedFrameTest, ACanvasDrawnAgainWithTheSameTexelsPresentsNothing) {
    const std::vector<std::uint32_t> shown = startPage("redraw-loop", kRedrawLoop);
    EXPECT_EQ(at(shown, 20, 20), 0x0000FFu);
    // Every frame draws the canvas whole again, to the same texels.
    expectIdleFramesPresentNothing(12);

    // A new colour, one texel, then the first colour again: each frame that changes the texels is
    // presented once, as a whole redraw shows it; the frames after it draw the same again.
    struct Change {
        std::string name;
        std::string script;
        std::int32_t x, y;
        std::uint32_t rgb;
    };
    const std::vector<Change> changes{
        {"colour", "colour = 'rgb(255,0,255)'; 1", 100, 20, 0xFF00FF},
        {"one texel", "dot = 'rgb(0,255,0)'; 1", 119, 39, 0x00FF00},
        {"back", "dot = null; colour = 'rgb(255,255,0)'; 1", 100, 20, 0xFFFF00},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        (void)provider_->realm()->evaluate(change.script, "tovarin-test://change.js");
        EXPECT_EQ(at(expectChangePresentedOnce(change.x, change.y, change.rgb), 20, 20), 0x0000FFu);
    }
}

} // namespace
} // namespace tovarin::game_host::test
