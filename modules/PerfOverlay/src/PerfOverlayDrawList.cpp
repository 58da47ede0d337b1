/*
 * Turns rectangles, borders and text into GlyphInstance entries for one shader and wraps tooltip
 * text into lines. Boxes and glyphs land in the same entries vector in call order, and pushing
 * stops at kMaxGlyphInstances. The glyph table, atlas size and solid texel must be filled in
 * before anything is pushed, because their values are copied into the entries at that moment.
 * Measuring and drawing read the same advances, so a layout can be sized before it is drawn.
 */
#include "PerfOverlayDrawList.h"

#include <cmath>
#include <string>

namespace tovarin::perf_overlay {

namespace {

// Red sits in the top byte and alpha in the lowest: 0xFF6B6BFF gives 1.0, 0.42, 0.42, 1.0.
void unpack(unsigned int rgba, float out[4]) {
    out[0] = float((rgba >> 24) & 0xFFu) / 255.0f;
    out[1] = float((rgba >> 16) & 0xFFu) / 255.0f;
    out[2] = float((rgba >> 8) & 0xFFu) / 255.0f;
    out[3] = float(rgba & 0xFFu) / 255.0f;
}

bool isGlyph(unsigned char c) { return c >= kFirstGlyph && c <= kLastGlyph; }

} // namespace

// Rounding lets nearby scales share a key: 1.02 gives 12.24 and 16.32, which round to the same 12
// and 16 as scale 1.0. Zero, negative and NaN scales get the default key.
PerfOverlayRenderScaleKey perfOverlayRenderScaleKey(double scale) {
    if (!(scale > 0.0)) {
        return {};
    }
    // std::round rounds halves away from zero.
    return {std::round(12.0 * scale), std::round(16.0 * scale)};
}

bool perfOverlayScaleInvalidatesLayout(bool atlasChanged, double scale, double lastScale) {
    // Exact comparison on purpose of layout: going from 1.0 to 1.02 keeps the key but still
    // invalidates. A NaN on either side also invalidates.
    return atlasChanged || !(scale == lastScale);
}

void DrawList::pushRect(double x, double y, double width, double height, unsigned int rgba) {
    // The negated comparisons also reject NaN sizes, which a plain width <= 0.0 would let through.
    if (!(width > 0.0) || !(height > 0.0) || (rgba & 0xFFu) == 0 || entries.size() >= kMaxGlyphInstances) {
        return;
    }
    GlyphInstance& g = entries.emplace_back();
    g.rect[0] = float(x);
    g.rect[1] = float(y);
    g.rect[2] = float(width);
    g.rect[3] = float(height);
    // With a zero extent the whole rectangle reads the single atlas point solidU, solidV.
    g.uv[0] = solidU;
    g.uv[1] = solidV;
    g.uv[2] = 0.0f;
    g.uv[3] = 0.0f;
    unpack(rgba, g.color);
}

void DrawList::pushBorder(double x, double y, double width, double height, unsigned int rgba, double thickness) {
    if (!(thickness > 0.0)) {
        return;
    }
    pushRect(x, y, width, thickness, rgba);
    pushRect(x, y + height - thickness, width, thickness, rgba);
    pushRect(x, y, thickness, height, rgba);
    pushRect(x + width - thickness, y, thickness, height, rgba);
}

double DrawList::drawText(double x, double y, std::string_view text, unsigned int rgba) {
    float color[4];
    unpack(rgba, color);
    const double zeroAdvance = glyphs['0' - kFirstGlyph].advance;
    double pen = x;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isGlyph(c)) {
            // Spaces and bytes outside the table take the width of a zero, so a three-byte UTF-8
            // character moves the pen by three zeros.
            pen += zeroAdvance;
            continue;
        }
        const AtlasGlyph& glyph = glyphs[c - kFirstGlyph];
        if (entries.size() < kMaxGlyphInstances) {
            GlyphInstance& g = entries.emplace_back();
            // Only the drawn position is rounded; pen keeps its fraction, so rounding errors don't
            // add up along the text.
            g.rect[0] = float(std::round(pen) + glyph.xOffset);
            g.rect[1] = float(std::round(y) - 1.0);
            g.rect[2] = float(glyph.width);
            g.rect[3] = float(glyph.height);
            g.uv[0] = float(double(glyph.atlasX) / atlasWidth);
            g.uv[1] = float(double(glyph.atlasY) / atlasHeight);
            g.uv[2] = float(double(glyph.width) / atlasWidth);
            g.uv[3] = float(double(glyph.height) / atlasHeight);
            for (int i = 0; i < 4; ++i) {
                g.color[i] = color[i];
            }
        }
        pen += glyph.advance;
    }
    return pen - x;
}

std::vector<std::string> wrapTooltipBody(std::string_view body) {
    std::vector<std::string> lines;
    std::string line;
    std::string word;
    const auto endWord = [&] {
        if (word.empty()) {
            return;
        }
        if (line.empty()) {
            // The 1 is the joining space: a 36-byte line takes a 5-byte word (42) but not a 6-byte
            // one (43).
            line = word;
        } else if (line.size() + 1 + word.size() > kTooltipWrapBytes) {
            lines.push_back(line);
            line = word;
        } else {
            line += ' ';
            line += word;
        }
        word.clear();
    };
    for (const char c : body) {
        if (c == ' ') {
            endWord();
        } else if (c == '\n') {
            endWord();
            // Pushed even when empty, which keeps blank lines; a single trailing line feed adds no
            // extra line.
            lines.push_back(line);
            line.clear();
        } else {
            word += c;
        }
    }
    endWord();
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

double DrawList::textWidth(std::string_view text) const {
    const double zeroAdvance = glyphs['0' - kFirstGlyph].advance;
    double width = 0.0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        width += isGlyph(c) ? glyphs[c - kFirstGlyph].advance : zeroAdvance;
    }
    return width;
}

} // namespace tovarin::perf_overlay
