#pragma once

// One WebGL context below the GL-side dispatch: an OpenGL ES 3 context on Mesa's EGL (surfaceless
// platform, pbuffer surface), the drawing buffer the guest sees as the default framebuffer, and the
// shared-image pool through which finished frames reach the compositor.
//
// Two forms. Inline: every operation runs on the constructing thread. Threaded: the session the realm
// holds owns a GL command queue, and an inner inline session lives on the queue's GL thread; each
// operation runs there (waited) and refreshes mirrors that the realm thread reads without waiting.
//
// Presentation: where GL can import Vulkan memory and semaphores and renders on the pool's Vulkan
// device, the end of a frame imports a free slot's image (once per slot), waits for the compositor,
// blits the drawing buffer into it upside down and signals the end of access. Otherwise (Mesa's
// llvmpipe here has no GL semaphores) the drawing buffer is read back and written into the slot
// through the pool's guest WebGPU device. Either way the slot is acquired only at the end of the
// frame; with every slot held by the compositor the frame stays dirty and is published next time.

#include "rhi/PresentedFrame.h"
#include "rhi/SharedImagePool.h"
#include "rhi/WebGpu.h"
#include "tovarin/image_loader/ImageLoader.h"
#include "tovarin/webgl/GlCommandQueue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rhi {
class SharedImageBroker;
class ConsumerImporter;
} // namespace rhi

namespace tovarin::webgl {

// The loss of the context, as a GL-side operation sees it; carries nothing.
struct GlContextLost : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "WebGL context lost"; }
};

struct GlContextAttributes {
    bool alpha = true;
    bool depth = true;
    bool stencil = false;
    bool antialias = true;
    bool premultipliedAlpha = true;
    bool preserveDrawingBuffer = false;
    friend bool operator==(const GlContextAttributes&, const GlContextAttributes&) = default;
};

// The GL back end asked for. Mesa's EGL serves `vulkan` and `null` alike here; `d3d11` and `metal`
// are refused.
enum class AngleBackend : std::int32_t { d3d11 = 0, null = 1, metal = 2, vulkan = 3 };

struct GuestGlSessionOptions {
    AngleBackend backend = AngleBackend::vulkan;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    GlContextAttributes attributes;
    std::int32_t samples = 4;
    std::optional<std::uint64_t> d3dAdapterLuid;
    // Factory of the presentation pool; empty means no presentation.
    std::function<std::unique_ptr<rhi::SharedImagePool>(std::uint32_t width, std::uint32_t height)>
        createSharedImagePool;
    // Without a pool: every drawn frame is read back as pixels for a compositor that uploads them.
    bool presentPixels = false;
    // The pool's guest WebGPU device, which writes read-back frames into pool slots. The slot images
    // need CopyDst usage for it. Only the read-back road needs it.
    wgpu::Device presentDevice;
    // Where GL's Vulkan interop entry points are looked up; empty means eglGetProcAddress.
    std::function<void*(const char*)> interopLookup;
    bool glThread = true;
    // Called by the GL thread after it published a frame or queued a context event.
    std::function<void()> ownerWake;
    // Where compiled shaders persist; empty means no cache.
    std::filesystem::path blobCacheDirectory;
    std::uint64_t commandQueueBytes = 8 * 1024 * 1024;
    // The buffer and texture bytes the context may hold; an allocation past it is OUT_OF_MEMORY.
    std::uint64_t memoryBudgetBytes = std::uint64_t{1} << 30;
    bool forceSourceSyncUploads = false;
    // Carried for the texture-source transport; the session only keeps them alive.
    std::shared_ptr<rhi::SharedImageBroker> imageBroker;
    std::shared_ptr<rhi::ConsumerImporter> consumerImporter;
};

// A frame read back for a compositor that shares no images with GL: RGBA8 rows, top row first,
// alpha premultiplied unless the context asked otherwise.
struct PresentedPixels {
    std::shared_ptr<const image_loader::DecodedImage> image;
    std::uint64_t guestFrameSequence = 0;
};

struct GlSessionCreationTimings {
    std::int64_t displayNanoseconds = 0;
    std::int64_t contextNanoseconds = 0;
    std::int64_t sharedImagePoolNanoseconds = 0;
    std::int64_t surfaceNanoseconds = 0;
    std::int64_t drawingBufferNanoseconds = 0;
};

struct GlThreadCounters {
    std::uint64_t flushWaits = 0;
    std::uint64_t creditWaits = 0;
    std::uint64_t frameWaits = 0;
    std::uint64_t frameWaitNanoseconds = 0;
    std::uint64_t ownerNanoseconds = 0;
    std::uint64_t retirementIdleTicks = 0;
};

// The EGL objects of one session, for the texture-source transport to share and take over.
struct VulkanSourceOwner {
    void* display = nullptr;
    void* context = nullptr;
    void* surface = nullptr;
    void* config = nullptr;
    void* parkingSurface = nullptr;
    bool ownsDisplayReference = false;
};

// Drops one session's reference to the process's shared EGL display (terminated with the last).
void releaseSharedDisplay(void* display);

// Whether the space-separated `list` holds `name` as a whole token; null or empty gives false.
[[nodiscard]] bool hasExtension(const char* list, const char* name);

// What a read of the drawing buffer sees once a frame was presented without preserveDrawingBuffer:
// `shown`, the presented frame, as drawImage, toDataURL and createImageBitmap read a WebGL canvas;
// `current`, the drawing buffer as WebGL itself reads it, transparent until drawn into again.
enum class DrawingBufferRead : std::uint8_t { shown, current };

class GuestGlSession {
public:
    // Opens the context or throws, leaving nothing behind.
    explicit GuestGlSession(GuestGlSessionOptions options);
    ~GuestGlSession();
    GuestGlSession(const GuestGlSession&) = delete;
    GuestGlSession& operator=(const GuestGlSession&) = delete;

    // Final: the context counts as lost and never restores. A loss met meanwhile, a GL thread past
    // its deadline included, is not thrown; another failure left by queued work is, once closed.
    void close();

    // Frames.
    void endFrame(std::uint64_t guestFrameSequence, std::uint64_t inputSequence, double inputTimestampMilliseconds);
    std::optional<rhi::PresentedFrame> takePresentedFrame();
    // The newest read-back frame of a session without a pool.
    std::optional<PresentedPixels> takePresentedPixels();
    void markDrawingBufferDirty();
    void resize(std::uint32_t width, std::uint32_t height);
    std::uint32_t drawingBufferStorage(std::uint32_t internalFormat, std::uint32_t width, std::uint32_t height);

    // Loss and restoration.
    void loseContext(bool needsRequest);
    void restoreContext();
    void allowRestoration(bool allowed);
    void manageRestoration();
    // A context lost to a stalled GL thread is ready once a new GL thread opened it, which the first
    // ask after the page allowed restoration starts.
    [[nodiscard]] bool restorationReady();
    // A context lost to a stalled GL thread is opened on a new GL thread, lost, for its restoration,
    // once restoration is allowed; false until then. True for any other context.
    bool reviveStalled();
    [[nodiscard]] bool isContextLost() const;
    void setContextLossHandler(std::function<void(bool lost)> handler);
    void dispatchContextEvents();

    // GL-thread services.
    void makeCurrent();
    void flush();
    void finish();
    std::uint32_t takeStashedError();
    [[nodiscard]] GlSessionCreationTimings creationTimings() const;
    void notifyDetectedLossForTesting();
    void failDrawingBufferAllocationsForTesting(bool fail);

    // Getters that never wait for the GL thread.
    [[nodiscard]] const GlContextAttributes& attributes() const;
    [[nodiscard]] std::uint32_t defaultFramebuffer() const;
    [[nodiscard]] std::uint32_t drawingBufferFormat() const;
    [[nodiscard]] std::uint32_t drawingBufferWidth() const;
    [[nodiscard]] std::uint32_t drawingBufferHeight() const;
    [[nodiscard]] std::uint64_t drawingBufferBytes() const;
    [[nodiscard]] std::uint64_t sourceFrameSequence() const;
    [[nodiscard]] std::int32_t glesMajorVersion() const { return 3; }
    [[nodiscard]] GlCommandQueue* commandQueue() const;
    [[nodiscard]] bool forceSourceSyncUploads() const { return forceSourceSyncUploads_; }
    [[nodiscard]] std::uint64_t memoryBudgetBytes() const { return memoryBudgetBytes_; }
    [[nodiscard]] std::uint64_t pendingFrameWaitsForTesting() const;
    GlThreadCounters takeGlThreadCounters();

    // Texture-source cancellation; acts on this session, never descends.
    void requestSourceCancellation();
    void invalidateSourceGeneration();
    [[nodiscard]] const std::atomic<bool>* sourceCancelFlag() const { return &sourceCancel_; }
    [[nodiscard]] std::uint64_t sourceCancellationGeneration() const { return sourceGeneration_.load(); }

    [[nodiscard]] std::optional<VulkanSourceOwner> vulkanSourceOwner() const;
    void setVulkanSourceCleanup(std::function<bool(VulkanSourceOwner)> cleanup);

    // Snapshot support; GL thread (inline form: the owner thread).
    friend std::optional<image_loader::DecodedImage> snapshotDrawingBuffer(GuestGlSession& session,
                                                                          DrawingBufferRead read);

    class Impl;
    class ThreadState;

private:
    // The inner session when the caller is the GL thread of a threaded session, else null.
    [[nodiscard]] GuestGlSession* innerOnOwner() const;
    // Runs `work` on the inner session on the GL thread (directly when already there), then refreshes.
    template <class F>
    auto forward(F&& work, bool refresh);
    // Destroys the inner session on the GL thread, then ends the thread.
    void destroyThreadState() noexcept;
    // GL thread: the inner session of `state`, opened, its losses reported through `state`.
    static void openInner(ThreadState& state, GuestGlSessionOptions& options);
    // A GL thread with the inner session opened on it, or throws.
    std::unique_ptr<ThreadState> openThreadState(GuestGlSessionOptions options,
                                                 std::function<void()> ownerWake);
    // Leaves a stalled GL thread to its work for the new one `startFreshThread` opened the context
    // on; false until that is open, and for good when it could not be.
    bool reopenOnFreshThread();
    // Starts a new GL thread opening the context, once the GL thread stalled and the page allowed
    // restoration; does not wait for it.
    void startFreshThread();
    // Ends the new GL thread that was not taken into use.
    void destroyOpening() noexcept;
    // glFinish when `wait`, else glFlush, with the context current.
    void submitGlWork(bool wait);

    std::unique_ptr<ThreadState> threadState_;
    std::shared_ptr<const GuestGlSessionOptions> threadOptions_;
    // A new GL thread opening the context for a restoration, and how far it got.
    static constexpr int kOpening = 0;
    static constexpr int kOpened = 1;
    static constexpr int kNotOpened = 2;
    std::unique_ptr<ThreadState> opening_;
    std::shared_ptr<std::atomic<int>> openingStatus_;
    std::unique_ptr<Impl> impl_;
    bool forceSourceSyncUploads_ = false;
    std::uint64_t memoryBudgetBytes_ = 0;
    std::atomic<std::uint64_t> sourceGeneration_{0};
    std::atomic<bool> sourceCancel_{false};
    std::uint64_t sourceFrameSequence_ = 1;
};

// The drawing buffer as straight-alpha RGBA8, top row first; none while the context is lost.
// Throws std::length_error "WebGL snapshot exceeds the canvas raster limit" above 16,384 per side
// or 16,777,216 pixels.
std::optional<image_loader::DecodedImage> snapshotDrawingBuffer(GuestGlSession& session,
                                                                DrawingBufferRead read = DrawingBufferRead::shown);

} // namespace tovarin::webgl
