/*
 * Connects WebGL contexts to the image sharing that 2D canvases use on the GPU. The helpers build
 * a pool factory, an importer for canvas sources and the session options that carry both. The
 * attach function then hands these options, with the image bundle, to the realm's WebGL state.
 * Where a needed piece is absent the helpers return null or false and nothing is attached.
 */
#include "tovarin/game_host/WebGlCanvasImages.h"

#include "rhi/DawnSharedImageBackend.h"
#include "rhi/GpuHost.h"
#include "rhi/RenderDevice.h"
#include "tovarin/canvas_graphite/Canvas2dGpuService.h"
#include "tovarin/game_host/WebGlHostModule.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgl/source/GlSourceVulkan.h"

#include <algorithm>

#include <atomic>
#include <spdlog/spdlog.h>

namespace tovarin::game_host {

std::uint64_t nextWebGlPoolSession() {
    // Starts at 2^63, which keeps these session ids apart from ids counted up from small numbers.
    // Relaxed order is enough, as only uniqueness matters.
    static std::atomic<std::uint64_t> next{std::uint64_t{1} << 63};
    return next.fetch_add(1, std::memory_order_relaxed);
}

rhi::SharedImagePoolDescriptor webGlPoolDescriptor(std::uint32_t width, std::uint32_t height) {
    rhi::SharedImagePoolDescriptor descriptor;
    descriptor.sessionId = nextWebGlPoolSession();
    descriptor.image.width = width;
    descriptor.image.height = height;
    descriptor.image.format = WGPUTextureFormat_BGRA8Unorm;
    descriptor.image.usage = WGPUTextureUsage_RenderAttachment;
    descriptor.slotCount = 3;
    descriptor.sameDevice = false;
    descriptor.d3d11Guest = false;
    descriptor.vulkanGuest = true;
    return descriptor;
}

WebGlPoolFactory makeWebGlPoolFactory(const rhi::GpuHost& host, const rhi::RenderDevice& device) {
    // Keeps references, so the host and the device must outlive the factory. The device handle is
    // fetched anew for each pool.
    return [&host, &device](std::uint32_t width, std::uint32_t height) {
        const wgpu::Device wgpuDevice = device.getWGPUDevice();
        return host.createSharedImagePool(wgpuDevice, wgpuDevice, webGlPoolDescriptor(width, height),
                                          [](std::string reason) {
                                              spdlog::warn("WebGL shared-image pool failed | reason={}", reason);
                                          });
    };
}

webgl::GuestGlSessionOptions webGlCanvasImageOptions(const Canvas2dGpuService& service,
                                                     std::shared_ptr<rhi::ConsumerImporter> importer,
                                                     WebGlPoolFactory poolFactory) {
    webgl::GuestGlSessionOptions options;
    options.commandQueueBytes = 8 * 1024 * 1024;
    options.consumerImporter = std::move(importer);
    options.createSharedImagePool = std::move(poolFactory);
    // Without a broker or a bundle the option stays as it was by default.
    if (rhi::SharedImageBroker* broker = service.broker(); broker != nullptr && service.imageBundle()) {
        // The broker lives in the bundle: holding it holds the bundle.
        options.imageBroker = std::shared_ptr<rhi::SharedImageBroker>(service.imageBundle(), broker);
    }
    return options;
}

std::shared_ptr<rhi::ConsumerImporter> wireWebGlSourceImporter(const Canvas2dGpuService* service) {
    rhi::DawnSharedImageBackend* backend = service != nullptr ? service->dawnBackend() : nullptr;
    if (backend == nullptr) {
        return nullptr;
    }
    const auto uuid = backend->producerIdentity().deviceUUID;
    // An all-zero UUID is taken as no usable device identity, so no importer is registered.
    if (std::all_of(uuid.begin(), uuid.end(), [](std::uint8_t b) { return b == 0; })) {
        return nullptr;
    }
    auto importer = std::make_shared<webgl::GlSourceVulkan>();
    // Registration passes a reference; the shared pointer returned below is the ownership that the
    // caller receives.
    backend->registerImporter(rhi::ConsumerApi::WebGl, *importer);
    return importer;
}

bool attachWebGlCanvasImages(js_runtime::Realm* realm, const std::optional<js_runtime::HostModuleStateSlot>& webGlSlot,
                             const Canvas2dGpuService* service, bool webgl2,
                             std::shared_ptr<rhi::ConsumerImporter> importer, WebGlPoolFactory poolFactory) {
    // A missing realm, service, bundle or slot, or a realm without WebGL 2, is not an error: false
    // tells the caller that nothing was attached.
    if (realm == nullptr || service == nullptr || !service->imageBundle() || !webgl2 || !webGlSlot) {
        return false;
    }
    // A slot holding another kind of state is a wiring mistake and throws instead of returning
    // false.
    auto* state = dynamic_cast<WebGlHostModuleRealmState*>(&realm->hostModuleState(*webGlSlot));
    if (state == nullptr) {
        throw std::invalid_argument("Host module state type does not match registration");
    }
    state->attachCanvasImages(*realm, webGlCanvasImageOptions(*service, std::move(importer), std::move(poolFactory)),
                              service->imageBundle());
    return true;
}

} // namespace tovarin::game_host
