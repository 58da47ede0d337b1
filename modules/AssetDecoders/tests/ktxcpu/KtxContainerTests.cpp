// The container reader on files the tests write: what it reports, and what it refuses.

#include "KtxTestFiles.h"

#include "tovarin/ktxcpu/KtxContainer.h"

#include <gtest/gtest.h>

namespace ktxcpu {
namespace {

using testing::Bytes;
using testing::Ktx2Layout;
using testing::makeKtx2;

// Folds both outcomes into one string so a test can compare a single value; error() is read only
// when the open failed.
std::string openError(const Bytes& bytes) {
    auto result = KtxContainer::open(bytes, 1);
    return result.ok() ? "opened" : result.error();
}

TEST(KtxContainer, OpensWhatIsAKtxFileAndNamesWhatIsNot) {
    // No bytes and bytes with a foreign identifier are told apart: the first has its own message,
    // while 100 bytes of 7 fail as an unknown format.
    EXPECT_EQ(openError({}), "Empty KTX payload");
    EXPECT_EQ(openError(Bytes(100, 7)), "KTX_UNKNOWN_FILE_FORMAT");
    auto ktx1 = KtxContainer::open(testing::makeKtx1(4, 4), 1);
    ASSERT_TRUE(ktx1.ok()) << ktx1.error();
    // The reference points into ktx1, so the result object has to outlive every use of c.
    const KtxContainer& c = ktx1.value();
    EXPECT_EQ(c.get()->classId, 1u);
    EXPECT_EQ(c.vkFormat(), 0u);
    EXPECT_EQ(c.colorModel(), 0u);
    EXPECT_FALSE(c.isAstcHdr());
    EXPECT_FALSE(c.needsTranscoding());
    EXPECT_EQ(c.basicDescriptorBlock(), nullptr);
    // A KTX 1 file has no data format descriptor, so the plain queries above answer 0, false or
    // null, while the block size has no neutral answer and comes back as an error.
    EXPECT_EQ(c.astcBlockWidth().error(), "KTX2 container carries no data format descriptor; ASTC block width is unknowable");
    EXPECT_EQ(ktx1.value().transcodeLdr({}).error(), "Basis transcode requires a KTX2 container");
    // A default-constructed container holds no texture, and that is reported ahead of the question
    // whether it is KTX 2.
    EXPECT_EQ(KtxContainer().transcodeLdr({}).error(), "No KTX container");
}

TEST(KtxContainer, ReadsTheDescriptorAndInflatesZstdLevels) {
    Ktx2Layout layout;
    layout.vkFormat = 1000066005;
    layout.width = 16;
    layout.height = 8;
    layout.colorModel = 162;
    layout.blockWidth = 6;
    layout.blockHeight = 5;
    layout.transfer = 2;
    layout.flags = 1;
    layout.zstd = true;
    // A 16x8 image in 6x5 blocks needs 3x2 blocks, or 96 bytes; level 1 is 8x4 and needs 2x1, or
    // 32 bytes; the 4x2, 2x1 and 1x1 levels fit in one 16-byte block each.
    layout.levels = {Bytes(3 * 2 * 16, 0x11), Bytes(2 * 1 * 16, 0x22), Bytes(16, 0x33), Bytes(16, 0x44), Bytes(16, 0x55)};
    // The first byte of a level becomes its index, so a level that starts at a wrong place shows
    // up in the comparison of pData.
    for (std::size_t i = 0; i < layout.levels.size(); ++i) layout.levels[i][0] = static_cast<std::uint8_t>(i);
    auto opened = KtxContainer::open(makeKtx2(layout), 1);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const KtxContainer& c = opened.value();
    EXPECT_TRUE(c.isAstcHdr());
    EXPECT_EQ(c.colorModel(), 162u);
    EXPECT_EQ(c.astcBlockWidth().value(), 6u);
    EXPECT_EQ(c.astcBlockHeight().value(), 5u);
    EXPECT_TRUE(c.isSrgb());
    EXPECT_TRUE(c.isPremultiplied());
    ASSERT_NE(c.basicDescriptorBlock(), nullptr);
    const KtxTexture& t = *c.get();
    EXPECT_EQ(t.numLevels, 5u);
    EXPECT_EQ(t.numDimensions, 2u);
    Bytes all;
    for (const Bytes& level : layout.levels) all.insert(all.end(), level.begin(), level.end());
    // makeKtx2 stores the levels smallest first, compressed and padded; equality here means the
    // reader inflated them and laid them out largest first with no gaps.
    EXPECT_EQ(t.pData, all);
    std::uint64_t offset = 0;
    ASSERT_EQ(t.imageOffset(2, 0, 0, offset), KTX_SUCCESS);
    // Level 2 starts after level 0 (96 bytes) and level 1 (32 bytes), at 128.
    EXPECT_EQ(offset, 96u + 32u);
    EXPECT_EQ(t.imageSize(2), 16u);
}

TEST(KtxContainer, FormatQueriesAndTargetChoice) {
    // The ASTC HDR range is tested at both ends, 1000066000 and 1000066013, and one past it. The
    // colour model keeps its default of 1 in each case, so the answer must come from vkFormat
    // alone.
    for (const auto& [format, hdr] : std::vector<std::pair<std::uint32_t, bool>>{
             {1000066000, true}, {1000066013, true}, {1000066014, false}, {157, false}, {0, false}}) {
        Ktx2Layout layout;
        layout.vkFormat = format;
        layout.levels = {Bytes(64)};
        auto opened = KtxContainer::open(makeKtx2(layout), 1);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(opened.value().isAstcHdr(), hdr) << format;
    }
    // The flags are BC7, BC3, ETC in that order, but the preference is BC7, then ETC, then BC3:
    // with BC3 and ETC both set, ETC wins. With no flag set the choice is plain RGBA32.
    EXPECT_EQ(selectLdrTranscodeFormat({true, true, true}), KTX_TTF_BC7_RGBA);
    EXPECT_EQ(selectLdrTranscodeFormat({false, true, true}), KTX_TTF_ETC);
    EXPECT_EQ(selectLdrTranscodeFormat({false, true, false}), KTX_TTF_BC3_RGBA);
    EXPECT_EQ(selectLdrTranscodeFormat({}), KTX_TTF_RGBA32);
    // The linear and sRGB numbers of a format, such as 145 and 146, map to the same
    // CpuTextureFormat, so the sRGB property has to travel separately. Formats outside the table's
    // mapping yield Undefined.
    const std::vector<std::pair<std::uint32_t, CpuTextureFormat>> formats{
        {37, CpuTextureFormat::RGBA8_UNorm},     {43, CpuTextureFormat::RGBA8_UNorm},
        {137, CpuTextureFormat::BC3_RGBA_UNorm}, {138, CpuTextureFormat::BC3_RGBA_UNorm},
        {145, CpuTextureFormat::BC7_RGBA_UNorm}, {146, CpuTextureFormat::BC7_RGBA_UNorm},
        {147, CpuTextureFormat::ETC2_RGB8_UNorm}, {148, CpuTextureFormat::ETC2_RGB8_UNorm},
        {151, CpuTextureFormat::ETC2_RGBA8_UNorm}, {152, CpuTextureFormat::ETC2_RGBA8_UNorm},
        {149, CpuTextureFormat::Undefined},      {150, CpuTextureFormat::Undefined},
        {0, CpuTextureFormat::Undefined},        {97, CpuTextureFormat::Undefined}};
    for (const auto& [vk, format] : formats) EXPECT_EQ(toCpuTextureFormat(vk), format) << vk;
}

// Sizes come from the file: each is checked in 64 bits against the file and against what the
// stated texture size can need, before anything is allocated or inflated.
TEST(KtxContainer, RefusesSizesTheFileCannotBackOrTheTextureCannotNeed) {
    // A valid 4x4 texture of one 16-byte block; each case below spoils one thing, so the expected
    // message has one cause.
    auto base = [] {
        Ktx2Layout layout;
        layout.vkFormat = 1000066000;
        layout.colorModel = 162;
        layout.blockWidth = layout.blockHeight = 4;
        layout.levels = {Bytes(16)};
        return layout;
    };
    Ktx2Layout wide = base();
    // 16385 is the first side over the limit.
    wide.width = 16385;
    EXPECT_EQ(openError(makeKtx2(wide)), "KTX_FILE_DATA_ERROR: the base size 16385x4 exceeds 16384 a side");
    Ktx2Layout tall = base();
    // Rounding this height up to whole 4-texel blocks in 32 bits would wrap: 0xFFFFFFFF + 3
    // becomes 2, which gives 0 blocks. The side limit has to catch it.
    tall.height = 0xFFFFFFFF;
    EXPECT_EQ(openError(makeKtx2(tall)), "KTX_FILE_DATA_ERROR: the base size 4x4294967295 exceeds 16384 a side");
    // A zstd level that claims far more than a 4x4 texture can hold is refused before inflation.
    Ktx2Layout bomb = base();
    bomb.zstd = true;
    // A mebibyte of zeros compresses to a tiny frame, so the level does lie inside the file; only
    // the stated inflated length betrays it, as 4x4 texels need 16 bytes.
    bomb.levels = {Bytes(1 << 20)};
    EXPECT_EQ(openError(makeKtx2(bomb)), "KTX_FILE_DATA_ERROR: level 0 states 1048576 bytes, more than its size needs");
    // A zstd frame that inflates to other than the stated length.
    Ktx2Layout liar = base();
    liar.zstd = true;
    Bytes file = makeKtx2(liar);
    // The index entry of level 0 starts at byte 80 and its third 64-bit field is the inflated
    // length. 15 stays under the 16 bytes the size allows, so the mismatch is found only by
    // inflating.
    testing::put64(file, 80 + 16, 15);
    EXPECT_EQ(openError(file), "KTX_DECOMPRESS_LENGTH_ERROR: level 0");
    // A level whose offset and length wrap past 2^64 or run past the file.
    file = makeKtx2(base());
    // This offset plus the 16-byte length is exactly 2^64 and wraps to 0, so a check of the sum
    // against the file size would let it through.
    testing::put64(file, 80, 0xFFFFFFFFFFFFFFF0ull);
    EXPECT_EQ(openError(file), "KTX_FILE_DATA_ERROR: level 0 runs past the file");
    file = makeKtx2(base());
    // Level 0 is the last thing in the file, so losing one byte cuts into it.
    file.resize(file.size() - 1);
    EXPECT_EQ(openError(file), "KTX_FILE_DATA_ERROR: level 0 runs past the file");
    file = makeKtx2(base());
    // The identifier is still whole at 60 bytes, so the file is recognised as KTX 2 before the
    // 80-byte header is found incomplete.
    file.resize(60);
    EXPECT_EQ(openError(file), "KTX_FILE_DATA_ERROR: the KTX 2 header is truncated");
    file = makeKtx2(base());
    // Byte 52 holds the descriptor length. The descriptor starts at 104, and 104 + 0xFFFFFFF0
    // wraps to 88 in 32 bits, which would look as if it fitted.
    testing::put32(file, 52, 0xFFFFFFF0u);
    EXPECT_EQ(openError(file), "KTX_FILE_DATA_ERROR: the data format descriptor runs past the file or is too short");
    // Every truncation of a valid file is refused or opened, never read past its end.
    const Bytes whole = makeKtx2(base());
    // The loop stops before the full length, so each prefix lacks at least the final byte of level
    // 0 and none may open. Copying the prefix makes the vector's size the true end of the data.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        EXPECT_NE(openError(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))), "opened") << n;
    }
}

// A payload that says it is ETC1S but carries no BasisLZ data fails in the transcoder, named.
TEST(KtxContainer, BasisPayloadsNeedTheTranscoder) {
    Ktx2Layout layout;
    layout.colorModel = 163; // ETC1S, yet without its supercompression
    layout.levels = {Bytes(16)};
    auto opened = KtxContainer::open(makeKtx2(layout), 1);
    ASSERT_TRUE(opened.ok()) << opened.error();
    // The colour model alone decides this; the missing supercompression does not stop the file
    // from opening.
    EXPECT_TRUE(opened.value().needsTranscoding());
#ifdef TOVARIN_HAS_BASISU
    const std::string code = "KTX_TRANSCODE_FAILED";
#else
    const std::string code = "KTX_LIBRARY_NOT_LINKED";
#endif
    // BC7 in the message is the target chosen from the flags, and the prefix is the same in both
    // builds; only the code after it differs.
    EXPECT_EQ(opened.value().transcodeLdr({true, false, false}).error(), "Transcode to KTX_TTF_BC7_RGBA failed: " + code);
}

} // namespace
} // namespace ktxcpu
