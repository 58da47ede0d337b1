#pragma once

// The window's presentation surface as one render device sees it. The surface is always BGRA8
// unorm; the sRGB format adds the sRGB view format. Only the current image has a texture wrapper,
// replaced by each acquire. Main thread only; waiting for the queue blocks that thread.
//
// On Wayland, where the WebGPU library cannot present to a Wayland surface, the swapchain renders
// into textures of its own and presents each frame through wl_shm buffers filled by a readback,
// paced by the compositor's frame callbacks. On X11, with TOVARIN_X11_SHM_PRESENT=1, a CPU render
// device (whose surface sends every frame whole through the X socket) does the same into an MIT-SHM
// segment where the server offers it, putting only the changed rectangle before the present
// returns. The path is chosen once, when the swapchain is made.

#include "rhi/ImageTypes.h"
#include "rhi/PixelFormat.h"
#include "rhi/Texture.h"
#include "rhi/WebGpu.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace os {
class Window;
}

namespace rhi {

namespace detail {
struct DeviceContext;
class WaylandShmPresenter;
class X11ShmPresenter;
}

// How frames reach the window.
enum class PresentationPath : std::uint32_t {
    Surface = 0,    // the WebGPU library's own surface (X11)
    WaylandShm = 1, // own textures, read back into wl_shm buffers
    X11Shm = 2,     // own textures, read back into an MIT-SHM segment (CPU devices on X11, when asked)
};

// Off: immediate, On: FIFO, Mailbox: mailbox; any other value asks for FIFO.
enum class VerticalSync : std::uint32_t { Off = 0, On = 1, Mailbox = 2 };

class Swapchain {
public:
    enum class Format : std::uint32_t { UNorm = 0, sRGB = 1 };

    Swapchain();
    // Creates the surface and configures it for the window's content size; a window without a
    // usable size leaves it unconfigured. Throws std::runtime_error "WebGPU adapter does not support
    // the native window surface" when the capability query fails.
    Swapchain(detail::DeviceContext& context, const os::Window& window, Format format, VerticalSync mode);
    ~Swapchain();

    Swapchain(Swapchain&& other) noexcept;
    Swapchain& operator=(Swapchain&& other) noexcept;
    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;

    // True when a current image is wrapped and ready. An outdated or lost surface is reconfigured
    // and retried once.
    [[nodiscard]] bool acquireNextImage();
    // Reconfigures for the window's current size; a given mode replaces the stored one.
    void recreate(std::optional<VerticalSync> mode = std::nullopt);
    // How many times the images were made, first or again (a size change, a lost surface).
    [[nodiscard]] std::uint64_t configurationCount() const { return configurations_; }
    // Hands the current image to the window. False when the frame could not be presented. On the
    // Wayland path a frame the compositor is not ready for waits for it and counts as presented: it
    // is committed by a later present or servicePresentation, whichever sees the compositor ask.
    [[nodiscard]] bool present();
    // What the next present changes against the frame presented before it, in image pixels (no
    // value: anything); it holds for that present only. The Wayland path then reads back and writes
    // only what its buffer lacks; a WebGPU surface takes no damage and presents whole.
    void setPresentDamage(std::optional<Rect2D> changed) { presentDamage_ = changed; }
    // Called once per main-loop iteration: on the Wayland path, reads the compositor's events for
    // the presenter without blocking and commits a waiting frame once the compositor asks for one.
    // True when it committed a frame; nothing to do elsewhere.
    bool servicePresentation();
    // While nothing is presented: lets go of the buffer frames are read back through (a window-sized
    // one on the shared-memory paths); the next read-back makes it again.
    void releaseIdleMemory();

    // A surface exists and the extent is usable.
    explicit operator bool() const;

    [[nodiscard]] PixelFormat getPixelFormat() const { return pixelFormat_; }
    [[nodiscard]] Extent2D getExtent() const { return extent_; }
    [[nodiscard]] Format getFormat() const { return format_; }
    [[nodiscard]] VerticalSync getVerticalSync() const { return verticalSync_; }
    // The present mode the surface was last configured with.
    [[nodiscard]] WGPUPresentMode getPresentMode() const { return presentMode_; }
    // A nominal 2 while a surface exists (only the current image has a wrapper); on the shared-memory
    // paths the number of textures the swapchain owns: two on Wayland, one through MIT-SHM (its
    // frame is read back before the present returns).
    [[nodiscard]] std::uint32_t getNumBuffers() const;
    [[nodiscard]] std::vector<Texture>& getBuffers() { return images_; }
    [[nodiscard]] Texture& getBuffer(std::uint32_t index) { return images_.at(index); }
    [[nodiscard]] std::uint32_t getCurrentBufferIndex() const { return currentImage_; }
    [[nodiscard]] Texture& getCurrentBuffer() { return images_.at(currentImage_); }
    [[nodiscard]] bool supportsReadback() const { return readback_; }
    [[nodiscard]] WGPUSurface getSurface() const { return surface_.get(); }
    [[nodiscard]] PresentationPath getPresentationPath() const { return path_; }
    // The Wayland presenter, or null on the surface path (for tests and diagnostics).
    [[nodiscard]] const detail::WaylandShmPresenter* getWaylandPresenter() const { return shm_.get(); }
    // The MIT-SHM presenter, or null on the other paths (for tests and diagnostics).
    [[nodiscard]] const detail::X11ShmPresenter* getX11Presenter() const { return x11_.get(); }
    // Whether the MIT-SHM path's device copies frames straight into the segment (for tests and
    // diagnostics).
    [[nodiscard]] bool copiesIntoSegment() const { return static_cast<bool>(segmentBuffer_); }

    void _destroy();

private:
    void _createSurface();
    void _create(Format format, VerticalSync mode);
    void _createOwnImages();
    // The readback buffer for the current extent, made if it was let go; null without a device.
    WGPUBuffer _readbackBuffer();
    [[nodiscard]] bool _presentWaylandShm(std::optional<Rect2D> changed);
    [[nodiscard]] bool _presentX11Shm(std::optional<Rect2D> changed);
    bool _finishX11Put(bool wait);
    // The MIT-SHM segment as a device buffer, made for the presenter's current segment; null when
    // the device cannot take host memory or refused this segment.
    WGPUBuffer _segmentBuffer();
    // Copies [x, x + width) × [y, y + height) of the current image straight into the segment, at its
    // place, and waits until it is there.
    [[nodiscard]] bool _copyIntoSegment(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                        std::uint32_t height);
    // Copies [x, x + width) × [y, y + height) of the texture into `pixels` (rows of `stride` bytes,
    // the rectangle at its place) through the readback buffer.
    [[nodiscard]] bool _readBack(WGPUTexture texture, std::uint8_t* pixels, std::size_t stride, std::uint32_t x,
                                 std::uint32_t y, std::uint32_t width, std::uint32_t height);
    void waitForQueueIdle();
    [[nodiscard]] bool deviceLost() const;

    detail::DeviceContext* context_ = nullptr;
    const os::Window* window_ = nullptr;
    wgpu::Surface surface_;
    Format format_ = Format::UNorm;
    VerticalSync verticalSync_ = VerticalSync::On;
    Extent2D extent_;
    PixelFormat pixelFormat_ = PixelFormat::Undefined;
    std::vector<Texture> images_;
    std::uint32_t currentImage_ = 0;
    bool readback_ = false;
    WGPUPresentMode presentMode_ = WGPUPresentMode_Undefined;
    PresentationPath path_ = PresentationPath::Surface;
    // The Wayland path: the presenter, the textures frames are rendered into (the current one is
    // wrapped in images_), and the buffer they are read back through.
    std::unique_ptr<detail::WaylandShmPresenter> shm_;
    std::unique_ptr<detail::X11ShmPresenter> x11_;
    // The MIT-SHM path's readback on its way (a fixed address for the map callback).
    struct X11Readback;
    std::unique_ptr<X11Readback> x11Readback_;
    // A device that takes host memory copies each frame into the segment itself: no window-sized
    // readback buffer, no copy of the frame on the CPU. Let go before the segment it maps.
    wgpu::Buffer segmentBuffer_;
    std::uint64_t segmentBufferFor_ = 0; // the presenter's segment count when it was made
    bool segmentBufferRefused_ = false;  // this segment: the device refused it
    std::vector<wgpu::Texture> ownImages_;
    // One per own image, new with every image made: the compositor redraws only what changed in
    // an image it knows still holds its last frame.
    std::vector<std::shared_ptr<std::uint64_t>> ownIdentities_;
    std::uint32_t nextOwnImage_ = 0;
    wgpu::Buffer readbackBuffer_;
    std::uint32_t readbackRowBytes_ = 0;
    std::optional<Rect2D> presentDamage_;
    std::uint64_t configurations_ = 0;
};

// Offset (0, 0) and the swapchain's extent.
[[nodiscard]] Rect2D getRenderArea(const Swapchain& swapchain);

namespace detail {

// The present mode asked for a vertical-sync value, before the surface's capabilities are consulted.
[[nodiscard]] WGPUPresentMode requestedPresentMode(VerticalSync mode);

} // namespace detail
} // namespace rhi
