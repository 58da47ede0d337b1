// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.
#include "Handlers.h"

#include "tovarin/webgl/generated/HandlerSupport.h"

namespace tovarin::webgl::generated::handlers {

NativeValue handle_drawRangeElements(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 6, "drawRangeElements");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::uint32_t a4 = to_u32(f.argument(4));
    const std::int64_t a5 = to_i64(f.argument(5));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.drawRangeElements(a0, a1, a2, a3, a4, a5);
    return {};
}

NativeValue handle_drawingBufferStorage(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "drawingBufferStorage");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.drawingBufferStorage(a0, a1, a2);
    return {};
}

NativeValue handle_enable(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "enable");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.enable(a0);
    return {};
}

NativeValue handle_enableVertexAttribArray(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "enableVertexAttribArray");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.enableVertexAttribArray(a0);
    return {};
}

NativeValue handle_endQuery(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "endQuery");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.endQuery(a0);
    return {};
}

NativeValue handle_endTransformFeedback(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.endTransformFeedback();
    return {};
}

NativeValue handle_fenceSync(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "fenceSync");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLSync", d.fenceSync(a0, a1).id);
}

NativeValue handle_finish(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.finish();
    return {};
}

NativeValue handle_flush(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.flush();
    return {};
}

NativeValue handle_framebufferRenderbuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "framebufferRenderbuffer");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const auto a3 = static_cast<std::uint32_t>(s.handle(c, f.argument(3), InterfaceId::WebGLRenderbuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.framebufferRenderbuffer(a0, a1, a2, a3);
    return {};
}

NativeValue handle_framebufferTexture2D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "framebufferTexture2D");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const auto a3 = static_cast<std::uint32_t>(s.handle(c, f.argument(3), InterfaceId::WebGLTexture, true));
    const std::int32_t a4 = to_i32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.framebufferTexture2D(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_framebufferTextureLayer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "framebufferTextureLayer");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const auto a2 = static_cast<std::uint32_t>(s.handle(c, f.argument(2), InterfaceId::WebGLTexture, true));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.framebufferTextureLayer(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_frontFace(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "frontFace");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.frontFace(a0);
    return {};
}

NativeValue handle_generateMipmap(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "generateMipmap");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.generateMipmap(a0);
    return {};
}

NativeValue handle_getActiveAttrib(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getActiveAttrib");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.record(c, d.getActiveAttrib(a0, a1));
}

NativeValue handle_getActiveUniform(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getActiveUniform");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.record(c, d.getActiveUniform(a0, a1));
}

NativeValue handle_getActiveUniformBlockName(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getActiveUniformBlockName");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    auto value = d.getActiveUniformBlockName(a0, a1);
    return value ? NativeValue(std::move(*value)) : NativeValue(nullptr);
}

NativeValue handle_getActiveUniformBlockParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "getActiveUniformBlockParameter");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getActiveUniformBlockParameter(a0, a1, a2));
}

NativeValue handle_getActiveUniforms(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "getActiveUniforms");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    std::vector<std::uint32_t> a1 = s.list<std::uint32_t>(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.arrayResult(c, d.getActiveUniforms(a0, std::move(a1), a2));
}

NativeValue handle_getAttachedShaders(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "getAttachedShaders");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.objectList(c, "WebGLShader", d.getAttachedShaders(a0));
}

NativeValue handle_getAttribLocation(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getAttribLocation");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    std::string a1 = to_string(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(static_cast<double>(d.getAttribLocation(a0, std::move(a1))));
}

NativeValue handle_getBufferParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getBufferParameter");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getBufferParameter(a0, a1));
}

NativeValue handle_getBufferSubData(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "getBufferSubData");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int64_t a1 = to_i64(f.argument(1));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const BufferView a2 = s.buffer(f.argument(2), false, false);
    s.validateViewRange(c, a2, a3, a4, 0x0501);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.getBufferSubData(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_getContextAttributes(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.record(c, d.getContextAttributes());
}

NativeValue handle_getError(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(static_cast<double>(d.getError()));
}

NativeValue handle_getExtension(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "getExtension");
    std::string a0 = to_string(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    auto value = d.getExtension(std::move(a0));
    return value ? s.result(c, *value) : NativeValue(nullptr);
}

NativeValue handle_getFragDataLocation(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getFragDataLocation");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    std::string a1 = to_string(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(static_cast<double>(d.getFragDataLocation(a0, std::move(a1))));
}

NativeValue handle_getFramebufferAttachmentParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "getFramebufferAttachmentParameter");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getFramebufferAttachmentParameter(a0, a1, a2));
}

NativeValue handle_getIndexedParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getIndexedParameter");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getIndexedParameter(a0, a1));
}

NativeValue handle_getInternalformatParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "getInternalformatParameter");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getInternalformatParameter(a0, a1, a2));
}

NativeValue handle_getParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "getParameter");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getParameter(a0));
}

NativeValue handle_getProgramInfoLog(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "getProgramInfoLog");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    auto value = d.getProgramInfoLog(a0);
    return value ? NativeValue(std::move(*value)) : NativeValue(nullptr);
}

NativeValue handle_getProgramParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getProgramParameter");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getProgramParameter(a0, a1));
}

NativeValue handle_getQuery(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getQuery");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLQuery", d.getQuery(a0, a1));
}

NativeValue handle_getQueryParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getQueryParameter");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLQuery, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getQueryParameter(a0, a1));
}

NativeValue handle_getRenderbufferParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getRenderbufferParameter");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getRenderbufferParameter(a0, a1));
}

NativeValue handle_getSamplerParameter(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "getSamplerParameter");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLSampler, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.result(c, d.getSamplerParameter(a0, a1));
}

NativeValue handle_getShaderInfoLog(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "getShaderInfoLog");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLShader, false));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    auto value = d.getShaderInfoLog(a0);
    return value ? NativeValue(std::move(*value)) : NativeValue(nullptr);
}

} // namespace tovarin::webgl::generated::handlers
