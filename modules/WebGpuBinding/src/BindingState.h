#pragma once

// The binding's shared state: the realm, the session, the prototypes of the generated interfaces
// and the handlers behind them. Owner thread of the realm; native functions hold it weakly.

#include "tovarin/js_runtime/Promise.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/webgpu/GuestGpuSession.h"
#include "tovarin/webgpu/WebGpuBinding.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovarin::webgpu {

struct WebGpuBinding::State : std::enable_shared_from_this<WebGpuBinding::State> {
    // Thrown after the session recorded a validation error; the call wrapper ends the call quietly.
    struct ValidationAbort {};
    using Handler = std::function<js_runtime::NativeValue(State&, const js_runtime::CallFrame&)>;

    State(js_runtime::Realm& realm, std::shared_ptr<GuestGpuSession> session);

    void installGenerated();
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
    js_runtime::ValueHandle error(js_runtime::NativeErrorKind kind, std::string_view message);
    // Makes devices event targets with the realm's events module and dispatches uncaptured errors.
    void useEvents(const js_runtime::ValueHandle& internals);
    void deliverDiagnostic(const SessionDiagnostic& diagnostic);
    // Settles the device-lost promise once with a GPUDeviceLostInfo.
    void settleLost(const char* reason, const std::string& message);
    // A GPUValidationError, GPUOutOfMemoryError or GPUInternalError with `message`.
    js_runtime::ValueHandle gpuError(wgpu::ErrorType type, const std::string& message);
    [[noreturn]] void throwError(js_runtime::NativeErrorKind kind, const std::string& message);

    js_runtime::Realm& realm;
    std::shared_ptr<GuestGpuSession> session;
    WebGpuBinding* owner = nullptr;
    bool installed = false;
    bool tornDown = false;
    std::array<js_runtime::ValueHandle, 23> prototypes;      // by interface tag
    std::unordered_map<std::string, js_runtime::ValueHandle> interfacePrototypes; // by interface name
    js_runtime::ValueHandle gpuObject;
    // What info, feature and limit objects stand for, kept where script cannot reach it.
    js_runtime::ValueHandle weakMap, weakMapGet, weakMapSet, makeSet, arrayFrom;
    js_runtime::ValueHandle adapterInfo, adapterFeatures, adapterLimits, deviceAdapterInfo;
    js_runtime::ValueHandle deviceFeatures, deviceLimits; // of the device of `deviceObjectsGeneration`
    std::uint64_t deviceObjectsGeneration = 0;
    js_runtime::Promise lost;           // the device-lost promise of `lostGeneration`
    std::uint64_t lostGeneration = 0;
    js_runtime::ValueHandle events;     // the events module's internals; empty without one
    js_runtime::ValueHandle eventFactory; // (Event, prototype, error) -> uncaptured-error event
    std::unordered_map<std::string, Handler> handlers; // "GPUDevice.createBuffer", "GPUBuffer.size:get"
    // Canvas contexts by slot index: the canvas of each, and the GPUTexture of its current frame.
    struct CanvasTextureWrapper {
        js_runtime::NativeObjectToken token;
        js_runtime::ValueHandle wrapper;
    };
    std::unordered_map<std::uint32_t, js_runtime::ValueHandle> canvasElements;
    std::unordered_map<std::uint32_t, CanvasTextureWrapper> canvasTextures;
};

// The handlers of the implemented members, keyed as in `State::handlers`.
void registerHandlers(std::unordered_map<std::string, WebGpuBinding::State::Handler>& handlers);
void registerAdapterHandlers(std::unordered_map<std::string, WebGpuBinding::State::Handler>& handlers);
void registerRenderHandlers(std::unordered_map<std::string, WebGpuBinding::State::Handler>& handlers);
void registerCanvasHandlers(std::unordered_map<std::string, WebGpuBinding::State::Handler>& handlers);

// The interface tag of a WebGPU interface name; nothing for interfaces without session objects.
[[nodiscard]] std::optional<InterfaceTag> interfaceTagOf(std::string_view name) noexcept;

} // namespace tovarin::webgpu
