/*
 * Runs the input ingress against a fake realm that records what reaches it. An event posted to the
 * ingress is either dropped or adjusted for pointer lock and movement, then handed to the fake's
 * routeInput, and the resulting records arrive in postBatch. Tests read the adjusted events from
 * the routed list and the posted records from the batches. The ingress remembers the lock, the
 * last position and the Escape press between calls, so the order of the posts within a test
 * matters.
 */
#include "tovarin/dom_compositor/InputIngress.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tovarin::dom_compositor {
namespace {

// Routes like the DOM does: window pixels times the factor give CSS pixels, and the one element
// at CSS (100, 50, 100, 100) is hit when the point falls inside it.
struct FakeRealm final : InputIngressRealm {
    std::vector<os::InputEvent> routed;
    // One entry for each postBatch call, even when the call brings no records.
    std::vector<std::vector<dom_core::RoutedInputRecord>> batches;
    int releases = 0;
    // Makes postBatch answer Refused, which the ingress reports as Stale.
    bool stale = false;
    dom_core::RoutedInputRecord routeInput(const os::InputEvent& event, double factor) override {
        routed.push_back(event);
        dom_core::RoutedInputRecord record;
        record.event = event;
        if (const auto* sample = std::get_if<os::MouseMoveEvent>(&event)) {
            record.clientX = sample->x * factor;
            record.clientY = sample->y * factor;
            record.hasCssGeometry = true;
            // The mark goes on the record and leaves the event's own movementX alone. The far
            // edges are outside: x 199 hits, x 200 does not.
            record.movementX =
                record.clientX >= 100 && record.clientX < 200 && record.clientY >= 50 && record.clientY < 150
                    ? 1
                    : 0; // 1 marks a hit on the element
        }
        return record;
    }
    void releaseInputOwnership() override { ++releases; }
    dom_core::InputPostResult postBatch(std::span<const dom_core::RoutedInputRecord> records) override {
        // Copied, because the span does not own the records.
        batches.emplace_back(records.begin(), records.end());
        dom_core::InputPostResult result;
        result.status =
            stale ? js_runtime::CompletionPostOutcome::Refused : js_runtime::CompletionPostOutcome::Posted;
        return result;
    }
};

os::InputEvent escape(std::int32_t state, bool repeated = false) {
    os::KeyboardEvent key;
    key.state = state;
    key.keyCode = os::KeyCode::Escape;
    key.code = "Escape";
    key.key = "Escape";
    key.repeated = repeated;
    return key;
}

os::InputEvent move(int x, int y, double mx = 0, double my = 0) {
    os::MouseMoveEvent m;
    m.x = x;
    m.y = y;
    // The offset lets a test tell screen from window coordinates: y 14 has screen y 1014.
    m.screenX = x + 1000;
    m.screenY = y + 1000;
    m.movementX = mx;
    m.movementY = my;
    return m;
}

class Ingress : public ::testing::Test {
protected:
    // Declared before ingress, which takes the realm by reference when it is constructed.
    FakeRealm realm;
    int lockReleased = 0;
    InputIngress ingress{realm, 1.0, [this] { ++lockReleased; }};
};

TEST_F(Ingress, EscapeWhileLockedReleasesTheLockAndSwallowsThePress) {
    ingress.setPointerLocked(true);
    EXPECT_EQ(ingress.post(escape(os::kKeyPressed)).outcome, InputPostOutcome::Dropped);
    // The lock is already gone here, yet the repeat and the release are dropped too: they belong
    // to the swallowed press, which the ingress remembers until the key is let go.
    EXPECT_EQ(ingress.post(escape(os::kKeyPressed, true)).outcome, InputPostOutcome::Dropped);
    EXPECT_EQ(ingress.post(escape(os::kKeyReleased)).outcome, InputPostOutcome::Dropped);
    EXPECT_FALSE(ingress.pointerLocked());
    EXPECT_EQ(realm.releases, 1);
    EXPECT_EQ(lockReleased, 1);
    EXPECT_EQ(ingress.post(escape(os::kKeyPressed)).outcome, InputPostOutcome::Posted); // the next press
    EXPECT_EQ(ingress.post(escape(os::kKeyPressed, true)).outcome, InputPostOutcome::Posted);
    EXPECT_EQ(ingress.post(escape(os::kKeyReleased)).outcome, InputPostOutcome::Posted);
    EXPECT_EQ(ingress.post(escape(os::kKeyReleased)).outcome,
              InputPostOutcome::Dropped); // no press before it
}

TEST_F(Ingress, FocusLossForgetsTheLockAndThePosition) {
    ingress.post(move(10, 10));
    ingress.setPointerLocked(true);
    os::InputFocusEvent lost;
    lost.focused = false;
    EXPECT_EQ(ingress.post(lost).outcome, InputPostOutcome::Posted);
    EXPECT_FALSE(ingress.pointerLocked());
    // Had (10, 10) been remembered, the movement would be 40.
    ingress.post(move(50, 50));
    EXPECT_EQ(std::get<os::MouseMoveEvent>(realm.routed.back()).movementX, 0); // no last position known
}

TEST_F(Ingress, MovementIsFilledInAndLockedMotionStaysPut) {
    ingress.post(move(10, 10));
    ingress.post(move(13, 14));
    // Returns a copy of the latest routed event, so it has to be called again after each post.
    auto last = [&] { return std::get<os::MouseMoveEvent>(realm.routed.back()); };
    // The move came with movement 0, and the ingress fills in the difference: 13 - 10 is 3 and 14
    // - 10 is 4.
    EXPECT_EQ(last().movementX, 3);
    EXPECT_EQ(last().movementY, 4);
    ingress.setPointerLocked(true);
    ingress.post(move(200, 300, 5, -2));
    // Under the lock the position stays at the last unlocked one, (13, 14), for window and screen
    // alike, while the movement given with the event passes through.
    EXPECT_EQ(last().x, 13);
    EXPECT_EQ(last().screenY, 1014);
    EXPECT_EQ(last().movementX, 5);
    EXPECT_TRUE(last().pointerLocked);
    ingress.setPointerLocked(false);
    ingress.post(move(40, 40, 7, 7));
    // Neither the 7 that came with the event nor 40 - 13 = 27 is used.
    EXPECT_EQ(last().movementX, 0); // the first unlocked move after locked motion
    EXPECT_FALSE(last().pointerLocked);
}

TEST_F(Ingress, TouchIsNotRewrittenAndPointerLeftHasNoTarget) {
    ingress.post(move(10, 10));
    ingress.setPointerLocked(true);
    os::PointerMoveEvent touch;
    touch.pointerType = os::kPointerTypeTouch;
    touch.x = 77;
    ingress.post(touch);
    // A mouse move would have been put back at x 10 by the lock.
    EXPECT_EQ(std::get<os::PointerMoveEvent>(realm.routed.back()).x, 77);
    const auto left = ingress.route(os::WindowPointerLeftEvent{});
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->target.valid());
}

TEST_F(Ingress, ABatchPostsOnceWithPointerCompanionsFirst) {
    os::MouseButtonEvent press;
    press.state = os::kMouseButtonPressed;
    const std::vector<os::InputEvent> events{press, escape(os::kKeyReleased)};
    ingress.postBatch(events);
    ASSERT_EQ(realm.batches.size(), 1u);
    ASSERT_EQ(realm.batches[0].size(), 2u); // the stray release is dropped
    EXPECT_TRUE(std::holds_alternative<os::PointerButtonEvent>(realm.batches[0][0].event));
    EXPECT_TRUE(std::holds_alternative<os::MouseButtonEvent>(realm.batches[0][1].event));
    ingress.postBatch({});
    EXPECT_EQ(realm.batches.size(), 2u); // posted also when empty
    realm.stale = true;
    // Stale means that the realm refused the batch, while Dropped is for events the ingress itself
    // holds back.
    EXPECT_EQ(ingress.post(move(1, 1)).outcome, InputPostOutcome::Stale);
}

TEST_F(Ingress, WindowPixelsBecomeCssPixelsAtDevicePixelRatioTwo) {
    // The viewport is CSS pixels: at a device pixel ratio of 2 a window pixel is half a CSS pixel.
    ingress.setCssPixelsPerWindowPixel(1.0 / 2.0);
    ingress.post(move(300, 200));
    ASSERT_EQ(realm.batches.back().size(), 2u); // the pointer companion, then the mouse record
    const dom_core::RoutedInputRecord& hit = realm.batches.back()[1];
    // 300 and 200 halved give (150, 100), inside the element. Unscaled, x 300 lies beyond its edge
    // at 200.
    EXPECT_EQ(hit.clientX, 150);
    EXPECT_EQ(hit.clientY, 100);
    EXPECT_EQ(hit.movementX, 1); // inside the element at CSS (100, 50, 100, 100)
    ingress.setCssPixelsPerWindowPixel(1.0);
    ingress.post(move(300, 200));
    EXPECT_EQ(realm.batches.back()[1].movementX, 0); // the same window point misses at factor 1
}

TEST_F(Ingress, RefusesScaleFactorsThatAreNotFiniteAndPositive) {
    // NaN needs its own case, since every ordered comparison with it is false and a plain test for
    // zero or less would let it through.
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_THROW(ingress.setCssPixelsPerWindowPixel(bad), std::invalid_argument) << bad;
        EXPECT_THROW(InputIngress(realm, bad, {}), std::invalid_argument) << bad;
    }
    // A refused factor leaves the one from the fixture in place.
    EXPECT_EQ(ingress.cssPixelsPerWindowPixel(), 1.0);
}

} // namespace
} // namespace tovarin::dom_compositor
