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
    ValueHandle createContext(std::shared_ptr<GlesDispatch> dispatch, ValueHandle canvas = {});
    void releaseContext(const ValueHandle& context);
    [[nodiscard]] std::function<std::shared_ptr<GlesDispatch>(ValueView)> dispatchResolver(std::string interfaceName) const;
    [[nodiscard]] std::size_t retainedObjectCount() const;

    [[nodiscard]] BindingState& state() noexcept { return *state_; }

private:
    std::shared_ptr<BindingState> state_;
};

} // namespace tovarin::webgl::generated
