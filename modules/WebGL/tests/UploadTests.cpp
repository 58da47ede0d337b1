// Texture uploads on the GL side: client pixels under the unpack flags, texture sources converted
// to formats and types, compressed data and the level records that decide completeness.

#include "SessionTestSupport.h"
#include "tovarin/webgl/AngleDispatch.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace tovarin::webgl {
namespace {

// The codes are kept as std::uint32_t, the type that getError and the validation errors use, so
// they compare without casts.
constexpr std::uint32_t kGlInvalidEnum = 0x0500;
constexpr std::uint32_t kGlInvalidValue = 0x0501;
constexpr std::uint32_t kGlInvalidOperation = 0x0502;

class Uploads : public ::testing::Test {
protected:
    // The dispatch shares the session, and its context is made current before any test body runs.
    // Every test starts with fresh unpack state.
    Uploads() {
        GuestGlSessionOptions options = test::mesaOptions(8, 8, false);
        options.attributes.antialias = false;
        session = std::make_shared<GuestGlSession>(std::move(options));
        gl = std::make_unique<AngleDispatch>(session);
        gl->current();
    }

    // Reads until the queue is empty, so an error from one check cannot show up in the next. Tests
    // call it after each step and compare the whole list, which also catches an extra error.
    std::vector<std::uint32_t> errors() {
        std::vector<std::uint32_t> codes;
        for (std::uint32_t code = gl->getError(); code != 0; code = gl->getError()) {
            codes.push_back(code);
        }
        return codes;
    }
    // What uploadPixels hands GL for `bytes`, or the code it refused with.
    template <class T>
    std::vector<T> converted(std::vector<T> bytes, int width, int height, unsigned format, unsigned type,
                             std::uint32_t* refused = nullptr) {
        // Views the by-value copy of the caller's pixels, so a conversion cannot disturb the
        // vector of the test. The last field is the size of one element.
        const generated::BufferView view{reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size() * sizeof(T),
                                         sizeof(T)};
        try {
            // The conversions used here keep the size, so as many elements are copied out as went
            // in. They are copied at once, while the bytes behind the view still exist.
            const auto* out = static_cast<const T*>(gl->uploadPixels(view, 0, width, height, 1, format, type, false, false));
            return {out, out + bytes.size()};
        } catch (const generated::GlValidationError& error) {
            // The refusal arrives as an exception, so its code is taken from there and not from
            // getError. The caller gets an empty vector.
            if (refused != nullptr) {
                *refused = error.code;
            }
            return {};
        }
    }
    // Runs decoded bytes through sourcePixels under the flags set at that moment. The name selects
    // the kind of source, which changes how flags and empty extents are treated. An empty result
    // means refused, with the code left for errors().
    std::optional<AngleDispatch::SourcePixels> fromImage(std::vector<std::uint8_t> rgba, int width, int height,
                                                         unsigned format, unsigned type, const char* name = "ImageData",
                                                         bool premultiplied = false) {
        auto image = std::make_shared<image_loader::DecodedImage>();
        image->width = static_cast<std::uint32_t>(width);
        image->height = static_cast<std::uint32_t>(height);
        image->pixels.resize(rgba.size());
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!rgba.empty()) {
            std::memcpy(image->pixels.data(), rgba.data(), rgba.size());
        }
        image->premultipliedAlpha = premultiplied;
        generated::TexImageSource source;
        source.interfaceName = name;
        source.image = std::move(image);
        return gl->sourcePixels(std::move(source), format, type);
    }

    std::shared_ptr<GuestGlSession> session;
    std::unique_ptr<AngleDispatch> gl;
};

// The bit pattern of a value as a half float, taken from the compiler's own conversion.
std::uint16_t half(float v) {
    std::uint16_t out = 0;
    _Float16 h = static_cast<_Float16>(v);
    std::memcpy(&out, &h, 2);
    return out;
}

TEST_F(Uploads, PremultiplicationFollowsTheTypeOfThePixels) {
    // With this flag at 1 the colours are multiplied by alpha before the upload. It stays set for
    // the whole test.
    gl->pixelStorei(0x9241, 1);
    // Worked per byte: 200 * 128 / 255 = 100.4, stored as 100. The alpha byte itself is kept.
    EXPECT_EQ(converted<std::uint8_t>({200, 100, 50, 128}, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE),
              (std::vector<std::uint8_t>{100, 50, 25, 128}));
    EXPECT_EQ(converted<std::uint8_t>({200, 128}, 1, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE),
              (std::vector<std::uint8_t>{100, 128}));
    // Alpha is the lowest bit here. 0xF83E has it clear, so the whole pixel becomes 0; 0xF83F has
    // it set and stays as it is.
    EXPECT_EQ(converted<std::uint16_t>({0xF83E, 0xF83F}, 2, 1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1),
              (std::vector<std::uint16_t>{0, 0xF83F}));
    // The four channels are 15, 8, 0 and alpha 8 out of 15: 15 * 8 / 15 = 8 and 8 * 8 / 15 = 4.3,
    // which gives 0x8408.
    EXPECT_EQ(converted<std::uint16_t>({0xF808}, 1, 1, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4),
              (std::vector<std::uint16_t>{0x8408}));
    // Red 1023, green 512, blue 3 and alpha 2, where the two alpha bits reach at most 3. Each
    // colour is scaled by 2 / 3: 682, 341 and 2.
    const std::uint32_t packed = 1023U | (512U << 10) | (3U << 20) | (2U << 30);
    EXPECT_EQ(converted<std::uint32_t>({packed}, 1, 1, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV),
              (std::vector<std::uint32_t>{682U | (341U << 10) | (2U << 20) | (2U << 30)}));
    // In half floats this is 1, 0.5 and 0.25 with alpha 0.5, so each colour is halved.
    EXPECT_EQ(converted<std::uint16_t>({0x3C00, 0x3800, 0x3400, 0x3800}, 1, 1, GL_RGBA, GL_HALF_FLOAT),
              (std::vector<std::uint16_t>{0x3800, 0x3400, 0x3000, 0x3800}));
    // The 2.0 comes out as 1.0, so float colours are not limited to 1 before the multiplication.
    EXPECT_EQ(converted<float>({0.5F, 1.0F, 2.0F, 0.5F}, 1, 1, GL_RGBA, GL_FLOAT),
              (std::vector<float>{0.25F, 0.5F, 1.0F, 0.5F}));
    // Formats without alpha are copied as they are; a type outside the table is refused.
    EXPECT_EQ(converted<std::uint8_t>({200, 100, 50}, 1, 1, GL_RGB, GL_UNSIGNED_BYTE),
              (std::vector<std::uint8_t>{200, 100, 50}));
    std::uint32_t refused = 0;
    (void)converted<std::int16_t>({1, 2, 3, 4}, 1, 1, GL_RGBA_INTEGER, GL_SHORT, &refused);
    EXPECT_EQ(refused, kGlInvalidOperation);
}

TEST_F(Uploads, FlippedRowsKeepTheBytesBetweenThem) {
    // A row of one RGBA pixel is 4 bytes, and the alignment of 8 puts the next row 8 bytes on. The
    // last row needs no padding, so 8 + 4 = 12 bytes are enough.
    gl->pixelStorei(GL_UNPACK_ALIGNMENT, 8);
    // With this flag at 1 the rows are handed over in reverse order.
    gl->pixelStorei(0x9240, 1);
    // Two rows of one RGBA pixel, each padded to eight bytes: the padding reaches GL untouched.
    const std::vector<std::uint8_t> rows{1, 2, 3, 4, 90, 91, 92, 93, 5, 6, 7, 8};
    EXPECT_EQ(converted(rows, 1, 2, GL_RGBA, GL_UNSIGNED_BYTE),
              (std::vector<std::uint8_t>{5, 6, 7, 8, 90, 91, 92, 93, 1, 2, 3, 4}));
}

TEST_F(Uploads, ClientPixelsMustCoverTheRectangleUnderTheUnpackState) {
    const unsigned texture = gl->createTexture();
    gl->bindTexture(GL_TEXTURE_2D, texture);
    // A row of 5 pixels takes 20 bytes and is padded to 24. Two rows of 4 pixels then need 24 + 16
    // = 40 bytes. With one row and one pixel skipped they need 24 + 4 + 24 + 16 = 68. The cases
    // sit one byte below each limit and right on it.
    gl->pixelStorei(GL_UNPACK_ALIGNMENT, 8);
    gl->pixelStorei(GL_UNPACK_ROW_LENGTH, 5);
    struct Case {
        std::size_t bytes;
        int skipRows;
        int skipPixels;
        std::vector<std::uint32_t> expected;
    };
    // Skipped pixels and the width past the row length overlap the next row: refused whatever the
    // bytes (as Chromium answers in realm/bounds-scenes.json).
    for (const Case& c :
         {Case{39, 0, 0, {kGlInvalidOperation}}, Case{40, 0, 0, {}}, Case{67, 1, 1, {kGlInvalidOperation}},
          Case{68, 1, 1, {}}, Case{400, 1, 2, {kGlInvalidOperation}}}) {
        // Unpack state carries over from one upload to the next, so each case sets both values,
        // zeros included.
        gl->pixelStorei(GL_UNPACK_SKIP_ROWS, c.skipRows);
        gl->pixelStorei(GL_UNPACK_SKIP_PIXELS, c.skipPixels);
        std::vector<std::uint8_t> data(c.bytes);
        gl->texImage2D_0(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         {data.data(), data.size(), 1});
        EXPECT_EQ(errors(), c.expected) << c.bytes << " bytes";
    }
}

TEST_F(Uploads, ThreeDimensionalClientPixelsRefuseTheFlags) {
    const unsigned texture = gl->createTexture();
    gl->bindTexture(GL_TEXTURE_3D, texture);
    gl->pixelStorei(0x9240, 1);
    // Exactly the 2 * 2 * 2 * 4 = 32 bytes the box needs, so a short buffer cannot be the reason
    // for the refusals.
    std::vector<std::uint8_t> data(32);
    const generated::BufferView view{data.data(), data.size(), 1};
    gl->texImage3D_2(GL_TEXTURE_3D, 0, GL_RGBA8, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, view);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kGlInvalidOperation});
    gl->texSubImage3D_2(GL_TEXTURE_3D, 0, 0, 0, 0, 2, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, view, 0);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kGlInvalidOperation});
    // A zero width returns before the flags are looked at, and a null view allocates.
    gl->texImage3D_2(GL_TEXTURE_3D, 0, GL_RGBA8, 0, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, view);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{});
    // The flag is still 1 here. It refuses the upload only when there are pixels to convert, and a
    // null view has none.
    generated::BufferView none;
    none.isNull = true;
    gl->texImage3D_2(GL_TEXTURE_3D, 0, GL_RGBA8, 2, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, none);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{});
}

TEST_F(Uploads, UnpackBufferUploadsRefuseTheFlagsFirst) {
    const unsigned texture = gl->createTexture();
    gl->bindTexture(GL_TEXTURE_3D, texture);
    gl->pixelStorei(0x9241, 1);
    // The offset of -1 is wrong as well, but the flag is checked first and decides which code is
    // reported.
    gl->texSubImage3D_0(GL_TEXTURE_3D, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, -1);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kGlInvalidOperation});
    gl->pixelStorei(0x9241, 0);
    // With the flag off, the same call gets as far as its negative offset.
    gl->texSubImage3D_0(GL_TEXTURE_3D, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, -1);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kGlInvalidValue});
    // A valid offset still fails, now because no unpack buffer is bound and the texture has no
    // storage.
    gl->texSubImage3D_0(GL_TEXTURE_3D, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 0);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kGlInvalidOperation});
}

TEST_F(Uploads, SourcePixelsTakeTheRequestedChannelsAndRows) {
    // Red and green in the first row, blue and white in the second, so that swapped rows and
    // swapped channels look different.
    const std::vector<std::uint8_t> image{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    gl->pixelStorei(0x9240, 1);
    auto flipped = fromImage(image, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(flipped);
    const std::vector<std::uint8_t> rows(reinterpret_cast<const std::uint8_t*>(flipped->bytes.data()),
                                         reinterpret_cast<const std::uint8_t*>(flipped->bytes.data()) + 16);
    EXPECT_EQ(rows, (std::vector<std::uint8_t>{0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}));
    // Back to the given row order for the next conversions, since the flag would otherwise
    // persist.
    gl->pixelStorei(0x9240, 0);
    // Luminance is the red channel alone and not a weighted sum: red and white give 255, green and
    // blue give 0.
    auto la = fromImage(image, 2, 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(la);
    EXPECT_EQ(std::vector<std::byte>(la->bytes),
              (std::vector<std::byte>{std::byte{255}, std::byte{255}, std::byte{0}, std::byte{255}, std::byte{0},
                                      std::byte{255}, std::byte{255}, std::byte{255}}));
    // Premultiplied pixels come back to straight alpha through floats; alpha 0 gives 0.
    auto straight = fromImage({100, 50, 25, 128, 9, 9, 9, 0}, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, "ImageData", true);
    ASSERT_TRUE(straight);
    const auto* p = reinterpret_cast<const std::uint8_t*>(straight->bytes.data());
    // 100 * 255 / 128 = 199.2 becomes 199 and 25 * 255 / 128 = 49.8 becomes 50.
    EXPECT_EQ((std::vector<std::uint8_t>(p, p + 8)), (std::vector<std::uint8_t>{199, 100, 50, 128, 0, 0, 0, 0}));
    // An image bitmap keeps its own rows and its premultiplied alpha whatever the flags say.
    gl->pixelStorei(0x9240, 1);
    auto bitmap = fromImage({200, 100, 50, 128, 1, 2, 3, 255}, 1, 2, GL_RGBA, GL_UNSIGNED_BYTE, "ImageBitmap");
    ASSERT_TRUE(bitmap);
    // 200 at alpha 128 comes out as 100, although no premultiply flag was set in this test.
    EXPECT_EQ(std::to_integer<int>(bitmap->bytes[0]), 100);
    // Byte 4 begins the second row and still holds that row's first value, so the flip flag had no
    // effect.
    EXPECT_EQ(std::to_integer<int>(bitmap->bytes[4]), 1);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Uploads, SourcePixelsRefuseWhatNoTableHolds) {
    struct Case {
        unsigned format;
        unsigned type;
        std::uint32_t error;
    };
    // The first and last cases pair a format with a type that does not fit it and give an invalid
    // operation. The others give an invalid enum. GL_RGB gets past the enum check in the first
    // case, so in the fourth it is the type that is refused.
    for (const Case& c : {Case{GL_RGB, GL_UNSIGNED_SHORT_4_4_4_4, kGlInvalidOperation}, Case{0x1904, GL_UNSIGNED_BYTE, kGlInvalidEnum},
                          Case{GL_RGBA, 0x8D61, kGlInvalidEnum}, Case{GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, kGlInvalidEnum},
                          Case{GL_RGBA_INTEGER, GL_FLOAT, kGlInvalidOperation}}) {
        EXPECT_FALSE(fromImage({1, 2, 3, 4}, 1, 1, c.format, c.type));
        EXPECT_EQ(errors(), std::vector<std::uint32_t>{c.error}) << c.format << " " << c.type;
    }
    // Too few bytes for the extent, and a canvas without area.
    EXPECT_FALSE(fromImage(std::vector<std::uint8_t>(60), 4, 4, GL_RGBA, GL_UNSIGNED_BYTE));
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kGlInvalidValue});
    EXPECT_FALSE(fromImage({}, 0, 5, GL_RGBA, GL_UNSIGNED_BYTE, "HTMLCanvasElement"));
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kGlInvalidValue});
    // The same empty extent is accepted for an image element, so the check for area depends on the
    // kind of source.
    EXPECT_TRUE(fromImage({}, 0, 5, GL_RGBA, GL_UNSIGNED_BYTE, "HTMLImageElement"));
    // Statuses of resolution.
    for (const auto& [status, error] : {std::pair{generated::TexSourceStatus::invalid, kGlInvalidValue},
                                        std::pair{generated::TexSourceStatus::unavailable, kGlInvalidOperation},
                                        std::pair{generated::TexSourceStatus::lost, 0U}}) {
        // No image is attached, so the status alone has to settle the answer.
        generated::TexImageSource source;
        source.status = status;
        EXPECT_FALSE(gl->sourcePixels(source, GL_RGBA, GL_UNSIGNED_BYTE));
        // A lost source is refused silently: no pixels, and no error for the caller to find.
        EXPECT_EQ(errors(), error == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{error});
    }
}

TEST_F(Uploads, FloatSourcesNarrowToHalfFloats) {
    // Built by hand, because fromImage leaves the pixel format at its default and this test needs
    // floats.
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = 1;
    image->height = 1;
    image->format = image_loader::DecodedPixelFormat::Rgba32Float;
    // 70000 lies above the largest finite half float, 65504, and becomes infinity, 0x7C00. 1e-8 is
    // less than half of the smallest one, about 6e-8, and rounds to 0.
    const std::array<float, 4> values{70000.0F, 1.0F, 1e-8F, 1.0F};
    image->pixels.resize(16);
    std::memcpy(image->pixels.data(), values.data(), 16);
    generated::TexImageSource source;
    source.interfaceName = "HTMLImageElement";
    source.image = image;
    auto out = gl->sourcePixels(source, GL_RGBA, GL_HALF_FLOAT);
    ASSERT_TRUE(out);
    std::array<std::uint16_t, 4> halves{};
    // Four half floats take 8 bytes, half of what the source held.
    std::memcpy(halves.data(), out->bytes.data(), 8);
    EXPECT_EQ(halves, (std::array<std::uint16_t, 4>{0x7C00, 0x3C00, 0, 0x3C00}));
    // Checks the helper itself against a known bit pattern.
    EXPECT_EQ(half(0.25F), 0x3400);
}

TEST_F(Uploads, CompressedFormatsWaitForTheirExtension) {
    const unsigned texture = gl->createTexture();
    gl->bindTexture(GL_TEXTURE_2D, texture);
    // One 4 x 4 block of this format is 8 bytes, so the data fits exactly and only the missing
    // extension can cause the first error.
    std::array<std::uint8_t, 8> block{};
    const generated::BufferView view{block.data(), block.size(), 1};
    gl->compressedTexImage2D_1(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 4, 4, 0, view, 0, 0);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kGlInvalidEnum});
    // Asking for the extension is what enables its formats on this context; the call that was just
    // refused passes unchanged afterwards.
    ASSERT_TRUE(gl->getExtension("WEBGL_compressed_texture_etc").has_value());
    gl->compressedTexImage2D_1(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 4, 4, 0, view, 0, 0);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{});
    // View data and a bound unpack buffer exclude each other.
    const unsigned buffer = gl->createBuffer();
    // Stays bound for the next call, which is the same as the accepted one in all its arguments.
    gl->bindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    gl->compressedTexImage2D_1(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB8_ETC2, 4, 4, 0, view, 0, 0);
    EXPECT_EQ(errors(), std::vector<std::uint32_t>{kGlInvalidOperation});
}

TEST(DestinationCompleteness, FollowsTheLevelsAndFilter) {
    std::map<LevelKey, SourceDestinationLevel> levels;
    // The records differ only in size, so format and type cannot be what breaks a chain here.
    const auto level = [](int w, int h) { return SourceDestinationLevel{w, h, GL_RGBA8, GL_UNSIGNED_BYTE}; };
    levels[{GL_TEXTURE_2D, 0}] = level(64, 64);
    // LINEAR: the base level alone is enough, whatever the maximum level.
    EXPECT_TRUE(copyImageDestinationComplete(levels, GL_TEXTURE_2D, 0, std::nullopt, GL_LINEAR, 0, 1000, 0));
    // Mipmapped: every level down to 1 x 1 must be there.
    EXPECT_FALSE(copyImageDestinationComplete(levels, GL_TEXTURE_2D, 0, std::nullopt, GL_LINEAR_MIPMAP_LINEAR, 0, 1000, 0));
    // Levels 1 to 6 become 32, 16, 8, 4, 2 and 1, which completes the chain from 64. Level 3 is 8
    // x 8, so the 9 x 8 level offered for it further down does not fit.
    for (int j = 1; j <= 6; ++j) {
        levels[{GL_TEXTURE_2D, j}] = level(64 >> j, 64 >> j);
    }
    // The maximum level of 1000 does not ask for more records: the chain ends at 1 x 1, level 6.
    EXPECT_TRUE(copyImageDestinationComplete(levels, GL_TEXTURE_2D, 0, std::nullopt, GL_LINEAR_MIPMAP_LINEAR, 0, 1000, 0));
    // An incoming level of another size breaks the chain; a sub-image into an unrecorded level fails.
    EXPECT_FALSE(copyImageDestinationComplete(levels, GL_TEXTURE_2D, 3, level(9, 8), GL_LINEAR_MIPMAP_LINEAR, 0, 1000, 0));
    EXPECT_FALSE(copyImageDestinationComplete(levels, GL_TEXTURE_2D, 7, std::nullopt, GL_LINEAR, 0, 1000, 0));
    // A negative base level is refused, even with a filter that needs one level only.
    EXPECT_FALSE(copyImageDestinationComplete(levels, GL_TEXTURE_2D, 0, std::nullopt, GL_LINEAR, -1, 1000, 0));
    // A last argument of 3 limits which levels count: level 2 passes, and level 3 fails although
    // the map holds it. The other calls pass 0, which sets no such limit.
    EXPECT_TRUE(copyImageDestinationComplete(levels, GL_TEXTURE_2D, 2, std::nullopt, GL_LINEAR, 0, 1000, 3));
    EXPECT_FALSE(copyImageDestinationComplete(levels, GL_TEXTURE_2D, 3, std::nullopt, GL_LINEAR, 0, 1000, 3));
    // A cube whose base faces are not square is never complete.
    std::map<LevelKey, SourceDestinationLevel> cube;
    // The six face targets have consecutive values, so counting up from positive X visits each
    // face once.
    for (unsigned face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face) {
        cube[{face, 0}] = level(64, 32);
    }
    EXPECT_FALSE(copyImageDestinationComplete(cube, GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, std::nullopt, GL_LINEAR, 0, 1000, 0));
    // Writes over the records of the same six keys, so the size is the only change between the two
    // answers.
    for (unsigned face = GL_TEXTURE_CUBE_MAP_POSITIVE_X; face <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z; ++face) {
        cube[{face, 0}] = level(32, 32);
    }
    // The copy names one face, but completeness belongs to the whole cube, which is why all six
    // base faces are recorded.
    EXPECT_TRUE(copyImageDestinationComplete(cube, GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, std::nullopt, GL_LINEAR, 0, 1000, 0));
}

TEST(SourceKinds, NamesDecideTheKind) {
    EXPECT_EQ(sourceKindFor("HTMLCanvasElement"), TexSourceKind::canvasElement);
    // Names are compared with their case, so this one is not recognised and falls back to the
    // image element.
    EXPECT_EQ(sourceKindFor("htmlcanvaselement"), TexSourceKind::imageElement);
    EXPECT_EQ(sourceKindFor("OffscreenCanvas"), TexSourceKind::offscreenCanvas);
    EXPECT_EQ(sourceKindFor("ImageBitmap"), TexSourceKind::imageBitmap);
    EXPECT_EQ(sourceKindFor("ImageData"), TexSourceKind::imageData);
    EXPECT_EQ(sourceKindFor("VideoFrame"), TexSourceKind::videoFrame);
    EXPECT_EQ(sourceKindFor("HTMLVideoElement"), TexSourceKind::videoElement);
    // An unknown name is no error; it is treated as an image element.
    EXPECT_EQ(sourceKindFor("Anything"), TexSourceKind::imageElement);
}

} // namespace
} // namespace tovarin::webgl
