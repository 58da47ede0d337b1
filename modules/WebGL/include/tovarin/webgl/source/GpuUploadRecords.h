#pragma once

// The records a GPU texture-source upload hands between the realm thread, the GL thread, the
// transport and the copy programs: what the upload may do (eligibility), how the copy converts the
// pixels (conversion plan) and the state of the source generation it belongs to.

#include "tovarin/canvas_cmd/CanvasSourceBinding.h"
#include "tovarin/canvas_cmd/ImageDescriptor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace tovarin::webgl {

// Facts of one GPU upload, fixed when it is prepared.
struct SourceUploadEligibility {
    bool gles3 = false;
    bool contextSupported = false;
    bool subImage = false;
    bool destinationKnown = false; // sub-images: the level was defined by an earlier upload
    bool destinationFits = false;  // sub-images: the rectangle lies inside that level
    std::uint32_t target = 0;
    std::int32_t internalFormat = 0; // a known sub-image level's recorded internal format
    std::uint32_t format = 0;
    std::uint32_t type = 0;
    std::int32_t level = 0;
    std::int32_t xOffset = 0;
    std::int32_t yOffset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t sourceWidth = 0;
    std::int32_t sourceHeight = 0;
    std::int32_t unpackSkipPixels = 0;
    std::int32_t unpackSkipRows = 0;
    std::uint8_t sourceKind = 0;
    // The source version's descriptor: its format byte (1: RGBA order, else BGRA), alpha mode
    // (0 premultiplied, 1 unpremultiplied, 2 opaque), colour space (0 sRGB) and flag (1: rows are
    // stored bottom-up).
    canvas_cmd::ImageDescriptor source;
};

// How one copy converts the pixels; all zero copies them unchanged.
struct SourceConversionPlan {
    std::uint8_t flipY = 0;
    std::uint8_t alphaOp = 0; // 0 none, 1 premultiply, 2 unpremultiply
    std::uint8_t swizzle = 0; // BGRA read as RGBA
    std::uint8_t unpremultiplies = 0;
    std::uint8_t forceOpaque = 0;

    [[nodiscard]] bool identity() const {
        return flipY == 0 && alphaOp == 0 && swizzle == 0 && unpremultiplies == 0 && forceOpaque == 0;
    }
};

// The state of one source generation: open, retired once every upload retired, or quarantined
// when a read may have been lost. It leaves open once and never comes back.
class SourceEpochState {
public:
    static constexpr std::uint32_t kOpen = 0;
    static constexpr std::uint32_t kRetired = 1;
    static constexpr std::uint32_t kQuarantined = 2;

    [[nodiscard]] std::uint32_t value() const { return state_.load(std::memory_order_acquire); }
    // True only for the call that moved the state away from open.
    bool leaveOpen(std::uint32_t to) {
        std::uint32_t expected = kOpen;
        return (to == kRetired || to == kQuarantined) &&
               state_.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
    }

private:
    std::atomic<std::uint32_t> state_{kOpen};
};

class GlSourceCopier;
class GlSyncDriver;
class GuestGlSession;
class SourceReadAccess;
class SourceReadBroker;
struct SourceTransport;
struct SourceTransportCounters;

// One prepared GPU upload; it is also the read pin that keeps the version leased.
struct GpuUploadState {
    GpuUploadState();
    ~GpuUploadState();
    GpuUploadState(const GpuUploadState&) = delete;
    GpuUploadState& operator=(const GpuUploadState&) = delete;

    std::shared_ptr<const SourceTransport> transport;
    canvas_cmd::CanvasSourceBinding binding;
    std::uint64_t consumer = 0;
    std::uint64_t generation = 0;
    std::uint64_t retirementKey = 0;
    std::atomic<bool> consumed{false};
    std::atomic<bool> revoked{false};
    std::atomic<bool> lossCounted{false};
    std::atomic<bool> finished{false};
    canvas_cmd::SubmissionIdentity submission;
    std::uint8_t endKind = 0;
    std::shared_ptr<SourceReadBroker> broker;
    std::shared_ptr<SourceTransportCounters> counters;
    std::unique_ptr<SourceReadAccess> access;
    std::shared_ptr<const SourceUploadEligibility> eligibility;
    std::shared_ptr<SourceEpochState> epoch;
    std::shared_ptr<GuestGlSession> session;
    std::shared_ptr<GlSourceCopier> copier;
    std::shared_ptr<GlSyncDriver> syncDriver;
};

// One upload handed to the GL queue: a GPU upload's state (cost 56) or CPU pixels (their bytes).
struct SourceUpload {
    static constexpr std::uint64_t kGpuCost = 56;
    std::shared_ptr<GpuUploadState> state;
    std::uint64_t cost = 0;
    std::function<void()> work;
};

// The brokers a realm used and their realm epochs: when the last owner lets go, every broker is
// told to retire every epoch.
struct SourceRealmRetirement {
    SourceRealmRetirement() = default;
    ~SourceRealmRetirement();
    SourceRealmRetirement(const SourceRealmRetirement&) = delete;
    SourceRealmRetirement& operator=(const SourceRealmRetirement&) = delete;

    void add(const std::shared_ptr<SourceReadBroker>& broker);
    [[nodiscard]] std::vector<std::shared_ptr<SourceReadBroker>> brokerList() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SourceReadBroker>> brokers_;
    std::set<std::uint64_t> epochs_;
};

} // namespace tovarin::webgl
