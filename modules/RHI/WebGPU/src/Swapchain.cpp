#include "rhi/Swapchain.h"

#include "os/Window.h"
#include "rhi/DebugCallback.h"
#include "rhi/DeviceContext.h"
#include "rhi/InstancePumpGuard.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TOVARIN_LEAK_CHECKS 1
#else
#define TOVARIN_LEAK_CHECKS 0
#endif

namespace rhi {
namespace detail {

WGPUPresentMode requestedPresentMode(VerticalSync mode) {
    switch (mode) {
    case VerticalSync::Off:
        return WGPUPresentMode_Immediate;
    case VerticalSync::Mailbox:
        return WGPUPresentMode_Mailbox;
    case VerticalSync::On:
    default:
        return WGPUPresentMode_Fifo;
    }
}

} // namespace detail

namespace {

// The capability lists belong to the library until freed.
struct Capabilities {
    WGPUSurfaceCapabilities value = WGPU_SURFACE_CAPABILITIES_INIT;
    bool filled = false;
    ~Capabilities() {
        if (filled) {
            wgpuSurfaceCapabilitiesFreeMembers(value);
        }
    }
};

} // namespace

Swapchain::Swapchain(detail::DeviceContext& context, const os::Window& window, Format format,
                     VerticalSync mode)
    : context_(&context), window_(&window) {
    _createSurface();
    _create(format, mode);
}

Swapchain::~Swapchain() {
    _destroy();
}

Swapchain::Swapchain(Swapchain&& other) noexcept : Swapchain() {
    *this = std::move(other);
}

Swapchain& Swapchain::operator=(Swapchain&& other) noexcept {
    if (this != &other) {
        _destroy();
        context_ = std::exchange(other.context_, nullptr);
        window_ = std::exchange(other.window_, nullptr);
        surface_ = std::move(other.surface_);
        format_ = std::exchange(other.format_, Format::UNorm);
        verticalSync_ = std::exchange(other.verticalSync_, VerticalSync::On);
        extent_ = std::exchange(other.extent_, {});
        pixelFormat_ = std::exchange(other.pixelFormat_, PixelFormat::Undefined);
        images_ = std::move(other.images_);
        other.images_.clear();
        currentImage_ = std::exchange(other.currentImage_, 0);
        readback_ = std::exchange(other.readback_, false);
        presentMode_ = std::exchange(other.presentMode_, WGPUPresentMode_Undefined);
    }
    return *this;
}

bool Swapchain::deviceLost() const {
    if (!context_ || !context_->device) {
        return true;
    }
    // The loss is recorded by a callback that runs when the instance processes events.
    pumpInstance(context_->hostContext->instance);
    return context_->callbackState && detail::deviceWasLost(*context_->callbackState);
}

void Swapchain::_destroy() {
    images_.clear();
    if (surface_) {
        if (deviceLost()) {
            // The library crashes detaching a surface whose device is gone (also after
            // unconfiguring it), so a lost device's surface is let go without its release; the
            // leak checker is told it is meant.
            WGPUSurface abandoned = surface_.detach();
#if TOVARIN_LEAK_CHECKS
            __lsan_ignore_object(abandoned);
#endif
            (void)abandoned;
        } else {
            if (extent_) {
                wgpuSurfaceUnconfigure(surface_.get());
            }
            surface_.reset();
        }
    }
    context_ = nullptr;
    window_ = nullptr;
    format_ = Format::UNorm;
    verticalSync_ = VerticalSync::On;
    extent_ = {};
    pixelFormat_ = PixelFormat::Undefined;
    currentImage_ = 0;
    readback_ = false;
    presentMode_ = WGPUPresentMode_Undefined;
}

Swapchain::operator bool() const {
    return surface_ && static_cast<bool>(extent_);
}

void Swapchain::_createSurface() {
    const os::Window::PlatformData* native = window_->getNativeData();
    WGPUSurfaceSourceWaylandSurface wayland = WGPU_SURFACE_SOURCE_WAYLAND_SURFACE_INIT;
    WGPUSurfaceSourceXlibWindow xlib = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
    WGPUSurfaceDescriptor descriptor = WGPU_SURFACE_DESCRIPTOR_INIT;
    if (native->waylandSurface) {
        wayland.display = native->display;
        wayland.surface = native->waylandSurface;
        descriptor.nextInChain = &wayland.chain;
    } else {
        xlib.display = native->display;
        xlib.window = static_cast<std::uint64_t>(native->window);
        descriptor.nextInChain = &xlib.chain;
    }
    surface_ =
        wgpu::Surface::acquire(wgpuInstanceCreateSurface(context_->hostContext->instance.get(), &descriptor));
}

void Swapchain::_create(Format format, VerticalSync mode) {
    format_ = format;
    verticalSync_ = mode;
    const glm::ivec2 size = window_->getExtent(os::Window::Area::Content);
    const Extent2D extent = size.x > 0 && size.y > 0 ? Extent2D{static_cast<std::uint32_t>(size.x),
                                                                static_cast<std::uint32_t>(size.y)}
                                                     : Extent2D{};
    if (!extent || !surface_) {
        // Leave the surface unconfigured until the window has a usable size.
        if (surface_ && extent_) {
            wgpuSurfaceUnconfigure(surface_.get());
        }
        extent_ = {};
        return;
    }

    Capabilities caps;
    if (wgpuSurfaceGetCapabilities(surface_.get(), context_->adapter.get(), &caps.value) !=
        WGPUStatus_Success) {
        throw std::runtime_error("WebGPU adapter does not support the native window surface");
    }
    caps.filled = true;

    const WGPUTextureUsage optional =
        WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
    const WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment | (caps.value.usages & optional);

    WGPUPresentMode presentMode = detail::requestedPresentMode(mode);
    const WGPUPresentMode* modesEnd = caps.value.presentModes + caps.value.presentModeCount;
    if (std::find(caps.value.presentModes, modesEnd, presentMode) == modesEnd) {
        presentMode = WGPUPresentMode_Fifo;
    }

    const WGPUTextureFormat srgbView = WGPUTextureFormat_BGRA8UnormSrgb;
    WGPUSurfaceConfiguration config = WGPU_SURFACE_CONFIGURATION_INIT;
    config.device = context_->device.get();
    config.format = WGPUTextureFormat_BGRA8Unorm;
    config.usage = usage;
    config.width = extent.width;
    config.height = extent.height;
    config.viewFormatCount = format == Format::sRGB ? 1 : 0;
    config.viewFormats = format == Format::sRGB ? &srgbView : nullptr;
    config.alphaMode = WGPUCompositeAlphaMode_Opaque;
    config.presentMode = presentMode;
    wgpuSurfaceConfigure(surface_.get(), &config);

    extent_ = extent;
    pixelFormat_ = format == Format::sRGB ? PixelFormat::BGRA8_sRGB : PixelFormat::BGRA8_UNorm;
    readback_ = (usage & WGPUTextureUsage_CopySrc) != 0;
    presentMode_ = presentMode;
}

void Swapchain::waitForQueueIdle() {
    if (context_ && context_->device) {
        detail::waitForQueueIdle(*context_);
    }
}

bool Swapchain::acquireNextImage() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!*this) {
            return false;
        }
        WGPUSurfaceTexture current = WGPU_SURFACE_TEXTURE_INIT;
        wgpuSurfaceGetCurrentTexture(surface_.get(), &current);
        switch (current.status) {
        case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
        case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal: {
            images_.clear();
            images_.emplace_back(*context_, wgpu::Texture::acquire(current.texture), extent_, pixelFormat_);
            currentImage_ = 0;
            return true;
        }
        case WGPUSurfaceGetCurrentTextureStatus_Outdated:
        case WGPUSurfaceGetCurrentTextureStatus_Lost:
            wgpu::Texture::acquire(current.texture).reset();
            waitForQueueIdle();
            images_.clear();
            _create(format_, verticalSync_);
            break;
        default:
            wgpu::Texture::acquire(current.texture).reset();
            return false;
        }
    }
    return false;
}

void Swapchain::recreate(std::optional<VerticalSync> mode) {
    if (!context_ || !window_) {
        return;
    }
    waitForQueueIdle();
    images_.clear();
    _create(format_, mode.value_or(verticalSync_));
}

Rect2D getRenderArea(const Swapchain& swapchain) {
    const Extent2D extent = swapchain.getExtent();
    return {0, 0, extent.width, extent.height};
}

} // namespace rhi
