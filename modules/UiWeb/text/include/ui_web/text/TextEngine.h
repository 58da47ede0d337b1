// The text engine behind a text context: run measuring, normal line heights and paragraph layout
// over the font store, with per-cluster family choice and its own bounded caches. Used by one
// thread at a time.
#pragma once

#include "ui_web/raster_cache/RasterCache.h"
#include "ui_web/text/FontStore.h"
#include "ui_web/text/TextLayout.h"
#include "ui_web/ui_web.h"

#include <cstdint>
#include <array>
#include <map>
#include <unordered_map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui_web::text {

// The run-style record check of the C interface.
bool valid_style(const UiTextRunStyle& style);
// A length of 0 is the empty text whatever the pointer; null or invalid UTF-8 gives nothing.
std::optional<std::string_view> utf8_view(const char* bytes, size_t length);

RunStyle runStyleOf(const UiTextRunStyle& style);

// --- Presentation clusters.
struct PresentationCluster {
    ByteRange range;
    bool text_presentation = true;
};
std::vector<PresentationCluster> presentation_clusters(std::string_view text);

// --- Resolved ranges and range stacks.
struct ResolvedRange {
    std::vector<platform_fonts::Variation> variations;
    std::optional<std::pair<float, float>> adjustment; // (weight, stretch percent)
    SharedFamilies families;
    size_t start = 0;
    size_t end = 0;
    static SharedFamilies property(const SharedFamilies& families) { return families; }
};

struct RangeStacks {
    std::string families;
    SharedStack stack;
    std::vector<std::string> emoji_families;
    // The family list for a cluster: text presentation puts the stack first, emoji presentation
    // the face and the emoji families first.
    SharedFamilies names_for(Presentation presentation, const std::optional<FamilySpec>& face) const;
    SharedFamilies own_list() const;
    // own_list()'s answer when the caller already has it for this stack and these emoji families.
    SharedFamilies own;
};

void push_resolved_range(std::vector<ResolvedRange>& ranges, size_t start, size_t end, SharedFamilies families,
                         std::vector<platform_fonts::Variation> variations,
                         std::optional<std::pair<float, float>> adjustment);
bool same_families(const FamilyList& a, const FamilyList& b);

// --- Paragraph records.
enum class Align : uint8_t { Start = 0, Center = 1, End = 2 };
enum class OverflowWrap : uint8_t { Normal, Anywhere, BreakWord };

struct ParagraphInput {
    std::vector<std::string_view> family_names;
    std::string_view text;
    const UiTextParagraphStyle* styles = nullptr;
    size_t style_count = 0;
    const UiTextParagraphBox* boxes = nullptr;
    size_t box_count = 0;
    float max_width = 0;
    uint32_t width_kind = 0;
    bool wrap = false;
    bool preserve_spaces = false;
    LayoutBuilder::WordBreak word_break = LayoutBuilder::WordBreak::Normal;
    OverflowWrap overflow_wrap = OverflowWrap::Normal;
    Align align = Align::Start;
    uint32_t direction = 0; // 0 from the text, 1 left to right, 2 right to left

    static std::optional<ParagraphInput> make(const char* text, size_t text_len,
                                              const UiTextParagraphStyle* styles, size_t style_count,
                                              const UiTextParagraphBox* boxes, size_t box_count, double width,
                                              uint32_t width_kind, uint32_t white_space, uint32_t align);
    std::string cache_key() const;
    // The key without what only line breaking and alignment read (the width and its kind, align).
    std::string shaping_key() const;
    // The same from cache_key()'s answer, without writing the key again.
    static std::string shaping_key_of(std::string_view cache_key);

private:
    std::string key_with(float width, uint32_t kind, Align alignment) const;
};

struct ParagraphFragment {
    bool isBox = false;
    size_t style = 0;
    UiTextParagraphFragment record{};
};

struct StyleSpan {
    size_t end = 0;
    bool syntheticOblique = false;
    float obliqueAngle = 0;
};

struct ParagraphLayout {
    std::shared_ptr<TextLayout> layout;
    std::vector<StyleSpan> style_spans;
    std::vector<ParagraphFragment> fragments;
    std::vector<double> line_baselines;
    std::vector<double> line_offsets;
    std::vector<std::string> private_faces;
    std::optional<Instant> deadline;
    UiTextParagraphMetrics metrics{};
};

struct CollapsedSpaces {
    std::set<size_t> clusters;
    double advance = 0;
};
CollapsedSpaces collapsed_line_spaces(const TextLine& line, const ParagraphInput& input);

// --- Hidden ranges.
// Sorted, with overlapping and touching ranges merged and empty ones dropped.
std::vector<ByteRange> coalesce_hidden_ranges(std::vector<ByteRange> ranges);
// Hidden ranges widened to whole shaping units (a ligature with all its components).
std::vector<ByteRange> hidden_shaped_clusters(const TextLayout& layout, const std::vector<ByteRange>& hidden);
// The shaping units over the range all have real glyphs (none is the missing glyph).
bool layout_range_ready(const TextLayout& layout, size_t start, size_t end);

struct NormalLineMetrics {
    double ascent = 0.8;
    double descent = 0.2;
    double line_gap = 0;
};

// The token of min-content and line filling.
struct ParagraphToken {
    float width = 0;
    float trailing = 0;
    float pending = 0;
    float saved_trailing = 0;
    bool break_after = false;
    bool atomic = false;
};

struct CanvasTextCaches;

// A paragraph fragment raster: header and payload (mask, then the colour layer when present).
struct ParagraphRaster {
    UiTextParagraphRaster header{};
    std::vector<uint8_t> payload;
};

struct LastParagraphRaster {
    const ParagraphLayout* layout = nullptr;
    size_t fragment = 0;
    uint64_t visibilityEpoch = 0;
    uint32_t colour = 0;
    std::shared_ptr<const ParagraphRaster> raster;
};

struct PendingParagraphRaster {
    std::string key;
    size_t fragment = 0;
    uint32_t colour = 0;
    std::shared_ptr<const ParagraphRaster> raster;
};

class TextEngine {
public:
    explicit TextEngine(FontStore& fonts);
    ~TextEngine();

    FontStore& fonts() { return fonts_; }
    void begin_text_call() { fonts_.beginTextCall(); }

    // Measures a run; the text and family are valid UTF-8.
    UiTextMetrics measure(std::string_view text, const UiTextRunStyle& style, std::string_view family);
    double normal_line_height(const UiTextRunStyle& style, std::string_view family);

    std::shared_ptr<TextLayout> layout(std::string_view text, const UiTextRunStyle& style,
                                       std::string_view families, LayoutBuilder::CanvasShaping canvas = {});
    std::shared_ptr<TextLayout> build_single_layout(std::string_view text, const UiTextRunStyle& style,
                                                    const RangeStacks& stacks,
                                                    const std::vector<ResolvedRange>& ranges,
                                                    LayoutBuilder::CanvasShaping canvas = {});
    // After `layout` of a canvas text's prefix, the rest of its line's glyphs (LayoutBuilder::shapeCanvasTail).
    bool canvas_tail(std::string_view text, size_t from, const LayoutBuilder::CanvasShaping& canvas,
                     const std::function<void(std::span<const ShapedGlyph>)>& sink) {
        return builder_.shapeCanvasTail(text, from, canvas, sink);
    }
    UiTextMetrics measured_with_primary(const TextLayout& layout, const UiTextRunStyle& style,
                                        std::string_view text, std::string_view families);
    // Clusters are clipped to offset..offset + text length.
    std::vector<ResolvedRange> resolved_cluster_ranges(std::string_view text,
                                                       std::span<const PresentationCluster> clusters,
                                                       size_t offset, const RangeStacks& stacks,
                                                       const UiTextRunStyle& style);

    // nullptr only when the paragraph needs more styles than the layout engine can index.
    std::shared_ptr<const ParagraphLayout> paragraph_layout(const ParagraphInput& input);
    std::optional<ParagraphLayout> build_paragraph(const ParagraphInput& input, std::string_view cacheKey);

    // One text fragment drawn into a mask and optional colour layer, clusters in `hidden` left out;
    // none over the raster limits.
    std::shared_ptr<const ParagraphRaster> paragraph_raster_visible(const ParagraphLayout& layout,
                                                                    size_t index, uint32_t colour,
                                                                    const std::vector<ByteRange>& hidden,
                                                                    UiGlyphRasterContext& glyphs);
    std::optional<PendingParagraphRaster> pendingParagraphRaster;
    // Finished run rasters and the pending slot of the run raster.
    raster_cache::TextRasterCaches runRasters;
    // The canvas text path's layout and raster caches, made on first use.
    std::shared_ptr<CanvasTextCaches> canvasCaches;

    // For tests: whole runs shaped at once instead of word by word through the per-face cache.
    void set_word_cache(bool on) {
        builder_.setWordCache(on);
        paragraphBuilder_.setWordCache(on);
    }
    // For tests: ICU asked for the bidi levels and graphemes of all text but ASCII.
    void set_known_scans(bool on) {
        builder_.setKnownScans(on);
        paragraphBuilder_.setKnownScans(on);
    }
    // For tests: long canvas lines laid out whole rather than from a prefix and a shaped tail.
    void set_canvas_prefix(bool on) { canvasPrefix_ = on; }
    bool canvas_prefix() const { return canvasPrefix_; }
    // Canvas lines drawn from a prefix so far.
    uint64_t canvas_prefix_lines = 0;
    size_t primary_ratio_entries() const { return primaryRatio_.size(); }
    size_t normal_line_entries() const { return normalLine_.size(); }
    size_t measure_entries() const { return measureCache_.size(); }

private:
    struct StyleKey {
        std::string family;
        uint32_t weightClass = 0;
        uint32_t weightBits = 0;
        uint32_t style = 0;
        uint64_t stretch = 0, oblique = 0, optical = 0;
        uint64_t generation = 0;
        auto operator<=>(const StyleKey&) const = default;
    };
    StyleKey keyFor(const UiTextRunStyle& style, std::string_view family) const;
    UiTextMetrics measureUncached(std::string_view text, const UiTextRunStyle& style,
                                  std::string_view family);
    const CollectionFace* primaryFont(const UiTextRunStyle& style, std::string_view family);
    void clearCaches();

    FontStore& fonts_;
    LayoutBuilder builder_;
    bool canvasPrefix_ = true;
    // The last paragraph's own builder, kept shaped for the next layout of the same paragraph.
    LayoutBuilder paragraphBuilder_;
    std::map<StyleKey, double> primaryRatio_;
    size_t primaryRatioBytes_ = 0;
    std::map<StyleKey, NormalLineMetrics> normalLine_;
    size_t normalLineBytes_ = 0;
    std::map<std::string, std::pair<bool, bool>, std::less<>> familyKinds_;
    // Measured runs by the exact bytes of (generation, style, family, text).
    std::unordered_map<std::string, UiTextMetrics> measureCache_;
    size_t measureCacheBytes_ = 0;
    // Per-cluster face answers: (cluster, presentation, style key) -> face.
    std::map<std::pair<std::string, StyleKey>, std::optional<ClusterFace>> clusterFaces_;
    size_t clusterFaceBytes_ = 0;
    // What a cluster other than a single ASCII byte pushes (its face and family list), by text and
    // presentation, for the last style key, stack and own list: labels that change every call share
    // their clusters, and deciding one looked its face up and built its family list each time.
    // Emptied whole when either map would pass kClusterDecisions; clusters longer than
    // kKeptClusterBytes are decided for their call only.
    struct ClusterDecision {
        bool skip = true;
        SharedFamilies list;
        std::optional<ClusterFace> face;
    };
    struct DecisionHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    static constexpr size_t kClusterDecisions = 1024;
    static constexpr size_t kKeptClusterBytes = 64;
    StyleKey decisionsKey_;
    SharedStack decisionsStack_;
    SharedFamilies decisionsOwn_;
    std::array<std::unordered_map<std::string, ClusterDecision, DecisionHash, std::equal_to<>>, 2>
        clusterDecisions_;
    // The text-presentation faces of single ASCII characters for the last style key: text that
    // changes every call (a score) would otherwise look each character up in clusterFaces_.
    StyleKey asciiFacesKey_;
    std::array<std::int16_t, 128> asciiFaceSlot_{};
    std::vector<std::optional<ClusterFace>> asciiFaces_;
    // Single ASCII characters whose face is the stack's first for that key and asciiSkipStack_:
    // their clusters push no range, decided once rather than on every call.
    SharedStack asciiSkipStack_;
    std::array<bool, 128> asciiSkip_{};
    // The own family list of the stack laid out last: a list of the same stack and emoji families
    // is the same list (the stack is held so its address cannot be taken again).
    SharedStack ownListStack_;
    std::vector<std::string> ownListEmoji_;
    SharedFamilies ownList_;
    // The same for paragraphs, apart so that canvas text between them keeps its own.
    SharedStack paragraphOwnStack_;
    std::vector<std::string> paragraphOwnEmoji_;
    SharedFamilies paragraphOwnList_;
    // Gives the stacks the last paragraph's own list when it is theirs.
    void shareParagraphOwnList(RangeStacks& stacks);
    // The registered emoji families, asked again only when the collection's revision moves.
    const std::vector<std::string>& emojiNames();
    std::vector<std::string> emojiNames_;
    std::optional<uint64_t> emojiNamesRevision_;
    struct ParagraphEntry {
        std::string key;
        std::shared_ptr<const ParagraphLayout> layout;
        uint64_t resolutionGeneration = 0;
        uint64_t fontGeneration = 0;
    };
    std::optional<ParagraphEntry> paragraphCache_;
    // What a paragraph's layout finds before it reads the width, with paragraphBuilder_ holding its
    // shaped text; an empty key matches nothing.
    struct ShapedParagraph {
        std::string key;
        uint64_t resolutionGeneration = 0;
        uint64_t fontGeneration = 0;
        double strutAbove = 0, strutBelow = 0;
        std::optional<Instant> deadline;
        std::set<std::string> privateNames;
        std::shared_ptr<TextLayout> unconstrained;  // taken by the call that made it
        std::vector<ParagraphToken> tokens;
        bool hasContent = false;
        double maxContent = 0, minContent = 0;
    };
    std::optional<ShapedParagraph> shapedParagraph_;
    // The steps of build_paragraph before and after it reads the width, with the state they pass on.
    struct ParagraphShaping;
    struct ParagraphLines;
    // Paragraph struts (above and below the baseline) by the exact bytes of (generations, strut
    // style, family, emoji families): most paragraphs of a page share a few fonts, and the strut
    // takes a layout of its own.
    std::unordered_map<std::string, std::pair<double, double>> struts_;
    std::optional<LastParagraphRaster> lastParagraphRaster_;
    std::optional<std::optional<std::string>> seenSystemUi_;
    std::optional<bool> seenMonospace_;
};

} // namespace ui_web::text

namespace ui_web::profile {
struct Hooks {
    void* (*begin)(uint32_t) = nullptr;
    void (*end)(void*) = nullptr;
};
bool setHooks(Hooks hooks);
const Hooks* hooks();
// Opens a scope when hooks are installed and closes it on destruction.
class Scope {
public:
    explicit Scope(uint32_t code);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    void* token_ = nullptr;
};
} // namespace ui_web::profile
