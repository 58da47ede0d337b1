// Pages through the whole DOM: each page of pages/pages.json is parsed, styled, laid out with the
// compositor's text as the realm's text providers, painted into a display list and drawn by the
// compositor on the software Vulkan driver, then compared with Chromium's screenshot of the same
// page (pages/record.mjs) within the reference tolerance.

#include "CompositorTestSupport.h"
#include "tovarin/dom_compositor/DomTextProviderBinding.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/testing/TestRealmWatchdog.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace tovarin::dom_compositor::test {
namespace {

const std::filesystem::path kPages = DOM_COMPOSITOR_PAGES_DIR;

const nlohmann::json& recordedPages() {
    static const nlohmann::json pages = [] {
        std::ifstream in(kPages / "pages.json");
        return nlohmann::json::parse(in);
    }();
    return pages;
}

const nlohmann::json& page(const std::string& name) {
    for (const nlohmann::json& p : recordedPages()["pages"]) {
        if (p["name"] == name) {
            return p;
        }
    }
    throw std::runtime_error("no recorded page " + name);
}

// A game realm's DOM over the compositor's text, at the page's viewport.
struct PageRealm {
    PageRealm(const nlohmann::json& page, const DomCompositor& compositor) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        dom_core::DomCoreOptions options;
        options.initialViewport.width = page["width"].get<std::uint32_t>();
        options.initialViewport.height = page["height"].get<std::uint32_t>();
        options.decodedImageBudgetBytes = 16u << 20;
        // Text fields paint their own text (value or placeholder), as in the player.
        options.textControlsEnabled = true;
        runtime->registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "page-pixels";
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(realmOptions));
        dom = &realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        binding = std::make_unique<DomTextProviderBinding>(*dom, compositor);
        realm->setGlobal("markup", std::string(page["html"]));
        (void)realm->evaluate("document.body.innerHTML = markup;", "page.js");
        // Images decode on the realm's decode thread and arrive through its event loop.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!realm->toBoolean(realm->evaluate(
            "Array.prototype.every.call(document.getElementsByTagName('img'), (i) => i.complete)",
            "poll.js"))) {
            EXPECT_LT(std::chrono::steady_clock::now(), guard) << "images still loading";
            if (std::chrono::steady_clock::now() >= guard) {
                break;
            }
            (void)realm->pumpFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (page.contains("script")) {
            (void)realm->evaluate(std::string(page["script"]), "page-script.js");
        }
        (void)realm->pumpFrame();
    }
    ~PageRealm() {
        binding.reset();
        realm.reset();
    }
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
    dom_core::DomCoreRealmState* dom = nullptr;
    std::unique_ptr<DomTextProviderBinding> binding;
};

class PagePixels : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        gpu_ = new Gpu();
        compositor_ = new DomCompositor(*gpu_->device, true);
    }
    static void TearDownTestSuite() {
        delete compositor_;
        delete gpu_;
    }
    static Gpu* gpu_;
    static DomCompositor* compositor_;
};

Gpu* PagePixels::gpu_ = nullptr;
DomCompositor* PagePixels::compositor_ = nullptr;

TEST_P(PagePixels, MatchChromium) {
    const nlohmann::json& recorded = page(GetParam());
    const auto reference = image_loader::decodeImageFile(kPages / (GetParam() + ".png"));
    ASSERT_TRUE(reference.has_value());
    const auto width = recorded["width"].get<std::uint32_t>();
    const auto height = recorded["height"].get<std::uint32_t>();
    ASSERT_EQ(reference.value().width, width);
    ASSERT_EQ(reference.value().height, height);
    PageRealm realm(recorded, *compositor_);
    const dom_core::DisplayList& list = realm.dom->buildDisplayList();
    const Rendered ours = render(*compositor_, *gpu_->device, list, width, height);
    ASSERT_FALSE(ours.error) << *ours.error;
    const PixelView a{width, height, ours.rgba.data()};
    const PixelView b{width, height, reinterpret_cast<const std::uint8_t*>(reference.value().pixels.data())};
    // The share within tolerance is printed for every page, gated by it or by its probes alone.
    const std::size_t count = differingPixels(a, b, "page-" + GetParam());
    const WorstBlock worst = worstBlock(differingMask(a, b), width, height);
    std::printf("page pixels | %s | within tolerance %.2f %% | worst block (%u, %u) %u of 256 differ\n",
                GetParam().c_str(), 100.0 * (1.0 - static_cast<double>(count) / (double(width) * height)),
                worst.x, worst.y, worst.differing);
    if (recorded.value("wholePage", true)) {
        EXPECT_LT(static_cast<double>(count), kDifferingFraction * width * height)
            << count << " of " << width * height << " pixels differ";
    }
    // Small features the page tolerance could lose: the pixel itself, within the channel tolerance
    // or the tolerance a named departure gives it with its reason.
    const nlohmann::json probes = recorded.value("probes", nlohmann::json::object());
    const nlohmann::json departures = recorded.value("probeDepartures", nlohmann::json::object());
    for (const auto& [name, at] : probes.items()) {
        const auto x = at.at(0).get<std::uint32_t>();
        const auto y = at.at(1).get<std::uint32_t>();
        const int tolerance =
            departures.contains(name) ? departures.at(name).at("tolerance").get<int>() : kChannelTolerance;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(a.at(x, y)[c], b.at(x, y)[c], tolerance) << name << " channel " << c;
        }
    }
}

// Text, borders, ticks and shadows beside the fills and text masks the common pipelines take: each
// page draws the same through them as through the full paint, to the byte, with the clip walks of
// draws their clip nodes cannot cut left out and without.
TEST_P(PagePixels, CommonPipelinesPaintAsTheFullOnes) {
    const nlohmann::json& recorded = page(GetParam());
    const auto width = recorded["width"].get<std::uint32_t>();
    const auto height = recorded["height"].get<std::uint32_t>();
    PageRealm realm(recorded, *compositor_);
    const dom_core::DisplayList& list = realm.dom->buildDisplayList();
    compositor_->setCommonPaintsForTesting(false);
    const Rendered full = render(*compositor_, *gpu_->device, list, width, height);
    EXPECT_EQ(compositor_->latestFrameStats().commonDraws, 0u);
    compositor_->setCommonPaintsForTesting(true);
    compositor_->setClipsLeftOutForTesting(false);
    const Rendered walked = render(*compositor_, *gpu_->device, list, width, height);
    EXPECT_EQ(compositor_->latestFrameStats().clipWalksLeftOut, 0u);
    compositor_->setClipsLeftOutForTesting(true);
    const Rendered common = render(*compositor_, *gpu_->device, list, width, height);
    ASSERT_FALSE(full.error || walked.error || common.error);
    EXPECT_EQ(full.rgba, walked.rgba) << "with every clip walked";
    // Text masks are common paints.
    if (std::any_of(list.items.begin(), list.items.end(), [](const dom_core::DisplayItem& item) {
            return item.kind == dom_core::DisplayItemKind::Text;
        })) {
        EXPECT_GT(compositor_->latestFrameStats().commonDraws, 0u);
    }
    EXPECT_EQ(full.rgba, common.rgba);
}

INSTANTIATE_TEST_SUITE_P(Pages, PagePixels,
                         ::testing::Values("thin-borders", "small-blurry-shadow", "image-positions",
                                           "gradient-stops", "radial-shapes", "radial-positions",
                                           "border-styles", "outline-styles", "generated-content",
                                           "generated-text", "underlines-scrolled", "placeholder-styles",
                                           "checked-ticks", "individual-transforms", "prefixed-gradients",
                                           "decoration-styles", "small-caps-text", "native-checked-states",
                                           "tall-line-text", "canvas-without-background",
                                           "sticky-table-scrolled"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace tovarin::dom_compositor::test
