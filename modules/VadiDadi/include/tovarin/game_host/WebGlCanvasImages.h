#pragma once

// How a realm provider lets WebGL canvases share images with the compositor: the presentation pool
// of each drawing buffer, and the session options handed to the realm's WebGL contexts once the
// Canvas 2D GPU service offers an image bundle. Without that bundle nothing is shared, and WebGL
// frames keep going to the compositor as read-back pixels.

#include "rhi/SharedImagePool.h"
#include "tovarin/js_runtime/HostModule.h"
#include "tovarin/webgl/GuestGlSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace rhi {
class ConsumerImporter;
class GpuHost;
class RenderDevice;
} // namespace rhi

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::game_host {

class Canvas2dGpuService;

using WebGlPoolFactory = std::function<std::unique_ptr<rhi::SharedImagePool>(std::uint32_t, std::uint32_t)>;

// Pool session numbers of the process: the top bit marks them as WebGL's, so they never meet the
// numbers of WebGPU sessions. Each call takes the next one.
[[nodiscard]] std::uint64_t nextWebGlPoolSession();

// The descriptor of one drawing buffer's pool, with the next session number.
[[nodiscard]] rhi::SharedImagePoolDescriptor webGlPoolDescriptor(std::uint32_t width, std::uint32_t height);

// Pools between the render device and itself; their failures are logged.
[[nodiscard]] WebGlPoolFactory makeWebGlPoolFactory(const rhi::GpuHost& host, const rhi::RenderDevice& device);

// The WebGL session options of canvases that share images through `service`'s bundle.
[[nodiscard]] webgl::GuestGlSessionOptions webGlCanvasImageOptions(const Canvas2dGpuService& service,
                                                                   std::shared_ptr<rhi::ConsumerImporter> importer,
                                                                   WebGlPoolFactory poolFactory);

// The importer that opens `service`'s canvas images in GL, registered with its Dawn back end for
// GL on Vulkan; none unless the back end names a producer device.
[[nodiscard]] std::shared_ptr<rhi::ConsumerImporter> wireWebGlSourceImporter(const Canvas2dGpuService* service);

// Gives the realm's WebGL contexts the service's image bundle when the realm is live, the service
// has a bundle and WebGL is on; true when it did.
bool attachWebGlCanvasImages(js_runtime::Realm* realm, const std::optional<js_runtime::HostModuleStateSlot>& webGlSlot,
                             const Canvas2dGpuService* service, bool webgl2,
                             std::shared_ptr<rhi::ConsumerImporter> importer, WebGlPoolFactory poolFactory);

} // namespace tovarin::game_host
