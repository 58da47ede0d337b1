// Texture uploads on the GL thread: client pixels under the WebGL unpack flags, compressed data,
// the pixel-unpack buffer, and texture sources converted to the requested format and type.

#include "DispatchGl.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tovarin::webgl {

namespace {

// Returns false when the 64-bit product overflows. `out` is written either way and then holds the
// wrapped value, so callers must test the result before they use it.
bool checkedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool checkedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// Pixel words are read and written through memcpy because a row may start at an address that is
// not aligned for T, and a direct cast would then be undefined behaviour.
template <class T> T load(const std::byte* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}
template <class T> void store(std::byte* p, T value) { std::memcpy(p, &value, sizeof(T)); }

// Splits the half into 5 exponent and 10 mantissa bits and applies the sign last, so zero and
// infinity keep theirs. 0x3C00 has exponent 15 and mantissa 0 and gives 1.0.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t exponent = (h >> 10) & 0x1FU;
    const std::uint32_t mantissa = h & 0x3FFU;
    float value = 0.0F;
    if (exponent == 0) {
        // Exponent 0 means no implicit leading one: the mantissa counts units of 2^-24, so 0x0001
        // becomes 2^-24 and a zero mantissa becomes zero.
        value = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    } else {
        // The normal case adds the implicit one and removes the bias of 15: 0x3E00 has mantissa
        // 512, so it is 1.5 * 2^0.
        value = std::ldexp(1.0F + static_cast<float>(mantissa) / 1024.0F, static_cast<int>(exponent) - 15);
    }
    return (h & 0x8000U) != 0 ? -value : value;
}

// Round to nearest, ties to even, into and within the subnormal range.
std::uint16_t floatToHalf(float f) {
    // Three ranges are handled apart: magnitudes that vanish, those that land among the half
    // subnormals, and those that stay normal or overflow to infinity. The sign bit is moved from
    // bit 31 to bit 15 once and joined to each result.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000U);
    if (std::isnan(f)) {
        // NaN is settled first, since every comparison below is false for it and it would fall
        // through to the normal path. The payload is dropped and only the sign survives.
        return static_cast<std::uint16_t>(sign | 0x7E00U);
    }
    const float magnitude = std::fabs(f);
    // Less than half of the smallest subnormal rounds to a signed zero. Exactly 2^-25 passes on to
    // the next branch, where its 0.5 units tie to the even value 0.
    if (magnitude < std::ldexp(1.0F, -25)) {
        return sign;
    }
    if (magnitude < std::ldexp(1.0F, -14)) {
        // Subnormal: units of 2^-24, rounded half to even.
        const float units = magnitude * 16777216.0F;
        // Multiplying by 2^24 is exact for a float in this range, so `rest` is the true remainder
        // and the tie test is reliable: 2.5 units stay at 2 and 3.5 units go to 4.
        auto whole = static_cast<std::uint32_t>(units);
        const float rest = units - static_cast<float>(whole);
        if (rest > 0.5F || (rest == 0.5F && (whole & 1U) != 0)) {
            ++whole;
        }
        return static_cast<std::uint16_t>(sign | whole); // 1024 units is the smallest normal
    }
    const std::uint32_t abs = bits & 0x7FFFFFFFU;
    // Rebiases from 127 to 15. The subtraction cannot wrap, because everything below 2^-14 has
    // already returned and the result is at least 1.
    std::uint32_t exponent = (abs >> 23) - 127 + 15;
    std::uint32_t mantissa = abs & 0x7FFFFFU;
    // The 13 mantissa bits that do not fit decide the rounding, with 0x1000 as the exact half.
    // They must be taken before the shift discards them.
    const std::uint32_t rest = mantissa & 0x1FFFU;
    mantissa >>= 13;
    if (rest > 0x1000U || (rest == 0x1000U && (mantissa & 1U) != 0)) {
        // Rounding up a full mantissa carries into the exponent. 65520.0 has mantissa 0x3FF and a
        // rest of exactly 0x1000, so it carries to exponent 31 and comes out as infinity below.
        if (++mantissa == 0x400U) {
            mantissa = 0;
            ++exponent;
        }
    }
    // Catches values too large for a half, those that rounding pushed over, and an infinite input,
    // whose rebiased exponent is 143.
    if (exponent >= 31) {
        return static_cast<std::uint16_t>(sign | 0x7C00U);
    }
    return static_cast<std::uint16_t>(sign | (exponent << 10) | mantissa);
}

// Premultiplies one row of `width` pixels in place; RGBA, LUMINANCE_ALPHA and, as the reference
// browser has it, RGBA_INTEGER carry alpha.
void premultiplyRow(std::byte* row, int width, unsigned int format, unsigned int type) {
    // The integer format has the same four-channel layout, so it shares the RGBA paths. Formats
    // without alpha leave the row untouched.
    if (format == GL_RGBA_INTEGER) {
        format = GL_RGBA;
    }
    if (format != GL_RGBA && format != GL_LUMINANCE_ALPHA) {
        return;
    }
    // Alpha is the last channel in both remaining formats, so `colours` is at once the number of
    // channels to scale and the index of alpha.
    const int channels = format == GL_RGBA ? 4 : 2;
    const int colours = channels - 1;
    const auto n = static_cast<std::size_t>(width);
    switch (type) {
    case GL_UNSIGNED_BYTE:
        // Scaled in single precision and cut, as the reference browser premultiplies client bytes.
        for (std::size_t i = 0; i < n; ++i) {
            // Channels are scaled one by one while alpha stays as it was. The cast truncates: 201
            // at alpha 128 is 100.89 and becomes 100, where rounding would give 101.
            auto* p = reinterpret_cast<std::uint8_t*>(row) + i * channels;
            const float scale = static_cast<float>(p[colours]) / 255.0F;
            for (int c = 0; c < colours; ++c) {
                p[c] = static_cast<std::uint8_t>(static_cast<float>(p[c]) * scale);
            }
        }
        return;
    case GL_UNSIGNED_SHORT:
        for (std::size_t i = 0; i < n; ++i) {
            std::byte* p = row + i * channels * 2;
            // Integer scaling with half the divisor added, which rounds to nearest: 1000 at alpha
            // 32768 gives 32800767 / 65535, which is 500.
            const std::uint64_t a = load<std::uint16_t>(p + colours * 2);
            for (int c = 0; c < colours; ++c) {
                const std::uint64_t v = load<std::uint16_t>(p + c * 2);
                store(p + c * 2, static_cast<std::uint16_t>((v * a + 32767U) / 65535U));
            }
        }
        return;
    case GL_FLOAT:
        for (std::size_t i = 0; i < n; ++i) {
            std::byte* p = row + i * channels * 4;
            // Float colours are multiplied as they are, with no clamp, so values above 1 and
            // negative ones keep their range.
            const float a = load<float>(p + colours * 4);
            for (int c = 0; c < colours; ++c) {
                store(p + c * 4, load<float>(p + c * 4) * a);
            }
        }
        return;
    case GL_HALF_FLOAT:
        for (std::size_t i = 0; i < n; ++i) {
            std::byte* p = row + i * channels * 2;
            // Halves are widened to float, multiplied and rounded back by floatToHalf, so a
            // product beyond the half range turns into infinity.
            const float a = halfToFloat(load<std::uint16_t>(p + colours * 2));
            for (int c = 0; c < colours; ++c) {
                store(p + c * 2, floatToHalf(halfToFloat(load<std::uint16_t>(p + c * 2)) * a));
            }
        }
        return;
    default: break;
    }
    // The types left are packed words with all four channels inside, which LUMINANCE_ALPHA cannot
    // use. The switch below relies on this check to end the call for that format.
    if (format != GL_RGBA) {
        validationError(kInvalidOperation);
    }
    switch (type) {
    case GL_UNSIGNED_SHORT_4_4_4_4:
        // As the reference browser does it: widened to 8 bits, scaled, and cut back to 4 bits.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = load<std::uint16_t>(row + i * 2);
            // Multiplying by 17 spreads 4 bits over 8, so 15 becomes 255. Colour 8 at alpha 8 is
            // 136 * 136, scaled to 73, and the shift by 4 leaves 4. Alpha itself is carried over
            // from the low nibble.
            const std::uint32_t a = (v & 0xFU) * 17U;
            std::uint32_t out = v & 0xFU;
            for (const int shift : {12, 8, 4}) {
                out |= (((v >> shift) & 0xFU) * 17U * a + 127U) / 255U >> 4 << shift;
            }
            store(row + i * 2, static_cast<std::uint16_t>(out));
        }
        return;
    case GL_UNSIGNED_SHORT_5_5_5_1:
        for (std::size_t i = 0; i < n; ++i) {
            // One bit of alpha leaves only two outcomes: opaque pixels stay as they are and
            // transparent ones have all their colour cleared.
            if ((load<std::uint16_t>(row + i * 2) & 1U) == 0) {
                store(row + i * 2, std::uint16_t{0});
            }
        }
        return;
    case GL_UNSIGNED_INT_2_10_10_10_REV:
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = load<std::uint32_t>(row + i * 4);
            // Alpha sits in the top two bits and runs from 0 to 3, so each 10-bit colour is scaled
            // by a / 3 with rounding: 1023 at alpha 1 gives 1024 / 3, which is 341.
            const std::uint32_t a = v >> 30;
            std::uint32_t out = a << 30;
            for (const int shift : {0, 10, 20}) {
                out |= (((v >> shift) & 0x3FFU) * a + 1U) / 3U << shift;
            }
            store(row + i * 4, out);
        }
        return;
    default: validationError(kInvalidOperation);
    }
}

} // namespace

// Yields the pointer handed to GL: null, the view's own bytes, or a rewritten copy in
// uploadScratch_ when a flag is set. The copy keeps the layout the unpack state describes, so GL
// can read it under unchanged parameters. It holds until uploadScratch_ is next filled, so it must
// be used before another upload is prepared.
const void* AngleDispatch::uploadPixels(BufferView pixels, std::uint64_t srcOffset, int width, int height, int depth,
                                        unsigned int format, unsigned int type, bool is3D, bool allowNull) {
    requireCpuMemory(integer(GL_PIXEL_UNPACK_BUFFER_BINDING) != 0);
    // A null view is accepted for the texImage calls, which then reach GL with no client data. The
    // texSubImage calls pass allowNull as false and go on to bytes().
    if (allowNull && pixels.isNull) {
        return nullptr;
    }
    const std::span<std::byte> span = bytes(pixels, srcOffset, 0);
    if (width < 0 || height < 0 || depth < 0) {
        validationError(kInvalidValue);
    }
    // An empty rectangle needs no bytes, so the size check and the flags are skipped. Negative
    // sizes must be refused before this point, as they would otherwise be cast to huge unsigned
    // values below.
    if (width == 0 || height == 0) {
        return span.data();
    }
    // The view must hold everything that GL will read. A depth of 0 asks for nothing and is not
    // measured; two-dimensional callers pass a depth of 1.
    if (depth != 0 && span.size() < pixelBytes(width, height, depth, format, type, false, is3D)) {
        validationError(kInvalidOperation);
    }
    // With neither flag set there is nothing to rewrite and the copy is avoided.
    if (!unpackFlipY_ && !unpackPremultiplyAlpha_) {
        return span.data();
    }
    // Flipping and premultiplying are done for single images only, so a three-dimensional upload
    // from client memory with either flag set is an error.
    if (is3D) {
        validationError(kInvalidOperation);
    }
    const std::uint64_t bpp = pixelSize(format, type);
    const std::uint64_t len = pixelBytes(width, height, 1, format, type, false, false);
    // Negative answers are clamped to 0 before the cast, and the alignment below is raised to at
    // least 1 because it is used as a divisor.
    const auto read = [](GLenum pname) { return static_cast<std::uint64_t>(std::max(integer(pname), 0)); };
    const std::uint64_t rowLength = read(GL_UNPACK_ROW_LENGTH);
    const std::uint64_t alignment = std::max<std::uint64_t>(read(GL_UNPACK_ALIGNMENT), 1);
    std::uint64_t stride = 0;
    std::uint64_t skip = 0;
    std::uint64_t t = 0;
    std::uint64_t rowBytes = 0;
    // Computes the distance between rows as GL does: row length, or width when that is 0, rounded
    // up to the alignment. Three RGB byte pixels take 9 bytes, and alignment 4 makes that 12. The
    // additions and products are checked because row length and skips come from script.
    bool ok = checkedMul(rowLength != 0 ? rowLength : static_cast<std::uint64_t>(width), bpp, stride) &&
              checkedAdd(stride, alignment - 1, stride);
    stride = stride / alignment * alignment;
    // `skip` is the offset of the first pixel used. With the 12-byte stride above, 1 skipped pixel
    // and 2 skipped rows give 3 + 24 = 27 bytes. `rowBytes` leaves out the padding, since the last
    // row need not be padded out to the stride.
    ok = ok && checkedMul(read(GL_UNPACK_SKIP_PIXELS), bpp, skip) && checkedMul(read(GL_UNPACK_SKIP_ROWS), stride, t) &&
         checkedAdd(skip, t, skip) && checkedMul(static_cast<std::uint64_t>(width), bpp, rowBytes);
    // The sums above may have wrapped, so `ok` has to be tested before any of them serves as an
    // offset. Testing `len` against the span keeps the copy below inside the view.
    if (!ok || len > span.size()) {
        validationError(kInvalidValue);
    }
    uploadScratch_.resize(static_cast<std::size_t>(len));
    // The whole range is copied first so that skipped pixels and row padding have defined
    // contents. The loop then overwrites just the pixels in use.
    std::memcpy(uploadScratch_.data(), span.data(), uploadScratch_.size());
    for (int r = 0; r < height; ++r) {
        // Rows are read from the view and written to the scratch copy, so a flip never reads a row
        // it has already replaced. With height 3, row 0 takes row 2 and row 1 stays in place.
        const auto source = static_cast<std::uint64_t>(unpackFlipY_ ? height - 1 - r : r);
        std::byte* to = uploadScratch_.data() + skip + static_cast<std::uint64_t>(r) * stride;
        std::memcpy(to, span.data() + skip + source * stride, static_cast<std::size_t>(rowBytes));
        if (unpackPremultiplyAlpha_) {
            // Runs on the scratch row after the copy, so the script's own pixels are never
            // changed.
            premultiplyRow(to, width, format, type);
        }
    }
    return uploadScratch_.data();
}

// GL narrows wide channels to RGB565, RGBA4 and RGB5_A1 itself; the reference browser's keeps
// their top bits where Mesa rounds. The channels are cut to the same steps first, so that Mesa's
// rounding lands on the reference browser's values.
const void* AngleDispatch::narrowLikeReference(const void* data, unsigned int internalFormat, int width, int height,
                                               unsigned int format, unsigned int type) {
    // Four combinations of storage format and client type need the cut. Anything else, and null
    // data, returns the caller's pointer unchanged without a copy.
    const bool bytes = type == GL_UNSIGNED_BYTE;
    const bool rgba4 = internalFormat == GL_RGBA4 && format == GL_RGBA && bytes;
    const bool rgb5a1 = internalFormat == GL_RGB5_A1 && format == GL_RGBA && bytes;
    const bool rgb565 = internalFormat == GL_RGB565 && format == GL_RGB && bytes;
    const bool rgb5a1Wide = internalFormat == GL_RGB5_A1 && format == GL_RGBA && type == GL_UNSIGNED_INT_2_10_10_10_REV;
    if (data == nullptr || width <= 0 || height <= 0 || !(rgba4 || rgb5a1 || rgb565 || rgb5a1Wide)) {
        return data;
    }
    const std::uint64_t len = pixelBytes(width, height, 1, format, type, false, false);
    // uploadPixels may already have put the pixels in uploadScratch_. Assigning a vector from its
    // own range is not allowed, and no second copy is needed, so that case is edited in place.
    if (data != uploadScratch_.data()) {
        uploadScratch_.assign(static_cast<const std::byte*>(data), static_cast<const std::byte*>(data) + len);
    }
    auto* p = reinterpret_cast<std::uint8_t*>(uploadScratch_.data());
    // Keeps the top bits and repeats them below, which lands on an exact step of the narrow
    // channel. 0xB2 at 4 bits becomes 0xBB, which rounds to 11; uncut it is 10.47 steps and would
    // round to 10.
    const auto cut = [](unsigned v, int bits) { return (v >> (8 - bits) << (8 - bits)) | (v >> bits); };
    // For RGB5_A1 the alpha byte is cut to 5 bits too. This leaves its top bit alone, so the one
    // stored bit does not change: 128 becomes 132 and 127 becomes 123.
    if (rgba4 || rgb5a1) {
        // Four one-byte channels whose phase rows and skips keep: every byte is cut alike.
        for (std::uint64_t i = 0; i < len; ++i) {
            p[i] = static_cast<std::uint8_t>(cut(p[i], rgba4 ? 4 : 5));
        }
    } else if (rgb5a1Wide) {
        // The same cut from 10 bits to 5, with the two alpha bits left alone. A channel of 576
        // keeps its top bits, 18, and becomes 576 | 18 = 594, which is 18 * 33 and so exactly step
        // 18.
        for (std::uint64_t i = 0; i + 4 <= len; i += 4) {
            std::uint32_t v = load<std::uint32_t>(uploadScratch_.data() + i);
            std::uint32_t out = v & 0xC0000000U;
            for (const int shift : {0, 10, 20}) {
                const std::uint32_t c = (v >> shift) & 0x3FFU;
                out |= ((c >> 5 << 5) | (c >> 5)) << shift;
            }
            store(uploadScratch_.data() + i, out);
        }
    } else {
        // Three-byte pixels: walk the rows under the unpack state.
        const auto read = [](GLenum pname) { return static_cast<std::uint64_t>(std::max(integer(pname), 0)); };
        // Padding breaks the three-byte rhythm: a row of 3 pixels is 9 bytes in a stride of 12, so
        // a plain walk over all bytes would treat green as red from the second row on. Green also
        // needs 6 bits where the others need 5.
        const std::uint64_t rowPixels = read(GL_UNPACK_ROW_LENGTH) != 0 ? read(GL_UNPACK_ROW_LENGTH) : static_cast<std::uint64_t>(width);
        const std::uint64_t alignment = std::max<std::uint64_t>(read(GL_UNPACK_ALIGNMENT), 1);
        const std::uint64_t stride = (rowPixels * 3 + alignment - 1) / alignment * alignment;
        const std::uint64_t skip = read(GL_UNPACK_SKIP_PIXELS) * 3 + read(GL_UNPACK_SKIP_ROWS) * stride;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = p + skip + static_cast<std::uint64_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                row[x * 3] = static_cast<std::uint8_t>(cut(row[x * 3], 5));
                row[x * 3 + 1] = static_cast<std::uint8_t>(cut(row[x * 3 + 1], 6));
                row[x * 3 + 2] = static_cast<std::uint8_t>(cut(row[x * 3 + 2], 5));
            }
        }
    }
    return uploadScratch_.data();
}

// Looks up the format recorded for one level of the texture bound to the target. It returns 0 when
// no texture is bound or the level has no record; 0 matches none of the formats
// narrowLikeReference acts on, so the data then passes through unchanged.
unsigned int AngleDispatch::levelInternalFormat(unsigned int target, int level) {
    const GLenum binding = textureBinding(target);
    const Object* texture = binding == 0 ? nullptr : boundObject(Kind::Texture, binding);
    if (texture == nullptr) {
        return 0;
    }
    const auto found = texture->sourceLevels.find({target, level});
    return found == texture->sourceLevels.end() ? 0 : found->second.internalFormat;
}

// Client-memory uploads.

void AngleDispatch::texImage2D_0(unsigned int target, int level, int internalFormat, int width, int height, int border,
                                 unsigned int format, unsigned int type, BufferView pixels) {
    texImage2D_4(target, level, internalFormat, width, height, border, format, type, pixels, 0);
}

// Prepares the pixels, asks for admission, uploads and then books the memory, in that order. A
// refused upload must not reach GL, and one that GL rejects must not be charged to the texture.
void AngleDispatch::texImage2D_4(unsigned int target, int level, int internalFormat, int width, int height, int border,
                                 unsigned int format, unsigned int type, BufferView srcData, std::uint64_t srcOffset) {
    guarded([&] {
        // Earlier errors are drained first so that the second drainErrors answers for this call
        // alone. Without it an old error would stop a successful upload from being accounted.
        drainErrors();
        const void* data = narrowLikeReference(
            uploadPixels(srcData, srcOffset, width, height, 1, format, type, false, true),
            static_cast<unsigned int>(internalFormat), width, height, format, type);
        if (!textureAdmits(target, level, static_cast<unsigned int>(internalFormat), width, height, 1, 1, type, false)) {
            return;
        }
        glTexImage2D(target, level, internalFormat, width, height, border, format, type, data);
        if (!drainErrors() && level >= 0 && width >= 0 && height >= 0) {
            accountTexture(target, level, static_cast<unsigned int>(internalFormat), width, height, 1, 1, type);
            settleMemoryCharge();
        }
    });
}

void AngleDispatch::texImage3D_2(unsigned int target, int level, int internalFormat, int width, int height, int depth,
                                 int border, unsigned int format, unsigned int type, BufferView srcData) {
    texImage3D_3(target, level, internalFormat, width, height, depth, border, format, type, srcData, 0);
}

// Same sequence as the two-dimensional form, but without the narrowing step and with both unpack
// flags refused by uploadPixels unless the rectangle is empty or the view is null.
void AngleDispatch::texImage3D_3(unsigned int target, int level, int internalFormat, int width, int height, int depth,
                                 int border, unsigned int format, unsigned int type, BufferView srcData,
                                 std::uint64_t srcOffset) {
    guarded([&] {
        drainErrors();
        const void* data = uploadPixels(srcData, srcOffset, width, height, depth, format, type, true, true);
        if (!textureAdmits(target, level, static_cast<unsigned int>(internalFormat), width, height, depth, 1, type, false)) {
            return;
        }
        glTexImage3D(target, level, internalFormat, width, height, depth, border, format, type, data);
        if (!drainErrors() && level >= 0 && width >= 0 && height >= 0 && depth >= 0) {
            accountTexture(target, level, static_cast<unsigned int>(internalFormat), width, height, depth, 1, type);
            settleMemoryCharge();
        }
    });
}

void AngleDispatch::texSubImage2D_0(unsigned int target, int level, int xoffset, int yoffset, int width, int height,
                                    unsigned int format, unsigned int type, BufferView pixels) {
    texSubImage2D_4(target, level, xoffset, yoffset, width, height, format, type, pixels, 0);
}

// A partial upload does not name the storage format, so it is looked up from the level being
// written. Storage does not grow, hence no admission or accounting.
void AngleDispatch::texSubImage2D_4(unsigned int target, int level, int xoffset, int yoffset, int width, int height,
                                    unsigned int format, unsigned int type, BufferView srcData, std::uint64_t srcOffset) {
    // The lookup and the upload use the same target and level, so the cut matches the format that
    // GL will narrow the pixels to.
    guarded([&] {
        const void* data =
            narrowLikeReference(uploadPixels(srcData, srcOffset, width, height, 1, format, type, false, false),
                                levelInternalFormat(target, level), width, height, format, type);
        glTexSubImage2D(target, level, fittingOffset(xoffset, width), fittingOffset(yoffset, height), width,
                        height, format, type, data);
    });
}

void AngleDispatch::texSubImage3D_2(unsigned int target, int level, int xoffset, int yoffset, int zoffset, int width,
                                    int height, int depth, unsigned int format, unsigned int type, BufferView srcData,
                                    std::uint64_t srcOffset) {
    // Here null data is not accepted, and the pixels go to GL without narrowing.
    guarded([&] {
        const void* data = uploadPixels(srcData, srcOffset, width, height, depth, format, type, true, false);
        glTexSubImage3D(target, level, fittingOffset(xoffset, width), fittingOffset(yoffset, height),
                        fittingOffset(zoffset, depth), width, height, depth, format, type, data);
    });
}

// Uploads from the pixel-unpack buffer. The WebGL-only flags apply to client pixels alone.

namespace {
// While an unpack buffer is bound, GL reads the pointer argument as a byte offset into that
// buffer. The result is therefore a number in pointer form and must never be dereferenced.
const void* unpackBufferPixels(std::int64_t offset) {
    return reinterpret_cast<const void*>(
        static_cast<std::uintptr_t>(bufferOffset(offset, GL_PIXEL_UNPACK_BUFFER_BINDING)));
}
} // namespace

// Expands to a complete if statement, which is why its uses carry no semicolon. The buffer's bytes
// are in GL's hands and are never rewritten here, so a set flag is reported as an error instead of
// being ignored.
#define TOVARIN_UNPACK_GUARD()                                                                                         \
    if (unpackFlipY_ || unpackPremultiplyAlpha_) {                                                                     \
        validationError(kInvalidOperation);                                                                            \
    }

// Follows the client-memory form in draining, admission and accounting. No pixels pass through
// this code, so neither uploadScratch_ nor narrowLikeReference takes part.
void AngleDispatch::texImage2D_2(unsigned int target, int level, int internalFormat, int width, int height, int border,
                                 unsigned int format, unsigned int type, std::int64_t pboOffset) {
    guarded([&] {
        drainErrors();
        TOVARIN_UNPACK_GUARD()
        if (!textureAdmits(target, level, static_cast<unsigned int>(internalFormat), width, height, 1, 1, type, false)) {
            return;
        }
        glTexImage2D(target, level, internalFormat, width, height, border, format, type, unpackBufferPixels(pboOffset));
        if (!drainErrors() && level >= 0 && width >= 0 && height >= 0) {
            accountTexture(target, level, static_cast<unsigned int>(internalFormat), width, height, 1, 1, type);
            settleMemoryCharge();
        }
    });
}

// The depth takes part in admission and accounting, since the memory charged covers every layer.
void AngleDispatch::texImage3D_0(unsigned int target, int level, int internalFormat, int width, int height, int depth,
                                 int border, unsigned int format, unsigned int type, std::int64_t pboOffset) {
    guarded([&] {
        drainErrors();
        TOVARIN_UNPACK_GUARD()
        if (!textureAdmits(target, level, static_cast<unsigned int>(internalFormat), width, height, depth, 1, type, false)) {
            return;
        }
        glTexImage3D(target, level, internalFormat, width, height, depth, border, format, type,
                     unpackBufferPixels(pboOffset));
        if (!drainErrors() && level >= 0 && width >= 0 && height >= 0 && depth >= 0) {
            accountTexture(target, level, static_cast<unsigned int>(internalFormat), width, height, depth, 1, type);
            settleMemoryCharge();
        }
    });
}

// Writes into existing storage, so nothing is admitted or accounted and the flag check is the only
// step before the GL call.
void AngleDispatch::texSubImage2D_2(unsigned int target, int level, int xoffset, int yoffset, int width, int height,
                                    unsigned int format, unsigned int type, std::int64_t pboOffset) {
    guarded([&] {
        TOVARIN_UNPACK_GUARD()
        glTexSubImage2D(target, level, fittingOffset(xoffset, width), fittingOffset(yoffset, height), width,
                        height, format, type, unpackBufferPixels(pboOffset));
    });
}

void AngleDispatch::texSubImage3D_0(unsigned int target, int level, int xoffset, int yoffset, int zoffset, int width,
                                    int height, int depth, unsigned int format, unsigned int type, std::int64_t pboOffset) {
    guarded([&] {
        TOVARIN_UNPACK_GUARD()
        glTexSubImage3D(target, level, fittingOffset(xoffset, width), fittingOffset(yoffset, height),
                        fittingOffset(zoffset, depth), width, height, depth, format, type,
                        unpackBufferPixels(pboOffset));
    });
}
#undef TOVARIN_UNPACK_GUARD

// Compressed uploads: the GL implementation judges formats, blocks and sizes; the dispatch checks
// where the bytes come from.

namespace {
// GL takes the image size as a signed 32-bit GLsizei. The casts of span.size() in the callers rely
// on compressedSpan having enforced this limit.
constexpr std::uint64_t kMaxImageSize = 2147483647;

// The compressed bytes of a view: none while an unpack buffer is bound, at most 2^31 - 1.
std::span<std::byte> compressedSpan(const generated::BufferView& view, std::uint64_t srcOffset,
                                    std::uint32_t srcLengthOverride) {
    // Comes before the view is looked at: with an unpack buffer bound, GL would take the pointer
    // for an offset into that buffer.
    requireCpuMemory(integer(GL_PIXEL_UNPACK_BUFFER_BINDING) != 0);
    const std::span<std::byte> span = bytes(view, srcOffset, srcLengthOverride);
    if (span.size() > kMaxImageSize) {
        validationError(kInvalidValue);
    }
    return span;
}

// The WebGL extension a compressed format belongs to; empty for formats outside every family.
std::string_view compressedFamily(unsigned int format) {
    if (format >= 0x83F0 && format <= 0x83F3) return "WEBGL_compressed_texture_s3tc";
    if (format >= 0x8C4C && format <= 0x8C4F) return "WEBGL_compressed_texture_s3tc_srgb";
    if (format >= 0x9270 && format <= 0x9279) return "WEBGL_compressed_texture_etc";
    if (format >= 0x8C00 && format <= 0x8C03) return "WEBGL_compressed_texture_pvrtc";
    if (format >= 0x8DBB && format <= 0x8DBE) return "EXT_texture_compression_rgtc";
    if (format >= 0x8E8C && format <= 0x8E8F) return "EXT_texture_compression_bptc";
    // ASTC has two separate ranges, the linear block sizes and their sRGB counterparts, and both
    // belong to the same extension.
    if ((format >= 0x93B0 && format <= 0x93BD) || (format >= 0x93D0 && format <= 0x93DD)) {
        return "WEBGL_compressed_texture_astc";
    }
    return {};
}
} // namespace

// Compressed formats the driver knows stay refused until the script enabled their extension.
void AngleDispatch::requireCompressedFormat(unsigned int format) {
    const std::string_view family = compressedFamily(format);
    if (!family.empty() && !enabledExtensions_.contains(std::string(family))) {
        validationError(kInvalidEnum);
    }
}

// The bytes come from the unpack buffer and the size from the script. The flip and premultiply
// flags are not consulted, since compressed blocks are passed on as they are.
void AngleDispatch::compressedTexImage2D_0(std::uint32_t target, std::int32_t level, std::uint32_t internalformat,
                                           std::int32_t width, std::int32_t height, std::int32_t border,
                                           std::int32_t imageSize, std::int64_t offset) {
    guarded([&] {
        drainErrors();
        requireCompressedFormat(internalformat);
        // The component type is passed as 0 because compressed data has none.
        if (!textureAdmits(target, level, internalformat, width, height, 1, 1, 0, false)) {
            return;
        }
        glCompressedTexImage2D(target, level, internalformat, width, height, border, imageSize,
                               unpackBufferPixels(offset));
        // `imageSize` is signed and set by the script, but GL rejects a negative value, so by the
        // time it is cast here the upload has succeeded and the size is not negative.
        if (!drainErrors()) {
            accountCompressed(target, level, internalformat, width, height, 1, static_cast<std::uint32_t>(imageSize));
        }
    });
}

// The client-memory counterpart: the size given to GL is that of the span itself, so GL is never
// told of more bytes than the view supplied.
void AngleDispatch::compressedTexImage2D_1(std::uint32_t target, std::int32_t level, std::uint32_t internalformat,
                                           std::int32_t width, std::int32_t height, std::int32_t border,
                                           BufferView srcData, std::uint64_t srcOffset,
                                           std::uint32_t srcLengthOverride) {
    guarded([&] {
        // The view is checked before errors are drained and the format is judged, so when both the
        // view and the format are bad, the view's error is the one raised.
        const std::span<std::byte> span = compressedSpan(srcData, srcOffset, srcLengthOverride);
        drainErrors();
        requireCompressedFormat(internalformat);
        if (!textureAdmits(target, level, internalformat, width, height, 1, 1, 0, false)) {
            return;
        }
        glCompressedTexImage2D(target, level, internalformat, width, height, border, static_cast<GLsizei>(span.size()),
                               span.data());
        if (!drainErrors()) {
            accountCompressed(target, level, internalformat, width, height, 1, span.size());
        }
    });
}

void AngleDispatch::compressedTexImage3D_0(std::uint32_t target, std::int32_t level, std::uint32_t internalformat,
                                           std::int32_t width, std::int32_t height, std::int32_t depth,
                                           std::int32_t border, std::int32_t imageSize, std::int64_t offset) {
    guarded([&] {
        drainErrors();
        requireCompressedFormat(internalformat);
        // Depth counts towards admission here and towards the accounting below, while `imageSize`
        // covers all layers together.
        if (!textureAdmits(target, level, internalformat, width, height, depth, 1, 0, false)) {
            return;
        }
        glCompressedTexImage3D(target, level, internalformat, width, height, depth, border, imageSize,
                               unpackBufferPixels(offset));
        if (!drainErrors()) {
            accountCompressed(target, level, internalformat, width, height, depth,
                              static_cast<std::uint32_t>(imageSize));
        }
    });
}

void AngleDispatch::compressedTexImage3D_1(std::uint32_t target, std::int32_t level, std::uint32_t internalformat,
                                           std::int32_t width, std::int32_t height, std::int32_t depth,
                                           std::int32_t border, BufferView srcData, std::uint64_t srcOffset,
                                           std::uint32_t srcLengthOverride) {
    // The same steps as the two-dimensional client form, with the span holding the blocks of all
    // layers.
    guarded([&] {
        const std::span<std::byte> span = compressedSpan(srcData, srcOffset, srcLengthOverride);
        drainErrors();
        requireCompressedFormat(internalformat);
        if (!textureAdmits(target, level, internalformat, width, height, depth, 1, 0, false)) {
            return;
        }
        glCompressedTexImage3D(target, level, internalformat, width, height, depth, border,
                               static_cast<GLsizei>(span.size()), span.data());
        if (!drainErrors()) {
            accountCompressed(target, level, internalformat, width, height, depth, span.size());
        }
    });
}

// Replaces blocks inside a level that already exists, so there is no admission and no accounting;
// the format still has to belong to an enabled extension.
void AngleDispatch::compressedTexSubImage2D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                              std::int32_t yoffset, std::int32_t width, std::int32_t height,
                                              std::uint32_t format, std::int32_t imageSize, std::int64_t offset) {
    guarded([&] {
        requireCompressedFormat(format);
        glCompressedTexSubImage2D(target, level, fittingOffset(xoffset, width),
                                  fittingOffset(yoffset, height), width, height, format, imageSize,
                                  unpackBufferPixels(offset));
    });
}

void AngleDispatch::compressedTexSubImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                              std::int32_t yoffset, std::int32_t width, std::int32_t height,
                                              std::uint32_t format, BufferView srcData, std::uint64_t srcOffset,
                                              std::uint32_t srcLengthOverride) {
    guarded([&] {
        // The span points at the view's bytes and is used only within this call.
        const std::span<std::byte> span = compressedSpan(srcData, srcOffset, srcLengthOverride);
        requireCompressedFormat(format);
        glCompressedTexSubImage2D(target, level, fittingOffset(xoffset, width),
                                  fittingOffset(yoffset, height), width, height, format,
                                  static_cast<GLsizei>(span.size()), span.data());
    });
}

void AngleDispatch::compressedTexSubImage3D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                              std::int32_t yoffset, std::int32_t zoffset, std::int32_t width,
                                              std::int32_t height, std::int32_t depth, std::uint32_t format,
                                              std::int32_t imageSize, std::int64_t offset) {
    // Offsets are fitted against the extent on their own axis, so the pairing of zoffset with
    // depth must be kept when arguments are moved.
    guarded([&] {
        requireCompressedFormat(format);
        glCompressedTexSubImage3D(target, level, fittingOffset(xoffset, width),
                                  fittingOffset(yoffset, height), fittingOffset(zoffset, depth), width,
                                  height, depth, format, imageSize, unpackBufferPixels(offset));
    });
}

void AngleDispatch::compressedTexSubImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                              std::int32_t yoffset, std::int32_t zoffset, std::int32_t width,
                                              std::int32_t height, std::int32_t depth, std::uint32_t format,
                                              BufferView srcData, std::uint64_t srcOffset,
                                              std::uint32_t srcLengthOverride) {
    guarded([&] {
        const std::span<std::byte> span = compressedSpan(srcData, srcOffset, srcLengthOverride);
        requireCompressedFormat(format);
        glCompressedTexSubImage3D(target, level, fittingOffset(xoffset, width),
                                  fittingOffset(yoffset, height), fittingOffset(zoffset, depth), width,
                                  height, depth, format, static_cast<GLsizei>(span.size()), span.data());
    });
}

// Texture sources.

void AngleDispatch::setSourceServices(std::shared_ptr<SourceTransportCounters> counters,
                                      std::shared_ptr<TexSourceProvider> provider) {
    sourceCounters_ = std::move(counters);
    sourceProvider_ = std::move(provider);
}

namespace {

// How one output pixel is written: channel count and component encoding.
enum class Encoding : std::uint8_t { Byte, Half, Float, Packed565, Packed4444, Packed5551, Packed11F11F10F };

// For the plain encodings bytesPerPixel is the channel count times the component size. For the
// packed ones the pixel is a single word of 2 or 4 bytes: RGB as 5_6_5 has three channels in 2
// bytes.
struct OutputLayout {
    int channels = 0;
    int bytesPerPixel = 0;
    Encoding encoding = Encoding::Byte;
    bool alphaFirst = false;   // ALPHA: channel 0 is A
    bool alphaSecond = false;  // LUMINANCE_ALPHA: channel 1 is A
};

// Formats and types a source converts to; the integer formats take the 8-bit values as they are.
std::optional<OutputLayout> outputLayout(unsigned int format, unsigned int type, std::uint32_t& error) {
    // Single-channel colour formats take channel 0 of the source, so an RGB of 10, 20, 30 gives a
    // luminance of 10 with no weighting.
    OutputLayout layout;
    switch (format) {
    case GL_RED:
    case GL_RED_INTEGER:
    case GL_LUMINANCE: layout.channels = 1; break;
    case GL_ALPHA: layout.channels = 1; layout.alphaFirst = true; break;
    case GL_RG:
    case GL_RG_INTEGER: layout.channels = 2; break;
    case GL_LUMINANCE_ALPHA: layout.channels = 2; layout.alphaSecond = true; break;
    case GL_RGB:
    case GL_RGB_INTEGER: layout.channels = 3; break;
    case GL_RGBA:
    case GL_RGBA_INTEGER: layout.channels = 4; break;
    default: error = kInvalidEnum; return std::nullopt;
    }
    // Integer formats end up with unsigned bytes as their only accepted type: floats are refused
    // here, and the packed types below ask for plain RGB or RGBA.
    const bool integerFormat =
        format == GL_RED_INTEGER || format == GL_RG_INTEGER || format == GL_RGB_INTEGER || format == GL_RGBA_INTEGER;
    switch (type) {
    case GL_UNSIGNED_BYTE: layout.bytesPerPixel = layout.channels; layout.encoding = Encoding::Byte; return layout;
    case GL_HALF_FLOAT:
    case GL_FLOAT:
        if (integerFormat) {
            error = kInvalidOperation;
            return std::nullopt;
        }
        layout.encoding = type == GL_FLOAT ? Encoding::Float : Encoding::Half;
        layout.bytesPerPixel = layout.channels * (type == GL_FLOAT ? 4 : 2);
        return layout;
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
        if (format != GL_RGB) {
            error = kInvalidOperation;
            return std::nullopt;
        }
        layout.encoding = type == GL_UNSIGNED_SHORT_5_6_5 ? Encoding::Packed565 : Encoding::Packed11F11F10F;
        layout.bytesPerPixel = type == GL_UNSIGNED_SHORT_5_6_5 ? 2 : 4;
        return layout;
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
        if (format != GL_RGBA) {
            error = kInvalidOperation;
            return std::nullopt;
        }
        layout.encoding = type == GL_UNSIGNED_SHORT_4_4_4_4 ? Encoding::Packed4444 : Encoding::Packed5551;
        layout.bytesPerPixel = 2;
        return layout;
    default: error = kInvalidEnum; return std::nullopt;
    }
}

// Maps 0..1 to 0..max, rounding to nearest with halves going up: 0.5 with max 31 is 15.5 and gives
// 16. NaN has to be caught first because clamp would let it through to lround.
std::uint32_t quantize(float v, std::uint32_t max) {
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * static_cast<float>(max)));
}

// The range is tested before the multiplication, so lround only sees values between 0 and 255,
// even for infinite input. 0.5 gives 127.5 and rounds to 128.
std::uint8_t unorm8(float v) {
    if (std::isnan(v) || v <= 0.0F) {
        return 0;
    }
    if (v >= 1.0F) {
        return 255;
    }
    return static_cast<std::uint8_t>(std::lround(v * 255.0F));
}

// Unsigned small float with a 5-bit exponent and `mantissaBits` bits of mantissa, rounded to nearest.
std::uint32_t smallFloat(float v, int mantissaBits) {
    // An exponent of all ones with a nonzero mantissa is NaN. Negative values have no encoding in
    // this unsigned format and become 0.
    if (std::isnan(v)) {
        return (0x1FU << mantissaBits) | 1U;
    }
    if (v <= 0.0F) {
        return 0;
    }
    // The largest finite value, 0x7BF for 6 mantissa bits. Larger finite results are held to it by
    // the final min.
    const std::uint32_t maxBits = (0x1EU << mantissaBits) | ((1U << mantissaBits) - 1U);
    int exponent = 0;
    const float fraction = std::frexp(v, &exponent); // v = fraction * 2^exponent, fraction in [0.5, 1)
    // frexp's fraction starts at 0.5 while the stored form starts at 1, so the exponent is one
    // less before the bias of 15 is added. For 1.0 frexp gives 0.5 and 1, hence biased 15 and,
    // with 6 mantissa bits, 0x3C0.
    int biased = exponent - 1 + 15;
    std::uint32_t bits = 0;
    if (biased <= 0) {
        // Below 2^-14 the value is counted in subnormal units: with 6 mantissa bits, 2^-15 becomes
        // 32. Rounding up to 64 yields the bit pattern of the smallest normal number.
        bits = static_cast<std::uint32_t>(std::lround(std::ldexp(v, 14 + mantissaBits)));
    } else {
        const auto mantissa = static_cast<std::uint32_t>(std::lround((fraction * 2.0F - 1.0F) * static_cast<float>(1U << mantissaBits)));
        // The mantissa is added rather than or-ed in so that rounding can carry. 1.999 rounds to
        // mantissa 64, which moves the exponent from 15 to 16 and gives 2.0.
        bits = (static_cast<std::uint32_t>(biased) << mantissaBits) + mantissa;
    }
    return std::min(bits, maxBits);
}

} // namespace

// Works in two passes. A source that still holds a script value is first turned into one that
// carries pixels, and the method calls itself; the second pass converts those pixels to the
// requested format and type. Failures either record an error and return nothing or are thrown by
// validationError, so callers need to handle both.
std::optional<AngleDispatch::SourcePixels> AngleDispatch::sourcePixels(TexImageSource source, unsigned int format,
                                                                       unsigned int type) {
    if (!source.value.empty()) {
        if (realm_ == nullptr) {
            throw js_runtime::NativeError(js_runtime::NativeErrorKind::InvalidStateError,
                                          "TexImageSource requires a realm");
        }
        const js_runtime::ValueHandle* identity = sourceView_ ? &*sourceView_ : nullptr;
        // Without a command queue, ImageData is read where it lies: its `data` property is
        // borrowed and wrapped in a source that owns nothing.
        if (source.interfaceName == "ImageData" && session_->commandQueue() == nullptr) {
            const auto extent = sourceExtent(*realm_, source.value);
            if (!extent) {
                validationError(kInvalidValue);
            }
            const js_runtime::NativeValue argument(realm_->property(source.value, "data"));
            const js_runtime::ScopedValue viewed = realm_->callScoped(*identity, std::span(&argument, 1));
            const js_runtime::BorrowedBytes borrowed = viewed.view().borrowBytes();
            TexImageSource lent;
            lent.interfaceName = source.interfaceName;
            lent.pixels = std::make_shared<SourceImagePixels>();
            lent.pixels->width = extent->first;
            lent.pixels->height = extent->second;
            lent.pixels->borrowedData = reinterpret_cast<const std::byte*>(borrowed.data);
            lent.pixels->borrowedSize = static_cast<std::size_t>(borrowed.byteLength);
            // The nested call converts into its own buffer while `viewed` is still in scope. It
            // has to finish before this return, since borrowedData is good only as long as the
            // borrow; the result itself holds no pointer into script memory.
            return sourcePixels(std::move(lent), format, type);
        }
        // Everything else is resolved with the help of the realm and the provider. `source` is
        // moved from here on, so only `resolved` may be used.
        TexImageSource resolved = resolveThreadedSource(*realm_, std::move(source), sourceProvider_.get(), false,
                                                        sourceCounters_.get(), SourceFallback::unsupportedContext,
                                                        identity, session_->sourceCancelFlag());
        // Resolving may have left the thread busy with other work, so current() is called once
        // more before the conversion and the GL calls that follow it.
        current();
        return sourcePixels(std::move(resolved), format, type);
    }
    // A lost source gives no pixels and no GL error, so the upload quietly does nothing. The other
    // two failures are recorded under different codes.
    switch (source.status) {
    case TexSourceStatus::lost: return std::nullopt;
    case TexSourceStatus::invalid: recordError(kInvalidValue); return std::nullopt;
    case TexSourceStatus::unavailable: recordError(kInvalidOperation); return std::nullopt;
    case TexSourceStatus::ready: break;
    }
    int width = 0;
    int height = 0;
    const std::byte* input = nullptr;
    std::size_t inputBytes = 0;
    bool floatInput = false;
    bool premultiplied = false;
    // Both kinds of pixel holder are reduced to the same few variables, so the conversion below
    // need not know where the data came from. `input` is a plain pointer into `source`, which
    // stays alive to the end of the call.
    if (source.pixels) {
        const SourceImagePixels& p = *source.pixels;
        width = p.width;
        height = p.height;
        // A nonzero borrowedSize marks borrowed memory; otherwise the holder's own bytes are used.
        // Pointer and size must follow the same test.
        input = p.borrowedSize != 0 ? p.borrowedData : p.bytes.data();
        inputBytes = p.borrowedSize != 0 ? p.borrowedSize : p.bytes.size();
        floatInput = p.floatPixels;
        premultiplied = p.premultiplied;
    } else if (source.image) {
        const image_loader::DecodedImage& image = *source.image;
        width = static_cast<int>(image.width);
        height = static_cast<int>(image.height);
        input = image.pixels.data();
        inputBytes = image.pixels.size();
        floatInput = image.format == image_loader::DecodedPixelFormat::Rgba32Float;
        premultiplied = image.premultipliedAlpha;
    } else {
        recordError(kInvalidOperation);
        return std::nullopt;
    }
    if (width < 0 || height < 0) {
        validationError(kInvalidValue);
    }
    const TexSourceKind kind = sourceKindFor(source.interfaceName);
    // Canvases and image bitmaps with no area are an error, while an empty source of another kind
    // passes and ends as an empty result below.
    if ((canvasKind(kind) || kind == TexSourceKind::imageBitmap) && (width == 0 || height == 0)) {
        recordError(kInvalidValue);
        return std::nullopt;
    }
    // The input is four channels per pixel without row padding, as floats or as bytes. A float
    // source of 100 by 50 must therefore supply 80000 bytes.
    const std::uint64_t inputPixel = floatInput ? 16 : 4;
    const std::uint64_t area = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (area != 0 && inputBytes < area * inputPixel) {
        recordError(kInvalidValue);
        return std::nullopt;
    }
    std::uint32_t error = 0;
    // Checked before any output is allocated, so a pair of format and type that cannot be produced
    // costs no memory.
    const std::optional<OutputLayout> layout = outputLayout(format, type, error);
    if (!layout) {
        recordError(error);
        return std::nullopt;
    }
    std::uint64_t outputBytes = 0;
    if (!checkedMul(area, static_cast<std::uint64_t>(layout->bytesPerPixel), outputBytes)) {
        validationError(kInvalidValue);
    }
    SourcePixels out;
    out.width = width;
    out.height = height;
    out.bytes.resize(static_cast<std::size_t>(outputBytes));
    // The extent is still reported for an empty source, so that the short upload forms can pass it
    // on to GL.
    if (area == 0) {
        return out;
    }
    // An image bitmap keeps its rows and its alpha whatever the flags say; the DOM's bitmaps are
    // made without options, which the reference browser holds premultiplied.
    const bool bitmap = kind == TexSourceKind::imageBitmap;
    // Flip and alpha are applied during this conversion, and the result must not go through
    // uploadPixels afterwards or they would be applied twice.
    const bool flip = !bitmap && unpackFlipY_;
    // Compares the alpha state that is wanted with the one the source has. Since premultiply needs
    // a source that is not premultiplied and unpremultiply one that is, at most one of them is
    // set.
    const bool premultiply = (bitmap || unpackPremultiplyAlpha_) && !premultiplied;
    const bool unpremultiply = !bitmap && !unpackPremultiplyAlpha_ && premultiplied;
    const auto w = static_cast<std::size_t>(width);
    // Output rows are packed tightly, with no alignment padding. Whoever passes the bytes to GL
    // has to describe them that way.
    const std::size_t outRow = w * static_cast<std::size_t>(layout->bytesPerPixel);
    const bool packed8 = layout->encoding == Encoding::Packed565 || layout->encoding == Encoding::Packed4444 ||
                         layout->encoding == Encoding::Packed5551;
    // Byte input for byte or 16-bit output is handled in integers. Float input, float output and
    // the division by alpha take the slower path through floats at the end of the loop.
    const bool bytePath = (layout->encoding == Encoding::Byte || packed8) && !floatInput && !unpremultiply;
    for (int y = 0; y < height; ++y) {
        // The flip changes only which input row is read; output rows are always written from the
        // top down.
        const std::byte* in = input + static_cast<std::size_t>(flip ? height - 1 - y : y) * w * inputPixel;
        std::byte* to = out.bytes.data() + static_cast<std::size_t>(y) * outRow;
        if (bytePath && packed8) {
            // The 16-bit packed types keep the top bits of each 8-bit channel.
            for (std::size_t x = 0; x < w; ++x) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(in) + x * 4;
                const unsigned a = p[3];
                std::array<unsigned, 4> c{p[0], p[1], p[2], a};
                if (premultiply) {
                    for (std::size_t k = 0; k < 3; ++k) {
                        // Rounds to nearest, unlike premultiplyRow, which truncates bytes: 201 at
                        // alpha 128 gives 101 here. Alpha in c[3] is not scaled.
                        c[k] = (c[k] * a + 127U) / 255U;
                    }
                }
                std::uint16_t word = 0;
                switch (layout->encoding) {
                // Each mask drops the low bits before the shift so that neighbouring fields do not
                // overlap. Channels 255, 128, 64 give 0xF800 | 0x400 | 8, which is 0xFC08.
                case Encoding::Packed565: word = static_cast<std::uint16_t>((c[0] & 0xF8U) << 8 | (c[1] & 0xFCU) << 3 | c[2] >> 3); break;
                case Encoding::Packed4444:
                    // With an alpha of 255 the same colours give 0xF84F, one nibble per channel
                    // and alpha lowest.
                    word = static_cast<std::uint16_t>((c[0] & 0xF0U) << 8 | (c[1] & 0xF0U) << 4 | (c[2] & 0xF0U) | c[3] >> 4);
                    break;
                default:
                    // The remaining case is 5_5_5_1, whose alpha is the top bit of the byte: 128
                    // and above count as opaque. The sample colours give 0xFC11.
                    word = static_cast<std::uint16_t>((c[0] & 0xF8U) << 8 | (c[1] & 0xF8U) << 3 | (c[2] & 0xF8U) >> 2 | c[3] >> 7);
                    break;
                }
                store(to + x * 2, word);
            }
            continue;
        }
        if (bytePath) {
            // Input and output are then identical byte for byte, so the row is copied whole.
            if (layout->channels == 4 && !premultiply) {
                std::memcpy(to, in, outRow);
                continue;
            }
            for (std::size_t x = 0; x < w; ++x) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(in) + x * 4;
                auto* q = reinterpret_cast<std::uint8_t*>(to) + x * static_cast<std::size_t>(layout->channels);
                const unsigned a = p[3];
                const auto colour = [&](int c) {
                    return premultiply ? static_cast<std::uint8_t>((p[c] * a + 127U) / 255U) : p[c];
                };
                if (layout->alphaFirst) {
                    // An alpha-only format takes the alpha byte and skips the colour loop, so
                    // premultiplying never touches it.
                    q[0] = p[3];
                    continue;
                }
                for (int c = 0; c < layout->channels; ++c) {
                    // Alpha goes to channel 1 of LUMINANCE_ALPHA and to channel 3 of RGBA,
                    // unscaled. Every other channel is a colour and passes through `colour`.
                    q[c] = layout->alphaSecond && c == 1 ? p[3] : c == 3 ? p[3] : colour(c);
                }
            }
            continue;
        }
        for (std::size_t x = 0; x < w; ++x) {
            std::array<float, 4> v{};
            if (floatInput) {
                // Float pixels are taken over without clamping, and bytes are brought to 0..1, so
                // the steps below work on one representation.
                std::memcpy(v.data(), in + x * 16, 16);
            } else {
                for (std::size_t c = 0; c < 4; ++c) {
                    v[c] = static_cast<float>(std::to_integer<std::uint8_t>(in[x * 4 + c])) / 255.0F;
                }
            }
            if (premultiply) {
                for (std::size_t c = 0; c < 3; ++c) {
                    v[c] *= v[3];
                }
            } else if (unpremultiply) {
                for (std::size_t c = 0; c < 3; ++c) {
                    // Fully transparent pixels become black, as there is no colour to recover and
                    // the division would give infinity or NaN. A colour of 0.25 at alpha 0.5
                    // returns to 0.5.
                    v[c] = v[3] == 0.0F ? 0.0F : v[c] / v[3];
                }
            }
            // Alpha moves to its output channel only after the colours were scaled. Done earlier,
            // the alpha in channel 0 would itself be multiplied by alpha.
            if (layout->alphaFirst) {
                v[0] = v[3];
            } else if (layout->alphaSecond) {
                v[1] = v[3];
            }
            std::byte* q = to + x * static_cast<std::size_t>(layout->bytesPerPixel);
            const auto n = static_cast<std::size_t>(layout->channels);
            switch (layout->encoding) {
            // Writes only the first n channels. Values outside 0..1 survive here and in the half
            // case, while the byte and packed 16-bit encodings clamp them.
            case Encoding::Float: std::memcpy(q, v.data(), n * 4); break;
            case Encoding::Half:
                for (std::size_t c = 0; c < n; ++c) {
                    store(q + c * 2, floatToHalf(v[c]));
                }
                break;
            case Encoding::Byte:
                for (std::size_t c = 0; c < n; ++c) {
                    q[c] = static_cast<std::byte>(unorm8(v[c]));
                }
                break;
            case Encoding::Packed565:
                // Reached for float input or when alpha was divided out. Channels are rounded to
                // the nearest step here, whereas the byte path keeps the top bits.
                store(q, static_cast<std::uint16_t>(quantize(v[0], 31) << 11 | quantize(v[1], 63) << 5 |
                                                    quantize(v[2], 31)));
                break;
            case Encoding::Packed4444:
                store(q, static_cast<std::uint16_t>(quantize(v[0], 15) << 12 | quantize(v[1], 15) << 8 |
                                                    quantize(v[2], 15) << 4 | quantize(v[3], 15)));
                break;
            case Encoding::Packed5551:
                store(q, static_cast<std::uint16_t>(quantize(v[0], 31) << 11 | quantize(v[1], 31) << 6 |
                                                    quantize(v[2], 31) << 1 | quantize(v[3], 1)));
                break;
            case Encoding::Packed11F11F10F:
                // Red takes bits 0 to 10, green 11 to 21 and blue the upper 10, with one mantissa
                // bit less. White is 0x3C0, 0x3C0 and 0x1E0, together 0x781E03C0.
                store(q, smallFloat(v[0], 6) | smallFloat(v[1], 6) << 11 | smallFloat(v[2], 5) << 22);
                break;
            }
        }
    }
    return out;
}

// Decides whether the requested rectangle can be read from the converted pixels under the current
// skips. Every refusal records its error, so callers simply return on false.
bool AngleDispatch::sourceRange(const SourcePixels& pixels, int width, int height, int depth, unsigned int format,
                                unsigned int type, bool threeD) {
    if (integer(GL_PIXEL_UNPACK_BUFFER_BINDING) != 0) {
        recordError(kInvalidOperation);
        return false;
    }
    if (width < 0 || height < 0 || depth < 0) {
        recordError(kInvalidValue);
        return false;
    }
    if (width == 0 || height == 0 || depth == 0) {
        // An empty rectangle is fine in two dimensions and goes on to GL, but is an invalid
        // operation in three.
        if (threeD) {
            recordError(kInvalidOperation);
            return false;
        }
        return true;
    }
    // The sums are done in 64 bits because a skip plus a width or a row count could exceed the
    // range of int.
    const std::int64_t skipPixels = std::max(integer(GL_UNPACK_SKIP_PIXELS), 0);
    const std::int64_t skipRows = std::max(integer(GL_UNPACK_SKIP_ROWS), 0);
    const std::int64_t rows = threeD ? static_cast<std::int64_t>(height) * depth : height;
    // In three dimensions the layers are stacked from top to bottom in one image: 4 layers of 16
    // rows with 2 skipped rows need a source at least 66 rows high.
    if (pixels.width < skipPixels + width || pixels.height < skipRows + rows) {
        recordError(kInvalidOperation);
        return false;
    }
    // The extent check counts pixels. This one compares the actual bytes with what the unpack
    // state makes GL read.
    if (pixels.bytes.size() < pixelBytes(width, height, depth, format, type, false, threeD)) {
        recordError(kInvalidValue);
        return false;
    }
    return true;
}

namespace {
void countCpuUpload(const std::shared_ptr<SourceTransportCounters>& counters, std::size_t bytes) {
    if (counters) {
        // Relaxed order is enough for plain tallies: each addition is atomic, but the two counters
        // are not updated as a pair, so a reader may see one ahead of the other.
        counters->sourceCpuUploads.fetch_add(1, std::memory_order_relaxed);
        counters->sourceCpuBytes.fetch_add(bytes, std::memory_order_relaxed);
    }
}
} // namespace

// Two-dimensional source uploads; a zero width or height takes the source's own extent.
namespace {
// Bundles the arguments of all source uploads so that full and partial calls share one path. The
// offsets matter only when `sub` is set and the border only when it is not; zoffset and depth of
// the three-dimensional calls travel separately.
struct SourceCall {
    unsigned int target;
    int level;
    int internalFormat; // texImage only
    int xoffset;
    int yoffset;
    int width; // -1: the source's own
    int height;
    int border;
    unsigned int format;
    unsigned int type;
    bool sub;
};
} // namespace

// Tries a GPU transfer first and falls back to converting on the CPU. The pixels then go to GL
// from client memory.
static void uploadSource2D(AngleDispatch& d, const SourceCall& call, AngleDispatch::TexImageSource source) {
    d.current();
    try {
        if (source.gpuUpload) {
            // The short forms take the prepared version's extent.
            const SourceUploadEligibility& prepared = *source.gpuUpload->eligibility;
            // A negative size, which the short forms pass as -1, stands for the source's own. A
            // partial upload has no internal format, so its client format takes that place.
            const int width = call.width < 0 ? prepared.sourceWidth : call.width;
            const int height = call.height < 0 ? prepared.sourceHeight : call.height;
            const int internalFormat = call.sub ? static_cast<int>(call.format) : call.internalFormat;
            // `source` is passed without being moved. When the answer is false nothing has been
            // consumed and the CPU path below can still use it.
            if (d.submitGpuSource(call.target, call.level, internalFormat, call.xoffset, call.yoffset, width, height,
                                  call.border, call.format, call.type, source, call.sub)) {
                return;
            }
        }
        // An empty result needs no further report, because sourcePixels has recorded whatever
        // error applies.
        std::optional<AngleDispatch::SourcePixels> pixels = d.sourcePixels(std::move(source), call.format, call.type);
        if (!pixels) {
            return;
        }
        // Lives until the end of the try block and so covers both the range check and the GL call.
        // It is given the source's width because rows are packed at that width, even when the
        // rectangle to upload is narrower.
        const AngleDispatch::SourceStore store(pixels->width);
        const int width = call.width < 0 ? pixels->width : call.width;
        const int height = call.height < 0 ? pixels->height : call.height;
        if (!d.sourceRange(*pixels, width, height, 1, call.format, call.type, false)) {
            return;
        }
        // The cut depends on the storage format: the named one for a full upload, the recorded one
        // of the level for a partial upload.
        const unsigned int destination =
            call.sub ? d.levelInternalFormat(call.target, call.level) : static_cast<unsigned int>(call.internalFormat);
        // `data` points into `pixels` or into uploadScratch_, so both must stay untouched until
        // the GL call has read them.
        const void* data =
            d.narrowLikeReference(pixels->bytes.data(), destination, width, height, call.format, call.type);
        if (call.sub) {
            glTexSubImage2D(call.target, call.level, fittingOffset(call.xoffset, width),
                            fittingOffset(call.yoffset, height), width, height, call.format, call.type, data);
            countCpuUpload(d.sourceCounters(), pixels->bytes.size());
            return;
        }
        // Clears earlier errors so that the check after the upload speaks for this call only.
        d.drainErrors();
        glTexImage2D(call.target, call.level, call.internalFormat, width, height, call.border, call.format, call.type,
                     data);
        countCpuUpload(d.sourceCounters(), pixels->bytes.size());
        if (!d.drainErrors() && call.level >= 0 && width >= 0 && height >= 0) {
            d.accountTexture(call.target, call.level, static_cast<unsigned int>(call.internalFormat), width, height, 1,
                             1, call.type);
        }
    } catch (const generated::GlValidationError& error) {
        // Failed checks further down arrive here as exceptions and become GL errors. Other
        // exceptions, such as the NativeError for a missing realm, go on to the caller.
        d.recordError(error.code);
    }
}

// Has no GPU route and no narrowing; width, height and depth are always explicit. The rest follows
// the two-dimensional path, apart from the handling of skipped rows.
static void uploadSource3D(AngleDispatch& d, const SourceCall& call, int zoffset, int depth,
                           AngleDispatch::TexImageSource source) {
    d.current();
    try {
        std::optional<AngleDispatch::SourcePixels> pixels = d.sourcePixels(std::move(source), call.format, call.type);
        if (!pixels) {
            return;
        }
        const AngleDispatch::SourceStore store(pixels->width);
        if (!d.sourceRange(*pixels, call.width, call.height, depth, call.format, call.type, true)) {
            return;
        }
        const std::byte* data = pixels->bytes.data();
        // With an image height of 0 the skipped rows are applied to the pointer instead of being
        // left to GL. For a source 64 pixels wide in RGBA bytes, 2 skipped rows move it by 64 * 2
        // * 4 = 512 bytes.
        const GLint skipRows = integer(GL_UNPACK_SKIP_ROWS);
        const bool advance = integer(GL_UNPACK_IMAGE_HEIGHT) == 0 && skipRows > 0;
        if (advance) {
            std::uint64_t offset = 0;
            // A failure here leaves before GL_UNPACK_SKIP_ROWS is changed, so there is nothing to
            // put back.
            if (!checkedMul(static_cast<std::uint64_t>(pixels->width), static_cast<std::uint64_t>(skipRows), offset) ||
                !checkedMul(offset, pixelSize(call.format, call.type), offset) || offset > pixels->bytes.size()) {
                validationError(kInvalidValue);
            }
            data += offset;
            // The rows are already in the pointer and would be skipped a second time if GL still
            // had the value.
            glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        }
        if (call.sub) {
            glTexSubImage3D(call.target, call.level, fittingOffset(call.xoffset, call.width),
                            fittingOffset(call.yoffset, call.height), fittingOffset(zoffset, depth),
                            call.width, call.height, depth, call.format, call.type, data);
        } else {
            d.drainErrors();
            glTexImage3D(call.target, call.level, call.internalFormat, call.width, call.height, depth, call.border,
                         call.format, call.type, data);
        }
        // Puts back the value the script set. Between the change and this line there must be no
        // return, or the altered state would leak into later uploads.
        if (advance) {
            glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows);
        }
        countCpuUpload(d.sourceCounters(), pixels->bytes.size());
        // `sub` is tested first, so a partial upload leaves GL's errors in place and accounts
        // nothing.
        if (!call.sub && !d.drainErrors() && call.level >= 0 && call.width >= 0 && call.height >= 0 && depth >= 0) {
            d.accountTexture(call.target, call.level, static_cast<unsigned int>(call.internalFormat), call.width,
                             call.height, depth, 1, call.type);
        }
    } catch (const generated::GlValidationError& error) {
        d.recordError(error.code);
    }
}

// Passes -1 for both sizes so that the source's own extent is used, and 0 for the border.
void AngleDispatch::texImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t internalformat,
                                 std::uint32_t format, std::uint32_t type_, TexImageSource source) {
    uploadSource2D(*this, {target, level, internalformat, 0, 0, -1, -1, 0, format, type_, false}, std::move(source));
}

void AngleDispatch::texImage2D_3(std::uint32_t target, std::int32_t level, std::int32_t internalformat,
                                 std::int32_t width, std::int32_t height, std::int32_t border, std::uint32_t format,
                                 std::uint32_t type_, TexImageSource source) {
    uploadSource2D(*this, {target, level, internalformat, 0, 0, width, height, border, format, type_, false},
                   std::move(source));
}

void AngleDispatch::texSubImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                    std::int32_t yoffset, std::uint32_t format, std::uint32_t type_,
                                    TexImageSource source) {
    // The internal format is passed as 0 because uploadSource2D does not read it when `sub` is
    // set.
    uploadSource2D(*this, {target, level, 0, xoffset, yoffset, -1, -1, 0, format, type_, true}, std::move(source));
}

void AngleDispatch::texSubImage2D_3(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                    std::int32_t yoffset, std::int32_t width, std::int32_t height,
                                    std::uint32_t format, std::uint32_t type_, TexImageSource source) {
    uploadSource2D(*this, {target, level, 0, xoffset, yoffset, width, height, 0, format, type_, true},
                   std::move(source));
}

void AngleDispatch::texImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t internalformat,
                                 std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border,
                                 std::uint32_t format, std::uint32_t type_, TexImageSource source) {
    // zoffset is 0 since a full upload defines the level from its first layer.
    uploadSource3D(*this, {target, level, internalformat, 0, 0, width, height, border, format, type_, false}, 0, depth,
                   std::move(source));
}

void AngleDispatch::texSubImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                    std::int32_t yoffset, std::int32_t zoffset, std::int32_t width,
                                    std::int32_t height, std::int32_t depth, std::uint32_t format, std::uint32_t type_,
                                    TexImageSource source) {
    uploadSource3D(*this, {target, level, 0, xoffset, yoffset, width, height, 0, format, type_, true}, zoffset, depth,
                   std::move(source));
}

// Works out whether the destination texture is complete from recorded levels alone, without asking
// GL. `incoming` describes a level about to be written and is judged as if it were already there,
// which lets a caller test the state after an upload before making it.
bool copyImageDestinationComplete(const std::map<LevelKey, SourceDestinationLevel>& levels, unsigned int target,
                                  int level, std::optional<SourceDestinationLevel> incoming, unsigned int minFilter,
                                  int baseLevel, int maxLevel, int immutableLevels) {
    // The incoming level hides any record for the same face and level, so a redefinition is judged
    // by its new size and format.
    const auto lookup = [&](unsigned int face, int j) -> std::optional<SourceDestinationLevel> {
        if (incoming && face == target && j == level) {
            return incoming;
        }
        const auto found = levels.find({face, j});
        return found == levels.end() ? std::nullopt : std::optional(found->second);
    };
    // The level to be written must exist, either on record or through `incoming`; this is asked
    // before any other rule.
    if (!incoming && !levels.contains({target, level})) {
        return false;
    }
    if (baseLevel < 0) {
        return false;
    }
    // Immutable storage was allocated with all its levels consistent, so it is enough that the
    // level lies within the allocated range.
    if (immutableLevels > 0) {
        return level < immutableLevels;
    }
    // Only the two plain filters sample a single level. Any other value needs the whole chain, and
    // a maximum level below the base then leaves no chain at all.
    const bool mipmapped = minFilter != GL_NEAREST && minFilter != GL_LINEAR;
    if (mipmapped && maxLevel < baseLevel) {
        return false;
    }
    // A face target means all six faces are examined. Every other target is looked up as
    // GL_TEXTURE_2D.
    const bool cube = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
    const unsigned int firstFace = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
    const std::optional<SourceDestinationLevel> base = lookup(firstFace, baseLevel);
    if (!base || base->width == 0 || base->height == 0 || (cube && base->width != base->height)) {
        return false;
    }
    int last = baseLevel;
    if (mipmapped) {
        // The chain ends at 1 by 1 or at maxLevel, whichever comes first. A base of 256 by 64 has
        // a bit width of 9, so the last level is base + 8. The sum is 64-bit because baseLevel may
        // be close to the limit of int.
        const auto largest = static_cast<unsigned int>(std::max(base->width, base->height));
        last = static_cast<int>(std::min<std::int64_t>(maxLevel, std::int64_t{baseLevel} + std::bit_width(largest) - 1));
    }
    for (int j = baseLevel; j <= last; ++j) {
        const int shift = j - baseLevel;
        // Each level halves the base and never drops below 1: for 256 by 64, level 7 is 2 by 1.
        // Shifting an int by 32 or more is undefined, so large shifts are replaced by 0.
        const int w = std::max(1, shift >= 31 ? 0 : base->width >> shift);
        const int h = std::max(1, shift >= 31 ? 0 : base->height >> shift);
        for (unsigned int face = firstFace; face <= (cube ? GL_TEXTURE_CUBE_MAP_NEGATIVE_Z : GL_TEXTURE_2D); ++face) {
            const std::optional<SourceDestinationLevel> found = lookup(face, j);
            // Every face of every level must match the expected size and share the internal format
            // and type of the base; one missing or different level makes the texture incomplete.
            if (!found || found->width != w || found->height != h || found->internalFormat != base->internalFormat ||
                found->type != base->type) {
                return false;
            }
        }
    }
    return true;
}

} // namespace tovarin::webgl
