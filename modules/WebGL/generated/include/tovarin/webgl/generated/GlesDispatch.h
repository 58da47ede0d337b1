// Written by tools/webgl_gen/gen_webgl.py from the descriptions in tools/webgl_gen/idl; do not edit.
#pragma once

// The one interface through which the script bindings reach a WebGL context. Slots keep this
// order in every implementation: the management calls, the WebGL calls in byte order of their
// names (an overload carries its number), then the extension calls.

#include "tovarin/webgl/generated/GlesTypes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovarin::webgl::generated {

class GlesDispatch {
public:
    virtual ~GlesDispatch() = default;
    // Records a GL error that the realm side raised, in call order with the others.
    virtual void injectError(std::uint32_t code) = 0;
    // True when buffer-view range faults are to be GL errors instead of RangeErrors.
    virtual bool usesWebGlValidation() const { return false; }
    // Known lost without waiting for another thread.
    virtual bool contextLostKnown() { return isContextLost(); }
    // The objects the GL side has finally deleted since the last call.
    virtual std::vector<ObjectHandle> takeRetiredObjects() { return {}; }
    virtual std::uint64_t retainedObjectCount() const = 0;

    virtual void activeTexture(std::uint32_t texture_) = 0;
    virtual void attachShader(std::uint32_t program_, std::uint32_t shader_) = 0;
    virtual void beginQuery(std::uint32_t target, std::uint32_t query) = 0;
    virtual void beginTransformFeedback(std::uint32_t primitiveMode) = 0;
    virtual void bindAttribLocation(std::uint32_t program_, std::uint32_t index_, std::string name) = 0;
    virtual void bindBuffer(std::uint32_t target, std::uint32_t buffer_) = 0;
    virtual void bindBufferBase(std::uint32_t target, std::uint32_t index_, std::uint32_t buffer_) = 0;
    virtual void bindBufferRange(std::uint32_t target, std::uint32_t index_, std::uint32_t buffer_, std::int64_t offset, std::int64_t size) = 0;
    virtual void bindFramebuffer(std::uint32_t target, std::uint32_t framebuffer) = 0;
    virtual void bindRenderbuffer(std::uint32_t target, std::uint32_t renderbuffer) = 0;
    virtual void bindSampler(std::uint32_t unit, std::uint32_t sampler) = 0;
    virtual void bindTexture(std::uint32_t target, std::uint32_t texture_) = 0;
    virtual void bindTransformFeedback(std::uint32_t target, std::uint32_t tf) = 0;
    virtual void bindVertexArray(std::uint32_t array) = 0;
    virtual void blendColor(float red, float green, float blue, float alpha) = 0;
    virtual void blendEquation(std::uint32_t mode) = 0;
    virtual void blendEquationSeparate(std::uint32_t modeRGB, std::uint32_t modeAlpha) = 0;
    virtual void blendFunc(std::uint32_t sfactor, std::uint32_t dfactor) = 0;
    virtual void blendFuncSeparate(std::uint32_t srcRGB, std::uint32_t dstRGB, std::uint32_t srcAlpha, std::uint32_t dstAlpha) = 0;
    virtual void blitFramebuffer(std::int32_t srcX0, std::int32_t srcY0, std::int32_t srcX1, std::int32_t srcY1, std::int32_t dstX0, std::int32_t dstY0, std::int32_t dstX1, std::int32_t dstY1, std::uint32_t mask, std::uint32_t filter) = 0;
    virtual void bufferData_0(std::uint32_t target, std::int64_t size, std::uint32_t usage) = 0;
    virtual void bufferData_1(std::uint32_t target, BufferView srcData, std::uint32_t usage) = 0;
    virtual void bufferData_2(std::uint32_t target, BufferView srcData, std::uint32_t usage, std::uint64_t srcOffset, std::uint32_t length) = 0;
    virtual void bufferSubData_0(std::uint32_t target, std::int64_t dstByteOffset, BufferView srcData) = 0;
    virtual void bufferSubData_1(std::uint32_t target, std::int64_t dstByteOffset, BufferView srcData, std::uint64_t srcOffset, std::uint32_t length) = 0;
    virtual std::uint32_t checkFramebufferStatus(std::uint32_t target) = 0;
    virtual void clear(std::uint32_t mask) = 0;
    virtual void clearBufferfi(std::uint32_t buffer_, std::int32_t drawbuffer, float depth, std::int32_t stencil) = 0;
    virtual void clearBufferfv(std::uint32_t buffer_, std::int32_t drawbuffer, std::span<const float> values, std::uint64_t srcOffset) = 0;
    virtual void clearBufferiv(std::uint32_t buffer_, std::int32_t drawbuffer, std::span<const std::int32_t> values, std::uint64_t srcOffset) = 0;
    virtual void clearBufferuiv(std::uint32_t buffer_, std::int32_t drawbuffer, std::span<const std::uint32_t> values, std::uint64_t srcOffset) = 0;
    virtual void clearColor(float red, float green, float blue, float alpha) = 0;
    virtual void clearDepth(float depth) = 0;
    virtual void clearStencil(std::int32_t s) = 0;
    virtual std::uint32_t clientWaitSync(GLsync sync, std::uint32_t flags, std::uint64_t timeout) = 0;
    virtual void colorMask(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) = 0;
    virtual void compileShader(std::uint32_t shader_) = 0;
    virtual void compressedTexImage2D_0(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::int32_t imageSize, std::int64_t offset) = 0;
    virtual void compressedTexImage2D_1(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, BufferView srcData, std::uint64_t srcOffset, std::uint32_t srcLengthOverride) = 0;
    virtual void compressedTexImage3D_0(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::int32_t imageSize, std::int64_t offset) = 0;
    virtual void compressedTexImage3D_1(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, BufferView srcData, std::uint64_t srcOffset, std::uint32_t srcLengthOverride) = 0;
    virtual void compressedTexSubImage2D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::int32_t imageSize, std::int64_t offset) = 0;
    virtual void compressedTexSubImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, BufferView srcData, std::uint64_t srcOffset, std::uint32_t srcLengthOverride) = 0;
    virtual void compressedTexSubImage3D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, std::int32_t imageSize, std::int64_t offset) = 0;
    virtual void compressedTexSubImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, BufferView srcData, std::uint64_t srcOffset, std::uint32_t srcLengthOverride) = 0;
    virtual void copyBufferSubData(std::uint32_t readTarget, std::uint32_t writeTarget, std::int64_t readOffset, std::int64_t writeOffset, std::int64_t size) = 0;
    virtual void copyTexImage2D(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::int32_t border) = 0;
    virtual void copyTexSubImage2D(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual void copyTexSubImage3D(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual std::uint32_t createBuffer() = 0;
    virtual std::uint32_t createFramebuffer() = 0;
    virtual std::uint32_t createProgram() = 0;
    virtual std::uint32_t createQuery() = 0;
    virtual std::uint32_t createRenderbuffer() = 0;
    virtual std::uint32_t createSampler() = 0;
    virtual std::uint32_t createShader(std::uint32_t type_) = 0;
    virtual std::uint32_t createTexture() = 0;
    virtual std::uint32_t createTransformFeedback() = 0;
    virtual std::uint32_t createVertexArray() = 0;
    virtual void cullFace(std::uint32_t mode) = 0;
    virtual void deleteBuffer(std::uint32_t buffer_) = 0;
    virtual void deleteFramebuffer(std::uint32_t framebuffer) = 0;
    virtual void deleteProgram(std::uint32_t program_) = 0;
    virtual void deleteQuery(std::uint32_t query) = 0;
    virtual void deleteRenderbuffer(std::uint32_t renderbuffer) = 0;
    virtual void deleteSampler(std::uint32_t sampler) = 0;
    virtual void deleteShader(std::uint32_t shader_) = 0;
    virtual void deleteSync(GLsync sync) = 0;
    virtual void deleteTexture(std::uint32_t texture_) = 0;
    virtual void deleteTransformFeedback(std::uint32_t tf) = 0;
    virtual void deleteVertexArray(std::uint32_t vertexArray) = 0;
    virtual void depthFunc(std::uint32_t func) = 0;
    virtual void depthMask(std::uint8_t flag) = 0;
    virtual void depthRange(float zNear, float zFar) = 0;
    virtual void detachShader(std::uint32_t program_, std::uint32_t shader_) = 0;
    virtual void disable(std::uint32_t cap) = 0;
    virtual void disableVertexAttribArray(std::uint32_t index_) = 0;
    virtual void drawArrays(std::uint32_t mode, std::int32_t first, std::int32_t count) = 0;
    virtual void drawArraysInstanced(std::uint32_t mode, std::int32_t first, std::int32_t count, std::int32_t instanceCount) = 0;
    virtual void drawBuffers(std::vector<std::uint32_t> buffers) = 0;
    virtual void drawElements(std::uint32_t mode, std::int32_t count, std::uint32_t type_, std::int64_t offset) = 0;
    virtual void drawElementsInstanced(std::uint32_t mode, std::int32_t count, std::uint32_t type_, std::int64_t offset, std::int32_t instanceCount) = 0;
    virtual void drawRangeElements(std::uint32_t mode, std::uint32_t start, std::uint32_t end, std::int32_t count, std::uint32_t type_, std::int64_t offset) = 0;
    virtual void drawingBufferStorage(std::uint32_t sizedFormat, std::uint32_t width, std::uint32_t height) = 0;
    virtual void enable(std::uint32_t cap) = 0;
    virtual void enableVertexAttribArray(std::uint32_t index_) = 0;
    virtual void endQuery(std::uint32_t target) = 0;
    virtual void endTransformFeedback() = 0;
    virtual GLsync fenceSync(std::uint32_t condition, std::uint32_t flags) = 0;
    virtual void finish() = 0;
    virtual void flush() = 0;
    virtual void framebufferRenderbuffer(std::uint32_t target, std::uint32_t attachment, std::uint32_t renderbuffertarget, std::uint32_t renderbuffer) = 0;
    virtual void framebufferTexture2D(std::uint32_t target, std::uint32_t attachment, std::uint32_t textarget, std::uint32_t texture_, std::int32_t level) = 0;
    virtual void framebufferTextureLayer(std::uint32_t target, std::uint32_t attachment, std::uint32_t texture_, std::int32_t level, std::int32_t layer) = 0;
    virtual void frontFace(std::uint32_t mode) = 0;
    virtual void generateMipmap(std::uint32_t target) = 0;
    virtual std::optional<WebGLActiveInfo> getActiveAttrib(std::uint32_t program_, std::uint32_t index_) = 0;
    virtual std::optional<WebGLActiveInfo> getActiveUniform(std::uint32_t program_, std::uint32_t index_) = 0;
    virtual std::optional<std::string> getActiveUniformBlockName(std::uint32_t program_, std::uint32_t uniformBlockIndex) = 0;
    virtual GlesValue getActiveUniformBlockParameter(std::uint32_t program_, std::uint32_t uniformBlockIndex, std::uint32_t pname) = 0;
    virtual GlesValue getActiveUniforms(std::uint32_t program_, std::vector<std::uint32_t> uniformIndices, std::uint32_t pname) = 0;
    virtual std::optional<std::vector<std::uint32_t>> getAttachedShaders(std::uint32_t program_) = 0;
    virtual std::int32_t getAttribLocation(std::uint32_t program_, std::string name) = 0;
    virtual GlesValue getBufferParameter(std::uint32_t target, std::uint32_t pname) = 0;
    virtual void getBufferSubData(std::uint32_t target, std::int64_t srcByteOffset, BufferView dstBuffer, std::uint64_t dstOffset, std::uint32_t length) = 0;
    virtual std::optional<WebGLContextAttributes> getContextAttributes() = 0;
    virtual std::uint32_t getError() = 0;
    virtual std::optional<GlesValue> getExtension(std::string name) = 0;
    virtual std::int32_t getFragDataLocation(std::uint32_t program_, std::string name) = 0;
    virtual GlesValue getFramebufferAttachmentParameter(std::uint32_t target, std::uint32_t attachment, std::uint32_t pname) = 0;
    virtual GlesValue getIndexedParameter(std::uint32_t target, std::uint32_t index_) = 0;
    virtual GlesValue getInternalformatParameter(std::uint32_t target, std::uint32_t internalformat, std::uint32_t pname) = 0;
    virtual GlesValue getParameter(std::uint32_t pname) = 0;
    virtual std::optional<std::string> getProgramInfoLog(std::uint32_t program_) = 0;
    virtual GlesValue getProgramParameter(std::uint32_t program_, std::uint32_t pname) = 0;
    virtual std::uint32_t getQuery(std::uint32_t target, std::uint32_t pname) = 0;
    virtual GlesValue getQueryParameter(std::uint32_t query, std::uint32_t pname) = 0;
    virtual GlesValue getRenderbufferParameter(std::uint32_t target, std::uint32_t pname) = 0;
    virtual GlesValue getSamplerParameter(std::uint32_t sampler, std::uint32_t pname) = 0;
    virtual std::optional<std::string> getShaderInfoLog(std::uint32_t shader_) = 0;
    virtual GlesValue getShaderParameter(std::uint32_t shader_, std::uint32_t pname) = 0;
    virtual std::optional<WebGLShaderPrecisionFormat> getShaderPrecisionFormat(std::uint32_t shadertype, std::uint32_t precisiontype) = 0;
    virtual std::optional<std::string> getShaderSource(std::uint32_t shader_) = 0;
    virtual std::optional<std::vector<std::string>> getSupportedExtensions() = 0;
    virtual GlesValue getSyncParameter(GLsync sync, std::uint32_t pname) = 0;
    virtual GlesValue getTexParameter(std::uint32_t target, std::uint32_t pname) = 0;
    virtual std::optional<WebGLActiveInfo> getTransformFeedbackVarying(std::uint32_t program_, std::uint32_t index_) = 0;
    virtual GlesValue getUniform(std::uint32_t program_, std::int32_t location) = 0;
    virtual std::uint32_t getUniformBlockIndex(std::uint32_t program_, std::string uniformBlockName) = 0;
    virtual std::optional<std::vector<std::uint32_t>> getUniformIndices(std::uint32_t program_, std::vector<std::string> uniformNames) = 0;
    virtual std::int32_t getUniformLocation(std::uint32_t program_, std::string name) = 0;
    virtual GlesValue getVertexAttrib(std::uint32_t index_, std::uint32_t pname) = 0;
    virtual std::int64_t getVertexAttribOffset(std::uint32_t index_, std::uint32_t pname) = 0;
    virtual void hint(std::uint32_t target, std::uint32_t mode) = 0;
    virtual void invalidateFramebuffer(std::uint32_t target, std::vector<std::uint32_t> attachments) = 0;
    virtual void invalidateSubFramebuffer(std::uint32_t target, std::vector<std::uint32_t> attachments, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual std::uint8_t isBuffer(std::uint32_t buffer_) = 0;
    virtual bool isContextLost() = 0;
    virtual std::uint8_t isEnabled(std::uint32_t cap) = 0;
    virtual std::uint8_t isFramebuffer(std::uint32_t framebuffer) = 0;
    virtual std::uint8_t isProgram(std::uint32_t program_) = 0;
    virtual std::uint8_t isQuery(std::uint32_t query) = 0;
    virtual std::uint8_t isRenderbuffer(std::uint32_t renderbuffer) = 0;
    virtual std::uint8_t isSampler(std::uint32_t sampler) = 0;
    virtual std::uint8_t isShader(std::uint32_t shader_) = 0;
    virtual std::uint8_t isSync(GLsync sync) = 0;
    virtual std::uint8_t isTexture(std::uint32_t texture_) = 0;
    virtual std::uint8_t isTransformFeedback(std::uint32_t tf) = 0;
    virtual std::uint8_t isVertexArray(std::uint32_t vertexArray) = 0;
    virtual void lineWidth(float width) = 0;
    virtual void linkProgram(std::uint32_t program_) = 0;
    virtual void pauseTransformFeedback() = 0;
    virtual void pixelStorei(std::uint32_t pname, std::int32_t param) = 0;
    virtual void polygonOffset(float factor, float units) = 0;
    virtual void readBuffer(std::uint32_t src) = 0;
    virtual void readPixels_0(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, BufferView dstData) = 0;
    virtual void readPixels_1(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, std::int64_t offset) = 0;
    virtual void readPixels_2(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, BufferView dstData, std::uint64_t dstOffset) = 0;
    virtual void renderbufferStorage(std::uint32_t target, std::uint32_t internalformat, std::int32_t width, std::int32_t height) = 0;
    virtual void renderbufferStorageMultisample(std::uint32_t target, std::int32_t samples, std::uint32_t internalformat, std::int32_t width, std::int32_t height) = 0;
    virtual void resumeTransformFeedback() = 0;
    virtual void sampleCoverage(float value, std::uint8_t invert) = 0;
    virtual void samplerParameterf(std::uint32_t sampler, std::uint32_t pname, float param) = 0;
    virtual void samplerParameteri(std::uint32_t sampler, std::uint32_t pname, std::int32_t param) = 0;
    virtual void scissor(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual void shaderSource(std::uint32_t shader_, std::string source) = 0;
    virtual void stencilFunc(std::uint32_t func, std::int32_t ref, std::uint32_t mask) = 0;
    virtual void stencilFuncSeparate(std::uint32_t face, std::uint32_t func, std::int32_t ref, std::uint32_t mask) = 0;
    virtual void stencilMask(std::uint32_t mask) = 0;
    virtual void stencilMaskSeparate(std::uint32_t face, std::uint32_t mask) = 0;
    virtual void stencilOp(std::uint32_t fail, std::uint32_t zfail, std::uint32_t zpass) = 0;
    virtual void stencilOpSeparate(std::uint32_t face, std::uint32_t fail, std::uint32_t zfail, std::uint32_t zpass) = 0;
    virtual void texImage2D_0(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::uint32_t format, std::uint32_t type_, BufferView pixels) = 0;
    virtual void texImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::uint32_t format, std::uint32_t type_, TexImageSource source) = 0;
    virtual void texImage2D_2(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) = 0;
    virtual void texImage2D_3(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::uint32_t format, std::uint32_t type_, TexImageSource source) = 0;
    virtual void texImage2D_4(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::uint32_t format, std::uint32_t type_, BufferView srcData, std::uint64_t srcOffset) = 0;
    virtual void texImage3D_0(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) = 0;
    virtual void texImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::uint32_t format, std::uint32_t type_, TexImageSource source) = 0;
    virtual void texImage3D_2(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::uint32_t format, std::uint32_t type_, BufferView srcData) = 0;
    virtual void texImage3D_3(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::uint32_t format, std::uint32_t type_, BufferView srcData, std::uint64_t srcOffset) = 0;
    virtual void texParameterf(std::uint32_t target, std::uint32_t pname, float param) = 0;
    virtual void texParameteri(std::uint32_t target, std::uint32_t pname, std::int32_t param) = 0;
    virtual void texStorage2D(std::uint32_t target, std::int32_t levels, std::uint32_t internalformat, std::int32_t width, std::int32_t height) = 0;
    virtual void texStorage3D(std::uint32_t target, std::int32_t levels, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth) = 0;
    virtual void texSubImage2D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, BufferView pixels) = 0;
    virtual void texSubImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::uint32_t format, std::uint32_t type_, TexImageSource source) = 0;
    virtual void texSubImage2D_2(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) = 0;
    virtual void texSubImage2D_3(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, TexImageSource source) = 0;
    virtual void texSubImage2D_4(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, BufferView srcData, std::uint64_t srcOffset) = 0;
    virtual void texSubImage3D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) = 0;
    virtual void texSubImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, std::uint32_t type_, TexImageSource source) = 0;
    virtual void texSubImage3D_2(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, std::uint32_t type_, BufferView srcData, std::uint64_t srcOffset) = 0;
    virtual void transformFeedbackVaryings(std::uint32_t program_, std::vector<std::string> varyings, std::uint32_t bufferMode) = 0;
    virtual void uniform1f(std::int32_t location, float x) = 0;
    virtual void uniform1fv(std::int32_t location, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform1i(std::int32_t location, std::int32_t x) = 0;
    virtual void uniform1iv(std::int32_t location, std::span<const std::int32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform1ui(std::int32_t location, std::uint32_t v0) = 0;
    virtual void uniform1uiv(std::int32_t location, std::span<const std::uint32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform2f(std::int32_t location, float x, float y) = 0;
    virtual void uniform2fv(std::int32_t location, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform2i(std::int32_t location, std::int32_t x, std::int32_t y) = 0;
    virtual void uniform2iv(std::int32_t location, std::span<const std::int32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform2ui(std::int32_t location, std::uint32_t v0, std::uint32_t v1) = 0;
    virtual void uniform2uiv(std::int32_t location, std::span<const std::uint32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform3f(std::int32_t location, float x, float y, float z) = 0;
    virtual void uniform3fv(std::int32_t location, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform3i(std::int32_t location, std::int32_t x, std::int32_t y, std::int32_t z) = 0;
    virtual void uniform3iv(std::int32_t location, std::span<const std::int32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform3ui(std::int32_t location, std::uint32_t v0, std::uint32_t v1, std::uint32_t v2) = 0;
    virtual void uniform3uiv(std::int32_t location, std::span<const std::uint32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform4f(std::int32_t location, float x, float y, float z, float w) = 0;
    virtual void uniform4fv(std::int32_t location, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform4i(std::int32_t location, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t w) = 0;
    virtual void uniform4iv(std::int32_t location, std::span<const std::int32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniform4ui(std::int32_t location, std::uint32_t v0, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3) = 0;
    virtual void uniform4uiv(std::int32_t location, std::span<const std::uint32_t> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniformBlockBinding(std::uint32_t program_, std::uint32_t uniformBlockIndex, std::uint32_t uniformBlockBinding) = 0;
    virtual void uniformMatrix2fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniformMatrix2x3fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniformMatrix2x4fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniformMatrix3fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniformMatrix3x2fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniformMatrix3x4fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniformMatrix4fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniformMatrix4x2fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void uniformMatrix4x3fv(std::int32_t location, std::uint8_t transpose, std::span<const float> data, std::uint64_t srcOffset, std::uint32_t srcLength) = 0;
    virtual void useProgram(std::uint32_t program_) = 0;
    virtual void validateProgram(std::uint32_t program_) = 0;
    virtual void vertexAttrib1f(std::uint32_t index_, float x) = 0;
    virtual void vertexAttrib1fv(std::uint32_t index_, std::span<const float> values) = 0;
    virtual void vertexAttrib2f(std::uint32_t index_, float x, float y) = 0;
    virtual void vertexAttrib2fv(std::uint32_t index_, std::span<const float> values) = 0;
    virtual void vertexAttrib3f(std::uint32_t index_, float x, float y, float z) = 0;
    virtual void vertexAttrib3fv(std::uint32_t index_, std::span<const float> values) = 0;
    virtual void vertexAttrib4f(std::uint32_t index_, float x, float y, float z, float w) = 0;
    virtual void vertexAttrib4fv(std::uint32_t index_, std::span<const float> values) = 0;
    virtual void vertexAttribDivisor(std::uint32_t index_, std::uint32_t divisor) = 0;
    virtual void vertexAttribI4i(std::uint32_t index_, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t w) = 0;
    virtual void vertexAttribI4iv(std::uint32_t index_, std::span<const std::int32_t> values) = 0;
    virtual void vertexAttribI4ui(std::uint32_t index_, std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w) = 0;
    virtual void vertexAttribI4uiv(std::uint32_t index_, std::span<const std::uint32_t> values) = 0;
    virtual void vertexAttribIPointer(std::uint32_t index_, std::int32_t size, std::uint32_t type_, std::int32_t stride, std::int64_t offset) = 0;
    virtual void vertexAttribPointer(std::uint32_t index_, std::int32_t size, std::uint32_t type_, std::uint8_t normalized, std::int32_t stride, std::int64_t offset) = 0;
    virtual void viewport(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) = 0;
    virtual void waitSync(GLsync sync, std::uint32_t flags, std::int64_t timeout) = 0;
    virtual void clipControlEXT(std::uint32_t origin, std::uint32_t depth) = 0;
    virtual std::vector<std::string> getSupportedProfiles() = 0;
    virtual void loseContext() = 0;
    virtual void restoreContext() = 0;
    virtual void multiDrawArraysInstancedWEBGL(std::uint32_t mode, std::span<const std::int32_t> firstsList, std::uint64_t firstsOffset, std::span<const std::int32_t> countsList, std::uint64_t countsOffset, std::span<const std::int32_t> instanceCountsList, std::uint64_t instanceCountsOffset, std::int32_t drawcount) = 0;
    virtual void multiDrawArraysWEBGL(std::uint32_t mode, std::span<const std::int32_t> firstsList, std::uint64_t firstsOffset, std::span<const std::int32_t> countsList, std::uint64_t countsOffset, std::int32_t drawcount) = 0;
    virtual void multiDrawElementsInstancedWEBGL(std::uint32_t mode, std::span<const std::int32_t> countsList, std::uint64_t countsOffset, std::uint32_t type_, std::span<const std::int32_t> offsetsList, std::uint64_t offsetsOffset, std::span<const std::int32_t> instanceCountsList, std::uint64_t instanceCountsOffset, std::int32_t drawcount) = 0;
    virtual void multiDrawElementsWEBGL(std::uint32_t mode, std::span<const std::int32_t> countsList, std::uint64_t countsOffset, std::uint32_t type_, std::span<const std::int32_t> offsetsList, std::uint64_t offsetsOffset, std::int32_t drawcount) = 0;
};

// Slot names, in slot order, without the management calls.
inline constexpr const char* kDispatchSlotNames[] = {
    "activeTexture",
    "attachShader",
    "beginQuery",
    "beginTransformFeedback",
    "bindAttribLocation",
    "bindBuffer",
    "bindBufferBase",
    "bindBufferRange",
    "bindFramebuffer",
    "bindRenderbuffer",
    "bindSampler",
    "bindTexture",
    "bindTransformFeedback",
    "bindVertexArray",
    "blendColor",
    "blendEquation",
    "blendEquationSeparate",
    "blendFunc",
    "blendFuncSeparate",
    "blitFramebuffer",
    "bufferData_0",
    "bufferData_1",
    "bufferData_2",
    "bufferSubData_0",
    "bufferSubData_1",
    "checkFramebufferStatus",
    "clear",
    "clearBufferfi",
    "clearBufferfv",
    "clearBufferiv",
    "clearBufferuiv",
    "clearColor",
    "clearDepth",
    "clearStencil",
    "clientWaitSync",
    "colorMask",
    "compileShader",
    "compressedTexImage2D_0",
    "compressedTexImage2D_1",
    "compressedTexImage3D_0",
    "compressedTexImage3D_1",
    "compressedTexSubImage2D_0",
    "compressedTexSubImage2D_1",
    "compressedTexSubImage3D_0",
    "compressedTexSubImage3D_1",
    "copyBufferSubData",
    "copyTexImage2D",
    "copyTexSubImage2D",
    "copyTexSubImage3D",
    "createBuffer",
    "createFramebuffer",
    "createProgram",
    "createQuery",
    "createRenderbuffer",
    "createSampler",
    "createShader",
    "createTexture",
    "createTransformFeedback",
    "createVertexArray",
    "cullFace",
    "deleteBuffer",
    "deleteFramebuffer",
    "deleteProgram",
    "deleteQuery",
    "deleteRenderbuffer",
    "deleteSampler",
    "deleteShader",
    "deleteSync",
    "deleteTexture",
    "deleteTransformFeedback",
    "deleteVertexArray",
    "depthFunc",
    "depthMask",
    "depthRange",
    "detachShader",
    "disable",
    "disableVertexAttribArray",
    "drawArrays",
    "drawArraysInstanced",
    "drawBuffers",
    "drawElements",
    "drawElementsInstanced",
    "drawRangeElements",
    "drawingBufferStorage",
    "enable",
    "enableVertexAttribArray",
    "endQuery",
    "endTransformFeedback",
    "fenceSync",
    "finish",
    "flush",
    "framebufferRenderbuffer",
    "framebufferTexture2D",
    "framebufferTextureLayer",
    "frontFace",
    "generateMipmap",
    "getActiveAttrib",
    "getActiveUniform",
    "getActiveUniformBlockName",
    "getActiveUniformBlockParameter",
    "getActiveUniforms",
    "getAttachedShaders",
    "getAttribLocation",
    "getBufferParameter",
    "getBufferSubData",
    "getContextAttributes",
    "getError",
    "getExtension",
    "getFragDataLocation",
    "getFramebufferAttachmentParameter",
    "getIndexedParameter",
    "getInternalformatParameter",
    "getParameter",
    "getProgramInfoLog",
    "getProgramParameter",
    "getQuery",
    "getQueryParameter",
    "getRenderbufferParameter",
    "getSamplerParameter",
    "getShaderInfoLog",
    "getShaderParameter",
    "getShaderPrecisionFormat",
    "getShaderSource",
    "getSupportedExtensions",
    "getSyncParameter",
    "getTexParameter",
    "getTransformFeedbackVarying",
    "getUniform",
    "getUniformBlockIndex",
    "getUniformIndices",
    "getUniformLocation",
    "getVertexAttrib",
    "getVertexAttribOffset",
    "hint",
    "invalidateFramebuffer",
    "invalidateSubFramebuffer",
    "isBuffer",
    "isContextLost",
    "isEnabled",
    "isFramebuffer",
    "isProgram",
    "isQuery",
    "isRenderbuffer",
    "isSampler",
    "isShader",
    "isSync",
    "isTexture",
    "isTransformFeedback",
    "isVertexArray",
    "lineWidth",
    "linkProgram",
    "pauseTransformFeedback",
    "pixelStorei",
    "polygonOffset",
    "readBuffer",
    "readPixels_0",
    "readPixels_1",
    "readPixels_2",
    "renderbufferStorage",
    "renderbufferStorageMultisample",
    "resumeTransformFeedback",
    "sampleCoverage",
    "samplerParameterf",
    "samplerParameteri",
    "scissor",
    "shaderSource",
    "stencilFunc",
    "stencilFuncSeparate",
    "stencilMask",
    "stencilMaskSeparate",
    "stencilOp",
    "stencilOpSeparate",
    "texImage2D_0",
    "texImage2D_1",
    "texImage2D_2",
    "texImage2D_3",
    "texImage2D_4",
    "texImage3D_0",
    "texImage3D_1",
    "texImage3D_2",
    "texImage3D_3",
    "texParameterf",
    "texParameteri",
    "texStorage2D",
    "texStorage3D",
    "texSubImage2D_0",
    "texSubImage2D_1",
    "texSubImage2D_2",
    "texSubImage2D_3",
    "texSubImage2D_4",
    "texSubImage3D_0",
    "texSubImage3D_1",
    "texSubImage3D_2",
    "transformFeedbackVaryings",
    "uniform1f",
    "uniform1fv",
    "uniform1i",
    "uniform1iv",
    "uniform1ui",
    "uniform1uiv",
    "uniform2f",
    "uniform2fv",
    "uniform2i",
    "uniform2iv",
    "uniform2ui",
    "uniform2uiv",
    "uniform3f",
    "uniform3fv",
    "uniform3i",
    "uniform3iv",
    "uniform3ui",
    "uniform3uiv",
    "uniform4f",
    "uniform4fv",
    "uniform4i",
    "uniform4iv",
    "uniform4ui",
    "uniform4uiv",
    "uniformBlockBinding",
    "uniformMatrix2fv",
    "uniformMatrix2x3fv",
    "uniformMatrix2x4fv",
    "uniformMatrix3fv",
    "uniformMatrix3x2fv",
    "uniformMatrix3x4fv",
    "uniformMatrix4fv",
    "uniformMatrix4x2fv",
    "uniformMatrix4x3fv",
    "useProgram",
    "validateProgram",
    "vertexAttrib1f",
    "vertexAttrib1fv",
    "vertexAttrib2f",
    "vertexAttrib2fv",
    "vertexAttrib3f",
    "vertexAttrib3fv",
    "vertexAttrib4f",
    "vertexAttrib4fv",
    "vertexAttribDivisor",
    "vertexAttribI4i",
    "vertexAttribI4iv",
    "vertexAttribI4ui",
    "vertexAttribI4uiv",
    "vertexAttribIPointer",
    "vertexAttribPointer",
    "viewport",
    "waitSync",
    "clipControlEXT",
    "getSupportedProfiles",
    "loseContext",
    "restoreContext",
    "multiDrawArraysInstancedWEBGL",
    "multiDrawArraysWEBGL",
    "multiDrawElementsInstancedWEBGL",
    "multiDrawElementsWEBGL",
};

} // namespace tovarin::webgl::generated
