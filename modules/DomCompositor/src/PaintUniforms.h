#pragma once

// The GPU-side records of the paint module (one 256-byte uniform per draw and the storage tables),
// and the per-item filling of a paint uniform.

#include "tovarin/dom_core/DisplayList.h"

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

namespace tovarin::dom_compositor::detail {

using Vec4 = std::array<float, 4>;

struct PaintUniform {
    Vec4 viewportKindOpacity{};
    Vec4 rect{};
    Vec4 clip{};
    Vec4 radii{};
    Vec4 color0{};
    Vec4 color1{};
    Vec4 color2{};
    Vec4 color3{};
    Vec4 paint{};
    Vec4 texturePaint{};
    Vec4 stops{};
    Vec4 sourceRect{};
    Vec4 roundedClip{};
    Vec4 device{};
    Vec4 layer{};
    Vec4 borderWidths{};
};
static_assert(sizeof(PaintUniform) == 256 && std::is_trivially_copyable_v<PaintUniform>);

struct RoundedClipNode {
    Vec4 bounds{};
    Vec4 radii{};
    Vec4 radiiY{};
    std::array<std::uint32_t, 4> parentAndPadding{};
};
static_assert(sizeof(RoundedClipNode) == 64);

struct TransformNodeRecord {
    Vec4 forward0{};
    Vec4 forward1{};
    Vec4 inverse0{};
    Vec4 inverse1{};
};
static_assert(sizeof(TransformNodeRecord) == 64);

struct EffectState {
    Vec4 opacity{};
    Vec4 surface{};
};
static_assert(sizeof(EffectState) == 32);

struct MaskLayerRecord {
    Vec4 clip{};
    Vec4 radii{};
    Vec4 radiiY{};
    Vec4 tile{};
    Vec4 alphas{};
    Vec4 stops{};
    Vec4 parameters{};
};
static_assert(sizeof(MaskLayerRecord) == 112);

struct MaskRecord {
    std::array<std::uint32_t, 4> header{};
    std::array<std::array<float, 2>, 64> polygon{};
    std::array<MaskLayerRecord, 8> layers{};
};
static_assert(sizeof(MaskRecord) == 1424);

inline constexpr std::uint32_t kUniformSlots = 5184;
inline constexpr std::uint32_t kRoundedClipNodes = 4096;
inline constexpr std::uint32_t kTransformNodes = 4097;
inline constexpr std::uint32_t kEffectStates = 4097;
inline constexpr std::uint32_t kMaskRecords = 256;
inline constexpr std::uint32_t kListItemBudget = 4096;
inline constexpr std::uint32_t kShellItemBudget = 64;
inline constexpr std::uint32_t kDrawRecords = kListItemBudget + kShellItemBudget;

// Throws std::runtime_error "DOM compositor value is outside float range" for NaN, infinities and
// magnitudes beyond the largest finite float.
float narrow(double value);
// Clamps into the float range instead (NaN becomes 0).
float clampToFloat(double value) noexcept;
// The corner radius of a box-shadow caster grown (or shrunk) by `spread`.
double shadowRadius(double radius, double spread, double extent);

// What the item's draw samples, for the uniform's texture fields.
struct TextureFacts {
    bool maskTexture = false;
    std::uint32_t textureWidth = 0;
    std::uint32_t textureHeight = 0;
    double rasterScale = 0.0;
    dom_core::CssPoint rasterOrigin;
};

// Paint kind of an item as the shader reads it.
std::uint32_t paintKind(const dom_core::DisplayItem& item);
// Whether a draw of this uniform may take the plain shape or texture entry, which paints it the same
// way: no rounded corners, clip node, transform, glyph or mask, and for shapes a plain fill.
bool plainPaint(const PaintUniform& uniform, bool textured) noexcept;
// Whether a draw of this uniform may take the common pipelines, whose paint module leaves out what
// this uniform does not use: styled borders, elliptical corners, shadows, gradients, checkmarks,
// glyph runs, masks and blurred text.
bool commonPaint(const PaintUniform& uniform, bool textured) noexcept;
// Whether the clip nodes of a draw of this uniform may cut what it paints (its rect and the ramp of
// its edges), as the paint module's clip walk tests them; true when that cannot be told: a
// transform on the draw or a node, or a node index out of `nodes`. A draw they cannot cut paints the
// same with the walk left out, which the driver compiles for much less.
bool clipNodesMayCut(const PaintUniform& uniform, std::span<const RoundedClipNode> nodes) noexcept;
// Gradients with more stops than a uniform's four are drawn as segments of four stops, each sharing
// its first stop with the one before; every other item is one draw.
std::size_t gradientSegmentCount(const dom_core::DisplayItem& item) noexcept;
// Gives `uniform` the stops and colours of one segment and the progress range that segment draws
// (all progress before the second segment for the first, all after the last one's first stop for
// the last); a repeating gradient wraps over the whole table. Throws what narrow throws.
void applyGradientSegment(const dom_core::DisplayItem& item, std::size_t segment, PaintUniform& uniform);
// Throws what narrow throws.
PaintUniform paintUniform(const dom_core::DisplayItem& item, const dom_core::DisplayList& list,
                          const TextureFacts& texture = {});

} // namespace tovarin::dom_compositor::detail
