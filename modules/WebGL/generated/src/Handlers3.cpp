// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.
#include "Handlers.h"

#include "tovarin/webgl/generated/HandlerSupport.h"

namespace tovarin::webgl::generated::handlers {

NativeValue handle_getShaderParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getShaderParameter");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLShader, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getShaderParameter(a0, a1));
}

NativeValue handle_getShaderPrecisionFormat(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getShaderPrecisionFormat");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.record(c, d.getShaderPrecisionFormat(a0, a1));
}

NativeValue handle_getShaderSource(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "getShaderSource");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLShader, false));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    auto value = d.getShaderSource(a0);
    return value ? NativeValue(std::move(*value)) : NativeValue(nullptr);
}

NativeValue handle_getSupportedExtensions(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.plainList(d.getSupportedExtensions());
}

NativeValue handle_getSyncParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getSyncParameter");
    const GLsync a0{s.handle(c, f.argument(0), InterfaceId::WebGLSync, false)};
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getSyncParameter(a0, a1));
}

NativeValue handle_getTexParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getTexParameter");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getTexParameter(a0, a1));
}

NativeValue handle_getTransformFeedbackVarying(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getTransformFeedbackVarying");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.record(c, d.getTransformFeedbackVarying(a0, a1));
}

NativeValue handle_getUniform(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getUniform");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const auto a1 = s.location(c, f.argument(1), false);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getUniform(a0, a1));
}

NativeValue handle_getUniformBlockIndex(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getUniformBlockIndex");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    std::string a1 = to_string(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(static_cast<double>(d.getUniformBlockIndex(a0, std::move(a1))));
}

NativeValue handle_getUniformIndices(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getUniformIndices");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    std::vector<std::string> a1 = s.list<std::string>(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.plainList(d.getUniformIndices(a0, std::move(a1)));
}

NativeValue handle_getUniformLocation(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getUniformLocation");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    std::string a1 = to_string(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLUniformLocation", static_cast<std::uint64_t>(static_cast<std::int64_t>(d.getUniformLocation(a0, std::move(a1)))));
}

NativeValue handle_getVertexAttrib(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getVertexAttrib");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getVertexAttrib(a0, a1));
}

NativeValue handle_getVertexAttribOffset(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getVertexAttribOffset");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(static_cast<double>(d.getVertexAttribOffset(a0, a1)));
}

NativeValue handle_hint(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "hint");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.hint(a0, a1);
    return {};
}

NativeValue handle_invalidateFramebuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "invalidateFramebuffer");
    const std::uint32_t a0 = to_u32(f.argument(0));
    std::vector<std::uint32_t> a1 = s.list<std::uint32_t>(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.invalidateFramebuffer(a0, std::move(a1));
    return {};
}

NativeValue handle_invalidateSubFramebuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 6, "invalidateSubFramebuffer");
    const std::uint32_t a0 = to_u32(f.argument(0));
    std::vector<std::uint32_t> a1 = s.list<std::uint32_t>(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.invalidateSubFramebuffer(a0, std::move(a1), a2, a3, a4, a5);
    return {};
}

NativeValue handle_isBuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isBuffer");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLBuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isBuffer(a0) != 0);
}

NativeValue handle_isContextLost(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isContextLost());
}

NativeValue handle_isEnabled(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isEnabled");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isEnabled(a0) != 0);
}

NativeValue handle_isFramebuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isFramebuffer");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLFramebuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isFramebuffer(a0) != 0);
}

NativeValue handle_isProgram(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isProgram");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isProgram(a0) != 0);
}

NativeValue handle_isQuery(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isQuery");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLQuery, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isQuery(a0) != 0);
}

NativeValue handle_isRenderbuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isRenderbuffer");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLRenderbuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isRenderbuffer(a0) != 0);
}

NativeValue handle_isSampler(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isSampler");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLSampler, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isSampler(a0) != 0);
}

NativeValue handle_isShader(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isShader");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLShader, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isShader(a0) != 0);
}

NativeValue handle_isSync(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isSync");
    const GLsync a0{s.handle(c, f.argument(0), InterfaceId::WebGLSync, true)};
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isSync(a0) != 0);
}

NativeValue handle_isTexture(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isTexture");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLTexture, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isTexture(a0) != 0);
}

NativeValue handle_isTransformFeedback(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isTransformFeedback");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLTransformFeedback, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isTransformFeedback(a0) != 0);
}

NativeValue handle_isVertexArray(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "isVertexArray");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLVertexArrayObject, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(d.isVertexArray(a0) != 0);
}

NativeValue handle_lineWidth(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "lineWidth");
    const float a0 = to_f32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.lineWidth(a0);
    return {};
}

NativeValue handle_linkProgram(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "linkProgram");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.linkProgram(a0);
    return {};
}

NativeValue handle_pauseTransformFeedback(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.pauseTransformFeedback();
    return {};
}

NativeValue handle_pixelStorei(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "pixelStorei");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.pixelStorei(a0, a1);
    return {};
}

NativeValue handle_polygonOffset(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "polygonOffset");
    const float a0 = to_f32(f.argument(0));
    const float a1 = to_f32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.polygonOffset(a0, a1);
    return {};
}

NativeValue handle_readBuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "readBuffer");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.readBuffer(a0);
    return {};
}

static NativeValue readPixels_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::int32_t a0 = to_i32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::uint32_t a4 = to_u32(f.argument(4));
    const std::uint32_t a5 = to_u32(f.argument(5));
    const BufferView a6 = s.buffer(f.argument(6), true, false);
    s.validatePixelType(c, f.argument(6), a6, a5);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.readPixels_0(a0, a1, a2, a3, a4, a5, a6);
    return {};
}

static NativeValue readPixels_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::int32_t a0 = to_i32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::uint32_t a4 = to_u32(f.argument(4));
    const std::uint32_t a5 = to_u32(f.argument(5));
    const std::int64_t a6 = to_i64(f.argument(6));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.readPixels_1(a0, a1, a2, a3, a4, a5, a6);
    return {};
}

static NativeValue readPixels_2(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::int32_t a0 = to_i32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::uint32_t a4 = to_u32(f.argument(4));
    const std::uint32_t a5 = to_u32(f.argument(5));
    const std::uint64_t a7 = to_u64(f.argument(7));
    const BufferView a6 = s.buffer(f.argument(6), false, false);
    s.validatePixelType(c, f.argument(6), a6, a5);
    s.validateViewRange(c, a6, a7, 0, 0x0502);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.readPixels_2(a0, a1, a2, a3, a4, a5, a6, a7);
    return {};
}

NativeValue handle_readPixels(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 7) {
        const ValueView v = f.argument(6);
        if (s.isBuffer(v, true, false)) return readPixels_0(s, f, c);
        return readPixels_1(s, f, c);
    }
    if (n >= 8) {
        return readPixels_2(s, f, c);
    }
    noMatchingOverload("readPixels");
}

NativeValue handle_renderbufferStorage(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "renderbufferStorage");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.renderbufferStorage(a0, a1, a2, a3);
    return {};
}

} // namespace tovarin::webgl::generated::handlers
