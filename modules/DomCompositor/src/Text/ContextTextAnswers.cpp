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

} // namespace tovarin::dom_compositor
