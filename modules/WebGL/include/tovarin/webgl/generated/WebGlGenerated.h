#pragma once

// The generated WebGL binding of one script realm: it installs the script interfaces, wraps new
// rendering contexts and their objects, and hands out dispatch resolvers. Realm thread only.

#include "tovarin/webgl/generated/BindingState.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovarin::webgl::generated {

class WebGlGenerated {
public:
    explicit WebGlGenerated(js_runtime::Realm& realm);
    ~WebGlGenerated();
    WebGlGenerated(const WebGlGenerated&) = delete;
    WebGlGenerated& operator=(const WebGlGenerated&) = delete;

    void install();
    // The WebGL2RenderingContext object of a new context; `canvas` is what its `canvas` answers.
    // A `collectable` context is held by nothing here: neither its object nor its canvas, which the
    // caller keeps reachable from the context (a WeakRef `canvas` read by `canvasDeref`).
    ValueHandle createContext(std::shared_ptr<GlesDispatch> dispatch, ValueHandle canvas = {});
    ValueHandle createCollectableContext(std::shared_ptr<GlesDispatch> dispatch, ValueHandle canvasRef,
                                         ValueHandle canvasDeref);
    void releaseContext(const ValueHandle& context);
    // By the context object's handle key, whether or not the object is still alive.
    void releaseContext(std::uint32_t handleKey);
    [[nodiscard]] std::function<std::shared_ptr<GlesDispatch>(ValueView)> dispatchResolver(std::string interfaceName) const;
    [[nodiscard]] std::size_t retainedObjectCount() const;

    [[nodiscard]] BindingState& state() noexcept { return *state_; }

private:
    std::shared_ptr<BindingState> state_;
};

} // namespace tovarin::webgl::generated
