// The text layout engine under the text engine: styled text with per-range font families and inline
// boxes, shaped with HarfBuzz, analysed with ICU (UAX #14 break opportunities, grapheme clusters,
// UAX #9 levels) and broken into lines one line at a time. A built layout is immutable and shared.
#pragma once

#include "ui_web/text/FontStore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui_web::text {

using FamilyList = std::vector<FamilySpec>;
using SharedFamilies = std::shared_ptr<const FamilyList>;

// The properties of one styled range; ranges are pushed in order and later pushes win.
struct TextProperties {
    uint32_t styleTag = 0;
    SharedFamilies families;
    float size = 16;
    float weight = 400;
    float width = 1; // font-stretch as a ratio
    uint32_t style = 0;
    float obliqueAngle = 0;
    float letterSpacing = 0;
    float lineHeight = 0;
    float opticalSize = 16;
    // tab-size: a number of spaces (each widened by letter and word spacing), or a length in px.
    float tabSize = 8;
    bool tabSizeIsLength = false;
    float wordSpacing = 0; // counted in tab stops only
    std::vector<platform_fonts::Variation> variations;
};

// What a pushed range sets; the others keep the value below it.
struct PropertyPush {
    size_t start = 0;
    size_t end = 0;
    std::optional<uint32_t> styleTag;
    std::optional<SharedFamilies> families;
    std::optional<float> size, weight, width, letterSpacing, lineHeight, opticalSize;
    struct TabStops {
        float size = 8;
        bool isLength = false;
        float wordSpacing = 0;
    };
    std::optional<TabStops> tabStops;
    std::optional<std::pair<uint32_t, float>> slope; // (style, oblique angle)
    std::optional<std::vector<platform_fonts::Variation>> variations;
};

struct InlineBoxItem {
    size_t index = 0; // byte offset
    uint32_t id = 0;  // ordinal in the caller's box list
    float width = 0;
    float height = 0;
    bool atomic = false; // breaks on both sides; edges of inline boxes do not
    bool startEdge = false; // an inline's start edge: a break before it takes it to the next line
};

struct ShapedGlyph {
    uint32_t id = 0;
    float advance = 0;
    float xOffset = 0;
    float yOffset = 0;
    uint32_t cluster = 0; // byte offset of the glyph's cluster
};

// One grapheme of a glyph run with its drawn advance.
struct RunCluster {
    size_t start = 0;
    size_t end = 0;
    float advance = 0;
    bool continuation = false; // shaped together with the grapheme before it
};

// A run's graphemes in visual order, read from its records or, for a run that holds none, made
// from its glyphs (one a byte).
class ClusterList {
public:
    ClusterList(const std::vector<RunCluster>& records, const std::vector<ShapedGlyph>* glyphs)
        : records_(records), glyphs_(glyphs) {}
    size_t size() const { return glyphs_ ? glyphs_->size() : records_.size(); }
    bool empty() const { return size() == 0; }
    RunCluster operator[](size_t i) const {
        if (!glyphs_)
            return records_[i];
        const ShapedGlyph& g = (*glyphs_)[i];
        return {g.cluster, size_t(g.cluster) + 1, g.advance, false};
    }
    RunCluster front() const { return (*this)[0]; }
    RunCluster back() const { return (*this)[size() - 1]; }
    std::vector<RunCluster> toVector() const {
        if (!glyphs_)
            return records_;
        std::vector<RunCluster> out;
        out.reserve(size());
        for (size_t i = 0; i < size(); ++i)
            out.push_back((*this)[i]);
        return out;
    }
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = RunCluster;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = RunCluster;
        Iterator(const ClusterList* list, size_t at) : list_(list), at_(at) {}
        RunCluster operator*() const { return (*list_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator& o) const { return at_ == o.at_; }
        bool operator!=(const Iterator& o) const { return at_ != o.at_; }

    private:
        const ClusterList* list_;
        size_t at_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    const std::vector<RunCluster>& records_;
    const std::vector<ShapedGlyph>* glyphs_;
};

struct GlyphRun {
    size_t start = 0;
    size_t end = 0;
    uint32_t styleTag = 0;
    platform_fonts::FontBytes fontData;
    uint32_t faceIndex = 0;
    std::vector<platform_fonts::Variation> variations;
    float size = 0;
    float ascent = 0;
    float descent = 0;
    float leading = 0;
    // The face's OS/2 typographic ascender and descender in font units, when its table has them.
    std::optional<std::pair<int16_t, int16_t>> typoAscentDescent;
    uint8_t level = 0; // bidi embedding level; odd is right to left
    bool syntheticBold = false;
    float syntheticSkew = 0; // degrees of synthetic oblique
    float advance = 0;
    float offset = 0; // x from the line's start
    std::vector<ShapedGlyph> glyphs;    // visual order
    // The graphemes' records in visual order; none when clustersFromGlyphs: a left-to-right run
    // whose every byte is a grapheme of its own drawn by one glyph with the grapheme's advance
    // (long ASCII text) has each made from its glyph when read, rather than 24 bytes a character.
    std::vector<RunCluster> clusterRecords;
    bool clustersFromGlyphs = false;
    ClusterList clusters() const { return {clusterRecords, clustersFromGlyphs ? &glyphs : nullptr}; }
};

struct LineItem {
    bool isBox = false;
    size_t run = 0; // index into Line::runs or Layout boxes
    float offset = 0;
};

struct TextLine {
    size_t start = 0;
    size_t end = 0;
    float advance = 0; // including trailing whitespace
    std::vector<GlyphRun> runs;   // visual order
    std::vector<LineItem> items;  // glyph runs and inline boxes, visual order
};

class TextLayout {
public:
    std::vector<TextLine> lines;
    std::vector<InlineBoxItem> boxes;
    float fullWidth = 0;
    bool rightToLeft = false;
};

// The logical content of one built paragraph: shaped segments and graphemes, ready for breaking.
class LayoutBuilder {
public:
    struct Impl;
    explicit LayoutBuilder(FontStore& fonts);
    ~LayoutBuilder();

    void reset(std::string_view text, TextProperties root);
    // Without break analysis only mandatory breaks are found: enough for one unwrapped line.
    void setAnalyseBreaks(bool analyse);
    // Canvas text: fractional advances as unhinted, subpixel-positioned text has them, word spacing
    // after every space, letter and word spacing in the glyphs' own advances (so drawn glyphs move
    // with them), and a paragraph direction (0 from the text, 1 left to right, 2 right to left).
    struct CanvasShaping {
        bool on = false;
        uint32_t direction = 0;
        float wordSpacing = 0;
        bool kerning = true;
        // Off (fontKerning 'auto'), words between spaces are shaped apart even where the face's
        // rules reach across a space, as Chromium shapes them.
        bool acrossSpaces = false;
    };
    void setCanvasShaping(CanvasShaping shaping);
    // Whether words between spaces are shaped apart and kept per face (on by default); off, every
    // run is shaped whole.
    void setWordCache(bool on);
    // Whether text beyond ASCII whose bidi levels and grapheme bounds one pass over its characters
    // can tell skips ICU for them (on by default); off, ICU is asked for all of it.
    void setKnownScans(bool on);
    // The paragraph direction of text that is not canvas text: 0 from the text, 1 left to right,
    // 2 right to left.
    void setBaseDirection(uint32_t direction);
    // word-break (break-all opens, keep-all closes breaks between letters) and whether a line breaks
    // inside a word that fits no line (overflow-wrap anywhere or break-word); kept until set again.
    enum class WordBreak : uint8_t { Normal, BreakAll, KeepAll };
    void setLineBreaking(WordBreak wordBreak, bool breakAnywhere);
    void push(PropertyPush push);
    void pushBox(InlineBoxItem box);
    // Resolves the ranges and shapes; false when more than 65,536 distinct styles result.
    bool build();

    // Break opportunities (byte offsets before which a break may happen), in order.
    const std::vector<size_t>& breakPositions() const;
    // Whether a break may happen before this byte offset.
    bool breakBefore(size_t at) const;
    // Breaking: restart, then break one line at a time with a maximum advance.
    void restartBreaking();
    bool breakLine(float maxAdvance);
    void breakAll(float maxAdvance);
    // breakAll for a build broken only this once: a run of a whole item takes the item's glyphs
    // rather than a copy of them, so breaking again needs a new build.
    void breakAllOnce(float maxAdvance);
    std::shared_ptr<TextLayout> finish();
    // Canvas text of one line drawn from a prefix: after a canvas build of `text`'s first `from`
    // bytes, the glyphs a build of all of `text` would give the bytes from `from` on (visual order,
    // advances and offsets in pixels), a chunk at a time, without a build of them; false, and none
    // given, unless the prefix is one left-to-right item of printable ASCII shaped word by word, cut
    // before a space that ends a word, and every later byte one it holds.
    bool shapeCanvasTail(std::string_view text, size_t from, const CanvasShaping& shaping,
                         const std::function<void(std::span<const ShapedGlyph>)>& sink);

private:
    std::unique_ptr<Impl> impl_;
};

// Whether every code point is Unicode White_Space.
bool allWhiteSpace(std::string_view text);

// What the cluster parser and the layout's first scan ask ICU of a code point, as bits: short
// labels that change every call asked ICU several times a character. Kept per block of 256 code
// points of the Basic Multilingual Plane from the block's first ask; others are asked each time.
enum CodePointClass : uint8_t {
    kExtendsCluster = 1,    // Grapheme_Extend, or grapheme break class SpacingMark
    kEmojiPresentation = 2, // Emoji_Presentation
    kGraphemeOther = 4,     // grapheme break class Other
    kRaisesLevel = 8,       // bidi class R, AL, AN, or an embedding, override or isolate
};
uint8_t codePointClasses(char32_t c);

} // namespace ui_web::text
