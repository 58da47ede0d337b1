#include "tovarin/dom_compositor/ContextTextAnswers.h"

#include "Text/TextRasterizer.h"

namespace tovarin::dom_compositor {

dom_core::TextMetrics measureTextIn(UiTextContext* context, std::string_view text,
                                    const dom_core::TextRunStyle& style) {
    return detail::TextRasterizer(context).measure(text, style);
}

double normalLineHeightIn(UiTextContext* context, const dom_core::TextRunStyle& style) {
    return detail::TextRasterizer(context).normalLineHeight(style);
}

dom_core::ParagraphLayout layoutParagraphIn(UiTextContext* context,
                                            const dom_core::ParagraphRequest& request) {
    return detail::TextRasterizer(context).layoutParagraph(request);
}

dom_core::CanvasTextRasterResult rasterizeCanvasTextIn(UiTextContext* context,
                                                       const dom_core::CanvasTextRasterRequest& request) {
    return detail::TextRasterizer(context).rasterizeCanvas(request);
}

dom_core::TextRaster rasterizeTextRunIn(UiTextContext* context, std::string_view text,
                                        const dom_core::TextRunStyle& style, unsigned int colour) {
    const detail::TextRasterizer rasterizer(context);
    dom_core::TextRaster out;
    out.metrics = rasterizer.measure(text, style);
    if (text.empty()) {
        return out;
    }
    detail::RasterizedText raster = rasterizer.rasterize(text, style, 1.0, colour);
    out.coverage = std::move(raster.coverage);
    out.color = std::move(raster.color);
    out.width = raster.width;
    out.height = raster.height;
    out.originX = -raster.left;
    out.originY = raster.baseline;
    return out;
}

} // namespace tovarin::dom_compositor
