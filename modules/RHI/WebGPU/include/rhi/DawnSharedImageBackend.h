#pragma once

// The WebGPU back end of the shared-image broker. One instance serves one producer device (the
// Canvas 2D GPU device): it allocates canvas image versions in memory that other devices can open,
// imports them into consumer devices as shared texture memory, hands them to native importers, and
// keeps the shared fences that order writes and reads across devices alive until nobody needs them.
// It can also read a version back into CPU pixels.
//
// Threads: one mutex serialises every operation, including the calls into importers and platform
// back ends (so an importer must not call back into this object). `processEvents` and
// `producerIdentity` take no lock.

#include "os/Expected.h"
#include "rhi/SharedImageBackend.h"
#include "rhi/SharedImageBrokerBackend.h"
#include "rhi/WebGpu.h"
#include "tovarin/canvas_cmd/ImageDescriptor.h"
#include "tovarin/canvas_cmd/ImageFailure.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tovarin::image_loader {
struct DecodedImage;
}

namespace rhi {

class ReadAccess;
class SharedImageBroker;
class VersionLease;

// A shared fence as a native importer sees it. Going out the handle stays owned by the back end; a
// handle coming back in an end of access is owned by the back end from then on.
struct NativeFenceExport {
    std::uint64_t fenceId = 0;
    std::uint64_t value = 0;
    bool binary = false;
    std::uint64_t reserved[2] = {0, 0};
    int handle = -1; // the semaphore's opaque file descriptor
};

// What a native importer receives for a backing.
struct ExportedBacking {
    tovarin::canvas_cmd::ImageDescriptor descriptor;
    detail::NativeBackingExport native;
};

// How an importer's access ended: the fences that signal the end, and (when known) the native state
// it left the image in.
struct ImporterAccessEnd {
    std::vector<NativeFenceExport> fences;
    NativeAccessState state;
};

// A consumer on an interface other than WebGPU (the WebGL importer).
class ConsumerImporter {
public:
    template <typename T>
    using Result = os::Expected<T, tovarin::canvas_cmd::ImageFailure>;

    virtual ~ConsumerImporter() = default;
    // ImageFailure::None accepts the registration.
    [[nodiscard]] virtual tovarin::canvas_cmd::ImageFailure validate(const ConsumerRegistration& registration,
                                                                     const DeviceIdentity& producer) = 0;
    virtual void unregister(std::uint64_t /*key*/) {}
    // An import handle.
    [[nodiscard]] virtual Result<std::uint64_t> import(const ExportedBacking& backing, const ImageConsumer& consumer,
                                                       std::uint64_t key, std::span<const NativeFenceExport> waits,
                                                       const NativeAccessState& state) = 0;
    [[nodiscard]] virtual Result<ImporterAccessEnd> end(std::uint64_t handle) = 0;
    virtual void release(std::uint64_t handle) = 0;
};

// What the readback needs of the broker for one leased version: opening the read, ending it and
// reporting the copy's retirement. rhi::SharedImageBroker's read operations answer it.
class ReadbackReads {
public:
    // The read's payload (the back end's access id) and the version's descriptor.
    struct Read {
        std::uint64_t payload = 0;
        tovarin::canvas_cmd::ImageDescriptor descriptor;
    };
    // How a read ends: `submitted` false (nothing outstanding) or the copy's submission, named by
    // the reading consumer, its queue (the consumer device's token) and the serial.
    struct Release {
        std::uint8_t kind = 2; // 0: used by the given submission; 2: no GPU use outstanding
        std::uint64_t ownerId = 0;
        std::uint64_t queueToken = 0;
        std::uint64_t serial = 0;
        bool submitted = false;
    };

    virtual ~ReadbackReads() = default;
    [[nodiscard]] virtual os::Expected<Read, tovarin::canvas_cmd::ImageFailure>
    beginRead(const ImageConsumer& consumer) = 0;
    [[nodiscard]] virtual tovarin::canvas_cmd::ImageFailure endRead(const Release& release) = 0;
    virtual void submissionRetired(std::uint64_t ownerId, std::uint64_t queueToken, std::uint64_t serial) = 0;
};

class DawnSharedImageBackend final : public SharedImageBrokerBackend {
public:
    // Makes the platform back end of a device pair (production: detail::createSharedImageBackend).
    using PlatformFactory = std::function<std::unique_ptr<detail::SharedImageBackend>(
        wgpu::BackendType, const wgpu::Device& guest, const wgpu::Device& compositor)>;

    // Throws what the platform factory throws (e.g. for a back-end type without shared images), and
    // std::runtime_error when it returns no back end for the producer.
    DawnSharedImageBackend(wgpu::Device producer, wgpu::BackendType type);
    DawnSharedImageBackend(wgpu::Device producer, wgpu::BackendType type, PlatformFactory factory);
    ~DawnSharedImageBackend() override;
    DawnSharedImageBackend(const DawnSharedImageBackend&) = delete;
    DawnSharedImageBackend& operator=(const DawnSharedImageBackend&) = delete;

    // Interface 0 is ignored; any other sets or replaces that interface's importer, which must stay
    // alive while it is set or named by a registration or an access.
    void registerImporter(ConsumerApi api, ConsumerImporter& importer);
    // 1 for the producer device, a stable token for any other, 0 for an empty device.
    [[nodiscard]] std::uint64_t deviceToken(const wgpu::Device& device);

    [[nodiscard]] Result<std::uint64_t> registerConsumer(const ConsumerRegistration& registration) override;
    void unregisterConsumer(std::uint64_t consumerId) override;
    [[nodiscard]] Result<std::uint64_t> allocate(const tovarin::canvas_cmd::ImageDescriptor& descriptor) override;
    void destroy(std::uint64_t backing) override;
    [[nodiscard]] os::Expected<std::uint64_t, BackendAccessFailure>
    beginAccess(std::uint64_t backing, const tovarin::canvas_cmd::ImageDescriptor& descriptor,
                const ImageConsumer& consumer, std::uint64_t consumerId, const std::vector<FencePoint>& waits) override;
    [[nodiscard]] Result<std::vector<FencePoint>> endAccess(std::uint64_t payload) override;
    [[nodiscard]] std::optional<std::uint64_t> importerPayload(std::uint64_t payload,
                                                               std::uint64_t consumerId) const override;
    [[nodiscard]] bool nativeAccessClosed(std::uint64_t payload) const override;
    void retireFences(std::uint64_t backing, const std::vector<FencePoint>& fences) override;
    void updateFenceDependencies(std::uint64_t backing, const std::vector<FencePoint>& fences) override;
    [[nodiscard]] std::uint64_t missingTimelineRetains() const override;
    void releasePayload(std::uint64_t payload) override;
    [[nodiscard]] bool supportsConcurrentReads(std::uint64_t backing) const override;

    // The producer device's texture of a backing.
    [[nodiscard]] Result<wgpu::Texture> producerTexture(std::uint64_t backing);
    // The texture an open access (by payload id) reads.
    [[nodiscard]] Result<wgpu::Texture> texture(std::uint64_t payload) const;
    [[nodiscard]] Result<wgpu::Texture> texture(const ReadAccess& read) const;
    // Opens the producer's write of a backing after `waits`; ImageFailure::None on success.
    [[nodiscard]] tovarin::canvas_cmd::ImageFailure beginWrite(std::uint64_t backing,
                                                                const std::vector<FencePoint>& waits);
    // Ends the open write; the fences that mark its end.
    [[nodiscard]] Result<std::vector<FencePoint>> endWrite(std::uint64_t backing, bool succeeded);

    [[nodiscard]] DeviceIdentity producerIdentity() const;
    [[nodiscard]] tovarin::canvas_cmd::SubmissionIdentity nextProducerSubmission(std::uint64_t producerId);
    // Ticks the producer device, then releases deferred readback owners.
    void processEvents();

    // Reads the version that `reads` opens back into RGBA8 pixels. Blocks up to 30 s, polling in 10 ms
    // slices; `stop` or `cancel` (either may be null) end the wait early. `onRegistered` runs before
    // the copy is submitted; `onRetired` runs at most once, after the copy's GPU work ended (true when
    // it completed), possibly after this call returned. Needs a readback owner (setDawnReadbackOwner).
    [[nodiscard]] Result<std::shared_ptr<tovarin::image_loader::DecodedImage>>
    readback(std::shared_ptr<ReadbackReads> reads, const ImageConsumer& consumer, const std::atomic<bool>* stop,
             const std::atomic<bool>* cancel, std::function<void()> onRegistered, std::function<void(bool)> onRetired);

    // The same for a version leased from `broker`: the read is opened and ended through the broker,
    // which learns of the copy's retirement through submissionRetired.
    [[nodiscard]] Result<std::shared_ptr<tovarin::image_loader::DecodedImage>>
    readback(SharedImageBroker& broker, const VersionLease& lease, const ImageConsumer& consumer,
             const std::atomic<bool>* stop, const std::atomic<bool>* cancel, std::function<void()> onRegistered,
             std::function<void(bool)> onRetired);

    // Inspection for tests.
    [[nodiscard]] std::size_t fenceCountForTesting() const;
    [[nodiscard]] std::size_t pendingReadbackCountForTesting() const;
    [[nodiscard]] std::size_t deviceCountForTesting() const;
    [[nodiscard]] std::uint64_t fenceRetainsForTesting(std::uint64_t fenceId) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Readback keeps the back end's owner (whatever the user registered, e.g. the Canvas 2D GPU service)
// alive until its callbacks have run. Registers or replaces the owner.
void setDawnReadbackOwner(DawnSharedImageBackend& backend, std::weak_ptr<void> owner);

// One deferred owner release; destroying a node destroys the rest of its list.
struct DeferredReadbackOwner {
    std::shared_ptr<void> owner;
    std::unique_ptr<DeferredReadbackOwner> next;
    ~DeferredReadbackOwner();
};

// Pushes a node on the front of the deferred list (released by drainDawnReadbackOwners).
void deferDawnReadbackOwner(std::unique_ptr<DeferredReadbackOwner> node);

// True on a thread while a readback's queue callback runs there.
extern thread_local bool insideDawnReadbackQueueCallback;

} // namespace rhi
