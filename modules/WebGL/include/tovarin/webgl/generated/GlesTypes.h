#pragma once

// The values that cross the dispatch interface of the WebGL bindings, and the signals that
// handlers and dispatches raise for the operation wrapper to turn into GL errors.

#include "tovarin/js_runtime/ValueHandle.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tovarin::image_loader {
struct DecodedImage;
}
namespace tovarin::canvas_cmd {
struct CanvasSourceBinding;
}
namespace tovarin::webgl {
struct GpuUploadState;
class SourceTransport;
} // namespace tovarin::webgl

namespace tovarin::webgl::generated {

// A WebGL object or extension object: the name of its script interface and its id (for an
// extension, its number in the context's extension table). Equal fields name the same object.
struct ObjectHandle {
    std::string interface;
    std::uint64_t id = 0;
    bool operator==(const ObjectHandle&) const = default;
};

// The answer of every query whose type depends on the parameter; the alternatives keep this order.
using GlesValue = std::variant<std::monostate, bool, double, std::string, ObjectHandle, std::vector<std::int32_t>,
                               std::vector<std::uint32_t>, std::vector<float>, std::vector<bool>>;

// A buffer-source argument, borrowed from script memory for the length of one call.
struct BufferView {
    std::uint8_t* data = nullptr;
    std::uint64_t byteLength = 0;
    std::uint64_t elementSize = 1;
    bool wholeBuffer = false;
    bool isNull = false;

    // The elements from `offset` on; RangeError "WebGL view offset/length is out of range" when
    // `offset` or `offset + length` lies past the whole elements of the view.
    [[nodiscard]] std::uint64_t validateRange(std::uint64_t offset, std::uint64_t length) const;
};

// A WebGLSync argument or result: the sync object's id, 0 for none.
struct GLsync {
    std::uint64_t id = 0;
    bool operator==(const GLsync&) const = default;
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

struct WebGLActiveInfo {
    std::int32_t size = 0;
    std::uint32_t type = 0;
    std::string name;
};

struct WebGLShaderPrecisionFormat {
    std::int32_t rangeMin = 0;
    std::int32_t rangeMax = 0;
    std::int32_t precision = 0;
};

// How resolving a texture source ended; the upload acts on it.
enum class TexSourceStatus : std::uint8_t { ready = 0, invalid = 1, unavailable = 2, lost = 3 };

// CPU pixels made natively: RGBA, rows top to bottom, no padding. Borrowed bytes, when present,
// are used instead of `bytes` and live no longer than the script call that lent them.
struct SourceImagePixels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::byte> bytes;
    const std::byte* borrowedData = nullptr;
    std::size_t borrowedSize = 0;
    bool floatPixels = false; // four 32-bit floats a pixel
    bool premultiplied = false;
};

// The texture-source argument of the source overloads: the script value and the name of the
// interface it matched, then what resolution on the realm thread made of it.
struct TexImageSource {
    js_runtime::ValueHandle value; // emptied once resolved
    std::string interfaceName;
    std::shared_ptr<SourceImagePixels> pixels;
    std::shared_ptr<const image_loader::DecodedImage> image;
    std::shared_ptr<const canvas_cmd::CanvasSourceBinding> canvas; // a GPU canvas version only
    std::shared_ptr<webgl::GpuUploadState> gpuUpload;
    std::shared_ptr<const webgl::SourceTransport> transport;
    TexSourceStatus status = TexSourceStatus::ready;
};

// A WebGL rule failed before the dispatch was called: the code joins the context's errors and the
// call returns undefined.
struct ValidationFailure : std::exception {
    explicit ValidationFailure(std::uint32_t glError) : code(glError) {}
    const char* what() const noexcept override { return "WebGL validation failure"; }
    std::uint32_t code;
};

// A dispatch found a WebGL error it reports by throwing: the code joins the context's errors and
// the call returns its lost-context value.
struct GlValidationError : std::exception {
    explicit GlValidationError(std::uint32_t glError) : code(glError) {}
    const char* what() const noexcept override { return "WebGL GL validation error"; }
    std::uint32_t code;
};

// An object argument belongs to another context of the same binding.
struct CrossContext : std::exception {
    const char* what() const noexcept override { return "WebGL object of another context"; }
};

} // namespace tovarin::webgl::generated
