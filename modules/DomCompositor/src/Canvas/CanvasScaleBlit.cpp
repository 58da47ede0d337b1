#include "Canvas/CanvasScaleBlit.h"

#include "tovarin/dom_core/PathRaster.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <limits>
#include <vector>

namespace tovarin::dom_compositor::detail {
namespace {

// One frame column (or row) of the drawing: the offsets of the two texels it blends and the weight
// of the second, in 1/256.
struct Tap {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t weight = 0;
};

// The taps of frame pixels [from, to) along an axis the canvas covers from `origin` over `extent`
// pixels with `texels` texels: the pixel centre's texel coordinate, as the render device computes
// it in single precision, in 1/256 of a texel less half a texel.
std::vector<Tap> taps(std::int64_t from, std::int64_t to, std::int64_t origin, std::uint32_t extent,
                      std::uint32_t texels, CanvasScaleFilter filter) {
    std::vector<Tap> out(static_cast<std::size_t>(to - from));
    const auto last = static_cast<std::int64_t>(texels) - 1;
    for (std::int64_t p = from; p < to; ++p) {
        const float u = (static_cast<float>(p - origin) + 0.5f) / static_cast<float>(extent);
        Tap& t = out[static_cast<std::size_t>(p - from)];
        if (filter == CanvasScaleFilter::Nearest) {
            const auto i = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(u * static_cast<float>(texels))), 0, last);
            t.first = t.second = static_cast<std::uint32_t>(i);
            continue;
        }
        const std::int64_t fixed =
            static_cast<std::int64_t>(std::floor(static_cast<double>(u) * texels * 256.0 + 0.5)) - 128;
        const std::int64_t i = fixed >> 8;
        t.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, last));
        t.second = static_cast<std::uint32_t>(std::clamp<std::int64_t>(i + 1, 0, last));
        t.weight = static_cast<std::uint32_t>(fixed & 255);
    }
    return out;
}

// a + floor((w (b − a) + 128) / 256) on eight 16-bit lanes holding bytes, in wrapping 16-bit arithmetic
// (the byte result is exact because the true result is a byte).
inline __m128i lerpLanes(__m128i a, __m128i b, __m128i w) {
    const __m128i product = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(b, a), w), _mm_set1_epi16(128));
    return _mm_and_si128(_mm_add_epi16(a, _mm_srli_epi16(product, 8)), _mm_set1_epi16(0xff));
}

// RGBA lanes to BGRA lanes, for both pixels of a register.
inline __m128i swapRedBlue(__m128i v) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}

inline __m128i pixelPair(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(x)),
                                                _mm_cvtsi32_si128(static_cast<int>(y))),
                             _mm_setzero_si128());
}

// Columns [c, n) of one canvas row filtered across, one pixel at a time (the kernels' last
// columns); whether every texel read is opaque.
bool acrossColumns(const std::uint8_t* line, const Tap* taps, std::size_t c, std::size_t n, std::uint16_t* out) {
    std::uint32_t alpha = 0xff;
    for (; c < n; ++c) {
        const Tap& p = taps[c];
        const std::uint8_t* p0 = line + std::size_t{p.first} * 4;
        const std::uint8_t* p1 = line + std::size_t{p.second} * 4;
        alpha &= std::uint32_t{p0[3]} & p1[3];
        static constexpr int kOrder[4] = {2, 1, 0, 3};
        for (int k = 0; k < 4; ++k) {
            const int a = p0[kOrder[k]];
            const int b = p1[kOrder[k]];
            out[c * 4 + static_cast<std::size_t>(k)] =
                static_cast<std::uint16_t>(a + ((static_cast<int>(p.weight) * (b - a) + 128) >> 8));
        }
    }
    return alpha == 0xff;
}

// The same arithmetic on sixteen lanes (four pixels), for machines with AVX2.
__attribute__((target("avx2"))) inline __m256i lerpLanes256(__m256i a, __m256i b, __m256i w) {
    const __m256i product = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(b, a), w), _mm256_set1_epi16(128));
    return _mm256_and_si256(_mm256_add_epi16(a, _mm256_srli_epi16(product, 8)), _mm256_set1_epi16(0xff));
}

// Read at load time, which may come before the processor model is filled in.
bool processorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool useAvx2 = processorHasAvx2();

struct Drawing;
bool acrossAvx2(const Drawing& d, std::uint32_t row, std::uint16_t* out);
void downAvx2(const std::uint16_t* top, const std::uint16_t* bottom, std::uint8_t* out, std::size_t lanes,
              std::uint32_t weight);

struct Drawing {
    const CanvasBlitFrame& frame;
    const CanvasBlitSource& source;
    CanvasScaleFilter filter;
    std::int64_t x0, x1, y0;
    std::vector<Tap> columns;
    std::vector<Tap> rows;
    // Each column's weight in the four lanes of its pixel, for the wide kernel.
    std::vector<std::uint16_t> columnWeights;
    // For the wide kernel, per four columns: the first of eight row texels that hold all their taps
    // (kScattered when they spread wider or the eight would pass the row's end), and each tap's
    // place among those eight, the four first texels then the four second ones.
    static constexpr std::uint32_t kScattered = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> groupBase;
    std::vector<std::uint32_t> groupPlaces;
    std::atomic<bool> opaque{true};

    // One canvas row filtered across into BGRA 16-bit lanes, a pixel of four lanes per column.
    bool across(std::uint32_t row, std::uint16_t* out) const {
        if (useAvx2) return acrossAvx2(*this, row, out);
        const std::uint8_t* line = source.rgba + std::size_t{row} * source.stride;
        const std::size_t n = columns.size();
        std::uint32_t alpha = 0xff;
        std::size_t c = 0;
        for (; c + 2 <= n; c += 2) {
            const Tap& p = columns[c];
            const Tap& q = columns[c + 1];
            const std::uint8_t* p0 = line + std::size_t{p.first} * 4;
            const std::uint8_t* p1 = line + std::size_t{p.second} * 4;
            const std::uint8_t* q0 = line + std::size_t{q.first} * 4;
            const std::uint8_t* q1 = line + std::size_t{q.second} * 4;
            alpha &= std::uint32_t{p0[3]} & p1[3] & q0[3] & q1[3];
            const __m128i w = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(p.weight)),
                                                 _mm_set1_epi16(static_cast<short>(q.weight)));
            const __m128i v = swapRedBlue(lerpLanes(pixelPair(p0, q0), pixelPair(p1, q1), w));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c * 4), v);
        }
        return acrossColumns(line, columns.data(), c, n, out) && alpha == 0xff;
    }

    bool linearRows(std::uint32_t first, std::uint32_t last) {
        const std::size_t lanes = columns.size() * 4;
        // The two canvas rows last filtered across, by canvas row.
        std::vector<std::uint16_t> held[2] = {std::vector<std::uint16_t>(lanes + 8),
                                              std::vector<std::uint16_t>(lanes + 8)};
        std::int64_t heldRow[2] = {-1, -1};
        const auto slotOf = [&](std::uint32_t row) {
            return heldRow[0] == row ? 0 : heldRow[1] == row ? 1 : -1;
        };
        const auto fill = [&](int k, std::uint32_t row) {
            if (!across(row, held[k].data())) opaque.store(false, std::memory_order_relaxed);
            heldRow[k] = row;
        };
        for (std::uint32_t r = first; r < last; ++r) {
            if (!opaque.load(std::memory_order_relaxed)) return false;
            const Tap& t = rows[r];
            int a = slotOf(t.first);
            int b = slotOf(t.second);
            if (a < 0) {
                a = b == 0 ? 1 : 0;
                fill(a, t.first);
                b = slotOf(t.second);
            }
            if (b < 0) {
                b = 1 - a;
                fill(b, t.second);
            }
            const std::uint16_t* top = held[a].data();
            const std::uint16_t* bottom = held[b].data();
            std::uint8_t* out = frame.bgra + static_cast<std::size_t>(y0 + r) * frame.stride +
                                static_cast<std::size_t>(x0) * 4;
            if (useAvx2) {
                downAvx2(top, bottom, out, lanes, t.weight);
                continue;
            }
            const __m128i w = _mm_set1_epi16(static_cast<short>(t.weight));
            std::size_t i = 0;
            for (; i + 16 <= lanes; i += 16) {
                const __m128i a = lerpLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i)), w);
                const __m128i b = lerpLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i + 8)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i + 8)), w);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
            }
            for (; i < lanes; ++i) {
                const int a = top[i];
                const int b = bottom[i];
                out[i] = static_cast<std::uint8_t>(a + ((static_cast<int>(t.weight) * (b - a) + 128) >> 8));
            }
        }
        return opaque.load(std::memory_order_relaxed);
    }

    bool nearestRows(std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t r = first; r < last; ++r) {
            const std::uint8_t* line = source.rgba + std::size_t{rows[r].first} * source.stride;
            std::uint8_t* out = frame.bgra + static_cast<std::size_t>(y0 + r) * frame.stride +
                                static_cast<std::size_t>(x0) * 4;
            std::uint32_t alpha = 0xff;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const std::uint8_t* p = line + std::size_t{columns[c].first} * 4;
                alpha &= p[3];
                out[c * 4 + 0] = p[2];
                out[c * 4 + 1] = p[1];
                out[c * 4 + 2] = p[0];
                out[c * 4 + 3] = p[3];
            }
            if (alpha != 0xff) {
                opaque.store(false, std::memory_order_relaxed);
                return false;
            }
        }
        return true;
    }
};

// Four columns a step: each gathers its two texels, weighs them and swaps red and blue.
__attribute__((target("avx2"))) bool acrossAvx2(const Drawing& d, std::uint32_t row, std::uint16_t* out) {
    const std::uint8_t* line = d.source.rgba + std::size_t{row} * d.source.stride;
    const std::size_t n = d.columns.size();
    const Tap* taps = d.columns.data();
    const auto texel = [line](std::uint32_t index) {
        std::uint32_t v;
        std::memcpy(&v, line + std::size_t{index} * 4, 4);
        return v;
    };
    const __m256i swap = _mm256_setr_epi8(4, 5, 2, 3, 0, 1, 6, 7, 12, 13, 10, 11, 8, 9, 14, 15, 4, 5, 2, 3, 0, 1, 6,
                                          7, 12, 13, 10, 11, 8, 9, 14, 15);
    std::uint32_t alpha = 0xffffffffu;
    __m256i nearAlpha = _mm256_set1_epi32(-1);
    std::size_t c = 0;
    for (; c + 4 <= n; c += 4) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d.columnWeights.data() + c * 4));
        if (const std::uint32_t base = d.groupBase[c / 4]; base != Drawing::kScattered) {
            // One load of eight neighbouring texels and one shuffle instead of eight gathered reads.
            const __m256i near = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + std::size_t{base} * 4));
            const __m256i places = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d.groupPlaces.data() + c * 2));
            const __m256i picked = _mm256_permutevar8x32_epi32(near, places);
            nearAlpha = _mm256_and_si256(nearAlpha, picked);
            const __m256i a = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(picked));
            const __m256i b = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(picked, 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * 4),
                                _mm256_shuffle_epi8(lerpLanes256(a, b, w), swap));
            continue;
        }
        const std::uint32_t a0 = texel(taps[c].first), a1 = texel(taps[c + 1].first);
        const std::uint32_t a2 = texel(taps[c + 2].first), a3 = texel(taps[c + 3].first);
        const std::uint32_t b0 = texel(taps[c].second), b1 = texel(taps[c + 1].second);
        const std::uint32_t b2 = texel(taps[c + 2].second), b3 = texel(taps[c + 3].second);
        alpha &= a0 & a1 & a2 & a3 & b0 & b1 & b2 & b3;
        const __m256i a = _mm256_cvtepu8_epi16(_mm_setr_epi32(static_cast<int>(a0), static_cast<int>(a1),
                                                              static_cast<int>(a2), static_cast<int>(a3)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_setr_epi32(static_cast<int>(b0), static_cast<int>(b1),
                                                              static_cast<int>(b2), static_cast<int>(b3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * 4),
                            _mm256_shuffle_epi8(lerpLanes256(a, b, w), swap));
    }
    // Every alpha byte (the fourth of each texel) of the shuffled texels is 255.
    const auto opaqueBytes = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(nearAlpha, _mm256_set1_epi32(-1))));
    return acrossColumns(line, taps, c, n, out) && (alpha >> 24) == 0xff && (opaqueBytes & 0x88888888u) == 0x88888888u;
}

// One frame row from the two canvas rows filtered across it: 32 lanes a step.
__attribute__((target("avx2"))) void downAvx2(const std::uint16_t* top, const std::uint16_t* bottom, std::uint8_t* out,
                                              std::size_t lanes, std::uint32_t weight) {
    const __m256i w = _mm256_set1_epi16(static_cast<short>(weight));
    std::size_t i = 0;
    for (; i + 32 <= lanes; i += 32) {
        const __m256i a = lerpLanes256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i)), w);
        const __m256i b = lerpLanes256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i + 16)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i + 16)), w);
        // The pack works within 128-bit halves: put the four quarters back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    for (; i < lanes; ++i) {
        const int a = top[i];
        const int b = bottom[i];
        out[i] = static_cast<std::uint8_t>(a + ((static_cast<int>(weight) * (b - a) + 128) >> 8));
    }
}

// Whether each tap reads texel `start + k` alone (a weight of 0): a canvas drawn one to one.
bool identityTaps(const std::vector<Tap>& taps, std::int64_t start) {
    for (std::size_t k = 0; k < taps.size(); ++k) {
        if (taps[k].weight != 0 || std::int64_t{taps[k].first} != start + static_cast<std::int64_t>(k)) {
            return false;
        }
    }
    return true;
}

// Frame rows [first, last) of a one-to-one drawing: each canvas row's texels with red and blue
// swapped, eight a step; whether every texel copied is opaque.
__attribute__((target("avx2"))) bool copyRowsAvx2(const Drawing& d, std::uint32_t first, std::uint32_t last) {
    const std::size_t n = d.columns.size();
    const std::uint32_t column = d.columns.empty() ? 0 : d.columns.front().first;
    const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6,
                                          5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    __m256i alphas = _mm256_set1_epi32(-1);
    std::uint32_t alpha = 0xffffffffu;
    for (std::uint32_t r = first; r < last; ++r) {
        const std::uint8_t* in =
            d.source.rgba + std::size_t{d.rows[r].first} * d.source.stride + std::size_t{column} * 4;
        std::uint8_t* out = d.frame.bgra + static_cast<std::size_t>(d.y0 + r) * d.frame.stride +
                            static_cast<std::size_t>(d.x0) * 4;
        std::size_t c = 0;
        for (; c + 8 <= n; c += 8) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + c * 4));
            alphas = _mm256_and_si256(alphas, v);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * 4), _mm256_shuffle_epi8(v, swap));
        }
        for (; c < n; ++c) {
            const std::uint8_t* p = in + c * 4;
            alpha &= p[3];
            out[c * 4 + 0] = p[2];
            out[c * 4 + 1] = p[1];
            out[c * 4 + 2] = p[0];
            out[c * 4 + 3] = p[3];
        }
    }
    const auto opaqueBytes =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(alphas, _mm256_set1_epi32(-1))));
    return (alpha & 0xff) == 0xff && (opaqueBytes & 0x88888888u) == 0x88888888u;
}

// Whether texels [x0, x1) × [y0, y1) of the canvas are opaque.
bool opaqueTexels(const CanvasBlitSource& source, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                  std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* line = source.rgba + std::size_t{y} * source.stride;
        for (std::uint32_t x = x0; x < x1; ++x) {
            if (line[std::size_t{x} * 4 + 3] != 0xff) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

void setCanvasScaleWideKernelsForTesting(bool on) { useAvx2 = on && processorHasAvx2(); }

bool blitScaledCanvas(const CanvasBlitFrame& frame, const CanvasBlitSource& source,
                      const CanvasBlitPlacement& placement, CanvasBlitRect area, CanvasScaleFilter filter,
                      bool parallel) {
    if (!frame.bgra || !source.rgba || source.width == 0 || source.height == 0 || placement.width == 0 ||
        placement.height == 0 || source.stride < std::size_t{source.width} * 4 ||
        frame.stride < std::size_t{frame.width} * 4) {
        return false;
    }
    area.x0 = std::max({area.x0, placement.x, std::int64_t{0}});
    area.y0 = std::max({area.y0, placement.y, std::int64_t{0}});
    area.x1 = std::min({area.x1, placement.x + std::int64_t{placement.width}, std::int64_t{frame.width}});
    area.y1 = std::min({area.y1, placement.y + std::int64_t{placement.height}, std::int64_t{frame.height}});
    if (area.x1 <= area.x0 || area.y1 <= area.y0) {
        return true;
    }
    Drawing d{frame, source, filter, area.x0, area.x1, area.y0, {}, {}, {}, {}, {}, true};
    d.columns = taps(area.x0, area.x1, placement.x, placement.width, source.width, filter);
    d.rows = taps(area.y0, area.y1, placement.y, placement.height, source.height, filter);
    if (filter == CanvasScaleFilter::Linear && useAvx2) {
        d.columnWeights.resize(d.columns.size() * 4);
        for (std::size_t c = 0; c < d.columns.size(); ++c) {
            std::fill_n(d.columnWeights.begin() + static_cast<std::ptrdiff_t>(c * 4), 4,
                        static_cast<std::uint16_t>(d.columns[c].weight));
        }
        const std::size_t groups = d.columns.size() / 4;
        d.groupBase.assign(groups, Drawing::kScattered);
        d.groupPlaces.resize(groups * 8);
        for (std::size_t g = 0; g < groups; ++g) {
            const Tap* t = d.columns.data() + g * 4;
            std::uint32_t low = t[0].first, high = t[0].second;
            for (int k = 0; k < 4; ++k) {
                low = std::min({low, t[k].first, t[k].second});
                high = std::max({high, t[k].first, t[k].second});
            }
            if (high - low >= 8 || std::uint64_t{low} + 8 > source.width) continue;
            d.groupBase[g] = low;
            for (int k = 0; k < 4; ++k) {
                d.groupPlaces[g * 8 + static_cast<std::size_t>(k)] = t[k].first - low;
                d.groupPlaces[g * 8 + 4 + static_cast<std::size_t>(k)] = t[k].second - low;
            }
        }
    }
    const auto rowCount = static_cast<std::uint32_t>(area.y1 - area.y0);
    const auto columnCount = static_cast<std::uint32_t>(area.x1 - area.x0);
    // OPTIMIZATION: a canvas shown one to one (a game's canvas the size of its window) reads each
    // texel alone, so its rows are the canvas's with red and blue swapped: the filtered road's bytes,
    // copied eight texels a step, where it spent about a frame's worth of memory copies four times
    // over. Its answer reads what the filtered road reads: linear taps also the next column and row.
    const bool oneToOne = useAvx2 && identityTaps(d.columns, area.x0 - placement.x) &&
                          identityTaps(d.rows, area.y0 - placement.y);
    const auto run = [&](std::uint32_t a, std::uint32_t b) {
        if (oneToOne) {
            if (!copyRowsAvx2(d, a, b)) {
                d.opaque.store(false, std::memory_order_relaxed);
            }
            return d.opaque.load(std::memory_order_relaxed);
        }
        return filter == CanvasScaleFilter::Linear ? d.linearRows(a, b) : d.nearestRows(a, b);
    };
    if (oneToOne && filter == CanvasScaleFilter::Linear) {
        // The second taps past the drawn rectangle, clamped inside the canvas.
        const auto sx0 = static_cast<std::uint32_t>(area.x0 - placement.x);
        const auto sy0 = static_cast<std::uint32_t>(area.y0 - placement.y);
        const std::uint32_t sx1 = sx0 + columnCount, sy1 = sy0 + rowCount;
        if ((sx1 < source.width &&
             !opaqueTexels(source, sx1, sx1 + 1, sy0, std::min(sy1 + 1, source.height))) ||
            (sy1 < source.height && !opaqueTexels(source, sx0, sx1, sy1, sy1 + 1))) {
            return false;
        }
    }
    bool done = false;
    if (parallel) {
        done = dom_core::detail::runPathRasterRows(0, rowCount, columnCount, run);
    } else {
        done = run(0, rowCount);
    }
    return done && d.opaque.load(std::memory_order_relaxed);
}

} // namespace tovarin::dom_compositor::detail
