#include "tovarin/webgl/GuestGlSession.h"

#include "tovarin/webgl/BlobCache.h"
#include "tovarin/webgl/DrawingBufferLimits.h"
#include "tovarin/webgl/VulkanInterop.h"
#include "DispatchGl.h"
#include "EglCurrent.h"

#include <os/DriverResidency.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <filesystem>
#include <sched.h>
#include <fstream>
#include <set>
#include <spdlog/spdlog.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovarin::webgl {

namespace {

constexpr const char* kDimensionsError = "WebGL drawing-buffer dimensions must be positive EGL integers";
constexpr GLenum kRgba8 = 0x8058;
constexpr GLenum kRgb8 = 0x8051;
constexpr GLenum kRgba16f = 0x881A;
constexpr std::size_t kMaxStashedErrors = 16;
constexpr GLenum kGlContextLost = 0x0507;

std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool positiveEglInteger(std::uint32_t value) { return value >= 1 && value <= 2'147'483'647U; }

GLint getInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// The process-wide EGL display references.
struct DisplayReference {
    std::uint64_t references = 0;
    bool blobCacheInstalled = false;
    // Mesa makes a screen's shader cache with the display's first context, and only a cache that
    // exists takes the callbacks: the install waits for that context.
    std::filesystem::path blobCachePending;
    // The threads of the display's rasteriser, which Mesa starts with its first context, once
    // known; and how many of its references are sessions left to work that may never end.
    bool rasteriserKnown = false;
    std::vector<pid_t> rasteriserThreads;
    std::uint64_t abandoned = 0;
};

struct DisplayRegistry {
    std::mutex mutex;
    std::map<EGLDisplay, DisplayReference> entries;
};

DisplayRegistry& displays() {
    static DisplayRegistry* registry = new DisplayRegistry();
    return *registry;
}

// Mesa keeps one rasteriser for all the contexts of a display, so work that never ends holds every
// context of its display. Once a GL thread is given up to such work, contexts opened later go to a
// display of their own: Mesa makes a new display for an attribute list it has not seen, here the
// software device named once more for each generation. Each generation keeps its rasteriser's
// threads for good, so there are a few at most; past them contexts share the last.
constexpr int kMostDisplayGenerations = 16;
std::atomic<int> displayGeneration{0};

EGLDisplay currentGenerationDisplay(PFNEGLGETPLATFORMDISPLAYEXTPROC firstGeneration) {
    const int generation = displayGeneration.load();
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    auto deviceString =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    auto platformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYPROC>(eglGetProcAddress("eglGetPlatformDisplay"));
    if (generation == 0 || queryDevices == nullptr || deviceString == nullptr || platformDisplay == nullptr) {
        return firstGeneration(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    std::array<EGLDeviceEXT, 16> devices{};
    EGLint count = 0;
    if (queryDevices(static_cast<EGLint>(devices.size()), devices.data(), &count) != EGL_TRUE) {
        count = 0;
    }
    EGLDeviceEXT software = EGL_NO_DEVICE_EXT;
    for (EGLint i = 0; i < count && software == EGL_NO_DEVICE_EXT; ++i) {
        const char* extensions = deviceString(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
        if (extensions != nullptr && std::strstr(extensions, "EGL_MESA_device_software") != nullptr) {
            software = devices[static_cast<std::size_t>(i)];
        }
    }
    if (software == EGL_NO_DEVICE_EXT) {
        return firstGeneration(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    std::vector<EGLAttrib> attributes;
    for (int g = 0; g < generation; ++g) {
        attributes.push_back(EGL_DEVICE_EXT);
        attributes.push_back(reinterpret_cast<EGLAttrib>(software));
    }
    attributes.push_back(EGL_NONE);
    const EGLDisplay display =
        platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, attributes.data());
    return display != EGL_NO_DISPLAY
               ? display
               : firstGeneration(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

void startNextDisplayGeneration() noexcept {
    int generation = displayGeneration.load();
    while (generation < kMostDisplayGenerations &&
           !displayGeneration.compare_exchange_weak(generation, generation + 1)) {
    }
}

// The threads of this process that Mesa's software rasteriser runs.
std::set<pid_t> rasteriserThreadIds() {
    std::set<pid_t> ids;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("llvmpipe-")) {
            ids.insert(static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10)));
        }
    }
    return ids;
}

// A display whose every session is left to work that may never end keeps its rasteriser busy for
// good: its threads run only when nothing else wants the processor, so that the player goes on.
// Registry lock held.
void yieldIfOnlyAbandoned(const DisplayReference& entry) {
    if (entry.references == 0 || entry.abandoned < entry.references) {
        return;
    }
    for (const pid_t thread : entry.rasteriserThreads) {
        const sched_param parameters{};
        (void)sched_setscheduler(thread, SCHED_IDLE, &parameters);
    }
}

// One more session of `display` is left to work that may never end.
void abandonDisplay(void* display) {
    DisplayRegistry& registry = displays();
    std::lock_guard lock(registry.mutex);
    auto found = registry.entries.find(display);
    if (found != registry.entries.end()) {
        ++found->second.abandoned;
        yieldIfOnlyAbandoned(found->second);
    }
}

} // namespace

void releaseSharedDisplay(void* display) {
    DisplayRegistry& registry = displays();
    std::lock_guard lock(registry.mutex);
    auto found = registry.entries.find(display);
    if (found == registry.entries.end()) {
        return;
    }
    if (--found->second.references != 0) {
        yieldIfOnlyAbandoned(found->second);
        return;
    }
    eglTerminate(display);
    if (found->second.blobCacheInstalled) {
        logAngleBlobCacheCounters();
    }
    registry.entries.erase(found);
}

// ---------------------------------------------------------------------------------------------
// Impl: one opened context, touched only by its owner thread.

// The word that guarded shader loops of one context read (see loopGuardedSource): another
// thread sets it through a coherent persistent mapping while the GL work runs.
struct LoopAbortWord {
    std::mutex mutex;
    volatile std::uint32_t* word = nullptr;
    void raise() {
        std::lock_guard lock(mutex);
        if (word != nullptr) {
            *word = 1;
        }
    }
    void attach(void* mapped) {
        std::lock_guard lock(mutex);
        word = static_cast<volatile std::uint32_t*>(mapped);
    }
};

class GuestGlSession::Impl {
public:
    Impl(GuestGlSession& owner, GuestGlSessionOptions options)
        : owner_(owner), ownerThread_(std::this_thread::get_id()), options_(std::move(options)) {}
    ~Impl() { close(); }

    void checkThread() const {
        if (std::this_thread::get_id() != ownerThread_) {
            throw std::logic_error("WebGL session requires its realm owner thread");
        }
    }

    [[noreturn]] void fail(const char* step) {
        const EGLint error = eglGetError();
        if (error == EGL_CONTEXT_LOST) {
            notifyLoss();
            throw GlContextLost();
        }
        throw std::runtime_error(std::string(step) + " failed (EGL error " + std::to_string(error) + ")");
    }

    void open();
    void close() noexcept;
    void installPendingBlobCache();
    void createSurface(std::uint32_t width, std::uint32_t height);

    // Drawing buffer and frames.
    void stashErrors();
    std::uint32_t allocateDrawingBuffer(std::uint32_t format, std::uint32_t width, std::uint32_t height);
    [[nodiscard]] std::uint64_t surfaceBytes() const;
    [[nodiscard]] std::uint64_t framebufferBytes(std::uint32_t format, std::uint32_t width,
                                                 std::uint32_t height) const;
    void settleDrawingReservation();
    std::uint64_t drawingReserved_ = 0; // this session's share of the process's drawing buffers
    std::uint32_t allocateOnce(std::uint32_t format, std::uint32_t width, std::uint32_t height);
    void clearDrawingBuffer();
    bool allocatePublishScratch();
    void retirePool();
    void endFrame(std::uint64_t sequence, std::uint64_t inputSequence, double inputTimestamp);
    bool publish(std::uint64_t sequence, std::uint64_t inputSequence, double inputTimestamp);
    bool publishByReadBack(std::uint64_t sequence, std::uint64_t inputSequence, double inputTimestamp);
    bool publishThroughVulkan(std::uint64_t sequence, std::uint64_t inputSequence, double inputTimestamp);
    void publishPixels(std::uint64_t sequence);
    // The drawing buffer as RGBA (BGRA when `bgra`) rows, top row first.
    std::vector<std::byte> readUpright(bool bgra);
    void choosePresentation();
    // Binds the drawing buffer (resolved into the blit target when needed) for reading.
    struct PresentReadState {
        GLint drawBinding = 0;
        GLint readBinding = 0;
        GLint readBuffer = 0;
        GLboolean scissor = GL_FALSE;
    };
    PresentReadState bindPresentSource();
    void restorePresentSource(const PresentReadState& saved);
    void storePresentedFrame(std::optional<rhi::PresentedFrame> frame, std::uint64_t sequence,
                             std::uint64_t inputSequence, double inputTimestamp);
    void markDrawingBufferDirty();
    void resize(std::uint32_t width, std::uint32_t height);
    std::uint32_t drawingBufferStorage(std::uint32_t format, std::uint32_t width, std::uint32_t height);
    std::optional<image_loader::DecodedImage> snapshot(DrawingBufferRead read);
    std::uint64_t drawingBufferBytes() const;

    // Loss and GL-thread services.
    void notifyLoss();
    void loseContext(bool needsRequest);
    void restoreContext();
    void makeCurrent();
    std::uint32_t takeStashedError();
    bool restorationReady() const {
        return lost_ && restorationAllowed_ && (!lossNeedsRequest_ || restoreRequested_);
    }
    void markClosed() {
        lost_ = true;
        closed_ = true;
    }

    GuestGlSession& owner_;
    std::thread::id ownerThread_;
    GuestGlSessionOptions options_;

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLSurface parkingSurface_ = EGL_NO_SURFACE;
    EGLConfig config_ = nullptr;
    bool displayAcquired_ = false;
    GlContextAttributes effectiveAttributes_;
    std::int32_t drawingSamples_ = 0;
    std::int32_t configSamples_ = 0;
    std::unique_ptr<rhi::SharedImagePool> pool_;
    GlSessionCreationTimings timings_;
    std::function<bool(VulkanSourceOwner)> sourceCleanup_;
    bool ownerDetached_ = false;

    GLuint drawingFramebuffer_ = 0;
    GLuint colorRenderbuffer_ = 0;
    GLuint depthStencilRenderbuffer_ = 0;
    GLenum drawingFormat_ = kRgba8;
    std::uint32_t drawingWidth_ = 0;
    std::uint32_t drawingHeight_ = 0;
    GLuint blitFramebuffer_ = 0;
    GLuint blitRenderbuffer_ = 0;
    std::deque<std::uint32_t> stashedErrors_;
    std::uint32_t currentSlot_ = 0;
    std::uint64_t frameNumber_ = 1;
    bool dirty_ = false;
    // The frame made the context current: the next frame starts from a cleared buffer.
    bool touched_ = false;
    bool clearPending_ = false;
    bool failAllocations_ = false;
    std::optional<rhi::PresentedFrame> presentedFrame_;
    std::optional<PresentedPixels> presentedPixels_;

    // The Vulkan road: chosen at opening when GL can import and runs on the pool's device.
    GlInteropEntryPoints interop_;
    bool vulkanInterop_ = false;
    std::vector<SlotImport> slotImports_;
    std::uint32_t signalSemaphore_ = 0;
    std::string acquisitionError_;
    bool acquisitionLost_ = false;

    bool lost_ = false;
    bool restorationManaged_ = false;
    bool restorationAllowed_ = true;
    bool restoreRequested_ = false;
    bool lossNeedsRequest_ = false;
    bool closed_ = false;
    // Bound at storage-buffer binding 0 for the context's life.
    std::shared_ptr<LoopAbortWord> loopAbort_ = std::make_shared<LoopAbortWord>();
    void createLoopAbortWord();
    std::function<void(bool)> lossHandler_;
};

void GuestGlSession::Impl::installPendingBlobCache() {
    DisplayRegistry& registry = displays();
    const std::lock_guard lock(registry.mutex);
    auto found = registry.entries.find(display_);
    if (found == registry.entries.end() || found->second.blobCachePending.empty()) {
        return;
    }
    // EGL takes the callbacks once per display.
    const std::filesystem::path directory = std::move(found->second.blobCachePending);
    found->second.blobCachePending.clear();
    auto registerFuncs = reinterpret_cast<SetBlobCacheFuncs>(eglGetProcAddress("eglSetBlobCacheFuncsANDROID"));
    found->second.blobCacheInstalled =
        installAngleBlobCache(display_, directory, eglQueryString(display_, EGL_EXTENSIONS), registerFuncs);
}

void GuestGlSession::Impl::createSurface(std::uint32_t width, std::uint32_t height) {
    if (!positiveEglInteger(width) || !positiveEglInteger(height)) {
        throw std::invalid_argument(kDimensionsError);
    }
    const EGLint attributes[] = {EGL_WIDTH, static_cast<EGLint>(width), EGL_HEIGHT, static_cast<EGLint>(height),
                                 EGL_NONE};
    EGLSurface created = eglCreatePbufferSurface(display_, config_, attributes);
    if (created == EGL_NO_SURFACE) {
        fail("eglCreatePbufferSurface");
    }
    if (detail::makeEglCurrent(display_, created, created, context_) != EGL_TRUE) {
        const EGLint error = eglGetError();
        eglDestroySurface(display_, created);
        if (error == EGL_CONTEXT_LOST) {
            notifyLoss();
            throw GlContextLost();
        }
        throw std::runtime_error("eglMakeCurrent failed (EGL error " + std::to_string(error) + ")");
    }
    if (surface_ != EGL_NO_SURFACE && surface_ != parkingSurface_) {
        eglDestroySurface(display_, surface_);
    }
    const bool parkingWasSurface = parkingSurface_ == surface_;
    if (parkingWasSurface && parkingSurface_ != EGL_NO_SURFACE) {
        eglDestroySurface(display_, parkingSurface_);
    }
    surface_ = created;
    // The pbuffer is the parking surface too: presentation needs no other surface here.
    parkingSurface_ = created;
    drawingWidth_ = width;
    drawingHeight_ = height;
    options_.width = width;
    options_.height = height;
}

void GuestGlSession::Impl::open() {
    // 1.-3.
    checkThread();
    if (ownerDetached_) {
        display_ = EGL_NO_DISPLAY;
        context_ = EGL_NO_CONTEXT;
        surface_ = EGL_NO_SURFACE;
        parkingSurface_ = EGL_NO_SURFACE;
        displayAcquired_ = false;
        ownerDetached_ = false;
    }
    if (!positiveEglInteger(options_.width) || !positiveEglInteger(options_.height)) {
        throw std::invalid_argument(kDimensionsError);
    }
    if (options_.backend == AngleBackend::metal) {
        throw std::invalid_argument("ANGLE Metal sessions require Apple platforms");
    }
    // 4. The presentation pool.
    if (options_.createSharedImagePool) {
        const std::int64_t start = nowNanoseconds();
        pool_ = options_.createSharedImagePool(options_.width, options_.height);
        timings_.sharedImagePoolNanoseconds = nowNanoseconds() - start;
        if (!pool_) {
            throw std::runtime_error("WebGL shared-image pool creation failed");
        }
        if (options_.backend == AngleBackend::d3d11) {
            throw std::runtime_error("Shared images require a D3D12 adapter LUID");
        }
        if (options_.backend != AngleBackend::vulkan) {
            throw std::invalid_argument("Shared-image presentation requires ANGLE Vulkan");
        }
    } else if (options_.backend == AngleBackend::d3d11) {
        throw std::invalid_argument("WebGL on this platform has no D3D11 back end");
    }

    // 5.-8. Mesa's surfaceless display, shared by every session of the process opened since a GL
    // thread was last given up.
    const std::int64_t displayStart = nowNanoseconds();
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        throw std::runtime_error("EGL does not export eglGetPlatformDisplayEXT");
    }
    display_ = currentGenerationDisplay(getPlatformDisplay);
    if (display_ == EGL_NO_DISPLAY) {
        fail("eglInitialize");
    }
    {
        DisplayRegistry& registry = displays();
        std::unique_lock lock(registry.mutex);
        auto [entry, inserted] = registry.entries.try_emplace(display_);
        if (inserted) {
            if (eglInitialize(display_, nullptr, nullptr) != EGL_TRUE) {
                registry.entries.erase(entry);
                lock.unlock();
                fail("eglInitialize");
            }
            entry->second.blobCachePending = options_.blobCacheDirectory;
            tovarin::os::keepGraphicsDriversLoadedForLeakReports();
        }
        ++entry->second.references;
    }
    displayAcquired_ = true;
    timings_.displayNanoseconds = nowNanoseconds() - displayStart;

    // 9. Robust resource initialisation is done by zero-filling on a robust-access context.
    const char* displayExtensions = eglQueryString(display_, EGL_EXTENSIONS);
    if (!hasExtension(displayExtensions, "EGL_EXT_create_context_robustness")) {
        throw std::runtime_error("EGL lacks robust-access OpenGL ES contexts");
    }
    // 10.
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
        fail("eglBindAPI");
    }
    // 11. Configuration: multisampled only without a pool (a pool resolves into its slots).
    const GlContextAttributes& requested = options_.attributes;
    // AD-HOC: always single-sampled. Mesa cannot read a multisampled pbuffer back, so antialiasing
    // always goes through a multisampled drawing buffer, as with a pool.
    const bool wantSamples = false;
    const auto choose = [&](bool multisample) -> bool {
        const EGLint samples = options_.samples < 0 ? 4 : std::min<EGLint>(options_.samples, 4);
        const EGLint attributes[] = {EGL_SURFACE_TYPE,    EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                     EGL_RED_SIZE,        8,
                                     EGL_GREEN_SIZE,      8,
                                     EGL_BLUE_SIZE,       8,
                                     EGL_ALPHA_SIZE,      requested.alpha ? 8 : 0,
                                     EGL_DEPTH_SIZE,      requested.depth ? 24 : 0,
                                     EGL_STENCIL_SIZE,    requested.stencil ? 8 : 0,
                                     EGL_SAMPLE_BUFFERS,  multisample ? 1 : 0,
                                     EGL_SAMPLES,         multisample ? samples : 0,
                                     EGL_NONE};
        std::array<EGLConfig, 64> configs{};
        EGLint count = 0;
        if (eglChooseConfig(display_, attributes, configs.data(), static_cast<EGLint>(configs.size()), &count) !=
            EGL_TRUE) {
            fail("eglChooseConfig");
        }
        if (count <= 0) {
            return false;
        }
        const auto attribute = [&](EGLConfig c, EGLint name) {
            EGLint value = -1;
            if (eglGetConfigAttrib(display_, c, name, &value) != EGL_TRUE) {
                return EGLint{-1};
            }
            return value;
        };
        config_ = configs[0];
        for (EGLint i = 0; i < count; ++i) {
            const EGLint depth = attribute(configs[static_cast<std::size_t>(i)], EGL_DEPTH_SIZE);
            const EGLint stencil = attribute(configs[static_cast<std::size_t>(i)], EGL_STENCIL_SIZE);
            const bool depthMatches = requested.depth ? depth > 15 : depth == 0;
            const bool stencilMatches = requested.stencil ? stencil > 7 : stencil == 0;
            if (depthMatches && stencilMatches) {
                config_ = configs[static_cast<std::size_t>(i)];
                break;
            }
        }
        return true;
    };
    if (!(wantSamples && choose(true)) && !choose(false)) {
        throw std::runtime_error("EGL has no compatible WebGL GLES3 pbuffer configuration");
    }
    // 12. An ES 3.0 context with robust buffer access that reports resets as losses.
    const std::int64_t contextStart = nowNanoseconds();
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        0,
                                        EGL_CONTEXT_OPENGL_ROBUST_ACCESS_EXT,
                                        EGL_TRUE,
                                        EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                                        EGL_LOSE_CONTEXT_ON_RESET_EXT,
                                        EGL_NONE};
    {
        // The display's first context starts its rasteriser: its threads are the new ones.
        DisplayRegistry& registry = displays();
        const std::lock_guard lock(registry.mutex);
        DisplayReference& entry = registry.entries[display_];
        const std::set<pid_t> before = entry.rasteriserKnown ? std::set<pid_t>() : rasteriserThreadIds();
        context_ = eglCreateContext(display_, config_, EGL_NO_CONTEXT, contextAttributes);
        if (context_ != EGL_NO_CONTEXT && !entry.rasteriserKnown) {
            entry.rasteriserKnown = true;
            for (const pid_t thread : rasteriserThreadIds()) {
                if (!before.contains(thread)) {
                    entry.rasteriserThreads.push_back(thread);
                }
            }
        }
    }
    if (context_ == EGL_NO_CONTEXT) {
        fail("eglCreateContext");
    }
    installPendingBlobCache();
    timings_.contextNanoseconds = nowNanoseconds() - contextStart;

    // 13. Effective attributes.
    const auto configAttribute = [&](EGLint name) {
        EGLint value = 0;
        if (eglGetConfigAttrib(display_, config_, name, &value) != EGL_TRUE) {
            fail("eglGetConfigAttrib");
        }
        return value;
    };
    effectiveAttributes_ = requested;
    effectiveAttributes_.alpha = requested.alpha && configAttribute(EGL_ALPHA_SIZE) != 0;
    effectiveAttributes_.depth = requested.depth && configAttribute(EGL_DEPTH_SIZE) != 0;
    effectiveAttributes_.stencil = requested.stencil && configAttribute(EGL_STENCIL_SIZE) != 0;
    configSamples_ = configAttribute(EGL_SAMPLES);
    drawingSamples_ = configSamples_;
    effectiveAttributes_.antialias = configSamples_ > 1;
    if (pool_) {
        effectiveAttributes_.premultipliedAlpha = true;
        effectiveAttributes_.alpha = requested.alpha;
    }

    // 14. The pbuffer surface, within the budgets before EGL allocates it.
    if (!reserveDrawingBufferMemory(drawingReserved_, surfaceBytes(), options_.memoryBudgetBytes)) {
        throw std::runtime_error("Could not allocate the WebGL drawing buffer");
    }
    drawingReserved_ = surfaceBytes();
    const std::int64_t surfaceStart = nowNanoseconds();
    createSurface(options_.width, options_.height);
    timings_.surfaceNanoseconds = nowNanoseconds() - surfaceStart;

    // 15.-16. Drawing buffer.
    const std::int64_t drawingStart = nowNanoseconds();
    if (requested.antialias && static_cast<std::uint32_t>(options_.samples) > 1) {
        const std::int32_t wanted = options_.samples < 0 ? 5 : options_.samples;
        const std::int32_t samples = std::min({wanted, 4, static_cast<std::int32_t>(getInteger(GL_MAX_SAMPLES))});
        drawingSamples_ = samples <= 1 ? 0 : samples;
        effectiveAttributes_.antialias = drawingSamples_ > 1;
    }
    std::optional<GLenum> initialFormat;
    if (!pool_) {
        if (!effectiveAttributes_.alpha) {
            initialFormat = kRgb8;
        } else if (drawingSamples_ > 1) {
            initialFormat = kRgba8;
        }
    } else {
        initialFormat = effectiveAttributes_.alpha ? kRgba8 : kRgb8;
    }
    if (initialFormat) {
        if (allocateDrawingBuffer(*initialFormat, options_.width, options_.height) != 0) {
            settleDrawingReservation();
            throw std::runtime_error("Could not allocate the WebGL drawing buffer");
        }
    } else {
        clearDrawingBuffer();
    }
    // 17. Presentation: through imported slot images where GL can, else by read-back; both resolve
    // through the blit target when needed.
    if (pool_) {
        choosePresentation();
        if (!vulkanInterop_ && !options_.presentDevice) {
            throw std::invalid_argument("WebGL read-back presentation requires the pool's guest WebGPU device");
        }
        parkingSurface_ = surface_;
        if (!allocatePublishScratch()) {
            throw std::runtime_error("Could not allocate the WebGL presentation blit target");
        }
    } else if (options_.presentPixels && !allocatePublishScratch()) {
        throw std::runtime_error("Could not allocate the WebGL presentation blit target");
    }
    timings_.drawingBufferNanoseconds = nowNanoseconds() - drawingStart;
    settleDrawingReservation();
    createLoopAbortWord();
}

void GuestGlSession::Impl::createLoopAbortWord() {
    using BufferStorage = void (*)(GLenum, GLsizeiptr, const void*, GLbitfield);
    static const auto bufferStorage =
        reinterpret_cast<BufferStorage>(eglGetProcAddress("glBufferStorageEXT"));
    constexpr GLenum kShaderStorageBuffer = 0x90D2;
    constexpr GLbitfield kPersistentCoherent = GL_MAP_WRITE_BIT | 0x0040 | 0x0080;
    if (bufferStorage == nullptr) {
        return;
    }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(kShaderStorageBuffer, buffer);
    bufferStorage(kShaderStorageBuffer, 16, nullptr, kPersistentCoherent);
    void* mapped = glMapBufferRange(kShaderStorageBuffer, 0, 16, kPersistentCoherent);
    if (mapped != nullptr) {
        std::memset(mapped, 0, 16);
        glBindBufferBase(kShaderStorageBuffer, 0, buffer);
    }
    glBindBuffer(kShaderStorageBuffer, 0);
    while (glGetError() != GL_NO_ERROR) {
    }
    loopAbort_->attach(mapped);
}

void GuestGlSession::Impl::close() noexcept {
    // 1.
    if (display_ == EGL_NO_DISPLAY || ownerDetached_) {
        return;
    }
    // 2. The texture-source transport may keep the EGL objects.
    if (sourceCleanup_) {
        auto cleanup = std::move(sourceCleanup_);
        sourceCleanup_ = nullptr;
        try {
            if (!cleanup(VulkanSourceOwner{display_, context_, surface_, config_, parkingSurface_, displayAcquired_})) {
                ownerDetached_ = true;
            }
        } catch (...) {
            ownerDetached_ = true;
        }
    }
    // 3. No slot is held between frames; retire the pool.
    if (pool_) {
        pool_->retire();
        pool_.reset();
    }
    presentedFrame_.reset();
    presentedPixels_.reset();
    // 4.
    if (ownerDetached_) {
        return;
    }
    // 5. The mapping goes with the context.
    loopAbort_->attach(nullptr);
    if (detail::currentEglContext() == context_) {
        detail::makeEglCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (context_ != EGL_NO_CONTEXT) {
        eglDestroyContext(display_, context_);
        context_ = EGL_NO_CONTEXT;
    }
    // 6. The drawing-buffer objects and slot imports died with the context.
    drawingFramebuffer_ = colorRenderbuffer_ = depthStencilRenderbuffer_ = 0;
    slotImports_.clear();
    signalSemaphore_ = 0;
    blitFramebuffer_ = blitRenderbuffer_ = 0;
    stashedErrors_.clear();
    drawingFormat_ = kRgba8;
    // 7.
    if (surface_ != EGL_NO_SURFACE) {
        eglDestroySurface(display_, surface_);
    }
    surface_ = EGL_NO_SURFACE;
    parkingSurface_ = EGL_NO_SURFACE;
    // 8.
    if (displayAcquired_) {
        releaseSharedDisplay(display_);
        displayAcquired_ = false;
    }
    display_ = EGL_NO_DISPLAY;
    settleDrawingReservation();
}

void GuestGlSession::Impl::stashErrors() {
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        if (stashedErrors_.size() < kMaxStashedErrors &&
            std::find(stashedErrors_.begin(), stashedErrors_.end(), error) == stashedErrors_.end()) {
            stashedErrors_.push_back(error);
        }
    }
}

std::uint32_t GuestGlSession::Impl::allocateOnce(std::uint32_t format, std::uint32_t width, std::uint32_t height) {
    // 2. Bindings to give back.
    const GLint drawBinding = getInteger(GL_DRAW_FRAMEBUFFER_BINDING);
    const GLint readBinding = getInteger(GL_READ_FRAMEBUFFER_BINDING);
    const GLint renderbufferBinding = getInteger(GL_RENDERBUFFER_BINDING);
    // 3.-4.
    GLuint framebuffer = 0;
    GLuint color = 0;
    GLuint depthStencil = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &color);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, drawingSamples_, format, static_cast<GLsizei>(width),
                                     static_cast<GLsizei>(height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    if (effectiveAttributes_.depth || effectiveAttributes_.stencil) {
        GLenum depthFormat = GL_DEPTH24_STENCIL8;
        GLenum attachment = GL_DEPTH_STENCIL_ATTACHMENT;
        if (!effectiveAttributes_.stencil) {
            depthFormat = GL_DEPTH_COMPONENT24;
            attachment = GL_DEPTH_ATTACHMENT;
        } else if (!effectiveAttributes_.depth) {
            depthFormat = GL_STENCIL_INDEX8;
            attachment = GL_STENCIL_ATTACHMENT;
        }
        glGenRenderbuffers(1, &depthStencil);
        glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, drawingSamples_, depthFormat, static_cast<GLsizei>(width),
                                         static_cast<GLsizei>(height));
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, depthStencil);
    }
    // 5.-6.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    const GLenum error = glGetError();
    const bool complete = error == GL_NO_ERROR && (width == 0 || height == 0 || status == GL_FRAMEBUFFER_COMPLETE);
    // Without a drawing buffer the guest's default framebuffer is the surface, name 0.
    const auto rebind = [&](GLint saved, GLuint replacement) {
        return static_cast<GLuint>(saved) == drawingFramebuffer_ ? replacement : static_cast<GLuint>(saved);
    };
    if (complete) {
        // A binding of the old drawing buffer moves to the new one.
        const GLuint draw = rebind(drawBinding, framebuffer);
        const GLuint read = rebind(readBinding, framebuffer);
        if (drawingFramebuffer_ != 0) {
            glDeleteFramebuffers(1, &drawingFramebuffer_);
        }
        if (colorRenderbuffer_ != 0) {
            glDeleteRenderbuffers(1, &colorRenderbuffer_);
        }
        if (depthStencilRenderbuffer_ != 0) {
            glDeleteRenderbuffers(1, &depthStencilRenderbuffer_);
        }
        drawingFramebuffer_ = framebuffer;
        colorRenderbuffer_ = color;
        depthStencilRenderbuffer_ = depthStencil;
        drawingFormat_ = format;
        drawingWidth_ = width;
        drawingHeight_ = height;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbufferBinding));
        clearDrawingBuffer();
        return 0;
    }
    // 7.
    while (glGetError() != GL_NO_ERROR) {
    }
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &color);
    if (depthStencil != 0) {
        glDeleteRenderbuffers(1, &depthStencil);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawBinding));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBinding));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbufferBinding));
    return error != GL_NO_ERROR ? error : kOutOfMemory;
}

std::uint32_t GuestGlSession::Impl::allocateDrawingBuffer(std::uint32_t format, std::uint32_t width,
                                                          std::uint32_t height) {
    stashErrors();
    if (failAllocations_) {
        return kOutOfMemory;
    }
    // The images are held against the budgets before GL allocates them.
    const std::uint64_t wanted = surfaceBytes() + framebufferBytes(format, width, height);
    if (!reserveDrawingBufferMemory(drawingReserved_, wanted, options_.memoryBudgetBytes)) {
        return kOutOfMemory;
    }
    drawingReserved_ = wanted;
    const std::uint32_t result = allocateOnce(format, width, height);
    if (result == 0 || !pool_ || drawingSamples_ <= 1) {
        return result;
    }
    // 8. Fall back to a single-sampled buffer.
    const std::int32_t samples = drawingSamples_;
    drawingSamples_ = 0;
    const std::uint32_t retry = allocateOnce(format, width, height);
    if (retry != 0) {
        drawingSamples_ = samples;
        return retry;
    }
    effectiveAttributes_.antialias = false;
    return 0;
}

// The pbuffer surface's images at the session's size.
std::uint64_t GuestGlSession::Impl::surfaceBytes() const {
    std::uint64_t total =
        textureBytes(EstimateFormat::BGRA8Unorm, options_.width, options_.height, configSamples_);
    if (effectiveAttributes_.depth || effectiveAttributes_.stencil) {
        total += textureBytes(EstimateFormat::Depth24PlusStencil8, options_.width, options_.height,
                              configSamples_);
    }
    return total;
}

// A drawing framebuffer's images of a format and size, at the drawing buffer's samples.
std::uint64_t GuestGlSession::Impl::framebufferBytes(std::uint32_t format, std::uint32_t width,
                                                     std::uint32_t height) const {
    const EstimateFormat color =
        format == kRgba16f ? EstimateFormat::RGBA16Float : EstimateFormat::BGRA8Unorm;
    std::uint64_t total = textureBytes(color, width, height, drawingSamples_);
    if (effectiveAttributes_.depth || effectiveAttributes_.stencil) {
        total += textureBytes(EstimateFormat::Depth24PlusStencil8, width, height, drawingSamples_);
    }
    return total;
}

// The share held is what the session's images take now (nothing once lost or closed).
void GuestGlSession::Impl::settleDrawingReservation() {
    const std::uint64_t now = display_ == EGL_NO_DISPLAY ? 0 : drawingBufferBytes();
    (void)reserveDrawingBufferMemory(drawingReserved_, now, 0, false);
    drawingReserved_ = now;
}

void GuestGlSession::Impl::clearDrawingBuffer() {
    // 1. Saved state.
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    const GLboolean discard = glIsEnabled(GL_RASTERIZER_DISCARD);
    const GLint drawBinding = getInteger(GL_DRAW_FRAMEBUFFER_BINDING);
    const GLint readBinding = getInteger(GL_READ_FRAMEBUFFER_BINDING);
    std::array<GLfloat, 4> clearColor{};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor.data());
    GLfloat clearDepth = 1;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clearDepth);
    const GLint clearStencil = getInteger(GL_STENCIL_CLEAR_VALUE);
    std::array<GLboolean, 4> colorMask{};
    glGetBooleanv(GL_COLOR_WRITEMASK, colorMask.data());
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    const GLint stencilMask = getInteger(GL_STENCIL_WRITEMASK);
    const GLint stencilBackMask = getInteger(GL_STENCIL_BACK_WRITEMASK);
    // 2.
    glBindFramebuffer(GL_FRAMEBUFFER, drawingFramebuffer_);
    const GLint drawBuffer = getInteger(GL_DRAW_BUFFER0);
    const GLenum target = drawingFramebuffer_ != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK;
    glDrawBuffers(1, &target);
    // 3.-4.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_RASTERIZER_DISCARD);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFU);
    glClearColor(0, 0, 0, options_.attributes.alpha ? 0.0F : 1.0F);
    glClearDepthf(1.0F);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // 5. Restore.
    glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
    glClearDepthf(clearDepth);
    glClearStencil(clearStencil);
    glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
    glDepthMask(depthMask);
    glStencilMaskSeparate(GL_FRONT, static_cast<GLuint>(stencilMask));
    glStencilMaskSeparate(GL_BACK, static_cast<GLuint>(stencilBackMask));
    const GLenum savedDrawBuffer = static_cast<GLenum>(drawBuffer);
    glDrawBuffers(1, &savedDrawBuffer);
    if (scissor == GL_TRUE) {
        glEnable(GL_SCISSOR_TEST);
    }
    if (discard == GL_TRUE) {
        glEnable(GL_RASTERIZER_DISCARD);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawBinding));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBinding));
}

bool GuestGlSession::Impl::allocatePublishScratch() {
    if (drawingFramebuffer_ != 0 && drawingSamples_ < 2) {
        return true;
    }
    stashErrors();
    const GLint drawBinding = getInteger(GL_DRAW_FRAMEBUFFER_BINDING);
    const GLint readBinding = getInteger(GL_READ_FRAMEBUFFER_BINDING);
    const GLint renderbufferBinding = getInteger(GL_RENDERBUFFER_BINDING);
    if (blitFramebuffer_ == 0) {
        glGenFramebuffers(1, &blitFramebuffer_);
    }
    if (blitRenderbuffer_ == 0) {
        glGenRenderbuffers(1, &blitRenderbuffer_);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, blitFramebuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, blitRenderbuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, drawingFormat_, static_cast<GLsizei>(options_.width),
                          static_cast<GLsizei>(options_.height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, blitRenderbuffer_);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawBinding));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBinding));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbufferBinding));
    bool clean = true;
    while (glGetError() != GL_NO_ERROR) {
        clean = false;
    }
    return clean && status == GL_FRAMEBUFFER_COMPLETE;
}

void GuestGlSession::Impl::retirePool() {
    // The slot objects were made over the old pool's images.
    if (vulkanInterop_ && detail::currentEglContext() == context_) {
        deleteSlotImports(interop_, slotImports_);
    }
    slotImports_.clear();
    if (pool_) {
        pool_->retire();
        pool_.reset();
    }
}

void GuestGlSession::Impl::makeCurrent() {
    checkThread();
    if (lost_) {
        throw std::runtime_error("WebGL context is lost");
    }
    if (detail::currentEglContext() != context_ || detail::currentEglSurface(EGL_DRAW) != surface_) {
        if (detail::makeEglCurrent(display_, surface_, surface_, context_) != EGL_TRUE) {
            fail("eglMakeCurrent");
        }
    }
    touched_ = true;
    if (clearPending_) {
        clearPending_ = false;
        clearDrawingBuffer();
    }
}

void GuestGlSession::Impl::markDrawingBufferDirty() {
    checkThread();
    if (lost_) {
        return;
    }
    if (static_cast<GLuint>(getInteger(GL_DRAW_FRAMEBUFFER_BINDING)) == drawingFramebuffer_) {
        dirty_ = true;
    }
}

void GuestGlSession::Impl::endFrame(std::uint64_t sequence, std::uint64_t inputSequence, double inputTimestamp) {
    checkThread();
    if (lost_) {
        return;
    }
    if (!pool_ && !options_.presentPixels) {
        makeCurrent();
        glFlush();
        clearPending_ = !effectiveAttributes_.preserveDrawingBuffer;
        touched_ = false;
        dirty_ = false;
        return;
    }
    if (!touched_ && !dirty_) {
        return; // no GL work this frame: the compositor keeps the last frame
    }
    if (!dirty_) {
        // Nothing drawn: the next frame starts cleared, nothing is published.
        touched_ = false;
        clearPending_ = !effectiveAttributes_.preserveDrawingBuffer;
        return;
    }
    if (detail::currentEglContext() != context_ || detail::currentEglSurface(EGL_DRAW) != surface_) {
        if (detail::makeEglCurrent(display_, surface_, surface_, context_) != EGL_TRUE) {
            fail("eglMakeCurrent(endFrame)");
        }
    }
    if (!pool_) {
        publishPixels(sequence);
        dirty_ = false;
        touched_ = false;
        clearPending_ = !effectiveAttributes_.preserveDrawingBuffer;
        return;
    }
    if (publish(sequence, inputSequence, inputTimestamp)) {
        dirty_ = false;
        touched_ = false;
        clearPending_ = !effectiveAttributes_.preserveDrawingBuffer;
    }
    // Otherwise every slot is with the compositor: the frame stays dirty and goes out next time.
}

void GuestGlSession::Impl::choosePresentation() {
    vulkanInterop_ = false;
    interop_ = loadInteropEntryPoints(options_.interopLookup ? options_.interopLookup : [](const char* name) {
        return reinterpret_cast<void*>(eglGetProcAddress(name));
    });
    if (const auto gap = vulkanInteropGap(interop_)) {
        // The same on every session of a machine: said once.
        static std::once_flag reported;
        std::call_once(reported, [&] { spdlog::info("WebGL presents frames by read-back: {}", *gap); });
        return;
    }
    try {
        matchVulkanDevice(interop_, pool_->vulkanDeviceIdentity());
    } catch (const InteropContextLost&) {
        notifyLoss();
        throw GlContextLost();
    } catch (const std::runtime_error& mismatch) {
        spdlog::info("WebGL presents frames by read-back: {}", mismatch.what());
        return;
    }
    vulkanInterop_ = true;
}

GuestGlSession::Impl::PresentReadState GuestGlSession::Impl::bindPresentSource() {
    PresentReadState saved;
    saved.drawBinding = getInteger(GL_DRAW_FRAMEBUFFER_BINDING);
    saved.readBinding = getInteger(GL_READ_FRAMEBUFFER_BINDING);
    saved.scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, drawingFramebuffer_);
    saved.readBuffer = getInteger(GL_READ_BUFFER);
    glReadBuffer(drawingFramebuffer_ != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    // Resolve when multisampled or drawn into the surface.
    if (drawingFramebuffer_ == 0 || drawingSamples_ >= 2) {
        const auto w = static_cast<GLint>(drawingWidth_);
        const auto h = static_cast<GLint>(drawingHeight_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, blitFramebuffer_);
        const GLenum attachment = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, &attachment);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, blitFramebuffer_);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    return saved;
}

void GuestGlSession::Impl::restorePresentSource(const PresentReadState& saved) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, drawingFramebuffer_);
    glReadBuffer(static_cast<GLenum>(saved.readBuffer));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(saved.drawBinding));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(saved.readBinding));
    if (saved.scissor == GL_TRUE) {
        glEnable(GL_SCISSOR_TEST);
    }
}

void GuestGlSession::Impl::storePresentedFrame(std::optional<rhi::PresentedFrame> frame, std::uint64_t sequence,
                                               std::uint64_t inputSequence, double inputTimestamp) {
    ++frameNumber_;
    if (!frame) {
        throw std::runtime_error("WebGL shared-image publication failed");
    }
    frame->setGuestFrameSequence(sequence);
    frame->setInputLineage(inputSequence, inputTimestamp);
    presentedFrame_ = std::move(frame);
}

bool GuestGlSession::Impl::publish(std::uint64_t sequence, std::uint64_t inputSequence, double inputTimestamp) {
    return vulkanInterop_ ? publishThroughVulkan(sequence, inputSequence, inputTimestamp)
                          : publishByReadBack(sequence, inputSequence, inputTimestamp);
}

bool GuestGlSession::Impl::publishThroughVulkan(std::uint64_t sequence, std::uint64_t inputSequence,
                                                double inputTimestamp) {
    // The slot is taken only now, so a compositor holding every slot costs no GL work.
    const std::uint32_t slots = pool_->slotCount();
    if (slotImports_.size() != slots) {
        slotImports_.assign(slots, SlotImport{});
    }
    acquisitionError_.clear();
    acquisitionLost_ = false;
    bool acquired = false;
    for (std::uint32_t attempt = 0; attempt < slots && !acquired; ++attempt) {
        currentSlot_ = (currentSlot_ + 1) % slots;
        acquired = pool_->acquireGuestVulkanImage(currentSlot_, frameNumber_, [this](const rhi::GuestVulkanAccess& access) {
            try {
                signalSemaphore_ =
                    importVulkanImage(interop_, slotImports_[currentSlot_], access, options_.width, options_.height);
                return true;
            } catch (const InteropContextLost&) {
                acquisitionLost_ = true;
            } catch (const std::exception& failure) {
                acquisitionError_ = failure.what();
            }
            return false;
        });
        if (acquired) {
            break;
        }
        if (acquisitionLost_) {
            notifyLoss();
            throw GlContextLost();
        }
        if (pool_->revoked()) {
            throw std::runtime_error(acquisitionError_.empty() ? "Vulkan shared-image acquisition failed"
                                                               : acquisitionError_);
        }
    }
    if (!acquired) {
        return false;
    }
    // The blit into the slot, upside down: GL's rows run bottom-up, the slot's top-down.
    const SlotImport& slot = slotImports_[currentSlot_];
    const auto w = static_cast<GLint>(drawingWidth_);
    const auto h = static_cast<GLint>(drawingHeight_);
    const PresentReadState saved = bindPresentSource();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, slot.framebuffer);
    const GLenum attachment = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &attachment);
    glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    restorePresentSource(saved);
    const GLenum blitError = glGetError();
    if (blitError == kGlContextLost) {
        signalSemaphore_ = 0;
        notifyLoss();
        throw GlContextLost();
    }
    if (blitError != GL_NO_ERROR && stashedErrors_.size() < kMaxStashedErrors) {
        stashedErrors_.push_back(blitError);
    }
    // End of access: the signal must reach the GPU queue before the pool exports the frame.
    const std::uint32_t semaphore = std::exchange(signalSemaphore_, 0);
    try {
        signalEndOfAccess(interop_, semaphore, slot);
    } catch (const InteropContextLost&) {
        notifyLoss();
        throw GlContextLost();
    }
    glFlush();
    storePresentedFrame(pool_->endGuestVulkanAccess(currentSlot_, frameNumber_, true), sequence, inputSequence,
                        inputTimestamp);
    return true;
}

std::vector<std::byte> GuestGlSession::Impl::readUpright(bool bgra) {
    const std::uint32_t w = drawingWidth_;
    const std::uint32_t h = drawingHeight_;
    const GLint packBuffer = getInteger(GL_PIXEL_PACK_BUFFER_BINDING);
    const GLint packAlignment = getInteger(GL_PACK_ALIGNMENT);
    const GLint packRowLength = getInteger(GL_PACK_ROW_LENGTH);
    const GLint packSkipRows = getInteger(GL_PACK_SKIP_ROWS);
    const GLint packSkipPixels = getInteger(GL_PACK_SKIP_PIXELS);
    const PresentReadState saved = bindPresentSource();
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    // Read straight into the frame handed on: one buffer of the frame's size a frame (a second one and
    // its copy cost a 960 x 540 frame 2 MB of zeroing, page faults and a copy on the GL thread).
    std::vector<std::byte> upright(std::size_t{w} * h * 4);
    if (drawingFormat_ == kRgba16f) {
        // Float buffers read back only as floats; the slots take them clamped to 8 bits.
        std::vector<float> floats(upright.size());
        glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_FLOAT, floats.data());
        for (std::size_t i = 0; i < floats.size(); ++i) {
            upright[i] = static_cast<std::byte>(std::clamp(floats[i], 0.0F, 1.0F) * 255.0F + 0.5F);
        }
    } else {
        glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE,
                     upright.data());
    }
    // Restore.
    restorePresentSource(saved);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, packSkipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, packSkipPixels);
    const GLenum readError = glGetError();
    if (readError == kGlContextLost) {
        notifyLoss();
        throw GlContextLost();
    }
    if (readError != GL_NO_ERROR && stashedErrors_.size() < kMaxStashedErrors) {
        stashedErrors_.push_back(readError);
    }

    // GL rows run bottom-up; slot images top-down, in the slot's channel order: rows trade places in
    // the buffer itself.
    const std::size_t row = std::size_t{w} * 4;
    const auto channels = [&](std::byte* line) {
        if (bgra) {
            for (std::size_t x = 0; x < row; x += 4) {
                std::swap(line[x], line[x + 2]);
            }
        }
    };
    for (std::uint32_t y = 0; y < h / 2; ++y) {
        std::byte* top = upright.data() + y * row;
        std::byte* bottom = upright.data() + (h - 1 - y) * row;
        std::swap_ranges(top, top + row, bottom);
        channels(top);
        channels(bottom);
    }
    if (h % 2 == 1) {
        channels(upright.data() + (h / 2) * row);
    }
    return upright;
}

void GuestGlSession::Impl::publishPixels(std::uint64_t sequence) {
    auto image = std::make_shared<image_loader::DecodedImage>();
    image->width = drawingWidth_;
    image->height = drawingHeight_;
    image->pixels = readUpright(false);
    image->revision = frameNumber_++;
    image->opaque = !effectiveAttributes_.alpha;
    image->premultipliedAlpha = effectiveAttributes_.alpha && effectiveAttributes_.premultipliedAlpha;
    presentedPixels_ = PresentedPixels{std::move(image), sequence};
}

bool GuestGlSession::Impl::publishByReadBack(std::uint64_t sequence, std::uint64_t inputSequence,
                                             double inputTimestamp) {
    // The slot is taken only now, so a compositor holding every slot costs no GL work.
    const std::uint32_t slots = pool_->slotCount();
    wgpu::Texture texture;
    for (std::uint32_t attempt = 0; attempt < slots && !texture; ++attempt) {
        currentSlot_ = (currentSlot_ + 1) % slots;
        texture = pool_->acquireGuestTexture(currentSlot_, frameNumber_);
        if (pool_->revoked()) {
            throw std::runtime_error("Vulkan shared-image acquisition failed");
        }
    }
    if (!texture) {
        return false;
    }
    const bool bgra = wgpuTextureGetFormat(texture.get()) == WGPUTextureFormat_BGRA8Unorm;
    const std::vector<std::byte> upright = readUpright(bgra);
    const std::uint32_t w = drawingWidth_;
    const std::uint32_t h = drawingHeight_;
    const std::uint32_t slotWidth = wgpuTextureGetWidth(texture.get());
    const std::uint32_t slotHeight = wgpuTextureGetHeight(texture.get());
    const std::uint32_t copyWidth = std::min(w, slotWidth);
    const std::uint32_t copyHeight = std::min(h, slotHeight);
    if (copyWidth > 0 && copyHeight > 0) {
        WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
        destination.texture = texture.get();
        WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
        layout.bytesPerRow = w * 4;
        layout.rowsPerImage = h;
        const WGPUExtent3D size{copyWidth, copyHeight, 1};
        wgpu::Queue queue = wgpu::Queue::acquire(wgpuDeviceGetQueue(options_.presentDevice.get()));
        wgpuQueueWriteTexture(queue.get(), &destination, upright.data(), upright.size(), &layout, &size);
    }
    texture = nullptr;
    storePresentedFrame(pool_->endGuestAccess(currentSlot_, frameNumber_, true), sequence, inputSequence,
                        inputTimestamp);
    return true;
}

void GuestGlSession::Impl::resize(std::uint32_t width, std::uint32_t height) {
    // 2.-3.
    checkThread();
    if (static_cast<std::int32_t>(width) < 1 || static_cast<std::int32_t>(height) < 1) {
        throw std::invalid_argument(kDimensionsError);
    }
    if (lost_) {
        options_.width = width;
        options_.height = height;
        return;
    }
    // 4.
    makeCurrent();
    if (width == drawingWidth_ && height == drawingHeight_ && width == options_.width && height == options_.height) {
        clearDrawingBuffer();
        return;
    }
    // 5.-6. Limits.
    stashErrors();
    DrawingBufferLimits limits;
    limits.maxRenderbufferSize = getInteger(GL_MAX_RENDERBUFFER_SIZE);
    std::array<GLint, 2> viewport{};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport.data());
    limits.maxViewportWidth = viewport[0];
    limits.maxViewportHeight = viewport[1];
    EGLint pbufferWidth = 0;
    EGLint pbufferHeight = 0;
    EGLint pbufferPixels = 0;
    if (eglGetConfigAttrib(display_, config_, EGL_MAX_PBUFFER_WIDTH, &pbufferWidth) != EGL_TRUE ||
        eglGetConfigAttrib(display_, config_, EGL_MAX_PBUFFER_HEIGHT, &pbufferHeight) != EGL_TRUE ||
        eglGetConfigAttrib(display_, config_, EGL_MAX_PBUFFER_PIXELS, &pbufferPixels) != EGL_TRUE) {
        notifyLoss();
        return;
    }
    limits.maxPbufferWidth = pbufferWidth;
    limits.maxPbufferHeight = pbufferHeight;
    limits.maxPbufferPixels = pbufferPixels;
    DrawingBufferSize size = clampDrawingBufferSize(width, height, limits);
    // 7.
    if (drawingFramebuffer_ != 0) {
        bool allocated = false;
        for (int attempt = 0; attempt < 16; ++attempt) {
            if (allocateDrawingBuffer(drawingFormat_, size.width, size.height) == 0) {
                allocated = true;
                break;
            }
            if (size.width == 1 && size.height == 1) {
                break;
            }
            size.width = size.width <= 3 ? 1 : size.width / 2;
            size.height = size.height <= 3 ? 1 : size.height / 2;
        }
        settleDrawingReservation();
        if (!allocated) {
            notifyLoss();
            return;
        }
    }
    // 8.
    try {
        std::unique_ptr<rhi::SharedImagePool> replacement;
        if (options_.createSharedImagePool) {
            replacement = options_.createSharedImagePool(size.width, size.height);
            if (replacement) {
                retirePool();
            }
        }
        const std::uint32_t keepWidth = drawingWidth_;
        const std::uint32_t keepHeight = drawingHeight_;
        createSurface(size.width, size.height);
        if (drawingFramebuffer_ != 0) {
            drawingWidth_ = keepWidth;
            drawingHeight_ = keepHeight;
        }
        if (replacement) {
            pool_ = std::move(replacement);
            parkingSurface_ = surface_;
            if (!allocatePublishScratch()) {
                notifyLoss();
                return;
            }
        } else if (!pool_ && options_.presentPixels && !allocatePublishScratch()) {
            notifyLoss();
            return;
        }
    } catch (const GlContextLost&) {
        return;
    } catch (...) {
        notifyLoss();
        return;
    }
    settleDrawingReservation();
    // 9.
    clearDrawingBuffer();
}

std::uint32_t GuestGlSession::Impl::drawingBufferStorage(std::uint32_t format, std::uint32_t width,
                                                         std::uint32_t height) {
    resize(width == 0 ? 1 : width, height == 0 ? 1 : height);
    if (lost_) {
        return 0;
    }
    const std::uint32_t w = width == 0 ? 0 : drawingWidth_;
    const std::uint32_t h = height == 0 ? 0 : drawingHeight_;
    const std::uint32_t error = allocateDrawingBuffer(format, w, h);
    settleDrawingReservation();
    if (error != 0) {
        return error;
    }
    if ((pool_ || options_.presentPixels) && !allocatePublishScratch()) {
        return kOutOfMemory;
    }
    return 0;
}

std::optional<image_loader::DecodedImage> GuestGlSession::Impl::snapshot(DrawingBufferRead read) {
    if (lost_) {
        return std::nullopt;
    }
    // A buffer presented without preserveDrawingBuffer is cleared before its next use: until then
    // it still holds the presented frame, which a `shown` read takes as it is.
    const bool presented = clearPending_;
    struct KeepPendingClear {
        bool& pending;
        bool presented;
        ~KeepPendingClear() { pending = pending || presented; }
    } keep{clearPending_, presented};
    try {
        clearPending_ = false;
        makeCurrent();
        const std::uint32_t w = drawingWidth_;
        const std::uint32_t h = drawingHeight_;
        if (w > 16384 || h > 16384 || std::uint64_t{w} * h > 16'777'216) {
            throw std::length_error("WebGL snapshot exceeds the canvas raster limit");
        }
        image_loader::DecodedImage image;
        image.width = w;
        image.height = h;
        if (std::uint64_t{w} * h == 0) {
            return image;
        }
        if (presented && read == DrawingBufferRead::current) {
            image.pixels.assign(std::size_t{w} * h * 4, std::byte{0});
            return image;
        }
        std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4, 0);
        // 4. Saved read state.
        const GLint readBinding = getInteger(GL_READ_FRAMEBUFFER_BINDING);
        const GLint packBuffer = getInteger(GL_PIXEL_PACK_BUFFER_BINDING);
        const GLint packAlignment = getInteger(GL_PACK_ALIGNMENT);
        const GLint packRowLength = getInteger(GL_PACK_ROW_LENGTH);
        const GLint packSkipRows = getInteger(GL_PACK_SKIP_ROWS);
        const GLint packSkipPixels = getInteger(GL_PACK_SKIP_PIXELS);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, drawingFramebuffer_);
        const GLint readBuffer = getInteger(GL_READ_BUFFER);
        glReadBuffer(drawingFramebuffer_ != 0 ? GL_COLOR_ATTACHMENT0 : GL_BACK);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        // 5. A multisampled buffer is resolved into a temporary one first.
        GLuint tempFramebuffer = 0;
        GLuint tempRenderbuffer = 0;
        if (drawingFramebuffer_ != 0 && drawingSamples_ >= 2) {
            const GLint drawBinding = getInteger(GL_DRAW_FRAMEBUFFER_BINDING);
            const GLint renderbufferBinding = getInteger(GL_RENDERBUFFER_BINDING);
            const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
            glGenFramebuffers(1, &tempFramebuffer);
            glGenRenderbuffers(1, &tempRenderbuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, tempRenderbuffer);
            glRenderbufferStorage(GL_RENDERBUFFER, drawingFormat_, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tempFramebuffer);
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, tempRenderbuffer);
            glDisable(GL_SCISSOR_TEST);
            glBlitFramebuffer(0, 0, static_cast<GLint>(w), static_cast<GLint>(h), 0, 0, static_cast<GLint>(w),
                              static_cast<GLint>(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
            if (scissor == GL_TRUE) {
                glEnable(GL_SCISSOR_TEST);
            }
            glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbufferBinding));
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawBinding));
            glBindFramebuffer(GL_READ_FRAMEBUFFER, tempFramebuffer);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
        }
        // 7.
        glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        if (tempFramebuffer != 0) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, drawingFramebuffer_);
            glDeleteFramebuffers(1, &tempFramebuffer);
            glDeleteRenderbuffers(1, &tempRenderbuffer);
        }
        // 10. Restore.
        glReadBuffer(static_cast<GLenum>(readBuffer));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readBinding));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
        glPixelStorei(GL_PACK_SKIP_ROWS, packSkipRows);
        glPixelStorei(GL_PACK_SKIP_PIXELS, packSkipPixels);
        // 8.-9. Top row first, straight alpha.
        const std::size_t row = std::size_t{w} * 4;
        image.pixels.resize(pixels.size());
        for (std::uint32_t y = 0; y < h; ++y) {
            std::memcpy(image.pixels.data() + y * row, pixels.data() + (h - 1 - y) * row, row);
        }
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            std::uint8_t* p = reinterpret_cast<std::uint8_t*>(image.pixels.data()) + i;
            if (!effectiveAttributes_.alpha) {
                p[3] = 255;
            }
            if (effectiveAttributes_.premultipliedAlpha) {
                const unsigned a = p[3];
                for (int c = 0; c < 3; ++c) {
                    p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255U, (p[c] * 255U + a / 2) / a));
                }
            }
        }
        return image;
    } catch (const GlContextLost&) {
        return std::nullopt;
    }
}

std::uint64_t GuestGlSession::Impl::drawingBufferBytes() const {
    if (lost_) {
        return 0;
    }
    const EstimateFormat color = drawingFormat_ == kRgba16f ? EstimateFormat::RGBA16Float : EstimateFormat::BGRA8Unorm;
    std::uint64_t total = textureBytes(EstimateFormat::BGRA8Unorm, options_.width, options_.height, configSamples_);
    if (drawingFramebuffer_ != 0) {
        total += textureBytes(color, drawingWidth_, drawingHeight_, drawingSamples_);
    }
    if (pool_) {
        total += std::uint64_t{pool_->slotCount()} *
                 textureBytes(EstimateFormat::BGRA8Unorm, options_.width, options_.height, 1);
        if (blitFramebuffer_ != 0) {
            total += textureBytes(color, options_.width, options_.height, 1);
        }
    }
    if (effectiveAttributes_.depth || effectiveAttributes_.stencil) {
        const EstimateFormat depth = effectiveAttributes_.depth && effectiveAttributes_.stencil
                                         ? EstimateFormat::Depth24PlusStencil8
                                         : (effectiveAttributes_.depth ? EstimateFormat::Depth24Plus : EstimateFormat::Stencil8);
        total += textureBytes(depth, options_.width, options_.height, configSamples_);
        if (depthStencilRenderbuffer_ != 0) {
            total += textureBytes(depth, drawingWidth_, drawingHeight_, drawingSamples_);
        }
    }
    return total;
}

void GuestGlSession::Impl::notifyLoss() {
    // 1.-3.
    if (lost_) {
        return;
    }
    lost_ = true;
    settleDrawingReservation();
    owner_.sourceCancel_.store(true);
    owner_.sourceGeneration_.fetch_add(1);
    restorationAllowed_ = !restorationManaged_;
    restoreRequested_ = false;
    // 4.
    if (display_ != EGL_NO_DISPLAY && context_ != EGL_NO_CONTEXT) {
        detail::makeEglCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (surface_ != parkingSurface_ && surface_ != EGL_NO_SURFACE) {
            eglDestroySurface(display_, surface_);
        }
        surface_ = parkingSurface_;
    }
    // 5.-6. The slot imports die with the context.
    slotImports_.clear();
    signalSemaphore_ = 0;
    if (pool_) {
        pool_->revoke();
    }
    presentedFrame_.reset();
    // 7.
    if (lossHandler_) {
        lossHandler_(true);
    }
}

void GuestGlSession::Impl::loseContext(bool needsRequest) {
    checkThread();
    lossNeedsRequest_ = needsRequest;
    notifyLoss();
}

void GuestGlSession::Impl::restoreContext() {
    checkThread();
    if (closed_ || !lost_) {
        return;
    }
    restoreRequested_ = true;
    if (restorationManaged_ && !restorationAllowed_) {
        return;
    }
    close();
    pool_.reset();
    open();
    lost_ = false;
    owner_.sourceCancel_.store(false);
    dirty_ = false;
    clearPending_ = false;
    touched_ = false;
    if (lossHandler_) {
        lossHandler_(false);
    }
}

std::uint32_t GuestGlSession::Impl::takeStashedError() {
    checkThread();
    if (stashedErrors_.empty()) {
        return 0;
    }
    const std::uint32_t code = stashedErrors_.front();
    stashedErrors_.pop_front();
    return code;
}

// ---------------------------------------------------------------------------------------------
// ThreadState: the queue of a threaded session, its inner session and the mirrors.

class GuestGlSession::ThreadState : public GlCommandQueue {
public:
    explicit ThreadState(std::uint64_t bytes) : GlCommandQueue(bytes, kDefaultSlotCount) {
        latestAttributes.store(&attributeSnapshots.front());
    }
    // The GL thread ends before the state its entries use goes.
    ~ThreadState() override { shutdown(); }

    // GL thread: publish the inner session's state (a stalled one's stays lost).
    void refresh() {
        if (!inner || !inner->impl_ || isStalled()) {
            return;
        }
        const Impl& impl = *inner->impl_;
        if (impl.effectiveAttributes_ != *latestAttributes.load()) {
            attributeSnapshots.push_back(impl.effectiveAttributes_);
            latestAttributes.exchange(&attributeSnapshots.back());
        }
        lostMirror.exchange(impl.lost_);
        restorationReadyMirror.exchange(impl.restorationReady());
        widthMirror.exchange(impl.drawingWidth_);
        heightMirror.exchange(impl.drawingHeight_);
        formatMirror.exchange(impl.drawingFormat_);
        defaultFramebufferMirror.exchange(impl.drawingFramebuffer_);
        drawingBufferBytesMirror.exchange(impl.drawingBufferBytes());
    }

    std::unique_ptr<GuestGlSession> inner;
    std::atomic<bool> lostMirror{false};
    std::atomic<bool> restorationReadyMirror{false};
    std::atomic<std::uint32_t> widthMirror{0};
    std::atomic<std::uint32_t> heightMirror{0};
    std::atomic<std::uint32_t> formatMirror{kRgba8};
    std::atomic<std::uint32_t> defaultFramebufferMirror{0};
    std::atomic<std::uint64_t> drawingBufferBytesMirror{0};
    // Only grows, so a reference handed out stays valid.
    std::deque<GlContextAttributes> attributeSnapshots{GlContextAttributes{}};
    std::atomic<const GlContextAttributes*> latestAttributes{nullptr};
    std::function<void(bool)> outerLossHandler;
    std::mutex mutex;
    std::vector<bool> contextEvents;
    std::optional<rhi::PresentedFrame> presentedFrame;
    std::optional<PresentedPixels> presentedPixels;
    std::shared_ptr<WaitedCall<void>> pendingFrame;
    std::atomic<std::uint64_t> frameWaits{0};
    std::uint64_t frameWaitNanoseconds = 0;
    std::function<void()> ownerWake;
    std::shared_ptr<LoopAbortWord> loopAbort;
    // The display the inner session opened on, and whether this state counts among those of its
    // sessions left to their work (from the stall on: a stalled queue runs nothing more).
    std::atomic<void*> display{nullptr};
    std::atomic<bool> displayAbandoned{false};
    void abandonItsDisplay() noexcept {
        void* opened = display.load();
        if (opened != nullptr && !displayAbandoned.exchange(true)) {
            try {
                abandonDisplay(opened);
            } catch (...) {
            }
        }
    }
    // Restoration after a stall, which the inner session does not see: whether it is managed, and
    // whether it was allowed since the stall.
    std::atomic<bool> restorationManagedMirror{false};
    std::atomic<bool> stallRestorationAllowed{false};

    // The owning session's source cancellation, which a loss raises; gone with the session, as a
    // stalled GL thread may outlive it.
    void cancelSources() {
        std::lock_guard lock(ownerGuard);
        if (sourceCancel != nullptr) {
            sourceCancel->store(true);
            sourceGeneration->fetch_add(1);
        }
    }
    void detachOwner() {
        std::lock_guard lock(ownerGuard);
        sourceCancel = nullptr;
        sourceGeneration = nullptr;
    }
    std::mutex ownerGuard;
    std::atomic<bool>* sourceCancel = nullptr;
    std::atomic<std::uint64_t>* sourceGeneration = nullptr;

protected:
    // The context counts as lost; its lost event goes out with the next events. Its guarded shader
    // loops are told to end, so the GL thread comes back and the context can be restored.
    void onStalled() noexcept override {
        if (loopAbort) {
            loopAbort->raise();
        }
        abandonItsDisplay();
        stallRestorationAllowed.store(!restorationManagedMirror.load());
        lostMirror.store(true);
        restorationReadyMirror.store(false);
        try {
            std::lock_guard lock(mutex);
            contextEvents.push_back(true);
        } catch (...) {
        }
        if (ownerWake) {
            try {
                ownerWake();
            } catch (...) {
            }
        }
    }
};

namespace {
// Refreshes the mirrors however the forwarded operation ends.
struct RefreshOnExit {
    GuestGlSession::ThreadState* state;
    ~RefreshOnExit() {
        if (state != nullptr) {
            state->refresh();
        }
    }
};
} // namespace

template <class F>
auto GuestGlSession::forward(F&& work, bool refresh) {
    ThreadState& state = *threadState_;
    auto run = [&] {
        RefreshOnExit guard{refresh ? &state : nullptr};
        return work(*state.inner);
    };
    if (state.isOwner()) {
        return run();
    }
    // A stalled GL thread's context is lost for every caller.
    try {
        return state.invokeWithFailurePolicy(run, true, nullptr);
    } catch (const GlThreadStalled&) {
        throw GlContextLost();
    }
}

// ---------------------------------------------------------------------------------------------
// GuestGlSession.

GuestGlSession::GuestGlSession(GuestGlSessionOptions options)
    : forceSourceSyncUploads_(options.forceSourceSyncUploads), memoryBudgetBytes_(options.memoryBudgetBytes) {
    const bool threaded = options.glThread;
    options.glThread = false;
    if (!threaded) {
        impl_ = std::make_unique<Impl>(*this, std::move(options));
        impl_->open();
        return;
    }
    std::function<void()> ownerWake = std::move(options.ownerWake);
    options.ownerWake = nullptr;
    // Kept to open the context afresh on a new GL thread, should this one be given up.
    threadOptions_ = std::make_shared<const GuestGlSessionOptions>(options);
    threadState_ = openThreadState(std::move(options), std::move(ownerWake));
}

std::unique_ptr<GuestGlSession::ThreadState>
GuestGlSession::openThreadState(GuestGlSessionOptions options, std::function<void()> ownerWake) {
    auto created = std::make_unique<ThreadState>(options.commandQueueBytes);
    ThreadState& state = *created;
    state.ownerWake = std::move(ownerWake);
    state.sourceCancel = &sourceCancel_;
    state.sourceGeneration = &sourceGeneration_;
    // The opening refers to the state alone (kept for good once stalled) and owns its options: a
    // driver that never answers it is left behind, and the session's creation fails in time.
    auto opening = std::make_shared<GuestGlSessionOptions>(std::move(options));
    try {
        state.invokeAbandonable([&state, opening] { openInner(state, *opening); });
    } catch (...) {
        std::swap(threadState_, created);
        destroyThreadState();
        threadState_ = std::move(created);
        throw;
    }
    return created;
}

void GuestGlSession::openInner(ThreadState& state, GuestGlSessionOptions& options) {
    state.inner = std::make_unique<GuestGlSession>(std::move(options));
    state.inner->impl_->checkThread();
    state.inner->impl_->lossHandler_ = [&state](bool lost) {
        // A stalled thread's loss went out at the stall, and its context is never used again.
        if (state.isStalled()) {
            return;
        }
        state.lostMirror.exchange(lost);
        if (lost) {
            state.cancelSources();
        }
        {
            std::lock_guard lock(state.mutex);
            state.contextEvents.push_back(lost);
            // The revoked pool's frame is inert; nobody may take it any more.
            if (lost) {
                state.presentedFrame.reset();
            }
        }
        if (state.ownerWake) {
            state.ownerWake();
        }
    };
    state.loopAbort = state.inner->impl_->loopAbort_;
    state.display.store(state.inner->impl_->display_);
    state.refresh();
}

namespace {
// The states of stalled GL threads, kept for as long as the process runs.
void abandonStalledState(std::unique_ptr<GuestGlSession::ThreadState> state) {
    static auto* abandoned = new std::vector<std::unique_ptr<GuestGlSession::ThreadState>>();
    static std::mutex mutex;
    state->detachOwner();
    state->abandonItsDisplay();
    std::lock_guard lock(mutex);
    abandoned->push_back(std::move(state));
}
} // namespace

GuestGlSession::~GuestGlSession() {
    destroyOpening();
    if (threadState_) {
        // The flush and the release share one deadline; a stalled thread is left at once.
        const GlCallDeadline scope(threadState_->waitDeadline());
        try {
            threadState_->flush();
        } catch (...) {
        }
        destroyThreadState();
        return;
    }
    impl_.reset();
}

void GuestGlSession::destroyThreadState() noexcept {
    // The inner session (if any) goes on the GL thread, then the thread itself. A stalled GL
    // thread may never come back: it keeps its state and context, left to it for good.
    ThreadState& state = *threadState_;
    if (state.isStalled()) {
        abandonStalledState(std::move(threadState_));
        return;
    }
    // The job refers to the state alone, which a stall leaves alive: it may be given up running.
    auto call = std::make_shared<WaitedCall<void>>();
    try {
        state.post(0, [&] {
            return GlCommandQueue::Job([&state, call] {
                auto release = [&state] { state.inner.reset(); };
                call->run(release);
            });
        });
        try {
            call->waitUntil(state.deadlineFromNow(), true);
        } catch (const GlThreadStalled&) {
            state.markStalled();
        }
    } catch (...) {
    }
    if (state.isStalled()) {
        abandonStalledState(std::move(threadState_));
        return;
    }
    threadState_.reset();
}

GuestGlSession* GuestGlSession::innerOnOwner() const {
    if (threadState_ && threadState_->isOwner()) {
        return threadState_->inner.get();
    }
    return nullptr;
}

GlCommandQueue* GuestGlSession::commandQueue() const { return threadState_.get(); }

void GuestGlSession::close() {
    requestSourceCancellation();
    destroyOpening();
    if (threadState_ && threadState_->isStalled()) {
        return;
    }
    if (threadState_) {
        // A loss met while closing (a GL thread that stalls now included) ends with the context;
        // another failure left by queued work comes out once the context is closed. The flush and
        // the close share one deadline.
        ThreadState& state = *threadState_;
        const GlCallDeadline scope(state.waitDeadline());
        std::exception_ptr failure;
        try {
            state.flush();
        } catch (const GlContextLost&) {
        } catch (const GlThreadStalled&) {
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            forward([](GuestGlSession& inner) { inner.close(); }, true);
        } catch (const GlContextLost&) {
        }
        {
            std::lock_guard lock(state.mutex);
            state.presentedFrame.reset();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        return;
    }
    impl_->lossHandler_ = nullptr;
    impl_->markClosed();
    impl_->presentedFrame_.reset();
    impl_->close();
}

void GuestGlSession::endFrame(std::uint64_t sequence, std::uint64_t inputSequence, double inputTimestamp) {
    sourceFrameSequence_ = sequence + 1;
    if (!threadState_) {
        impl_->endFrame(sequence, inputSequence, inputTimestamp);
        return;
    }
    ThreadState& state = *threadState_;
    if (state.isOwner()) {
        state.inner->endFrame(sequence, inputSequence, inputTimestamp);
        return;
    }
    // At most one frame task is outstanding; a failure it kept comes out here.
    if (state.pendingFrame) {
        const std::int64_t start = nowNanoseconds();
        if (!state.pendingFrame->ready()) {
            state.frameWaits.fetch_add(1);
        }
        std::shared_ptr<WaitedCall<void>> previous = std::move(state.pendingFrame);
        try {
            if (state.isStalled()) {
                throw GlThreadStalled();
            }
            try {
                // The frame task refers to the state and its own values alone.
                previous->waitUntil(state.deadlineFromNow(), true);
            } catch (const GlThreadStalled&) {
                state.stall();
            }
        } catch (const GlThreadStalled&) {
            throw GlContextLost();
        }
        state.frameWaitNanoseconds += static_cast<std::uint64_t>(std::max<std::int64_t>(0, nowNanoseconds() - start));
    }
    auto call = std::make_shared<WaitedCall<void>>();
    state.post(0, [&] {
        return GlCommandQueue::Job([&state, call, sequence, inputSequence, inputTimestamp] {
            auto frameTask = [&] {
                try {
                    state.inner->endFrame(sequence, inputSequence, inputTimestamp);
                } catch (const GlContextLost&) {
                }
                state.refresh();
                std::optional<rhi::PresentedFrame> frame = std::move(state.inner->impl_->presentedFrame_);
                state.inner->impl_->presentedFrame_.reset();
                std::optional<PresentedPixels> pixels = std::exchange(state.inner->impl_->presentedPixels_, std::nullopt);
                if (frame || pixels) {
                    {
                        std::lock_guard lock(state.mutex);
                        if (frame) {
                            state.presentedFrame = std::move(frame);
                        }
                        if (pixels) {
                            state.presentedPixels = std::move(pixels);
                        }
                    }
                    if (state.ownerWake) {
                        state.ownerWake();
                    }
                }
            };
            call->run(frameTask);
        });
    });
    state.pendingFrame = std::move(call);
}

std::optional<rhi::PresentedFrame> GuestGlSession::takePresentedFrame() {
    if (threadState_) {
        std::lock_guard lock(threadState_->mutex);
        std::optional<rhi::PresentedFrame> frame = std::move(threadState_->presentedFrame);
        threadState_->presentedFrame.reset();
        return frame;
    }
    std::optional<rhi::PresentedFrame> frame = std::move(impl_->presentedFrame_);
    impl_->presentedFrame_.reset();
    return frame;
}

std::optional<PresentedPixels> GuestGlSession::takePresentedPixels() {
    if (threadState_) {
        std::lock_guard lock(threadState_->mutex);
        return std::exchange(threadState_->presentedPixels, std::nullopt);
    }
    return std::exchange(impl_->presentedPixels_, std::nullopt);
}

void GuestGlSession::markDrawingBufferDirty() {
    if (threadState_) {
        forward([](GuestGlSession& inner) { inner.markDrawingBufferDirty(); }, false);
        return;
    }
    impl_->markDrawingBufferDirty();
}

void GuestGlSession::resize(std::uint32_t width, std::uint32_t height) {
    if (threadState_) {
        forward([=](GuestGlSession& inner) { inner.resize(width, height); }, true);
        return;
    }
    impl_->resize(width, height);
}

std::uint32_t GuestGlSession::drawingBufferStorage(std::uint32_t format, std::uint32_t width, std::uint32_t height) {
    if (threadState_) {
        return forward([=](GuestGlSession& inner) { return inner.drawingBufferStorage(format, width, height); }, true);
    }
    impl_->checkThread();
    return impl_->drawingBufferStorage(format, width, height);
}

void GuestGlSession::loseContext(bool needsRequest) {
    requestSourceCancellation();
    if (threadState_) {
        forward([=](GuestGlSession& inner) { inner.loseContext(needsRequest); }, true);
        return;
    }
    impl_->loseContext(needsRequest);
}

bool GuestGlSession::reviveStalled() {
    if (!threadState_ || !threadState_->isStalled()) {
        return true;
    }
    if (!threadState_->stallRestorationAllowed.load()) {
        return false;
    }
    // A thread that came back from the driver may have left work that still holds its display's
    // rasteriser (a draw cannot be cut short): the context opens on a new thread and display.
    if (!reopenOnFreshThread()) {
        return false;
    }
    // A frame task of the stalled queue was dropped unrun: nothing is outstanding any more.
    threadState_->pendingFrame.reset();
    // The inner session learns of the loss now, without a second lost event.
    forward(
        [](GuestGlSession& inner) {
            inner.impl_->lost_ = true;
            inner.impl_->restorationAllowed_ = true;
            inner.impl_->lossNeedsRequest_ = false;
        },
        true);
    return true;
}

// A stalled GL thread is left to its work with its context, which is opened again on a new GL
// thread, on a display whose rasteriser that work does not hold. The new thread opens it while the
// page goes on (a new display takes a while to start); the context is restored once it is open.
void GuestGlSession::startFreshThread() {
    if (opening_ || !threadOptions_ || !threadState_ || !threadState_->isStalled() ||
        !threadState_->stallRestorationAllowed.load()) {
        return;
    }
    ThreadState& stalled = *threadState_;
    auto options = std::make_shared<GuestGlSessionOptions>(*threadOptions_);
    options->width = std::max<std::uint32_t>(1, stalled.widthMirror.load());
    options->height = std::max<std::uint32_t>(1, stalled.heightMirror.load());
    startNextDisplayGeneration();
    try {
        opening_ = std::make_unique<ThreadState>(options->commandQueueBytes);
        ThreadState& state = *opening_;
        state.ownerWake = stalled.ownerWake;
        state.sourceCancel = &sourceCancel_;
        state.sourceGeneration = &sourceGeneration_;
        // A deadline set on the lost queue goes with it; else the new one follows the table's too.
        if (const auto own = stalled.ownWaitDeadline()) {
            state.setWaitDeadline(*own);
        }
        state.outerLossHandler = stalled.outerLossHandler;
        auto status = openingStatus_ = std::make_shared<std::atomic<int>>(kOpening);
        state.post(0, [&state, options, status] {
            return GlCommandQueue::Job([&state, options, status] {
                try {
                    openInner(state, *options);
                    status->store(kOpened);
                } catch (...) {
                    status->store(kNotOpened);
                }
                if (state.ownerWake) {
                    state.ownerWake();
                }
            });
        });
    } catch (...) {
        destroyOpening();
        openingStatus_ = std::make_shared<std::atomic<int>>(kNotOpened);
    }
}

void GuestGlSession::destroyOpening() noexcept {
    if (!opening_) {
        return;
    }
    std::swap(threadState_, opening_);
    destroyThreadState();
    std::swap(threadState_, opening_);
    opening_.reset();
}

bool GuestGlSession::reopenOnFreshThread() {
    startFreshThread();
    if (!opening_ || !openingStatus_ || openingStatus_->load() != kOpened) {
        return false;
    }
    const bool managed = threadState_->restorationManagedMirror.load();
    std::unique_ptr<ThreadState> stalled = std::move(threadState_);
    threadState_ = std::move(opening_);
    abandonStalledState(std::move(stalled));
    if (managed) {
        manageRestoration();
    }
    return true;
}

void GuestGlSession::restoreContext() {
    if (threadState_) {
        if (!reviveStalled()) {
            throw GlContextLost();
        }
        forward([](GuestGlSession& inner) { inner.restoreContext(); }, true);
        if (!isContextLost()) {
            sourceCancel_.store(false);
        }
        return;
    }
    impl_->restoreContext();
}

void GuestGlSession::allowRestoration(bool allowed) {
    if (threadState_ && threadState_->isStalled()) {
        threadState_->stallRestorationAllowed.store(allowed ||
                                                    !threadState_->restorationManagedMirror.load());
        return;
    }
    if (threadState_) {
        try {
            forward([=](GuestGlSession& inner) { inner.allowRestoration(allowed); }, true);
        } catch (const GlContextLost&) {
            // Stalled meanwhile: the answer is kept for the new GL thread.
            threadState_->stallRestorationAllowed.store(allowed ||
                                                        !threadState_->restorationManagedMirror.load());
        }
        return;
    }
    impl_->restorationAllowed_ = allowed;
}

void GuestGlSession::manageRestoration() {
    if (threadState_) {
        threadState_->restorationManagedMirror.store(true);
        try {
            forward([](GuestGlSession& inner) { inner.manageRestoration(); }, true);
        } catch (const GlContextLost&) {
            // Stalled meanwhile: the mirror holds it for the new GL thread.
        }
        return;
    }
    impl_->restorationManaged_ = true;
}

bool GuestGlSession::restorationReady() {
    if (threadState_ && threadState_->isStalled()) {
        startFreshThread();
        return threadState_->stallRestorationAllowed.load() && openingStatus_ != nullptr &&
               openingStatus_->load() == kOpened;
    }
    if (threadState_) {
        if (GuestGlSession* inner = innerOnOwner()) {
            return inner->restorationReady();
        }
        return threadState_->restorationReadyMirror.load();
    }
    return impl_->restorationReady();
}

bool GuestGlSession::isContextLost() const {
    if (threadState_) {
        if (GuestGlSession* inner = innerOnOwner()) {
            return inner->isContextLost();
        }
        return threadState_->lostMirror.load();
    }
    return impl_->lost_;
}

void GuestGlSession::setContextLossHandler(std::function<void(bool)> handler) {
    if (threadState_) {
        std::swap(threadState_->outerLossHandler, handler);
        handler = nullptr;
        return;
    }
    impl_->checkThread();
    std::swap(impl_->lossHandler_, handler);
    handler = nullptr;
}

void GuestGlSession::dispatchContextEvents() {
    if (!threadState_) {
        return;
    }
    std::vector<bool> events;
    {
        std::lock_guard lock(threadState_->mutex);
        events.swap(threadState_->contextEvents);
    }
    for (const bool lost : events) {
        if (!threadState_->outerLossHandler) {
            break;
        }
        threadState_->outerLossHandler(lost);
    }
    // The page may have asked for restoration just now.
    startFreshThread();
}

void GuestGlSession::makeCurrent() {
    if (threadState_) {
        forward([](GuestGlSession& inner) { inner.makeCurrent(); }, false);
        return;
    }
    impl_->makeCurrent();
}

void GuestGlSession::flush() { submitGlWork(false); }

void GuestGlSession::finish() { submitGlWork(true); }

namespace {
// Waits for the GL work submitted so far, no longer than `limit`; false when it did not end by then.
bool finishWithin(std::chrono::nanoseconds limit) {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (fence == nullptr) {
        glFinish();
        return true;
    }
    constexpr GLuint64 kSliceNanoseconds = 10'000'000;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    GLenum status = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kSliceNanoseconds);
    while (status == GL_TIMEOUT_EXPIRED && std::chrono::steady_clock::now() < deadline) {
        status = glClientWaitSync(fence, 0, kSliceNanoseconds);
    }
    glDeleteSync(fence);
    return status != GL_TIMEOUT_EXPIRED;
}
} // namespace

void GuestGlSession::submitGlWork(bool wait) {
    if (threadState_) {
        // On the GL thread a wait for GL work is bounded: work that does not end within half the
        // queue's deadline (so the waiting realm gets its answer first) stalls the queue, and the
        // context is lost for good.
        if (wait && threadState_->isOwner() && threadState_->inner) {
            threadState_->inner->impl_->makeCurrent();
            if (!finishWithin(threadState_->waitDeadline() / 2)) {
                threadState_->markStalled();
                throw GlContextLost();
            }
            return;
        }
        forward([wait](GuestGlSession& inner) { inner.submitGlWork(wait); }, false);
        return;
    }
    impl_->makeCurrent();
    if (wait) {
        glFinish();
    } else {
        glFlush();
    }
}

std::uint32_t GuestGlSession::takeStashedError() {
    if (threadState_) {
        return forward([](GuestGlSession& inner) { return inner.takeStashedError(); }, false);
    }
    return impl_->takeStashedError();
}

GlSessionCreationTimings GuestGlSession::creationTimings() const {
    if (threadState_) {
        auto* self = const_cast<GuestGlSession*>(this);
        return self->forward([](GuestGlSession& inner) { return inner.creationTimings(); }, false);
    }
    return impl_->timings_;
}

void GuestGlSession::notifyDetectedLossForTesting() {
    if (threadState_) {
        forward([](GuestGlSession& inner) { inner.notifyDetectedLossForTesting(); }, true);
        return;
    }
    impl_->checkThread();
    impl_->notifyLoss();
}

void GuestGlSession::failDrawingBufferAllocationsForTesting(bool fail) {
    if (threadState_) {
        forward([=](GuestGlSession& inner) { inner.failDrawingBufferAllocationsForTesting(fail); }, false);
        return;
    }
    impl_->checkThread();
    impl_->failAllocations_ = fail;
}

const GlContextAttributes& GuestGlSession::attributes() const {
    if (threadState_) {
        if (GuestGlSession* inner = innerOnOwner()) {
            return inner->attributes();
        }
        return *threadState_->latestAttributes.load();
    }
    return impl_->effectiveAttributes_;
}

#define TOVARIN_MIRRORED_GETTER(name, mirror, live)                                                                   \
    if (threadState_) {                                                                                              \
        if (GuestGlSession* inner = innerOnOwner()) {                                                                \
            return inner->name();                                                                                    \
        }                                                                                                            \
        return threadState_->mirror.load();                                                                          \
    }                                                                                                                \
    return live;

std::uint32_t GuestGlSession::defaultFramebuffer() const {
    TOVARIN_MIRRORED_GETTER(defaultFramebuffer, defaultFramebufferMirror, impl_->drawingFramebuffer_)
}
std::uint32_t GuestGlSession::drawingBufferFormat() const {
    TOVARIN_MIRRORED_GETTER(drawingBufferFormat, formatMirror, impl_->drawingFormat_)
}
std::uint32_t GuestGlSession::drawingBufferWidth() const {
    TOVARIN_MIRRORED_GETTER(drawingBufferWidth, widthMirror, impl_->drawingWidth_)
}
std::uint32_t GuestGlSession::drawingBufferHeight() const {
    TOVARIN_MIRRORED_GETTER(drawingBufferHeight, heightMirror, impl_->drawingHeight_)
}
std::uint64_t GuestGlSession::drawingBufferBytes() const {
    TOVARIN_MIRRORED_GETTER(drawingBufferBytes, drawingBufferBytesMirror, impl_->drawingBufferBytes())
}
#undef TOVARIN_MIRRORED_GETTER

std::uint64_t GuestGlSession::sourceFrameSequence() const {
    if (GuestGlSession* inner = innerOnOwner()) {
        return inner->sourceFrameSequence();
    }
    return sourceFrameSequence_;
}

std::uint64_t GuestGlSession::pendingFrameWaitsForTesting() const {
    return threadState_ ? threadState_->frameWaits.load() : 0;
}

GlThreadCounters GuestGlSession::takeGlThreadCounters() {
    if (!threadState_) {
        return {};
    }
    const GlCommandQueue::Counters queue = threadState_->takeCounters();
    GlThreadCounters counters;
    counters.flushWaits = queue.flushWaits;
    counters.creditWaits = queue.creditWaits;
    counters.frameWaits = threadState_->frameWaits.exchange(0);
    counters.frameWaitNanoseconds = std::exchange(threadState_->frameWaitNanoseconds, 0);
    counters.ownerNanoseconds = queue.ownerNanoseconds;
    counters.retirementIdleTicks = queue.retirementIdleTicks;
    return counters;
}

void GuestGlSession::requestSourceCancellation() {
    sourceCancel_.store(true);
    sourceGeneration_.fetch_add(1);
}

void GuestGlSession::invalidateSourceGeneration() { sourceGeneration_.fetch_add(1); }

std::optional<VulkanSourceOwner> GuestGlSession::vulkanSourceOwner() const {
    if (threadState_) {
        if (GuestGlSession* inner = innerOnOwner()) {
            return inner->vulkanSourceOwner();
        }
        return std::nullopt;
    }
    if (impl_->display_ == EGL_NO_DISPLAY || impl_->context_ == EGL_NO_CONTEXT ||
        impl_->options_.backend != AngleBackend::vulkan) {
        return std::nullopt;
    }
    return VulkanSourceOwner{impl_->display_, impl_->context_, impl_->surface_, impl_->config_,
                             impl_->parkingSurface_, impl_->displayAcquired_};
}

void GuestGlSession::setVulkanSourceCleanup(std::function<bool(VulkanSourceOwner)> cleanup) {
    if (threadState_) {
        if (GuestGlSession* inner = innerOnOwner()) {
            inner->setVulkanSourceCleanup(std::move(cleanup));
        }
        return;
    }
    impl_->checkThread();
    impl_->sourceCleanup_ = std::move(cleanup);
}

std::optional<image_loader::DecodedImage> snapshotDrawingBuffer(GuestGlSession& session, DrawingBufferRead read) {
    if (session.threadState_) {
        GuestGlSession::ThreadState& state = *session.threadState_;
        if (state.isOwner()) {
            return snapshotDrawingBuffer(*state.inner, read);
        }
        try {
            // The read refers to the state alone (kept for good once stalled): past the deadline
            // it is given up with its thread instead of waited for to its end.
            return state.invokeAbandonable(
                [&state, read] { return snapshotDrawingBuffer(*state.inner, read); });
        } catch (const GlThreadStalled&) {
            return std::nullopt; // lost at the deadline, as the read finds it
        }
    }
    return session.impl_->snapshot(read);
}

} // namespace tovarin::webgl
