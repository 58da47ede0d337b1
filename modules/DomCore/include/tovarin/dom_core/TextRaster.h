#pragma once

// What the realm's text providers answer: run metrics, run rasters and Canvas 2D text rasters. The
// host installs the providers (the compositor serves them); the DOM natives only call them.

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ParagraphRequest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::dom_core {

// The DOM script reads these as textMeasureSlots 0 to 5.
struct TextMetrics {
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
    double lineHeight = 0.0;
    double emAscent = 0.0;
    double emDescent = 0.0;

    friend bool operator==(const TextMetrics&, const TextMetrics&) = default;
};

// A rasterised run: coverage (width × height bytes) and an optional premultiplied RGBA plane. The
// origin is the run's start point on the baseline inside the raster, in pixels.
struct TextRaster {
    std::vector<std::uint8_t> coverage;
    std::vector<std::uint8_t> color;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double originX = 0.0;
    double originY = 0.0;
    TextMetrics metrics;

    friend bool operator==(const TextRaster&, const TextRaster&) = default;
};

struct CanvasTextRasterRequest {
    std::string_view text;
    TextRunStyle style;
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;
    double x = 0.0;
    double y = 0.0;
    double maxWidth = 0.0; // 0 for none
    double lineWidth = 1.0;
    double miterLimit = 10.0;
    std::array<double, 4> shadow{};
    std::uint32_t mode = 0; // 0 fill, 1 stroke, 2 measure (the ink box only, no raster)
    std::uint32_t align = 0;
    std::uint32_t baseline = 0; // 0 alphabetic, 1 top, 2 middle, 3 bottom, 4 hanging, 5 ideographic
    std::uint32_t lineJoin = 0;
    std::uint32_t color = 0x000000ffu; // 0xRRGGBBAA
    std::vector<double> dashes;
    double dashOffset = 0.0;
    std::uint32_t lineCap = 0;
    double wordSpacing = 0.0;
    std::uint32_t direction = 0; // 0 from the text, 1 left to right, 2 right to left
    // A gradient or pattern paint, and the colour its glyph masks are corrected for (0xRRGGBBAA):
    // a gradient's mean stop colour, a mid grey for a pattern.
    bool shaderPaint = false;
    std::uint32_t shaderColor = 0x000000ffu;
    // fontKerning: 0 'auto', 1 'none' (the font's kerning is not applied), 2 'normal' (kerned across
    // spaces too where the font's rules reach across them).
    std::uint32_t kerning = 0;
};

// One glyph piece of a canvas text raster: its size in `raster`, its place in device pixels and
// where its planes start in the result's packed buffer (colour 0 when it has none).
struct CanvasTextGlyph {
    TextRaster raster;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint64_t coverageOffset = 0;
    std::uint64_t colorOffset = 0;

    friend bool operator==(const CanvasTextGlyph&, const CanvasTextGlyph&) = default;
};

// The glyph pieces of an answer the host keeps for text drawn again, with the buffer their planes
// are in; never changed once made, so every draw of it shares one copy across threads.
struct CanvasTextPieces {
    std::vector<CanvasTextGlyph> glyphs;
    std::vector<std::uint8_t> packed;
};

// An all-zero value (available false) means the host could not rasterise the text.
struct CanvasTextRasterResult {
    TextRaster run;
    std::vector<CanvasTextGlyph> glyphs;
    std::vector<std::uint8_t> packed;
    // A kept answer's pieces in place of `glyphs` and `packed` (both then empty): each piece lands
    // (shiftX, shiftY) device pixels from the place it has there.
    std::shared_ptr<const CanvasTextPieces> shared;
    std::int32_t shiftX = 0;
    std::int32_t shiftY = 0;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    // Measure answers: the ink box (left, top, right, bottom) in user units from the text's start on
    // its alphabetic baseline, y down; all 0 without ink.
    std::array<double, 4> ink{};
    bool hasColor = false;
    bool available = false;

    friend bool operator==(const CanvasTextRasterResult&, const CanvasTextRasterResult&) = default;

    // The pieces and their buffer, wherever they are held.
    std::span<const CanvasTextGlyph> pieces() const noexcept {
        return shared ? std::span<const CanvasTextGlyph>(shared->glyphs)
                      : std::span<const CanvasTextGlyph>(glyphs);
    }
    const std::vector<std::uint8_t>& pieceBytes() const noexcept { return shared ? shared->packed : packed; }
};

// `result` holding its pieces itself, placed where they land (for consumers that keep or encode it).
void ownCanvasTextPieces(CanvasTextRasterResult& result);

// The providers' function types, as the realm's DOM state stores them.
using TextMeasureProvider = std::function<TextMetrics(std::string_view, const TextRunStyle&)>;
using TextMeasureGenerationSource = std::function<unsigned long()>;
using NormalLineHeightProvider = std::function<double(const TextRunStyle&)>;
using ParagraphLayoutProvider = std::function<ParagraphLayout(const ParagraphRequest&)>;
// Paragraphs of text alone the layout is about to ask for, as the script wrote them: each reads
// (on any thread) as the request it makes at max-content, or at the width its box is set to; the
// solve asks again at its widths.
struct ParagraphBatch {
    struct Record {
        std::size_t numbers = 0, length = 0; // its paragraph_record values in `numbers`
        std::size_t text = 0, textLength = 0;
    };
    std::vector<double> numbers;
    std::string texts;
    std::vector<std::string> families;
    std::vector<Record> records;
    // Each record's leaf in the solve about to run (its node index), or -1 for a leaf the solve
    // asks through the script alone; empty when the script named none.
    std::vector<std::int64_t> nodes;

    std::string_view text(std::size_t i) const { return std::string_view(texts).substr(records[i].text, records[i].textLength); }
    // False when the record makes no request (readParagraphRecord refuses it).
    bool read(std::size_t i, ParagraphRequest& out) const;
    // The value `field` of record `i`'s head.
    double head(std::size_t i, std::size_t field) const { return numbers[records[i].numbers + field]; }
};
// A provider may shape the batch ahead, off the realm's thread; an empty one ends the last.
using ParagraphPrepareProvider = std::function<void(std::shared_ptr<const ParagraphBatch>)>;
// What the solve reads of a paragraph shaped ahead: its sizes and its first line's baseline (NaN
// without one).
struct ParagraphAheadSizes {
    double width = 0, height = 0, minContent = 0, maxContent = 0, firstBaseline = 0;
    // The answer's fragments, which the script's shape of the leaf is made of after the solve.
    std::vector<ParagraphLayoutFragment> fragments;
    // Laid out at max-content: these are the sizes the script notes as the leaf's unbroken lines.
    bool atMaxContent = false;
};
// The sizes of record `record` of `batch` (the last one prepared) asked at `width` of `widthKind`,
// where the answer shaped ahead serves that request as the paragraph provider's would; nothing
// otherwise, or for another batch (the script then asks as before).
using ParagraphAheadProvider = std::function<std::optional<ParagraphAheadSizes>(
    const ParagraphBatch& batch, std::size_t record, double width, int widthKind)>;
using TextRasterProvider = std::function<TextRaster(std::string_view, const TextRunStyle&, unsigned int)>;
using WebFontProvider =
    std::function<std::string(unsigned int, std::string_view, std::span<const std::byte>)>;
using CanvasTextRasterProvider = std::function<CanvasTextRasterResult(const CanvasTextRasterRequest&)>;
using CanvasTextCacheClear = std::function<void()>;

} // namespace tovarin::dom_core
