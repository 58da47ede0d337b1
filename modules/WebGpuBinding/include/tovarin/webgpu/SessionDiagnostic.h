#pragma once

// One report of a guest WebGPU session, as its diagnostic sink and the binding's listener receive
// it. Plain value.

#include "rhi/WebGpu.h"

#include <cstdint>
#include <string>

namespace tovarin::webgpu {

enum class SessionDiagnosticKind : std::uint32_t {
    Validation = 0,
    UncapturedError = 1,
    PresentationTransport = 2,
    DeviceLost = 3,
    Teardown = 4,
};

// Loss reason of a device-lost report when the guest destroyed the device itself.
inline constexpr wgpu::DeviceLostReason kDeviceLossReasonDestroyed = WGPUDeviceLostReason_Destroyed;

struct SessionDiagnostic {
    std::uint64_t sequence = 0; // assigned at emission: 1, 2, 3, ... per session
    SessionDiagnosticKind kind = SessionDiagnosticKind::Validation;
    wgpu::ErrorType errorType = WGPUErrorType_NoError;
    wgpu::DeviceLostReason lostReason = WGPUDeviceLostReason_Unknown;
    std::string message;
    std::string label;
    // A loss because the page's own GPU work outlived the deadline: the page's to handle, as in
    // a browser, not the host's (no recovery, no failure of the game).
    bool pageWorkPastDeadline = false;
};

} // namespace tovarin::webgpu
