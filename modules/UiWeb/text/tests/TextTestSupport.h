// Contexts and styles for the text engine tests.
#pragma once

#include "ui_web/ui_web.h"

#include <memory>
#include <string>
#include <string_view>

inline std::string textFixture(const std::string& name) {
    return std::string(UI_TEXT_FIXTURES) + "/" + name;
}

struct ContextDeleter {
    void operator()(UiTextContext* c) const { ui_text_context_free(c); }
};
using ContextPtr = std::unique_ptr<UiTextContext, ContextDeleter>;

// A registered-fonts-only context holding the given files.
inline ContextPtr contextWith(std::initializer_list<std::string> files) {
    ContextPtr c(ui_text_context_new_bundled_only());
    for (const auto& f : files)
        ui_text_register_font_file(c.get(), f.data(), f.size());
    return c;
}

inline UiTextRunStyle runStyle(std::string_view family, double size = 16) {
    UiTextRunStyle s{};
    s.font_size = size;
    s.font_weight = 400;
    s.line_height = size * 1.25;
    s.font_stretch = 100;
    s.optical_size = size;
    s.family = family.data();
    s.family_len = family.size();
    return s;
}

inline constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
