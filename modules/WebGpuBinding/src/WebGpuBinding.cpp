#include "tovarin/webgpu/WebGpuBinding.h"

#include "tovarin/webgpu/GuestGpuSession.h"

namespace tovarin::webgpu {

void WebGpuBinding::endFrame() {
    session_.endFrame();
    ++framesEnded_;
}

void WebGpuBinding::recordOperation(std::string_view name, std::uint64_t bytes) {
    ++operationCalls_;
    for (WebGpuOperationTelemetry& operation : operations_) {
        if (operation.name == name) {
            ++operation.calls;
            operation.bytes += bytes;
            return;
        }
    }
    operations_.push_back({std::string(name), 1, bytes});
}

} // namespace tovarin::webgpu
