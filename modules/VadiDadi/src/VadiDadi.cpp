#include "tovarin/game_host/VadiDadi.h"

namespace tovarin::game_host {

struct VadiDadi::Impl {
    VadiDadiState state = VadiDadiState::Installed;
    InputActivityDetector activity;
    std::optional<std::chrono::steady_clock::time_point> lastInputActivity;
    dom_compositor::DomCompositorFrameStats domStats;

    void observeInput(const os::InputEvent& event) {
        if (activity.observe(event)) {
            lastInputActivity = std::chrono::steady_clock::now();
        }
    }
};

VadiDadi::VadiDadi() : impl_(std::make_unique<Impl>()) {}

VadiDadi::~VadiDadi() = default;

VadiDadiState VadiDadi::state() const { return impl_->state; }

// An installed host has no realm to animate, so it needs no frames.
FrameDemand VadiDadi::frameDemand() const { return FrameDemand::Idle; }

// A generation exists from the first boot on.
std::optional<VadiDadiGeneration> VadiDadi::generation() const { return std::nullopt; }

bool VadiDadi::gpvPhaseTraceEnabled() const { return false; }

bool VadiDadi::systemMenuOpen() const { return false; }

std::optional<HostRect> VadiDadi::failureRestartButton() const { return std::nullopt; }

bool VadiDadi::handleFailurePointerDown(double, double) { return false; }

dom_compositor::DomCompositorFrameStats VadiDadi::latestDomStats() const { return impl_->domStats; }

std::optional<float> VadiDadi::latestGpuBusyMs() const { return std::nullopt; }

std::optional<float> VadiDadi::latestGpuSpanMs() const { return std::nullopt; }

void VadiDadi::routeInput(const os::InputEvent& event) { impl_->observeInput(event); }

void VadiDadi::windowPointerLeft(const os::WindowPointerLeftEvent& event) { impl_->observeInput(event); }

std::optional<std::chrono::steady_clock::time_point> VadiDadi::lastInputActivity() const {
    return impl_->lastInputActivity;
}

} // namespace tovarin::game_host
