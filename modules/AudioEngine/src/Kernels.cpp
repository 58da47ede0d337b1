// Filter coefficients and the panner's spatial gains (render side, pure functions).

#include "Engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <immintrin.h>

namespace audio::web::detail {

// Computes what the audio render needs per node: biquad coefficients, stereo gains and azimuth for
// a panner, and band-limited oscillator samples. The panner turns positions into an azimuth and a
// distance and cone gain, then into two channel gains. For oscillators, planWave picks a
// precomputed sum of partials plus a few faded ones near Nyquist, memoisedWavePlan keeps such
// plans in the render state, and waveSample or waveBlock reads them at given phases. The tables
// are function-local statics built on first use, so the prepare functions should run before
// rendering for that cost not to fall on the first block.
std::array<double, 5> biquadCoefficients(BiquadType type, double frequency, double q, double gain, double sampleRate) {
    const double nyquist = 0.5 * sampleRate;
    // NaN is passed through on purpose: it matches none of the edge cases below and ends up in the
    // coefficients.
    const double f = std::isnan(frequency) ? frequency : std::clamp(frequency, 0.0, nyquist);
    // Square root of the linear gain, so a * a is the full gain: 20 dB gives a = 3.162 and a * a =
    // 10.
    const double a = std::pow(10.0, std::clamp(gain, -300.0, 300.0) / 40.0);
    std::array<double, 5> pass{1.0, 0.0, 0.0, 0.0, 0.0};
    const std::array<double, 5> zero{};
    auto scaled = [](double b0) { return std::array<double, 5>{b0, 0.0, 0.0, 0.0, 0.0}; };
    // At the ends of the band the filter collapses to a constant factor, returned directly as b0
    // alone. At 0 Hz the whole spectrum lies above the corner, so a lowpass is silent and a
    // highshelf boosts everything.
    if (f == 0.0) {
        switch (type) {
        case BiquadType::lowpass:
        case BiquadType::bandpass: return zero;
        case BiquadType::highshelf: return scaled(a * a);
        default: return pass;
        }
    }
    if (f == nyquist) {
        switch (type) {
        case BiquadType::highpass:
        case BiquadType::bandpass: return zero;
        case BiquadType::lowshelf: return scaled(a * a);
        default: return pass;
        }
    }
    // These are the limits of the formulas below as alphaQ grows without bound; peaking, for
    // instance, tends to a * a. Lowpass and highpass go on, since they read q in decibels, where
    // zero and negative values are valid, and the shelves ignore q.
    if (q <= 0.0) {
        switch (type) {
        case BiquadType::bandpass: return pass;
        case BiquadType::peaking: return scaled(a * a);
        case BiquadType::notch: return zero;
        case BiquadType::allpass: return scaled(-1.0);
        default: break;
        }
    }
    const double w = 6.283185307179586 * f / sampleRate;
    const double c = std::cos(w);
    const double s = std::sin(w);
    // The floor is the smallest normal double. It matters for the types that get here with q <= 0:
    // the division stays finite even though they don't use the result.
    const double alphaQ = s / (2.0 * std::max(q, 2.2250738585072014e-308));
    // Resonance in decibels for lowpass and highpass: q = 0 gives s / 2, q = 20 gives s / 20. The
    // clamp keeps the power finite and above zero.
    const double alphaDb = s / (2.0 * std::pow(10.0, std::clamp(q, -770.63678, 770.63678) / 20.0));
    // The shelves' 2 * sqrt(a) * alpha term with the slope fixed at 1, where alpha is s / sqrt(2).
    const double beta = 2.0 * std::sqrt(a) * s / 1.4142135623730951;
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (type) {
    case BiquadType::lowpass:
        b0 = (1 - c) / 2; b1 = 1 - c; b2 = (1 - c) / 2; a0 = 1 + alphaDb; a1 = -2 * c; a2 = 1 - alphaDb;
        break;
    case BiquadType::highpass:
        b0 = (1 + c) / 2; b1 = -(1 + c); b2 = (1 + c) / 2; a0 = 1 + alphaDb; a1 = -2 * c; a2 = 1 - alphaDb;
        break;
    case BiquadType::bandpass:
        b0 = alphaQ; b1 = 0; b2 = -alphaQ; a0 = 1 + alphaQ; a1 = -2 * c; a2 = 1 - alphaQ;
        break;
    case BiquadType::lowshelf:
        b0 = a * ((a + 1) - (a - 1) * c + beta);
        b1 = 2 * a * ((a - 1) - (a + 1) * c);
        b2 = a * ((a + 1) - (a - 1) * c - beta);
        a0 = (a + 1) + (a - 1) * c + beta;
        a1 = -2 * ((a - 1) + (a + 1) * c);
        a2 = (a + 1) + (a - 1) * c - beta;
        break;
    case BiquadType::highshelf:
        b0 = a * ((a + 1) + (a - 1) * c + beta);
        b1 = -2 * a * ((a - 1) + (a + 1) * c);
        b2 = a * ((a + 1) + (a - 1) * c - beta);
        a0 = (a + 1) - (a - 1) * c + beta;
        a1 = 2 * ((a - 1) - (a + 1) * c);
        a2 = (a + 1) - (a - 1) * c - beta;
        break;
    case BiquadType::peaking:
        b0 = 1 + alphaQ * a; b1 = -2 * c; b2 = 1 - alphaQ * a; a0 = 1 + alphaQ / a; a1 = -2 * c; a2 = 1 - alphaQ / a;
        break;
    case BiquadType::notch:
        b0 = 1; b1 = -2 * c; b2 = 1; a0 = 1 + alphaQ; a1 = -2 * c; a2 = 1 - alphaQ;
        break;
    case BiquadType::allpass:
        b0 = 1 - alphaQ; b1 = -2 * c; b2 = 1 + alphaQ; a0 = 1 + alphaQ; a1 = -2 * c; a2 = 1 - alphaQ;
        break;
    default:
        return zero;
    }
    // Dividing by a0 makes the leading feedback coefficient 1, so it is dropped. The order is b0,
    // b1, b2, a1, a2.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Unit vector, or nullopt when there is no direction: a zero vector, or one with an infinite or
// NaN component. Callers use the empty result to skip an angle rather than compute with NaN.
std::optional<std::array<double, 3>> normalized(const std::array<double, 3>& v) {
    const double s = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    if (s == 0.0) {
        return std::nullopt;
    }
    // Scaling by the largest component first keeps the squares from overflowing or vanishing. For
    // (3e200, 4e200, 0) the scaled values are 0.75 and 1, their root is 1.25 and the length 5e200,
    // while 3e200 squared would be infinite.
    const double x = v[0] / s, y = v[1] / s, z = v[2] / s;
    const double length = s * std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length) || length == 0.0) {
        return std::nullopt;
    }
    const double k = 1.0 / length;
    return std::array<double, 3>{v[0] * k, v[1] * k, v[2] * k};
}

namespace {

std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
std::array<double, 3> sub(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
// Scaled like normalized, but zero gives 0. An infinite component gives NaN, because it is divided
// by itself.
double length(const std::array<double, 3>& v) {
    const double s = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    if (s == 0.0) {
        return 0.0;
    }
    const double x = v[0] / s, y = v[1] / s, z = v[2] / s;
    return s * std::sqrt(x * x + y * y + z * z);
}

} // namespace

// Equal-power panning: the squares of the two gains add up to the squared placement gain at every
// azimuth. Azimuth -90 puts all of it in the first channel, 90 in the second, and 0 gives each
// 0.7071 of it.
std::pair<double, double> spatialGains(const PannerAttributes& a, const SpatialPose& p, const ListenerPose& l) {
    const SpatialPlacement s = spatialPlacement(a, p, l);
    // A NaN or infinite gain becomes silence here instead of spreading into the samples.
    if (!std::isfinite(s.gain)) {
        return {0.0, 0.0};
    }
    const double theta = (s.azimuth + 90.0) / 180.0 * 1.5707963267948966;
    return {std::cos(theta) * s.gain, std::sin(theta) * s.gain};
}

SpatialPlacement spatialPlacement(const PannerAttributes& a, const SpatialPose& p, const ListenerPose& l) {
    constexpr double kPi = 3.141592653589793;
    // 1. Azimuth in the listener's frame, folded to the front half-plane.
    const auto d = sub(p.position, l.position);
    // Stays 0, straight ahead, whenever a direction is undefined: source at the listener, zero
    // forward vector, up parallel to forward, or source exactly above or below.
    double azimuth = 0.0;
    const auto n = normalized(d);
    const auto f = normalized(l.forward);
    if (n && f) {
        const auto r = normalized(cross(*f, l.up));
        if (r) {
            // Already of unit length, since r and f are unit vectors at right angles. It replaces
            // the listener's up, which need not be perpendicular to forward.
            const auto u = cross(*r, *f);
            const double nu = dot(*n, u);
            // Removing the part along u projects the source direction onto the listener's
            // horizontal plane, so elevation doesn't affect the azimuth.
            const auto q = normalized({(*n)[0] - u[0] * nu, (*n)[1] - u[1] * nu, (*n)[2] - u[2] * nu});
            if (q) {
                // Angle from the listener's right, 0 to 180 degrees. The clamp is needed because
                // rounding can push the dot product just past 1, where acos returns NaN.
                double az = std::acos(std::clamp(dot(*q, *r), -1.0, 1.0)) * 180.0 / kPi;
                if (dot(*q, *f) < 0) {
                    az = 360.0 - az;
                }
                // Turns the angle so that 0 is ahead and 90 is right, then mirrors rear sources to
                // the front. A source behind and to the right at 45 degrees from r becomes 315,
                // then 135, and folds to 45.
                az = az <= 270.0 ? 90.0 - az : 450.0 - az;
                az = std::clamp(az, -180.0, 180.0);
                if (az < -90.0) {
                    az = -180.0 - az;
                } else if (az > 90.0) {
                    az = 180.0 - az;
                }
                azimuth = az;
            }
        }
    }
    // 2, 3. Distance gain.
    const double dist = length(d);
    double g = 1.0;
    const double ref = a.refDistance;
    switch (a.distanceModel) {
    // Inverse model: with ref 1, rolloff 1 and distance 4 the gain is 1 / (1 + 3) = 0.25.
    // Distances below ref count as ref, and a ref of 0 gives silence, avoiding 0 / 0.
    case 1: g = ref != 0.0 ? ref / (ref + a.rolloffFactor * (std::max(dist, ref) - ref)) : 0.0; break;
    case 2: g = ref != 0.0 ? std::pow(std::max(dist, ref) / ref, -a.rolloffFactor) : 0.0; break;
    case 0: {
        // Linear model. Sorting the two distances lets maxDistance be smaller than refDistance.
        // With 1 and 11, k = 1 and distance 6 the gain is 1 - 5 / 10 = 0.5; equal limits would
        // divide by zero, so they give 1 - k.
        const double lo = std::min(ref, a.maxDistance);
        const double hi = std::max(ref, a.maxDistance);
        const double k = std::clamp(a.rolloffFactor, 0.0, 1.0);
        g = lo != hi ? 1.0 - k * (std::min(std::max(dist, lo), hi) - lo) / (hi - lo) : 1.0 - k;
        break;
    }
    default: break;
    }
    // 4. Sound cone.
    const auto o = normalized(p.orientation);
    if (!(a.coneInnerAngle == 360.0 && a.coneOuterAngle == 360.0) && o) {
        const auto t = normalized(sub(l.position, p.position));
        // Angle between the source's axis and the direction to the listener. When both share a
        // position there is no such direction, and 90 degrees is used.
        const double angle = t ? std::acos(std::clamp(dot(*t, *o), -1.0, 1.0)) * 180.0 / kPi : 90.0;
        // The attributes hold full cone widths while angle is measured from the axis, hence the
        // halves.
        const double inner = std::fabs(a.coneInnerAngle) / 2.0;
        const double outer = std::fabs(a.coneOuterAngle) / 2.0;
        if (angle <= inner) {
        } else if (angle >= outer) {
            g *= a.coneOuterGain;
        } else {
            // Reached only with inner < angle < outer, so the divisor is positive. Widths 60 and
            // 120 with angle 45 give x = 0.5, halfway between full gain and coneOuterGain.
            const double x = (angle - inner) / (outer - inner);
            g *= x * a.coneOuterGain + (1.0 - x);
        }
    }
    return {azimuth, g};
}

namespace {

constexpr int kWavePoints = 4096;   // table points per period
constexpr int kWaveStride = kWavePoints + 3; // one guard point before, two after
constexpr int kMaxPartials = 128;

// The signed amplitude of partial k of each waveform.
double partialAmplitude(std::uint32_t type, int k) {
    // Fourier series of square (1), sawtooth (2) and triangle (3). The square has odd partials
    // falling as 1 / k; the sawtooth has all of them with alternating sign; the triangle has odd
    // ones falling as 1 / k², starting 0.8106, -0.0901, 0.0324.
    if (type == 1) {
        return (k & 1) ? 1.2732395447351628 / k : 0.0;
    }
    if (type == 2) {
        return ((k & 1) ? 1.0 : -1.0) * 0.6366197723675814 / k;
    }
    if (type == 3) {
        return (k & 1) ? ((k % 4 == 1) ? 1.0 : -1.0) * 0.8105694691387022 / (double(k) * k) : 0.0;
    }
    return 0.0;
}

// sin(2π j / kWavePoints), with the same guard points as the wave tables.
const std::vector<float>& sineTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(kWaveStride);
        for (int j = -1; j <= kWavePoints + 1; ++j) {
            t[j + 1] = static_cast<float>(std::sin(2.0 * 3.141592653589793 * j / kWavePoints));
        }
        return t;
    }();
    return table;
}

// For each waveform and each count m of full-weight partials (0 to 128), one period of the sum of
// partials 1 to m, summed exactly (each sin(2πkj/N) is the sine of an integer point).
const std::vector<float>& waveTables() {
    static const std::vector<float> tables = [] {
        std::vector<double> sine(kWavePoints);
        for (int j = 0; j < kWavePoints; ++j) {
            sine[j] = std::sin(2.0 * 3.141592653589793 * j / kWavePoints);
        }
        // 3 waveforms × 129 counts × 4099 points, about 6.3 MB of floats.
        std::vector<float> out(static_cast<std::size_t>(3) * (kMaxPartials + 1) * kWaveStride, 0.0f);
        std::vector<double> sum(kWavePoints);
        for (std::uint32_t type = 1; type <= 3; ++type) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int m = 0; m <= kMaxPartials; ++m) {
                if (m > 0) {
                    const double a = partialAmplitude(type, m);
                    if (a != 0.0) {
                        for (int j = 0; j < kWavePoints; ++j) {
                            // sum carries over from m - 1, so each table costs one added partial.
                            // It stays in double, and rounding to float happens only on the copy
                            // below.
                            sum[j] += a * sine[(static_cast<std::int64_t>(m) * j) % kWavePoints];
                        }
                    }
                }
                // Tables are ordered by waveform, then count; planWave repeats this index formula
                // and must change with it. Counts whose partial is zero still get a table, so the
                // count can index directly.
                float* t = out.data() + ((type - 1) * (kMaxPartials + 1) + m) * kWaveStride;
                for (int j = -1; j <= kWavePoints + 1; ++j) {
                    // The modulo fills the guards from the other end of the period: point -1
                    // copies 4095, 4096 copies 0 and 4097 copies 1.
                    t[j + 1] = static_cast<float>(sum[(j + kWavePoints) % kWavePoints]);
                }
            }
        }
        return out;
    }();
    return tables;
}

// Four-point Lagrange interpolation of table `t` (with its guards) at `x` points.
inline double cubicAt(const float* t, double x) {
    // For i from 0 to 4095 the reads cover points i - 1 to i + 2, which is what the guard points
    // are for. Truncation acts as floor only because x is not negative.
    const auto i = static_cast<int>(x);
    const double f = x - i;
    const float* p = t + i; // p[0] is point i - 1
    // The weights add up to 1. At f = 0 only c1 is nonzero, so table points are reproduced
    // exactly; at f = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
    const double c0 = -f * (f - 1.0) * (f - 2.0) / 6.0;
    const double c1 = (f + 1.0) * (f - 1.0) * (f - 2.0) * 0.5;
    const double c2 = -(f + 1.0) * f * (f - 2.0) * 0.5;
    const double c3 = (f + 1.0) * f * (f - 1.0) / 6.0;
    return c0 * p[0] + c1 * p[1] + c2 * p[2] + c3 * p[3];
}

} // namespace

void prepareWaveTables() {
    (void)waveTables();
    (void)sineTable();
}

void prepareOscillatorTables() {
    (void)oscillatorScales();
    prepareWaveTables();
}

WavePlan planWave(std::uint32_t type, double absHz, double sampleRate) {
    WavePlan plan;
    const double nyquist = sampleRate * 0.5;
    // The negated comparison also turns away NaN. The plan then goes back without a table being
    // chosen.
    if (type < 1 || type > 3 || absHz == 0.0 || !(absHz < nyquist)) {
        return plan;
    }
    // Highest partial strictly below Nyquist: 1000 Hz at 48000 gives 24 - 1 = 23, as partial 24
    // would sit on it. The cap is applied in double, before the cast, so very low frequencies
    // can't overflow the int.
    const int harmonics = static_cast<int>(std::min(std::ceil(sampleRate / (2.0 * absHz)) - 1.0, 128.0));
    if (harmonics <= 0) {
        return plan;
    }
    // The partials at full weight come first: r_k = |f| k / nyquist grows with k.
    int full = 0;
    while (full < harmonics && absHz * (full + 1) / nyquist <= 0.9) {
        ++full;
    }
    plan.table = waveTables().data() + ((type - 1) * (kMaxPartials + 1) + full) * kWaveStride;
    // Partials above 0.9 of Nyquist fade out on a raised cosine, so they don't click in or out as
    // the frequency moves. At 1000 Hz and 48000, 21 partials are full, and 22 and 23 get factors
    // 0.933 and 0.371; a square keeps only 23. The bound on k also limits the entries written.
    for (int k = full + 1; k <= harmonics && k <= full + WavePlan::kMaxTapered; ++k) {
        const double rk = absHz * k / nyquist;
        const double w = partialAmplitude(type, k) * (1.0 + std::cos(3.141592653589793 * (rk - 0.9) / 0.1)) * 0.5;
        // OPTIMIZATION: a partial of weight zero (the even ones of square and triangle) adds
        // nothing, so it is left out of the plan.
        if (w != 0.0) {
            plan.taperedPartial[plan.tapered] = k;
            plan.taperedWeight[plan.tapered++] = w;
        }
    }
    return plan;
}

// The returned reference points into the render state and is overwritten when a later call lands
// on the same slot with another key. The sample rate is not part of the key, so entries hold only
// while it stays the same.
const WavePlan& memoisedWavePlan(RenderState& render, std::uint32_t type, double absHz) {
    // OPTIMIZATION: an oscillator keeps its frequency from block to block, and its plan costs a
    // cosine per tapered partial.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(absHz) * 0x9E3779B97F4A7C15ULL + type;
    // The multiplication spreads the frequency's bits into the top seven, which choose the slot.
    // Collisions are harmless, since type and frequency are both compared before reuse.
    WavePlanMemo& memo = render.wavePlans[(bits >> 57) % kWavePlanMemos];
    if (memo.type != type || memo.absHz != absHz) {
        memo.plan = planWave(type, absHz, render.sampleRate);
        memo.type = type;
        memo.absHz = absHz;
    }
    return memo.plan;
}

double waveSample(const WavePlan& plan, double phase) {
    if (plan.table == nullptr) {
        return 0.0;
    }
    const double x = phase * kWavePoints;
    double sample = cubicAt(plan.table, x);
    if (plan.tapered > 0) {
        // Skips the leading guard, so sine[j] is point j and sine[j + 1] may reach point 4096.
        const float* sine = sineTable().data() + 1;
        for (int i = 0; i < plan.tapered; ++i) {
            const double w = plan.taperedWeight[i];
            // sin(2π k phase), the partial's phase reduced to one period, read linearly. The
            // phase is never negative, so truncation is its floor.
            const double y = phase * plan.taperedPartial[i];
            const double at = (y - static_cast<double>(static_cast<std::int64_t>(y))) * kWavePoints;
            const auto j = static_cast<int>(at);
            const double f = at - j;
            sample += w * (sine[j] + (sine[j + 1] - sine[j]) * f);
        }
    }
    return sample;
}

void waveBlock(const WavePlan& plan, const double* phase, double* out, unsigned n) {
    if (plan.table == nullptr) {
        std::fill_n(out, n, 0.0);
        return;
    }
    const float* sine = sineTable().data() + 1;
    // OPTIMIZATION: four frames at a time, the table sample and then each tapered partial added
    // in waveSample's order with its operations, so that every frame's sum is the same to the
    // bit. Phases lie in [0, 1] and partials go to 128, so the truncations fit 32 bits.
    const __m256d points = _mm256_set1_pd(kWavePoints);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d six = _mm256_set1_pd(6.0);
    const __m256d half = _mm256_set1_pd(0.5);
    // Flipping the sign bit is the same as the unary minus in cubicAt, zeros included.
    const __m256d negative = _mm256_set1_pd(-0.0);
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d ph = _mm256_loadu_pd(phase + i);
        const __m256d x = _mm256_mul_pd(ph, points);
        const __m128i at = _mm256_cvttpd_epi32(x);
        const __m256d f = _mm256_sub_pd(x, _mm256_cvtepi32_pd(at));
        const __m256d fm1 = _mm256_sub_pd(f, one);
        const __m256d fm2 = _mm256_sub_pd(f, two);
        const __m256d fp1 = _mm256_add_pd(f, one);
        const __m256d c0 = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_xor_pd(f, negative), fm1), fm2), six);
        const __m256d c1 = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(fp1, fm1), fm2), half);
        const __m256d c2 = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_xor_pd(fp1, negative), f), fm2), half);
        const __m256d c3 = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(fp1, f), fm1), six);
        // Each frame's four points are adjacent: four loads, turned into one row per point.
        alignas(16) std::int32_t start[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(start), at);
        // No offset by one: the leading guard makes start the index of point i - 1, as in cubicAt.
        // After the transpose r0 holds that first point for all four frames.
        __m128 r0 = _mm_loadu_ps(plan.table + start[0]);
        __m128 r1 = _mm_loadu_ps(plan.table + start[1]);
        __m128 r2 = _mm_loadu_ps(plan.table + start[2]);
        __m128 r3 = _mm_loadu_ps(plan.table + start[3]);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const __m256d p0 = _mm256_cvtps_pd(r0);
        const __m256d p1 = _mm256_cvtps_pd(r1);
        const __m256d p2 = _mm256_cvtps_pd(r2);
        const __m256d p3 = _mm256_cvtps_pd(r3);
        // Separate multiplies and adds, in cubicAt's order. Reordering or fusing them would change
        // the rounding and break the match with waveSample.
        __m256d sum = _mm256_mul_pd(c0, p0);
        sum = _mm256_add_pd(sum, _mm256_mul_pd(c1, p1));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(c2, p2));
        sum = _mm256_add_pd(sum, _mm256_mul_pd(c3, p3));
        for (int t = 0; t < plan.tapered; ++t) {
            const __m256d y = _mm256_mul_pd(ph, _mm256_set1_pd(plan.taperedPartial[t]));
            const __m256d position = _mm256_mul_pd(_mm256_sub_pd(y, _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(y))), points);
            const __m128i j = _mm256_cvttpd_epi32(position);
            const __m256d g = _mm256_sub_pd(position, _mm256_cvtepi32_pd(j));
            // The two neighbouring points of each frame in one 8-byte gather, then split.
            const __m256 pairs = _mm256_permutevar8x32_ps(
                _mm256_castsi256_ps(_mm256_i32gather_epi64(reinterpret_cast<const long long*>(sine), j, 4)),
                _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
            // The low half holds sine[j] for the four frames, the high half sine[j + 1]. They are
            // subtracted as floats before widening, as the scalar code does.
            const __m128 s0 = _mm256_castps256_ps128(pairs);
            const __m128 s1 = _mm256_extractf128_ps(pairs, 1);
            const __m256d value =
                _mm256_add_pd(_mm256_cvtps_pd(s0), _mm256_mul_pd(_mm256_cvtps_pd(_mm_sub_ps(s1, s0)), g));
            sum = _mm256_add_pd(sum, _mm256_mul_pd(_mm256_set1_pd(plan.taperedWeight[t]), value));
        }
        _mm256_storeu_pd(out + i, sum);
    }
    // The last n % 4 frames go through the scalar path: for n = 10, frames 8 and 9.
    for (; i < n; ++i) {
        out[i] = waveSample(plan, phase[i]);
    }
}

const std::array<double, 4>& oscillatorScales() {
    // The peak of each waveform's Fourier series with the partials of a 4096-point table (2047
    // harmonics) over one period, found by rotation so that it costs no transcendental per term.
    static const std::array<double, 4> scales = [] {
        constexpr int kPoints = 4096;
        constexpr int kPartials = kPoints / 2 - 1;
        std::array<double, 4> out{1.0, 1.0, 1.0, 1.0};
        for (int type = 1; type < 4; ++type) {
            double peak = 0.0;
            // Half a period is enough: a sum of sines is odd, so the other half has the same
            // magnitudes.
            for (int x = 0; x < kPoints / 2; ++x) {
                const double theta = 2.0 * 3.141592653589793 * x / kPoints;
                const double s1 = std::sin(theta), c1 = std::cos(theta);
                double sk = s1, ck = c1, sum = 0.0;
                for (int k = 1; k <= kPartials; ++k) {
                    if (type == 1 && (k & 1)) {
                        sum += 1.2732395447351628 * sk / k;
                    } else if (type == 2) {
                        sum += ((k & 1) ? 1.0 : -1.0) * 0.6366197723675814 * sk / k;
                    } else if (type == 3 && (k & 1)) {
                        sum += ((k % 4 == 1) ? 1.0 : -1.0) * 0.8105694691387022 * sk / (double(k) * k);
                    }
                    // Angle addition steps from sin and cos of kθ to (k + 1)θ. The new sine waits
                    // in sn because the cosine update still needs the old one.
                    const double sn = sk * c1 + ck * s1;
                    ck = ck * c1 - sk * s1;
                    sk = sn;
                }
                peak = std::max(peak, std::fabs(sum));
            }
            // Multiplying by this brings the peak to 1. The square's series overshoots to about
            // 1.18, so its scale is about 0.85; entry 0 stays 1.
            out[type] = peak > 0.0 ? 1.0 / peak : 1.0;
        }
        return out;
    }();
    return scales;
}

} // namespace audio::web::detail
