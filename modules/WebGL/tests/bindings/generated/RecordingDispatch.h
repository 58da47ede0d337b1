// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.
#pragma once

#include "../RecordingDispatchBase.h"

namespace tovarin::webgl::generated::test {

class RecordingDispatch final : public RecordingDispatchBase {
public:
    void activeTexture(std::uint32_t p0) override {
        record("activeTexture", [&](std::ostream& o) { o << show(p0); });
    }
    void attachShader(std::uint32_t p0, std::uint32_t p1) override {
        record("attachShader", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void beginQuery(std::uint32_t p0, std::uint32_t p1) override {
        record("beginQuery", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void beginTransformFeedback(std::uint32_t p0) override {
        record("beginTransformFeedback", [&](std::ostream& o) { o << show(p0); });
    }
    void bindAttribLocation(std::uint32_t p0, std::uint32_t p1, std::string p2) override {
        record("bindAttribLocation", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void bindBuffer(std::uint32_t p0, std::uint32_t p1) override {
        record("bindBuffer", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void bindBufferBase(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2) override {
        record("bindBufferBase", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void bindBufferRange(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::int64_t p3, std::int64_t p4) override {
        record("bindBufferRange", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void bindFramebuffer(std::uint32_t p0, std::uint32_t p1) override {
        record("bindFramebuffer", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void bindRenderbuffer(std::uint32_t p0, std::uint32_t p1) override {
        record("bindRenderbuffer", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void bindSampler(std::uint32_t p0, std::uint32_t p1) override {
        record("bindSampler", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void bindTexture(std::uint32_t p0, std::uint32_t p1) override {
        record("bindTexture", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void bindTransformFeedback(std::uint32_t p0, std::uint32_t p1) override {
        record("bindTransformFeedback", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void bindVertexArray(std::uint32_t p0) override {
        record("bindVertexArray", [&](std::ostream& o) { o << show(p0); });
    }
    void blendColor(float p0, float p1, float p2, float p3) override {
        record("blendColor", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void blendEquation(std::uint32_t p0) override {
        record("blendEquation", [&](std::ostream& o) { o << show(p0); });
    }
    void blendEquationSeparate(std::uint32_t p0, std::uint32_t p1) override {
        record("blendEquationSeparate", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void blendFunc(std::uint32_t p0, std::uint32_t p1) override {
        record("blendFunc", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void blendFuncSeparate(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) override {
        record("blendFuncSeparate", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void blitFramebuffer(std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int32_t p7, std::uint32_t p8, std::uint32_t p9) override {
        record("blitFramebuffer", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9); });
    }
    void bufferData_0(std::uint32_t p0, std::int64_t p1, std::uint32_t p2) override {
        record("bufferData_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void bufferData_1(std::uint32_t p0, BufferView p1, std::uint32_t p2) override {
        record("bufferData_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void bufferData_2(std::uint32_t p0, BufferView p1, std::uint32_t p2, std::uint64_t p3, std::uint32_t p4) override {
        record("bufferData_2", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void bufferSubData_0(std::uint32_t p0, std::int64_t p1, BufferView p2) override {
        record("bufferSubData_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void bufferSubData_1(std::uint32_t p0, std::int64_t p1, BufferView p2, std::uint64_t p3, std::uint32_t p4) override {
        record("bufferSubData_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    std::uint32_t checkFramebufferStatus(std::uint32_t p0) override {
        record("checkFramebufferStatus", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint32_t>(number("checkFramebufferStatus"));
    }
    void clear(std::uint32_t p0) override {
        record("clear", [&](std::ostream& o) { o << show(p0); });
    }
    void clearBufferfi(std::uint32_t p0, std::int32_t p1, float p2, std::int32_t p3) override {
        record("clearBufferfi", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void clearBufferfv(std::uint32_t p0, std::int32_t p1, std::span<const float> p2, std::uint64_t p3) override {
        record("clearBufferfv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void clearBufferiv(std::uint32_t p0, std::int32_t p1, std::span<const std::int32_t> p2, std::uint64_t p3) override {
        record("clearBufferiv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void clearBufferuiv(std::uint32_t p0, std::int32_t p1, std::span<const std::uint32_t> p2, std::uint64_t p3) override {
        record("clearBufferuiv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void clearColor(float p0, float p1, float p2, float p3) override {
        record("clearColor", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void clearDepth(float p0) override {
        record("clearDepth", [&](std::ostream& o) { o << show(p0); });
    }
    void clearStencil(std::int32_t p0) override {
        record("clearStencil", [&](std::ostream& o) { o << show(p0); });
    }
    std::uint32_t clientWaitSync(GLsync p0, std::uint32_t p1, std::uint64_t p2) override {
        record("clientWaitSync", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
        return static_cast<std::uint32_t>(number("clientWaitSync"));
    }
    void colorMask(std::uint8_t p0, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3) override {
        record("colorMask", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void compileShader(std::uint32_t p0) override {
        record("compileShader", [&](std::ostream& o) { o << show(p0); });
    }
    void compressedTexImage2D_0(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int64_t p7) override {
        record("compressedTexImage2D_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7); });
    }
    void compressedTexImage2D_1(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, BufferView p6, std::uint64_t p7, std::uint32_t p8) override {
        record("compressedTexImage2D_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    void compressedTexImage3D_0(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int32_t p7, std::int64_t p8) override {
        record("compressedTexImage3D_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    void compressedTexImage3D_1(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, BufferView p7, std::uint64_t p8, std::uint32_t p9) override {
        record("compressedTexImage3D_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9); });
    }
    void compressedTexSubImage2D_0(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::uint32_t p6, std::int32_t p7, std::int64_t p8) override {
        record("compressedTexSubImage2D_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    void compressedTexSubImage2D_1(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::uint32_t p6, BufferView p7, std::uint64_t p8, std::uint32_t p9) override {
        record("compressedTexSubImage2D_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9); });
    }
    void compressedTexSubImage3D_0(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int32_t p7, std::uint32_t p8, std::int32_t p9, std::int64_t p10) override {
        record("compressedTexSubImage3D_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9) << ", " << show(p10); });
    }
    void compressedTexSubImage3D_1(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int32_t p7, std::uint32_t p8, BufferView p9, std::uint64_t p10, std::uint32_t p11) override {
        record("compressedTexSubImage3D_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9) << ", " << show(p10) << ", " << show(p11); });
    }
    void copyBufferSubData(std::uint32_t p0, std::uint32_t p1, std::int64_t p2, std::int64_t p3, std::int64_t p4) override {
        record("copyBufferSubData", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void copyTexImage2D(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int32_t p7) override {
        record("copyTexImage2D", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7); });
    }
    void copyTexSubImage2D(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int32_t p7) override {
        record("copyTexSubImage2D", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7); });
    }
    void copyTexSubImage3D(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int32_t p7, std::int32_t p8) override {
        record("copyTexSubImage3D", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    std::uint32_t createBuffer() override {
        record("createBuffer", [&](std::ostream& o) { o << ""; });
        return static_cast<std::uint32_t>(number("createBuffer"));
    }
    std::uint32_t createFramebuffer() override {
        record("createFramebuffer", [&](std::ostream& o) { o << ""; });
        return static_cast<std::uint32_t>(number("createFramebuffer"));
    }
    std::uint32_t createProgram() override {
        record("createProgram", [&](std::ostream& o) { o << ""; });
        return static_cast<std::uint32_t>(number("createProgram"));
    }
    std::uint32_t createQuery() override {
        record("createQuery", [&](std::ostream& o) { o << ""; });
        return static_cast<std::uint32_t>(number("createQuery"));
    }
    std::uint32_t createRenderbuffer() override {
        record("createRenderbuffer", [&](std::ostream& o) { o << ""; });
        return static_cast<std::uint32_t>(number("createRenderbuffer"));
    }
    std::uint32_t createSampler() override {
        record("createSampler", [&](std::ostream& o) { o << ""; });
        return static_cast<std::uint32_t>(number("createSampler"));
    }
    std::uint32_t createShader(std::uint32_t p0) override {
        record("createShader", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint32_t>(number("createShader"));
    }
    std::uint32_t createTexture() override {
        record("createTexture", [&](std::ostream& o) { o << ""; });
        return static_cast<std::uint32_t>(number("createTexture"));
    }
    std::uint32_t createTransformFeedback() override {
        record("createTransformFeedback", [&](std::ostream& o) { o << ""; });
        return static_cast<std::uint32_t>(number("createTransformFeedback"));
    }
    std::uint32_t createVertexArray() override {
        record("createVertexArray", [&](std::ostream& o) { o << ""; });
        return static_cast<std::uint32_t>(number("createVertexArray"));
    }
    void cullFace(std::uint32_t p0) override {
        record("cullFace", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteBuffer(std::uint32_t p0) override {
        record("deleteBuffer", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteFramebuffer(std::uint32_t p0) override {
        record("deleteFramebuffer", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteProgram(std::uint32_t p0) override {
        record("deleteProgram", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteQuery(std::uint32_t p0) override {
        record("deleteQuery", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteRenderbuffer(std::uint32_t p0) override {
        record("deleteRenderbuffer", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteSampler(std::uint32_t p0) override {
        record("deleteSampler", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteShader(std::uint32_t p0) override {
        record("deleteShader", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteSync(GLsync p0) override {
        record("deleteSync", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteTexture(std::uint32_t p0) override {
        record("deleteTexture", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteTransformFeedback(std::uint32_t p0) override {
        record("deleteTransformFeedback", [&](std::ostream& o) { o << show(p0); });
    }
    void deleteVertexArray(std::uint32_t p0) override {
        record("deleteVertexArray", [&](std::ostream& o) { o << show(p0); });
    }
    void depthFunc(std::uint32_t p0) override {
        record("depthFunc", [&](std::ostream& o) { o << show(p0); });
    }
    void depthMask(std::uint8_t p0) override {
        record("depthMask", [&](std::ostream& o) { o << show(p0); });
    }
    void depthRange(float p0, float p1) override {
        record("depthRange", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void detachShader(std::uint32_t p0, std::uint32_t p1) override {
        record("detachShader", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void disable(std::uint32_t p0) override {
        record("disable", [&](std::ostream& o) { o << show(p0); });
    }
    void disableVertexAttribArray(std::uint32_t p0) override {
        record("disableVertexAttribArray", [&](std::ostream& o) { o << show(p0); });
    }
    void drawArrays(std::uint32_t p0, std::int32_t p1, std::int32_t p2) override {
        record("drawArrays", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void drawArraysInstanced(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3) override {
        record("drawArraysInstanced", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void drawBuffers(std::vector<std::uint32_t> p0) override {
        record("drawBuffers", [&](std::ostream& o) { o << show(p0); });
    }
    void drawElements(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int64_t p3) override {
        record("drawElements", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void drawElementsInstanced(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int64_t p3, std::int32_t p4) override {
        record("drawElementsInstanced", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void drawRangeElements(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::int32_t p3, std::uint32_t p4, std::int64_t p5) override {
        record("drawRangeElements", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5); });
    }
    void drawingBufferStorage(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2) override {
        record("drawingBufferStorage", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void enable(std::uint32_t p0) override {
        record("enable", [&](std::ostream& o) { o << show(p0); });
    }
    void enableVertexAttribArray(std::uint32_t p0) override {
        record("enableVertexAttribArray", [&](std::ostream& o) { o << show(p0); });
    }
    void endQuery(std::uint32_t p0) override {
        record("endQuery", [&](std::ostream& o) { o << show(p0); });
    }
    void endTransformFeedback() override {
        record("endTransformFeedback", [&](std::ostream& o) { o << ""; });
    }
    GLsync fenceSync(std::uint32_t p0, std::uint32_t p1) override {
        record("fenceSync", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return GLsync{static_cast<std::uint64_t>(number("fenceSync"))};
    }
    void finish() override {
        record("finish", [&](std::ostream& o) { o << ""; });
    }
    void flush() override {
        record("flush", [&](std::ostream& o) { o << ""; });
    }
    void framebufferRenderbuffer(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) override {
        record("framebufferRenderbuffer", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void framebufferTexture2D(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::int32_t p4) override {
        record("framebufferTexture2D", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void framebufferTextureLayer(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::int32_t p3, std::int32_t p4) override {
        record("framebufferTextureLayer", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void frontFace(std::uint32_t p0) override {
        record("frontFace", [&](std::ostream& o) { o << show(p0); });
    }
    void generateMipmap(std::uint32_t p0) override {
        record("generateMipmap", [&](std::ostream& o) { o << show(p0); });
    }
    std::optional<WebGLActiveInfo> getActiveAttrib(std::uint32_t p0, std::uint32_t p1) override {
        record("getActiveAttrib", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return activeInfo;
    }
    std::optional<WebGLActiveInfo> getActiveUniform(std::uint32_t p0, std::uint32_t p1) override {
        record("getActiveUniform", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return activeInfo;
    }
    std::optional<std::string> getActiveUniformBlockName(std::uint32_t p0, std::uint32_t p1) override {
        record("getActiveUniformBlockName", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return optionalString("getActiveUniformBlockName");
    }
    GlesValue getActiveUniformBlockParameter(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2) override {
        record("getActiveUniformBlockParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
        return value("getActiveUniformBlockParameter");
    }
    GlesValue getActiveUniforms(std::uint32_t p0, std::vector<std::uint32_t> p1, std::uint32_t p2) override {
        record("getActiveUniforms", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
        return value("getActiveUniforms");
    }
    std::optional<std::vector<std::uint32_t>> getAttachedShaders(std::uint32_t p0) override {
        record("getAttachedShaders", [&](std::ostream& o) { o << show(p0); });
        return optionalIds("getAttachedShaders");
    }
    std::int32_t getAttribLocation(std::uint32_t p0, std::string p1) override {
        record("getAttribLocation", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return static_cast<std::int32_t>(number("getAttribLocation"));
    }
    GlesValue getBufferParameter(std::uint32_t p0, std::uint32_t p1) override {
        record("getBufferParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getBufferParameter");
    }
    void getBufferSubData(std::uint32_t p0, std::int64_t p1, BufferView p2, std::uint64_t p3, std::uint32_t p4) override {
        record("getBufferSubData", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    std::optional<WebGLContextAttributes> getContextAttributes() override {
        record("getContextAttributes", [&](std::ostream& o) { o << ""; });
        return contextAttributes;
    }
    std::uint32_t getError() override {
        record("getError", [&](std::ostream& o) { o << ""; });
        return static_cast<std::uint32_t>(number("getError"));
    }
    std::optional<GlesValue> getExtension(std::string p0) override {
        record("getExtension", [&](std::ostream& o) { o << show(p0); });
        return optionalValue("getExtension");
    }
    std::int32_t getFragDataLocation(std::uint32_t p0, std::string p1) override {
        record("getFragDataLocation", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return static_cast<std::int32_t>(number("getFragDataLocation"));
    }
    GlesValue getFramebufferAttachmentParameter(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2) override {
        record("getFramebufferAttachmentParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
        return value("getFramebufferAttachmentParameter");
    }
    GlesValue getIndexedParameter(std::uint32_t p0, std::uint32_t p1) override {
        record("getIndexedParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getIndexedParameter");
    }
    GlesValue getInternalformatParameter(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2) override {
        record("getInternalformatParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
        return value("getInternalformatParameter");
    }
    GlesValue getParameter(std::uint32_t p0) override {
        record("getParameter", [&](std::ostream& o) { o << show(p0); });
        return value("getParameter");
    }
    std::optional<std::string> getProgramInfoLog(std::uint32_t p0) override {
        record("getProgramInfoLog", [&](std::ostream& o) { o << show(p0); });
        return optionalString("getProgramInfoLog");
    }
    GlesValue getProgramParameter(std::uint32_t p0, std::uint32_t p1) override {
        record("getProgramParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getProgramParameter");
    }
    std::uint32_t getQuery(std::uint32_t p0, std::uint32_t p1) override {
        record("getQuery", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return static_cast<std::uint32_t>(number("getQuery"));
    }
    GlesValue getQueryParameter(std::uint32_t p0, std::uint32_t p1) override {
        record("getQueryParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getQueryParameter");
    }
    GlesValue getRenderbufferParameter(std::uint32_t p0, std::uint32_t p1) override {
        record("getRenderbufferParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getRenderbufferParameter");
    }
    GlesValue getSamplerParameter(std::uint32_t p0, std::uint32_t p1) override {
        record("getSamplerParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getSamplerParameter");
    }
    std::optional<std::string> getShaderInfoLog(std::uint32_t p0) override {
        record("getShaderInfoLog", [&](std::ostream& o) { o << show(p0); });
        return optionalString("getShaderInfoLog");
    }
    GlesValue getShaderParameter(std::uint32_t p0, std::uint32_t p1) override {
        record("getShaderParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getShaderParameter");
    }
    std::optional<WebGLShaderPrecisionFormat> getShaderPrecisionFormat(std::uint32_t p0, std::uint32_t p1) override {
        record("getShaderPrecisionFormat", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return precisionFormat;
    }
    std::optional<std::string> getShaderSource(std::uint32_t p0) override {
        record("getShaderSource", [&](std::ostream& o) { o << show(p0); });
        return optionalString("getShaderSource");
    }
    std::optional<std::vector<std::string>> getSupportedExtensions() override {
        record("getSupportedExtensions", [&](std::ostream& o) { o << ""; });
        return optionalStrings("getSupportedExtensions");
    }
    GlesValue getSyncParameter(GLsync p0, std::uint32_t p1) override {
        record("getSyncParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getSyncParameter");
    }
    GlesValue getTexParameter(std::uint32_t p0, std::uint32_t p1) override {
        record("getTexParameter", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getTexParameter");
    }
    std::optional<WebGLActiveInfo> getTransformFeedbackVarying(std::uint32_t p0, std::uint32_t p1) override {
        record("getTransformFeedbackVarying", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return activeInfo;
    }
    GlesValue getUniform(std::uint32_t p0, std::int32_t p1) override {
        record("getUniform", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getUniform");
    }
    std::uint32_t getUniformBlockIndex(std::uint32_t p0, std::string p1) override {
        record("getUniformBlockIndex", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return static_cast<std::uint32_t>(number("getUniformBlockIndex"));
    }
    std::optional<std::vector<std::uint32_t>> getUniformIndices(std::uint32_t p0, std::vector<std::string> p1) override {
        record("getUniformIndices", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return optionalIds("getUniformIndices");
    }
    std::int32_t getUniformLocation(std::uint32_t p0, std::string p1) override {
        record("getUniformLocation", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return static_cast<std::int32_t>(number("getUniformLocation"));
    }
    GlesValue getVertexAttrib(std::uint32_t p0, std::uint32_t p1) override {
        record("getVertexAttrib", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return value("getVertexAttrib");
    }
    std::int64_t getVertexAttribOffset(std::uint32_t p0, std::uint32_t p1) override {
        record("getVertexAttribOffset", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
        return static_cast<std::int64_t>(number("getVertexAttribOffset"));
    }
    void hint(std::uint32_t p0, std::uint32_t p1) override {
        record("hint", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void invalidateFramebuffer(std::uint32_t p0, std::vector<std::uint32_t> p1) override {
        record("invalidateFramebuffer", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void invalidateSubFramebuffer(std::uint32_t p0, std::vector<std::uint32_t> p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5) override {
        record("invalidateSubFramebuffer", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5); });
    }
    std::uint8_t isBuffer(std::uint32_t p0) override {
        record("isBuffer", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isBuffer") != 0);
    }
    bool isContextLost() override {
        record("isContextLost", [&](std::ostream& o) { o << ""; });
        return number("isContextLost") != 0;
    }
    std::uint8_t isEnabled(std::uint32_t p0) override {
        record("isEnabled", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isEnabled") != 0);
    }
    std::uint8_t isFramebuffer(std::uint32_t p0) override {
        record("isFramebuffer", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isFramebuffer") != 0);
    }
    std::uint8_t isProgram(std::uint32_t p0) override {
        record("isProgram", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isProgram") != 0);
    }
    std::uint8_t isQuery(std::uint32_t p0) override {
        record("isQuery", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isQuery") != 0);
    }
    std::uint8_t isRenderbuffer(std::uint32_t p0) override {
        record("isRenderbuffer", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isRenderbuffer") != 0);
    }
    std::uint8_t isSampler(std::uint32_t p0) override {
        record("isSampler", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isSampler") != 0);
    }
    std::uint8_t isShader(std::uint32_t p0) override {
        record("isShader", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isShader") != 0);
    }
    std::uint8_t isSync(GLsync p0) override {
        record("isSync", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isSync") != 0);
    }
    std::uint8_t isTexture(std::uint32_t p0) override {
        record("isTexture", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isTexture") != 0);
    }
    std::uint8_t isTransformFeedback(std::uint32_t p0) override {
        record("isTransformFeedback", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isTransformFeedback") != 0);
    }
    std::uint8_t isVertexArray(std::uint32_t p0) override {
        record("isVertexArray", [&](std::ostream& o) { o << show(p0); });
        return static_cast<std::uint8_t>(number("isVertexArray") != 0);
    }
    void lineWidth(float p0) override {
        record("lineWidth", [&](std::ostream& o) { o << show(p0); });
    }
    void linkProgram(std::uint32_t p0) override {
        record("linkProgram", [&](std::ostream& o) { o << show(p0); });
    }
    void pauseTransformFeedback() override {
        record("pauseTransformFeedback", [&](std::ostream& o) { o << ""; });
    }
    void pixelStorei(std::uint32_t p0, std::int32_t p1) override {
        record("pixelStorei", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void polygonOffset(float p0, float p1) override {
        record("polygonOffset", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void readBuffer(std::uint32_t p0) override {
        record("readBuffer", [&](std::ostream& o) { o << show(p0); });
    }
    void readPixels_0(std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::uint32_t p4, std::uint32_t p5, BufferView p6) override {
        record("readPixels_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6); });
    }
    void readPixels_1(std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::uint32_t p4, std::uint32_t p5, std::int64_t p6) override {
        record("readPixels_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6); });
    }
    void readPixels_2(std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::uint32_t p4, std::uint32_t p5, BufferView p6, std::uint64_t p7) override {
        record("readPixels_2", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7); });
    }
    void renderbufferStorage(std::uint32_t p0, std::uint32_t p1, std::int32_t p2, std::int32_t p3) override {
        record("renderbufferStorage", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void renderbufferStorageMultisample(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int32_t p3, std::int32_t p4) override {
        record("renderbufferStorageMultisample", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void resumeTransformFeedback() override {
        record("resumeTransformFeedback", [&](std::ostream& o) { o << ""; });
    }
    void sampleCoverage(float p0, std::uint8_t p1) override {
        record("sampleCoverage", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void samplerParameterf(std::uint32_t p0, std::uint32_t p1, float p2) override {
        record("samplerParameterf", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void samplerParameteri(std::uint32_t p0, std::uint32_t p1, std::int32_t p2) override {
        record("samplerParameteri", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void scissor(std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3) override {
        record("scissor", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void shaderSource(std::uint32_t p0, std::string p1) override {
        record("shaderSource", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void stencilFunc(std::uint32_t p0, std::int32_t p1, std::uint32_t p2) override {
        record("stencilFunc", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void stencilFuncSeparate(std::uint32_t p0, std::uint32_t p1, std::int32_t p2, std::uint32_t p3) override {
        record("stencilFuncSeparate", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void stencilMask(std::uint32_t p0) override {
        record("stencilMask", [&](std::ostream& o) { o << show(p0); });
    }
    void stencilMaskSeparate(std::uint32_t p0, std::uint32_t p1) override {
        record("stencilMaskSeparate", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void stencilOp(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2) override {
        record("stencilOp", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void stencilOpSeparate(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) override {
        record("stencilOpSeparate", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void texImage2D_0(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::uint32_t p6, std::uint32_t p7, BufferView p8) override {
        record("texImage2D_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    void texImage2D_1(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::uint32_t p3, std::uint32_t p4, TexImageSource p5) override {
        record("texImage2D_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5); });
    }
    void texImage2D_2(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::uint32_t p6, std::uint32_t p7, std::int64_t p8) override {
        record("texImage2D_2", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    void texImage2D_3(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::uint32_t p6, std::uint32_t p7, TexImageSource p8) override {
        record("texImage2D_3", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    void texImage2D_4(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::uint32_t p6, std::uint32_t p7, BufferView p8, std::uint64_t p9) override {
        record("texImage2D_4", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9); });
    }
    void texImage3D_0(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::uint32_t p7, std::uint32_t p8, std::int64_t p9) override {
        record("texImage3D_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9); });
    }
    void texImage3D_1(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::uint32_t p7, std::uint32_t p8, TexImageSource p9) override {
        record("texImage3D_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9); });
    }
    void texImage3D_2(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::uint32_t p7, std::uint32_t p8, BufferView p9) override {
        record("texImage3D_2", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9); });
    }
    void texImage3D_3(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::uint32_t p7, std::uint32_t p8, BufferView p9, std::uint64_t p10) override {
        record("texImage3D_3", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9) << ", " << show(p10); });
    }
    void texParameterf(std::uint32_t p0, std::uint32_t p1, float p2) override {
        record("texParameterf", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void texParameteri(std::uint32_t p0, std::uint32_t p1, std::int32_t p2) override {
        record("texParameteri", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void texStorage2D(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int32_t p3, std::int32_t p4) override {
        record("texStorage2D", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void texStorage3D(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5) override {
        record("texStorage3D", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5); });
    }
    void texSubImage2D_0(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::uint32_t p6, std::uint32_t p7, BufferView p8) override {
        record("texSubImage2D_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    void texSubImage2D_1(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::uint32_t p4, std::uint32_t p5, TexImageSource p6) override {
        record("texSubImage2D_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6); });
    }
    void texSubImage2D_2(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::uint32_t p6, std::uint32_t p7, std::int64_t p8) override {
        record("texSubImage2D_2", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    void texSubImage2D_3(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::uint32_t p6, std::uint32_t p7, TexImageSource p8) override {
        record("texSubImage2D_3", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    void texSubImage2D_4(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::uint32_t p6, std::uint32_t p7, BufferView p8, std::uint64_t p9) override {
        record("texSubImage2D_4", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9); });
    }
    void texSubImage3D_0(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int32_t p7, std::uint32_t p8, std::uint32_t p9, std::int64_t p10) override {
        record("texSubImage3D_0", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9) << ", " << show(p10); });
    }
    void texSubImage3D_1(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int32_t p7, std::uint32_t p8, std::uint32_t p9, TexImageSource p10) override {
        record("texSubImage3D_1", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9) << ", " << show(p10); });
    }
    void texSubImage3D_2(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4, std::int32_t p5, std::int32_t p6, std::int32_t p7, std::uint32_t p8, std::uint32_t p9, BufferView p10, std::uint64_t p11) override {
        record("texSubImage3D_2", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8) << ", " << show(p9) << ", " << show(p10) << ", " << show(p11); });
    }
    void transformFeedbackVaryings(std::uint32_t p0, std::vector<std::string> p1, std::uint32_t p2) override {
        record("transformFeedbackVaryings", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void uniform1f(std::int32_t p0, float p1) override {
        record("uniform1f", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void uniform1fv(std::int32_t p0, std::span<const float> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform1fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform1i(std::int32_t p0, std::int32_t p1) override {
        record("uniform1i", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void uniform1iv(std::int32_t p0, std::span<const std::int32_t> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform1iv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform1ui(std::int32_t p0, std::uint32_t p1) override {
        record("uniform1ui", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void uniform1uiv(std::int32_t p0, std::span<const std::uint32_t> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform1uiv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform2f(std::int32_t p0, float p1, float p2) override {
        record("uniform2f", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void uniform2fv(std::int32_t p0, std::span<const float> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform2fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform2i(std::int32_t p0, std::int32_t p1, std::int32_t p2) override {
        record("uniform2i", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void uniform2iv(std::int32_t p0, std::span<const std::int32_t> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform2iv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform2ui(std::int32_t p0, std::uint32_t p1, std::uint32_t p2) override {
        record("uniform2ui", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void uniform2uiv(std::int32_t p0, std::span<const std::uint32_t> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform2uiv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform3f(std::int32_t p0, float p1, float p2, float p3) override {
        record("uniform3f", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform3fv(std::int32_t p0, std::span<const float> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform3fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform3i(std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3) override {
        record("uniform3i", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform3iv(std::int32_t p0, std::span<const std::int32_t> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform3iv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform3ui(std::int32_t p0, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) override {
        record("uniform3ui", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform3uiv(std::int32_t p0, std::span<const std::uint32_t> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform3uiv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform4f(std::int32_t p0, float p1, float p2, float p3, float p4) override {
        record("uniform4f", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniform4fv(std::int32_t p0, std::span<const float> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform4fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform4i(std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4) override {
        record("uniform4i", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniform4iv(std::int32_t p0, std::span<const std::int32_t> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform4iv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniform4ui(std::int32_t p0, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::uint32_t p4) override {
        record("uniform4ui", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniform4uiv(std::int32_t p0, std::span<const std::uint32_t> p1, std::uint64_t p2, std::uint32_t p3) override {
        record("uniform4uiv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void uniformBlockBinding(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2) override {
        record("uniformBlockBinding", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void uniformMatrix2fv(std::int32_t p0, std::uint8_t p1, std::span<const float> p2, std::uint64_t p3, std::uint32_t p4) override {
        record("uniformMatrix2fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniformMatrix2x3fv(std::int32_t p0, std::uint8_t p1, std::span<const float> p2, std::uint64_t p3, std::uint32_t p4) override {
        record("uniformMatrix2x3fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniformMatrix2x4fv(std::int32_t p0, std::uint8_t p1, std::span<const float> p2, std::uint64_t p3, std::uint32_t p4) override {
        record("uniformMatrix2x4fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniformMatrix3fv(std::int32_t p0, std::uint8_t p1, std::span<const float> p2, std::uint64_t p3, std::uint32_t p4) override {
        record("uniformMatrix3fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniformMatrix3x2fv(std::int32_t p0, std::uint8_t p1, std::span<const float> p2, std::uint64_t p3, std::uint32_t p4) override {
        record("uniformMatrix3x2fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniformMatrix3x4fv(std::int32_t p0, std::uint8_t p1, std::span<const float> p2, std::uint64_t p3, std::uint32_t p4) override {
        record("uniformMatrix3x4fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniformMatrix4fv(std::int32_t p0, std::uint8_t p1, std::span<const float> p2, std::uint64_t p3, std::uint32_t p4) override {
        record("uniformMatrix4fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniformMatrix4x2fv(std::int32_t p0, std::uint8_t p1, std::span<const float> p2, std::uint64_t p3, std::uint32_t p4) override {
        record("uniformMatrix4x2fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void uniformMatrix4x3fv(std::int32_t p0, std::uint8_t p1, std::span<const float> p2, std::uint64_t p3, std::uint32_t p4) override {
        record("uniformMatrix4x3fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void useProgram(std::uint32_t p0) override {
        record("useProgram", [&](std::ostream& o) { o << show(p0); });
    }
    void validateProgram(std::uint32_t p0) override {
        record("validateProgram", [&](std::ostream& o) { o << show(p0); });
    }
    void vertexAttrib1f(std::uint32_t p0, float p1) override {
        record("vertexAttrib1f", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void vertexAttrib1fv(std::uint32_t p0, std::span<const float> p1) override {
        record("vertexAttrib1fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void vertexAttrib2f(std::uint32_t p0, float p1, float p2) override {
        record("vertexAttrib2f", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void vertexAttrib2fv(std::uint32_t p0, std::span<const float> p1) override {
        record("vertexAttrib2fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void vertexAttrib3f(std::uint32_t p0, float p1, float p2, float p3) override {
        record("vertexAttrib3f", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void vertexAttrib3fv(std::uint32_t p0, std::span<const float> p1) override {
        record("vertexAttrib3fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void vertexAttrib4f(std::uint32_t p0, float p1, float p2, float p3, float p4) override {
        record("vertexAttrib4f", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void vertexAttrib4fv(std::uint32_t p0, std::span<const float> p1) override {
        record("vertexAttrib4fv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void vertexAttribDivisor(std::uint32_t p0, std::uint32_t p1) override {
        record("vertexAttribDivisor", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void vertexAttribI4i(std::uint32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3, std::int32_t p4) override {
        record("vertexAttribI4i", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void vertexAttribI4iv(std::uint32_t p0, std::span<const std::int32_t> p1) override {
        record("vertexAttribI4iv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void vertexAttribI4ui(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, std::uint32_t p4) override {
        record("vertexAttribI4ui", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void vertexAttribI4uiv(std::uint32_t p0, std::span<const std::uint32_t> p1) override {
        record("vertexAttribI4uiv", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    void vertexAttribIPointer(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::int32_t p3, std::int64_t p4) override {
        record("vertexAttribIPointer", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4); });
    }
    void vertexAttribPointer(std::uint32_t p0, std::int32_t p1, std::uint32_t p2, std::uint8_t p3, std::int32_t p4, std::int64_t p5) override {
        record("vertexAttribPointer", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5); });
    }
    void viewport(std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3) override {
        record("viewport", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3); });
    }
    void waitSync(GLsync p0, std::uint32_t p1, std::int64_t p2) override {
        record("waitSync", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2); });
    }
    void clipControlEXT(std::uint32_t p0, std::uint32_t p1) override {
        record("clipControlEXT", [&](std::ostream& o) { o << show(p0) << ", " << show(p1); });
    }
    std::vector<std::string> getSupportedProfiles() override {
        record("getSupportedProfiles", [&](std::ostream& o) { o << ""; });
        return optionalStrings("getSupportedProfiles").value_or(std::vector<std::string>{});
    }
    void loseContext() override {
        record("loseContext", [&](std::ostream& o) { o << ""; });
    }
    void restoreContext() override {
        record("restoreContext", [&](std::ostream& o) { o << ""; });
    }
    void multiDrawArraysInstancedWEBGL(std::uint32_t p0, std::span<const std::int32_t> p1, std::uint64_t p2, std::span<const std::int32_t> p3, std::uint64_t p4, std::span<const std::int32_t> p5, std::uint64_t p6, std::int32_t p7) override {
        record("multiDrawArraysInstancedWEBGL", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7); });
    }
    void multiDrawArraysWEBGL(std::uint32_t p0, std::span<const std::int32_t> p1, std::uint64_t p2, std::span<const std::int32_t> p3, std::uint64_t p4, std::int32_t p5) override {
        record("multiDrawArraysWEBGL", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5); });
    }
    void multiDrawElementsInstancedWEBGL(std::uint32_t p0, std::span<const std::int32_t> p1, std::uint64_t p2, std::uint32_t p3, std::span<const std::int32_t> p4, std::uint64_t p5, std::span<const std::int32_t> p6, std::uint64_t p7, std::int32_t p8) override {
        record("multiDrawElementsInstancedWEBGL", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6) << ", " << show(p7) << ", " << show(p8); });
    }
    void multiDrawElementsWEBGL(std::uint32_t p0, std::span<const std::int32_t> p1, std::uint64_t p2, std::uint32_t p3, std::span<const std::int32_t> p4, std::uint64_t p5, std::int32_t p6) override {
        record("multiDrawElementsWEBGL", [&](std::ostream& o) { o << show(p0) << ", " << show(p1) << ", " << show(p2) << ", " << show(p3) << ", " << show(p4) << ", " << show(p5) << ", " << show(p6); });
    }
};

static_assert(!std::is_abstract_v<RecordingDispatch>, "every dispatch slot is overridden");

// Does nothing and answers defaults: the peer-free dispatch of the binding benchmark.
class NullDispatch final : public GlesDispatch {
public:
    void injectError(std::uint32_t) override {}
    std::uint64_t retainedObjectCount() const override { return 0; }
    void activeTexture(std::uint32_t) override {}
    void attachShader(std::uint32_t, std::uint32_t) override {}
    void beginQuery(std::uint32_t, std::uint32_t) override {}
    void beginTransformFeedback(std::uint32_t) override {}
    void bindAttribLocation(std::uint32_t, std::uint32_t, std::string) override {}
    void bindBuffer(std::uint32_t, std::uint32_t) override {}
    void bindBufferBase(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void bindBufferRange(std::uint32_t, std::uint32_t, std::uint32_t, std::int64_t, std::int64_t) override {}
    void bindFramebuffer(std::uint32_t, std::uint32_t) override {}
    void bindRenderbuffer(std::uint32_t, std::uint32_t) override {}
    void bindSampler(std::uint32_t, std::uint32_t) override {}
    void bindTexture(std::uint32_t, std::uint32_t) override {}
    void bindTransformFeedback(std::uint32_t, std::uint32_t) override {}
    void bindVertexArray(std::uint32_t) override {}
    void blendColor(float, float, float, float) override {}
    void blendEquation(std::uint32_t) override {}
    void blendEquationSeparate(std::uint32_t, std::uint32_t) override {}
    void blendFunc(std::uint32_t, std::uint32_t) override {}
    void blendFuncSeparate(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void blitFramebuffer(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t) override {}
    void bufferData_0(std::uint32_t, std::int64_t, std::uint32_t) override {}
    void bufferData_1(std::uint32_t, BufferView, std::uint32_t) override {}
    void bufferData_2(std::uint32_t, BufferView, std::uint32_t, std::uint64_t, std::uint32_t) override {}
    void bufferSubData_0(std::uint32_t, std::int64_t, BufferView) override {}
    void bufferSubData_1(std::uint32_t, std::int64_t, BufferView, std::uint64_t, std::uint32_t) override {}
    std::uint32_t checkFramebufferStatus(std::uint32_t) override { return {}; }
    void clear(std::uint32_t) override {}
    void clearBufferfi(std::uint32_t, std::int32_t, float, std::int32_t) override {}
    void clearBufferfv(std::uint32_t, std::int32_t, std::span<const float>, std::uint64_t) override {}
    void clearBufferiv(std::uint32_t, std::int32_t, std::span<const std::int32_t>, std::uint64_t) override {}
    void clearBufferuiv(std::uint32_t, std::int32_t, std::span<const std::uint32_t>, std::uint64_t) override {}
    void clearColor(float, float, float, float) override {}
    void clearDepth(float) override {}
    void clearStencil(std::int32_t) override {}
    std::uint32_t clientWaitSync(GLsync, std::uint32_t, std::uint64_t) override { return {}; }
    void colorMask(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
    void compileShader(std::uint32_t) override {}
    void compressedTexImage2D_0(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int64_t) override {}
    void compressedTexImage2D_1(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, BufferView, std::uint64_t, std::uint32_t) override {}
    void compressedTexImage3D_0(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int64_t) override {}
    void compressedTexImage3D_1(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, BufferView, std::uint64_t, std::uint32_t) override {}
    void compressedTexSubImage2D_0(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::int32_t, std::int64_t) override {}
    void compressedTexSubImage2D_1(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, BufferView, std::uint64_t, std::uint32_t) override {}
    void compressedTexSubImage3D_0(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::int32_t, std::int64_t) override {}
    void compressedTexSubImage3D_1(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, BufferView, std::uint64_t, std::uint32_t) override {}
    void copyBufferSubData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t, std::int64_t) override {}
    void copyTexImage2D(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void copyTexSubImage2D(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void copyTexSubImage3D(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    std::uint32_t createBuffer() override { return {}; }
    std::uint32_t createFramebuffer() override { return {}; }
    std::uint32_t createProgram() override { return {}; }
    std::uint32_t createQuery() override { return {}; }
    std::uint32_t createRenderbuffer() override { return {}; }
    std::uint32_t createSampler() override { return {}; }
    std::uint32_t createShader(std::uint32_t) override { return {}; }
    std::uint32_t createTexture() override { return {}; }
    std::uint32_t createTransformFeedback() override { return {}; }
    std::uint32_t createVertexArray() override { return {}; }
    void cullFace(std::uint32_t) override {}
    void deleteBuffer(std::uint32_t) override {}
    void deleteFramebuffer(std::uint32_t) override {}
    void deleteProgram(std::uint32_t) override {}
    void deleteQuery(std::uint32_t) override {}
    void deleteRenderbuffer(std::uint32_t) override {}
    void deleteSampler(std::uint32_t) override {}
    void deleteShader(std::uint32_t) override {}
    void deleteSync(GLsync) override {}
    void deleteTexture(std::uint32_t) override {}
    void deleteTransformFeedback(std::uint32_t) override {}
    void deleteVertexArray(std::uint32_t) override {}
    void depthFunc(std::uint32_t) override {}
    void depthMask(std::uint8_t) override {}
    void depthRange(float, float) override {}
    void detachShader(std::uint32_t, std::uint32_t) override {}
    void disable(std::uint32_t) override {}
    void disableVertexAttribArray(std::uint32_t) override {}
    void drawArrays(std::uint32_t, std::int32_t, std::int32_t) override {}
    void drawArraysInstanced(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void drawBuffers(std::vector<std::uint32_t>) override {}
    void drawElements(std::uint32_t, std::int32_t, std::uint32_t, std::int64_t) override {}
    void drawElementsInstanced(std::uint32_t, std::int32_t, std::uint32_t, std::int64_t, std::int32_t) override {}
    void drawRangeElements(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t, std::int64_t) override {}
    void drawingBufferStorage(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void enable(std::uint32_t) override {}
    void enableVertexAttribArray(std::uint32_t) override {}
    void endQuery(std::uint32_t) override {}
    void endTransformFeedback() override {}
    GLsync fenceSync(std::uint32_t, std::uint32_t) override { return {}; }
    void finish() override {}
    void flush() override {}
    void framebufferRenderbuffer(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void framebufferTexture2D(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t) override {}
    void framebufferTextureLayer(std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t) override {}
    void frontFace(std::uint32_t) override {}
    void generateMipmap(std::uint32_t) override {}
    std::optional<WebGLActiveInfo> getActiveAttrib(std::uint32_t, std::uint32_t) override { return {}; }
    std::optional<WebGLActiveInfo> getActiveUniform(std::uint32_t, std::uint32_t) override { return {}; }
    std::optional<std::string> getActiveUniformBlockName(std::uint32_t, std::uint32_t) override { return {}; }
    GlesValue getActiveUniformBlockParameter(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    GlesValue getActiveUniforms(std::uint32_t, std::vector<std::uint32_t>, std::uint32_t) override { return {}; }
    std::optional<std::vector<std::uint32_t>> getAttachedShaders(std::uint32_t) override { return {}; }
    std::int32_t getAttribLocation(std::uint32_t, std::string) override { return {}; }
    GlesValue getBufferParameter(std::uint32_t, std::uint32_t) override { return {}; }
    void getBufferSubData(std::uint32_t, std::int64_t, BufferView, std::uint64_t, std::uint32_t) override {}
    std::optional<WebGLContextAttributes> getContextAttributes() override { return {}; }
    std::uint32_t getError() override { return {}; }
    std::optional<GlesValue> getExtension(std::string) override { return {}; }
    std::int32_t getFragDataLocation(std::uint32_t, std::string) override { return {}; }
    GlesValue getFramebufferAttachmentParameter(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    GlesValue getIndexedParameter(std::uint32_t, std::uint32_t) override { return {}; }
    GlesValue getInternalformatParameter(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    GlesValue getParameter(std::uint32_t) override { return {}; }
    std::optional<std::string> getProgramInfoLog(std::uint32_t) override { return {}; }
    GlesValue getProgramParameter(std::uint32_t, std::uint32_t) override { return {}; }
    std::uint32_t getQuery(std::uint32_t, std::uint32_t) override { return {}; }
    GlesValue getQueryParameter(std::uint32_t, std::uint32_t) override { return {}; }
    GlesValue getRenderbufferParameter(std::uint32_t, std::uint32_t) override { return {}; }
    GlesValue getSamplerParameter(std::uint32_t, std::uint32_t) override { return {}; }
    std::optional<std::string> getShaderInfoLog(std::uint32_t) override { return {}; }
    GlesValue getShaderParameter(std::uint32_t, std::uint32_t) override { return {}; }
    std::optional<WebGLShaderPrecisionFormat> getShaderPrecisionFormat(std::uint32_t, std::uint32_t) override { return {}; }
    std::optional<std::string> getShaderSource(std::uint32_t) override { return {}; }
    std::optional<std::vector<std::string>> getSupportedExtensions() override { return {}; }
    GlesValue getSyncParameter(GLsync, std::uint32_t) override { return {}; }
    GlesValue getTexParameter(std::uint32_t, std::uint32_t) override { return {}; }
    std::optional<WebGLActiveInfo> getTransformFeedbackVarying(std::uint32_t, std::uint32_t) override { return {}; }
    GlesValue getUniform(std::uint32_t, std::int32_t) override { return {}; }
    std::uint32_t getUniformBlockIndex(std::uint32_t, std::string) override { return {}; }
    std::optional<std::vector<std::uint32_t>> getUniformIndices(std::uint32_t, std::vector<std::string>) override { return {}; }
    std::int32_t getUniformLocation(std::uint32_t, std::string) override { return {}; }
    GlesValue getVertexAttrib(std::uint32_t, std::uint32_t) override { return {}; }
    std::int64_t getVertexAttribOffset(std::uint32_t, std::uint32_t) override { return {}; }
    void hint(std::uint32_t, std::uint32_t) override {}
    void invalidateFramebuffer(std::uint32_t, std::vector<std::uint32_t>) override {}
    void invalidateSubFramebuffer(std::uint32_t, std::vector<std::uint32_t>, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    std::uint8_t isBuffer(std::uint32_t) override { return {}; }
    bool isContextLost() override { return {}; }
    std::uint8_t isEnabled(std::uint32_t) override { return {}; }
    std::uint8_t isFramebuffer(std::uint32_t) override { return {}; }
    std::uint8_t isProgram(std::uint32_t) override { return {}; }
    std::uint8_t isQuery(std::uint32_t) override { return {}; }
    std::uint8_t isRenderbuffer(std::uint32_t) override { return {}; }
    std::uint8_t isSampler(std::uint32_t) override { return {}; }
    std::uint8_t isShader(std::uint32_t) override { return {}; }
    std::uint8_t isSync(GLsync) override { return {}; }
    std::uint8_t isTexture(std::uint32_t) override { return {}; }
    std::uint8_t isTransformFeedback(std::uint32_t) override { return {}; }
    std::uint8_t isVertexArray(std::uint32_t) override { return {}; }
    void lineWidth(float) override {}
    void linkProgram(std::uint32_t) override {}
    void pauseTransformFeedback() override {}
    void pixelStorei(std::uint32_t, std::int32_t) override {}
    void polygonOffset(float, float) override {}
    void readBuffer(std::uint32_t) override {}
    void readPixels_0(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, BufferView) override {}
    void readPixels_1(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::int64_t) override {}
    void readPixels_2(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, BufferView, std::uint64_t) override {}
    void renderbufferStorage(std::uint32_t, std::uint32_t, std::int32_t, std::int32_t) override {}
    void renderbufferStorageMultisample(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int32_t) override {}
    void resumeTransformFeedback() override {}
    void sampleCoverage(float, std::uint8_t) override {}
    void samplerParameterf(std::uint32_t, std::uint32_t, float) override {}
    void samplerParameteri(std::uint32_t, std::uint32_t, std::int32_t) override {}
    void scissor(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void shaderSource(std::uint32_t, std::string) override {}
    void stencilFunc(std::uint32_t, std::int32_t, std::uint32_t) override {}
    void stencilFuncSeparate(std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) override {}
    void stencilMask(std::uint32_t) override {}
    void stencilMaskSeparate(std::uint32_t, std::uint32_t) override {}
    void stencilOp(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void stencilOpSeparate(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void texImage2D_0(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, BufferView) override {}
    void texImage2D_1(std::uint32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, TexImageSource) override {}
    void texImage2D_2(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::int64_t) override {}
    void texImage2D_3(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, TexImageSource) override {}
    void texImage2D_4(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, BufferView, std::uint64_t) override {}
    void texImage3D_0(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::int64_t) override {}
    void texImage3D_1(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, TexImageSource) override {}
    void texImage3D_2(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, BufferView) override {}
    void texImage3D_3(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, BufferView, std::uint64_t) override {}
    void texParameterf(std::uint32_t, std::uint32_t, float) override {}
    void texParameteri(std::uint32_t, std::uint32_t, std::int32_t) override {}
    void texStorage2D(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int32_t) override {}
    void texStorage3D(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void texSubImage2D_0(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, BufferView) override {}
    void texSubImage2D_1(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, TexImageSource) override {}
    void texSubImage2D_2(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::int64_t) override {}
    void texSubImage2D_3(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, TexImageSource) override {}
    void texSubImage2D_4(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, BufferView, std::uint64_t) override {}
    void texSubImage3D_0(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::int64_t) override {}
    void texSubImage3D_1(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, TexImageSource) override {}
    void texSubImage3D_2(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, BufferView, std::uint64_t) override {}
    void transformFeedbackVaryings(std::uint32_t, std::vector<std::string>, std::uint32_t) override {}
    void uniform1f(std::int32_t, float) override {}
    void uniform1fv(std::int32_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniform1i(std::int32_t, std::int32_t) override {}
    void uniform1iv(std::int32_t, std::span<const std::int32_t>, std::uint64_t, std::uint32_t) override {}
    void uniform1ui(std::int32_t, std::uint32_t) override {}
    void uniform1uiv(std::int32_t, std::span<const std::uint32_t>, std::uint64_t, std::uint32_t) override {}
    void uniform2f(std::int32_t, float, float) override {}
    void uniform2fv(std::int32_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniform2i(std::int32_t, std::int32_t, std::int32_t) override {}
    void uniform2iv(std::int32_t, std::span<const std::int32_t>, std::uint64_t, std::uint32_t) override {}
    void uniform2ui(std::int32_t, std::uint32_t, std::uint32_t) override {}
    void uniform2uiv(std::int32_t, std::span<const std::uint32_t>, std::uint64_t, std::uint32_t) override {}
    void uniform3f(std::int32_t, float, float, float) override {}
    void uniform3fv(std::int32_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniform3i(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void uniform3iv(std::int32_t, std::span<const std::int32_t>, std::uint64_t, std::uint32_t) override {}
    void uniform3ui(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void uniform3uiv(std::int32_t, std::span<const std::uint32_t>, std::uint64_t, std::uint32_t) override {}
    void uniform4f(std::int32_t, float, float, float, float) override {}
    void uniform4fv(std::int32_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniform4i(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void uniform4iv(std::int32_t, std::span<const std::int32_t>, std::uint64_t, std::uint32_t) override {}
    void uniform4ui(std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void uniform4uiv(std::int32_t, std::span<const std::uint32_t>, std::uint64_t, std::uint32_t) override {}
    void uniformBlockBinding(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void uniformMatrix2fv(std::int32_t, std::uint8_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniformMatrix2x3fv(std::int32_t, std::uint8_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniformMatrix2x4fv(std::int32_t, std::uint8_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniformMatrix3fv(std::int32_t, std::uint8_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniformMatrix3x2fv(std::int32_t, std::uint8_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniformMatrix3x4fv(std::int32_t, std::uint8_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniformMatrix4fv(std::int32_t, std::uint8_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniformMatrix4x2fv(std::int32_t, std::uint8_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void uniformMatrix4x3fv(std::int32_t, std::uint8_t, std::span<const float>, std::uint64_t, std::uint32_t) override {}
    void useProgram(std::uint32_t) override {}
    void validateProgram(std::uint32_t) override {}
    void vertexAttrib1f(std::uint32_t, float) override {}
    void vertexAttrib1fv(std::uint32_t, std::span<const float>) override {}
    void vertexAttrib2f(std::uint32_t, float, float) override {}
    void vertexAttrib2fv(std::uint32_t, std::span<const float>) override {}
    void vertexAttrib3f(std::uint32_t, float, float, float) override {}
    void vertexAttrib3fv(std::uint32_t, std::span<const float>) override {}
    void vertexAttrib4f(std::uint32_t, float, float, float, float) override {}
    void vertexAttrib4fv(std::uint32_t, std::span<const float>) override {}
    void vertexAttribDivisor(std::uint32_t, std::uint32_t) override {}
    void vertexAttribI4i(std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void vertexAttribI4iv(std::uint32_t, std::span<const std::int32_t>) override {}
    void vertexAttribI4ui(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void vertexAttribI4uiv(std::uint32_t, std::span<const std::uint32_t>) override {}
    void vertexAttribIPointer(std::uint32_t, std::int32_t, std::uint32_t, std::int32_t, std::int64_t) override {}
    void vertexAttribPointer(std::uint32_t, std::int32_t, std::uint32_t, std::uint8_t, std::int32_t, std::int64_t) override {}
    void viewport(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    void waitSync(GLsync, std::uint32_t, std::int64_t) override {}
    void clipControlEXT(std::uint32_t, std::uint32_t) override {}
    std::vector<std::string> getSupportedProfiles() override { return {}; }
    void loseContext() override {}
    void restoreContext() override {}
    void multiDrawArraysInstancedWEBGL(std::uint32_t, std::span<const std::int32_t>, std::uint64_t, std::span<const std::int32_t>, std::uint64_t, std::span<const std::int32_t>, std::uint64_t, std::int32_t) override {}
    void multiDrawArraysWEBGL(std::uint32_t, std::span<const std::int32_t>, std::uint64_t, std::span<const std::int32_t>, std::uint64_t, std::int32_t) override {}
    void multiDrawElementsInstancedWEBGL(std::uint32_t, std::span<const std::int32_t>, std::uint64_t, std::uint32_t, std::span<const std::int32_t>, std::uint64_t, std::span<const std::int32_t>, std::uint64_t, std::int32_t) override {}
    void multiDrawElementsWEBGL(std::uint32_t, std::span<const std::int32_t>, std::uint64_t, std::uint32_t, std::span<const std::int32_t>, std::uint64_t, std::int32_t) override {}
};

} // namespace tovarin::webgl::generated::test
