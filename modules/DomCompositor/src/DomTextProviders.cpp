#include "tovarin/dom_compositor/DomTextProviderBinding.h"

#include <exception>
#include <functional>
#include <memory>
#include <spdlog/spdlog.h>
#include <vector>

namespace tovarin::dom_compositor {

DomTextProviderBinding::DomTextProviderBinding(dom_core::DomCoreRealmState& state,
                                               const DomCompositor& compositor)
    : state_(state) {
    // Undo steps of the installers that succeeded, run in reverse when a later one throws.
    std::vector<std::function<void()>> installed;
    try {
        state.installTextMeasureProvider(
            [&compositor](std::string_view text, const dom_core::TextRunStyle& style) {
                return compositor.measureText(text, style);
            });
        installed.emplace_back([&state] { state.removeTextMeasureProvider(); });

        state.setTextMeasureGenerationSource([&compositor] { return compositor.shapedTextGeneration(); });
        installed.emplace_back([&state] { state.setTextMeasureGenerationSource({}); });

        state.installNormalLineHeightProvider([&compositor](const dom_core::TextRunStyle& style) {
            return compositor.normalLineHeight(style);
        });
        installed.emplace_back([&state] { state.removeNormalLineHeightProvider(); });

        state.installParagraphLayoutProvider([&compositor](const dom_core::ParagraphRequest& request) {
            return compositor.layoutParagraph(request);
        });
        installed.emplace_back([&state] { state.removeParagraphLayoutProvider(); });

        state.installParagraphPrepareProvider([&compositor](std::shared_ptr<const dom_core::ParagraphBatch> batch) {
            compositor.prepareParagraphs(std::move(batch));
        });
        installed.emplace_back([&state] { state.removeParagraphPrepareProvider(); });

        state.installParagraphAheadProvider(
            [&compositor](const dom_core::ParagraphBatch& batch, std::size_t record, double width, int widthKind) {
                return compositor.paragraphAheadSizes(batch, record, width, widthKind);
            });
        installed.emplace_back([&state] { state.removeParagraphAheadProvider(); });

        // Copies of a provider share their flag: one error line per binding and provider.
        auto rasterReported = std::make_shared<bool>(false);
        state.installTextRasterProvider(
            [&compositor, rasterReported](std::string_view text, const dom_core::TextRunStyle& style,
                                          unsigned int colour) -> dom_core::TextRaster {
                try {
                    return compositor.rasterizeText(text, style, colour);
                } catch (const std::exception& error) {
                    if (!*rasterReported) {
                        *rasterReported = true;
                        spdlog::error("dom text raster | unavailable, canvas text will refuse | reason={}",
                                      error.what());
                    }
                    return {};
                }
            });
        installed.emplace_back([&state] { state.removeTextRasterProvider(); });

        state.installWebFontProvider(
            [&compositor](unsigned int kind, std::string_view text, std::span<const std::byte> bytes) {
                return compositor.webFontOperation(kind, text, bytes);
            });
        installed.emplace_back([&state] { state.removeWebFontProvider(); });

        auto canvasReported = std::make_shared<bool>(false);
        state.installCanvasTextRasterProvider(
            [&compositor, canvasReported](const dom_core::CanvasTextRasterRequest& request) {
                try {
                    dom_core::CanvasTextRasterResult result = compositor.rasterizeCanvasText(request);
                    if (!result.available && !*canvasReported) {
                        *canvasReported = true;
                        spdlog::error("canvas text raster unavailable");
                    }
                    return result;
                } catch (const std::exception& error) {
                    if (!*canvasReported) {
                        *canvasReported = true;
                        spdlog::error("canvas text raster failed: {}", error.what());
                    }
                    return dom_core::CanvasTextRasterResult{};
                }
            },
            [&compositor] { compositor.clearCanvasTextCaches(); });
    } catch (...) {
        for (auto undo = installed.rbegin(); undo != installed.rend(); ++undo) {
            (*undo)();
        }
        throw;
    }
}

DomTextProviderBinding::~DomTextProviderBinding() {
    state_.removeWebFontProvider();
    state_.removeCanvasTextRasterProvider();
    state_.removeTextRasterProvider();
    state_.removeParagraphPrepareProvider();
    state_.removeParagraphAheadProvider();
    state_.removeParagraphLayoutProvider();
    state_.removeNormalLineHeightProvider();
    state_.setTextMeasureGenerationSource({});
    state_.removeTextMeasureProvider();
}

} // namespace tovarin::dom_compositor
