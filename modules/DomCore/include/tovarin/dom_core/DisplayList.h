#pragma once

// The decoded display list of a document: the items the compositor draws, in paint order, with the
// clip, transform and effect trees they point into by 1-based id (0: none, or the root space for
// transforms). Plain values; the game host and the session chrome also build items of their own.
// Geometry is CSS pixels, colours straight RGBA in [0, 1].

#include "tovarin/dom_core/ParagraphRequest.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace tovarin::dom_core {

class CanvasFrameSet;

struct CssPoint {
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const CssPoint&, const CssPoint&) = default;
};

struct CssRect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    friend bool operator==(const CssRect&, const CssRect&) = default;
};

struct CssColor {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;

    friend bool operator==(const CssColor&, const CssColor&) = default;
};

// Corners top-left, top-right, bottom-right, bottom-left; a vertical -1 is a circular corner.
struct CssRadii {
    std::array<double, 4> horizontal{};
    std::array<double, 4> vertical{-1.0, -1.0, -1.0, -1.0};

    friend bool operator==(const CssRadii&, const CssRadii&) = default;
};

// Maps (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct AffineTransform {
    double a = 1.0;
    double b = 0.0;
    double c = 0.0;
    double d = 1.0;
    double e = 0.0;
    double f = 0.0;

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

struct TextRunStyle {
    double fontSize = 16.0;
    double opticalSize = 0.0;
    double fontWeight = 400.0;
    double lineHeight = 19.2;
    double letterSpacing = 0.0;
    double fontStretch = 100.0; // percent
    std::int32_t fontStyle = 0; // 0 normal, 1 italic, 2 oblique
    double obliqueAngle = 0.0;
    std::uint8_t align = 0; // 0 left, 1 center, 2 right
    std::string fontFamily = "'DejaVu Sans Mono', monospace";
    bool lineHeightNormal = false;

    friend bool operator==(const TextRunStyle&, const TextRunStyle&) = default;
};

struct ParagraphPaint {
    ParagraphRequest request;
    std::uint64_t fragment = 0;
    double scale = 1.0;
    std::string text;
    std::string payload; // the text this paint was decoded from
};

// The wire's kind codes.
enum class DisplayItemKind : std::uint8_t {
    Canvas = 0,
    Solid = 1,
    Border = 2,
    BoxShadow = 3,
    RadialGradient = 4,
    ConicGradient = 5,
    Text = 6,
    Image = 7,
    RasterCanvas = 8,
    BackgroundImage = 9,
    LinearGradient = 10,
    BackdropFilter = 11,
};

inline constexpr std::uint32_t kDisplayItemFlagRepeatX = 2;
inline constexpr std::uint32_t kDisplayItemFlagRepeatY = 4;
inline constexpr std::uint32_t kDisplayItemFlagRepeatingGradient = 8;
inline constexpr std::uint32_t kDisplayItemFlagInsetShadow = 16;
inline constexpr std::uint32_t kDisplayItemFlagTextShadow = 32;
inline constexpr std::uint32_t kDisplayItemFlagParagraph = 64;
inline constexpr std::uint32_t kDisplayItemFlagPerSideBorderColors = 128;
inline constexpr std::uint32_t kDisplayItemFlagBackgroundClipText = 256;
inline constexpr std::uint32_t kDisplayItemFlagCheckmark = 512;
inline constexpr std::uint32_t kDisplayItemFlagTableExtendedGradient = 1024;

// One colour stop of a gradient with more stops than the item's four colour fields hold.
struct GradientStop {
    double position = 0.0;
    CssColor color;
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

inline constexpr std::size_t kGradientStopTableLimit = 256;

// The wire's border style codes (none and hidden sides have no width).
enum class BorderStyle : std::uint8_t { Solid = 0, Dashed, Dotted, Double, Groove, Ridge, Inset, Outset };

struct DisplayItem {
    DisplayItemKind kind = DisplayItemKind::Solid;
    CssRect bounds;
    CssRect clip;
    CssRadii radii;
    std::uint32_t roundedClipNode = 0;
    std::uint32_t transformNode = 0;
    std::uint32_t effectNode = 0;
    CssColor primaryColor;
    CssColor secondaryColor;
    CssColor tertiaryColor;
    CssColor quaternaryColor;
    double opacity = 1.0;
    std::array<double, 4> borderWidths{}; // top, right, bottom, left
    std::array<BorderStyle, 4> borderStyles{}; // of a border item, in the same order
    double blurRadius = 0.0;
    double spreadRadius = 0.0;
    CssPoint shadowOffset;
    CssPoint radialRadii; // of a radial gradient: its ending shape's radii (0: the box's half sides)
    double gradientAngle = 0.0;
    std::array<double, 4> gradientStops{0.0, 1.0, 1.0, 1.0};
    // Every stop of a gradient with more than four (positions in order); empty for four or fewer,
    // which the colour fields and `gradientStops` carry.
    std::vector<GradientStop> gradientStopTable;
    CssRect sourceRect{0.0, 0.0, 1.0, 1.0};
    std::uint32_t flags = 0;
    CssRect textMaskBounds;
    std::optional<std::uint32_t> textMaskTransformNode;
    TextRunStyle textStyle;
    double strokeWidth = 0.0; // text stroke (CSS pixels), 0 for none
    // Of a text item: its baseline below the top of its bounds (CSS pixels). NaN (items the host
    // builds itself) is a line box of the item's style from the top: half the leading above the font.
    double textBaseline = std::numeric_limits<double>::quiet_NaN();
    std::string text;
    std::shared_ptr<const ParagraphPaint> paragraphPaint;
    std::shared_ptr<const image_loader::DecodedImage> image;
    std::uint64_t canvasIdentity = 0;
    std::int32_t zIndex = 0;
    std::uint64_t paintOrder = 0;
};

struct ClipNode {
    CssRect bounds;
    CssRadii radii;
    std::uint32_t parent = 0;
    std::uint32_t transformNode = 0;
    bool rect = false;
};

struct TransformNode {
    std::uint32_t parent = 0;
    std::uint32_t flags = 0;
    AffineTransform local;
};

struct MaskLayer {
    CssRect clip;
    CssRadii radii;
    CssRect tile;
    std::array<double, 4> alphas{};
    std::array<double, 4> stops{};
    double angle = 0.0;
    std::int32_t composite = 0; // 0 add, 1 subtract, 2 intersect, 3 exclude
    std::int32_t repeat = 0;    // bit 0 horizontal, bit 1 vertical
};

struct MaskEffect {
    std::uint32_t transformNode = 0;
    bool hidden = false;
    bool evenodd = false;
    std::vector<CssPoint> polygon;
    std::vector<MaskLayer> layers;
};

struct FilterOperation {
    std::uint8_t kind = 0; // 0 colour matrix, 1 blur, 2 drop shadow
    std::array<double, 20> matrix{};
    double offsetX = 0.0;
    double offsetY = 0.0;
    double radius = 0.0;
    std::array<double, 4> color{};
};

struct FilterEffect {
    std::uint32_t transformNode = 0;
    std::vector<FilterOperation> operations; // 1 to 32
};

inline constexpr std::uint32_t kEffectIsolatesOpacity = 1;
inline constexpr std::uint32_t kEffectIsolatesBackdrop = 2;
inline constexpr std::uint32_t kEffectIsolatesMask = 4;
inline constexpr std::uint32_t kEffectIsolatesFilter = 8;

struct EffectNode {
    std::uint32_t parent = 0;
    double opacity = 1.0;
    std::uint8_t backdropKind = 0; // 0 none, 1 blur
    double backdropBlur = 0.0;
    std::uint32_t flags = 0;
    std::uint32_t outputClipNode = 0;
    std::optional<MaskEffect> mask;
    std::optional<FilterEffect> filter;
};

struct DisplayList {
    std::uint64_t layoutRevision = 0;
    double width = 0.0;
    double height = 0.0;
    double devicePixelRatio = 1.0;
    double rasterScale = 1.0;
    std::uint64_t stringRevision = 0;
    double layoutMilliseconds = 0.0;
    std::uint64_t layoutFlushCount = 0;
    std::uint64_t memoizedLayoutCount = 0;
    std::vector<ClipNode> clipNodes;
    std::vector<TransformNode> transformNodes;
    std::vector<EffectNode> effectNodes;
    std::vector<DisplayItem> items;
    std::shared_ptr<const CanvasFrameSet> canvasFrames;
};

// The decoder's only way to the texels of image, raster-canvas and background-image items; a null
// answer draws nothing.
class DisplayListSources {
public:
    virtual ~DisplayListSources() = default;
    virtual std::shared_ptr<const image_loader::DecodedImage> image(std::uint64_t identity) const = 0;
    virtual std::shared_ptr<const image_loader::DecodedImage> canvas(std::uint64_t identity) const = 0;
    virtual std::shared_ptr<const image_loader::DecodedImage> background(std::uint64_t identity) const = 0;
};

} // namespace tovarin::dom_core
