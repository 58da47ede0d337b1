// The OpenType font reader the font code shares: opens one face of an sfnt held in memory and
// answers character-map, variation, attribute and name questions about it. Owned by the calling
// thread; a FontFace must not cross threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ui_web::platform_fonts {

// Font bytes in memory: decoded bytes held in a vector, or a read-only mapping of a font file,
// which stays clean and shared with the page cache instead of being copied into the heap.
class FontData {
public:
    explicit FontData(std::vector<uint8_t> bytes);
    // A private read-only mapping of `length` bytes of the open file (it may be closed after);
    // none when the file cannot be mapped.
    static std::shared_ptr<const FontData> map(int fd, uint64_t length);
    ~FontData();
    FontData(const FontData&) = delete;
    FontData& operator=(const FontData&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }
    bool mapped() const { return mapping_ != nullptr; }

    bool operator==(const FontData& other) const;
    bool operator==(std::span<const uint8_t> other) const;

private:
    FontData() = default;
    std::vector<uint8_t> owned_;
    void* mapping_ = nullptr;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Font bytes shared read-only between faces, registrations and engines.
using FontBytes = std::shared_ptr<const FontData>;

// Shares decoded bytes as font bytes.
FontBytes fontBytes(std::vector<uint8_t> bytes);

// One variation axis a face may set: the tag in file byte order and its range.
struct AxisRange {
    uint32_t tag = 0;
    float minimum = 0;
    float maximum = 0;
    bool operator==(const AxisRange&) const = default;
};

// One fixed axis coordinate handed to the shaper and the glyph scaler.
struct Variation {
    uint32_t tag = 0;
    float value = 0;
    bool operator==(const Variation&) const = default;
};

constexpr uint32_t makeTag(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint8_t(d);
}
constexpr uint32_t kTagWght = makeTag('w', 'g', 'h', 't');
constexpr uint32_t kTagWdth = makeTag('w', 'd', 't', 'h');
constexpr uint32_t kTagSlnt = makeTag('s', 'l', 'n', 't');
constexpr uint32_t kTagItal = makeTag('i', 't', 'a', 'l');
constexpr uint32_t kTagOpsz = makeTag('o', 'p', 's', 'z');

// The parsed `fvar` table: axes in file order and the coordinates of every named instance.
struct FvarTable {
    struct Axis {
        uint32_t tag = 0;
        float minimum = 0;
        float defaultValue = 0;
        float maximum = 0;
    };
    std::vector<Axis> axes;
    std::vector<std::vector<float>> instances;
};

// Parses an `fvar` table; none when a record does not fit, or there are more than 64 axes or
// 1,024 instances.
std::optional<FvarTable> parseFvar(std::span<const uint8_t> table);

// The font's own description of a face: OS/2 weight class, width class as a percentage, and its
// slope (0 normal, 1 italic, 2 oblique).
struct FaceAttributes {
    float weight = 400;
    float widthPercent = 100;
    uint8_t style = 0;
};

class FontFace {
public:
    // Opens face `index` of the bytes (kept borrowed: they must outlive the face); none when the
    // bytes do not parse as a font at that index.
    static std::optional<FontFace> open(std::span<const uint8_t> bytes, uint32_t index);

    FontFace(FontFace&&) noexcept;
    FontFace& operator=(FontFace&&) noexcept;
    ~FontFace();

    // Number of faces in the file (1 for a plain sfnt).
    uint32_t faceCount() const;
    // The glyph of a code point through the Unicode character map (0 when unmapped).
    uint32_t glyphFor(char32_t codePoint) const;
    bool hasSymbolMap() const;
    // The horizontal advance of a glyph in font units, and the font's units per em.
    int32_t advance(uint32_t glyph) const;
    uint32_t unitsPerEm() const;
    // Mapped to a glyph other than 0, retrying a code point up to U+00FF as U+F000 plus the code
    // point when the face has a symbol map.
    bool mapsWithSymbolRetry(char32_t codePoint) const;
    // The raw bytes of one table, or none.
    std::optional<std::vector<uint8_t>> table(uint32_t tag) const;
    std::optional<FvarTable> fvar() const;
    // Variation axes with finite, ordered ranges, in file order.
    std::vector<AxisRange> variationAxes() const;
    FaceAttributes attributes() const;
    // Every family string of the name table with name id 1, 16 or 21.
    std::vector<std::string> familyNames() const;
    // The typographic family (name id 16), else the family (name id 1), Windows names first;
    // empty when the face names no family.
    std::string preferredFamily() const;
    // The face carries colour glyphs (COLR, CBDT, sbix or SVG).
    bool hasColorSource() const;

private:
    struct Impl;
    explicit FontFace(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl_;
};

// Whether the face at `index` of the bytes carries colour glyph sources.
bool faceHasColorSource(std::span<const uint8_t> bytes, uint32_t index);

} // namespace ui_web::platform_fonts
