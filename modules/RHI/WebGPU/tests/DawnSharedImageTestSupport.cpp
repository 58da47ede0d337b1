/*
 * Builds what the back-end tests share: an image descriptor, a Dawn back end wired to the tests'
 * platform access, a one-colour write and a recorder of reads. The fences returned by writeColour
 * are meant to be the first waits of a BackingReads, so that its first read comes after the write;
 * each read that ends well then replaces them with its own. BackingReads takes its one mutex in
 * all its methods, so reads, retirements and a test's checks may come from different threads.
 */
#include "DawnSharedImageTestSupport.h"

#include <stdexcept>

namespace rhi::test {

using tovarin::canvas_cmd::ImageDescriptor;
using tovarin::canvas_cmd::ImageFailure;

ImageDescriptor canvasImage(std::uint32_t width, std::uint32_t height) {
    ImageDescriptor d;
    d.kind = 1;
    d.realm = 1;
    d.canvas = 1;
    d.generation = 1;
    d.sequence = 1;
    // An image with a zero side has no pixels: 4 x 2 gives 1 here, 4 x 0 gives 0.
    d.hasPixels = width != 0 && height != 0 ? 1 : 0;
    d.width = width;
    d.height = height;
    d.producerUsage = tovarin::canvas_cmd::ImageUsageRenderTarget | tovarin::canvas_cmd::ImageUsageCopyDestination;
    d.consumerUsage = tovarin::canvas_cmd::ImageUsageSampled | tovarin::canvas_cmd::ImageUsageCopySource;
    return d;
}

std::unique_ptr<DawnSharedImageBackend> makeDawnBackend(const DevicePair& devices, const TestVulkanInstance& instance,
                                                        std::shared_ptr<FakePlatform> platform) {
    // The factory captures this plain handle, which keeps no hold on `instance`, while the
    // platform is captured as a shared pointer and lives as long as the factory.
    VkInstance vk = instance.get();
    return std::make_unique<DawnSharedImageBackend>(
        devices.guest(), WGPUBackendType_Vulkan,
        [platform, vk](wgpu::BackendType, const wgpu::Device& guest, const wgpu::Device& compositor) {
            return detail::createVulkanSharedImageBackend(
                *detail::sharedImageBackendSpecification(WGPUBackendType_Vulkan), guest, compositor,
                fakeAccess(platform, vk));
        });
}

BackingReads::BackingReads(DawnSharedImageBackend& backend, std::uint64_t backing, ImageDescriptor descriptor,
                           std::vector<FencePoint> waits, std::uint64_t consumerId)
    : backend_(backend), backing_(backing), descriptor_(descriptor), waits_(std::move(waits)),
      consumerId_(consumerId) {}

os::Expected<ReadbackReads::Read, ImageFailure> BackingReads::beginRead(const ImageConsumer& consumer) {
    std::lock_guard guard(mutex_);
    // Counted before the access is tried, so a refused begin counts too.
    ++begun_;
    auto payload = backend_.beginAccess(backing_, descriptor_, consumer, consumerId_, waits_);
    if (!payload) {
        return os::Unexpected(payload.error().failure);
    }
    // There is room for one payload only, so a read must end before the next begins.
    payload_ = *payload;
    return Read{payload_, descriptor_};
}

ImageFailure BackingReads::endRead(const Release& release) {
    std::lock_guard guard(mutex_);
    // Recorded first, so a test sees the release even if ending the access fails.
    releases_.push_back(release);
    auto ended = backend_.endAccess(payload_);
    // The payload is released whether or not the access ended well.
    backend_.releasePayload(payload_);
    if (!ended) {
        return ended.error();
    }
    endFences_ = *ended;
    // The next read waits for this one; after a failed end the old waits stay.
    waits_ = *ended;
    return ImageFailure::None;
}

void BackingReads::submissionRetired(std::uint64_t ownerId, std::uint64_t queueToken, std::uint64_t serial) {
    std::lock_guard guard(mutex_);
    retirements_.push_back({ownerId, queueToken, serial});
}

std::vector<ReadbackReads::Release> BackingReads::releases() const {
    std::lock_guard guard(mutex_);
    return releases_;
}

std::vector<BackingReads::Retirement> BackingReads::retirements() const {
    std::lock_guard guard(mutex_);
    return retirements_;
}

int BackingReads::begun() const {
    std::lock_guard guard(mutex_);
    return begun_;
}

std::vector<FencePoint> BackingReads::endFences() const {
    std::lock_guard guard(mutex_);
    return endFences_;
}

std::vector<FencePoint> writeColour(DawnSharedImageBackend& backend, const wgpu::Device& producer,
                                    std::uint64_t backing, WGPUColor colour, const std::vector<FencePoint>& waits) {
    auto texture = backend.producerTexture(backing);
    if (!texture) {
        throw std::runtime_error("no producer texture");
    }
    if (backend.beginWrite(backing, waits) != ImageFailure::None) {
        throw std::runtime_error("the write did not begin");
    }
    clearTexture(producer, *texture, colour);
    auto ended = backend.endWrite(backing, true);
    if (!ended) {
        throw std::runtime_error("the write did not end");
    }
    return *ended;
}

} // namespace rhi::test
