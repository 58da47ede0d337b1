// A page of real size in a native game session over a real realm and compositor (a window under
// Xvfb on lavapipe), with the session's own heap: a list of 50,000 items built after load in a
// detached list and attached is drawn, and wheel ticks through the window layer scroll it, without
// the realm ending.

#include "BundleFixture.h"
#include "HostTestSupport.h"
#include "RealRealmSession.h"
#include "os/InputSystem.h"
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/player_core/NativeGameSession.h"
#include "tovarin/testing/Sanitizers.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace tovarin::player_core {
namespace {

namespace gt = game_host::test;

// Each item a span, a link and a badge, as a list of results is written.
constexpr std::string_view kListPage = R"JS(
globalThis.built = false;
globalThis.wheels = 0;
window.addEventListener('wheel', () => { wheels++; });
window.addEventListener('load', () => {
  const style = document.head.appendChild(document.createElement('style'));
  style.textContent = 'body { margin: 8px; font: 16px sans-serif } li { padding: 2px 0 } ' +
    '.badge { margin-left: 6px; padding: 0 5px; border-radius: 8px; background: #36c; color: #fff; font-size: 12px }';
  const ul = document.createElement('ul');
  for (let i = 0; i < 50000; i++) {
    const li = ul.appendChild(document.createElement('li'));
    li.appendChild(document.createElement('span')).textContent = 'Item ' + i + ': the quick brown fox ';
    const a = li.appendChild(document.createElement('a'));
    a.href = '#item-' + i;
    a.textContent = 'open';
    const badge = li.appendChild(document.createElement('span'));
    badge.className = 'badge';
    badge.textContent = String(i % 100);
  }
  document.body.appendChild(ul);
  built = true;
});
)JS";

// A million divs with a line of text each, built the same way.
constexpr std::string_view kDivsPage = R"JS(
globalThis.built = false;
globalThis.wheels = 0;
window.addEventListener('wheel', () => { wheels++; });
window.addEventListener('load', () => {
  const style = document.head.appendChild(document.createElement('style'));
  style.textContent = 'body { margin: 8px; font: 16px sans-serif } .row { height: 18px }';
  const root = document.createElement('div');
  for (let i = 0; i < 1000000; i++) {
    const d = root.appendChild(document.createElement('div'));
    d.className = 'row';
    d.textContent = 'Row ' + i + ': the quick brown fox jumps over the lazy dog';
  }
  document.body.appendChild(root);
  built = true;
});
)JS";

std::shared_ptr<const bundle_loader::InstalledBundle> pageBundle(const std::filesystem::path& dir,
                                                                 std::string_view script) {
    const gt::FixtureFile page{"main.js", std::string(script), bundle_loader::BundleContentRole::entry,
                               "text/javascript"};
    std::filesystem::create_directories(dir / "bundle");
    std::ofstream(dir / "bundle" / page.path, std::ios::binary) << page.text;
    auto data = std::make_shared<bundle_loader::InstalledBundle::Data>();
    data->identity = std::string(64, 'c');
    data->path = dir / "bundle";
    data->manifest.schemaVersion = 4;
    data->manifest.id = "page-game";
    data->manifest.capabilityProfile = "vor-uzaduzov-urezode/2";
    data->contentIndex.emplace(page.path, 0);
    data->contents.push_back(gt::describe(page));
    data->manifest.entry = data->contents.back();
    data->manifest.inProcessGraph.emplace();
    data->manifest.inProcessGraph->entry = data->contents.back();
    return std::make_shared<bundle_loader::InstalledBundle>(std::move(data));
}

// One wheel tick down over the page, as the X11 back end reports it.
os::InputEvent wheelTick() {
    static double timestamp = 0;
    os::MouseWheelEvent e;
    e.axis = os::MouseWheel::Vertical;
    e.step = 1.0f;
    e.deltaY = 120.0;
    e.deltaMode = os::kWheelDeltaPixel;
    e.x = 40;
    e.y = 40;
    e.identity.window = 1;
    e.identity.source = 1;
    e.identity.timestamp = ++timestamp;
    return e;
}

class PageScaleSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
        dir_ = gt::fixtureDirectory("page-scale");
        input_ = std::make_unique<os::InputSystem>();
    }
    void TearDown() override {
        session_.reset();
        if (gpu_ && gpu_->device)
            gpu_->device->waitIdle();
        gpu_.reset();
        std::filesystem::remove_all(dir_);
    }

    // The page's session in a window of that size, started.
    void start(std::int32_t width, std::int32_t height, std::string_view script) {
        gpu_ = std::make_unique<gt::GpuWindow>(width, height);
        ASSERT_TRUE(gpu_->device && static_cast<bool>(gpu_->frames));
        NativeGameSessionConfig c =
            test::realRealmSessionConfig(*gpu_, *input_, dir_, "page-game", provider_);
        c.request.viewport.width = width;
        c.request.viewport.height = height;
        c.bundle = pageBundle(dir_, script);
        session_ = std::make_unique<NativeGameSession>(std::move(c));
        ASSERT_TRUE(session_->start());
    }
    std::string logText() const {
        std::string text;
        for (const std::string& line : log_.lines())
            text += line + "\n";
        return text;
    }
    void advance() {
        game_host::ConsoleFrameRequest request;
        request.presentWanted = true;
        (void)session_->advance(request);
    }
    bool failed() const {
        return session_->host() == nullptr || session_->host()->state() == game_host::VadiDadiState::Failed;
    }
    std::string evaluated(std::string_view expression) {
        js_runtime::Realm* realm = provider_ != nullptr ? provider_->realm() : nullptr;
        return realm ? realm->toString(realm->evaluate(expression, "tovarin-test://probe.js")) : "<no realm>";
    }
    // Frames until `expression` reads "true", the session fails or the deadline passes.
    bool advanceUntil(std::string_view expression, std::chrono::seconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            advance();
            if (failed())
                return false;
            if (session_->host()->state() == game_host::VadiDadiState::Running &&
                evaluated(expression) == "true")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    gt::LogLines log_;
    std::unique_ptr<gt::GpuWindow> gpu_;
    std::filesystem::path dir_;
    std::unique_ptr<os::InputSystem> input_;
    std::unique_ptr<NativeGameSession> session_;
    game_host::JsRuntimeGuestRealmProvider* provider_ = nullptr;
};

// A suite of its own (a test run of its own): the million takes about 40 s and 6.6 GB at its peak.
using MillionElementSessionTest = PageScaleSessionTest;

TEST_F(MillionElementSessionTest, AMillionDivsAreDrawnAndScrolledByWheelTicks) {
    // Under the address sanitizer the page's C heap (2.6 GB in the plain build) gets the sanitizer's
    // shadow and redzones on top, beside the other tests; the 50,000 items take the same paths there.
    if (tovarin::testing::underAddressSanitizer())
        GTEST_SKIP() << "a million elements are left to the plain build under the address sanitizer";
    // A desktop window: each div one line, as a browser's window lays them out.
    start(1280, 720, kDivsPage);
    ASSERT_TRUE(
        advanceUntil("built && document.querySelector('.row:last-child').getBoundingClientRect().top > 1e7",
                     std::chrono::seconds(300)))
        << evaluated("String(globalThis.built)") << "; " << logText();
    (void)session_->host()->routeInput(wheelTick());
    ASSERT_TRUE(advanceUntil("wheels === 1 && scrollY > 0", std::chrono::seconds(120))) << logText();
    EXPECT_FALSE(failed()) << logText();
}

TEST_F(PageScaleSessionTest, AFiftyThousandItemListIsDrawnAndScrolledByWheelTicks) {
    // A small window, where each item wraps onto lines of its own: more layout and paint records than
    // at a desktop's width.
    start(160, 120, kListPage);
    // Built, laid out and drawn: the last item has its place far below the window.
    ASSERT_TRUE(
        advanceUntil("built && document.querySelector('li:last-child').getBoundingClientRect().top > 1e6",
                     std::chrono::seconds(180)))
        << evaluated("String(globalThis.built)") << "; " << logText();
    const double height = std::stod(evaluated("document.documentElement.scrollHeight"));
    EXPECT_GT(height, 50000.0 * 18);
    std::string first;
    for (int tick = 1; tick <= 3; ++tick) {
        (void)session_->host()->routeInput(wheelTick());
        const std::string before = tick == 1 ? "0" : evaluated("scrollY");
        ASSERT_TRUE(advanceUntil("wheels === " + std::to_string(tick) + " && scrollY > " + before,
                                 std::chrono::seconds(60)))
            << "tick " << tick << ": wheels " << evaluated("wheels") << ", scrollY " << evaluated("scrollY")
            << "; " << logText();
        if (tick == 1)
            first = evaluated("scrollY");
    }
    // Each tick went as far as the first.
    EXPECT_EQ(evaluated("scrollY"), evaluated("String(3 * " + first + ")"));
    EXPECT_EQ(evaluated("document.querySelectorAll('li').length"), "50000");
    EXPECT_FALSE(failed()) << logText();
}

} // namespace
} // namespace tovarin::player_core
