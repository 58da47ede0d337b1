// The band-limited waves: square, sawtooth and triangle read from their tables give the additive
// sum of their partials (every partial below the Nyquist frequency, at most 128, the top tenth of
// the band tapered by a raised cosine), across the band and at several rates.

#include "Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace audio::web {
namespace {

// The additive sum, partial by partial, with each sine got by rotation.
double additiveSum(std::uint32_t type, double phase, double absHz, double sampleRate) {
    const double nyquist = sampleRate * 0.5;
    if (absHz == 0.0 || absHz >= nyquist) {
        return 0.0;
    }
    const int harmonics = static_cast<int>(std::min(std::ceil(sampleRate / (2.0 * absHz)) - 1.0, 128.0));
    const double theta = 2.0 * M_PI * phase;
    const double s1 = std::sin(theta), c1 = std::cos(theta);
    double sk = s1, ck = c1, sum = 0.0;
    for (int k = 1; k <= harmonics; ++k) {
        const double rk = absHz * k / nyquist;
        const double w = rk <= 0.9 ? 1.0 : (1.0 + std::cos(M_PI * (rk - 0.9) / 0.1)) * 0.5;
        if (type == 1 && (k & 1)) {
            sum += 1.2732395447351628 * sk * w / k;
        } else if (type == 2) {
            sum += ((k & 1) ? 1.0 : -1.0) * 0.6366197723675814 * sk * w / k;
        } else if (type == 3 && (k & 1)) {
            sum += ((k % 4 == 1) ? 1.0 : -1.0) * 0.8105694691387022 * sk * w / (double(k) * k);
        }
        const double sn = sk * c1 + ck * s1;
        ck = ck * c1 - sk * s1;
        sk = sn;
    }
    return sum;
}

const struct WaveCase {
    double rate;
    double hz;
} kCases[] = {
    // Below 1/256 of the rate every one of the 128 partials is at full weight; around it the
    // taper takes the most partials; then ever fewer partials up to the Nyquist frequency.
    {48000, 20},    {48000, 150},   {48000, 169},   {48000, 171},  {48000, 187.5}, {48000, 200.3},
    {48000, 440},   {48000, 1000},  {48000, 2399},  {48000, 4321}, {48000, 8000},  {48000, 12001},
    {48000, 21700}, {48000, 23999}, {48000, 24000}, {44100, 172.3}, {44100, 440},  {44100, 15000},
    {22050, 86.1},  {96000, 345},   {48000, 0},
};

TEST(BandLimitedWave, TheTablesGiveTheAdditiveSum) {
    double worst = 0;
    for (const auto& c : kCases) {
        for (std::uint32_t type = 1; type <= 3; ++type) {
            const detail::WavePlan plan = detail::planWave(type, c.hz, c.rate);
            for (int p = 0; p < 1999; ++p) {
                const double phase = p / 1999.0;
                const double want = additiveSum(type, phase, c.hz, c.rate);
                const double got = detail::waveSample(plan, phase);
                const double error = std::fabs(got - want);
                worst = std::max(worst, error);
                ASSERT_LE(error, 1e-4) << "type " << type << " at " << c.hz << " Hz, " << c.rate << " Hz, phase " << phase;
            }
        }
    }
    std::printf("tables: %.3g from the additive sum at worst\n", worst);
}

TEST(BandLimitedWave, BlocksGiveTheAdditiveSumAtEveryLength) {
    // Runs of every length from 1 to 13 frames over a period, so that each frame is read both
    // in groups and one by one.
    std::vector<double> phases(1999);
    for (std::size_t p = 0; p < phases.size(); ++p) {
        phases[p] = static_cast<double>(p) / phases.size();
    }
    std::vector<double> out(phases.size());
    for (const auto& c : kCases) {
        for (std::uint32_t type = 1; type <= 3; ++type) {
            const detail::WavePlan plan = detail::planWave(type, c.hz, c.rate);
            for (std::size_t at = 0, length = 1; at < phases.size(); at += length, length = length % 13 + 1) {
                const auto n = static_cast<unsigned>(std::min(length, phases.size() - at));
                detail::waveBlock(plan, phases.data() + at, out.data() + at, n);
            }
            for (std::size_t p = 0; p < phases.size(); ++p) {
                ASSERT_LE(std::fabs(out[p] - additiveSum(type, phases[p], c.hz, c.rate)), 1e-4)
                    << "type " << type << " at " << c.hz << " Hz, " << c.rate << " Hz, phase " << phases[p];
            }
        }
    }
}

} // namespace
} // namespace audio::web
