#pragma once

// The GL-side WebGL dispatch of one context: runs on the context's GL thread (the realm thread for a
// session without one) over the session's OpenGL ES 3 context, and applies the WebGL rules the GL does
// not: guest object ids and kinds, the WebGL error set, the extension table, WebGL's parameters,
// uniform locations, buffer target rules, draw and read bounds, and GPU memory accounting.
//
// Operations keep the names and argument conventions of the generated dispatch interface: guest ids
// and enums as unsigned int, uniform locations as int, lists as read-only spans, srcOffset as
// unsigned long and srcLength as unsigned int, pointer offsets as long.

#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/webgl/DispatchValues.h"
#include "tovarin/webgl/GuestGlSession.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::webgl {

enum class Kind : std::uint32_t {
    Buffer = 0,
    Framebuffer = 1,
    Program = 2,
    Query = 3,
    Renderbuffer = 4,
    Sampler = 5,
    Shader = 6,
    Sync = 7,
    Texture = 8,
    TransformFeedback = 9,
    VertexArray = 10,
};

// How one image is counted: the texel size of the format standing for its GL internal format, its
// extent and its mip chain.
struct LevelDescriptor {
    bool dimension3D = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depthOrArrayLayers = 1;
    std::uint32_t texelBytes = 4;  // bytes per texel, or per 4x4 block when `blockCompressed`
    bool blockCompressed = false;
    std::uint32_t mipLevelCount = 1;
    std::uint32_t sampleCount = 1;
    friend bool operator==(const LevelDescriptor&, const LevelDescriptor&) = default;
};

// Bytes that an image of that description occupies, every mip level and sample included.
[[nodiscard]] std::uint64_t levelAllocationBytes(const LevelDescriptor& descriptor);

struct SourceDestinationLevel {
    int width = 0;
    int height = 0;
    unsigned int internalFormat = 0;
    unsigned int type = 0;
    friend bool operator==(const SourceDestinationLevel&, const SourceDestinationLevel&) = default;
};

using LevelKey = std::pair<unsigned int, int>;

// What a buffer was first bound as: WebGL keeps element data and other data apart.
enum class BufferUse : std::uint8_t { Undefined, ElementArray, Other };

struct Object {
    Kind kind = Kind::Buffer;
    std::uint64_t glName = 0;
    bool deleted = false;
    std::uint64_t linkGeneration = 0;
    std::uint64_t bufferBytes = 0;
    std::map<LevelKey, std::uint64_t> levelBytes;
    std::map<LevelKey, SourceDestinationLevel> sourceLevels;
    std::map<LevelKey, LevelDescriptor> levelDescriptors;
    std::map<unsigned int, unsigned int> references;
    int baseLevel = 0;
    int maxLevel = 1000;
    unsigned int immutableLevels = 0;
    unsigned int queryTarget = 0;
    // Queries of a dispatch with a realm: whether the next result poll may ask the GL.
    std::shared_ptr<std::atomic<bool>> pollAllowed;
    bool resultAvailable = false;
    unsigned int result = 0;
    BufferUse bufferUse = BufferUse::Undefined;
    // Programs: sampler uniform locations with their texture targets, for the link generation given.
    std::vector<std::pair<int, unsigned int>> samplers;
    std::uint64_t samplersGeneration = ~std::uint64_t{0};
    // Renderbuffers: the format the script asked for, which queries answer.
    unsigned int requestedFormat = 0;
};

struct Location {
    unsigned int program = 0;
    std::uint64_t linkGeneration = 0;
    int glLocation = 0;
};

struct MemoryTelemetry {
    std::uint64_t bufferBytes = 0;
    std::uint64_t textureBytes = 0;
    friend bool operator==(const MemoryTelemetry&, const MemoryTelemetry&) = default;
};

// A program's link as the realm side keeps it.
struct ProgramReflection {
    std::map<unsigned int, generated::GlesValue> parameters;
    std::vector<std::optional<generated::WebGLActiveInfo>> uniforms;
    std::vector<std::optional<generated::WebGLActiveInfo>> attributes;
    std::map<std::string, int> uniformLocations;
    std::map<std::string, int> attribLocations;
};

// Bytes of one pixel of a client format and type; raises INVALID_ENUM outside the tables.
[[nodiscard]] std::uint64_t pixelSize(unsigned int format, unsigned int type);
// Bytes a pixel rectangle spans under the current pack (reads) or unpack (uploads) state.
[[nodiscard]] std::uint64_t pixelBytes(int width, int height, int depth, unsigned int format, unsigned int type,
                                       bool pack, bool image3D);
// An offset into the buffer bound at `binding`: INVALID_VALUE when negative, INVALID_OPERATION unbound.
[[nodiscard]] std::int64_t bufferOffset(std::int64_t offset, unsigned int binding);
void requireCpuMemory(bool pixelBufferBound);
// The byte range of `length` elements from `offset` of a buffer source (0: to the end).
[[nodiscard]] std::span<std::byte> bytes(const generated::BufferView& view, std::uint64_t offset, std::uint64_t length);
// One of the ten capabilities WebGL lets scripts switch.
[[nodiscard]] bool webGlCapability(unsigned int cap);
// Refuses a shader source that WebGL's shading language does not admit; empty when admitted,
// else the reason as an info log line.
[[nodiscard]] std::string shaderSourceRefusal(std::string_view source);

[[noreturn]] void validationError(std::uint32_t code);
[[noreturn]] void typeError(const std::string& message);
[[noreturn]] void rangeError();

class AngleDispatch {
public:
    using GlesValue = generated::GlesValue;
    using ObjectHandle = generated::ObjectHandle;
    using BufferView = generated::BufferView;
    using WebGLActiveInfo = generated::WebGLActiveInfo;
    using GLsync = generated::GLsync;
    template <class T>
    using List = std::span<const T>;

    AngleDispatch(std::shared_ptr<GuestGlSession> session, js_runtime::Realm* realm = nullptr);
    ~AngleDispatch();
    AngleDispatch(const AngleDispatch&) = delete;
    AngleDispatch& operator=(const AngleDispatch&) = delete;

    // Core.
    void injectError(unsigned int code);
    [[nodiscard]] bool usesWebGlValidation() const { return true; }
    [[nodiscard]] bool contextLostKnown() { return isContextLost(); }
    std::vector<ObjectHandle> takeRetiredObjects();
    [[nodiscard]] std::size_t retainedObjectCount() const;
    unsigned int getError();
    bool isContextLost();
    void loseContext();
    void restoreContext();
    MemoryTelemetry memoryTelemetry();

    // Objects.
    unsigned int createBuffer();
    unsigned int createFramebuffer();
    unsigned int createProgram();
    unsigned int createQuery();
    unsigned int createRenderbuffer();
    unsigned int createSampler();
    unsigned int createShader(unsigned int type);
    unsigned int createTexture();
    unsigned int createTransformFeedback();
    unsigned int createVertexArray();
    void deleteBuffer(unsigned int id);
    void deleteFramebuffer(unsigned int id);
    void deleteProgram(unsigned int id);
    void deleteQuery(unsigned int id);
    void deleteRenderbuffer(unsigned int id);
    void deleteSampler(unsigned int id);
    void deleteShader(unsigned int id);
    void deleteSync(GLsync sync);
    void deleteTexture(unsigned int id);
    void deleteTransformFeedback(unsigned int id);
    void deleteVertexArray(unsigned int id);
    bool isBuffer(unsigned int id);
    bool isFramebuffer(unsigned int id);
    bool isProgram(unsigned int id);
    bool isQuery(unsigned int id);
    bool isRenderbuffer(unsigned int id);
    bool isSampler(unsigned int id);
    bool isShader(unsigned int id);
    bool isSync(GLsync sync);
    bool isTexture(unsigned int id);
    bool isTransformFeedback(unsigned int id);
    bool isVertexArray(unsigned int id);
    void bindBuffer(unsigned int target, unsigned int id);
    void bindBufferBase(unsigned int target, unsigned int index, unsigned int id);
    void bindBufferRange(unsigned int target, unsigned int index, unsigned int id, long offset, long size);
    void bindFramebuffer(unsigned int target, unsigned int id);
    void bindRenderbuffer(unsigned int target, unsigned int id);
    void bindSampler(unsigned int unit, unsigned int id);
    void bindTexture(unsigned int target, unsigned int id);
    void bindTransformFeedback(unsigned int target, unsigned int id);
    void bindVertexArray(unsigned int id);
    GlesValue getIndexedParameter(unsigned int pname, unsigned int index);
    void bindAttribLocation(unsigned int program, unsigned int index, const std::string& name);

    // Capabilities, extensions and parameters.
    GlesValue getParameter(unsigned int pname);
    std::optional<std::vector<std::string>> getSupportedExtensions();
    std::optional<GlesValue> getExtension(const std::string& name);
    std::vector<std::string> getSupportedProfiles();
    std::optional<generated::WebGLContextAttributes> getContextAttributes();
    std::optional<generated::WebGLShaderPrecisionFormat> getShaderPrecisionFormat(unsigned int shaderType,
                                                                                   unsigned int precisionType);
    void enable(unsigned int cap);
    void disable(unsigned int cap);
    bool isEnabled(unsigned int cap);
    void hint(unsigned int target, unsigned int mode);
    void pixelStorei(unsigned int pname, int param);
    void clipControlEXT(unsigned int origin, unsigned int depth);

    // Programs and shaders.
    void shaderSource(unsigned int shader, const std::string& source);
    void compileShader(unsigned int shader);
    void attachShader(unsigned int program, unsigned int shader);
    void detachShader(unsigned int program, unsigned int shader);
    void linkProgram(unsigned int program);
    ProgramReflection linkProgramWithReflection(unsigned int program);
    void validateProgram(unsigned int program);
    void useProgram(unsigned int program);
    std::optional<std::string> getShaderSource(unsigned int shader);
    std::optional<std::string> getShaderInfoLog(unsigned int shader);
    std::optional<std::string> getProgramInfoLog(unsigned int program);
    GlesValue getShaderParameter(unsigned int shader, unsigned int pname);
    GlesValue getProgramParameter(unsigned int program, unsigned int pname);
    std::optional<std::vector<unsigned int>> getAttachedShaders(unsigned int program);
    int getUniformLocation(unsigned int program, const std::string& name);

    // Reflection.
    std::optional<WebGLActiveInfo> getActiveAttrib(unsigned int program, unsigned int index);
    std::optional<WebGLActiveInfo> getActiveUniform(unsigned int program, unsigned int index);
    GlesValue getActiveUniforms(unsigned int program, List<unsigned int> indices, unsigned int pname);
    std::optional<std::vector<unsigned int>> getUniformIndices(unsigned int program, const std::vector<std::string>& names);
    unsigned int getUniformBlockIndex(unsigned int program, const std::string& blockName);
    std::optional<std::string> getActiveUniformBlockName(unsigned int program, unsigned int blockIndex);
    GlesValue getActiveUniformBlockParameter(unsigned int program, unsigned int blockIndex, unsigned int pname);
    void uniformBlockBinding(unsigned int program, unsigned int blockIndex, unsigned int binding);
    void transformFeedbackVaryings(unsigned int program, const std::vector<std::string>& names, unsigned int bufferMode);
    std::optional<WebGLActiveInfo> getTransformFeedbackVarying(unsigned int program, unsigned int index);
    int getAttribLocation(unsigned int program, const std::string& name);
    int getFragDataLocation(unsigned int program, const std::string& name);
    GlesValue getUniform(unsigned int program, int location);

    // Uniform setters.
    void uniform1f(int location, float x);
    void uniform2f(int location, float x, float y);
    void uniform3f(int location, float x, float y, float z);
    void uniform4f(int location, float x, float y, float z, float w);
    void uniform1i(int location, int x);
    void uniform2i(int location, int x, int y);
    void uniform3i(int location, int x, int y, int z);
    void uniform4i(int location, int x, int y, int z, int w);
    void uniform1ui(int location, unsigned int x);
    void uniform2ui(int location, unsigned int x, unsigned int y);
    void uniform3ui(int location, unsigned int x, unsigned int y, unsigned int z);
    void uniform4ui(int location, unsigned int x, unsigned int y, unsigned int z, unsigned int w);
    void uniform1fv(int location, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform2fv(int location, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform3fv(int location, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform4fv(int location, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform1iv(int location, List<int> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform2iv(int location, List<int> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform3iv(int location, List<int> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform4iv(int location, List<int> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform1uiv(int location, List<unsigned int> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform2uiv(int location, List<unsigned int> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform3uiv(int location, List<unsigned int> v, unsigned long srcOffset, unsigned int srcLength);
    void uniform4uiv(int location, List<unsigned int> v, unsigned long srcOffset, unsigned int srcLength);
    void uniformMatrix2fv(int location, bool transpose, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniformMatrix2x3fv(int location, bool transpose, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniformMatrix2x4fv(int location, bool transpose, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniformMatrix3fv(int location, bool transpose, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniformMatrix3x2fv(int location, bool transpose, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniformMatrix3x4fv(int location, bool transpose, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniformMatrix4fv(int location, bool transpose, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniformMatrix4x2fv(int location, bool transpose, List<float> v, unsigned long srcOffset, unsigned int srcLength);
    void uniformMatrix4x3fv(int location, bool transpose, List<float> v, unsigned long srcOffset, unsigned int srcLength);

    // Vertex attributes.
    void vertexAttrib1f(unsigned int index, float x);
    void vertexAttrib2f(unsigned int index, float x, float y);
    void vertexAttrib3f(unsigned int index, float x, float y, float z);
    void vertexAttrib4f(unsigned int index, float x, float y, float z, float w);
    void vertexAttrib1fv(unsigned int index, List<float> values);
    void vertexAttrib2fv(unsigned int index, List<float> values);
    void vertexAttrib3fv(unsigned int index, List<float> values);
    void vertexAttrib4fv(unsigned int index, List<float> values);
    void vertexAttribI4i(unsigned int index, int x, int y, int z, int w);
    void vertexAttribI4iv(unsigned int index, List<int> values);
    void vertexAttribI4ui(unsigned int index, unsigned int x, unsigned int y, unsigned int z, unsigned int w);
    void vertexAttribI4uiv(unsigned int index, List<unsigned int> values);
    void vertexAttribDivisor(unsigned int index, unsigned int divisor);
    void enableVertexAttribArray(unsigned int index);
    void disableVertexAttribArray(unsigned int index);
    void vertexAttribPointer(unsigned int index, int size, unsigned int type, bool normalized, int stride, long offset);
    void vertexAttribIPointer(unsigned int index, int size, unsigned int type, int stride, long offset);
    GlesValue getVertexAttrib(unsigned int index, unsigned int pname);
    long getVertexAttribOffset(unsigned int index, unsigned int pname);

    // Drawing, clearing, state, queries and syncs.
    void drawArrays(unsigned int mode, int first, int count);
    void drawArraysInstanced(unsigned int mode, int first, int count, int instanceCount);
    void drawElements(unsigned int mode, int count, unsigned int type, long offset);
    void drawElementsInstanced(unsigned int mode, int count, unsigned int type, long offset, int instanceCount);
    void drawRangeElements(unsigned int mode, unsigned int start, unsigned int end, int count, unsigned int type, long offset);
    void multiDrawArraysWEBGL(unsigned int mode, List<int> firsts, unsigned long firstsOffset, List<int> counts,
                              unsigned long countsOffset, int drawcount);
    void multiDrawArraysInstancedWEBGL(unsigned int mode, List<int> firsts, unsigned long firstsOffset, List<int> counts,
                                       unsigned long countsOffset, List<int> instanceCounts,
                                       unsigned long instanceCountsOffset, int drawcount);
    void multiDrawElementsWEBGL(unsigned int mode, List<int> counts, unsigned long countsOffset, unsigned int type,
                                List<int> offsets, unsigned long offsetsOffset, int drawcount);
    void multiDrawElementsInstancedWEBGL(unsigned int mode, List<int> counts, unsigned long countsOffset,
                                         unsigned int type, List<int> offsets, unsigned long offsetsOffset,
                                         List<int> instanceCounts, unsigned long instanceCountsOffset, int drawcount);
    void clear(unsigned int mask);
    void clearBufferfv(unsigned int buffer, int drawbuffer, List<float> values, unsigned long srcOffset);
    void clearBufferiv(unsigned int buffer, int drawbuffer, List<int> values, unsigned long srcOffset);
    void clearBufferuiv(unsigned int buffer, int drawbuffer, List<unsigned int> values, unsigned long srcOffset);
    void clearBufferfi(unsigned int buffer, int drawbuffer, float depth, int stencil);
    void drawBuffers(List<unsigned int> buffers);
    void activeTexture(unsigned int texture);
    void blendColor(float r, float g, float b, float a);
    void blendEquation(unsigned int mode);
    void blendEquationSeparate(unsigned int modeRGB, unsigned int modeAlpha);
    void blendFunc(unsigned int sfactor, unsigned int dfactor);
    void blendFuncSeparate(unsigned int srcRGB, unsigned int dstRGB, unsigned int srcAlpha, unsigned int dstAlpha);
    void clearColor(float r, float g, float b, float a);
    void clearDepth(float depth);
    void clearStencil(int s);
    void colorMask(bool r, bool g, bool b, bool a);
    void cullFace(unsigned int mode);
    void depthFunc(unsigned int func);
    void depthMask(bool flag);
    void depthRange(float zNear, float zFar);
    void frontFace(unsigned int mode);
    void lineWidth(float width);
    void polygonOffset(float factor, float units);
    void sampleCoverage(float value, bool invert);
    void scissor(int x, int y, int width, int height);
    void stencilFunc(unsigned int func, int ref, unsigned int mask);
    void stencilFuncSeparate(unsigned int face, unsigned int func, int ref, unsigned int mask);
    void stencilMask(unsigned int mask);
    void stencilMaskSeparate(unsigned int face, unsigned int mask);
    void stencilOp(unsigned int fail, unsigned int zfail, unsigned int zpass);
    void stencilOpSeparate(unsigned int face, unsigned int fail, unsigned int zfail, unsigned int zpass);
    void viewport(int x, int y, int width, int height);
    void beginTransformFeedback(unsigned int primitiveMode);
    void endTransformFeedback();
    void pauseTransformFeedback();
    void resumeTransformFeedback();
    void flush();
    void finish();
    void beginQuery(unsigned int target, unsigned int query);
    void endQuery(unsigned int target);
    unsigned int getQuery(unsigned int target, unsigned int pname);
    GlesValue getQueryParameter(unsigned int query, unsigned int pname);
    GLsync fenceSync(unsigned int condition, unsigned int flags);
    unsigned int clientWaitSync(GLsync sync, unsigned int flags, std::uint64_t timeout);
    void waitSync(GLsync sync, unsigned int flags, std::int64_t timeout);
    GlesValue getSyncParameter(GLsync sync, unsigned int pname);

    // Buffers.
    void bufferData_0(unsigned int target, std::int64_t size, unsigned int usage);
    void bufferData_1(unsigned int target, const BufferView& data, unsigned int usage);
    void bufferData_2(unsigned int target, const BufferView& data, unsigned int usage, unsigned long srcOffset,
                      unsigned int length);
    void bufferSubData_0(unsigned int target, std::int64_t dstByteOffset, const BufferView& data);
    void bufferSubData_1(unsigned int target, std::int64_t dstByteOffset, const BufferView& data,
                         unsigned long srcOffset, unsigned int length);
    void copyBufferSubData(unsigned int readTarget, unsigned int writeTarget, std::int64_t readOffset,
                           std::int64_t writeOffset, std::int64_t size);
    void getBufferSubData(unsigned int target, std::int64_t srcByteOffset, const BufferView& dstData,
                          unsigned long dstOffset, unsigned int length);
    GlesValue getBufferParameter(unsigned int target, unsigned int pname);

    // Textures, samplers and renderbuffers.
    // Pixel uploads from a buffer source (null: zero-filled) and updates of a level's rectangle.
    void texImage2D(unsigned int target, int level, int internalFormat, int width, int height, int border,
                    unsigned int format, unsigned int type, const BufferView& pixels);
    void texSubImage2D(unsigned int target, int level, int xoffset, int yoffset, int width, int height,
                       unsigned int format, unsigned int type, const BufferView& pixels);
    void texStorage2D(unsigned int target, int levels, unsigned int internalFormat, int width, int height);
    void texStorage3D(unsigned int target, int levels, unsigned int internalFormat, int width, int height, int depth);
    void texParameteri(unsigned int target, unsigned int pname, int param);
    void texParameterf(unsigned int target, unsigned int pname, float param);
    GlesValue getTexParameter(unsigned int target, unsigned int pname);
    void generateMipmap(unsigned int target);
    void samplerParameteri(unsigned int sampler, unsigned int pname, int param);
    void samplerParameterf(unsigned int sampler, unsigned int pname, float param);
    GlesValue getSamplerParameter(unsigned int sampler, unsigned int pname);
    void renderbufferStorage(unsigned int target, unsigned int internalFormat, int width, int height);
    void renderbufferStorageMultisample(unsigned int target, int samples, unsigned int internalFormat, int width,
                                        int height);
    GlesValue getRenderbufferParameter(unsigned int target, unsigned int pname);
    GlesValue getInternalformatParameter(unsigned int target, unsigned int internalFormat, unsigned int pname);

    // Framebuffers.
    void framebufferTexture2D(unsigned int target, unsigned int attachment, unsigned int textarget, unsigned int texture,
                              int level);
    void framebufferTextureLayer(unsigned int target, unsigned int attachment, unsigned int texture, int level, int layer);
    void framebufferRenderbuffer(unsigned int target, unsigned int attachment, unsigned int renderbufferTarget,
                                 unsigned int renderbuffer);
    GlesValue getFramebufferAttachmentParameter(unsigned int target, unsigned int attachment, unsigned int pname);
    unsigned int checkFramebufferStatus(unsigned int target);
    void readBuffer(unsigned int src);
    void invalidateFramebuffer(unsigned int target, List<unsigned int> attachments);
    void invalidateSubFramebuffer(unsigned int target, List<unsigned int> attachments, int x, int y, int width,
                                  int height);
    void drawingBufferStorage(unsigned int sizedFormat, unsigned int width, unsigned int height);

    // Pixel reads, copies and blits.
    void readPixels_0(int x, int y, int width, int height, unsigned int format, unsigned int type,
                      const BufferView& dstData);
    void readPixels_1(int x, int y, int width, int height, unsigned int format, unsigned int type, std::int64_t offset);
    void readPixels_2(int x, int y, int width, int height, unsigned int format, unsigned int type,
                      const BufferView& dstData, unsigned long dstOffset);
    void copyTexImage2D(unsigned int target, int level, unsigned int internalFormat, int x, int y, int width,
                        int height, int border);
    void copyTexSubImage2D(unsigned int target, int level, int xoffset, int yoffset, int x, int y, int width, int height);
    void copyTexSubImage3D(unsigned int target, int level, int xoffset, int yoffset, int zoffset, int x, int y,
                           int width, int height);
    void blitFramebuffer(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0, int dstX1, int dstY1,
                         unsigned int mask, unsigned int filter);

    // Helpers of the operations.
    void current();
    void prepareMutation();
    void recordError(std::uint32_t code);
    bool drainErrors();
    bool destroy(Object& object);
    unsigned int identity(unsigned int glName, Kind kind, bool includeDeleted);
    std::optional<std::string> log(unsigned int id, bool isShader, bool isSource);
    bool extension(std::string_view name);
    bool requestableExtension(std::string_view name);
    bool enableExtension(std::string_view name);
    // Whether a GL extension behind a WebGL extension is switched on for script.
    bool extensionEnabled(std::string_view name);

    // Object tables.
    unsigned int keep(Kind kind, std::uint64_t glName);
    Object& object(unsigned int id, Kind kind);
    GlesValue handle(unsigned int glName, Kind kind, std::string_view interfaceName, bool includeDeleted);
    GlesValue bound(unsigned int pname, Kind kind, std::string_view interfaceName);
    Object* boundObject(Kind kind, unsigned int pname);
    void erase(unsigned int id, Kind kind);
    void rememberReference(Object& container, unsigned int slot, unsigned int id);
    void retireWrapper(unsigned int id, Kind kind);
    void collectDeleted();
    void retireLocations(unsigned int program);
    int location(int id);
    std::optional<WebGLActiveInfo> active(unsigned int program, unsigned int index, bool uniform);
    // From the realm's next pump on, `flag` lets one query result poll reach the GL.
    void allowQueryPoll(const std::shared_ptr<std::atomic<bool>>& flag);
    bool levelRangeIncomplete(unsigned int binding);

    // Memory accounting.
    void accountTexture(unsigned int target, int level, unsigned int internalFormat, int width, int height, int depth,
                        int levels, unsigned int type);
    void accountStorage(unsigned int target, unsigned int internalFormat, int width, int height, int depth, int levels);
    void accountCompressed(unsigned int target, int level, unsigned int internalFormat, int width, int height, int depth,
                           std::uint64_t imageSize);
    void accountRenderbuffer(unsigned int requestedFormat);
    [[nodiscard]] static LevelDescriptor accountedFormat(unsigned int internalFormat, unsigned int type);

    // Tightly packed source rows for one upload of source pixels, whatever unpack alignment and
    // row length the script set; the script's settings are back when it ends.
    class SourceStore {
    public:
        explicit SourceStore(int rowLength);
        ~SourceStore();
        SourceStore(const SourceStore&) = delete;
        SourceStore& operator=(const SourceStore&) = delete;

    private:
        int alignment_ = 0;
        int rowLength_ = 0;
    };

    // Read-only views for tests and diagnostics.
    [[nodiscard]] const Object* find(unsigned int id) const;
    [[nodiscard]] unsigned int nextObjectIdForTesting() const { return nextObjectId_; }
    void setNextObjectIdForTesting(unsigned int id) { nextObjectId_ = id; }
    void setNextLocationIdForTesting(int id) { nextLocationId_ = id; }
    [[nodiscard]] bool unpackFlipY() const { return unpackFlipY_; }
    [[nodiscard]] bool unpackPremultiplyAlpha() const { return unpackPremultiplyAlpha_; }
    [[nodiscard]] unsigned int unpackColorspaceConversion() const { return unpackColorspaceConversion_; }

    // The WebGL extension table: WebGL name and the GL extension behind it, in offering order.
    static const std::pair<std::string_view, std::string_view> extensions_[15];

private:
    template <class T, class Call>
    void uniformArray(int location, List<T> v, unsigned long srcOffset, unsigned int srcLength, unsigned int components,
                      Call&& call);
    template <class Call>
    void guarded(Call&& call);
    void bindObject(Kind kind, unsigned int id, void (*bind)(unsigned int, unsigned int), unsigned int target);
    bool bufferTargetAllowed(unsigned int target, unsigned int id);
    void bindIndexed(unsigned int target, unsigned int index, unsigned int id,
                     const std::function<void(unsigned int)>& bind);
    void accountBuffer(unsigned int target);
    void clearNewBufferStore(unsigned int target, std::int64_t size, unsigned int usage);
    bool enabledAttributeWithoutBuffer();
    void drawStart(unsigned int mode);
    bool samplesDrawTarget();
    bool sampledComplete(unsigned int target, int glName);
    bool multiDrawRefused(int drawcount, std::initializer_list<std::pair<List<int>, unsigned long>> lists);
    bool elementRangeFail(int count, unsigned int type, long offset);
    bool readTargetIncomplete();
    bool foreignTextureParameter(unsigned int pname);
    template <class Set>
    void texParameter(unsigned int target, unsigned int pname, Set&& set);
    void bindContainer(Kind kind, unsigned int id, unsigned int& currentId, const std::function<void(unsigned int)>& bind);
    bool capability(unsigned int cap);
    bool drawTargetIncomplete();
    bool framebufferIncomplete(unsigned int binding);
    bool floatRenderbufferRefused(unsigned int internalFormat);
    struct ReadSource {
        int width = 0; // 0 when unknown
        int height = 0;
        unsigned int texture = 0; // GL name of an attached texture
        int level = 0;
        unsigned int face = 0;
    };
    ReadSource readSource();
    void refuseCopyIntoSource(unsigned int target, int level, const ReadSource& source);
    void clearNewImages(unsigned int internalFormat,
                        const std::function<void(unsigned int, const std::function<void()>&)>& eachImage);
    void clearNewRenderbuffer(unsigned int internalFormat);
    void clearNewStorage(unsigned int target, unsigned int internalFormat, int levels, int depth);
    template <class T, class Call>
    void clearBuffer(unsigned int buffer, std::span<const T> values, unsigned long srcOffset, Call&& call);
    void attribPointer(unsigned int index, unsigned int type, int stride, long offset,
                       const std::function<void(const void*)>& call);
    std::optional<GlesValue> tableParameter(unsigned int id, Kind kind, unsigned int pname);
    bool availableRow(std::size_t row);
    bool formatListHasEtc();
    void attachImage(unsigned int target, unsigned int attachment, unsigned int id, Kind kind, auto&& attach);
    bool attachTarget(unsigned int target, unsigned int attachment);
    void teardown();
    Object* liveObject(unsigned int id, Kind kind);
    Object* strictProgram(unsigned int id);
    unsigned int resolveName(unsigned int id, Kind kind);
    void vertexValue(unsigned int index, unsigned int type);

    js_runtime::CompletionPort completionPort_;
    js_runtime::RealmGeneration realmGeneration_;
    js_runtime::Realm* realm_ = nullptr;
    // The pass-through function source pixels go through in the realm.
    std::optional<js_runtime::ValueHandle> sourceView_;
    std::shared_ptr<GuestGlSession> session_;
    using ResetStatus = unsigned int (*)();
    ResetStatus resetStatus_ = nullptr;
    bool resetLookupDone_ = false;

    std::unordered_map<unsigned int, Object> objects_;
    std::map<std::pair<Kind, std::uint64_t>, unsigned int> objectIds_;
    std::vector<ObjectHandle> retiredObjects_;
    std::set<unsigned int> pendingDeletion_;
    bool collectNeeded_ = false;
    std::unordered_map<unsigned int, std::uint64_t> referenceCounts_;
    unsigned int currentVertexArray_ = 0;
    unsigned int currentTransformFeedback_ = 0;
    unsigned int nextObjectId_ = 1;

    std::unordered_map<int, Location> locations_;
    int nextLocationId_ = 0;
    unsigned int currentProgram_ = 0;

    std::map<unsigned int, unsigned int> vertexAttribValueTypes_;

    bool lossReported_ = false;
    std::vector<std::uint32_t> errors_;
    bool unpackFlipY_ = false;
    bool unpackPremultiplyAlpha_ = false;
    unsigned int unpackColorspaceConversion_ = 0x9244;
    bool parallelCompile_ = false;
    std::set<std::string> requested_;
    // Stencil value masks (front, back) and write masks (front, back) as script set them.
    std::array<unsigned int, 4> stencilMasks_{0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU};
};

} // namespace tovarin::webgl
