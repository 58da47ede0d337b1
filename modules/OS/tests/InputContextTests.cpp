// The input context on a real X11 window: the input bounds follow the window's client area, relative
// motion reaches the input system through the acceptance callback.

#include "WindowInternal.h"
#include "os/InputContext.h"
#include "os/InputSystem.h"
#include "os/Window.h"
#include "x11/X11TestSupport.h"

#include <gtest/gtest.h>
#include "tovarin/testing/TestPeers.h"

#include <memory>

namespace {

class InputContextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new x11_test::ServerProcess(x11_test::ServerProcess::xvfb());
        if (server_->running()) session_ = new x11_test::X11Session(server_->display());
    }
    static void TearDownTestSuite() {
        delete session_;
        delete server_;
        session_ = nullptr;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!session_) TOVARIN_SKIP_WITHOUT_PEER() << "no private X server: " << server_->error();
        window_ = os::Window(nullptr, {40, 30}, {320, 200}, 1.0f, "input context");
        system_ = std::make_unique<os::InputSystem>();
    }
    void TearDown() override {
        system_.reset();
        window_._destroy();
    }

    static inline x11_test::ServerProcess* server_ = nullptr;
    static inline x11_test::X11Session* session_ = nullptr;
    os::Window window_;
    std::unique_ptr<os::InputSystem> system_;
};

TEST_F(InputContextTest, BoundsFollowTheWindowsClientArea) {
    os::InputContext context(window_, *system_, {});
    EXPECT_EQ(system_->translateScreenToInputPosition(window_.getPosition()), glm::ivec2(0, 0));
    ASSERT_TRUE(system_->getInputBoundsInScreenSpace().has_value());
    EXPECT_EQ(system_->getInputBoundsInScreenSpace()->extent, glm::ivec2(320, 200));

    // The handlers read the window, not the event's payload.
    os::detail::WindowAccess::position(window_) = {200, 100};
    window_.publish(os::MoveWindowEvent{{1, 1}});
    EXPECT_EQ(system_->getInputBoundsInScreenSpace()->position, glm::ivec2(200, 100));

    os::detail::WindowAccess::extent(window_) = {0, 200};
    window_.publish(os::ResizeWindowEvent{{0, 200}});
    EXPECT_FALSE(system_->getInputBoundsInScreenSpace().has_value());
    os::detail::WindowAccess::extent(window_) = {640, 480};
    window_.publish(os::ResizeWindowEvent{{640, 480}});
    ASSERT_TRUE(system_->getInputBoundsInScreenSpace().has_value());
    EXPECT_EQ(system_->getInputBoundsInScreenSpace()->extent, glm::ivec2(640, 480));
}

TEST_F(InputContextTest, RelativeMotionPassesTheCallback) {
    bool accept = true;
    {
        os::InputContext context(window_, *system_, {});
        const auto before = system_->getEventCounter();
        window_.publish(os::RelativeMouseMoveEvent{{3, 4}});
        window_.publish(os::RelativeMouseMoveEvent{{0, 0}});
        EXPECT_EQ(system_->getEventCounter(), before + 1);
    }
    os::InputContext context(window_, *system_, [&] { return accept; });
    accept = false;
    const auto before = system_->getEventCounter();
    window_.publish(os::RelativeMouseMoveEvent{{3, 4}});
    EXPECT_EQ(system_->getEventCounter(), before);
    accept = true;
    window_.publish(os::RelativeMouseMoveEvent{{-2, 1}});
    EXPECT_EQ(system_->getEventCounter(), before + 1);
    system_->update();
    EXPECT_EQ(system_->getMouseDelta(), glm::ivec2(1, 5)); // both accepted motions of the frame
}

TEST_F(InputContextTest, ContextsReplaceAndRemoveTheWindowsHandlers) {
    int foreign = 0;
    window_.on<os::MoveWindowEvent>([&](os::MoveWindowEvent&, os::Window&) { ++foreign; });
    auto first = std::make_unique<os::InputContext>(window_, *system_, [] { return false; });
    window_.publish(os::MoveWindowEvent{});
    EXPECT_EQ(foreign, 0);

    auto second = std::make_unique<os::InputContext>(window_, *system_, std::function<bool()>{});
    const auto before = system_->getEventCounter();
    window_.publish(os::RelativeMouseMoveEvent{{1, 1}}); // the second context's handler: accepted
    EXPECT_EQ(system_->getEventCounter(), before + 1);

    first.reset();
    EXPECT_FALSE(window_.contains<os::MoveWindowEvent>());
    EXPECT_FALSE(window_.contains<os::ResizeWindowEvent>());
    EXPECT_FALSE(window_.contains<os::RelativeMouseMoveEvent>());
    EXPECT_FALSE(system_->getInputBoundsInScreenSpace().has_value());
    second.reset(); // safe with the handlers gone
    EXPECT_FALSE(window_.contains<os::MoveWindowEvent>());
}

} // namespace
