// The compositor's public text operations: each forwards to its text state.
#include "Text/CompositorText.h"
#include "tovarin/dom_compositor/DomCompositor.h"

namespace tovarin::dom_compositor {

std::size_t DomCompositor::registerFontDirectory(const std::filesystem::path& directory) {
    return text().registerFontDirectory(directory);
}

void DomCompositor::setConsoleGenericFontFamilies() {
    text().setConsoleGenericFontFamilies();
}

dom_core::TextMetrics DomCompositor::measureText(std::string_view value,
                                                 const dom_core::TextRunStyle& style) const {
    return text().measureText(value, style);
}

double DomCompositor::normalLineHeight(const dom_core::TextRunStyle& style) const {
    return text().normalLineHeight(style);
}

dom_core::ParagraphLayout DomCompositor::layoutParagraph(const dom_core::ParagraphRequest& request) const {
    return text().layoutParagraph(request);
}

dom_core::TextRaster DomCompositor::rasterizeText(std::string_view value, const dom_core::TextRunStyle& style,
                                                  unsigned int color) const {
    return text().rasterizeText(value, style, color);
}

dom_core::CanvasTextRasterResult
DomCompositor::rasterizeCanvasText(const dom_core::CanvasTextRasterRequest& request) const {
    return text().rasterizeCanvasText(request);
}

void DomCompositor::clearCanvasTextCaches() const {
    text().clearCanvasTextCaches();
}

std::string DomCompositor::webFontOperation(unsigned int kind, std::string_view value,
                                            std::span<const std::byte> bytes) const {
    return text().webFontOperation(kind, value, bytes);
}

unsigned long DomCompositor::registeredFontCount() const {
    return text().registeredFontCount();
}

unsigned long DomCompositor::shapedTextGeneration() const {
    return text().shapedTextGeneration();
}

bool DomCompositor::takeTextRelayoutRequest() {
    return text().takeTextRelayoutRequest();
}

} // namespace tovarin::dom_compositor
