// Text providers over the UI library's text engine, as the DOM compositor's text provider
// answers the DOM core: run measures, normal line heights, paragraph layouts and canvas text
// (measures and composite rasters), for the text and canvas tests and the text layout benchmark.
#pragma once

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/ParagraphsAhead.h"
#include "ui_web/ui_web.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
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

// One paragraph laid out by the text engine, as the compositor's text provider answers it.
inline ParagraphLayout engineParagraph(UiTextContext* context, const ParagraphRequest& request) {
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
        runs.push_back(UiTextParagraphStyle{run.start, run.end, run.id, style, run.tabSizeKind,
                                            run.tabSize, run.wordSpacing});
    }
    std::vector<UiTextParagraphBox> boxes;
    for (const ParagraphInlineBox& box : request.boxes) {
        boxes.push_back(UiTextParagraphBox{box.index, box.id, box.width, box.height, box.baseline,
                                           static_cast<std::uint32_t>(box.edge)});
    }
    std::uint32_t wrap = !request.wrap ? 0 : request.preserveSpaces ? 2 : 1;
    if (request.wrap) {
        wrap |= request.wordBreak == 1 ? UI_TEXT_WORD_BREAK_ALL : request.wordBreak == 2 ? UI_TEXT_WORD_KEEP_ALL : 0u;
        wrap |= request.overflowWrap == 1   ? UI_TEXT_OVERFLOW_WRAP_ANYWHERE
                : request.overflowWrap == 2 ? UI_TEXT_OVERFLOW_WRAP_BREAK_WORD
                                            : 0u;
    }
    const std::uint32_t align = request.align | (request.direction == 1   ? UI_TEXT_DIRECTION_LTR
                                                 : request.direction == 2 ? UI_TEXT_DIRECTION_RTL
                                                                          : 0u);
    UiTextParagraphMetrics summary{};
    const auto call = [&](UiTextParagraphFragment* out, std::size_t capacity) {
        return ui_text_paragraph_layout(context, request.text.data(), request.text.size(), runs.data(), runs.size(),
                                        boxes.data(), boxes.size(), request.width, request.widthKind, wrap, align,
                                        &summary, out, capacity);
    };
    // Room for a few lines' fragments: most paragraphs answer in the one call.
    std::vector<UiTextParagraphFragment> fragments(8);
    const std::int64_t count = call(fragments.data(), fragments.size());
    if (count < 0) {
        throw std::runtime_error("paragraph layout refused");
    }
    if (static_cast<std::size_t>(count) > fragments.size()) {
        fragments.resize(static_cast<std::size_t>(count));
        if (call(fragments.data(), fragments.size()) != count) {
            throw std::runtime_error("paragraph layout changed");
        }
    }
    fragments.resize(static_cast<std::size_t>(count));
    ParagraphLayout layout{summary.width, summary.height, summary.min_content, summary.max_content, {}};
    for (const UiTextParagraphFragment& f : fragments) {
        layout.fragments.push_back(ParagraphLayoutFragment{f.id, f.start, f.end, f.x, f.y, f.width, f.height,
                                                           f.baseline, f.line, static_cast<std::int32_t>(f.kind)});
    }
    return layout;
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
        return ahead->sizes(batch, record, width, widthKind, ui_text_context_generation(context.get()),
                            [&context](const ParagraphRequest& request) { return engineParagraph(context.get(), request); });
    };
}

// The run raster provider over the library, as the compositor's text answers it: the run's
// coverage (and colour plane) at one device pixel per layout pixel, its origin the pen position.
inline TextRasterProvider engineTextRaster(std::shared_ptr<UiTextContext> context) {
    return [context](std::string_view text, const TextRunStyle& style, unsigned int colour) {
        UiTextRunStyle run{};
        run.font_size = style.fontSize;
        run.font_weight = style.fontWeight;
        run.line_height = style.lineHeight;
        run.letter_spacing = style.letterSpacing;
        run.font_style = static_cast<std::uint32_t>(style.fontStyle);
        run.line_height_normal = style.lineHeightNormal ? 1 : 0;
        run.font_stretch = style.fontStretch;
        run.oblique_angle = style.obliqueAngle;
        run.optical_size = style.opticalSize > 0.0 ? style.opticalSize : style.fontSize;
        run.family = style.fontFamily.data();
        run.family_len = style.fontFamily.size();
        TextRaster result;
        result.metrics = engineMeasure(context)(text, style);
        if (text.empty()) {
            return result;
        }
        UiTextRaster sized{};
        const intptr_t bytes = ui_text_rasterize(context.get(), text.data(), text.size(), &run, colour, &sized, nullptr, 0);
        if (bytes <= 0) {
            return result;
        }
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes));
        UiTextRaster used = sized;
        if (ui_text_rasterize(context.get(), text.data(), text.size(), &run, colour, &used, buffer.data(), buffer.size()) !=
            bytes) {
            throw std::runtime_error("text engine refused the raster");
        }
        const std::size_t plane = std::size_t(used.width) * used.height;
        if (used.has_colour == 1) {
            result.color.assign(buffer.begin() + std::ptrdiff_t(plane), buffer.end());
        }
        buffer.resize(plane);
        result.coverage = std::move(buffer);
        result.width = used.width;
        result.height = used.height;
        result.originX = -used.left;
        result.originY = used.baseline;
        return result;
    };
}

// The canvas text provider over the library's composite raster (the compositor takes the pieces
// instead; the pixels are the same).
inline CanvasTextRasterProvider engineCanvasText(std::shared_ptr<UiTextContext> context) {
    return [context](const CanvasTextRasterRequest& request) {
        UiCanvasTextRequest r{};
        r.style.font_size = request.style.fontSize;
        r.style.font_weight = request.style.fontWeight;
        r.style.line_height = request.style.lineHeight;
        r.style.letter_spacing = request.style.letterSpacing;
        r.style.font_style = static_cast<std::uint32_t>(request.style.fontStyle);
        r.style.font_stretch = request.style.fontStretch;
        r.style.oblique_angle = request.style.obliqueAngle;
        r.style.optical_size = request.style.opticalSize > 0.0 ? request.style.opticalSize : request.style.fontSize;
        r.style.family = request.style.fontFamily.data();
        r.style.family_len = request.style.fontFamily.size();
        r.a = request.a, r.b = request.b, r.c = request.c, r.d = request.d, r.e = request.e, r.f = request.f;
        r.x = request.x;
        r.y = request.y;
        r.max_width = request.maxWidth;
        r.line_width = request.lineWidth;
        r.miter_limit = request.miterLimit;
        r.clip_x0 = r.clip_y0 = -1.0e7;
        r.clip_x1 = r.clip_y1 = 1.0e7;
        if (request.shadow[2] > request.shadow[0] && request.shadow[3] > request.shadow[1]) {
            r.clip_x0 = request.shadow[0];
            r.clip_y0 = request.shadow[1];
            r.clip_x1 = request.shadow[2];
            r.clip_y1 = request.shadow[3];
        }
        r.mode = request.mode;
        r.text_align = request.align;
        r.text_baseline = request.baseline;
        r.line_join = request.lineJoin;
        r.text_colour = request.color;
        r.dash_offset = request.dashOffset;
        r.dashes = request.dashes.data();
        r.dash_count = request.dashes.size();
        r.line_cap = request.lineCap;
        r.word_spacing = request.wordSpacing;
        r.direction = request.direction;
        r.shader_paint = request.shaderPaint ? 1 : 0;
        r.shader_colour = request.shaderColor;
        r.font_kerning = request.kerning;
        // One call into a kept buffer, as the compositor's rasterizer asks; a larger answer takes a second.
        thread_local std::vector<std::uint8_t> bytes(262144);
        UiCanvasTextRaster record{};
        const std::size_t size = ui_canvas_text_rasterize(context.get(), request.text.data(), request.text.size(), &r,
                                                          &record, bytes.data(), bytes.size());
        if (size == std::size_t(-1)) {
            return CanvasTextRasterResult{};
        }
        if (size > bytes.size()) {
            bytes.resize(size);
            if (ui_canvas_text_rasterize(context.get(), request.text.data(), request.text.size(), &r, &record,
                                         bytes.data(), bytes.size()) != size) {
                return CanvasTextRasterResult{};
            }
        }
        CanvasTextRasterResult result;
        const std::size_t plane = std::size_t(record.raster_width) * record.raster_height;
        if (plane > 0 && size >= plane * (record.has_colour ? 5 : 1)) {
            result.run.coverage.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(plane));
            if (record.has_colour) {
                result.run.color.assign(bytes.begin() + std::ptrdiff_t(plane), bytes.begin() + std::ptrdiff_t(plane * 5));
            }
            result.run.width = record.raster_width;
            result.run.height = record.raster_height;
        }
        result.run.metrics = TextMetrics{record.width,       record.ascent,    record.descent,
                                         record.line_height, record.em_ascent, record.em_descent};
        result.ink = {record.ink_left, record.ink_top, record.ink_right, record.ink_bottom};
        result.originX = record.left;
        result.originY = record.top;
        result.available = true;
        return result;
    };
}

} // namespace tovarin::dom_core::test
