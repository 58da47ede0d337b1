#include "ui_web/text/TextLayout.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

namespace ui_web::text {

namespace {

uint16_t be16(std::string_view d, size_t at) {
    return at + 2 <= d.size() ? uint16_t((uint8_t(d[at]) << 8) | uint8_t(d[at + 1])) : 0;
}

uint32_t be32(std::string_view d, size_t at) {
    return (uint32_t(be16(d, at)) << 16) | be16(d, at + 2);
}

// The glyphs of a coverage table in coverage order; nullopt when it cannot be read.
std::optional<std::vector<uint32_t>> coverageGlyphs(std::string_view d, size_t at) {
    std::vector<uint32_t> out;
    const uint16_t format = be16(d, at), count = be16(d, at + 2);
    if (format == 1 && at + 4 + 2 * size_t(count) <= d.size()) {
        for (size_t i = 0; i < count; ++i)
            out.push_back(be16(d, at + 4 + 2 * i));
        return out;
    }
    if (format == 2 && at + 4 + 6 * size_t(count) <= d.size()) {
        for (size_t i = 0; i < count; ++i) {
            const uint16_t first = be16(d, at + 4 + 6 * i), last = be16(d, at + 6 + 6 * i);
            if (last < first || out.size() + (last - first) > 65536)
                return std::nullopt;
            for (uint32_t g = first; g <= last; ++g)
                out.push_back(g);
        }
        return out;
    }
    return std::nullopt;
}

// Whether a substitution lookup that names the space glyph only makes ligatures starting with a
// space followed by marks, matching glyph by glyph (no base or ligature glyphs skipped); the
// marks that may follow the space go into `after`.
bool onlySpaceMarkLigatures(hb_face_t* face, std::string_view gsub, unsigned lookup, uint32_t space,
                            std::vector<uint32_t>& after) {
    const size_t list = be16(gsub, 8);
    if (gsub.size() < 10 || lookup >= be16(gsub, list))
        return false;
    const size_t at = list + be16(gsub, list + 2 + 2 * lookup);
    const uint16_t type = be16(gsub, at), flags = be16(gsub, at + 2), subtables = be16(gsub, at + 4);
    if ((flags & 0x6) != 0 || (type != 4 && type != 7))
        return false;
    for (size_t k = 0; k < subtables; ++k) {
        size_t sub = at + be16(gsub, at + 6 + 2 * k);
        if (type == 7) {
            if (be16(gsub, sub) != 1 || be16(gsub, sub + 2) != 4)
                return false;
            sub += be32(gsub, sub + 4);
        }
        if (be16(gsub, sub) != 1)
            return false;
        auto firsts = coverageGlyphs(gsub, sub + be16(gsub, sub + 2));
        const uint16_t sets = be16(gsub, sub + 4);
        if (!firsts || firsts->size() < sets)
            return false;
        for (size_t i = 0; i < sets; ++i) {
            const size_t set = sub + be16(gsub, sub + 6 + 2 * i);
            const uint16_t ligatures = be16(gsub, set);
            for (size_t l = 0; l < ligatures; ++l) {
                const size_t lig = set + be16(gsub, set + 2 + 2 * l);
                const uint16_t components = be16(gsub, lig + 2);
                if (lig + 4 + 2 * size_t(components) > gsub.size() + 2)
                    return false;
                for (size_t c = 1; c < components; ++c) {
                    const uint32_t g = be16(gsub, lig + 4 + 2 * (c - 1));
                    if (g == space)
                        return false;
                    if ((*firsts)[i] == space) {
                        if (hb_ot_layout_get_glyph_class(face, g) != HB_OT_LAYOUT_GLYPH_CLASS_MARK)
                            return false;
                        if (c == 1)
                            after.push_back(g);
                    }
                }
            }
        }
    }
    return true;
}

// The marks a positioning lookup of mark attachments (mark to base, to ligature or to mark,
// possibly behind extensions) places, into `marks`; false when the lookup is of another kind or
// cannot be read. Its bases and ligatures are never moved: the marks move onto them.
bool markAttachmentMarks(std::string_view gpos, unsigned lookup, std::vector<uint32_t>& marks) {
    const size_t list = be16(gpos, 8);
    if (gpos.size() < 10 || lookup >= be16(gpos, list))
        return false;
    const size_t at = list + be16(gpos, list + 2 + 2 * lookup);
    const uint16_t type = be16(gpos, at), subtables = be16(gpos, at + 4);
    if (type != 4 && type != 5 && type != 6 && type != 9)
        return false;
    for (size_t k = 0; k < subtables; ++k) {
        size_t sub = at + be16(gpos, at + 6 + 2 * k);
        uint16_t kind = type;
        if (type == 9) {
            kind = be16(gpos, sub + 2);
            if (be16(gpos, sub) != 1 || (kind != 4 && kind != 5 && kind != 6))
                return false;
            sub += be32(gpos, sub + 4);
        }
        if (be16(gpos, sub) != 1)
            return false;
        auto placed = coverageGlyphs(gpos, sub + be16(gpos, sub + 2));
        if (!placed)
            return false;
        marks.insert(marks.end(), placed->begin(), placed->end());
        // Mark to mark: the marks attached to are marks as well.
        if (kind == 6) {
            auto onto = coverageGlyphs(gpos, sub + be16(gpos, sub + 4));
            if (!onto)
                return false;
            marks.insert(marks.end(), onto->begin(), onto->end());
        }
    }
    return true;
}

// The glyphs a legacy kerning table pairs, into `paired`; false unless it is the plain kind
// (version 0, horizontal pair lists only) and reads whole.
bool legacyKernedGlyphs(std::string_view kern, std::vector<uint32_t>& paired) {
    if (kern.size() < 4 || be16(kern, 0) != 0)
        return false;
    size_t at = 4;
    for (size_t t = 0, tables = be16(kern, 2); t < tables; ++t) {
        const uint16_t length = be16(kern, at + 2), coverage = be16(kern, at + 4), pairs = be16(kern, at + 6);
        const size_t end = at + 14 + 6 * size_t(pairs);
        // The length field is 16 bits: a long pair list's may have wrapped, so the count decides.
        if (be16(kern, at) != 0 || coverage != 1 || end > kern.size() || uint16_t(end - at) != length)
            return false;
        for (size_t i = 0; i < pairs; ++i) {
            paired.push_back(be16(kern, at + 14 + 6 * i));
            paired.push_back(be16(kern, at + 16 + 6 * i));
        }
        at = end;
    }
    return true;
}

constexpr size_t kMaxStyles = 65536;
constexpr size_t kMaxFaceCache = 64;
constexpr float kCanvasAdvanceLimit = 32768.f;
// What the shaped words of all of a builder's faces may hold, and the longest word kept.
constexpr size_t kWordCacheBytes = 2 << 20;
// Scripts HarfBuzz shapes with its default shaper (no reordering, joining or syllables): an ASCII
// glyph no lookup of theirs names takes its nominal advance in a run of any of them.
constexpr std::array<hb_script_t, 7> kInertScripts{HB_SCRIPT_LATIN,   HB_SCRIPT_COMMON, HB_SCRIPT_CYRILLIC,
                                                   HB_SCRIPT_GREEK,   HB_SCRIPT_HAN,    HB_SCRIPT_HIRAGANA,
                                                   HB_SCRIPT_KATAKANA};
constexpr size_t kWordCacheLongest = 64;
// The longest text whose shaping buffer and per-byte scratch stay allocated for the next build.
constexpr size_t kKeptScratch = 16384;
// The glyphs a canvas text's tail hands over at a time.
constexpr size_t kTailChunk = 4096;

char32_t decodeBeyondAscii(std::string_view text, size_t& i) {
    UChar32 c = 0;
    int32_t index = int32_t(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, int32_t(text.size()), c);
    i = size_t(index);
    return c < 0 ? 0xFFFD : char32_t(c);
}

// Most characters of long texts are ASCII: they skip the decoder.
inline char32_t decodeAt(std::string_view text, size_t& i) {
    if (i < text.size() && uint8_t(text[i]) < 0x80) [[likely]]
        return char32_t(uint8_t(text[i++]));
    return decodeBeyondAscii(text, i);
}

// The library answers for ASCII characters, asked once: the per-grapheme loops read these instead
// of calling into ICU and HarfBuzz for every character of Latin text.
struct AsciiProperties {
    std::array<hb_script_t, 128> script{};
    std::array<bool, 128> whiteSpace{};
    std::array<bool, 128> control{};
};
const AsciiProperties& asciiProperties() {
    static const AsciiProperties table = [] {
        AsciiProperties t;
        hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
        for (UChar32 c = 0; c < 128; ++c) {
            t.script[size_t(c)] = hb_unicode_script(ufuncs, hb_codepoint_t(c));
            t.whiteSpace[size_t(c)] = u_isUWhiteSpace(c);
            t.control[size_t(c)] = u_charType(c) == U_CONTROL_CHAR;
        }
        return t;
    }();
    return table;
}

bool ignorableForCoverage(char32_t c) {
    return c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
           c == 0x20E3 || (c >= 0xE0020 && c <= 0xE007F) || c == '\n' || c == '\r' || c == '\t' ||
           u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

struct HbFace {
    platform_fonts::FontBytes bytes;
    uint32_t index = 0;
    std::vector<platform_fonts::Variation> variations;
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;
    unsigned upem = 1000;
    hb_font_extents_t extents{};
    // TrueType outlines whose head flags ask for integer ppem: hinted advances come from the
    // rounded size.
    bool integerPpem = false;
    // Colour bitmaps without outlines (CBDT, sbix): their advances are whole pixels on canvas and
    // page alike, as Chromium measures a face FreeType cannot scale.
    bool bitmapOnly = false;
    std::optional<std::pair<int16_t, int16_t>> typo;
    // FreeType's hinted advances per (size, glyph): what hinted text without subpixel positioning
    // advances by, as browsers on this platform lay it out.
    FT_Face ftFace = nullptr;
    float ftSize = -1;
    std::unordered_map<uint64_t, float> hinted;
    // The same advances of low glyph ids at the last two sizes, by glyph (NaN: not known yet): a
    // paragraph's glyphs are read from here without hashing.
    static constexpr uint32_t kHintedRowGlyphs = 1024;
    struct HintedRow {
        float size = -1;
        std::array<float, kHintedRowGlyphs> advance;
    };
    std::array<HintedRow, 2> hintedRows;
    uint8_t nextHintedRow = 0;
    // The font's own advances of low glyph ids in font units (INT32_MIN: not read yet): its scale
    // and variations are set once, and HarfBuzz's lookup costs more than the rest of a glyph's work.
    std::array<int32_t, kHintedRowGlyphs> unitAdvance;
    int32_t unitAdvanceOf(uint32_t glyph) {
        if (glyph >= kHintedRowGlyphs)
            return hb_font_get_glyph_h_advance(font, glyph);
        int32_t& known = unitAdvance[glyph];
        if (known == std::numeric_limits<int32_t>::min())
            known = hb_font_get_glyph_h_advance(font, glyph);
        return known;
    }
    // Whether runs of this face may be shaped a word at a time: no rule reaches across a space but
    // ligatures of a space with marks, and no legacy or AAT table could (-1: not yet known).
    int splitsAtSpaces = -1;
    // The marks such ligatures take after a space: a word starting with one stays with its spaces.
    std::vector<uint32_t> marksAfterSpace;
    // Printable ASCII characters whose glyph no substitution or positioning lookup names (but as
    // what marks attach to) and no class makes a mark, by character: the glyph and its advance in font units (advance -1: not
    // so). Shaped left to right in a Latin or common run, a word of them is its glyphs' nominal
    // advances, so a new word of them needs no shaping call. Known once splitsAtSpaces is.
    std::array<std::pair<uint32_t, int32_t>, 128> inertAscii{};
    // Shaped words in font units, logical order, clusters from the word's start; keyed by the
    // direction, script, feature switches and the word's bytes.
    struct WordGlyph {
        uint32_t id;
        uint32_t cluster;
        int32_t xAdvance;
        int32_t xOffset;
        int32_t yOffset;
    };
    std::unordered_map<std::string, std::vector<WordGlyph>> words;
    ~HbFace() {
        if (ftFace)
            FT_Done_Face(ftFace);
        if (font)
            hb_font_destroy(font);
        if (face)
            hb_face_destroy(face);
        if (blob)
            hb_blob_destroy(blob);
    }
};

struct ResolvedStyle {
    TextProperties props;
    bool operator==(const ResolvedStyle& o) const {
        return props.styleTag == o.props.styleTag && shapesAs(o);
    }
    // Styles that differ in their tag only are shaped together, so a ligature may span them.
    bool shapesAs(const ResolvedStyle& o) const {
        const auto& a = props;
        const auto& b = o.props;
        bool famEqual = a.families == b.families || (a.families && b.families && *a.families == *b.families);
        return famEqual && a.size == b.size && a.weight == b.weight && a.width == b.width &&
               a.style == b.style && a.obliqueAngle == b.obliqueAngle && a.letterSpacing == b.letterSpacing &&
               a.lineHeight == b.lineHeight && a.opticalSize == b.opticalSize &&
               a.variations == b.variations && a.tabSize == b.tabSize &&
               a.tabSizeIsLength == b.tabSizeIsLength && a.wordSpacing == b.wordSpacing;
    }
};

// One grapheme of the paragraph in logical order, in 20 bytes: a long text's build walks ten
// million of them several times (its text is refused past 4 GiB).
struct Grapheme {
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t item = 0;
    float advance = 0;
    bool continuation = false;
    bool lineFeed = false;
    bool space = false; // only white space that hangs at a line end
    // A preserved tab: its advance is set while breaking, from its x in the line and its stop.
    bool tab = false;
};

// The stops of a preserved tab, kept beside the graphemes (few texts have tabs).
struct TabStop {
    uint32_t grapheme = 0;
    float interval = 0;
    float minimum = 0; // a stop nearer than this is passed for the next
    float letterSpacing = 0;
};

// One shaping item: a text range in one style, face, level and script.
struct Item {
    size_t start = 0;
    size_t end = 0;
    uint32_t styleIndex = 0;
    HbFace* face = nullptr;
    uint8_t level = 0;
    hb_script_t script = HB_SCRIPT_COMMON;
    bool syntheticBold = false;
    float syntheticSkew = 0;
    std::vector<ShapedGlyph> glyphs; // logical order
};

// std::stable_sort's order without its buffer: an insertion sort for the few pushes of a paragraph.
template <class Less> void stableSortSmall(std::vector<size_t>& v, Less less) {
    if (v.size() > 32) {
        std::stable_sort(v.begin(), v.end(), less);
        return;
    }
    for (size_t i = 1; i < v.size(); ++i) {
        size_t x = v[i], j = i;
        for (; j > 0 && less(x, v[j - 1]); --j)
            v[j] = v[j - 1];
        v[j] = x;
    }
}

bool asciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool infixMark(char c) {
    return c == ',' || c == '.' || c == ':' || c == ';';
}

} // namespace

struct LayoutBuilder::Impl {
    FontStore& fonts;
    FT_Library library = nullptr;
    bool analyseBreaks = true;
    LayoutBuilder::CanvasShaping canvas;
    uint32_t baseDirection = 0;
    LayoutBuilder::WordBreak wordBreak = LayoutBuilder::WordBreak::Normal;
    bool breakAnywhere = false; // a grapheme breaks off where no opportunity fits the line
    // Break iterators are costly to open: kept for the engine's life and given each text.
    UBreakIterator* lineBreaker = nullptr;
    UBreakIterator* graphemeBreaker = nullptr;
    std::string text;
    TextProperties root;
    std::vector<PropertyPush> pushes;
    std::vector<InlineBoxItem> boxes;
    std::vector<ResolvedStyle> styles;
    std::vector<uint32_t> styleOfByte;
    std::vector<uint8_t> levelOfByte;
    std::vector<Item> items;
    std::vector<Grapheme> graphemes;
    std::vector<TabStop> tabStops; // by grapheme
    std::vector<size_t> breaks;      // allowed break before byte offset
    std::vector<uint8_t> breakAt;    // per byte: 1 allowed, 2 mandatory
    std::vector<size_t> styleBounds, pushesByStart, pushesByEnd, coveringPushes;
    bool rtl = false;
    std::vector<std::unique_ptr<HbFace>> faceCache;
    // Off, every text but ASCII asks ICU for its bidi levels and graphemes.
    bool knownScans = true;
    // Shaping scratch: the item's features and glyphs, a word cache key.
    bool wordCache = true;
    std::vector<hb_feature_t> features;
    // Set while the build is broken for the last time: whole runs take their items' glyphs.
    bool takeGlyphs = false;
    std::string wordKey;
    // Per-build scratch kept between builds: text that changes every call allocates none of it.
    std::vector<UChar> u16;
    std::vector<size_t> byteOf;
    std::vector<size_t> graphemeBounds;
    hb_buffer_t* shapeBuffer = nullptr;
    size_t wordBytes = 0; // charged for the shaped words of every face, up to kWordCacheBytes
    // Hashes of words shaped once and not kept: a word is kept from its second shaping, so words
    // met once (a row's number) do not fill the cache and push the common words out.
    std::array<uint64_t, 4096> wordsSeenOnce{};
    // Breaking state.
    size_t cursor = 0; // grapheme index
    size_t boxCursor = 0;
    std::shared_ptr<TextLayout> layout;

    explicit Impl(FontStore& f) : fonts(f) {
        if (FT_Init_FreeType(&library) != 0)
            library = nullptr;
    }
    ~Impl() {
        if (lineBreaker)
            ubrk_close(lineBreaker);
        if (graphemeBreaker)
            ubrk_close(graphemeBreaker);
        if (shapeBuffer)
            hb_buffer_destroy(shapeBuffer);
        faceCache.clear();
        if (library)
            FT_Done_FreeType(library);
    }

    // The whole-pixel advance of a glyph; the rounded linear advance when FreeType cannot hint
    // the face (bitmap-only and varied faces among them).
    float hintedAdvance(HbFace& face, uint32_t glyph, float size, float linear) {
        if (size <= 0)
            return 0;
        if (!library || !face.variations.empty())
            return std::round(linear);
        HbFace::HintedRow* row = nullptr;
        if (glyph < HbFace::kHintedRowGlyphs) {
            for (auto& r : face.hintedRows)
                if (r.size == size)
                    row = &r;
            if (row && !std::isnan(row->advance[glyph]))
                return row->advance[glyph];
            if (!row) {
                row = &face.hintedRows[face.nextHintedRow];
                face.nextHintedRow ^= 1;
                row->size = size;
                row->advance.fill(std::numeric_limits<float>::quiet_NaN());
            }
        }
        const float value = hintedAdvanceUncached(face, glyph, size, linear);
        if (row)
            row->advance[glyph] = value;
        return value;
    }

    float hintedAdvanceUncached(HbFace& face, uint32_t glyph, float size, float linear) {
        uint32_t sizeBits;
        std::memcpy(&sizeBits, &size, 4);
        uint64_t key = (uint64_t(sizeBits) << 32) | glyph;
        if (auto it = face.hinted.find(key); it != face.hinted.end())
            return it->second;
        if (face.hinted.size() > 65536)
            face.hinted.clear();
        float value = std::round(linear);
        if (!face.ftFace && face.ftSize != -2) {
            if (FT_New_Memory_Face(library, face.bytes->data(), FT_Long(face.bytes->size()), FT_Long(face.index),
                                   &face.ftFace) != 0 || !FT_IS_SCALABLE(face.ftFace)) {
                if (face.ftFace)
                    FT_Done_Face(face.ftFace);
                face.ftFace = nullptr;
                face.ftSize = -2;
            }
        }
        if (face.ftFace) {
            if (face.ftSize != size) {
                FT_Set_Char_Size(face.ftFace, 0, FT_F26Dot6(std::lround(size * 64)), 72, 72);
                face.ftSize = size;
            }
            if (FT_Load_Glyph(face.ftFace, glyph, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0)
                value = float(face.ftFace->glyph->advance.x) / 64.f;
        }
        face.hinted.emplace(key, value);
        return value;
    }

    HbFace* faceFor(const CollectionFace& face, const std::vector<platform_fonts::Variation>& variations) {
        for (auto& f : faceCache)
            if (f->bytes == face.bytes && f->index == face.index && f->variations == variations)
                return f.get();

        auto f = std::make_unique<HbFace>();
        f->bytes = face.bytes;
        f->index = face.index;
        f->variations = variations;
        f->blob = hb_blob_create(reinterpret_cast<const char*>(face.bytes->data()),
                                 unsigned(face.bytes->size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        f->face = hb_face_create(f->blob, face.index);
        f->upem = std::max(1u, hb_face_get_upem(f->face));
        f->font = hb_font_create(f->face);
        hb_font_set_scale(f->font, int(f->upem), int(f->upem));
        f->unitAdvance.fill(std::numeric_limits<int32_t>::min());
        if (!variations.empty()) {
            std::vector<hb_variation_t> v;
            for (const auto& x : variations)
                v.push_back({hb_tag_t(x.tag), x.value});
            hb_font_set_variations(f->font, v.data(), unsigned(v.size()));
        }
        hb_font_get_h_extents(f->font, &f->extents);
        hb_blob_t* head = hb_face_reference_table(f->face, HB_TAG('h', 'e', 'a', 'd'));
        unsigned headLength = 0;
        const char* headData = hb_blob_get_data(head, &headLength);
        hb_blob_t* glyf = hb_face_reference_table(f->face, HB_TAG('g', 'l', 'y', 'f'));
        f->integerPpem = headLength >= 18 && (uint8_t(headData[17]) & 0x08) && hb_blob_get_length(glyf) > 0;
        auto hasTable = [&](hb_tag_t tag) {
            hb_blob_t* table = hb_face_reference_table(f->face, tag);
            const bool present = hb_blob_get_length(table) > 0;
            hb_blob_destroy(table);
            return present;
        };
        f->bitmapOnly = hb_blob_get_length(glyf) == 0 && !hasTable(HB_TAG('C', 'F', 'F', ' ')) &&
                        !hasTable(HB_TAG('C', 'F', 'F', '2')) &&
                        (hasTable(HB_TAG('C', 'B', 'D', 'T')) || hasTable(HB_TAG('s', 'b', 'i', 'x')));
        hb_blob_destroy(glyf);
        hb_blob_destroy(head);
        hb_blob_t* os2 = hb_face_reference_table(f->face, HB_TAG('O', 'S', '/', '2'));
        unsigned os2Length = 0;
        const auto* os2Data = reinterpret_cast<const uint8_t*>(hb_blob_get_data(os2, &os2Length));
        if (os2Length >= 78)
            f->typo = std::pair{int16_t((os2Data[68] << 8) | os2Data[69]), int16_t((os2Data[70] << 8) | os2Data[71])};
        hb_blob_destroy(os2);
        faceCache.push_back(std::move(f));
        return faceCache.back().get();
    }

    bool covers(HbFace* face, std::string_view cluster) {
        for (size_t i = 0; i < cluster.size();) {
            char32_t c = decodeAt(cluster, i);
            if (ignorableForCoverage(c))
                continue;
            hb_codepoint_t g = 0;
            if (!hb_font_get_nominal_glyph(face->font, c, &g))
                return false;
        }
        return true;
    }

    const CollectionFace* queryFace(const FamilySpec& family, const TextProperties& p) {
        font_families::FaceQuery q{p.style, p.obliqueAngle, p.weight, p.width * 100};
        return fonts.collection().query(family, q);
    }

    // The face for a grapheme: the first family of the list whose face maps every character, else
    // the first family with a face at all.
    // The faces of each resolved style's family list, kept between builds while the collection's
    // revision holds and no face they point at is dropped: text that changes every call asks the
    // collection nothing.
    using ChosenFace = std::pair<HbFace*, const CollectionFace*>;
    struct StyleFaces {
        // What the faces were chosen by.
        SharedFamilies families;
        uint32_t style = 0;
        float obliqueAngle = 0, weight = 400, width = 1, opticalSize = 16;
        std::vector<platform_fonts::Variation> variations;
        uint64_t revision = 0;
        std::vector<ChosenFace> faces;
        // The choice for single ASCII characters, which long Latin texts repeat (-1: not known).
        std::array<int16_t, 128> ascii;
        bool chosenFor(const TextProperties& p, uint64_t now) const {
            return revision == now && style == p.style && obliqueAngle == p.obliqueAngle && weight == p.weight &&
                   width == p.width && opticalSize == p.opticalSize && variations == p.variations &&
                   (families == p.families || (families && p.families && *families == *p.families));
        }
    };
    static constexpr size_t kKeptStyleFaces = 16;
    std::vector<std::unique_ptr<StyleFaces>> keptFaces;
    std::vector<std::unique_ptr<StyleFaces>> buildFaces; // this build's past the kept ones
    std::map<uint32_t, StyleFaces*> styleFaces;          // this build's styles

    // The last style asked for, as most graphemes ask for their neighbour's.
    uint32_t lastStyleIndex = std::numeric_limits<uint32_t>::max();
    StyleFaces* lastStyleFaces = nullptr;

    ChosenFace chooseFace(uint32_t styleIndex, std::string_view cluster) {
        if (styleIndex != lastStyleIndex || !lastStyleFaces) {
            lastStyleFaces = styleFacesOf(styleIndex);
            lastStyleIndex = styleIndex;
        }
        return chooseFaceIn(*lastStyleFaces, cluster);
    }

    StyleFaces* styleFacesOf(uint32_t styleIndex) {
        auto found = styleFaces.find(styleIndex);
        if (found == styleFaces.end()) {
            const TextProperties& p = styles[styleIndex].props;
            const uint64_t revision = fonts.collection().revision();
            StyleFaces* kept = nullptr;
            for (const auto& k : keptFaces)
                if (k->chosenFor(p, revision)) {
                    kept = k.get();
                    break;
                }
            if (!kept) {
                auto entry = std::make_unique<StyleFaces>();
                entry->families = p.families;
                entry->style = p.style;
                entry->obliqueAngle = p.obliqueAngle;
                entry->weight = p.weight;
                entry->width = p.width;
                entry->opticalSize = p.opticalSize;
                entry->variations = p.variations;
                entry->revision = revision;
                entry->ascii.fill(-1);
                if (p.families)
                    for (const auto& family : *p.families) {
                        const auto* cf = queryFace(family, p);
                        if (!cf)
                            continue;
                        auto vars = runVariations(p.variations, cf->axes, p.opticalSize);
                        entry->faces.emplace_back(faceFor(*cf, vars), cf);
                    }
                auto& into = keptFaces.size() < kKeptStyleFaces ? keptFaces : buildFaces;
                kept = into.emplace_back(std::move(entry)).get();
            }
            found = styleFaces.emplace(styleIndex, kept).first;
        }
        return found->second;
    }

    ChosenFace chooseFaceIn(StyleFaces& entry, std::string_view cluster) {
        const auto& faces = entry.faces;
        if (faces.empty())
            return {nullptr, nullptr};
        int16_t* slot = cluster.size() == 1 && uint8_t(cluster[0]) < 0x80 ? &entry.ascii[uint8_t(cluster[0])] : nullptr;
        if (slot && *slot >= 0)
            return faces[size_t(*slot)];
        size_t chosen = 0;
        for (size_t i = 0; i < faces.size(); ++i)
            if (covers(faces[i].first, cluster)) {
                chosen = i;
                break;
            }
        if (slot && chosen < 0x7FFF)
            *slot = int16_t(chosen);
        return faces[chosen];
    }

    void resolveStyles() {
        styles.clear();
        styleOfByte.assign(text.size() + 1, 0);
        // Scratch kept between builds: a paragraph's few pushes allocate nothing.
        std::vector<size_t>& bounds = styleBounds;
        bounds.assign({0, text.size()});
        for (const auto& p : pushes) {
            bounds.push_back(std::min(p.start, text.size()));
            bounds.push_back(std::min(p.end, text.size()));
        }
        std::sort(bounds.begin(), bounds.end());
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        auto apply = [](TextProperties& t, const PropertyPush& p) {
            if (p.styleTag)
                t.styleTag = *p.styleTag;
            if (p.families)
                t.families = *p.families;
            if (p.size)
                t.size = *p.size;
            if (p.weight)
                t.weight = *p.weight;
            if (p.width)
                t.width = *p.width;
            if (p.letterSpacing)
                t.letterSpacing = *p.letterSpacing;
            if (p.lineHeight)
                t.lineHeight = *p.lineHeight;
            if (p.opticalSize)
                t.opticalSize = *p.opticalSize;
            if (p.tabStops) {
                t.tabSize = p.tabStops->size;
                t.tabSizeIsLength = p.tabStops->isLength;
                t.wordSpacing = p.tabStops->wordSpacing;
            }
            if (p.slope) {
                t.style = p.slope->first;
                t.obliqueAngle = p.slope->second;
            }
            if (p.variations)
                t.variations = *p.variations;
        };
        auto intern = [&](const TextProperties& t) -> uint32_t {
            ResolvedStyle r{t};
            if (!styles.empty() && styles.back() == r)
                return uint32_t(styles.size() - 1);
            for (size_t i = 0; i < styles.size(); ++i)
                if (styles[i] == r)
                    return uint32_t(i);
            styles.push_back(std::move(r));
            return uint32_t(styles.size() - 1);
        };
        intern(root);
        // One sweep over the bounds keeps the pushes covering the current segment, in push order
        // (later pushes win): a text with a fallback range every few characters costs linear time,
        // not segments times pushes.
        const size_t n = text.size();
        std::vector<size_t>& byStart = pushesByStart;
        std::vector<size_t>& byEnd = pushesByEnd;
        byStart.clear();
        byEnd.clear();
        for (size_t i = 0; i < pushes.size(); ++i)
            if (std::min(pushes[i].start, n) < std::min(pushes[i].end, n)) {
                byStart.push_back(i);
                byEnd.push_back(i);
            }
        stableSortSmall(byStart, [&](size_t a, size_t b) { return pushes[a].start < pushes[b].start; });
        stableSortSmall(byEnd, [&](size_t a, size_t b) { return pushes[a].end < pushes[b].end; });
        // The pushes covering the segment, ascending (push order).
        std::vector<size_t>& covering = coveringPushes;
        covering.clear();
        size_t nextStart = 0, nextEnd = 0;
        for (size_t b = 0; b + 1 < bounds.size(); ++b) {
            size_t s = bounds[b], e = bounds[b + 1];
            while (nextEnd < byEnd.size() && std::min(pushes[byEnd[nextEnd]].end, n) <= s) {
                const size_t ended = byEnd[nextEnd++];
                if (auto at = std::lower_bound(covering.begin(), covering.end(), ended);
                    at != covering.end() && *at == ended)
                    covering.erase(at);
            }
            while (nextStart < byStart.size() && pushes[byStart[nextStart]].start <= s) {
                if (std::min(pushes[byStart[nextStart]].end, n) > s)
                    if (auto at = std::lower_bound(covering.begin(), covering.end(), byStart[nextStart]);
                        at == covering.end() || *at != byStart[nextStart])
                        covering.insert(at, byStart[nextStart]);
                ++nextStart;
            }
            if (s == e)
                continue;
            TextProperties t = root;
            for (size_t i : covering)
                apply(t, pushes[i]);
            uint32_t id = intern(t);
            if (styles.size() > kMaxStyles)
                return;
            std::fill(styleOfByte.begin() + long(s), styleOfByte.begin() + long(e), id);
        }
    }

    // Letters and digits, between which break-all opens and keep-all closes a break.
    static bool wordLetter(char32_t c) {
        switch (u_getIntPropertyValue(UChar32(c), UCHAR_LINE_BREAK)) {
        case U_LB_ALPHABETIC: case U_LB_HEBREW_LETTER: case U_LB_NUMERIC: case U_LB_COMPLEX_CONTEXT:
        case U_LB_IDEOGRAPHIC: case U_LB_CONDITIONAL_JAPANESE_STARTER: case U_LB_H2: case U_LB_H3:
        case U_LB_JL: case U_LB_JV: case U_LB_JT: case U_LB_AMBIGUOUS:
            return true;
        default:
            return false;
        }
    }

    // word-break between grapheme bases; mandatory breaks and breaks beside other classes stay.
    void applyWordBreak(const std::vector<size_t>& bounds) {
        if (wordBreak == LayoutBuilder::WordBreak::Normal || !analyseBreaks)
            return;
        for (size_t g = 1; g + 1 < bounds.size(); ++g) {
            size_t before = bounds[g - 1], at = bounds[g];
            if (at <= before || at >= breakAt.size() || breakAt[at] == 2)
                continue;
            size_t i = before, j = at;
            const char32_t p = decodeAt(text, i), c = decodeAt(text, j);
            const bool letters = wordLetter(p) && wordLetter(c);
            if (wordBreak == LayoutBuilder::WordBreak::KeepAll) {
                if (letters)
                    breakAt[at] = 0;
                continue;
            }
            // break-all takes letters and digits as ideographs: they also break before an opening
            // and after a closing or infix punctuation mark.
            const auto cp = u_getIntPropertyValue(UChar32(p), UCHAR_LINE_BREAK);
            const auto cc = u_getIntPropertyValue(UChar32(c), UCHAR_LINE_BREAK);
            if (letters || (wordLetter(p) && cc == U_LB_OPEN_PUNCTUATION) ||
                (wordLetter(c) && (cp == U_LB_CLOSE_PARENTHESIS || cp == U_LB_INFIX_NUMERIC ||
                                   cp == U_LB_BREAK_SYMBOLS || cp == U_LB_HYPHEN)))
                breakAt[at] = 1;
        }
    }

    // What the build finds of its text before it asks ICU anything: its length, whether it is
    // ASCII, and which of ICU's answers it can do without.
    struct TextScan {
        size_t n = 0;
        bool ascii = false;
        // ASCII whose break opportunities follow from spaces before letters and digits alone.
        bool plainBreaks = false;
        bool asksIcu = false;
        // ASCII walked a character at a time (but CR LF) instead of through a list of bounds.
        bool asciiGraphemes = false;
        // Other text whose levels are all 0 (a left-to-right paragraph of no character that could
        // raise one), and text whose every character is a grapheme of its own: ICU not asked.
        bool flatLevels = false;
        bool codePointGraphemes = false;
    };
    // The items' loop: the script carried across neutrals and the inline boxes' positions.
    struct Itemizing {
        hb_unicode_funcs_t* ufuncs = nullptr;
        const AsciiProperties& asciiTable;
        hb_script_t lastScript = HB_SCRIPT_COMMON;
        std::vector<size_t> boxAt;
    };

    bool build() {
        startBuild();
        resolveStyles();
        if (styles.size() > kMaxStyles)
            return false;
        if (text.size() > std::numeric_limits<uint32_t>::max())
            return false;
        const TextScan scan = scanText();
        copyUtf16(scan);
        resolveBidiLevels(scan);
        findLineBreaks(scan);
        findGraphemes(scan);
        applyWordBreak(graphemeBounds);
        for (size_t i = 1; i <= scan.n; ++i)
            if (breakAt[i])
                breaks.push_back(i);
        makeItems(scan);
        shapeItems();
        releaseScratch(scan.n);
        restartBreaking();
        return true;
    }

    void startBuild() {
        items.clear();
        graphemes.clear();
        tabStops.clear();
        breaks.clear();
        styleFaces.clear();
        buildFaces.clear();
        lastStyleFaces = nullptr;
        // Faces live at least for the whole build: the items point at them.
        if (faceCache.size() >= kMaxFaceCache) {
            faceCache.clear();
            keptFaces.clear();
            wordBytes = 0;
        }
        if (keptFaces.size() >= kKeptStyleFaces ||
            (!keptFaces.empty() && keptFaces.front()->revision != fonts.collection().revision()))
            keptFaces.clear();
    }

    TextScan scanText() {
        TextScan scan;
        const size_t n = scan.n = text.size();
        // ASCII text holds no strong right-to-left character and no grapheme longer than CR LF:
        // ICU's answers for it are known without asking (text that changes every call is mostly so).
        scan.ascii = std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
        rtl = (canvas.on ? canvas.direction : baseDirection) == 2;
        // ASCII letters, digits, spaces and infix marks (, . : ;) not after a space break only before
        // a letter or digit after a space: ICU's line rules join every other pair of them (a mark
        // after a space breaks or not by what follows it, and is left to ICU).
        bool plainBreaks = scan.ascii && analyseBreaks;
        for (size_t k = 0; plainBreaks && k < n; ++k)
            plainBreaks = asciiAlnum(text[k]) || (text[k] == ' ') ||
                          (infixMark(text[k]) && (k == 0 || text[k - 1] != ' '));
        scan.plainBreaks = plainBreaks;
        // Nor is its UTF-16 copy made when it is one unwrapped left-to-right line, or such text.
        scan.asksIcu = !(scan.ascii && !rtl && (!analyseBreaks || plainBreaks));
        // Every ASCII character is a grapheme of its own but a CR before an LF: unless word-break
        // rules are to be applied to them, they are walked without a list of their bounds.
        scan.asciiGraphemes = scan.ascii && (wordBreak == LayoutBuilder::WordBreak::Normal || !analyseBreaks);
        if (!scan.ascii && knownScans)
            scanBeyondAscii(scan);
        return scan;
    }

    // OPTIMIZATION: short labels of Latin, Cyrillic, CJK and emoji change every call, and opening
    // ICU's bidi and grapheme iterators for them cost more than their shaping; one pass over the
    // characters tells when ICU's answers are known.
    void scanBeyondAscii(TextScan& scan) const {
        scan.flatLevels = !rtl;
        scan.codePointGraphemes = true;
        for (size_t i = 0; i < text.size() && (scan.flatLevels || scan.codePointGraphemes);) {
            const auto c = UChar32(decodeAt(text, i));
            const uint8_t classes = codePointClasses(char32_t(c));
            scan.flatLevels = scan.flatLevels && !(classes & kRaisesLevel);
            // Characters of class Other never join one another: each other class has a rule that
            // can hold a pair together (extenders, joiners, marks, prepends, Hangul jamo, flags,
            // CR LF), and a text holding one is left to ICU.
            scan.codePointGraphemes = scan.codePointGraphemes && (classes & kGraphemeOther);
        }
    }

    // UTF-16 copy with the byte offset of every unit.
    void copyUtf16(const TextScan& scan) {
        const size_t n = scan.n;
        u16.clear();
        byteOf.clear();
        if (scan.asksIcu) {
            u16.reserve(n + 1);
            byteOf.reserve(n + 1);
        }
        for (size_t i = 0; scan.asksIcu && i < n;) {
            size_t at = i;
            char32_t c = decodeAt(text, i);
            UChar buf[2];
            int32_t len = 0;
            UBool err = false;
            U16_APPEND(buf, len, 2, UChar32(c), err);
            (void)err;
            for (int32_t k = 0; k < len; ++k) {
                u16.push_back(buf[k]);
                byteOf.push_back(at);
            }
        }
        byteOf.push_back(n);
    }

    // Bidi levels; a left-to-right paragraph of ASCII has every level 0.
    void resolveBidiLevels(const TextScan& scan) {
        levelOfByte.assign(scan.n + 1, 0);
        if ((scan.ascii && !rtl) || scan.flatLevels || u16.empty())
            return;
        UErrorCode status = U_ZERO_ERROR;
        UBiDi* bidi = ubidi_openSized(int32_t(u16.size()), 0, &status);
        uint32_t direction = canvas.on ? canvas.direction : baseDirection;
        UBiDiLevel paragraph = direction == 1 ? 0 : direction == 2 ? 1 : UBIDI_DEFAULT_LTR;
        ubidi_setPara(bidi, u16.data(), int32_t(u16.size()), paragraph, nullptr, &status);
        if (U_SUCCESS(status)) {
            rtl = (ubidi_getParaLevel(bidi) & 1) != 0;
            const UBiDiLevel* levels = ubidi_getLevels(bidi, &status);
            if (U_SUCCESS(status))
                for (size_t k = 0; k < u16.size(); ++k)
                    for (size_t b = byteOf[k]; b < byteOf[k + 1]; ++b)
                        levelOfByte[b] = levels[k];
        }
        ubidi_close(bidi);
    }

    // Line break opportunities (UAX #14 with ICU's dictionaries).
    void findLineBreaks(const TextScan& scan) {
        const size_t n = scan.n;
        breakAt.assign(n + 1, 0);
        if (!analyseBreaks && !scan.asksIcu)
            markAsciiMandatoryBreaks(n);
        else if (!analyseBreaks)
            markMandatoryBreaks();
        else if (scan.plainBreaks)
            markPlainBreaks(n);
        else if (!u16.empty())
            askIcuLineBreaks();
        // Atomic inline boxes break on both sides, like an object replacement character; a box
        // after the last character too ("text <box>" wraps before the box).
        for (const auto& box : boxes)
            if (box.atomic && box.index > 0 && box.index <= n) {
                size_t i = box.index;
                if (breakAt[i] == 0)
                    breakAt[i] = 1;
            }
    }

    // The mandatory breaks of ASCII: after LF, VT, FF and a CR not before an LF.
    void markAsciiMandatoryBreaks(size_t n) {
        for (size_t k = 0; k + 1 < n; ++k) {
            const char c = text[k];
            if (c == '\n' || c == '\v' || c == '\f' || (c == '\r' && text[k + 1] != '\n'))
                breakAt[k + 1] = 2;
        }
    }

    // One unwrapped line: only the mandatory breaks matter (after BK, CR, LF and NL).
    void markMandatoryBreaks() {
        for (size_t k = 0; k < u16.size(); ++k) {
            UChar c = u16[k];
            bool hard = c == 0x0A || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029 ||
                        (c == 0x0D && !(k + 1 < u16.size() && u16[k + 1] == 0x0A));
            if (hard && k + 1 < u16.size())
                breakAt[byteOf[k + 1]] = 2;
        }
    }

    void markPlainBreaks(size_t n) {
        for (size_t k = 1; k < n; ++k)
            if (text[k - 1] == ' ' && asciiAlnum(text[k]))
                breakAt[k] = 1;
    }

    void askIcuLineBreaks() {
        UErrorCode status = U_ZERO_ERROR;
        if (!lineBreaker)
            lineBreaker = ubrk_open(UBRK_LINE, "", nullptr, 0, &status);
        UBreakIterator* bi = lineBreaker;
        if (bi && U_SUCCESS(status))
            ubrk_setText(bi, u16.data(), int32_t(u16.size()), &status);
        if (!bi || !U_SUCCESS(status))
            return;
        for (int32_t p = ubrk_next(bi); p != UBRK_DONE; p = ubrk_next(bi)) {
            if (size_t(p) >= u16.size())
                break;
            int32_t rule = ubrk_getRuleStatus(bi);
            breakAt[byteOf[size_t(p)]] = rule >= UBRK_LINE_HARD && rule < UBRK_LINE_HARD_LIMIT ? 2 : 1;
        }
    }

    // Grapheme bounds; ASCII walked a character at a time needs none but the first.
    void findGraphemes(const TextScan& scan) {
        const size_t n = scan.n;
        graphemeBounds.assign(1, 0);
        if (scan.asciiGraphemes) {
            // Walked by the items' loop.
        } else if (scan.ascii) {
            graphemeBounds.reserve(n + 1);
            for (size_t k = 1; k <= n; ++k)
                if (!(text[k - 1] == '\r' && k < n && text[k] == '\n'))
                    graphemeBounds.push_back(k);
        } else if (scan.codePointGraphemes) {
            graphemeBounds.reserve(n + 1);
            for (size_t k = 0; k < n;) {
                (void)decodeAt(text, k);
                graphemeBounds.push_back(k);
            }
        } else if (!u16.empty()) {
            askIcuGraphemes();
        }
        if (graphemeBounds.back() != n && !scan.asciiGraphemes)
            graphemeBounds.push_back(n);
    }

    void askIcuGraphemes() {
        UErrorCode status = U_ZERO_ERROR;
        if (!graphemeBreaker)
            graphemeBreaker = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        UBreakIterator* gi = graphemeBreaker;
        if (gi && U_SUCCESS(status))
            ubrk_setText(gi, u16.data(), int32_t(u16.size()), &status);
        if (gi && U_SUCCESS(status))
            for (int32_t p = ubrk_next(gi); p != UBRK_DONE; p = ubrk_next(gi))
                graphemeBounds.push_back(byteOf[size_t(p)]);
    }

    // Items: style, face, level and script changes, and inline box positions.
    void makeItems(const TextScan& scan) {
        const size_t n = scan.n;
        Itemizing state{hb_unicode_funcs_get_default(), asciiProperties(), HB_SCRIPT_COMMON, {}};
        graphemes.reserve(scan.asciiGraphemes ? n : graphemeBounds.size());
        for (const auto& b : boxes)
            state.boxAt.push_back(b.index);
        for (size_t g = 0, next = 0; scan.asciiGraphemes ? next < n : g + 1 < graphemeBounds.size(); ++g) {
            size_t s = next, e = next + 1;
            if (!scan.asciiGraphemes) {
                s = graphemeBounds[g];
                e = graphemeBounds[g + 1];
            } else if (text[s] == '\r' && e < n && text[e] == '\n') {
                ++e;
            }
            next = e;
            if (s < e)
                addGrapheme(s, e, state);
        }
    }

    // The grapheme's script: neutrals take the script before them, and leading neutrals the first
    // real script.
    [[gnu::always_inline]] hb_script_t scriptOf(char32_t first, Itemizing& state) {
        hb_script_t script =
            first < 128 ? state.asciiTable.script[first] : hb_unicode_script(state.ufuncs, first);
        if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN)
            script = state.lastScript;
        else if (state.lastScript == HB_SCRIPT_COMMON && !items.empty()) {
            for (auto it = items.rbegin(); it != items.rend() && it->script == HB_SCRIPT_COMMON; ++it)
                it->script = script;
        }
        state.lastScript = script;
        return script;
    }

    // OPTIMIZATION: kept in the items' loop, which runs for every grapheme.
    [[gnu::always_inline]] void addGrapheme(size_t s, size_t e, Itemizing& state) {
        std::string_view cluster(text.data() + s, e - s);
        const TextProperties& p = styles[styleOfByte[s]].props;
        auto [face, cface] = chooseFace(styleOfByte[s], cluster);
        size_t i = s;
        char32_t first = decodeAt(text, i);
        const hb_script_t script = scriptOf(first, state);
        bool boxHere = std::binary_search(state.boxAt.begin(), state.boxAt.end(), s);
        bool synBold = cface && p.weight >= 600 && cface->weight < 600;
        float skew =
            cface && p.style != 0 && cface->style == 0 ? (p.style == 2 ? p.obliqueAngle : 14.f) : 0.f;
        // Made in place: a copy assembled field by field on the stack stalls on its wide load.
        Grapheme& gr = graphemes.emplace_back();
        gr.start = s;
        gr.end = e;
        gr.lineFeed = cluster.size() == 1 ? cluster[0] == '\n' : cluster.find('\n') != std::string_view::npos;
        gr.space = true;
        for (size_t k = s; k < e && gr.space;) {
            char32_t c = decodeAt(text, k);
            const bool white = c < 128 ? state.asciiTable.whiteSpace[c] : u_isUWhiteSpace(UChar32(c));
            if (!(c == ' ' || c == '\t' || c == 0x3000 || (white && c != 0xA0 && c != '\n')))
                gr.space = false;
        }
        if (items.empty() || boxHere ||
            (items.back().styleIndex != styleOfByte[s] &&
             !styles[items.back().styleIndex].shapesAs(styles[styleOfByte[s]])) ||
            items.back().face != face || items.back().level != levelOfByte[s] ||
            items.back().script != script || items.back().end != s) {
            Item it;
            it.start = s;
            it.styleIndex = styleOfByte[s];
            it.face = face;
            it.level = levelOfByte[s];
            it.script = script;
            it.syntheticBold = synBold;
            it.syntheticSkew = skew;
            items.push_back(std::move(it));
        }
        items.back().end = e;
        gr.item = items.size() - 1;
    }

    // Shape every item and give each grapheme its advance.
    void shapeItems() {
        if (!shapeBuffer)
            shapeBuffer = hb_buffer_create();
        size_t gIndex = 0;
        for (size_t k = 0; k < items.size(); ++k) {
            Item& it = items[k];
            size_t gBegin = gIndex;
            while (gIndex < graphemes.size() && graphemes[gIndex].item == k)
                ++gIndex;
            if (!it.face)
                continue; // no face at all: zero advances
            shapeGraphemes(it, gBegin, gIndex);
        }
    }

    void shapeGraphemes(Item& it, size_t gBegin, size_t gEnd) {
        const TextProperties& p = styles[it.styleIndex].props;
        features.clear();
        if (p.letterSpacing != 0) {
            // Letter spacing turns optional ligatures off, as browsers do.
            for (const char* tag : {"liga", "clig", "dlig", "hlig", "calt"})
                features.push_back({hb_tag_from_string(tag, 4), 0, 0, unsigned(-1)});
        }
        if (!canvas.kerning)
            features.push_back({hb_tag_from_string("kern", 4), 0, 0, unsigned(-1)});
        // Shaped into the item's glyphs in font units, then scaled in place.
        shapeItem(shapeBuffer, it, gBegin, gEnd, (p.letterSpacing != 0 ? 1 : 0) | (canvas.kerning ? 0 : 2),
                  it.glyphs);
        float hintedSize = it.face->integerPpem && p.size > 0 ? std::max(1.f, std::round(p.size)) : p.size;
        float advanceScale = hintedSize / float(it.face->upem);
        scaleGlyphs(it, p, advanceScale);
        shareClusterAdvances(it, gBegin, gEnd);
        spaceGraphemes(it, p, advanceScale, gBegin, gEnd);
    }

    // Synthetic bold thickens outlines when drawn (the run carries the flag) but keeps the face's
    // advances, as Chromium does.
    void scaleGlyphs(Item& it, const TextProperties& p, float advanceScale) {
        const unsigned count = unsigned(it.glyphs.size());
        float scale = p.size / float(it.face->upem);
        // Page text is hinted to whole pixels only where the font configuration hints medium or
        // full; slightly hinted or unhinted text keeps its linear advances, as canvas text does.
        const bool linear = canvas.on || !fonts.resolver().hintedAdvances();
        for (unsigned gl = 0; gl < count; ++gl) {
            auto& sg = it.glyphs[gl];
            const float xAdvance = sg.advance; // font units
            if (it.face->bitmapOnly) {
                sg.advance = std::round(xAdvance * scale);
            } else if (canvas.on) {
                sg.advance = xAdvance * scale;
            } else if (linear) {
                // At the size FreeType is set to (whole 64ths of a pixel), as Chromium lays it out.
                sg.advance = xAdvance * (std::floor(p.size * 64.f) / 64.f / float(it.face->upem));
            } else {
                // Whole-pixel nominal advances as hinted text without subpixel positioning has them
                // (what browsers on this platform measure); kerning stays fractional.
                float units = float(it.face->unitAdvanceOf(sg.id));
                float nominal = hintedAdvance(*it.face, sg.id, p.size, units * advanceScale);
                float kerning = (xAdvance - units) * advanceScale;
                sg.advance = nominal + std::round(kerning);
            }
            sg.xOffset = sg.xOffset * scale;
            sg.yOffset = sg.yOffset * scale;
        }
    }

    // Cluster extents: a shaping cluster spanning several graphemes shares its advance. Monotone
    // clusters in logical order: equal clusters are neighbours, summed as they are met.
    void shareClusterAdvances(Item& it, size_t gBegin, size_t gEnd) {
        for (size_t g = gBegin; g < gEnd; ++g)
            graphemes[g].advance = 0;
        // Graphemes and clusters both ascend by start: one pass pairs them, so a long paragraph
        // costs linear time.
        size_t g = gBegin;
        for (size_t c = 0; c < it.glyphs.size();) {
            const uint32_t cluster = it.glyphs[c].cluster;
            float advance = 0.f;
            for (; c < it.glyphs.size() && it.glyphs[c].cluster == cluster; ++c)
                advance += it.glyphs[c].advance;
            size_t cEnd = c == it.glyphs.size() ? it.end : it.glyphs[c].cluster;
            while (g < gEnd && graphemes[g].start < cluster)
                ++g;
            size_t first = g;
            while (g < gEnd && graphemes[g].start < cEnd)
                ++g;
            if (g == first)
                continue;
            float share = g - first == 1 ? advance : advance / float(g - first);
            for (size_t m = first; m < g; ++m) {
                graphemes[m].advance += share;
                graphemes[m].continuation = m > first;
            }
        }
    }

    // The face's space in whole pixels, found once per item (`cached` below zero until then).
    float spaceAdvanceOf(const Item& it, const TextProperties& p, float advanceScale, float& cached) {
        if (cached < 0) {
            hb_codepoint_t space = 0;
            cached = 0;
            if (hb_font_get_nominal_glyph(it.face->font, ' ', &space)) {
                float units = float(hb_font_get_glyph_h_advance(it.face->font, space));
                cached = hintedAdvance(*it.face, space, p.size, units * advanceScale);
            }
        }
        return cached;
    }

    // Letter and canvas word spacing, control characters and tab stops.
    void spaceGraphemes(Item& it, const TextProperties& p, float advanceScale, size_t gBegin, size_t gEnd) {
        const AsciiProperties& asciiTable = asciiProperties();
        float spaceAdvance = -1;
        // Glyphs ascend by cluster in logical order: one cursor finds each grapheme's last glyph.
        size_t glyphCursor = 0;
        for (size_t g = gBegin; g < gEnd; ++g) {
            // Control characters (line feeds among them) draw nothing and take no space.
            size_t k = graphemes[g].start;
            char32_t c = decodeAt(text, k);
            if (c == '\t' && !canvas.on && graphemes[g].end == graphemes[g].start + 1) {
                // A tab stop interval counts spaces of this font (whole pixels, as the other advances).
                Grapheme& tab = graphemes[g];
                tab.tab = true;
                const float space = spaceAdvanceOf(it, p, advanceScale, spaceAdvance);
                tabStops.push_back(
                    {uint32_t(g),
                     p.tabSizeIsLength ? p.tabSize : p.tabSize * (space + p.letterSpacing + p.wordSpacing),
                     space / 2, p.letterSpacing});
                continue;
            }
            float spacing = p.letterSpacing;
            if (canvas.on && (c == ' ' || c == 0xA0))
                spacing += canvas.wordSpacing;
            if ((c < 128 ? asciiTable.control[c] : u_charType(UChar32(c)) == U_CONTROL_CHAR) && c != '\t') {
                graphemes[g].advance = 0;
                spacing = 0;
            } else if (canvas.on && spacing != 0) {
                // A spaced advance saturates at 32,768 px each way, as Chromium's canvas measures it.
                float spaced =
                    std::clamp(graphemes[g].advance + spacing, -kCanvasAdvanceLimit, kCanvasAdvanceLimit);
                spacing = spaced - graphemes[g].advance;
                graphemes[g].advance = spaced;
            } else {
                graphemes[g].advance += spacing;
            }
            if (canvas.on && spacing != 0)
                addSpacingToLastGlyph(it, graphemes[g], spacing, glyphCursor);
        }
    }

    // The spacing follows the grapheme's last glyph in logical order.
    static void addSpacingToLastGlyph(Item& it, const Grapheme& gr, float spacing, size_t& glyphCursor) {
        while (glyphCursor < it.glyphs.size() && it.glyphs[glyphCursor].cluster < gr.start)
            ++glyphCursor;
        ShapedGlyph* last = nullptr;
        for (size_t q = glyphCursor; q < it.glyphs.size() && it.glyphs[q].cluster < gr.end; ++q)
            last = &it.glyphs[q];
        if (last)
            last->advance += spacing;
    }

    // The buffer's properties and contents are set again by every shaping call; scratch grown for a
    // long text is not kept.
    void releaseScratch(size_t n) {
        if (n > kKeptScratch) {
            hb_buffer_destroy(shapeBuffer);
            shapeBuffer = nullptr;
            std::vector<UChar>().swap(u16);
            std::vector<size_t>().swap(byteOf);
            std::vector<size_t>().swap(graphemeBounds);
        } else {
            hb_buffer_clear_contents(shapeBuffer);
        }
    }

    // Whether the face's runs may be shaped a word at a time with the same result as whole.
    static bool splitsAtSpaces(HbFace& f) {
        if (f.splitsAtSpaces >= 0)
            return f.splitsAtSpaces == 1;
        f.inertAscii.fill({0, -1});
        bool ok = true;
        hb_codepoint_t space = 0;
        if (!hb_font_get_nominal_glyph(f.font, ' ', &space))
            ok = false;
        auto hasTable = [&](hb_tag_t tag) {
            hb_blob_t* blob = hb_face_reference_table(f.face, tag);
            bool has = hb_blob_get_length(blob) > 0;
            hb_blob_destroy(blob);
            return has;
        };
        // AAT tables are not read rule by rule here; a legacy kerning table counts wherever the
        // positioning table does not take kerning over.
        for (hb_tag_t tag : {HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'), HB_TAG('k', 'e', 'r', 'x')})
            if (ok && hasTable(tag))
                ok = false;
        if (ok && hasTable(HB_TAG('k', 'e', 'r', 'n'))) {
            bool gposKerns = false;
            std::array<hb_tag_t, 32> tags{};
            for (unsigned at = 0;;) {
                unsigned got = unsigned(tags.size());
                hb_ot_layout_table_get_feature_tags(f.face, HB_OT_TAG_GPOS, at, &got, tags.data());
                for (unsigned t = 0; t < got; ++t)
                    gposKerns = gposKerns || tags[t] == HB_TAG('k', 'e', 'r', 'n');
                if (got < tags.size())
                    break;
                at += got;
            }
            ok = gposKerns;
        }
        if (ok) {
            hb_blob_t* gsubBlob = hb_face_reference_table(f.face, HB_OT_TAG_GSUB);
            unsigned gsubLength = 0;
            const char* gsubData = hb_blob_get_data(gsubBlob, &gsubLength);
            const std::string_view gsub(gsubData ? gsubData : "", gsubData ? gsubLength : 0);
            hb_blob_t* gposBlob = hb_face_reference_table(f.face, HB_OT_TAG_GPOS);
            unsigned gposLength = 0;
            const char* gposData = hb_blob_get_data(gposBlob, &gposLength);
            const std::string_view gpos(gposData ? gposData : "", gposData ? gposLength : 0);
            hb_set_t* sets[4] = {hb_set_create(), hb_set_create(), hb_set_create(), hb_set_create()};
            for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
                const unsigned lookups = hb_ot_layout_table_get_lookup_count(f.face, table);
                for (unsigned l = 0; ok && l < lookups; ++l) {
                    for (auto* set : sets)
                        hb_set_clear(set);
                    hb_ot_layout_lookup_collect_glyphs(f.face, table, l, sets[0], sets[1], sets[2], sets[3]);
                    bool named = false;
                    for (auto* set : sets)
                        named = named || hb_set_has(set, space);
                    if (named)
                        ok = table == HB_OT_TAG_GSUB && onlySpaceMarkLigatures(f.face, gsub, l, space, f.marksAfterSpace);
                }
            }
            // The glyphs named by any lookup a left-to-right run of a script the default shaper
            // takes applies (in the default language, at the font's variation coordinates, with
            // every default feature on: the features a call turns off only take lookups away).
            hb_set_t* named = hb_set_create();
            hb_set_t* lookups = hb_set_create();
            unsigned coordCount = 0;
            const int* coords = hb_font_get_var_coords_normalized(f.font, &coordCount);
            for (hb_script_t script : kInertScripts) {
                hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
                props.direction = HB_DIRECTION_LTR;
                props.script = script;
                props.language = hb_language_get_default();
                hb_shape_plan_t* plan =
                    hb_shape_plan_create_cached2(f.face, &props, nullptr, 0, coords, coordCount, nullptr);
                for (hb_tag_t table : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
                    hb_set_clear(lookups);
                    hb_ot_shape_plan_collect_lookups(plan, table, lookups);
                    for (hb_codepoint_t l = HB_SET_VALUE_INVALID; hb_set_next(lookups, &l);) {
                        // Only the marks of mark attachments count: a word with no mark in it
                        // has nothing for them to place (most faces' digits are bases of one).
                        std::vector<uint32_t> marks;
                        if (table == HB_OT_TAG_GPOS && markAttachmentMarks(gpos, l, marks)) {
                            for (uint32_t g : marks)
                                hb_set_add(named, g);
                            continue;
                        }
                        for (auto* set : sets)
                            hb_set_clear(set);
                        hb_ot_layout_lookup_collect_glyphs(f.face, table, l, sets[0], sets[1], sets[2], sets[3]);
                        for (auto* set : sets)
                            hb_set_union(named, set);
                    }
                }
                hb_shape_plan_destroy(plan);
            }
            hb_set_destroy(lookups);
            // A legacy kerning table may apply where the positioning table does not: its pairs'
            // glyphs count as named. Tracking (an AAT table) would change every advance, and a
            // kerning table of another kind is not read: no character counts as inert then.
            bool kernRead = true;
            if (hasTable(HB_TAG('k', 'e', 'r', 'n'))) {
                hb_blob_t* kernBlob = hb_face_reference_table(f.face, HB_TAG('k', 'e', 'r', 'n'));
                unsigned kernLength = 0;
                const char* kernData = hb_blob_get_data(kernBlob, &kernLength);
                std::vector<uint32_t> paired;
                kernRead = legacyKernedGlyphs(std::string_view(kernData ? kernData : "", kernData ? kernLength : 0),
                                              paired);
                for (uint32_t g : paired)
                    hb_set_add(named, g);
                hb_blob_destroy(kernBlob);
            }
            if (ok && kernRead && !hasTable(HB_TAG('t', 'r', 'a', 'k')) && hb_set_allocation_successful(named))
                for (char32_t c = 0x21; c < 0x7F; ++c) {
                    hb_codepoint_t glyph = 0;
                    if (hb_font_get_nominal_glyph(f.font, c, &glyph) && glyph != 0 && !hb_set_has(named, glyph) &&
                        hb_ot_layout_get_glyph_class(f.face, glyph) != HB_OT_LAYOUT_GLYPH_CLASS_MARK)
                        f.inertAscii[c] = {glyph, int32_t(hb_font_get_glyph_h_advance(f.font, glyph))};
                }
            hb_set_destroy(named);
            for (auto* set : sets)
                hb_set_destroy(set);
            hb_blob_destroy(gsubBlob);
            hb_blob_destroy(gposBlob);
            std::sort(f.marksAfterSpace.begin(), f.marksAfterSpace.end());
        }
        f.splitsAtSpaces = ok ? 1 : 0;
        return ok;
    }

    // Where shaped glyphs go: a word cache entry keeps them in font units as integers; an item's
    // glyphs take them in font units as floats (exactly: they are far below 2^24), scaled later.
    struct GlyphsOut {
        std::vector<HbFace::WordGlyph>* words = nullptr;
        std::vector<ShapedGlyph>* item = nullptr;
        size_t size() const { return words ? words->size() : item->size(); }
        void push(uint32_t id, uint32_t cluster, int32_t xAdvance, int32_t xOffset, int32_t yOffset) {
            if (words)
                words->push_back({id, cluster, xAdvance, xOffset, yOffset});
            else
                item->push_back({id, float(xAdvance), float(xOffset), float(yOffset), cluster});
        }
        void reverseFrom(size_t first) {
            if (words)
                std::reverse(words->begin() + long(first), words->end());
            else
                std::reverse(item->begin() + long(first), item->end());
        }
    };

    // Shapes `length` bytes of `source` from `start` (the bytes around are the shaping context)
    // and appends the glyphs in logical order.
    void shapeRange(hb_buffer_t* buffer, const Item& it, const char* source, size_t sourceLength,
                    size_t start, size_t length, GlyphsOut out) {
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, source, int(sourceLength), unsigned(start), int(length));
        hb_buffer_set_direction(buffer, (it.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, it.script);
        hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_GRAPHEMES);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(it.face->font, buffer, features.data(), unsigned(features.size()));
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        const size_t first = out.size();
        for (unsigned gl = 0; gl < count; ++gl)
            out.push(info[gl].codepoint, info[gl].cluster, pos[gl].x_advance, pos[gl].x_offset, pos[gl].y_offset);
        if (it.level & 1)
            out.reverseFrom(first);
    }

    // Whether an item's glyphs are shaped a word at a time (spaces and the words between them apart).
    bool shapesByWords(const Item& it) {
        // A run against its script's own direction is shaped reversed, which puts the marks before
        // a space after it: then a face's space ligatures could reach across.
        const hb_direction_t native = hb_script_get_horizontal_direction(it.script);
        const bool reversed = native != HB_DIRECTION_INVALID &&
                              native != ((it.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        const bool splits = splitsAtSpaces(*it.face) || (canvas.on && !canvas.acrossSpaces);
        return wordCache && splits && !(reversed && !it.face->marksAfterSpace.empty());
    }

    // An item's glyphs in logical order into `out`, in font units: a word at a time where the face
    // allows, else whole.
    void shapeItem(hb_buffer_t* buffer, const Item& it, size_t gBegin, size_t gEnd, uint8_t switches,
                   std::vector<ShapedGlyph>& out) {
        out.clear();
        // About a glyph a grapheme: a long item's glyphs are not grown by doubling.
        out.reserve(gEnd - gBegin);
        if (!shapesByWords(it)) {
            shapeRange(buffer, it, text.data(), text.size(), it.start, it.end - it.start, GlyphsOut{nullptr, &out});
            return;
        }
        shapeWords(
            buffer, it, text, gBegin, gEnd, switches, out,
            [&](size_t g) { return std::pair<size_t, size_t>(graphemes[g].start, graphemes[g].end); }, [] {});
    }

    // The words and spaces of graphemes [gBegin, gEnd) of `text` (the item's, `bounds` giving each
    // grapheme's bytes) shaped apart into `out`, `segmentDone` called after each; words seen before
    // come from the face's cache, and a word whose neighbour outside the item is not a space is
    // shaped in its context.
    template <class Bounds, class SegmentDone>
    void shapeWords(hb_buffer_t* buffer, const Item& it, std::string_view text, size_t gBegin, size_t gEnd,
                    uint8_t switches, std::vector<ShapedGlyph>& out, Bounds bounds, SegmentDone segmentDone) {
        const GlyphsOut toItem{nullptr, &out};
        const size_t n = text.size();
        HbFace& face = *it.face;
        auto spaceGrapheme = [&](size_t g) {
            const auto [start, end] = bounds(g);
            return end == start + 1 && text[start] == ' ';
        };
        // A word that starts with an ignorable, a mark, or a glyph a space may ligate with is shaped
        // with the spaces before it (shaping could reach across).
        auto sticksToSpaces = [&](size_t g) {
            size_t i = bounds(g).first;
            const char32_t c = decodeAt(text, i);
            if (c >= 0x80 && (u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
                              (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0))
                return true;
            hb_codepoint_t glyph = 0;
            return !face.marksAfterSpace.empty() && hb_font_get_nominal_glyph(face.font, c, &glyph) &&
                   std::binary_search(face.marksAfterSpace.begin(), face.marksAfterSpace.end(), uint32_t(glyph));
        };
        // Digits and signs in a label's Cyrillic or CJK run are as inert there as in a Latin one.
        const bool inertRun = (it.level & 1) == 0 && std::find(kInertScripts.begin(), kInertScripts.end(),
                                                               it.script) != kInertScripts.end();
        for (size_t g = gBegin; g < gEnd; segmentDone()) {
            const bool spaces = spaceGrapheme(g);
            size_t h = g + 1;
            while (h < gEnd && spaceGrapheme(h) == spaces)
                ++h;
            if (spaces && h < gEnd && sticksToSpaces(h))
                while (++h < gEnd && !spaceGrapheme(h)) {
                }
            const size_t s = bounds(g).first, e = bounds(h - 1).second;
            g = h;
            const bool pure = spaces && spaceGrapheme(h - 1);
            const bool bounded = pure || ((s == 0 || text[s - 1] == ' ') && (e == n || text[e] == ' '));
            if (bounded && inertRun) {
                bool inert = true;
                for (size_t k = s; inert && k < e; ++k)
                    inert = uint8_t(text[k]) < 0x80 && face.inertAscii[uint8_t(text[k])].second >= 0;
                if (inert) {
                    for (size_t k = s; k < e; ++k) {
                        const auto& [glyph, advance] = face.inertAscii[uint8_t(text[k])];
                        out.push_back({glyph, float(advance), 0, 0, uint32_t(k)});
                    }
                    continue;
                }
            }
            if (!bounded || e - s > kWordCacheLongest) {
                shapeRange(buffer, it, text.data(), n, s, e - s, toItem);
                continue;
            }
            wordKey.clear();
            wordKey.push_back(char(it.level & 1));
            wordKey.push_back(char(switches));
            const uint32_t script = uint32_t(it.script);
            wordKey.append(reinterpret_cast<const char*>(&script), 4);
            wordKey.append(text, s, e - s);
            auto found = face.words.find(wordKey);
            if (found == face.words.end()) {
                std::vector<HbFace::WordGlyph> glyphs;
                shapeRange(buffer, it, text.data() + s, e - s, 0, e - s, GlyphsOut{&glyphs, nullptr});
                const uint64_t seen =
                    (std::hash<std::string>{}(wordKey) ^ reinterpret_cast<uintptr_t>(&face)) | 1;
                if (uint64_t& slot = wordsSeenOnce[seen % wordsSeenOnce.size()]; slot != seen) {
                    slot = seen;
                    for (const auto& glyph : glyphs)
                        out.push_back({glyph.id, float(glyph.xAdvance), float(glyph.xOffset), float(glyph.yOffset),
                                       glyph.cluster + uint32_t(s)});
                    continue;
                }
                const size_t charge = wordKey.size() + glyphs.size() * sizeof(HbFace::WordGlyph) + 96;
                if (wordBytes + charge > kWordCacheBytes) {
                    for (auto& f : faceCache)
                        f->words.clear();
                    wordBytes = 0;
                }
                wordBytes += charge;
                found = face.words.emplace(wordKey, std::move(glyphs)).first;
            }
            for (const auto& glyph : found->second)
                out.push_back({glyph.id, float(glyph.xAdvance), float(glyph.xOffset), float(glyph.yOffset),
                               glyph.cluster + uint32_t(s)});
        }
    }

    // Canvas text past a prefix just built: the glyphs a build of all of `full` gives its bytes from
    // `from` on, scaled as the item's, handed to `sink` a few thousand at a time. The prefix (this
    // build's text, `full`'s first `from` bytes, cut before a space ending a word) must be one
    // left-to-right Latin item of printable ASCII shaped word by word, and every byte past it one the
    // prefix holds: a byte's face and style follow from the byte alone, so the whole build would
    // have the same one item, and its words and spaces are shaped apart. False, and no glyph given,
    // where that does not hold.
    bool shapeCanvasTail(std::string_view full, size_t from, const LayoutBuilder::CanvasShaping& shaping,
                         const std::function<void(std::span<const ShapedGlyph>)>& sink) {
        if (items.size() != 1 || !boxes.empty() || from == 0 || text.size() != from || from >= full.size() ||
            full.compare(0, from, text) != 0 || full[from] != ' ' || full[from - 1] == ' ')
            return false;
        const Item& it = items[0];
        const TextProperties& p = styles[it.styleIndex].props;
        if (!it.face || it.level != 0 || it.script != HB_SCRIPT_LATIN || it.start != 0 || it.end != from ||
            !shaping.on || shaping.direction == 2 || shaping.wordSpacing != 0 || p.letterSpacing != 0)
            return false;
        std::array<bool, 256> held{};
        for (char c : text)
            held[uint8_t(c)] = true;
        for (size_t c = 0; c < held.size(); ++c)
            if (held[c] && (c < 0x20 || c > 0x7E))
                return false;
        for (size_t k = from; k < full.size(); ++k)
            if (!held[uint8_t(full[k])])
                return false;
        const LayoutBuilder::CanvasShaping before = canvas;
        canvas = shaping;
        const bool byWords = shapesByWords(it);
        canvas = before;
        if (!byWords)
            return false;
        // The item's features and switches as the build shapes it without letter spacing.
        features.clear();
        if (!shaping.kerning)
            features.push_back({hb_tag_from_string("kern", 4), 0, 0, unsigned(-1)});
        const uint8_t switches = shaping.kerning ? 0 : 2;
        if (!shapeBuffer)
            shapeBuffer = hb_buffer_create();
        const float scale = p.size / float(it.face->upem);
        std::vector<ShapedGlyph> out;
        out.reserve(kTailChunk + 256);
        auto flush = [&] {
            for (auto& sg : out) {
                sg.advance = sg.advance * scale;
                sg.xOffset = sg.xOffset * scale;
                sg.yOffset = sg.yOffset * scale;
            }
            if (!out.empty())
                sink(out);
            out.clear();
        };
        shapeWords(
            shapeBuffer, it, full, from, full.size(), switches, out,
            [](size_t g) { return std::pair<size_t, size_t>(g, g + 1); },
            [&] {
                if (out.size() >= kTailChunk)
                    flush();
            });
        flush();
        hb_buffer_destroy(shapeBuffer);
        shapeBuffer = nullptr;
        return true;
    }

    void restartBreaking() {
        cursor = 0;
        boxCursor = 0;
        layout = std::make_shared<TextLayout>();
        layout->boxes = boxes;
        layout->rightToLeft = rtl;
    }

    bool done() const { return cursor >= graphemes.size() && boxCursor >= boxes.size(); }

    // Boxes standing before the grapheme at `g` (or at the end).
    size_t boxesBefore(size_t g) const {
        size_t at = g < graphemes.size() ? graphemes[g].start : text.size() + 1;
        size_t b = boxCursor;
        while (b < boxes.size() && boxes[b].index < at + (g < graphemes.size() ? 0 : 1))
            ++b;
        return b;
    }

    // The advance of a tab at `x` from the line's start: to the next tab stop, or the one after it
    // when the next is nearer than half a space (as Chromium places them).
    float tabAdvance(size_t g, float x) const {
        auto stop = std::lower_bound(tabStops.begin(), tabStops.end(), g,
                                     [](const TabStop& t, size_t at) { return t.grapheme < at; });
        const TabStop tab = stop != tabStops.end() && stop->grapheme == g ? *stop : TabStop{};
        if (!(tab.interval > 0) || !std::isfinite(tab.interval))
            return tab.letterSpacing;
        float distance = tab.interval - (x - std::floor(x / tab.interval) * tab.interval);
        if (distance < tab.minimum)
            distance += tab.interval;
        return distance;
    }

    bool breakLine(float maxAdvance) {
        if (done() || (!layout->lines.empty() && cursor >= graphemes.size() && boxCursor >= boxes.size()))
            return false;
        if (graphemes.empty() && boxes.empty())
            return false;
        // Walk graphemes and the boxes before each.
        size_t g = cursor, b = boxCursor;
        float width = 0;       // everything so far
        float fitWidth = 0;    // without hanging trailing spaces
        std::optional<std::pair<size_t, size_t>> candidate; // (grapheme, box) to end before
        bool first = true;
        size_t endG = graphemes.size(), endB = boxes.size();
        // The grapheme whose break opportunity stands before the start edges in front of it.
        std::optional<size_t> edgeBreak;
        while (true) {
            // Boxes at this position.
            size_t at = g < graphemes.size() ? graphemes[g].start : std::numeric_limits<size_t>::max();
            while (b < boxes.size() && boxes[b].index <= at) {
                // Before the first start edge where the text breaks: the edge goes with the text
                // after it.
                if (!first && boxes[b].startEdge && boxes[b].index > 0 && boxes[b].index < breakAt.size() &&
                    breakAt[boxes[b].index] &&
                    !(b > boxCursor && boxes[b - 1].startEdge && boxes[b - 1].index == boxes[b].index)) {
                    candidate = {g, b};
                    edgeBreak = g;
                }
                // Before an atomic box: where the text breaks, and after another atomic box at the
                // same position (boxes side by side wrap one from the other, as in Chromium).
                bool opportunity = !first && boxes[b].atomic &&
                                   ((boxes[b].index > 0 && breakAt[boxes[b].index]) ||
                                    (b > boxCursor && boxes[b - 1].atomic && boxes[b - 1].index == boxes[b].index));
                if (opportunity && !(b > boxCursor && boxes[b - 1].index == boxes[b].index && !boxes[b - 1].atomic))
                    candidate = {g, b};
                if (!first && fitWidth + boxes[b].width > maxAdvance && candidate && candidate->second <= b &&
                    !(candidate->first == g && candidate->second == b && false)) {
                    endG = candidate->first;
                    endB = candidate->second;
                    goto emit;
                }
                width += boxes[b].width;
                fitWidth = width;
                ++b;
                first = false;
                // After an atomic box, before the text that follows it (at the text's start too).
                if (b > 0 && boxes[b - 1].atomic) {
                    if (g < graphemes.size() && boxes[b - 1].index == graphemes[g].start &&
                        (breakAt[graphemes[g].start] || graphemes[g].start == 0))
                        candidate = {g, b};
                }
            }
            if (g >= graphemes.size()) {
                endG = g;
                endB = b;
                break;
            }
            if (graphemes[g].tab)
                graphemes[g].advance = tabAdvance(g, width);
            const Grapheme& gr = graphemes[g];
            if (!first && breakAt[gr.start] && g > cursor && edgeBreak != g)
                candidate = {g, b};
            float next = width + gr.advance;
            float nextFit = gr.space ? fitWidth : next;
            if (!first && !gr.space && nextFit > maxAdvance && candidate) {
                endG = candidate->first;
                endB = candidate->second;
                goto emit;
            }
            if (breakAnywhere && !first && !gr.space && !gr.continuation && nextFit > maxAdvance && g > cursor) {
                endG = g;
                endB = b;
                goto emit;
            }
            width = next;
            fitWidth = nextFit;
            first = false;
            ++g;
            if (gr.lineFeed) {
                endG = g;
                // Boxes at the next position stay on the next line.
                endB = b;
                goto emit;
            }
        }
    emit:
        emitLine(cursor, endG, boxCursor, endB);
        cursor = endG;
        boxCursor = endB;
        return true;
    }

    void emitLine(size_t g0, size_t g1, size_t b0, size_t b1) {
        TextLine line;
        line.start = g0 < graphemes.size() ? graphemes[g0].start : text.size();
        line.end = g1 > g0 ? graphemes[g1 - 1].end : line.start;
        if (b0 < b1 && g0 >= g1)
            line.start = line.end = boxes[b0].index;
        // Logical pieces: runs cut from the items, and boxes.
        struct Piece {
            bool box;
            size_t index;
            uint8_t level;
            size_t pos;
        };
        std::vector<GlyphRun> runs;
        std::vector<Piece> pieces;
        uint8_t baseLevel = rtl ? 1 : 0;
        // The line's trailing white space becomes a run of its own, so that it can take the
        // paragraph's level (UAX #9 L1).
        size_t trailingStart = g1;
        while (trailingStart > g0 && allWhiteSpace(std::string_view(text).substr(
                                         graphemes[trailingStart - 1].start,
                                         graphemes[trailingStart - 1].end - graphemes[trailingStart - 1].start)))
            --trailingStart;
        size_t b = b0;
        for (size_t g = g0; g < g1 || b < b1;) {
            size_t at = g < g1 ? graphemes[g].start : std::numeric_limits<size_t>::max();
            if (b < b1 && boxes[b].index <= at) {
                uint8_t lvl = baseLevel;
                if (boxes[b].index > 0 && boxes[b].index <= text.size())
                    lvl = std::max(baseLevel, levelOfByte[boxes[b].index - 1]);
                pieces.push_back({true, b, lvl, boxes[b].index});
                ++b;
                continue;
            }
            size_t itemIndex = graphemes[g].item;
            Item& it = items[itemIndex];
            GlyphRun run;
            run.start = graphemes[g].start;
            run.styleTag = styles[it.styleIndex].props.styleTag;
            run.level = it.level;
            run.syntheticBold = it.syntheticBold;
            run.syntheticSkew = it.syntheticSkew;
            float size = styles[it.styleIndex].props.size;
            run.size = size;
            if (it.face) {
                run.fontData = it.face->bytes;
                run.faceIndex = it.face->index;
                run.variations = it.face->variations;
                float scale = size / float(it.face->upem);
                run.ascent = float(it.face->extents.ascender) * scale;
                run.descent = -float(it.face->extents.descender) * scale;
                run.leading = float(it.face->extents.line_gap) * scale;
                run.typoAscentDescent = it.face->typo;
            }
            size_t nextBox = b < b1 ? boxes[b].index : std::numeric_limits<size_t>::max();
            size_t runEnd = g;
            while (runEnd < g1 && graphemes[runEnd].item == itemIndex && graphemes[runEnd].start < nextBox &&
                   !(runEnd == trailingStart && runEnd > g))
                ++runEnd;
            const size_t runBegin = g;
            // Whether every grapheme is one byte shaped alone, left to right: then, if each has a
            // glyph of its own with its advance, the run keeps no cluster records.
            bool single = (it.level & 1) == 0;
            for (; g < runEnd; ++g) {
                single = single && graphemes[g].end == graphemes[g].start + 1 && !graphemes[g].continuation;
                run.advance += graphemes[g].advance;
            }
            if (runEnd == runBegin) {
                // A box sits inside this grapheme's start; place the box first.
                pieces.push_back({true, b, it.level, boxes[b].index});
                ++b;
                continue;
            }
            run.end = graphemes[runEnd - 1].end;
            // Shaped with monotone clusters and kept in logical order, an item's glyphs ascend by
            // cluster: the run's glyphs are one range of them, found without a scan per line.
            auto byCluster = [](const auto& sg, size_t at) { return sg.cluster < at; };
            auto glyph = std::lower_bound(it.glyphs.begin(), it.glyphs.end(), run.start, byCluster);
            auto glyphEnd = std::lower_bound(glyph, it.glyphs.end(), run.end, byCluster);
            // Control characters (the line feed of a <br> among them) draw nothing: without this
            // their missing-glyph boxes would be painted.
            run.glyphs.clear();
            const AsciiProperties& asciiTable = asciiProperties();
            auto controlAt = [&](size_t at) {
                char32_t c = decodeAt(text, at);
                return c < 128 ? asciiTable.control[c] || c == '\t' : u_charType(UChar32(c)) == U_CONTROL_CHAR;
            };
            // A run of a whole item with no control character (nor tab) takes the item's glyphs over.
            bool take = takeGlyphs && run.start == it.start && run.end == it.end;
            for (auto g = glyph; take && g != glyphEnd; ++g)
                take = !controlAt(g->cluster);
            if (take) {
                run.glyphs = std::move(it.glyphs);
                it.glyphs.clear();
                glyph = glyphEnd;
            } else {
                run.glyphs.reserve(size_t(glyphEnd - glyph));
            }
            for (auto g = glyph; g != glyphEnd; ++g) {
                size_t at = g->cluster;
                char32_t c = decodeAt(text, at);
                if (!(c < 128 ? asciiTable.control[c] : u_charType(UChar32(c)) == U_CONTROL_CHAR) || c == '\t')
                    run.glyphs.push_back(*g);
                if (c == '\t') {
                    // A tab's glyph takes the advance its stop gave it.
                    auto tab = std::lower_bound(graphemes.begin(), graphemes.end(), g->cluster,
                                                [](const Grapheme& k, size_t v) { return k.start < v; });
                    if (tab != graphemes.end() && tab->start == g->cluster && tab->tab)
                        run.glyphs.back().advance = tab->advance;
                }
            }
            bool fromGlyphs = single && run.glyphs.size() == runEnd - runBegin;
            for (size_t k = 0; fromGlyphs && k < run.glyphs.size(); ++k) {
                const Grapheme& gr = graphemes[runBegin + k];
                fromGlyphs = run.glyphs[k].cluster == gr.start &&
                             std::bit_cast<uint32_t>(run.glyphs[k].advance) == std::bit_cast<uint32_t>(gr.advance);
            }
            run.clustersFromGlyphs = fromGlyphs;
            if (!fromGlyphs) {
                run.clusterRecords.reserve(runEnd - runBegin);
                for (size_t k = runBegin; k < runEnd; ++k)
                    run.clusterRecords.push_back(
                        {graphemes[k].start, graphemes[k].end, graphemes[k].advance, graphemes[k].continuation});
            }
            if (run.level & 1) {
                std::reverse(run.glyphs.begin(), run.glyphs.end());
                std::reverse(run.clusterRecords.begin(), run.clusterRecords.end());
            }
            pieces.push_back({false, runs.size(), run.level, run.start});
            runs.push_back(std::move(run));
        }
        // Trailing white space takes the paragraph level (UAX #9 L1).
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            if (it->box)
                break;
            const auto& r = runs[it->index];
            std::string_view s(text.data() + r.start, r.end - r.start);
            if (!allWhiteSpace(s))
                break;
            it->level = baseLevel;
            runs[it->index].level = baseLevel;
        }
        // Visual order; a line at one even level stands in logical order.
        std::vector<int32_t> order(pieces.size());
        const bool logical = std::all_of(pieces.begin(), pieces.end(), [&](const Piece& p) {
            return p.level == pieces.front().level && (p.level & 1) == 0;
        });
        if (logical) {
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = int32_t(i);
        } else {
            std::vector<UBiDiLevel> levels;
            for (const auto& p : pieces)
                levels.push_back(p.level);
            ubidi_reorderVisual(levels.data(), int32_t(levels.size()), order.data());
        }
        float x = 0;
        for (int32_t idx : order) {
            const Piece& p = pieces[size_t(idx)];
            if (p.box) {
                line.items.push_back({true, p.index, x});
                x += boxes[p.index].width;
            } else {
                GlyphRun run = std::move(runs[p.index]);
                run.offset = x;
                x += run.advance;
                line.items.push_back({false, line.runs.size(), run.offset});
                line.runs.push_back(std::move(run));
            }
        }
        line.advance = x;
        layout->fullWidth = std::max(layout->fullWidth, x);
        layout->lines.push_back(std::move(line));
    }
};

LayoutBuilder::LayoutBuilder(FontStore& fonts) : impl_(std::make_unique<Impl>(fonts)) {}
LayoutBuilder::~LayoutBuilder() = default;

void LayoutBuilder::reset(std::string_view text, TextProperties root) {
    impl_->text.assign(text);
    impl_->root = std::move(root);
    impl_->pushes.clear();
    impl_->boxes.clear();
}
void LayoutBuilder::setAnalyseBreaks(bool analyse) {
    impl_->analyseBreaks = analyse;
}
void LayoutBuilder::setCanvasShaping(CanvasShaping shaping) {
    impl_->canvas = shaping;
}
void LayoutBuilder::setKnownScans(bool on) {
    impl_->knownScans = on;
}

void LayoutBuilder::setWordCache(bool on) {
    impl_->wordCache = on;
}

void LayoutBuilder::setBaseDirection(uint32_t direction) {
    impl_->baseDirection = direction;
}
void LayoutBuilder::setLineBreaking(WordBreak wordBreak, bool breakAnywhere) {
    impl_->wordBreak = wordBreak;
    impl_->breakAnywhere = breakAnywhere;
}
void LayoutBuilder::push(PropertyPush push) {
    impl_->pushes.push_back(std::move(push));
}
void LayoutBuilder::pushBox(InlineBoxItem box) {
    impl_->boxes.push_back(box);
}
bool LayoutBuilder::build() {
    return impl_->build();
}
const std::vector<size_t>& LayoutBuilder::breakPositions() const {
    return impl_->breaks;
}
void LayoutBuilder::restartBreaking() {
    impl_->restartBreaking();
}
bool LayoutBuilder::breakBefore(size_t at) const {
    return at < impl_->breakAt.size() && impl_->breakAt[at] != 0;
}
bool LayoutBuilder::breakLine(float maxAdvance) {
    return impl_->breakLine(maxAdvance);
}
void LayoutBuilder::breakAll(float maxAdvance) {
    while (impl_->breakLine(maxAdvance)) {
    }
}
void LayoutBuilder::breakAllOnce(float maxAdvance) {
    impl_->takeGlyphs = true;
    breakAll(maxAdvance);
    impl_->takeGlyphs = false;
}
bool LayoutBuilder::shapeCanvasTail(std::string_view text, size_t from, const CanvasShaping& shaping,
                                    const std::function<void(std::span<const ShapedGlyph>)>& sink) {
    return impl_->shapeCanvasTail(text, from, shaping, sink);
}
std::shared_ptr<TextLayout> LayoutBuilder::finish() {
    auto out = impl_->layout;
    impl_->layout = std::make_shared<TextLayout>();
    return out;
}

namespace {

uint8_t askedClasses(char32_t c) {
    const auto u = UChar32(c);
    uint8_t classes = 0;
    const auto breakClass = u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK);
    if (u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND) || breakClass == U_GCB_SPACING_MARK)
        classes |= kExtendsCluster;
    if (u_hasBinaryProperty(u, UCHAR_EMOJI_PRESENTATION))
        classes |= kEmojiPresentation;
    if (breakClass == U_GCB_OTHER)
        classes |= kGraphemeOther;
    // A character the bidi algorithm can lift above level 0 in a left-to-right paragraph; every
    // other class resolves to the paragraph's level there.
    switch (u_charDirection(u)) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_FIRST_STRONG_ISOLATE:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
        classes |= kRaisesLevel;
        break;
    default:
        break;
    }
    return classes;
}

using ClassBlock = std::array<uint8_t, 256>;

// Every thread of the process reads the same blocks: one made twice at once keeps the first.
const ClassBlock& classBlock(char32_t c) {
    static std::array<std::atomic<const ClassBlock*>, 256> blocks{};
    std::atomic<const ClassBlock*>& slot = blocks[c >> 8];
    if (const ClassBlock* block = slot.load(std::memory_order_acquire))
        return *block;
    auto made = std::make_unique<ClassBlock>();
    for (char32_t i = 0; i < 256; ++i)
        (*made)[i] = askedClasses((c & ~char32_t(0xFF)) | i);
    const ClassBlock* expected = nullptr;
    if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
        return *made.release();
    return *expected;
}

} // namespace

uint8_t codePointClasses(char32_t c) {
    return c < 0x10000 ? classBlock(c)[c & 0xFF] : askedClasses(c);
}

bool allWhiteSpace(std::string_view text) {
    if (text.empty())
        return false;
    for (size_t i = 0; i < text.size();) {
        char32_t c = decodeAt(text, i);
        if (!u_isUWhiteSpace(UChar32(c)))
            return false;
    }
    return true;
}

} // namespace ui_web::text
