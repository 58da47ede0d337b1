#pragma once

// Runs the call scenes of scenes.json on a dispatch the way script reaches it, through the dispatch
// interface the bindings hold: a validation error a call raises is recorded as the bindings do, a
// script error is reported as thrown, and after every call (unless the scene reads its errors
// itself) getError answers.
// Each call's answer is encoded as the Chromium recorder encodes it.

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/webgl/generated/GlesDispatch.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tovarin::webgl::test {

class SceneDriver {
public:
    SceneDriver(std::shared_ptr<generated::GlesDispatch> gl, const nlohmann::json& enums, const nlohmann::json& sources);
    // Runs one call and returns its entry: result, output, threw and error as recorded.
    nlohmann::json run(const nlohmann::json& call, bool manualErrors);

private:
    struct Var {
        double value = 0;
        std::string interfaceName;
    };
    struct Args;
    using Op = std::function<nlohmann::json(Args&)>;
    void define();
    nlohmann::json handle(const generated::GlesValue& value);
    nlohmann::json object(unsigned int id, std::string_view interfaceName);

    std::shared_ptr<generated::GlesDispatch> owner_;
    generated::GlesDispatch& gl_;
    const nlohmann::json& enums_;
    const nlohmann::json& sources_;
    std::map<std::string, Var> vars_;
    std::map<std::string, Op> ops_;
    std::string as_;
};

} // namespace tovarin::webgl::test
