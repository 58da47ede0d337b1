#pragma once

// The WebGL entry of one script realm: installs the generated WebGL interfaces, turns GL sessions
// into script rendering contexts (with the realm-side dispatch when the session runs a GL thread),
// restores and releases them, and answers the host's memory and object counts. Realm owner thread.

#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/webgl/AngleDispatch.h"
#include "tovarin/webgl/GuestGlSession.h"
#include "tovarin/webgl/SourceTransportSnapshot.h"
#include "tovarin/webgl/generated/GlesDispatch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tovarin::js_runtime {
class Realm;
}

namespace rhi {
class SharedImageBroker;
}

namespace tovarin::webgl {

namespace generated {
class WebGlGenerated;
}

class ThreadedAngleDispatch;
class GlSourceCopier;
class GlSourceVulkan;
class GlSyncDriver;
class SourceTransportSlot;
struct SourceRealmRetirement;
struct SourceTransport;

// A dispatch for a session outside any realm: threaded when the session runs a GL thread.
[[nodiscard]] std::shared_ptr<generated::GlesDispatch> createAngleDispatch(std::shared_ptr<GuestGlSession> session);

class WebGlBinding {
public:
    explicit WebGlBinding(js_runtime::Realm& realm);
    ~WebGlBinding();
    WebGlBinding(const WebGlBinding&) = delete;
    WebGlBinding& operator=(const WebGlBinding&) = delete;

    void install();
    // The WebGL2RenderingContext object over `session`; `canvas` is what its `canvas` answers.
    js_runtime::ValueHandle createContext(std::shared_ptr<GuestGlSession> session, js_runtime::ValueHandle canvas = {});
    // A context the binding holds by its key only, so script may drop it: its `canvas` answers
    // `canvasDeref(canvasRef)` (a WeakRef and its reader); the caller keeps the canvas reachable
    // from the context and releases the key once both are collected.
    js_runtime::ValueHandle createCollectableContext(std::shared_ptr<GuestGlSession> session,
                                                     js_runtime::ValueHandle canvasRef,
                                                     js_runtime::ValueHandle canvasDeref);
    void releaseContext(const js_runtime::ValueHandle& context);
    // Restores a lost context; a failure is kept quiet while the session is still lost.
    void restoreContext(const js_runtime::ValueHandle& context);
    // The same by a context's key, which outlives its object.
    [[nodiscard]] std::uint32_t contextKey(const js_runtime::ValueHandle& context) const { return key(context); }
    void releaseContext(std::uint32_t contextKey);
    void restoreContext(std::uint32_t contextKey);
    [[nodiscard]] std::shared_ptr<generated::GlesDispatch> dispatch(std::uint32_t contextKey) const;

    // GPU memory of the realm's contexts as the GL threads last published it; never waits.
    [[nodiscard]] MemoryTelemetry guestGpuMemoryTelemetry() const;
    [[nodiscard]] std::uint64_t retainedObjectCount() const;
    // The texture-source counters of every context of the realm.
    [[nodiscard]] SourceTransportSnapshot sourceTransportCounters() const;
    [[nodiscard]] const std::shared_ptr<SourceTransportCounters>& sourceCounters() const { return sourceCounters_; }
    // How texture sources reach the realm's images and canvases; contexts made later use it.
    void setTexSourceProvider(std::shared_ptr<TexSourceProvider> provider);
    // Publishes the realm's texture-source transport for the GPU road (the default provider when
    // none is given); uploads resolved from then on use it, earlier ones keep theirs.
    void setSourceTransport(std::shared_ptr<TexSourceProvider> provider,
                            std::function<std::shared_ptr<SourceReadBroker>(GuestGlSession&, std::uint64_t)> brokerFactory,
                            std::shared_ptr<GlSourceCopier> copier, std::shared_ptr<GlSyncDriver> syncDriver);
    // The transport of sessions on ANGLE's Vulkan back end, reading versions from `imageBroker`
    // for the realm epoch `realmEpoch`.
    void setVulkanSourceTransport(std::shared_ptr<rhi::SharedImageBroker> imageBroker,
                                  std::shared_ptr<GlSourceVulkan> importer, std::uint64_t realmEpoch);
    [[nodiscard]] std::shared_ptr<const SourceTransport> sourceTransport() const;
    // Round trips the realm thread has waited for, over every context made so far.
    [[nodiscard]] std::uint64_t waitedCalls() const;
    [[nodiscard]] std::shared_ptr<generated::GlesDispatch> dispatch(const js_runtime::ValueHandle& context) const;

private:
    struct ContextResources {
        std::shared_ptr<GuestGlSession> session;
        std::shared_ptr<generated::GlesDispatch> dispatch;
    };
    [[nodiscard]] std::uint32_t key(const js_runtime::ValueHandle& context) const;
    js_runtime::ValueHandle makeContext(std::shared_ptr<GuestGlSession> session, js_runtime::ValueHandle canvas,
                                        js_runtime::ValueHandle canvasDeref);
    void forgetContext(std::uint32_t contextKey);
    static void keepIfStalled(const ContextResources& resources);
    // Defines the native methods of an extension object the first time it is handed out.
    void equipExtension(const js_runtime::ValueHandle& extension, std::string name);

    js_runtime::Realm& realm_;
    std::shared_ptr<std::map<std::uint32_t, ContextResources>> contexts_;
    std::unique_ptr<generated::WebGlGenerated> generated_;
    js_runtime::ValueHandle contextPrototype_;
    js_runtime::ValueHandle listConverter_;
    std::uint64_t releasedWaits_ = 0;
    std::shared_ptr<SourceTransportCounters> sourceCounters_ = std::make_shared<SourceTransportCounters>();
    std::shared_ptr<TexSourceProvider> sourceProvider_;
    std::shared_ptr<SourceTransportSlot> transportSlot_;
    std::shared_ptr<SourceRealmRetirement> realmRetirement_;
};

} // namespace tovarin::webgl
