#pragma once

// One report of a guest WebGPU session, as its diagnostic sink receives it. Plain value.
//
// FIXME: Only the report exists; the session that makes it arrives with the WebGPU binding.

#include <cstdint>
#include <string>

namespace tovarin::webgpu {

enum class SessionDiagnosticKind : std::uint8_t {
    Validation = 0,
    UncapturedError = 1,
    PresentationTransport = 2,
    DeviceLost = 3,
    Teardown = 4,
};

// Loss reason of a device-lost report; Destroyed means the guest destroyed the device itself.
inline constexpr std::uint8_t kDeviceLossReasonDestroyed = 2;

struct SessionDiagnostic {
    std::uint64_t realmGeneration = 0;
    std::uint64_t deviceGeneration = 0;
    SessionDiagnosticKind kind = SessionDiagnosticKind::Validation;
    std::uint8_t lossReason = 0;
    std::string message;
    std::string label;
};

} // namespace tovarin::webgpu
