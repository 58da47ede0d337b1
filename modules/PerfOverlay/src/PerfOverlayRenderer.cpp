#include "tovarin/perf_overlay/PerfOverlayRenderer.h"

#include <array>

namespace tovarin::perf_overlay {

struct PerfOverlayRenderer::Impl {
    struct StampedFrame {
        std::chrono::steady_clock::time_point at;
        PerfOverlayFrameSample sample;
    };

    rhi::RenderDevice& device;
    bool visible = false;
    PerfOverlayMode mode = PerfOverlayMode::Mini;
    double refreshRateHz = 0.0;
    // Ring of the latest frames; `next` is where the next one goes.
    std::array<StampedFrame, kHistoryFrames> history{};
    std::size_t next = 0;
    std::size_t count = 0;
};

PerfOverlayRenderer::PerfOverlayRenderer(rhi::RenderDevice& device) : impl_(new Impl{device}) {}

PerfOverlayRenderer::~PerfOverlayRenderer() = default;

void PerfOverlayRenderer::setVisible(bool visible) { impl_->visible = visible; }

bool PerfOverlayRenderer::visible() const { return impl_->visible; }

void PerfOverlayRenderer::setInitialMode(PerfOverlayMode mode) { impl_->mode = mode; }

PerfOverlayMode PerfOverlayRenderer::mode() const { return impl_->mode; }

void PerfOverlayRenderer::setRefreshRate(double hertz) { impl_->refreshRateHz = hertz > 0.0 ? hertz : 0.0; }

double PerfOverlayRenderer::refreshRate() const { return impl_->refreshRateHz; }

void PerfOverlayRenderer::noteFrame(const PerfOverlayFrameSample& sample) {
    impl_->history[impl_->next] = {std::chrono::steady_clock::now(), sample};
    impl_->next = (impl_->next + 1) % kHistoryFrames;
    if (impl_->count < kHistoryFrames) {
        ++impl_->count;
    }
}

std::size_t PerfOverlayRenderer::frameCount() const { return impl_->count; }

std::optional<PerfOverlayFrameSample> PerfOverlayRenderer::latestFrame() const {
    if (impl_->count == 0) {
        return std::nullopt;
    }
    return impl_->history[(impl_->next + kHistoryFrames - 1) % kHistoryFrames].sample;
}

void PerfOverlayRenderer::render(rhi::CommandBuffer&, rhi::Texture&, double, bool) {
    // FIXME: Draw the panel with the overlay shader.
}

bool PerfOverlayRenderer::hitTest(double, double) const { return false; }

void PerfOverlayRenderer::setPointer(double, double, bool) {}

void PerfOverlayRenderer::handleClick(double, double) {}

bool PerfOverlayRenderer::scrollable() const { return false; }

bool PerfOverlayRenderer::scrollBy(double) { return false; }

void PerfOverlayRenderer::scrollByPages(double) {}

} // namespace tovarin::perf_overlay
