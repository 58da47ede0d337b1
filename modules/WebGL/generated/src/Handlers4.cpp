// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.
#include "Handlers.h"

#include "tovarin/webgl/generated/HandlerSupport.h"

namespace tovarin::webgl::generated::handlers {

NativeValue handle_renderbufferStorageMultisample(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "renderbufferStorageMultisample");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.renderbufferStorageMultisample(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_resumeTransformFeedback(BindingState& s, const CallFrame& f, std::uint32_t c) {
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.resumeTransformFeedback();
    return {};
}

NativeValue handle_sampleCoverage(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "sampleCoverage");
    const float a0 = to_f32(f.argument(0));
    const std::uint8_t a1 = to_bool8(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.sampleCoverage(a0, a1);
    return {};
}

NativeValue handle_samplerParameterf(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "samplerParameterf");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLSampler, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.samplerParameterf(a0, a1, a2);
    return {};
}

NativeValue handle_samplerParameteri(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "samplerParameteri");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLSampler, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.samplerParameteri(a0, a1, a2);
    return {};
}

NativeValue handle_scissor(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "scissor");
    const std::int32_t a0 = to_i32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.scissor(a0, a1, a2, a3);
    return {};
}

NativeValue handle_shaderSource(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "shaderSource");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLShader, false));
    std::string a1 = to_string(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.shaderSource(a0, std::move(a1));
    return {};
}

NativeValue handle_stencilFunc(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "stencilFunc");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.stencilFunc(a0, a1, a2);
    return {};
}

NativeValue handle_stencilFuncSeparate(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "stencilFuncSeparate");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::uint32_t a3 = to_u32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.stencilFuncSeparate(a0, a1, a2, a3);
    return {};
}

NativeValue handle_stencilMask(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "stencilMask");
    const std::uint32_t a0 = to_u32(f.argument(0));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.stencilMask(a0);
    return {};
}

NativeValue handle_stencilMaskSeparate(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "stencilMaskSeparate");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.stencilMaskSeparate(a0, a1);
    return {};
}

NativeValue handle_stencilOp(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "stencilOp");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.stencilOp(a0, a1, a2);
    return {};
}

NativeValue handle_stencilOpSeparate(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "stencilOpSeparate");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::uint32_t a3 = to_u32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.stencilOpSeparate(a0, a1, a2, a3);
    return {};
}

static NativeValue texImage2D_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint32_t a6 = to_u32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    const BufferView a8 = s.buffer(f.argument(8), true, false);
    s.validatePixelType(c, f.argument(8), a8, a7);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texImage2D_0(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    return {};
}

static NativeValue texImage2D_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::uint32_t a3 = to_u32(f.argument(3));
    const std::uint32_t a4 = to_u32(f.argument(4));
    TexImageSource a5 = s.imageSource(f.argument(5));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texImage2D_1(a0, a1, a2, a3, a4, std::move(a5));
    return {};
}

static NativeValue texImage2D_2(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint32_t a6 = to_u32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    const std::int64_t a8 = to_i64(f.argument(8));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texImage2D_2(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    return {};
}

static NativeValue texImage2D_3(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint32_t a6 = to_u32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    TexImageSource a8 = s.imageSource(f.argument(8));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texImage2D_3(a0, a1, a2, a3, a4, a5, a6, a7, std::move(a8));
    return {};
}

static NativeValue texImage2D_4(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint32_t a6 = to_u32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    const std::uint64_t a9 = to_u64(f.argument(9));
    const BufferView a8 = s.buffer(f.argument(8), false, false);
    s.validatePixelType(c, f.argument(8), a8, a7);
    s.validateViewRange(c, a8, a9, 0, 0x0502);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texImage2D_4(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    return {};
}

NativeValue handle_texImage2D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 6) {
        return texImage2D_1(s, f, c);
    }
    if (n == 9) {
        const ValueView v = f.argument(8);
        if (s.isBuffer(v, true, false)) return texImage2D_0(s, f, c);
        if (s.isImageSource(v)) return texImage2D_3(s, f, c);
        return texImage2D_2(s, f, c);
    }
    if (n >= 10) {
        return texImage2D_4(s, f, c);
    }
    noMatchingOverload("texImage2D");
}

static NativeValue texImage3D_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    const std::uint32_t a8 = to_u32(f.argument(8));
    const std::int64_t a9 = to_i64(f.argument(9));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texImage3D_0(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    return {};
}

static NativeValue texImage3D_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    const std::uint32_t a8 = to_u32(f.argument(8));
    TexImageSource a9 = s.imageSource(f.argument(9));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texImage3D_1(a0, a1, a2, a3, a4, a5, a6, a7, a8, std::move(a9));
    return {};
}

static NativeValue texImage3D_2(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    const std::uint32_t a8 = to_u32(f.argument(8));
    const BufferView a9 = s.buffer(f.argument(9), true, false);
    s.validatePixelType(c, f.argument(9), a9, a8);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texImage3D_2(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    return {};
}

static NativeValue texImage3D_3(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    const std::uint32_t a8 = to_u32(f.argument(8));
    const std::uint64_t a10 = to_u64(f.argument(10));
    const BufferView a9 = s.buffer(f.argument(9), false, false);
    s.validatePixelType(c, f.argument(9), a9, a8);
    s.validateViewRange(c, a9, a10, 0, 0x0502);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texImage3D_3(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
    return {};
}

NativeValue handle_texImage3D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 10) {
        const ValueView v = f.argument(9);
        if (s.isBuffer(v, true, false)) return texImage3D_2(s, f, c);
        if (s.isImageSource(v)) return texImage3D_1(s, f, c);
        return texImage3D_0(s, f, c);
    }
    if (n >= 11) {
        return texImage3D_3(s, f, c);
    }
    noMatchingOverload("texImage3D");
}

NativeValue handle_texParameterf(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "texParameterf");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texParameterf(a0, a1, a2);
    return {};
}

NativeValue handle_texParameteri(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "texParameteri");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texParameteri(a0, a1, a2);
    return {};
}

NativeValue handle_texStorage2D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "texStorage2D");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texStorage2D(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_texStorage3D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 6, "texStorage3D");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texStorage3D(a0, a1, a2, a3, a4, a5);
    return {};
}

static NativeValue texSubImage2D_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint32_t a6 = to_u32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    const BufferView a8 = s.buffer(f.argument(8), true, false);
    s.validatePixelType(c, f.argument(8), a8, a7);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texSubImage2D_0(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    return {};
}

static NativeValue texSubImage2D_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::uint32_t a4 = to_u32(f.argument(4));
    const std::uint32_t a5 = to_u32(f.argument(5));
    TexImageSource a6 = s.imageSource(f.argument(6));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texSubImage2D_1(a0, a1, a2, a3, a4, a5, std::move(a6));
    return {};
}

static NativeValue texSubImage2D_2(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint32_t a6 = to_u32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    const std::int64_t a8 = to_i64(f.argument(8));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texSubImage2D_2(a0, a1, a2, a3, a4, a5, a6, a7, a8);
    return {};
}

static NativeValue texSubImage2D_3(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint32_t a6 = to_u32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    TexImageSource a8 = s.imageSource(f.argument(8));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texSubImage2D_3(a0, a1, a2, a3, a4, a5, a6, a7, std::move(a8));
    return {};
}

static NativeValue texSubImage2D_4(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::uint32_t a6 = to_u32(f.argument(6));
    const std::uint32_t a7 = to_u32(f.argument(7));
    const std::uint64_t a9 = to_u64(f.argument(9));
    const BufferView a8 = s.buffer(f.argument(8), false, false);
    s.validatePixelType(c, f.argument(8), a8, a7);
    s.validateViewRange(c, a8, a9, 0, 0x0502);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texSubImage2D_4(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    return {};
}

NativeValue handle_texSubImage2D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 7) {
        return texSubImage2D_1(s, f, c);
    }
    if (n == 9) {
        const ValueView v = f.argument(8);
        if (s.isBuffer(v, true, false)) return texSubImage2D_0(s, f, c);
        if (s.isImageSource(v)) return texSubImage2D_3(s, f, c);
        return texSubImage2D_2(s, f, c);
    }
    if (n >= 10) {
        return texSubImage2D_4(s, f, c);
    }
    noMatchingOverload("texSubImage2D");
}

static NativeValue texSubImage3D_0(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    const std::uint32_t a8 = to_u32(f.argument(8));
    const std::uint32_t a9 = to_u32(f.argument(9));
    const std::int64_t a10 = to_i64(f.argument(10));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texSubImage3D_0(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10);
    return {};
}

static NativeValue texSubImage3D_1(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    const std::uint32_t a8 = to_u32(f.argument(8));
    const std::uint32_t a9 = to_u32(f.argument(9));
    TexImageSource a10 = s.imageSource(f.argument(10));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texSubImage3D_1(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, std::move(a10));
    return {};
}

static NativeValue texSubImage3D_2(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int32_t a5 = to_i32(f.argument(5));
    const std::int32_t a6 = to_i32(f.argument(6));
    const std::int32_t a7 = to_i32(f.argument(7));
    const std::uint32_t a8 = to_u32(f.argument(8));
    const std::uint32_t a9 = to_u32(f.argument(9));
    const std::uint64_t a11 = present(f, 11) ? to_u64(f.argument(11)) : 0;
    const BufferView a10 = s.buffer(f.argument(10), true, false);
    s.validatePixelType(c, f.argument(10), a10, a9);
    s.validateViewRange(c, a10, a11, 0, 0x0502);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.texSubImage3D_2(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
    return {};
}

NativeValue handle_texSubImage3D(BindingState& s, const CallFrame& f, std::uint32_t c) {
    const std::size_t n = f.size();
    if (n == 11) {
        const ValueView v = f.argument(10);
        if (s.isBuffer(v, true, false)) return texSubImage3D_2(s, f, c);
        if (s.isImageSource(v)) return texSubImage3D_1(s, f, c);
        return texSubImage3D_0(s, f, c);
    }
    if (n >= 12) {
        return texSubImage3D_2(s, f, c);
    }
    noMatchingOverload("texSubImage3D");
}

NativeValue handle_transformFeedbackVaryings(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "transformFeedbackVaryings");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    std::vector<std::string> a1 = s.list<std::string>(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.transformFeedbackVaryings(a0, std::move(a1), a2);
    return {};
}

NativeValue handle_uniform1f(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform1f");
    const auto a0 = s.location(c, f.argument(0), true);
    const float a1 = to_f32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform1f(a0, a1);
    return {};
}

NativeValue handle_uniform1fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform1fv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<float> a1List = s.prepareList<float>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const float> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform1fv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform1i(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform1i");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::int32_t a1 = to_i32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform1i(a0, a1);
    return {};
}

NativeValue handle_uniform1iv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform1iv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<std::int32_t> a1List = s.prepareList<std::int32_t>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const std::int32_t> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform1iv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform1ui(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform1ui");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform1ui(a0, a1);
    return {};
}

NativeValue handle_uniform1uiv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform1uiv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<std::uint32_t> a1List = s.prepareList<std::uint32_t>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const std::uint32_t> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform1uiv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform2f(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniform2f");
    const auto a0 = s.location(c, f.argument(0), true);
    const float a1 = to_f32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform2f(a0, a1, a2);
    return {};
}

NativeValue handle_uniform2fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform2fv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<float> a1List = s.prepareList<float>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const float> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform2fv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform2i(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniform2i");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform2i(a0, a1, a2);
    return {};
}

NativeValue handle_uniform2iv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform2iv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<std::int32_t> a1List = s.prepareList<std::int32_t>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const std::int32_t> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform2iv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform2ui(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniform2ui");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform2ui(a0, a1, a2);
    return {};
}

NativeValue handle_uniform2uiv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform2uiv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<std::uint32_t> a1List = s.prepareList<std::uint32_t>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const std::uint32_t> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform2uiv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform3f(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "uniform3f");
    const auto a0 = s.location(c, f.argument(0), true);
    const float a1 = to_f32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    const float a3 = to_f32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform3f(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform3fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform3fv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<float> a1List = s.prepareList<float>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const float> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform3fv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform3i(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "uniform3i");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform3i(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform3iv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform3iv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<std::int32_t> a1List = s.prepareList<std::int32_t>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const std::int32_t> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform3iv(a0, a1, a2, a3);
    return {};
}

} // namespace tovarin::webgl::generated::handlers
