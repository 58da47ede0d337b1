#pragma once

// The script binding of a realm's WebGPU session: converts script calls and records them on the
// session's command tape, drained at the end of each guest frame. Owner thread of the realm.
//
// FIXME: Only the end of frame and the draw-call count exist; the binding tables arrive with the
// WebGPU bindings.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::webgpu {

class GuestGpuSession;

// Calls and bytes of one binding operation since the binding was made.
struct WebGpuOperationTelemetry {
    std::string name;
    std::uint64_t calls = 0;
    std::uint64_t bytes = 0;
};

class WebGpuBinding {
public:
    explicit WebGpuBinding(GuestGpuSession& session) : session_(session) {}

    // Ends the guest's WebGPU frame: the command tape is drained.
    void endFrame();
    [[nodiscard]] std::uint64_t drawCallCount() const { return drawCalls_; }
    [[nodiscard]] std::uint64_t framesEnded() const { return framesEnded_; }
    [[nodiscard]] GuestGpuSession& session() const { return session_; }
    // Counted by every binding operation, in the order operations were first called.
    void recordOperation(std::string_view name, std::uint64_t bytes);
    [[nodiscard]] const std::vector<WebGpuOperationTelemetry>& operationTelemetry() const { return operations_; }
    [[nodiscard]] std::uint64_t operationCallCount() const { return operationCalls_; }

private:
    GuestGpuSession& session_;
    std::uint64_t drawCalls_ = 0;
    std::uint64_t framesEnded_ = 0;
    std::vector<WebGpuOperationTelemetry> operations_;
    std::uint64_t operationCalls_ = 0;
};

} // namespace tovarin::webgpu
