// Text providers over the UI library's text engine for the text and canvas tests and the text
// layout benchmarks: run measures, normal line heights, paragraph layouts and canvas text, each
// answered by the compositor's own code over a context of the test's.
#pragma once

#include "tovarin/dom_compositor/ContextTextAnswers.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/ParagraphsAhead.h"
#include "ui_web/ui_web.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::dom_core::test {

struct TextContextDeleter {
    void operator()(UiTextContext* context) const { ui_text_context_free(context); }
};

// The text-measure provider over the UI library, as the compositor answers it.
inline TextMeasureProvider engineMeasure(std::shared_ptr<UiTextContext> context) {
    return [context](std::string_view text, const TextRunStyle& style) {
        return dom_compositor::measureTextIn(context.get(), text, style);
    };
}

inline NormalLineHeightProvider engineNormalLineHeight(std::shared_ptr<UiTextContext> context) {
    return [context](const TextRunStyle& style) {
        return dom_compositor::normalLineHeightIn(context.get(), style);
    };
}

// One paragraph laid out by the text engine, as the compositor's text provider answers it.
inline ParagraphLayout engineParagraph(UiTextContext* context, const ParagraphRequest& request) {
    return dom_compositor::layoutParagraphIn(context, request);
}

// The paragraph provider over the text engine, as the compositor's text provider answers it; with
// `ahead`, a paragraph it shaped ahead answers when its lines stand as they were shaped.
inline ParagraphLayoutProvider engineParagraphs(std::shared_ptr<UiTextContext> context,
                                                std::shared_ptr<ParagraphsAhead> ahead = nullptr) {
    return [context, ahead](const ParagraphRequest& request) {
        if (ahead && ahead->holding()) {
            if (std::optional<ParagraphLayout> shaped =
                    ahead->answer(request, ui_text_context_generation(context.get()))) {
                return std::move(*shaped);
            }
        }
        return engineParagraph(context.get(), request);
    };
}

// Paragraphs shaped ahead for `context`'s realm, each thread through a context `makeContext` makes
// as that one is configured.
inline ParagraphPrepareProvider engineParagraphsAhead(std::shared_ptr<UiTextContext> context,
                                                      std::function<UiTextContext*()> makeContext,
                                                      std::shared_ptr<ParagraphsAhead> ahead) {
    return [context, makeContext, ahead](std::shared_ptr<const ParagraphBatch> batch) {
        ahead->prepare(std::move(batch), ui_text_context_generation(context.get()), [makeContext] {
            std::shared_ptr<UiTextContext> own(makeContext(), TextContextDeleter{});
            return ParagraphsAhead::Layouter(
                [own](const ParagraphRequest& request) { return engineParagraph(own.get(), request); });
        });
    };
}

// The sizes the solve takes natively of the paragraphs `ahead` shaped, as the compositor's provider.
inline ParagraphAheadProvider engineParagraphsAheadSizes(std::shared_ptr<UiTextContext> context,
                                                         std::shared_ptr<ParagraphsAhead> ahead) {
    return [context, ahead](const ParagraphBatch& batch, std::size_t record, double width, int widthKind) {
        return ahead->sizes(
            batch, record, width, widthKind, ui_text_context_generation(context.get()),
            [&context](const ParagraphRequest& request) { return engineParagraph(context.get(), request); });
    };
}

// The run raster provider, as the compositor's text answers it.
inline TextRasterProvider engineTextRaster(std::shared_ptr<UiTextContext> context) {
    return [context](std::string_view text, const TextRunStyle& style, unsigned int colour) {
        return dom_compositor::rasterizeTextRunIn(context.get(), text, style, colour);
    };
}

// The canvas text provider over the library's raster pieces, as the compositor answers it.
inline CanvasTextRasterProvider engineCanvasText(std::shared_ptr<UiTextContext> context) {
    return [context](const CanvasTextRasterRequest& request) {
        return dom_compositor::rasterizeCanvasTextIn(context.get(), request);
    };
}

} // namespace tovarin::dom_core::test
