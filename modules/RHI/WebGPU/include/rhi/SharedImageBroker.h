#pragma once

// The versioned exchange through which canvas images rendered on one GPU device (the producer)
// reach the devices that sample or copy them (the consumers). A producer stages a version into a
// backing slot, renders into it and commits it with the fences that end its write; consumers
// retain committed versions through leases, open reads on them and end each read with a release
// naming their own submission. The broker decides which slot holds which version, when a backing
// may be reused, evicted or destroyed, which fences each access waits on, and when a consumer's
// use has provably ended. Everything touching the GPU goes through a SharedImageBrokerBackend.
//
// Threads: every operation, including the release paths of the handles, takes the one state lock
// for its whole duration (back-end calls included). The broker and its state may be used from any
// thread; the handles themselves are not thread-safe objects. Nothing is freed at the moment a
// handle goes away: operations mark records and one cleanup pass frees what became unreachable.

#include "rhi/FencePoint.h"
#include "rhi/SharedImageBrokerBackend.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <tovarin/canvas_cmd/ImageDescriptor.h>
#include <tovarin/canvas_cmd/ImageFailure.h>
#include <vector>

namespace rhi {

struct BrokerState;

struct ImageBrokerLimits {
    std::uint32_t maxExportSlotsPerCanvas = 3;
    std::uint32_t maxExportImagesPerCanvas = 3;   // committed plus staged export versions
    std::uint64_t maxBytesPerRealm = 64ull << 20; // slot bytes of one realm after admitting a new image
    std::uint32_t maxCaptureSlotsPerRealm = 32;
};

enum class SlotClass : std::uint8_t {
    Export = 0,  // presented to the compositor; reused per canvas
    Capture = 1, // captured image sources; never reused, freed as soon as idle
};

// How a consumer's use of a read ends.
enum class ReleaseDisposition : std::uint8_t {
    Submitted = 0,        // used by GPU work ending with the named submission
    SubmittedFromGl = 1,  // as Submitted, counted apart
    Idle = 2,             // no GPU use outstanding: end the native access now
    KeepNativeAccess = 3, // leave the native access open until the consumer is revoked
};

struct ImageReadRelease {
    ReleaseDisposition disposition = ReleaseDisposition::Idle;
    tovarin::canvas_cmd::SubmissionIdentity submission; // owner: the consumer; queue: its device token
    bool hasSubmission = false;
};

enum class ConsumerLossProof : std::uint8_t {
    Gone = 0,     // the consumer is gone but its device still works
    Quiesced = 1, // its device stopped and its work is over; touched slots become failed
    Unproven = 2, // its work cannot be proven over: nothing is ended yet
};

enum class ReadOutcome : std::uint8_t {
    Opened = 0,
    EmptyImage = 1,
    Busy = 2,
    Unavailable = 3,
    ProducerLost = 4,
    ConsumerRejected = 5,
};

// Index of an entry of BrokerStats. Live entries are computed at the call; the others count.
enum class BrokerStat : std::size_t {
    SlotsWithBacking = 0,
    CaptureSlotsWithBacking = 1,
    CommittedVersions = 2,
    OpenReads = 3,
    PendingReleases = 4,
    SlotBytes = 5,
    PendingNativeAccesses = 6,
    PendingNativeBytes = 7,
    Commits = 8,
    StaleGenerationRefusals = 9,
    LimitRefusals = 10,
    DeviceLostVersions = 11,
    BusyReads = 12,
    ReadsEndedWithoutFences = 13,
    GlReleases = 14,
    Canvases = 15,
    Consumers = 16,
    Producers = 17,
    ConsumerRetirements = 18,
    LongTimelineLists = 19,
    MissingTimelineRetains = 20,
    BinaryFencesWithConcurrentReads = 21,
    DuplicateBinaryFences = 22,
    BinaryFencesDroppedUnwaited = 23,
    AbandonedBinaryStages = 24,
    FailedSubmittedStages = 25,
    NativeAccessFailures = 26,
    BinaryFenceRecords = 27,
};

struct BrokerStats {
    static constexpr std::size_t Count = 28;
    std::array<std::uint64_t, Count> values{};
    [[nodiscard]] std::uint64_t operator[](BrokerStat stat) const {
        return values[static_cast<std::size_t>(stat)];
    }
};

// A version being written. Move-only; destroying or overwriting a still staged handle gives it up
// as `fail` does.
class StagedVersion {
public:
    StagedVersion() = default;
    ~StagedVersion();
    StagedVersion(StagedVersion&& other) noexcept;
    StagedVersion& operator=(StagedVersion&& other) noexcept;
    StagedVersion(const StagedVersion&) = delete;
    StagedVersion& operator=(const StagedVersion&) = delete;

    [[nodiscard]] bool empty() const { return !state_ || token_ == 0; }
    [[nodiscard]] std::uint64_t token() const { return token_; }
    // The descriptor as staged; its slot field is the slot id (0 for a zero-size image).
    [[nodiscard]] const tovarin::canvas_cmd::ImageDescriptor& descriptor() const { return descriptor_; }
    // What the producer waits on before writing.
    [[nodiscard]] const std::vector<FencePoint>& waits() const { return waits_; }

    void cancel();

private:
    friend class SharedImageBroker;
    friend struct BrokerState;
    StagedVersion(std::shared_ptr<BrokerState> state, std::uint64_t token,
                  const tovarin::canvas_cmd::ImageDescriptor& descriptor, std::vector<FencePoint> waits);

    std::shared_ptr<BrokerState> state_;
    std::uint64_t token_ = 0;
    tovarin::canvas_cmd::ImageDescriptor descriptor_{};
    std::vector<FencePoint> waits_;
};

// Keeps a committed version from being erased. Copyable and movable.
class VersionLease {
public:
    VersionLease() = default;
    ~VersionLease();
    VersionLease(const VersionLease& other);
    VersionLease& operator=(const VersionLease& other);
    VersionLease(VersionLease&& other) noexcept;
    VersionLease& operator=(VersionLease&& other) noexcept;

    [[nodiscard]] bool empty() const { return !state_ || versionId_ == 0; }
    [[nodiscard]] std::uint64_t versionId() const { return versionId_; }
    // Throws std::logic_error "empty VersionLease" for an empty lease.
    [[nodiscard]] tovarin::canvas_cmd::ImageDescriptor descriptor() const;

    // Drops the lease now; the handle becomes empty.
    void reset();

private:
    friend class SharedImageBroker;
    friend struct BrokerState;
    VersionLease(std::shared_ptr<BrokerState> state, std::uint64_t versionId);

    std::shared_ptr<BrokerState> state_;
    std::uint64_t versionId_ = 0;
};

// One open use of a leased version by one consumer. Move-only; destroying or overwriting an open
// handle ends it as `abandon` does.
class ReadAccess {
public:
    ReadAccess() = default;
    ~ReadAccess();
    ReadAccess(ReadAccess&& other) noexcept;
    ReadAccess& operator=(ReadAccess&& other) noexcept;
    ReadAccess(const ReadAccess&) = delete;
    ReadAccess& operator=(const ReadAccess&) = delete;

    [[nodiscard]] bool open() const { return state_ && accessId_ != 0; }
    [[nodiscard]] std::uint64_t accessId() const { return accessId_; }
    [[nodiscard]] std::uint64_t payload() const { return payload_; } // the back end's access id
    [[nodiscard]] const tovarin::canvas_cmd::ImageDescriptor& descriptor() const { return descriptor_; }
    // What the consumer waits on before its first use.
    [[nodiscard]] const std::vector<FencePoint>& waits() const { return waits_; }

    // Ends the read. None, InvalidDescriptor (1) when the release does not fit the read (which
    // stays open), or the back end's failure when it could not end the access with fences (the
    // read still ends for the caller).
    tovarin::canvas_cmd::ImageFailure end(ImageReadRelease release);
    // Ends the read as Idle, without a submission.
    void abandon();

private:
    friend class SharedImageBroker;
    friend struct BrokerState;
    ReadAccess(std::shared_ptr<BrokerState> state, std::uint64_t accessId, std::uint64_t payload,
               const tovarin::canvas_cmd::ImageDescriptor& descriptor, std::vector<FencePoint> waits);

    std::shared_ptr<BrokerState> state_;
    std::uint64_t accessId_ = 0;
    std::uint64_t payload_ = 0;
    tovarin::canvas_cmd::ImageDescriptor descriptor_{};
    std::vector<FencePoint> waits_;
};

struct ReadBeginResult {
    ReadOutcome outcome = ReadOutcome::Unavailable;
    std::optional<ReadAccess> access;
    tovarin::canvas_cmd::ImageFailure failure = tovarin::canvas_cmd::ImageFailure::None;
};

template <typename T> using BrokerResult = os::Expected<T, tovarin::canvas_cmd::ImageFailure>;

// A copyable handle on the broker's state; copies and every issued handle keep the state alive.
// The back end must outlive the state.
class SharedImageBroker {
public:
    SharedImageBroker(SharedImageBrokerBackend& backend, ImageBrokerLimits limits);

    [[nodiscard]] ImageBrokerLimits limits() const;
    // Affects later stages only; nothing is evicted by the call.
    void setMaxBytesPerRealm(std::uint64_t bytes);

    // Producer and consumer ids come from one counter, so they never collide.
    [[nodiscard]] std::uint64_t registerProducer();
    [[nodiscard]] BrokerResult<std::uint64_t> registerConsumer(const ConsumerRegistration& registration);
    [[nodiscard]] BrokerStats stats() const;

    // Staging and commit.
    [[nodiscard]] BrokerResult<StagedVersion> stage(tovarin::canvas_cmd::ImageDescriptor descriptor,
                                                    SlotClass slotClass);
    // The backing the producer writes for `staged`; 0 for an empty or foreign handle or a zero-size image.
    [[nodiscard]] std::uint64_t nativeBacking(const StagedVersion& staged) const;
    // On a refusal the handle stays staged and still belongs to the caller.
    [[nodiscard]] BrokerResult<VersionLease> commit(StagedVersion&& staged,
                                                    tovarin::canvas_cmd::SubmissionIdentity submission,
                                                    std::vector<FencePoint> fences);
    // Give up a staged version: nothing was submitted and the waits may have been consumed ...
    void fail(StagedVersion&& staged);
    // ... the producer never waited, so the binary fences it took go back to the slot ...
    void failUnsubmitted(StagedVersion&& staged);
    // ... or the write was submitted and failed; the slot's fences cannot be trusted again.
    void failSubmitted(StagedVersion&& staged, tovarin::canvas_cmd::SubmissionIdentity submission);

    // Leases, reads and fences.
    [[nodiscard]] BrokerResult<VersionLease> retain(const tovarin::canvas_cmd::ImageVersionRef& ref);
    [[nodiscard]] ReadBeginResult beginRead(const VersionLease& lease, const ImageConsumer& consumer);
    [[nodiscard]] std::optional<std::uint64_t> importerPayload(const ReadAccess& read,
                                                               std::uint64_t consumerId) const;
    tovarin::canvas_cmd::ImageFailure endRead(ReadAccess&& read, ImageReadRelease release);
    // A queue reported `serial` and everything before it on `queueToken` finished for `ownerId`.
    void submissionRetired(std::uint64_t ownerId, std::uint64_t queueToken, std::uint64_t serial);
    [[nodiscard]] bool
    producerSubmissionProven(const tovarin::canvas_cmd::SubmissionIdentity& submission) const;

    // Retirement, revocation and cleanup.
    void releaseCanvas(const tovarin::canvas_cmd::CanvasIdentity& canvas);
    void retireGeneration(const tovarin::canvas_cmd::CanvasGeneration& generation);
    // All or nothing; callers release the realm's canvases and repeat until realmRetired.
    void retireRealm(std::uint64_t realm);
    [[nodiscard]] bool realmRetired(std::uint64_t realm) const;
    void revokeConsumer(std::uint64_t consumerId, ConsumerLossProof proof);
    void consumerQuiesced(std::uint64_t consumerId) {
        revokeConsumer(consumerId, ConsumerLossProof::Quiesced);
    }
    // True once no record of the consumer is left (also for an id never registered).
    [[nodiscard]] bool consumerDischarged(std::uint64_t consumerId) const;
    // The reason does not change the outcome.
    void revokeDevice(std::uint64_t producerId, tovarin::canvas_cmd::ImageFailure reason);
    [[nodiscard]] bool hasBacking(std::uint64_t slotId) const;
    // Grows whenever a slot is erased; lock-free, so importers caching by slot id can poll it.
    [[nodiscard]] std::uint64_t backingRetirementGeneration() const;
    void cleanupAllForTesting();

private:
    std::shared_ptr<BrokerState> state_;
};

} // namespace rhi
