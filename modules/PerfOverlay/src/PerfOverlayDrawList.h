#pragma once

// The overlay's draw list: coloured rectangles and glyphs as instances of one shader, and the
// glyph table the atlas fills. Plain data, no GPU objects, so layouts can be checked without a
// device.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::perf_overlay {

// One rectangle of the instance buffer; the shader reads the same 48 bytes.
struct GlyphInstance {
    float rect[4]; // x, y, width, height in target pixels
    float uv[4];   // atlas u, v of the top-left corner and the extent du, dv
    float color[4];
};
static_assert(sizeof(GlyphInstance) == 48);

// The instance buffer's capacity; entries beyond it are dropped.
inline constexpr std::size_t kMaxGlyphInstances = 8192;

struct AtlasGlyph {
    double advance = 0.0;
    double xOffset = -1.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t atlasX = 0;
    std::uint32_t atlasY = 0;
};

// The 94 printable ASCII characters "!" to "~", indexed by code minus 33.
inline constexpr int kFirstGlyph = 33;
inline constexpr int kLastGlyph = 126;
inline constexpr std::size_t kGlyphCount = kLastGlyph - kFirstGlyph + 1;
using GlyphTable = std::array<AtlasGlyph, kGlyphCount>;

struct PerfOverlayRenderScaleKey {
    double fontSize = 12.0;
    double lineHeight = 16.0;
    friend bool operator==(const PerfOverlayRenderScaleKey&, const PerfOverlayRenderScaleKey&) = default;
};

[[nodiscard]] PerfOverlayRenderScaleKey perfOverlayRenderScaleKey(double scale);
[[nodiscard]] bool perfOverlayScaleInvalidatesLayout(bool atlasChanged, double scale, double lastScale);

struct DrawList {
    std::vector<GlyphInstance> entries;
    GlyphTable glyphs{};
    std::uint32_t atlasWidth = 1;
    std::uint32_t atlasHeight = 1;
    float solidU = 0.0f;
    float solidV = 0.0f;

    void clear() { entries.clear(); }
    void pushRect(double x, double y, double width, double height, unsigned int rgba);
    void pushBorder(double x, double y, double width, double height, unsigned int rgba, double thickness);
    // Returns the advance width, also for glyphs dropped at capacity.
    double drawText(double x, double y, std::string_view text, unsigned int rgba);
    // The width drawText would return, without drawing.
    [[nodiscard]] double textWidth(std::string_view text) const;
};

// A tooltip body's lines: words joined by spaces up to 42 bytes, line feeds kept (also blank
// lines); a longer word stays whole on its own line.
inline constexpr std::size_t kTooltipWrapBytes = 42;
[[nodiscard]] std::vector<std::string> wrapTooltipBody(std::string_view body);

} // namespace tovarin::perf_overlay
