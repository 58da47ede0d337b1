// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.
#include "Handlers.h"

#include "tovarin/webgl/generated/HandlerSupport.h"

namespace tovarin::webgl::generated::handlers {

NativeValue handle_uniform3ui(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "uniform3ui");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::uint32_t a3 = to_u32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform3ui(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform3uiv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform3uiv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<std::uint32_t> a1List = s.prepareList<std::uint32_t>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const std::uint32_t> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform3uiv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform4f(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "uniform4f");
    const auto a0 = s.location(c, f.argument(0), true);
    const float a1 = to_f32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    const float a3 = to_f32(f.argument(3));
    const float a4 = to_f32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform4f(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniform4fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform4fv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<float> a1List = s.prepareList<float>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const float> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform4fv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform4i(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "uniform4i");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform4i(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniform4iv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform4iv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<std::int32_t> a1List = s.prepareList<std::int32_t>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const std::int32_t> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform4iv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniform4ui(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "uniform4ui");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::uint32_t a3 = to_u32(f.argument(3));
    const std::uint32_t a4 = to_u32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform4ui(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniform4uiv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "uniform4uiv");
    const auto a0 = s.location(c, f.argument(0), true);
    ListArgument<std::uint32_t> a1List = s.prepareList<std::uint32_t>(f.argument(1));
    const std::uint64_t a2 = present(f, 2) ? to_u64(f.argument(2)) : 0;
    const std::uint32_t a3 = present(f, 3) ? to_u32(f.argument(3)) : 0;
    const std::span<const std::uint32_t> a1 = s.borrowList(a1List, f.argument(1));
    s.validateListRange(c, a1.size(), a2, a3);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniform4uiv(a0, a1, a2, a3);
    return {};
}

NativeValue handle_uniformBlockBinding(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniformBlockBinding");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniformBlockBinding(a0, a1, a2);
    return {};
}

NativeValue handle_uniformMatrix2fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniformMatrix2fv");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint8_t a1 = to_bool8(f.argument(1));
    ListArgument<float> a2List = s.prepareList<float>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const std::span<const float> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, a4);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniformMatrix2fv(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniformMatrix2x3fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniformMatrix2x3fv");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint8_t a1 = to_bool8(f.argument(1));
    ListArgument<float> a2List = s.prepareList<float>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const std::span<const float> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, a4);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniformMatrix2x3fv(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniformMatrix2x4fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniformMatrix2x4fv");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint8_t a1 = to_bool8(f.argument(1));
    ListArgument<float> a2List = s.prepareList<float>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const std::span<const float> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, a4);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniformMatrix2x4fv(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniformMatrix3fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniformMatrix3fv");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint8_t a1 = to_bool8(f.argument(1));
    ListArgument<float> a2List = s.prepareList<float>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const std::span<const float> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, a4);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniformMatrix3fv(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniformMatrix3x2fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniformMatrix3x2fv");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint8_t a1 = to_bool8(f.argument(1));
    ListArgument<float> a2List = s.prepareList<float>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const std::span<const float> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, a4);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniformMatrix3x2fv(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniformMatrix3x4fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniformMatrix3x4fv");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint8_t a1 = to_bool8(f.argument(1));
    ListArgument<float> a2List = s.prepareList<float>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const std::span<const float> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, a4);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniformMatrix3x4fv(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniformMatrix4fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniformMatrix4fv");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint8_t a1 = to_bool8(f.argument(1));
    ListArgument<float> a2List = s.prepareList<float>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const std::span<const float> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, a4);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniformMatrix4fv(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniformMatrix4x2fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniformMatrix4x2fv");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint8_t a1 = to_bool8(f.argument(1));
    ListArgument<float> a2List = s.prepareList<float>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const std::span<const float> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, a4);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniformMatrix4x2fv(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_uniformMatrix4x3fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "uniformMatrix4x3fv");
    const auto a0 = s.location(c, f.argument(0), true);
    const std::uint8_t a1 = to_bool8(f.argument(1));
    ListArgument<float> a2List = s.prepareList<float>(f.argument(2));
    const std::uint64_t a3 = present(f, 3) ? to_u64(f.argument(3)) : 0;
    const std::uint32_t a4 = present(f, 4) ? to_u32(f.argument(4)) : 0;
    const std::span<const float> a2 = s.borrowList(a2List, f.argument(2));
    s.validateListRange(c, a2.size(), a3, a4);
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.uniformMatrix4x3fv(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_useProgram(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "useProgram");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, true));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.useProgram(a0);
    return {};
}

NativeValue handle_validateProgram(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 1, "validateProgram");
    const auto a0 = static_cast<std::uint32_t>(s.handle(c, f.argument(0), InterfaceId::WebGLProgram, false));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.validateProgram(a0);
    return {};
}

NativeValue handle_vertexAttrib1f(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "vertexAttrib1f");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const float a1 = to_f32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttrib1f(a0, a1);
    return {};
}

NativeValue handle_vertexAttrib1fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "vertexAttrib1fv");
    const std::uint32_t a0 = to_u32(f.argument(0));
    ListArgument<float> a1List = s.prepareList<float>(f.argument(1));
    const std::span<const float> a1 = s.borrowList(a1List, f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttrib1fv(a0, a1);
    return {};
}

NativeValue handle_vertexAttrib2f(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "vertexAttrib2f");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const float a1 = to_f32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttrib2f(a0, a1, a2);
    return {};
}

NativeValue handle_vertexAttrib2fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "vertexAttrib2fv");
    const std::uint32_t a0 = to_u32(f.argument(0));
    ListArgument<float> a1List = s.prepareList<float>(f.argument(1));
    const std::span<const float> a1 = s.borrowList(a1List, f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttrib2fv(a0, a1);
    return {};
}

NativeValue handle_vertexAttrib3f(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "vertexAttrib3f");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const float a1 = to_f32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    const float a3 = to_f32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttrib3f(a0, a1, a2, a3);
    return {};
}

NativeValue handle_vertexAttrib3fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "vertexAttrib3fv");
    const std::uint32_t a0 = to_u32(f.argument(0));
    ListArgument<float> a1List = s.prepareList<float>(f.argument(1));
    const std::span<const float> a1 = s.borrowList(a1List, f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttrib3fv(a0, a1);
    return {};
}

NativeValue handle_vertexAttrib4f(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "vertexAttrib4f");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const float a1 = to_f32(f.argument(1));
    const float a2 = to_f32(f.argument(2));
    const float a3 = to_f32(f.argument(3));
    const float a4 = to_f32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttrib4f(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_vertexAttrib4fv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "vertexAttrib4fv");
    const std::uint32_t a0 = to_u32(f.argument(0));
    ListArgument<float> a1List = s.prepareList<float>(f.argument(1));
    const std::span<const float> a1 = s.borrowList(a1List, f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttrib4fv(a0, a1);
    return {};
}

NativeValue handle_vertexAttribDivisor(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "vertexAttribDivisor");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttribDivisor(a0, a1);
    return {};
}

NativeValue handle_vertexAttribI4i(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "vertexAttribI4i");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttribI4i(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_vertexAttribI4iv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "vertexAttribI4iv");
    const std::uint32_t a0 = to_u32(f.argument(0));
    ListArgument<std::int32_t> a1List = s.prepareList<std::int32_t>(f.argument(1));
    const std::span<const std::int32_t> a1 = s.borrowList(a1List, f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttribI4iv(a0, a1);
    return {};
}

NativeValue handle_vertexAttribI4ui(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "vertexAttribI4ui");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::uint32_t a3 = to_u32(f.argument(3));
    const std::uint32_t a4 = to_u32(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttribI4ui(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_vertexAttribI4uiv(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 2, "vertexAttribI4uiv");
    const std::uint32_t a0 = to_u32(f.argument(0));
    ListArgument<std::uint32_t> a1List = s.prepareList<std::uint32_t>(f.argument(1));
    const std::span<const std::uint32_t> a1 = s.borrowList(a1List, f.argument(1));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttribI4uiv(a0, a1);
    return {};
}

NativeValue handle_vertexAttribIPointer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 5, "vertexAttribIPointer");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    const std::int64_t a4 = to_i64(f.argument(4));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttribIPointer(a0, a1, a2, a3, a4);
    return {};
}

NativeValue handle_vertexAttribPointer(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 6, "vertexAttribPointer");
    const std::uint32_t a0 = to_u32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::uint32_t a2 = to_u32(f.argument(2));
    const std::uint8_t a3 = to_bool8(f.argument(3));
    const std::int32_t a4 = to_i32(f.argument(4));
    const std::int64_t a5 = to_i64(f.argument(5));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.vertexAttribPointer(a0, a1, a2, a3, a4, a5);
    return {};
}

NativeValue handle_viewport(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 4, "viewport");
    const std::int32_t a0 = to_i32(f.argument(0));
    const std::int32_t a1 = to_i32(f.argument(1));
    const std::int32_t a2 = to_i32(f.argument(2));
    const std::int32_t a3 = to_i32(f.argument(3));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.viewport(a0, a1, a2, a3);
    return {};
}

NativeValue handle_waitSync(BindingState& s, const CallFrame& f, std::uint32_t c) {
    requireArguments(f, 3, "waitSync");
    const GLsync a0{s.handle(c, f.argument(0), InterfaceId::WebGLSync, false)};
    const std::uint32_t a1 = to_u32(f.argument(1));
    const std::int64_t a2 = to_i64(f.argument(2));
    s.checkRealm();
    GlesDispatch& d = s.dispatch(c);
    d.waitSync(a0, a1, a2);
    return {};
}

} // namespace tovarin::webgl::generated::handlers
