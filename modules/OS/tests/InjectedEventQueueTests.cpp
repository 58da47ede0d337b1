#include "os/InjectedEventQueue.h"

#include "os/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using os::InjectedEventQueue;
using os::InjectedSettleGate;
using os::InputEvent;
using os::Window;
using TimePoint = InjectedEventQueue::TimePoint;

// Every event carries a label in its timestamp, so deliveries read as a list of labels. The queue
// never touches its windows: closed window objects stand in for the targets.
template <typename Event>
InputEvent labelled(double label) {
    Event event;
    event.identity.timestamp = label;
    return event;
}

InputEvent mouseMove(double label) { return labelled<os::MouseMoveEvent>(label); }
InputEvent key(double label) { return labelled<os::KeyboardEvent>(label); }

double labelOf(const InputEvent& event) {
    return std::visit(
        [](const auto& e) -> double {
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, os::StandardGamepadRecord>) return e.timestamp;
            else return e.identity.timestamp;
        },
        event);
}

class InjectedQueue : public ::testing::Test {
protected:
    // Pumps at a time and returns the labels delivered, as "window:label".
    std::vector<std::string> pumpAt(TimePoint now, std::size_t* handled = nullptr) {
        std::vector<std::string> delivered;
        const std::size_t count = queue_.pump(now, [&](Window* window, InputEvent& event) {
            delivered.push_back(std::string(window == &a_ ? "a:" : "b:") + std::to_string(static_cast<int>(labelOf(event))));
        });
        if (handled) *handled = count;
        return delivered;
    }

    using Labels = std::vector<std::string>;

    InjectedEventQueue queue_;
    Window a_, b_;
    const TimePoint t0_ = TimePoint{} + 1000s;
};

TEST_F(InjectedQueue, EmptyQueueHandlesNothing) {
    bool called = false;
    EXPECT_EQ(queue_.pump(t0_, [&](Window*, InputEvent&) { called = true; }), 0u);
    EXPECT_FALSE(called);
    EXPECT_FALSE(queue_.hasPending());
    EXPECT_FALSE(queue_.hasPendingDueWithin(t0_, 1h));
}

TEST_F(InjectedQueue, DeliversByDueTimeThenInsertionOrder) {
    queue_.enqueueEventAt(&a_, key(1), t0_ + 10ms);
    queue_.enqueueEventAt(&b_, key(2), t0_ + 10ms);
    queue_.enqueueEventAt(&a_, key(3), t0_ + 5ms); // queued later, due earlier
    queue_.enqueueEventAt(&a_, key(4), t0_ + 20ms);
    EXPECT_TRUE(queue_.hasPending());
    EXPECT_FALSE(queue_.hasPendingDueWithin(t0_, 4ms));
    EXPECT_TRUE(queue_.hasPendingDueWithin(t0_, 5ms));

    EXPECT_EQ(pumpAt(t0_), Labels{});
    std::size_t handled = 0;
    EXPECT_EQ(pumpAt(t0_ + 10ms, &handled), (Labels{"a:3", "a:1", "b:2"}));
    EXPECT_EQ(handled, 3u);
    EXPECT_EQ(pumpAt(t0_ + 20ms), Labels{"a:4"});
    EXPECT_FALSE(queue_.hasPending());
}

TEST_F(InjectedQueue, OnlyEntriesQueuedBeforeThePumpAreHandled) {
    queue_.enqueueEventAt(&a_, key(1), t0_);
    int gateStarts = 0;
    std::vector<std::string> delivered;
    queue_.pump(t0_, [&](Window*, InputEvent& event) {
        delivered.push_back(std::to_string(static_cast<int>(labelOf(event))));
        queue_.enqueueEventAt(&a_, key(2), t0_); // due, but queued during the pump
        queue_.enqueueSettleGate(&b_, InjectedSettleGate{[&] { ++gateStarts; }, {}, 1s, {}}, t0_);
    });
    EXPECT_EQ(delivered, (std::vector<std::string>{"1"}));
    EXPECT_EQ(gateStarts, 0);
    EXPECT_EQ(pumpAt(t0_), Labels{"a:2"});
    EXPECT_EQ(gateStarts, 1);
}

// A handler may destroy its window (which clears the window's entries): the rest of the batch for
// that window is never handed out, the other window's events still are.
TEST_F(InjectedQueue, AHandlerThatDestroysItsWindowDropsTheRestOfItsBatch) {
    auto doomed = std::make_unique<Window>();
    Window* gone = doomed.get();
    queue_.enqueueEventAt(gone, key(1), t0_);
    queue_.enqueueEventAt(&a_, key(2), t0_);
    queue_.enqueueEventAt(gone, key(3), t0_);
    queue_.enqueueEventAt(gone, mouseMove(4), t0_);
    std::vector<double> delivered;
    const std::size_t handled = queue_.pump(t0_, [&](Window* window, InputEvent& event) {
        ASSERT_TRUE(window == gone ? doomed != nullptr : window == &a_) << "an event reached a freed window";
        delivered.push_back(labelOf(event));
        if (window == gone) {
            queue_.clearPendingFor(window);
            doomed.reset();
        }
    });
    EXPECT_EQ(delivered, (std::vector<double>{1, 2}));
    EXPECT_EQ(handled, 2u);
    EXPECT_FALSE(queue_.hasPending());
}

TEST_F(InjectedQueue, DeliveryTestAdjusterAndAnEmptyDispatch) {
    queue_.enqueueEventAt(&a_, key(1), t0_, std::nullopt, [] { return false; });
    queue_.enqueueEventAt(&a_, key(2), t0_, std::nullopt, [] { return true; },
                          [](InputEvent& event) { std::get<os::KeyboardEvent>(event).identity.timestamp = 20; });
    std::size_t handled = 0;
    EXPECT_EQ(pumpAt(t0_, &handled), Labels{"a:20"});
    EXPECT_EQ(handled, 2u) << "a refused event still counts as handled";

    queue_.enqueueEventAt(&a_, key(3), t0_);
    EXPECT_EQ(queue_.pump(t0_, {}), 1u);
    EXPECT_FALSE(queue_.hasPending());
}

TEST_F(InjectedQueue, GateHoldsItsOwnWindowUntilSettledThenShiftsTheRest) {
    bool settled = false;
    int begins = 0, settledCalls = 0, expiries = 0;
    queue_.enqueueSettleGate(&a_,
                             InjectedSettleGate{[&] { ++begins; },
                                                [&] {
                                                    ++settledCalls;
                                                    return settled;
                                                },
                                                1s, [&] { ++expiries; }},
                             t0_);
    queue_.enqueueEventAt(&a_, key(1), t0_, t0_);
    queue_.enqueueEventAt(&b_, key(2), t0_, t0_);
    queue_.enqueueEventAt(&a_, key(3), t0_ + 5ms, t0_);
    EXPECT_TRUE(queue_.hasPendingDueWithin(t0_ - 1h, 0ns)) << "a pending gate always counts";

    EXPECT_EQ(pumpAt(t0_), Labels{"b:2"}) << "the other window is not held";
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(settledCalls, 1) << "checked once per pump";
    EXPECT_EQ(pumpAt(t0_ + 40ms), Labels{});
    EXPECT_EQ(settledCalls, 2);

    // Released at +50 ms: the held events move by the 50 ms they waited and keep their spacing.
    settled = true;
    EXPECT_EQ(pumpAt(t0_ + 50ms), Labels{"a:1"});
    EXPECT_EQ(pumpAt(t0_ + 54ms), Labels{});
    EXPECT_EQ(pumpAt(t0_ + 55ms), Labels{"a:3"});
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(expiries, 0);
    EXPECT_FALSE(queue_.hasPending());
}

TEST_F(InjectedQueue, GateThatNeverSettlesGivesUpAtItsTimeLimit) {
    int expiries = 0;
    queue_.enqueueSettleGate(&a_, InjectedSettleGate{{}, [] { return false; }, 100ms, [&] { ++expiries; }}, t0_);
    queue_.enqueueEventAt(&a_, key(1), t0_ + 10ms, t0_);
    queue_.enqueueEventAt(&a_, key(2), t0_ + 10ms, t0_);
    // Due with the others but anchored later: shifted less, then kept behind its peers.
    queue_.enqueueEventAt(&a_, key(3), t0_ + 10ms, t0_ + 5ms);

    EXPECT_EQ(pumpAt(t0_), Labels{});
    EXPECT_EQ(pumpAt(t0_ + 99ms), Labels{});
    EXPECT_EQ(expiries, 0);
    EXPECT_EQ(pumpAt(t0_ + 100ms), Labels{}) << "released, but the held events moved by 100 ms";
    EXPECT_EQ(expiries, 1);
    EXPECT_EQ(pumpAt(t0_ + 109ms), Labels{});
    EXPECT_EQ(pumpAt(t0_ + 110ms), (Labels{"a:1", "a:2", "a:3"}));
}

TEST_F(InjectedQueue, EarlierPointerInputKeepsAGateFromStartingButKeyboardInputDoesNot) {
    const struct {
        const char* what;
        InputEvent earlier;
        bool blocks;
    } cases[] = {
        {"mouse move", mouseMove(1), true},
        {"wheel", labelled<os::MouseWheelEvent>(1), true},
        {"pointer button", labelled<os::PointerButtonEvent>(1), true},
        {"keyboard", key(1), false},
        {"text", labelled<os::InputCharacterEvent>(1), false},
        {"focus", labelled<os::InputFocusEvent>(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectedEventQueue queue;
        int begins = 0, expiries = 0;
        queue.enqueueEventAt(&a_, c.earlier, t0_ + 50ms); // queued before the gate, due after it
        queue.enqueueSettleGate(&a_, InjectedSettleGate{[&] { ++begins; }, [] { return false; }, 20ms,
                                                        [&] { ++expiries; }},
                                t0_);
        queue.pump(t0_, [](Window*, InputEvent&) {});
        EXPECT_EQ(begins, c.blocks ? 0 : 1);
        // A gate that could not start before its limit gives up all the same.
        queue.pump(t0_ + 20ms, [](Window*, InputEvent&) {});
        EXPECT_EQ(expiries, 1);
        EXPECT_EQ(queue.pump(t0_ + 50ms, [](Window*, InputEvent&) {}), 1u);
        EXPECT_FALSE(queue.hasPending());
    }
}

TEST_F(InjectedQueue, ThrowingGateActionsGiveUpAndRelease) {
    const auto fail = [] { throw std::runtime_error("gate action failed"); };
    const struct {
        const char* what;
        InjectedSettleGate gate;
        int expectedExpiries;
    } cases[] = {
        {"begin throws", {fail, {}, 1s, {}}, 1},
        {"settled throws", {{}, [] () -> bool { throw std::runtime_error("no"); }, 1s, {}}, 1},
        {"expire throws too", {fail, {}, 1s, fail}, 0},
        {"no settled test", {{}, {}, 1s, {}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectedEventQueue queue;
        int expiries = 0;
        InjectedSettleGate gate = c.gate;
        if (!gate.expire) gate.expire = [&] { ++expiries; };
        queue.enqueueSettleGate(&a_, gate, t0_);
        queue.enqueueEventAt(&a_, key(1), t0_, t0_);
        std::vector<double> delivered;
        EXPECT_NO_THROW(queue.pump(t0_, [&](Window*, InputEvent& e) { delivered.push_back(labelOf(e)); }));
        EXPECT_EQ(delivered, (std::vector<double>{1})) << "released in the same pump";
        EXPECT_EQ(expiries, c.expectedExpiries);
        EXPECT_FALSE(queue.hasPending());
    }
}

TEST_F(InjectedQueue, ClearingMouseMovesKeepsTheLastOneBeforeEachGate) {
    queue_.enqueueEventAt(&a_, mouseMove(1), t0_);
    queue_.enqueueEventAt(&a_, key(2), t0_);
    queue_.enqueueEventAt(&a_, mouseMove(3), t0_);
    queue_.enqueueSettleGate(&a_, InjectedSettleGate{}, t0_);
    queue_.enqueueEventAt(&a_, mouseMove(4), t0_);
    queue_.enqueueEventAt(&b_, mouseMove(5), t0_);
    queue_.clearPendingMouseMoves(&a_);
    queue_.clearPendingMouseMoves(nullptr);
    EXPECT_EQ(pumpAt(t0_), (Labels{"a:2", "a:3", "b:5"}));
}

TEST_F(InjectedQueue, ClearingTouchInputAndWholeWindowsAndNullWindows) {
    os::PointerMoveEvent touchMove;
    touchMove.pointerType = os::kPointerTypeTouch;
    touchMove.identity.timestamp = 1;
    os::PointerButtonEvent touchButton;
    touchButton.pointerType = os::kPointerTypeTouch;
    touchButton.identity.timestamp = 2;
    os::PointerMoveEvent penMove;
    penMove.pointerType = os::kPointerTypePen;
    penMove.identity.timestamp = 3;
    queue_.enqueueEventAt(&a_, touchMove, t0_);
    queue_.enqueueEventAt(&a_, touchButton, t0_);
    queue_.enqueueEventAt(&a_, penMove, t0_);
    queue_.enqueueEventAt(&a_, mouseMove(4), t0_);
    queue_.enqueueEventAt(&b_, touchMove, t0_);
    queue_.clearPendingTouchEvents(&a_);
    queue_.clearPendingTouchEvents(nullptr);
    EXPECT_EQ(pumpAt(t0_), (Labels{"a:3", "a:4", "b:1"}));

    queue_.enqueueEventAt(&a_, key(1), t0_);
    queue_.enqueueSettleGate(&a_, InjectedSettleGate{}, t0_);
    queue_.enqueueEventAt(&b_, key(2), t0_);
    queue_.clearPendingFor(&a_);
    queue_.clearPendingFor(nullptr);
    EXPECT_EQ(pumpAt(t0_), Labels{"b:2"});

    queue_.enqueueEventAt(nullptr, key(1), t0_);
    queue_.enqueueSettleGate(nullptr, InjectedSettleGate{}, t0_);
    EXPECT_FALSE(queue_.hasPending());
}

// A time limit larger than the clock can add stays a very long limit.
TEST_F(InjectedQueue, ExtremeTimesDoNotWrap) {
    int expiries = 0;
    queue_.enqueueSettleGate(&a_, InjectedSettleGate{{}, [] { return false; }, std::chrono::nanoseconds::max(),
                                                     [&] { ++expiries; }},
                             t0_);
    EXPECT_EQ(pumpAt(t0_ + 1000h), Labels{});
    EXPECT_EQ(expiries, 0);
    EXPECT_TRUE(queue_.hasPendingDueWithin(t0_, std::chrono::nanoseconds::max()));
}

} // namespace
