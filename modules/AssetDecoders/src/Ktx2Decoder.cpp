// The `ktx2` group: one KTX2 texture to CPU images in one call, pixels handed over without a copy.

#include "AssetDecodersDetail.h"

#include "tovarin/js_runtime/Realm.h"
#include "tovarin/ktxcpu/KtxTranscode.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace tovarin::asset_decoders::detail {
namespace {

using js_runtime::CallFrame;
using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::NativeValue;
using js_runtime::ValueKind;

[[noreturn]] void failArgument(const std::string& detail) {
    throw NativeError(NativeErrorKind::TypeError, "AssetDecoders.ktx2: INVALID_ARGUMENT: " + detail);
}

// A flag left out of the call counts as false, so a call with the payload alone offers no optional
// format. Values that are not booleans go through toBoolean.
bool flag(const CallFrame& frame, std::size_t index) { return index < frame.size() && frame.argument(index).toBoolean(); }

// The payload argument's bytes, or the argument refusal.
js_runtime::BorrowedBytes payloadBytes(const CallFrame& frame) {
    if (frame.size() == 0) failArgument("the native transcoder needs the KTX2 payload");
    const auto payload = frame.argument(0);
    // A view reports kind Object, and so does a plain object, so this test alone does not prove
    // that there are bytes to read. borrowBytes has the last word, and the catch below rewords its
    // error as an argument refusal.
    if (payload.kind() != ValueKind::ArrayBuffer && payload.kind() != ValueKind::Object)
        failArgument("the KTX2 payload must be an ArrayBuffer or a view over one");
    try {
        return payload.borrowBytes();
    } catch (const NativeError& error) {
        failArgument(std::string("the KTX2 payload cannot be read: ") + error.what());
    }
}

// Any thread: the transcoded texture, or the transcode error's text.
ktxcpu::CpuTexture transcoded(std::span<const std::uint8_t> bytes, const ktxcpu::FormatSupport& support) {
    // This touches no Realm, which is what lets makeNativeSeam call it on the script's thread and
    // makeAsyncSeam call it from a worker job.
    auto result = ktxcpu::transcodeKtxToCpu(bytes, support);
    if (!result.ok()) throwTranscodeError(result.error());
    ktxcpu::CpuTexture& texture = result.value();
    // A successful result can still carry the Undefined format. It is turned into an error here,
    // so textureObject never hands script a texture without a usable format.
    if (texture.format == ktxcpu::CpuTextureFormat::Undefined)
        throwTranscodeError("the CPU transcoder produced no usable format");
    SPDLOG_INFO("KTX2 native transcode | format={} {}x{} levels={} faces={} bytes={} astcCalls={} duration_us={}",
                ktxcpu::toString(texture.format), texture.baseWidth, texture.baseHeight, texture.numLevels,
                texture.numFaces, texture.totalByteLength(), texture.astcCalls,
                static_cast<std::int64_t>(texture.transcodeNanoseconds / 1000));
    // The name is a reference into `result`, so a plain return would copy all the pixel data. The
    // explicit move takes it out of the result before that is destroyed.
    return std::move(texture);
}

// Owner: the script object of a texture, its images' pixels moved into the ArrayBuffers.
js_runtime::ValueHandle textureObject(js_runtime::Realm& realm, ktxcpu::CpuTexture& texture) {
    // Needs the realm's own thread, because it creates script objects. It also empties the `bytes`
    // of each image as it goes, so a texture can be converted only once; its sizes and flags stay
    // readable and are used after the loop.
    js_runtime::ValueHandle images = realm.createArray(texture.images.size());
    for (std::size_t i = 0; i < texture.images.size(); ++i) {
        ktxcpu::CpuImage& image = texture.images[i];
        js_runtime::ValueHandle object = realm.createObject();
        realm.setProperty(object, "level", static_cast<double>(image.level));
        realm.setProperty(object, "face", static_cast<double>(image.face));
        realm.setProperty(object, "width", static_cast<double>(image.width));
        realm.setProperty(object, "height", static_cast<double>(image.height));
        // The shared backing owns the moved pixels, so they outlive the CpuTexture, which the
        // callers drop soon after.
        realm.setProperty(object, "bytes", realm.createExternalArrayBuffer(
                                               std::make_shared<CpuImageBytesBacking>(std::move(image.bytes))));
        realm.setArrayElement(images, static_cast<unsigned long>(i), object);
    }
    js_runtime::ValueHandle out = realm.createObject();
    realm.setProperty(out, "format", std::string(ktxcpu::toString(texture.format)));
    realm.setProperty(out, "baseWidth", static_cast<double>(texture.baseWidth));
    realm.setProperty(out, "baseHeight", static_cast<double>(texture.baseHeight));
    realm.setProperty(out, "numLevels", static_cast<double>(texture.numLevels));
    realm.setProperty(out, "numFaces", static_cast<double>(texture.numFaces));
    realm.setProperty(out, "images", images);
    // The block format names no colour space: without these an sRGB texture would render dark.
    realm.setProperty(out, "srgb", texture.isSrgb);
    realm.setProperty(out, "premultipliedAlpha", texture.isPremultiplied);
    return out;
}

std::function<NativeValue(const CallFrame&)> makeNativeSeam() {
    return [](const CallFrame& frame) -> NativeValue {
        // The bytes are only borrowed from the script's buffer. That is enough here, because the
        // transcode finishes before textureObject creates the first script object and before
        // script runs again.
        const js_runtime::BorrowedBytes bytes = payloadBytes(frame);
        // Arguments 1 to 3 fill the members of FormatSupport in their declared order, so
        // reordering that struct would silently swap the flags. makeAsyncSeam relies on the same
        // order.
        const ktxcpu::FormatSupport support{flag(frame, 1), flag(frame, 2), flag(frame, 3)};
        ktxcpu::CpuTexture texture = transcoded(
            std::span<const std::uint8_t>(bytes.data, static_cast<std::size_t>(bytes.byteLength)), support);
        return NativeValue(textureObject(*frame.realm(), texture));
    };
}

// The payload is copied, transcoded on the realm's transcode thread, and the promise settled on
// the realm's thread with what `transcode` gives or throws.
std::function<NativeValue(const CallFrame&)> makeAsyncSeam(std::shared_ptr<TranscodeThread> thread) {
    return [thread](const CallFrame& frame) -> NativeValue {
        // Argument refusals are thrown from here, before a promise exists and before anything is
        // queued.
        const js_runtime::BorrowedBytes borrowed = payloadBytes(frame);
        // The copy is needed because the job runs after this call has returned, when script may
        // already have changed or released the borrowed buffer.
        std::vector<std::uint8_t> bytes(borrowed.data, borrowed.data + borrowed.byteLength);
        const ktxcpu::FormatSupport support{flag(frame, 1), flag(frame, 2), flag(frame, 3)};
        js_runtime::Realm& realm = *frame.realm();
        js_runtime::Promise promise = realm.createPromise();
        // The job captures the resolver, the port and the generation number, but not the Realm. It
        // gets at the Realm only as `owner`, inside the callback it posts back.
        thread->enqueue([bytes = std::move(bytes), support, resolver = promise.resolver, port = realm.completionPort(),
                         generation = realm.generation()]() {
            // Both results live on the heap because the posted callback may run after the job, and
            // with it the job's locals, is gone.
            auto texture = std::make_shared<ktxcpu::CpuTexture>();
            auto failure = std::make_shared<std::string>();
            try {
                *texture = transcoded(bytes, support);
            } catch (const NativeError& error) {
                *failure = error.what();
            } catch (const std::exception& error) {
                *failure = std::string("AssetDecoders.ktx2: TRANSCODE_FAILED: ") + error.what();
            }
            (void)port.post(generation, [texture, failure, resolver](js_runtime::Realm& owner) {
                // The empty string marks success. Script values, the error as well as the texture
                // object, are created only here on the owner's side, never on the worker.
                if (!failure->empty()) {
                    (void)resolver.rejectOnOwner(owner, NativeValue(owner.createError(NativeErrorKind::Error, *failure)));
                    return;
                }
                (void)resolver.resolveOnOwner(owner, NativeValue(textureObject(owner, *texture)));
            });
        });
        return NativeValue(promise.value);
    };
}

} // namespace

// The worker uses the mutex, the queue and the condition variable, so it has to be stopped before
// these members are destroyed.
TranscodeThread::~TranscodeThread() { stop(); }

void TranscodeThread::enqueue(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    // Once stop has begun, a job is dropped without being run, and no new thread is started for
    // it.
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    // The worker starts with the first job, so a realm that never transcodes asynchronously has no
    // extra thread. Starting it under the lock keeps two callers from both creating one; the new
    // thread waits in run until the lock is released.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
}

void TranscodeThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Waiting jobs are discarded unrun, while a job already taken by run is finished first.
        jobs_.clear();
        wake_.notify_one();
    }
    // The join happens after the lock is released, because run needs the mutex to wake up and see
    // `stopping_`.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TranscodeThread::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            // The predicate covers spurious wake-ups and also a notification sent before this wait
            // began, for example for the job that started the thread.
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping is tested before the queue, so it wins over jobs that are still waiting.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Running the job outside the lock lets enqueue and stop proceed during a long transcode.
        // Nothing catches here, so a job must keep its exceptions to itself, as the one from
        // makeAsyncSeam does with its catch clauses.
        job();
    }
}

// The async function takes a share of the worker and so keeps it alive as long as script can call
// it. The plain `transcode` works on the calling thread and needs none.
js_runtime::ValueHandle makeKtx2Decoder(js_runtime::Realm& realm, std::shared_ptr<TranscodeThread> thread) {
    js_runtime::ValueHandle object = realm.createObject();
    realm.setProperty(object, "transcode", realm.createFunction("transcode", 4, makeNativeSeam()));
    realm.setProperty(object, "transcodeAsync",
                      realm.createPromiseFunction("transcodeAsync", 4, makeAsyncSeam(std::move(thread))));
    return object;
}

} // namespace tovarin::asset_decoders::detail
