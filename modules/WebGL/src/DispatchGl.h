#pragma once

// What the dispatch's sources share: the GL headers, WebGL's error codes and small GL readers.

#include "tovarin/webgl/AngleDispatch.h"

#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tovarin::webgl {

inline constexpr std::uint32_t kInvalidEnum = 0x0500;
inline constexpr std::uint32_t kInvalidValue = 0x0501;
inline constexpr std::uint32_t kInvalidOperation = 0x0502;
inline constexpr std::uint32_t kOutOfMemory = 0x0505;
inline constexpr std::uint32_t kInvalidFramebufferOperation = 0x0506;
inline constexpr std::uint32_t kContextLostGl = 0x0507;
inline constexpr std::uint32_t kContextLostWebGl = 0x9242;
inline constexpr unsigned int kBrowserDefaultWebGl = 0x9244;

inline GLint integer(GLenum pname) {
    GLint value = 0;
    glGetIntegerv(pname, &value);
    return value;
}

// The binding that names the texture bound to a target (cube faces: the cube map's), 0 for none.
inline GLenum textureBinding(GLenum target) {
    switch (target) {
    case GL_TEXTURE_2D: return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_2D_ARRAY: return GL_TEXTURE_BINDING_2D_ARRAY;
    case GL_TEXTURE_CUBE_MAP:
    case GL_TEXTURE_CUBE_MAP_POSITIVE_X:
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_X:
    case GL_TEXTURE_CUBE_MAP_POSITIVE_Y:
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_Y:
    case GL_TEXTURE_CUBE_MAP_POSITIVE_Z:
    case GL_TEXTURE_CUBE_MAP_NEGATIVE_Z: return GL_TEXTURE_BINDING_CUBE_MAP;
    default: return 0;
    }
}

// The binding of one of WebGL's eight buffer targets, 0 for any other target.
inline GLenum bufferBinding(GLenum target) {
    switch (target) {
    case GL_ARRAY_BUFFER: return GL_ARRAY_BUFFER_BINDING;
    case GL_ELEMENT_ARRAY_BUFFER: return GL_ELEMENT_ARRAY_BUFFER_BINDING;
    case GL_PIXEL_PACK_BUFFER: return GL_PIXEL_PACK_BUFFER_BINDING;
    case GL_PIXEL_UNPACK_BUFFER: return GL_PIXEL_UNPACK_BUFFER_BINDING;
    case GL_UNIFORM_BUFFER: return GL_UNIFORM_BUFFER_BINDING;
    case GL_TRANSFORM_FEEDBACK_BUFFER: return GL_TRANSFORM_FEEDBACK_BUFFER_BINDING;
    case GL_COPY_READ_BUFFER: return GL_COPY_READ_BUFFER;
    case GL_COPY_WRITE_BUFFER: return GL_COPY_WRITE_BUFFER;
    default: return 0;
    }
}

// Whether offset + size lies within [0, bound], added in 64 bits: the one guard of every offset and
// size pair, which the GL below would add in 32 and wrap.
inline bool withinBound(std::uint64_t offset, std::uint64_t size, std::uint64_t bound) {
    return offset <= bound && size <= bound - offset;
}

// A buffer offset or size as the reference browser passes it on: negative is INVALID_VALUE, and past
// 2^31 - 1 (what its command stream carries) INVALID_OPERATION, before the GL sees a 64-bit value.
inline void requireInt32Extent(std::int64_t value) {
    if (value < 0) {
        validationError(kInvalidValue);
    }
    if (!withinBound(static_cast<std::uint64_t>(value), 0, std::numeric_limits<GLint>::max())) {
        validationError(kInvalidOperation);
    }
}

// The GL below adds an image offset and a size in 32 bits, so a sum past 2^31 - 1 wraps and passes
// its range check. No image is that large: the offset is moved back so that the sum is the largest
// int, which the GL refuses in its own order of errors.
inline GLint fittingOffset(GLint offset, GLsizei size) {
    constexpr std::int64_t largest = std::numeric_limits<GLint>::max();
    if (offset >= 0 && size >= 0 &&
        !withinBound(static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(size), largest)) {
        return static_cast<GLint>(largest - size);
    }
    return offset;
}

// Whether a read or copy rectangle's far edge is past 2^31 - 1, which WebGL refuses.
inline bool rectanglePastInt32(GLint x, GLint y, GLsizei width, GLsizei height) {
    constexpr std::int64_t largest = std::numeric_limits<GLint>::max();
    return static_cast<std::int64_t>(x) + width > largest || static_cast<std::int64_t>(y) + height > largest;
}

std::string_view interfaceName(Kind kind);
void deleteGlName(const Object& entry);

} // namespace tovarin::webgl
