/*
 * Builds the description of a listed system font, refining what the listing says with the
 * variation table read from the font file. describeFace copies the listed values first, then looks
 * for the `fvar` bytes in a process-wide cache, and on a miss reads them through readFaceTables,
 * faceDirectory and readAt. A failed file step leaves the listed values standing instead of
 * failing the call. The cache is shared between threads under its own mutex, and the counters
 * beside it are atomic. The remaining helpers lowercase family names so that they compare without
 * regard to case.
 */
#include "ui_web/platform_fonts/SystemFace.h"
#include "BigEndian.h"

#include "Utf8.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

namespace ui_web::platform_fonts {

namespace {

using font_bytes::be16;
using font_bytes::be32;

// `fvar` stays empty for a font without that table and for one whose table could not be read;
// either result is cached.
struct FaceTables {
    std::optional<std::vector<uint8_t>> fvar;
};

// Length and modification time are part of the key, so a file replaced under the same path misses
// the cache and is read again. The old entry lingers until it is evicted.
struct TableKey {
    std::string path;
    uint64_t length;
    std::optional<std::pair<int64_t, uint32_t>> modified;
    uint32_t faceIndex;
    auto operator<=>(const TableKey&) const = default;
};

// Process-wide cache of the `fvar` tables of described faces.
struct FaceTableCache {
    std::mutex mutex;
    // The number beside the tables is the tick of their last use; the smallest one is evicted
    // first.
    std::map<TableKey, std::pair<std::shared_ptr<const FaceTables>, uint64_t>> entries;
};
FaceTableCache& faceTables() {
    static FaceTableCache cache;
    return cache;
}
std::atomic<uint64_t> tableUseTick{0};
std::atomic<uint64_t> tableFileReads{0};

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::shared_ptr<const FaceTables> readFaceTables(const std::string& path, uint32_t faceIndex) {
    // Non-blocking, so that a FIFO where a font was listed cannot stall the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    FileCloser closer{fd};
    // The check runs on the open descriptor, not the path, so it speaks for the very file that is
    // read below.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    tableFileReads.fetch_add(1);
    auto directory = faceDirectory(fd, faceIndex);
    if (!directory)
        return nullptr;
    auto tables = std::make_shared<FaceTables>();
    const auto& records = directory->tableRecords;
    // A table record holds a tag, a checksum, an offset and a length, four bytes apiece, so the
    // offset lies at 8 and the length at 12. Offsets count from the start of the file, even inside
    // a collection.
    for (size_t at = 0; at + 16 <= records.size(); at += 16) {
        if (be32(&records[at]) != makeTag('f', 'v', 'a', 'r'))
            continue;
        tables->fvar = readAt(fd, be32(&records[at + 8]), be32(&records[at + 12]), 1 << 20);
    }
    return tables;
}

// Created once and kept for the life of the process. It makes case mapping independent of the
// global locale; where it cannot be created it is null, and unicodeLower then changes ASCII
// letters only.
locale_t lowerLocale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return locale;
}

} // namespace

// A NaN or infinite end makes the range invalid; a single point, with both ends equal, is valid.
bool FloatRange::valid() const {
    return std::isfinite(low) && std::isfinite(high) && low <= high;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    FileStamp stamp;
    stamp.length = uint64_t(info.st_size);
    stamp.modified =
        std::pair<int64_t, uint32_t>{int64_t(info.st_mtim.tv_sec), uint32_t(info.st_mtim.tv_nsec)};
    return stamp;
}

// Gives exactly `length` bytes or nothing. `limit` bounds the allocation, since lengths come from
// the file itself.
std::optional<std::vector<uint8_t>> readAt(int fd, uint64_t offset, uint64_t length, uint64_t limit) {
    if (length > limit)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    // Subtracting from the file size, once the offset is known to fit, avoids the overflow that
    // adding offset and length could cause.
    if (offset > uint64_t(info.st_size) || uint64_t(info.st_size) - offset < length)
        return std::nullopt;
    std::vector<uint8_t> out(length);
    size_t filled = 0;
    while (filled < length) {
        ssize_t n = ::pread(fd, out.data() + filled, length - filled, off_t(offset + filled));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early, for instance because it shrank after the size was
        // taken.
        if (n <= 0)
            return std::nullopt;
        filled += size_t(n);
    }
    return out;
}

// Finds the table records of one face. A collection begins with `ttcf`, its face count at byte 8
// and the face offsets from byte 12, so face 2 has its offset at 12 + 4 * 2 = 20. Any other file
// holds one face, and an index other than 0 is refused.
std::optional<FaceDirectory> faceDirectory(int fd, uint32_t faceIndex) {
    auto header = readAt(fd, 0, 12, 12);
    if (!header)
        return std::nullopt;
    uint64_t position = 0;
    if (std::string_view(reinterpret_cast<const char*>(header->data()), 4) == "ttcf") {
        if (faceIndex >= be32(&(*header)[8]))
            return std::nullopt;
        auto entry = readAt(fd, 12 + 4 * uint64_t(faceIndex), 4, 4);
        if (!entry)
            return std::nullopt;
        position = be32(entry->data());
    } else if (faceIndex != 0) {
        return std::nullopt;
    }
    auto offsetTable = readAt(fd, position, 12, 12);
    if (!offsetTable)
        return std::nullopt;
    uint16_t count = be16(&(*offsetTable)[4]);
    // 4096 records of 16 bytes make 65536, the limit of the read below.
    if (count > 4096)
        return std::nullopt;
    auto records = readAt(fd, position + 12, uint64_t(count) * 16, 65536);
    if (!records)
        return std::nullopt;
    return FaceDirectory{std::move(*offsetTable), std::move(*records), position};
}

SystemFace describeFace(const ListedFace& listed, std::vector<std::string> familyNames,
                        const FaceSlant& slant, FloatRange weight, FloatRange width) {
    SystemFace face;
    face.family = listed.family;
    face.path = listed.path;
    face.faceIndex = listed.faceIndex;
    face.namedInstance = listed.namedInstance;
    face.familyNames = std::move(familyNames);
    face.weight = weight;
    face.width = width;
    face.obliqueAngle = slant.obliqueAngle;
    face.italicAxis = slant.italicAxis;
    face.style = slant.style;
    face.hasItalicAxis = slant.hasItalicAxis;
    face.hasSlantAxis = slant.hasSlantAxis;

    auto stamp = fileStamp(listed.path);
    if (!stamp)
        return face;
    TableKey key{listed.path, stamp->length, stamp->modified, listed.faceIndex};
    std::shared_ptr<const FaceTables> tables;
    auto& cache = faceTables();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(key); it != cache.entries.end()) {
            it->second.second = ++tableUseTick;
            tables = it->second.first;
        }
    }
    // The file is read without the lock, so a slow disk does not hold up other threads. Two
    // threads may read the same file at once; the later one then stores an equal entry over the
    // first.
    if (!tables) {
        tables = readFaceTables(listed.path, listed.faceIndex);
        // A failed read is not cached, so the next call tries again.
        if (!tables)
            return face;
        std::lock_guard lock(cache.mutex);
        // Keeps the cache at 512 entries at most by dropping the least recently used one.
        if (cache.entries.size() > 511) {
            auto oldest = cache.entries.begin();
            for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
                if (it->second.second < oldest->second.second)
                    oldest = it;
            cache.entries.erase(oldest);
        }
        cache.entries[key] = {tables, ++tableUseTick};
    }
    if (!tables->fvar || tables->fvar->size() < 16)
        return face;
    auto fvar = parseFvar(*tables->fvar);
    if (!fvar)
        return face;

    std::vector<AxisRange> axes;
    for (const auto& axis : fvar->axes)
        if (std::isfinite(axis.minimum) && std::isfinite(axis.maximum) && axis.minimum <= axis.maximum)
            axes.push_back({axis.tag, axis.minimum, axis.maximum});
    std::vector<Variation> coordinates;
    if (listed.namedInstance) {
        // Instances count from 1, so 3 picks instances[2]. A number out of range leaves the
        // coordinates empty.
        size_t n = *listed.namedInstance;
        if (n >= 1 && n - 1 < fvar->instances.size()) {
            const auto& values = fvar->instances[n - 1];
            // Values pair with the axes in table order, so the unfiltered list is used; `axes` may
            // have lost members.
            for (size_t i = 0; i < std::min(values.size(), fvar->axes.size()); ++i)
                coordinates.push_back({fvar->axes[i].tag, values[i]});
        }
    }
    for (const auto& axis : axes) {
        if (axis.tag == kTagWght)
            face.weight = {axis.minimum, axis.maximum};
        if (axis.tag == kTagWdth)
            face.width = {axis.minimum, axis.maximum};
        if (axis.tag == kTagSlnt) {
            face.hasSlantAxis = true;
            // A `slnt` value has the opposite sign of an oblique angle, so negating also swaps the
            // ends: -10 to 0 becomes 0 to 10.
            face.obliqueAngle = {-axis.maximum, -axis.minimum};
        }
        if (axis.tag == kTagItal) {
            face.hasItalicAxis = true;
            face.italicAxis = {axis.minimum, axis.maximum};
        }
    }
    if (!listed.namedInstance) {
        face.axes = std::move(axes);
        return face;
    }
    auto firstValue = [&](uint32_t tag) -> std::optional<float> {
        for (const auto& v : coordinates)
            if (v.tag == tag)
                return v.value;
        return std::nullopt;
    };
    if (auto v = firstValue(kTagWght))
        face.weight = {*v, *v};
    if (auto v = firstValue(kTagWdth))
        face.width = {*v, *v};
    auto clearSlantAxes = [&] {
        face.italicAxis = {0, 0};
        face.hasItalicAxis = false;
        face.hasSlantAxis = false;
    };
    // `ital` is looked at before `slnt` and wins: with `ital` 1 and `slnt` -10 the style stays 1
    // and the angle 0.
    if (auto v = firstValue(kTagItal)) {
        face.style = *v >= 0.5f ? 1 : 0;
        face.obliqueAngle = {0, 0};
        clearSlantAxes();
    }
    if (auto v = firstValue(kTagSlnt); v && face.style != 1) {
        if (*v == 0) {
            face.style = 0;
            face.obliqueAngle = {0, 0};
        } else {
            face.style = 2;
            face.obliqueAngle = {-*v, -*v};
        }
        clearSlantAxes();
    }
    // The instance has fixed these four; other axes remain adjustable.
    std::erase_if(axes, [](const AxisRange& a) {
        return a.tag == kTagWght || a.tag == kTagWdth || a.tag == kTagSlnt || a.tag == kTagItal;
    });
    face.axes = std::move(axes);
    face.variations = std::move(coordinates);
    return face;
}

size_t faceTableCacheSize() {
    auto& cache = faceTables();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

uint64_t faceTableFileReads() {
    return tableFileReads.load();
}

// Ill-formed bytes are copied unchanged, so names that differ only in them stay different.
std::string unicodeLower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t locale = lowerLocale();
    for (size_t at = 0; at < text.size();) {
        size_t start = at;
        auto c = detail::nextCodePoint(text, at);
        if (!c) {
            out.append(text.substr(start, at - start));
            continue;
        }
        if (*c == 0x130) { // the one full mapping longer than a code point
            out += 'i';
            detail::appendUtf8(out, 0x307);
            continue;
        }
        char32_t lower = *c;
        if (*c < 0x80) {
            if (lower >= 'A' && lower <= 'Z')
                lower += 'a' - 'A';
        } else if (locale) {
            lower = char32_t(towlower_l(wint_t(*c), locale));
        }
        detail::appendUtf8(out, lower);
    }
    return out;
}

bool familyNamesEqual(std::string_view a, std::string_view b) {
    return a == b || unicodeLower(a) == unicodeLower(b);
}

} // namespace ui_web::platform_fonts
