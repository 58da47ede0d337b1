// The text provider binding over a realm's DOM state: installation order and rollback, removal,
// forwarding, and the report-once failure flags.
#include "tovarin/dom_compositor/DomTextProviderBinding.h"

#include "DomCoreRealmControl.h"
#include "TextTestSupport.h"

#include "rhi/GpuHost.h"

#include <gtest/gtest.h>

namespace {

using namespace tovarin;
using text_test::LogCapture;

// The binding needs a compositor; a device-less one is enough for its text side.
class BindingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rhi::detail::GpuHostSettings settings;
        settings.pipelineCache = false;
        host_ = std::make_unique<rhi::GpuHost>(settings);
        device_ = host_->createDevice();
    }
    static void TearDownTestSuite() {
        device_.reset();
        host_.reset();
    }

    std::shared_ptr<dom_core::detail::RealmControl> control = std::make_shared<dom_core::detail::RealmControl>();
    dom_core::DomCoreRealmState state{control};

    static std::unique_ptr<rhi::GpuHost> host_;
    static std::unique_ptr<rhi::RenderDevice> device_;
};

std::unique_ptr<rhi::GpuHost> BindingTest::host_;
std::unique_ptr<rhi::RenderDevice> BindingTest::device_;

bool noProviders(const dom_core::DomCoreRealmState& state) {
    return !state.textMeasureProvider() && !state.textMeasureGenerationSource() &&
           !state.normalLineHeightProvider() && !state.paragraphLayoutProvider() && !state.textRasterProvider() &&
           !state.webFontProvider() && !state.canvasTextRasterProvider();
}

TEST_F(BindingTest, InstallsEveryProviderAndRemovesThemAgain) {
    dom_compositor::DomCompositor compositor(*device_, false);
    {
        dom_compositor::DomTextProviderBinding binding(state, compositor);
        EXPECT_TRUE(state.textMeasureProvider());
        EXPECT_TRUE(state.canvasTextRasterProvider());
        EXPECT_EQ(state.textMeasureGenerationSource()(), compositor.shapedTextGeneration());
        EXPECT_EQ(state.webFontProvider()(4, "", {}), "[]");
        EXPECT_EQ(state.textRasterProviderGeneration(), 1u);
    }
    EXPECT_TRUE(noProviders(state));
    EXPECT_EQ(state.textRasterProviderGeneration(), 2u);
}

TEST_F(BindingTest, SecondBindingFailsAndLeavesTheFirst) {
    dom_compositor::DomCompositor compositor(*device_, false);
    dom_compositor::DomTextProviderBinding first(state, compositor);
    EXPECT_THROW(dom_compositor::DomTextProviderBinding second(state, compositor), std::logic_error);
    EXPECT_TRUE(state.textMeasureProvider());
    EXPECT_TRUE(state.webFontProvider());
}

TEST_F(BindingTest, FailureAtTheLastStepRollsBackTheOthers) {
    dom_compositor::DomCompositor compositor(*device_, false);
    state.installCanvasTextRasterProvider([](const dom_core::CanvasTextRasterRequest&) { return dom_core::CanvasTextRasterResult{}; },
                                          [] {});
    EXPECT_THROW(dom_compositor::DomTextProviderBinding binding(state, compositor), std::logic_error);
    EXPECT_FALSE(state.textMeasureProvider());
    EXPECT_FALSE(state.textMeasureGenerationSource());
    EXPECT_FALSE(state.webFontProvider());
    EXPECT_FALSE(state.textRasterProvider());
    EXPECT_TRUE(state.canvasTextRasterProvider()); // the one that was there stays
}

TEST_F(BindingTest, ClosedRealmRefusesInstallation) {
    dom_compositor::DomCompositor compositor(*device_, false);
    state.close();
    try {
        dom_compositor::DomTextProviderBinding binding(state, compositor);
        FAIL();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "DOM core realm is closed");
    }
    EXPECT_TRUE(noProviders(state));
}

TEST_F(BindingTest, FailuresAreReportedOncePerProvider) {
    LogCapture log;
    dom_compositor::DomCompositor compositor(*device_, false); // no registered fonts
    dom_compositor::DomTextProviderBinding binding(state, compositor);
    auto raster = state.textRasterProvider();
    auto copy = raster;
    const auto style = text_test::style("DejaVu Sans", 12.0);
    EXPECT_EQ(raster("abc", style, 255), dom_core::TextRaster{});
    EXPECT_EQ(copy("abc", style, 255), dom_core::TextRaster{});
    EXPECT_EQ(log.count("dom text raster | unavailable, canvas text will refuse | reason=DOM text rasterization "
                        "needs a compositor with registered fonts"),
              1u);
    auto canvas = state.canvasTextRasterProvider();
    dom_core::CanvasTextRasterRequest request;
    request.text = "abc";
    EXPECT_FALSE(canvas(request).available);
    EXPECT_FALSE(canvas(request).available);
    EXPECT_EQ(log.count("canvas text raster unavailable"), 1u);
}

TEST_F(BindingTest, RemovingTheCanvasProviderClearsItsCachesFirst) {
    int cleared = 0;
    state.installCanvasTextRasterProvider([](const dom_core::CanvasTextRasterRequest&) { return dom_core::CanvasTextRasterResult{}; },
                                          [&cleared] { ++cleared; });
    state.removeCanvasTextRasterProvider();
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(state.canvasTextRasterProvider());
    EXPECT_THROW(state.installTextMeasureProvider({}), std::invalid_argument);
}

} // namespace
