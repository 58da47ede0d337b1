// External-image copies on the session's side: the checks before a canvas version could be copied
// on the GPU, and the counters of copies that fell back, were lost early or lost late.

#include "GuestGpuSessionImpl.h"

#include <string>
#include <variant>

namespace tovarin::webgpu {

using canvas_cmd::ImageFailure;
using js_runtime::NativeObjectToken;
using Impl = GuestGpuSession::Impl;

namespace {

std::uint32_t code(ImageFailure failure) { return static_cast<std::uint32_t>(failure); }

} // namespace

void Impl::countExternalImage(std::string_view kind, ImageFailure failure) {
    std::string name = "webgpu.externalImage.";
    name.append(kind).append("{").append(canvas_cmd::toString(failure)).append("}");
    ++externalImageCounters[name];
}

void GuestGpuSession::countExternalImageFallback(ImageFailure failure) {
    impl_->countExternalImage("fallback", failure);
}
void GuestGpuSession::countExternalImageLostEarly(ImageFailure failure) {
    impl_->countExternalImage("lostEarly", failure);
}
void GuestGpuSession::countExternalImageLostLate(ImageFailure failure) {
    impl_->countExternalImage("lostLate", failure);
}
std::map<std::string, std::uint64_t> GuestGpuSession::externalImageCounters() const {
    return impl_->externalImageCounters;
}

std::uint32_t GuestGpuSession::copyExternalImageVersion(NativeObjectToken, const canvas_cmd::CanvasSourceBinding& source,
                                                        WGPUOrigin3D sourceOrigin, ExternalImageConversion,
                                                        NativeObjectToken, std::uint32_t, WGPUOrigin3D,
                                                        WGPUTextureAspect, WGPUExtent3D copySize) {
    const auto* gpu = std::get_if<canvas_cmd::GpuSource>(&source.source);
    if (gpu == nullptr) {
        return code(ImageFailure::InvalidDescriptor);
    }
    if (copySize.width == 0 || copySize.height == 0 || copySize.depthOrArrayLayers == 0) {
        return kExternalImageCopied;
    }
    const std::uint32_t width = gpu->descriptor.width;
    const std::uint32_t height = gpu->descriptor.height;
    if (width == 0 || height == 0 || sourceOrigin.x > width || sourceOrigin.y > height ||
        width - sourceOrigin.x < copySize.width || height - sourceOrigin.y < copySize.height) {
        return code(ImageFailure::InvalidDescriptor);
    }
    // No importer opens broker versions on the guest device, so the CPU path copies every version.
    return code(ImageFailure::ImportFailed);
}

} // namespace tovarin::webgpu
