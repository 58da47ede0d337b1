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

    // The dispatch slots, declared from the generator's one list.
#define TOVARIN_GLES_SLOT(name, parameters, ...) __VA_ARGS__ name parameters override;
#include "tovarin/webgl/generated/GlesSlots.inc"
#undef TOVARIN_GLES_SLOT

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
