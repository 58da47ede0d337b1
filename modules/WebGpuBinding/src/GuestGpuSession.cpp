#include "tovarin/webgpu/GuestGpuSession.h"
#include "tovarin/webgpu/WebGpuBinding.h"

namespace tovarin::webgpu {

bool GuestGpuSession::attachCompositorDevice(const wgpu::Device& device) {
    if (!device) {
        return false;
    }
    ++deviceGeneration_;
    state_ = GuestGpuSessionState::NoDevice;
    return true;
}

void WebGpuBinding::endFrame() { ++framesEnded_; }

} // namespace tovarin::webgpu
