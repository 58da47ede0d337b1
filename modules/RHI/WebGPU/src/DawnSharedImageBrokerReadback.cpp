// Readback of versions leased from the shared-image broker: the broker opens and ends the read
// and is told when the copy's submission retired.

#include "rhi/DawnSharedImageBackend.h"
#include "rhi/SharedImageBroker.h"

namespace rhi {

using tovarin::canvas_cmd::ImageFailure;

namespace {

class BrokerReads final : public ReadbackReads {
public:
    BrokerReads(SharedImageBroker broker, VersionLease lease) : broker_(std::move(broker)), lease_(std::move(lease)) {}

    os::Expected<Read, ImageFailure> beginRead(const ImageConsumer& consumer) override {
        ReadBeginResult begun = broker_.beginRead(lease_, consumer);
        if (!begun.access || begun.outcome != ReadOutcome::Opened) {
            return os::Unexpected(begun.failure);
        }
        access_ = std::move(begun.access);
        return Read{access_->payload(), access_->descriptor()};
    }

    ImageFailure endRead(const Release& release) override {
        if (!access_) {
            return ImageFailure::None;
        }
        ImageReadRelease converted;
        converted.disposition = static_cast<ReleaseDisposition>(release.kind);
        converted.submission = {release.ownerId, release.queueToken, release.serial};
        converted.hasSubmission = release.submitted;
        ReadAccess access = std::move(*access_);
        access_.reset();
        return broker_.endRead(std::move(access), converted);
    }

    void submissionRetired(std::uint64_t ownerId, std::uint64_t queueToken, std::uint64_t serial) override {
        broker_.submissionRetired(ownerId, queueToken, serial);
    }

private:
    SharedImageBroker broker_;
    VersionLease lease_;
    std::optional<ReadAccess> access_;
};

} // namespace

DawnSharedImageBackend::Result<wgpu::Texture> DawnSharedImageBackend::texture(const ReadAccess& read) const {
    return texture(read.payload());
}

DawnSharedImageBackend::Result<std::shared_ptr<tovarin::image_loader::DecodedImage>>
DawnSharedImageBackend::readback(SharedImageBroker& broker, const VersionLease& lease, const ImageConsumer& consumer,
                                 const std::atomic<bool>* stop, const std::atomic<bool>* cancel,
                                 std::function<void()> onRegistered, std::function<void(bool)> onRetired) {
    return readback(std::make_shared<BrokerReads>(broker, lease), consumer, stop, cancel, std::move(onRegistered),
                    std::move(onRetired));
}

} // namespace rhi
