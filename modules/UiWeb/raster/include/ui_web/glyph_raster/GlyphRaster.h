#pragma once
// The image of one glyph at one pixel size: COLR colour paints first, then colour bitmaps (sbix,
// CBLC/CBDT), then the outline as an 8-bit anti-aliased coverage mask. Every text raster goes
// through here; all sizes stay under one 64 MiB ceiling shared with the caller's raster.

#include "ui_web/colr_raster/ColrRaster.h"
#include "ui_web/ui_web.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

struct UiGlyphRasterContext;
#include <variant>
#include <vector>

namespace ui_web::glyph_raster {

inline constexpr std::uint64_t kRasterCeiling = 67108864; // bytes

struct GlyphRasterRequest {
    std::span<const std::uint8_t> fontData;
    std::span<const std::int16_t> coordinates;
    std::uint32_t faceIndex = 0;
    float offsetX = 0;
    float offsetY = 0;
    std::uint64_t bytesAlreadyUsed = 0;
    float size = 0;
    std::array<std::uint8_t, 4> textColour{0, 0, 0, 255};
    std::optional<float> skew;
    bool embolden = false;
    std::uint16_t glyphId = 0;
};

enum class GlyphContent : std::uint8_t { Mask = 0, SubpixelMask = 1, Colour = 2 };

struct GlyphImage {
    std::vector<std::uint8_t> pixels;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    GlyphContent content = GlyphContent::Mask;
    bool usesTextColour = false;
};

struct NoImage {};
struct Failed {};
using GlyphResult = std::variant<GlyphImage, NoImage, Failed>;

// A face opened once per run: the parsed face with the run's coordinates, and whether COLR can
// paint its glyphs.
class PreparedFace {
public:
    PreparedFace(const std::uint8_t* data, std::size_t length, std::uint32_t faceIndex,
                 std::span<const std::int16_t> coordinates);
    ~PreparedFace();
    PreparedFace(const PreparedFace&) = delete;
    PreparedFace& operator=(const PreparedFace&) = delete;

    [[nodiscard]] bool parsed() const { return face_ != nullptr; }
    [[nodiscard]] bool hasColrTable() const { return hasColr_; }
    [[nodiscard]] bool hasColourBitmaps() const { return hasBitmaps_; }
    [[nodiscard]] FT_FaceRec_* face() const { return face_; }
    [[nodiscard]] std::span<const std::int16_t> coordinates() const { return coordinates_; }
    // A table of the face (empty when absent), read once per prepared face.
    std::span<const std::uint8_t> table(std::uint32_t tag);

private:
    std::vector<std::int16_t> coordinates_;
    std::map<std::uint32_t, std::vector<std::uint8_t>> tables_;
    void* library_ = nullptr;
    FT_FaceRec_* face_ = nullptr;
    bool hasColr_ = false;
    bool hasBitmaps_ = false;
};

GlyphResult rasterizeGlyphPrepared(colr_raster::ColrRasterizer& colour, PreparedFace& face,
                                   const GlyphRasterRequest& request);

bool faceHasColorSource(const std::uint8_t* data, std::size_t length, std::uint32_t faceIndex);

// Premultiplies whole RGBA groups in place; a trailing partial group stays as it is.
void premultiply(std::uint8_t* bytes, std::size_t length);

// ---- Colour bitmaps ----

enum class ChunkPresence : std::uint8_t { No, Yes, Malformed };

GlyphResult rasterizeWithScaler(colr_raster::ColrRasterizer& colour, PreparedFace& face,
                                const GlyphRasterRequest& request);
// The colour bitmap strike a glyph is drawn from at a pixel size: the first holding it whose ppem
// reaches the size, else the last holding it; none when no strike has the glyph.
std::optional<std::size_t> chooseBitmapStrike(PreparedFace& face, std::uint16_t glyph, float size);
std::optional<std::span<const std::uint8_t>> sbixGlyph(std::span<const std::uint8_t> table, std::uint32_t strikeOffset,
                                                       std::uint16_t glyph, unsigned depth);
ChunkPresence hasExifChunk(std::span<const std::uint8_t> png);
bool validateChunks(std::span<const std::uint8_t> png, std::uint64_t largestInflated, std::uint64_t largestCompressed,
                    bool& trnsSeen);
// The PNG without its eXIf chunks: none when malformed; an empty vector with `unchanged` set when it has none.
std::optional<std::vector<std::uint8_t>> withoutExif(std::span<const std::uint8_t> png, bool& unchanged);

// ---- Ink bounds of a run of positioned glyphs ----

struct InkRunGlyph {
    std::uint32_t glyphId = 0;
    float xOffset = 0, yOffset = 0, advance = 0;
};

struct InkRun {
    std::span<const std::uint8_t> fontData;
    std::uint32_t faceIndex = 0;
    float fontSize = 0;
    std::span<const std::int16_t> coordinates;
    bool embolden = false;
    int skewDegrees = 0;
    float penX = 0, baselineY = 0;
    std::span<const InkRunGlyph> glyphs;
};

// x0, x1, y0, y1 in scaled layout pixels (y down); none when the run cannot be measured.
struct InkBox {
    double x0, x1, y0, y1;
};

struct InkBoundsResult {
    InkBox box;
    std::uint64_t chargedBytes = 0;
    bool hasColour = false; // some glyph has a colour source at its size (found on the way)
};

// Outline bounds of plain-outline glyphs (pixels, y up), kept across calls by face, size,
// coordinates, synthesis and glyph; emptied whole when 1024 entries or 256 KiB would be passed.
struct OutlineBounds {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};
class OutlineBoundsCache {
public:
    static constexpr std::size_t kEntries = 1024;
    static constexpr std::uint64_t kBytes = 262144;
    [[nodiscard]] const OutlineBounds* find(const std::string& key) const;
    void keep(std::string key, OutlineBounds bounds, std::size_t coordinateCount);
    void clear();
    [[nodiscard]] std::size_t entries() const { return entries_.size(); }
    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

private:
    struct Entry {
        OutlineBounds bounds;
        std::uint64_t cost = 0;
    };
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t bytes_ = 0;
};

// Colour-paint glyph images the ink bounds drew, by (run ordinal, glyph id), for the render pass
// of the same call to reuse; at most 4 MiB, after which nothing more is offered.
struct InkGlyphMap {
    static constexpr std::uint64_t kBytes = 4194304;
    std::map<std::pair<std::uint32_t, std::uint32_t>, GlyphImage> images;
    std::uint64_t bytes = 0;
    bool refused = false;
};

std::optional<InkBoundsResult> singleRasterInkBounds(colr_raster::ColrRasterizer& colour,
                                                     std::span<const std::span<const InkRun>> lines,
                                                     std::optional<float> requestedSkew, double scale,
                                                     double scaledWidth, OutlineBoundsCache* boundsCache = nullptr,
                                                     InkGlyphMap* glyphMap = nullptr);

// The glyph raster state behind a UiGlyphRasterContext, for the text rasters of the same engine:
// its colour-glyph rasterizer, and the counter every drawn glyph raster raises.
colr_raster::ColrRasterizer& contextColour(UiGlyphRasterContext& context);
void countRender(UiGlyphRasterContext& context);
// Glyph masks in the run pass's outline cache (at most 1024, 4 MiB, emptied whole when full).
std::size_t outlineCacheEntries(const UiGlyphRasterContext& context);
const OutlineBoundsCache& outlineBoundsCache(const UiGlyphRasterContext& context);
// Drops the raster kept for the next identical call (a caller that keeps rasters itself).
void forgetLastRaster(UiGlyphRasterContext& context);

// The two steps of a glyph run raster, for callers that time them apart: the ink bounds with the
// raster's geometry (nothing drawn; none when the runs cannot be measured or the raster passes the
// ceiling), then the glyphs drawn into that geometry.
struct GlyphRunGeometry {
    double left = 0, shift = 0, top = 0, baseline = 0;
    std::uint32_t width = 1, height = 1;
    std::uint64_t pixels = 1;
    std::uint64_t chargedBytes = 0;
    InkGlyphMap colourImages; // drawn while measuring; the render pass takes them from here
    bool hasColour = false;   // whether the layout has colour glyphs, known before anything is drawn
};
// Whether any glyph of the runs has a colour source at its pixel size (a COLR paint, or a colour
// bitmap strike holding it): the raster then carries a colour plane.
bool layoutHasColour(const UiRasterGlyphRun* runs, std::size_t run_count, double scale);
// False when the raster's bytes, with the colour plane the geometry needs, would pass 64 MiB.
bool planGlyphRunPlanes(const GlyphRunGeometry& geometry);
bool validGlyphRunsCall(const UiGlyphRasterContext* context, const UiRasterGlyphRun* runs, std::size_t run_count,
                        double scale, std::initializer_list<double> metrics);
std::optional<GlyphRunGeometry> measureGlyphRuns(UiGlyphRasterContext& context, const UiRasterGlyphRun* runs,
                                                 std::size_t run_count, double scale, double advance_width,
                                                 double ascent, double descent, double line_height,
                                                 double first_baseline, std::optional<float> requestedSkew);
// Fills the record (uses text colour and ready included) and the planes: mask, then the colour
// plane when the geometry has colour.
void renderGlyphRuns(UiGlyphRasterContext& context, const UiRasterGlyphRun* runs, std::size_t run_count,
                     const GlyphRunGeometry& geometry, std::uint32_t text_colour, double scale,
                     std::optional<float> requestedSkew, UiTextRaster& record, std::vector<std::uint8_t>& bytes);

// Normalised 2.14 variation coordinates of a face for design-axis values (tag, value); empty for
// a face without variation axes or when nothing differs from the defaults.
struct AxisValue {
    std::uint32_t tag = 0;
    float value = 0;
};
std::vector<std::int16_t> normalizedCoordinates(std::span<const std::uint8_t> fontData, std::uint32_t faceIndex,
                                                std::span<const AxisValue> values);

} // namespace ui_web::glyph_raster
