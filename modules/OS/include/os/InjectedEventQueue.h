#pragma once

// Scheduled synthetic input for windows: input records delivered at a steady-clock time, in order,
// interleaved with settle gates. A gate holds back its window's later entries until a settled test
// passes or a time limit runs out, then shifts them by the time it held them, so a scripted sequence
// keeps its spacing. The process-wide instance sits behind the free functions of InjectedInput.h.
//
// Any thread may enqueue, clear or ask; one mutex guards the entries and counters. The pump runs on
// the polling thread and calls every callback (gate actions, tests, adjusters, the dispatch
// function) without holding the mutex, so callbacks may enqueue; what they enqueue waits for the
// next pump.

#include "os/InputEvents.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace os {

class Window;

struct InjectedSettleGate {
    // Run when the gate starts: it is due and its window's earlier entries have left the queue.
    std::function<void()> begin;
    // Asked at most once per pump whether the application has settled; none means settled.
    std::function<bool()> settled;
    // How long after its reference time the gate may hold events.
    std::chrono::nanoseconds timeLimit{0};
    // Run when the gate gives up (time limit passed, or begin or settled threw).
    std::function<void()> expire;
};

class InjectedEventQueue {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    // Asked just before delivery; false drops the event (it still counts as handled).
    using DeliveryTest = std::function<bool()>;
    // Adjusts the event just before delivery.
    using EventAdjuster = std::function<void(InputEvent&)>;
    using DispatchFunction = std::function<void(Window*, InputEvent&)>;

    InjectedEventQueue() = default;
    InjectedEventQueue(const InjectedEventQueue&) = delete;
    InjectedEventQueue& operator=(const InjectedEventQueue&) = delete;

    // A null window is ignored. Without an anchor the entry's schedule counts from the current time.
    void enqueueEventAt(Window* window, const InputEvent& event, TimePoint due,
                        std::optional<TimePoint> anchor = std::nullopt, DeliveryTest test = {},
                        EventAdjuster adjuster = {});
    // A null window is ignored. The gate is due and anchored at `now`.
    void enqueueSettleGate(Window* window, InjectedSettleGate gate, TimePoint now);

    bool hasPending() const;
    // Any gate, or any event due at or before now + within.
    bool hasPendingDueWithin(TimePoint now, std::chrono::nanoseconds within) const;

    // Every entry of the window, events and gates, including those a running pump has taken out but
    // not delivered yet (a handler that destroys its window clears it before it goes).
    void clearPendingFor(const Window* window);
    // The window's pointer move and button events of touch pointers.
    void clearPendingTouchEvents(const Window* window);
    // The window's mouse moves, except the last one before each of its gates (due no later than
    // the gate), so the pointer stands where the script put it when the gate starts.
    void clearPendingMouseMoves(const Window* window);

    // Delivers what is due and drives the gates, for the entries queued before the call. Returns
    // the number of events handed out (delivered or refused by their delivery test).
    std::size_t pump(TimePoint now, const DispatchFunction& dispatch);

private:
    struct GateState {
        std::shared_ptr<const InjectedSettleGate> gate;
        TimePoint startedAt{};
        bool started = false;
        std::uint64_t checkedGeneration = 0;
    };
    struct Entry {
        Window* window = nullptr;
        TimePoint due{};
        TimePoint anchor{};
        std::uint64_t sequence = 0;
        std::variant<InputEvent, GateState> payload;
        DeliveryTest test;
        EventAdjuster adjuster;
    };
    struct DispatchAction {
        Window* window = nullptr;
        InputEvent event;
        DeliveryTest test;
        EventAdjuster adjuster;
    };
    struct GateAction {
        enum class Kind : std::uint8_t { None, Start, Check };
        Kind kind = Kind::None;
        std::uint64_t sequence = 0;
        std::shared_ptr<const InjectedSettleGate> gate;
        bool started = false;
        TimePoint deadline{};
    };

    // Under the lock.
    std::vector<DispatchAction> extractReadyEvents(TimePoint now, std::uint64_t floor);
    GateAction selectNextGateAction(TimePoint now, std::uint64_t floor, std::uint64_t generation);
    void releaseGate(std::uint64_t sequence, TimePoint now);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_; // in insertion order
    std::uint64_t nextSequence_ = 0;
    std::uint64_t generation_ = 0; // pumps that found something to do
    std::vector<const Window*> clearedDuringBatch_; // cleared since the pump took out its current batch
};

} // namespace os
