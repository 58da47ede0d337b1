#pragma once

// The script binding of a realm's WebGPU session: the generated interfaces on the realm's global,
// `gpu` on `navigator`, one wrapper per object token, and the end of each guest frame. Owner
// thread of the realm.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tovarin/js_runtime/NativeObject.h"
#include "tovarin/js_runtime/ValueHandle.h"

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::webgpu {

class GuestGpuSession;

// Calls and bytes of one binding operation since the binding was made.
struct WebGpuOperationTelemetry {
    std::string name;
    std::uint64_t calls = 0;
    std::uint64_t bytes = 0;
};

class WebGpuBinding {
public:
    struct State;

    // Installs the generated interfaces in the session's realm; std::invalid_argument without a
    // session.
    WebGpuBinding(js_runtime::Realm& realm, std::shared_ptr<GuestGpuSession> session);
    // Leaves the handlers inert; the session tears itself down when its owner lets it go.
    ~WebGpuBinding();
    WebGpuBinding(const WebGpuBinding&) = delete;
    WebGpuBinding& operator=(const WebGpuBinding&) = delete;

    // Defines `gpu` on `target` once; answers the GPU object every time.
    js_runtime::ValueHandle install(const js_runtime::ValueHandle& target);
    void teardown(std::string_view reason);
    // With the realm's events module (its `internals` object): devices become event targets with
    // `onuncapturederror`, and errors no scope caught are dispatched to them as events.
    void useEvents(const js_runtime::ValueHandle& internals);

    // A GPUCanvasContext for `canvas` at its drawable size, presenting to the compositor.
    js_runtime::ValueHandle createCanvasContext(const js_runtime::ValueHandle& canvas, std::uint32_t width,
                                                std::uint32_t height);
    // The canvas of `context` changed size; a zero side is ignored.
    void updateCanvasExtent(const js_runtime::ValueHandle& context, std::uint32_t width, std::uint32_t height);
    // The context token a GPUCanvasContext stands for; all zero for anything else.
    [[nodiscard]] js_runtime::NativeObjectToken canvasContextToken(const js_runtime::ValueHandle& context) const;

    // Ends the guest's WebGPU frame: the command tape is drained.
    void endFrame();
    [[nodiscard]] std::uint64_t drawCallCount() const { return drawCalls_; }
    void countDrawCall() { ++drawCalls_; }
    [[nodiscard]] std::uint64_t framesEnded() const { return framesEnded_; }
    [[nodiscard]] GuestGpuSession& session() const { return *session_; }
    // Counted by every script call of a WebGPU member ("GPUDevice.createBuffer", "GPUBuffer.size:get"),
    // in the order members were first called.
    void recordOperation(std::string_view name, std::uint64_t bytes);
    [[nodiscard]] const std::vector<WebGpuOperationTelemetry>& operationTelemetry() const { return operations_; }
    [[nodiscard]] std::uint64_t operationCallCount() const { return operationCalls_; }

private:
    std::shared_ptr<GuestGpuSession> session_;
    std::shared_ptr<State> state_;
    std::uint64_t drawCalls_ = 0;
    std::uint64_t framesEnded_ = 0;
    std::vector<WebGpuOperationTelemetry> operations_;
    std::uint64_t operationCalls_ = 0;
};

} // namespace tovarin::webgpu
