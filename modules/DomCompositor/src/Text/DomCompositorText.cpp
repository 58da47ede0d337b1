// The compositor's public text operations: each forwards to its text state.
#include "Text/CompositorText.h"
#include "tovarin/dom_compositor/DomCompositor.h"

#include <cmath>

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

void DomCompositor::prepareParagraphs(std::shared_ptr<const dom_core::ParagraphBatch> batch) const {
    text().prepareParagraphs(std::move(batch));
}

std::optional<dom_core::ParagraphAheadSizes>
DomCompositor::paragraphAheadSizes(const dom_core::ParagraphBatch& batch, std::size_t record, double width,
                                   int widthKind) const {
    return text().paragraphAheadSizes(batch, record, width, widthKind);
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

namespace tovarin::dom_compositor::detail {
namespace {

// The encoder samples the text state's cached textures; a paragraph fragment that the current
// layout no longer has is drawn from the held textures while the relayout is pending.
class TextTextureLookup final : public CompositorTextTextures {
public:
    explicit TextTextureLookup(CompositorText& text) : text_(text) {}

    void beginFrame(std::uint64_t) override { text_.beginFrame(); }

    std::optional<TextTextureResource> textResourceAtStretch(double rasterScale, const dom_core::DisplayItem& item,
                                                             int stretch) override {
        CachedTextureResource* cached = nullptr;
        try {
            cached = &text_.textures().textResourceAtStretch(item, rasterScale, stretch);
        } catch (const StaleParagraphFragment&) {
            cached = text_.textures().heldTextResourceAtStretch(item, rasterScale, stretch);
        }
        if (cached == nullptr || cached->resource.width == 0 || cached->resource.height == 0 || !cached->resource.view) {
            return std::nullopt;
        }
        TextTextureResource resource;
        resource.mask = cached->resource.view.get();
        resource.color = cached->resource.secondView ? cached->resource.secondView.get() : nullptr;
        resource.width = cached->resource.width;
        resource.height = cached->resource.height;
        resource.rasterScale = cached->scale;
        // A run's raster stands on the item's baseline; a paragraph fragment's is placed by its layout.
        const double baseline = item.paragraphPaint ? 0.0 : itemBaseline(item) * cached->scale;
        resource.origin = dom_core::CssPoint{cached->left, cached->top + baseline};
        resource.ready = cached->complete;
        resource.identity = cached->resource.identity;
        resource.entry = cached;
        return resource;
    }

    void pruneTextureCaches() override { text_.pruneTextureCaches(); }

    void releaseTextures() noexcept override { text_.textures().clear(); }

private:
    // The baseline the page's layout gave the item, or for an item the host built, its line box's.
    double itemBaseline(const dom_core::DisplayItem& item) {
        if (!std::isnan(item.textBaseline)) {
            return item.textBaseline;
        }
        const dom_core::TextMetrics m = text_.measureText(item.text, item.textStyle);
        return (m.ascent + m.lineHeight - m.descent) * 0.5;
    }

    CompositorText& text_;
};

} // namespace

std::shared_ptr<CompositorTextTextures> makeCompositorTextTextures(CompositorText& text) {
    return std::make_shared<TextTextureLookup>(text);
}

} // namespace tovarin::dom_compositor::detail
