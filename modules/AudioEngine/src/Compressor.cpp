// DynamicsCompressorNode: a shared effect whose bus runs a look-ahead peak compressor.

#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace audio::web {

using namespace detail;

namespace {

// Compresses a stereo signal in place by measuring each incoming sample while applying the gain to
// one that entered latency_ frames earlier, so the gain can fall before a peak comes out.
// setParameters solves the static curve; process then runs each frame through a detector gain and
// an attack or release stage before applying makeup. configure must come first, since it sizes the
// delay and sets the rate that the time constants depend on. The AudioWebCore methods create the
// node with its defaults and read back the reduction.
constexpr std::array<double, 4> kReleaseZones{0.09, 0.16, 0.42, 0.98};

// Zero, negative and NaN input give -1000, which keeps the result free of minus infinity.
double toDb(double x) { return x > 0.0 ? 20.0 * std::log10(x) : -1000.0; }
double fromDb(double d) { return std::pow(10.0, d / 20.0); }

// A non-finite value takes the fallback and not the nearest limit: an infinite threshold becomes
// -24, not 0.
double clampOr(double v, double lo, double hi, double fallback) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

} // namespace

namespace detail {

void CompressorKernel::configure(double sampleRate) {
    rate_ = sampleRate;
    // At 48000 Hz this is 288 frames. At least one is kept, as the delay ring needs a slot.
    const long frames = std::lround(sampleRate * 0.006);
    latency_ = frames <= 0 ? 1u : static_cast<std::uint32_t>(frames);
    delayLeft_.assign(latency_, 0.0f);
    delayRight_.assign(latency_, 0.0f);
    // Forces setParameters to recompute even for unchanged values, because the frame counts depend
    // on the new rate.
    hasApplied_ = false;
    setParameters(CompressorParameters{});
    reset();
}

void CompressorKernel::reset() {
    std::fill(delayLeft_.begin(), delayLeft_.end(), 0.0f);
    std::fill(delayRight_.begin(), delayRight_.end(), 0.0f);
    writeIndex_ = 0;
    silentFrames_ = 0;
    detectorGain_ = 1.0;
    compressorGain_ = 1.0;
}

// Follows the input up to the threshold, then flattens towards threshold + 1/k, so a larger k
// bends harder.
double CompressorKernel::kneeCurve(double x, double k) const {
    if (x < linearThreshold_) {
        return x;
    }
    return linearThreshold_ + (1.0 - std::exp(-k * (x - linearThreshold_))) / k;
}

// Measures the slope in dB out per dB in, across a step of 0.1 percent.
double CompressorKernel::slopeAt(double x, double k) const {
    if (x < linearThreshold_) {
        return 1.0;
    }
    const double x2 = x * 1.001;
    return (toDb(kneeCurve(x2, k)) - toDb(kneeCurve(x, k))) / (toDb(x2) - toDb(x));
}

double CompressorKernel::curve(double x) const {
    if (slope_ == 1.0) {
        return x;
    }
    // With the default threshold of -24 and knee of 30 the knee ends at +6 dB, so a full-scale
    // input of 1.0 still lies inside it. Beyond the knee the curve is a straight line in dB.
    if (x < kneeEndLinear_) {
        return kneeCurve(x, kneeShape_);
    }
    return fromDb((toDb(x) - kneeEndDb_) * slope_ + kneeEndCurveDb_);
}

void CompressorKernel::setParameters(const CompressorParameters& p) {
    const CompressorParameters c{clampOr(p.threshold, -100.0, 0.0, -24.0), clampOr(p.knee, 0.0, 40.0, 30.0),
                                 clampOr(p.ratio, 1.0, 20.0, 12.0), clampOr(p.attack, 0.0, 1.0, 0.003),
                                 clampOr(p.release, 0.0, 1.0, 0.25)};
    if (hasApplied_ && c.threshold == applied_.threshold && c.knee == applied_.knee && c.ratio == applied_.ratio &&
        c.attack == applied_.attack && c.release == applied_.release) {
        return;
    }
    applied_ = c;
    hasApplied_ = true;
    linearThreshold_ = fromDb(c.threshold);
    kneeEndDb_ = c.threshold + c.knee;
    kneeEndLinear_ = fromDb(kneeEndDb_);
    slope_ = 1.0 / c.ratio;
    double k = 5.0;
    double lower = 0.1;
    double upper = 10000.0;
    for (int i = 0; i < 15; ++i) {
        // Bisects for the k whose slope at the knee's end matches 1/ratio, so the knee joins the
        // straight line without a kink. Too flat a slope means k is too large. The geometric mean
        // suits a range from 0.1 to 10000.
        if (slope_ > slopeAt(kneeEndLinear_, k)) {
            upper = k;
        } else {
            lower = k;
        }
        k = std::sqrt(lower * upper);
    }
    kneeShape_ = k;
    // Must be set before curve(1.0) below, which may take the straight part and read it.
    kneeEndCurveDb_ = toDb(kneeCurve(kneeEndLinear_, kneeShape_));
    // If full scale comes out at 0.25, the makeup is 4 to the power 0.6, about 2.3.
    makeup_ = std::pow(1.0 / curve(1.0), 0.6);
    // The 1 ms minimum keeps the attack exponent in process from dividing by zero.
    attackFrames_ = std::max(c.attack, 0.001) * rate_;
    releaseFrames_ = c.release * rate_;
    detectorFrames_ = 0.0025 * rate_;
}

double CompressorKernel::reductionDecibels() const { return toDb(compressorGain_); }

void CompressorKernel::process(float* left, float* right, unsigned frames) {
    // By now the delay holds only zeros and both gains rest at 1, so silent input is already the
    // right output and the buffers can stay untouched.
    if (silentFrames_ >= latency_ && detectorGain_ == 1.0 && compressorGain_ == 1.0) {
        bool silent = true;
        for (unsigned i = 0; silent && i < frames; ++i) {
            silent = left[i] == 0.0f && right[i] == 0.0f;
        }
        if (silent) {
            return;
        }
    }
    for (unsigned i = 0; i < frames; ++i) {
        const float l = left[i];
        const float r = right[i];
        silentFrames_ = l == 0.0f && r == 0.0f ? std::min(silentFrames_ + 1, latency_) : 0;
        // The slot is read before it is overwritten, which is what makes the delay exactly
        // latency_ frames.
        const float dl = delayLeft_[writeIndex_];
        const float dr = delayRight_[writeIndex_];
        delayLeft_[writeIndex_] = l;
        delayRight_[writeIndex_] = r;
        writeIndex_ = writeIndex_ + 1 == latency_ ? 0 : writeIndex_ + 1;
        // Both channels share the louder one's peak and so get the same gain, which preserves the
        // stereo balance.
        const double peak = std::max(std::fabs(static_cast<double>(l)), std::fabs(static_cast<double>(r)));
        const double target = std::isfinite(peak) && peak >= 0.0001 ? curve(peak) / peak : 1.0;
        double m = 1.0;
        // A falling target is taken at once (m = 1) and a rising one gradually. At 48000 Hz
        // detectorFrames_ is 120, so a target of -10 dB gives m of about 0.0096.
        if (target > detectorGain_) {
            const double t = toDb(target);
            const double x = target <= 0.0 ? 1000.0 : t < -2.0 ? -t : 2.0;
            m = std::clamp(fromDb(x / detectorFrames_) - 1.0, 0.0, 1.0);
        }
        detectorGain_ = std::min(detectorGain_ + (target - detectorGain_) * m, 1.0);
        const double d = detectorGain_;
        const double g = compressorGain_;
        const double ratio = g / d;
        double gain;
        if (d > g) {
            double q = 0.0;
            if (ratio > 0.0) {
                const double s = 20.0 * std::log10(ratio);
                // Maps -12..0 dB to 0..3 as a position among the release zones. At -6 dB q is 1.5,
                // so zone is halfway between 0.16 and 0.42, or 0.29; with 12000 release frames the
                // gain then rises 5 dB per 3480 frames.
                q = !std::isfinite(s) ? 2.75 : s < -12.0 ? 0.0 : s > 0.0 ? 3.0 : 0.25 * (s + 12.0);
            }
            const auto zi = std::min(static_cast<int>(std::floor(q)), 2);
            const double zone = kReleaseZones[zi] + (kReleaseZones[zi + 1] - kReleaseZones[zi]) * (q - zi);
            const double span = std::max(zone * releaseFrames_, 1.0);
            gain = std::min(g * fromDb(5.0 / span), 1.0);
        } else {
            double base = 0.5;
            if (ratio > 0.0) {
                const double s = 20.0 * std::log10(ratio);
                base = !std::isfinite(s) ? 0.25 : s > 0.5 ? 0.25 / s : 0.5;
            }
            // With base held, the fraction base of the distance is left after attackFrames_
            // frames. Gain 5 dB too high gives a base of 0.05, so larger overshoots close faster.
            gain = g + (d - g) * (1.0 - std::pow(base, 1.0 / attackFrames_));
        }
        // Release multiplies the gain, so a gain of zero could never recover.
        compressorGain_ = std::max(gain, 1e-10);
        // Snaps to exactly 1.0, which the early return at the top of process tests for.
        if (d > 0.999999999 && gain > 0.999999999) {
            detectorGain_ = 1.0;
            compressorGain_ = 1.0;
        }
        const double out = compressorGain_ * makeup_;
        left[i] = static_cast<float>(dl * out);
        right[i] = static_cast<float>(dr * out);
    }
}

} // namespace detail

Result<NodeHandle> AudioWebCore::createDynamicsCompressor() {
    Impl& m = *impl_;
    auto index = m.allocateEffectNode(NodeKind::DynamicsCompressor,
                                      "The realm's DynamicsCompressorNode budget is exhausted; the audio profile "
                                      "allows " + std::to_string(m.render.busCapacity) + " live compressors");
    if (!index) {
        return os::Unexpected(index.error());
    }
    const NodeSlot& slot = m.nodes[*index];
    // The generation goes in the high 32 bits and the slot index in the low 32: generation 3 in
    // slot 7 gives 0x300000007.
    const NodeHandle handle = (NodeHandle{slot.generation} << 32) | *index;
    const std::pair<AudioParamKind, double> defaults[] = {{AudioParamKind::threshold, -24.0},
                                                          {AudioParamKind::knee, 30.0},
                                                          {AudioParamKind::ratio, 12.0},
                                                          {AudioParamKind::attack, 0.003},
                                                          {AudioParamKind::release, 0.25}};
    for (const auto& [kind, value] : defaults) {
        if (auto set = setParameterValue(handle, kind, value); !set) {
            // The caller gets no handle on failure and could not release the node itself.
            m.finaliseNodeRelease(*index);
            return os::Unexpected(set.error());
        }
    }
    return handle;
}

Result<double> AudioWebCore::compressorReduction(NodeHandle handle) const {
    const Impl& m = *impl_;
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, "The AudioContext is closed");
    }
    const auto index = static_cast<std::uint32_t>(handle);
    // The handle is checked before its index is used on nodes, and resourceIndex before it is used
    // on buses.
    if (!m.validHandle(handle) || m.nodes[index].kind != NodeKind::DynamicsCompressor ||
        m.nodes[index].resourceIndex == kNone32) {
        return fail(CoreStatus::InvalidHandle, "The node is not a DynamicsCompressorNode");
    }
    return static_cast<double>(m.render.buses[m.nodes[index].resourceIndex].reduction.load(std::memory_order_relaxed));
}

} // namespace audio::web
