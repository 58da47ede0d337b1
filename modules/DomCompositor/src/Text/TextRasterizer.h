#pragma once

// The compositor's only road into the UI library's text interface: measuring, normal line heights,
// paragraph layout and run rasters, with the library's two-call size protocol checked on every
// answer. A stateless view over the font context's handle; owner thread only.

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ParagraphRequest.h"
#include "tovarin/dom_core/TextRaster.h"
#include "ui_web/ui_web.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tovarin::dom_compositor::detail {

struct RasterizedText {
    std::vector<std::uint8_t> coverage; // width × height
    std::vector<std::uint8_t> color;    // width × height × 4 premultiplied RGBA, or empty
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double baseline = 0.0;     // device pixels from the top row down to the baseline (single runs)
    double left = 0.0;         // x of the first column relative to the pen origin (device pixels)
    // y of the first row (device pixels): relative to the baseline for a run, to the fragment's
    // top for a paragraph fragment
    double top = 0.0;
    bool rendererFlag = false; // the pixels depend on the text colour
    bool complete = false;
};

class StaleParagraphFragment : public std::runtime_error {
public:
    StaleParagraphFragment() : std::runtime_error("DOM paragraph fragment is stale") {}
};

// The style record of the library; the optical size falls back to the font size.
UiTextRunStyle uiTextStyle(const dom_core::TextRunStyle& style);

class TextRasterizer {
public:
    explicit TextRasterizer(UiTextContext* context) noexcept : context_(context) {}

    [[nodiscard]] dom_core::TextMetrics measure(std::string_view text,
                                                const dom_core::TextRunStyle& style) const;
    [[nodiscard]] double normalLineHeight(const dom_core::TextRunStyle& style) const;
    [[nodiscard]] RasterizedText rasterize(std::string_view text, const dom_core::TextRunStyle& style,
                                           double scale, unsigned int color) const;
    [[nodiscard]] dom_core::ParagraphLayout layoutParagraph(const dom_core::ParagraphRequest& request) const;
    [[nodiscard]] RasterizedText rasterizeParagraph(const dom_core::ParagraphPaint& paint, double scale,
                                                    unsigned int color, bool allowStale) const;
    [[nodiscard]] dom_core::CanvasTextRasterResult
    rasterizeCanvas(const dom_core::CanvasTextRasterRequest& request) const;
    void clearCanvasCaches() const;

    [[nodiscard]] UiTextContext* handle() const noexcept { return context_; }

private:
    UiTextContext* context_;
};

// The text fragment of `fragments` that best covers [start, end): the largest overlap, then the
// start nearest `start`, then the earliest. None when no fragment is text.
std::optional<std::size_t>
replacementFragment(const std::vector<dom_core::ParagraphLayoutFragment>& fragments, std::uint64_t start,
                    std::uint64_t end);

// The packed answer of the library's canvas text raster checked and turned into a result; every
// failed check gives the empty (unavailable) result.
dom_core::CanvasTextRasterResult readCanvasTextAnswer(const UiCanvasTextRaster& record,
                                                      std::vector<std::uint8_t> packed);

// Replaces the raster's coverage by an anti-aliased band of the given radius (device pixels) around
// its edges; throws std::invalid_argument or std::length_error and leaves the raster unchanged.
void strokeTextMask(RasterizedText& raster, double radius);

} // namespace tovarin::dom_compositor::detail
