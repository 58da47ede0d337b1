/*
 * Turns text, a run style and a family list into shaped layouts and line metrics. A layout
 * resolves the family stack, splits the text into presentation clusters, decides a face for each,
 * merges neighbouring decisions into ranges and feeds them to one shared builder; measuring then
 * reads the layout and the primary font's tables. The face, ratio and measurement caches are keyed
 * with the font and resolution generations, so a font change makes old entries miss. The engine
 * also registers callbacks on its FontStore that lead back into it until its destructor removes
 * them. The profiler hooks at the end are separate, process-wide and set at most once.
 */
#include "ui_web/text/TextEngine.h"

#include "ui_web/platform_fonts/FontReader.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace ui_web::text {

namespace {

// These limits apply to each map filled by storeBounded, not to the maps together.
constexpr size_t kRatioEntries = 128;
constexpr size_t kRatioBytes = 65536;

// Both bounds are inclusive; NaN and the infinities fail.
bool in(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

// Rounding half away from zero.
double roundAway(double v) {
    return std::round(v);
}

// Font tables are big-endian: bytes 0x01 0x02 give 258. There is no bounds check here, so callers
// test the table size first.
uint16_t be16(const std::vector<uint8_t>& t, size_t at) {
    return uint16_t((t[at] << 8) | t[at + 1]);
}
// Reads the same two bytes as two's complement, so 0xFF38 gives -200, the usual form of a
// descender.
int16_t bes16(const std::vector<uint8_t>& t, size_t at) {
    return int16_t(be16(t, at));
}

// An empty result covers both a face without bytes and one that fails to open; callers then keep
// their default metrics.
std::optional<platform_fonts::FontFace> openFace(const CollectionFace& face) {
    if (!face.bytes)
        return std::nullopt;
    return platform_fonts::FontFace::open(*face.bytes, face.index);
}

// Adds or replaces one entry and keeps the byte count in step. A key must come with the same
// charge each time, because the old entry's share is taken off using the new charge; the callers
// meet this by deriving the charge from the family text, which is part of the key.
template <class Map, class Value>
void storeBounded(Map& map, size_t& bytes, typename Map::key_type key, Value value, size_t charge) {
    // An entry that could not fit even in an empty map is not stored; the caller already holds the
    // value and goes on without caching.
    if (charge > kRatioBytes)
        return;
    if (auto it = map.find(key); it != map.end()) {
        bytes = bytes >= charge ? bytes - charge : 0;
        map.erase(it);
    }
    // The whole map is emptied rather than one entry evicted: with 128 entries held, adding a new
    // key leaves a map of one.
    if (map.size() >= kRatioEntries || bytes + charge > kRatioBytes) {
        map.clear();
        bytes = 0;
    }
    map.emplace(std::move(key), std::move(value));
    bytes += charge;
}

} // namespace

bool valid_style(const UiTextRunStyle& s) {
    if (!in(s.font_size, 0, 65536) || !in(s.font_weight, 1, 1000) || !in(s.line_height, 0, 1048576) ||
        !in(s.letter_spacing, -1048576, 1048576) || s.font_style > 2 || !in(s.font_stretch, 0, 1000) ||
        !in(s.oblique_angle, -90, 90) || s.line_height_normal > 1)
        return false;
    // An angle is accepted only with style 2, the one style for which rootProperties passes it on
    // to shaping.
    if (s.font_style != 2 && s.oblique_angle != 0)
        return false;
    if (!std::isfinite(s.optical_size))
        return false;
    if (s.optical_size == 0)
        return true; // +0 and -0
    return s.optical_size > 0 && s.optical_size <= 65536;
}

// Returns a view of the caller's bytes without copying, so those bytes must outlive it. Malformed
// text is refused as a whole rather than repaired.
std::optional<std::string_view> utf8_view(const char* bytes, size_t length) {
    // Tested before the pointer, so a null pointer with length zero is a valid empty text.
    if (length == 0)
        return std::string_view();
    if (!bytes)
        return std::nullopt;
    const auto* u = reinterpret_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length;) {
        UChar32 c = 0;
        int32_t index = int32_t(i);
        // The ICU macro works with 32-bit indexes; a longer text is refused on the first pass,
        // before its length is narrowed.
        if (length > size_t(std::numeric_limits<int32_t>::max()))
            return std::nullopt;
        U8_NEXT(u, index, int32_t(length), c);
        // U8_NEXT yields a negative value for an ill-formed sequence.
        if (c < 0)
            return std::nullopt;
        i = size_t(index);
    }
    return std::string_view(bytes, length);
}

// Line height and letter spacing are not carried over; rootProperties takes them straight from the
// full style.
RunStyle runStyleOf(const UiTextRunStyle& s) {
    RunStyle r;
    r.size = float(s.font_size);
    r.weight = float(s.font_weight);
    r.style = s.font_style;
    r.stretch = float(s.font_stretch);
    r.obliqueAngle = float(s.oblique_angle);
    r.opticalSize = float(s.optical_size);
    return r;
}

// --- Range stacks.

SharedFamilies RangeStacks::own_list() const {
    // A preset list is handed out as it is. Callers compare these lists by pointer, so sharing one
    // list keeps the decisions stored against it usable.
    if (own)
        return own;
    std::vector<FamilySpec> emoji;
    for (const auto& n : emoji_families)
        emoji.push_back(font_families::namedFamily(n));
    // A null stack counts as one with no entries, which leaves the emoji families.
    return std::make_shared<const FamilyList>(family_resolution::ResolvedStack::propertyWithEmoji(
        stack ? stack->entries : std::vector<family_resolution::StackEntry>{}, emoji));
}

// Orders families by presentation. With stack A, B, covering face F and emoji family E, text gives
// A, B, F, E while emoji gives F, E, A, B. Duplicates are kept here; resolved_cluster_ranges
// removes repeats of the covering face where it moves that face to the front.
SharedFamilies RangeStacks::names_for(Presentation presentation,
                                      const std::optional<FamilySpec>& face) const {
    FamilyList out;
    auto addStack = [&] {
        if (stack)
            for (const auto& e : stack->entries)
                out.push_back(e.family);
    };
    auto addEmoji = [&] {
        for (const auto& n : emoji_families)
            out.push_back(font_families::namedFamily(n));
    };
    if (presentation == Presentation::Text) {
        addStack();
        if (face)
            out.push_back(*face);
        addEmoji();
    } else {
        if (face)
            out.push_back(*face);
        addEmoji();
        addStack();
    }
    return std::make_shared<const FamilyList>(std::move(out));
}

bool same_families(const FamilyList& a, const FamilyList& b) {
    return a == b; // generic by kind, named by text, never generic against named
}

// Appends a range, or lengthens the last one when they touch and agree in families, variations and
// adjustment: [0,3) followed by an equal [3,5) becomes [0,5). Only the last range is looked at, so
// callers must push in text order. A gap keeps two ranges apart, since the skipped text between
// them belongs to the root families.
void push_resolved_range(std::vector<ResolvedRange>& ranges, size_t start, size_t end, SharedFamilies families,
                         std::vector<platform_fonts::Variation> variations,
                         std::optional<std::pair<float, float>> adjustment) {
    if (!ranges.empty()) {
        auto& last = ranges.back();
        // The pointer test comes first because most neighbours share one list; contents are
        // compared only when the pointers differ and neither is null.
        bool sameList = last.families == families ||
                        (last.families && families && same_families(*last.families, *families));
        if (last.end == start && sameList && last.variations == variations && last.adjustment == adjustment) {
            last.end = end;
            return;
        }
    }
    ranges.push_back({std::move(variations), adjustment, std::move(families), start, end});
}

// --- Presentation clusters.

std::vector<PresentationCluster> presentation_clusters(std::string_view text) {
    // The clusters come out in text order and cover every byte without gaps, a property callers
    // rely on when they cut text by these ranges.
    std::vector<PresentationCluster> out;
    // With pure ASCII no mark, joiner or selector can follow a character, so every byte is a
    // cluster and no decoding is needed.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
    if (ascii) {
        out.resize(text.size());
        for (size_t i = 0; i < text.size(); ++i)
            out[i].range = {i, i + 1};
        return out;
    }
    auto isRegional = [](char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; };
    auto isKeycapBase = [](char32_t c) { return c == '#' || c == '*' || (c >= '0' && c <= '9'); };
    // Moves the index past one character and turns an ill-formed sequence into U+FFFD, so the
    // loops below advance even on bad input.
    auto decode = [&](size_t& i) {
        UChar32 c = 0;
        int32_t index = int32_t(i);
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, int32_t(text.size()), c);
        i = size_t(index);
        return char32_t(c < 0 ? 0xFFFD : c);
    };
    // The cluster parser: a base with its extending marks, joiners and selectors. One list of the
    // cluster's characters for the whole text: a short label allocated one per cluster.
    size_t i = 0;
    std::vector<char32_t> chars;
    chars.reserve(8);
    // A label's clusters in one allocation: grown by doubling, a short label's list was made five
    // times. No more than a code point a byte, nor more than a long text's first share.
    out.reserve(std::min<size_t>(text.size(), 256));
    while (i < text.size()) {
        size_t start = i;
        chars.clear();
        char32_t c = decode(i);
        chars.push_back(c);
        bool joined = false;
        while (i < text.size()) {
            // Looks ahead with a copy of the index; the real one moves only once the character is
            // known to belong to this cluster.
            size_t j = i;
            char32_t n = decode(j);
            // Beyond the class table these are the zero-width joiner, the variation selectors, the
            // enclosing keycap, the tag characters and the skin tone modifiers.
            bool extend = n == 0x200D || (n >= 0xFE00 && n <= 0xFE0F) || n == 0x20E3 ||
                          (n >= 0xE0020 && n <= 0xE007F) || (n >= 0x1F3FB && n <= 0x1F3FF) ||
                          (codePointClasses(n) & kExtendsCluster);
            // A joiner pulls in whatever follows it, so person, U+200D, laptop is one cluster of
            // three characters. If the character pulled in is itself a joiner, the flag is set
            // again below.
            if (joined) {
                extend = true; // the character after a zero-width joiner
                joined = false;
            }
            if (!extend)
                break;
            if (n == 0x200D)
                joined = true;
            chars.push_back(n);
            i = j;
        }
        std::string_view s = text.substr(start, i - start);
        bool hasFE0E = std::find(chars.begin(), chars.end(), char32_t(0xFE0E)) != chars.end();
        bool hasFE0F = std::find(chars.begin(), chars.end(), char32_t(0xFE0F)) != chars.end();
        bool textPresentation;
        // An explicit selector decides first, and U+FE0E wins if both occur. Without one, a digit,
        // # or * followed by U+20E3 is emoji, and otherwise one character with default emoji
        // presentation is enough to make the whole cluster emoji.
        if (hasFE0E)
            textPresentation = true;
        else if (hasFE0F)
            textPresentation = false;
        else if ((chars.size() == 2 && isKeycapBase(chars[0]) && chars[1] == 0x20E3) ||
                 (chars.size() == 3 && isKeycapBase(chars[0]) && chars[1] == 0xFE0F && chars[2] == 0x20E3))
            textPresentation = false;
        else
            textPresentation = std::none_of(chars.begin(), chars.end(), [](char32_t x) {
                return codePointClasses(x) & kEmojiPresentation;
            });
        (void)s;
        // Joins two regional indicators into one flag. The previous cluster must be exactly one
        // indicator, four bytes long, so a finished pair of eight bytes takes no third: four
        // indicators in a row give [0,8) and [8,16), not one long cluster.
        if (chars.size() == 1 && isRegional(chars[0]) && !out.empty()) {
            auto& last = out.back();
            if (!last.text_presentation && last.range.second == start &&
                last.range.second - last.range.first == 4) {
                size_t k = last.range.first;
                // Decoding a copy of the start and checking that it lands on the cluster's end
                // proves the cluster is that single character.
                char32_t prev = decode(k);
                if (isRegional(prev) && k == last.range.second) {
                    last.range.second = i;
                    continue;
                }
            }
        }
        out.push_back({{start, i}, textPresentation});
    }
    return out;
}

// --- Hidden ranges.

std::vector<ByteRange> coalesce_hidden_ranges(std::vector<ByteRange> ranges) {
    // Sorting by start lets one pass merge against the last output range only. Empty and reversed
    // ranges are dropped and touching ones join: [5,8), [1,3), [3,4) becomes [1,4), [5,8). The
    // sorted, disjoint result is what the binary search in hidden_shaped_clusters depends on.
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ByteRange> out;
    for (const auto& r : ranges) {
        if (r.first >= r.second)
            continue;
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

namespace {

// The clusters of a glyph run in text order.
std::vector<RunCluster> logicalClusters(const GlyphRun& run) {
    // Works on a copy, so the run keeps its own order. The sort is stable, so clusters that share
    // a start stay in the order the run gave them.
    std::vector<RunCluster> clusters = run.clusters().toVector();
    std::stable_sort(clusters.begin(), clusters.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    return clusters;
}

} // namespace

// Widens hidden byte ranges to whole shaped units, since part of a ligature cannot be hidden
// alone: hiding [1,2) inside a unit [0,3) hides [0,3). The hidden ranges must already be sorted
// and disjoint, as coalesce_hidden_ranges leaves them.
std::vector<ByteRange> hidden_shaped_clusters(const TextLayout& layout,
                                              const std::vector<ByteRange>& hidden) {
    if (hidden.empty())
        return {};
    std::vector<ByteRange> out;
    for (const auto& line : layout.lines)
        for (const auto& run : line.runs) {
            auto clusters = logicalClusters(run);
            for (size_t i = 0; i < clusters.size(); ++i) {
                ByteRange unit{clusters[i].start, clusters[i].end};
                // Continuation clusters were shaped together with the one before them, so they
                // extend the unit; the index moves past them too.
                while (i + 1 < clusters.size() && clusters[i + 1].continuation)
                    unit.second = clusters[++i].end;
                // Finds the first hidden range that ends after the unit starts. As the ranges are
                // disjoint and sorted, if this one starts at or beyond the unit's end no later one
                // can overlap either.
                auto it = std::upper_bound(hidden.begin(), hidden.end(), unit.first,
                                           [](size_t v, const ByteRange& r) { return v < r.second; });
                if (it != hidden.end() && it->first < unit.second)
                    out.push_back(unit);
            }
        }
    return coalesce_hidden_ranges(std::move(out));
}

// Reports whether the bytes from start to end have been shaped and their clusters drew no missing
// glyph, which fonts keep at glyph id 0.
bool layout_range_ready(const TextLayout& layout, size_t start, size_t end) {
    // A layout without lines can satisfy only an empty range.
    if (layout.lines.empty())
        return start >= end;
    bool found = false;
    for (const auto& line : layout.lines)
        for (const auto& run : line.runs) {
            auto clusters = logicalClusters(run);
            for (size_t i = 0; i < clusters.size(); ++i) {
                const auto& c = clusters[i];
                if (!(c.start < end && c.end > start))
                    continue;
                found = true;
                if (c.continuation)
                    continue;
                size_t unitEnd = c.end;
                for (size_t k = i + 1; k < clusters.size() && clusters[k].continuation; ++k)
                    unitEnd = clusters[k].end;
                // Glyphs are matched by their cluster value over the whole unit, so one glyph 0
                // among several for the same ligature is enough to fail.
                for (const auto& g : run.glyphs)
                    if (g.cluster >= c.start && g.cluster < unitEnd && g.id == 0)
                        return false;
            }
        }
    // A non-empty range that touched no cluster is not ready, even though no missing glyph was
    // seen.
    return start >= end || found;
}

// --- The engine.

TextEngine::TextEngine(FontStore& fonts) : fonts_(fonts), builder_(fonts), paragraphBuilder_(fonts) {
    // Slots are indexes into asciiFaces_, where 0 is a valid position, so -1 marks a character
    // without a kept face.
    asciiFaceSlot_.fill(-1);
    // This callback and the widener below capture this, so the engine must stay at one address
    // while they are registered.
    fonts_.setCacheClearHook([this] { clearCaches(); });
    // Lays the text out in the given style to learn which bytes were shaped together, then widens
    // the hidden ranges to those units. It runs a full layout, so it also uses the shared builder
    // and the caches.
    fonts_.setHiddenRangeWidener([this](std::string_view text, std::string_view family, const RunStyle& rs,
                                        const std::vector<ByteRange>& hidden) {
        // Nothing hidden needs no widening, which saves a layout.
        if (hidden.empty())
            return std::vector<ByteRange>{};
        UiTextRunStyle style{};
        style.font_size = rs.size;
        style.font_weight = rs.weight;
        style.font_style = rs.style;
        style.font_stretch = rs.stretch;
        // Keeps the rule of valid_style that an angle goes only with style 2.
        style.oblique_angle = rs.style == 2 ? rs.obliqueAngle : 0;
        style.optical_size = rs.opticalSize;
        auto runLayout = layout(text, style, family);
        // The hidden ranges are coalesced first because the search in hidden_shaped_clusters needs
        // them sorted and disjoint.
        return hidden_shaped_clusters(*runLayout, coalesce_hidden_ranges(hidden));
    });
    fonts_.setClusterSplitter([](std::string_view text) {
        std::vector<ByteRange> out;
        for (const auto& c : presentation_clusters(text))
            out.push_back(c.range);
        return out;
    });
}

TextEngine::~TextEngine() {
    // The store is held by reference and may live on after the engine, so the callbacks that
    // capture this must go first.
    fonts_.setCacheClearHook(nullptr);
    fonts_.setClusterSplitter(nullptr);
    fonts_.setHiddenRangeWidener(nullptr);
}

// Drops everything derived from fonts; the FontStore calls it through the hook set in the
// constructor. Each byte counter is reset with its map, since a stale count would make the next
// insertions clear a nearly empty map.
void TextEngine::clearCaches() {
    primaryRatio_.clear();
    primaryRatioBytes_ = 0;
    normalLine_.clear();
    normalLineBytes_ = 0;
    paragraphCache_.reset();
    shapedParagraph_.reset();
    lastParagraphRaster_.reset();
    pendingParagraphRaster.reset();
    runRasters.clear();
    canvasCaches.reset();
    clusterFaces_.clear();
    clusterFaceBytes_ = 0;
    for (auto& kept : clusterDecisions_)
        kept.clear();
    decisionsStack_.reset();
    decisionsOwn_.reset();
    asciiFaces_.clear();
    // The slots point into asciiFaces_, so the two must be emptied together or a slot would index
    // past the end.
    asciiFaceSlot_.fill(-1);
    ownList_.reset();
    ownListStack_.reset();
    asciiSkipStack_.reset();
    asciiSkip_.fill(false);
    ownListEmoji_.clear();
    paragraphOwnList_.reset();
    paragraphOwnStack_.reset();
    paragraphOwnEmoji_.clear();
    // An empty revision equals no number, so the next emojiNames call reads the names again.
    emojiNamesRevision_.reset();
    measureCache_.clear();
    measureCacheBytes_ = 0;
    struts_.clear();
}

// Gives paragraphs with an equal stack and equal emoji names the same list object. Because
// resolved_cluster_ranges compares that list by pointer, reuse here is what lets its decisions
// survive from one call to the next.
void TextEngine::shareParagraphOwnList(RangeStacks& stacks) {
    if (!paragraphOwnList_ || paragraphOwnStack_ != stacks.stack || paragraphOwnEmoji_ != stacks.emoji_families) {
        // own_list returns a preset list unchanged, so the old one has to be dropped before a new
        // one can be built.
        stacks.own.reset();
        paragraphOwnList_ = stacks.own_list();
        paragraphOwnStack_ = stacks.stack;
        paragraphOwnEmoji_ = stacks.emoji_families;
    }
    stacks.own = paragraphOwnList_;
}

// Reads the names from the store only when the collection's revision has moved. The reference is
// to a member that a later call may overwrite.
const std::vector<std::string>& TextEngine::emojiNames() {
    const uint64_t revision = fonts_.collection().revision();
    if (emojiNamesRevision_ != revision) {
        emojiNames_ = fonts_.emojiFamilyNames();
        emojiNamesRevision_ = revision;
    }
    return emojiNames_;
}

// Builds the key shared by the face and metric caches. Font size, line height and letter spacing
// are left out, so the metric maps hold ratios to the font size, which are scaled after the
// lookup.
TextEngine::StyleKey TextEngine::keyFor(const UiTextRunStyle& style, std::string_view family) const {
    StyleKey k;
    k.family = std::string(family);
    // Staying within 1 to 999 leaves the top bit free for the emoji flag set in
    // resolved_cluster_ranges. The exact weight is in weightBits, so 450.2 and 450.4 share class
    // 450 but not a key.
    k.weightClass = uint32_t(std::clamp(std::round(style.font_weight), 1.0, 999.0));
    k.weightBits = floatBits(std::clamp(float(style.font_weight), 1.f, 1000.f));
    k.style = style.font_style;
    k.stretch = doubleBits(style.font_stretch);
    k.oblique = doubleBits(style.oblique_angle);
    k.optical = doubleBits(style.optical_size);
    // Folds both generations into one number: font generation 3 and resolution generation 2 give
    // 0x200000003. A change in either makes the older entries miss.
    k.generation = fonts_.fontGeneration() ^ (fonts_.resolutionGeneration() << 32);
    return k;
}

// Finds the face that stands for the family list as a whole, whatever the text: the primary web
// family if the collection has it, else the first stack entry it can answer. Null means no entry
// matched, and callers then use default metrics.
const CollectionFace* TextEngine::primaryFont(const UiTextRunStyle& style, std::string_view family) {
    RunStyle rs = runStyleOf(style);
    font_families::FaceQuery q{style.font_style, float(style.oblique_angle), float(style.font_weight),
                               float(style.font_stretch)};
    if (auto web = fonts_.primaryWebFamily(family, rs))
        if (const auto* f = fonts_.collection().query(font_families::namedFamily(*web), q))
            return f;
    auto stack = fonts_.resolveStack(family, rs);
    for (const auto& e : stack->entries)
        if (const auto* f = fonts_.collection().query(e.family, q))
            return f;
    return nullptr;
}

// Returns the ranges that need other families or another shape than the root properties; clusters
// left out are shaped by the root. The offset is where text begins in the clusters' coordinates,
// and the results use those coordinates too.
std::vector<ResolvedRange> TextEngine::resolved_cluster_ranges(std::string_view text,
                                                               std::span<const PresentationCluster> clusters,
                                                               size_t offset, const RangeStacks& stacks,
                                                               const UiTextRunStyle& style) {
    std::vector<ResolvedRange> out;
    RunStyle rs = runStyleOf(style);
    SharedFamilies own = stacks.own_list();
    FamilySpec firstFamily = stacks.stack && !stacks.stack->entries.empty() ? stacks.stack->entries[0].family
                                                                            : FamilySpec{};
    auto firstShape = stacks.stack && !stacks.stack->entries.empty() ? stacks.stack->entries[0].shape
                                                                     : family_resolution::EntryShape{};
    StyleKey textKey = keyFor(style, stacks.families);
    StyleKey emojiKey = textKey;
    // The same text can need different faces for text and emoji, so the emoji key is set apart by
    // a bit that no clamped weight reaches.
    emojiKey.weightClass |= 0x80000000u;
    // What this call decided per cluster text and presentation: a long paragraph repeats few
    // distinct clusters, so most are answered by one look-up (single ASCII bytes by index).
    using Decision = ClusterDecision;
    // Index 0 is text and 1 is emoji. The keys are views into text, so these maps must not outlive
    // the call.
    std::unordered_map<std::string_view, Decision> seen[2];
    // A kept decision holds a family list built from this stack and own list, so another pointer
    // for either makes all of them stale.
    if (!(decisionsKey_ == textKey) || decisionsStack_ != stacks.stack || decisionsOwn_ != own) {
        decisionsKey_ = textKey;
        decisionsStack_ = stacks.stack;
        decisionsOwn_ = own;
        for (auto& kept : clusterDecisions_)
            kept.clear();
    }
    // This call's decisions for single ASCII characters, by index into asciiDecisions (0: none).
    std::array<std::uint8_t, 128> ascii{};
    std::vector<Decision> asciiDecisions;
    // Which face covers a character depends on the key alone, so the faces are dropped only when
    // it changes.
    if (!(asciiFacesKey_ == textKey)) {
        asciiFacesKey_ = textKey;
        asciiFaces_.clear();
        asciiFaceSlot_.fill(-1);
        asciiSkip_.fill(false);
    }
    // Skipping also depends on the stack's first entry, so a new stack drops the skips while the
    // faces stay.
    if (asciiSkipStack_ != stacks.stack) {
        asciiSkipStack_ = stacks.stack;
        asciiSkip_.fill(false);
    }
    // Picks the face for one cluster and the family list to shape it with. Returning before skip
    // is cleared leaves the cluster to the root families, which happens when no face covers it or
    // the first family already does.
    auto decide = [&](std::string_view cluster, Presentation presentation) {
        Decision d;
        const bool asciiText = cluster.size() == 1 && uint8_t(cluster[0]) < 0x80 && presentation == Presentation::Text;
        // A single ASCII character in text presentation takes its face by index, without building
        // a string key.
        if (asciiText && asciiFaceSlot_[uint8_t(cluster[0])] >= 0) {
            d.face = asciiFaces_[size_t(asciiFaceSlot_[uint8_t(cluster[0])])];
        } else {
            std::pair<std::string, StyleKey> cacheKey{std::string(cluster),
                                                      presentation == Presentation::Emoji ? emojiKey : textKey};
            if (auto hit = clusterFaces_.find(cacheKey); hit != clusterFaces_.end()) {
                d.face = hit->second;
            } else {
                d.face = fonts_.resolveClusterFace(stacks.families, rs, cluster, presentation);
                size_t charge = 160 + cluster.size() + stacks.families.size();
                // Clears the whole cache at either limit. The charge is an estimate: a one-byte
                // cluster with a family list of 9 bytes counts as 170.
                if (clusterFaces_.size() >= 1024 || clusterFaceBytes_ + charge > 131072) {
                    clusterFaces_.clear();
                    clusterFaceBytes_ = 0;
                }
                // Read again after resolving, so if that call moved a generation on, the face is
                // filed under the new one, where later keys look.
                cacheKey.second.generation = fonts_.fontGeneration() ^ (fonts_.resolutionGeneration() << 32);
                clusterFaces_.emplace(std::move(cacheKey), d.face);
                clusterFaceBytes_ += charge;
            }
            // Kept for later calls only while the key's generation still holds.
            if (asciiText && textKey.generation == (fonts_.fontGeneration() ^ (fonts_.resolutionGeneration() << 32))) {
                asciiFaceSlot_[uint8_t(cluster[0])] = std::int16_t(asciiFaces_.size());
                asciiFaces_.push_back(d.face);
            }
        }
        const auto& face = d.face;
        if (!face)
            return d;
        // The root already carries this family with this shape, so no range is needed. Emoji
        // clusters go on even then, because they need the emoji families ahead of the stack.
        if (presentation == Presentation::Text && face->family == firstFamily && face->shape == firstShape)
            return d;
        d.skip = false;
        // The shared own list serves when it already names the face's family; otherwise a new list
        // is built that includes it.
        SharedFamilies list = presentation == Presentation::Text && !face->fromWebFace &&
                                      std::find(own->begin(), own->end(), face->family) != own->end()
                                  ? own
                                  : stacks.names_for(presentation, face->family);
        // Puts the covering family first and removes its other mentions: A, B, F, E with face F
        // becomes F, A, B, E. Left behind A, it could lose the cluster to an earlier family.
        if (face->fromWebFace || presentation == Presentation::Emoji) {
            FamilyList l{face->family};
            for (const auto& f : *list)
                if (!(f == face->family))
                    l.push_back(f);
            list = std::make_shared<const FamilyList>(std::move(l));
        } else if (list == own && !(face->family == firstFamily)) {
            // A later stack entry covers it: shape it with that family first.
            FamilyList l{face->family};
            for (const auto& f : *own)
                if (!(f == face->family))
                    l.push_back(f);
            list = std::make_shared<const FamilyList>(std::move(l));
        }
        // A face of the first family with a different shape keeps the shared own list, so its
        // range differs from the root only in variations or in adjusted weight and stretch.
        d.list = std::move(list);
        return d;
    };
    for (const auto& c : clusters) {
        // Clips the cluster to the part of the text given. With offset 10 and five bytes of text,
        // a cluster [8,12) becomes [10,12) and reads the first two bytes.
        size_t s = std::max(c.range.first, offset), e = std::min(c.range.second, offset + text.size());
        if (s >= e)
            continue;
        std::string_view cluster = text.substr(s - offset, e - s);
        Presentation presentation = c.text_presentation ? Presentation::Text : Presentation::Emoji;
        const Decision* d = nullptr;
        if (cluster.size() == 1 && uint8_t(cluster[0]) < 0x80 && presentation == Presentation::Text) {
            // The shortest path: an earlier call found that the root families already cover this
            // character.
            if (asciiSkip_[uint8_t(cluster[0])])
                continue;
            auto& slot = ascii[uint8_t(cluster[0])];
            if (slot == 0) {
                if (asciiDecisions.empty())
                    asciiDecisions.reserve(16);
                asciiDecisions.push_back(decide(cluster, presentation));
                // The slot holds the index plus one, so 0 can mean undecided. At most 128
                // decisions exist, which fits the byte.
                slot = std::uint8_t(asciiDecisions.size());
                // Kept for later calls only while the key's generation still holds.
                if (asciiDecisions.back().skip &&
                    textKey.generation == (fonts_.fontGeneration() ^ (fonts_.resolutionGeneration() << 32)))
                    asciiSkip_[uint8_t(cluster[0])] = true;
            }
            // This pointer is used up before the next cluster, so a later push that reallocates
            // the vector does no harm.
            d = &asciiDecisions[slot - 1];
        } else {
            const size_t kind = presentation == Presentation::Emoji ? 1 : 0;
            auto& kept = clusterDecisions_[kind];
            if (auto found = kept.find(cluster); found != kept.end()) {
                d = &found->second;
            } else if (auto known = seen[kind].find(cluster); known != seen[kind].end()) {
                d = &known->second;
            } else {
                Decision made = decide(cluster, presentation);
                // Kept for later calls only while the key's generation still holds, and only for
                // clusters of a few characters: a base with thousands of marks is not kept whole.
                if (cluster.size() <= kKeptClusterBytes &&
                    textKey.generation == (fonts_.fontGeneration() ^ (fonts_.resolutionGeneration() << 32))) {
                    // Clearing here cannot disturb earlier clusters: the ranges already pushed
                    // hold shared pointers to their lists, not references into this map.
                    if (kept.size() >= kClusterDecisions)
                        kept.clear();
                    d = &kept.emplace(std::string(cluster), std::move(made)).first->second;
                } else {
                    // Too long to keep, or made while a generation moved, this decision serves
                    // only the rest of this call.
                    d = &seen[kind].emplace(cluster, std::move(made)).first->second;
                }
            }
        }
        if (d->skip)
            continue;
        // Neighbouring clusters with equal decisions merge here, so a word in one fallback font
        // becomes one range.
        push_resolved_range(out, s, e, d->list, d->face->shape.variations, d->face->shape.adjusted);
    }
    return out;
}

namespace {

// Adjusted values replace both weight and stretch as a pair. Stretch is a percentage while the
// push wants a factor, so 75 becomes 0.75.
void pushShape(PropertyPush& p, const std::vector<platform_fonts::Variation>& variations,
               const std::optional<std::pair<float, float>>& adjusted, float weight, float stretch) {
    if (adjusted) {
        weight = adjusted->first;
        stretch = adjusted->second;
    }
    p.variations = variations;
    p.weight = weight;
    p.width = stretch / 100;
}

// Builds the properties for text that no range overrides.
TextProperties rootProperties(const UiTextRunStyle& style, SharedFamilies families,
                              const family_resolution::ResolvedStack* stack) {
    TextProperties root;
    root.families = std::move(families);
    root.size = float(style.font_size);
    root.weight = float(style.font_weight);
    root.width = float(style.font_stretch / 100);
    if (stack && !stack->entries.empty()) {
        // The root takes the shape of the first stack entry. This must agree with the skip test in
        // resolved_cluster_ranges, which leaves out clusters on the grounds that the root already
        // has that family and shape.
        const auto& shape = stack->entries[0].shape;
        root.variations = shape.variations;
        if (shape.adjusted) {
            root.weight = shape.adjusted->first;
            root.width = shape.adjusted->second / 100;
        }
    }
    root.style = style.font_style;
    root.obliqueAngle = style.font_style == 2 ? float(style.oblique_angle) : 0.f;
    root.letterSpacing = float(style.letter_spacing);
    root.lineHeight = float(style.line_height);
    root.opticalSize = float(style.optical_size);
    return root;
}

} // namespace

// Shapes the text with the shared builder_, so the order matters: reset, push the ranges, build,
// break, finish. Settings changed for this call are put back before the builder is used again.
std::shared_ptr<TextLayout> TextEngine::build_single_layout(std::string_view text,
                                                            const UiTextRunStyle& style,
                                                            const RangeStacks& stacks,
                                                            const std::vector<ResolvedRange>& ranges,
                                                            LayoutBuilder::CanvasShaping canvas) {
    SharedFamilies own = stacks.own_list();
    builder_.reset(text, rootProperties(style, own, stacks.stack.get()));
    for (const auto& r : ranges) {
        PropertyPush p;
        p.start = std::min(r.start, text.size());
        p.end = std::min(r.end, text.size());
        // A list equal to the root's is left unset, so the push changes only the shape.
        if (r.families && !same_families(*r.families, *own))
            p.families = r.families;
        pushShape(p, r.variations, r.adjustment, float(style.font_weight), float(style.font_stretch));
        builder_.push(std::move(p));
    }
    // The width passed below is unbounded, so there is no need to look for places where the line
    // could wrap.
    builder_.setAnalyseBreaks(false);
    builder_.setCanvasShaping(canvas);
    builder_.build();
    // Restored right after the build so that the next user of the builder does not inherit this
    // call's canvas shaping.
    builder_.setCanvasShaping({});
    builder_.setAnalyseBreaks(true);
    builder_.breakAllOnce(std::numeric_limits<float>::max());
    return builder_.finish();
}

// Shapes one run from start to finish: resolves the stack, gets the own list, decides the ranges
// and builds.
std::shared_ptr<TextLayout> TextEngine::layout(std::string_view text, const UiTextRunStyle& style,
                                               std::string_view families,
                                               LayoutBuilder::CanvasShaping canvas) {
    RangeStacks stacks;
    stacks.families = std::string(families);
    stacks.stack = fonts_.resolveStack(families, runStyleOf(style));
    stacks.emoji_families = emojiNames();
    // Keeps the list object while the stack pointer and the emoji names stay the same. A fresh but
    // equal list would make resolved_cluster_ranges throw away its kept decisions on each call.
    if (!ownList_ || ownListStack_ != stacks.stack || ownListEmoji_ != stacks.emoji_families) {
        ownList_ = stacks.own_list();
        ownListStack_ = stacks.stack;
        ownListEmoji_ = stacks.emoji_families;
    }
    stacks.own = ownList_;
    // One byte of 0x80 or above sends the whole text through the cluster parser, since marks and
    // joiners can bind characters together.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; })) {
        auto clusters = presentation_clusters(text);
        auto ranges = resolved_cluster_ranges(text, clusters, 0, stacks, style);
        return build_single_layout(text, style, stacks, ranges, canvas);
    }
    // Every ASCII byte is a text-presentation cluster of its own: long text resolves them a block
    // at a time rather than holding a cluster record per byte.
    std::vector<ResolvedRange> ranges;
    std::vector<PresentationCluster> block;
    for (size_t at = 0; at < text.size();) {
        // A text of 10000 bytes is handled as blocks of 4096, 4096 and 1808 clusters, all held in
        // the one reused vector.
        const size_t end = std::min(text.size(), at + 4096);
        block.clear();
        for (; at < end; ++at)
            block.push_back({{at, at + 1}, true});
        // The clusters carry positions in the full text, so the full text is passed with offset 0.
        // Pushing the results again joins ranges that meet at a block boundary.
        for (auto& r : resolved_cluster_ranges(text, block, 0, stacks, style))
            push_resolved_range(ranges, r.start, r.end, std::move(r.families), std::move(r.variations), r.adjustment);
    }
    return build_single_layout(text, style, stacks, ranges, canvas);
}

namespace {

// Takes the width from the whole layout and the heights from the first line's runs. The em values
// set here come from the first run; measured_with_primary replaces them.
UiTextMetrics measured(const TextLayout& layout, const UiTextRunStyle& style, std::string_view text) {
    UiTextMetrics m{};
    m.width = layout.fullWidth;
    double size = style.font_size;
    // Without lines there is no font to read, so the font size is split 80 to 20 and the line
    // height is taken as given.
    if (layout.lines.empty()) {
        m.line_height = style.line_height;
        m.em_ascent = 0.8 * size;
        m.em_descent = 0.2 * size;
        return m;
    }
    std::vector<const GlyphRun*> runs;
    for (const auto& r : layout.lines[0].runs)
        runs.push_back(&r);
    // Sorted by position in the text, so that the back of the list is the logical end even in
    // right-to-left text.
    std::stable_sort(runs.begin(), runs.end(), [](auto a, auto b) { return a->start < b->start; });
    const GlyphRun* firstLogical = runs.empty() ? nullptr : runs.front();
    // Drops white space runs from the end, so a fallback font used just for a trailing space does
    // not raise the line. The pass stops at the first run with visible text.
    while (!runs.empty()) {
        const auto* r = runs.back();
        bool ws = r->end > r->start && r->end <= text.size() && allWhiteSpace(text.substr(r->start, r->end - r->start));
        // A run whose range is empty or reaches past the text cannot be cut from it, so it is
        // dropped as well.
        bool broken = r->end <= r->start || r->end > text.size();
        if (ws || broken)
            runs.pop_back();
        else
            break;
    }
    // Text made only of white space still needs a height, so the first run is put back. The empty
    // text case relies on this too: measureUncached lays out a space but passes no text, which
    // makes its run count as broken.
    if (runs.empty() && firstLogical)
        runs.push_back(firstLogical);
    // The unit in which heights are rounded. Font size 32 with optical size 16 gives 2, so an
    // ascent of 29 is rounded as 14.5 to 15 and becomes 30. An optical size of zero means a unit
    // of 1.
    double s = style.font_size > 0 && style.optical_size > 0 ? style.font_size / style.optical_size : 1;
    double maxA = 0, maxD = 0, maxTop = 0, maxBottom = 0;
    auto keepMax = [](double& acc, double v) {
        if (!std::isnan(v))
            acc = std::max(acc, v);
    };
    for (const auto* r : runs) {
        double a = r->ascent, d = r->descent, g = r->leading;
        double A = roundAway(a / s) * s, D = roundAway(d / s) * s;
        // A normal line is the sum of three parts rounded one by one, with a negative gap counted
        // as zero; otherwise the style's fixed height is used.
        double l = style.line_height_normal == 1
                       ? (roundAway(std::max(g, 0.0) / s) + roundAway(a / s) + roundAway(d / s)) * s
                       : style.line_height;
        // Half of the space left over goes above the text, rounded down, and the rest goes below.
        // With height 20, ascent 15 and descent 4 the half is 0, so the top is 15 and the bottom
        // is 5. It is negative when the line is shorter than the font.
        double half = std::floor((l - A - D) / s * 0.5) * s;
        keepMax(maxA, a);
        keepMax(maxD, d);
        // Top and bottom are maximised separately, so two fonts, one tall above the baseline and
        // one deep below it, make a line taller than either alone.
        keepMax(maxTop, A + half);
        keepMax(maxBottom, l - A - half);
    }
    m.ascent = maxA;
    m.descent = maxD;
    // For a normal line the style's height acts as a minimum; a fixed height is returned
    // unchanged, whatever the runs need.
    m.line_height = style.line_height_normal == 1 ? std::max(style.line_height, maxTop + maxBottom) : style.line_height;
    double a = 0, d = 0;
    if (firstLogical) {
        a = firstLogical->ascent;
        d = firstLogical->descent;
        // The typographic pair replaces the run's own values only when it is plausible: an ascent
        // of at least 1 and a descent that is zero or negative. The sign is then turned so that
        // both are positive.
        if (auto typo = firstLogical->typoAscentDescent; typo && typo->second <= 0 && typo->first >= 1) {
            a = typo->first;
            d = -typo->second;
        }
    }
    if (a + d > 0) {
        // Scales the pair so that it fills the font size, in steps of 1/64. Ascent 15, descent 4
        // and size 16 give 12.625, and the descent takes the remainder, 3.375, so the two add up
        // to the rounded size.
        m.em_ascent = std::round(a * size / (a + d) * 64) / 64;
        m.em_descent = std::round(size * 64) / 64 - m.em_ascent;
    } else {
        m.em_ascent = 0.8 * size;
        m.em_descent = 0.2 * size;
    }
    return m;
}

} // namespace

// Replaces the em values by those of the family list's primary font, so a text that starts in a
// fallback font gets the same em box as its neighbours.
UiTextMetrics TextEngine::measured_with_primary(const TextLayout& layout, const UiTextRunStyle& style,
                                                std::string_view text, std::string_view families) {
    UiTextMetrics m = measured(layout, style, text);
    StyleKey key = keyFor(style, families);
    // This share also stands when there is no face, no usable table or no plausible pair.
    double ratio = 0.8;
    if (auto it = primaryRatio_.find(key); it != primaryRatio_.end()) {
        ratio = it->second;
    } else {
        if (const auto* f = primaryFont(style, families)) {
            if (auto face = openFace(*f)) {
                std::optional<std::pair<double, double>> ad;
                auto os2 = face->table(platform_fonts::makeTag('O', 'S', '/', '2'));
                auto hhea = face->table(platform_fonts::makeTag('h', 'h', 'e', 'a'));
                // Offsets 68 and 70 of OS/2 hold the typographic ascender and descender. They are
                // used whenever they are plausible, otherwise the hhea pair is. With 900 and -300
                // the ratio is 0.75.
                if (os2 && os2->size() >= 78 && bes16(*os2, 70) <= 0 && bes16(*os2, 68) > 0)
                    ad = std::pair{double(bes16(*os2, 68)), -double(bes16(*os2, 70))};
                else if (hhea && hhea->size() >= 36)
                    ad = std::pair{double(bes16(*hhea, 4)), -double(bes16(*hhea, 6))};
                if (ad && ad->second >= 0 && ad->first > 0)
                    ratio = ad->first / (ad->first + ad->second);
            }
        }
        // Taken again because finding the primary font goes through the store; if a generation
        // moved meanwhile, the entry belongs to the new one.
        key.generation = fonts_.fontGeneration() ^ (fonts_.resolutionGeneration() << 32);
        // A failed lookup stores the default as well, so a missing font is not searched for again
        // until a generation changes.
        storeBounded(primaryRatio_, primaryRatioBytes_, key, ratio, 112 + families.size());
    }
    m.em_ascent = std::round(ratio * style.font_size * 64) / 64;
    m.em_descent = std::round(style.font_size * 64) / 64 - m.em_ascent;
    return m;
}

// Answers from measureCache_ when generations, style, family and text all match bytewise;
// otherwise it lays the text out and stores the result.
UiTextMetrics TextEngine::measure(std::string_view text, const UiTextRunStyle& style,
                                  std::string_view family) {
    begin_text_call();
    // Repeated measuring of one run (scores, labels) is answered from a bounded cache.
    std::string key;
    // A longer text leaves the key empty, which is the later sign not to store it. A built key has
    // at least its generation bytes, so even empty text is cached.
    if (text.size() <= 4096) {
        key.reserve(96 + family.size() + text.size());
        uint64_t generation = fonts_.fontGeneration() ^ (fonts_.resolutionGeneration() << 32);
        key.append(reinterpret_cast<const char*>(&generation), 8);
        // Copies the style's raw bytes up to its family member; the family text itself is added
        // below from the argument. A new style field that affects measuring must stand before that
        // member to count in the key.
        key.append(reinterpret_cast<const char*>(&style), offsetof(UiTextRunStyle, family));
        // The length marks where the family ends; without it family "ab" with text "c" and family
        // "a" with text "bc" would give the same key.
        uint64_t familyLength = family.size();
        key.append(reinterpret_cast<const char*>(&familyLength), 8);
        key.append(family);
        key.append(text);
        if (auto it = measureCache_.find(key); it != measureCache_.end())
            return it->second;
    }
    UiTextMetrics m = measureUncached(text, style, family);
    if (!key.empty()) {
        size_t charge = key.size() + 96;
        // At either limit the cache is emptied and starts again with this one entry.
        if (measureCache_.size() >= 4096 || measureCacheBytes_ + charge > 1048576) {
            measureCache_.clear();
            measureCacheBytes_ = 0;
        }
        measureCache_.emplace(std::move(key), m);
        measureCacheBytes_ += charge;
    }
    return m;
}

UiTextMetrics TextEngine::measureUncached(std::string_view text, const UiTextRunStyle& style,
                                          std::string_view family) {
    if (!text.empty()) {
        auto l = layout(text, style, family);
        return measured_with_primary(*l, style, text, family);
    }
    // Empty text still needs the height of its font, so a space is measured instead and its width,
    // ascent and descent are zeroed. Line height and em values are kept.
    auto l = layout(" ", style, family);
    UiTextMetrics m = measured_with_primary(*l, style, "", family);
    m.width = m.ascent = m.descent = 0;
    return m;
}

// Gives the height of a normal line from the primary font's tables alone, without shaping text.
// The cached metrics are fractions of the em, so one entry serves all sizes.
double TextEngine::normal_line_height(const UiTextRunStyle& style, std::string_view family) {
    begin_text_call();
    StyleKey key = keyFor(style, family);
    // If the tables cannot be read, these initial metrics are used and cached.
    NormalLineMetrics metrics;
    if (auto it = normalLine_.find(key); it != normalLine_.end()) {
        metrics = it->second;
    } else {
        if (const auto* f = primaryFont(style, family)) {
            if (auto face = openFace(*f)) {
                auto head = face->table(platform_fonts::makeTag('h', 'e', 'a', 'd'));
                auto os2 = face->table(platform_fonts::makeTag('O', 'S', '/', '2'));
                auto hhea = face->table(platform_fonts::makeTag('h', 'h', 'e', 'a'));
                // The units per em stand at offset 18 of head. A missing or short table gives 0,
                // which skips the rest and avoids dividing by zero.
                double upem = head && head->size() >= 54 ? be16(*head, 18) : 0;
                std::optional<std::array<double, 3>> adg;
                if (upem > 0) {
                    // Bit 7 of the OS/2 selection flags tells that the typographic metrics are
                    // meant for line spacing. Without it hhea is used, unlike in
                    // measured_with_primary, which does not look at this bit.
                    if (os2 && os2->size() >= 78 && (be16(*os2, 62) & 0x80))
                        adg = std::array<double, 3>{double(bes16(*os2, 68)), -double(bes16(*os2, 70)),
                                                    double(bes16(*os2, 72))};
                    else if (hhea && hhea->size() >= 36)
                        adg = std::array<double, 3>{double(bes16(*hhea, 4)), -double(bes16(*hhea, 6)),
                                                    double(bes16(*hhea, 8))};
                }
                if (adg) {
                    double a = (*adg)[0] / upem, d = (*adg)[1] / upem;
                    if (a + d > 0 && std::isfinite(a) && std::isfinite(d)) {
                        metrics.ascent = a;
                        metrics.descent = d;
                        // A negative gap counts as zero, so it cannot pull lines together.
                        metrics.line_gap = std::max((*adg)[2], 0.0) / upem;
                    }
                }
            }
        }
        key.generation = fonts_.fontGeneration() ^ (fonts_.resolutionGeneration() << 32);
        storeBounded(normalLine_, normalLineBytes_, key, metrics, 128 + family.size());
    }
    double size = style.font_size;
    // Each part is rounded by itself: ascent 0.9, descent 0.21 and no gap at size 16 give 14 + 3 =
    // 17, while rounding the sum 17.76 would give 18.
    return roundAway(metrics.ascent * size) + roundAway(metrics.descent * size) + roundAway(metrics.line_gap * size);
}

} // namespace ui_web::text

// --- Profiler hooks.

namespace ui_web::profile {

namespace {
// Null until setHooks succeeds, which is how a Scope knows that there is nothing to call.
std::atomic<const Hooks*> gHooks{nullptr};
}

// Installs the hooks once for the life of the process. An incomplete pair is refused before the
// claim is made, so a later valid call can still succeed.
bool setHooks(Hooks h) {
    if (!h.begin || !h.end)
        return false;
    static Hooks stored;
    static std::atomic<bool> claimed{false};
    // The exchange lets exactly one caller through even when several threads race; the others
    // leave the stored hooks untouched.
    if (claimed.exchange(true))
        return false;
    stored = h;
    // Published after the copy is complete. The release here pairs with the acquire in hooks(), so
    // a thread that sees the pointer also sees both functions.
    gHooks.store(&stored, std::memory_order_release);
    return true;
}

const Hooks* hooks() {
    return gHooks.load(std::memory_order_acquire);
}

Scope::Scope(uint32_t code) {
    if (const auto* h = hooks())
        token_ = h->begin(code);
}

Scope::~Scope() {
    // A scope opened before the hooks were installed has no token, so end is not called without a
    // matching begin. A begin that returns zero gets no end either.
    if (token_)
        if (const auto* h = hooks())
            h->end(token_);
}

} // namespace ui_web::profile
