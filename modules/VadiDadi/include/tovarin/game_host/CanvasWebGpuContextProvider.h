#pragma once

// Connects a realm's canvas elements to WebGPU: getContext('webgpu') gives one GPUCanvasContext per
// canvas through the realm's WebGPU binding, sized and resized with the canvas's width and height.
// The DOM's hooks hold the provider's state weakly, so they answer nothing once it is gone. Owner
// thread of the realm.

#include "tovarin/js_runtime/NativeObject.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstdint>
#include <memory>

namespace tovarin::js_runtime {
class Realm;
}
namespace tovarin::webgpu {
class WebGpuBinding;
}

namespace tovarin::game_host {

class CanvasWebGpuContextProvider {
public:
    // Throws std::invalid_argument "Host module state type does not match registration" without the
    // realm's DOM state.
    CanvasWebGpuContextProvider(js_runtime::Realm& realm, webgpu::WebGpuBinding& binding);
    // Removes the resize observer, then the context provider.
    ~CanvasWebGpuContextProvider();
    CanvasWebGpuContextProvider(const CanvasWebGpuContextProvider&) = delete;
    CanvasWebGpuContextProvider& operator=(const CanvasWebGpuContextProvider&) = delete;

    // The DOM's identity of the canvas whose context `context` is; 0 for none.
    [[nodiscard]] std::uint64_t canvasIdentity(const js_runtime::NativeObjectToken& context) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tovarin::game_host
