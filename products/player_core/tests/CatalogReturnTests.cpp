// The catalogue-return shortcut, control and drawing primitives, and the game's menu requests,
// checked against the geometry, colours and words the chrome is meant to show.

#include "tovarin/player_core/SessionChrome.h"
#include "tovarin/player_core/ShellPrimitives.h"

#include "ChromeTestEvents.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tovarin::player_core {
namespace {

using dom_core::CssColor;
using dom_core::CssRect;
using K = os::KeyCode;

using test::key;

// Short names for the key states, to keep the step tables below readable.
constexpr std::int32_t kDown = os::kKeyPressed;
constexpr std::int32_t kUp = os::kKeyReleased;

// Wraps a focus change as a general input event, so that it can go through the same routing calls
// as keys and pointers.
os::InputEvent focus(bool focused) {
    os::InputFocusEvent event;
    event.focused = focused;
    return event;
}

// One chrome takes all the steps, so each answer depends on the steps before it. 0 leaves the
// event to the game, 1 takes it, and 2 takes it as an activation of the shortcut.
TEST(CatalogReturnShortcut, CtrlOrMetaShiftLLatchesTheKeyUntilItIsReleased) {
    struct Step {
        const char* what;
        os::InputEvent event;
        std::uint8_t answer;
    };
    // Once latched, the L key alone counts until it is released: a plain L press answers 2
    // although it needs no modifiers then, and the release answers 1 even after Ctrl and Shift are
    // up. Other keys still go to the game meanwhile. After that release the latch is gone, so the
    // next one answers 0.
    const Step steps[] = {
        {"plain L", key(K::KeyL, kDown), 0},
        {"Shift+L", key(K::KeyL, kDown, false, true), 0},
        {"Ctrl+L", key(K::KeyL, kDown, true), 0},
        {"Ctrl+Shift+K", key(K::KeyK, kDown, true, true), 0},
        {"release of a plain L", key(K::KeyL, kUp), 0},
        {"Ctrl+Shift+L", key(K::KeyL, kDown, true, true), 2},
        {"its repeat is a press as well", key(K::KeyL, kDown, true, true, false, false, true), 2},
        {"a plain L press while latched", key(K::KeyL, kDown), 2},
        {"another key meanwhile", key(K::KeyA, kDown, true, true), 0},
        {"the release", key(K::KeyL, kUp), 1},
        {"the next release is the game's", key(K::KeyL, kUp), 0},
        {"Meta+Shift+L", key(K::KeyL, kDown, false, true, true), 2},
        {"its release", key(K::KeyL, kUp, false, true, true), 1},
        {"Alt does not matter", key(K::KeyL, kDown, true, true, false, true), 2},
    };
    SessionChrome chrome(true, {});
    EXPECT_TRUE(chrome.catalogReturnAvailable());
    for (const Step& step : steps) {
        EXPECT_EQ(chrome.routeCatalogReturnShortcut(step.event), step.answer) << step.what;
    }
}

TEST(CatalogReturnShortcut, FocusLossAndReleasingShellStateClearTheLatch) {
    // Counts how often the chrome calls the release callback it was given.
    int released = 0;
    SessionChrome chrome(true, [&] { ++released; });
    EXPECT_EQ(chrome.routeCatalogReturnShortcut(key(K::KeyL, kDown, true, true)), 2);
    EXPECT_EQ(chrome.routeCatalogReturnShortcut(focus(true)), 0);
    // A plain L answers 2 solely while the key is latched, which makes it a probe for the latch.
    EXPECT_EQ(chrome.routeCatalogReturnShortcut(key(K::KeyL, kDown)), 2) << "focus gained keeps the latch";
    EXPECT_EQ(chrome.routeCatalogReturnShortcut(focus(false)), 0);
    // The release would answer 1 if the latch had outlived the loss of focus.
    EXPECT_EQ(chrome.routeCatalogReturnShortcut(key(K::KeyL, kUp)), 0);

    EXPECT_EQ(chrome.routeCatalogReturnShortcut(key(K::KeyL, kDown, true, true)), 2);
    // Runs the callback once and drops the latch too, which the release sent below makes visible.
    chrome.releaseShellState();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(chrome.routeCatalogReturnShortcut(key(K::KeyL, kUp)), 0) << "the release after an activation is the game's";

    // What the release callback throws never leaves the chrome.
    SessionChrome throwing(true, [] { throw std::runtime_error("lost"); });
    EXPECT_NO_THROW(throwing.releaseShellState());
    // An empty std::function throws when called, so the chrome has to test for it or contain the
    // exception.
    SessionChrome empty(true, {});
    EXPECT_NO_THROW(empty.releaseShellState());
}

// The flag given to the constructor switches off both halves: the full combination is not taken,
// and no latch is set that would swallow the release.
TEST(CatalogReturnShortcut, WithoutCatalogueReturnEveryKeyIsTheGames) {
    SessionChrome chrome(false, {});
    EXPECT_FALSE(chrome.catalogReturnAvailable());
    EXPECT_EQ(chrome.routeCatalogReturnShortcut(key(K::KeyL, kDown, true, true)), 0);
    EXPECT_EQ(chrome.routeCatalogReturnShortcut(key(K::KeyL, kUp, true, true)), 0);
}

TEST(SessionMenuRequests, OnlyRequestsOfTheCurrentRealmAreTakenAndExitsWaitForTheirTurn) {
    // The first two epochs differ in their second word, and otherRealm differs from second in the
    // first word alone. Comparing just one of the words would therefore let one of the stale cases
    // through.
    const game_host::GuestRealmEpoch first{1, 1};
    const game_host::GuestRealmEpoch second{1, 2};
    const game_host::GuestRealmEpoch otherRealm{2, 2};
    SessionMenuRequests requests;

    // Claims do not add up: two before a take give one positive answer, and the take uses it up.
    requests.claim(second);
    requests.claim(second);
    EXPECT_TRUE(requests.take(second, false).claimed) << "two claims, one answer";
    EXPECT_FALSE(requests.take(second, false).claimed);

    requests.claim(first);
    EXPECT_FALSE(requests.take(second, false).claimed) << "a stale realm's claim";
    requests.claim(second);
    EXPECT_FALSE(requests.take(otherRealm, false).claimed) << "both words must match";
    // The mismatched take before has consumed the claim, so a claim cannot wait for its own realm
    // to ask again.
    EXPECT_FALSE(requests.take(second, false).claimed) << "and the claim is gone";

    requests.exit(second);
    // The second argument says whether this take looks at exits. With false the request stays
    // stored, and the following take with true returns it once.
    SessionMenuRequests::Taken taken = requests.take(second, false);
    EXPECT_FALSE(taken.exitRequested);
    taken = requests.take(second, true);
    EXPECT_TRUE(taken.exitRequested) << "the exit waited for a take that looks at it";
    EXPECT_FALSE(requests.take(second, true).exitRequested);

    // The store holds one exit request, so the later epoch overwrites the earlier one and the take
    // for second succeeds.
    requests.exit(first);
    requests.exit(second);
    EXPECT_TRUE(requests.take(second, true).exitRequested) << "a later request replaces the epoch";

    requests.claim(second);
    requests.exit(second);
    // With no realm present nothing can match, and what the take looks at is dropped. The next
    // take, with a valid realm, finds neither the claim nor the exit.
    taken = requests.take(std::nullopt, true);
    EXPECT_FALSE(taken.claimed || taken.exitRequested);
    taken = requests.take(second, true);
    EXPECT_FALSE(taken.claimed || taken.exitRequested) << "a take without a realm clears both";

    requests.exit(second);
    EXPECT_FALSE(requests.take(std::nullopt, false).exitRequested);
    EXPECT_TRUE(requests.take(second, true).exitRequested) << "untouched by a take that does not look at it";
}

// The four calls together may produce one end and one fallback. Two of them pass an empty
// function, which would throw if it were called.
TEST(SessionMenuRequests, DispatchExitEndsAsAUserExitOrFallsBack) {
    std::vector<SessionEndReason> ends;
    int fallbacks = 0;
    const std::function<void(SessionEndReason)> end = [&](SessionEndReason reason) { ends.push_back(reason); };
    const std::function<void()> fallback = [&] { ++fallbacks; };
    SessionMenuRequests::dispatchExit(true, end, fallback);
    SessionMenuRequests::dispatchExit(false, end, fallback);
    SessionMenuRequests::dispatchExit(true, {}, fallback);
    SessionMenuRequests::dispatchExit(false, end, {});
    EXPECT_EQ(ends, std::vector<SessionEndReason>{SessionEndReason::UserExit});
    EXPECT_EQ(fallbacks, 1);
}

// -- Drawing primitives

struct Frame {
    // Must be declared before the fragment, which is built from it. The fragment appends to this
    // vector, so a test reads the drawn items here.
    std::vector<dom_core::DisplayItem> items;
    game_host::ShellFragment fragment{items, 64};
};

TEST(ShellPrimitives, EachCallAppendsOneItemOfItsKindWithinTheBudget) {
    // The negative width and zero height are deliberate input: bounds and clip must come out
    // exactly as given, neither normalised nor rejected.
    const CssRect r{1.5, 2.25, -3.0, 0.0};
    const CssColor c{2 / 255.0, 0.5, 1.0, 0.72};
    Frame frame;
    pushSolid(frame.fragment, r, c, 0.0);
    pushBorder(frame.fragment, r, c, 9.0);
    pushText(frame.fragment, r, "Exit game?", c, 17.0, 24.0, 600.0, 0);
    // This variant takes a size but no line height or weight. An empty text still has to produce
    // an item.
    menu_draw::text(frame.fragment, r, "", c, 20.0);
    menu_draw::solid(frame.fragment, r, c, 12.0);
    ASSERT_EQ(frame.items.size(), 5u);
    EXPECT_FALSE(frame.fragment.exceeded);

    // Stands for an untouched item, to show that the calls leave the secondary colour alone.
    const dom_core::DisplayItem defaults;
    struct Expect {
        dom_core::DisplayItemKind kind;
        double radius;
        double border;
        double size, lineHeight, weight;
        const char* text;
    };
    // Items that are not text keep the default text style of size 16, line height 19.2 and weight
    // 400. menu_draw::text derives its line height from the size, 20 × 1.4 = 28, and uses weight
    // 600. The border call always gets a width of 1 on each side, as it takes no width argument.
    const Expect expected[] = {
        {dom_core::DisplayItemKind::Solid, 0.0, 0.0, 16.0, 19.2, 400.0, ""},
        {dom_core::DisplayItemKind::Border, 9.0, 1.0, 16.0, 19.2, 400.0, ""},
        {dom_core::DisplayItemKind::Text, 0.0, 0.0, 17.0, 24.0, 600.0, "Exit game?"},
        {dom_core::DisplayItemKind::Text, 0.0, 0.0, 20.0, 28.0, 600.0, ""},
        {dom_core::DisplayItemKind::Solid, 12.0, 0.0, 16.0, 19.2, 400.0, ""},
    };
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
        const dom_core::DisplayItem& item = frame.items[i];
        const Expect& e = expected[i];
        EXPECT_EQ(item.kind, e.kind) << i;
        EXPECT_EQ(item.bounds, r) << i;
        EXPECT_EQ(item.clip, r) << i;
        for (int corner = 0; corner < 4; ++corner) {
            // The requested radius goes into the horizontal values, while the vertical ones stay
            // at -1 in every case.
            EXPECT_EQ(item.radii.horizontal[corner], e.radius) << i;
            EXPECT_EQ(item.radii.vertical[corner], -1.0) << i;
        }
        EXPECT_EQ(item.primaryColor, c) << i;
        EXPECT_EQ(item.borderWidths, (std::array<double, 4>{e.border, e.border, e.border, e.border})) << i;
        EXPECT_EQ(item.textStyle.fontSize, e.size) << i;
        // Compared with a tolerance of a few units in the last place, because a line height
        // computed from the size need not be exact.
        EXPECT_DOUBLE_EQ(item.textStyle.lineHeight, e.lineHeight) << i;
        EXPECT_EQ(item.textStyle.fontWeight, e.weight) << i;
        EXPECT_EQ(item.textStyle.align, 0) << i;
        EXPECT_EQ(item.textStyle.fontFamily, "'DejaVu Sans Mono', monospace") << i;
        EXPECT_EQ(item.text, e.text) << i;
        EXPECT_EQ(item.opacity, 1.0) << i;
        EXPECT_EQ(item.flags, 0u) << i;
        EXPECT_EQ(item.secondaryColor, defaults.secondaryColor) << i;
    }
    // All items above use alignment 0, so one more call shows that the last argument reaches the
    // text style.
    Frame centred;
    pushText(centred.fragment, r, "x", c, 10.0, 12.0, 400.0, 1);
    EXPECT_EQ(centred.items[0].textStyle.align, 1);
}

TEST(ShellPrimitives, AFullFragmentDropsTheItemAndSetsItsOverflowFlag) {
    // Items already in the vector count towards the limit: three are present and the limit is 4,
    // so exactly one more fits.
    std::vector<dom_core::DisplayItem> items(3);
    game_host::ShellFragment fragment{items, 4};
    pushSolid(fragment, CssRect{}, CssColor{}, 0.0);
    EXPECT_EQ(items.size(), 4u);
    EXPECT_FALSE(fragment.exceeded) << "one free slot takes exactly the next item";
    pushBorder(fragment, CssRect{}, CssColor{}, 0.0);
    pushText(fragment, CssRect{}, "t", CssColor{}, 1, 1, 1, 0);
    menu_draw::text(fragment, CssRect{}, "t", CssColor{}, 1);
    // The three calls after the full mark add nothing. The flag is what tells the caller that the
    // picture is incomplete.
    EXPECT_EQ(items.size(), 4u);
    EXPECT_TRUE(fragment.exceeded);
}

// -- Catalogue-return control

dom_core::ViewportState viewport(std::uint32_t width = 1280, std::uint32_t height = 720) {
    // Fields not set here keep their defaults; the expected positions below rely on insets of
    // zero.
    dom_core::ViewportState v;
    v.width = width;
    v.height = height;
    return v;
}

// Events carry whole pixels, so a fraction is cut off: the centre of the "Stay" button at x =
// 558.5 becomes 558, which is still inside.
os::InputEvent mouse(double x, double y, std::int32_t state, os::MouseButton button = os::MouseButton::Left) {
    os::MouseButtonEvent event;
    event.x = static_cast<std::int32_t>(x);
    event.y = static_cast<std::int32_t>(y);
    event.button = button;
    event.state = state;
    return event;
}

os::InputEvent mouseMove(double x, double y) {
    os::MouseMoveEvent event;
    event.x = static_cast<std::int32_t>(x);
    event.y = static_cast<std::int32_t>(y);
    return event;
}

// A touch event whose id decides whether the control sees the finger that pressed or a different
// one.
os::InputEvent pointer(std::int32_t id, double x, double y, std::int32_t state) {
    os::PointerButtonEvent event;
    event.pointerId = id;
    event.pointerType = os::kPointerTypeTouch;
    event.x = static_cast<std::int32_t>(x);
    event.y = static_cast<std::int32_t>(y);
    event.state = state;
    return event;
}

// Builds a full gamepad state and not a change: buttons not listed are up. An empty list is
// therefore how the tests release everything. Slot and device id are separate, so a test can put
// another device into the same slot.
os::InputEvent pad(std::initializer_list<std::size_t> held, std::uint32_t slot = 0, std::uint64_t device = 7,
                   os::StandardGamepadRecordKind kind = os::StandardGamepadRecordKind::Snapshot) {
    os::StandardGamepadRecord record;
    record.kind = kind;
    record.id = "pad";
    record.deviceId = device;
    record.index = slot;
    // Every kind except Disconnected reports the pad as connected.
    record.connected = kind != os::StandardGamepadRecordKind::Disconnected;
    for (const std::size_t b : held) {
        record.buttons[b].pressed = true;
        record.buttons[b].value = 1.0;
    }
    return record;
}

// The centre of a rectangle is the point the tests press, well away from edges and rounding.
double cx(const CssRect& r) { return r.x + r.width / 2.0; }
double cy(const CssRect& r) { return r.y + r.height / 2.0; }

TEST(CatalogReturnControl, GeometryFollowsTheViewportAndItsInsets) {
    const dom_core::ViewportState v = viewport();
    // The button ends 4 from the right edge: 1280 - 4 - 48 = 1228. The visible part lies 6 further
    // in on each side, so 1228 + 6 = 1234 and 48 - 12 = 36.
    EXPECT_EQ(CatalogReturnControl::hitRect(v), (CssRect{1228, 4, 48, 48}));
    EXPECT_EQ(CatalogReturnControl::visualRect(v), (CssRect{1234, 10, 36, 36}));
    // The dialog is centred: (1280 - 360) / 2 = 460 and (720 - 184) / 2 = 268. With 22 of padding
    // the inner width is 316, and two buttons with a gap of 10 get (316 - 10) / 2 = 153 each.
    // "Exit game" thus starts at 482 + 153 + 10 = 645, and both start at 268 + 184 - 22 - 48 = 382
    // from the top.
    EXPECT_EQ(CatalogReturnControl::modalRect(v), (CssRect{460, 268, 360, 184}));
    EXPECT_EQ(CatalogReturnControl::stayRect(v), (CssRect{482, 382, 153, 48}));
    EXPECT_EQ(CatalogReturnControl::exitRect(v), (CssRect{645, 382, 153, 48}));

    dom_core::ViewportState inset = viewport();
    // The inset is set on the left, yet the button at the right moves by it: 40 + 4 = 44 from the
    // right edge.
    inset.safeAreaInsets.left = 40;
    const CssRect hit = CatalogReturnControl::hitRect(inset);
    EXPECT_EQ(1280.0 - (hit.x + hit.width), 44.0) << "the wider side inset keeps the button clear";

    // A height of 30 leaves 30 - 4 = 26 below the top margin. The visible part shrinks in width
    // too, so it stays square.
    const dom_core::ViewportState flat = viewport(1280, 30);
    EXPECT_EQ(CatalogReturnControl::hitRect(flat).height, 26.0);
    EXPECT_EQ(CatalogReturnControl::visualRect(flat).width, 26.0);

    // An empty viewport must give empty sizes and no inset, not negative numbers.
    const dom_core::ViewportState none = viewport(0, 0);
    EXPECT_EQ(CatalogReturnControl::hitRect(none).width, 0.0);
    EXPECT_EQ(CatalogReturnControl::guestViewport(none, false).safeAreaInsets.top, 0.0);

    // The game keeps clear of the button: as a shell region when it declares them, else below it.
    const dom_core::ViewportState regions = CatalogReturnControl::guestViewport(v, true);
    // With regions supported, the game gets the button's rectangle and its top inset stays as it
    // was.
    ASSERT_EQ(regions.shellUiRegions.size(), 1u);
    EXPECT_EQ(regions.shellUiRegions[0].x, 1228.0);
    EXPECT_EQ(regions.safeAreaInsets.top, 0.0);
    const dom_core::ViewportState lowered = CatalogReturnControl::guestViewport(v, false);
    EXPECT_TRUE(lowered.shellUiRegions.empty());
    // Without regions the whole strip is given up: 4 of margin plus 48 of button make 52.
    EXPECT_EQ(lowered.safeAreaInsets.top, 52.0);
}

// The answers of route are 0 for an event left to the game, 1 for one taken, 2 for opening the
// confirmation and 3 for leaving the game. Pressing alone does not open the dialog; the release
// has to land on the button too.
TEST(CatalogReturnControl, APressAndReleaseOnTheButtonOpensTheConfirmation) {
    const dom_core::ViewportState v = viewport();
    const CssRect hit = CatalogReturnControl::hitRect(v);
    CatalogReturnControl control;

    // Dragged out and released outside: no confirmation, every event of the drag taken.
    EXPECT_EQ(control.route(mouse(cx(hit), cy(hit), os::kMouseButtonPressed), v), 1);
    // The point lies far outside the button. The move is still taken because the press that began
    // on the button owns the pointer until its release.
    EXPECT_EQ(control.route(mouseMove(10, 10), v), 1);
    EXPECT_EQ(control.route(mouse(10, 10, os::kMouseButtonReleased), v), 1);
    EXPECT_FALSE(control.confirmationOpen());
    EXPECT_EQ(control.route(mouseMove(10, 10), v), 0) << "the press is over";
    EXPECT_EQ(control.route(mouse(10, 10, os::kMouseButtonPressed), v), 0);
    // The right button on the same spot is left to the game; the control starts a press with the
    // left one.
    EXPECT_EQ(control.route(mouse(cx(hit), cy(hit), os::kMouseButtonPressed, os::MouseButton::Right), v), 0);

    // A touch: other pointers do not end it, a cancel does.
    EXPECT_EQ(control.route(pointer(3, cx(hit), cy(hit), os::kPointerButtonPressed), v), 1);
    // While finger 3 holds the button, the release of finger 4 goes to the game and must not
    // complete the press.
    EXPECT_EQ(control.route(pointer(4, cx(hit), cy(hit), os::kPointerButtonReleased), v), 0);
    EXPECT_EQ(control.route(mouse(cx(hit), cy(hit), os::kMouseButtonPressed), v), 0) << "the mouse during a touch";
    // The cancel belongs to the pressing finger, so it is taken like a release but does not open
    // the dialog, even though it lies on the button.
    EXPECT_EQ(control.route(pointer(3, cx(hit), cy(hit), os::kPointerButtonCancelled), v), 1);
    EXPECT_FALSE(control.confirmationOpen());

    EXPECT_EQ(control.route(pointer(3, cx(hit), cy(hit), os::kPointerButtonPressed), v), 1);
    EXPECT_EQ(control.route(pointer(3, cx(hit), cy(hit), os::kPointerButtonReleased), v), 2);
    EXPECT_TRUE(control.confirmationOpen());
    // From here on the open dialog claims the input, so events that miss its buttons no longer
    // reach the game.
    EXPECT_TRUE(control.ownsInput());
}

TEST(CatalogReturnControl, TheConfirmationAnswersByMouseTouchAndKeyboard) {
    const dom_core::ViewportState v = viewport();
    const CssRect stay = CatalogReturnControl::stayRect(v);
    const CssRect exit = CatalogReturnControl::exitRect(v);
    CatalogReturnControl control;
    ASSERT_TRUE(control.openConfirmation());
    // The return value tells whether this call opened the dialog, not whether it is open.
    EXPECT_FALSE(control.openConfirmation()) << "already open";

    EXPECT_EQ(control.route(key(K::KeyA, kDown), v), 1) << "other keys are taken and ignored";
    os::MouseWheelEvent wheel;
    EXPECT_EQ(control.route(wheel, v), 1);
    EXPECT_TRUE(control.confirmationOpen());
    // Each key must close the dialog with answer 1 and not 3, so neither can end the game. The
    // loop opens it again for the next key and for the steps after it.
    for (const K closing : {K::Escape, K::Enter}) {
        EXPECT_EQ(control.route(key(closing, kDown), v), 1);
        EXPECT_FALSE(control.confirmationOpen()) << "Enter closes the dialog like Escape";
        ASSERT_TRUE(control.openConfirmation());
    }

    // Pressed on "Stay", released on "Exit game": nothing.
    EXPECT_EQ(control.route(mouse(cx(stay), cy(stay), os::kMouseButtonPressed), v), 1);
    EXPECT_EQ(control.route(mouse(cx(exit), cy(exit), os::kMouseButtonReleased), v), 1);
    EXPECT_TRUE(control.confirmationOpen());
    // A click outside both buttons stays.
    EXPECT_EQ(control.route(mouse(5, 5, os::kMouseButtonPressed), v), 1);
    EXPECT_EQ(control.route(mouse(5, 5, os::kMouseButtonReleased), v), 1);
    // Unlike the drag between the buttons, a press and release on no button at all closes the
    // dialog and keeps the game running.
    EXPECT_FALSE(control.confirmationOpen());

    ASSERT_TRUE(control.openConfirmation());
    EXPECT_EQ(control.route(pointer(9, cx(exit), cy(exit), os::kPointerButtonPressed), v), 1);
    // The foreign release is taken here, whereas it went to the game while the dialog was closed.
    // It does not answer, so the dialog still waits for finger 9.
    EXPECT_EQ(control.route(pointer(8, cx(exit), cy(exit), os::kPointerButtonReleased), v), 1) << "another finger";
    EXPECT_EQ(control.route(pointer(9, cx(exit), cy(exit), os::kPointerButtonReleased), v), 3);
    EXPECT_FALSE(control.confirmationOpen());

    ASSERT_TRUE(control.openConfirmation());
    EXPECT_EQ(control.route(mouse(cx(exit), cy(exit), os::kMouseButtonPressed), v), 1);
    EXPECT_EQ(control.route(mouse(cx(exit), cy(exit), os::kMouseButtonReleased), v), 3);

    ASSERT_TRUE(control.openConfirmation());
    // The answer is 0, so the game learns of the lost focus as well, although the event closes the
    // dialog.
    EXPECT_EQ(control.route(focus(false), v), 0);
    EXPECT_FALSE(control.confirmationOpen()) << "losing focus stays";
}

TEST(CatalogReturnControl, AGamepadButtonHeldWhenTheDialogOpensNeverAnswersIt) {
    const dom_core::ViewportState v = viewport();
    CatalogReturnControl control;
    EXPECT_EQ(control.route(pad({0}), v), 0) << "the dialog is closed: the game's";
    ASSERT_TRUE(control.openConfirmation());
    // A snapshot shows what is down, not what was just pressed. Button 0 must be seen up once
    // before it may answer, or the press made in the game would end it at once.
    EXPECT_EQ(control.route(pad({0}), v), 1) << "still held from before";
    EXPECT_TRUE(control.confirmationOpen());
    EXPECT_EQ(control.route(pad({8}), v), 1);
    // This empty snapshot shows the pad at rest, so button 0 in the next one counts as a new
    // press.
    EXPECT_EQ(control.route(pad({}), v), 1);
    EXPECT_EQ(control.route(pad({0}), v), 3);
    EXPECT_FALSE(control.confirmationOpen());

    // "Stay" by button 1: that pad's input is held back until its buttons are up.
    ASSERT_TRUE(control.openConfirmation());
    EXPECT_EQ(control.route(pad({}), v), 1);
    // Both answers arrive in the same snapshot. Button 0 alone would leave the game, so the
    // harmless answer takes precedence.
    EXPECT_EQ(control.route(pad({1, 0}), v), 1) << "button 1 wins";
    EXPECT_FALSE(control.confirmationOpen());
    // The dialog is closed but input is still owned: otherwise the game would see the button that
    // said "Stay" as a press of its own.
    EXPECT_TRUE(control.ownsInput());
    EXPECT_EQ(control.route(pad({}, 1, 8), v), 1) << "other slots wait too";
    // Button 1 is up here, but button 9 is down. The wait ends when no button is held, not when
    // the answering one is released.
    EXPECT_EQ(control.route(pad({9}), v), 1);
    // This record holds no buttons either, but it is not a snapshot, so it does not count as the
    // release.
    EXPECT_EQ(control.route(pad({}, 0, 7, os::StandardGamepadRecordKind::Connected), v), 1);
    EXPECT_TRUE(control.ownsInput());
    EXPECT_EQ(control.route(pad({}), v), 1) << "the release itself is still the control's";
    EXPECT_FALSE(control.ownsInput());
    // The same button that closed the dialog now belongs to the game again.
    EXPECT_EQ(control.route(pad({1}), v), 0);

    // Another device taking the awaited slot, or its disconnection, ends the wait.
    ASSERT_TRUE(control.openConfirmation());
    EXPECT_EQ(control.route(pad({}), v), 1);
    EXPECT_EQ(control.route(pad({1}), v), 1);
    // Device 99 sits in slot 0, where device 7 was awaited. The old release can no longer come, so
    // the wait ends although button 0 is held. The record itself is still taken.
    EXPECT_EQ(control.route(pad({0}, 0, 99), v), 1);
    EXPECT_FALSE(control.ownsInput());
    ASSERT_TRUE(control.openConfirmation());
    EXPECT_EQ(control.route(pad({}, 0, 99), v), 1);
    EXPECT_EQ(control.route(pad({1}, 0, 99), v), 1);
    // A pad that has gone cannot release its buttons, so waiting on would lock the input for good.
    EXPECT_EQ(control.route(pad({}, 0, 99, os::StandardGamepadRecordKind::Disconnected), v), 1);
    EXPECT_FALSE(control.ownsInput());
}

TEST(CatalogReturnControl, PointerLockHidesTheButtonFromPointsButNotFromDrawing) {
    const dom_core::ViewportState v = viewport();
    const CssRect hit = CatalogReturnControl::hitRect(v);
    CatalogReturnControl control;
    // The last argument of hitTest is the pointer lock as the caller knows it; the control's own
    // state is set separately further down.
    EXPECT_TRUE(control.hitTest(cx(hit), cy(hit), v, false));
    EXPECT_FALSE(control.hitTest(cx(hit), cy(hit), v, true));
    EXPECT_FALSE(control.hitTest(5, 5, v, false));

    ASSERT_EQ(control.route(mouse(cx(hit), cy(hit), os::kMouseButtonPressed), v), 1);
    // The revision tells whether the picture has changed. It has to grow here, because the lock
    // dims the button and ends the pressed look.
    const std::uint64_t before = control.presentationRevision();
    control.setPointerLockActive(true);
    EXPECT_GT(control.presentationRevision(), before);
    // With the lock set, a release on the button no longer opens the dialog, and the event goes to
    // the game.
    EXPECT_EQ(control.route(mouse(cx(hit), cy(hit), os::kMouseButtonReleased), v), 0) << "the press was cleared";
    EXPECT_FALSE(control.openConfirmation());
    EXPECT_FALSE(control.confirmationOpen());
    // The button is also withdrawn from accessibility, and its action answers 0 just like a click
    // under lock.
    EXPECT_FALSE(control.accessibilitySnapshot(v).close);
    EXPECT_EQ(control.activateAccessibility(catalog_return_action::Close), 0);

    Frame frame;
    control.appendTo(frame.fragment, v);
    // Still fill, border and sign, each in its usual colour but with an opacity of 0.45.
    ASSERT_EQ(frame.items.size(), 3u);
    EXPECT_EQ(frame.items[0].primaryColor, rgba(20, 17, 13, 0.45));
    EXPECT_EQ(frame.items[1].primaryColor, rgba(54, 50, 45, 0.45));
    EXPECT_EQ(frame.items[2].primaryColor, rgba(241, 238, 233, 0.45));

    control.setCloseVisible(false);
    EXPECT_FALSE(control.closeVisible());
    // Ends the lock so that the next check fails for one reason: the button is hidden.
    control.setPointerLockActive(false);
    EXPECT_FALSE(control.hitTest(cx(hit), cy(hit), v, false)) << "hidden";
}

// The actions give the same numbers as route: 1 taken, 2 dialog opened, 3 leave the game, 0
// nothing done. Exit and Stay are refused while no dialog is open, so a late action from an
// assistive tool cannot end the game.
TEST(CatalogReturnControl, AccessibilityActionsAndTheSnapshot) {
    const dom_core::ViewportState v = viewport();
    CatalogReturnControl control;
    EXPECT_EQ(control.accessibilitySnapshot(v).close, CatalogReturnControl::hitRect(v));
    EXPECT_EQ(control.activateAccessibility(catalog_return_action::Exit), 0) << "nothing to confirm";
    EXPECT_EQ(control.activateAccessibility(catalog_return_action::Stay), 0);
    EXPECT_EQ(control.activateAccessibility(catalog_return_action::Close), 2);
    EXPECT_EQ(control.activateAccessibility(catalog_return_action::Close), 0) << "already open";
    // The snapshot shows either the button or the two answers, since the button cannot be used
    // while the dialog is open.
    const CatalogReturnAccessibilitySnapshot open = control.accessibilitySnapshot(v);
    EXPECT_FALSE(open.close);
    EXPECT_EQ(open.stay, CatalogReturnControl::stayRect(v));
    EXPECT_EQ(open.exit, CatalogReturnControl::exitRect(v));
    EXPECT_EQ(control.activateAccessibility(catalog_return_action::Stay), 1);
    EXPECT_EQ(control.activateAccessibility(catalog_return_action::Close), 2);
    EXPECT_EQ(control.activateAccessibility(catalog_return_action::Exit), 3);
    EXPECT_FALSE(control.confirmationOpen());
}

TEST(CatalogReturnControl, ExitProgressOwnsEveryEventUntilReset) {
    const dom_core::ViewportState v = viewport();
    CatalogReturnControl control;
    ASSERT_TRUE(control.openConfirmation());
    // The lock is set on purpose: leaving the game must start and cover everything even then.
    control.setPointerLockActive(true);
    EXPECT_TRUE(control.beginExitProgress());
    // A second call reports false, which lets a caller start the exit just once.
    EXPECT_FALSE(control.beginExitProgress());
    EXPECT_FALSE(control.confirmationOpen());
    // The whole viewport counts as hit, even with the lock. The right edge is exclusive: x = 1279
    // is inside and x = 1280 outside.
    EXPECT_TRUE(control.hitTest(0, 0, v, true));
    EXPECT_TRUE(control.hitTest(1279, 719, v, false));
    EXPECT_FALSE(control.hitTest(1280, 10, v, false));
    // Includes the loss of focus, which otherwise answers 0, so the game receives nothing more
    // while it is being left.
    for (const os::InputEvent& event : {key(K::Escape, kDown), pad({0}), focus(false), mouseMove(1, 1)}) {
        EXPECT_EQ(control.route(event, v), 1);
    }
    EXPECT_EQ(control.activateAccessibility(catalog_return_action::Close), 1);
    const CatalogReturnAccessibilitySnapshot snapshot = control.accessibilitySnapshot(v);
    EXPECT_FALSE(snapshot.close || snapshot.stay || snapshot.exit);

    Frame frame;
    control.appendTo(frame.fragment, v);
    // The shade and one line of text replace the button and the dialog.
    ASSERT_EQ(frame.items.size(), 2u);
    EXPECT_EQ(frame.items[0].bounds, (CssRect{0, 0, 1280, 720}));
    EXPECT_EQ(frame.items[0].primaryColor, rgba(2, 2, 2, 0.72));
    EXPECT_EQ(frame.items[1].text, "Exiting the game\u2026");
    // The text has 17 characters, with the ellipsis as one and not as its three UTF-8 bytes, and
    // 17 × 10.2 = 173.4. Centred, it starts at (1280 - 173.4) / 2 = 553.3 across and (720 - 24) /
    // 2 = 348 down.
    EXPECT_EQ(frame.items[1].bounds, (CssRect{(1280 - 173.4) / 2.0, 348, 173.4, 24}));
    EXPECT_EQ(frame.items[1].textStyle.fontWeight, 600.0);

    // Leaving the progress state changes the picture, so reset has to raise the revision too.
    // Afterwards a plain move reaches the game again.
    const std::uint64_t before = control.presentationRevision();
    control.reset();
    EXPECT_GT(control.presentationRevision(), before);
    EXPECT_FALSE(control.exitProgressActive());
    EXPECT_EQ(control.route(mouseMove(1, 1), v), 0);
}

TEST(CatalogReturnControl, ItDrawsTheButtonAndTheDialogInThePalette) {
    const dom_core::ViewportState v = viewport();
    CatalogReturnControl control;
    Frame idle;
    control.appendTo(idle.fragment, v);
    // The index checks below rely on the order of drawing: fill first, then border, then the sign
    // on top.
    ASSERT_EQ(idle.items.size(), 3u);
    EXPECT_EQ(idle.items[0].kind, dom_core::DisplayItemKind::Solid);
    EXPECT_EQ(idle.items[0].bounds, (CssRect{1234, 10, 36, 36}));
    EXPECT_EQ(idle.items[0].primaryColor, rgba(20, 17, 13, 0.85));
    EXPECT_EQ(idle.items[0].radii.horizontal[0], 9.0);
    EXPECT_EQ(idle.items[1].kind, dom_core::DisplayItemKind::Border);
    EXPECT_EQ(idle.items[1].primaryColor, rgba(54, 50, 45, 1));
    EXPECT_EQ(idle.items[2].text, "\u00d7");
    // The line is 26 high in a square of 36, so it starts at 10 + (36 - 26) / 2 = 15.
    EXPECT_EQ(idle.items[2].bounds, (CssRect{1234 + 9 + 1.5, 15, 18, 26}));
    EXPECT_EQ(idle.items[2].textStyle.fontSize, 24.0);

    const CssRect hit = CatalogReturnControl::hitRect(v);
    const std::uint64_t before = control.presentationRevision();
    ASSERT_EQ(control.route(mouse(cx(hit), cy(hit), os::kMouseButtonPressed), v), 1);
    EXPECT_GT(control.presentationRevision(), before) << "the pressed look is a new picture";
    Frame pressed;
    control.appendTo(pressed.fragment, v);
    // While pressed, the fill turns opaque and changes its shade; at rest it lets 15 percent of
    // the game through.
    EXPECT_EQ(pressed.items[0].primaryColor, rgba(25, 21, 18, 1));
    ASSERT_EQ(control.route(mouse(cx(hit), cy(hit), os::kMouseButtonReleased), v), 2);

    const CssRect stay = CatalogReturnControl::stayRect(v);
    // The press is left without a release, so the dialog is drawn with "Stay" held down.
    ASSERT_EQ(control.route(mouse(cx(stay), cy(stay), os::kMouseButtonPressed), v), 1);
    Frame dialog;
    control.appendTo(dialog.fragment, v);
    // The parts of a drawn item that the table compares. Font weight and size are checked
    // separately for the few items where they matter.
    struct Item {
        dom_core::DisplayItemKind kind;
        CssRect bounds;
        CssColor colour;
        const char* text;
    };
    using DK = dom_core::DisplayItemKind;
    // Listed in drawing order, so later items cover earlier ones: shade, card, title, body, then
    // the two buttons. Labels sit 14 inside their button, as in 482 + 14 = 496 across, with a
    // width of 153 - 28 = 125 and a height of 48 - 28 = 20.
    const Item expected[] = {
        {DK::Solid, {0, 0, 1280, 720}, rgba(2, 2, 2, 0.72), ""},
        {DK::Solid, {460, 268, 360, 184}, rgba(25, 21, 18, 1), ""},
        {DK::Border, {460, 268, 360, 184}, rgba(39, 35, 31, 1), ""},
        {DK::Text, {482, 290, 316, 22}, rgba(241, 238, 233, 1), "Exit game?"},
        {DK::Text, {482, 324, 316, 40}, rgba(175, 170, 164, 1), "Your current game session will end."},
        // "Stay", the answer Enter and Escape give, is the filled one.
        {DK::Solid, {482, 382, 153, 48}, rgba(249, 124, 61, 1), ""},
        {DK::Border, {482, 382, 153, 48}, rgba(54, 50, 45, 1), ""}, // pressed on "Stay"
        {DK::Text, {496, 396, 125, 20}, rgba(20, 11, 5, 1), "Stay"},
        {DK::Solid, {645, 382, 153, 48}, rgba(34, 30, 26, 1), ""},
        {DK::Border, {645, 382, 153, 48}, rgba(54, 50, 45, 1), ""},
        {DK::Text, {659, 396, 125, 20}, rgba(241, 238, 233, 1), "Exit game"},
    };
    // Fatal on a mismatch, because the loop and the index checks after it would otherwise read
    // past the end of a shorter list.
    ASSERT_EQ(dialog.items.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(dialog.items[i].kind, expected[i].kind) << i;
        EXPECT_EQ(dialog.items[i].bounds, expected[i].bounds) << i;
        EXPECT_EQ(dialog.items[i].primaryColor, expected[i].colour) << i;
        EXPECT_EQ(dialog.items[i].text, expected[i].text) << i;
    }
    // Items 3 and 4 are title and body, 7 and 10 the two labels. "Stay" is bold and "Exit game" is
    // not, in line with their fills.
    EXPECT_EQ(dialog.items[3].textStyle.fontWeight, 700.0);
    EXPECT_EQ(dialog.items[4].textStyle.fontSize, 13.5);
    EXPECT_EQ(dialog.items[7].textStyle.fontWeight, 700.0);
    EXPECT_EQ(dialog.items[10].textStyle.fontWeight, 400.0);
}

TEST(CatalogReturnControl, TheDialogPromptsTheButtonsOfTheControllerInHand) {
    const dom_core::ViewportState v = viewport();
    CatalogReturnControl control;
    EXPECT_FALSE(control.promptedController());
    // pad() returns the general input event, so the record has to be taken out before its id can
    // be changed.
    os::StandardGamepadRecord dualsense = std::get<os::StandardGamepadRecord>(pad({}));
    dualsense.id = "DualSense Wireless Controller";
    const std::uint64_t before = control.presentationRevision();
    // Reports the pad without routing an event. The family checked below follows from the name in
    // the record's id.
    control.observeController(dualsense);
    EXPECT_GT(control.presentationRevision(), before) << "a new controller is a new picture";
    ASSERT_TRUE(control.promptedController());
    EXPECT_EQ(control.promptedController()->family, os::StandardGamepadFamily::PlayStation);
    ASSERT_TRUE(control.openConfirmation());

    Frame frame;
    control.appendTo(frame.fragment, v);
    // Shade, card, border, title, body, then each answer: fill, border, prompt, label.
    ASSERT_EQ(frame.items.size(), 13u);
    // The prompt takes the place where the label began, at 496. The label moves right by its 20
    // plus a gap of 8 to 524, which leaves 125 - 28 = 97. The same sum gives 659, 687 and 97 for
    // "Exit game".
    const dom_core::DisplayItem& stayPrompt = frame.items[7];
    EXPECT_EQ(stayPrompt.kind, dom_core::DisplayItemKind::Image);
    EXPECT_EQ(stayPrompt.bounds, (CssRect{496, 396, 20, 20}));
    EXPECT_EQ(frame.items[8].text, "Stay");
    EXPECT_EQ(frame.items[8].bounds, (CssRect{524, 396, 97, 20}));
    EXPECT_EQ(frame.items[11].bounds, (CssRect{659, 396, 20, 20}));
    EXPECT_EQ(frame.items[12].bounds, (CssRect{687, 396, 97, 20}));
    EXPECT_NE(stayPrompt.image, frame.items[11].image) << "circle for Stay, cross for Exit";

    // Too small a button keeps only its label.
    Frame narrow;
    control.appendTo(narrow.fragment, viewport(140, 720));
    // Two items fewer than before: both prompts are gone, while fills, borders and labels remain.
    // The controller is still known, so the width alone makes the difference.
    EXPECT_EQ(narrow.items.size(), 11u);
}

} // namespace
} // namespace tovarin::player_core
