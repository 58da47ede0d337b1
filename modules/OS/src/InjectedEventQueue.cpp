/*
 * Holds injected input events until they are due and delivers them per pump in time order, while
 * settle gates hold back a window's later events until a condition is met or time runs out. The
 * mutex guards the records, and each gets a rising sequence number that breaks ties and tells what
 * stands behind a gate. A pump delivers ready events first, takes one gate action when none is
 * ready, and repeats until neither is left. Callbacks run with the mutex released, so they may
 * queue or clear records; what they queue waits for a later pump.
 */
#include "os/InjectedEventQueue.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace os {

namespace {

using TimePoint = InjectedEventQueue::TimePoint;
using std::chrono::nanoseconds;

// The variant index from which records stop being pointer input (keyboard, text, editing, focus,
// pointer-left, gamepad). Such a record queued before a gate but due after it does not keep the gate
// from starting.
constexpr std::size_t kFirstNonPointerIndex = 5;

// time + duration without running past either end of the clock.
TimePoint saturatingAdd(TimePoint time, nanoseconds duration) {
    const auto since = time.time_since_epoch();
    // The limit is compared before adding, because signed overflow would be undefined. A duration
    // of nanoseconds::max() at a positive clock time gives TimePoint::max(), a deadline that in
    // practice does not arrive.
    if (duration > nanoseconds::zero() && since > TimePoint::duration::max() - duration) return TimePoint::max();
    if (duration < nanoseconds::zero() && since < TimePoint::duration::min() - duration) return TimePoint::min();
    return time + duration;
}

void giveUp(const InjectedSettleGate& gate) noexcept {
    if (!gate.expire) return;
    try {
        gate.expire();
    } catch (...) {
        // A give-up action has nobody to report to; the gate is released either way.
    }
}

bool isTouch(const InputEvent& event) {
    if (const auto* move = std::get_if<PointerMoveEvent>(&event)) return move->pointerType == kPointerTypeTouch;
    if (const auto* button = std::get_if<PointerButtonEvent>(&event)) return button->pointerType == kPointerTypeTouch;
    return false;
}

} // namespace

void InjectedEventQueue::enqueueEventAt(Window* window, const InputEvent& event, TimePoint due,
                                        std::optional<TimePoint> anchor, DeliveryTest test, EventAdjuster adjuster) {
    if (!window) return;
    const TimePoint anchorTime = anchor ? *anchor : Clock::now();
    std::lock_guard lock(mutex_);
    // The number is taken under the same lock as the append, so entries_ stays sorted by sequence.
    // The gate floors, the blocking test and the shift after a release depend on that order.
    entries_.push_back(Entry{window, due, anchorTime, nextSequence_++, event, std::move(test), std::move(adjuster)});
}

void InjectedEventQueue::enqueueSettleGate(Window* window, InjectedSettleGate gate, TimePoint now) {
    if (!window) return;
    GateState state;
    // Shared ownership lets pump call the gate's functions without the lock, even if the record is
    // erased meanwhile.
    state.gate = std::make_shared<const InjectedSettleGate>(std::move(gate));
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{window, now, now, nextSequence_++, std::move(state), {}, {}});
}

bool InjectedEventQueue::hasPending() const {
    std::lock_guard lock(mutex_);
    return !entries_.empty();
}

bool InjectedEventQueue::hasPendingDueWithin(TimePoint now, nanoseconds within) const {
    const TimePoint limit = saturatingAdd(now, within);
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        // A gate counts whatever its due time, since it needs further pumps to be started, checked
        // or given up.
        return std::holds_alternative<GateState>(e.payload) || e.due <= limit;
    });
}

void InjectedEventQueue::clearPendingFor(const Window* window) {
    if (!window) return;
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.window == window; });
    // Noted even if nothing was erased: pump may already have taken this window's events out of
    // entries_ and must learn to drop them. The pointer is only compared, not followed.
    clearedDuringBatch_.push_back(window);
}

void InjectedEventQueue::clearPendingTouchEvents(const Window* window) {
    if (!window) return;
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) {
        const auto* event = std::get_if<InputEvent>(&e.payload);
        return e.window == window && event && isTouch(*event);
    });
}

void InjectedEventQueue::clearPendingMouseMoves(const Window* window) {
    if (!window) return;
    const auto isMove = [](const Entry& e) {
        const auto* event = std::get_if<InputEvent>(&e.payload);
        return event && std::holds_alternative<MouseMoveEvent>(*event);
    };
    std::lock_guard lock(mutex_);
    // The last move before each gate survives, when it is due no later than the gate.
    std::unordered_set<std::uint64_t> protectedMoves;
    // With move A due 10, move B due 20, a gate due 30 and then move C, only B survives. Had B
    // been due 40, it would go too.
    const Entry* lastMove = nullptr;
    for (const Entry& e : entries_) {
        if (e.window != window) continue;
        if (isMove(e)) {
            lastMove = &e;
        } else if (std::holds_alternative<GateState>(e.payload) && lastMove && lastMove->due <= e.due) {
            protectedMoves.insert(lastMove->sequence);
        }
    }
    std::erase_if(entries_, [&](const Entry& e) {
        return e.window == window && isMove(e) && !protectedMoves.contains(e.sequence);
    });
}

std::vector<InjectedEventQueue::DispatchAction> InjectedEventQueue::extractReadyEvents(TimePoint now,
                                                                                        std::uint64_t floor) {
    // A window's gate floor: its smallest gate sequence number. Its events queued behind it wait.
    std::unordered_map<const Window*, std::uint64_t> gateFloors;
    for (const Entry& e : entries_) {
        // Entries are in sequence order and try_emplace keeps the first value, so this stores the
        // window's smallest gate number.
        if (std::holds_alternative<GateState>(e.payload)) gateFloors.try_emplace(e.window, e.sequence);
    }

    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        // The floor shuts out events queued by callbacks during this pump; otherwise a callback
        // that queues a due event each time could keep the pump running forever.
        if (!std::holds_alternative<InputEvent>(e.payload) || e.sequence >= floor || e.due > now) continue;
        const auto gate = gateFloors.find(e.window);
        // Position counts here, not time: behind a gate numbered 5, event 6 waits even if it was
        // due before the gate.
        if (gate != gateFloors.end() && e.sequence >= gate->second) continue;
        selected.push_back(i);
    }
    if (selected.empty()) return {};
    std::stable_sort(selected.begin(), selected.end(), [&](std::size_t a, std::size_t b) {
        const Entry& x = entries_[a];
        const Entry& y = entries_[b];
        // Events due 20 (number 3), 10 (number 7) and 10 (number 8) go out as 7, 8, 3.
        return x.due != y.due ? x.due < y.due : x.sequence < y.sequence;
    });

    std::vector<DispatchAction> actions;
    actions.reserve(selected.size());
    for (std::size_t i : selected) {
        Entry& e = entries_[i];
        // Everything needed for delivery is copied out, because the record is erased before the
        // unlocked callbacks run.
        actions.push_back(DispatchAction{e.window, std::get<InputEvent>(e.payload), e.test, e.adjuster});
    }
    std::vector<bool> remove(entries_.size(), false);
    for (std::size_t i : selected) remove[i] = true;
    std::size_t index = 0;
    // The counter matches records to flags only if the predicate runs once per record in storage
    // order. It is captured by reference, so copies of the predicate share it.
    std::erase_if(entries_, [&](const Entry&) { return remove[index++]; });
    return actions;
}

InjectedEventQueue::GateAction InjectedEventQueue::selectNextGateAction(TimePoint now, std::uint64_t floor,
                                                                        std::uint64_t generation) {
    // 1. A gate that can start: due, not started, time left, and nothing earlier of its window in the
    //    way (keyboard-like records due after the gate excepted).
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        auto* gate = std::get_if<GateState>(&e.payload);
        if (!gate || e.sequence >= floor || e.due > now || gate->started) continue;
        // With anchor 100 and limit 50, a gate may start at 149 but not at 150; from then on the
        // second step gives it up unstarted.
        if (!(now < saturatingAdd(e.anchor, gate->gate->timeLimit))) continue;
        const bool blocked = std::any_of(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                                         [&](const Entry& earlier) {
                                             if (earlier.window != e.window) return false;
                                             const auto* event = std::get_if<InputEvent>(&earlier.payload);
                                             // An earlier gate of the same window holds no event
                                             // and therefore blocks too, so a window's gates run
                                             // one after another. An earlier pointer event blocks
                                             // even when it is due after the gate.
                                             return !(event && event->index() >= kFirstNonPointerIndex &&
                                                      earlier.due > e.due);
                                         });
        if (blocked) continue;
        // Marked under the lock before begin runs, so the next round cannot start the gate a
        // second time.
        gate->started = true;
        gate->startedAt = now;
        return GateAction{GateAction::Kind::Start, e.sequence, gate->gate, true, {}};
    }
    // 2. A gate to check: started, or out of time before it could start; once per pump.
    for (Entry& e : entries_) {
        auto* gate = std::get_if<GateState>(&e.payload);
        // Without the generation mark, an unsettled gate would be chosen again in each round and
        // pump would not return. Starting does not set the mark, so a gate can be started and
        // checked in the same pump.
        if (!gate || e.sequence >= floor || gate->checkedGeneration == generation) continue;
        const TimePoint deadline = saturatingAdd(e.anchor, gate->gate->timeLimit);
        if (!gate->started && now < deadline) continue;
        gate->checkedGeneration = generation;
        return GateAction{GateAction::Kind::Check, e.sequence, gate->gate, gate->started, deadline};
    }
    return {};
}

void InjectedEventQueue::releaseGate(std::uint64_t sequence, TimePoint now) {
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.sequence == sequence; });
    // A callback may have cleared the gate already; then there is nothing to release and no due
    // time moves. This is why gates are named by number and not by position.
    if (found == entries_.end()) return;
    const Window* window = found->window;
    const TimePoint gateAnchor = found->anchor;
    const auto position = entries_.erase(found);

    // The window's later entries move by the time the gate held them, counted from the later of
    // their own and the gate's reference time. Entries that shared a due time stay in order.
    bool havePrevious = false;
    TimePoint previousOldDue{};
    TimePoint previousNewDue{};
    for (auto it = position; it != entries_.end(); ++it) {
        Entry& e = *it;
        if (e.window != window) continue;
        const TimePoint oldDue = e.due;
        // Gate anchor 100, release at 180: an event with anchor 130 and due time 150 moves by 50
        // to 200, and one with anchor 90 and due time 120 moves by 80, also to 200.
        const nanoseconds shift = now - std::max(e.anchor, gateAnchor);
        // An anchor at or after the release time gives no positive shift, so a release does not
        // pull events earlier.
        if (shift >= nanoseconds(1)) {
            e.due = saturatingAdd(e.due, shift);
            e.anchor = saturatingAdd(e.anchor, shift);
        }
        // Two events due at 150 with anchors 100 and 130, released at 180 by a gate with anchor
        // 100, would land on 230 and 200; the second is raised to 230.
        if (havePrevious && oldDue == previousOldDue && e.due < previousNewDue) e.due = previousNewDue;
        havePrevious = true;
        previousOldDue = oldDue;
        previousNewDue = e.due;
    }
}

// Returns the number of events consumed, including those their delivery test refused. Gates and
// events dropped because their window was cleared are not counted.
std::size_t InjectedEventQueue::pump(TimePoint now, const DispatchFunction& dispatch) {
    std::uint64_t floor = 0;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (entries_.empty()) return 0;
        floor = nextSequence_; // only what was queued before this pump
        generation = ++generation_;
    }

    const auto release = [&](std::uint64_t sequence) {
        std::lock_guard lock(mutex_);
        releaseGate(sequence, now);
    };

    std::size_t handled = 0;
    while (true) {
        std::vector<DispatchAction> actions;
        {
            std::lock_guard lock(mutex_);
            // Emptied in the same locked step that takes the batch, so a clear made from now on
            // applies to exactly these copies.
            clearedDuringBatch_.clear();
            actions = extractReadyEvents(now, floor);
        }
        // A window cleared while its batch is delivered may be gone: its remaining events are dropped.
        const auto cleared = [&](const Window* window) {
            std::lock_guard lock(mutex_);
            return std::find(clearedDuringBatch_.begin(), clearedDuringBatch_.end(), window) !=
                   clearedDuringBatch_.end();
        };
        if (!actions.empty()) {
            if (!dispatch) {
                // Without a dispatch function the ready events are still consumed and counted, but
                // their tests and adjusters do not run.
                handled += actions.size();
                continue;
            }
            for (DispatchAction& action : actions) {
                // Asked again before each event, since delivering the previous one may have
                // cleared the window.
                if (cleared(action.window)) continue;
                if (!action.test || action.test()) {
                    // The adjuster runs only after the test has passed, at delivery time, and
                    // changes this batch's copy of the event.
                    if (action.adjuster) action.adjuster(action.event);
                    dispatch(action.window, action.event);
                }
                ++handled;
            }
            continue;
        }

        GateAction gateAction;
        {
            std::lock_guard lock(mutex_);
            gateAction = selectNextGateAction(now, floor, generation);
        }
        // The raw pointer stays valid through this round because gateAction shares ownership, even
        // if a callback clears the window.
        const InjectedSettleGate* gate = gateAction.gate.get();
        switch (gateAction.kind) {
        case GateAction::Kind::None:
            return handled;
        case GateAction::Kind::Start:
            if (gate->begin) {
                try {
                    gate->begin();
                } catch (...) {
                    // A gate whose begin throws is given up and released at once, so it does not
                    // hold its window until the deadline.
                    giveUp(*gate);
                    release(gateAction.sequence);
                }
            }
            break;
        case GateAction::Kind::Check: {
            // A started gate without a settled function is released at its first check, with no
            // give-up call.
            if (!gateAction.started || !gate->settled) {
                // Out of time before it could start, or nothing to wait for.
                if (!gateAction.started) giveUp(*gate);
                release(gateAction.sequence);
                break;
            }
            bool settled = false;
            try {
                settled = gate->settled();
            } catch (...) {
                giveUp(*gate);
                release(gateAction.sequence);
                break;
            }
            // Settling is tested before the deadline, so a gate that settles on its last check is
            // released without expire. With deadline 150, an unsettled gate stays at 149 and is
            // given up at 150.
            if (settled) {
                release(gateAction.sequence);
            } else if (!(now < gateAction.deadline)) {
                giveUp(*gate);
                release(gateAction.sequence);
            }
            break;
        }
        }
    }
}

} // namespace os
