/*
 * Holds font bytes, owned or memory-mapped, and reads facts about one face from them through
 * FreeType. A face is opened over a byte span with the calling thread's library, then queried for
 * glyphs, advances, names, style attributes and raw tables. FreeType reads the bytes in place, so
 * they must stay alive and unchanged as long as the face. Glyph lookups switch the face's current
 * character map, so even const queries change FreeType state and one face must not be queried from
 * two threads at once.
 */
#include "ui_web/platform_fonts/FontReader.h"
#include "BigEndian.h"
#include "os/Utf8.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstring>

#include <sys/mman.h>

namespace ui_web::platform_fonts {

// data_ points into owned_'s buffer, so owned_ has to be initialised before data_ and size_; that
// order comes from the member declarations, not from this list.
FontData::FontData(std::vector<uint8_t> bytes) : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}

// Null means the caller has to get the bytes another way: mmap rejects a zero length, and some
// files cannot be mapped. The mapping does not depend on the descriptor, which may be closed
// afterwards.
std::shared_ptr<const FontData> FontData::map(int fd, uint64_t length) {
    if (length == 0 || length > SIZE_MAX)
        return nullptr;
    void* address = ::mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED)
        return nullptr;
    std::shared_ptr<FontData> out(new FontData());
    out->mapping_ = address;
    out->data_ = static_cast<const uint8_t*>(address);
    out->size_ = size_t(length);
    return out;
}

FontData::~FontData() {
    if (mapping_ != nullptr)
        ::munmap(mapping_, size_);
}

bool FontData::operator==(const FontData& other) const {
    return *this == std::span<const uint8_t>(other);
}

// The size test comes first so memcmp stays within both buffers, and empty data skips memcmp
// because its pointer may be null.
bool FontData::operator==(std::span<const uint8_t> other) const {
    return size_ == other.size() && (size_ == 0 || std::memcmp(data_, other.data(), size_) == 0);
}

FontBytes fontBytes(std::vector<uint8_t> bytes) {
    return std::make_shared<const FontData>(std::move(bytes));
}

namespace {

using font_bytes::be16;
using font_bytes::be32;
float fixed1616(const uint8_t* p) {
    return float(int32_t(be32(p))) / 65536.0f;
}

// One FreeType library per thread: FreeType libraries are not safe for concurrent use.
struct ThreadLibrary {
    FT_Library library = nullptr;
    ThreadLibrary() { FT_Init_FreeType(&library); }
    ~ThreadLibrary() {
        if (library)
            FT_Done_FreeType(library);
    }
};

FT_Library threadLibrary() {
    thread_local ThreadLibrary holder;
    return holder.library;
}

// A name record's UTF-16BE units (an odd last byte dropped), each lone surrogate as U+FFFD.
std::string utf16beToUtf8(const uint8_t* p, size_t length) {
    std::u16string units(length / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(be16(p + 2 * i));
    return os::utf16ToUtf8(units);
}

} // namespace

// All or nothing: a count or size that does not fit the table rejects it whole. Instances keep
// their file order, because callers select them by position.
std::optional<FvarTable> parseFvar(std::span<const uint8_t> t) {
    if (t.size() < 16)
        return std::nullopt;
    uint16_t axesOffset = be16(&t[4]);
    uint16_t axisCount = be16(&t[8]);
    uint16_t axisSize = be16(&t[10]);
    uint16_t instanceCount = be16(&t[12]);
    uint16_t instanceSize = be16(&t[14]);
    if (axisCount > 64 || instanceCount > 1024)
        return std::nullopt;
    if (axisCount > 0 && axisSize < 20)
        return std::nullopt;
    // Computed in size_t, so 64 axes of the largest 16-bit record size cannot overflow. Records
    // are stepped by the declared axisSize, so ones longer than 20 bytes still parse.
    size_t axesEnd = size_t(axesOffset) + size_t(axisCount) * axisSize;
    if (axesEnd > t.size())
        return std::nullopt;
    FvarTable out;
    for (size_t i = 0; i < axisCount; ++i) {
        const uint8_t* p = &t[axesOffset + i * axisSize];
        out.axes.push_back({be32(p), fixed1616(p + 4), fixed1616(p + 8), fixed1616(p + 12)});
    }
    // An instance is 4 leading bytes plus one 4-byte coordinate per axis, so two axes need at
    // least 12 bytes. Bytes beyond that are skipped by the instanceSize stride.
    size_t coordsBytes = size_t(axisCount) * 4;
    if (instanceCount > 0 && instanceSize < 4 + coordsBytes)
        return std::nullopt;
    for (size_t i = 0; i < instanceCount; ++i) {
        // With axesOffset 16, two 20-byte axes and 12-byte instances, axesEnd is 56, the second
        // instance starts at 68 and its coordinates lie at 72 and 76.
        size_t at = axesEnd + i * size_t(instanceSize);
        if (at + 4 + coordsBytes > t.size())
            return std::nullopt;
        std::vector<float> coords;
        for (size_t a = 0; a < axisCount; ++a)
            coords.push_back(fixed1616(&t[at + 4 + a * 4]));
        out.instances.push_back(std::move(coords));
    }
    return out;
}

// The two maps point into the face's own charmap list, so they are not freed separately and are
// dead once the face is closed.
struct FontFace::Impl {
    FT_Face face = nullptr;
    FT_CharMap unicodeMap = nullptr;
    FT_CharMap symbolMap = nullptr;
    ~Impl() {
        if (face)
            FT_Done_Face(face);
    }
};

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontFace::FontFace(FontFace&&) noexcept = default;
FontFace& FontFace::operator=(FontFace&&) noexcept = default;
// The moves and the destructor are defaulted here, where Impl is complete, because unique_ptr
// needs the full type to delete it.
FontFace::~FontFace() = default;

// The face belongs to this thread's library, so it must be closed before the thread ends. FreeType
// reads the upper 16 bits of a face index as a named instance, hence the 0xFFFF limit.
std::optional<FontFace> FontFace::open(std::span<const uint8_t> bytes, uint32_t index) {
    FT_Library library = threadLibrary();
    if (!library || bytes.empty() || index > 0xFFFF)
        return std::nullopt;
    auto impl = std::make_unique<Impl>();
    if (FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), FT_Long(index), &impl->face) != 0) {
        impl->face = nullptr;
        return std::nullopt;
    }
    // The other methods read sfnt tables, so formats without them are refused here; impl closes
    // the face on return.
    if (!FT_IS_SFNT(impl->face))
        return std::nullopt;
    for (int i = 0; i < impl->face->num_charmaps; ++i) {
        FT_CharMap map = impl->face->charmaps[i];
        if (map->encoding == FT_ENCODING_MS_SYMBOL && !impl->symbolMap)
            impl->symbolMap = map;
        if (map->encoding == FT_ENCODING_UNICODE) {
            // Prefer the full-repertoire map (3,10 or 0,4/0,6) over the BMP one.
            bool full = (map->platform_id == 3 && map->encoding_id == 10) ||
                        (map->platform_id == 0 && (map->encoding_id == 4 || map->encoding_id == 6));
            // The first Unicode map is kept until a full one turns up, and a later full map
            // replaces an earlier one.
            if (!impl->unicodeMap || full)
                impl->unicodeMap = map;
        }
    }
    return FontFace(std::move(impl));
}

uint32_t FontFace::faceCount() const {
    return uint32_t(std::max<FT_Long>(impl_->face->num_faces, 1));
}

// Returns 0, the missing glyph, when the code point is not mapped or the face has no Unicode map.
uint32_t FontFace::glyphFor(char32_t codePoint) const {
    if (!impl_->unicodeMap)
        return 0;
    // Set on every lookup, because mapsWithSymbolRetry may have left the symbol map selected.
    FT_Set_Charmap(impl_->face, impl_->unicodeMap);
    return FT_Get_Char_Index(impl_->face, FT_ULong(codePoint));
}

// Unscaled, so the result is in font units and has to be divided by unitsPerEm to get a fraction
// of the em. A failed lookup counts as 0.
int32_t FontFace::advance(uint32_t glyph) const {
    FT_Fixed value = 0;
    if (FT_Get_Advance(impl_->face, glyph, FT_LOAD_NO_SCALE, &value) != 0)
        return 0;
    return int32_t(value);
}

uint32_t FontFace::unitsPerEm() const {
    return impl_->face->units_per_EM;
}

bool FontFace::hasSymbolMap() const {
    return impl_->symbolMap != nullptr;
}

bool FontFace::mapsWithSymbolRetry(char32_t codePoint) const {
    if (glyphFor(codePoint) != 0)
        return true;
    if (!impl_->symbolMap || codePoint > 0xFF)
        return false;
    // Symbol fonts place their glyphs in the private range from 0xF000, so 'A' (0x41) is looked up
    // as 0xF041.
    FT_Set_Charmap(impl_->face, impl_->symbolMap);
    return FT_Get_Char_Index(impl_->face, FT_ULong(0xF000 + codePoint)) != 0;
}

std::optional<std::vector<uint8_t>> FontFace::table(uint32_t tag) const {
    FT_ULong length = 0;
    // A null buffer with length 0 asks FreeType for the table's size only. A table that exists but
    // is empty yields an empty vector, a missing one nullopt.
    if (FT_Load_Sfnt_Table(impl_->face, tag, 0, nullptr, &length) != 0)
        return std::nullopt;
    std::vector<uint8_t> out(length);
    if (length > 0 && FT_Load_Sfnt_Table(impl_->face, tag, 0, out.data(), &length) != 0)
        return std::nullopt;
    return out;
}

std::optional<FvarTable> FontFace::fvar() const {
    auto bytes = table(makeTag('f', 'v', 'a', 'r'));
    if (!bytes)
        return std::nullopt;
    return parseFvar(*bytes);
}

// Axes with an inverted range are left out, so positions here need not match those in the fvar
// table.
std::vector<AxisRange> FontFace::variationAxes() const {
    std::vector<AxisRange> out;
    if (auto table = fvar()) {
        for (const auto& axis : table->axes)
            if (std::isfinite(axis.minimum) && std::isfinite(axis.maximum) && axis.minimum <= axis.maximum)
                out.push_back({axis.tag, axis.minimum, axis.maximum});
    }
    return out;
}

FaceAttributes FontFace::attributes() const {
    FaceAttributes out;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(impl_->face, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF. Here and for out-of-range classes
    // below, the FaceAttributes defaults stand.
    if (!os2 || os2->version == 0xFFFF)
        return out;
    if (os2->usWeightClass >= 1 && os2->usWeightClass <= 1000)
        out.weight = float(os2->usWeightClass);
    static constexpr float kWidths[] = {50, 62.5f, 75, 87.5f, 100, 112.5f, 125, 150, 200};
    // Width classes count from 1, so class 3 reads kWidths[2], which is 75 percent.
    if (os2->usWidthClass >= 1 && os2->usWidthClass <= 9)
        out.widthPercent = kWidths[os2->usWidthClass - 1];
    // Bit 0 is italic and bit 9 oblique; italic wins when both are set.
    if (os2->fsSelection & 0x0001)
        out.style = 1;
    else if (os2->fsSelection & 0x0200)
        out.style = 2;
    return out;
}

std::vector<std::string> FontFace::familyNames() const {
    std::vector<std::string> out;
    FT_UInt count = FT_Get_Sfnt_Name_Count(impl_->face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(impl_->face, i, &name) != 0)
            continue;
        // Family name (1), typographic family (16) and WWS family (21), in every language present;
        // duplicates are kept.
        if (name.name_id != 1 && name.name_id != 16 && name.name_id != 21)
            continue;
        std::string text;
        if (name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE) {
            text = utf16beToUtf8(name.string, name.string_len);
        } else {
            // Macintosh names: ASCII passes, anything else is not trusted as text.
            for (FT_UInt k = 0; k < name.string_len; ++k)
                text += name.string[k] < 0x80 ? char(name.string[k]) : '?';
        }
        out.push_back(std::move(text));
    }
    return out;
}

std::string FontFace::preferredFamily() const {
    std::string best;
    int bestRank = 100;
    FT_UInt count = FT_Get_Sfnt_Name_Count(impl_->face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(impl_->face, i, &name) != 0)
            continue;
        if (name.name_id != 1 && name.name_id != 16)
            continue;
        bool windows =
            name.platform_id == TT_PLATFORM_MICROSOFT || name.platform_id == TT_PLATFORM_APPLE_UNICODE;
        bool english = name.platform_id != TT_PLATFORM_MICROSOFT || (name.language_id & 0xFF) == 0x09;
        // The lowest rank wins and ties keep the earlier record. Typographic, Windows and English
        // gives 0, the same in French 1, a Macintosh typographic name 2, and a plain English
        // Windows family name 4.
        int rank = (name.name_id == 16 ? 0 : 4) + (windows ? 0 : 2) + (english ? 0 : 1);
        if (rank >= bestRank)
            continue;
        std::string text;
        if (windows) {
            text = utf16beToUtf8(name.string, name.string_len);
        } else {
            for (FT_UInt k = 0; k < name.string_len; ++k)
                text += name.string[k] < 0x80 ? char(name.string[k]) : '?';
        }
        // An empty name does not claim its rank, so a lower-ranked name with text can still win.
        if (text.empty())
            continue;
        best = std::move(text);
        bestRank = rank;
    }
    return best;
}

bool FontFace::hasColorSource() const {
    for (uint32_t tag : {makeTag('C', 'O', 'L', 'R'), makeTag('C', 'B', 'D', 'T'),
                         makeTag('s', 'b', 'i', 'x'), makeTag('S', 'V', 'G', ' ')}) {
        FT_ULong length = 0;
        // Only the length is queried; an empty color table does not count.
        if (FT_Load_Sfnt_Table(impl_->face, tag, 0, nullptr, &length) == 0 && length > 0)
            return true;
    }
    return false;
}

bool faceHasColorSource(std::span<const uint8_t> bytes, uint32_t index) {
    auto face = FontFace::open(bytes, index);
    return face && face->hasColorSource();
}

} // namespace ui_web::platform_fonts
