/*
 * Drives PointerLockController with a recording port sink and recording native actions, then
 * compares the decisions, the releases and the exact order of the native calls. Requests go in
 * through handleRequest; a lock ends through an exit request, release() or the controller's
 * destructor. The virtual mouse flag lives outside the fixture and changes whether focus is
 * needed, so it is reset around each test.
 */
#include "os/InjectedInput.h"
#include "tovarin/dom_compositor/PointerLockController.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tovarin::dom_compositor {
namespace {

using dom_core::PointerLockDecision;
using dom_core::PointerLockRequest;

struct Sink final : dom_core::PointerLockPortSink {
    bool isOpen = true;
    std::vector<std::pair<std::uint64_t, PointerLockDecision>> decisions;
    int releases = 0;
    bool open() const override { return isOpen; }
    std::uint32_t decide(std::uint64_t id, PointerLockDecision d) override {
        decisions.emplace_back(id, d);
        return 0;
    }
    std::uint32_t release() override {
        ++releases;
        return 0;
    }
};

struct Native {
    // Read through the lambda at call time, so a test can drop focus after the controller has been
    // built.
    bool focus = true;
    std::vector<std::string> calls;
    // The lambdas hold a pointer to this object, so it must outlive the controller, whose
    // destructor still calls them. The fixture owns it and the controllers are locals of the test
    // bodies, which die first. The focus and centre queries record nothing, so an empty call list
    // means that no pointer state was changed.
    PointerLockControllerNativeActions actions() {
        PointerLockControllerNativeActions a;
        a.hasFocus = [this] { return focus; };
        a.lockCentre = [] { return glm::ivec2(640, 360); };
        a.clearTransientPointerState = [this] { calls.push_back("clear"); };
        a.setMouseCapture = [this](bool on) { calls.push_back(on ? "capture" : "uncapture"); };
        a.setMouseConfinement = [this](bool on) { calls.push_back(on ? "confine" : "unconfine"); };
        a.showCursor = [this](bool on) { calls.push_back(on ? "show" : "hide"); };
        a.warpMouse = [this](glm::ivec2 p) {
            calls.push_back("warp " + std::to_string(p.x) + "," + std::to_string(p.y));
        };
        return a;
    }
};

// The leading 0 asks for a lock, where kExit carries 1.
PointerLockRequest lockRequest(std::uint64_t id, bool activation = true) {
    return {0, id, activation};
}
const PointerLockRequest kExit{1, 0, false};

class PointerLock : public ::testing::Test {
protected:
    void SetUp() override { os::setVirtualMouseActive(false); }
    void TearDown() override { os::setVirtualMouseActive(false); }
    Native native;
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
};

TEST_F(PointerLock, RefusalsLeaveThePointerAlone) {
    PointerLockController unpermitted(native.actions(), false);
    EXPECT_FALSE(unpermitted.handleRequest(lockRequest(1), sink));
    PointerLockController controller(native.actions(), true);
    EXPECT_FALSE(controller.handleRequest(lockRequest(2, false), sink));
    native.focus = false;
    EXPECT_FALSE(controller.handleRequest(lockRequest(3), sink));
    // A missing permission and a missing focus give the same decision; only the missing activation
    // is told apart.
    EXPECT_EQ(sink->decisions, (std::vector<std::pair<std::uint64_t, PointerLockDecision>>{
                                   {1, PointerLockDecision::NativeCapabilityDenied},
                                   {2, PointerLockDecision::ActivationDenied},
                                   {3, PointerLockDecision::NativeCapabilityDenied}}));
    EXPECT_TRUE(native.calls.empty());
    EXPECT_FALSE(controller.active());
    EXPECT_FALSE(controller.handleRequest(kExit, sink)); // nothing to exit
    EXPECT_EQ(sink->releases, 0);
}

TEST_F(PointerLock, GrantAppliesTheNativeModeAndReleaseRestoresIt) {
    PointerLockController controller(native.actions(), true);
    EXPECT_EQ(controller.handleRequest(lockRequest(7), sink), 0u);
    EXPECT_TRUE(controller.active());
    EXPECT_EQ(native.calls,
              (std::vector<std::string>{"clear", "capture", "confine", "hide", "warp 640,360"}));
    // A second port asking while the lock is held is granted, but the first port stays the holder:
    // the release below reaches only that one.
    auto other = std::make_shared<Sink>();
    EXPECT_EQ(controller.handleRequest(lockRequest(8), other), 0u); // granted at once
    EXPECT_EQ(other->decisions.back().second, PointerLockDecision::Granted);
    native.calls.clear();
    EXPECT_EQ(controller.release(), 0u);
    // The cursor is shown last, after the warp, so it reappears at the lock centre.
    EXPECT_EQ(native.calls,
              (std::vector<std::string>{"unconfine", "uncapture", "clear", "warp 640,360", "show"}));
    EXPECT_EQ(sink->releases, 1); // the first port held the lock
    EXPECT_EQ(other->releases, 0);
    EXPECT_FALSE(controller.release());
}

TEST_F(PointerLock, WithoutFocusTheVirtualMouseGetsALockWithoutNativeCapture) {
    // With the virtual mouse active, the missing focus that denied request 3 in the first test no
    // longer refuses the lock.
    os::setVirtualMouseActive(true);
    native.focus = false;
    PointerLockController controller(native.actions(), true);
    EXPECT_EQ(controller.handleRequest(lockRequest(4), sink), 0u);
    EXPECT_TRUE(native.calls.empty());
    EXPECT_EQ(controller.handleRequest(kExit, sink), 0u);
    // No native mode was applied, so the exit undoes none, yet the port still hears of the
    // release.
    EXPECT_TRUE(native.calls.empty());
    EXPECT_EQ(sink->releases, 1);
}

TEST_F(PointerLock, ClosedRealmsAndBadIds) {
    PointerLockController controller(native.actions(), true);
    sink->isOpen = false;
    EXPECT_FALSE(controller.handleRequest(lockRequest(1), sink));
    EXPECT_FALSE(controller.handleRequest(lockRequest(1), nullptr));
    EXPECT_TRUE(sink->decisions.empty());
    sink->isOpen = true;
    EXPECT_THROW(controller.handleRequest(lockRequest(0), sink), std::invalid_argument);
    // Ids run from 1 to 2^53 - 1, the range in which a double holds every integer exactly. 2^53 is
    // the first value refused, and the one below it is granted.
    EXPECT_THROW(controller.handleRequest(lockRequest(9007199254740992ull), sink), std::invalid_argument);
    EXPECT_EQ(controller.handleRequest(lockRequest(9007199254740991ull), sink), 0u);
}

TEST_F(PointerLock, DestroyingALockedControllerRestoresThePointer) {
    {
        PointerLockController controller(native.actions(), true);
        ASSERT_EQ(controller.handleRequest(lockRequest(5), sink), 0u);
        native.calls.clear();
    }
    EXPECT_EQ(native.calls.back(), "show");
    EXPECT_EQ(sink->releases, 1);
}

} // namespace
} // namespace tovarin::dom_compositor
