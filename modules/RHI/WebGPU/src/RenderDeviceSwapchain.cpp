/*
 * Creates swapchains for the render device and presents them: creation throws without a live
 * device, while presenting with a lost device, an empty swapchain or no buffers just returns
 * false.
 */
#include "rhi/RenderDevice.h"
#include "rhi/Swapchain.h"

#include <stdexcept>

namespace rhi {

Swapchain RenderDevice::createSwapchain(const os::Window& window, Swapchain::Format format,
                                        VerticalSync mode) {
    if (!context_ || !context_->device) {
        throw std::runtime_error("A swapchain needs a live render device");
    }
    return Swapchain(*context_, window, format, mode);
}

bool RenderDevice::present(Swapchain& swapchain) {
    if (!context_ || isDeviceLost() || !swapchain || swapchain.getBuffers().empty()) {
        return false;
    }
    return swapchain.present();
}

} // namespace rhi
