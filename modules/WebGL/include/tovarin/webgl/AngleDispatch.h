#pragma once

// The GL-side WebGL dispatch of one context: runs on the context's GL thread (the realm thread for a
// session without one) over the session's OpenGL ES 3 context, and applies the WebGL rules the GL does
// not: guest object ids and kinds, the WebGL error set, the extension table, WebGL's parameters,
// uniform locations, buffer target rules, draw and read bounds, and GPU memory accounting.
//
// It implements the generated dispatch interface the script bindings call, slot for slot, and shares
// that interface's value types.

#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/ValueHandle.h"
#include "tovarin/webgl/GuestGlSession.h"
#include "tovarin/webgl/TextureSource.h"
#include "tovarin/webgl/generated/GlesDispatch.h"
#include "tovarin/webgl/source/GpuUploadRecords.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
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

// The GPU memory all WebGL contexts of the process may hold in buffers and textures together, and
// what they hold now. An allocation past it is OUT_OF_MEMORY before GL sees it.
void setProcessGpuMemoryBudget(std::uint64_t bytes);
[[nodiscard]] std::uint64_t processGpuMemoryBudget();
[[nodiscard]] std::uint64_t processGpuMemoryCharged();

// Drawing buffers are held against the same process budget (with what buffers and textures hold)
// and against their context's budget: moves a session's share from `held` to `wanted` bytes, or
// keeps it and answers false when `wanted` grows past either. `checked` false only settles.
[[nodiscard]] bool reserveDrawingBufferMemory(std::uint64_t held, std::uint64_t wanted,
                                              std::uint64_t contextBudget, bool checked = true);
[[nodiscard]] std::uint64_t processDrawingBufferBytes();

struct SourceDestinationLevel {
    int width = 0;
    int height = 0;
    unsigned int internalFormat = 0;
    unsigned int type = 0;
    friend bool operator==(const SourceDestinationLevel&, const SourceDestinationLevel&) = default;
};

using LevelKey = std::pair<unsigned int, int>;

// Whether a texture with these level records will be complete once `incoming` (when given) is
// written at (target, level); without it the level must already be recorded.
[[nodiscard]] bool copyImageDestinationComplete(const std::map<LevelKey, SourceDestinationLevel>& levels,
                                                unsigned int target, int level,
                                                std::optional<SourceDestinationLevel> incoming,
                                                unsigned int minFilter, int baseLevel, int maxLevel,
                                                int immutableLevels);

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
// else the reason as an info log line. Shading language 1.00 is held to WebGL's loop and index
// limits, the index limit in fragment shaders only.
[[nodiscard]] std::string shaderSourceRefusal(std::string_view source, bool fragment = false);

[[noreturn]] void validationError(std::uint32_t code);
[[noreturn]] void typeError(const std::string& message);
[[noreturn]] void rangeError();

class AngleDispatch : public generated::GlesDispatch {
public:
    using GlesValue = generated::GlesValue;
    using ObjectHandle = generated::ObjectHandle;
    using BufferView = generated::BufferView;
    using WebGLActiveInfo = generated::WebGLActiveInfo;
    using GLsync = generated::GLsync;
    using WebGLContextAttributes = generated::WebGLContextAttributes;
    using WebGLShaderPrecisionFormat = generated::WebGLShaderPrecisionFormat;
    using TexImageSource = generated::TexImageSource;
    template <class T>
    using List = std::span<const T>;

    AngleDispatch(std::shared_ptr<GuestGlSession> session, js_runtime::Realm* realm = nullptr);
    ~AngleDispatch() override;
    AngleDispatch(const AngleDispatch&) = delete;
    AngleDispatch& operator=(const AngleDispatch&) = delete;

    // The dispatch interface, in its slot order.
    void injectError(std::uint32_t code) override;
    [[nodiscard]] bool usesWebGlValidation() const override { return true; }
    std::vector<ObjectHandle> takeRetiredObjects() override;
    std::uint64_t retainedObjectCount() const override;

    // The dispatch slots, declared from the generator's one list.
#define TOVARIN_GLES_SLOT(name, parameters, ...) __VA_ARGS__ name parameters override;
#include "tovarin/webgl/generated/GlesSlots.inc"
#undef TOVARIN_GLES_SLOT

    // Beyond the interface: the telemetry the binding reads, and a link that hands back its reflection.
    MemoryTelemetry memoryTelemetry();
    ProgramReflection linkProgramWithReflection(unsigned int program);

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
    // Whether `bytes` taking the place of `replaced` keep the context and the process within their
    // budgets; records OUT_OF_MEMORY when not.
    bool budgetAdmits(std::uint64_t bytes, std::uint64_t replaced);
    // Whether a texture definition may go to GL: a level too large to address is Chromium's
    // INVALID_VALUE (INVALID_OPERATION for storage), one past the budgets OUT_OF_MEMORY.
    bool textureAdmits(unsigned int target, int level, unsigned int internalFormat, int width, int height, int depth,
                       int levels, unsigned int type, bool storage);
    bool renderbufferAdmits(unsigned int internalFormat, int width, int height, int samples);
    // Brings the process's charge up to what this context holds now.
    void settleMemoryCharge();
    void releaseMemoryCharge();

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

    // Client pixels of an upload as GL should read them: null, the view at its offset, or the
    // dispatch's scratch copy flipped and premultiplied as the WebGL unpack flags ask.
    const void* uploadPixels(BufferView pixels, std::uint64_t srcOffset, int width, int height, int depth,
                             unsigned int format, unsigned int type, bool is3D, bool allowNull);

    // A texture source converted to tightly packed rows of the requested format and type.
    struct SourcePixels {
        int width = 0;
        int height = 0;
        std::vector<std::byte> bytes;
    };
    // Empty when nothing is to be uploaded (the error, if any, is recorded).
    std::optional<SourcePixels> sourcePixels(TexImageSource source, unsigned int format, unsigned int type);
    // Whether the rectangle may be read from `pixels` under the unpack state; records why not.
    void requireCompressedFormat(unsigned int format);
    // Client pixels for a small sized format cut to the steps the reference browser stores.
    const void* narrowLikeReference(const void* data, unsigned int internalFormat, int width, int height,
                                    unsigned int format, unsigned int type);
    // The internal format the bound texture's level was defined with, 0 when unknown.
    unsigned int levelInternalFormat(unsigned int target, int level);
    bool sourceRange(const SourcePixels& pixels, int width, int height, int depth, unsigned int format,
                     unsigned int type, bool threeD);
    // The counters the source uploads add to, and the provider a dispatch without a GL thread
    // resolves sources through (either may be empty).
    void setSourceServices(std::shared_ptr<SourceTransportCounters> counters,
                           std::shared_ptr<TexSourceProvider> provider);
    [[nodiscard]] const std::shared_ptr<SourceTransportCounters>& sourceCounters() const { return sourceCounters_; }
    [[nodiscard]] const std::shared_ptr<TexSourceProvider>& sourceProvider() const { return sourceProvider_; }

    // The GPU texture-source road on the GL thread. A source prepared for it is copied here;
    // false only when the source carries no prepared upload (its CPU pixels are then uploaded).
    bool submitGpuSource(unsigned int target, int level, int internalFormat, int xOffset, int yOffset, int width,
                         int height, int border, unsigned int format, unsigned int type,
                         const TexImageSource& source, bool subImage);
    // Ends the reads of copies whose GL work retired; true while pins are outstanding.
    bool retireSourcePins();
    // Teardown: every read still pinned is orphaned to the pin table and its generation quarantined;
    // `drivers` collects the distinct sync drivers of those reads.
    void revokeUnretiredSources(std::vector<std::shared_ptr<GlSyncDriver>>* drivers = nullptr);
    void quarantineSourceEpoch(const std::shared_ptr<GpuUploadState>& state);
    // Whether an sRGB destination stays complete once the copy writes it (waited for by the realm side).
    bool sourceDestinationComplete(const SourceUploadEligibility& eligibility);
    void setSourceGeneration(std::uint64_t generation) { sourceGeneration_ = generation; }
    [[nodiscard]] std::uint64_t sourceGeneration() const { return sourceGeneration_; }
    [[nodiscard]] std::uint64_t lastQuarantinedConsumer() const {
        return lastQuarantinedConsumer_.load(std::memory_order_acquire);
    }
    [[nodiscard]] std::size_t sourceRetirementsQueued() const { return retirementQueue_.size(); }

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
    // Vertices the active, unpaused transform feedback may still record; none without one.
    std::optional<std::uint64_t> feedbackRoom();
    std::uint64_t feedbackCapacity();
    bool samplesDrawTarget();
    bool sampledComplete(unsigned int target, int glName);
    bool multiDrawRefused(int drawcount, std::initializer_list<std::pair<List<int>, unsigned long>> lists);
    bool elementRangeFail(int count, unsigned int type, long offset);
    std::uint64_t arrayVerticesCovered();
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
    // Recording state of each transform feedback object (0 the default one) begun and not ended.
    struct FeedbackRecording {
        bool paused = false;
        std::uint64_t room = 0; // vertices its buffers can still take
        unsigned int mode = 0;  // the primitive mode it began with
    };
    std::map<unsigned int, FeedbackRecording> feedbackRecordings_;
    unsigned int nextObjectId_ = 1;

    std::unordered_map<int, Location> locations_;
    int nextLocationId_ = 0;
    unsigned int currentProgram_ = 0;

    std::map<unsigned int, unsigned int> vertexAttribValueTypes_;

    bool lossReported_ = false;
    // Errors of calls made while the context is lost, reported after the loss itself.
    std::vector<std::uint32_t> lostErrors_;
    std::vector<std::uint32_t> errors_;
    bool unpackFlipY_ = false;
    bool unpackPremultiplyAlpha_ = false;
    // Converted client pixels, reused by every flipped or premultiplied upload.
    std::vector<std::byte> uploadScratch_;
    std::shared_ptr<SourceTransportCounters> sourceCounters_;
    std::shared_ptr<TexSourceProvider> sourceProvider_;
    unsigned int unpackColorspaceConversion_ = 0x9244;
    // The GPU texture-source road's pins and generations (GL thread; the quarantined consumer is
    // read by the realm thread too).
    struct EpochRetirement {
        std::shared_ptr<SourceReadBroker> broker;
        std::uint64_t consumer = 0;
        std::shared_ptr<SourceEpochState> epoch;
    };
    void abandonSource(const std::shared_ptr<GpuUploadState>& state, bool epochQuarantined);
    void gpuSourceLateFailure(canvas_cmd::ImageFailure failure);
    bool gpuSourceCpuFallback(const GpuUploadState& state, unsigned int target, int level, int xOffset, int yOffset,
                              int width, int height, unsigned int format, unsigned int type, bool checkErrors);
    std::deque<std::shared_ptr<GpuUploadState>> retirementQueue_;
    std::deque<EpochRetirement> epochRetirements_;
    std::shared_ptr<SourceReadBroker> lastSourceBroker_;
    std::atomic<std::uint64_t> lastQuarantinedConsumer_{0};
    std::uint64_t sourceGeneration_ = 0;
    std::uint64_t sourceSubmissionSequence_ = 0;

    bool parallelCompile_ = false;
    std::set<std::string> requested_;
    // WebGL extensions the script enabled with getExtension.
    std::set<std::string> enabledExtensions_;
    // Logs of the shaders whose last compile WebGL's rules refused, by shader id.
    std::map<unsigned int, std::string> shaderRefusals_;
    // `#version 300 es` shaders by id: the text compiled as written (locals zeroed), the source to
    // give back, and whether the shader was last compiled raised with its loops guarded. The shaders
    // of one program are linked all raised or all as written.
    struct ShaderVersions {
        std::string written;
        std::string source;
        bool raised = false;
    };
    std::map<unsigned int, ShaderVersions> shaderVersions_;
    bool compileShaderText(unsigned int name, const std::string& text, const std::string& source);
    void matchShaderVersions(unsigned int program);
    // The buffer and texture bytes this context last charged to the process.
    std::uint64_t chargedBytes_ = 0;
    // Stencil value masks (front, back) and write masks (front, back) as script set them.
    std::array<unsigned int, 4> stencilMasks_{0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU, 0xFFFFFFFFU};
};

// Makes the context current and runs `call`; a validation error it raises joins the error set.
template <class Call>
void AngleDispatch::guarded(Call&& call) {
    current();
    try {
        call();
    } catch (const generated::GlValidationError& error) {
        recordError(error.code);
    }
}

} // namespace tovarin::webgl
