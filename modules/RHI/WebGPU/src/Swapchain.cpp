/*
 * Hands finished frames to a window over one of three paths: the WebGPU library's own surface, a
 * Wayland shared-memory presenter, or X11 MIT-SHM for CPU adapters. `_createSurface` picks the
 * path, `_create` sizes it, and a frame then runs through `acquireNextImage`, drawing and
 * `present`. The shared-memory paths render into textures of their own and copy the pixels out on
 * present, through a mapped buffer or, on X11, straight into the segment where the device takes
 * its memory. A process-wide table under `hostImagesLock` lets the CPU write an X11 frame into the
 * segment between acquire and present.
 */
#include "rhi/Swapchain.h"

#include "HostImageTestHooks.h"
#include "WaylandShmPresenter.h"
#include "X11ShmPresenter.h"
#include "os/Switches.h"
#include "os/Window.h"
#include "rhi/DebugCallback.h"
#include "rhi/DeviceContext.h"
#include "rhi/FutureWait.h"
#include "rhi/GpuWaitBounds.h"
#include "rhi/HostImage.h"
#include "rhi/InstancePumpGuard.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Guards the leak checker's header and the one call into it, in `_destroy`.
#define TOVARIN_LEAK_CHECKS 1
#else
#define TOVARIN_LEAK_CHECKS 0
#endif

namespace rhi {
namespace detail {

// Whether the device makes buffers over host memory, and their alignment (bytes; 0: it does not).
std::uint32_t hostMemoryAlignment(WGPUDevice device) {
    // The feature is tested first, since the limits struct chained below belongs to it. A null
    // device or a failed query also reads as 0, which callers take as no support.
    if (device == nullptr || !wgpuDeviceHasFeature(device, WGPUFeatureName_HostMappedPointer)) {
        return 0;
    }
    WGPUDawnHostMappedPointerLimits host = WGPU_DAWN_HOST_MAPPED_POINTER_LIMITS_INIT;
    WGPULimits limits = WGPU_LIMITS_INIT;
    // The library fills chained structs in place, so the host limit arrives in `host` along with
    // the ordinary limits.
    limits.nextInChain = &host.chain;
    if (wgpuDeviceGetLimits(device, &limits) != WGPUStatus_Success) {
        return 0;
    }
    return host.hostMappedPointerAlignment;
}

bool takesHostMemory(WGPUDevice device) {
    return hostMemoryAlignment(device) != 0;
}

// This is the wish; `_create` falls back to Fifo when the surface does not list the mode.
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
    // Set after a successful query, so that the destructor frees lists the library has really
    // filled.
    bool filled = false;
    ~Capabilities() {
        if (filled) {
            wgpuSurfaceCapabilitiesFreeMembers(value);
        }
    }
};

// Textures the Wayland path renders into: two, so a frame can be recorded while the last one's
// readback is still queued. The MIT-SHM path reads a frame back before its present returns, so
// one image serves every frame.
constexpr std::uint32_t kWaylandImageCount = 2;
// How long a present waits for the compositor's frame callback before the frame is queued for it,
// or for a released buffer before the frame is dropped (a hidden window gets no callbacks).
constexpr std::chrono::milliseconds kWaylandFrameWait{100};

// Whether the adapter runs on the CPU (a software Vulkan driver).
bool cpuAdapter(const wgpu::Adapter& adapter) {
    WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
    // An adapter that is missing or cannot be queried counts as a GPU, which keeps X11 on the
    // driver's surface.
    if (!adapter || wgpuAdapterGetInfo(adapter.get(), &info) != WGPUStatus_Success) return false;
    const bool cpu = info.adapterType == WGPUAdapterType_CPU;
    wgpuAdapterInfoFreeMembers(info);
    return cpu;
}

// A CPU device's frames reach an X11 window through MIT-SHM where the server offers it: the X
// server then copies only the changed rectangle instead of reading every frame from its socket.
// TOVARIN_X11_SHM_PRESENT=0 keeps the driver's own surface.
bool x11ShmSwitch() {
    const char* value = ::os::readSwitch("TOVARIN_X11_SHM_PRESENT");
    // An unset switch counts as on, and so does a value other than exactly "0".
    return value == nullptr || std::string_view(value) != "0";
}

bool hasRenderNode() {
    // The error code turns a missing directory into an empty range instead of an exception, so
    // such a machine simply has no render node.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        // `rfind` from position 0 can match at the start alone, which makes it a prefix test:
        // `renderD128` passes, `card0` does not.
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

// Why the zero-copy dma-buf path cannot serve this adapter; empty when it could.
std::string dmabufUnavailableReason(const wgpu::Adapter& adapter) {
    // The answer feeds the log line in `_createSurface`; the choice of path does not depend on it.
    if (!wgpuAdapterHasFeature(adapter.get(), WGPUFeatureName_SharedTextureMemoryDmaBuf)) {
        return "the WebGPU adapter offers no dma-buf texture memory";
    }
    if (!hasRenderNode()) return "no GPU render node to allocate buffers on";
    return {};
}

// A changed rectangle as a shared-memory presenter puts it: negative origins cut at the image's
// edge, and every side narrowed to 32 bits.
std::array<std::uint32_t, 4> clippedChange(const Rect2D& changed) {
    // Works in 64 bits so that origin plus size does not wrap at 32. An x of -10 with width 30
    // gives x0 = 0 and x1 = 20, so a width of 20. A rectangle wholly left of or above the image
    // has its far edge raised to x0 or y0 and comes out empty. The right and bottom edges are not
    // cut here, as this function does not know the image size.
    const std::int64_t x0 = std::max<std::int64_t>(changed.x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(changed.y, 0);
    const std::int64_t x1 = std::max<std::int64_t>(std::int64_t{changed.x} + changed.width, x0);
    const std::int64_t y1 = std::max<std::int64_t>(std::int64_t{changed.y} + changed.height, y0);
    const auto narrow = [](std::int64_t v) {
        return static_cast<std::uint32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::uint32_t>::max()));
    };
    return {narrow(x0), narrow(y0), narrow(x1 - x0), narrow(y1 - y0)};
}

// The current image of each swapchain that presents through MIT-SHM, by its texture: where its
// frame may be written in host memory, and whether it was.
struct HostImageEntry {
    // Borrowed from the swapchain, which calls `forgetHostImages` before it lets the presenter go.
    detail::X11ShmPresenter* presenter = nullptr;
    detail::DeviceContext* context = nullptr;
    Extent2D extent;
    // Set between `beginHostImageWrite` and `endHostImageWrite`; `written` follows if the writer
    // covered the whole frame.
    bool writing = false;
    bool written = false;
    // The rectangle of a written frame that device work drew into the image instead.
    std::optional<detail::X11ShmPresenter::Region> overlay;
    std::uint64_t frame = 0; // the last write begun
    std::uint64_t shown = 0; // the written frame the segment holds as put, 0: none
};

// Guards the table, the switch and the counter below, which callers reach by texture without going
// through a swapchain. `moveHostFrameToImage` releases it before it takes the queue lock, so the
// two are not nested there.
std::mutex hostImagesLock;
std::unordered_map<WGPUTexture, HostImageEntry> hostImages;
bool hostImageWrites = true;
std::uint64_t hostFrames = 0; // writes begun in the process, so that no two share a number

// Matches by presenter and not by texture, so entries for replaced images go as well. A null
// presenter matches nothing, since entries are made with a live one; `_create` relies on that on
// the other paths.
void forgetHostImages(const detail::X11ShmPresenter* presenter) {
    const std::lock_guard guard(hostImagesLock);
    std::erase_if(hostImages, [presenter](const auto& e) { return e.second.presenter == presenter; });
}

} // namespace

// Opens the segment for a frame that the CPU writes in place of device drawing. Nothing is
// returned when the image is not in the table, writes are switched off, or the presenter has no
// memory to offer; the frame then has to be drawn through the device. A successful call needs an
// `endHostImageWrite` before `present`, or the frame does not count as written.
std::optional<HostImagePixels> beginHostImageWrite(const Texture& image) {
    const std::lock_guard guard(hostImagesLock);
    const auto found = hostImages.find(image.getImageHandle());
    if (found == hostImages.end() || !hostImageWrites) {
        return std::nullopt;
    }
    HostImageEntry& e = found->second;
    // Earlier claims about the segment are dropped before the presenter is asked, so a failure
    // below leaves an entry that promises nothing. `shown` is taken out too, since the coming
    // write replaces those pixels.
    e.written = false;
    e.writing = false;
    e.overlay.reset();
    const std::uint64_t shown = std::exchange(e.shown, 0);
    if (!e.presenter->prepare(e.extent.width, e.extent.height, std::nullopt)) {
        return std::nullopt;
    }
    // Read before `writablePixels`, so the answer concerns the segment as it was left. When it is
    // false, the remembered number is reported as 0 and the writer cannot build on older pixels.
    const bool holds = e.presenter->holdsFrame();
    std::uint8_t* pixels = e.presenter->writablePixels();
    if (pixels == nullptr) {
        return std::nullopt;
    }
    e.writing = true;
    // Incremented first, so numbers start at 1 and 0 stays free to mean no frame.
    e.frame = ++hostFrames;
    return HostImagePixels{pixels, e.presenter->stride(), e.extent.width, e.extent.height, e.frame,
                           holds ? shown : 0};
}

// A write that covered less than the whole frame is not marked as written, so `present` takes the
// pixels from the device image instead. Ending without a begun write leaves the mark off as well.
void endHostImageWrite(const Texture& image, bool whole) {
    const std::lock_guard guard(hostImagesLock);
    const auto found = hostImages.find(image.getImageHandle());
    if (found != hostImages.end()) {
        found->second.written = found->second.writing && whole;
        found->second.writing = false;
    }
}

void setHostImageWritesForTesting(bool enabled) {
    const std::lock_guard guard(hostImagesLock);
    hostImageWrites = enabled;
}

// Records where device work drew over a host-written frame, so that `present` reads just that part
// back. It is ignored when the frame was not host-written, because the image is then the source
// anyway.
void setHostFrameOverlay(const Texture& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                         std::uint32_t height) {
    const std::lock_guard guard(hostImagesLock);
    const auto found = hostImages.find(image.getImageHandle());
    if (found == hostImages.end() || !found->second.written) {
        return;
    }
    HostImageEntry& e = found->second;
    // The far edges are summed in 64 bits and cut at the image: x = 700 with width 200 in an image
    // 800 wide gives x1 = 800, so a width of 100. A rectangle that is empty or wholly outside is
    // dropped below and leaves an earlier overlay as it was.
    const std::uint32_t x1 = std::min<std::uint64_t>(std::uint64_t{x} + width, e.extent.width);
    const std::uint32_t y1 = std::min<std::uint64_t>(std::uint64_t{y} + height, e.extent.height);
    if (x >= x1 || y >= y1) {
        return;
    }
    // Two overlays in one frame: their union is read back.
    if (e.overlay) {
        // The union is the bounding box. An overlay at (10, 10) of 20 by 20 joined by one at (40,
        // 5) of 10 by 10 starts at (10, 5) and ends at (50, 30), so it measures 40 by 25; the
        // pixels between the two are read back as well.
        const std::uint32_t ox1 = e.overlay->x + e.overlay->width;
        const std::uint32_t oy1 = e.overlay->y + e.overlay->height;
        x = std::min(x, e.overlay->x);
        y = std::min(y, e.overlay->y);
        e.overlay = detail::X11ShmPresenter::Region{x, y, std::max(x1, ox1) - x, std::max(y1, oy1) - y};
        return;
    }
    e.overlay = detail::X11ShmPresenter::Region{x, y, x1 - x, y1 - y};
}

namespace {

// The overlay of the image's host frame, when it has one.
std::optional<detail::X11ShmPresenter::Region> hostFrameOverlay(const Texture& image) {
    const std::lock_guard guard(hostImagesLock);
    const auto found = hostImages.find(image.getImageHandle());
    if (found == hostImages.end() || !found->second.written) {
        return std::nullopt;
    }
    // A copy, so the caller can use it after the lock is gone.
    return found->second.overlay;
}

// `written` stays set: the present that calls this reads the overlay into the segment, which then
// holds the full frame by itself. A later `moveHostFrameToImage` therefore copies it whole and not
// in bands.
void clearHostFrameOverlay(const Texture& image) {
    const std::lock_guard guard(hostImagesLock);
    const auto found = hostImages.find(image.getImageHandle());
    if (found != hostImages.end()) {
        found->second.overlay.reset();
    }
}

// After a present: whether the segment now holds the image's written frame as put.
void markHostFrameShown(const Texture& image, bool shown) {
    const std::lock_guard guard(hostImagesLock);
    const auto found = hostImages.find(image.getImageHandle());
    if (found != hostImages.end()) {
        // A number is stored if the put succeeded and the frame is host-written; a device-drawn
        // frame has none to offer, so the next writer gets 0.
        found->second.shown = shown && found->second.written ? found->second.frame : 0;
    }
}

} // namespace

// Stays true after the present; the next acquire, a new write or `moveHostFrameToImage` ends it.
bool holdsHostFrame(const Texture& image) {
    const std::lock_guard guard(hostImagesLock);
    const auto found = hostImages.find(image.getImageHandle());
    return found != hostImages.end() && found->second.written;
}

// Uploads a host-written frame into its texture, for work that needs the image itself. The mark is
// cleared under the lock before the copy, so the move happens once and a `present` afterwards
// treats the image as the source.
void detail::moveHostFrameToImage(const Texture& image) {
    HostImageEntry e;
    {
        const std::lock_guard guard(hostImagesLock);
        const auto found = hostImages.find(image.getImageHandle());
        if (found == hostImages.end() || !found->second.written) {
            return;
        }
        found->second.written = false;
        // A copy, so the table's lock need not be held during the upload.
        e = found->second;
    }
    // The segment holds the frame until the next write, which comes after this frame's present.
    const std::uint8_t* pixels = e.presenter->pixels();
    if (pixels == nullptr) {
        return;
    }
    const std::size_t stride = e.presenter->stride();
    const auto write = [&](std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
        // Bands around an overlay are empty where it touches an edge of the image.
        if (width == 0 || height == 0) {
            return;
        }
        WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        destination.texture = image.getImageHandle();
        destination.origin = {x, y, 0};
        WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        layout.bytesPerRow = static_cast<std::uint32_t>(stride);
        layout.rowsPerImage = height;
        const WGPUExtent3D size{width, height, 1};
        const std::uint8_t* from = pixels + std::size_t{y} * stride + std::size_t{x} * 4;
        // The last row counts just its own pixels, so a band at the segment's end does not read
        // past it: 100 by 10 pixels at a stride of 4096 need 4096 * 9 + 400 = 37264 bytes.
        wgpuQueueWriteTexture(e.context->queue.get(), &destination, from,
                              stride * (height - 1) + std::size_t{width} * 4, &layout, &size);
    };
    // The queue is shared by the context's users, so the writes take the same lock as the submits
    // below.
    const std::lock_guard queue(e.context->queueLock);
    if (!e.overlay) {
        write(0, 0, e.extent.width, e.extent.height);
        return;
    }
    // The overlay's rectangle is already the frame's in the image: the four bands around it.
    const detail::X11ShmPresenter::Region& o = *e.overlay;
    // Top, bottom, left and right, without overlap. For an 800 by 600 image with a 200 by 100
    // overlay at (100, 50) they are 800 by 50, 800 by 450 from y = 150, 100 by 100, and 500 by 100
    // from x = 300. Writing over the overlay itself would replace the device's drawing with older
    // host pixels.
    write(0, 0, e.extent.width, o.y);
    write(0, o.y + o.height, e.extent.width, e.extent.height - (o.y + o.height));
    write(0, o.y, o.x, o.height);
    write(o.x + o.width, o.y, e.extent.width - (o.x + o.width), o.height);
}

// A frame whose pixels are on their way back from the device; the status has a fixed address for
// the map callback.
namespace {

// A read-back's map status, in memory its callback holds a share of (a wait may give up first).
struct MapOutcome {
    // Starts as an error, so a wait that ends before the callback has run reads as a failure.
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    bool done = false;
};

// Owns the share handed over through `userdata()` for the length of the call, so the writes land
// in live memory even after the waiter has left.
void onReadbackMapped(WGPUMapAsyncStatus result, WGPUStringView, void* userdata, void*) {
    const std::shared_ptr<MapOutcome> outcome = detail::CallbackShare<MapOutcome>::take(userdata);
    outcome->status = result;
    outcome->done = true;
}

// The segment buffer's error scope, and the frame copy's completion.
struct ScopeOutcome {
    bool done = false;
    bool error = false;
};

void onScopePopped(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView, void* userdata,
                   void*) {
    const std::shared_ptr<ScopeOutcome> outcome = detail::CallbackShare<ScopeOutcome>::take(userdata);
    outcome->done = true;
    // Two cases count as an error: the pop itself failed, or it succeeded and reports an error
    // caught in the scope.
    outcome->error = status != WGPUPopErrorScopeStatus_Success || type != WGPUErrorType_NoError;
}

struct WorkOutcome {
    WGPUQueueWorkDoneStatus status = WGPUQueueWorkDoneStatus_Error;
    bool done = false;
};

void onWorkDone(WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata, void*) {
    const std::shared_ptr<WorkOutcome> outcome = detail::CallbackShare<WorkOutcome>::take(userdata);
    outcome->status = status;
    outcome->done = true;
}

} // namespace

// One copy on its way from the image to the window: `_presentX11Shm` fills it in and
// `_finishX11Put` uses it up. `area` and `put` differ for a host-written frame with an overlay,
// where the overlay is read but the whole change is put.
struct Swapchain::X11Readback {
    bool active = false;
    wgpu::Buffer buffer;
    detail::X11ShmPresenter::Region area; // read back
    detail::X11ShmPresenter::Region put;  // put into the window
    std::uint64_t bytes = 0;
    WGPUFuture future{};
    detail::CallbackShare<MapOutcome> outcome;
};

Swapchain::Swapchain(detail::DeviceContext& context, const os::Window& window, Format format,
                     VerticalSync mode)
    : context_(&context), window_(&window) {
    // The path has to exist before `_create`, which sizes whichever of surface or presenter it
    // finds. A window without a usable size still gives an object, one that tests false until
    // `recreate` finds a size.
    _createSurface();
    _create(format, mode);
}

Swapchain::Swapchain() = default;

Swapchain::~Swapchain() {
    _destroy();
}

Swapchain::Swapchain(Swapchain&& other) noexcept : Swapchain() {
    *this = std::move(other);
}

// What this object owns is released first, then the source is left empty, so its destructor finds
// nothing to free. The X11 presenter keeps its address through the move, so the table entries that
// point at it stay right.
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
        path_ = std::exchange(other.path_, PresentationPath::Surface);
        shm_ = std::move(other.shm_);
        x11_ = std::move(other.x11_);
        x11Readback_ = std::move(other.x11Readback_);
        segmentBuffer_ = std::move(other.segmentBuffer_);
        segmentBufferFor_ = std::exchange(other.segmentBufferFor_, 0);
        segmentBufferRefused_ = std::exchange(other.segmentBufferRefused_, false);
        ownImages_ = std::move(other.ownImages_);
        other.ownImages_.clear();
        ownIdentities_ = std::move(other.ownIdentities_);
        other.ownIdentities_.clear();
        nextOwnImage_ = std::exchange(other.nextOwnImage_, 0);
        readbackBuffer_ = std::move(other.readbackBuffer_);
        readbackRowBytes_ = std::exchange(other.readbackRowBytes_, 0);
        presentDamage_ = std::exchange(other.presentDamage_, std::nullopt);
        configurations_ = std::exchange(other.configurations_, 0);
    }
    return *this;
}

bool Swapchain::deviceLost() const {
    // A missing context or device counts as lost, so that callers take the branch that does
    // without it.
    if (!context_ || !context_->device) {
        return true;
    }
    // The loss is recorded by a callback that runs when the instance processes events.
    pumpInstance(context_->hostContext->instance);
    return context_->callbackState && detail::deviceWasLost(*context_->callbackState);
}

// The order matters. A pending put still needs the device and the segment, the device's buffer
// over the segment goes before the presenter that owns the memory, and the images go before the
// surface they may come from. `context_` is cleared last because `deviceLost` reads it. The object
// ends up empty, so a second call has nothing left to do.
void Swapchain::_destroy() {
    if (x11_) {
        _finishX11Put(true);
        forgetHostImages(x11_.get());
    }
    x11Readback_.reset();
    if (segmentBuffer_) {
        // An explicit destroy ends the device's use of the segment; a dropped reference alone
        // would leave that to whoever still holds the buffer.
        wgpuBufferDestroy(segmentBuffer_.get());
        segmentBuffer_.reset();
    }
    segmentBufferFor_ = 0;
    segmentBufferRefused_ = false;
    images_.clear();
    ownImages_.clear();
    ownIdentities_.clear();
    readbackBuffer_.reset();
    readbackRowBytes_ = 0;
    nextOwnImage_ = 0;
    shm_.reset();
    x11_.reset();
    path_ = PresentationPath::Surface;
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
            // A non-empty extent marks a surface that `_create` has configured; without one there
            // is nothing to undo.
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
    // Needs something to present through as well as a size, so a window without a usable size
    // tests false while its surface or presenter is kept for later.
    return (surface_ || shm_ || x11_) && static_cast<bool>(extent_);
}

// `_createOwnImages` makes this many textures on the shared-memory paths. On the surface path the
// library owns the textures, and 2 is a fixed answer, not a queried one.
std::uint32_t Swapchain::getNumBuffers() const {
    if (x11_) return 1;
    if (shm_) return kWaylandImageCount;
    return surface_ ? 2u : 0u;
}

// Wayland tries the library's surface first and falls back to shared memory when the capability
// query fails. X11 goes the other way round: with a CPU adapter it tries MIT-SHM first and falls
// back to the surface. At most one of `surface_`, `shm_` and `x11_` is set on return.
void Swapchain::_createSurface() {
    const os::Window::PlatformData* native = window_->getNativeData();
    // Both source structs live at function scope, because the descriptor points into one of them
    // until the surface is created.
    WGPUSurfaceSourceWaylandSurface wayland = WGPU_SURFACE_SOURCE_WAYLAND_SURFACE_INIT;
    WGPUSurfaceSourceXlibWindow xlib = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
    WGPUSurfaceDescriptor descriptor = WGPU_SURFACE_DESCRIPTOR_INIT;
    if (native->waylandSurface) {
        wayland.display = native->display;
        wayland.surface = native->waylandSurface;
        descriptor.nextInChain = &wayland.chain;
    } else {
        if (cpuAdapter(context_->adapter) && x11ShmSwitch()) {
            std::string whyNot;
            x11_ = detail::X11ShmPresenter::create(native->connection, native->window, whyNot);
            if (x11_) {
                path_ = PresentationPath::X11Shm;
                spdlog::info("X11 presentation | path=shm reason=a CPU render device presents through MIT-SHM");
                return;
            }
            spdlog::info("X11 presentation | path=surface reason=MIT-SHM unavailable: {}", whyNot);
        }
        xlib.display = native->display;
        xlib.window = static_cast<std::uint64_t>(native->window);
        descriptor.nextInChain = &xlib.chain;
    }
    surface_ =
        wgpu::Surface::acquire(wgpuInstanceCreateSurface(context_->hostContext->instance.get(), &descriptor));
    // An X11 surface is not probed here; `_create` queries it and throws when the adapter cannot
    // use it.
    if (!native->waylandSurface) {
        return;
    }
    // The library may be built without Wayland surfaces: it then refuses the capability query.
    Capabilities caps;
    if (surface_ && wgpuSurfaceGetCapabilities(surface_.get(), context_->adapter.get(), &caps.value) ==
                        WGPUStatus_Success) {
        caps.filled = true;
        spdlog::info("Wayland presentation | path=surface reason=the WebGPU library presents to Wayland surfaces");
        return;
    }
    // The unusable surface goes before the presenter takes over the same `wl_surface`, so that one
    // party alone attaches buffers to it.
    surface_.reset();
    const std::string dmabuf = dmabufUnavailableReason(context_->adapter);
    shm_ = std::make_unique<detail::WaylandShmPresenter>(static_cast<wl_display*>(native->display),
                                                         static_cast<wl_surface*>(native->waylandSurface));
    path_ = PresentationPath::WaylandShm;
    spdlog::info("Wayland presentation | path=shm reason=the WebGPU library has no Wayland surface; "
                 "dma-buf unavailable: {}",
                 dmabuf.empty() ? "not built for this library" : dmabuf);
}

// Rebuilds the textures for the current `extent_` and `format_`, which `_create` sets beforehand.
// The table entries go before the textures, as they are keyed by handles that a new texture might
// get again.
void Swapchain::_createOwnImages() {
    forgetHostImages(x11_.get());
    ownImages_.clear();
    ownIdentities_.clear();
    readbackBuffer_.reset();
    const WGPUTextureFormat srgbView = WGPUTextureFormat_BGRA8UnormSrgb;
    WGPUTextureDescriptor descriptor = WGPU_TEXTURE_DESCRIPTOR_INIT;
    descriptor.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst |
                       WGPUTextureUsage_TextureBinding;
    descriptor.dimension = WGPUTextureDimension_2D;
    descriptor.size = {extent_.width, extent_.height, 1};
    descriptor.format = WGPUTextureFormat_BGRA8Unorm;
    // The storage stays plain BGRA8 and sRGB is an extra view on it. Drawing through that view
    // stores encoded values, and a copy to a buffer then yields those bytes unchanged.
    descriptor.viewFormatCount = format_ == Format::sRGB ? 1 : 0;
    descriptor.viewFormats = format_ == Format::sRGB ? &srgbView : nullptr;
    for (std::uint32_t i = 0; i < getNumBuffers(); ++i) {
        ownImages_.push_back(wgpu::Texture::acquire(wgpuDeviceCreateTexture(context_->device.get(), &descriptor)));
        // One identity per texture, given to each image that `acquireNextImage` wraps around it,
        // so it stays with the contents while the wrappers come and go.
        ownIdentities_.push_back(std::make_shared<std::uint64_t>(newContentIdentity()));
    }
    // Copies to a buffer need 256-byte rows.
    readbackRowBytes_ = (extent_.width * 4 + 255u) & ~255u;
    // The segment's own buffer, when the device takes it, is made at the first present.
    if (!x11_ || !detail::takesHostMemory(context_->device.get())) {
        (void)_readbackBuffer();
    }
    nextOwnImage_ = 0;
}

// Made on demand, as `releaseIdleMemory` and `_segmentBuffer` may have dropped it. It holds a full
// frame of padded rows, so a smaller rectangle fits as well: 100 by 50 pixels have rows of 400
// bytes, padded to 512, which makes 25600 bytes. Null comes back while there is no device or no
// size.
WGPUBuffer Swapchain::_readbackBuffer() {
    if (!readbackBuffer_ && context_ != nullptr && context_->device && readbackRowBytes_ != 0 && extent_) {
        WGPUBufferDescriptor buffer = WGPU_BUFFER_DESCRIPTOR_INIT;
        buffer.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
        buffer.size = static_cast<std::uint64_t>(readbackRowBytes_) * extent_.height;
        readbackBuffer_ = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(context_->device.get(), &buffer));
    }
    return readbackBuffer_.get();
}

void Swapchain::releaseIdleMemory() {
    // A put still reading through it keeps it (its map is under way).
    if (x11Readback_ && x11Readback_->active) {
        return;
    }
    // The next read-back makes it again through `_readbackBuffer`.
    readbackBuffer_.reset();
}

// Applies the format, the sync mode and the window's current size to whichever path exists. It
// runs at construction and again from `recreate` and `acquireNextImage`. Without a usable size it
// drops the images and the extent and returns, and the object tests false until a later
// `recreate`.
void Swapchain::_create(Format format, VerticalSync mode) {
    format_ = format;
    verticalSync_ = mode;
    const glm::ivec2 size = window_->getExtent(os::Window::Area::Content);
    const Extent2D extent = size.x > 0 && size.y > 0 ? Extent2D{static_cast<std::uint32_t>(size.x),
                                                                static_cast<std::uint32_t>(size.y)}
                                                     : Extent2D{};
    if (!extent || !(surface_ || shm_ || x11_)) {
        // Leave the surface unconfigured until the window has a usable size.
        if (surface_ && extent_) {
            wgpuSurfaceUnconfigure(surface_.get());
        }
        extent_ = {};
        forgetHostImages(x11_.get());
        ownImages_.clear();
        ownIdentities_.clear();
        readbackBuffer_.reset();
        return;
    }

    if (shm_ || x11_) {
        // Extent and format have to be in place before `_createOwnImages` reads them. `readback_`
        // is true without a query, since these textures are made with copy-source usage.
        extent_ = extent;
        pixelFormat_ = format == Format::sRGB ? PixelFormat::BGRA8_sRGB : PixelFormat::BGRA8_UNorm;
        readback_ = true;
        presentMode_ = WGPUPresentMode_Fifo; // paced by frame callbacks or by the frame loop
        _createOwnImages();
        ++configurations_;
        return;
    }

    Capabilities caps;
    if (wgpuSurfaceGetCapabilities(surface_.get(), context_->adapter.get(), &caps.value) !=
        WGPUStatus_Success) {
        throw std::runtime_error("WebGPU adapter does not support the native window surface");
    }
    caps.filled = true;

    // Copy and sampling usages are requested just where the surface offers them, because
    // configuring it with an unsupported usage is an error. `readback_` records below whether
    // copying out is among them.
    const WGPUTextureUsage optional =
        WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
    const WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment | (caps.value.usages & optional);

    WGPUPresentMode presentMode = detail::requestedPresentMode(mode);
    const WGPUPresentMode* modesEnd = caps.value.presentModes + caps.value.presentModeCount;
    // Fifo is the mode WebGPU promises for every surface, which makes it the fallback when the
    // wish is not listed.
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
    ++configurations_;
}

void Swapchain::waitForQueueIdle() {
    if (context_ && context_->device) {
        detail::waitForQueueIdle(*context_);
    }
}

// On success `images_` holds one image and `currentImage_` is 0. An outdated or lost surface is
// rebuilt and tried once more; after two such failures, or on a status that a rebuild is not meant
// for, the result is false and there is no frame to draw.
bool Swapchain::acquireNextImage() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!*this) {
            return false;
        }
        if (shm_ || x11_) {
            if (ownImages_.empty()) return false;
            images_.clear();
            images_.emplace_back(*context_, ownImages_[nextOwnImage_], extent_, pixelFormat_);
            images_.back().setContentIdentity(ownIdentities_[nextOwnImage_]);
            // Takes the textures in turn: with two the index runs 0, 1, 0, and with one it stays
            // 0.
            nextOwnImage_ = (nextOwnImage_ + 1) % static_cast<std::uint32_t>(ownImages_.size());
            currentImage_ = 0;
            if (x11_) {
                // The segment's frame as shown stays known from image to image.
                HostImageEntry entry{x11_.get(), context_, extent_};
                const std::lock_guard guard(hostImagesLock);
                for (const auto& [texture, e] : hostImages) {
                    if (e.presenter == x11_.get()) {
                        entry.shown = e.shown;
                    }
                }
                // The old entry goes after its number has been read. The new one starts with
                // `written` false, which ends the last frame's claim on the segment even when the
                // texture is the same.
                std::erase_if(hostImages, [this](const auto& e) { return e.second.presenter == x11_.get(); });
                hostImages[images_.front().getImageHandle()] = entry;
            }
            return true;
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
            // Adopts the returned reference in order to release it, so that no surface texture is
            // held while the surface is reconfigured.
            wgpu::Texture::acquire(current.texture).reset();
            // The old images are still in use by queued work, so the queue is drained before they
            // go and `_create` configures the surface anew. If the window has lost its size
            // meanwhile, the next pass stops at the test at the top of the loop.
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

// Keeps the format and, without an argument, the sync mode. A put under way is finished first, as
// it uses `readbackRowBytes_` and a segment laid out for the old size.
void Swapchain::recreate(std::optional<VerticalSync> mode) {
    if (!context_ || !window_) {
        return;
    }
    if (x11_) {
        _finishX11Put(true);
    }
    // Work queued on the old images holds them until it is done, so images of its own need no wait;
    // a surface is reconfigured only once the queue is idle. On a CPU driver that work may be a
    // shader compile lasting most of a second.
    if (!x11_ && !shm_) {
        waitForQueueIdle();
    }
    images_.clear();
    _create(format_, mode.value_or(verticalSync_));
}

bool Swapchain::present() {
    // Taken out before the first return, so a damage rectangle counts for one present and does not
    // carry over to the next.
    const std::optional<Rect2D> changed = std::exchange(presentDamage_, std::nullopt);
    if (!*this || images_.empty()) {
        return false;
    }
    if (x11_) {
        return _presentX11Shm(changed);
    }
    if (!shm_) {
        // The changed rectangle is not used here; it serves the shared-memory paths.
        wgpuSurfacePresent(surface_.get());
        return true;
    }
    return _presentWaylandShm(changed);
}

// The presenter decides which area needs fresh pixels and calls `fill` for it, so the read-back
// runs inside `shm_->present`. The lambda refers to locals of this function, so it must not be
// kept beyond that call.
bool Swapchain::_presentWaylandShm(std::optional<Rect2D> changed) {
    std::optional<detail::WaylandShmPresenter::Region> region;
    if (changed) {
        const auto [x, y, width, height] = clippedChange(*changed);
        region = detail::WaylandShmPresenter::Region{x, y, width, height};
    }
    const Extent2D extent = extent_;
    const WGPUTexture texture = images_.at(currentImage_).getImageHandle();
    const auto fill = [&](std::uint8_t* pixels, std::size_t stride, const detail::WaylandShmPresenter::Region& area) {
        return _readBack(texture, pixels, stride, area.x, area.y, area.width, area.height);
    };
    const auto result = shm_->present(extent.width, extent.height, kWaylandFrameWait, region, fill);
    switch (result) {
    case detail::WaylandShmPresenter::Result::Committed:
    case detail::WaylandShmPresenter::Result::Queued: // committed when the compositor asks for it
        return true;
    case detail::WaylandShmPresenter::Result::Skipped:
        // No warning here, unlike a failed connection: a hidden window may lead to this on one
        // present after another.
        return false;
    case detail::WaylandShmPresenter::Result::Failed:
        break;
    }
    spdlog::warn("Wayland presentation | the display connection failed");
    return false;
}

// Copies one rectangle of `texture` to the same place in `pixels` and blocks until it is there:
// texture to buffer on the device, a map, then rows on the CPU. The rectangle starts at offset 0
// of the buffer wherever it lies in the image, so `height` padded rows are all that is mapped. A
// failed map returns false with the buffer unmapped, ready for the next frame.
bool Swapchain::_readBack(WGPUTexture texture, std::uint8_t* pixels, std::size_t stride, std::uint32_t x,
                          std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    const auto encoder =
        wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(context_->device.get(), nullptr));
    WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    from.texture = texture;
    from.origin = {x, y, 0};
    WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    to.buffer = _readbackBuffer();
    to.layout.bytesPerRow = readbackRowBytes_;
    to.layout.rowsPerImage = height;
    const WGPUExtent3D size{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &size);
    const auto commands = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    {
        // Held for the submit alone, so that the long wait below does not block other users of the
        // queue.
        std::lock_guard guard(context_->queueLock);
        const WGPUCommandBuffer list = commands.get();
        wgpuQueueSubmit(context_->queue.get(), 1, &list);
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(readbackRowBytes_) * height;
    const detail::CallbackShare<MapOutcome> outcome;
    WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    // With this mode the callback runs inside a wait on its future, so the event pumping in
    // `deviceLost` does not trigger it.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = onReadbackMapped;
    callback.userdata1 = outcome.userdata();
    const WGPUFuture future =
        wgpuBufferMapAsync(readbackBuffer_.get(), WGPUMapMode_Read, 0, static_cast<std::size_t>(bytes), callback);
    // As long as the frame's work takes on a loaded machine or a software driver, up to the bound a
    // stuck GPU gets before its device is lost.
    const auto waited =
        detail::waitForFuture(context_->hostContext->instance, future, gpuWaitBound(GpuWait::frameReadback),
                              [this] { return deviceLost(); });
    // A full bound without an answer gives the device up, so that later frames do not each wait it
    // out again.
    if (waited == detail::FutureWaitResult::TimedOut) {
        detail::loseDeviceAfterWait(*context_, GpuWait::frameReadback);
    }
    if (waited != detail::FutureWaitResult::Completed || outcome->status != WGPUMapAsyncStatus_Success) {
        // A buffer whose map is pending or done cannot take part in another submit; unmapping
        // cancels the one and ends the other.
        if (wgpuBufferGetMapState(readbackBuffer_.get()) != WGPUBufferMapState_Unmapped) {
            wgpuBufferUnmap(readbackBuffer_.get());
        }
        return false;
    }
    const auto* source = static_cast<const std::uint8_t*>(
        wgpuBufferGetConstMappedRange(readbackBuffer_.get(), 0, static_cast<std::size_t>(bytes)));
    if (!source) {
        wgpuBufferUnmap(readbackBuffer_.get());
        return false;
    }
    // BGRA8 bytes are XRGB8888 words on this little-endian machine.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // Source and target rows lie at different distances. In an image 100 pixels wide, a full row
    // copies 400 bytes, then the source moves on by 512 and the target by one `stride`.
    std::uint8_t* into = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    for (std::uint32_t r = 0; r < height; ++r) {
        std::memcpy(into + r * stride, source + static_cast<std::size_t>(r) * readbackRowBytes_, row);
    }
    wgpuBufferUnmap(readbackBuffer_.get());
    return true;
}

// Tries the shortest way first. Pixels that the CPU wrote into the segment are put as they are;
// otherwise the device copies into the segment through `_segmentBuffer`, and failing that the
// frame goes through a mapped read-back buffer. Two rectangles are kept apart: `area` goes into
// the window, `read` is taken from the image.
bool Swapchain::_presentX11Shm(std::optional<Rect2D> changed) {
    std::optional<detail::X11ShmPresenter::Region> region;
    if (changed) {
        const auto [x, y, width, height] = clippedChange(*changed);
        region = detail::X11ShmPresenter::Region{x, y, width, height};
    }
    if (segmentBuffer_ && !x11_->segmentIs(extent_.width, extent_.height)) {
        // A new size makes a new segment: its buffer goes before the old one is let go.
        wgpuBufferDestroy(segmentBuffer_.get());
        segmentBuffer_.reset();
    }
    const std::optional<detail::X11ShmPresenter::Region> area = x11_->prepare(extent_.width, extent_.height, region);
    if (!area) {
        spdlog::warn("X11 presentation | a frame could not be put into the window");
        return false;
    }
    // A frame written whole into the segment is put as much as changed. Its mark stays after the
    // put: the segment holds the frame until the next image is acquired, for a later read.
    const Texture& image = images_.at(currentImage_);
    detail::X11ShmPresenter::Region read = *area;
    const bool hostFrame = holdsHostFrame(image);
    // Cleared up front, so that a failing return below leaves no claim that the segment holds this
    // frame as put.
    markHostFrameShown(image, false);
    if (hostFrame) {
        const auto overlay = hostFrameOverlay(image);
        if (!overlay) {
            if (!x11_->put(*area)) {
                spdlog::warn("X11 presentation | a frame could not be put into the window");
                return false;
            }
            markHostFrameShown(image, true);
            return true;
        }
        // The overlay's rectangle is read back over the written pixels; then the change is put.
        clearHostFrameOverlay(image);
        // With a change of 800 by 600 and an overlay of 200 by 100, the overlay's pixels are all
        // that leave the device, while the full 800 by 600 are put.
        read = *overlay;
    } else if (area->width == 0 || area->height == 0) {
        return true; // the window already shows this frame
    }
    // Null means that the device cannot write to the segment, and the code after this block serves
    // instead. Once there is a buffer, a failed copy ends the present and does not fall through to
    // the read-back.
    if (_segmentBuffer() != nullptr) {
        // The server has read the last put before the device writes the segment.
        (void)x11_->writablePixels();
        // The copy has to be finished before the put, because the server reads the segment itself;
        // the `&&` keeps a half-written one from being put.
        if (_copyIntoSegment(read.x, read.y, read.width, read.height) && x11_->put(*area)) {
            if (hostFrame) {
                markHostFrameShown(image, true);
            }
            return true;
        }
        // After a failed copy the segment may hold parts of two frames, so the presenter must not
        // count on its contents.
        x11_->invalidate();
        spdlog::warn("X11 presentation | a frame could not be put into the window");
        return false;
    }
    if (!x11Readback_) {
        x11Readback_ = std::make_unique<X11Readback>();
    }
    X11Readback& r = *x11Readback_;
    (void)_readbackBuffer();
    // A second reference, so that the pending map keeps its buffer whatever happens to
    // `readbackBuffer_`.
    r.buffer = readbackBuffer_;
    r.area = read;
    r.put = *area;
    r.bytes = static_cast<std::uint64_t>(readbackRowBytes_) * read.height;
    // Each frame gets a fresh outcome: the late callback of a frame that was given up still writes
    // to its old one and cannot be mistaken for this one's.
    r.outcome = detail::CallbackShare<MapOutcome>();
    const auto encoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(context_->device.get(), nullptr));
    WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    from.texture = images_.at(currentImage_).getImageHandle();
    from.origin = {read.x, read.y, 0};
    WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    to.buffer = r.buffer.get();
    to.layout.bytesPerRow = readbackRowBytes_;
    to.layout.rowsPerImage = read.height;
    const WGPUExtent3D size{read.width, read.height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &size);
    const auto commands = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    {
        std::lock_guard guard(context_->queueLock);
        const WGPUCommandBuffer list = commands.get();
        wgpuQueueSubmit(context_->queue.get(), 1, &list);
    }
    WGPUBufferMapCallbackInfo callback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = onReadbackMapped;
    callback.userdata1 = r.outcome.userdata();
    r.future = wgpuBufferMapAsync(r.buffer.get(), WGPUMapMode_Read, 0, static_cast<std::size_t>(r.bytes), callback);
    r.active = true;
    // The frame reaches the window before the present returns, as on the surface path: a caller
    // that presents once and then reads the window (or blocks) sees it.
    const bool put = _finishX11Put(true);
    // The segment now holds the whole host frame with its overlay, so its number may be recorded.
    if (put && hostFrame) {
        markHostFrameShown(image, true);
    }
    return put;
}

// Wraps the presenter's shared memory in a device buffer, so that frames reach it without a mapped
// copy in between. The answer is kept per segment, told apart by the presenter's segment count,
// and a refused segment is not tried again until that count changes. Null sends `_presentX11Shm`
// to the read-back buffer.
WGPUBuffer Swapchain::_segmentBuffer() {
    if (!x11_ || context_ == nullptr || !context_->device || x11_->writablePixelsUnchecked() == nullptr) {
        return nullptr;
    }
    const std::uint64_t segment = x11_->counters().segments;
    // The flag tells a segment that was tried and refused from one not tried yet, as both have a
    // null buffer.
    if (segmentBufferFor_ == segment && (segmentBuffer_ || segmentBufferRefused_)) {
        return segmentBuffer_.get();
    }
    if (segmentBuffer_) {
        // This buffer covers an earlier segment's memory and must not be written through any more.
        wgpuBufferDestroy(segmentBuffer_.get());
        segmentBuffer_.reset();
    }
    segmentBufferFor_ = segment;
    // Taken as refused until the very end, so that each early return below is remembered without
    // setting the flag again.
    segmentBufferRefused_ = true;
    const std::uint32_t alignment = detail::hostMemoryAlignment(context_->device.get());
    const auto address = reinterpret_cast<std::uintptr_t>(x11_->writablePixelsUnchecked());
    const std::size_t bytes = x11_->segmentBytes();
    // Address and size have to be multiples of the device's alignment, and the stride a multiple
    // of 256, since it becomes `bytesPerRow` in the copy. With an alignment of 4096, a segment of
    // 1920000 bytes is turned down, as 3072 bytes remain after 468 whole blocks; a stride of 3200
    // fails too, with 128 left over.
    if (alignment == 0 || address % alignment != 0 || bytes % alignment != 0 || x11_->stride() % 256 != 0) {
        return nullptr;
    }
    WGPUBufferHostMappedPointer host = WGPU_BUFFER_HOST_MAPPED_POINTER_INIT;
    host.pointer = x11_->writablePixelsUnchecked();
    // The presenter owns the memory, so the buffer's end frees nothing. In return the buffer has
    // to be destroyed before the segment goes, which `_destroy` and `_presentX11Shm` see to.
    host.disposeCallback = [](void*) {};
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.nextInChain = &host.chain;
    descriptor.label = toStringView("x11-shm-segment");
    descriptor.usage = WGPUBufferUsage_CopyDst;
    descriptor.size = bytes;
    // A refusal is an error of the device's scope: caught here, the readback buffer serves instead.
    wgpuDevicePushErrorScope(context_->device.get(), WGPUErrorFilter_Validation);
    wgpu::Buffer made = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(context_->device.get(), &descriptor));
    const auto outcome = detail::CallbackShare<ScopeOutcome>();
    WGPUPopErrorScopeCallbackInfo popped = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    popped.mode = WGPUCallbackMode_WaitAnyOnly;
    popped.callback = onScopePopped;
    popped.userdata1 = outcome.userdata();
    const WGPUFuture future = wgpuDevicePopErrorScope(context_->device.get(), popped);
    const auto waited =
        detail::waitForFuture(context_->hostContext->instance, future, gpuWaitBound(GpuWait::frameReadback),
                              [this] { return deviceLost(); });
    // The handle alone does not show a refusal, because WebGPU can return a buffer object that is
    // invalid; the popped error scope decides.
    if (waited != detail::FutureWaitResult::Completed || !outcome->done || outcome->error || !made) {
        spdlog::info("X11 presentation | frames are read back through a buffer: the device did not take the "
                     "segment's memory");
        return nullptr;
    }
    segmentBufferRefused_ = false;
    segmentBuffer_ = std::move(made);
    if (!readbackBuffer_) {
        spdlog::info("X11 presentation | the device copies frames into the segment");
    }
    // Not needed while the device writes the segment itself; `_readbackBuffer` makes it again if a
    // later segment is refused.
    readbackBuffer_.reset();
    return segmentBuffer_.get();
}

// Lets the device write one rectangle of the current image to the same place in the segment, and
// returns once the queue reports the work done. The offset below leads to the first pixel: at a
// stride of 4096 the point (10, 2) lies at 2 * 4096 + 10 * 4 = 8232. It needs a live
// `segmentBuffer_`, so `_segmentBuffer` has to be called first.
bool Swapchain::_copyIntoSegment(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                 std::uint32_t height) {
    // An empty copy counts as success, so the put that follows it still takes place.
    if (width == 0 || height == 0) {
        return true;
    }
    const auto encoder =
        wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(context_->device.get(), nullptr));
    WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    from.texture = images_.at(currentImage_).getImageHandle();
    from.origin = {x, y, 0};
    WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    to.buffer = segmentBuffer_.get();
    // BGRA8 texels are the segment's XRGB8888 words on this little-endian machine.
    to.layout.offset = static_cast<std::uint64_t>(y) * x11_->stride() + std::uint64_t{x} * 4;
    // The segment's own stride serves as the row length, so the rows land in place and no CPU pass
    // is needed; `_segmentBuffer` has checked that it is a multiple of 256.
    to.layout.bytesPerRow = static_cast<std::uint32_t>(x11_->stride());
    to.layout.rowsPerImage = height;
    const WGPUExtent3D size{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &size);
    const auto commands = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    const auto outcome = detail::CallbackShare<WorkOutcome>();
    WGPUQueueWorkDoneCallbackInfo callback = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = onWorkDone;
    callback.userdata1 = outcome.userdata();
    WGPUFuture future{};
    {
        // The submit and the request for its completion share one lock, so no other submit gets
        // between them and lengthens the wait.
        std::lock_guard guard(context_->queueLock);
        const WGPUCommandBuffer list = commands.get();
        wgpuQueueSubmit(context_->queue.get(), 1, &list);
        future = wgpuQueueOnSubmittedWorkDone(context_->queue.get(), callback);
    }
    // As long as the frame's work takes (see the readback's wait).
    const auto waited =
        detail::waitForFuture(context_->hostContext->instance, future, gpuWaitBound(GpuWait::frameReadback),
                              [this] { return deviceLost(); });
    if (waited == detail::FutureWaitResult::TimedOut) {
        detail::loseDeviceAfterWait(*context_, GpuWait::frameReadback);
    }
    // A completed wait is not enough, because the callback also reports work that ended in an
    // error.
    return waited == detail::FutureWaitResult::Completed && outcome->done &&
           outcome->status == WGPUQueueWorkDoneStatus_Success;
}

// Completes the put that `_presentX11Shm` started: waits for the map, copies the rows into the
// segment and puts them. False means that no frame reached the window, because nothing was
// pending, the work failed, or `wait` was false and the map is still under way. In that last case
// the record stays active for a later call; otherwise it is closed and its buffer reference
// dropped.
bool Swapchain::_finishX11Put(bool wait) {
    if (!x11Readback_ || !x11Readback_->active) {
        return false;
    }
    X11Readback& r = *x11Readback_;
    // Once the callback has run, the future needs no second wait.
    if (!r.outcome->done) {
        // As long as the frame's work takes, unless a lost device or the bound ends it (see the
        // Wayland path).
        const auto waited =
            detail::waitForFuture(context_->hostContext->instance, r.future,
                                  wait ? gpuWaitBound(GpuWait::frameReadback) : std::chrono::nanoseconds(0),
                                  [this] { return deviceLost(); });
        if (waited == detail::FutureWaitResult::TimedOut && !wait) {
            return false;
        }
        if (waited == detail::FutureWaitResult::TimedOut) {
            detail::loseDeviceAfterWait(*context_, GpuWait::frameReadback);
        }
    }
    // Cleared before the outcome is looked at, so a failed frame is not picked up again by
    // `recreate` or `_destroy`.
    r.active = false;
    // A null source stands for each way to fail: the callback has not run, the map failed, or
    // there is no mapped range.
    const auto* source = r.outcome->done && r.outcome->status == WGPUMapAsyncStatus_Success
                             ? static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(
                                   r.buffer.get(), 0, static_cast<std::size_t>(r.bytes)))
                             : nullptr;
    bool ok = false;
    if (source) {
        // As on the device's path, this call comes before the first write so that the server has
        // read the last put; the unchecked variant would not serve here.
        std::uint8_t* pixels = x11_->writablePixels();
        const std::size_t stride = x11_->stride();
        // BGRA8 bytes are XRGB8888 words on this little-endian machine.
        const std::size_t row = static_cast<std::size_t>(r.area.width) * 4;
        std::uint8_t* into = pixels + static_cast<std::size_t>(r.area.y) * stride + static_cast<std::size_t>(r.area.x) * 4;
        for (std::uint32_t y = 0; y < r.area.height; ++y) {
            std::memcpy(into + y * stride, source + static_cast<std::size_t>(y) * readbackRowBytes_, row);
        }
        ok = x11_->put(r.put);
    } else {
        // Nothing was copied, so the frame the presenter prepared for is not in the segment.
        x11_->invalidate();
    }
    // Covers a finished map as well as one still pending after a timeout, so that the same buffer
    // can take the next frame's copy.
    if (wgpuBufferGetMapState(r.buffer.get()) != WGPUBufferMapState_Unmapped) {
        wgpuBufferUnmap(r.buffer.get());
    }
    r.buffer.reset();
    if (!ok) {
        spdlog::warn("X11 presentation | a frame could not be put into the window");
    }
    return ok;
}

// Gives a Wayland frame that `present` left queued its chance to go out. True means that this call
// committed one; another result, or a path other than Wayland shared memory, gives false.
bool Swapchain::servicePresentation() {
    return shm_ && shm_->servicePending() == detail::WaylandShmPresenter::Result::Committed;
}

// Starts at the origin and covers the full image; a swapchain without a size gives an empty area.
Rect2D getRenderArea(const Swapchain& swapchain) {
    const Extent2D extent = swapchain.getExtent();
    return {0, 0, extent.width, extent.height};
}

} // namespace rhi
