// Text providers over the UI library's text engine, as the DOM compositor's text provider
// answers the DOM core: run measures, normal line heights and paragraph layouts, for the text
// tests and the text layout benchmark.
#pragma once

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "ui_web/ui_web.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tovarin::dom_core::test {

struct TextContextDeleter {
    void operator()(UiTextContext* context) const { ui_text_context_free(context); }
};

// The least text-measure provider over the UI library: the style's fields as the C record.
inline TextMeasureProvider engineMeasure(std::shared_ptr<UiTextContext> context) {
    return [context](std::string_view text, const TextRunStyle& style) {
        UiTextRunStyle run{};
        run.font_size = style.fontSize;
        run.font_weight = style.fontWeight;
        run.line_height = style.lineHeight;
        run.letter_spacing = style.letterSpacing;
        run.font_style = static_cast<std::uint32_t>(style.fontStyle);
        run.font_stretch = style.fontStretch;
        run.oblique_angle = style.obliqueAngle;
        run.optical_size = style.opticalSize;
        run.family = style.fontFamily.data();
        run.family_len = style.fontFamily.size();
        UiTextMetrics metrics{};
        if (ui_text_measure(context.get(), text.data(), text.size(), &run, &metrics) != 0) {
            throw std::runtime_error("text engine refused the run");
        }
        return TextMetrics{metrics.width,      metrics.ascent,    metrics.descent,
                           metrics.line_height, metrics.em_ascent, metrics.em_descent};
    };
}

inline NormalLineHeightProvider engineNormalLineHeight(std::shared_ptr<UiTextContext> context) {
    return [context](const TextRunStyle& style) {
        UiTextRunStyle run{};
        run.font_size = style.fontSize;
        run.font_weight = style.fontWeight;
        run.line_height = style.fontSize;
        run.font_style = static_cast<std::uint32_t>(style.fontStyle);
        run.line_height_normal = 1;
        run.font_stretch = style.fontStretch;
        run.oblique_angle = style.obliqueAngle;
        run.optical_size = style.opticalSize;
        run.family = style.fontFamily.data();
        run.family_len = style.fontFamily.size();
        double height = 0;
        if (ui_text_normal_line_height(context.get(), &run, &height) != 0) {
            throw std::runtime_error("text engine refused the style");
        }
        return height;
    };
}

// The paragraph provider over the text engine, as the compositor's text provider answers it.
inline ParagraphLayoutProvider engineParagraphs(std::shared_ptr<UiTextContext> context) {
    return [context](const ParagraphRequest& request) {
        std::vector<UiTextParagraphStyle> runs;
        for (const ParagraphRun& run : request.runs) {
            UiTextRunStyle style{};
            style.font_size = run.fontSize;
            style.font_weight = run.fontWeight;
            style.line_height = run.lineHeight;
            style.letter_spacing = run.letterSpacing;
            style.font_style = static_cast<std::uint32_t>(run.fontStyle);
            style.line_height_normal = run.lineHeightNormal ? 1 : 0;
            style.font_stretch = run.fontStretch;
            style.oblique_angle = run.obliqueAngle;
            style.optical_size = run.opticalSize > 0.0 ? run.opticalSize : run.fontSize;
            style.family = run.fontFamily.data();
            style.family_len = run.fontFamily.size();
            runs.push_back(UiTextParagraphStyle{run.start, run.end, run.id, style});
        }
        std::vector<UiTextParagraphBox> boxes;
        for (const ParagraphInlineBox& box : request.boxes) {
            boxes.push_back(UiTextParagraphBox{box.index, box.id, box.width, box.height, box.baseline,
                                               static_cast<std::uint32_t>(box.edge)});
        }
        const std::uint32_t wrap = !request.wrap ? 0 : request.preserveSpaces ? 2 : 1;
        UiTextParagraphMetrics summary{};
        const auto call = [&](UiTextParagraphFragment* out, std::size_t capacity) {
            return ui_text_paragraph_layout(context.get(), request.text.data(), request.text.size(), runs.data(),
                                            runs.size(), boxes.data(), boxes.size(), request.width, request.widthKind,
                                            wrap, request.align, &summary, out, capacity);
        };
        const std::int64_t count = call(nullptr, 0);
        if (count < 0) {
            throw std::runtime_error("paragraph layout refused");
        }
        std::vector<UiTextParagraphFragment> fragments(static_cast<std::size_t>(count));
        if (count > 0 && call(fragments.data(), fragments.size()) != count) {
            throw std::runtime_error("paragraph layout changed");
        }
        ParagraphLayout layout{summary.width, summary.height, summary.min_content, summary.max_content, {}};
        for (const UiTextParagraphFragment& f : fragments) {
            layout.fragments.push_back(ParagraphLayoutFragment{f.id, f.start, f.end, f.x, f.y, f.width, f.height,
                                                               f.baseline, f.line, static_cast<std::int32_t>(f.kind)});
        }
        return layout;
    };
}

} // namespace tovarin::dom_core::test
