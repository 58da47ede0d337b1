#pragma once

// The two mailboxes of one dedicated worker (bounded by slots, or by a byte budget at which the
// worker waits): parent-to-worker and worker-to-parent, with the lifecycle of the connection, a
// generation per opening, per-mailbox sequences, the wake protocol and queue statistics. Any thread may post; each mailbox has one consuming thread.
// Packets are produced and destroyed, and the wake sink is called, with no lock held.

#include "tovarin/js_runtime/ClonePacket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tovarin::worker_host {

using WorkerPacket = std::variant<js_runtime::ClonePacket, js_runtime::TransferPacket>;
using WorkerPacketProducer = std::function<WorkerPacket()>;

enum class WorkerDirection : std::uint8_t { ParentToWorker = 0, WorkerToParent = 1 };
using WorkerGeneration = std::uint64_t;

// Slot counts of the two mailboxes. With a byte budget the counts are only where the tables
// start: they grow as messages arrive, and a post into the worker-to-parent mailbox waits while
// that mailbox already holds the budget's bytes (the worker slows down; nothing is refused or
// dropped). The parent-to-worker mailbox never waits: the page's thread must not stall on a busy
// worker. Without a budget (0) the tables are fixed and a full mailbox answers QueueFull.
struct WorkerControlLimits {
    std::uint32_t parentToWorker = 64;
    std::uint32_t workerToParent = 65;
    std::uint64_t byteBudget = 0;
};

enum class WorkerLifecycle : std::uint8_t { Idle = 0, Open = 1, Closing = 2, Terminating = 3 };
enum class WorkerPostStatus : std::uint8_t {
    Published = 0,
    Discarded = 1,
    Closed = 2,
    StaleGeneration = 3,
    QueueFull = 4,
    SequenceExhausted = 5,
    SerializationFailed = 6,
};
enum class WorkerTakeStatus : std::uint8_t { Message = 0, Empty = 1, Pending = 2, Closed = 3, StaleGeneration = 4, Gone = 5 };
enum class WorkerWakeStatus : std::uint8_t { Settled = 0, Rearmed = 1, StaleGeneration = 2, Gone = 3 };
enum class WorkerShutdownStatus : std::uint8_t { Drained = 0, Draining = 1, NotOpen = 2, StaleGeneration = 3 };
enum class WorkerOpenError : std::uint8_t { Busy = 0, GenerationExhausted = 1 };
enum class WorkerConsumerError : std::uint8_t { NotOpen = 0, StaleGeneration = 1 };

struct WorkerMessage {
    WorkerGeneration generation = 0;
    WorkerDirection direction = WorkerDirection::ParentToWorker;
    std::uint64_t sequence = 0;
    WorkerPacket packet;
};

struct WorkerTakeResult {
    WorkerTakeStatus status = WorkerTakeStatus::Gone;
    std::optional<WorkerMessage> message;
};

struct WorkerQueueStats {
    std::uint32_t capacity = 0;
    std::uint32_t depth = 0;
    std::uint32_t peakDepth = 0;
    std::uint32_t windowPeakDepth = 0;
    std::uint64_t published = 0;
    std::uint64_t delivered = 0;
    std::uint64_t refusedFull = 0;
    std::uint64_t bytes = 0; // held by ready messages
};
struct WorkerControlStats {
    WorkerQueueStats parentToWorker;
    WorkerQueueStats workerToParent;
};

// Told that messages are ready in a direction (or that the control shut down); never under a lock.
class WorkerWakeSink {
public:
    virtual ~WorkerWakeSink() = default;
    virtual void notify(WorkerDirection direction, WorkerGeneration generation) = 0;
};

namespace detail {
struct WorkerControlState;
}

// The consuming end of one mailbox; holds the control weakly. Empty or expired: Gone.
class WorkerConsumerHandle {
public:
    WorkerConsumerHandle() = default;
    WorkerConsumerHandle(std::weak_ptr<detail::WorkerControlState> state, WorkerDirection direction,
                         WorkerGeneration generation)
        : state_(std::move(state)), direction_(direction), generation_(generation) {}

    [[nodiscard]] WorkerTakeResult tryTake();
    [[nodiscard]] WorkerWakeStatus completeWake();
    [[nodiscard]] bool isOpen() const;

private:
    std::weak_ptr<detail::WorkerControlState> state_;
    WorkerDirection direction_ = WorkerDirection::ParentToWorker;
    WorkerGeneration generation_ = 0;
};

class WorkerControl {
public:
    // std::invalid_argument "WorkerControl requires a wake sink" without a sink.
    WorkerControl(WorkerControlLimits limits, std::shared_ptr<WorkerWakeSink> sink);
    ~WorkerControl();
    WorkerControl(const WorkerControl&) = delete;
    WorkerControl& operator=(const WorkerControl&) = delete;

    [[nodiscard]] std::variant<WorkerGeneration, WorkerOpenError> open();
    // `produce` runs once, outside the lock, after a slot was reserved (and, for a budgeted
    // worker-to-parent mailbox, after the wait for room).
    WorkerPostStatus post(WorkerDirection direction, WorkerGeneration generation, const WorkerPacketProducer& produce);
    [[nodiscard]] std::variant<WorkerConsumerHandle, WorkerConsumerError> consumer(WorkerDirection direction,
                                                                                   WorkerGeneration generation) const;
    [[nodiscard]] bool isOpen(WorkerGeneration generation) const;
    [[nodiscard]] WorkerLifecycle lifecycle() const;
    [[nodiscard]] WorkerGeneration currentGeneration() const;
    [[nodiscard]] std::optional<WorkerControlStats> stats(WorkerGeneration generation) const;
    // As stats, then restarts each window peak at the mailbox's current depth.
    [[nodiscard]] std::optional<WorkerControlStats> takeStats(WorkerGeneration generation);
    WorkerShutdownStatus close(WorkerGeneration generation);
    WorkerShutdownStatus terminate(WorkerGeneration generation);

    void setCurrentGenerationForTesting(std::uint64_t generation);
    void setLastSequenceForTesting(WorkerDirection direction, std::uint64_t sequence);

private:
    std::shared_ptr<detail::WorkerControlState> state_;
    std::shared_ptr<WorkerWakeSink> sink_;
};

// What the parent realm keeps of a running worker. Every forward uses the endpoint's generation;
// on an empty endpoint they throw std::logic_error "Worker parent endpoint is empty", except
// isOpen (false), completeWake (Gone) and the conversion to bool.
class WorkerParentEndpoint {
public:
    WorkerParentEndpoint() = default;
    WorkerParentEndpoint(std::shared_ptr<WorkerControl> control, WorkerGeneration generation,
                         WorkerConsumerHandle fromWorker)
        : control_(std::move(control)), generation_(generation), fromWorker_(std::move(fromWorker)) {}
    WorkerParentEndpoint(WorkerParentEndpoint&&) noexcept = default;
    WorkerParentEndpoint& operator=(WorkerParentEndpoint&&) noexcept = default;
    WorkerParentEndpoint(const WorkerParentEndpoint&) = delete;
    WorkerParentEndpoint& operator=(const WorkerParentEndpoint&) = delete;

    explicit operator bool() const noexcept { return control_ != nullptr; }
    [[nodiscard]] const std::shared_ptr<WorkerControl>& control() const;
    [[nodiscard]] WorkerGeneration generation() const;
    [[nodiscard]] WorkerLifecycle lifecycle() const;
    [[nodiscard]] bool isOpen() const;
    WorkerPostStatus postToWorker(const WorkerPacketProducer& produce) const;
    [[nodiscard]] WorkerTakeResult tryTakeFromWorker();
    [[nodiscard]] std::optional<WorkerControlStats> stats() const;
    [[nodiscard]] std::optional<WorkerControlStats> takeStats();
    [[nodiscard]] WorkerWakeStatus completeWake();
    WorkerShutdownStatus close() const;
    WorkerShutdownStatus terminate() const;

private:
    void requireControl() const;
    std::shared_ptr<WorkerControl> control_;
    WorkerGeneration generation_ = 0;
    WorkerConsumerHandle fromWorker_;
};

} // namespace tovarin::worker_host
