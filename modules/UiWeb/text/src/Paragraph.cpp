/*
 * Checks a caller's text, styles and inline boxes, then turns them into placed fragments with line
 * and content metrics. ParagraphInput::make validates the arguments; paragraph_layout answers from
 * a one-entry cache or calls build_paragraph. There the work splits at the width: ParagraphShaping
 * does what does not depend on it, and ParagraphLines breaks, aligns and places the lines, so
 * another width can reuse shapedParagraph_. Both halves work on the engine's one
 * paragraphBuilder_, which must still hold the text of the kept shaping when its lines are broken
 * again. Font generations and deadlines decide whether a kept result still holds.
 */
#include "ui_web/text/TextEngine.h"

#include "ui_web/font_families/FamilyList.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ui_web::text {

namespace {

// Limits on what one call may pass. kMaxFamily bounds one family string in bytes and kMaxFamilies
// their sum over the styles; kMaxFamilyKinds instead bounds the familyKinds_ memo.
constexpr size_t kMaxText = 1048576;
constexpr size_t kMaxRecords = 16384;
constexpr size_t kMaxFamily = 16384;
constexpr size_t kMaxFamilies = 1048576;
constexpr size_t kMaxFamilyKinds = 1024;

// UTF-8 continuation bytes have the form 10xxxxxx, so an offset that lands on one would split a
// character. The end of the text counts as a boundary, and the size test comes first so that
// text[at] is not read there.
bool onBoundary(std::string_view text, size_t at) {
    return at == 0 || at >= text.size() || (uint8_t(text[at]) & 0xC0) != 0x80;
}

// NaN and the infinities fail here as well as values outside the closed range.
bool finiteIn(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

// Eight raw bytes in the machine's own order: fixed-width fields keep the key's header offsets
// constant, which shaping_key_of depends on.
void put(std::string& key, uint64_t v) {
    key.append(reinterpret_cast<const char*>(&v), 8);
}
// Doubles are keyed by bit pattern, so 0.0 and -0.0 make different keys, while a value always
// matches itself.
void putDouble(std::string& key, double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    put(key, b);
}

// Counts the bytes that begin a character: "é", two bytes in UTF-8, counts once.
size_t charCount(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((uint8_t(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// An empty string is not collapsible, and neither is '\n', which callers handle as a forced break.
// A no-break space does not qualify either, so it keeps its width at a line's end.
bool collapsibleOnly(std::string_view s) {
    if (s.empty())
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\f' || c == '\r' || c == ' '; });
}

// Kind 2 marks the tab size as a length, kind 1 does not; make has already refused anything above
// 2.
PropertyPush::TabStops tabStopsOf(const UiTextParagraphStyle& s) {
    if (s.tab_size_kind == 0)
        return {};
    return {float(s.tab_size), s.tab_size_kind == 2, float(s.word_spacing)};
}

} // namespace

// Returns nullopt as soon as one check fails. The result keeps the styles and boxes pointers as
// they were given, without copying the arrays, so both must outlive the ParagraphInput.
std::optional<ParagraphInput> ParagraphInput::make(const char* text, size_t text_len,
                                                   const UiTextParagraphStyle* styles, size_t style_count,
                                                   const UiTextParagraphBox* boxes, size_t box_count,
                                                   double width, uint32_t width_kind, uint32_t white_space,
                                                   uint32_t align) {
    if (text_len > kMaxText || !std::isfinite(width))
        return std::nullopt;
    // The low two bits hold the alignment and the rest the direction: an argument of 6 gives
    // direction 1 and alignment 2. Both parts are range-checked below.
    uint32_t direction = align >> 2;
    align &= 3;
    // The wrapping flags share the white_space argument. They are taken out before the range
    // check, which then sees only the mode 0, 1 or 2 and refuses any unknown bit that is left.
    const uint32_t wordBreak = white_space & (UI_TEXT_WORD_BREAK_ALL | UI_TEXT_WORD_KEEP_ALL);
    const uint32_t overflowWrap =
        white_space & (UI_TEXT_OVERFLOW_WRAP_ANYWHERE | UI_TEXT_OVERFLOW_WRAP_BREAK_WORD);
    white_space &= ~(wordBreak | overflowWrap);
    // The two flags of a pair exclude each other, so having both set is refused rather than
    // resolved in favour of one.
    if (width < 0 || width > 1048576 || width_kind >= 3 || white_space >= 3 || align >= 3 || direction >= 3 ||
        wordBreak == (UI_TEXT_WORD_BREAK_ALL | UI_TEXT_WORD_KEEP_ALL) ||
        overflowWrap == (UI_TEXT_OVERFLOW_WRAP_ANYWHERE | UI_TEXT_OVERFLOW_WRAP_BREAK_WORD))
        return std::nullopt;
    auto body = utf8_view(text, text_len);
    if (!body)
        return std::nullopt;
    if (style_count > kMaxRecords || (style_count > 0 && !styles) || box_count > kMaxRecords ||
        (box_count > 0 && !boxes))
        return std::nullopt;
    // Even an empty text needs one style: the strut and the root properties read styles[0], and
    // lineExtent clamps to n - 1, which would wrap around for zero styles.
    if (style_count == 0)
        return std::nullopt;
    ParagraphInput in;
    in.text = *body;
    size_t previousEnd = 0, familyTotal = 0;
    for (size_t i = 0; i < style_count; ++i) {
        const auto& s = styles[i];
        // Styles must tile the text in order without gap or overlap: for five bytes, [0,3) and
        // [3,5) pass, while [0,3) and [4,5) fail at the second. A style with start equal to end is
        // allowed, and later steps skip it.
        if (s.start != previousEnd || s.end < s.start || s.end > text_len)
            return std::nullopt;
        if (!onBoundary(in.text, s.start) || !onBoundary(in.text, s.end))
            return std::nullopt;
        if (s.style.family_len > kMaxFamily || !valid_style(s.style) || s.tab_size_kind > 2 ||
            !finiteIn(s.tab_size, 0, 1048576) || !finiteIn(s.word_spacing, -1048576, 1048576))
            return std::nullopt;
        auto family = utf8_view(s.style.family, s.style.family_len);
        if (!family)
            return std::nullopt;
        familyTotal += family->size();
        if (familyTotal > kMaxFamilies)
            return std::nullopt;
        // One entry for each style, at the same index as the style; the later steps rely on that
        // pairing.
        in.family_names.push_back(*family);
        previousEnd = s.end;
    }
    // The last style has to reach the end of the text, so that each byte belongs to a style.
    if (previousEnd != text_len)
        return std::nullopt;
    uint64_t previousIndex = 0;
    for (size_t i = 0; i < box_count; ++i) {
        const auto& b = boxes[i];
        // Boxes come in ascending text order, and several may share an index.
        // TokenWriter::flushBoxes depends on this, as it goes through them once with a single
        // cursor.
        if (b.index < previousIndex || b.index > text_len || !onBoundary(in.text, b.index))
            return std::nullopt;
        // The baseline is measured from the box's top and lies within its height, which keeps
        // height - baseline, the part below the line's baseline, from going negative.
        if (!finiteIn(b.width, 0, 1048576) || !finiteIn(b.height, 0, 1048576) || !std::isfinite(b.baseline) ||
            b.baseline < 0 || b.baseline > b.height || b.edge >= 3)
            return std::nullopt;
        previousIndex = b.index;
    }
    in.styles = styles;
    in.style_count = style_count;
    in.boxes = boxes;
    in.box_count = box_count;
    in.max_width = float(width);
    in.width_kind = width_kind;
    // Mode 0 does not wrap, mode 1 wraps and collapses trailing spaces, mode 2 wraps and keeps
    // them.
    in.wrap = white_space != 0;
    in.preserve_spaces = white_space == 2;
    in.word_break = wordBreak == UI_TEXT_WORD_BREAK_ALL   ? LayoutBuilder::WordBreak::BreakAll
                    : wordBreak == UI_TEXT_WORD_KEEP_ALL ? LayoutBuilder::WordBreak::KeepAll
                                                         : LayoutBuilder::WordBreak::Normal;
    in.overflow_wrap = overflowWrap == UI_TEXT_OVERFLOW_WRAP_ANYWHERE     ? OverflowWrap::Anywhere
                       : overflowWrap == UI_TEXT_OVERFLOW_WRAP_BREAK_WORD ? OverflowWrap::BreakWord
                                                                          : OverflowWrap::Normal;
    in.align = Align(align);
    in.direction = direction;
    return in;
}

std::string ParagraphInput::shaping_key() const {
    return key_with(0, 0, Align::Start);
}

// Derives the width-independent key from a full one without serialising the paragraph a second
// time. Layouts that differ only in width, width kind or alignment end up with the same key.
std::string ParagraphInput::shaping_key_of(std::string_view cache_key) {
    // key_with's fields at fixed places: the width's bits and its kind, then the alignment.
    std::string key(cache_key);
    // Each header field takes 8 bytes. Three counts fill 0 to 23, the width and its kind 24 to 39,
    // four wrapping fields 40 to 71, and the alignment 72 to 79. Adding or moving a field in
    // key_with means changing these offsets too.
    if (key.size() >= 80) {
        std::memset(key.data() + 24, 0, 16);
        std::memset(key.data() + 72, 0, 8);
    }
    return key;
}

std::string ParagraphInput::cache_key() const {
    return key_with(max_width, width_kind, align);
}

// Serialises the input in full, so that equal keys mean equal input and no hash collision can
// return another paragraph's layout. An input field that affects the layout has to be added here,
// or a stale result would be reused.
std::string ParagraphInput::key_with(float width, uint32_t kind, Align alignment) const {
    std::string key;
    key.reserve(64 + text.size() + style_count * 112 + box_count * 48);
    // The counts come first and each family string carries its length, so the variable-length
    // parts cannot run into each other and let two different inputs yield the same bytes.
    put(key, text.size());
    put(key, style_count);
    put(key, box_count);
    uint32_t wbits;
    std::memcpy(&wbits, &width, 4);
    put(key, wbits);
    put(key, kind);
    put(key, wrap);
    put(key, preserve_spaces);
    put(key, uint8_t(word_break));
    put(key, uint8_t(overflow_wrap));
    put(key, uint64_t(alignment));
    put(key, direction);
    key.append(text);
    for (size_t i = 0; i < style_count; ++i) {
        const auto& s = styles[i];
        put(key, s.start);
        put(key, s.end);
        put(key, s.id);
        putDouble(key, s.style.font_size);
        putDouble(key, s.style.optical_size);
        putDouble(key, s.style.font_weight);
        putDouble(key, s.style.line_height);
        put(key, s.style.line_height_normal);
        putDouble(key, s.style.letter_spacing);
        put(key, s.tab_size_kind);
        putDouble(key, s.tab_size);
        putDouble(key, s.word_spacing);
        put(key, s.style.font_style);
        putDouble(key, s.style.font_stretch);
        putDouble(key, s.style.oblique_angle);
        put(key, family_names[i].size());
        key.append(family_names[i]);
    }
    for (size_t i = 0; i < box_count; ++i) {
        const auto& b = boxes[i];
        put(key, b.index);
        put(key, b.id);
        putDouble(key, b.width);
        putDouble(key, b.height);
        putDouble(key, b.baseline);
        put(key, b.edge);
    }
    return key;
}

// Finds the spaces at the logical end of a line that take no room, giving their cluster starts and
// their summed advance. Nothing collapses without wrapping or when spaces are preserved.
CollapsedSpaces collapsed_line_spaces(const TextLine& line, const ParagraphInput& input) {
    CollapsedSpaces out;
    if (!input.wrap || input.preserve_spaces)
        return out;
    // The furthest text index of a box on this line. Spaces in front of that box are not trailing,
    // because the box still follows them.
    std::optional<size_t> lastBox;
    for (const auto& item : line.items)
        if (item.isBox && item.run < input.box_count)
            lastBox = std::max(lastBox.value_or(0), size_t(input.boxes[item.run].index));
    struct Record {
        size_t start, end;
        double advance;
    };
    // Walks the clusters from the logical end; false once the trailing spaces have ended.
    auto take = [&](const Record& r) {
        // With "a " and a box at index 2, the space [1,2) ends at or before the box and stays.
        // With the box at index 1 the space comes after it and collapses.
        if (lastBox && *lastBox >= r.end)
            return false;
        std::string_view s = input.text.substr(r.start, r.end - r.start);
        // Newlines are stepped over without being recorded, so that the spaces before a forced
        // break are still reached.
        if (s.empty() || std::all_of(s.begin(), s.end(), [](char c) { return c == '\n'; }))
            return true;
        if (!collapsibleOnly(s))
            return false;
        out.clusters.insert(r.start);
        out.advance += r.advance;
        return true;
    };
    // Left-to-right runs in logical order are walked backwards as they stand, without a copy of the
    // line's clusters.
    bool logical = true;
    // Holds when each run has an even level, meaning left to right, and begins no earlier than the
    // run before it ends. Otherwise the clusters are gathered and sorted below.
    for (size_t i = 0; i < line.runs.size() && logical; ++i)
        logical = (line.runs[i].level & 1) == 0 && (i == 0 || line.runs[i - 1].end <= line.runs[i].start);
    if (logical) {
        for (auto run = line.runs.rbegin(); run != line.runs.rend(); ++run) {
            const ClusterList clusters = run->clusters();
            // The index is tested and then decremented, which lets the unsigned loop run down to 0
            // and stop without wrapping.
            for (size_t i = clusters.size(); i-- > 0;)
                if (const RunCluster c = clusters[i];
                    c.end <= input.text.size() && !take({c.start, c.end, double(c.advance)}))
                    return out;
        }
        return out;
    }
    std::vector<Record> records;
    for (const auto& run : line.runs)
        for (const auto c : run.clusters())
            if (c.end <= input.text.size())
                records.push_back({c.start, c.end, double(c.advance)});
    // Mixed-direction runs stand in visual order, whereas trailing spaces are defined by the
    // logical end, so the clusters are put back in text order first.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (!take(*it))
            break;
    return out;
}

namespace {

// Appends one inline box to the open token.
void appendBox(std::vector<ParagraphToken>& tokens, ParagraphToken& open, const UiTextParagraphBox& box,
               bool atBreak, std::optional<size_t>& lastStartEdge) {
    // Ends the open token and starts a fresh one. A token without width is dropped rather than
    // pushed, so boxes do not leave empty pieces behind.
    auto close = [&] {
        if (open.width != 0)
            tokens.push_back(open);
        open = ParagraphToken{};
    };
    switch (box.edge) {
    case 0: {
        // Start edges not yet followed by text belong with this box, so their width moves to its
        // token. Say the open token is 30 wide with 5 trailing, then comes an edge of 4 and a box
        // of 20: the edge makes it 34 with trailing 0, and the box pushes it as 30 with trailing 5
        // again and opens a new token of 24.
        float pending = open.pending;
        open.width -= pending;
        if (pending != 0)
            open.trailing = open.saved_trailing;
        close();
        open.width = pending + float(box.width);
        open.atomic = true;
        lastStartEdge.reset();
        break;
    }
    case 1:
        // A start edge opens a new token after an atomic box or at a break opportunity. A second
        // start edge at the same index does not, so nested edges stay together with the content
        // that follows.
        if (open.atomic || (atBreak && lastStartEdge != box.index))
            close();
        // Only the first of several pending edges saves the trailing width; by the second one it
        // has already been set to 0 and saving again would lose it.
        if (open.pending == 0)
            open.saved_trailing = open.trailing;
        open.pending += float(box.width);
        open.width += float(box.width);
        open.trailing = 0;
        lastStartEdge = box.index;
        break;
    default:
        // The remaining edge kind stays attached to the open token. Spaces ahead of it are no
        // longer last, so they now count towards the width that has to fit.
        open.width += float(box.width);
        open.trailing = 0;
        break;
    }
}

// A NaN candidate leaves the running maximum alone, so that one unusable metric does not spoil the
// whole line's extent.
double nanMax(double current, double candidate) {
    return std::isnan(candidate) ? current : std::max(current, candidate);
}

// Copies the object's bytes as they are, so T has to be a plain value without padding or pointers.
template <typename T> void appendStrutBytes(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace

// A paragraph's layout up to where it reads the width: font stacks and the strut, cluster font
// ranges, the styled text in the paragraph builder, its tokens, and min- and max-content.
struct TextEngine::ParagraphShaping {
    ParagraphShaping(TextEngine& engine, const ParagraphInput& input, uint64_t resolution, uint64_t font)
        : engine(engine), input(input), n(input.style_count), resolution(resolution), font(font) {}
    std::optional<ShapedParagraph> shape();

private:
    // One cluster of the unbroken lines, in logical order.
    struct Record {
        size_t start, end;
        float advance;
        // Set for a cluster that may not be parted from the one before it: addCluster starts no
        // token there, and anywhereMinContent adds its advance to the same grapheme.
        bool continuation;
    };
    // The tokens of min-content and line filling, cluster by cluster with the inline boxes among them.
    struct TokenWriter {
        const ParagraphInput& input;
        const LayoutBuilder& builder;
        std::vector<ParagraphToken> tokens;
        ParagraphToken open;
        // Text index of the latest start edge, until a cluster or an atomic box follows. It
        // prevents a second split at a place where the edge has already opened the token.
        std::optional<size_t> lastStartEdge;
        // Cursor into input.boxes; it only moves forward.
        size_t nextBox = 0;
        void flushBoxes(size_t upTo, bool all);
        void addCluster(const Record& r, std::string_view text);
        void finish();
    };

    void resolveStacks();
    RangeStacks strutStacks() const;
    std::string strutKey() const;
    void measureStrut();
    void computeStrut(const RangeStacks& strut);
    void resolveRanges();
    void foldDeadline();
    void notePrivate(const FamilySpec& family);
    TextProperties rootProperties() const;
    void pushStyle(size_t i);
    bool buildStyledText();
    void collectRecords(const TextLayout& unconstrained);
    std::vector<ParagraphToken> paragraphTokens();
    void measureContent(const TextLayout& unconstrained, const std::vector<ParagraphToken>& tokens);
    double anywhereMinContent() const;

    TextEngine& engine;
    const ParagraphInput& input;
    const size_t n;
    const uint64_t resolution, font;
    const std::vector<std::string>* emoji = nullptr;
    std::vector<RangeStacks> stacks;
    // For each style, the font ranges of its clusters. A range may reach past the style's ends and
    // is clamped in pushStyle.
    std::vector<std::vector<ResolvedRange>> ranges;
    std::vector<SharedFamilies> ownLists;
    double strutAbove = 0, strutBelow = 0;
    // The earliest moment at which a font answer used here may change; unset when none is pending.
    // build_paragraph does not reuse the shaping from then on.
    std::optional<Instant> deadline;
    // Names of privately registered families this paragraph involves, kept so that a cache hit can
    // still touch them without resolving anything.
    std::set<std::string> privateNames;
    std::vector<Record> records;
    bool hasContent = false;
    double maxContent = 0, minContent = 0;
};

// The steps depend on each other's members and on the builder's state, so their order is fixed.
// Resolving has to come before the styled text, and the tokens ask the builder for break
// opportunities, which needs the text built.
std::optional<TextEngine::ShapedParagraph> TextEngine::ParagraphShaping::shape() {
    // 1. Stacks and the strut.
    resolveStacks();
    measureStrut();
    // 2. Cluster font ranges.
    resolveRanges();
    // 3. Styled text.
    if (!buildStyledText())
        return std::nullopt;
    LayoutBuilder& builder = engine.paragraphBuilder_;
    // With an unlimited width no line ends for lack of room, so these lines give the max-content
    // width and the cluster advances.
    builder.breakAll(std::numeric_limits<float>::max());
    std::shared_ptr<TextLayout> unconstrained = builder.finish();
    // 4. Cluster advances and tokens.
    collectRecords(*unconstrained);
    std::vector<ParagraphToken> tokens = paragraphTokens();
    // 5. Min-content and max-content.
    measureContent(*unconstrained, tokens);
    // The empty key and the two zero generations are placeholders that build_paragraph fills in
    // once it knows whether the result may be kept.
    return ShapedParagraph{{},
                           0,
                           0,
                           strutAbove,
                           strutBelow,
                           deadline,
                           std::move(privateNames),
                           std::move(unconstrained),
                           std::move(tokens),
                           hasContent,
                           maxContent,
                           minContent};
}

void TextEngine::ParagraphShaping::resolveStacks() {
    stacks.resize(n);
    emoji = &engine.emojiNames();
    for (size_t i = 0; i < n; ++i) {
        stacks[i].families = std::string(input.family_names[i]);
        stacks[i].stack =
            engine.fonts_.resolveStack(input.family_names[i], runStyleOf(input.styles[i].style));
        stacks[i].emoji_families = *emoji;
        engine.shareParagraphOwnList(stacks[i]);
    }
}

// The first style's stacks, with its primary web family first.
RangeStacks TextEngine::ParagraphShaping::strutStacks() const {
    // This is a copy, since the strut may need a different stack from the one that shapes the
    // text.
    RangeStacks strut = stacks[0];
    if (auto web = engine.fonts_.primaryWebFamily(input.family_names[0], runStyleOf(input.styles[0].style))) {
        // The resolved stack is reached through a shared pointer and also serves the text, so the
        // family is inserted into a new stack instead. The changed pointer is also how
        // measureStrut sees that this strut must not be kept.
        auto copy = std::make_shared<family_resolution::ResolvedStack>(*strut.stack);
        copy->entries.insert(copy->entries.begin(),
                             {family_resolution::EntryShape{}, font_families::namedFamily(*web)});
        strut.stack = copy;
        // The own list belongs to the previous stack and would lack the inserted family.
        strut.own.reset();
    }
    return strut;
}

// The exact bytes of (generations, strut style, emoji families, family).
std::string TextEngine::ParagraphShaping::strutKey() const {
    // Any strut style field that computeStrut or its layouts come to depend on belongs in this
    // key, or paragraphs with different struts would share an entry.
    const UiTextRunStyle& strutStyle = input.styles[0].style;
    std::string key;
    appendStrutBytes(key, resolution);
    appendStrutBytes(key, font);
    appendStrutBytes(key, strutStyle.font_size);
    appendStrutBytes(key, strutStyle.font_weight);
    appendStrutBytes(key, strutStyle.line_height);
    appendStrutBytes(key, strutStyle.letter_spacing);
    appendStrutBytes(key, strutStyle.font_style);
    appendStrutBytes(key, strutStyle.line_height_normal);
    appendStrutBytes(key, strutStyle.font_stretch);
    appendStrutBytes(key, strutStyle.oblique_angle);
    appendStrutBytes(key, strutStyle.optical_size);
    for (const auto& name : *emoji) {
        // The length goes before the name, so that "ab" then "c" differs from "a" then "bc".
        appendStrutBytes(key, name.size());
        key += name;
    }
    appendStrutBytes(key, input.family_names[0].size());
    key += input.family_names[0];
    return key;
}

void TextEngine::ParagraphShaping::measureStrut() {
    const RangeStacks strut = strutStacks();
    // A stack still waiting on a face may resolve otherwise later, and a web face's strut follows
    // its loading: neither is kept.
    const bool keepStrut = !strut.stack->deadline && strut.stack == stacks[0].stack;
    std::string key;
    if (keepStrut)
        key = strutKey();
    auto& struts = engine.struts_;
    if (auto found = keepStrut ? struts.find(key) : struts.end(); found != struts.end()) {
        strutAbove = found->second.first;
        strutBelow = found->second.second;
        return;
    }
    computeStrut(strut);
    if (keepStrut) {
        // When the map reaches 4096 entries it is emptied as a whole; the only cost is measuring
        // struts again.
        if (struts.size() >= 4096)
            struts.clear();
        struts.emplace(std::move(key), std::pair{strutAbove, strutBelow});
    }
}

void TextEngine::ParagraphShaping::computeStrut(const RangeStacks& strut) {
    const UiTextRunStyle& strutStyle = input.styles[0].style;
    auto empty = engine.build_single_layout("", strutStyle, strut, {});
    // The step of the grid that metrics are rounded to. A font size of 16 with an optical size of
    // 32 gives 0.5; if either is not positive, the step is 1.
    double s = strutStyle.font_size > 0 && strutStyle.optical_size > 0
                   ? strutStyle.font_size / strutStyle.optical_size
                   : 1;
    double lh = strutStyle.line_height;
    // The empty text still has the primary face's metrics.
    auto space = engine.build_single_layout(" ", strutStyle, strut, {});
    if (!space->lines.empty() && !space->lines[0].runs.empty()) {
        const auto& r = space->lines[0].runs[0];
        // With a step of 0.5, an ascent of 14.8 becomes 15 and a descent of 3.9 becomes 4. A line
        // height of 24 leaves 5 of leading, of which 2.5 goes above: 17.5 above and 6.5 below.
        double A = std::round(r.ascent / s) * s, D = std::round(r.descent / s) * s;
        double L = lh - (A + D);
        // Rounding down leaves the odd step below the baseline. At step 1 with 15 + 4 and a line
        // height of 22, the leading of 3 splits into 1 above and 2 below.
        double half = std::floor(L / s * 0.5) * s;
        // Negative leading shrinks the line box below the font's height, as CSS has it: the two
        // sides still add up to the line height.
        strutAbove = A + half;
        strutBelow = L + D - half;
    } else {
        // Without a run there are no metrics to use, so the line height is split evenly around the
        // baseline.
        strutAbove = strutBelow = lh * 0.5;
    }
    (void)empty;
}

// Lowers the deadline to the earliest one among the stacks. It never raises it, so calling it
// again is harmless.
void TextEngine::ParagraphShaping::foldDeadline() {
    for (const auto& st : stacks)
        if (st.stack->deadline && (!deadline || *st.stack->deadline < *deadline))
            deadline = st.stack->deadline;
}

// Generic families have no name to look up, so they are ruled out before name() is called.
void TextEngine::ParagraphShaping::notePrivate(const FamilySpec& f) {
    if (!f.isGeneric() && engine.fonts_.isPrivateRegistration(f.name()))
        privateNames.insert(f.name());
}

void TextEngine::ParagraphShaping::resolveRanges() {
    std::string_view text = input.text;
    auto clusters = presentation_clusters(text);
    foldDeadline();
    ranges.resize(n);
    for (size_t i = 0; i < n; ++i) {
        size_t s = input.styles[i].start, e = input.styles[i].end;
        if (s == e)
            continue;
        // lo is the first cluster that ends after the style starts, and hi the first that starts
        // at or after its end. A cluster across a style border is thus seen by both styles: with
        // styles [0,3) and [3,6), the cluster [2,4) falls in both spans.
        auto lo =
            std::lower_bound(clusters.begin(), clusters.end(), s,
                             [](const PresentationCluster& c, size_t v) { return c.range.second <= v; });
        auto hi = std::lower_bound(lo, clusters.end(), e,
                                   [](const PresentationCluster& c, size_t v) { return c.range.first < v; });
        ranges[i] = engine.resolved_cluster_ranges(text.substr(s, e - s), std::span(lo, hi), s, stacks[i],
                                                   input.styles[i].style);
    }
    foldDeadline();
    // A retry pending in the font store also limits how long this shaping may be reused, even when
    // no stack carries a deadline itself.
    if (auto retry = engine.fonts_.earliestRetry(); retry && (!deadline || *retry < *deadline))
        deadline = retry;
    // Covers the families in the stacks as well as those the cluster ranges picked, since either
    // may involve a private face.
    for (size_t i = 0; i < n; ++i) {
        for (const auto& e : stacks[i].stack->entries)
            notePrivate(e.family);
        for (const auto& r : ranges[i])
            if (r.families)
                for (const auto& f : *r.families)
                    notePrivate(f);
    }
}

// The builder's defaults, taken from the first style; pushStyle then overrides them over each
// non-empty style's range.
TextProperties TextEngine::ParagraphShaping::rootProperties() const {
    TextProperties r;
    const auto& st = input.styles[0].style;
    r.families = ownLists[0];
    r.size = float(st.font_size);
    r.weight = float(st.font_weight);
    r.width = float(st.font_stretch / 100);
    // The stack's first entry may adjust the weight and width. The adjusted width is a percentage,
    // so 75 becomes 0.75, the same scale as font_stretch / 100.
    if (!stacks[0].stack->entries.empty()) {
        const auto& shape = stacks[0].stack->entries[0].shape;
        r.variations = shape.variations;
        if (shape.adjusted) {
            r.weight = shape.adjusted->first;
            r.width = shape.adjusted->second / 100;
        }
    }
    r.style = st.font_style;
    r.obliqueAngle = st.font_style == 2 ? float(st.oblique_angle) : 0.f;
    r.letterSpacing = float(st.letter_spacing);
    r.lineHeight = float(st.line_height);
    r.opticalSize = float(st.optical_size);
    const auto tabs = tabStopsOf(input.styles[0]);
    r.tabSize = tabs.size;
    r.tabSizeIsLength = tabs.isLength;
    r.wordSpacing = tabs.wordSpacing;
    return r;
}

// Style i's properties over its range, then its cluster ranges' faces where they differ.
void TextEngine::ParagraphShaping::pushStyle(size_t i) {
    const auto& ps = input.styles[i];
    const auto& st = ps.style;
    if (ps.start == ps.end)
        return;
    LayoutBuilder& builder = engine.paragraphBuilder_;
    PropertyPush p;
    p.start = ps.start;
    p.end = ps.end;
    // The style's index travels with its runs, and lineExtent uses it to find the style again.
    p.styleTag = uint32_t(i);
    p.families = ownLists[i];
    p.size = float(st.font_size);
    p.weight = float(st.font_weight);
    p.width = float(st.font_stretch / 100);
    p.variations = std::vector<platform_fonts::Variation>{};
    if (!stacks[i].stack->entries.empty()) {
        const auto& shape = stacks[i].stack->entries[0].shape;
        p.variations = shape.variations;
        if (shape.adjusted) {
            p.weight = shape.adjusted->first;
            p.width = shape.adjusted->second / 100;
        }
    }
    // The angle only counts for font style 2; any other style passes 0, whatever oblique_angle
    // holds.
    p.slope = std::pair{st.font_style, st.font_style == 2 ? float(st.oblique_angle) : 0.f};
    p.letterSpacing = float(st.letter_spacing);
    p.lineHeight = float(st.line_height);
    p.opticalSize = float(st.optical_size);
    p.tabStops = tabStopsOf(ps);
    // The whole style goes in before its cluster ranges, which refine parts of it.
    builder.push(std::move(p));
    for (const auto& r : ranges[i]) {
        // Cuts a range that crosses the style's border back to this style; the neighbouring style
        // pushes its own part.
        size_t s = std::max(r.start, size_t(ps.start)), e = std::min(r.end, size_t(ps.end));
        if (s >= e)
            continue;
        PropertyPush q;
        q.start = s;
        q.end = e;
        if (r.families && !same_families(*r.families, *ownLists[i]))
            q.families = r.families;
        // Starts from the style's requested values, not from p's, because p may carry an
        // adjustment made for the stack's first entry that does not apply to the face chosen for
        // this range.
        float w = float(st.font_weight), t = float(st.font_stretch);
        if (r.adjustment) {
            w = r.adjustment->first;
            t = r.adjustment->second;
        }
        q.variations = r.variations;
        q.weight = w;
        q.width = t / 100;
        builder.push(std::move(q));
    }
}

// The styled text and its inline boxes in the paragraph builder, shaped; false when the builder
// refuses it.
bool TextEngine::ParagraphShaping::buildStyledText() {
    // Must be filled before rootProperties and pushStyle, which read the lists from here.
    ownLists.resize(n);
    for (size_t i = 0; i < n; ++i)
        ownLists[i] = stacks[i].own_list();
    LayoutBuilder& builder = engine.paragraphBuilder_;
    builder.reset(input.text, rootProperties());
    for (size_t i = 0; i < n; ++i)
        pushStyle(i);
    for (size_t b = 0; b < input.box_count; ++b) {
        const auto& box = input.boxes[b];
        // The box's position in input.boxes serves as its id. It comes back as item.run on the
        // lines, where it is used directly as an index into that array.
        builder.pushBox({size_t(box.index), uint32_t(b), float(box.width), float(box.baseline), box.edge == 0,
                         box.edge == 1});
    }
    builder.setBaseDirection(input.direction);
    builder.setLineBreaking(input.word_break, false);
    bool built = builder.build();
    // The builder outlives this call and is shared, so direction and breaking go back to their
    // defaults whether or not the build succeeded.
    builder.setBaseDirection(0);
    builder.setLineBreaking(LayoutBuilder::WordBreak::Normal, false);
    return built;
}

void TextEngine::ParagraphShaping::collectRecords(const TextLayout& unconstrained) {
    std::string_view text = input.text;
    // Counting first lets the records be reserved in one allocation. The count may come out
    // slightly high, because empty clusters and those past the text are left out below.
    size_t clusterCount = 0;
    for (const auto& line : unconstrained.lines)
        for (const auto& run : line.runs)
            clusterCount += run.clusters().size();
    records.reserve(clusterCount);
    for (const auto& line : unconstrained.lines)
        for (const auto& run : line.runs)
            for (const auto c : run.clusters())
                if (c.end > c.start && c.end <= text.size())
                    records.push_back({c.start, c.end, c.advance, c.continuation});
    // Left-to-right text comes in logical order already.
    auto byStart = [](const auto& a, const auto& b) { return a.start < b.start; };
    if (!std::is_sorted(records.begin(), records.end(), byStart))
        std::stable_sort(records.begin(), records.end(), byStart);
}

// Adds the boxes up to an offset, or all that remain. The boxes at a cluster's start go in before
// that cluster, so an edge stands in front of the text it opens.
void TextEngine::ParagraphShaping::TokenWriter::flushBoxes(size_t upTo, bool all) {
    while (nextBox < input.box_count && (all || input.boxes[nextBox].index <= upTo)) {
        const auto& box = input.boxes[nextBox];
        appendBox(tokens, open, box, builder.breakBefore(box.index), lastStartEdge);
        ++nextBox;
    }
}

// Adds one cluster to the open token or starts a new one. Clusters must come in logical order, or
// the boxes would be placed against the wrong text.
void TextEngine::ParagraphShaping::TokenWriter::addCluster(const Record& r, std::string_view text) {
    flushBoxes(r.start, false);
    // If a start edge sits at this very offset, the token was already opened for it; splitting
    // again would leave the edge alone at the end of a line.
    const bool lastWasStartEdgeAt = lastStartEdge && *lastStartEdge == r.start;
    // Text after an atomic box starts a piece of its own: an inline-block breaks on both sides.
    if (!r.continuation && (builder.breakBefore(r.start) || open.atomic) && open.width != 0 &&
        !lastWasStartEdgeAt) {
        tokens.push_back(open);
        open = ParagraphToken{};
    }
    // Text now follows the pending edges, so they belong to this token for good and a later atomic
    // box must not take them along.
    lastStartEdge.reset();
    open.pending = 0;
    open.saved_trailing = 0;
    std::string_view s = text.substr(r.start, r.end - r.start);
    // The newline's own advance is not added. The token is pushed even with zero width, because an
    // empty line still needs its forced break.
    if (s.size() == 1 ? s[0] == '\n' : s.find('\n') != std::string_view::npos) {
        open.break_after = true;
        tokens.push_back(open);
        open = ParagraphToken{};
        return;
    }
    // The width includes trailing spaces, and trailing records how much of it they are. Clusters
    // of 10, 10 and two spaces of 4 give width 28 and trailing 8, so the word needs 20 at a line's
    // end.
    open.width += r.advance;
    if (collapsibleOnly(s))
        open.trailing += r.advance;
    else
        open.trailing = 0;
}

void TextEngine::ParagraphShaping::TokenWriter::finish() {
    flushBoxes(0, true);
    // At least one token always comes out, even for an empty paragraph.
    if (open.width != 0 || tokens.empty())
        tokens.push_back(open);
}

std::vector<ParagraphToken> TextEngine::ParagraphShaping::paragraphTokens() {
    TokenWriter writer{input, engine.paragraphBuilder_, {}, {}, {}, 0};
    // A short paragraph's words in one allocation; a long one grows as it goes.
    writer.tokens.reserve(std::min<size_t>(records.size() + input.box_count + 1, 32));
    for (const auto& r : records)
        writer.addCluster(r, input.text);
    writer.finish();
    // The explicit move is needed: a member of a local object is not moved on return by itself,
    // and the vector would be copied.
    return std::move(writer.tokens);
}

void TextEngine::ParagraphShaping::measureContent(const TextLayout& unconstrained,
                                                  const std::vector<ParagraphToken>& tokens) {
    hasContent = !input.text.empty() || input.box_count > 0;
    maxContent = 0;
    if (hasContent)
        for (const auto& line : unconstrained.lines)
            maxContent = std::max(
                maxContent, std::max(double(line.advance) - collapsed_line_spaces(line, input).advance, 0.0));
    // Without wrapping the two measures are the same. With wrapping, min-content is the widest
    // token less its trailing spaces.
    minContent = maxContent;
    if (input.wrap) {
        minContent = 0;
        for (const auto& t : tokens)
            minContent = std::max(minContent, double(std::max(t.width - t.trailing, 0.f)));
        if (input.overflow_wrap == OverflowWrap::Anywhere)
            minContent = anywhereMinContent();
    }
}

// overflow-wrap: anywhere breaks between any graphemes for min-content too.
double TextEngine::ParagraphShaping::anywhereMinContent() const {
    std::string_view text = input.text;
    double widest = 0;
    float grapheme = 0;
    for (const auto& r : records) {
        // A grapheme's width is the sum of its first cluster and the continuations: 6 followed by
        // a continuation of 2 counts as 8.
        if (!r.continuation)
            grapheme = 0;
        grapheme += r.advance;
        if (!collapsibleOnly(text.substr(r.start, r.end - r.start)))
            widest = std::max(widest, double(grapheme));
    }
    // Atomic boxes cannot be broken, so the widest one sets a lower limit on the result. Edges are
    // not counted.
    for (size_t b = 0; b < input.box_count; ++b)
        if (input.boxes[b].edge == 0)
            widest = std::max(widest, input.boxes[b].width);
    return widest;
}

// A paragraph's layout from where it reads the width: the available width and breaking, then
// lines, alignment and metrics.
struct TextEngine::ParagraphLines {
    ParagraphLines(TextEngine& engine, const ParagraphInput& input, const ShapedParagraph& shaped)
        : engine(engine), input(input), shaped(shaped), n(input.style_count) {}
    void chooseWidth();
    void breakLines(std::shared_ptr<TextLayout> shapedLines);
    ParagraphLayout place();

private:
    std::vector<float> tokenLineWidths() const;
    void rebreak();
    double alignmentOffset(double lineWidth) const;
    std::pair<double, double> lineExtent(const TextLine& line) const;
    void addTextFragments(const TextLine& line, size_t li, double offset, double baseline,
                          const CollapsedSpaces& collapsed);
    void addBoxFragments(const TextLine& line, size_t li, double offset, double baseline);

    TextEngine& engine;
    const ParagraphInput& input;
    const ShapedParagraph& shaped;
    const size_t n;
    float available = 0;
    // Whether the unbroken lines will not do and the text has to be broken to the available width.
    bool rebreaks = false;
    // The unbroken lines, held to the end of the call.
    std::shared_ptr<TextLayout> unconstrained;
    std::shared_ptr<TextLayout> final;
    std::vector<ParagraphFragment> fragments;
};

// 6. Available width and breaking.
void TextEngine::ParagraphLines::chooseWidth() {
    switch (input.width_kind) {
    case 0:
        available = input.max_width;
        // Breaks only if the width falls short of max-content by more than one part in 65536. At a
        // max-content of 1000, a width of 999.99 keeps the unbroken lines, so a rounded measure
        // handed back as a width does not wrap the last word.
        rebreaks = input.wrap && available < float(shaped.maxContent) * 0.9999847412109375f;
        break;
    case 1:
        // The caller's width plays no part for the min- and max-content kinds; the measured
        // content width takes its place, for alignment too.
        available = float(shaped.minContent);
        rebreaks = input.wrap;
        break;
    default:
        available = float(shaped.maxContent);
        break;
    }
}

void TextEngine::ParagraphLines::breakLines(std::shared_ptr<TextLayout> shapedLines) {
    unconstrained = std::move(shapedLines);
    final = unconstrained;
    LayoutBuilder& builder = engine.paragraphBuilder_;
    // The pointer is null when the shaping is reused, because the call that made it took the
    // lines. The builder still holds the shaped text, so breaking it without a limit yields them
    // again.
    if (!rebreaks && !final) {
        builder.restartBreaking();
        builder.breakAll(std::numeric_limits<float>::max());
        final = builder.finish();
    }
    if (rebreaks)
        rebreak();
}

// The widths of the lines the tokens fill at the available width.
std::vector<float> TextEngine::ParagraphLines::tokenLineWidths() const {
    std::vector<float> widths;
    float c = 0;
    for (const auto& t : shaped.tokens) {
        // Trailing spaces may hang over the edge. At an available width of 100, a token of 60 is
        // followed by one of 45 with 5 trailing: 60 + 40 fits, and the line becomes 105. The first
        // token on a line is accepted however wide it is.
        if (c > 0 && available < std::max(t.width - t.trailing, 0.f) + c) {
            widths.push_back(c);
            c = 0;
        }
        c += t.width;
        if (t.break_after) {
            widths.push_back(c);
            c = 0;
        }
    }
    // The last line is always added, so a text ending in a forced break gets a further line of
    // width 0.
    widths.push_back(c);
    return widths;
}

void TextEngine::ParagraphLines::rebreak() {
    std::vector<float> widths = tokenLineWidths();
    LayoutBuilder& builder = engine.paragraphBuilder_;
    const float a = available;
    // Breaking starts over from the first line, while the shaped text stays as it is.
    builder.restartBreaking();
    if (input.overflow_wrap != OverflowWrap::Normal) {
        // Words that fit no line break between graphemes, found while breaking.
        builder.setLineBreaking(input.word_break, true);
        builder.breakAll(a + std::max(std::fabs(a) * 0x1p-23f * 8, 0.0001f));
        builder.setLineBreaking(LayoutBuilder::WordBreak::Normal, false);
    } else {
        for (float w : widths) {
            // The limit gets some slack so that rounding in the builder's own sum does not push
            // the last word down: at least 0.0001, or about a millionth of the width if that is
            // more. For 50 it is 0.0001, for 1000 about 0.00095.
            float limit = w + std::max(std::fabs(w) * 0x1p-23f * 8, 0.0001f);
            if (!builder.breakLine(limit))
                break;
        }
    }
    // Breaks whatever text the steps above have not yet put on a line.
    builder.breakAll(a);
    final = builder.finish();
}

double TextEngine::ParagraphLines::alignmentOffset(double lineWidth) const {
    // Negative when the line is wider than the available width; a centred line then overflows
    // equally on both sides. With 100 available and a line of 60, centring gives 20, and End gives
    // 40 in left-to-right text.
    double slack = double(available) - lineWidth;
    switch (input.align) {
    case Align::Start:
        return final->rightToLeft ? slack : 0;
    case Align::End:
        return final->rightToLeft ? 0 : slack;
    case Align::Center:
        return slack * 0.5;
    }
    return 0;
}

// The line box's extent above and below its baseline: the strut, its runs and its inline boxes.
std::pair<double, double> TextEngine::ParagraphLines::lineExtent(const TextLine& line) const {
    double above = shaped.strutAbove, below = shaped.strutBelow;
    for (const auto& run : line.runs) {
        // The tag is the index set in pushStyle; the clamp keeps any other value within the array.
        const auto& st = input.styles[std::min<size_t>(run.styleTag, n - 1)].style;
        double s = st.font_size > 0 && st.optical_size > 0 ? st.font_size / st.optical_size : 1;
        double A = std::round(run.ascent / s) * s, D = std::round(run.descent / s) * s;
        // A normal line height is built from the run's own ascent, descent and leading, each
        // rounded to the grid, with negative leading taken as 0. Otherwise the style's line height
        // is used, and the leading is split as for the strut.
        double H = st.line_height_normal != 0 ? (std::round(run.ascent / s) + std::round(run.descent / s) +
                                                 std::round(std::max(double(run.leading), 0.0) / s)) *
                                                    s
                                              : st.line_height;
        double L = H - (A + D);
        double half = std::floor(L / s * 0.5) * s;
        above = nanMax(above, A + half);
        below = nanMax(below, D + L - half);
    }
    for (const auto& item : line.items)
        if (item.isBox) {
            const auto& box = input.boxes[item.run];
            above = nanMax(above, box.baseline);
            below = nanMax(below, box.height - box.baseline);
        }
    return {above, below};
}

void TextEngine::ParagraphLines::addTextFragments(const TextLine& line, size_t li, double offset,
                                                  double baseline, const CollapsedSpaces& collapsed) {
    // Locals, so that the stores into the fragments below do not make the loops reload them.
    const std::string_view text = input.text;
    const UiTextParagraphStyle* const styles = input.styles;
    const size_t n = this->n;
    for (const auto& run : line.runs) {
        // Each cluster's position follows from the widths before it in the run, so x has to
        // advance for every piece, merged or not.
        double x = run.offset + offset;
        for (const auto c : run.clusters()) {
            if (c.end > text.size())
                continue;
            // Finds the first style that ends after the cluster starts. Empty styles ending right
            // there are passed over.
            auto first = std::upper_bound(styles, styles + n, c.start,
                                          [](size_t v, const UiTextParagraphStyle& s) { return v < s.end; });
            std::optional<size_t> clusterChars;
            for (auto it = first; it != styles + n && it->start < c.end; ++it) {
                size_t s = std::max<size_t>(c.start, it->start), e = std::min<size_t>(c.end, it->end);
                if (s >= e)
                    continue;
                size_t styleIndex = size_t(it - styles);
                // A cluster in one style keeps its whole advance (a float times and over the same
                // count is itself again in double).
                double w = 0.0;
                // A collapsed space keeps its bytes in a fragment but has no width.
                if (collapsed.clusters.count(c.start))
                    w = 0.0;
                else if (s == c.start && e == c.end)
                    w = double(c.advance);
                else {
                    if (!clusterChars)
                        clusterChars = std::max<size_t>(charCount(text.substr(c.start, c.end - c.start)), 1);
                    // A cluster across several styles is shared out by character count: a ligature
                    // of three characters, 12 wide, with a border after the first gives 4 to one
                    // style and 8 to the other.
                    w = double(c.advance) * double(std::max<size_t>(charCount(text.substr(s, e - s)), 1)) /
                        double(*clusterChars);
                }
                if (!fragments.empty()) {
                    auto& last = fragments.back();
                    // Pieces merge if they share style and line, touch within 0.001, and adjoin in
                    // the text. The text may continue on either side, because in right-to-left
                    // runs the next piece comes before the last one.
                    if (!last.isBox && last.style == styleIndex && last.record.line == li &&
                        std::fabs(last.record.x + last.record.width - x) < 0.001 &&
                        (last.record.end == s || last.record.start == e)) {
                        // Only the width and text range grow; the merged fragment keeps the
                        // position and height of its first run.
                        last.record.width += w;
                        last.record.start = std::min<uint64_t>(last.record.start, s);
                        last.record.end = std::max<uint64_t>(last.record.end, e);
                        x += w;
                        continue;
                    }
                }
                ParagraphFragment f;
                f.style = styleIndex;
                f.record = {it->id,
                            s,
                            e,
                            x,
                            baseline - run.ascent,
                            w,
                            double(run.ascent) + run.descent,
                            baseline,
                            uint32_t(li),
                            0};
                fragments.push_back(f);
                x += w;
            }
        }
    }
}

void TextEngine::ParagraphLines::addBoxFragments(const TextLine& line, size_t li, double offset,
                                                 double baseline) {
    for (const auto& item : line.items)
        if (item.isBox) {
            const auto& box = input.boxes[item.run];
            ParagraphFragment f;
            f.isBox = true;
            // A box has an empty text range at its index, and its top lies its own baseline's
            // distance above the line's.
            f.record = {box.id,    box.index,  box.index, item.offset + offset, baseline - box.baseline,
                        box.width, box.height, baseline,  uint32_t(li),         1};
            fragments.push_back(f);
        }
}

// 7. Lines, alignment and metrics.
ParagraphLayout TextEngine::ParagraphLines::place() {
    ParagraphLayout out;
    out.layout = final;
    double top = 0, widest = 0;
    for (size_t li = 0; li < final->lines.size(); ++li) {
        const auto& line = final->lines[li];
        auto collapsed = collapsed_line_spaces(line, input);
        double lineWidth = std::max(double(line.advance) - collapsed.advance, 0.0);
        if (shaped.hasContent)
            widest = std::max(widest, lineWidth);
        double offset = alignmentOffset(lineWidth);
        // Collapsed trailing spaces take the paragraph's level: right to left they stand at the
        // line's left end, where they take no room.
        if (final->rightToLeft)
            offset -= collapsed.advance;
        out.line_offsets.push_back(offset);
        const auto [above, below] = lineExtent(line);
        // Lines are stacked: each baseline lies its own extent above part below the bottom of the
        // line before.
        double baseline = top + above;
        out.line_baselines.push_back(baseline);
        addTextFragments(line, li, offset, baseline, collapsed);
        addBoxFragments(line, li, offset, baseline);
        top += above + below;
    }
    // Text and boxes were added separately, so they are put in order by line and then from left to
    // right. The stable sort leaves pieces at the same x as they were added, text before boxes.
    if (fragments.size() >= 2)
        std::stable_sort(fragments.begin(), fragments.end(), [](const auto& x, const auto& y) {
            if (x.record.line != y.record.line)
                return x.record.line < y.record.line;
            return x.record.x < y.record.x;
        });
    for (size_t i = 0; i < n; ++i)
        out.style_spans.push_back({size_t(input.styles[i].end), input.styles[i].style.font_style == 2,
                                   float(input.styles[i].style.oblique_angle)});
    out.fragments = std::move(fragments);
    out.private_faces.assign(shaped.privateNames.begin(), shaped.privateNames.end());
    out.deadline = shaped.deadline;
    out.metrics = {shaped.hasContent ? widest : 0, top, shaped.minContent, shaped.maxContent,
                   uint64_t(out.fragments.size())};
    return out;
}

std::optional<ParagraphLayout> TextEngine::build_paragraph(const ParagraphInput& input,
                                                           std::string_view cacheKey) {
    // Steps 1 to 5 do not read the width: the paragraph laid out again at another width (its
    // min-content, max-content and definite measures) keeps them, and shapes nothing again.
    std::string shapingKey = ParagraphInput::shaping_key_of(cacheKey);
    uint64_t resolution = fonts_.resolutionGeneration(), font = fonts_.fontGeneration();
    // All four conditions are needed: the same input apart from width and alignment, both
    // generations unchanged, and no deadline reached.
    const bool reuse = shapedParagraph_ && shapedParagraph_->key == shapingKey &&
                       shapedParagraph_->resolutionGeneration == resolution &&
                       shapedParagraph_->fontGeneration == font &&
                       (!shapedParagraph_->deadline || fonts_.now() < *shapedParagraph_->deadline);
    if (reuse) {
        // Reuse skips the font lookups, so the private faces are touched here instead.
        for (const auto& name : shapedParagraph_->privateNames)
            fonts_.touchPrivateFace(name);
    } else {
        // Dropped before shaping begins, since shaping overwrites the shared builder: if it then
        // fails, no old entry is left that would be paired with the wrong text.
        shapedParagraph_.reset();
        std::optional<ShapedParagraph> shaped = ParagraphShaping(*this, input, resolution, font).shape();
        if (!shaped)
            return std::nullopt;
        // Kept only when shaping saw the fonts it started with.
        if (fonts_.resolutionGeneration() != resolution || fonts_.fontGeneration() != font)
            shapingKey.clear();
        // A cleared key cannot match a later call, because real keys have a fixed header. The
        // entry is stored all the same, as the lines below refer to it.
        shaped->key = std::move(shapingKey);
        shaped->resolutionGeneration = resolution;
        shaped->fontGeneration = font;
        shapedParagraph_ = std::move(*shaped);
    }
    ShapedParagraph& shaped = *shapedParagraph_;
    ParagraphLines lines(*this, input, shaped);
    lines.chooseWidth();
    // The unbroken lines serve the call that shaped them; a later call that needs them breaks
    // them again, so that a large paragraph does not keep them beside its shaped text.
    lines.breakLines(std::move(shaped.unconstrained));
    return lines.place();
}

// Returns null if the builder refuses the text. The layout is shared with the cache as const, so a
// result already handed out stays intact when the cache moves on.
std::shared_ptr<const ParagraphLayout> TextEngine::paragraph_layout(const ParagraphInput& input) {
    std::string key = input.cache_key();
    begin_text_call();
    // Family kinds and the platform answers they depend on.
    bool wantsSystemUi = false, wantsMonospace = false;
    // The platform is asked only about the generic families the paragraph names. The parse of each
    // family string is remembered; a list that does not parse counts as naming neither.
    for (auto name : input.family_names) {
        auto it = familyKinds_.find(name);
        if (it == familyKinds_.end()) {
            bool ui = false, mono = false;
            auto list = font_families::parseFamilyList(name);
            for (const auto& entry : list ? *list : std::vector<FamilySpec>{}) {
                if (entry.isGeneric() && entry.generic() == font_families::CssGeneric::SystemUi)
                    ui = true;
                if (entry.isGeneric() && entry.generic() == font_families::CssGeneric::Monospace)
                    mono = true;
            }
            // Clearing invalidates the iterator, which is why it is set again from emplace right
            // after.
            if (familyKinds_.size() >= kMaxFamilyKinds)
                familyKinds_.clear();
            it = familyKinds_.emplace(std::string(name), std::pair{ui, mono}).first;
        }
        wantsSystemUi |= it->second.first;
        wantsMonospace |= it->second.second;
    }
    SystemUiObservation ui;
    MonospaceObservation mono;
    if (wantsSystemUi) {
        ui.observed = true;
        ui.family = fonts_.resolver().systemUiFamily();
    }
    if (wantsMonospace) {
        mono.observed = true;
        mono.value = fonts_.resolver().monospacePreference();
    }
    fonts_.trackOsValues(ui, mono);
    // Read after trackOsValues, so that a generation it moves already counts in the comparison
    // below.
    uint64_t resolution = fonts_.resolutionGeneration(), font = fonts_.fontGeneration();
    if (paragraphCache_ && paragraphCache_->key == key && paragraphCache_->resolutionGeneration == resolution &&
        paragraphCache_->fontGeneration == font &&
        (!paragraphCache_->layout->deadline || fonts_.now() < *paragraphCache_->layout->deadline)) {
        // A cache hit resolves no fonts, so the faces it uses are touched explicitly.
        for (const auto& name : paragraphCache_->layout->private_faces)
            fonts_.touchPrivateFace(name);
        return paragraphCache_->layout;
    }
    paragraphCache_.reset();
    lastParagraphRaster_.reset(); // it belongs to the layout being replaced
    // The build is given the answers observed above, so the layout rests on the same values that
    // were tracked. They are withdrawn afterwards, before a failed build returns.
    OsValues values;
    if (ui.observed)
        values.systemUiFamily = ui.family;
    if (mono.observed)
        values.monospace = mono.value;
    fonts_.setOsValues(values);
    auto built = build_paragraph(input, key);
    fonts_.setOsValues(std::nullopt);
    if (!built)
        return nullptr;
    // The layout is returned in any case, but cached only if both generations stayed put during
    // the build; otherwise the next call builds it again.
    auto shared = std::make_shared<const ParagraphLayout>(std::move(*built));
    if (fonts_.resolutionGeneration() == resolution && fonts_.fontGeneration() == font)
        paragraphCache_ = ParagraphEntry{std::move(key), shared, resolution, font};
    return shared;
}

} // namespace ui_web::text
