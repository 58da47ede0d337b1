// The record behind a UiTextContext handle. The text engine grows it; the font half lives here.
#pragma once

#include "ui_web/text/FontStore.h"
#include "ui_web/ui_web.h"

#include <memory>

struct UiTextContext {
    std::unique_ptr<ui_web::text::FontStore> fonts;
};
