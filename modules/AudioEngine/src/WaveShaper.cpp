// WaveShaperNode: a shared effect whose bus passes every frame through a transfer curve,
// optionally at two or four times the rate with a two-pole low-pass before decimation.

#include "Engine.h"

#include <cmath>

namespace audio::web {

using namespace detail;

namespace {


Result<std::uint32_t> shaperBus(AudioWebCore::Impl& m, NodeHandle handle) {
    if (m.state == ContextState::Closed) {
        return fail(CoreStatus::Closed, kClosed);
    }
    if (!m.validHandle(handle) || m.nodes[handle & 0xFFFFFFFFu].kind != NodeKind::WaveShaper) {
        return fail(CoreStatus::InvalidHandle, "The node is not a WaveShaperNode");
    }
    return m.nodes[handle & 0xFFFFFFFFu].resourceIndex;
}

} // namespace

float WaveShaperKernel::shape(float x, const std::vector<float>& curve) {
    const std::size_t n = curve.size();
    if (std::isnan(x) || n == 0) {
        return x;
    }
    if (x <= -1.0f) {
        return curve.front();
    }
    if (x >= 1.0f) {
        return curve.back();
    }
    const double v = static_cast<double>(n - 1) * 0.5 * (static_cast<double>(x) + 1.0);
    const auto k = static_cast<std::size_t>(std::floor(v));
    const double f = v - static_cast<double>(k);
    if (k + 1 >= n) {
        return curve.back();
    }
    return static_cast<float>(curve[k] * (1.0 - f) + curve[k + 1] * f);
}

float WaveShaperKernel::process(float x, unsigned channel) {
    if (curve == nullptr) {
        return x;
    }
    if (oversample != 2 && oversample != 4) {
        return shape(x, curve->samples);
    }
    const double n = oversample;
    const double a = std::exp(-2.827433388230814 / n);
    const double k = 1.0 - a;
    const float p = lastInput[channel];
    double e = filterState[2 * channel];
    double y = filterState[2 * channel + 1];
    for (unsigned i = 1; i <= oversample; ++i) {
        const float h = shape(p + static_cast<float>(i) * (x - p) / static_cast<float>(oversample), curve->samples);
        e += (h - e) * k;
        y += (e - y) * k;
    }
    filterState[2 * channel] = e;
    filterState[2 * channel + 1] = y;
    lastInput[channel] = x;
    return static_cast<float>(y);
}

Result<NodeHandle> AudioWebCore::createWaveShaper() {
    Impl& m = *impl_;
    auto index = m.allocateEffectNode(NodeKind::WaveShaper, "The audio mix bus budget is exhausted");
    if (!index) {
        return os::Unexpected(index.error());
    }
    const NodeSlot& slot = m.nodes[*index];
    Command c;
    c.kind = CommandKind::shaperCurve;
    c.index = slot.resourceIndex;
    m.post(c);
    c.kind = CommandKind::shaperOversample;
    c.selector = 1;
    m.post(c);
    c.kind = CommandKind::shaperChannels;
    c.selector = 2;
    c.eventFrame = 0; // max
    c.flag = 0;       // speakers
    m.post(c);
    return (NodeHandle{slot.generation} << 32) | *index;
}

Result<void> AudioWebCore::setWaveShaperCurve(NodeHandle handle, std::span<const float> samples) {
    Impl& m = *impl_;
    auto bus = shaperBus(m, handle);
    if (!bus) {
        return os::Unexpected(bus.error());
    }
    if (samples.size() == 1) {
        return fail(CoreStatus::InvalidArgument, "A waveshaping curve needs at least two samples");
    }
    m.reclaimConvolvers();
    Command c;
    c.kind = CommandKind::shaperCurve;
    c.index = *bus;
    if (!samples.empty()) {
        const std::uint64_t bytes = 4 * samples.size();
        if (!m.budget->reserve(bytes)) {
            return fail(CoreStatus::QuotaExceeded, "The audio budget cannot hold the waveshaping curve");
        }
        auto curve = std::make_unique<WaveShaperCurve>();
        curve->reservation = BudgetReservation(m.budget, bytes);
        curve->samples.assign(samples.begin(), samples.end());
        c.shaperCurve = curve.get();
        m.shaperCurves.push_back(std::move(curve));
    }
    m.post(c);
    return {};
}

Result<void> AudioWebCore::setWaveShaperOversample(NodeHandle handle, unsigned factor) {
    auto bus = shaperBus(*impl_, handle);
    if (!bus) {
        return os::Unexpected(bus.error());
    }
    if (factor != 1 && factor != 2 && factor != 4) {
        return fail(CoreStatus::InvalidArgument, "Invalid oversampling factor");
    }
    Command c;
    c.kind = CommandKind::shaperOversample;
    c.index = *bus;
    c.selector = factor;
    impl_->post(c);
    return {};
}

Result<void> AudioWebCore::setWaveShaperChannels(NodeHandle handle, unsigned count, unsigned mode, bool discrete) {
    auto bus = shaperBus(*impl_, handle);
    if (!bus) {
        return os::Unexpected(bus.error());
    }
    if (count < 1 || count > 8 || mode > 2) {
        return fail(CoreStatus::InvalidArgument, "Invalid waveshaper channels");
    }
    Command c;
    c.kind = CommandKind::shaperChannels;
    c.index = *bus;
    c.selector = count;
    c.eventFrame = mode;
    c.flag = discrete ? 1 : 0;
    impl_->post(c);
    return {};
}

} // namespace audio::web
