/*
 * Checks how font files are read, described, cut up and cached, using small fixture fonts. Most
 * descriptions go through describeFace, which combines the family, slant and ranges passed in with
 * what the file's own tables say. Its table cache and read counter are shared by the whole
 * process, so the tests compare counter differences and not absolute values. Tests that need files
 * they can change or multiply write them to a temporary directory and remove it at the end. The
 * mapping test reads the kernel's memory account for this process, so it needs /proc.
 */
#include "FixturePaths.h"
#include "ui_web/platform_fonts/SystemFace.h"
#include "ui_web/text/FontStore.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace ui_web::platform_fonts;

namespace {

// Reads a big-endian 32-bit value, the byte order of font tables: 00 01 00 00 gives 65536. The
// casts come before the shifts because a byte promotes to a signed int, where a high byte shifted
// by 24 could reach the sign bit.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Owns the descriptor for the length of a scope. Reads through fd must happen while the object
// lives.
struct OpenFile {
    int fd;
    explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY)) {}
    ~OpenFile() { ::close(fd); }
};

// Describes face 0 of a fixture with a fixed weight of 400 and width of 100 passed in. A wider
// range or another value in the result therefore came from the file.
SystemFace described(const std::string& file, std::optional<uint16_t> instance = std::nullopt) {
    return describeFace({"F", fixture(file), 0, instance}, {"F"}, FaceSlant{}, {400, 400}, {100, 100});
}

float valueOf(const std::vector<Variation>& vs, uint32_t tag) {
    for (const auto& v : vs)
        if (v.tag == tag)
            return v.value;
    // NaN equals nothing, so comparing the value of an absent tag with any number fails the test.
    return NAN;
}

} // namespace

TEST(SystemFace, DirectoriesOfPlainFilesAndCollections) {
    OpenFile plain(fixture("SigSans-Regular.ttf"));
    EXPECT_TRUE(faceDirectory(plain.fd, 0));
    // A plain file holds one face, so index 0 is its only valid index.
    EXPECT_FALSE(faceDirectory(plain.fd, 1));
    OpenFile collection(fixture("other/SigColl.ttc"));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(faceDirectory(collection.fd, i)) << i;
    EXPECT_FALSE(faceDirectory(collection.fd, 3));
    // A request for 100 bytes is refused against a limit of 99.
    EXPECT_FALSE(readAt(plain.fd, 0, 100, 99));
    auto stamp = fileStamp(fixture("SigSans-Regular.ttf"));
    ASSERT_TRUE(stamp);
    // Four bytes are within the limit here, but only two remain before the end of the file. A
    // short read has to fail and not return a partial result.
    EXPECT_FALSE(readAt(plain.fd, stamp->length - 2, 4, 4));
    EXPECT_FALSE(fileStamp(fixture("missing.ttf")));
}

TEST(SystemFace, VariableAxesWidenAndNamedInstancesFix) {
    // With no instance chosen the axes stay open: the 400 and 100 passed in widen to the file's
    // 100 to 900 and 75 to 100, and no coordinate is pinned.
    auto face = described("other/SigVar.ttf");
    EXPECT_EQ(face.weight, (FloatRange{100, 900}));
    EXPECT_EQ(face.width, (FloatRange{75, 100}));
    EXPECT_EQ(face.axes.size(), 2u);
    EXPECT_TRUE(face.variations.empty());

    // A named instance pins every axis. The ranges shrink to single points, the axis list empties
    // and the coordinates move into variations.
    auto bold = described("other/SigVar.ttf", 3);
    EXPECT_EQ(bold.weight, (FloatRange{700, 700}));
    EXPECT_EQ(bold.width, (FloatRange{100, 100}));
    EXPECT_TRUE(bold.axes.empty());
    EXPECT_EQ(valueOf(bold.variations, kTagWght), 700);
    EXPECT_EQ(valueOf(bold.variations, kTagWdth), 100);

    // Instance 9 yields neither coordinates nor open axes, so it does not fall back to the
    // variable description.
    auto beyond = described("other/SigVar.ttf", 9);
    EXPECT_TRUE(beyond.variations.empty());
    EXPECT_TRUE(beyond.axes.empty());

    // An open slant axis gives a range of angles but leaves the style at 0, upright. The instances
    // below settle it: number 2 becomes oblique (style 2) at 10 degrees, number 3 italic (style 1)
    // with no angle.
    auto slant = described("other/SigSlant.ttf");
    EXPECT_TRUE(slant.hasSlantAxis);
    EXPECT_EQ(slant.obliqueAngle, (FloatRange{0, 12}));
    EXPECT_EQ(slant.style, 0);
    auto slanted = described("other/SigSlant.ttf", 2);
    EXPECT_EQ(slanted.style, 2);
    EXPECT_EQ(slanted.obliqueAngle, (FloatRange{10, 10}));
    EXPECT_FALSE(slanted.hasSlantAxis);
    auto italic = described("other/SigSlant.ttf", 3);
    EXPECT_EQ(italic.style, 1);
    EXPECT_EQ(italic.obliqueAngle, (FloatRange{0, 0}));
    EXPECT_FALSE(italic.hasItalicAxis);

    auto plain = described("SigSans-Regular.ttf");
    EXPECT_TRUE(plain.axes.empty());
    EXPECT_EQ(plain.weight, (FloatRange{400, 400}));
}

TEST(SystemFace, DescriptionReadsAFileOnceUntilItChanges) {
    // The process id in the name keeps parallel runs out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("ui_fonts_desc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto copy = dir / "var.ttf";
    std::filesystem::copy_file(fixture("other/SigVar.ttf"), copy,
                               std::filesystem::copy_options::overwrite_existing);
    // Earlier tests in the same process may have read files already, so the starting count is kept
    // and only the increase is checked.
    auto reads = faceTableFileReads();
    describeFace({"F", copy.string(), 0, std::nullopt}, {"F"}, {}, {400, 400}, {100, 100});
    describeFace({"F", copy.string(), 0, std::nullopt}, {"F"}, {}, {400, 400}, {100, 100});
    EXPECT_EQ(faceTableFileReads(), reads + 1);
    // Only the modification time moves, the bytes stay the same. The next description must still
    // read the file again, because the cached entry is judged by the file's stamp and not by its
    // contents.
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(copy) + std::chrono::seconds(5));
    describeFace({"F", copy.string(), 0, std::nullopt}, {"F"}, {}, {400, 400}, {100, 100});
    EXPECT_EQ(faceTableFileReads(), reads + 2);
    std::filesystem::remove_all(dir);
}

TEST(SystemFace, CollectionFacesAreCutIntoStandaloneFonts) {
    // Each face of the three-face collection must come out as a font that opens by itself at index
    // 0. Its weight, 400, 700 or 900, tells which face was cut.
    for (uint32_t index = 0; index < 3; ++index) {
        auto bytes = ui_web::text::FontStore::isolatedFaceBytes(fixture("other/SigColl.ttc"), index);
        ASSERT_TRUE(bytes) << index;
        auto face = FontFace::open(*bytes, 0);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->faceCount(), 1u);
        EXPECT_EQ(face->attributes().weight, float(std::array{400, 700, 900}[index]));
        // The table count is the big-endian 16-bit value at byte 4. Directory records of 16 bytes
        // start at byte 12, each with its table's offset at +8 and length at +12. For the second
        // record (i = 1) the offset is at byte 36 and the length at byte 40.
        uint16_t count = uint16_t(((*bytes)[4] << 8) | (*bytes)[5]);
        for (size_t i = 0; i < count; ++i) {
            uint32_t offset = be32(&(*bytes)[12 + 16 * i + 8]);
            uint32_t length = be32(&(*bytes)[12 + 16 * i + 12]);
            // Tables in a font file start on four-byte boundaries, and cutting a face out moves
            // them, so the rewritten offsets are checked.
            EXPECT_EQ(offset % 4, 0u);
            // The sum is taken in 64 bits. In 32 bits a corrupt offset and length could wrap to a
            // small number and pass.
            EXPECT_LE(uint64_t(offset) + length, bytes->size());
        }
    }
    EXPECT_FALSE(ui_web::text::FontStore::isolatedFaceBytes(fixture("other/SigColl.ttc"), 3));
    EXPECT_FALSE(ui_web::text::FontStore::isolatedFaceBytes(fixture("SigSans-Regular.ttf"), 1));
    // Shared while alive.
    auto a = ui_web::text::FontStore::isolatedFaceBytes(fixture("SigSans-Regular.ttf"), 0);
    auto b = ui_web::text::FontStore::isolatedFaceBytes(fixture("SigSans-Regular.ttf"), 0);
    EXPECT_EQ(a, b);
}

// Resident and anonymous (copied) kB of this process's mappings of `path`, from the kernel's own
// account; none when the file is not mapped. (A file written moments ago counts as dirty until it
// is written back, so dirtiness says nothing here; anonymous pages are the copies.)
struct MappedKb {
    // Both fields are sums in kB over all mappings of the file, since one file may be mapped in
    // several pieces.
    uint64_t resident = 0;
    uint64_t anonymous = 0;
};
std::optional<MappedKb> mappedKb(const std::string& path) {
    std::ifstream smaps("/proc/self/smaps");
    // The kernel lists resolved paths, so a path with a symlink or a relative part would match no
    // line. canonical throws if the file does not exist.
    std::string canonical = std::filesystem::canonical(path).string();
    std::string line;
    bool inside = false;
    std::optional<MappedKb> kb;
    // A hex digit alone does not mark a header, because "Anonymous:" also starts with one. A
    // header such as "7f00-7f10 r--p" has its dash before its first space, while a field line does
    // not.
    while (std::getline(smaps, line)) {
        // A mapping's first line starts with its address range; its fields follow.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            // The path ends the header line, so its tail is compared. Until the next header, field
            // lines belong to this mapping.
            inside = line.size() >= canonical.size() &&
                     line.compare(line.size() - canonical.size(), canonical.size(), canonical) == 0;
            continue;
        }
        // The result is created at the first Rss line of a matching mapping, so an unmapped file
        // returns none and not zeros. Rss comes before Anonymous in each block, which the value()
        // call below relies on. stoull skips the padding and stops at " kB".
        if (inside && line.rfind("Rss:", 0) == 0) {
            if (!kb)
                kb.emplace();
            kb->resident += std::stoull(line.substr(4));
        }
        if (inside && line.rfind("Anonymous:", 0) == 0)
            kb.value().anonymous += std::stoull(line.substr(10));
    }
    return kb;
}

// A whole font file stays in the page cache, mapped, not copied into the heap: reading all of it
// makes the mapping resident with no private copy of a page, and it holds the file's bytes. A
// collection face is cut out into memory of its own.
TEST(SystemFace, WholeFilesAreMappedCleanAndCollectionFacesCopied) {
    struct Case {
        const char* file;
        uint32_t index;
        // Whether the bytes are expected to be a mapping of the file itself or a separate copy.
        bool mapped;
    };
    for (Case c : {Case{"SigSans-Regular.ttf", 0, true}, Case{"other/SigColl.ttc", 1, false}}) {
        SCOPED_TRACE(c.file);
        auto bytes = ui_web::text::FontStore::isolatedFaceBytes(fixture(c.file), c.index);
        ASSERT_TRUE(bytes);
        if (c.mapped) {
            EXPECT_TRUE(*bytes == std::span<const uint8_t>(fixtureBytes(c.file)));
        }
        // Pages of a mapping become resident only when touched, so every byte is read before the
        // account is taken. Checking the sum keeps the loop from being optimized away.
        uint64_t sum = 0;
        for (uint8_t b : *bytes)
            sum += b;
        EXPECT_GT(sum, 0u);
        auto kb = mappedKb(fixture(c.file));
        ASSERT_EQ(kb.has_value(), c.mapped);
        if (kb) {
            EXPECT_GT(kb->resident, 0u);
            EXPECT_EQ(kb->anonymous, 0u);
        }
    }
    // Registered whole files are mapped too, and a face opened from them shapes.
    auto registered = ui_web::text::FontStore::readFontFile(fixture("SigGreek-Regular.ttf"));
    ASSERT_TRUE(registered);
    EXPECT_TRUE(FontFace::open(*registered, 0));
    auto kb = mappedKb(fixture("SigGreek-Regular.ttf"));
    ASSERT_TRUE(kb);
    EXPECT_EQ(kb->anonymous, 0u);
    // This drops the last hold on the bytes, and the mapping must go with it.
    registered.reset();
    EXPECT_FALSE(mappedKb(fixture("SigGreek-Regular.ttf")));
}

TEST(SystemFace, FontReaderNamesAndMaps) {
    auto bytes = fixtureBytes("other/SigSymbol.ttf");
    auto face = FontFace::open(bytes, 0);
    ASSERT_TRUE(face);
    EXPECT_TRUE(face->hasSymbolMap());
    // The retry finds 'A' but not 'C', so it answers for each character and does not accept
    // everything in a symbol font.
    EXPECT_TRUE(face->mapsWithSymbolRetry(U'A'));
    EXPECT_FALSE(face->mapsWithSymbolRetry(U'C'));
    auto privateBytes = fixtureBytes("other/SigPrivate.ttf");
    auto privateFace = FontFace::open(privateBytes, 0);
    ASSERT_TRUE(privateFace);
    EXPECT_EQ(privateFace->preferredFamily(), "__UI_WEB_SYSTEM_X");
    EXPECT_TRUE(faceHasColorSource(fixtureBytes("other/SigEmoji.ttf"), 0));
    EXPECT_FALSE(faceHasColorSource(fixtureBytes("SigSans-Regular.ttf"), 0));
    std::vector<uint8_t> garbage(64, 0x41);
    EXPECT_FALSE(FontFace::open(garbage, 0));
}

TEST(SystemFace, TheFaceTableCacheEvictsTheLeastRecentlyUsed) {
    auto dir = std::filesystem::temp_directory_path() / ("ui_fonts_lru_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto bytes = fixtureBytes("other/SigVar.ttf");
    std::vector<std::string> paths;
    // The cache holds 512 entries, so 520 files push out the first eight, f0 to f7. The contents
    // are identical, which shows that entries belong to paths and not to bytes.
    for (int i = 0; i < 520; ++i) {
        auto path = (dir / ("f" + std::to_string(i) + ".ttf")).string();
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        paths.push_back(path);
    }
    for (const auto& path : paths)
        describeFace({"F", path, 0, std::nullopt}, {"F"}, {}, {400, 400}, {100, 100});
    // The count is exact even if earlier tests left entries behind, because 520 new paths are
    // enough to fill the cache.
    EXPECT_EQ(faceTableCacheSize(), 512u);
    // The most recent survive: describing the last one again reads nothing.
    auto reads = faceTableFileReads();
    describeFace({"F", paths.back(), 0, std::nullopt}, {"F"}, {}, {400, 400}, {100, 100});
    EXPECT_EQ(faceTableFileReads(), reads);
    // f0 was evicted, so describing it costs one more read.
    describeFace({"F", paths.front(), 0, std::nullopt}, {"F"}, {}, {400, 400}, {100, 100});
    EXPECT_EQ(faceTableFileReads(), reads + 1);
    std::filesystem::remove_all(dir);
}
