// The record behind a UiTextContext handle: the font half and the text engine that drives it. The
// text library creates and frees it.
#pragma once

#include "ui_web/text/FontStore.h"
#include "ui_web/ui_web.h"

#include <cstdint>
#include <memory>

namespace ui_web::text {
class TextEngine;
}

struct UiTextContext {
    std::unique_ptr<ui_web::text::FontStore> fonts;
    std::unique_ptr<ui_web::text::TextEngine> engine;
    // The run raster's glyph state, made on first raster and tied to the font generation.
    UiGlyphRasterContext* glyphs = nullptr;
    std::uint64_t glyphGeneration = 0;
    ~UiTextContext();
};
