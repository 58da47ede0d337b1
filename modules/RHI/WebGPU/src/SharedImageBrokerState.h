/*
 * Holds the bookkeeping for images passed from producers to consumers: slots are the images,
 * versions are exports placed on them, and accesses are open reads of a version. Records refer to
 * one another by number through the maps rather than by pointer, so erasing one means updating
 * each index that names it. Counters in a slot say whether work still holds it, and the `examine`
 * sets collect what a later pass should look at.
 */
#pragma once

// The state behind rhi::SharedImageBroker and its handles. Everything but the backing retirement
// generation is guarded by `mutex`; the functions below expect it held.

#include "rhi/SharedImageBroker.h"

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace rhi {

// Both key aliases are the same pair type, so the compiler won't notice if a canvas key is used
// where a retirement key belongs. Pairs sort by their first half, which puts all canvases of one
// realm next to each other in `canvases` and `slotsByCanvas`.
struct BrokerState {
    using CanvasKey = std::pair<std::uint64_t, std::uint64_t>;     // (realm, canvas)
    using RetirementKey = std::pair<std::uint64_t, std::uint64_t>; // (owner, queue token)

    struct Canvas {
        std::uint64_t newestGeneration = 0;
        // With 3 here, generation 3 counts as retired and generation 4 does not. The starting 0
        // retires nothing numbered from 1 up.
        std::uint64_t retiredGeneration = 0; // generations at or below are retired
        std::uint64_t lastSequence = 0;      // of the last committed export version
        bool released = false;
    };

    struct Slot {
        std::uint64_t realm = 0;
        std::uint64_t canvas = 0;
        std::uint64_t generation = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint8_t format = 0;
        std::uint32_t usage = 0;
        SlotClass slotClass = SlotClass::Export;
        std::uint64_t producer = 0;
        std::uint64_t backing = 0; // 0 for a zero-size image
        std::uint64_t id = 0;
        std::uint64_t byteSize = 0;
        std::uint64_t stageToken = 0; // of the version being written
        bool stagedWithBinaryFences = false;
        std::uint32_t openReads = 0;
        std::uint32_t pendingReleases = 0;
        std::uint32_t pendingNative = 0;
        // Not part of held(), which looks at `pendingNative` alone.
        std::uint32_t pendingNativeNotClosed = 0;
        bool failed = false;      // never reused, freed when idle
        bool fenceFailed = false; // reads refused, never freed by cleanup
        tovarin::canvas_cmd::SubmissionIdentity pendingFailedSubmission;
        bool hasPendingFailedSubmission = false;
        bool binaryFencesInPlay = false;
        std::vector<FencePoint> timelineFences;
        std::vector<FencePoint> pendingBinaryFences;
        std::vector<std::uint64_t> binaryRecordIds;

        // One nonzero counter is enough: a slot with no open reads but one pending release is
        // still held. Leases are counted on Version, not here, so a false result does not mean
        // that no version on the slot is leased; slotLeased() answers that.
        [[nodiscard]] bool held() const {
            return openReads != 0 || pendingReleases != 0 || pendingNative != 0;
        }
    };

    struct Version {
        tovarin::canvas_cmd::ImageDescriptor descriptor{};
        std::uint64_t slot = 0;
        std::uint32_t leases = 0;
        bool deviceLost = false;
        std::vector<FencePoint> fences;
        std::vector<std::uint64_t> binaryRecordIds;
    };

    // Names the version rather than the slot, so getting from an open read to its image takes two
    // lookups: the version first, then that version's `slot`.
    struct Access {
        std::uint64_t version = 0;
        std::uint64_t payload = 0;
        std::uint64_t consumer = 0;
        std::uint64_t deviceToken = 0;
    };

    struct ConsumerRecord {
        ConsumerRegistration registration;
        std::uint64_t backendConsumer = 0;
        bool revoked = false;
    };

    struct PendingRelease {
        std::uint64_t slot = 0;
        std::uint64_t payload = 0;
        std::uint64_t consumer = 0;
        std::uint64_t queueToken = 0;
        std::uint64_t serial = 0;
    };

    struct PendingNative {
        std::uint64_t slot = 0;
        std::uint64_t payload = 0;
        std::uint64_t consumer = 0;
        bool notClosed = false;
    };

    // The backend is kept by reference, so it must outlive this state, including the destructor.
    BrokerState(SharedImageBrokerBackend& backend, ImageBrokerLimits limits)
        : backend(backend), limits(limits) {}
    ~BrokerState();
    BrokerState(const BrokerState&) = delete;
    BrokerState& operator=(const BrokerState&) = delete;

    SharedImageBrokerBackend& backend;
    std::atomic<std::uint64_t> backingRetirementGeneration{0};
    ImageBrokerLimits limits;
    mutable std::mutex mutex;

    std::map<CanvasKey, Canvas> canvases;
    std::map<std::uint64_t, ConsumerRecord> consumers;
    std::set<std::uint64_t> producers;
    std::map<RetirementKey, std::uint64_t> consumerRetirements;
    std::map<RetirementKey, std::uint64_t> producerRetirements;
    std::set<std::uint64_t> revokedProducers;
    // Map nodes stay in place when others are added or erased, so a Slot reference holds until
    // that slot itself is erased. The same goes for `versions` and the two pending lists.
    std::map<std::uint64_t, Slot> slots;
    std::map<std::uint64_t, Version> versions;
    // A reverse index of Version::slot; the two must change together, as must `slotsByCanvas` and
    // the realm and canvas stored in a slot.
    std::map<std::uint64_t, std::set<std::uint64_t>> versionsBySlot;
    std::map<CanvasKey, std::set<std::uint64_t>> slotsByCanvas;
    std::map<std::uint64_t, std::uint64_t> consumerHolds;
    std::map<std::uint64_t, std::vector<FencePoint>> sentDependencies;
    std::set<std::uint64_t> examineVersions;
    std::set<std::uint64_t> examineSlots;
    std::set<CanvasKey> examineCanvases;
    std::set<std::uint64_t> examineConsumers;
    std::map<std::uint64_t, Access> openReads;
    std::list<PendingRelease> pendingReleases;
    std::list<PendingNative> pendingNatives;

    // The counters start at 1, which leaves 0 free to mean that there is no such object.
    std::uint64_t nextSlotId = 1;
    std::uint64_t nextVersionId = 1;
    std::uint64_t nextAccessId = 1;
    std::uint64_t nextStageToken = 1;
    std::uint64_t nextBinaryRecordId = 1;
    std::uint64_t nextParticipantId = 1; // producers and consumers

    std::set<std::uint64_t> retiredRealms;
    std::array<std::uint64_t, BrokerStats::Count> counters{};

    // The index is not checked, so `stat` must be a real statistic below BrokerStats::Count.
    void count(BrokerStat stat, std::uint64_t amount = 1) {
        counters[static_cast<std::size_t>(stat)] += amount;
    }
    // Tells whether the number was ever handed out, not whether its owner is still registered.
    // With nextParticipantId at 4, ids 1 to 3 were issued, while 0 and 4 were not.
    [[nodiscard]] bool issued(std::uint64_t id) const { return id != 0 && id < nextParticipantId; }
    // Meant for an id already found to be unregistered, since it does not look in `producers`. An
    // id issued earlier is taken as a lost device, an unknown one as an incompatible device.
    // Producers and consumers share one number sequence, so a consumer's id also gives DeviceLost.
    [[nodiscard]] tovarin::canvas_cmd::ImageFailure unregisteredProducer(std::uint64_t producer) const {
        return issued(producer) ? tovarin::canvas_cmd::ImageFailure::DeviceLost
                                : tovarin::canvas_cmd::ImageFailure::IncompatibleDevice;
    }

    // Staging and commit.
    BrokerResult<StagedVersion> stage(const std::shared_ptr<BrokerState>& self,
                                      tovarin::canvas_cmd::ImageDescriptor descriptor, SlotClass slotClass);
    BrokerResult<VersionLease> commit(const std::shared_ptr<BrokerState>& self, StagedVersion& staged,
                                      const tovarin::canvas_cmd::SubmissionIdentity& submission,
                                      std::vector<FencePoint> fences);
    enum class GiveUp : std::uint8_t { Fail, Unsubmitted, Submitted };
    void giveUp(std::uint64_t token, const std::vector<FencePoint>& waits, GiveUp how,
                const tovarin::canvas_cmd::SubmissionIdentity& submission);
    void evictSlot(std::uint64_t slotId);

    // Leases, reads and fences.
    tovarin::canvas_cmd::ImageFailure end(std::uint64_t accessId, const ImageReadRelease& release,
                                          bool* done);
    void releaseLease(std::uint64_t versionId);
    void recordFences(Slot& slot, const std::vector<FencePoint>& fences);
    void syncFenceDependencies(std::uint64_t slotId);
    void touchSlot(std::uint64_t slotId);
    // Touches every slot of the canvas, so that the next pass examines them and their versions.
    void touchCanvasSlots(const CanvasKey& key);
    // Whether any version on the slot is leased.
    [[nodiscard]] bool slotLeased(std::uint64_t slotId) const;
    [[nodiscard]] bool proven(const tovarin::canvas_cmd::SubmissionIdentity& submission) const;
    // The first hold creates the entry at 0 and raises it to 1, so no separate registration is
    // needed.
    void addHold(std::uint64_t consumer) { ++consumerHolds[consumer]; }
    void dropHold(std::uint64_t consumer);

    // Retirement and cleanup.
    void cleanup();
    void eraseVersion(std::uint64_t versionId);
    void eraseSlot(std::uint64_t slotId);
    void markEverything();
    [[nodiscard]] std::uint64_t countBinary(const std::vector<FencePoint>& fences) const;
};

} // namespace rhi
