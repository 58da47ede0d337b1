// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.
#include "Handlers.h"

#include "tovarin/webgl/generated/HandlerSupport.h"

namespace tovarin::webgl::generated::handlers {

NativeValue handle_copyBufferSubData(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "copyBufferSubData");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::int64_t a2 = to_i64(f.argument(2));
    const std::int64_t a3 = to_i64(f.argument(3));
    const std::int64_t a4 = to_i64(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.copyBufferSubData(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_copyTexImage2D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 8, "copyTexImage2D");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.copyTexImage2D(a0, a1, a2, a3, a4, a5, a6, a7);
    return {};
}

NativeValue handle_copyTexSubImage2D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 8, "copyTexSubImage2D");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.copyTexSubImage2D(a0, a1, a2, a3, a4, a5, a6, a7);
    return {};
}

NativeValue handle_copyTexSubImage3D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 9, "copyTexSubImage3D");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    const std::int32_t a8 = to_i32(f.argument(8));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.copyTexSubImage3D(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    return {};
}

NativeValue handle_createBuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLBuffer", d.createBuffer());
}

NativeValue handle_createFramebuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLFramebuffer", d.createFramebuffer());
}

NativeValue handle_createProgram(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLProgram", d.createProgram());
}

NativeValue handle_createQuery(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLQuery", d.createQuery());
}

NativeValue handle_createRenderbuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLRenderbuffer", d.createRenderbuffer());
}

NativeValue handle_createSampler(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLSampler", d.createSampler());
}

NativeValue handle_createShader(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "createShader");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLShader", d.createShader(a0));
}

NativeValue handle_createTexture(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLTexture", d.createTexture());
}

NativeValue handle_createTransformFeedback(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLTransformFeedback", d.createTransformFeedback());
}

NativeValue handle_createVertexArray(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return s.wrap(c, "WebGLVertexArrayObject", d.createVertexArray());
}

NativeValue handle_cullFace(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "cullFace");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.cullFace(a0);
    return {};
}

NativeValue handle_deleteBuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteBuffer");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLBuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteBuffer(a0);
    return {};
}

NativeValue handle_deleteFramebuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteFramebuffer");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLFramebuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteFramebuffer(a0);
    return {};
}

NativeValue handle_deleteProgram(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteProgram");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteProgram(a0);
    return {};
}

NativeValue handle_deleteQuery(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteQuery");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLQuery, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteQuery(a0);
    return {};
}

NativeValue handle_deleteRenderbuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteRenderbuffer");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLRenderbuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteRenderbuffer(a0);
    return {};
}

NativeValue handle_deleteSampler(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteSampler");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLSampler, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteSampler(a0);
    return {};
}

NativeValue handle_deleteShader(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteShader");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLShader, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteShader(a0);
    return {};
}

NativeValue handle_deleteSync(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteSync");
    const GLsync a0{s.handle(c, f.argument(0), InterfaceId::WebGLSync, true)};
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteSync(a0);
    return {};
}

NativeValue handle_deleteTexture(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteTexture");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLTexture, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteTexture(a0);
    return {};
}

NativeValue handle_deleteTransformFeedback(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteTransformFeedback");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLTransformFeedback, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteTransformFeedback(a0);
    return {};
}

NativeValue handle_deleteVertexArray(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "deleteVertexArray");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLVertexArrayObject, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.deleteVertexArray(a0);
    return {};
}

NativeValue handle_depthFunc(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "depthFunc");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.depthFunc(a0);
    return {};
}

NativeValue handle_depthMask(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "depthMask");
    const std::uint8_t a0 = to_bool8(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.depthMask(a0);
    return {};
}

NativeValue handle_depthRange(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "depthRange");
    const float a0 = to_f32(f.argument(0));
    const float a1 = to_f32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.depthRange(a0, a1);
    return {};
}

NativeValue handle_detachShader(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "detachShader");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const auto a1 = static_cast<std::uint32_t>(s.handle(c, f.argument(1), InterfaceId::WebGLShader, false));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.detachShader(a0, a1);
    return {};
}

NativeValue handle_disable(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "disable");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.disable(a0);
    return {};
}

NativeValue handle_disableVertexAttribArray(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "disableVertexAttribArray");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.disableVertexAttribArray(a0);
    return {};
}

NativeValue handle_drawArrays(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "drawArrays");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.drawArrays(a0, a1, a2);
    return {};
}

NativeValue handle_drawArraysInstanced(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "drawArraysInstanced");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.drawArraysInstanced(a0, a1, a2, a3);
    return {};
}

NativeValue handle_drawBuffers(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "drawBuffers");
    std::vector<std::uint32_t> a0 = s.list<std::uint32_t>(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.drawBuffers(std::move(a0));
    return {};
}

NativeValue handle_drawElements(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "drawElements");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int64_t a3 = to_i64(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.drawElements(a0, a1, a2, a3);
    return {};
}

NativeValue handle_drawElementsInstanced(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "drawElementsInstanced");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int64_t a3 = to_i64(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.drawElementsInstanced(a0, a1, a2, a3, a4);
    return {};
}

} // namespace tovarin::webgl::generated::handlers
