#pragma once
// Colour glyphs of COLR fonts (layer lists and paint graphs, CPAL palette 0) drawn on the CPU into
// premultiplied RGBA8. Used by the glyph raster on the text engine's thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

struct FT_FaceRec_;

namespace ui_web::colr_raster {

enum class ColrRasterErrorKind : std::uint8_t {
    GlyphNotFound,
    Cycle,
    Depth,
    InvalidRequest,
    MissingTable,
    MissingOutline,
    OutlineFailed,
    PaletteIndexOutOfRange,
    Malformed,
    OverBudget,
};

struct ColrRasterError {
    ColrRasterErrorKind kind = ColrRasterErrorKind::Malformed;
    std::uint32_t value = 0; // glyph id or palette index where the kind carries one
    friend bool operator==(const ColrRasterError&, const ColrRasterError&) = default;
};

struct ColrImage {
    std::vector<std::uint8_t> pixels; // premultiplied RGBA8, rows top first
    std::int32_t left = 0;
    std::int32_t top = 0; // up is positive
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool usesForeground = false;
    bool clipped = false;
};

struct ColrNone {};
using ColrResult = std::variant<ColrRasterError, ColrNone, ColrImage>;

struct ColrFontRef {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::uint32_t faceIndex = 0;
};

struct ColrRasterRequest {
    std::span<const std::int16_t> coordinates;
    float offsetX = 0;
    float offsetY = 0;
    std::size_t pixelBudget = 0;
    std::size_t depthLimit = 0;
    std::size_t operationLimit = 0;
    ColrFontRef font;
    std::uint32_t glyphId = 0;
    float size = 0;
    std::array<std::uint8_t, 4> foreground{0, 0, 0, 255};
    float skew = 0;
};

struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

struct ClipRect {
    double x0, y0, x1, y1;
};

struct FaceCache {
    std::vector<std::array<std::uint8_t, 4>> palette; // RGBA
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    std::uintptr_t generation = 0;
    std::uint64_t serial = 0;
    std::uint32_t faceIndex = 0;
};

using BitmapKey = std::tuple<std::uint64_t, std::size_t, std::uint16_t>;

namespace detail {
enum class Verdict : std::uint8_t { Within, Over, Malformed };

// What the paint-graph preflight keeps per face.
struct PreflightCache {
    std::vector<std::pair<std::uint16_t, std::uint64_t>> bases; // glyph id, absolute paint offset
    std::map<std::pair<std::uint16_t, std::size_t>, Verdict> verdicts;
    std::uint64_t serial = 0;
    std::size_t tableLength = 0;
    std::size_t baseCount = 0;
    std::size_t layerField = 0;
    std::uint16_t version = 0;
    bool unsorted = false;
};
} // namespace detail

// One per text engine; used by one thread at a time.
class ColrRasterizer {
public:
    ColrRasterizer();
    ~ColrRasterizer();
    ColrRasterizer(const ColrRasterizer&) = delete;
    ColrRasterizer& operator=(const ColrRasterizer&) = delete;

    std::shared_ptr<const FaceCache> face(const ColrFontRef& font);
    void setFontGeneration(std::uintptr_t generation);
    void rememberBitmapValidation(const BitmapKey& key, bool valid);
    [[nodiscard]] std::optional<bool> bitmapValidation(const BitmapKey& key) const;
    [[nodiscard]] std::size_t cachedFaceCount() const { return faces_.size(); }
    [[nodiscard]] bool hasPreflightEntry(std::uint64_t serial) const { return preflight_.count(serial) != 0; }
    [[nodiscard]] std::size_t bitmapMemoSize() const { return bitmapMemo_.size(); }

    std::optional<detail::PreflightCache>& preflightEntry(std::uint64_t serial) { return preflight_[serial]; }

private:
    std::vector<std::shared_ptr<FaceCache>> faces_; // least recently used first
    std::uint64_t faceCounter_ = 0;
    std::uintptr_t generation_ = 0;
    std::map<std::uint64_t, std::optional<detail::PreflightCache>> preflight_;
    std::map<BitmapKey, bool> bitmapMemo_;
};

// Draws glyph `request.glyphId` through `transform` (applied after the glyph's own transform); the
// clip rectangle bounds the ink, in the transformed space. `face` is the caller's open FreeType face
// of the same font, or null to open one for this call.
ColrResult rasterizeColrAffine(ColrRasterizer& rasterizer, const ColrRasterRequest& request, FT_FaceRec_* face,
                               const Affine& transform, const std::optional<ClipRect>& clip);

// True when the face's COLR table lists a colour glyph for the id (either version).
bool colrHasGlyph(FT_FaceRec_* face, std::uint32_t glyphId);

} // namespace ui_web::colr_raster
