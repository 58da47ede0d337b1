// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tovarin::webgl::generated {

// The position of an interface in the table is its id; object tokens carry it.
enum class InterfaceId : std::int32_t {
    WebGL2RenderingContext = 0,
    WebGLObject = 1,
    WebGLBuffer = 2,
    WebGLFramebuffer = 3,
    WebGLProgram = 4,
    WebGLRenderbuffer = 5,
    WebGLShader = 6,
    WebGLTexture = 7,
    WebGLUniformLocation = 8,
    WebGLActiveInfo = 9,
    WebGLShaderPrecisionFormat = 10,
    WebGLRenderingContext = 11,
    WebGLContextEvent = 12,
    WebGLQuery = 13,
    WebGLSampler = 14,
    WebGLSync = 15,
    WebGLTransformFeedback = 16,
    WebGLVertexArrayObject = 17,
    EXT_clip_control = 18,
    EXT_color_buffer_float = 19,
    EXT_texture_compression_bptc = 20,
    EXT_texture_compression_rgtc = 21,
    EXT_texture_filter_anisotropic = 22,
    EXT_texture_norm16 = 23,
    KHR_parallel_shader_compile = 24,
    WEBGL_compressed_texture_astc = 25,
    WEBGL_compressed_texture_etc = 26,
    WEBGL_compressed_texture_pvrtc = 27,
    WEBGL_compressed_texture_s3tc = 28,
    WEBGL_compressed_texture_s3tc_srgb = 29,
    WEBGL_lose_context = 30,
    WEBGL_multi_draw = 31,
    OES_texture_float_linear = 32,
};

inline constexpr std::array<std::string_view, 33> interfaceNames = {
    "WebGL2RenderingContext",
    "WebGLObject",
    "WebGLBuffer",
    "WebGLFramebuffer",
    "WebGLProgram",
    "WebGLRenderbuffer",
    "WebGLShader",
    "WebGLTexture",
    "WebGLUniformLocation",
    "WebGLActiveInfo",
    "WebGLShaderPrecisionFormat",
    "WebGLRenderingContext",
    "WebGLContextEvent",
    "WebGLQuery",
    "WebGLSampler",
    "WebGLSync",
    "WebGLTransformFeedback",
    "WebGLVertexArrayObject",
    "EXT_clip_control",
    "EXT_color_buffer_float",
    "EXT_texture_compression_bptc",
    "EXT_texture_compression_rgtc",
    "EXT_texture_filter_anisotropic",
    "EXT_texture_norm16",
    "KHR_parallel_shader_compile",
    "WEBGL_compressed_texture_astc",
    "WEBGL_compressed_texture_etc",
    "WEBGL_compressed_texture_pvrtc",
    "WEBGL_compressed_texture_s3tc",
    "WEBGL_compressed_texture_s3tc_srgb",
    "WEBGL_lose_context",
    "WEBGL_multi_draw",
    "OES_texture_float_linear",
};

} // namespace tovarin::webgl::generated
