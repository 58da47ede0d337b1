#pragma once

// The paragraph request the DOM script sends to the text provider and the layout it gets back.
// Offsets are UTF-8 byte offsets into the paragraph text.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::dom_core {

struct ParagraphRun {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t id = 0;
    double fontSize = 16.0;
    double opticalSize = 16.0;
    double fontWeight = 400.0;
    double lineHeight = 0.0;
    double letterSpacing = 0.0;
    double fontStretch = 100.0;
    std::int32_t fontStyle = 0;
    double obliqueAngle = 0.0;
    std::string fontFamily;
    bool lineHeightNormal = false;
    // tab-size: 0 the initial 8 spaces, 1 tabSize spaces, 2 tabSize px; word spacing widens the spaces.
    std::uint32_t tabSizeKind = 0;
    double tabSize = 8.0;
    double wordSpacing = 0.0;

    friend bool operator==(const ParagraphRun&, const ParagraphRun&) = default;
};

struct ParagraphInlineBox {
    std::uint64_t index = 0;
    std::uint64_t id = 0;
    double width = 0.0;
    double height = 0.0;
    double baseline = 0.0;
    std::int32_t edge = 0; // 0 atomic box, 1 opening edge, 2 closing edge

    friend bool operator==(const ParagraphInlineBox&, const ParagraphInlineBox&) = default;
};

struct ParagraphRequest {
    std::string text;
    std::vector<ParagraphRun> runs;
    std::vector<ParagraphInlineBox> boxes;
    double width = 0.0;
    std::uint32_t widthKind = 0; // 0 at width, 1 min-content, 2 max-content
    bool wrap = false;
    bool preserveSpaces = false;
    std::uint8_t wordBreak = 0;    // 0 normal, 1 break-all, 2 keep-all
    std::uint8_t overflowWrap = 0; // 0 normal, 1 anywhere, 2 break-word
    std::uint8_t align = 0;
    std::uint8_t direction = 0; // 0 from the text, 1 left to right, 2 right to left

    friend bool operator==(const ParagraphRequest&, const ParagraphRequest&) = default;
};

struct ParagraphLayoutFragment {
    std::uint64_t id = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    double baseline = 0.0;
    std::uint32_t line = 0;
    std::int32_t kind = 0; // 0 text, 1 inline box
};

struct ParagraphLayout {
    double width = 0.0;
    double height = 0.0;
    double minContent = 0.0;
    double maxContent = 0.0;
    std::vector<ParagraphLayoutFragment> fragments;
};

// A request as the script writes it, a record of numbers: its head, then each run's values, then
// each inline box's. Booleans are 0 or 1; a family is an index into the families given beside the
// record. Each value is read as a finite number, a zero of either sign as zero.
namespace paragraph_record {
enum Head : std::size_t {
    TextBytes, // where texts travel end to end: this record's text length (bytes)
    RunCount,
    BoxCount,
    Width,
    WidthKind,
    Wrap,
    PreserveSpaces,
    Align,
    Direction,
    WordBreak,
    OverflowWrap,
    HeadValues
};
enum Run : std::size_t {
    RunStart,
    RunEnd,
    RunId,
    FontSize,
    OpticalSize,
    FontWeight,
    LineHeight,
    LetterSpacing,
    FontStretch,
    FontStyle,
    ObliqueAngle,
    LineHeightNormal,
    TabSize,
    TabSizeIsLength,
    WordSpacing,
    Family,
    RunValues
};
enum Box : std::size_t { BoxIndex, BoxId, BoxWidth, BoxHeight, BoxBaseline, BoxEdge, BoxValues };

// The record's length for these counts, or 0 when the counts are not whole numbers in range (or
// the length would pass `available`).
std::size_t length(double runs, double boxes, std::size_t available);
} // namespace paragraph_record

// The request of a record (starting at its head, of paragraph_record::length values) with its text
// and the families its runs name. Throws std::invalid_argument, its message naming what is wrong.
ParagraphRequest readParagraphRecord(std::span<const double> record, std::string text,
                                     std::span<const std::string> families);

} // namespace tovarin::dom_core
