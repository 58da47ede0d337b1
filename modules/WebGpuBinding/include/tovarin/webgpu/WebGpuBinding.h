#pragma once

// The script binding of a realm's WebGPU session: the generated interfaces on the realm's global,
// `gpu` on `navigator`, one wrapper per object token, and the end of each guest frame. Owner
// thread of the realm.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovarin/canvas_cmd/CanvasSourceBinding.h"
#include "tovarin/canvas_cmd/ImageFailure.h"
#include "tovarin/image_loader/DecodedImage.h"
#include "tovarin/js_runtime/NativeObject.h"
#include "tovarin/js_runtime/ValueHandle.h"

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::webgpu {

class GuestGpuSession;
struct BindingTapeControl;

// Calls and bytes of one binding operation since the binding was made.
struct WebGpuOperationTelemetry {
    std::string name;
    std::uint64_t calls = 0;
    std::uint64_t bytes = 0;
};

// The embedded script that records render-pass commands and queue writes on the command tape.
[[nodiscard]] std::string_view webGpuTape() noexcept;
[[nodiscard]] std::string_view webGpuTapeSourceUrl() noexcept;
[[nodiscard]] std::string_view webGpuTapeSourceSha256() noexcept;

using ExternalDecodedImage = std::shared_ptr<const image_loader::DecodedImage>;
// What copyExternalImageToTexture's source stands for: CPU pixels or a canvas.
using ExternalImageSource = std::variant<ExternalDecodedImage, canvas_cmd::CanvasSourceBinding>;

struct WebGpuBindingOptions {
    bool commandTapeEnabled = true; // record the hot render-pass commands
    bool writeTapeEnabled = true;   // record queue buffer writes
    // The interface objects, namespaces, GPU object and tape are made when script first reads one
    // of those globals or the GPU object's property, or a canvas context is made; until then each
    // is a data property of the same place and attributes waiting for its value.
    bool surfaceOnFirstUse = false;
    // The host's readers of external-image sources (realm owner thread); each may be empty. A
    // hook may throw a script error of its own for a source it refuses.
    std::function<ExternalDecodedImage(const js_runtime::ValueHandle&)> decodedImage;
    std::function<std::variant<ExternalImageSource, canvas_cmd::ImageFailure>(const js_runtime::ValueHandle&)>
        resolveImageSource;
    std::function<std::variant<ExternalDecodedImage, canvas_cmd::ImageFailure>(const canvas_cmd::CanvasSourceBinding&)>
        materializeCpu;
    std::function<bool(const canvas_cmd::CanvasSourceBinding&)> captureLost;
};

class WebGpuBinding {
public:
    struct State;

    // Installs the generated interfaces and the command tape in the session's realm;
    // std::invalid_argument without a session.
    WebGpuBinding(js_runtime::Realm& realm, std::shared_ptr<GuestGpuSession> session,
                  WebGpuBindingOptions options = {});
    // Leaves the handlers inert; the session tears itself down when its owner lets it go.
    ~WebGpuBinding();
    WebGpuBinding(const WebGpuBinding&) = delete;
    WebGpuBinding& operator=(const WebGpuBinding&) = delete;

    // Defines `gpu` on `target` once; answers the GPU object every time (empty while the surface
    // waits for its first use).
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

    // Ends the guest's WebGPU frame: the command tape is drained, and later device sessions that
    // nothing can reach any more are let go.
    void endFrame();
    // The device sessions kept, the first included, and the objects live in them.
    [[nodiscard]] std::size_t deviceSessionCount() const;
    [[nodiscard]] std::uint64_t liveObjectCount() const;
    [[nodiscard]] std::uint64_t drawCallCount() const { return drawCalls_; }
    void countDrawCall() { ++drawCalls_; }
    [[nodiscard]] std::uint64_t framesEnded() const { return framesEnded_; }
    [[nodiscard]] GuestGpuSession& session() const { return *session_; }
    // One call of the operation surface `name` ("GPUDevice.createBuffer", "GPUBuffer.size:get") with
    // the bytes it moved; every script call of a WebGPU member counts one.
    void recordOperation(std::string_view name, std::uint64_t bytes);
    // The surfaces called, in their table's order, with their calls and bytes.
    [[nodiscard]] std::vector<WebGpuOperationTelemetry> operationTelemetry() const;
    [[nodiscard]] std::uint64_t operationCallCount() const;
    // The operation rows, then the command tape's own rows where their counts are not 0.
    [[nodiscard]] std::vector<WebGpuOperationTelemetry> telemetry() const;
    // Puts `ops` on the tape as the pending batch and calls `hook` at the start of every drain;
    // std::invalid_argument without a tape or for more values than the tape holds.
    void loadTapeBatch(std::span<const double> ops, std::function<void()> hook);
    [[nodiscard]] bool tapeInstalled() const;
    [[nodiscard]] BindingTapeControl* tapeControlForTesting() const;
    // The native "tapeIdOf" the tape script calls; empty without a tape.
    [[nodiscard]] js_runtime::ValueHandle tapeIdFunctionForTesting() const;

private:
    std::shared_ptr<GuestGpuSession> session_;
    std::shared_ptr<State> state_;
    std::uint64_t drawCalls_ = 0;
    std::uint64_t framesEnded_ = 0;
};

} // namespace tovarin::webgpu
