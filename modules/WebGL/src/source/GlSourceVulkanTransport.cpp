/*
 * Copies a Vulkan image shared by another device into a guest GL texture through a second EGL
 * context that shares objects with the guest's. One upload runs predecessor, copy, endAccess,
 * retirementSync and successor in that order: the first moves the thread to the copy context, the
 * last moves it back. Fences order the two contexts on the GPU, and retired later polls the copy's
 * fence. Owners are kept per generation and, with the retirements, are guarded by mutex_; their GL
 * work stays on the thread that registered them. When a generation is discarded while the importer
 * still holds payloads for it, its owner stays behind detached until a later collection finds
 * none.
 */
#include "tovarin/webgl/source/GlSourceVulkanTransport.h"

#include "rhi/SharedImageBackend.h"
#include "tovarin/webgl/source/SourceReadBroker.h"
#include "tovarin/webgl/TextureSource.h"
#include "tovarin/webgl/source/SrgbCopy.h"
#include "../EglCurrent.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <array>
#include <chrono>

namespace tovarin::webgl {

namespace {

constexpr EGLint kDeviceExt = 0x322C;
constexpr EGLint kVulkanInstance = 0x34A9;
constexpr EGLint kVulkanPhysicalDevice = 0x34AB;
constexpr EGLint kVulkanDevice = 0x34AC;
constexpr EGLint kVulkanGetInstanceProcAddr = 0x34D1;
constexpr EGLint kWebGlCompatibility = 0x33AC;
constexpr EGLint kRobustResourceInitialization = 0x3453;
constexpr GLenum kRequestableExtensions = 0x93A8;
// The draw roads leave the source in the first layout, the direct sRGB copy in the second.
// endAccess passes the value on to signalEnd, so it has to match what the copy really did.
constexpr int kShaderReadOnly = 5;
constexpr int kTransferSource = 6;

// Checked when an owner registers and again before each prepared read, in this order; the first
// one refused becomes the failure reason.
constexpr std::array<const char*, 6> kNeededExtensions = {
    "GL_EXT_memory_object", "GL_EXT_memory_object_fd",      "GL_EXT_semaphore",
    "GL_EXT_semaphore_fd",  "GL_ANGLE_memory_object_flags", "GL_EXT_texture_format_BGRA8888"};

using QueryDisplayAttrib = EGLBoolean (*)(EGLDisplay, EGLint, EGLAttrib*);
using QueryDeviceAttrib = EGLBoolean (*)(void*, EGLint, EGLAttrib*);

// An enum the driver does not know raises a GL error, which is why requestExtension clears the
// error after asking for the requestable list.
bool listed(GLenum which, const char* name) {
    return hasExtension(reinterpret_cast<const char*>(glGetString(which)), name);
}

// Has a side effect: extensions that are merely requestable get enabled in the current context.
// Call it with the copy context current; null means that all are available.
const char* firstRefusedExtension() {
    for (const char* name : kNeededExtensions) {
        if (!requestExtension(name)) {
            return name;
        }
    }
    return nullptr;
}

} // namespace

// An extension already enabled needs no request. Otherwise it must be in the requestable list and
// the ANGLE entry point must exist, or the answer is false without trying.
bool requestExtension(const char* name) {
    if (listed(GL_EXTENSIONS, name)) {
        return true;
    }
    const bool requestable = listed(kRequestableExtensions, name);
    (void)glGetError();
    using Request = void (*)(const char*);
    auto request = reinterpret_cast<Request>(eglGetProcAddress("glRequestExtensionANGLE"));
    if (!requestable || request == nullptr) {
        return false;
    }
    request(name);
    // The request itself returns nothing, so success is read from the error state and from the
    // extension list fetched again.
    return glGetError() == GL_NO_ERROR && listed(GL_EXTENSIONS, name);
}

// Destroys the guest handles that a detached owner took over. The context is unbound first because
// EGL puts off destroying a context that is still current.
void releaseDetachedVulkanSourceOwner(const VulkanSourceOwner& owner) {
    if (owner.context != nullptr && detail::currentEglContext() == owner.context) {
        detail::makeEglCurrent(owner.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (owner.context != nullptr) {
        eglDestroyContext(owner.display, owner.context);
    }
    if (owner.surface != nullptr) {
        eglDestroySurface(owner.display, owner.surface);
    }
    // Both members can hold one handle; the comparison keeps that surface from being destroyed
    // twice.
    if (owner.parkingSurface != nullptr && owner.parkingSurface != owner.surface) {
        eglDestroySurface(owner.display, owner.parkingSurface);
    }
    // Comes last because the destroy calls above still use the display.
    if (owner.ownsDisplayReference) {
        releaseSharedDisplay(owner.display);
    }
}

// State of one registered generation: the guest's handles, the copy context with its GL objects,
// and the progress of the read now open. One read at a time can be open.
struct GlSourceVulkanTransport::Owner {
    // Set when the discard had to be put off. It then holds the transport alive through its own
    // owners_ table, and its being non-null is also the mark of a detached owner that must destroy
    // the guest handles itself.
    std::shared_ptr<GlSourceVulkanTransport> keepAlive;
    GuestGlSession* session = nullptr;
    // A copy of the guest's handles. predecessor refreshes the surface, and the first discard
    // replaces the whole record with the one the closing session passes.
    VulkanSourceOwner owner;
    void* copyContext = nullptr;
    void* copySurface = nullptr;
    // predecessor, collectReleased and discardGeneration refuse to work on another thread.
    std::thread::id thread;
    // Created on first use in the copy context and reused by later uploads. Framebuffers and
    // vertex arrays are not shared between contexts, so they must also be deleted there.
    GLuint framebuffer = 0;
    GLuint copyProgram = 0;
    GLuint srgbProgram = 0;
    GLuint vertexArray = 0;
    // The guest's own texture name, valid in the copy context because the two share objects. It is
    // not owned here.
    GLuint destination = 0;
    GLuint source = 0;
    std::uint64_t payload = 0;
    // Key into retirements_ for the latest read; zero stands for none.
    std::uint64_t retirementKey = 0;
    int outgoingLayout = 0;
    // True from a predecessor that got as far as submitting waits until endAccess. It blocks a
    // second read and lets copy and endAccess through.
    bool accessOpen = false;
    // Tells the caller, after a failed predecessor, whether the source was already touched by the
    // GPU.
    bool waitsSubmitted = false;
    // Whether the source may be handed back with a signal. A failed draw or sRGB copy leaves it
    // false, and endAccess then refuses.
    bool signalReady = false;
    bool srgbCopy = false;
};

GlSourceVulkanTransport::GlSourceVulkanTransport(std::shared_ptr<GlSourceVulkan> importer,
                                                 std::shared_ptr<SourceTransportCounters> counters)
    : importer_(std::move(importer)), counters_(std::move(counters)) {}

// Owners and retirements go without EGL or GL calls: whatever kept them is gone by now.
GlSourceVulkanTransport::~GlSourceVulkanTransport() = default;

// Call with mutex_ held. The pointer is good until the owner is erased from owners_.
GlSourceVulkanTransport::Owner* GlSourceVulkanTransport::find(std::uint64_t ownerId) {
    const auto found = owners_.find(ownerId);
    return found == owners_.end() ? nullptr : found->second.get();
}

// Counts and times just the switches that succeed. Restores that call makeEglCurrent directly do
// not show up in these counters.
bool GlSourceVulkanTransport::switchTo(void* display, void* surface, void* context) {
    const auto start = std::chrono::steady_clock::now();
    const bool switched = detail::makeEglCurrent(display, surface, surface, context) == EGL_TRUE;
    if (switched && counters_) {
        counters_->internalMakeCurrentCount.fetch_add(1, std::memory_order_relaxed);
        counters_->internalMakeCurrentNanoseconds.fetch_add(
            static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()),
            std::memory_order_relaxed);
    }
    return switched;
}

// Reads the Vulkan device behind the guest's display, makes the copy context, tries out what the
// copy needs and registers the device with the importer. A refusal returns nullopt and leaves its
// reason in the counters.
std::optional<rhi::DeviceIdentity> GlSourceVulkanTransport::registerOwner(GuestGlSession& session,
                                                                          std::uint64_t generation) {
    // Stores the bare pointer, so a reason must be a string that lives as long as the program; the
    // callers pass literals.
    const auto refuse = [&](const char* reason) -> std::optional<rhi::DeviceIdentity> {
        if (counters_) {
            counters_->ownerFailure.store(reason, std::memory_order_relaxed);
        }
        return std::nullopt;
    };
    const std::optional<VulkanSourceOwner> guest = session.vulkanSourceOwner();
    if (!guest) {
        return refuse("guestOwnerUnavailable");
    }
    if (!importer_) {
        return refuse("importerUnavailable");
    }
    if (generation == 0) {
        return refuse("generationUnavailable");
    }
    // The function borrows the thread for its probes and then makes the guest context current
    // again, so it has to be current on entry for that to be a true restore.
    if (detail::currentEglContext() != guest->context) {
        return refuse("guestContextNotCurrent");
    }
    auto queryDisplay = reinterpret_cast<QueryDisplayAttrib>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
    auto queryDevice = reinterpret_cast<QueryDeviceAttrib>(eglGetProcAddress("eglQueryDeviceAttribEXT"));
    if (queryDisplay == nullptr || queryDevice == nullptr) {
        return refuse("eglDeviceQueryEntryPointMissing");
    }
    EGLAttrib eglDevice = 0;
    if (queryDisplay(guest->display, kDeviceExt, &eglDevice) != EGL_TRUE || eglDevice == 0) {
        return refuse("eglDisplayDeviceQueryFailed");
    }
    // The query order fixes what later indices mean: 0 is the instance, 1 the physical device, 2
    // the device and 3 the instance's proc loader. Reordering the table below would mix up the
    // handles.
    std::array<EGLAttrib, 4> vulkan{};
    const std::array<std::pair<EGLint, const char*>, 4> queries = {{
        {kVulkanInstance, "vulkanInstanceQueryFailed"},
        {kVulkanPhysicalDevice, "vulkanPhysicalDeviceQueryFailed"},
        {kVulkanDevice, "vulkanDeviceQueryFailed"},
        {kVulkanGetInstanceProcAddr, "vulkanInstanceProcQueryFailed"},
    }};
    for (std::size_t i = 0; i < queries.size(); ++i) {
        // A successful query that yields zero is refused too, since a null handle would be of no
        // use to the importer.
        if (queryDevice(reinterpret_cast<void*>(eglDevice), queries[i].first, &vulkan[i]) != EGL_TRUE ||
            vulkan[i] == 0) {
            return refuse(queries[i].second);
        }
    }
    rhi::DeviceIdentity identity;
    // An exception from the identity query becomes an ordinary refusal. Nothing has been created
    // yet, so there is nothing to undo.
    try {
        const rhi::VulkanDeviceIdentity found = rhi::queryVulkanDeviceIdentity(
            reinterpret_cast<void*>(vulkan[0]), reinterpret_cast<void*>(vulkan[1]), reinterpret_cast<void*>(vulkan[3]));
        identity.deviceUUID = found.deviceUUID;
        identity.driverUUID = found.driverUUID;
    } catch (...) {
        return refuse("vulkanDeviceIdentityQueryFailed");
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (eglQueryContext(guest->display, guest->context, EGL_CONTEXT_MAJOR_VERSION, &major) != EGL_TRUE) {
        return refuse("guestMajorVersionQueryFailed");
    }
    if (eglQueryContext(guest->display, guest->context, EGL_CONTEXT_MINOR_VERSION, &minor) != EGL_TRUE) {
        return refuse("guestMinorVersionQueryFailed");
    }
    // The copy context asks for the guest's exact minor version: a 3.1 guest gets a 3.1 copy
    // context, and a guest with another major version is turned away.
    if (major != 3) {
        return refuse("guestMajorVersionUnsupported");
    }
    // EGL rejects a share context with a different reset notification strategy, so this list works
    // just for guests that were created without notification.
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        minor,
                                        kWebGlCompatibility,
                                        EGL_TRUE,
                                        kRobustResourceInitialization,
                                        EGL_TRUE,
                                        EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY,
                                        EGL_NO_RESET_NOTIFICATION,
                                        EGL_NONE};
    // Passing the guest context as the share context is what makes the guest's texture names
    // usable in the copy context.
    EGLContext copyContext = eglCreateContext(guest->display, guest->config, guest->context, contextAttributes);
    if (copyContext == EGL_NO_CONTEXT) {
        return refuse("internalContextCreationFailed");
    }
    // A 1x1 surface is enough: it only gives the context something to bind, as the copy draws into
    // a framebuffer object.
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLSurface copySurface = eglCreatePbufferSurface(guest->display, guest->config, surfaceAttributes);
    // Undo step for the refusals below. It copes with a surface that could not be made and then
    // destroys the context alone.
    const auto destroyCopy = [&] {
        if (copySurface != EGL_NO_SURFACE) {
            eglDestroySurface(guest->display, copySurface);
        }
        eglDestroyContext(guest->display, copyContext);
    };
    if (copySurface == EGL_NO_SURFACE) {
        destroyCopy();
        return refuse("internalSurfaceCreationFailed");
    }
    bool srgb = false;
    const char* missing = nullptr;
    // Extension state belongs to a context, so the probes must run in the copy context and not in
    // the guest's.
    const bool switched = switchTo(guest->display, copySurface, copyContext);
    if (switched) {
        srgb = detail::probeSrgbCopy();
        missing = firstRefusedExtension();
        if (missing == nullptr) {
            // An extension can be listed while its entry point cannot be loaded. The name stored
            // here, like an extension name above, becomes the refusal reason.
            for (const char* name : {"glTexStorageMemFlags2DANGLE", "glImportMemoryFdEXT", "glWaitSemaphoreEXT",
                                     "glSignalSemaphoreEXT"}) {
                if (eglGetProcAddress(name) == nullptr) {
                    missing = name;
                    break;
                }
            }
        }
    }
    // Tried even when the first switch failed, and before the probe results are judged, so that
    // the refusals after it leave the guest's context current.
    if (!switchTo(guest->display, guest->surface, guest->context)) {
        destroyCopy();
        return refuse("guestContextRestoreFailed");
    }
    if (!switched) {
        destroyCopy();
        return refuse("internalMakeCurrentFailed");
    }
    if (missing != nullptr) {
        destroyCopy();
        return refuse(missing);
    }
    VulkanSourceDevice device;
    device.instance = static_cast<std::uint64_t>(vulkan[0]);
    device.physicalDevice = static_cast<std::uint64_t>(vulkan[1]);
    device.device = static_cast<std::uint64_t>(vulkan[2]);
    device.getInstanceProcAddr = reinterpret_cast<void* (*)(std::uint64_t, const char*)>(vulkan[3]);
    device.identity = identity;
    // Registered before the owner is stored, so an owner found in owners_ has a device the
    // importer knows.
    if (!importer_->registerDevice(generation, device, counters_)) {
        destroyCopy();
        return refuse("importerDeviceRegistrationFailed");
    }
    auto record = std::make_unique<Owner>();
    record->session = &session;
    record->owner = *guest;
    record->copyContext = copyContext;
    record->copySurface = copySurface;
    // Binds the owner to the registering thread, the one where the guest context is current.
    record->thread = std::this_thread::get_id();
    record->srgbCopy = srgb;
    {
        const std::lock_guard lock(mutex_);
        if (!owners_.emplace(generation, std::move(record)).second) {
            importer_->unregister(generation);
            importer_->collectReleased(generation);
            destroyCopy();
            return refuse("ownerGenerationAlreadyRegistered");
        }
    }
    // The callback holds a shared reference, so the transport lives at least as long as the
    // session keeps it. Its result says whether the generation is gone; false means that teardown
    // was put off or came from the wrong thread.
    session.setVulkanSourceCleanup(
        [transport = shared_from_this(), generation](VulkanSourceOwner closing) {
            return transport->discardGeneration(generation, &closing);
        });
    return identity;
}

// Answers for the last entry of owners_ alone, not for all generations; with no owner it is false.
bool GlSourceVulkanTransport::supportsSrgbCopy() const {
    const std::lock_guard lock(mutex_);
    return !owners_.empty() && owners_.rbegin()->second->srgbCopy;
}

// Opens a read. It notes the destination bound in the guest, fences the guest's work, moves to the
// copy context, prepares the imported texture and submits the producer's waits. Both success and a
// late failure leave the copy context current, so the caller must use successor to get back.
bool GlSourceVulkanTransport::predecessor(std::uint64_t ownerId, SourceReadAccess& access,
                                          const SourceUploadEligibility& eligibility, canvas_cmd::CanvasIdentity) {
    const std::lock_guard lock(mutex_);
    const std::optional<std::uint64_t> payload = access.importerPayload();
    Owner* known = payload ? find(ownerId) : nullptr;
    if (known == nullptr) {
        return false;
    }
    Owner& o = *known;
    // Cleared before the checks, so a refusal here cannot report the waits of an earlier upload.
    o.waitsSubmitted = false;
    if (std::this_thread::get_id() != o.thread || o.accessOpen ||
        detail::currentEglContext() != o.owner.context) {
        return false;
    }
    (void)glGetError();
    GLint bound = 0;
    // The destination is whatever the guest has bound at this moment. A cube face has no binding
    // of its own, so any target but the 2D one asks for the cube map.
    glGetIntegerv(eligibility.target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_CUBE_MAP, &bound);
    if (bound == 0 || glGetError() != GL_NO_ERROR) {
        return false;
    }
    o.destination = static_cast<GLuint>(bound);
    o.payload = *payload;
    // The guest may have changed its draw surface since registration; successor restores the one
    // noted here.
    o.owner.surface = detail::currentEglSurface(EGL_DRAW);
    // Orders the guest's earlier commands, such as the allocation of this very texture, before the
    // copy context touches it.
    EGLSync fence = eglCreateSync(o.owner.display, EGL_SYNC_FENCE, nullptr);
    if (fence == EGL_NO_SYNC) {
        return false;
    }
    // An unflushed fence might not reach the GPU, and the other context would then wait on it
    // without end.
    glFlush();
    if (!switchTo(o.owner.display, o.copySurface, o.copyContext)) {
        eglDestroySync(o.owner.display, fence);
        return false;
    }
    // Makes the GPU wait, not this thread. The sync can be destroyed right after, as EGL keeps it
    // until waits on it are done.
    const bool waited = eglWaitSync(o.owner.display, fence, 0) == EGL_TRUE;
    eglDestroySync(o.owner.display, fence);
    if (!waited) {
        return false;
    }
    // The copy context is current now, so imports released since the last read can be cleaned up
    // along the way.
    importer_->collectReleased(ownerId);
    if (firstRefusedExtension() != nullptr || !importer_->prepareGl(o.payload)) {
        return false;
    }
    o.source = importer_->sourceTexture(o.payload);
    if (o.copyProgram == 0) {
        o.copyProgram = detail::buildCopyProgram(kDirectCopyFragment);
    }
    if (o.framebuffer == 0) {
        glGenFramebuffers(1, &o.framebuffer);
    }
    if (o.vertexArray == 0) {
        glGenVertexArrays(1, &o.vertexArray);
    }
    if (o.source == 0 || o.copyProgram == 0 || o.framebuffer == 0 || o.vertexArray == 0) {
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, o.framebuffer);
    // A trial attachment: a destination that cannot be rendered to is found before the source is
    // touched, while the caller can still fall back to the CPU.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, eligibility.target, o.destination, eligibility.level);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // Detached at once, since a texture the guest deletes would otherwise stay alive through this
    // context's framebuffer.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, eligibility.target, 0, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE || glGetError() != GL_NO_ERROR) {
        return false;
    }
    o.retirementKey = ++lastKey_;
    // Entered with a null fence, so retired and retirementSync do not report this read until
    // endAccess has fenced it.
    retirements_[o.retirementKey] = Retirement{o.owner.display, nullptr, ownerId};
    o.accessOpen = true;
    // Submission can fail after part of it went through, so the result and waitsSubmitted are kept
    // apart.
    const bool submitted = importer_->submitWaits(o.payload);
    o.waitsSubmitted = importer_->waitsSubmitted(o.payload);
    o.signalReady = submitted;
    // Starting value for a read that is ended without sampling the source.
    o.outgoingLayout = importer_->incomingLayout(o.payload);
    if (submitted) {
        return true;
    }
    // Nothing reached the GPU, so the read is taken back as if it had not been opened. If waits
    // did go in, access and retirement entry both stay, and another predecessor is refused.
    if (!o.waitsSubmitted) {
        o.accessOpen = false;
        retirements_.erase(o.retirementKey);
        o.retirementKey = 0;
    }
    return false;
}

// Needs the read opened by predecessor for the same payload, and the copy context still current.
// sRGB destinations go to a helper; the others are drawn with the copy program.
bool GlSourceVulkanTransport::copy(std::uint64_t ownerId, SourceReadAccess& access,
                                   const SourceUploadEligibility& e, SourceConversionPlan plan) {
    const std::lock_guard lock(mutex_);
    const std::optional<std::uint64_t> payload = access.importerPayload();
    Owner* known = payload ? find(ownerId) : nullptr;
    if (known == nullptr) {
        return false;
    }
    Owner& o = *known;
    if (!o.accessOpen || *payload != o.payload || detail::currentEglContext() != o.copyContext) {
        return false;
    }
    if (e.internalFormat == GL_SRGB8_ALPHA8) {
        // Taken back until the helper succeeds, so a failed or unsupported sRGB copy makes
        // endAccess refuse the signal.
        o.signalReady = false;
        if (!o.srgbCopy) {
            return false;
        }
        bool direct = false;
        if (!detail::copySrgbSourceTexture(o.source, o.destination, e, plan, &direct, &o.srgbProgram)) {
            return false;
        }
        o.signalReady = true;
        // The helper reports whether it copied directly or drew, and the layout handed on follows
        // from that.
        o.outgoingLayout = direct ? kTransferSource : kShaderReadOnly;
        return true;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, o.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, e.target, o.destination, e.level);
    // On this early return nothing was sampled: signalReady still holds from predecessor, and
    // endAccess can return the source in its incoming layout.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        return false;
    }
    // State left on by earlier work in this context could drop or alter texels: blending would mix
    // in old ones, and rasterizer discard would write nothing.
    for (const GLenum capability : {GL_BLEND, GL_DITHER, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_SCISSOR_TEST,
                                    GL_RASTERIZER_DISCARD}) {
        glDisable(capability);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Limits the triangle to the destination rectangle. With offset (16, 8) and size 64x32 it
    // writes columns 16 to 79 and rows 8 to 39.
    glViewport(e.xOffset, e.yOffset, e.width, e.height);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, o.source);
    glUseProgram(o.copyProgram);
    glBindVertexArray(o.vertexArray);
    glUniform1i(glGetUniformLocation(o.copyProgram, "uSource"), 0);
    glUniform2i(glGetUniformLocation(o.copyProgram, "uOffset"), e.xOffset, e.yOffset);
    glUniform2i(glGetUniformLocation(o.copyProgram, "uSize"), e.width, e.height);
    glUniform1i(glGetUniformLocation(o.copyProgram, "uFlip"), plan.flipY);
    // The shader is given just 0, 1 or 2; any other operation turns into 0, no alpha change.
    glUniform1i(glGetUniformLocation(o.copyProgram, "uAlpha"), plan.alphaOp == 1 ? 1 : plan.alphaOp == 2 ? 2 : 0);
    glUniform1i(glGetUniformLocation(o.copyProgram, "uOpaque"), plan.forceOpaque);
    glUniform1i(glGetUniformLocation(o.copyProgram, "uSwizzle"), plan.swizzle);
    // Cleared before the draw and set again after it, so a draw that raises an error is not
    // followed by a signal.
    o.signalReady = false;
    (void)glGetError();
    glDrawArrays(GL_TRIANGLES, 0, 3);
    const bool drawn = glGetError() == GL_NO_ERROR;
    if (drawn) {
        o.outgoingLayout = kShaderReadOnly;
        o.signalReady = true;
    }
    // Detaches the guest's texture again. An error raised here makes the copy fail, but
    // signalReady stays set when the draw went through, so the source can still be handed back.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, e.target, 0, 0);
    return drawn && glGetError() == GL_NO_ERROR;
}

// Closes the read even if the rest fails, so it cannot be ended twice. Run it with the copy
// context current, as the fence is made in that context.
bool GlSourceVulkanTransport::endAccess(std::uint64_t ownerId, SourceReadAccess& access) {
    const std::lock_guard lock(mutex_);
    const std::optional<std::uint64_t> payload = access.importerPayload();
    Owner* known = payload ? find(ownerId) : nullptr;
    if (known == nullptr) {
        return false;
    }
    Owner& o = *known;
    if (!o.accessOpen || *payload != o.payload) {
        return false;
    }
    o.accessOpen = false;
    if (!o.signalReady || !importer_->signalEnd(o.payload, o.outgoingLayout)) {
        return false;
    }
    const auto retirement = retirements_.find(o.retirementKey);
    if (retirement == retirements_.end()) {
        return false;
    }
    // Made after signalEnd, so once it is reached both the copy and the signal are finished.
    retirement->second.fence = eglCreateSync(o.owner.display, EGL_SYNC_FENCE, nullptr);
    return retirement->second.fence != EGL_NO_SYNC;
}

// Lets the caller tell a failed predecessor that left the source untouched from one that already
// consumed it.
bool GlSourceVulkanTransport::predecessorWaitsSubmitted(std::uint64_t ownerId) const {
    const std::lock_guard lock(mutex_);
    const auto found = owners_.find(ownerId);
    return found != owners_.end() && found->second->waitsSubmitted;
}

// Gives the key of the latest read once its fence exists. Nullopt means the read was not ended
// properly, and submitGpuSource treats that as a failed copy.
std::optional<std::uint64_t> GlSourceVulkanTransport::retirementSync(std::uint64_t ownerId) {
    const std::lock_guard lock(mutex_);
    const auto found = owners_.find(ownerId);
    if (found == owners_.end()) {
        return std::nullopt;
    }
    const auto retirement = retirements_.find(found->second->retirementKey);
    if (retirement == retirements_.end() || retirement->second.fence == nullptr) {
        return std::nullopt;
    }
    return retirement->first;
}

void GlSourceVulkanTransport::flush() { glFlush(); }

void GlSourceVulkanTransport::flush(std::uint64_t) { glFlush(); }

// A poll with no timeout. It answers true once per key, because the fence is destroyed and the
// entry erased; later calls find nothing and say false. It passes no flush flag, so the fence must
// have been flushed before.
bool GlSourceVulkanTransport::retired(std::uint64_t key) {
    const std::lock_guard lock(mutex_);
    const auto found = retirements_.find(key);
    if (found == retirements_.end() || found->second.fence == nullptr ||
        eglClientWaitSync(found->second.display, found->second.fence, 0, 0) != EGL_CONDITION_SATISFIED) {
        return false;
    }
    eglDestroySync(found->second.display, found->second.fence);
    retirements_.erase(found);
    return true;
}

// Returns the thread to the guest context. Key 0 asks for the switch alone; another key also makes
// the guest's GPU work wait for the copy, so later guest draws see the new texels.
bool GlSourceVulkanTransport::successor(std::uint64_t ownerId, std::uint64_t key) {
    const std::lock_guard lock(mutex_);
    const auto found = owners_.find(ownerId);
    if (found == owners_.end()) {
        return false;
    }
    const Owner& o = *found->second;
    if (!switchTo(o.owner.display, o.owner.surface, o.owner.context)) {
        return false;
    }
    if (key == 0) {
        return true;
    }
    const auto retirement = retirements_.find(key);
    if (retirement == retirements_.end() || retirement->second.fence == nullptr) {
        return false;
    }
    return eglWaitSync(o.owner.display, retirement->second.fence, 0) == EGL_TRUE;
}

// Lets the importer free what it has released. That needs the copy context, so whichever context
// was current is saved and put back afterwards.
void GlSourceVulkanTransport::collectReleased(std::uint64_t ownerId) {
    bool detached = false;
    {
        const std::lock_guard lock(mutex_);
        const auto found = owners_.find(ownerId);
        if (found == owners_.end() || std::this_thread::get_id() != found->second->thread) {
            return;
        }
        Owner& o = *found->second;
        EGLDisplay display = eglGetCurrentDisplay();
        EGLContext context = detail::currentEglContext();
        EGLSurface draw = detail::currentEglSurface(EGL_DRAW);
        EGLSurface read = detail::currentEglSurface(EGL_READ);
        const bool switching = context != o.copyContext;
        if (switching && !switchTo(o.owner.display, o.copySurface, o.copyContext)) {
            return;
        }
        importer_->collectReleased(ownerId);
        if (switching) {
            // With no context current EGL reports no display either, yet unbinding needs one, so
            // the owner's display stands in.
            detail::makeEglCurrent(display != EGL_NO_DISPLAY ? display : o.owner.display, draw, read,
                                   context);
        }
        // Read under the lock and acted on after it, because discardGeneration takes mutex_
        // itself.
        detached = static_cast<bool>(o.keepAlive);
    }
    // For a detached owner every collection that gets this far is a new try at the discard that
    // was put off.
    if (detached) {
        (void)discardGeneration(ownerId, nullptr);
    }
}

// Needs the copy context current. The source and destination names are left alone: the importer
// supplies one and the guest owns the other.
void GlSourceVulkanTransport::destroyOwner(Owner& o) {
    if (o.framebuffer != 0) {
        glDeleteFramebuffers(1, &o.framebuffer);
    }
    if (o.vertexArray != 0) {
        glDeleteVertexArrays(1, &o.vertexArray);
    }
    for (GLuint program : {o.copyProgram, o.srgbProgram}) {
        if (program != 0) {
            glDeleteProgram(program);
        }
    }
}

// True means the generation is gone or was not known. False means the wrong thread, or that
// teardown was put off; in the second case the record now owns the guest handles and destroys them
// later.
bool GlSourceVulkanTransport::discardGeneration(std::uint64_t generation, const VulkanSourceOwner* given) {
    // Declared before the lock because locals are destroyed in reverse order: the mutex is
    // released first, and only then can the transport itself go away.
    std::shared_ptr<GlSourceVulkanTransport> keepAlive;
    const std::lock_guard lock(mutex_);
    const auto found = owners_.find(generation);
    if (found == owners_.end()) {
        return true;
    }
    Owner& o = *found->second;
    if (std::this_thread::get_id() != o.thread) {
        return false;
    }
    // Taken on the first discard only; a detached owner already holds the handles it must destroy.
    if (given != nullptr && !o.keepAlive) {
        o.owner = *given;
    }
    const bool switched =
        detail::makeEglCurrent(o.owner.display, o.copySurface, o.copySurface, o.copyContext) == EGL_TRUE;
    // Stays true if the switch fails: without the copy context nothing can be cleaned up, so the
    // owner is kept as if payloads remained.
    bool remaining = true;
    if (switched) {
        importer_->collectReleased(generation);
        remaining = importer_->hasPayloads(generation);
    }
    if (remaining) {
        if (!o.keepAlive) {
            o.keepAlive = shared_from_this();
        }
        // Counted after marking this owner, so it is included: with two owners already detached
        // the high-water value offered is 3.
        std::uint64_t detachedOwners = 0;
        for (const auto& [id, record] : owners_) {
            detachedOwners += record->keepAlive ? 1 : 0;
        }
        if (counters_) {
            raiseHighWater(counters_->sourceDetachedContextHighWater, detachedOwners);
            raiseHighWater(counters_->sourceQuarantineHighWater, detachedOwners);
        }
        if (switched) {
            detail::makeEglCurrent(o.owner.display, o.owner.surface, o.owner.surface, o.owner.context);
        }
        return false;
    }
    importer_->unregister(generation);
    importer_->collectReleased(generation);
    // The fences of this generation are dropped without waiting, since the importer has no
    // payloads left for it.
    for (auto it = retirements_.begin(); it != retirements_.end();) {
        if (it->second.generation == generation) {
            if (it->second.fence != nullptr) {
                eglDestroySync(it->second.display, it->second.fence);
            }
            it = retirements_.erase(it);
        } else {
            ++it;
        }
    }
    // Must come while the copy context is current and before it is destroyed below.
    destroyOwner(o);
    // A detached owner has no session left to return to, so nothing stays current and the guest
    // handles are destroyed too. Otherwise the guest context is restored and its handles are left
    // alone.
    if (o.keepAlive) {
        detail::makeEglCurrent(o.owner.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(o.owner.display, o.copySurface);
        eglDestroyContext(o.owner.display, o.copyContext);
        releaseDetachedVulkanSourceOwner(o.owner);
    } else {
        detail::makeEglCurrent(o.owner.display, o.owner.surface, o.owner.surface, o.owner.context);
        eglDestroySurface(o.owner.display, o.copySurface);
        eglDestroyContext(o.owner.display, o.copyContext);
    }
    // The keep-alive reference may be the transport's last: drop it after the lock.
    keepAlive = std::move(o.keepAlive);
    // Ends the life of the record that o refers to, so this must be the last use of it.
    owners_.erase(found);
    return true;
}

} // namespace tovarin::webgl
