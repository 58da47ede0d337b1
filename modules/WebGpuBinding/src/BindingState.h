#pragma once

// The binding's shared state: the realm, the session, the prototypes of the generated interfaces
// and the handlers behind them. Owner thread of the realm; native functions hold it weakly.

#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/webgpu/GuestGpuSession.h"
#include "tovarin/webgpu/WebGpuBinding.h"
#include "tovarin/webgpu/WebGpuGenerated.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovarin::webgpu {

// Dictionary member names the converters read, interned once at installation.
enum class Atom : std::uint8_t {
    texture, buffer, mipLevel, origin, aspect, offset, bytesPerRow, rowsPerImage, width, height,
    depthOrArrayLayers, x, y, z, next, done, value, label, colorAttachments, viewFormats,
    depthStencilAttachment, maxDrawCount, occlusionQuerySet, querySet, beginningOfPassWriteIndex,
    endOfPassWriteIndex, timestampWrites, view, depthSlice, resolveTarget, loadOp, storeOp, clearValue, r, g,
    b, a, depthLoadOp, depthStoreOp, depthClearValue, depthReadOnly, stencilLoadOp, stencilStoreOp,
    stencilClearValue, stencilReadOnly, layout, entries, binding, resource, size,
};
inline constexpr std::size_t kAtomCount = 50;
// The member name of `a`, for error texts.
[[nodiscard]] const char* atomName(Atom a);

// What the binding keeps for one device session: its adapter's and its device's objects.
struct DeviceSessionObjects {
    std::shared_ptr<GuestGpuSession> session;
    js_runtime::ValueHandle adapterInfo, adapterFeatures, adapterLimits, deviceAdapterInfo;
    js_runtime::ValueHandle deviceFeatures, deviceLimits; // of the device of `deviceObjectsGeneration`
    std::uint64_t deviceObjectsGeneration = 0;
    js_runtime::Promise lost;           // the device-lost promise of `lostGeneration`
    std::uint64_t lostGeneration = 0;
    const char* lastLossReason = "unknown"; // of the last device loss heard
    std::string lastLossMessage;
};

struct WebGpuBinding::State : std::enable_shared_from_this<WebGpuBinding::State> {
    // Thrown after the session recorded a validation error; the call wrapper ends the call quietly.
    struct ValidationAbort {};
    using Handler = std::function<js_runtime::NativeValue(State&, const js_runtime::CallFrame&)>;

    // The tape's shared memory: the op array (the backing of its own ArrayBuffer), the control
    // words directly after it, and the staging area of recorded writes.
    struct TapeArena;

    State(js_runtime::Realm& realm, std::shared_ptr<GuestGpuSession> session, WebGpuBindingOptions options = {});

    // Evaluates the tape script, installs the interfaces and the tape (or, on first use, the
    // properties that make them), and joins the session.
    void initialize();
    // What the surface keeps of the realm's builtins and the interfaces' outside parents.
    void captureBuiltins();
    // Interface objects and namespaces, the GPU object and the tape, then joins the session again.
    void buildSurface();
    // Global properties that build the surface when first read.
    void defineLazySurface();
    // Builds the surface unless built; false once torn down without one.
    bool buildSurfaceOnce();
    void installCommandTape();
    // Replays the pending batch into the session; never throws.
    void drainTape() noexcept;
    js_runtime::NativeValue drainTapeFromJs(const js_runtime::CallFrame& frame);
    js_runtime::NativeValue tapeIdOf(const js_runtime::CallFrame& frame);
    void tapeBoundary(BindingBoundary boundary);
    // Drops the pending batch unreplayed and forgets cached ids; `deactivate` ends recording.
    std::shared_ptr<TapeArena> resetTape(bool deactivate);
    void loadTapeBatch(std::span<const double> ops, std::function<void()> hook);
    void appendTapeTelemetry(std::vector<WebGpuOperationTelemetry>& rows) const;
    // One call of the operation `id` and the bytes it moved; nothing for surfaces the table lacks.
    void record(std::optional<generated::OperationId> id, std::uint64_t bytes) {
        ++totalCalls;
        if (id) {
            operationCalls[static_cast<std::size_t>(*id)] += 1;
            operationBytes[static_cast<std::size_t>(*id)] += bytes;
        }
    }
    // Bytes moved by the call of `id` just counted.
    void addBytes(generated::OperationId id, std::uint64_t bytes) { operationBytes[static_cast<std::size_t>(id)] += bytes; }
    js_runtime::ValueHandle install(const js_runtime::ValueHandle& target);
    void teardown(std::string_view reason);

    js_runtime::ValueHandle wrap(js_runtime::NativeObjectToken token);
    js_runtime::ValueHandle wrapRetired(InterfaceTag tag);
    void retireWrapper(const js_runtime::ValueHandle& wrapper);

    js_runtime::NativeObjectToken receiver(const js_runtime::CallFrame& frame, InterfaceTag tag,
                                           std::string_view operation);
    // The token and whether its wrapper is retired (then unvalidated).
    std::pair<js_runtime::NativeObjectToken, bool> nativeReceiver(const js_runtime::CallFrame& frame, InterfaceTag tag,
                                                                  std::string_view operation);
    std::optional<js_runtime::NativeObjectToken> retiredTolerantReceiver(const js_runtime::CallFrame& frame,
                                                                         InterfaceTag tag, std::string_view operation);
    // True when `this` is the session's adapter, device or queue and that device has ended (it was
    // destroyed or lost): its calls then give the answers of a lost device, without an error.
    bool endedReceiver(const js_runtime::CallFrame& frame, InterfaceTag tag);
    // The device-lost promise of an ended device, settled.
    js_runtime::ValueHandle endedLost();
    js_runtime::ValueHandle error(js_runtime::NativeErrorKind kind, std::string_view message);
    // Makes devices event targets with the realm's events module and dispatches uncaptured errors.
    void useEvents(const js_runtime::ValueHandle& internals);
    void deliverDiagnostic(const SessionDiagnostic& diagnostic);
    // Settles the device-lost promise once with a GPUDeviceLostInfo.
    void settleLost(const char* reason, const std::string& message);
    // A GPUValidationError, GPUOutOfMemoryError or GPUInternalError with `message`.
    js_runtime::ValueHandle gpuError(wgpu::ErrorType type, const std::string& message);
    // An object of `interface` holding nothing of its own: its prototype's getters read `record`,
    // kept in the binding's weak map.
    js_runtime::ValueHandle makeRecordObject(const char* interface, js_runtime::NativeValue record);
    // The record `this` was made with; TypeError for an object the binding never made.
    js_runtime::ValueHandle recordOf(const js_runtime::CallFrame& frame);
    // A record of attributes (no prototype) whose `brand` names the interface its getters are on.
    js_runtime::ValueHandle attributeRecord(std::string_view brand);
    // Attribute `name` of `this`'s record, made with `brand`; TypeError for any other object.
    js_runtime::NativeValue recordAttribute(const js_runtime::CallFrame& frame, std::string_view brand,
                                            std::string_view name);
    [[noreturn]] void throwError(js_runtime::NativeErrorKind kind, const std::string& message);

    [[nodiscard]] const js_runtime::PropertyAtom& atom(Atom a) const { return atoms[static_cast<std::size_t>(a)]; }

    // Makes the session of `id` (the owner of a token) the one calls go to; others are ignored.
    void select(std::uint64_t id) noexcept;
    // A fresh session for the next adapter, joined to the tape and the diagnostics.
    void addSiblingSession();
    // Hears `joined`'s diagnostics and drains the tape before its native work.
    void join(GuestGpuSession& joined);
    // Lets go of each later session that nothing can reach any more: its adapter, device and queue
    // wrappers are collected and it holds no other object, work or answer.
    void releaseUnreachableSessions();

    js_runtime::Realm& realm;
    std::shared_ptr<GuestGpuSession> primarySession; // made with the binding; canvases and the tape are its
    // One per device session, the primary first; `current` is the selected one, `session` its session.
    std::vector<std::unique_ptr<DeviceSessionObjects>> deviceSessions;
    DeviceSessionObjects* current = nullptr;
    GuestGpuSession* session = nullptr;
    bool primaryAdapterGiven = false;
    WebGpuBinding* owner = nullptr;
    bool installed = false;
    bool tornDown = false;
    bool surfaceOnFirstUse = false;
    bool surfaceBuilt = false;
    std::unordered_map<std::string_view, js_runtime::ValueHandle> outsideParents; // by parent name
    std::unordered_map<std::string_view, js_runtime::ValueHandle> surfaceGlobals; // waiting for their property
    js_runtime::ValueHandle makeError, makePipelineError; // (name, length) / (length) -> constructor
    js_runtime::ValueHandle refuseClone;                  // (object): no clone writes it
    js_runtime::ValueHandle pipelineErrorFactory;         // (message, reason) -> GPUPipelineError
    js_runtime::ValueHandle pendingEvents; // the events internals given before the surface
    std::array<js_runtime::ValueHandle, 23> prototypes;      // by interface tag
    std::unordered_map<std::string, js_runtime::ValueHandle> interfacePrototypes; // by interface name
    js_runtime::ValueHandle gpuObject;
    // What info, feature and limit objects stand for, kept where script cannot reach it.
    js_runtime::ValueHandle weakMap, weakMapGet, weakMapSet, makeSet, arrayFrom, setPrototypeOf;
    js_runtime::ValueHandle wgslLanguageFeatures; // made at first use, the same object after
    js_runtime::ValueHandle events;     // the events module's internals; empty without one
    js_runtime::ValueHandle eventFactory; // (Event, prototype, error) -> uncaptured-error event
    std::unordered_map<std::string, Handler> handlers; // "GPUDevice.createBuffer", "GPUBuffer.size:get"
    std::array<js_runtime::PropertyAtom, kAtomCount> atoms; // by `Atom`
    js_runtime::ValueHandle iteratorSymbol;                 // Symbol.iterator
    js_runtime::PropertyAtom iteratorAtom;                  // Symbol.iterator, read as the engine reads it
    // The intrinsic array iteration: while arrays still iterate with these, sequences read them by index.
    js_runtime::ValueHandle arrayValues, arrayIteratorPrototype, arrayIteratorNext;
    // Calls and bytes by operation surface; every script call of a member counts in totalCalls.
    std::array<std::uint64_t, generated::kOperationCount> operationCalls{};
    std::array<std::uint64_t, generated::kOperationCount> operationBytes{};
    std::uint64_t totalCalls = 0;

    // Buffers made mapped at creation on a lost device: as in browsers their ranges are plain
    // memory of the realm, until the unmap or the destroy. By token (owner, slot, generation).
    struct LostMapping {
        std::uint64_t size = 0;
        std::vector<js_runtime::ValueHandle> ranges;
    };
    std::map<std::array<std::uint64_t, 3>, LostMapping> lostMappings;
    js_runtime::ValueHandle makeArrayBuffer; // (length) -> new ArrayBuffer, made at first use

    // Uncaptured errors reported and not yet dispatched, in order, and whether their task is posted.
    struct PendingUncaptured {
        js_runtime::NativeObjectToken device;
        WGPUErrorType type{};
        std::string message;
    };
    std::vector<PendingUncaptured> pendingUncaptured;
    bool uncapturedTaskPosted = false;

    std::shared_ptr<TapeArena> tapeArena; // null without a tape
    bool commandTapeEnabled = true;
    bool writeTapeEnabled = true;
    WebGpuBindingOptions options; // the external-image hooks
    bool tapeDraining = false;
    bool malformedTapeLogged = false;
    bool tapeFailureLogged = false;
    std::function<void()> drainHook;
    js_runtime::ValueHandle tapeIdFunction; // the script's "tapeIdOf", kept for tests
    struct TapeCounters {
        std::uint64_t drains = 0, replayedBytes = 0, decodedOps = 0, discardedBatches = 0;
        std::uint64_t flushWrites = 0, writes = 0, writeBytes = 0;
    } tapeCounters;
    // Canvas contexts by slot index: the canvas of each, and the GPUTexture of its current frame.
    struct CanvasTextureWrapper {
        js_runtime::NativeObjectToken token;
        js_runtime::ValueHandle wrapper;
    };
    std::unordered_map<std::uint32_t, js_runtime::ValueHandle> canvasElements;
    std::unordered_map<std::uint32_t, CanvasTextureWrapper> canvasTextures;
    // What each configured context was configured with, as getConfiguration answers it.
    struct CanvasConfigurationRecord {
        js_runtime::ValueHandle device;
        std::string format, colorSpace, toneMapping, alphaMode;
        std::uint32_t usage = 0;
    };
    std::unordered_map<std::uint32_t, CanvasConfigurationRecord> canvasConfigurations;
};

// Raises the tape's Depth for the life of a native call, so the script records nothing meanwhile.
class TapeDepthGuard {
public:
    explicit TapeDepthGuard(std::shared_ptr<WebGpuBinding::State::TapeArena> arena) noexcept;
    ~TapeDepthGuard();
    TapeDepthGuard(const TapeDepthGuard&) = delete;
    TapeDepthGuard& operator=(const TapeDepthGuard&) = delete;

private:
    std::shared_ptr<WebGpuBinding::State::TapeArena> arena_;
};

// The handlers of the implemented members, keyed as in `State::handlers`.
void registerHandlers(std::unordered_map<std::string, WebGpuBinding::State::Handler>& handlers);
void registerAdapterHandlers(std::unordered_map<std::string, WebGpuBinding::State::Handler>& handlers);
void registerRenderHandlers(std::unordered_map<std::string, WebGpuBinding::State::Handler>& handlers);
void registerCanvasHandlers(std::unordered_map<std::string, WebGpuBinding::State::Handler>& handlers);
void registerExternalImageHandlers(std::unordered_map<std::string, WebGpuBinding::State::Handler>& handlers);

// The number of an operation surface ("GPUQueue.writeBuffer"); nothing for a surface the table lacks.
[[nodiscard]] std::optional<generated::OperationId> operationId(std::string_view surface);
// The number of a surface the table is known to hold; a missing one is a program error.
[[nodiscard]] generated::OperationId listedOperation(std::string_view surface);

// The interface tag of a WebGPU interface name; nothing for interfaces without session objects.
[[nodiscard]] std::optional<InterfaceTag> interfaceTagOf(std::string_view name) noexcept;

} // namespace tovarin::webgpu
