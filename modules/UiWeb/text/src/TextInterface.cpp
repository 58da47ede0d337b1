// The text engine's C entry points. Every argument is checked before any engine state is touched.
#include "ui_web/text/TextContext.h"
#include "ui_web/text/TextEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// The records are shared with callers that fill them field by field; keep their layout fixed.
static_assert(offsetof(UiTextRunStyle, family) == 64 && sizeof(UiTextRunStyle) == 80);
// From here down only total sizes are asserted: swapping two fields of equal size still compiles,
// yet breaks callers that fill or read the record.
static_assert(sizeof(UiTextMetrics) == 48);
static_assert(sizeof(UiTextParagraphStyle) == 128);
static_assert(sizeof(UiTextParagraphBox) == 48);
static_assert(sizeof(UiTextParagraphFragment) == 72);
static_assert(sizeof(UiTextParagraphMetrics) == 40);

using ui_web::text::FontStore;
using ui_web::text::TextEngine;

UiTextContext::~UiTextContext() {
    ui_glyph_raster_destroy(glyphs);
    engine.reset(); // detaches its hooks from the store first
    // The engine was built on a reference to this store, so the store has to outlive it and goes
    // last.
    fonts.reset();
}

namespace {

UiTextContext* makeContext(std::unique_ptr<FontStore> fonts) {
    // The store moves into the context before the engine exists, because the engine takes a
    // reference to it; after the move the parameter is null, hence `*context->fonts` below.
    auto* context = new UiTextContext{std::move(fonts), nullptr, nullptr, 0};
    context->engine = std::make_unique<TextEngine>(*context->fonts);
    return context;
}

} // namespace

extern "C" {

UiTextContext* ui_text_context_new(void) {
    return makeContext(FontStore::withSystemFonts());
}

UiTextContext* ui_text_context_new_bundled_only(void) {
    return makeContext(FontStore::bundledOnly());
}

void ui_text_context_free(UiTextContext* context) {
    // Deleting null does nothing, so a null context is accepted here.
    delete context;
}

uint64_t ui_text_context_generation(UiTextContext* context) {
    if (!context)
        return 0;
    return context->fonts->contextGeneration();
}

int64_t ui_text_measure(UiTextContext* context, const char* text, size_t text_len,
                        const UiTextRunStyle* style, UiTextMetrics* metrics) {
    // The null tests short-circuit ahead of `valid_style`, which dereferences `style`. Each -1
    // return leaves `metrics` unwritten.
    if (!context || !style || !metrics || !ui_web::text::valid_style(*style))
        return -1;
    auto body = ui_web::text::utf8_view(text, text_len);
    auto family = ui_web::text::utf8_view(style->family, style->family_len);
    if (!body || !family)
        return -1;
    *metrics = context->engine->measure(*body, *style, *family);
    return 0;
}

int64_t ui_text_normal_line_height(UiTextContext* context, const UiTextRunStyle* style, double* height) {
    if (!context || !style || !height || !ui_web::text::valid_style(*style))
        return -1;
    auto family = ui_web::text::utf8_view(style->family, style->family_len);
    if (!family)
        return -1;
    *height = context->engine->normal_line_height(*style, *family);
    return 0;
}

// Returns the paragraph's fragment count, or -1 on failure. Zero is therefore a success, and
// `metrics` is filled whenever the result is not -1.
int64_t ui_text_paragraph_layout(UiTextContext* context, const char* text, size_t text_len,
                                 const UiTextParagraphStyle* styles, size_t style_count,
                                 const UiTextParagraphBox* boxes, size_t box_count, double width,
                                 uint32_t width_kind, uint32_t white_space, uint32_t align,
                                 UiTextParagraphMetrics* metrics, UiTextParagraphFragment* fragments,
                                 size_t fragment_capacity) {
    // Declared ahead of the checks, so its lifetime spans rejected calls as well as full layouts.
    ui_web::profile::Scope scope(4);
    if (!context || !metrics)
        return -1;
    auto input = ui_web::text::ParagraphInput::make(text, text_len, styles, style_count, boxes, box_count, width,
                                                    width_kind, white_space, align);
    if (!input)
        return -1;
    auto layout = context->engine->paragraph_layout(*input);
    if (!layout)
        return -1; // more styles than the layout engine indexes: the caller's fallback runs
    *metrics = layout->metrics;
    size_t count = layout->fragments.size();
    // All or nothing: with 5 fragments and a capacity of 3 none is copied, but 5 is still
    // returned, so the caller can retry with enough room. Null `fragments` just asks for the count
    // and metrics.
    if (fragments && fragment_capacity >= count)
        for (size_t i = 0; i < count; ++i)
            fragments[i] = layout->fragments[i].record;
    return int64_t(count);
}

// Takes no context, so the hooks are not tied to one. `begin` receives the scope number, such as
// the 4 used by paragraph layout, and both pointers are passed on unchecked.
void ui_web_set_profiler(void* (*begin)(uint32_t scope), void (*end)(void* token)) {
    ui_web::profile::setHooks({begin, end});
}

} // extern "C"
