// System face records: where a face lives, what it can render, and the bounded file reading that
// describes it. Every function here may be called from any thread.
#pragma once

#include "ui_web/platform_fonts/FontReader.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui_web::platform_fonts {

// A file's state: its length and, when the platform gives it, its modification time.
struct FileStamp {
    uint64_t length = 0;
    std::optional<std::pair<int64_t, uint32_t>> modified; // seconds since the epoch, nanoseconds
    bool operator==(const FileStamp&) const = default;
};

struct FloatRange {
    float low = 0;
    float high = 0;
    bool valid() const;
    bool contains(float value) const { return low <= value && value <= high; }
    bool operator==(const FloatRange&) const = default;
};

struct SystemFace {
    std::string family;
    std::string path; // bytes of the file path; for a web face, its declared id
    uint32_t faceIndex = 0;
    std::optional<uint16_t> namedInstance; // 1-based
    std::vector<std::string> familyNames;
    std::vector<AxisRange> axes;
    std::vector<Variation> variations;
    FloatRange weight{400, 400};
    FloatRange width{100, 100};
    FloatRange obliqueAngle{0, 0};
    FloatRange italicAxis{0, 0};
    uint8_t style = 0; // 0 normal, 1 italic, 2 oblique
    bool hasItalicAxis = false;
    bool hasSlantAxis = false;
};

// (path, face index, named instance): one face of one file.
struct FaceKey {
    std::string path;
    uint32_t faceIndex = 0;
    std::optional<uint16_t> namedInstance;
    auto operator<=>(const FaceKey&) const = default;
};
inline FaceKey faceKeyOf(const SystemFace& face) {
    return {face.path, face.faceIndex, face.namedInstance};
}

// The slant part of a listed face, as fontconfig or the font reports it.
struct FaceSlant {
    FloatRange obliqueAngle{0, 0};
    FloatRange italicAxis{0, 0};
    uint8_t style = 0;
    bool hasItalicAxis = false;
    bool hasSlantAxis = false;
};

struct ListedFace {
    std::string family;
    std::string path;
    uint32_t faceIndex = 0;
    std::optional<uint16_t> namedInstance;
};

std::optional<FileStamp> fileStamp(const std::string& path);

// Reads exactly `length` bytes at `offset`; none when length passes `limit`, the file is shorter or
// a read fails.
std::optional<std::vector<uint8_t>> readAt(int fd, uint64_t offset, uint64_t length, uint64_t limit);

struct FaceDirectory {
    std::vector<uint8_t> offsetTable;  // 12 bytes
    std::vector<uint8_t> tableRecords; // 16 bytes per table
    uint64_t offsetTablePosition = 0;
};
std::optional<FaceDirectory> faceDirectory(int fd, uint32_t faceIndex);

// Completes a listed face from its file's `fvar` table (through the process-wide face-table
// cache); without usable `fvar` data the given ranges and slant stand.
SystemFace describeFace(const ListedFace& listed, std::vector<std::string> familyNames,
                        const FaceSlant& slant, FloatRange weight, FloatRange width);

// Number of entries the face-table cache holds (for tests of its bound).
size_t faceTableCacheSize();
// How many times a file was read to describe a face since the process started (for tests).
uint64_t faceTableFileReads();

// Full Unicode lower-case mapping of UTF-8 text (no locale rules); invalid bytes pass unchanged.
std::string unicodeLower(std::string_view text);
// Equal after full Unicode lower-casing.
bool familyNamesEqual(std::string_view a, std::string_view b);

} // namespace ui_web::platform_fonts
