/*
 * Turns the bytes of a web font into a plain sfnt that has been checked and opened once. The first
 * four bytes decide the path: bare fonts are copied, WOFF 1 is rebuilt table by table, and WOFF2
 * goes through the woff2 library. Declared sizes are held against fixed limits before output
 * memory is reserved. Each path ends in checkSfnt, and a failure is returned as a short reason in
 * place of the bytes. One process-wide lock covers the work from format detection to the last
 * check.
 */
#include "ui_web/web_fonts/FontDecode.h"
#include "BigEndian.h"

#include "ui_web/platform_fonts/FontReader.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <woff2/decode.h>
#include <woff2/output.h>
#include <zlib.h>

namespace ui_web::web_fonts {

namespace {

using font_bytes::be16;
using font_bytes::be32;
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (24 - 8 * i));
}

bool startsWith(std::span<const uint8_t> data, std::string_view magic) {
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

// One web font is decoded at a time in the process.
std::mutex& decoderLock() {
    static std::mutex lock;
    return lock;
}

// WOFF 1: a header of 44 bytes, 20-byte table entries, each table zlib-compressed unless its
// compressed length equals its original length.
std::optional<std::vector<uint8_t>> decodeWoff(std::span<const uint8_t> data) {
    if (data.size() < 44)
        return std::nullopt;
    uint16_t numTables = be16(&data[12]);
    if (numTables == 0 || numTables > 256)
        return std::nullopt;
    if (data.size() < 44 + size_t(numTables) * 20)
        return std::nullopt;
    // The rebuilt directory needs 12 bytes plus 16 per table, against 20 per entry in the WOFF
    // source.
    size_t headerSize = 12 + size_t(numTables) * 16;
    // Tables are laid out in directory order, each padded to 4 bytes.
    uint64_t outputSize = headerSize;
    for (size_t i = 0; i < numTables; ++i) {
        uint32_t origLength = be32(&data[44 + i * 20 + 12]);
        // Rounds up to a multiple of four, so 5 becomes 8. The sum is done in 64 bits because a
        // length near the 32-bit limit would wrap to a tiny size.
        outputSize += (uint64_t(origLength) + 3) & ~uint64_t(3);
        if (outputSize > kMaxDecodedFontBytes)
            return std::nullopt;
    }
    std::vector<uint8_t> out(outputSize, 0);
    std::memcpy(out.data(), &data[4], 4); // flavor
    put16(out, 4, numTables);
    uint16_t entrySelector = 0;
    // Finds the largest power of two not above the table count, for the sfnt header's search
    // fields. Ten tables give a selector of 3, a search range of 8 * 16 = 128 and a remainder of
    // 160 - 128 = 32.
    while ((2u << entrySelector) <= numTables)
        ++entrySelector;
    uint16_t searchRange = uint16_t((1u << entrySelector) * 16);
    put16(out, 6, searchRange);
    put16(out, 8, entrySelector);
    put16(out, 10, uint16_t(numTables * 16 - searchRange));
    size_t at = headerSize;
    for (size_t i = 0; i < numTables; ++i) {
        const uint8_t* entry = &data[44 + i * 20];
        uint32_t offset = be32(entry + 4), compLength = be32(entry + 8), origLength = be32(entry + 12);
        // Offset and length are added in 64 bits, so a huge offset cannot wrap around and pass the
        // bounds test.
        if (uint64_t(offset) + compLength > data.size() || compLength > origLength)
            return std::nullopt;
        if (compLength == origLength) {
            std::memcpy(out.data() + at, &data[offset], origLength);
        } else {
            // zlib reads this as the room available and writes back the bytes produced. Longer
            // data fails inside zlib, and shorter data is caught by the comparison. The room fits
            // within the output because the first loop added up the same lengths.
            uLongf produced = origLength;
            if (uncompress(out.data() + at, &produced, &data[offset], compLength) != Z_OK ||
                produced != origLength)
                return std::nullopt;
        }
        // The field order differs between the formats: WOFF keeps the checksum last, while sfnt
        // has it right after the tag. It is copied, not recomputed.
        size_t record = 12 + i * 16;
        std::memcpy(out.data() + record, entry, 4);
        put32(out, record + 4, be32(entry + 16));
        put32(out, record + 8, uint32_t(at));
        put32(out, record + 12, origLength);
        // The skipped padding bytes are already zero from the vector's initial fill.
        at += (size_t(origLength) + 3) & ~size_t(3);
    }
    return out;
}

// Each byte gives seven bits, highest first, and its top bit says that another follows: 0x81 0x00
// reads as 128. At most five bytes are read. On failure value is untouched, though at may have
// moved.
bool readBase128(std::span<const uint8_t> data, size_t& at, uint32_t& value) {
    uint32_t result = 0;
    for (int i = 0; i < 5; ++i) {
        if (at >= data.size())
            return false;
        uint8_t b = data[at++];
        // A leading 0x80 would only add zero bits in front, and the format forbids it.
        if (i == 0 && b == 0x80)
            return false;
        // Tested before the shift, since any of the top seven bits being set would be lost by it.
        if (result & 0xFE000000)
            return false;
        result = (result << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            value = result;
            return true;
        }
    }
    return false;
}

// The memory a WOFF2 decode needs: the decompressed table stream plus the output; none when the
// directory does not read or it is a collection.
std::optional<uint64_t> woff2WorkingSize(std::span<const uint8_t> data) {
    if (data.size() < 48)
        return std::nullopt;
    if (be32(&data[4]) == 0x74746366)
        return std::nullopt; // 'ttcf' collections are not web faces
    uint16_t numTables = be16(&data[12]);
    // Starts from the output size stated in the header; the loop adds the stream length of each
    // table.
    uint64_t total = be32(&data[16]);
    size_t at = 48;
    for (size_t i = 0; i < numTables; ++i) {
        if (at >= data.size())
            return std::nullopt;
        uint8_t flags = data[at++];
        uint32_t tagIndex = flags & 0x3F;
        // Index 63 means that the tag is not in the format's known list and follows as four bytes.
        if (tagIndex == 63) {
            if (at + 4 > data.size())
                return std::nullopt;
            at += 4;
        }
        uint32_t version = flags >> 6;
        uint32_t origLength = 0;
        if (!readBase128(data, at, origLength))
            return std::nullopt;
        // Indices 10 and 11 are glyf and loca. For these two, version 0 means transformed, whereas
        // for other tables 0 means stored unchanged.
        bool glyfOrLoca = tagIndex == 10 || tagIndex == 11;
        bool transformed = glyfOrLoca ? version == 0 : version != 0;
        // A transformed table carries a second length, and that is the one it occupies in the
        // decompressed stream.
        uint32_t streamLength = origLength;
        if (transformed && !readBase128(data, at, streamLength))
            return std::nullopt;
        total += streamLength;
        if (total > kWoff2WorkingBudget)
            return std::nullopt;
    }
    return total;
}

std::optional<std::vector<uint8_t>> decodeWoff2(std::span<const uint8_t> data) {
    // The estimate serves only as a gate in front of the library call; its value is not used
    // further.
    auto working = woff2WorkingSize(data);
    if (!working)
        return std::nullopt;
    size_t finalSize = woff2::ComputeWOFF2FinalSize(data.data(), data.size());
    if (finalSize == 0 || finalSize > kMaxDecodedFontBytes)
        return std::nullopt;
    std::string output;
    output.reserve(finalSize);
    woff2::WOFF2StringOut out(&output);
    // The earlier size came from the font's own header, so the writer gets a hard limit of its own
    // during conversion.
    out.SetMaxSize(kMaxDecodedFontBytes);
    if (!woff2::ConvertWOFF2ToTTF(data.data(), data.size(), &out))
        return std::nullopt;
    output.resize(out.Size());
    return std::vector<uint8_t>(output.begin(), output.end());
}

} // namespace

// An empty string means accepted; any other result is the reason for refusal. Structure is checked
// first, and the font is opened only when its directory holds together.
std::string checkSfnt(std::span<const uint8_t> sfnt) {
    if (sfnt.size() <= 11)
        return "short sfnt header";
    bool trueType = sfnt[0] == 0 && sfnt[1] == 1 && sfnt[2] == 0 && sfnt[3] == 0;
    if (!trueType && !startsWith(sfnt, "OTTO"))
        return "unsupported sfnt flavor";
    uint16_t count = be16(&sfnt[4]);
    if (count < 1 || count > 256)
        return "invalid sfnt table count";
    uint64_t directoryEnd = 12 + 16 * uint64_t(count);
    if (sfnt.size() < directoryEnd)
        return "short sfnt directory";
    std::set<uint32_t> tags;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* record = &sfnt[12 + i * 16];
        uint32_t tag = be32(record), offset = be32(record + 8), length = be32(record + 12);
        if (!tags.insert(tag).second)
            return "duplicate sfnt table";
        if (uint64_t(offset) + length > 0xFFFFFFFFull)
            return "sfnt table overflow";
        // A table must start after the directory and end within the data. With 10 tables the
        // directory ends at 12 + 160 = 172, so an offset of 100 is refused.
        if (offset < directoryEnd || uint64_t(offset) + length > sfnt.size())
            return "sfnt table outside font";
    }
    if (sfnt.size() > kMaxDecodedFontBytes)
        return "invalid decoded font";
    auto face = platform_fonts::FontFace::open(sfnt, 0);
    if (!face || face->faceCount() != 1)
        return "invalid decoded font";
    return {};
}

DecodeResult decodeWebFont(std::span<const uint8_t> data) {
    if (data.size() < 12 || data.size() > kMaxEncodedFontBytes)
        return std::string("encoded font budget or header");
    std::lock_guard lock(decoderLock());
    std::vector<uint8_t> decoded;
    bool bare = (data[0] == 0 && data[1] == 1 && data[2] == 0 && data[3] == 0) || startsWith(data, "OTTO");
    if (bare) {
        decoded.assign(data.begin(), data.end());
    } else if (startsWith(data, "wOFF")) {
        // The decoded size sits in bytes 16 to 19, so the general 12-byte minimum is not enough
        // here. decodeWoff adds up the table lengths itself and does not rely on this field.
        if (data.size() < 20)
            return std::string("short WOFF");
        if (be32(&data[16]) > kMaxDecodedFontBytes)
            return std::string("decoded font budget");
        auto out = decodeWoff(data);
        if (!out)
            return std::string("invalid WOFF or allocation budget");
        decoded = std::move(*out);
    } else if (startsWith(data, "wOF2")) {
        auto out = decodeWoff2(data);
        if (!out)
            return std::string("invalid WOFF2 or allocation budget");
        decoded = std::move(*out);
    } else {
        return std::string("unsupported font container");
    }
    if (auto reason = checkSfnt(decoded); !reason.empty())
        return reason;
    return decoded;
}

} // namespace ui_web::web_fonts
