#include "os/InjectedInput.h"

#include "os/Window.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using os::InputEvent;
using os::Window;

bool dispatchingOnAnotherThread() {
    return std::async(std::launch::async, [] { return os::isDispatchingInjectedEvent(); }).get();
}

// The process-wide entry points, delivering through the pump to a real window whose content origin
// is (100, 50).
class InjectedInput : public ::testing::Test {
protected:
    InjectedInput() : session_(x11_test::sharedDisplay()) {
        window_ = Window::Builder().setPosition({100, 50}).setExtent({200, 100}).build();
        window_.onInput([this](const InputEvent& event) {
            log_.push_back("window " + std::to_string(event.index()));
            received_.push_back(event);
            dispatchingHere_.push_back(os::isDispatchingInjectedEvent());
            if (onReceive_) onReceive_(event);
        });
    }

    ~InjectedInput() override {
        os::clearPendingInjectedEvents(&window_);
        os::setVirtualInputEventCallback({});
        os::setVirtualMousePositionCallback({});
        os::setVirtualMouseActive(false);
    }

    x11_test::X11Session session_;
    Window window_;
    std::vector<std::string> log_;
    std::vector<InputEvent> received_;
    std::vector<bool> dispatchingHere_;
    std::function<void(const InputEvent&)> onReceive_;
};

TEST_F(InjectedInput, NothingPendingNothingPumped) {
    EXPECT_FALSE(os::hasPendingInjectedEvents());
    EXPECT_FALSE(os::hasPendingInjectedEventsDueWithin(1h));
    EXPECT_EQ(os::pumpInjectedEvents(), 0u);
    EXPECT_FALSE(os::isVirtualMouseActive());
}

TEST_F(InjectedInput, PointerEventsDriveTheVirtualMouseAndReachTheWindowAsInjected) {
    std::vector<glm::ivec2> positions;
    os::setVirtualMousePositionCallback([&](const glm::ivec2& p) {
        positions.push_back(p);
        log_.push_back("position");
    });
    os::setVirtualInputEventCallback([&](const InputEvent& e) { log_.push_back("observer " + std::to_string(e.index())); });
    bool otherThreadDispatching = true;
    onReceive_ = [&](const InputEvent&) { otherThreadDispatching = dispatchingOnAnotherThread(); };

    os::MouseButtonEvent button;
    button.x = 40;
    button.y = 60;
    button.state = os::kMouseButtonPressed;
    os::enqueueInjectedEvent(&window_, button);
    EXPECT_TRUE(os::hasPendingInjectedEvents());
    EXPECT_EQ(os::pumpInjectedEvents(), 1u);

    EXPECT_TRUE(os::isVirtualMouseActive());
    EXPECT_EQ(os::getVirtualMousePosition(), (glm::ivec2{40, 60}));
    EXPECT_EQ(positions, (std::vector<glm::ivec2>{{40, 60}}));
    EXPECT_EQ(log_, (std::vector<std::string>{"position", "observer 1", "window 1"}));
    ASSERT_EQ(received_.size(), 1u);
    const auto& got = std::get<os::MouseButtonEvent>(received_[0]);
    EXPECT_EQ(got.screenX, 140) << "completed like any published record";
    EXPECT_EQ(got.screenY, 110);
    EXPECT_EQ(got.identity.window, window_.getNativeData()->window);
    EXPECT_EQ(dispatchingHere_, (std::vector<bool>{true}));
    EXPECT_FALSE(otherThreadDispatching) << "the flag belongs to the dispatching thread";
    EXPECT_FALSE(os::isDispatchingInjectedEvent());
    EXPECT_FALSE(os::hasPendingInjectedEvents());

    // A wheel record has no pointer position: the virtual mouse stays as it was.
    os::setVirtualMouseActive(false);
    os::MouseWheelEvent wheel;
    wheel.x = 7;
    wheel.y = 8;
    os::enqueueInjectedEvent(&window_, wheel);
    EXPECT_EQ(os::pumpInjectedEvents(), 1u);
    EXPECT_FALSE(os::isVirtualMouseActive());
    EXPECT_FALSE(os::getVirtualMousePosition());
    EXPECT_EQ(received_.size(), 2u);
}

TEST_F(InjectedInput, RealMouseInputSwitchesTheVirtualMouseOffOnlyOutsideInjectedDispatch) {
    onReceive_ = [](const InputEvent&) { os::noteRealMouseInput(); };
    os::MouseMoveEvent move;
    move.x = 3;
    move.y = 4;
    os::enqueueInjectedEvent(&window_, move);
    os::pumpInjectedEvents();
    EXPECT_TRUE(os::isVirtualMouseActive()) << "the handler runs inside the injected dispatch";
    EXPECT_EQ(os::getVirtualMousePosition(), (glm::ivec2{3, 4}));

    os::noteRealMouseInput();
    EXPECT_FALSE(os::isVirtualMouseActive());
    EXPECT_FALSE(os::getVirtualMousePosition());
}

TEST_F(InjectedInput, VirtualMouseStateTransitions) {
    const struct {
        const char* what;
        std::function<void()> step;
        bool active;
        std::optional<glm::ivec2> position;
    } steps[] = {
        {"position alone does not activate", [] { os::setVirtualMousePosition({5, 6}); }, false, glm::ivec2{5, 6}},
        {"activation keeps the position", [] { os::setVirtualMouseActive(true); }, true, glm::ivec2{5, 6}},
        {"clearing keeps the activity", [] { os::clearVirtualMousePosition(); }, true, std::nullopt},
        {"a new position", [] { os::setVirtualMousePosition({1, 2}); }, true, glm::ivec2{1, 2}},
        {"deactivation forgets the position", [] { os::setVirtualMouseActive(false); }, false, std::nullopt},
        {"real input while inactive", [] { os::noteRealMouseInput(); }, false, std::nullopt},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        EXPECT_EQ(os::isVirtualMouseActive(), s.active);
        EXPECT_EQ(os::getVirtualMousePosition(), s.position);
    }
    // The position may be set and read from any thread.
    std::thread([] { os::setVirtualMousePosition({9, 9}); }).join();
    EXPECT_EQ(os::getVirtualMousePosition(), (glm::ivec2{9, 9}));
}

TEST_F(InjectedInput, ScheduledEventsGatesAndClearing) {
    const auto now = std::chrono::steady_clock::now();
    os::enqueueInjectedEventAt(&window_, os::KeyboardEvent{}, now + 1h);
    EXPECT_TRUE(os::hasPendingInjectedEvents());
    EXPECT_FALSE(os::hasPendingInjectedEventsDueWithin(1s));
    EXPECT_TRUE(os::hasPendingInjectedEventsDueWithin(2h));
    EXPECT_EQ(os::pumpInjectedEvents(), 0u);

    int begins = 0;
    os::enqueueInjectedSettleGate(&window_, os::InjectedSettleGate{[&] { ++begins; }, [] { return false; }, 1h, {}});
    EXPECT_TRUE(os::hasPendingInjectedEventsDueWithin(0ns)) << "a pending gate is always due";
    os::enqueueInjectedEvent(&window_, os::KeyboardEvent{});
    EXPECT_EQ(os::pumpInjectedEvents(), 0u) << "held by the gate";
    EXPECT_EQ(begins, 1) << "an earlier keyboard event due after the gate does not keep it from starting";
    os::clearPendingInjectedEvents(&window_);
    EXPECT_FALSE(os::hasPendingInjectedEvents());

    os::MouseMoveEvent move;
    os::enqueueInjectedEvent(&window_, move);
    os::enqueueInjectedEvent(&window_, move);
    os::PointerMoveEvent touch;
    touch.pointerType = os::kPointerTypeTouch;
    os::enqueueInjectedEvent(&window_, touch);
    os::clearPendingInjectedMouseMoves(&window_);
    os::clearPendingInjectedTouchEvents(&window_);
    EXPECT_FALSE(os::hasPendingInjectedEvents());
}

TEST_F(InjectedInput, HandlerExceptionsLeaveThePumpAndClearTheFlag) {
    onReceive_ = [](const InputEvent&) { throw std::runtime_error("handler failed"); };
    os::enqueueInjectedEvent(&window_, os::KeyboardEvent{});
    EXPECT_THROW(os::pumpInjectedEvents(), std::runtime_error);
    EXPECT_FALSE(os::isDispatchingInjectedEvent());
}

TEST_F(InjectedInput, ObserversReplacedDuringAPumpApplyFromTheNextPump) {
    int first = 0, second = 0;
    os::setVirtualInputEventCallback([&](const InputEvent&) {
        ++first;
        os::setVirtualInputEventCallback([&](const InputEvent&) { ++second; });
    });
    os::enqueueInjectedEvent(&window_, os::KeyboardEvent{});
    os::enqueueInjectedEvent(&window_, os::KeyboardEvent{});
    EXPECT_EQ(os::pumpInjectedEvents(), 2u);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
    os::enqueueInjectedEvent(&window_, os::KeyboardEvent{});
    os::pumpInjectedEvents();
    EXPECT_EQ(second, 1);
}

// The queue must never hand out a window object that no longer exists.
TEST_F(InjectedInput, DestroyingAWindowDropsItsPendingEvents) {
    {
        Window doomed = Window::Builder().setExtent({10, 10}).build();
        os::enqueueInjectedEvent(&doomed, os::KeyboardEvent{});
        os::enqueueInjectedSettleGate(&doomed, os::InjectedSettleGate{});
    }
    EXPECT_FALSE(os::hasPendingInjectedEvents());
    EXPECT_EQ(os::pumpInjectedEvents(), 0u);
}

} // namespace
