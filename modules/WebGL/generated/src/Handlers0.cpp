// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.
#include "Handlers.h"

#include "tovarin/webgl/generated/HandlerSupport.h"

namespace tovarin::webgl::generated::handlers {

NativeValue handle_activeTexture(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "activeTexture");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.activeTexture(a0);
    return {};
}

NativeValue handle_attachShader(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "attachShader");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const auto a1 = static_cast<std::uint32_t>(s.handle(c, f.argument(1), InterfaceId::WebGLShader, false));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.attachShader(a0, a1);
    return {};
}

NativeValue handle_beginQuery(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "beginQuery");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const auto a1 = static_cast<std::uint32_t>(s.handle(c, f.argument(1), InterfaceId::WebGLQuery, false));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.beginQuery(a0, a1);
    return {};
}

NativeValue handle_beginTransformFeedback(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "beginTransformFeedback");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.beginTransformFeedback(a0);
    return {};
}

NativeValue handle_bindAttribLocation(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "bindAttribLocation");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    std::string a2 = to_string(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bindAttribLocation(a0, a1, std::move(a2));
    return {};
}

NativeValue handle_bindBuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "bindBuffer");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const auto a1 = static_cast<std::uint32_t>(s.handle(c, f.argument(1), InterfaceId::WebGLBuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bindBuffer(a0, a1);
    return {};
}

NativeValue handle_bindBufferBase(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "bindBufferBase");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const auto a2 = static_cast<std::uint32_t>(s.handle(c, f.argument(2), InterfaceId::WebGLBuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bindBufferBase(a0, a1, a2);
    return {};
}

NativeValue handle_bindBufferRange(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "bindBufferRange");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const auto a2 = static_cast<std::uint32_t>(s.handle(c, f.argument(2), InterfaceId::WebGLBuffer, true));
    const std::int64_t a3 = to_i64(f.argument(3));
    const std::int64_t a4 = to_i64(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bindBufferRange(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_bindFramebuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "bindFramebuffer");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const auto a1 = static_cast<std::uint32_t>(s.handle(c, f.argument(1), InterfaceId::WebGLFramebuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bindFramebuffer(a0, a1);
    return {};
}

NativeValue handle_bindRenderbuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "bindRenderbuffer");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const auto a1 = static_cast<std::uint32_t>(s.handle(c, f.argument(1), InterfaceId::WebGLRenderbuffer, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bindRenderbuffer(a0, a1);
    return {};
}

NativeValue handle_bindSampler(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "bindSampler");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const auto a1 = static_cast<std::uint32_t>(s.handle(c, f.argument(1), InterfaceId::WebGLSampler, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bindSampler(a0, a1);
    return {};
}

NativeValue handle_bindTexture(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "bindTexture");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const auto a1 = static_cast<std::uint32_t>(s.handle(c, f.argument(1), InterfaceId::WebGLTexture, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bindTexture(a0, a1);
    return {};
}

NativeValue handle_bindTransformFeedback(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "bindTransformFeedback");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const auto a1 = static_cast<std::uint32_t>(s.handle(c, f.argument(1), InterfaceId::WebGLTransformFeedback, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bindTransformFeedback(a0, a1);
    return {};
}

NativeValue handle_bindVertexArray(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "bindVertexArray");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLVertexArrayObject, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bindVertexArray(a0);
    return {};
}

NativeValue handle_blendColor(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "blendColor");
    const float a0 = to_f32(f.argument(0));
    const float a1 = to_f32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    const float a3 = to_f32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.blendColor(a0, a1, a2, a3);
    return {};
}

NativeValue handle_blendEquation(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "blendEquation");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.blendEquation(a0);
    return {};
}

NativeValue handle_blendEquationSeparate(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "blendEquationSeparate");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.blendEquationSeparate(a0, a1);
    return {};
}

NativeValue handle_blendFunc(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "blendFunc");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.blendFunc(a0, a1);
    return {};
}

NativeValue handle_blendFuncSeparate(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "blendFuncSeparate");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::uint32_t a3 = to_u32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.blendFuncSeparate(a0, a1, a2, a3);
    return {};
}

NativeValue handle_blitFramebuffer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 10, "blitFramebuffer");
    const std::int32_t a0 = to_i32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    const std::uint32_t a8 = to_u32(f.argument(8));
    const std::uint32_t a9 = to_u32(f.argument(9));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.blitFramebuffer(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    return {};
}

static NativeValue bufferData_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int64_t a1 = to_i64(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bufferData_0(a0, a1, a2);
    return {};
}

static NativeValue bufferData_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const BufferView a1 = s.buffer(f.argument(1), true, true);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bufferData_1(a0, a1, a2);
    return {};
}

static NativeValue bufferData_2(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::uint64_t a3 = to_u64(f.argument(3));
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const BufferView a1 = s.buffer(f.argument(1), false, false);
    s.validateViewRange(c, a1, a3, a4, 0x0501);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bufferData_2(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_bufferData(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 3) {
        const ValueView v = f.argument(1);
        if (s.isBuffer(v, true, true)) return bufferData_1(s, f, c);
        return bufferData_0(s, f, c);
    }
    if (n >= 4) {
        return bufferData_2(s, f, c);
    }
    noMatchingOverload("bufferData");
}

static NativeValue bufferSubData_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int64_t a1 = to_i64(f.argument(1));
    const BufferView a2 = s.buffer(f.argument(2), false, true);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bufferSubData_0(a0, a1, a2);
    return {};
}

static NativeValue bufferSubData_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int64_t a1 = to_i64(f.argument(1));
    const std::uint64_t a3 = to_u64(f.argument(3));
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const BufferView a2 = s.buffer(f.argument(2), false, false);
    s.validateViewRange(c, a2, a3, a4, 0x0501);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.bufferSubData_1(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_bufferSubData(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 3) {
        return bufferSubData_0(s, f, c);
    }
    if (n >= 4) {
        return bufferSubData_1(s, f, c);
    }
    noMatchingOverload("bufferSubData");
}

NativeValue handle_checkFramebufferStatus(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "checkFramebufferStatus");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(static_cast<double>(d.checkFramebufferStatus(a0)));
}

NativeValue handle_clear(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "clear");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.clear(a0);
    return {};
}

NativeValue handle_clearBufferfi(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "clearBufferfi");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.clearBufferfi(a0, a1, a2, a3);
    return {};
}

NativeValue handle_clearBufferfv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "clearBufferfv");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    ListArgument<float> a2List = s.prepareList<float>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::span<const float> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, 0);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.clearBufferfv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_clearBufferiv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "clearBufferiv");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    ListArgument<std::int32_t> a2List = s.prepareList<std::int32_t>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::span<const std::int32_t> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, 0);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.clearBufferiv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_clearBufferuiv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "clearBufferuiv");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    ListArgument<std::uint32_t> a2List = s.prepareList<std::uint32_t>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::span<const std::uint32_t> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, 0);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.clearBufferuiv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_clearColor(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "clearColor");
    const float a0 = to_f32(f.argument(0));
    const float a1 = to_f32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    const float a3 = to_f32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.clearColor(a0, a1, a2, a3);
    return {};
}

NativeValue handle_clearDepth(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "clearDepth");
    const float a0 = to_f32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.clearDepth(a0);
    return {};
}

NativeValue handle_clearStencil(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "clearStencil");
    const std::int32_t a0 = to_i32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.clearStencil(a0);
    return {};
}

NativeValue handle_clientWaitSync(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "clientWaitSync");
    const GLsync a0{s.handle(c, f.argument(0), InterfaceId::WebGLSync, false)};
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint64_t a2 = to_u64(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    return NativeValue(static_cast<double>(d.clientWaitSync(a0, a1, a2)));
}

NativeValue handle_colorMask(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "colorMask");
    const std::uint8_t a0 = to_bool8(f.argument(0));
    const std::uint8_t a1 = to_bool8(f.argument(1));
    const std::uint8_t a2 = to_bool8(f.argument(2));
    const std::uint8_t a3 = to_bool8(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.colorMask(a0, a1, a2, a3);
    return {};
}

NativeValue handle_compileShader(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "compileShader");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLShader, false));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.compileShader(a0);
    return {};
}

static NativeValue compressedTexImage2D_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int64_t a7 = to_i64(f.argument(7));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.compressedTexImage2D_0(a0, a1, a2, a3, a4, a5, a6, a7);
    return {};
}

static NativeValue compressedTexImage2D_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint64_t a7 = present(f, 7) ? to_u64(f.argument(7)) : 0;
    const std::uint32_t a8 = present(f, 8) ? to_u32(f.argument(8)) : 0;
    const BufferView a6 = s.buffer(f.argument(6), false, false);
    s.validateViewRange(c, a6, a7, a8, 0x0501);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.compressedTexImage2D_1(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    return {};
}

NativeValue handle_compressedTexImage2D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 7) {
        return compressedTexImage2D_1(s, f, c);
    }
    if (n == 8) {
        const ValueView v = f.argument(6);
        if (s.isBuffer(v, false, false)) return compressedTexImage2D_1(s, f, c);
        return compressedTexImage2D_0(s, f, c);
    }
    if (n >= 9) {
        return compressedTexImage2D_1(s, f, c);
    }
    noMatchingOverload("compressedTexImage2D");
}

static NativeValue compressedTexImage3D_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    const std::int64_t a8 = to_i64(f.argument(8));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.compressedTexImage3D_0(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    return {};
}

static NativeValue compressedTexImage3D_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::uint64_t a8 = present(f, 8) ? to_u64(f.argument(8)) : 0;
    const std::uint32_t a9 = present(f, 9) ? to_u32(f.argument(9)) : 0;
    const BufferView a7 = s.buffer(f.argument(7), false, false);
    s.validateViewRange(c, a7, a8, a9, 0x0501);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.compressedTexImage3D_1(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    return {};
}

NativeValue handle_compressedTexImage3D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 8) {
        return compressedTexImage3D_1(s, f, c);
    }
    if (n == 9) {
        const ValueView v = f.argument(7);
        if (s.isBuffer(v, false, false)) return compressedTexImage3D_1(s, f, c);
        return compressedTexImage3D_0(s, f, c);
    }
    if (n >= 10) {
        return compressedTexImage3D_1(s, f, c);
    }
    noMatchingOverload("compressedTexImage3D");
}

static NativeValue compressedTexSubImage2D_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint32_t a6 = to_u32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    const std::int64_t a8 = to_i64(f.argument(8));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.compressedTexSubImage2D_0(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    return {};
}

static NativeValue compressedTexSubImage2D_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint32_t a6 = to_u32(f.argument(6));
    const std::uint64_t a8 = present(f, 8) ? to_u64(f.argument(8)) : 0;
    const std::uint32_t a9 = present(f, 9) ? to_u32(f.argument(9)) : 0;
    const BufferView a7 = s.buffer(f.argument(7), false, false);
    s.validateViewRange(c, a7, a8, a9, 0x0501);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.compressedTexSubImage2D_1(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    return {};
}

NativeValue handle_compressedTexSubImage2D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 8) {
        return compressedTexSubImage2D_1(s, f, c);
    }
    if (n == 9) {
        const ValueView v = f.argument(7);
        if (s.isBuffer(v, false, false)) return compressedTexSubImage2D_1(s, f, c);
        return compressedTexSubImage2D_0(s, f, c);
    }
    if (n >= 10) {
        return compressedTexSubImage2D_1(s, f, c);
    }
    noMatchingOverload("compressedTexSubImage2D");
}

static NativeValue compressedTexSubImage3D_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    const std::uint32_t a8 = to_u32(f.argument(8));
    const std::int32_t a9 = to_i32(f.argument(9));
    const std::int64_t a10 = to_i64(f.argument(10));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.compressedTexSubImage3D_0(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
    return {};
}

static NativeValue compressedTexSubImage3D_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    const std::uint32_t a8 = to_u32(f.argument(8));
    const std::uint64_t a10 = present(f, 10) ? to_u64(f.argument(10)) : 0;
    const std::uint32_t a11 = present(f, 11) ? to_u32(f.argument(11)) : 0;
    const BufferView a9 = s.buffer(f.argument(9), false, false);
    s.validateViewRange(c, a9, a10, a11, 0x0501);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.compressedTexSubImage3D_1(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
    return {};
}

NativeValue handle_compressedTexSubImage3D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 10) {
        return compressedTexSubImage3D_1(s, f, c);
    }
    if (n == 11) {
        const ValueView v = f.argument(9);
        if (s.isBuffer(v, false, false)) return compressedTexSubImage3D_1(s, f, c);
        return compressedTexSubImage3D_0(s, f, c);
    }
    if (n >= 12) {
        return compressedTexSubImage3D_1(s, f, c);
    }
    noMatchingOverload("compressedTexSubImage3D");
}

} // namespace tovarin::webgl::generated::handlers
