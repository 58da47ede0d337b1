/*
 * Turns text runs, paragraphs and canvas text into metrics, layouts and coverage or colour bytes
 * by filling flat records for the text library and checking what it returns. Rasters of runs and
 * paragraphs are asked for by size first and then by pixels, and a failure throws; a failed canvas
 * draw gives an empty result instead. A canvas draw asks for separate pieces, shares the copy this
 * thread holds when the library names a known serial, and falls back to one composite raster on
 * refusal. The records borrow strings and vectors from the request, which must outlive the calls.
 */
#include "Text/TextRasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

namespace tovarin::dom_compositor::detail {
namespace {

// The same number also bounds the area of a canvas run and the pixels of each piece, so one limit
// covers both sizes and byte counts.
constexpr std::uint64_t kRasterBudget = 67108864; // bytes

// Where a canvas text answer is written before it is copied out; one per thread, since rasterizers
// of several realms may draw at once. Sized for a long line of large text.
std::vector<std::uint8_t>& canvasTextScratch() {
    // Built once per thread at 262144 bytes and not resized here. It holds the bytes of earlier
    // answers past the current one's length, so a reader must go by the byte count the library
    // returned.
    thread_local std::vector<std::uint8_t> scratch(262144);
    return scratch;
}

// The family is passed as pointer and length into the run's own string, so the run must stay alive
// and unchanged while the record is used. An optical size that is zero, negative or NaN fails the
// comparison and becomes the font size.
UiTextRunStyle runStyle(const dom_core::ParagraphRun& run) {
    UiTextRunStyle out{};
    out.font_size = run.fontSize;
    out.font_weight = run.fontWeight;
    out.line_height = run.lineHeight;
    out.letter_spacing = run.letterSpacing;
    out.font_style = static_cast<std::uint32_t>(run.fontStyle);
    out.line_height_normal = run.lineHeightNormal ? 1 : 0;
    out.font_stretch = run.fontStretch;
    out.oblique_angle = run.obliqueAngle;
    out.optical_size = run.opticalSize > 0.0 ? run.opticalSize : run.fontSize;
    out.family = run.fontFamily.data();
    out.family_len = run.fontFamily.size();
    return out;
}

// The library's run and box records of one request; they point into it, so the request must
// outlive every call that takes them.
struct ParagraphInputs {
    std::vector<UiTextParagraphStyle> runs;
    std::vector<UiTextParagraphBox> boxes;

    explicit ParagraphInputs(const dom_core::ParagraphRequest& request) {
        runs.reserve(request.runs.size());
        boxes.reserve(request.boxes.size());
        for (const dom_core::ParagraphRun& run : request.runs) {
            runs.push_back(UiTextParagraphStyle{run.start, run.end, run.id, runStyle(run), run.tabSizeKind,
                                                run.tabSize, run.wordSpacing});
        }
        for (const dom_core::ParagraphInlineBox& box : request.boxes) {
            boxes.push_back(UiTextParagraphBox{box.index, box.id, box.width, box.height, box.baseline,
                                               static_cast<std::uint32_t>(box.edge)});
        }
    }
};

// The alignment with the paragraph's base direction in its upper bits.
std::uint32_t alignment(const dom_core::ParagraphRequest& request) {
    // Direction 1 adds the left-to-right bit and 2 the right-to-left bit; with another value the
    // library gets the bare alignment.
    return request.align | (request.direction == 1   ? UI_TEXT_DIRECTION_LTR
                            : request.direction == 2 ? UI_TEXT_DIRECTION_RTL
                                                     : 0u);
}

// Without wrapping the mode is 0 and the break settings are ignored. Otherwise the low value is 2
// when spaces are preserved and 1 when not, with at most one word-break flag and one overflow flag
// added: wordBreak 1 and overflowWrap 2 without preserved spaces give 1 with
// UI_TEXT_WORD_BREAK_ALL and UI_TEXT_OVERFLOW_WRAP_BREAK_WORD.
std::uint32_t wrapMode(const dom_core::ParagraphRequest& request) {
    if (!request.wrap) {
        return 0;
    }
    std::uint32_t mode = request.preserveSpaces ? 2 : 1;
    if (request.wordBreak == 1)
        mode |= UI_TEXT_WORD_BREAK_ALL;
    else if (request.wordBreak == 2)
        mode |= UI_TEXT_WORD_KEEP_ALL;
    if (request.overflowWrap == 1)
        mode |= UI_TEXT_OVERFLOW_WRAP_ANYWHERE;
    else if (request.overflowWrap == 2)
        mode |= UI_TEXT_OVERFLOW_WRAP_BREAK_WORD;
    return mode;
}

// What this thread read of the library's kept answers, by the answer's serial: text drawn again
// shares one immutable copy of its pieces instead of each call copying the bytes and making fresh
// glyph records (which the replay thread then read and this thread freed, every draw). Emptied
// whole past either bound.
struct KeptCanvasPieces {
    struct Entry {
        // Shared ownership lets the map be emptied while results handed out earlier still point at
        // their pieces.
        std::shared_ptr<const dom_core::CanvasTextPieces> pieces;
        std::int32_t left = 0, top = 0; // the answer's place when it was read
    };
    static constexpr std::size_t kEntryLimit = 4096;
    static constexpr std::uint64_t kByteLimit = 16777216;
    std::unordered_map<std::uint64_t, Entry> entries;
    // The sum of the costs added since the map was last emptied; it must be zeroed together with
    // the entries, or the byte bound would trip too early.
    std::uint64_t bytes = 0;
};

// Being per thread, the map needs no lock, and emptying it leaves the maps of other threads as
// they are.
KeptCanvasPieces& keptCanvasPieces() {
    thread_local KeptCanvasPieces kept;
    return kept;
}

// The library's question whether the caller holds a kept answer, and what it found.
struct KeptLookup {
    // Must be set before the library is called, because the callback reads through it.
    KeptCanvasPieces* kept = nullptr;
    // Points into the map, so it holds only until the entry is erased or the map cleared;
    // rasterizeCanvas uses it before anything is added.
    const KeptCanvasPieces::Entry* found = nullptr;
    // Filled in by the library. The caller keeps an answer only when this is not 0.
    std::uint64_t serial = 0;
};

// The run's size, metrics and ink as the library's record gives them, for every kind of answer.
void describeCanvasTextRun(const UiCanvasTextRaster& record, dom_core::CanvasTextRasterResult& result) {
    result.run.width = record.raster_width;
    result.run.height = record.raster_height;
    result.run.metrics = dom_core::TextMetrics{record.width,       record.ascent,    record.descent,
                                               record.line_height, record.em_ascent, record.em_descent};
    result.ink = {record.ink_left, record.ink_top, record.ink_right, record.ink_bottom};
}

// The callback handed to the library together with a KeptLookup as its user pointer. Each question
// overwrites `found`, so a miss clears what an earlier question left there, and the return value
// is 1 for held and 0 for not held.
int holdsKeptAnswer(void* user, std::uint64_t serial) {
    auto& lookup = *static_cast<KeptLookup*>(user);
    const auto it = lookup.kept->entries.find(serial);
    lookup.found = it == lookup.kept->entries.end() ? nullptr : &it->second;
    return lookup.found != nullptr ? 1 : 0;
}

// Builds a result from pieces this thread already holds: size, metrics, ink and origin come from
// the new record, while the glyphs keep the coordinates they were first read with and are
// corrected by a shift.
dom_core::CanvasTextRasterResult
sharedCanvasTextAnswer(const UiCanvasTextRaster& record,
                       std::shared_ptr<const dom_core::CanvasTextPieces> pieces, std::int32_t left,
                       std::int32_t top) {
    const std::uint64_t area = std::uint64_t(record.raster_width) * record.raster_height;
    // The piece count must match the kept copy, since no bytes came with this answer that could be
    // checked instead.
    if (!pieces || area == 0 || area > kRasterBudget || record.has_colour > 1 ||
        record.piece_count != pieces->glyphs.size()) {
        return {};
    }
    dom_core::CanvasTextRasterResult result;
    describeCanvasTextRun(record, result);
    result.shared = std::move(pieces);
    // Both places are int32 and the pieces lie inside the answer's box: the differences fit.
    result.shiftX = static_cast<std::int32_t>(std::int64_t(record.left) - left);
    result.shiftY = static_cast<std::int32_t>(std::int64_t(record.top) - top);
    result.originX = record.left;
    result.originY = record.top;
    result.hasColor = record.has_colour == 1;
    result.available = true;
    return result;
}

// Moves the glyphs and bytes of a freshly read result into a shared copy, stores it under the
// serial and makes the result point at it, so a first draw and a repeated one both deliver their
// pieces through `shared`.
void keepCanvasPieces(KeptCanvasPieces& kept, std::uint64_t serial,
                      dom_core::CanvasTextRasterResult& result) {
    // The cost is the pixel bytes, headers included, plus the glyph records, plus a flat 64 for
    // the entry itself.
    const std::uint64_t cost =
        result.packed.size() + result.glyphs.size() * sizeof(dom_core::CanvasTextGlyph) + 64;
    // An answer that could not fit even an empty map is not kept; the result then still owns its
    // glyphs and bytes.
    if (cost > KeptCanvasPieces::kByteLimit) {
        return;
    }
    // Tested before the insertion, so the map holds at most 4096 entries: the 4097th first empties
    // it and then goes in alone.
    if (kept.entries.size() >= KeptCanvasPieces::kEntryLimit ||
        kept.bytes + cost > KeptCanvasPieces::kByteLimit) {
        kept.entries.clear();
        kept.bytes = 0;
    }
    auto pieces = std::make_shared<dom_core::CanvasTextPieces>();
    pieces->glyphs = std::move(result.glyphs);
    pieces->packed = std::move(result.packed);
    // A moved-from vector is only promised to be valid, not empty, so both are cleared to leave
    // `shared` as the one place with the pieces.
    result.glyphs.clear();
    result.packed.clear();
    result.shared = pieces;
    // The origin is stored with the pieces because a later hit measures its shift from it. The
    // result took its own reference just above, before this move gives the last local one away.
    kept.entries[serial] = KeptCanvasPieces::Entry{std::move(pieces), result.originX, result.originY};
    kept.bytes += cost;
}

// The library's answer to `r` in the kept buffer, or in a buffer of its size when larger; none when
// it refuses or answers past the budget. With `lookup`, a kept answer the thread holds copies
// nothing and the answer is empty (lookup->found names it).
std::optional<std::vector<std::uint8_t>> canvasTextAnswer(UiTextContext* context, std::string_view text,
                                                          const UiCanvasTextRequest& r,
                                                          UiCanvasTextRaster& record,
                                                          KeptLookup* lookup = nullptr) {
    std::vector<std::uint8_t>& scratch = canvasTextScratch();
    // One call into the kept buffer: asking the size first built and looked up the answer's key
    // twice per draw. Only an answer larger than the buffer takes a second call.
    const std::size_t bytes =
        lookup != nullptr
            ? ui_canvas_text_rasterize_kept(context, text.data(), text.size(), &r, &record, &lookup->serial,
                                            holdsKeptAnswer, lookup, scratch.data(), scratch.size())
            : ui_canvas_text_rasterize(context, text.data(), text.size(), &r, &record, scratch.data(),
                                       scratch.size());
    // The largest size_t is the library's refusal. This test must come before the look at `found`,
    // so that a refused call is not taken for a hit.
    if (bytes == std::size_t(-1) || bytes > kRasterBudget) {
        return std::nullopt;
    }
    if (lookup != nullptr && lookup->found != nullptr) {
        return std::vector<std::uint8_t>{};
    }
    // The bytes are copied out because the next call on this thread writes over the buffer. An
    // answer of 5000 bytes yields a vector of exactly 5000, while one of 300000 exceeds the 262144
    // available and is asked for again below.
    if (bytes <= scratch.size()) {
        return std::vector<std::uint8_t>(scratch.begin(), scratch.begin() + std::ptrdiff_t(bytes));
    }
    // The second call is the plain one and asks no question, so the serial from the first call
    // stays in `lookup` and a large answer can still be kept. It rewrites the record and must
    // return the same size, or the bytes would not match the buffer.
    std::vector<std::uint8_t> packed(bytes, 0);
    if (ui_canvas_text_rasterize(context, text.data(), text.size(), &r, &record, packed.data(),
                                 packed.size()) != bytes) {
        return std::nullopt;
    }
    return packed;
}

// A composite answer (the run's coverage plane, then its colour plane when it has one, then the
// pieces, which are not needed) checked and turned into a result of one raster; every failed check
// gives the empty result.
dom_core::CanvasTextRasterResult readCanvasTextComposite(const UiCanvasTextRaster& record,
                                                         std::vector<std::uint8_t> packed) {
    const std::uint64_t area = std::uint64_t(record.raster_width) * record.raster_height;
    // Coverage takes one byte per pixel and colour four, so a 10 by 4 run has 40 bytes without
    // colour and 200 with it.
    const std::uint64_t planes = record.has_colour == 1 ? area * 5 : area;
    // More bytes than the planes need are accepted, because the pieces follow them; fewer are
    // refused.
    if (area > kRasterBudget || record.has_colour > 1 || packed.size() < planes) {
        return {};
    }
    // Cuts off the pieces, leaving only the planes. The glyph list stays empty, so the bytes stand
    // for one raster of the whole run.
    packed.resize(static_cast<std::size_t>(planes));
    dom_core::CanvasTextRasterResult result;
    describeCanvasTextRun(record, result);
    result.packed = std::move(packed);
    result.originX = record.left;
    result.originY = record.top;
    result.hasColor = record.has_colour == 1;
    result.available = true;
    return result;
}

} // namespace

// The record keeps a pointer to the style's family name instead of a copy, so the style must live
// as long as the record is in use.
UiTextRunStyle uiTextStyle(const dom_core::TextRunStyle& style) {
    UiTextRunStyle out{};
    out.font_size = style.fontSize;
    out.font_weight = style.fontWeight;
    out.line_height = style.lineHeight;
    out.letter_spacing = style.letterSpacing;
    out.font_style = static_cast<std::uint32_t>(style.fontStyle);
    out.line_height_normal = style.lineHeightNormal ? 1 : 0;
    out.font_stretch = style.fontStretch;
    out.oblique_angle = style.obliqueAngle;
    out.optical_size = style.opticalSize > 0.0 ? style.opticalSize : style.fontSize; // NaN takes the size
    out.family = style.fontFamily.data();
    out.family_len = style.fontFamily.size();
    return out;
}

dom_core::TextMetrics TextRasterizer::measure(std::string_view text,
                                              const dom_core::TextRunStyle& style) const {
    const UiTextRunStyle record = uiTextStyle(style);
    UiTextMetrics out{};
    if (ui_text_measure(context_, text.data(), text.size(), &record, &out) != 0) {
        throw std::runtime_error("DOM text measurement failed");
    }
    auto atLeastZero = [](double value) { return value > 0.0 ? value : 0.0; }; // NaN becomes 0
    // The style's line height acts as a floor: 18 from the library and 24 in the style give 24,
    // while 30 and 24 give 30. The em values pass through unclamped.
    return dom_core::TextMetrics{atLeastZero(out.width),
                                 atLeastZero(out.ascent),
                                 atLeastZero(out.descent),
                                 std::max(out.line_height, style.lineHeight),
                                 out.em_ascent,
                                 out.em_descent};
}

// Unlike measure, which turns NaN into 0 for width, ascent and descent, this treats a height that
// is not finite as a failure; only a negative height becomes 0.
double TextRasterizer::normalLineHeight(const dom_core::TextRunStyle& style) const {
    const UiTextRunStyle record = uiTextStyle(style);
    double height = 0.0;
    if (ui_text_normal_line_height(context_, &record, &height) != 0 || !std::isfinite(height)) {
        throw std::runtime_error("DOM normal line height failed");
    }
    return height < 0.0 ? 0.0 : height;
}

RasterizedText TextRasterizer::rasterize(std::string_view text, const dom_core::TextRunStyle& style,
                                         double scale, unsigned int color) const {
    RasterizedText result;
    // Empty text is answered without calling the library: no pixels, with left and top at -1.
    if (text.empty()) {
        result.left = -1.0;
        result.top = -1.0;
        return result;
    }
    const UiTextRunStyle record = uiTextStyle(style);
    UiTextRaster sized{};
    // With a null buffer of size 0 the call gives only the byte count and the layer flags, which
    // the next check compares before anything is allocated.
    const intptr_t bytes = ui_text_rasterize_scaled(context_, text.data(), text.size(), &record, color,
                                                    &sized, scale, nullptr, 0);
    if (bytes < 0) {
        throw std::runtime_error("DOM text rasterization failed");
    }
    // The byte count must be exactly one coverage byte per pixel, plus four colour bytes when
    // there is a colour layer: 12 by 10 gives 120 or 600. The split of the buffer below relies on
    // this.
    const std::uint64_t plane = std::uint64_t(sized.width) * sized.height;
    if (sized.has_colour > 1 || sized.uses_text_colour > 1 ||
        std::uint64_t(bytes) != (sized.has_colour == 1 ? plane * 5 : plane)) {
        throw std::runtime_error("DOM text rasterization returned invalid layers");
    }
    UiTextRaster used = sized;
    // Text without pixels needs no second call; its size, baseline and left still come from the
    // first answer.
    if (bytes == 0) {
        result.top = -1.0;
    } else {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes), 0);
        // The second call fills `used`, from which the placement and flags are taken, while the
        // split into layers goes by `sized`, which the buffer was allocated for.
        if (ui_text_rasterize_scaled(context_, text.data(), text.size(), &record, color, &used, scale,
                                     buffer.data(), buffer.size()) != bytes) {
            throw std::runtime_error("DOM text rasterization failed");
        }
        if (sized.has_colour == 1) {
            // The colour bytes behind the coverage plane must be copied before the buffer is
            // shortened to that plane.
            result.color.assign(buffer.begin() + static_cast<std::ptrdiff_t>(plane), buffer.end());
            buffer.resize(static_cast<std::size_t>(plane));
        }
        result.coverage = std::move(buffer);
        // The top row above the baseline: the item that draws it says where its baseline is.
        result.top = -used.baseline;
    }
    result.width = used.width;
    result.height = used.height;
    result.baseline = used.baseline;
    result.left = used.left;
    result.rendererFlag = used.uses_text_colour == 1;
    result.complete = used.ready == 1;
    return result;
}

// Asks the library for the paragraph's fragments, with a second call only when there are more than
// the first buffer holds, and copies them in the library's order. That order matters, since
// ParagraphPaint refers to a fragment by its index.
dom_core::ParagraphLayout TextRasterizer::layoutParagraph(const dom_core::ParagraphRequest& request) const {
    const ParagraphInputs inputs(request);
    UiTextParagraphMetrics summary{};
    // Room for a few lines' fragments: most paragraphs answer in the one call.
    std::vector<UiTextParagraphFragment> fragments(8);
    // The lambda captures by reference and reads the buffer's address and size at each call, so it
    // can be repeated after the resize.
    const auto call = [&] {
        return ui_text_paragraph_layout(context_, request.text.data(), request.text.size(), inputs.runs.data(),
                                        inputs.runs.size(), inputs.boxes.data(), inputs.boxes.size(), request.width,
                                        request.widthKind, wrapMode(request), alignment(request), &summary,
                                        fragments.data(), fragments.size());
    };
    const std::int64_t count = call();
    if (count < 0) {
        throw std::runtime_error("DOM paragraph layout failed");
    }
    dom_core::ParagraphLayout layout;
    // The library returns the full count even when the buffer was too small: for 11 fragments the
    // first call returns 11, the buffer grows from 8 to 11, and the second call must return 11
    // again.
    if (static_cast<std::size_t>(count) > fragments.size()) {
        fragments.resize(static_cast<std::size_t>(count));
        if (call() != count) {
            throw std::runtime_error("DOM paragraph layout changed during fragment collection");
        }
    }
    // Drops the unused records when there were fewer than 8, so that 3 fragments do not bring 5
    // blank ones into the layout.
    fragments.resize(static_cast<std::size_t>(count));
    layout.width = summary.width;
    layout.height = summary.height;
    layout.minContent = summary.min_content;
    layout.maxContent = summary.max_content;
    layout.fragments.reserve(fragments.size());
    for (const UiTextParagraphFragment& f : fragments) {
        layout.fragments.push_back(dom_core::ParagraphLayoutFragment{f.id, f.start, f.end, f.x, f.y, f.width,
                                                                     f.height, f.baseline, f.line,
                                                                     static_cast<std::int32_t>(f.kind)});
    }
    return layout;
}

// Lays the paragraph out again at the raster's scale, finds the painted fragment there and draws
// it. Line breaks can fall differently at another scale, so the index may no longer fit: without
// allowStale that throws StaleParagraphFragment, with it the fragment nearest in the text is drawn
// instead.
RasterizedText TextRasterizer::rasterizeParagraph(const dom_core::ParagraphPaint& paint, double scale,
                                                  unsigned int color, bool allowStale) const {
    // The fragment is found in the layout at the raster's scale and drawn by the library.
    const double s = scale * paint.scale;
    // A copy is scaled because the untouched request may be laid out again below to learn which
    // bytes the old fragment covered.
    dom_core::ParagraphRequest scaled = paint.request;
    for (dom_core::ParagraphRun& run : scaled.runs) {
        // The optical size is fixed before the font size is scaled; otherwise runStyle would fill
        // it in from the enlarged size. At font size 16 and s = 2 the run is drawn at 32 with the
        // optical size still 16.
        if (!(run.opticalSize > 0.0)) {
            run.opticalSize = run.fontSize;
        }
        run.fontSize *= s;
        run.lineHeight *= s;
        run.letterSpacing *= s;
        run.wordSpacing *= s;
        // Only a tab size of kind 2 grows with the text; other kinds are passed on unscaled.
        if (run.tabSizeKind == 2) {
            run.tabSize *= s;
        }
    }
    scaled.width *= s;
    for (dom_core::ParagraphInlineBox& box : scaled.boxes) {
        box.width *= s;
        box.height *= s;
        box.baseline *= s;
    }
    const dom_core::ParagraphLayout layout = layoutParagraph(scaled);
    std::optional<std::size_t> index;
    // Only a fragment of kind 0 can be drawn as text, so an index that now lands on another kind
    // counts as stale, just like one past the end.
    if (paint.fragment < layout.fragments.size() && layout.fragments[paint.fragment].kind == 0) {
        index = static_cast<std::size_t>(paint.fragment);
    } else if (!allowStale) {
        throw StaleParagraphFragment();
    } else if (!layout.fragments.empty()) {
        // The fragment that best covers the old one's bytes in the paint's own layout.
        const dom_core::ParagraphLayout own = layoutParagraph(paint.request);
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        if (!own.fragments.empty()) {
            // An index past the end is clamped to the last fragment: index 9 among 4 fragments
            // takes the one at 3. If the paint's own layout is empty, the range stays 0 to 0 and
            // the text fragment starting nearest byte 0 is chosen.
            const auto& target =
                own.fragments[std::min<std::size_t>(paint.fragment, own.fragments.size() - 1)];
            start = target.start;
            end = target.end;
        }
        index = replacementFragment(layout.fragments, start, end);
    }
    if (scaled.runs.empty()) {
        // No run to style it: a line box of the default style from the fragment's top.
        const dom_core::TextRunStyle plain;
        RasterizedText raster = rasterize(paint.text, plain, s, color);
        if (raster.width > 0) {
            const dom_core::TextMetrics m = measure(paint.text, plain);
            // This is the distance from the top of the line box to the baseline, with the spare
            // height split evenly. Ascent 12, descent 4 and line height 20 leave 4 spare, so the
            // baseline lies 2 + 12 = 14 down, or 28 at s = 2; the formula gives (12 + 20 - 4) * 2
            // * 0.5 = 28. The metrics are unscaled, hence the factor s.
            raster.top += (m.ascent + m.lineHeight - m.descent) * s * 0.5;
        }
        return raster;
    }
    // With allowStale the index can still be missing, when the scaled layout is empty or has no
    // text fragment, so it is checked before being dereferenced.
    if (!index) {
        throw StaleParagraphFragment();
    }
    // The library draws the fragment of the scaled layout; left and top are relative to the
    // fragment's origin.
    const ParagraphInputs inputs(scaled);
    auto call = [&](UiTextParagraphRaster& header, std::uint8_t* destination, std::size_t capacity) {
        return ui_text_paragraph_rasterize(context_, scaled.text.data(), scaled.text.size(), inputs.runs.data(),
                                           inputs.runs.size(), inputs.boxes.data(), inputs.boxes.size(),
                                           scaled.width, scaled.widthKind, wrapMode(scaled), alignment(scaled),
                                           *index, color, &header, destination, capacity);
    };
    UiTextParagraphRaster header{};
    const std::int64_t bytes = call(header, nullptr, 0);
    // The library's -2 means a stale fragment and must be told apart before the general test for
    // negative values turns it into a plain failure.
    if (bytes == -2) {
        throw StaleParagraphFragment();
    }
    if (bytes < 0) {
        throw std::runtime_error("DOM paragraph rasterization failed");
    }
    const std::uint64_t plane = std::uint64_t(header.width) * header.height;
    if (header.has_colour_layer > 1 || std::uint64_t(bytes) != (header.has_colour_layer == 1 ? plane * 5 : plane)) {
        throw std::runtime_error("DOM paragraph rasterization returned invalid layers");
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes), 0);
    UiTextParagraphRaster used{};
    // The byte count must repeat exactly, because the layers are split by the first header while
    // size, origin and flags come from the second.
    if (call(used, buffer.data(), buffer.size()) != bytes) {
        throw std::runtime_error("DOM paragraph rasterization changed during raster collection");
    }
    RasterizedText raster;
    if (header.has_colour_layer == 1) {
        raster.color.assign(buffer.begin() + static_cast<std::ptrdiff_t>(plane), buffer.end());
        buffer.resize(static_cast<std::size_t>(plane));
    }
    raster.coverage = std::move(buffer);
    raster.width = used.width;
    raster.height = used.height;
    raster.left = used.origin_x;
    raster.top = used.origin_y;
    raster.baseline = 0.0;
    raster.rendererFlag = used.depends_on_colour == 1;
    raster.complete = used.final_raster == 1;
    return raster;
}

// Picks the text fragment sharing the most bytes with the range, then the one starting nearest to
// it, then the earliest. For bytes 10 to 20, fragments 0 to 12 and 12 to 25 share 2 and 8, so the
// second wins. There is no answer when no fragment has kind 0.
std::optional<std::size_t>
replacementFragment(const std::vector<dom_core::ParagraphLayoutFragment>& fragments, std::uint64_t start,
                    std::uint64_t end) {
    std::optional<std::size_t> chosen;
    std::int64_t bestOverlap = 0;
    std::uint64_t bestDistance = 0;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const auto& f = fragments[i];
        if (f.kind != 0) {
            continue;
        }
        // The difference is taken signed, as it is negative for ranges that do not touch, and is
        // then raised to 0.
        const std::int64_t overlap = std::max<std::int64_t>(0, std::int64_t(std::min(f.end, end)) -
                                                                   std::int64_t(std::max(f.start, start)));
        // The smaller start is subtracted from the larger, since an unsigned difference the other
        // way round would wrap to a huge distance.
        const std::uint64_t distance = f.start > start ? f.start - start : start - f.start;
        // The first text fragment is taken even with no overlap, so later ones only have to beat
        // it. For an empty range at 50 and fragments starting at 0 and 40, both overlaps are 0 and
        // the distances 50 and 10 choose the second.
        if (!chosen || overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance)) {
            chosen = i;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    return chosen;
}

dom_core::CanvasTextRasterResult
TextRasterizer::rasterizeCanvas(const dom_core::CanvasTextRasterRequest& request) const {
    UiCanvasTextRequest r{};
    r.style = uiTextStyle(request.style);
    r.a = request.a;
    r.b = request.b;
    r.c = request.c;
    r.d = request.d;
    r.e = request.e;
    r.f = request.f;
    r.x = request.x;
    r.y = request.y;
    r.max_width = request.maxWidth;
    r.line_width = request.lineWidth;
    r.miter_limit = request.miterLimit;
    // The canvas clips when it blits; the library cuts the raster to what the canvas or its shadow
    // can reach, so text far past the canvas costs nothing to draw.
    r.clip_x0 = r.clip_y0 = -1.0e7;
    r.clip_x1 = r.clip_y1 = 1.0e7;
    // A shadow box that is empty, inverted or has NaN edges fails these comparisons and leaves the
    // wide default limits in place.
    if (request.shadow[2] > request.shadow[0] && request.shadow[3] > request.shadow[1]) {
        r.clip_x0 = request.shadow[0];
        r.clip_y0 = request.shadow[1];
        r.clip_x1 = request.shadow[2];
        r.clip_y1 = request.shadow[3];
    }
    r.mode = request.mode;
    r.text_align = request.align;
    r.text_baseline = request.baseline;
    r.line_join = request.lineJoin;
    r.text_colour = request.color;
    r.dash_offset = request.dashOffset;
    r.dashes = request.dashes.data();
    r.dash_count = request.dashes.size();
    r.line_cap = request.lineCap;
    // Layout 1 asks for separate pieces, which readCanvasTextAnswer parses; layout 0, used further
    // down, asks for the composite raster.
    r.output_layout = 1;
    r.word_spacing = request.wordSpacing;
    r.direction = request.direction;
    r.shader_paint = request.shaderPaint ? 1 : 0;
    r.shader_colour = request.shaderColor;
    r.font_kerning = request.kerning;
    UiCanvasTextRaster record{};
    KeptLookup lookup{&keptCanvasPieces()};
    if (std::optional<std::vector<std::uint8_t>> packed =
            canvasTextAnswer(context_, request.text, r, record, &lookup)) {
        // This must be tested before parsing: on a hit the byte vector is empty although the
        // record counts pieces, and the parser would refuse it.
        if (lookup.found != nullptr) {
            return sharedCanvasTextAnswer(record, lookup.found->pieces, lookup.found->left,
                                          lookup.found->top);
        }
        dom_core::CanvasTextRasterResult result = readCanvasTextAnswer(record, std::move(*packed));
        // Only an answer with a serial, a successful parse and at least one glyph is kept. A
        // failed parse is returned as the empty result and does not lead to the composite attempt,
        // which follows only a refusal.
        if (lookup.serial != 0 && result.available && !result.glyphs.empty()) {
            keepCanvasPieces(*lookup.kept, lookup.serial, result);
        }
        return result;
    }
    // The library gives a run as pieces only while their count fits; past it (a run condensed by
    // maxWidth) it merges them, which it can for colour glyphs only into the composite raster.
    r.output_layout = 0;
    // Clears whatever the refused call may have written before the record is filled again. No
    // lookup is passed this time, so a composite is not kept by the thread.
    record = UiCanvasTextRaster{};
    if (std::optional<std::vector<std::uint8_t>> packed =
            canvasTextAnswer(context_, request.text, r, record)) {
        return readCanvasTextComposite(record, std::move(*packed));
    }
    return {};
}

// Empties the library's canvas caches and then the pieces read by the calling thread. Results
// already handed out keep their pieces through their own references.
void TextRasterizer::clearCanvasCaches() const {
    ui_canvas_text_clear_caches(context_);
    KeptCanvasPieces& kept = keptCanvasPieces();
    kept.entries.clear();
    kept.bytes = 0;
}

// Parses pieces laid end to end, each a 20-byte header of x, y, width, height and colour flag,
// then its coverage bytes and, if flagged, four colour bytes per pixel. One bad piece discards the
// whole answer, so a caller does not get part of a run.
dom_core::CanvasTextRasterResult readCanvasTextAnswer(const UiCanvasTextRaster& record,
                                                      std::vector<std::uint8_t> packed) {
    const std::uint64_t area = std::uint64_t(record.raster_width) * record.raster_height;
    // The limit of 65536 pieces is checked before the count is used to reserve memory. A run
    // without area may only come without pieces.
    if (packed.size() > kRasterBudget || area > kRasterBudget || record.has_colour > 1 ||
        record.piece_count > 65536 || (area == 0 && record.piece_count != 0)) {
        return {};
    }
    dom_core::CanvasTextRasterResult result;
    // Joins four bytes with the lowest first, whatever the machine's byte order or the offset's
    // alignment. It checks no bounds itself, so the loop makes sure of 20 bytes before using it.
    auto readU32 = [&](std::size_t at) {
        return std::uint32_t(packed[at]) | std::uint32_t(packed[at + 1]) << 8 |
               std::uint32_t(packed[at + 2]) << 16 | std::uint32_t(packed[at + 3]) << 24;
    };
    const std::int64_t runLeft = record.left;
    const std::int64_t runTop = record.top;
    std::size_t at = 0;
    result.glyphs.reserve(record.piece_count);
    for (std::uint32_t i = 0; i < record.piece_count; ++i) {
        // `at` does not pass the end of the buffer, so this subtraction cannot wrap, whereas
        // adding to `at` would have to be guarded against overflow.
        if (packed.size() - at < 20) {
            return {};
        }
        const auto x = static_cast<std::int32_t>(readU32(at));
        const auto y = static_cast<std::int32_t>(readU32(at + 4));
        const std::uint32_t width = readU32(at + 8);
        const std::uint32_t height = readU32(at + 12);
        const std::uint32_t colour = readU32(at + 16);
        const std::uint64_t pixels = std::uint64_t(width) * height;
        if (colour > 1 || width == 0 || height == 0 || pixels > kRasterBudget) {
            return {};
        }
        // The sums are made in 64 bits so that a large x plus width cannot wrap. A run at left -2
        // with width 30 ends at 28: a piece at x 20 may be 8 wide but not 9. The shift in
        // sharedCanvasTextAnswer relies on pieces staying inside this box.
        if (x < runLeft || y < runTop || std::int64_t(x) + width > runLeft + record.raster_width ||
            std::int64_t(y) + height > runTop + record.raster_height) {
            return {};
        }
        const std::uint64_t planes = colour == 1 ? pixels * 5 : pixels;
        if (packed.size() - at - 20 < planes) {
            return {};
        }
        dom_core::CanvasTextGlyph glyph;
        glyph.raster.width = width;
        glyph.raster.height = height;
        glyph.x = x;
        glyph.y = y;
        // Offsets are stored rather than pointers, so they stay right when the bytes move into the
        // result and later into the shared copy. For a first piece of 4 by 3 with colour, coverage
        // starts at 20, colour at 32 and the next header at 80. A colour offset of 0 means none,
        // since a header always comes first.
        glyph.coverageOffset = at + 20;
        glyph.colorOffset = colour == 1 ? at + 20 + pixels : 0;
        result.glyphs.push_back(std::move(glyph));
        at += 20 + static_cast<std::size_t>(planes);
    }
    // Bytes left over after the last piece mean that the count and the data disagree, so the
    // answer is refused.
    if (at != packed.size()) {
        return {};
    }
    describeCanvasTextRun(record, result);
    // Moved only now, after the last header has been read, because readU32 refers to this vector.
    result.packed = std::move(packed);
    result.originX = record.left;
    result.originY = record.top;
    result.hasColor = record.has_colour == 1;
    result.available = true;
    return result;
}

} // namespace tovarin::dom_compositor::detail
