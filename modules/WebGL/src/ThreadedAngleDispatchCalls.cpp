// The realm-side dispatch: the calls that only choose a route to the GL thread, and the calls that
// carry client memory (arrays, strings, buffer sources, read-backs).

#include "ThreadedDispatchInline.h"

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/webgl/source/SourceTransport.h"
#include "DispatchGl.h"

#include <algorithm>
#include <variant>
#include <vector>

#include <utility>

namespace tovarin::webgl {

using generated::GLsync;
using generated::GlesValue;
using generated::WebGLActiveInfo;
using generated::WebGLShaderPrecisionFormat;

namespace {

// The elements a sub-range call selects, when the range is sound; the call then goes on with that
// part alone at offset 0. An unsound range keeps the whole span for the GL side to refuse.
template <class T>
std::pair<std::span<const T>, std::uint64_t> selected(std::span<const T> values, std::uint64_t srcOffset,
                                                      std::uint32_t srcLength) {
    // The offset is tested first, so that the subtraction after it cannot wrap. A length of 0
    // means to the end and needs no test of its own.
    if (srcOffset > values.size() || (srcLength != 0 && srcLength > values.size() - srcOffset)) {
        return {values, srcOffset};
    }
    // Of 16 floats with offset 4 and length 8, values 4 to 11 are selected, so 32 bytes travel
    // instead of 64. An offset equal to the size with length 0 counts as sound and gives an empty
    // span.
    return {values.subspan(srcOffset, srcLength != 0 ? srcLength : values.size() - srcOffset), 0};
}

// The bytes of a buffer source from an element offset over an element length (0: to the end), when
// the view is sound and the range fits; else nothing, and the GL side reports what is wrong.
std::optional<std::span<const std::byte>> viewRange(const generated::BufferView& view, std::uint64_t offset,
                                                    std::uint64_t length) {
    // elementSize is tested before the remainder, which would otherwise divide by zero. A byte
    // length that is not a whole number of elements is turned away, since the count below would
    // silently drop its tail.
    if (view.isNull || view.elementSize == 0 || view.byteLength % view.elementSize != 0) {
        return std::nullopt;
    }
    const std::uint64_t count = view.byteLength / view.elementSize;
    // Compared by subtraction, so that no sum of offset and length can overflow. For 40 bytes of
    // 4-byte elements the count is 10, and offset 3 with length 8 is refused because just 7
    // elements remain.
    if (offset > count || (length != 0 && length > count - offset)) {
        return std::nullopt;
    }
    // With offset 3 and length 0, those 10 elements leave 7: the span starts 12 bytes in and
    // covers 28 bytes.
    const std::uint64_t elements = length != 0 ? length : count - offset;
    return std::span<const std::byte>(reinterpret_cast<const std::byte*>(view.data) + offset * view.elementSize,
                                      elements * view.elementSize);
}

std::span<const std::byte> wholeView(const generated::BufferView& view) {
    // Tests the pointer and not isNull, so a view without memory becomes an empty span. The
    // methods that must tell a null view from an empty one look at isNull themselves.
    if (view.data == nullptr) {
        return {};
    }
    return {reinterpret_cast<const std::byte*>(view.data), view.byteLength};
}

// A view over bytes that a task owns, shaped as the script's view was.
generated::BufferView ownedView(std::span<const std::byte> bytes, const generated::BufferView& shape) {
    generated::BufferView view = shape;
    // The view owns nothing, so the bytes must outlive it. The const is cast away to fit the type
    // of the field; the uploads that get this view read from it.
    view.data = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    // The length is that of the bytes at hand and not of the shape. After viewRange has cut a
    // source down, the old length would reach past the end of the copy. elementSize is kept, so
    // offsets counted in elements keep their meaning.
    view.byteLength = bytes.size();
    return view;
}

} // namespace

// The plain route for a call without a result: its name becomes an opcode and its arguments words,
// and replay hands them to the AngleDispatch member of the same name. Here word 0 is program_ and
// word 1 is shader_. The arguments must stand in the order of the member's parameters, because
// replay knows them by position alone; swapped ones would compile and reach GL the wrong way
// round.
void ThreadedAngleDispatch::attachShader(std::uint32_t program_, std::uint32_t shader_) {
    encode(gpvgl::Op::attachShader, program_, shader_);
}

void ThreadedAngleDispatch::beginQuery(std::uint32_t target, std::uint32_t query) {
    encode(gpvgl::Op::beginQuery, target, query);
}

void ThreadedAngleDispatch::beginTransformFeedback(std::uint32_t primitiveMode) {
    encode(gpvgl::Op::beginTransformFeedback, primitiveMode);
}

// No shadow follows buffer bindings, in contrast to bindTexture, so getBufferParameter has to ask
// the GL thread.
void ThreadedAngleDispatch::bindBuffer(std::uint32_t target, std::uint32_t buffer_) {
    encode(gpvgl::Op::bindBuffer, target, buffer_);
}

void ThreadedAngleDispatch::bindBufferBase(std::uint32_t target, std::uint32_t index_, std::uint32_t buffer_) {
    encode(gpvgl::Op::bindBufferBase, target, index_, buffer_);
}

// Offset and size are 64-bit values, and the call travels as a closure instead of encoded words.
// The closure copies what it captures, since it may run after this method has returned, when a
// reference to a parameter would dangle. The 0 is its cost: no client bytes go along.
void ThreadedAngleDispatch::bindBufferRange(std::uint32_t target, std::uint32_t index_, std::uint32_t buffer_, std::int64_t offset, std::int64_t size) {
    post(0, [this, target, index_, buffer_, offset, size] { angle_->bindBufferRange(target, index_, buffer_, offset, size); });
}

void ThreadedAngleDispatch::bindFramebuffer(std::uint32_t target, std::uint32_t framebuffer) {
    encode(gpvgl::Op::bindFramebuffer, target, framebuffer);
}

void ThreadedAngleDispatch::bindRenderbuffer(std::uint32_t target, std::uint32_t renderbuffer) {
    encode(gpvgl::Op::bindRenderbuffer, target, renderbuffer);
}

// The unit is a plain index, 0 for the first, and not the enum form that activeTexture takes.
// activeTextureUnit_ plays no part in it.
void ThreadedAngleDispatch::bindSampler(std::uint32_t unit, std::uint32_t sampler) {
    encode(gpvgl::Op::bindSampler, unit, sampler);
}

void ThreadedAngleDispatch::bindTransformFeedback(std::uint32_t target, std::uint32_t tf) {
    encode(gpvgl::Op::bindTransformFeedback, target, tf);
}

// In GL the attribute pointers and the index buffer binding belong to the vertex array. What a
// later drawElements reads thus depends on this call having been carried out before it.
void ThreadedAngleDispatch::bindVertexArray(std::uint32_t array) {
    encode(gpvgl::Op::bindVertexArray, array);
}

// Not shadowed, unlike clearColor, so reading this colour back waits for the GL thread.
void ThreadedAngleDispatch::blendColor(float red, float green, float blue, float alpha) {
    encode(gpvgl::Op::blendColor, red, green, blue, alpha);
}

void ThreadedAngleDispatch::blendEquation(std::uint32_t mode) {
    encode(gpvgl::Op::blendEquation, mode);
}

void ThreadedAngleDispatch::blendEquationSeparate(std::uint32_t modeRGB, std::uint32_t modeAlpha) {
    encode(gpvgl::Op::blendEquationSeparate, modeRGB, modeAlpha);
}

void ThreadedAngleDispatch::blendFunc(std::uint32_t sfactor, std::uint32_t dfactor) {
    encode(gpvgl::Op::blendFunc, sfactor, dfactor);
}

void ThreadedAngleDispatch::blendFuncSeparate(std::uint32_t srcRGB, std::uint32_t dstRGB, std::uint32_t srcAlpha, std::uint32_t dstAlpha) {
    encode(gpvgl::Op::blendFuncSeparate, srcRGB, dstRGB, srcAlpha, dstAlpha);
}

// Words 0 to 3 are the source rectangle, 4 to 7 the destination, 8 the mask and 9 the filter. GL
// takes corners given in reverse as a mirrored blit, so they must not be sorted or clamped on the
// way.
void ThreadedAngleDispatch::blitFramebuffer(std::int32_t srcX0, std::int32_t srcY0, std::int32_t srcX1, std::int32_t srcY1, std::int32_t dstX0, std::int32_t dstY0, std::int32_t dstX1, std::int32_t dstY1, std::uint32_t mask, std::uint32_t filter) {
    encode(gpvgl::Op::blitFramebuffer, srcX0, srcY0, srcX1, srcY1, dstX0, dstY0, dstX1, dstY1, mask, filter);
}

// The form that reserves storage without data. Just the size travels, so the cost is 0 however
// large the buffer is. markStale goes with it because the memory in use changes. The size is
// passed on unchecked, and a negative one is for the GL side to refuse.
void ThreadedAngleDispatch::bufferData_0(std::uint32_t target, std::int64_t size, std::uint32_t usage) {
    markStale();
    post(0, [this, target, size, usage] { angle_->bufferData_0(target, size, usage); });
}

// The pattern of a call with a result: the closure runs on the GL thread while the realm thread
// waits for what it returns. Capturing by reference is sound because of that wait, as the
// parameters stay alive in this frame. A closure given to post must copy instead.
std::uint32_t ThreadedAngleDispatch::checkFramebufferStatus(std::uint32_t target) {
    return call([&] { return angle_->checkFramebufferStatus(target); });
}

void ThreadedAngleDispatch::clear(std::uint32_t mask) {
    encode(gpvgl::Op::clear, mask);
}

// The words differ in type: two integers, a float and another integer. replay reads word 2 as a
// float because the member's third parameter is one, so the argument types here must agree with
// that signature. The forms of clearBuffer that take a list travel as payload instead.
void ThreadedAngleDispatch::clearBufferfi(std::uint32_t buffer_, std::int32_t drawbuffer, float depth, std::int32_t stencil) {
    encode(gpvgl::Op::clearBufferfi, buffer_, drawbuffer, depth, stencil);
}

// Two waits are stacked: the realm thread waits for the GL thread, which may itself wait on the
// sync object for up to the timeout. The timeout goes on unchanged, and its limits are the GL
// side's to check.
std::uint32_t ThreadedAngleDispatch::clientWaitSync(GLsync sync, std::uint32_t flags, std::uint64_t timeout) {
    return call([&] { return angle_->clientWaitSync(sync, flags, timeout); });
}

// Does not wait for the compiler, so a failed compilation does not show here. The script learns of
// it through getShaderParameter or getShaderInfoLog, which do wait. linkProgram differs: it waits
// at once, to fetch the reflection.
void ThreadedAngleDispatch::compileShader(std::uint32_t shader_) {
    encode(gpvgl::Op::compileShader, shader_);
}

// For a texture with mutable storage the recorded level is dropped and not replaced, so the size
// and format of an earlier upload are no longer found for it. That happens here, before the call
// is posted. The compressed data comes from a buffer object at offset, so no client bytes are
// copied.
void ThreadedAngleDispatch::compressedTexImage2D_0(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::int32_t imageSize, std::int64_t offset) {
    forgetCompressedLevel(target, level);
    markStale();
    post(0, [this, target, level, internalformat, width, height, border, imageSize, offset] { angle_->compressedTexImage2D_0(target, level, internalformat, width, height, border, imageSize, offset); });
}

// No level record is touched here. The records are written by the two-dimensional calls, so a
// level of a 3D or array texture has none to drop.
void ThreadedAngleDispatch::compressedTexImage3D_0(std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::int32_t imageSize, std::int64_t offset) {
    markStale();
    post(0, [this, target, level, internalformat, width, height, depth, border, imageSize, offset] { angle_->compressedTexImage3D_0(target, level, internalformat, width, height, depth, border, imageSize, offset); });
}

// A sub-image changes texels inside a level that exists and leaves its size and format alone. So
// neither the level record nor the stale mark is touched, in contrast to compressedTexImage2D_0.
void ThreadedAngleDispatch::compressedTexSubImage2D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::int32_t imageSize, std::int64_t offset) {
    post(0, [this, target, level, xoffset, yoffset, width, height, format, imageSize, offset] { angle_->compressedTexSubImage2D_0(target, level, xoffset, yoffset, width, height, format, imageSize, offset); });
}

void ThreadedAngleDispatch::compressedTexSubImage3D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, std::int32_t imageSize, std::int64_t offset) {
    post(0, [this, target, level, xoffset, yoffset, zoffset, width, height, depth, format, imageSize, offset] { angle_->compressedTexSubImage3D_0(target, level, xoffset, yoffset, zoffset, width, height, depth, format, imageSize, offset); });
}

// Both buffers live on the GL side, so the copy runs there and no bytes pass through the realm.
// The two offsets and the size are 64-bit, which puts the call on the closure route.
void ThreadedAngleDispatch::copyBufferSubData(std::uint32_t readTarget, std::uint32_t writeTarget, std::int64_t readOffset, std::int64_t writeOffset, std::int64_t size) {
    post(0, [this, readTarget, writeTarget, readOffset, writeOffset, size] { angle_->copyBufferSubData(readTarget, writeTarget, readOffset, writeOffset, size); });
}

// Copies from the framebuffer into a level that exists, so a record made by copyTexImage2D or a
// texImage2D form stays true. That is why noteSourceLevel is not called as it is there.
void ThreadedAngleDispatch::copyTexSubImage2D(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    encode(gpvgl::Op::copyTexSubImage2D, target, level, xoffset, yoffset, x, y, width, height);
}

void ThreadedAngleDispatch::copyTexSubImage3D(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    encode(gpvgl::Op::copyTexSubImage3D, target, level, xoffset, yoffset, zoffset, x, y, width, height);
}

// Object names are given out by the GL side, so creating an object costs a round trip. Deleting
// one needs no answer and is just queued. The other create methods follow the same rule.
std::uint32_t ThreadedAngleDispatch::createBuffer() {
    return call([&] { return angle_->createBuffer(); });
}

std::uint32_t ThreadedAngleDispatch::createFramebuffer() {
    return call([&] { return angle_->createFramebuffer(); });
}

std::uint32_t ThreadedAngleDispatch::createProgram() {
    return call([&] { return angle_->createProgram(); });
}

std::uint32_t ThreadedAngleDispatch::createQuery() {
    return call([&] { return angle_->createQuery(); });
}

std::uint32_t ThreadedAngleDispatch::createRenderbuffer() {
    return call([&] { return angle_->createRenderbuffer(); });
}

std::uint32_t ThreadedAngleDispatch::createSampler() {
    return call([&] { return angle_->createSampler(); });
}

// The type is not checked here: a wrong one is for the GL side to report, and what it returns
// comes back unchanged.
std::uint32_t ThreadedAngleDispatch::createShader(std::uint32_t type_) {
    return call([&] { return angle_->createShader(type_); });
}

std::uint32_t ThreadedAngleDispatch::createTexture() {
    return call([&] { return angle_->createTexture(); });
}

std::uint32_t ThreadedAngleDispatch::createTransformFeedback() {
    return call([&] { return angle_->createTransformFeedback(); });
}

std::uint32_t ThreadedAngleDispatch::createVertexArray() {
    return call([&] { return angle_->createVertexArray(); });
}

void ThreadedAngleDispatch::cullFace(std::uint32_t mode) {
    encode(gpvgl::Op::cullFace, mode);
}

// Marked stale because a deletion can free storage. The method does not wait for it. Objects that
// the GL side has finished with come back later, through complete and takeRetiredObjects, and not
// as a result of this call.
void ThreadedAngleDispatch::deleteBuffer(std::uint32_t buffer_) {
    markStale();
    encode(gpvgl::Op::deleteBuffer, buffer_);
}

void ThreadedAngleDispatch::deleteFramebuffer(std::uint32_t framebuffer) {
    markStale();
    encode(gpvgl::Op::deleteFramebuffer, framebuffer);
}

void ThreadedAngleDispatch::deleteQuery(std::uint32_t query) {
    markStale();
    encode(gpvgl::Op::deleteQuery, query);
}

void ThreadedAngleDispatch::deleteRenderbuffer(std::uint32_t renderbuffer) {
    markStale();
    encode(gpvgl::Op::deleteRenderbuffer, renderbuffer);
}

void ThreadedAngleDispatch::deleteSampler(std::uint32_t sampler) {
    markStale();
    encode(gpvgl::Op::deleteSampler, sampler);
}

void ThreadedAngleDispatch::deleteShader(std::uint32_t shader_) {
    markStale();
    encode(gpvgl::Op::deleteShader, shader_);
}

// The sync handle is captured in a closure, while the deletions that take a 32-bit name are
// encoded.
void ThreadedAngleDispatch::deleteSync(GLsync sync) {
    markStale();
    post(0, [this, sync] { angle_->deleteSync(sync); });
}

void ThreadedAngleDispatch::deleteTransformFeedback(std::uint32_t tf) {
    markStale();
    encode(gpvgl::Op::deleteTransformFeedback, tf);
}

void ThreadedAngleDispatch::deleteVertexArray(std::uint32_t vertexArray) {
    markStale();
    encode(gpvgl::Op::deleteVertexArray, vertexArray);
}

void ThreadedAngleDispatch::detachShader(std::uint32_t program_, std::uint32_t shader_) {
    encode(gpvgl::Op::detachShader, program_, shader_);
}

void ThreadedAngleDispatch::disableVertexAttribArray(std::uint32_t index_) {
    encode(gpvgl::Op::disableVertexAttribArray, index_);
}

void ThreadedAngleDispatch::drawArrays(std::uint32_t mode, std::int32_t first, std::int32_t count) {
    encode(gpvgl::Op::drawArrays, mode, first, count);
}

void ThreadedAngleDispatch::drawArraysInstanced(std::uint32_t mode, std::int32_t first, std::int32_t count, std::int32_t instanceCount) {
    encode(gpvgl::Op::drawArraysInstanced, mode, first, count, instanceCount);
}

// The offset is a byte position in the bound index buffer and 64 bits wide, so indexed draws
// travel as closures, while drawArrays fits into words. No index data is copied; the indices are
// read on the GL side.
void ThreadedAngleDispatch::drawElements(std::uint32_t mode, std::int32_t count, std::uint32_t type_, std::int64_t offset) {
    post(0, [this, mode, count, type_, offset] { angle_->drawElements(mode, count, type_, offset); });
}

void ThreadedAngleDispatch::drawElementsInstanced(std::uint32_t mode, std::int32_t count, std::uint32_t type_, std::int64_t offset, std::int32_t instanceCount) {
    post(0, [this, mode, count, type_, offset, instanceCount] { angle_->drawElementsInstanced(mode, count, type_, offset, instanceCount); });
}

// start and end are the script's promise about the range of the indices. They are passed on
// unchecked, because the indices are in a buffer object that the realm side does not look into.
void ThreadedAngleDispatch::drawRangeElements(std::uint32_t mode, std::uint32_t start, std::uint32_t end, std::int32_t count, std::uint32_t type_, std::int64_t offset) {
    post(0, [this, mode, start, end, count, type_, offset] { angle_->drawRangeElements(mode, start, end, count, type_, offset); });
}

void ThreadedAngleDispatch::enableVertexAttribArray(std::uint32_t index_) {
    encode(gpvgl::Op::enableVertexAttribArray, index_);
}

void ThreadedAngleDispatch::endQuery(std::uint32_t target) {
    encode(gpvgl::Op::endQuery, target);
}

// No arguments and so no words: replay calls the member with an empty pack and does not read the
// block. The same goes for flush, pauseTransformFeedback and resumeTransformFeedback.
void ThreadedAngleDispatch::endTransformFeedback() {
    encode(gpvgl::Op::endTransformFeedback);
}

// Waits for the GL thread, though not for the fence: the script needs the handle at once, to pass
// it to clientWaitSync, waitSync or deleteSync.
GLsync ThreadedAngleDispatch::fenceSync(std::uint32_t condition, std::uint32_t flags) {
    return call([&] { return angle_->fenceSync(condition, flags); });
}

void ThreadedAngleDispatch::framebufferRenderbuffer(std::uint32_t target, std::uint32_t attachment, std::uint32_t renderbuffertarget, std::uint32_t renderbuffer) {
    encode(gpvgl::Op::framebufferRenderbuffer, target, attachment, renderbuffertarget, renderbuffer);
}

// textarget may name a single cube face and goes on as given. It must not be folded by
// bindingTarget, which serves the look-up of bindings; that would lose the face to attach.
void ThreadedAngleDispatch::framebufferTexture2D(std::uint32_t target, std::uint32_t attachment, std::uint32_t textarget, std::uint32_t texture_, std::int32_t level) {
    encode(gpvgl::Op::framebufferTexture2D, target, attachment, textarget, texture_, level);
}

void ThreadedAngleDispatch::framebufferTextureLayer(std::uint32_t target, std::uint32_t attachment, std::uint32_t texture_, std::int32_t level, std::int32_t layer) {
    encode(gpvgl::Op::framebufferTextureLayer, target, attachment, texture_, level, layer);
}

void ThreadedAngleDispatch::frontFace(std::uint32_t mode) {
    encode(gpvgl::Op::frontFace, mode);
}

// Block names are not looked up in the reflection cache, so the query waits even for a program
// that has just been linked. An empty optional is passed through as the GL side gave it.
std::optional<std::string> ThreadedAngleDispatch::getActiveUniformBlockName(std::uint32_t program_, std::uint32_t uniformBlockIndex) {
    return call([&] { return angle_->getActiveUniformBlockName(program_, uniformBlockIndex); });
}

GlesValue ThreadedAngleDispatch::getActiveUniformBlockParameter(std::uint32_t program_, std::uint32_t uniformBlockIndex, std::uint32_t pname) {
    return call([&] { return angle_->getActiveUniformBlockParameter(program_, uniformBlockIndex, pname); });
}

// The index list belongs to this frame, and the GL thread uses it by reference. It needs no copy,
// since the frame stays in place until the answer is there.
GlesValue ThreadedAngleDispatch::getActiveUniforms(std::uint32_t program_, std::vector<std::uint32_t> uniformIndices, std::uint32_t pname) {
    return call([&] { return angle_->getActiveUniforms(program_, uniformIndices, pname); });
}

std::optional<std::vector<std::uint32_t>> ThreadedAngleDispatch::getAttachedShaders(std::uint32_t program_) {
    return call([&] { return angle_->getAttachedShaders(program_); });
}

GlesValue ThreadedAngleDispatch::getBufferParameter(std::uint32_t target, std::uint32_t pname) {
    return call([&] { return angle_->getBufferParameter(target, pname); });
}

// Asks the GL thread even for a linked program, whereas getAttribLocation and getUniformLocation
// try the cached reflection first.
std::int32_t ThreadedAngleDispatch::getFragDataLocation(std::uint32_t program_, std::string name) {
    return call([&] { return angle_->getFragDataLocation(program_, name); });
}

GlesValue ThreadedAngleDispatch::getFramebufferAttachmentParameter(std::uint32_t target, std::uint32_t attachment, std::uint32_t pname) {
    return call([&] { return angle_->getFramebufferAttachmentParameter(target, attachment, pname); });
}

GlesValue ThreadedAngleDispatch::getIndexedParameter(std::uint32_t target, std::uint32_t index_) {
    return call([&] { return angle_->getIndexedParameter(target, index_); });
}

GlesValue ThreadedAngleDispatch::getInternalformatParameter(std::uint32_t target, std::uint32_t internalformat, std::uint32_t pname) {
    return call([&] { return angle_->getInternalformatParameter(target, internalformat, pname); });
}

std::optional<std::string> ThreadedAngleDispatch::getProgramInfoLog(std::uint32_t program_) {
    return call([&] { return angle_->getProgramInfoLog(program_); });
}

std::uint32_t ThreadedAngleDispatch::getQuery(std::uint32_t target, std::uint32_t pname) {
    return call([&] { return angle_->getQuery(target, pname); });
}

// The result of a query becomes available as the GPU gets on with its work, so a kept answer could
// be out of date. A script that polls pays a round trip for each request.
GlesValue ThreadedAngleDispatch::getQueryParameter(std::uint32_t query, std::uint32_t pname) {
    return call([&] { return angle_->getQueryParameter(query, pname); });
}

GlesValue ThreadedAngleDispatch::getRenderbufferParameter(std::uint32_t target, std::uint32_t pname) {
    return call([&] { return angle_->getRenderbufferParameter(target, pname); });
}

GlesValue ThreadedAngleDispatch::getSamplerParameter(std::uint32_t sampler, std::uint32_t pname) {
    return call([&] { return angle_->getSamplerParameter(sampler, pname); });
}

std::optional<std::string> ThreadedAngleDispatch::getShaderInfoLog(std::uint32_t shader_) {
    return call([&] { return angle_->getShaderInfoLog(shader_); });
}

GlesValue ThreadedAngleDispatch::getShaderParameter(std::uint32_t shader_, std::uint32_t pname) {
    return call([&] { return angle_->getShaderParameter(shader_, pname); });
}

std::optional<WebGLShaderPrecisionFormat> ThreadedAngleDispatch::getShaderPrecisionFormat(std::uint32_t shadertype, std::uint32_t precisiontype) {
    return call([&] { return angle_->getShaderPrecisionFormat(shadertype, precisiontype); });
}

std::optional<std::string> ThreadedAngleDispatch::getShaderSource(std::uint32_t shader_) {
    return call([&] { return angle_->getShaderSource(shader_); });
}

GlesValue ThreadedAngleDispatch::getSyncParameter(GLsync sync, std::uint32_t pname) {
    return call([&] { return angle_->getSyncParameter(sync, pname); });
}

// What texParameterf and texParameteri set is not shadowed, so reading a texture parameter back
// waits for the GL thread.
GlesValue ThreadedAngleDispatch::getTexParameter(std::uint32_t target, std::uint32_t pname) {
    return call([&] { return angle_->getTexParameter(target, pname); });
}

std::optional<WebGLActiveInfo> ThreadedAngleDispatch::getTransformFeedbackVarying(std::uint32_t program_, std::uint32_t index_) {
    return call([&] { return angle_->getTransformFeedbackVarying(program_, index_); });
}

// The realm side keeps no copy of uniform values. The answer comes from the GL side, which by then
// has carried out the uniform calls made earlier.
GlesValue ThreadedAngleDispatch::getUniform(std::uint32_t program_, std::int32_t location) {
    return call([&] { return angle_->getUniform(program_, location); });
}

std::uint32_t ThreadedAngleDispatch::getUniformBlockIndex(std::uint32_t program_, std::string uniformBlockName) {
    return call([&] { return angle_->getUniformBlockIndex(program_, uniformBlockName); });
}

std::optional<std::vector<std::uint32_t>> ThreadedAngleDispatch::getUniformIndices(std::uint32_t program_, std::vector<std::string> uniformNames) {
    return call([&] { return angle_->getUniformIndices(program_, uniformNames); });
}

GlesValue ThreadedAngleDispatch::getVertexAttrib(std::uint32_t index_, std::uint32_t pname) {
    return call([&] { return angle_->getVertexAttrib(index_, pname); });
}

// The offset comes back in the 64 bits in which vertexAttribPointer took it; a narrower type would
// cut off large offsets.
std::int64_t ThreadedAngleDispatch::getVertexAttribOffset(std::uint32_t index_, std::uint32_t pname) {
    return call([&] { return angle_->getVertexAttribOffset(index_, pname); });
}

void ThreadedAngleDispatch::hint(std::uint32_t target, std::uint32_t mode) {
    encode(gpvgl::Op::hint, target, mode);
}

// The dispatch keeps no list of live object names, so even this test waits for the GL thread. The
// same holds for the other tests of this kind below.
std::uint8_t ThreadedAngleDispatch::isBuffer(std::uint32_t buffer_) {
    return call([&] { return angle_->isBuffer(buffer_); });
}

std::uint8_t ThreadedAngleDispatch::isFramebuffer(std::uint32_t framebuffer) {
    return call([&] { return angle_->isFramebuffer(framebuffer); });
}

std::uint8_t ThreadedAngleDispatch::isProgram(std::uint32_t program_) {
    return call([&] { return angle_->isProgram(program_); });
}

std::uint8_t ThreadedAngleDispatch::isQuery(std::uint32_t query) {
    return call([&] { return angle_->isQuery(query); });
}

std::uint8_t ThreadedAngleDispatch::isRenderbuffer(std::uint32_t renderbuffer) {
    return call([&] { return angle_->isRenderbuffer(renderbuffer); });
}

std::uint8_t ThreadedAngleDispatch::isSampler(std::uint32_t sampler) {
    return call([&] { return angle_->isSampler(sampler); });
}

std::uint8_t ThreadedAngleDispatch::isShader(std::uint32_t shader_) {
    return call([&] { return angle_->isShader(shader_); });
}

std::uint8_t ThreadedAngleDispatch::isSync(GLsync sync) {
    return call([&] { return angle_->isSync(sync); });
}

std::uint8_t ThreadedAngleDispatch::isTexture(std::uint32_t texture_) {
    return call([&] { return angle_->isTexture(texture_); });
}

std::uint8_t ThreadedAngleDispatch::isTransformFeedback(std::uint32_t tf) {
    return call([&] { return angle_->isTransformFeedback(tf); });
}

std::uint8_t ThreadedAngleDispatch::isVertexArray(std::uint32_t vertexArray) {
    return call([&] { return angle_->isVertexArray(vertexArray); });
}

void ThreadedAngleDispatch::lineWidth(float width) {
    encode(gpvgl::Op::lineWidth, width);
}

void ThreadedAngleDispatch::pauseTransformFeedback() {
    encode(gpvgl::Op::pauseTransformFeedback);
}

void ThreadedAngleDispatch::polygonOffset(float factor, float units) {
    encode(gpvgl::Op::polygonOffset, factor, units);
}

void ThreadedAngleDispatch::readBuffer(std::uint32_t src) {
    encode(gpvgl::Op::readBuffer, src);
}

// The pixels go into a buffer object at offset, so there is no client memory to write and no
// staging copy as in readPixels_2. The call still waits for the GL thread.
void ThreadedAngleDispatch::readPixels_1(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, std::int64_t offset) {
    call([&] { angle_->readPixels_1(x, y, width, height, format, type_, offset); });
}

// New storage replaces what the renderbuffer had, which changes the memory in use, hence the stale
// mark. Format and size are left for the GL side to check, and no level record is involved, since
// those describe textures.
void ThreadedAngleDispatch::renderbufferStorage(std::uint32_t target, std::uint32_t internalformat, std::int32_t width, std::int32_t height) {
    markStale();
    encode(gpvgl::Op::renderbufferStorage, target, internalformat, width, height);
}

void ThreadedAngleDispatch::renderbufferStorageMultisample(std::uint32_t target, std::int32_t samples, std::uint32_t internalformat, std::int32_t width, std::int32_t height) {
    markStale();
    encode(gpvgl::Op::renderbufferStorageMultisample, target, samples, internalformat, width, height);
}

void ThreadedAngleDispatch::resumeTransformFeedback() {
    encode(gpvgl::Op::resumeTransformFeedback);
}

// The value goes on as given: GL itself clamps it to the range 0 to 1, so nothing is lost by not
// doing it here.
void ThreadedAngleDispatch::sampleCoverage(float value, std::uint8_t invert) {
    encode(gpvgl::Op::sampleCoverage, value, invert);
}

// The f and i forms need opcodes of their own, because the type of a word is known from the
// member's signature alone. Word 2 is read as a float here and as an integer for
// samplerParameteri; under the wrong opcode the value would be taken for the other type.
void ThreadedAngleDispatch::samplerParameterf(std::uint32_t sampler, std::uint32_t pname, float param) {
    encode(gpvgl::Op::samplerParameterf, sampler, pname, param);
}

void ThreadedAngleDispatch::samplerParameteri(std::uint32_t sampler, std::uint32_t pname, std::int32_t param) {
    encode(gpvgl::Op::samplerParameteri, sampler, pname, param);
}

// A negative width or height is encoded like a good one and becomes an error on the GL side. The
// box has no shadow, so reading it back waits.
void ThreadedAngleDispatch::scissor(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    encode(gpvgl::Op::scissor, x, y, width, height);
}

// Sets both faces at once, while stencilFuncSeparate sets the ones that face names. Neither call
// keeps a shadow, so the realm side cannot tell the current function without asking.
void ThreadedAngleDispatch::stencilFunc(std::uint32_t func, std::int32_t ref, std::uint32_t mask) {
    encode(gpvgl::Op::stencilFunc, func, ref, mask);
}

void ThreadedAngleDispatch::stencilFuncSeparate(std::uint32_t face, std::uint32_t func, std::int32_t ref, std::uint32_t mask) {
    encode(gpvgl::Op::stencilFuncSeparate, face, func, ref, mask);
}

void ThreadedAngleDispatch::stencilMask(std::uint32_t mask) {
    encode(gpvgl::Op::stencilMask, mask);
}

void ThreadedAngleDispatch::stencilMaskSeparate(std::uint32_t face, std::uint32_t mask) {
    encode(gpvgl::Op::stencilMaskSeparate, face, mask);
}

void ThreadedAngleDispatch::stencilOp(std::uint32_t fail, std::uint32_t zfail, std::uint32_t zpass) {
    encode(gpvgl::Op::stencilOp, fail, zfail, zpass);
}

void ThreadedAngleDispatch::stencilOpSeparate(std::uint32_t face, std::uint32_t fail, std::uint32_t zfail, std::uint32_t zpass) {
    encode(gpvgl::Op::stencilOpSeparate, face, fail, zfail, zpass);
}

// internalformat is signed in this call and unsigned in the level records, hence the cast. The
// level is noted before the GL side has judged the call, so the record states what was asked for;
// noteSourceLevel ignores the call when no texture is bound, the texture is immutable or an extent
// is negative. The pixels come from a buffer object at pboOffset, so none are copied.
void ThreadedAngleDispatch::texImage2D_2(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t border, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) {
    noteSourceLevel(target, level, static_cast<std::uint32_t>(internalformat), width, height, type_);
    markStale();
    post(0, [this, target, level, internalformat, width, height, border, format, type_, pboOffset] { angle_->texImage2D_2(target, level, internalformat, width, height, border, format, type_, pboOffset); });
}

void ThreadedAngleDispatch::texImage3D_0(std::uint32_t target, std::int32_t level, std::int32_t internalformat, std::int32_t width, std::int32_t height, std::int32_t depth, std::int32_t border, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) {
    markStale();
    post(0, [this, target, level, internalformat, width, height, depth, border, format, type_, pboOffset] { angle_->texImage3D_0(target, level, internalformat, width, height, depth, border, format, type_, pboOffset); });
}

void ThreadedAngleDispatch::texParameterf(std::uint32_t target, std::uint32_t pname, float param) {
    encode(gpvgl::Op::texParameterf, target, pname, param);
}

void ThreadedAngleDispatch::texParameteri(std::uint32_t target, std::uint32_t pname, std::int32_t param) {
    encode(gpvgl::Op::texParameteri, target, pname, param);
}

void ThreadedAngleDispatch::texSubImage2D_2(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t width, std::int32_t height, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) {
    post(0, [this, target, level, xoffset, yoffset, width, height, format, type_, pboOffset] { angle_->texSubImage2D_2(target, level, xoffset, yoffset, width, height, format, type_, pboOffset); });
}

void ThreadedAngleDispatch::texSubImage3D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset, std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth, std::uint32_t format, std::uint32_t type_, std::int64_t pboOffset) {
    post(0, [this, target, level, xoffset, yoffset, zoffset, width, height, depth, format, type_, pboOffset] { angle_->texSubImage3D_0(target, level, xoffset, yoffset, zoffset, width, height, depth, format, type_, pboOffset); });
}

// The location is handed on unchecked: whether it fits the program in use and the type is judged
// on the GL side. A location of -1 is encoded like the rest, and GL ignores it without an error.
void ThreadedAngleDispatch::uniform1f(std::int32_t location, float x) {
    encode(gpvgl::Op::uniform1f, location, x);
}

void ThreadedAngleDispatch::uniform1i(std::int32_t location, std::int32_t x) {
    encode(gpvgl::Op::uniform1i, location, x);
}

void ThreadedAngleDispatch::uniform1ui(std::int32_t location, std::uint32_t v0) {
    encode(gpvgl::Op::uniform1ui, location, v0);
}

void ThreadedAngleDispatch::uniform2f(std::int32_t location, float x, float y) {
    encode(gpvgl::Op::uniform2f, location, x, y);
}

void ThreadedAngleDispatch::uniform2i(std::int32_t location, std::int32_t x, std::int32_t y) {
    encode(gpvgl::Op::uniform2i, location, x, y);
}

void ThreadedAngleDispatch::uniform2ui(std::int32_t location, std::uint32_t v0, std::uint32_t v1) {
    encode(gpvgl::Op::uniform2ui, location, v0, v1);
}

void ThreadedAngleDispatch::uniform3f(std::int32_t location, float x, float y, float z) {
    encode(gpvgl::Op::uniform3f, location, x, y, z);
}

void ThreadedAngleDispatch::uniform3i(std::int32_t location, std::int32_t x, std::int32_t y, std::int32_t z) {
    encode(gpvgl::Op::uniform3i, location, x, y, z);
}

void ThreadedAngleDispatch::uniform3ui(std::int32_t location, std::uint32_t v0, std::uint32_t v1, std::uint32_t v2) {
    encode(gpvgl::Op::uniform3ui, location, v0, v1, v2);
}

// The four values are words 1 to 4, behind the location, so a small uniform carries its data in
// the words themselves. The fv, iv and uiv forms below copy an array instead.
void ThreadedAngleDispatch::uniform4f(std::int32_t location, float x, float y, float z, float w) {
    encode(gpvgl::Op::uniform4f, location, x, y, z, w);
}

void ThreadedAngleDispatch::uniform4i(std::int32_t location, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t w) {
    encode(gpvgl::Op::uniform4i, location, x, y, z, w);
}

void ThreadedAngleDispatch::uniform4ui(std::int32_t location, std::uint32_t v0, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3) {
    encode(gpvgl::Op::uniform4ui, location, v0, v1, v2, v3);
}

// The third parameter has the same name as the method and hides it in this body. The opcode is not
// affected, because it is written with its full scope.
void ThreadedAngleDispatch::uniformBlockBinding(std::uint32_t program_, std::uint32_t uniformBlockIndex, std::uint32_t uniformBlockBinding) {
    encode(gpvgl::Op::uniformBlockBinding, program_, uniformBlockIndex, uniformBlockBinding);
}

// The program in use is not remembered on the realm side. The uniform calls apply to whatever
// program is current when the GL thread reaches them, so their order relative to this call must be
// kept.
void ThreadedAngleDispatch::useProgram(std::uint32_t program_) {
    encode(gpvgl::Op::useProgram, program_);
}

void ThreadedAngleDispatch::validateProgram(std::uint32_t program_) {
    encode(gpvgl::Op::validateProgram, program_);
}

void ThreadedAngleDispatch::vertexAttrib1f(std::uint32_t index_, float x) {
    encode(gpvgl::Op::vertexAttrib1f, index_, x);
}

void ThreadedAngleDispatch::vertexAttrib2f(std::uint32_t index_, float x, float y) {
    encode(gpvgl::Op::vertexAttrib2f, index_, x, y);
}

void ThreadedAngleDispatch::vertexAttrib3f(std::uint32_t index_, float x, float y, float z) {
    encode(gpvgl::Op::vertexAttrib3f, index_, x, y, z);
}

void ThreadedAngleDispatch::vertexAttrib4f(std::uint32_t index_, float x, float y, float z, float w) {
    encode(gpvgl::Op::vertexAttrib4f, index_, x, y, z, w);
}

void ThreadedAngleDispatch::vertexAttribDivisor(std::uint32_t index_, std::uint32_t divisor) {
    encode(gpvgl::Op::vertexAttribDivisor, index_, divisor);
}

// This form and vertexAttribI4ui differ in how words 1 to 4 are read, signed here and unsigned
// there, so the two cannot share an opcode.
void ThreadedAngleDispatch::vertexAttribI4i(std::uint32_t index_, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t w) {
    encode(gpvgl::Op::vertexAttribI4i, index_, x, y, z, w);
}

void ThreadedAngleDispatch::vertexAttribI4ui(std::uint32_t index_, std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w) {
    encode(gpvgl::Op::vertexAttribI4ui, index_, x, y, z, w);
}

// The offset is a byte position in the buffer that is bound when the GL side runs this. An earlier
// bindBuffer must therefore reach GL before this closure, although one travels as words and the
// other does not.
void ThreadedAngleDispatch::vertexAttribIPointer(std::uint32_t index_, std::int32_t size, std::uint32_t type_, std::int32_t stride, std::int64_t offset) {
    post(0, [this, index_, size, type_, stride, offset] { angle_->vertexAttribIPointer(index_, size, type_, stride, offset); });
}

// normalized is passed on as the byte that was given. vertexAttribIPointer has no such parameter,
// because attributes read as integers are not normalized.
void ThreadedAngleDispatch::vertexAttribPointer(std::uint32_t index_, std::int32_t size, std::uint32_t type_, std::uint8_t normalized, std::int32_t stride, std::int64_t offset) {
    post(0, [this, index_, size, type_, normalized, stride, offset] { angle_->vertexAttribPointer(index_, size, type_, normalized, stride, offset); });
}

void ThreadedAngleDispatch::viewport(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    encode(gpvgl::Op::viewport, x, y, width, height);
}

// The realm thread does not wait here: GL is told to hold back its later commands until the sync
// object is signalled. clientWaitSync, in contrast, keeps the script waiting. The timeout is
// signed here and unsigned there, as in the members behind them.
void ThreadedAngleDispatch::waitSync(GLsync sync, std::uint32_t flags, std::int64_t timeout) {
    post(0, [this, sync, flags, timeout] { angle_->waitSync(sync, flags, timeout); });
}

// Uniform and vertex-attribute arrays: only the selected elements travel.

#define TOVARIN_UNIFORM_VECTOR(name, T)                                                                                \
    void ThreadedAngleDispatch::name(std::int32_t location, std::span<const T> data, std::uint64_t srcOffset,         \
                                     std::uint32_t srcLength) {                                                       \
        const auto [values, offset] = selected(data, srcOffset, srcLength);                                           \
        payload(asBytes(values), [this, location, offset = offset, srcLength](std::span<const std::byte> bytes) {     \
            angle_->name(location, asValues<T>(bytes), offset, srcLength);                                            \
        });                                                                                                            \
    }
// selected cuts the span, asBytes views it as bytes for payload, and asValues turns the task's
// bytes back into values, so T has to be the element type of the script's array. srcLength goes
// along unchanged: uniform2fv on 10 floats with offset 2 and length 4 sends 16 bytes with offset 0
// and length 4. With length 0 the cut span runs to its own end.
TOVARIN_UNIFORM_VECTOR(uniform1fv, float)
TOVARIN_UNIFORM_VECTOR(uniform1iv, std::int32_t)
TOVARIN_UNIFORM_VECTOR(uniform1uiv, std::uint32_t)
TOVARIN_UNIFORM_VECTOR(uniform2fv, float)
TOVARIN_UNIFORM_VECTOR(uniform2iv, std::int32_t)
TOVARIN_UNIFORM_VECTOR(uniform2uiv, std::uint32_t)
TOVARIN_UNIFORM_VECTOR(uniform3fv, float)
TOVARIN_UNIFORM_VECTOR(uniform3iv, std::int32_t)
TOVARIN_UNIFORM_VECTOR(uniform3uiv, std::uint32_t)
TOVARIN_UNIFORM_VECTOR(uniform4fv, float)
TOVARIN_UNIFORM_VECTOR(uniform4iv, std::int32_t)
TOVARIN_UNIFORM_VECTOR(uniform4uiv, std::uint32_t)
#undef TOVARIN_UNIFORM_VECTOR

#define TOVARIN_UNIFORM_MATRIX(name)                                                                                   \
    void ThreadedAngleDispatch::name(std::int32_t location, std::uint8_t transpose, std::span<const float> data,      \
                                     std::uint64_t srcOffset, std::uint32_t srcLength) {                              \
        const auto [values, offset] = selected(data, srcOffset, srcLength);                                           \
        payload(asBytes(values),                                                                                       \
                [this, location, transpose, offset = offset, srcLength](std::span<const std::byte> bytes) {           \
                    angle_->name(location, transpose, asValues<float>(bytes), offset, srcLength);                     \
                });                                                                                                    \
    }
TOVARIN_UNIFORM_MATRIX(uniformMatrix2fv)
TOVARIN_UNIFORM_MATRIX(uniformMatrix2x3fv)
TOVARIN_UNIFORM_MATRIX(uniformMatrix2x4fv)
TOVARIN_UNIFORM_MATRIX(uniformMatrix3fv)
TOVARIN_UNIFORM_MATRIX(uniformMatrix3x2fv)
TOVARIN_UNIFORM_MATRIX(uniformMatrix3x4fv)
TOVARIN_UNIFORM_MATRIX(uniformMatrix4fv)
TOVARIN_UNIFORM_MATRIX(uniformMatrix4x2fv)
TOVARIN_UNIFORM_MATRIX(uniformMatrix4x3fv)
#undef TOVARIN_UNIFORM_MATRIX

#define TOVARIN_VERTEX_ATTRIB(name, T)                                                                                 \
    void ThreadedAngleDispatch::name(std::uint32_t index_, std::span<const T> values) {                               \
        payload(asBytes(values),                                                                                       \
                [this, index_](std::span<const std::byte> bytes) { angle_->name(index_, asValues<T>(bytes)); });      \
    }
TOVARIN_VERTEX_ATTRIB(vertexAttrib1fv, float)
TOVARIN_VERTEX_ATTRIB(vertexAttrib2fv, float)
TOVARIN_VERTEX_ATTRIB(vertexAttrib3fv, float)
TOVARIN_VERTEX_ATTRIB(vertexAttrib4fv, float)
TOVARIN_VERTEX_ATTRIB(vertexAttribI4iv, std::int32_t)
TOVARIN_VERTEX_ATTRIB(vertexAttribI4uiv, std::uint32_t)
#undef TOVARIN_VERTEX_ATTRIB

#define TOVARIN_CLEAR_BUFFER(name, T)                                                                                  \
    void ThreadedAngleDispatch::name(std::uint32_t buffer_, std::int32_t drawbuffer, std::span<const T> values,       \
                                     std::uint64_t srcOffset) {                                                       \
        payload(asBytes(values), [this, buffer_, drawbuffer, srcOffset](std::span<const std::byte> bytes) {           \
            angle_->name(buffer_, drawbuffer, asValues<T>(bytes), srcOffset);                                         \
        });                                                                                                            \
    }
TOVARIN_CLEAR_BUFFER(clearBufferfv, float)
TOVARIN_CLEAR_BUFFER(clearBufferiv, std::int32_t)
TOVARIN_CLEAR_BUFFER(clearBufferuiv, std::uint32_t)
#undef TOVARIN_CLEAR_BUFFER

// Buffer data. A null source is INVALID_VALUE, as in browsers, never a late TypeError.

void ThreadedAngleDispatch::bufferData_1(std::uint32_t target, BufferView srcData, std::uint32_t usage) {
    markStale();
    if (srcData.isNull) {
        // Goes through injectError, so the script finds it with getError and nothing is thrown. No
        // upload is posted, and the buffer keeps its contents.
        injectError(kInvalidValue);
        return;
    }
    // The task gets bytes of its own, and ownedView puts them under the script's view. The
    // captured srcData serves as the shape alone: its data pointer leads into script memory, which
    // may change or go away once this method has returned, so the task must not follow it.
    payload(wholeView(srcData), [this, target, srcData, usage](std::span<const std::byte> bytes) {
        angle_->bufferData_1(target, ownedView(bytes, srcData), usage);
    });
}

void ThreadedAngleDispatch::bufferData_2(std::uint32_t target, BufferView srcData, std::uint32_t usage,
                                         std::uint64_t srcOffset, std::uint32_t length) {
    markStale();
    if (srcData.isNull) {
        injectError(kInvalidValue);
        return;
    }
    // A sound range is cut here and goes on with offset 0 and length 0, meaning the whole of the
    // shorter view. Passing the old offset as well would apply it twice. Of 10 elements with
    // offset 3, elements 3 to 9 travel and become 0 to 6.
    if (const auto range = viewRange(srcData, srcOffset, length)) {
        payload(*range, [this, target, srcData, usage](std::span<const std::byte> bytes) {
            angle_->bufferData_2(target, ownedView(bytes, srcData), usage, 0, 0);
        });
        return;
    }
    payload(wholeView(srcData), [this, target, srcData, usage, srcOffset, length](std::span<const std::byte> bytes) {
        angle_->bufferData_2(target, ownedView(bytes, srcData), usage, srcOffset, length);
    });
}

void ThreadedAngleDispatch::bufferSubData_0(std::uint32_t target, std::int64_t dstByteOffset, BufferView srcData) {
    if (srcData.isNull) {
        injectError(kInvalidValue);
        return;
    }
    // The buffer keeps its size, so there is no stale mark as in bufferData_1. dstByteOffset
    // counts bytes in the buffer object and is checked on the GL side, where the size of that
    // buffer is known.
    payload(wholeView(srcData), [this, target, dstByteOffset, srcData](std::span<const std::byte> bytes) {
        angle_->bufferSubData_0(target, dstByteOffset, ownedView(bytes, srcData));
    });
}

void ThreadedAngleDispatch::bufferSubData_1(std::uint32_t target, std::int64_t dstByteOffset, BufferView srcData,
                                            std::uint64_t srcOffset, std::uint32_t length) {
    if (srcData.isNull) {
        injectError(kInvalidValue);
        return;
    }
    // Just the source is cut; dstByteOffset stays, since it concerns the other side of the copy.
    // Updating 5 floats out of an array of 1000 sends 20 bytes and not 4000.
    if (const auto range = viewRange(srcData, srcOffset, length)) {
        payload(*range, [this, target, dstByteOffset, srcData](std::span<const std::byte> bytes) {
            angle_->bufferSubData_1(target, dstByteOffset, ownedView(bytes, srcData), 0, 0);
        });
        return;
    }
    payload(wholeView(srcData),
            [this, target, dstByteOffset, srcData, srcOffset, length](std::span<const std::byte> bytes) {
                angle_->bufferSubData_1(target, dstByteOffset, ownedView(bytes, srcData), srcOffset, length);
            });
}

// Read-backs write into the script's memory while the realm thread waits.

void ThreadedAngleDispatch::getBufferSubData(std::uint32_t target, std::int64_t srcByteOffset, BufferView dstBuffer,
                                             std::uint64_t dstOffset, std::uint32_t length) {
    // On the GL thread there is no other thread to wait for, and a null view has no memory to
    // stage, so both cases go through call with the script's own view. The GL side then writes
    // into it directly or refuses it.
    if (queue_->isOwner() || dstBuffer.isNull) {
        call([&] {
            try {
                angle_->getBufferSubData(target, srcByteOffset, dstBuffer, dstOffset, length);
            } catch (const generated::GlValidationError& error) {
                // A validation error is turned into a GL error that getError can report, and does
                // not reach the script as an exception.
                angle_->recordError(error.code);
            }
        });
        return;
    }
    // As a pixel read: the read lands in a copy of the view owned by the call, copied back once it
    // answered in time; a buffer written by endless work is given up at the deadline.
    auto staging =
        std::make_shared<std::vector<std::uint8_t>>(dstBuffer.data, dstBuffer.data + dstBuffer.byteLength);
    // The copied view keeps its element size and length and changes its memory alone, so dstOffset
    // and length mean the same for the staging copy as for the script's view.
    BufferView into = dstBuffer;
    into.data = staging->data();
    // Counted before the wait begins, so a wait that ends in an exception is counted too.
    ++waitedCalls_;
    // The closure holds the GL side and the staging memory through shared pointers and does not
    // capture this, because it may still be running after this method has given up on it. A
    // reference to the frame or to the script's memory would then dangle.
    const bool answered =
        queue_->invokeAbandonable([angle = angle_, staging, into, target, srcByteOffset, dstOffset, length] {
            try {
                angle->getBufferSubData(target, srcByteOffset, into, dstOffset, length);
            } catch (const generated::GlValidationError& error) {
                angle->recordError(error.code);
                // False keeps the copy-back below from running, so a refused read leaves the
                // script's memory alone.
                return false;
            }
            return true;
        });
    // The session is asked once more, because the context may have been lost during the read, and
    // the staging bytes then hold no result worth handing over.
    if (answered && !session_->isContextLost() && !staging->empty()) {
        // Copies the whole view back and not just the part that was read. The staging memory began
        // as a copy of the view, so bytes that the read did not touch get the value they had.
        std::memcpy(dstBuffer.data, staging->data(), staging->size());
    }
}

void ThreadedAngleDispatch::readPixels_0(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                         std::uint32_t format, std::uint32_t type_, BufferView dstData) {
    // With offset 0 this is the same read from the start of the view, so the null test and the
    // staging are shared.
    readPixels_2(x, y, width, height, format, type_, dstData, 0);
}

void ThreadedAngleDispatch::readPixels_2(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                         std::uint32_t format, std::uint32_t type_, BufferView dstData,
                                         std::uint64_t dstOffset) {
    if (dstData.isNull) {
        injectError(kInvalidValue);
        return;
    }
    // The read lands in a copy of the view from `dstOffset` on, owned by the call with all it
    // needs, and is copied back once it answered in time: a read the deadline overtook (the driver
    // may wait on the endless work inside it) is left to the GL thread, and the page's bytes stay
    // as they were. An offset past the view is the read's own error to give.
    const std::uint64_t elements = dstData.elementSize == 0 ? 0 : dstData.byteLength / dstData.elementSize;
    // The start would lie past the end of the view, so no staging range can be formed. The GL side
    // gets the view and the offset as the script gave them, to refuse them. For 16 elements an
    // offset of 17 comes this way; 16 does not, and leaves an empty staging range.
    if (dstOffset > elements) {
        call([&] {
            try {
                angle_->readPixels_2(x, y, width, height, format, type_, dstData, dstOffset);
            } catch (const generated::GlValidationError& error) {
                angle_->recordError(error.code);
            }
        });
        return;
    }
    // Already on the GL thread, so there is nobody to wait for and no read that could outlast this
    // frame: it may write to the view directly.
    if (queue_->isOwner()) {
        call([&] { angle_->readPixels_2(x, y, width, height, format, type_, dstData, dstOffset); });
        return;
    }
    // From elements to bytes: offset 4 in a view of 16 four-byte elements starts at byte 16, and
    // the staging copy holds the remaining 48. The product cannot pass byteLength, because
    // dstOffset was held to the element count above.
    const std::uint64_t start = dstOffset * dstData.elementSize;
    auto staging =
        std::make_shared<std::vector<std::uint8_t>>(dstData.data + start, dstData.data + dstData.byteLength);
    BufferView into = dstData;
    // The view is shortened along with its memory. It now begins at start, which is why the read
    // below passes 0 as its offset; dstOffset would be applied twice.
    into.data = staging->data();
    into.byteLength = staging->size();
    ++waitedCalls_;
    const bool answered =
        queue_->invokeAbandonable([angle = angle_, staging, into, x, y, width, height, format, type_] {
            try {
                angle->readPixels_2(x, y, width, height, format, type_, into, 0);
            } catch (const generated::GlValidationError& error) {
                angle->recordError(error.code);
                return false;
            }
            return true;
        });
    // The bytes go back to start, the place they were taken from. The test for an empty copy also
    // keeps null pointers away from memcpy, which may not get them even for a size of 0.
    if (answered && !session_->isContextLost() && !staging->empty()) {
        std::memcpy(dstData.data + start, staging->data(), staging->size());
    }
}

// Texture uploads from client memory and from texture sources.

namespace {
// The extent a source brings: a GPU canvas version's, else its image's, else its pixels'.
std::pair<std::int32_t, std::int32_t> sourceSize(const generated::TexImageSource& source) {
    // The order decides for a source that holds several forms: the GPU version counts before the
    // image, and the image before the pixels. A canvas whose version is not a GpuSource falls
    // through to them. A source that holds none of the three gives 0 x 0.
    if (source.canvas) {
        if (const auto* gpu = std::get_if<canvas_cmd::GpuSource>(&source.canvas->source)) {
            return {static_cast<std::int32_t>(gpu->descriptor.width), static_cast<std::int32_t>(gpu->descriptor.height)};
        }
    }
    if (source.image) {
        return {static_cast<std::int32_t>(source.image->width), static_cast<std::int32_t>(source.image->height)};
    }
    if (source.pixels) {
        return {source.pixels->width, source.pixels->height};
    }
    return {0, 0};
}

// The GPU canvas version's extent, 0 x 0 when the source holds none.
std::pair<std::int32_t, std::int32_t> gpuSize(const generated::TexImageSource& source) {
    // No falling back to image or pixels as in sourceSize, since the result is meant for
    // prepareGpuSource. Mixing in a CPU extent would describe a different form of the source.
    if (source.canvas) {
        if (const auto* gpu = std::get_if<canvas_cmd::GpuSource>(&source.canvas->source)) {
            return {static_cast<std::int32_t>(gpu->descriptor.width), static_cast<std::int32_t>(gpu->descriptor.height)};
        }
    }
    return {0, 0};
}
} // namespace

TexImageSource ThreadedAngleDispatch::resolveSource(TexImageSource source) {
    if (realm_ == nullptr) {
        // The resolver works inside the realm, and a dispatch may have been made without one. The
        // script gets an InvalidStateError, before anything has been recorded or posted.
        throw js_runtime::NativeError(js_runtime::NativeErrorKind::InvalidStateError, "TexImageSource requires a realm");
    }
    if (source.interfaceName == "HTMLCanvasElement") {
        // Flushed before the canvas is looked at, so that work recorded so far is on its way when
        // the content of the canvas is resolved.
        session_->flush();
    }
    // The transport comes from a callback and may differ from one upload to the next, so it is
    // fetched once and then stays with the source. The shared pointer keeps it alive during the
    // resolving and, stored in the result, up to the upload.
    std::shared_ptr<const SourceTransport> transport = currentTransport_ ? currentTransport_() : nullptr;
    // Without a usable transport the resolver is told not to hand out a GPU source.
    const bool gpuAllowed = transport && transport->usable();
    // The provider of the transport has precedence, and the one of angle_ serves when there is
    // none. The plain pointer is borrowed for the call below and is not kept.
    TexSourceProvider* provider =
        transport && transport->provider ? transport->provider.get() : angle_->sourceProvider().get();
    // The counters and the identity function are optional, and null stands for a missing one. The
    // cancel flag belongs to the session, so the cancellation that loseContext requests there can
    // reach a resolution in progress.
    TexImageSource resolved = resolveThreadedSource(*realm_, std::move(source), provider, gpuAllowed,
                                                    angle_->sourceCounters().get(), SourceFallback::readUnavailable,
                                                    sourceIdentity_ ? &*sourceIdentity_ : nullptr,
                                                    session_->sourceCancelFlag());
    resolved.transport = std::move(transport);
    return resolved;
}

void ThreadedAngleDispatch::materializeGpuFallback(TexImageSource& source, SourceFallback reason) {
    // A source without a GPU version has nothing to bring back and stays as it is, which makes the
    // method harmless to call for image and pixel sources.
    if (!source.canvas || !std::holds_alternative<canvas_cmd::GpuSource>(source.canvas->source)) {
        return;
    }
    // The same choice as in resolveSource, but from the transport kept in the source and not from
    // the current one, which may have changed in between. The version is thus read by the provider
    // that belongs to it.
    const std::shared_ptr<TexSourceProvider>& provider =
        source.transport && source.transport->provider ? source.transport->provider : angle_->sourceProvider();
    if (provider) {
        materializeSourceCpu(source, *provider, angle_->sourceCounters().get(), reason, session_->sourceCancelFlag());
        return;
    }
    // With no provider the version cannot be read at all. The fallback is still counted, under the
    // reason the caller gave, if there are counters.
    if (const auto& counters = angle_->sourceCounters()) {
        counters->sourceFallbacks[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
    }
    // The two steps belong together: the status tells the GL side that there is no content, and
    // without the canvas no later step takes the source for a GPU one.
    source.status = generated::TexSourceStatus::unavailable;
    source.canvas.reset();
}

template <class Upload>
void ThreadedAngleDispatch::postSource(TexImageSource source, bool threeD, Upload&& upload,
                                       std::function<void(TexImageSource&)> prepare) {
    // The source's preparation on the GL thread and its upload share one deadline.
    const GlCallDeadline scope(queue_->waitDeadline());
    // 3D uploads have no GPU route, so a GPU version is read back to the CPU, counted as an
    // unsupported format. A 2D upload leaves the decision to its prepare callback.
    if (threeD || !prepare) {
        materializeGpuFallback(source, threeD ? SourceFallback::unsupportedFormat : SourceFallback::readUnavailable);
    } else {
        prepare(source);
    }
    // Gives the prepared read back if anything below throws before the hand-over.
    SourceReservationGuard guard(source.gpuUpload, sourceCancelContext());
    SourceUpload handed;
    // State and cost are taken before the source is moved into the closure below. Read afterwards,
    // they would describe a source that has been emptied.
    handed.state = source.gpuUpload;
    // An upload prepared on the GPU has a fixed cost, whatever its extent. Otherwise the bytes
    // that travel count: 64 x 64 pixels of 4 bytes cost 16384, and a source without content costs
    // 0.
    handed.cost = handed.state        ? SourceUpload::kGpuCost
                  : source.pixels     ? source.pixels->bytes.size()
                  : source.image      ? source.image->pixels.size()
                                      : 0;
    // The closure owns the source, and mutable lets it give the source away to the upload, so it
    // is good for a single run. The upload receives it by value and keeps the pixels alive while
    // GL reads them.
    handed.work = [source = std::move(source), work = std::forward<Upload>(upload)]() mutable {
        work(std::move(source));
    };
    submitSourceUpload(std::move(handed));
    // Dismissed after the submission has returned. Up to then an exception must find the guard
    // armed, and from then on the submitted upload answers for the prepared read; dismissing
    // earlier could leak it, and not at all would give back a read in use.
    guard.dismiss();
}

void ThreadedAngleDispatch::texImage2D_0(std::uint32_t target, std::int32_t level, std::int32_t internalformat,
                                         std::int32_t width, std::int32_t height, std::int32_t border,
                                         std::uint32_t format, std::uint32_t type_, BufferView pixels) {
    noteSourceLevel(target, level, static_cast<std::uint32_t>(internalformat), width, height, type_);
    markStale();
    payload(wholeView(pixels), [=, this](std::span<const std::byte> bytes) {
        // A null view is allowed here and asks for storage without data, so it is passed on as it
        // is. Other views are rebuilt over the bytes the task owns.
        angle_->texImage2D_0(target, level, internalformat, width, height, border, format, type_,
                             pixels.isNull ? pixels : ownedView(bytes, pixels));
    });
}

void ThreadedAngleDispatch::texImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t internalformat,
                                         std::uint32_t format, std::uint32_t type_, TexImageSource source) {
    // Resolved before anything is recorded, because this form takes its extent from the source. If
    // the resolving throws, no level record has changed and nothing has been posted.
    source = resolveSource(std::move(source));
    const auto [width, height] = sourceSize(source);
    noteSourceLevel(target, level, static_cast<std::uint32_t>(internalformat), width, height, type_);
    markStale();
    // Two closures with different lives. The upload runs later on the GL thread, so it copies its
    // arguments. The preparation runs inside postSource, before this method returns, and may
    // borrow them by reference.
    postSource(
        std::move(source), false,
        [=, this](TexImageSource resolved) {
            angle_->texImage2D_1(target, level, internalformat, format, type_, std::move(resolved));
        },
        [&, this](TexImageSource& s) {
            // The extent is that of the GPU version, since the call has no width and height of its
            // own. The false and the zeros after it say that this is a whole level and not a part
            // placed at an offset.
            const auto [w, h] = gpuSize(s);
            prepareGpuSource(s, target, level, internalformat, format, type_, w, h, false, 0, 0);
        });
}

void ThreadedAngleDispatch::texImage2D_3(std::uint32_t target, std::int32_t level, std::int32_t internalformat,
                                         std::int32_t width, std::int32_t height, std::int32_t border,
                                         std::uint32_t format, std::uint32_t type_, TexImageSource source) {
    source = resolveSource(std::move(source));
    // Here the script states the extent, and it need not be that of the source. So the record and
    // the preparation both take width and height as given and do not ask sourceSize or gpuSize.
    noteSourceLevel(target, level, static_cast<std::uint32_t>(internalformat), width, height, type_);
    markStale();
    postSource(
        std::move(source), false,
        [=, this](TexImageSource resolved) {
            angle_->texImage2D_3(target, level, internalformat, width, height, border, format, type_,
                                 std::move(resolved));
        },
        [&, this](TexImageSource& s) {
            prepareGpuSource(s, target, level, internalformat, format, type_, width, height, false, 0, 0);
        });
}

void ThreadedAngleDispatch::texImage2D_4(std::uint32_t target, std::int32_t level, std::int32_t internalformat,
                                         std::int32_t width, std::int32_t height, std::int32_t border,
                                         std::uint32_t format, std::uint32_t type_, BufferView srcData,
                                         std::uint64_t srcOffset) {
    noteSourceLevel(target, level, static_cast<std::uint32_t>(internalformat), width, height, type_);
    markStale();
    // The view travels whole and srcOffset goes on unchanged. How much of it the upload needs
    // depends on format, type and the pixel store state, which the GL side applies, so nothing is
    // cut here as it is for uniforms.
    payload(wholeView(srcData), [=, this](std::span<const std::byte> bytes) {
        angle_->texImage2D_4(target, level, internalformat, width, height, border, format, type_,
                             srcData.isNull ? srcData : ownedView(bytes, srcData), srcOffset);
    });
}

void ThreadedAngleDispatch::texImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t internalformat,
                                         std::int32_t width, std::int32_t height, std::int32_t depth,
                                         std::int32_t border, std::uint32_t format, std::uint32_t type_,
                                         TexImageSource source) {
    source = resolveSource(std::move(source));
    markStale();
    // true marks a 3D upload, and the empty callback goes with it: postSource then reads a GPU
    // version back to the CPU. No level is noted, in contrast to the 2D forms.
    postSource(
        std::move(source), true,
        [=, this](TexImageSource resolved) {
            angle_->texImage3D_1(target, level, internalformat, width, height, depth, border, format, type_,
                                 std::move(resolved));
        },
        {});
}

void ThreadedAngleDispatch::texImage3D_2(std::uint32_t target, std::int32_t level, std::int32_t internalformat,
                                         std::int32_t width, std::int32_t height, std::int32_t depth,
                                         std::int32_t border, std::uint32_t format, std::uint32_t type_,
                                         BufferView srcData) {
    markStale();
    payload(wholeView(srcData), [=, this](std::span<const std::byte> bytes) {
        angle_->texImage3D_2(target, level, internalformat, width, height, depth, border, format, type_,
                             srcData.isNull ? srcData : ownedView(bytes, srcData));
    });
}

void ThreadedAngleDispatch::texImage3D_3(std::uint32_t target, std::int32_t level, std::int32_t internalformat,
                                         std::int32_t width, std::int32_t height, std::int32_t depth,
                                         std::int32_t border, std::uint32_t format, std::uint32_t type_,
                                         BufferView srcData, std::uint64_t srcOffset) {
    markStale();
    payload(wholeView(srcData), [=, this](std::span<const std::byte> bytes) {
        angle_->texImage3D_3(target, level, internalformat, width, height, depth, border, format, type_,
                             srcData.isNull ? srcData : ownedView(bytes, srcData), srcOffset);
    });
}

void ThreadedAngleDispatch::texSubImage2D_0(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                            std::int32_t yoffset, std::int32_t width, std::int32_t height,
                                            std::uint32_t format, std::uint32_t type_, BufferView pixels) {
    // For a sub-image null has no meaning, in contrast to texImage2D_0, where it asks for storage
    // without data. The error is queued and the texture stays as it is.
    if (pixels.isNull) {
        injectError(kInvalidValue);
        return;
    }
    payload(wholeView(pixels), [=, this](std::span<const std::byte> bytes) {
        angle_->texSubImage2D_0(target, level, xoffset, yoffset, width, height, format, type_,
                                ownedView(bytes, pixels));
    });
}

void ThreadedAngleDispatch::texSubImage2D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                            std::int32_t yoffset, std::uint32_t format, std::uint32_t type_,
                                            TexImageSource source) {
    source = resolveSource(std::move(source));
    // The level keeps its size and format, so there is neither a level record nor a stale mark,
    // unlike in texImage2D_1.
    postSource(
        std::move(source), false,
        [=, this](TexImageSource resolved) {
            angle_->texSubImage2D_1(target, level, xoffset, yoffset, format, type_, std::move(resolved));
        },
        [&, this](TexImageSource& s) {
            const auto [w, h] = gpuSize(s);
            // A sub-image call has no internal format, so format is passed in its place. true
            // marks the sub-image, and the offsets say where in the existing level it goes.
            prepareGpuSource(s, target, level, static_cast<std::int32_t>(format), format, type_, w, h, true, xoffset,
                             yoffset);
        });
}

void ThreadedAngleDispatch::texSubImage2D_3(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                            std::int32_t yoffset, std::int32_t width, std::int32_t height,
                                            std::uint32_t format, std::uint32_t type_, TexImageSource source) {
    source = resolveSource(std::move(source));
    postSource(
        std::move(source), false,
        [=, this](TexImageSource resolved) {
            angle_->texSubImage2D_3(target, level, xoffset, yoffset, width, height, format, type_,
                                    std::move(resolved));
        },
        [&, this](TexImageSource& s) {
            // Takes the extent that the script stated, as in texImage2D_3, together with the
            // offsets of a sub-image. An extent taken from the source could cover more of the
            // level than was asked for.
            prepareGpuSource(s, target, level, static_cast<std::int32_t>(format), format, type_, width, height, true,
                             xoffset, yoffset);
        });
}

void ThreadedAngleDispatch::texSubImage2D_4(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                            std::int32_t yoffset, std::int32_t width, std::int32_t height,
                                            std::uint32_t format, std::uint32_t type_, BufferView srcData,
                                            std::uint64_t srcOffset) {
    if (srcData.isNull) {
        injectError(kInvalidValue);
        return;
    }
    payload(wholeView(srcData), [=, this](std::span<const std::byte> bytes) {
        angle_->texSubImage2D_4(target, level, xoffset, yoffset, width, height, format, type_,
                                ownedView(bytes, srcData), srcOffset);
    });
}

void ThreadedAngleDispatch::texSubImage3D_1(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                            std::int32_t yoffset, std::int32_t zoffset, std::int32_t width,
                                            std::int32_t height, std::int32_t depth, std::uint32_t format,
                                            std::uint32_t type_, TexImageSource source) {
    source = resolveSource(std::move(source));
    // Goes the same way as texImage3D_1, with a GPU version read back to the CPU, but into a level
    // that exists. That is why there is no stale mark here.
    postSource(
        std::move(source), true,
        [=, this](TexImageSource resolved) {
            angle_->texSubImage3D_1(target, level, xoffset, yoffset, zoffset, width, height, depth, format, type_,
                                    std::move(resolved));
        },
        {});
}

void ThreadedAngleDispatch::texSubImage3D_2(std::uint32_t target, std::int32_t level, std::int32_t xoffset,
                                            std::int32_t yoffset, std::int32_t zoffset, std::int32_t width,
                                            std::int32_t height, std::int32_t depth, std::uint32_t format,
                                            std::uint32_t type_, BufferView srcData, std::uint64_t srcOffset) {
    if (srcData.isNull) {
        injectError(kInvalidValue);
        return;
    }
    // Null was turned away above, so the view can be rebuilt without another test. srcOffset still
    // refers to the whole view, which is why the whole view travels.
    payload(wholeView(srcData), [=, this](std::span<const std::byte> bytes) {
        angle_->texSubImage3D_2(target, level, xoffset, yoffset, zoffset, width, height, depth, format, type_,
                                ownedView(bytes, srcData), srcOffset);
    });
}

// params and args are lists in parentheses, so their commas do not split the macro's arguments.
// args must name the parameters as params does, except that view takes the place of srcData:
// passing srcData would hand the script's own memory to the task. before runs on the realm thread
// ahead of the copy, and (void)0 stands for nothing to do.
#define TOVARIN_COMPRESSED_UPLOAD(name, params, args, before)                                                          \
    void ThreadedAngleDispatch::name params {                                                                          \
        before;                                                                                                        \
        payload(wholeView(srcData), [=, this](std::span<const std::byte> bytes) {                                     \
            const BufferView view = srcData.isNull ? srcData : ownedView(bytes, srcData);                             \
            angle_->name args;                                                                                         \
        });                                                                                                            \
    }
// The last argument is one expression in parentheses, joined by the comma operator, so both calls
// run, in this order, and the macro sees a single argument. The level record is dropped for the
// same reason as in compressedTexImage2D_0.
TOVARIN_COMPRESSED_UPLOAD(compressedTexImage2D_1,
                          (std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width,
                           std::int32_t height, std::int32_t border, BufferView srcData, std::uint64_t srcOffset,
                           std::uint32_t srcLengthOverride),
                          (target, level, internalformat, width, height, border, view, srcOffset, srcLengthOverride),
                          (forgetCompressedLevel(target, level), markStale()))
TOVARIN_COMPRESSED_UPLOAD(compressedTexImage3D_1,
                          (std::uint32_t target, std::int32_t level, std::uint32_t internalformat, std::int32_t width,
                           std::int32_t height, std::int32_t depth, std::int32_t border, BufferView srcData,
                           std::uint64_t srcOffset, std::uint32_t srcLengthOverride),
                          (target, level, internalformat, width, height, depth, border, view, srcOffset,
                           srcLengthOverride),
                          markStale())
TOVARIN_COMPRESSED_UPLOAD(compressedTexSubImage2D_1,
                          (std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset,
                           std::int32_t width, std::int32_t height, std::uint32_t format, BufferView srcData,
                           std::uint64_t srcOffset, std::uint32_t srcLengthOverride),
                          (target, level, xoffset, yoffset, width, height, format, view, srcOffset, srcLengthOverride),
                          (void)0)
TOVARIN_COMPRESSED_UPLOAD(compressedTexSubImage3D_1,
                          (std::uint32_t target, std::int32_t level, std::int32_t xoffset, std::int32_t yoffset,
                           std::int32_t zoffset, std::int32_t width, std::int32_t height, std::int32_t depth,
                           std::uint32_t format, BufferView srcData, std::uint64_t srcOffset,
                           std::uint32_t srcLengthOverride),
                          (target, level, xoffset, yoffset, zoffset, width, height, depth, format, view, srcOffset,
                           srcLengthOverride),
                          (void)0)
#undef TOVARIN_COMPRESSED_UPLOAD

// Strings and lists travel as copies the task owns.

void ThreadedAngleDispatch::shaderSource(std::uint32_t shader_, std::string source) {
    // Taken in a statement of its own, because the closure moves the string and the order in which
    // the arguments of a call are evaluated is not fixed. Inside the call, source.size() could see
    // a string that was already emptied. The methods below do the same.
    const std::uint64_t cost = source.size();
    postSized(cost, [this, shader_, text = std::move(source)] { angle_->shaderSource(shader_, text); });
}

void ThreadedAngleDispatch::bindAttribLocation(std::uint32_t program_, std::uint32_t index_, std::string name) {
    const std::uint64_t cost = name.size();
    postSized(cost, [this, program_, index_, text = std::move(name)] {
        angle_->bindAttribLocation(program_, index_, text);
    });
}

void ThreadedAngleDispatch::transformFeedbackVaryings(std::uint32_t program_, std::vector<std::string> varyings,
                                                      std::uint32_t bufferMode) {
    // A flat 32 per name is added to its characters, so two names of 3 characters cost 64 + 6 =
    // 70, and a long list of short names is not taken for free.
    std::uint64_t cost = 32 * varyings.size();
    for (const std::string& name : varyings) {
        cost += name.size();
    }
    postSized(cost, [this, program_, names = std::move(varyings), bufferMode] {
        angle_->transformFeedbackVaryings(program_, names, bufferMode);
    });
}

void ThreadedAngleDispatch::drawBuffers(std::vector<std::uint32_t> buffers) {
    // 4 bytes per entry, so three buffers cost 12. An empty list costs 0 and is still posted, for
    // the GL side to judge.
    const std::uint64_t cost = 4 * buffers.size();
    postSized(cost, [this, list = std::move(buffers)] { angle_->drawBuffers(list); });
}

void ThreadedAngleDispatch::invalidateFramebuffer(std::uint32_t target, std::vector<std::uint32_t> attachments) {
    const std::uint64_t cost = 4 * attachments.size();
    postSized(cost, [this, target, list = std::move(attachments)] { angle_->invalidateFramebuffer(target, list); });
}

void ThreadedAngleDispatch::invalidateSubFramebuffer(std::uint32_t target, std::vector<std::uint32_t> attachments,
                                                     std::int32_t x, std::int32_t y, std::int32_t width,
                                                     std::int32_t height) {
    const std::uint64_t cost = 4 * attachments.size();
    // The rectangle is captured by value and adds nothing to the cost, which measures the list
    // alone. The size test is the GL side's: a negative width or height is passed on.
    postSized(cost, [this, target, list = std::move(attachments), x, y, width, height] {
        angle_->invalidateSubFramebuffer(target, list, x, y, width, height);
    });
}

// Multi-draw lists.

namespace {
// A span refers to the caller's memory and is good for the length of the call, so a task that runs
// later needs a vector of its own.
std::vector<std::int32_t> copied(std::span<const std::int32_t> list) { return {list.begin(), list.end()}; }
} // namespace

void ThreadedAngleDispatch::multiDrawArraysWEBGL(std::uint32_t mode, std::span<const std::int32_t> firstsList,
                                                 std::uint64_t firstsOffset, std::span<const std::int32_t> countsList,
                                                 std::uint64_t countsOffset, std::int32_t drawcount) {
    // Whole lists are copied, so whole lists are counted: 100 firsts and 100 counts cost 800, even
    // when drawcount is 10.
    const std::uint64_t cost = 4 * (firstsList.size() + countsList.size());
    // The lists are not cut to their offsets and drawcount, in contrast to the uniform arrays. The
    // GL side sees what the script gave and can tell whether it fits: offset 95 with drawcount 10
    // does not fit a list of 100.
    postSized(cost, [this, mode, firsts = copied(firstsList), firstsOffset, counts = copied(countsList), countsOffset,
                     drawcount] {
        angle_->multiDrawArraysWEBGL(mode, firsts, firstsOffset, counts, countsOffset, drawcount);
    });
}

void ThreadedAngleDispatch::multiDrawArraysInstancedWEBGL(
    std::uint32_t mode, std::span<const std::int32_t> firstsList, std::uint64_t firstsOffset,
    std::span<const std::int32_t> countsList, std::uint64_t countsOffset,
    std::span<const std::int32_t> instanceCountsList, std::uint64_t instanceCountsOffset, std::int32_t drawcount) {
    // The instance counts are a third list with an offset of its own. The three offsets are
    // independent, so draw i takes its values from a different position in each list when they
    // differ.
    const std::uint64_t cost = 4 * (firstsList.size() + countsList.size() + instanceCountsList.size());
    postSized(cost, [this, mode, firsts = copied(firstsList), firstsOffset, counts = copied(countsList), countsOffset,
                     instances = copied(instanceCountsList), instanceCountsOffset, drawcount] {
        angle_->multiDrawArraysInstancedWEBGL(mode, firsts, firstsOffset, counts, countsOffset, instances,
                                              instanceCountsOffset, drawcount);
    });
}

void ThreadedAngleDispatch::multiDrawElementsWEBGL(std::uint32_t mode, std::span<const std::int32_t> countsList,
                                                   std::uint64_t countsOffset, std::uint32_t type_,
                                                   std::span<const std::int32_t> offsetsList,
                                                   std::uint64_t offsetsOffset, std::int32_t drawcount) {
    // offsetsList holds byte offsets into the index buffer, as 32-bit integers, while drawElements
    // takes a 64-bit one. offsetsOffset is something else: the position in that list from which
    // the draws take their entries.
    const std::uint64_t cost = 4 * (countsList.size() + offsetsList.size());
    postSized(cost, [this, mode, counts = copied(countsList), countsOffset, type_, offsets = copied(offsetsList),
                     offsetsOffset, drawcount] {
        angle_->multiDrawElementsWEBGL(mode, counts, countsOffset, type_, offsets, offsetsOffset, drawcount);
    });
}

void ThreadedAngleDispatch::multiDrawElementsInstancedWEBGL(
    std::uint32_t mode, std::span<const std::int32_t> countsList, std::uint64_t countsOffset, std::uint32_t type_,
    std::span<const std::int32_t> offsetsList, std::uint64_t offsetsOffset,
    std::span<const std::int32_t> instanceCountsList, std::uint64_t instanceCountsOffset, std::int32_t drawcount) {
    const std::uint64_t cost = 4 * (countsList.size() + offsetsList.size() + instanceCountsList.size());
    // The copies are made while the closure is built, on the calling thread and before postSized
    // is entered. The script may therefore change its arrays as soon as this method returns,
    // without any effect on the queued draws.
    postSized(cost, [this, mode, counts = copied(countsList), countsOffset, type_, offsets = copied(offsetsList),
                     offsetsOffset, instances = copied(instanceCountsList), instanceCountsOffset, drawcount] {
        angle_->multiDrawElementsInstancedWEBGL(mode, counts, countsOffset, type_, offsets, offsetsOffset, instances,
                                                instanceCountsOffset, drawcount);
    });
}

} // namespace tovarin::webgl
