// The glyph raster state of a text context, made on first use and kept on the context's current
// font generation, shared by its run, paragraph and canvas rasters.
#pragma once

#include "ui_web/text/TextContext.h"

namespace ui_web::text {

UiGlyphRasterContext* glyph_state(UiTextContext& context);

} // namespace ui_web::text
