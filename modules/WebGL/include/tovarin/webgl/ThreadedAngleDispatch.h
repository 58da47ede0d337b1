#pragma once

// The dispatch of a WebGL context whose GL work runs on its own GL thread. It lives on the realm
// thread and touches no GL state: calls that return nothing and carry only 32-bit scalars become
// numbered operations in the context's task ring, calls with arrays, strings, buffers or 64-bit
// offsets become posted tasks that own copies of their data (or, above the ring's byte capacity,
// waited tasks that read the caller's memory in place), calls with results wait for the GL thread,
// and common state queries are answered from realm-side shadows and the program reflection cache.
//
// Threads: every operation but `complete` runs on the realm thread; `complete` and the task bodies
// run on the GL thread. The state mutex guards the retired list and the memory figures only.

#include "tovarin/webgl/AngleDispatch.h"
#include "tovarin/webgl/GlCommandQueue.h"
#include "tovarin/webgl/GuestGlSession.h"
#include "tovarin/webgl/generated/GlesDispatch.h"
#include "tovarin/webgl/source/GpuSourcePreparation.h"
#include "tovarin/webgl/source/SourceGenerations.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace tovarin::webgl {

namespace gpvgl {

// The batched operations, numbered in byte order of their names.
enum class Op : std::uint16_t {
#define TOVARIN_GPVGL_OP(code, name) name = code,
#include "tovarin/webgl/GpvglOps.inc"
#undef TOVARIN_GPVGL_OP
};

inline constexpr std::uint16_t kOpCount = 105;
inline constexpr std::size_t kMaxArgumentBytes = 40;

} // namespace gpvgl

class ThreadedAngleDispatch : public generated::GlesDispatch {
public:
    using GlesValue = generated::GlesValue;
    using ObjectHandle = generated::ObjectHandle;
    using BufferView = generated::BufferView;
    using WebGLActiveInfo = generated::WebGLActiveInfo;
    using GLsync = generated::GLsync;
    using WebGLContextAttributes = generated::WebGLContextAttributes;
    using WebGLShaderPrecisionFormat = generated::WebGLShaderPrecisionFormat;
    using TexImageSource = generated::TexImageSource;

    // `session` must run a GL thread.
    ThreadedAngleDispatch(std::shared_ptr<GuestGlSession> session, std::shared_ptr<AngleDispatch> angle,
                          js_runtime::Realm* realm = nullptr);
    ~ThreadedAngleDispatch() override;
    ThreadedAngleDispatch(const ThreadedAngleDispatch&) = delete;
    ThreadedAngleDispatch& operator=(const ThreadedAngleDispatch&) = delete;

    void injectError(std::uint32_t code) override;
    [[nodiscard]] bool usesWebGlValidation() const override { return true; }
    bool contextLostKnown() override;
    std::vector<ObjectHandle> takeRetiredObjects() override;
    std::uint64_t retainedObjectCount() const override;

    void activeTexture(std::uint32_t texture_) override;
    void attachShader(std::uint32_t program_, std::uint32_t shader_) override;
    void beginQuery(std::uint32_t target, std::uint32_t query) override;
    void beginTransformFeedback(std::uint32_t primitiveMode) override;
    void bindAttribLocation(std::uint32_t program_, std::uint32_t index_, std::string name) override;
    void bindBuffer(std::uint32_t target, std::uint32_t buffer_) override;
    void bindBufferBase(std::uint32_t target, std::uint32_t index_, std::uint32_t buffer_) override;
    void bindBufferRange(std::uint32_t target, std::uint32_t index_, std::uint32_t buffer_, std::int64_t offset, std::int64_t size) override;
    void bindFramebuffer(std::uint32_t target, std::uint32_t framebuffer) override;
    void bindRenderbuffer(std::uint32_t target, std::uint32_t renderbuffer) override;
    void bindSampler(std::uint32_t unit, std::uint32_t sampler) override;
    void bindTexture(std::uint32_t target, std::uint32_t texture_) override;
    void bindTransformFeedback(std::uint32_t target, std::uint32_t tf) override;
    void bindVertexArray(std::uint32_t array) override;
    void blendColor(float red, float green, float blue, float alpha) override;
    void blendEquation(std::uint32_t mode) override;
    void blendEquationSeparate(std::uint32_t modeRGB, std::uint32_t modeAlpha) override;
    void blendFunc(std::uint32_t sfactor, std::uint32_t dfactor) override;
    void blendFuncSeparate(std::uint32_t srcRGB, std::uint32_t dstRGB, std::uint32_t srcAlpha, std::uint32_t dstAlpha) override;
    void blitFramebuffer(std::int32_t srcX0, std::int32_t srcY0, std::int32_t srcX1, std::int32_t srcY1, std::int32_t dstX0, std::int32_t dstY0, std::int32_t dstX1, std::int32_t dstY1, std::uint32_t mask, std::uint32_t filter) override;
    void bufferData_0(std::uint32_t target, std::int64_t size, std::uint32_t usage) override;
    void bufferData_1(std::uint32_t target, BufferView srcData, std::uint32_t usage) override;
    void bufferData_2(std::uint32_t target, BufferView srcData, std::uint32_t usage, std::uint64_t srcOffset, std::uint32_t length) override;
    void bufferSubData_0(std::uint32_t target, std::int64_t dstByteOffset, BufferView srcData) override;
    void bufferSubData_1(std::uint32_t target, std::int64_t dstByteOffset, BufferView srcData, std::uint64_t srcOffset, std::uint32_t length) override;
    std::uint32_t checkFramebufferStatus(std::uint32_t target) override;
    void clear(std::uint32_t mask) override;
    void clearBufferfi(std::uint32_t buffer_, std::int32_t drawbuffer, float depth, std::int32_t stencil) override;
    void clearBufferfv(std::uint32_t buffer_, std::int32_t drawbuffer, std::span<const float> values, std::uint64_t srcOffset) override;
    void clearBufferiv(std::uint32_t buffer_, std::int32_t drawbuffer, std::span<const std::int32_t> values, std::uint64_t srcOffset) override;
    void clearBufferuiv(std::uint32_t buffer_, std::int32_t drawbuffer, std::span<const std::uint32_t> values, std::uint64_t srcOffset) override;
    void clearColor(float red, float green, float blue, float alpha) override;
    void clearDepth(float depth) override;
    void clearStencil(std::int32_t s) override;
    std::uint32_t clientWaitSync(GLsync sync, std::uint32_t flags, std::uint64_t timeout) override;
    void colorMask(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) override;
    void compileShader(std::uint32_t shader_) override;
    void compressedTexImage2D_0(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::int32_t imageSize, std::int64_t offset) override;
    void compressedTexImage2D_1(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, BufferView srcData, std::uint64_t srcOffset, std::uint32_t srcLengthOverride) override;
    void compressedTexImage3D_0(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::int32_t imageSize, std::int64_t offset) override;
    void compressedTexImage3D_1(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, BufferView srcData, std::uint64_t srcOffset, std::uint32_t srcLengthOverride) override;
    void compressedTexSubImage2D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::int32_t imageSize, std::int64_t offset) override;
    void compressedTexSubImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, BufferView srcData, std::uint64_t srcOffset, std::uint32_t srcLengthOverride) override;
    void compressedTexSubImage3D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, std::int32_t imageSize, std::int64_t offset) override;
    void compressedTexSubImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, BufferView srcData, std::uint64_t srcOffset, std::uint32_t srcLengthOverride) override;
    void copyBufferSubData(std::uint32_t readTarget, std::uint32_t writeTarget, std::int64_t readOffset, std::int64_t writeOffset, std::int64_t size) override;
    void copyTexImage2D(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::int32_t border) override;
    void copyTexSubImage2D(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    void copyTexSubImage3D(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    std::uint32_t createBuffer() override;
    std::uint32_t createFramebuffer() override;
    std::uint32_t createProgram() override;
    std::uint32_t createQuery() override;
    std::uint32_t createRenderbuffer() override;
    std::uint32_t createSampler() override;
    std::uint32_t createShader(std::uint32_t type_) override;
    std::uint32_t createTexture() override;
    std::uint32_t createTransformFeedback() override;
    std::uint32_t createVertexArray() override;
    void cullFace(std::uint32_t mode) override;
    void deleteBuffer(std::uint32_t buffer_) override;
    void deleteFramebuffer(std::uint32_t framebuffer) override;
    void deleteProgram(std::uint32_t program_) override;
    void deleteQuery(std::uint32_t query) override;
    void deleteRenderbuffer(std::uint32_t renderbuffer) override;
    void deleteSampler(std::uint32_t sampler) override;
    void deleteShader(std::uint32_t shader_) override;
    void deleteSync(GLsync sync) override;
    void deleteTexture(std::uint32_t texture_) override;
    void deleteTransformFeedback(std::uint32_t tf) override;
    void deleteVertexArray(std::uint32_t vertexArray) override;
    void depthFunc(std::uint32_t func) override;
    void depthMask(std::uint8_t flag) override;
    void depthRange(float zNear, float zFar) override;
    void detachShader(std::uint32_t program_, std::uint32_t shader_) override;
    void disable(std::uint32_t cap) override;
    void disableVertexAttribArray(std::uint32_t index_) override;
    void drawArrays(std::uint32_t mode, std::int32_t first, std::int32_t count) override;
    void drawArraysInstanced(std::uint32_t mode, std::int32_t first, std::int32_t count, std::int32_t instanceCount) override;
    void drawBuffers(std::vector<std::uint32_t> buffers) override;
    void drawElements(std::uint32_t mode, std::int32_t count, std::uint32_t type_, std::int64_t offset) override;
    void drawElementsInstanced(std::uint32_t mode, std::int32_t count, std::uint32_t type_, std::int64_t offset, std::int32_t instanceCount) override;
    void drawRangeElements(std::uint32_t mode, std::uint32_t start, std::uint32_t end, std::int32_t count, std::uint32_t type_, std::int64_t offset) override;
    void drawingBufferStorage(std::uint32_t sizedFormat, std::uint32_t width, std::uint32_t height) override;
    void enable(std::uint32_t cap) override;
    void enableVertexAttribArray(std::uint32_t index_) override;
    void endQuery(std::uint32_t target) override;
    void endTransformFeedback() override;
    GLsync fenceSync(std::uint32_t condition, std::uint32_t flags) override;
    void finish() override;
    void flush() override;
    void framebufferRenderbuffer(std::uint32_t target, std::uint32_t attachment, std::uint32_t renderbuffertarget, std::uint32_t renderbuffer) override;
    void framebufferTexture2D(std::uint32_t target, std::uint32_t attachment, std::uint32_t textarget, std::uint32_t texture_, std::int32_t level) override;
    void framebufferTextureLayer(std::uint32_t target, std::uint32_t attachment, std::uint32_t texture_, std::int32_t level, std::int32_t layer) override;
    void frontFace(std::uint32_t mode) override;
    void generateMipmap(std::uint32_t target) override;
    std::optional<WebGLActiveInfo> getActiveAttrib(std::uint32_t program_, std::uint32_t index_) override;
    std::optional<WebGLActiveInfo> getActiveUniform(std::uint32_t program_, std::uint32_t index_) override;
    std::optional<std::string> getActiveUniformBlockName(std::uint32_t program_, std::uint32_t uniformBlockIndex) override;
    GlesValue getActiveUniformBlockParameter(std::uint32_t program_, std::uint32_t uniformBlockIndex, std::uint32_t pname) override;
    GlesValue getActiveUniforms(std::uint32_t program_, std::vector<std::uint32_t> uniformIndices, std::uint32_t pname) override;
    std::optional<std::vector<std::uint32_t>> getAttachedShaders(std::uint32_t program_) override;
    std::int32_t getAttribLocation(std::uint32_t program_, std::string name) override;
    GlesValue getBufferParameter(std::uint32_t target, std::uint32_t pname) override;
    void getBufferSubData(std::uint32_t target, std::int64_t srcByteOffset, BufferView dstBuffer, std::uint64_t dstOffset, std::uint32_t length) override;
    std::optional<WebGLContextAttributes> getContextAttributes() override;
    std::uint32_t getError() override;
    std::optional<GlesValue> getExtension(std::string name) override;
    std::int32_t getFragDataLocation(std::uint32_t program_, std::string name) override;
    GlesValue getFramebufferAttachmentParameter(std::uint32_t target, std::uint32_t attachment, std::uint32_t pname) override;
    GlesValue getIndexedParameter(std::uint32_t target, std::uint32_t index_) override;
    GlesValue getInternalformatParameter(std::uint32_t target, std::uint32_t internalformat, std::uint32_t pname) override;
    GlesValue getParameter(std::uint32_t pname) override;
    std::optional<std::string> getProgramInfoLog(std::uint32_t program_) override;
    GlesValue getProgramParameter(std::uint32_t program_, std::uint32_t pname) override;
    std::uint32_t getQuery(std::uint32_t target, std::uint32_t pname) override;
    GlesValue getQueryParameter(std::uint32_t query, std::uint32_t pname) override;
    GlesValue getRenderbufferParameter(std::uint32_t target, std::uint32_t pname) override;
    GlesValue getSamplerParameter(std::uint32_t sampler, std::uint32_t pname) override;
    std::optional<std::string> getShaderInfoLog(std::uint32_t shader_) override;
    GlesValue getShaderParameter(std::uint32_t shader_, std::uint32_t pname) override;
    std::optional<WebGLShaderPrecisionFormat> getShaderPrecisionFormat(std::uint32_t shadertype, std::uint32_t precisiontype) override;
    std::optional<std::string> getShaderSource(std::uint32_t shader_) override;
    std::optional<std::vector<std::string>> getSupportedExtensions() override;
    GlesValue getSyncParameter(GLsync sync, std::uint32_t pname) override;
    GlesValue getTexParameter(std::uint32_t target, std::uint32_t pname) override;
    std::optional<WebGLActiveInfo> getTransformFeedbackVarying(std::uint32_t program_, std::uint32_t index_) override;
    GlesValue getUniform(std::uint32_t program_, std::int32_t location) override;
    std::uint32_t getUniformBlockIndex(std::uint32_t program_, std::string uniformBlockName) override;
    std::optional<std::vector<std::uint32_t>> getUniformIndices(std::uint32_t program_, std::vector<std::string> uniformNames) override;
    std::int32_t getUniformLocation(std::uint32_t program_, std::string name) override;
    GlesValue getVertexAttrib(std::uint32_t index_, std::uint32_t pname) override;
    std::int64_t getVertexAttribOffset(std::uint32_t index_, std::uint32_t pname) override;
    void hint(std::uint32_t target, std::uint32_t mode) override;
    void invalidateFramebuffer(std::uint32_t target, std::vector<std::uint32_t> attachments) override;
    void invalidateSubFramebuffer(std::uint32_t target, std::vector<std::uint32_t> attachments, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    std::uint8_t isBuffer(std::uint32_t buffer_) override;
    bool isContextLost() override;
    std::uint8_t isEnabled(std::uint32_t cap) override;
    std::uint8_t isFramebuffer(std::uint32_t framebuffer) override;
    std::uint8_t isProgram(std::uint32_t program_) override;
    std::uint8_t isQuery(std::uint32_t query) override;
    std::uint8_t isRenderbuffer(std::uint32_t renderbuffer) override;
    std::uint8_t isSampler(std::uint32_t sampler) override;
    std::uint8_t isShader(std::uint32_t shader_) override;
    std::uint8_t isSync(GLsync sync) override;
    std::uint8_t isTexture(std::uint32_t texture_) override;
    std::uint8_t isTransformFeedback(std::uint32_t tf) override;
    std::uint8_t isVertexArray(std::uint32_t vertexArray) override;
    void lineWidth(float width) override;
    void linkProgram(std::uint32_t program_) override;
    void pauseTransformFeedback() override;
    void pixelStorei(std::uint32_t pname, std::int32_t param) override;
    void polygonOffset(float factor, float units) override;
    void readBuffer(std::uint32_t src) override;
    void readPixels_0(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, BufferView dstData) override;
    void readPixels_1(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, std::int64_t offset) override;
    void readPixels_2(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, BufferView dstData, std::uint64_t dstOffset) override;
    void renderbufferStorage(std::uint32_t target, std::uint32_t internalformat, std::int32_t width, std::int32_t height) override;
    void renderbufferStorageMultisample(std::uint32_t target, std::int32_t samples, std::uint32_t internalformat, std::int32_t width, std::int32_t height) override;
    void resumeTransformFeedback() override;
    void sampleCoverage(float value, std::uint8_t invert) override;
    void samplerParameterf(std::uint32_t sampler, std::uint32_t pname, float param) override;
    void samplerParameteri(std::uint32_t sampler, std::uint32_t pname, std::int32_t param) override;
    void scissor(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    void shaderSource(std::uint32_t shader_, std::string source) override;
    void stencilFunc(std::uint32_t func, std::int32_t ref, std::uint32_t mask) override;
    void stencilFuncSeparate(std::uint32_t face, std::uint32_t func, std::int32_t ref, std::uint32_t mask) override;
    void stencilMask(std::uint32_t mask) override;
    void stencilMaskSeparate(std::uint32_t face, std::uint32_t mask) override;
    void stencilOp(std::uint32_t fail, std::uint32_t zfail, std::uint32_t zpass) override;
    void stencilOpSeparate(std::uint32_t face, std::uint32_t fail, std::uint32_t zfail, std::uint32_t zpass) override;
    void texImage2D_0(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::uint32_t format, std::uint32_t type_, BufferView pixels) override;
    void texImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::uint32_t format, std::uint32_t type_, TexImageSource source) override;
    void texImage2D_2(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) override;
    void texImage2D_3(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::uint32_t format, std::uint32_t type_, TexImageSource source) override;
    void texImage2D_4(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::uint32_t format, std::uint32_t type_, BufferView srcData, std::uint64_t srcOffset) override;
    void texImage3D_0(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) override;
    void texImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::uint32_t format, std::uint32_t type_, TexImageSource source) override;
    void texImage3D_2(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::uint32_t format, std::uint32_t type_, BufferView srcData) override;
    void texImage3D_3(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::uint32_t format, std::uint32_t type_, BufferView srcData, std::uint64_t srcOffset) override;
    void texParameterf(std::uint32_t target, std::uint32_t pname, float param) override;
    void texParameteri(std::uint32_t target, std::uint32_t pname, std::int32_t param) override;
    void texStorage2D(std::uint32_t target, std::int32_t levels, std::uint32_t internalformat, std::int32_t width, std::int32_t height) override;
    void texStorage3D(std::uint32_t target, std::int32_t levels, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth) override;
    void texSubImage2D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, BufferView pixels) override;
    void texSubImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::uint32_t format, std::uint32_t type_, TexImageSource source) override;
    void texSubImage2D_2(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) override;
    void texSubImage2D_3(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, TexImageSource source) override;
    void texSubImage2D_4(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, BufferView srcData, std::uint64_t srcOffset) override;
    void texSubImage3D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) override;
    void texSubImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, std::uint32_t type_, TexImageSource source) override;
    void texSubImage3D_2(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, std::uint32_t type_, BufferView srcData, std::uint64_t srcOffset) override;
    void transformFeedbackVaryings(std::uint32_t program_, std::vector<std::string> varyings, std::uint32_t bufferMode) override;
    void uniform1f(std::int32_t location, float x) override;
    void uniform1fv(std::int32_t location, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform1i(std::int32_t location, std::int32_t x) override;
    void uniform1iv(std::int32_t location, std::span<const std::int32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform1ui(std::int32_t location, std::uint32_t v0) override;
    void uniform1uiv(std::int32_t location, std::span<const std::uint32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform2f(std::int32_t location, float x, float y) override;
    void uniform2fv(std::int32_t location, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform2i(std::int32_t location, std::int32_t x, std::int32_t y) override;
    void uniform2iv(std::int32_t location, std::span<const std::int32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform2ui(std::int32_t location, std::uint32_t v0, std::uint32_t v1) override;
    void uniform2uiv(std::int32_t location, std::span<const std::uint32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform3f(std::int32_t location, float x, float y, float z) override;
    void uniform3fv(std::int32_t location, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform3i(std::int32_t location, std::int32_t x, std::int32_t y, std::int32_t z) override;
    void uniform3iv(std::int32_t location, std::span<const std::int32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform3ui(std::int32_t location, std::uint32_t v0, std::uint32_t v1, std::uint32_t v2) override;
    void uniform3uiv(std::int32_t location, std::span<const std::uint32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform4f(std::int32_t location, float x, float y, float z, float w) override;
    void uniform4fv(std::int32_t location, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform4i(std::int32_t location, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t w) override;
    void uniform4iv(std::int32_t location, std::span<const std::int32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniform4ui(std::int32_t location, std::uint32_t v0, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3) override;
    void uniform4uiv(std::int32_t location, std::span<const std::uint32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniformBlockBinding(std::uint32_t program_, std::uint32_t uniformBlockIndex, std::uint32_t uniformBlockBinding) override;
    void uniformMatrix2fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniformMatrix2x3fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniformMatrix2x4fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniformMatrix3fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniformMatrix3x2fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniformMatrix3x4fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniformMatrix4fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniformMatrix4x2fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void uniformMatrix4x3fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) override;
    void useProgram(std::uint32_t program_) override;
    void validateProgram(std::uint32_t program_) override;
    void vertexAttrib1f(std::uint32_t index_, float x) override;
    void vertexAttrib1fv(std::uint32_t index_, std::span<const float> values) override;
    void vertexAttrib2f(std::uint32_t index_, float x, float y) override;
    void vertexAttrib2fv(std::uint32_t index_, std::span<const float> values) override;
    void vertexAttrib3f(std::uint32_t index_, float x, float y, float z) override;
    void vertexAttrib3fv(std::uint32_t index_, std::span<const float> values) override;
    void vertexAttrib4f(std::uint32_t index_, float x, float y, float z, float w) override;
    void vertexAttrib4fv(std::uint32_t index_, std::span<const float> values) override;
    void vertexAttribDivisor(std::uint32_t index_, std::uint32_t divisor) override;
    void vertexAttribI4i(std::uint32_t index_, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t w) override;
    void vertexAttribI4iv(std::uint32_t index_, std::span<const std::int32_t> values) override;
    void vertexAttribI4ui(std::uint32_t index_, std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w) override;
    void vertexAttribI4uiv(std::uint32_t index_, std::span<const std::uint32_t> values) override;
    void vertexAttribIPointer(std::uint32_t index_, std::int32_t size, std::uint32_t type_, std::int32_t stride, std::int64_t offset) override;
    void vertexAttribPointer(std::uint32_t index_, std::int32_t size, std::uint32_t type_, std::uint8_t normalized, std::int32_t stride, std::int64_t offset) override;
    void viewport(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    void waitSync(GLsync sync, std::uint32_t flags, std::int64_t timeout) override;
    void clipControlEXT(std::uint32_t origin, std::uint32_t depth) override;
    std::vector<std::string> getSupportedProfiles() override;
    void loseContext() override;
    void restoreContext() override;
    void multiDrawArraysInstancedWEBGL(std::uint32_t mode, std::span<const std::int32_t> firstsList, std::uint64_t firstsOffset, std::span<const std::int32_t> countsList, std::uint64_t countsOffset, std::span<const std::int32_t> instanceCountsList, std::uint64_t instanceCountsOffset, std::int32_t drawcount) override;
    void multiDrawArraysWEBGL(std::uint32_t mode, std::span<const std::int32_t> firstsList, std::uint64_t firstsOffset, std::span<const std::int32_t> countsList, std::uint64_t countsOffset, std::int32_t drawcount) override;
    void multiDrawElementsInstancedWEBGL(std::uint32_t mode, std::span<const std::int32_t> countsList, std::uint64_t countsOffset, std::uint32_t type_, std::span<const std::int32_t> offsetsList, std::uint64_t offsetsOffset, std::span<const std::int32_t> instanceCountsList, std::uint64_t instanceCountsOffset, std::int32_t drawcount) override;
    void multiDrawElementsWEBGL(std::uint32_t mode, std::span<const std::int32_t> countsList, std::uint64_t countsOffset, std::uint32_t type_, std::span<const std::int32_t> offsetsList, std::uint64_t offsetsOffset, std::int32_t drawcount) override;

    // GL thread: the step every task body that ran to its end finishes with.
    void complete();
    // GL thread: runs one batched operation.
    void replay(gpvgl::Op op, std::span<const std::byte> block);

    // The figures the GL side last published, without waiting; a stale mark asks the GL thread for
    // fresh ones behind the work already queued.
    MemoryTelemetry publishedMemory();
    [[nodiscard]] bool memoryFiguresStale() const { return memoryFiguresStale_.load(std::memory_order_relaxed); }
    [[nodiscard]] const std::shared_ptr<GuestGlSession>& session() const { return session_; }
    [[nodiscard]] const std::shared_ptr<AngleDispatch>& angle() const { return angle_; }
    // Level records of the textures uploads defined (realm thread).
    void noteSourceLevel(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width,
                         std::int32_t height, std::uint32_t type);
    void invalidateSourceLevels(std::uint32_t target);
    [[nodiscard]] std::uint32_t sourceTexture(std::uint32_t target) const { return boundTexture(target); }
    [[nodiscard]] std::optional<SourceDestinationLevel> sourceLevel(std::uint32_t texture, std::uint32_t target,
                                                                    std::int32_t level) const;
    // A texture source read once on the realm thread into what the GL thread uploads from.
    [[nodiscard]] TexImageSource resolveSource(TexImageSource source);
    // A GPU canvas version the GPU road does not take, read back to CPU pixels.
    void materializeGpuFallback(TexImageSource& source, SourceFallback reason);

    // Where the realm's current texture-source transport is read, and the realm's record of the
    // brokers its contexts used; starts the first source generation. Realm thread, once.
    void setSourceTransports(std::function<std::shared_ptr<const SourceTransport>()> current,
                             std::shared_ptr<SourceRealmRetirement> realmRetirement);
    // Offers a source holding a GPU canvas version to the GPU road: on success its `gpuUpload` holds
    // the prepared read, otherwise it was read back to CPU pixels (or marked lost) with the reason.
    void prepareGpuSource(TexImageSource& source, std::uint32_t target, std::int32_t level,
                          std::int32_t internalFormat, std::uint32_t format, std::uint32_t type, std::int32_t width,
                          std::int32_t height, bool subImage, std::int32_t xOffset, std::int32_t yOffset);
    // Hands one texture-source upload to the GL thread, queued at its cost or, above the queue's
    // capacity (or when the session forces it), waited for.
    void submitSourceUpload(SourceUpload upload);
    // What giving back a prepared upload needs of this context, as it is now.
    [[nodiscard]] SourceCancelContext sourceCancelContext();
    [[nodiscard]] const SourceGenerationState* sourceGenerations() const { return sourceState_.get(); }

    // Waited round trips made by this dispatch, for the steady-state count.
    [[nodiscard]] std::uint64_t waitedCalls() const { return waitedCalls_; }

    // Runs `body` on the GL thread and returns its result; inline on the GL thread itself.
    template <class Body>
    auto call(Body&& body);

private:
    template <class... A>
    void encode(gpvgl::Op op, A... args);
    // Posts a task owning its data; the body is skipped while the context is lost.
    template <class F>
    void post(std::uint64_t cost, F&& body);
    // A payload call: posted with a copy of `bytes` when it fits the ring, else read in place while
    // the realm thread waits.
    template <class Body>
    void payload(std::span<const std::byte> bytes, Body&& body);
    // A task that owns copies of its data: posted at `cost` when that fits the ring, else waited for.
    template <class F>
    void postSized(std::uint64_t cost, F&& body);
    template <class F>
    void guardedBody(F&& body);
    void resetShadows();
    void markStale() { memoryFiguresStale_.store(true, std::memory_order_relaxed); }
    void publishFigures();
    [[nodiscard]] std::uint32_t boundTexture(std::uint32_t target) const;
    void dropLevels(std::uint32_t texture);
    void forgetCompressedLevel(std::uint32_t target, std::int32_t level);
    // Prepares a resolved source (GPU road or read-back) and submits its upload.
    template <class Upload>
    void postSource(TexImageSource source, bool threeD, Upload&& upload, std::function<void(TexImageSource&)> prepare);
    void teardownSources();

    std::shared_ptr<GuestGlSession> session_;
    std::shared_ptr<AngleDispatch> angle_;
    GlCommandQueue* queue_ = nullptr;
    js_runtime::Realm* realm_ = nullptr;
    std::optional<js_runtime::ValueHandle> sourceIdentity_;
    std::optional<GlesValue> loseContextExtension_;
    std::function<std::shared_ptr<const SourceTransport>()> currentTransport_;
    std::unique_ptr<SourceGenerationState> sourceState_;

    mutable std::mutex stateMutex_;
    std::vector<ObjectHandle> retired_;
    MemoryTelemetry memoryFigures_;
    std::atomic<std::uint64_t> retainedCount_{0};
    std::atomic<bool> memoryFiguresStale_{true};

    // Realm thread only.
    std::map<std::uint32_t, ProgramReflection> programReflections_;
    std::map<std::uint32_t, GlesValue> limitsCache_;
    std::map<std::uint32_t, GlesValue> parameterShadow_;
    std::uint32_t activeTextureUnit_ = 0x84C0;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> textureBindings_;
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::int32_t>, SourceDestinationLevel> sourceLevels_;
    std::set<std::uint32_t> immutableTextures_;
    std::uint64_t waitedCalls_ = 0;
};

template <class Body>
auto ThreadedAngleDispatch::call(Body&& body) {
    using Result = std::invoke_result_t<Body&>;
    auto run = [&]() -> Result {
        if constexpr (std::is_void_v<Result>) {
            body();
            complete();
        } else {
            Result result = body();
            complete();
            publishFigures();
            return result;
        }
    };
    if (queue_->isOwner()) {
        return run();
    }
    ++waitedCalls_;
    return queue_->invokeWithFailurePolicy(run, true, nullptr);
}

} // namespace tovarin::webgl
