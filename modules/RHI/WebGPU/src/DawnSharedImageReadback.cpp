// Reading an image version back into CPU pixels. The call waits for the map; the queue's work-done
// callback reports the copy's retirement later, and both callbacks keep the back end's owner alive
// until they have run.

#include "DawnSharedImageState.h"
#include "rhi/GpuWaitBounds.h"

#include "tovarin/image_loader/ImageLoader.h"

#include <chrono>

namespace rhi {

using tovarin::canvas_cmd::ImageFailure;
using State = DawnSharedImageBackend::State;

namespace {

os::Unexpected<ImageFailure> readbackFail(ImageFailure failure) {
    return os::Unexpected<ImageFailure>(failure);
}

constexpr std::uint64_t ReadbackRowAlignment = 256;
constexpr std::uint64_t ReadbackSliceNanoseconds = 10'000'000;

// Keeps a readback owner alive until the last callback of its readback has run. Released inside a
// queue callback, the owner goes to the deferred list instead (its release could destroy the device
// whose callback is running).
struct CallbackOwner {
    std::unique_ptr<DeferredReadbackOwner> owner;
    ~CallbackOwner() {
        if (owner && insideDawnReadbackQueueCallback) {
            deferDawnReadbackOwner(std::move(owner));
        }
    }
};

struct WorkDone {
    std::shared_ptr<State::PendingMap> pending;
    std::shared_ptr<CallbackOwner> owner;
    std::shared_ptr<std::function<void(bool)>> completion;
    std::shared_ptr<std::atomic<bool>> once;

    void operator()(WGPUQueueWorkDoneStatus status) const {
        const bool success = status == WGPUQueueWorkDoneStatus_Success;
        {
            std::lock_guard guard(pending->mutex);
            if (success && pending->broker) {
                pending->broker->submissionRetired(pending->ownerId, pending->queueToken, pending->serial);
            }
        }
        if (!once->exchange(true) && completion && *completion) {
            (*completion)(success);
        }
        std::lock_guard guard(pending->mutex);
        pending->broker.reset();
    }
};

void queueCallback(WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata1, void*) {
    const bool saved = insideDawnReadbackQueueCallback;
    insideDawnReadbackQueueCallback = true;
    auto* callable = static_cast<std::function<void(WGPUQueueWorkDoneStatus)>*>(userdata1);
    try {
        (*callable)(status);
    } catch (...) {
        delete callable;
        insideDawnReadbackQueueCallback = saved;
        throw;
    }
    delete callable;
    insideDawnReadbackQueueCallback = saved;
}

void mapCallback(WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
    auto* pending = static_cast<std::shared_ptr<State::PendingMap>*>(userdata1);
    (*pending)->status = status == WGPUMapAsyncStatus_Success ? 1 : -1;
    delete pending;
}

} // namespace

DawnSharedImageBackend::Result<std::shared_ptr<tovarin::image_loader::DecodedImage>>
DawnSharedImageBackend::readback(std::shared_ptr<ReadbackReads> reads, const ImageConsumer& consumer,
                                 const std::atomic<bool>* stop, const std::atomic<bool>* cancel,
                                 std::function<void()> onRegistered, std::function<void(bool)> onRetired) {
    State& s = *state_;
    std::shared_ptr<void> owner = detail::lockDawnReadbackOwner(*this);
    if (!owner || !reads) {
        return readbackFail(ImageFailure::UnsupportedUsage);
    }
    wgpu::Device device;
    {
        std::lock_guard guard(s.lock);
        s.pendingMaps.remove_if([](const auto& map) { return map->status.load() != 0; });
        auto found = s.devices.find(consumer.deviceToken);
        device = found != s.devices.end() ? found->second.device : s.producer;
    }
    auto adapter = wgpu::Adapter::acquire(wgpuDeviceGetAdapter(device.get()));
    auto instance = wgpu::Instance::acquire(wgpuAdapterGetInstance(adapter.get()));

    auto read = reads->beginRead(consumer);
    if (!read) {
        return readbackFail(read.error() == ImageFailure::None ? ImageFailure::NativeAccessBusy : read.error());
    }
    const ReadbackReads::Release unused{};
    auto source = texture(read->payload);
    if (!source) {
        (void)reads->endRead(unused);
        return readbackFail(source.error());
    }
    const std::uint32_t width = read->descriptor.width;
    const std::uint32_t height = read->descriptor.height;
    const std::uint8_t alphaMode = read->descriptor.alphaMode;
    const std::uint64_t bytesPerRow =
        (std::uint64_t{width} * 4 + ReadbackRowAlignment - 1) / ReadbackRowAlignment * ReadbackRowAlignment;
    const std::uint64_t size = bytesPerRow * height;

    WGPUBufferDescriptor bufferInfo = WGPU_BUFFER_DESCRIPTOR_INIT;
    bufferInfo.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    bufferInfo.size = size;
    auto buffer = wgpu::Buffer::acquire(wgpuDeviceCreateBuffer(device.get(), &bufferInfo));
    if (!buffer) {
        (void)reads->endRead(unused);
        return readbackFail(ImageFailure::ImportFailed);
    }

    auto encoder = wgpu::CommandEncoder::acquire(wgpuDeviceCreateCommandEncoder(device.get(), nullptr));
    WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    from.texture = source->get();
    WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    to.buffer = buffer.get();
    to.layout.bytesPerRow = static_cast<std::uint32_t>(bytesPerRow);
    to.layout.rowsPerImage = height;
    const WGPUExtent3D extent{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &from, &to, &extent);
    auto commands = wgpu::CommandBuffer::acquire(wgpuCommandEncoderFinish(encoder.get(), nullptr));

    std::uint64_t serial = 0;
    {
        std::lock_guard guard(s.lock);
        serial = s.nextSubmissionSerial++;
    }
    auto pending = std::make_shared<State::PendingMap>();
    pending->buffer = buffer;
    pending->broker = reads;
    pending->ownerId = consumer.consumerId;
    pending->queueToken = consumer.deviceToken;
    pending->serial = serial;
    auto completion = std::make_shared<std::function<void(bool)>>(std::move(onRetired));
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto callbackOwner = std::make_shared<CallbackOwner>();
    callbackOwner->owner = std::make_unique<DeferredReadbackOwner>();
    callbackOwner->owner->owner = std::move(owner);
    auto* workDone = new std::function<void(WGPUQueueWorkDoneStatus)>(
        WorkDone{pending, std::move(callbackOwner), completion, once});

    {
        std::lock_guard guard(s.lock);
        s.pendingMaps.push_back(pending);
    }
    if (onRegistered) {
        try {
            onRegistered();
        } catch (...) {
            {
                std::lock_guard guard(s.lock);
                s.pendingMaps.remove(pending);
            }
            delete workDone;
            (void)reads->endRead(unused);
            throw;
        }
    }

    auto queue = wgpu::Queue::acquire(wgpuDeviceGetQueue(device.get()));
    const WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(queue.get(), 1, &raw);

    std::optional<ImageFailure> failure;
    const ImageFailure ended = reads->endRead({0, consumer.consumerId, consumer.deviceToken, serial, true});
    if (ended != ImageFailure::None) {
        pending->status = -1;
        failure = ended;
    }

    WGPUQueueWorkDoneCallbackInfo doneInfo = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    doneInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    doneInfo.callback = queueCallback;
    doneInfo.userdata1 = workDone;
    (void)wgpuQueueOnSubmittedWorkDone(queue.get(), doneInfo);
    if (failure) {
        return readbackFail(*failure);
    }

    WGPUBufferMapCallbackInfo mapInfo = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    mapInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    mapInfo.callback = mapCallback;
    mapInfo.userdata1 = new std::shared_ptr<State::PendingMap>(pending);
    const WGPUFuture future = wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, size, mapInfo);
    pending->mapFuture = future.id;

    const auto deadline = gpuWaitDeadline(GpuWait::sharedImageReadback);
    bool mapped = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if ((stop != nullptr && stop->load()) || (cancel != nullptr && cancel->load())) {
            break;
        }
        WGPUFutureWaitInfo wait{future, WGPU_FALSE};
        const WGPUWaitStatus status = wgpuInstanceWaitAny(instance.get(), 1, &wait, ReadbackSliceNanoseconds);
        if (status == WGPUWaitStatus_Success) {
            if (pending->status.load() != 0) {
                mapped = pending->status.load() == 1;
                break;
            }
            continue;
        }
        if (status != WGPUWaitStatus_TimedOut) {
            break;
        }
    }
    if (!mapped) {
        return readbackFail(ImageFailure::FenceFailed);
    }

    const auto* bytes = static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, size));
    if (bytes == nullptr) {
        return readbackFail(ImageFailure::ImportFailed);
    }
    auto image = std::make_shared<tovarin::image_loader::DecodedImage>();
    image->width = width;
    image->height = height;
    image->format = tovarin::image_loader::DecodedPixelFormat::Rgba8Unorm;
    // The canvas's alpha mode 0 marks an opaque image; the GPU copy is always premultiplied.
    image->opaque = alphaMode == 0;
    image->premultipliedAlpha = true;
    image->pixels.resize(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bytes + y * bytesPerRow;
        std::uint8_t* out =
            reinterpret_cast<std::uint8_t*>(image->pixels.data()) + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            // BGRA in the image, RGBA out.
            out[x * 4 + 0] = row[x * 4 + 2];
            out[x * 4 + 1] = row[x * 4 + 1];
            out[x * 4 + 2] = row[x * 4 + 0];
            out[x * 4 + 3] = row[x * 4 + 3];
        }
    }
    wgpuBufferUnmap(buffer.get());
    return image;
}

} // namespace rhi
