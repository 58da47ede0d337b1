// The text provider binding over a realm's DOM state: installation order and rollback, removal,
// forwarding, and the report-once failure flags.
#include "DomCoreRealmControl.h"
#include "TextTestSupport.h"
#include "rhi/GpuHost.h"
#include "tovarin/dom_compositor/DomTextProviderBinding.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace tovarin;
using text_test::LogCapture;

// The binding needs a compositor; a device-less one is enough for its text side.
class BindingTest : public ::testing::Test {
protected:
    // The GPU host and device are made once and shared by the whole suite, while SetUp gives each
    // test its own runtime and realm.
    static void SetUpTestSuite() {
        rhi::detail::GpuHostSettings settings;
        settings.pipelineCache = false;
        host_ = std::make_unique<rhi::GpuHost>(settings);
        device_ = host_->createDevice();
    }
    static void TearDownTestSuite() {
        // The device goes before the host that created it.
        device_.reset();
        host_.reset();
    }

    void SetUp() override {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        // Both modules are registered before createRealm, so that the new realm has the DOM state
        // that dom() looks up.
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(
            std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        js_runtime::RealmOptions options;
        options.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        options.name = "text-binding";
        realm = runtime->createRealm(std::move(options));
    }
    void TearDown() override {
        // The realm goes before the runtime that created it.
        realm.reset();
        runtime.reset();
    }
    // Looks the state up by module name at each call. The reference belongs to the realm and must
    // not be kept past TearDown.
    dom_core::DomCoreRealmState& dom() {
        return realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    }

    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;

    static std::unique_ptr<rhi::GpuHost> host_;
    static std::unique_ptr<rhi::RenderDevice> device_;
};

std::unique_ptr<rhi::GpuHost> BindingTest::host_;
std::unique_ptr<rhi::RenderDevice> BindingTest::device_;

// True only when all seven slots read here are empty, so one provider left behind is enough to
// make it false.
bool noProviders(const dom_core::DomCoreRealmState& state) {
    return !state.textMeasureProvider() && !state.textMeasureGenerationSource() &&
           !state.normalLineHeightProvider() && !state.paragraphLayoutProvider() &&
           !state.textRasterProvider() && !state.webFontProvider() && !state.canvasTextRasterProvider();
}

TEST_F(BindingTest, InstallsEveryProviderAndRemovesThemAgain) {
    dom_compositor::DomCompositor compositor(*device_, false);
    {
        // The inner block ends the binding while the compositor and the realm still live, so the
        // check after it sees what the binding's destructor removed.
        dom_compositor::DomTextProviderBinding binding(dom(), compositor);
        EXPECT_TRUE(dom().textMeasureProvider());
        EXPECT_TRUE(dom().canvasTextRasterProvider());
        // The slot holds a function, hence the second call: its result must be the compositor's
        // own generation.
        EXPECT_EQ(dom().textMeasureGenerationSource()(), compositor.shapedTextGeneration());
        EXPECT_EQ(dom().webFontProvider()(4, "", {}), "[]");
        // The script's generation: seven text-slot changes so far (the paragraph preparation's
        // and the sizes of the paragraphs prepared among them), plus the compositor's shaped-text
        // generation.
        EXPECT_EQ(dom().textMeasureGeneration(), 7u + compositor.shapedTextGeneration());
    }
    EXPECT_TRUE(noProviders(dom()));
}

TEST_F(BindingTest, SecondBindingFailsAndLeavesTheFirst) {
    dom_compositor::DomCompositor compositor(*device_, false);
    dom_compositor::DomTextProviderBinding first(dom(), compositor);
    // The constructor throws, so no destructor runs for the second binding. Whatever it undoes on
    // the way out must be limited to its own installations, or the first binding would lose its
    // providers.
    EXPECT_THROW(dom_compositor::DomTextProviderBinding second(dom(), compositor), std::logic_error);
    EXPECT_TRUE(dom().textMeasureProvider());
    EXPECT_TRUE(dom().webFontProvider());
}

TEST_F(BindingTest, FailureAtTheLastStepRollsBackTheOthers) {
    dom_compositor::DomCompositor compositor(*device_, false);
    // Taking the canvas slot beforehand makes the binding's own installation of that provider
    // throw. The other slots must then be empty again, while this one keeps what it had. The
    // second argument is the callback that clears the provider's caches, with nothing to do here.
    dom().installCanvasTextRasterProvider(
        [](const dom_core::CanvasTextRasterRequest&) { return dom_core::CanvasTextRasterResult{}; }, [] {});
    EXPECT_THROW(dom_compositor::DomTextProviderBinding binding(dom(), compositor), std::logic_error);
    EXPECT_FALSE(dom().textMeasureProvider());
    EXPECT_FALSE(dom().textMeasureGenerationSource());
    EXPECT_FALSE(dom().webFontProvider());
    EXPECT_FALSE(dom().textRasterProvider());
    EXPECT_TRUE(dom().canvasTextRasterProvider()); // the one that was there stays
}

TEST_F(BindingTest, ClosedRealmRefusesInstallation) {
    dom_compositor::DomCompositor compositor(*device_, false);
    dom().close();
    // Checked before the attempt as well, so that a provider found at the end can only come from
    // the refused binding.
    EXPECT_TRUE(noProviders(dom()));
    try {
        dom_compositor::DomTextProviderBinding binding(dom(), compositor);
        // Reached only when the constructor does not throw. The test uses try and catch because it
        // compares the message and not just the exception type.
        FAIL();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "DOM core realm is closed");
    }
    EXPECT_TRUE(noProviders(dom()));
}

TEST_F(BindingTest, FailuresAreReportedOncePerProvider) {
    // Starts before the binding exists, so that no report can come before the capture.
    LogCapture log;
    dom_compositor::DomCompositor compositor(*device_, false); // no registered fonts
    dom_compositor::DomTextProviderBinding binding(dom(), compositor);
    auto raster = dom().textRasterProvider();
    // The report-once flag has to be shared between copies of a provider. The original and the
    // copy each fail once below, yet the log holds one line; a flag stored by value in each copy
    // would give two.
    auto copy = raster;
    const auto style = text_test::style("DejaVu Sans", 12.0);
    // A failure comes back as an empty raster and not as an exception.
    EXPECT_EQ(raster("abc", style, 255), dom_core::TextRaster{});
    EXPECT_EQ(copy("abc", style, 255), dom_core::TextRaster{});
    EXPECT_EQ(
        log.count("dom text raster | unavailable, canvas text will refuse | reason=DOM text rasterization "
                  "needs a compositor with registered fonts"),
        1u);
    auto canvas = dom().canvasTextRasterProvider();
    dom_core::CanvasTextRasterRequest request;
    request.text = "abc";
    // The canvas provider has a flag of its own: its first failure is logged although the text
    // raster provider has already reported, and its second is not.
    EXPECT_FALSE(canvas(request).available);
    EXPECT_FALSE(canvas(request).available);
    EXPECT_EQ(log.count("canvas text raster unavailable"), 1u);
}

TEST_F(BindingTest, RemovingTheCanvasProviderClearsItsCachesFirst) {
    int cleared = 0;
    dom().installCanvasTextRasterProvider(
        [](const dom_core::CanvasTextRasterRequest&) { return dom_core::CanvasTextRasterResult{}; },
        [&cleared] { ++cleared; });
    dom().removeCanvasTextRasterProvider();
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(dom().canvasTextRasterProvider());
    // An empty function is refused as an argument error. The getters are tested for being empty to
    // tell whether a provider is there, so an installed empty one would look like a free slot.
    EXPECT_THROW(dom().installTextMeasureProvider({}), std::invalid_argument);
}

TEST_F(BindingTest, SlotsFollowTheOwnerThreadAndTellTheWebFontProviderOnRemoval) {
    auto measure = [](std::string_view, const dom_core::TextRunStyle&) { return dom_core::TextMetrics{1.0}; };
    dom().installTextMeasureProvider(measure);
    try {
        dom().installTextMeasureProvider(measure);
        FAIL();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Text measure provider is already installed");
    }
    std::string threadError;
    // The reference is taken on the owner thread, so the other thread makes only the calls under
    // test and not the lookup in dom().
    dom_core::DomCoreRealmState& state = dom();
    std::thread other([&] {
        // The exception is caught inside the thread, because one that leaves a thread's function
        // ends the process.
        try {
            state.installNormalLineHeightProvider([](const dom_core::TextRunStyle&) { return 1.0; });
        } catch (const std::logic_error& error) {
            threadError = error.what();
        }
        state.removeTextMeasureProvider();        // ignored off the owner thread
        state.setTextMeasureGenerationSource({}); // ignored as well
    });
    // The join also orders the write to threadError before the read below, so the string needs no
    // lock.
    other.join();
    EXPECT_EQ(threadError, "Normal line height provider must be installed on the realm owner thread");
    EXPECT_TRUE(dom().textMeasureProvider());

    std::vector<std::pair<unsigned int, std::string>> heard;
    // The provider keeps a reference to heard, so it has to be removed before heard goes out of
    // scope; the test does that itself further down.
    dom().installWebFontProvider(
        [&heard](unsigned int kind, std::string_view text, std::span<const std::byte>) {
            heard.emplace_back(kind, std::string(text));
            return std::string("1");
        });
    EXPECT_THROW(dom().installWebFontProvider([](unsigned int, std::string_view, std::span<const std::byte>) {
        return std::string();
    }),
                 std::logic_error);
    // Read after the web font provider is installed, so it covers only what follows: the two
    // removals together raise the generation by exactly one.
    const auto before = dom().textMeasureGeneration();
    dom().removeWebFontProvider();
    ASSERT_EQ(heard.size(), 1u);
    // Removal calls the provider one last time, with kind 0 and an empty JSON list, before the
    // slot is emptied. The refused second installation above added no call.
    EXPECT_EQ(heard[0], std::make_pair(0u, std::string("[]")));
    EXPECT_FALSE(dom().webFontProvider());
    dom().removeTextMeasureProvider();
    EXPECT_EQ(dom().textMeasureGeneration(), before + 1);
}

} // namespace
