/*
 * Passes packets between a parent and a worker through two mailboxes, one per direction, behind a
 * single mutex. A post reserves a slot at the tail, builds its packet with the lock released and
 * then publishes it, so messages leave in order of reservation, not of completion. The consumer
 * takes from the head and is woken through a sink, with at most one wake outstanding per mailbox.
 * Opening starts a new generation, and calls carrying another one are turned away. Shutdown
 * discards ready messages, posts still building give up their own slots, and the lifecycle returns
 * to Idle once both mailboxes are empty.
 */
#include "tovarin/worker_host/WorkerControl.h"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tovarin::worker_host {

namespace {

// Marks the end of a list or the lack of a slot. grow() keeps the capacity below this value, so no
// real index can equal it.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A post takes a slot from Free to Reserved and on to Ready. Releasing covers the time in which a
// packet is destroyed without the lock: the slot has left the queue but cannot be reused yet.
enum class WorkerSlotState : std::uint8_t { Free = 0, Reserved = 1, Ready = 2, Releasing = 3 };

// One table entry, which sits either in the free list (nextFree) or in the queue (previous and
// next), or in neither while Releasing. Links are indices rather than pointers, because growing
// the table moves the slots in memory.
struct Slot {
    WorkerSlotState state = WorkerSlotState::Free;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    std::uint32_t nextFree = kNone;
    std::uint32_t previous = kNone;
    std::uint32_t next = kNone;
    std::size_t bytes = 0;
    std::optional<WorkerPacket> packet;
};

std::size_t packetBytes(const WorkerPacket& packet) {
    return std::visit([](const auto& p) { return p.byteSize(); }, packet);
}

bool packetValid(const WorkerPacket& packet) {
    return std::visit([](const auto& p) { return static_cast<bool>(p); }, packet);
}

} // namespace

namespace detail {

// One direction's queue: a slot table with a free list and a doubly linked list in order of
// reservation threaded through it. It has no lock of its own, so its methods run under the mutex
// of WorkerControlState.
struct WorkerMailbox {
    std::uint32_t capacity = 0;
    std::vector<Slot> slots;
    std::uint32_t freeHead = kNone;
    std::uint32_t head = kNone;
    std::uint32_t tail = kNone;
    // Counts the linked slots, both Reserved and Ready. Slots being released are counted apart,
    // and depth() adds the two.
    std::uint32_t count = 0;
    std::uint32_t releasing = 0;
    std::uint32_t peak = 0;
    // Like peak, but takeStats() lowers it to the current depth, so it covers the time since the
    // last such call.
    std::uint32_t windowPeak = 0;
    std::uint64_t published = 0;
    std::uint64_t delivered = 0;
    std::uint64_t refusedFull = 0;
    std::uint64_t lastSequence = 0;
    // Sum of the sizes of Ready packets. A reservation adds nothing until it is published.
    std::uint64_t bytes = 0;
    bool growable = false;
    // True from the moment a wake is handed out until completeWake(), settling or the next open()
    // clears it. Posts made meanwhile send no further notification.
    bool wakeRequested = false;

    WorkerMailbox(std::uint32_t slotCount, bool grows) : capacity(slotCount), slots(slotCount), growable(grows) {
        for (std::uint32_t i = 0; i < slotCount; ++i) {
            slots[i].nextFree = i + 1 < slotCount ? i + 1 : kNone;
        }
        freeHead = slotCount > 0 ? 0 : kNone;
    }
    // Doubles the table (indices stay valid); false when it cannot grow.
    bool grow() {
        // Stopping at half of kNone keeps the doubled capacity from overflowing or reaching the
        // sentinel.
        if (!growable || capacity >= kNone / 2) {
            return false;
        }
        // At least 16 slots are added, so a capacity of 4 becomes 20 and one of 32 becomes 64. A
        // capacity of zero can grow too.
        const std::uint32_t added = std::max<std::uint32_t>(capacity, 16);
        slots.resize(static_cast<std::size_t>(capacity) + added);
        for (std::uint32_t i = capacity; i < capacity + added; ++i) {
            // The new slots are chained in order and the last one points to the old free list, so
            // free slots that were already there are not lost.
            slots[i].nextFree = i + 1 < capacity + added ? i + 1 : freeHead;
        }
        freeHead = capacity;
        capacity += added;
        return true;
    }
    // Works for a slot at any position, because a failed post may give up a reservation in the
    // middle of the queue. The slot is not free afterwards; the caller has to pass it to free() or
    // mark it Releasing.
    void unlink(std::uint32_t index) {
        Slot& slot = slots[index];
        if (slot.previous != kNone) {
            slots[slot.previous].next = slot.next;
        } else {
            head = slot.next;
        }
        if (slot.next != kNone) {
            slots[slot.next].previous = slot.previous;
        } else {
            tail = slot.previous;
        }
        slot.previous = kNone;
        slot.next = kNone;
        --count;
    }
    // Expects a slot that has already been unlinked. It goes to the front of the free list, so the
    // slot freed last is reused first. The byte total is not touched here; whoever removes a Ready
    // packet subtracts its size beforehand.
    void free(std::uint32_t index) {
        Slot& slot = slots[index];
        slot.state = WorkerSlotState::Free;
        slot.generation = 0;
        slot.sequence = 0;
        slot.previous = kNone;
        slot.next = kNone;
        slot.bytes = 0;
        slot.packet.reset();
        slot.nextFree = freeHead;
        freeHead = index;
    }
    [[nodiscard]] std::uint32_t depth() const { return count + releasing; }
    // A Ready slot behind a Reserved head does not count, since the consumer may not overtake the
    // head.
    [[nodiscard]] bool headReady() const { return head != kNone && slots[head].state == WorkerSlotState::Ready; }
    [[nodiscard]] WorkerQueueStats stats() const {
        return {capacity, depth(), peak, windowPeak, published, delivered, refusedFull, bytes};
    }
};

// Shared by the control, its consumer handles and running posts. The handles refer to it weakly,
// while a post holds a strong reference until it returns, so the state can outlive its
// WorkerControl.
struct WorkerControlState {
    mutable std::mutex mutex;
    bool attached = true;
    WorkerLifecycle lifecycle = WorkerLifecycle::Idle;
    WorkerGeneration generation = 0;
    // Weak, so this state does not keep the sink alive; WorkerControl holds the strong reference.
    std::weak_ptr<WorkerWakeSink> sink;
    std::uint64_t byteBudget = 0;
    // Posts waiting for room in the worker-to-parent mailbox.
    std::condition_variable roomMade;
    WorkerMailbox mailboxes[2];

    // A byte budget other than zero also makes both mailboxes growable, so the slot limits are
    // then only starting sizes. With a budget of zero they are hard limits.
    WorkerControlState(WorkerControlLimits limits, std::weak_ptr<WorkerWakeSink> wakeSink)
        : sink(std::move(wakeSink)), byteBudget(limits.byteBudget),
          mailboxes{WorkerMailbox(limits.parentToWorker, limits.byteBudget != 0),
                    WorkerMailbox(limits.workerToParent, limits.byteBudget != 0)} {}

    WorkerMailbox& mailbox(WorkerDirection direction) {
        return mailboxes[direction == WorkerDirection::ParentToWorker ? 0 : 1];
    }
    [[nodiscard]] bool openFor(WorkerGeneration gen) const {
        return attached && lifecycle == WorkerLifecycle::Open && generation == gen;
    }
    // Ends a shutdown once nothing is queued, reserved or being released in either direction. It
    // has to be called after each step that may have removed the last slot, or the lifecycle would
    // stay in Closing or Terminating and open() would keep answering Busy.
    void settleLocked() {
        if ((lifecycle == WorkerLifecycle::Closing || lifecycle == WorkerLifecycle::Terminating) &&
            mailboxes[0].depth() == 0 && mailboxes[1].depth() == 0) {
            lifecycle = WorkerLifecycle::Idle;
            mailboxes[0].wakeRequested = false;
            mailboxes[1].wakeRequested = false;
        }
    }
};

} // namespace detail

namespace {

// Carries a notification out of the locked section. The mutex is not recursive, so a sink that
// calls back into the control would deadlock if it were notified under the lock. A
// default-constructed request delivers nothing.
struct WakeRequest {
    std::shared_ptr<WorkerWakeSink> sink;
    WorkerDirection direction = WorkerDirection::ParentToWorker;
    WorkerGeneration generation = 0;

    void deliver() const {
        if (sink) {
            sink->notify(direction, generation);
        }
    }
};

// Under the lock: at most one outstanding notification per mailbox.
WakeRequest computeWake(detail::WorkerControlState& state, WorkerDirection direction) {
    detail::WorkerMailbox& box = state.mailbox(direction);
    if (box.wakeRequested) {
        return {};
    }
    // The flag is set only once a live sink is in hand. Otherwise it would claim a wake that
    // nobody received and hold back the later ones.
    std::shared_ptr<WorkerWakeSink> sink = state.sink.lock();
    if (!sink) {
        return {};
    }
    box.wakeRequested = true;
    return {std::move(sink), direction, state.generation};
}

// Folds a value outside the enum into WorkerToParent, as mailbox() does, so that a direction
// compares consistently afterwards.
WorkerDirection normalised(WorkerDirection direction) {
    return direction == WorkerDirection::ParentToWorker ? WorkerDirection::ParentToWorker
                                                        : WorkerDirection::WorkerToParent;
}

// Discards every ready message of both mailboxes, one at a time, destroying packets unlocked.
void sweep(detail::WorkerControlState& state) {
    // The search starts afresh in each round, because the lock was released in between and the
    // table may have changed or grown. Reserved slots are skipped: the post that owns one still
    // needs it and gives it up itself.
    for (;;) {
        std::optional<WorkerPacket> doomed;
        std::unique_lock lock(state.mutex);
        detail::WorkerMailbox* found = nullptr;
        std::uint32_t index = kNone;
        for (detail::WorkerMailbox& box : state.mailboxes) {
            for (std::uint32_t i = 0; i < box.capacity; ++i) {
                if (box.slots[i].state == WorkerSlotState::Ready) {
                    found = &box;
                    index = i;
                    break;
                }
            }
            if (found != nullptr) {
                break;
            }
        }
        if (found == nullptr) {
            state.settleLocked();
            return;
        }
        Slot& slot = found->slots[index];
        doomed = std::move(slot.packet);
        slot.packet.reset();
        found->bytes -= slot.bytes;
        slot.bytes = 0;
        found->unlink(index);
        // Releasing keeps the depth above zero while the packet is destroyed without the lock, so
        // neither settleLocked() nor open() can take the mailbox for empty too early.
        slot.state = WorkerSlotState::Releasing;
        ++found->releasing;
        lock.unlock();
        doomed.reset();
        lock.lock();
        --found->releasing;
        found->free(index);
        state.settleLocked();
    }
}

// Common body of close() and terminate(). The new lifecycle is set before the sweep, so no further
// post can publish while messages are being discarded.
WorkerShutdownStatus shutdown(const std::shared_ptr<detail::WorkerControlState>& state, WorkerGeneration generation,
                              bool terminate) {
    WakeRequest first;
    WakeRequest second;
    {
        std::lock_guard lock(state->mutex);
        if (state->generation != generation) {
            return WorkerShutdownStatus::StaleGeneration;
        }
        if (state->lifecycle == WorkerLifecycle::Idle) {
            return WorkerShutdownStatus::NotOpen;
        }
        if (terminate) {
            // Terminating replaces Closing, but a close() after a terminate() changes nothing.
            state->lifecycle = WorkerLifecycle::Terminating;
        } else if (state->lifecycle == WorkerLifecycle::Open) {
            state->lifecycle = WorkerLifecycle::Closing;
        }
        first = computeWake(*state, WorkerDirection::ParentToWorker);
        second = computeWake(*state, WorkerDirection::WorkerToParent);
    }
    // Posts blocked on the byte budget wake up, see that the lifecycle is no longer Open and
    // return Closed.
    state->roomMade.notify_all();
    first.deliver();
    second.deliver();
    sweep(*state);
    std::lock_guard lock(state->mutex);
    // Draining means that some slot is still held, for example by a post whose producer is
    // running. That post settles the state when it finishes.
    return state->lifecycle == WorkerLifecycle::Idle ? WorkerShutdownStatus::Drained : WorkerShutdownStatus::Draining;
}

} // namespace

WorkerControl::WorkerControl(WorkerControlLimits limits, std::shared_ptr<WorkerWakeSink> sink) {
    if (!sink) {
        throw std::invalid_argument("WorkerControl requires a wake sink");
    }
    sink_ = std::move(sink);
    state_ = std::make_shared<detail::WorkerControlState>(limits, sink_);
}

WorkerControl::~WorkerControl() {
    WakeRequest first;
    WakeRequest second;
    {
        std::lock_guard lock(state_->mutex);
        // From here on handles report Gone, even if a running post keeps the state alive.
        state_->attached = false;
        if (state_->lifecycle != WorkerLifecycle::Idle) {
            state_->lifecycle = WorkerLifecycle::Terminating;
            first = computeWake(*state_, WorkerDirection::ParentToWorker);
            second = computeWake(*state_, WorkerDirection::WorkerToParent);
        }
    }
    state_->roomMade.notify_all();
    first.deliver();
    second.deliver();
    sweep(*state_);
}

std::variant<WorkerGeneration, WorkerOpenError> WorkerControl::open() {
    std::lock_guard lock(state_->mutex);
    for (const detail::WorkerMailbox& box : state_->mailboxes) {
        // Even an Idle control is refused while a slot is held, so a late packet from one
        // generation cannot end up in the next.
        if (box.count != 0 || box.releasing != 0) {
            return WorkerOpenError::Busy;
        }
    }
    if (state_->lifecycle != WorkerLifecycle::Idle) {
        return WorkerOpenError::Busy;
    }
    if (state_->generation == std::numeric_limits<WorkerGeneration>::max()) {
        return WorkerOpenError::GenerationExhausted;
    }
    // The first generation is 1. Handles from earlier ones become stale here, which allows the
    // sequence numbers and counters to start over.
    ++state_->generation;
    for (detail::WorkerMailbox& box : state_->mailboxes) {
        box.published = 0;
        box.delivered = 0;
        box.refusedFull = 0;
        box.lastSequence = 0;
        box.peak = 0;
        box.windowPeak = 0;
        box.wakeRequested = false;
    }
    state_->lifecycle = WorkerLifecycle::Open;
    return state_->generation;
}

// Runs in two locked steps with the producer between them. The first reserves a slot and a
// sequence number, the second publishes the packet or gives the slot back. Shutdown may happen in
// between, so everything is checked again afterwards.
WorkerPostStatus WorkerControl::post(WorkerDirection direction, WorkerGeneration generation,
                                     const WorkerPacketProducer& produce) {
    const std::shared_ptr<detail::WorkerControlState> state = state_;
    direction = normalised(direction);
    std::uint32_t index = kNone;
    std::uint64_t sequence = 0;
    {
        std::unique_lock lock(state->mutex);
        if (state->byteBudget != 0 && direction == WorkerDirection::WorkerToParent) {
            // Back-pressure: one message is always admitted into an empty mailbox, so the
            // held bytes stay below the budget plus one message.
            detail::WorkerMailbox& box = state->mailbox(direction);
            // With a budget of 100 and 90 bytes held, a post goes ahead, and its 50 bytes raise
            // the total to 140. The next post then waits until takes bring the total below 100 or
            // the generation is no longer open.
            state->roomMade.wait(lock, [&] { return !state->openFor(generation) || box.bytes < state->byteBudget; });
        }
        if (state->generation != generation) {
            return WorkerPostStatus::StaleGeneration;
        }
        if (!state->attached || state->lifecycle != WorkerLifecycle::Open) {
            return WorkerPostStatus::Closed;
        }
        detail::WorkerMailbox& box = state->mailbox(direction);
        if (box.freeHead == kNone) {
            (void)box.grow();
        }
        if (box.freeHead == kNone) {
            ++box.refusedFull;
            return WorkerPostStatus::QueueFull;
        }
        if (box.lastSequence == std::numeric_limits<std::uint64_t>::max()) {
            return WorkerPostStatus::SequenceExhausted;
        }
        // Numbers start at 1 and are used up by the reservation. If post 5 fails, the next message
        // is still 6, so a consumer can see gaps.
        sequence = box.lastSequence + 1;
        index = box.freeHead;
        Slot& slot = box.slots[index];
        box.freeHead = slot.nextFree;
        slot.nextFree = kNone;
        slot.state = WorkerSlotState::Reserved;
        slot.generation = generation;
        slot.sequence = sequence;
        slot.previous = box.tail;
        slot.next = kNone;
        if (box.tail != kNone) {
            box.slots[box.tail].next = index;
        } else {
            box.head = index;
        }
        box.tail = index;
        ++box.count;
        box.peak = std::max(box.peak, box.depth());
        box.windowPeak = std::max(box.windowPeak, box.depth());
        box.lastSequence = sequence;
    }

    // Tells whether the slot still holds this very reservation. The sequence number matters
    // because a slot that was freed and reused has the same index but another number.
    const auto standing = [&](detail::WorkerMailbox& box) {
        if (index >= box.capacity) {
            return false;
        }
        const Slot& slot = box.slots[index];
        return slot.state == WorkerSlotState::Reserved && slot.generation == generation && slot.sequence == sequence &&
               !slot.packet.has_value();
    };

    WorkerPacket packet;
    try {
        // Runs unlocked, so it may take long or post again itself. A nested post reserves behind
        // this one and is delivered after it.
        packet = produce();
    } catch (...) {
        WakeRequest wake;
        {
            std::lock_guard lock(state->mutex);
            detail::WorkerMailbox& box = state->mailbox(direction);
            if (standing(box)) {
                box.unlink(index);
                box.free(index);
                // This reservation may have been what held back Ready messages behind it. Their
                // own wakes may already be settled, so a new one is needed.
                if (state->attached && state->lifecycle == WorkerLifecycle::Open && box.headReady()) {
                    wake = computeWake(*state, direction);
                }
            }
            state->settleLocked();
        }
        wake.deliver();
        throw;
    }
    const bool valid = packetValid(packet);
    std::unique_lock lock(state->mutex);
    detail::WorkerMailbox& box = state->mailbox(direction);
    if (!standing(box)) {
        lock.unlock();
        return WorkerPostStatus::Discarded;
    }
    if (valid && state->openFor(generation)) {
        Slot& slot = box.slots[index];
        slot.bytes = packetBytes(packet);
        box.bytes += slot.bytes;
        slot.packet = std::move(packet);
        slot.state = WorkerSlotState::Ready;
        ++box.published;
        // A wake is requested even if the slot is not at the head. The consumer then finds
        // Pending, and the post that owns the head wakes it again when it publishes or gives up.
        const WakeRequest wake = computeWake(*state, direction);
        lock.unlock();
        wake.deliver();
        return WorkerPostStatus::Published;
    }
    // Give the reservation up; the packet dies outside the lock.
    box.unlink(index);
    // Reached when the packet is invalid or the control closed during the producer. The slot stays
    // out of the free list until the packet is gone.
    box.slots[index].state = WorkerSlotState::Releasing;
    ++box.releasing;
    WakeRequest wake;
    if (state->attached && state->lifecycle == WorkerLifecycle::Open && box.headReady()) {
        wake = computeWake(*state, direction);
    }
    lock.unlock();
    wake.deliver();
    {
        WorkerPacket doomed = std::move(packet);
    }
    lock.lock();
    --box.releasing;
    box.free(index);
    state->settleLocked();
    return valid ? WorkerPostStatus::Discarded : WorkerPostStatus::SerializationFailed;
}

std::variant<WorkerConsumerHandle, WorkerConsumerError> WorkerControl::consumer(WorkerDirection direction,
                                                                                WorkerGeneration generation) const {
    std::lock_guard lock(state_->mutex);
    if (state_->generation != generation) {
        return WorkerConsumerError::StaleGeneration;
    }
    if (!state_->attached || state_->lifecycle == WorkerLifecycle::Idle) {
        return WorkerConsumerError::NotOpen;
    }
    // Handles are also given out while Closing or Terminating, so a consumer can still complete
    // its wake.
    return WorkerConsumerHandle(state_, normalised(direction), generation);
}

bool WorkerControl::isOpen(WorkerGeneration generation) const {
    std::lock_guard lock(state_->mutex);
    return state_->openFor(generation);
}

WorkerLifecycle WorkerControl::lifecycle() const {
    std::lock_guard lock(state_->mutex);
    return state_->lifecycle;
}

WorkerGeneration WorkerControl::currentGeneration() const {
    std::lock_guard lock(state_->mutex);
    return state_->generation;
}

std::optional<WorkerControlStats> WorkerControl::stats(WorkerGeneration generation) const {
    std::lock_guard lock(state_->mutex);
    if (state_->generation != generation) {
        return std::nullopt;
    }
    return WorkerControlStats{state_->mailboxes[0].stats(), state_->mailboxes[1].stats()};
}

std::optional<WorkerControlStats> WorkerControl::takeStats(WorkerGeneration generation) {
    std::lock_guard lock(state_->mutex);
    if (state_->generation != generation) {
        return std::nullopt;
    }
    WorkerControlStats out{state_->mailboxes[0].stats(), state_->mailboxes[1].stats()};
    for (detail::WorkerMailbox& box : state_->mailboxes) {
        // Restarts from the messages still held rather than from zero: with 3 of them in the
        // mailbox, the next window's peak is at least 3.
        box.windowPeak = box.depth();
    }
    return out;
}

WorkerShutdownStatus WorkerControl::close(WorkerGeneration generation) { return shutdown(state_, generation, false); }

WorkerShutdownStatus WorkerControl::terminate(WorkerGeneration generation) { return shutdown(state_, generation, true); }

void WorkerControl::setCurrentGenerationForTesting(std::uint64_t generation) {
    std::lock_guard lock(state_->mutex);
    state_->generation = generation;
}

void WorkerControl::setLastSequenceForTesting(WorkerDirection direction, std::uint64_t sequence) {
    std::lock_guard lock(state_->mutex);
    state_->mailbox(normalised(direction)).lastSequence = sequence;
}

// Takes the oldest message without blocking. Pending differs from Empty: a post is still building
// the head, and newer Ready messages wait behind it to keep the order.
WorkerTakeResult WorkerConsumerHandle::tryTake() {
    const std::shared_ptr<detail::WorkerControlState> state = state_.lock();
    if (!state) {
        return {WorkerTakeStatus::Gone, std::nullopt};
    }
    std::unique_lock lock(state->mutex);
    if (!state->attached) {
        return {WorkerTakeStatus::Gone, std::nullopt};
    }
    if (state->generation != generation_) {
        return {WorkerTakeStatus::StaleGeneration, std::nullopt};
    }
    if (state->lifecycle != WorkerLifecycle::Open) {
        return {WorkerTakeStatus::Closed, std::nullopt};
    }
    detail::WorkerMailbox& box = state->mailbox(direction_);
    if (box.head == kNone) {
        return {WorkerTakeStatus::Empty, std::nullopt};
    }
    const std::uint32_t index = box.head;
    Slot& slot = box.slots[index];
    if (slot.state == WorkerSlotState::Reserved) {
        return {WorkerTakeStatus::Pending, std::nullopt};
    }
    WorkerTakeResult result{WorkerTakeStatus::Message, std::optional<WorkerMessage>(std::in_place)};
    result.message->generation = slot.generation;
    result.message->direction = direction_;
    result.message->sequence = slot.sequence;
    result.message->packet = std::move(*slot.packet);
    slot.packet.reset();
    const bool wasOverBudget = state->byteBudget != 0 && box.bytes >= state->byteBudget;
    box.bytes -= slot.bytes;
    box.unlink(index);
    box.free(index);
    ++box.delivered;
    // Blocked posts are notified only when the total crosses the budget, say from 140 to 90 with a
    // budget of 100. Below the budget none of them has a reason to wait.
    const bool roomMade = wasOverBudget && box.bytes < state->byteBudget;
    lock.unlock();
    if (roomMade) {
        state->roomMade.notify_all();
    }
    return result;
}

// To be called by the consumer after draining. A message published between its last take and this
// call found the flag set and sent no wake, so the head is checked once more. Rearmed means that
// the flag stays set and the caller must go on taking, as no notification follows.
WorkerWakeStatus WorkerConsumerHandle::completeWake() {
    const std::shared_ptr<detail::WorkerControlState> state = state_.lock();
    if (!state) {
        return WorkerWakeStatus::Gone;
    }
    std::lock_guard lock(state->mutex);
    if (!state->attached) {
        return WorkerWakeStatus::Gone;
    }
    if (state->generation != generation_) {
        return WorkerWakeStatus::StaleGeneration;
    }
    detail::WorkerMailbox& box = state->mailbox(direction_);
    if (!box.wakeRequested) {
        return WorkerWakeStatus::Settled;
    }
    box.wakeRequested = false;
    if (state->lifecycle == WorkerLifecycle::Open && box.headReady()) {
        box.wakeRequested = true;
        return WorkerWakeStatus::Rearmed;
    }
    return WorkerWakeStatus::Settled;
}

bool WorkerConsumerHandle::isOpen() const {
    const std::shared_ptr<detail::WorkerControlState> state = state_.lock();
    if (!state) {
        return false;
    }
    std::lock_guard lock(state->mutex);
    return state->openFor(generation_);
}

// Guards the calls that go through the control. isOpen() does without it and answers false for an
// empty endpoint, and completeWake() asks the handle directly.
void WorkerParentEndpoint::requireControl() const {
    if (!control_) {
        throw std::logic_error("Worker parent endpoint is empty");
    }
}
const std::shared_ptr<WorkerControl>& WorkerParentEndpoint::control() const {
    requireControl();
    return control_;
}
WorkerGeneration WorkerParentEndpoint::generation() const {
    requireControl();
    return generation_;
}
WorkerLifecycle WorkerParentEndpoint::lifecycle() const {
    requireControl();
    return control_->lifecycle();
}
bool WorkerParentEndpoint::isOpen() const { return control_ && control_->isOpen(generation_); }
WorkerPostStatus WorkerParentEndpoint::postToWorker(const WorkerPacketProducer& produce) const {
    requireControl();
    return control_->post(WorkerDirection::ParentToWorker, generation_, produce);
}
WorkerTakeResult WorkerParentEndpoint::tryTakeFromWorker() {
    requireControl();
    return fromWorker_.tryTake();
}
std::optional<WorkerControlStats> WorkerParentEndpoint::stats() const {
    requireControl();
    return control_->stats(generation_);
}
std::optional<WorkerControlStats> WorkerParentEndpoint::takeStats() {
    requireControl();
    return control_->takeStats(generation_);
}
WorkerWakeStatus WorkerParentEndpoint::completeWake() { return fromWorker_.completeWake(); }
WorkerShutdownStatus WorkerParentEndpoint::close() const {
    requireControl();
    return control_->close(generation_);
}
WorkerShutdownStatus WorkerParentEndpoint::terminate() const {
    requireControl();
    return control_->terminate(generation_);
}

} // namespace tovarin::worker_host
