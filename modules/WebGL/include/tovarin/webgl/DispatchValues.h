#pragma once

// The values that cross the WebGL dispatch interface. The generated bindings will own these
// declarations; until their header exists the GL-side dispatch declares them here, under the names
// the generated interface gives them, and this header then only includes that one.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tovarin::webgl::generated {

// A WebGL error code for the running call to record.
class GlValidationError : public std::exception {
public:
    explicit GlValidationError(std::uint32_t code) : code_(code) {}
    [[nodiscard]] std::uint32_t code() const noexcept { return code_; }
    [[nodiscard]] const char* what() const noexcept override { return "WebGL validation error"; }

private:
    std::uint32_t code_;
};

// A script object named across the interface: its interface (or extension) name and guest id.
struct ObjectHandle {
    std::string interfaceName;
    unsigned int id = 0;
    friend bool operator==(const ObjectHandle&, const ObjectHandle&) = default;
};

// What a getter answers; the first alternative is null.
using GlesValue = std::variant<std::monostate, bool, double, std::string, ObjectHandle, std::vector<int>,
                               std::vector<unsigned int>, std::vector<float>, std::vector<bool>>;

// A buffer-source argument: the script's memory for a waited call, the posted copy otherwise.
struct BufferView {
    void* data = nullptr;
    std::uint64_t byteLength = 0;
    std::uint64_t elementSize = 0; // 0 for a source that is not a buffer view
    std::uint8_t isNull = 0;
};

struct WebGLActiveInfo {
    int size = 0;
    unsigned int type = 0;
    std::string name;
    friend bool operator==(const WebGLActiveInfo&, const WebGLActiveInfo&) = default;
};

struct WebGLShaderPrecisionFormat {
    int rangeMin = 0;
    int rangeMax = 0;
    int precision = 0;
};

struct WebGLContextAttributes {
    bool alpha = true;
    bool depth = true;
    bool stencil = false;
    bool antialias = true;
    bool premultipliedAlpha = true;
    bool preserveDrawingBuffer = false;
    std::string powerPreference = "default";
    bool failIfMajorPerformanceCaveat = false;
    bool desynchronized = false;
};

// Low 32 bits: the sync object's guest id; 0 is null.
using GLsync = std::uint64_t;

} // namespace tovarin::webgl::generated
