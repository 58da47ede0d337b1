// Gradients: the exact sampler, the per-thread colour tables with their span painters, and the
// gradient path fill with its black radial painter and cleared-raster replay.

#include "RasterInternal.h"

#include <numbers>

#include <cfloat>
#include <memory>

namespace tovarin::dom_core::detail {
namespace {

constexpr std::size_t LutSize = 1025;

bool finite(double v) {
    return std::fabs(v) <= DBL_MAX;
}

struct TableEntry {
    std::vector<PathGradientStop> stops;
    double opacity = 0.0;
    std::uint64_t stamp = 0;
    std::array<GradientLutEntry, LutSize> entries{};
};

struct LutCache {
    std::array<TableEntry, 8> slots;
    std::uint64_t clock = 0;
};

LutCache& lutCache() {
    return threadOwn<LutCache>();
}

bool sameStops(const std::vector<PathGradientStop>& a, const std::vector<PathGradientStop>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i].offset == b[i].offset) || !(a[i].color == b[i].color))
            return false;
    return true;
}

void fillTable(const GradientSampler& sampler, GradientLutEntry* out) {
    for (std::size_t i = 0; i < LutSize; ++i) {
        const std::array<double, 4> c = sampler.stopColor(double(i) * 0.0009765625);
        GradientLutEntry& e = out[i];
        const double alpha = c[3];
        for (int k = 0; k < 3; ++k) {
            e.straight[k] = static_cast<std::uint8_t>(std::clamp<long long>(std::llround(c[k]), 0, 255));
            e.premultiplied[k] =
                static_cast<std::uint8_t>(std::clamp(std::trunc(c[k] * alpha + 0.5), 0.0, 255.0));
        }
        e.straight[3] = static_cast<std::uint8_t>(std::clamp<long long>(std::llround(255.0 * alpha), 0, 255));
        e.premultiplied[3] = e.straight[3];
        if (alpha > 0.0) {
            e.alpha16 =
                std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::trunc(alpha * 65536.0 + 0.5)));
            for (auto& lane : e.inverseAlpha)
                lane = static_cast<std::uint16_t>(65536 - e.alpha16);
        } else {
            e.alpha16 = 0;
            for (auto& lane : e.inverseAlpha)
                lane = 65535;
        }
    }
}

void setStraight(std::byte* pixel, const std::uint8_t* rgba) {
    std::memcpy(pixel, rgba, 4);
}

// Exact integer source-over with a 0..65536 source alpha U onto a destination with alpha in 1..254
// (or any alpha: the formula holds for every destination).
void integerSourceOver(std::byte* pixel, const std::uint8_t* straight, std::uint64_t U) {
    const std::uint64_t dA = std::uint8_t(pixel[3]);
    const std::uint64_t V = (65536 - U) * dA;
    const std::uint64_t W = 255 * U + V;
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t s = straight[i], d = std::uint8_t(pixel[i]);
        pixel[i] = static_cast<std::byte>((255 * U * s + V * d + W / 2) / W);
    }
    pixel[3] = static_cast<std::byte>((W + 32768) >> 16);
}

bool samplerSourceOver(const GradientSampler& sampler, std::byte* pixel, double X, double Y) {
    std::array<double, 4> c = sampler.sample({X, Y});
    c[3] = std::clamp(c[3], 0.0, 1.0);
    if (c[3] == 0.0)
        return false;
    return blendPaint(pixel, c, 1.0, PathCompositeOp::SourceOver);
}

} // namespace

// ---- sampler ----

GradientSampler::GradientSampler(const PathGradient& g)
    : kind(g.kind), spread(g.spread), x0(g.x0), y0(g.y0), r0(g.r0), x1(g.x1), y1(g.y1), r1(g.r1),
      transform(g.transform), stops(g.stops), opacity(g.opacity), angle(g.angle) {
    if (!finite(x0) || !finite(y0) || !finite(x1) || !finite(y1) || !finite(r0) || !finite(r1) ||
        !(r0 >= 0.0) || !(r1 >= 0.0) || !finite(opacity) || !(opacity >= 0.0 && opacity <= 1.0) || !finite(angle))
        throw std::invalid_argument("Gradient geometry and opacity must be finite and valid");
    for (const PathGradientStop& s : stops)
        if (!finite(s.offset) || !(s.offset >= 0.0 && s.offset <= 1.0))
            throw std::invalid_argument("Gradient offsets must be in [0, 1]");
    std::stable_sort(stops.begin(), stops.end(), [](const PathGradientStop& a, const PathGradientStop& b) {
        return a.offset < b.offset;
    });
    dx = x1 - x0;
    dy = y1 - y0;
    dr = r1 - r0;
    length = std::hypot(dx, dy);
    concentric = kind == PathGradientKind::Radial && dx == 0.0 && dy == 0.0;
    if (concentric && dr != 0.0) {
        cm = std::max(r0, std::fabs(dr));
        ck = dr / cm;
        crho = r0 / cm;
        cE = -(ck * ck);
        cF = -2.0 * (ck * crho + 0.0);
    }
    valid = !stops.empty() && opacity > 0.0;
    if (valid) {
        if (kind == PathGradientKind::Linear)
            valid = length > 0.0;
        else if (dx == 0.0 && dy == 0.0 && dr == 0.0)
            valid = spread == PathGradientSpread::Pad;
    }
    const PathTransform& t = transform;
    const double det = t.a * t.d - t.c * t.b;
    if (!finite(det)) {
        valid = false;
    } else if (det != 0.0) {
        inv = {t.d / det,
               -t.b / det,
               -t.c / det,
               t.a / det,
               (t.c * t.f - t.d * t.e) / det,
               (t.b * t.e - t.a * t.f) / det};
    } else if (kind == PathGradientKind::Linear) {
        const PathPoint s = t.apply({x0, y0}), e = t.apply({x1, y1});
        x0 = s.x;
        y0 = s.y;
        dx = e.x - s.x;
        dy = e.y - s.y;
        length = std::hypot(dx, dy);
        valid = valid && length > 0.0 && finite(length);
    } else {
        valid = false;
    }
}

std::optional<double> GradientSampler::parameter(double u, double v) const {
    if (kind == PathGradientKind::Conic) {
        // The turn from the start angle, clockwise in raster space, on [0, 1).
        const double turn = (std::atan2(v, u) - angle) / (2.0 * std::numbers::pi);
        return turn - std::floor(turn);
    }
    if (kind == PathGradientKind::Linear)
        return ((dx / length) * u + (dy / length) * v) / length;
    if (dx == 0.0 && dy == 0.0 && dr == 0.0)
        return std::hypot(u, v) < r0 ? 0.0 : 1.0;
    if (concentric) {
        const double l = std::max(std::fabs(u), std::fabs(v));
        double s, k, rho, E, F;
        if (cm > l) {
            s = cm;
            k = ck;
            rho = crho;
            E = cE;
            F = cF;
        } else {
            s = l;
            k = dr / s;
            E = -(k * k);
            rho = r0 / s;
            F = -2.0 * (rho * k + 0.0);
        }
        const double q2 = (u / s) * (u / s) + (v / s) * (v / s);
        if (!(E == 0.0 || q2 <= 1e-12 * rho * rho)) {
            const double C = q2 - rho * rho;
            const double disc = F * F - 4.0 * E * C;
            if (disc < 0.0)
                return std::nullopt;
            const double q = -0.5 * (F + std::copysign(std::sqrt(disc), F));
            if (q != 0.0) {
                const double t = C / q;
                if (finite(t) && k * t + rho > 0.0)
                    return t;
                return std::nullopt;
            }
        }
    }
    const double s = std::max({std::fabs(u), std::fabs(v), std::fabs(dx), std::fabs(dy), std::fabs(dr), r0});
    const double sdx = dx / s, sdy = dy / s, sdr = dr / s, su = u / s, sv = v / s, sr0 = r0 / s;
    const double A = sdx * sdx + sdy * sdy - sdr * sdr;
    const double B = -2.0 * (sdx * su + sdy * sv + sdr * sr0);
    const double C = su * su + sv * sv - sr0 * sr0;
    auto usable = [&](double t) { return finite(t) && sdr * t + sr0 > 0.0; };
    if (A == 0.0) {
        if (B == 0.0)
            return std::nullopt;
        const double t = -C / B;
        return usable(t) ? std::optional<double>(t) : std::nullopt;
    }
    const double disc = B * B - 4.0 * A * C;
    if (disc < 0.0)
        return std::nullopt;
    const double q = -0.5 * (B + std::copysign(std::sqrt(disc), B));
    if (q == 0.0) {
        const double t = -B / (2.0 * A);
        return usable(t) ? std::optional<double>(t) : std::nullopt;
    }
    const double t1 = q / A, t2 = C / q;
    const bool u1 = finite(t1) && usable(t1), u2 = usable(t2);
    if (u1 && u2)
        return std::max(t1, t2);
    if (u1)
        return t1;
    if (u2)
        return t2;
    return std::nullopt;
}

std::array<double, 4> GradientSampler::stopColor(double t) const {
    auto it = std::upper_bound(stops.begin(), stops.end(), t,
                               [](double value, const PathGradientStop& s) { return value < s.offset; });
    auto straight = [&](const PathGradientStop& s) {
        return std::array<double, 4>{double(s.color.r), double(s.color.g), double(s.color.b),
                                     s.color.a / 255.0 * opacity};
    };
    if (it == stops.begin())
        return straight(stops.front());
    if (it == stops.end())
        return straight(stops.back());
    const PathGradientStop& a = *(it - 1);
    const PathGradientStop& b = *it;
    const double w = (t - a.offset) / (b.offset - a.offset);
    const std::array<double, 4> ca = straight(a), cb = straight(b);
    return {ca[0] + (cb[0] - ca[0]) * w, ca[1] + (cb[1] - ca[1]) * w, ca[2] + (cb[2] - ca[2]) * w,
            ca[3] + w * (cb[3] - ca[3])};
}

std::array<double, 4> GradientSampler::sample(PathPoint point) const {
    if (!valid)
        return {0, 0, 0, 0};
    double u, v;
    mapPoint(point.x, point.y, u, v);
    if (!finite(u) || !finite(v))
        return {0, 0, 0, 0};
    const std::optional<double> p = parameter(u, v);
    if (!p)
        return {0, 0, 0, 0};
    double t = *p;
    if (spread == PathGradientSpread::Repeat) {
        t = std::fabs(t) >= 4503599627370496.0 ? t - t : t - std::floor(t);
    } else if (spread == PathGradientSpread::Reflect) {
        double m = std::fmod(t, 2.0);
        if (m < 0.0)
            m += 2.0;
        if (m > 1.0)
            m = 2.0 - m;
        t = m;
    }
    return stopColor(t);
}

// ---- lookup table ----

GradientLut::GradientLut(const GradientSampler& s) : sampler(s) {
    if (!s.valid || s.spread != PathGradientSpread::Pad)
        return;
    const PathTransform& i = s.inv;
    const bool invFinite =
        finite(i.a) && finite(i.b) && finite(i.c) && finite(i.d) && finite(i.e) && finite(i.f);
    if (s.kind == PathGradientKind::Linear) {
        usable = finite(s.dx) && finite(s.dy) && finite(s.dr) && finite(s.length) && invFinite;
    } else {
        if (!s.concentric || s.dr == 0.0 || !(s.r0 / std::fabs(s.dr) <= 2.0))
            return;
        inverseRadiusStep = 1.0 / std::fabs(s.dr);
        usable = finite(s.dx) && finite(s.dy) && finite(s.dr) && finite(s.length) && invFinite &&
                 finite(inverseRadiusStep);
    }
    if (!usable)
        return;
    LutCache& cache = lutCache();
    for (TableEntry& slot : cache.slots) {
        if (slot.stamp != 0 && slot.opacity == s.opacity && sameStops(slot.stops, s.stops)) {
            slot.stamp = ++cache.clock;
            entries = slot.entries.data();
            return;
        }
    }
    if (s.stops.size() > 256) {
        privateTable.resize(LutSize);
        fillTable(s, privateTable.data());
        entries = privateTable.data();
        return;
    }
    TableEntry* victim = &cache.slots[0];
    for (TableEntry& slot : cache.slots)
        if (slot.stamp < victim->stamp)
            victim = &slot;
    victim->stops = s.stops;
    victim->opacity = s.opacity;
    victim->stamp = ++cache.clock;
    fillTable(s, victim->entries.data());
    entries = victim->entries.data();
}

std::optional<double> GradientLut::parameterAt(double X, double Y, bool& centre) const {
    double u, v;
    sampler.mapPoint(X, Y, u, v);
    centre = false;
    double t;
    if (sampler.kind == PathGradientKind::Linear) {
        t = ((sampler.dx / sampler.length) * u + (sampler.dy / sampler.length) * v) / sampler.length;
    } else {
        if (u == 0.0 && v == 0.0) {
            centre = true;
            return std::nullopt;
        }
        t = (std::hypot(u, v) - sampler.r0) / sampler.dr;
    }
    if (!finite(t))
        return std::nullopt;
    return t;
}

namespace {

// Source-over of a table entry onto an opaque pixel: each channel becomes
// min(255, premultiplied + ((((d × 256) × inverse) >> 16) + 128) >> 8), alpha 255.
// OPTIMIZATION: red and blue share one multiply in two 32-bit lanes (the inverse-alpha lanes are
// equal); (d × 256 × inv) >> 16 is (d × inv) >> 8, and no lane carries into the next.
[[gnu::always_inline]] inline std::uint32_t overOpaque(std::uint32_t before, const GradientLutEntry& e) {
    const std::uint64_t inv = e.inverseAlpha[0];
    const std::uint64_t rb = std::uint64_t(before & 0xff) | (std::uint64_t((before >> 16) & 0xff) << 32);
    std::uint64_t t = ((rb * inv) >> 8) & 0x0000ffff0000ffffull;
    t = ((t + 0x0000008000000080ull) >> 8) & 0x000001ff000001ffull;
    const std::uint32_t r = std::min<std::uint32_t>(255, e.premultiplied[0] + std::uint32_t(t));
    const std::uint32_t b = std::min<std::uint32_t>(255, e.premultiplied[2] + std::uint32_t(t >> 32));
    const std::uint32_t gd = (before >> 8) & 0xff;
    const std::uint32_t g =
        std::min<std::uint32_t>(255, e.premultiplied[1] + ((((gd * std::uint32_t(inv)) >> 8) + 128) >> 8));
    return 0xff000000u | r | (g << 8) | (b << 16);
}

// The pixel is read once and written once as a 32-bit value (byte stores followed by a word load
// would stall on store forwarding in the span loops).
[[gnu::always_inline]] inline bool compositeEntry(std::byte* pixel, const GradientLutEntry& e) {
    if (e.alpha16 == 0)
        return false;
    const std::uint32_t before = loadPixel(pixel);
    const std::uint32_t dA = before >> 24;
    std::uint32_t after;
    if (e.alpha16 == 65536 || dA == 0) {
        std::memcpy(&after, e.straight, 4);
    } else if (dA == 255) {
        after = overOpaque(before, e);
    } else {
        const std::uint64_t U = e.alpha16;
        const std::uint64_t V = (65536 - U) * dA;
        const std::uint64_t W = 255 * U + V;
        after = std::uint32_t((W + 32768) >> 16) << 24;
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t s = e.straight[i], d = (before >> (8 * i)) & 0xff;
            after |= std::uint32_t((255 * U * s + V * d + W / 2) / W) << (8 * i);
        }
    }
    if (after == before)
        return false;
    std::memcpy(pixel, &after, 4);
    return true;
}

} // namespace

bool compositeLutEntry(std::byte* pixel, const GradientLutEntry& e) {
    return compositeEntry(pixel, e);
}

template <bool Radial, int DestinationAlpha>
bool GradientLut::paintSpanWithDestination(std::byte* first, std::uint32_t x0, std::uint32_t x1,
                                           std::uint32_t y) const {
    bool changed = false;
    const GradientSampler& s = sampler;
    const double Y = double(y) + 0.5;
    if constexpr (!Radial) {
        const float dt =
            static_cast<float>(((s.dx / s.length) * s.inv.a + (s.dy / s.length) * s.inv.b) / s.length);
        for (std::uint32_t cx = x0; cx < x1; cx += 256) {
            const std::uint32_t end = std::min(x1, cx + 256);
            double u, v;
            s.mapPoint(double(cx) + 0.5, Y, u, v);
            float t = static_cast<float>(((s.dx / s.length) * u + (s.dy / s.length) * v) / s.length);
            std::byte* p = first + std::size_t(cx - x0) * 4;
            if (!finite(double(t) + double(dt))) {
                for (std::uint32_t x = cx; x < end; ++x, p += 4)
                    changed |= samplerSourceOver(s, p, double(x) + 0.5, Y);
                continue;
            }
            for (std::uint32_t x = cx; x < end; ++x, p += 4) {
                changed |= compositeEntry(p, entries[indexFor(t)]);
                t += dt;
            }
        }
    } else {
        // Distances in units of |dr|: t = (distance − ρ) σ.
        const double adr = std::fabs(s.dr);
        const double Sx = s.inv.a / adr, Sy = s.inv.b / adr;
        const double e = Sx * Sx + Sy * Sy;
        const float rho = static_cast<float>(s.r0 / adr);
        const float sigma = s.dr > 0.0 ? 1.0f : -1.0f;
        const float ef = static_cast<float>(e);
        auto lane = [&](float D) {
            const float t = (std::sqrt(std::max(D, 0.0f)) - rho) * sigma * 1024.0f + 0.5f;
            return t > 0.0f ? static_cast<std::size_t>(std::min(t, 1024.0f)) : std::size_t(0);
        };
        auto paintLane = [&](std::byte* p, const GradientLutEntry& entry) {
            if constexpr (DestinationAlpha == 0) {
                if (entry.alpha16 == 0)
                    return;
                std::uint32_t v32;
                std::memcpy(&v32, entry.straight, 4);
                if (loadPixel(p) != v32) {
                    std::memcpy(p, &v32, 4);
                    changed = true;
                }
            } else if constexpr (DestinationAlpha == 255) {
                const std::uint32_t before = loadPixel(p);
                const std::uint32_t after = overOpaque(before, entry);
                if (after != before) {
                    std::memcpy(p, &after, 4);
                    changed = true;
                }
            } else {
                if (entry.alpha16 == 0)
                    return;
                const std::uint32_t before = loadPixel(p);
                const float U = float(entry.alpha16);
                const float W = (65536.0f - U) * float(before >> 24) + 255.0f * U;
                const float w = 255.0f * U / std::max(W, 1.0f);
                std::uint32_t after = (std::uint32_t(W + 32768.0f) >> 16) << 24;
                for (int i = 0; i < 3; ++i) {
                    const float d = float((before >> (8 * i)) & 0xff);
                    after |= std::uint32_t(std::trunc((float(entry.straight[i]) - d) * w + d + 0.5f))
                             << (8 * i);
                }
                if (after != before) {
                    std::memcpy(p, &after, 4);
                    changed = true;
                }
            }
        };
        for (std::uint32_t cx = x0; cx < x1; cx += 256) {
            const std::uint32_t end = std::min(x1, cx + 256);
            const std::uint32_t n = end - cx;
            double u, v;
            s.mapPoint(double(cx) + 0.5, Y, u, v);
            const double p0 = u / adr, q0 = v / adr;
            const double g = p0 * Sx + q0 * Sy;
            const double o = 2.0 * g + e;
            const double D = p0 * p0 + q0 * q0;
            std::byte* p = first + std::size_t(cx - x0) * 4;
            const double guard = (std::fabs(o) + 256.0 * 2.0 * e) * 256.0 + D;
            if (!(guard <= double(FLT_MAX))) {
                for (std::uint32_t x = cx; x < end; ++x, p += 4)
                    changed |= samplerSourceOver(s, p, double(x) + 0.5, Y);
                continue;
            }
            std::int64_t centreIndex = -1;
            if (e > 0.0) {
                const double k = std::clamp(std::round(-g / e), 0.0, double(n - 1));
                double cu, cv;
                s.mapPoint(double(cx) + k + 0.5, Y, cu, cv);
                if (cu == 0.0 && cv == 0.0)
                    centreIndex = std::int64_t(k);
            }
            std::uint32_t i = 0;
            if (x1 - cx > 3) {
                // Four lanes of squared distances, advanced by second differences.
                const float of = static_cast<float>(o);
                float d4[4] = {float(D), float(D + o), float(D + 2.0 * o + 2.0 * e),
                               float(D + 3.0 * o + 6.0 * e)};
                float step[4] = {4.0f * of + 12.0f * ef, 4.0f * of + 20.0f * ef, 4.0f * of + 28.0f * ef,
                                 4.0f * of + 36.0f * ef};
                const float grow = 32.0f * ef;
                for (; i + 4 <= n; i += 4) {
                    for (int l = 0; l < 4; ++l) {
                        if (std::int64_t(i) + l != centreIndex) {
                            const GradientLutEntry& entry = entries[lane(d4[l])];
                            if (centreIndex >= std::int64_t(i) && centreIndex < std::int64_t(i) + 4)
                                changed |= compositeEntry(p + std::size_t(i + l) * 4, entry);
                            else
                                paintLane(p + std::size_t(i + l) * 4, entry);
                        }
                        d4[l] += step[l];
                        step[l] += grow;
                    }
                }
            }
            if (i < n) {
                double ru, rv;
                s.mapPoint(double(cx + i) + 0.5, Y, ru, rv);
                const double pr = ru / adr, qr = rv / adr;
                double Dr = pr * pr + qr * qr;
                double orr = 2.0 * (pr * Sx + qr * Sy) + e;
                for (; i < n; ++i) {
                    if (std::int64_t(i) != centreIndex) {
                        const float dd = static_cast<float>(std::max(Dr, 0.0));
                        changed |= compositeEntry(p + std::size_t(i) * 4,
                                                  entries[indexFor((std::sqrt(dd) - rho) * sigma)]);
                    }
                    Dr += orr;
                    orr += 2.0 * e;
                }
            }
        }
    }
    return changed;
}

template bool GradientLut::paintSpanWithDestination<false, 0>(std::byte*, std::uint32_t, std::uint32_t,
                                                              std::uint32_t) const;
template bool GradientLut::paintSpanWithDestination<false, 255>(std::byte*, std::uint32_t, std::uint32_t,
                                                                std::uint32_t) const;
template bool GradientLut::paintSpanWithDestination<false, -1>(std::byte*, std::uint32_t, std::uint32_t,
                                                               std::uint32_t) const;
template bool GradientLut::paintSpanWithDestination<true, 0>(std::byte*, std::uint32_t, std::uint32_t,
                                                             std::uint32_t) const;
template bool GradientLut::paintSpanWithDestination<true, 255>(std::byte*, std::uint32_t, std::uint32_t,
                                                               std::uint32_t) const;
template bool GradientLut::paintSpanWithDestination<true, -1>(std::byte*, std::uint32_t, std::uint32_t,
                                                              std::uint32_t) const;

std::array<double, 4> gradientColorAtPoint(const GradientSampler& sampler, const GradientLut& lut, double X,
                                           double Y) {
    if (!sampler.valid)
        return {0, 0, 0, 0};
    if (lut.usable) {
        bool centre = false;
        const std::optional<double> t = lut.parameterAt(X, Y, centre);
        if (centre)
            return {0, 0, 0, 0};
        if (t) {
            const GradientLutEntry& e = lut.entries[GradientLut::indexFor(*t)];
            return {double(e.straight[0]), double(e.straight[1]), double(e.straight[2]), e.alpha16 / 65536.0};
        }
    }
    return sampler.sample({X, Y});
}

std::array<double, 4> gradientColorAt(const GradientSampler& sampler, const GradientLut& lut,
                                      std::uint32_t px, std::uint32_t py) {
    return gradientColorAtPoint(sampler, lut, double(px) + 0.5, double(py) + 0.5);
}

// ---- gradient path fill ----

namespace {

struct ClearedGradientCache {
    PathGradient key;
    std::uint32_t width = 0, height = 0;
    std::vector<std::byte> bytes;
    bool changed = false;
};

ClearedGradientCache& clearedGradientCache() {
    thread_local ClearedGradientCache cache;
    return cache;
}

bool sameGradient(const PathGradient& a, const PathGradient& b) {
    const PathTransform &ta = a.transform, &tb = b.transform;
    return a.kind == b.kind && a.spread == b.spread && a.x0 == b.x0 && a.y0 == b.y0 && a.r0 == b.r0 &&
           a.x1 == b.x1 && a.y1 == b.y1 && a.r1 == b.r1 && ta.a == tb.a && ta.b == tb.b && ta.c == tb.c &&
           ta.d == tb.d && ta.e == tb.e && ta.f == tb.f && a.opacity == b.opacity && a.angle == b.angle &&
           sameStops(a.stops, b.stops);
}

bool allZero(const std::vector<std::byte>& bytes) {
    static const std::array<std::uint8_t, 65536> zero{};
    std::size_t i = 0;
    for (; i + zero.size() <= bytes.size(); i += zero.size())
        if (std::memcmp(bytes.data() + i, zero.data(), zero.size()) != 0)
            return false;
    return std::memcmp(bytes.data() + i, zero.data(), bytes.size() - i) == 0;
}

bool isWholeRasterRectangle(const EdgeSet& edges, const DecodedImage& raster) {
    if (edges.edges.size() != 2)
        return false;
    const Edge &a = edges.edges[0], &b = edges.edges[1];
    return a.x0 == a.x1 && b.x0 == b.x1 && a.direction + b.direction == 0 &&
           std::min(a.y0, a.y1) == std::min(b.y0, b.y1) && std::max(a.y0, a.y1) == std::max(b.y0, b.y1) &&
           edges.minX == 0.0 && edges.maxX == double(raster.width) && edges.minY == 0.0 &&
           edges.maxY == double(raster.height);
}

bool isIntegerRectangle(PathContours polylines) {
    if (polylines.size() != 1)
        return false;
    const std::span<const PathPoint> p = polylines[0];
    if (!(p.size() == 4 || (p.size() == 5 && p[4] == p[0])))
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (std::floor(p[i].x) != p[i].x || std::floor(p[i].y) != p[i].y)
            return false;
    bool firstVertical = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const PathPoint a = p[i], b = p[(i + 1) % 4];
        const bool vertical = a.x == b.x && a.y != b.y;
        const bool horizontal = a.y == b.y && a.x != b.x;
        if (!vertical && !horizontal)
            return false;
        if (i == 0)
            firstVertical = vertical;
        else if (vertical != (((i % 2) == 0) == firstVertical))
            return false;
    }
    return true;
}

// Radial gradients whose stops are all black: alpha is piecewise linear in t, and t along a row is
// approximated by a cubic with a proven error bound, then carried in fixed point by forward
// differences. A fast result is accepted only where the bound proves it rounds to the exact bytes;
// every other pixel is computed exactly (sampled and composited as black).
class BlackRadialRowPainter {
public:
    explicit BlackRadialRowPainter(const GradientSampler& sampler) : sampler_(sampler) {
        dx_ = sampler.dx;
        dy_ = sampler.dy;
        dr_ = sampler.dr;
        A_ = dr_ * dr_ - dx_ * dx_ - dy_ * dy_;
        invA_ = 1.0 / A_;
        for (int i = 0; i < 1024; ++i)
            buckets_[i] = segmentAt(i / 1024.0, (i + 1) / 1024.0);
    }

    bool paintRows(DecodedImage& raster, const RowBounds& b) const {
        const PathTransform& iv = sampler_.inv;
        const double ec = ((std::fabs(iv.c) + std::fabs(iv.d)) * (b.maxY + 0.5) +
                           (std::fabs(iv.a) + std::fabs(iv.b)) * (b.maxX + 0.5) + std::fabs(iv.e) +
                           std::fabs(iv.f) + std::fabs(sampler_.x0) + std::fabs(sampler_.y0) + 1.0) *
                          std::ldexp(1.0, -47);
        const double et = (std::hypot(dx_, dy_) + dr_) * ec / A_;
        bool changed = false;
        for (std::uint32_t y = b.minY; y < b.maxY; ++y) {
            std::uint32_t x = b.minX;
            while (x < b.maxX) {
                const std::uint32_t n = std::min<std::uint32_t>(64, b.maxX - x);
                x += paintChunk(raster, x, y, n, et, changed);
            }
        }
        return changed;
    }

private:
    struct Segment {
        double slope, intercept, low, high;
    };

    double stopAlpha(const PathGradientStop& s) const { return s.color.a / 255.0 * sampler_.opacity; }

    // The linear piece of alpha(t) holding t; `next` marks a bucket whose piece ends inside it.
    Segment segmentAt(double t, double next) const {
        const auto& stops = sampler_.stops;
        auto it =
            std::upper_bound(stops.begin(), stops.end(), t,
                             [](double value, const PathGradientStop& st) { return value < st.offset; });
        Segment seg;
        if (it == stops.begin())
            seg = {0.0, stopAlpha(stops.front()), -1e100, stops.front().offset};
        else if (it == stops.end())
            seg = {0.0, stopAlpha(stops.back()), stops.back().offset, 1e100};
        else {
            const double o0 = (it - 1)->offset, o1 = it->offset, a0 = stopAlpha(*(it - 1)),
                         a1 = stopAlpha(*it);
            const double slope = (a1 - a0) / (o1 - o0);
            seg = {slope, a0 - slope * o0, o0, o1};
        }
        if (next > seg.high)
            seg.low = 1e100;
        return seg;
    }

    bool exactPixel(DecodedImage& raster, std::uint32_t x, std::uint32_t y) const {
        const double a = std::clamp(sampler_.sample({x + 0.5, y + 0.5})[3], 0.0, 1.0);
        if (a == 0.0)
            return false;
        return blendPaint(pixelAt(raster, x, y), {0.0, 0.0, 0.0, a}, 1.0, PathCompositeOp::SourceOver);
    }

    // Paints up to n pixels from x and returns how many it painted.
    std::uint32_t paintChunk(DecodedImage& raster, std::uint32_t x, std::uint32_t y, std::uint32_t n,
                             double et, bool& changed) const {
        const PathTransform& iv = sampler_.inv;
        double u, v;
        sampler_.mapPoint(x + 0.5, y + 0.5, u, v);
        const double r0 = sampler_.r0;
        const double c = dx_ * u + dy_ * v + dr_ * r0;
        const double K = u * u + v * v - r0 * r0;
        const double M = iv.a * dx_ + iv.b * dy_;
        const double f = c * c + A_ * K;
        const double d = 2.0 * ((u * iv.a + v * iv.b) * A_ + M * c);
        const double Q2 = (iv.a * iv.a + iv.b * iv.b) * A_ + M * M;
        const double nd = double(n);
        auto delta = [&](double k) { return Q2 * k * k + d * k + f; };
        auto exactT = [&](double k) { return (std::sqrt(std::max(delta(k), 0.0)) - c - M * k) * invA_; };
        double dmin = f;
        if (Q2 > 0.0) {
            const double ks = std::max(-d / (2.0 * Q2), 0.0);
            dmin = ks > nd ? delta(nd) : delta(ks);
        }
        const double tau = (std::fabs(A_ * K) + c * c + std::fabs(d * nd) + Q2 * nd * nd + 1.0) * 1e-12;
        const double g = dmin - tau;
        double t0 = 0, b1 = 0, b2 = 0, b3 = 0, E = 1.0;
        const bool approximable = g > tau;
        if (approximable) {
            const double F = nd / 3.0;
            t0 = exactT(0);
            const double V = exactT(F) - t0, X = exactT(2 * F) - t0, W = exactT(nd) - t0;
            b1 = (18 * V - 9 * X + 2 * W) / (6 * F);
            b2 = (4 * X - 5 * V - W) / (2 * F * F);
            b3 = (W - 3 * X + 3 * V) / (6 * F * F * F);
            const double H4 = std::fabs(4 * Q2 * f - d * d) + 16 * Q2 * tau;
            const double S = std::max(std::fabs(2 * Q2 * nd + d), std::fabs(d));
            E = H4 * invA_ * std::pow(nd, 4) * (0.9375 * S * S / g + 0.75 * Q2) /
                    (1024 * g * g * std::sqrt(g)) +
                32 * tau * invA_ / std::sqrt(g) + et + 1e-10;
        }
        auto poly = [&](double k) { return t0 + b1 * k + b2 * k * k + b3 * k * k * k; };
        auto slopeAt = [&](double k) { return b1 + 2 * b2 * k + 3 * b3 * k * k; };
        std::uint32_t m = n;
        Segment seg{};
        for (;;) {
            const double last = double(m - 1);
            const double p0 = poly(0), p1 = poly(last);
            const double cA = p0 + slopeAt(0) * last / 3.0, cB = p1 - slopeAt(last) * last / 3.0;
            const double tmin = std::min({p0, p1, cA, cB}) - E, tmax = std::max({p0, p1, cA, cB}) + E;
            const double tmid = (p0 + p1) / 2.0;
            const int bucket = tmid > 0.0 ? int(std::min(1024.0 * tmid, 1023.0)) : 0;
            seg = buckets_[bucket];
            if (seg.low == 1e100) {
                const auto& stops = sampler_.stops;
                if (tmid >= stops.front().offset && tmid < stops.back().offset) {
                    seg = segmentAt(tmid, -1e100);
                } else {
                    seg.low = 1e100; // never fits
                }
            }
            // A chunk that cannot be approximated never fits, even a constant piece: the exact road also
            // knows the transparent gradient centre.
            if (approximable && seg.low < tmin && tmax < seg.high)
                break;
            if (m == 1) {
                changed |= exactPixel(raster, x, y);
                return 1;
            }
            m /= 2;
        }
        const double L = seg.slope, P = L * poly(0) + seg.intercept;
        std::byte* row = pixelAt(raster, x, y);
        if (L == 0.0 && P == 0.0)
            return m;
        if (L == 0.0 && P == 1.0) {
            const std::uint32_t black = 0xff000000u;
            for (std::uint32_t i = 0; i < m; ++i)
                if (loadPixel(row + i * 4) != black) {
                    std::memcpy(row + i * 4, &black, 4);
                    changed = true;
                }
            return m;
        }
        const double Q = std::fabs(L) * E + 1e-12;
        const double Pend = L * poly(double(m - 1)) + seg.intercept;
        if (!(Q < 0.001 && P >= Q && P <= 1 - Q && Pend >= Q && Pend <= 1 - Q)) {
            for (std::uint32_t i = 0; i < m; ++i)
                changed |= exactPixel(raster, x + i, y);
            return m;
        }
        const double two40 = std::ldexp(1.0, 40);
        std::int64_t T = std::int64_t(std::trunc((1 - P) * two40 + 0.5));
        std::int64_t D1 = -std::llround((b1 + b2 + b3) * L * two40);
        std::int64_t D2 = -std::llround((2 * b2 + 6 * b3) * L * two40);
        const std::int64_t D3 = -std::llround(6 * b3 * L * two40);
        const double md = double(m);
        const double cubeSum = md * md * md + md * md + md + 1;
        // Alpha at both ends of [tmin, tmax] is that of the same linear piece.
        const double last = double(m - 1);
        const double p0 = poly(0), p1 = poly(last);
        const double cA = p0 + slopeAt(0) * last / 3.0, cB = p1 - slopeAt(last) * last / 3.0;
        const double tmin = std::min({p0, p1, cA, cB}) - E, tmax = std::max({p0, p1, cA, cB}) + E;
        const double aLo = std::min(L * tmin, L * tmax) + seg.intercept,
                     aHi = std::max(L * tmin, L * tmax) + seg.intercept;
        std::array<std::int64_t, 64> Ts;
        for (std::uint32_t i = 0; i < m; ++i) {
            Ts[i] = T;
            T += D1;
            D1 += D2;
            D2 += D3;
        }
        auto blendBlack = [&](std::byte* px, std::uint32_t before, std::uint32_t after) {
            if (after != before) {
                std::memcpy(px, &after, 4);
                changed = true;
            }
        };
        std::uint32_t i = 0;
        if (aLo > 0.0001 && aHi < 0.9999 && Q < 0.0001) {
            const std::int64_t m24 =
                std::int64_t(std::trunc(
                    (cubeSum * 0.5 * std::ldexp(1.0, -40) + Q) * std::ldexp(1.0, 24) * 255 + 130)) +
                1;
            const std::int64_t half = std::int64_t(1) << 23;
            for (; i + 4 <= m; i += 4) {
                std::uint32_t alphas[4];
                for (int l = 0; l < 4; ++l)
                    alphas[l] = loadPixel(row + (i + l) * 4) >> 24;
                const bool opaque =
                    alphas[0] == 255 && alphas[1] == 255 && alphas[2] == 255 && alphas[3] == 255;
                const bool clear = alphas[0] == 0 && alphas[1] == 0 && alphas[2] == 0 && alphas[3] == 0;
                for (int l = 0; l < 4; ++l) {
                    std::byte* px = row + (i + l) * 4;
                    const std::uint32_t before = loadPixel(px);
                    const std::uint64_t T24 = std::uint64_t(Ts[i + l] + (std::int64_t(1) << 15)) >> 16;
                    bool ambiguous =
                        !(opaque || clear) || Ts[i + l] < 0 || Ts[i + l] > (std::int64_t(1) << 40);
                    std::uint32_t after = 0;
                    if (!ambiguous && opaque) {
                        after = 0xff000000u;
                        for (int ch = 0; ch < 3 && !ambiguous; ++ch) {
                            const std::uint64_t prod =
                                ((before >> (8 * ch)) & 0xff) * T24 + std::uint64_t(half);
                            const std::int64_t low = std::int64_t((prod - std::uint64_t(half)) & 0xffffff);
                            ambiguous = std::llabs(low - half) < m24;
                            after |= std::uint32_t(prod >> 24) << (8 * ch);
                        }
                    } else if (!ambiguous && clear) {
                        const std::uint64_t prod = 255 * T24 + std::uint64_t(half);
                        const std::int64_t low = std::int64_t((prod - std::uint64_t(half)) & 0xffffff);
                        ambiguous = std::llabs(low - half) < m24;
                        after = (255u - std::uint32_t(prod >> 24)) << 24;
                    }
                    if (ambiguous)
                        changed |= exactPixel(raster, x + i + l, y);
                    else
                        blendBlack(px, before, after);
                }
            }
            for (; i < m; ++i)
                changed |= exactPixel(raster, x + i, y);
            return m;
        }
        const std::uint64_t margin = std::uint64_t(std::trunc(Q * two40 * 255 + cubeSum * 128 + 1));
        const std::uint64_t half = std::uint64_t(1) << 39;
        const std::uint64_t mask40 = (std::uint64_t(1) << 40) - 1;
        auto nearHalf = [&](std::uint64_t product) {
            const std::uint64_t low = product & mask40;
            return low >= half - margin && low <= half + margin;
        };
        for (; i < m; ++i) {
            std::byte* px = row + i * 4;
            const std::uint32_t before = loadPixel(px);
            const std::uint64_t Tu = std::uint64_t(Ts[i]);
            const std::uint32_t dA = before >> 24;
            if (Tu > (std::uint64_t(1) << 40) || (dA != 0 && dA != 255)) {
                changed |= exactPixel(raster, x + i, y);
                continue;
            }
            bool ambiguous = false;
            std::uint32_t after;
            if (dA == 255) {
                after = 0xff000000u;
                for (int ch = 0; ch < 3; ++ch) {
                    const std::uint64_t product = ((before >> (8 * ch)) & 0xff) * Tu;
                    ambiguous = ambiguous || nearHalf(product);
                    after |= std::uint32_t((product + half) >> 40) << (8 * ch);
                }
            } else {
                const std::uint64_t product = 255 * Tu;
                ambiguous = nearHalf(product);
                after = (255u - std::uint32_t((product + half) >> 40)) << 24;
            }
            if (ambiguous)
                changed |= exactPixel(raster, x + i, y);
            else
                blendBlack(px, before, after);
        }
        return m;
    }

    const GradientSampler& sampler_;
    std::array<Segment, 1024> buckets_{};
    double dx_, dy_, dr_, A_, invA_;
};

bool useBlackRadial(PathContours polylines, const RowBounds& bounds,
                    const GradientSampler& s, PathCompositeOp op, bool clipped) {
    if (s.kind != PathGradientKind::Radial || s.stops.size() > 16 || op != PathCompositeOp::SourceOver ||
        clipped)
        return false;
    for (const PathGradientStop& stop : s.stops)
        if (stop.color.r || stop.color.g || stop.color.b)
            return false;
    if (!isIntegerRectangle(polylines) || bounds.maxX > 65536 || bounds.maxY > 65536)
        return false;
    const double A = s.dr * s.dr - s.dx * s.dx - s.dy * s.dy;
    return s.spread == PathGradientSpread::Pad && s.dr >= 1.0 && s.dr <= 100000.0 && s.r0 <= 100000.0 &&
           A >= 0.01 * s.dr * s.dr && std::fabs(s.x0) <= 100000.0 && std::fabs(s.y0) <= 100000.0 &&
           std::fabs(s.inv.a) <= 16.0 && std::fabs(s.inv.b) <= 16.0 && std::fabs(s.inv.c) <= 16.0 &&
           std::fabs(s.inv.d) <= 16.0 && std::fabs(s.inv.e) <= 100000.0 && std::fabs(s.inv.f) <= 100000.0;
}

template <bool Clipped>
bool fillGradientRows(DecodedImage& raster, const EdgeSet& edges, const RowBounds& bounds, PathFillRule rule,
                      const GradientSampler& sampler, const GradientLut& lut, PathCompositeOp op,
                      std::span<const std::uint8_t> clip) {
    ScanScratch& scratch = scanScratch();
    const std::uint32_t columns = bounds.maxX - bounds.minX;
    scratch.coverage.assign(columns, 0.0);
    RowScanner scanner(edges, rule, raster.width, bounds.minX, scratch);
    bool uniform = true;
    for (const PathGradientStop& s : sampler.stops)
        if (!(s.color == sampler.stops.front().color))
            uniform = false;
    const bool useTable = !uniform && lut.usable;
    const bool fastRuns = useTable && op == PathCompositeOp::SourceOver;
    const bool radial = sampler.kind == PathGradientKind::Radial;
    bool changed = false;
    for (std::uint32_t y = bounds.minY; y < bounds.maxY; ++y) {
        throwIfPathRasterAbandoned();
        scanner.accumulate(y, scratch.coverage);
        const std::uint32_t s = scanner.dirtyBegin(), e = scanner.dirtyEnd();
        const std::uint8_t* clipRow = Clipped ? clip.data() + std::size_t(y) * raster.width : nullptr;
        bool clipFull = true;
        if constexpr (Clipped)
            for (std::uint32_t x = s; x < e; ++x)
                if (clipRow[x] != 255) {
                    clipFull = false;
                    break;
                }
        const double* cov = scratch.coverage.data() - bounds.minX;
        for (std::uint32_t x = s; x < e;) {
            const double v = cov[x];
            std::byte* p = pixelAt(raster, x, y);
            if (fastRuns && clipFull && v >= 1.0) {
                const std::uint8_t firstAlpha = std::uint8_t(p[3]);
                const bool split = firstAlpha == 0 || firstAlpha == 255;
                std::uint32_t end = x + 1;
                while (end < e && cov[end] >= 1.0 &&
                       (!split || std::uint8_t(pixelAt(raster, end, y)[3]) == firstAlpha))
                    ++end;
                if (!radial)
                    changed |= lut.paintSpanWithDestination<false, -1>(p, x, end, y);
                else if (firstAlpha == 0)
                    changed |= lut.paintSpanWithDestination<true, 0>(p, x, end, y);
                else if (firstAlpha == 255)
                    changed |= lut.paintSpanWithDestination<true, 255>(p, x, end, y);
                else
                    changed |= lut.paintSpanWithDestination<true, -1>(p, x, end, y);
                x = end;
                continue;
            }
            const double a = std::min(v, 1.0) * (Clipped ? clipRow[x] / 255.0 : 1.0);
            ++x;
            if (a <= MinimumCoverage)
                continue;
            const double X = double(x - 1) + 0.5, Y = double(y) + 0.5;
            if (!useTable) {
                changed |= blendPaint(p, sampler.sample({X, Y}), a, op);
                continue;
            }
            bool centre = false;
            const std::optional<double> t = lut.parameterAt(X, Y, centre);
            if (centre)
                continue;
            if (!t) {
                changed |= blendPaint(p, sampler.sample({X, Y}), a, op);
                continue;
            }
            const GradientLutEntry& entry = lut.entries[GradientLut::indexFor(*t)];
            if (op != PathCompositeOp::SourceOver) {
                changed |= blendPaint(p,
                                      {double(entry.straight[0]), double(entry.straight[1]),
                                       double(entry.straight[2]), entry.alpha16 / 65536.0},
                                      a, op);
                continue;
            }
            const std::uint64_t c16 = static_cast<std::uint64_t>(std::trunc(a * 65536.0 + 0.5));
            if (entry.alpha16 == 0 || c16 == 0)
                continue;
            const std::uint64_t S = (entry.alpha16 * c16 + 32768) >> 16;
            const std::uint32_t before = loadPixel(p);
            if (S == 65536) {
                setStraight(p, entry.straight);
            } else {
                const std::uint64_t U = std::max<std::uint64_t>(S, 1);
                if (std::uint8_t(p[3]) == 0) {
                    std::memcpy(p, entry.straight, 3);
                    p[3] = static_cast<std::byte>((255 * U + 32768) >> 16);
                } else {
                    integerSourceOver(p, entry.straight, U);
                }
            }
            changed |= loadPixel(p) != before;
        }
    }
    return changed;
}

} // namespace

bool fillPathGradient(DecodedImage& raster, PathContours polylines, PathFillRule rule,
                      const PathGradient& gradient, PathCompositeOp op, std::span<const std::uint8_t> clip) {
    requireRasterExtent(raster);
    requireClipExtent(raster, clip);
    const GradientSampler sampler(gradient);
    if (!sampler.valid)
        return false;
    const EdgeSet edges = collectEdges(polylines);
    const RowBounds bounds = rowBounds(edges, raster.width, raster.height);
    if (!bounds.valid || bounds.minY >= bounds.maxY || bounds.minX >= bounds.maxX)
        return false;

    const std::size_t bytes = raster.pixels.size();
    const bool cacheApplies = op == PathCompositeOp::SourceOver && clip.empty() && bytes >= 262'144 &&
                              bytes <= 8'388'608 && isWholeRasterRectangle(edges, raster) &&
                              allZero(raster.pixels);
    ClearedGradientCache& cleared = clearedGradientCache();
    bool changed = false;
    if (cacheApplies && cleared.width == raster.width && cleared.height == raster.height &&
        sameGradient(cleared.key, gradient)) {
        std::memcpy(raster.pixels.data(), cleared.bytes.data(), bytes);
        changed = cleared.changed;
    } else {
        const std::uint32_t columns = bounds.maxX - bounds.minX;
        if (useBlackRadial(polylines, bounds, sampler, op, !clip.empty())) {
            const BlackRadialRowPainter painter(sampler);
            changed =
                runPathRasterRows(bounds.minY, bounds.maxY, columns, [&](std::uint32_t a, std::uint32_t b) {
                    RowBounds band = bounds;
                    band.minY = a;
                    band.maxY = b;
                    return painter.paintRows(raster, band);
                });
        } else {
            const GradientLut lut(sampler);
            changed =
                runPathRasterRows(bounds.minY, bounds.maxY, columns, [&](std::uint32_t a, std::uint32_t b) {
                    RowBounds band = bounds;
                    band.minY = a;
                    band.maxY = b;
                    return clip.empty()
                               ? fillGradientRows<false>(raster, edges, band, rule, sampler, lut, op, clip)
                               : fillGradientRows<true>(raster, edges, band, rule, sampler, lut, op, clip);
                });
        }
        if (cacheApplies) {
            cleared.key = gradient;
            cleared.width = raster.width;
            cleared.height = raster.height;
            cleared.bytes = raster.pixels;
            cleared.changed = changed;
        }
    }
    if (changed)
        ++raster.revision;
    return changed;
}

} // namespace tovarin::dom_core::detail
