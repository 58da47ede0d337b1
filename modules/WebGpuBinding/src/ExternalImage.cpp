/*
 * Converts a rectangle of a decoded image into tightly packed 8-bit texels, four bytes each, in
 * RGBA or BGRA order. 8-bit sRGB input with no Display P3 flag and no forced opacity stays in
 * integer arithmetic, where only alpha handling and channel order can change the bytes. Everything
 * else goes through floats: undo premultiplication, decode to linear, change primaries, encode,
 * then premultiply if asked. On that path 8-bit sources use shared lookup tables, while float
 * sources evaluate the curves directly.
 */
#include "ExternalImage.h"

#include "tovarin/js_runtime/NativeError.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tovarin::webgpu::detail {

namespace {

// Both tables are indexed by a value in [0, 1] scaled to 0..255: an encoded value for decode, a
// linear one for encode.
struct TransferTables {
    std::array<float, 256> decode{};
    std::array<float, 256> encode{};
};

float decodeSrgb(float x) {
    x = std::clamp(x, 0.0F, 1.0F);
    return x <= 0.04045F ? x / 12.92F : std::pow((x + 0.055F) / 1.055F, 2.4F);
}

float encodeSrgb(float x) {
    x = std::clamp(x, 0.0F, 1.0F);
    return x <= 0.0031308F ? 12.92F * x : 1.055F * std::pow(x, 1.0F / 2.4F) - 0.055F;
}

const TransferTables& externalTransferTables() {
    // Built on the first call and shared afterwards; initialization of a function-local static is
    // thread-safe.
    static const TransferTables tables = [] {
        TransferTables t;
        for (int i = 0; i < 256; ++i) {
            const float x = static_cast<float>(i) / 255.0F;
            t.decode[static_cast<std::size_t>(i)] = decodeSrgb(x);
            t.encode[static_cast<std::size_t>(i)] = encodeSrgb(x);
        }
        return t;
    }();
    return tables;
}

// Linear interpolation between the table's entries around v in [0, 1].
float lookup(const std::array<float, 256>& table, float v) {
    v = std::clamp(v, 0.0F, 1.0F) * 255.0F;
    const auto i = static_cast<std::size_t>(v);
    // At v = 1 the index is already 255, so the upper neighbour is capped to stay inside the
    // table.
    const std::size_t j = std::min<std::size_t>(i + 1, 255);
    return table[i] + (table[j] - table[i]) * (v - static_cast<float>(i));
}

std::uint8_t toByte(float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * 255.0F));
}

void store(std::byte* out, std::array<std::uint8_t, 4> rgba, bool bgra) {
    if (bgra) {
        std::swap(rgba[0], rgba[2]);
    }
    std::memcpy(out, rgba.data(), 4);
}

} // namespace

std::vector<std::byte> convertExternalImage(const image_loader::DecodedImage& image, ExternalImageRect rect,
                                            ExternalImageTarget target) {
    const std::size_t rowBytes = static_cast<std::size_t>(rect.width) * 4;
    std::vector<std::byte> out(rowBytes * rect.height);
    const bool bytes = image.format == image_loader::DecodedPixelFormat::Rgba8Unorm;
    const std::uint64_t texel = image.bytesPerTexel();
    const auto sourceRow = [&](std::uint32_t r) {
        // With y = 2 and height = 3, a flipped copy reads rows 4, 3, 2. The rect is used as given,
        // so it must lie inside the image.
        const std::uint64_t row = target.flipY ? rect.y + (rect.height - 1 - r) : rect.y + r;
        return image.pixels.data() + (row * image.width + rect.x) * texel;
    };

    if (bytes && image.srgb && !target.destinationDisplayP3 && !target.sourceDisplayP3 && !target.sourceOpaque) {
        const bool premultiplied = image.premultipliedAlpha;
        for (std::uint32_t r = 0; r < rect.height; ++r) {
            const auto* in = reinterpret_cast<const std::uint8_t*>(sourceRow(r));
            std::byte* row = out.data() + r * rowBytes;
            // Source and target agree on premultiplication, so the row is copied and adjusted in
            // place.
            if (premultiplied == target.premultiplyAlpha) {
                std::memcpy(row, in, rowBytes);
                auto* t = reinterpret_cast<std::uint8_t*>(row);
                for (std::size_t i = 0; i < rowBytes; i += 4) {
                    if (premultiplied) {
                        // A premultiplied colour cannot exceed its alpha: 200 with alpha 128
                        // becomes 128.
                        for (std::size_t c = 0; c < 3; ++c) {
                            t[i + c] = std::min(t[i + c], t[i + 3]);
                        }
                    }
                    if (target.bgra) {
                        std::swap(t[i], t[i + 2]);
                    }
                }
                continue;
            }
            for (std::size_t i = 0; i < rowBytes; i += 4) {
                const unsigned a = in[i + 3];
                std::array<std::uint8_t, 4> px{in[i], in[i + 1], in[i + 2], in[i + 3]};
                for (std::size_t c = 0; c < 3; ++c) {
                    if (!premultiplied) {
                        // Rounded division by 255 without a divide: 200 * 128 + 128 = 25728, plus
                        // 100, shifted right by 8 gives 100.
                        const unsigned t = in[i + c] * a + 128;
                        px[c] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
                    } else if (a == 0) {
                        px[c] = 0;
                    } else {
                        // Capping at alpha keeps the quotient within 255. The a - 1 term rounds to
                        // nearest with ties going down: 64 at alpha 128 is 127.5 and gives 127.
                        // Zero alpha is handled above because it would divide by zero.
                        const unsigned v = std::min<unsigned>(in[i + c], a);
                        px[c] = static_cast<std::uint8_t>(std::min((v * 510 + a - 1) / (2 * a), 255U));
                    }
                }
                store(row + i, px, target.bgra);
            }
        }
        return out;
    }

    const TransferTables& tables = externalTransferTables();
    // Any NaN or infinity refuses the whole image before a byte is written.
    if (!bytes) {
        for (std::uint32_t r = 0; r < rect.height; ++r) {
            const std::byte* in = sourceRow(r);
            for (std::size_t i = 0; i < static_cast<std::size_t>(rect.width) * 4; ++i) {
                float v = 0;
                std::memcpy(&v, in + i * 4, 4);
                if (!std::isfinite(v)) {
                    throw js_runtime::NativeError(js_runtime::NativeErrorKind::InvalidStateError,
                                                  "HTMLImageElement decoded image contains non-finite texels");
                }
            }
        }
    }
    for (std::uint32_t r = 0; r < rect.height; ++r) {
        const std::byte* in = sourceRow(r);
        std::byte* row = out.data() + r * rowBytes;
        for (std::uint32_t x = 0; x < rect.width; ++x) {
            std::array<float, 4> v{};
            if (bytes) {
                for (std::size_t c = 0; c < 4; ++c) {
                    v[c] = static_cast<float>(std::to_integer<unsigned>(in[x * 4 + c])) / 255.0F;
                }
            } else {
                std::memcpy(v.data(), in + static_cast<std::size_t>(x) * 16, 16);
            }
            float a = std::clamp(v[3], 0.0F, 1.0F);
            if (image.premultipliedAlpha) {
                for (std::size_t c = 0; c < 3; ++c) {
                    v[c] = a == 0.0F ? 0.0F : v[c] / a;
                }
            }
            // Without the srgb flag the values are taken as already linear, yet the output is
            // still encoded below.
            if (image.srgb) {
                for (std::size_t c = 0; c < 3; ++c) {
                    v[c] = bytes ? lookup(tables.decode, v[c]) : decodeSrgb(v[c]);
                }
            }
            // Replaced only after the division above, which needs the real alpha to recover the
            // colours. Later premultiplication then multiplies by 1.
            if (target.sourceOpaque) {
                a = 1.0F;
            }
            // The matrices need the original channels, so they are saved before v is overwritten.
            // Each matrix row sums to 1, which keeps white and greys unchanged. When source and
            // destination are both Display P3, neither branch runs.
            const float lr = v[0], lg = v[1], lb = v[2];
            if (target.destinationDisplayP3 && !target.sourceDisplayP3) {
                v[0] = 0.82246197F * lr + 0.17753803F * lg;
                v[1] = 0.0331942F * lr + 0.9668058F * lg;
                v[2] = 0.01708263F * lr + 0.07239744F * lg + 0.91051993F * lb;
            } else if (target.sourceDisplayP3 && !target.destinationDisplayP3) {
                v[0] = 1.2249401F * lr - 0.2249401F * lg;
                v[1] = -0.0420569F * lr + 1.0420569F * lg;
                v[2] = -0.0196376F * lr - 0.0786361F * lg + 1.0982737F * lb;
            }
            for (std::size_t c = 0; c < 3; ++c) {
                // Encoding clamps to [0, 1], so out-of-gamut results are clipped: pure P3 green
                // has red at -0.2249 in sRGB, which becomes 0. Alpha is multiplied in after
                // encoding, as in the integer path, so both premultiply encoded values rather than
                // linear ones.
                v[c] = bytes ? lookup(tables.encode, v[c]) : encodeSrgb(v[c]);
                if (target.premultiplyAlpha) {
                    v[c] *= a;
                }
            }
            store(row + static_cast<std::size_t>(x) * 4, {toByte(v[0]), toByte(v[1]), toByte(v[2]), toByte(a)},
                  target.bgra);
        }
    }
    return out;
}

} // namespace tovarin::webgpu::detail
