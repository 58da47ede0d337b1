// Contexts, paragraphs and the Chromium expectations of the text raster tests.
#pragma once

#include "ui_web/ui_web.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ui_text_raster_test {

// Absolute paths, so a test that uses these needs the fonts installed on the machine it runs on.
inline constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
inline constexpr const char* kLiberationSans =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
inline constexpr const char* kNotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";
inline constexpr const char* kEmojiFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// Holds no state; unique_ptr skips the deleter when it owns nothing, so the free call is not made
// with a null context.
struct ContextDeleter {
    void operator()(UiTextContext* c) const { ui_text_context_free(c); }
};
using ContextPtr = std::unique_ptr<UiTextContext, ContextDeleter>;

// A registered-fonts-only context holding the given files.
inline ContextPtr contextWith(const std::vector<std::string>& files) {
    ContextPtr c(ui_text_context_new_bundled_only());
    for (const auto& f : files)
        ui_text_register_font_file(c.get(), f.data(), f.size());
    return c;
}

// The style borrows the characters of family instead of copying them, so the string passed in must
// outlive the style and every call that reads it.
inline UiTextRunStyle runStyle(const std::string& family, double size) {
    UiTextRunStyle s{};
    s.font_size = size;
    s.font_weight = 400;
    s.line_height = 0;
    s.line_height_normal = 1;
    s.font_stretch = 100;
    s.optical_size = size;
    s.family = family.data();
    s.family_len = family.size();
    return s;
}

struct Span {
    std::string text, family;
    double size = 16;
};

// bytes stays empty when the raster call reports no size, or when its two calls report different
// sizes.
struct Collected {
    UiTextParagraphRaster header{};
    std::vector<std::uint8_t> bytes;
};

// A paragraph of styled spans and its layout arguments.
struct Paragraph {
    // styles points into the family strings held here, so spans must stay unchanged after
    // construction, and a copied Paragraph still points into the one it was copied from.
    std::vector<Span> spans;
    std::string text;
    std::vector<UiTextParagraphStyle> styles;
    std::vector<UiTextParagraphBox> boxes;
    std::vector<UiTextParagraphFragment> fragments;
    double width = 1000;
    std::uint32_t whiteSpace = 1, align = 0;

    // Joins the span texts and gives each span the byte range it takes up. Spans "ab" and "cde"
    // get ranges 0 to 2 and 2 to 5, with numbers 1 and 2.
    explicit Paragraph(std::vector<Span> s) : spans(std::move(s)) {
        for (const auto& span : spans) {
            UiTextParagraphStyle style{text.size(), text.size() + span.text.size(), styles.size() + 1,
                                       runStyle(span.family, span.size)};
            text += span.text;
            styles.push_back(style);
        }
        for (std::size_t i = 0; i < spans.size(); ++i) {
            styles[i].style.family = spans[i].family.data();
            styles[i].style.family_len = spans[i].family.size();
        }
    }

    // The first call passes no buffer and returns the fragment count, the second fills fragments.
    // On zero or a negative result it returns 0 and leaves the fragments of an earlier layout in
    // place.
    std::size_t layout(UiTextContext* c) {
        UiTextParagraphMetrics m{};
        std::int64_t n = ui_text_paragraph_layout(c, text.data(), text.size(), styles.data(), styles.size(),
                                                  boxes.data(), boxes.size(), width, 0, whiteSpace, align, &m,
                                                  nullptr, 0);
        if (n <= 0)
            return 0;
        fragments.assign(std::size_t(n), {});
        ui_text_paragraph_layout(c, text.data(), text.size(), styles.data(), styles.size(), boxes.data(),
                                 boxes.size(), width, 0, whiteSpace, align, &m, fragments.data(), fragments.size());
        return fragments.size();
    }

    // Passes the same text, styles, boxes, width and alignment as layout, so both calls describe
    // the same paragraph.
    std::int64_t raster(UiTextContext* c, std::uint64_t index, std::uint32_t colour, UiTextParagraphRaster* header,
                        std::uint8_t* destination, std::size_t capacity) const {
        return ui_text_paragraph_rasterize(c, text.data(), text.size(), styles.data(), styles.size(), boxes.data(),
                                           boxes.size(), width, 0, whiteSpace, align, index, colour, header,
                                           destination, capacity);
    }

    // Both calls of the size protocol.
    Collected collect(UiTextContext* c, std::uint64_t index, std::uint32_t colour) const {
        Collected out;
        std::int64_t n = raster(c, index, colour, &out.header, nullptr, 0);
        if (n <= 0)
            return out;
        out.bytes.assign(std::size_t(n), 0);
        // A second call that reports another size leaves no usable picture, so the bytes are
        // dropped and the caller sees an empty result.
        if (raster(c, index, colour, &out.header, out.bytes.data(), out.bytes.size()) != n)
            out.bytes.clear();
        return out;
    }
};

// Reads the file anew on each call. UI_RASTER_SOURCE_DIR must be defined by the build, and a
// missing or malformed file makes the parse throw.
inline nlohmann::json expectations() {
    std::ifstream in(std::string(UI_RASTER_SOURCE_DIR) + "/tests/expected/chromium-text-raster.json");
    return nlohmann::json::parse(in);
}

} // namespace ui_text_raster_test
