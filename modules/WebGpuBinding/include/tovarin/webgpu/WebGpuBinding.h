#pragma once

// The script binding of a realm's WebGPU session: converts script calls and records them on the
// session's command tape, drained at the end of each guest frame. Owner thread of the realm.
//
// FIXME: Only the end of frame and the draw-call count exist; the binding tables arrive with the
// WebGPU bindings.

#include <cstdint>

namespace tovarin::webgpu {

class GuestGpuSession;

class WebGpuBinding {
public:
    explicit WebGpuBinding(GuestGpuSession& session) : session_(session) {}

    // Ends the guest's WebGPU frame: the command tape is drained.
    void endFrame();
    [[nodiscard]] std::uint64_t drawCallCount() const { return drawCalls_; }
    [[nodiscard]] std::uint64_t framesEnded() const { return framesEnded_; }
    [[nodiscard]] GuestGpuSession& session() const { return session_; }

private:
    GuestGpuSession& session_;
    std::uint64_t drawCalls_ = 0;
    std::uint64_t framesEnded_ = 0;
};

} // namespace tovarin::webgpu
