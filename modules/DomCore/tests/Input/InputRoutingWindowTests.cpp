// The realm state's routing in a real DOM realm: window events become records in CSS pixels whose
// target the DOM's own hit test and focus chose, posted through the realm's input port to the
// page's listeners; the input-ownership release reaches the script; bad factors, foreign threads,
// values that are not event targets and a closed realm are refused.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace tovarin::dom_core {
namespace {

using js_runtime::NativeValue;
using js_runtime::ValueHandle;

// Body margin 8 px: #bar covers CSS x 8 to 392 and y 8 to 28 of a 400 x 300 viewport, #field
// the line below it.
constexpr const char* kPage =
    "document.body.innerHTML = '<div id=bar style=\"height:20px\">bar</div><div id=field tabindex=0>f</div>';"
    "globalThis.seen = [];"
    "for (const type of ['pointerdown', 'mousedown', 'keydown', 'keyup'])"
    "  window.addEventListener(type, (e) => seen.push([type, e.target.id || e.target.localName,"
    "    e.clientX, e.clientY, e.screenX, e.screenY, e.key]), true);"
    "''";

// Members are destroyed in reverse order, so the realm goes before the runtime that created it.
// Each test builds its own instance and so starts with an empty log and nothing focused.
class RoutingRealm {
public:
    // Both host modules are registered before the realm is created, since the page script needs a
    // document as soon as it is evaluated. The 400 px viewport fixes the geometry the tests count
    // on: less 8 px of margin on both sides, the bar is 384 px wide.
    RoutingRealm() {
        runtime_.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        DomCoreOptions options;
        options.initialViewport.width = 400;
        options.initialViewport.height = 300;
        runtime_.registerHostModule(std::make_shared<DomCoreHostModule>(options));
        js_runtime::RealmOptions realmOptions;
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime_.createRealm(std::move(realmOptions));
        (void)realm->evaluate(kPage, "page.js");
    }
    // Looks the state up through the module's slot on every call. The reference belongs to the
    // realm and must not be used after it is gone.
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    ValueHandle value(const std::string& source) { return realm->evaluate(source, "value.js"); }
    std::string eval(const std::string& source) { return realm->toString(realm->evaluate(source, "eval.js")); }
    // Lets tests compare script objects with routed targets as plain numbers. The source must
    // evaluate to an event target, or explicitInputTarget throws.
    std::uint64_t identityOf(const std::string& source) { return dom().explicitInputTarget(value(source)).identity(); }
    // Posts the records and runs the tasks; the page's log since the last call.
    std::string deliver(std::initializer_list<RoutedInputRecord> records) {
        const std::vector<RoutedInputRecord> batch(records);
        const InputPostResult posted = dom().inputPort().postBatch(batch);
        // A refused batch is reported here but does not stop the helper, so the caller's log
        // comparison still runs and shows what did arrive.
        EXPECT_EQ(posted.status, js_runtime::CompletionPostOutcome::Posted);
        // The listeners run while the mailbox is drained, so the log has to be read after this.
        realm->drainMailbox();
        // splice(0) returns the entries and empties the array in one step. Properties an event
        // does not have, such as `key` on a mouse event, are undefined in the entry and appear as
        // null in the JSON.
        return eval("JSON.stringify(seen.splice(0))");
    }

    js_runtime::JsRuntime runtime_{js_runtime::JsRuntimeOptions{}};
    std::unique_ptr<js_runtime::Realm> realm;
};

// The screen position is offset by different amounts in x and y, and the movement has two
// different even values, so a swapped axis or a client value used for a screen value changes the
// result. press(300, 36, t) has screen (320, 46) and movement (4, -2).
os::MouseButtonEvent press(std::int32_t x, std::int32_t y, double timestamp) {
    os::MouseButtonEvent event;
    event.x = x;
    event.y = y;
    event.screenX = x + 20;
    event.screenY = y + 10;
    event.movementX = 4;
    event.movementY = -2;
    event.button = os::MouseButton::Left;
    event.state = os::kMouseButtonPressed;
    event.buttons = 1;
    event.identity.window = 1;
    event.identity.source = 1;
    event.identity.timestamp = timestamp;
    return event;
}

// A key record has no position, so its target can come from focus alone. The caller picks pressed
// or released through `state`.
os::KeyboardEvent key(std::int32_t state, double timestamp) {
    os::KeyboardEvent event;
    event.state = state;
    event.keyCode = os::KeyCode::KeyA;
    event.key = "a";
    event.code = "KeyA";
    event.identity.window = 1;
    event.identity.source = 1;
    event.identity.timestamp = timestamp;
    return event;
}

TEST(InputRoutingWindow, WindowPixelsBecomeCssPixelsAndTheElementThereIsTheTarget) {
    RoutingRealm page;
    const std::uint64_t bar = page.identityOf("document.getElementById('bar')");
    const std::uint64_t root = page.identityOf("document.documentElement");
    EXPECT_EQ(page.identityOf("document.getElementById('bar')"), bar) << "an identity is kept";
    EXPECT_NE(bar, root);

    // At a device pixel ratio of 2, window pixel (300, 36) is CSS pixel (150, 18): on the bar.
    const RoutedInputRecord halved = page.dom().routeInput(press(300, 36, 10), 0.5);
    EXPECT_EQ(halved.target.identity(), bar);
    EXPECT_TRUE(halved.hasCssGeometry);
    EXPECT_EQ(halved.boundary, RoutedInputBoundary::Default);
    EXPECT_FALSE(halved.relatedTarget);
    // Every coordinate is multiplied by the factor 0.5: client 300 and 36 give 150 and 18, screen
    // 320 and 46 give 160 and 23, movement 4 and -2 gives 2 and -1.
    EXPECT_EQ((std::array{halved.clientX, halved.clientY, halved.screenX, halved.screenY, halved.movementX,
                          halved.movementY}),
              (std::array{150.0, 18.0, 160.0, 23.0, 2.0, -1.0}));
    // The same window pixel read as CSS pixels is below the bar, on the field.
    EXPECT_EQ(page.dom().routeInput(press(300, 36, 11), 1.0).target.identity(),
              page.identityOf("document.getElementById('field')"));
    // y 250 is below the field's single line and so below the body, which is as tall as its
    // content. The hit falls through to the document element.
    EXPECT_EQ(page.dom().routeInput(press(300, 250, 11), 1.0).target.identity(), root);
    // The edges: CSS x 391 is on the bar, the viewport's far edge is outside every element.
    EXPECT_EQ(page.dom().routeInput(press(391, 20, 12), 1.0).target.identity(), bar);
    // x 5 lies inside the 8 px left margin, outside the body box, so the document element is hit.
    // This overload path takes the event without a factor.
    EXPECT_EQ(page.dom().inputTarget(press(5, 20, 13)).identity(), root);

    os::PointerButtonEvent pointer;
    // Copies just the MouseSample part of the press, so the pointer record describes the same
    // sample as the mouse record. The pointer's state, id and primary flag are set separately
    // below.
    static_cast<os::MouseSample&>(pointer) = press(300, 36, 10);
    pointer.state = os::kPointerButtonPressed;
    pointer.pointerId = 1;
    pointer.primary = true;
    // The pointer record is built by hand from the target and CSS numbers of the routed mouse
    // record. Both go in one batch, and the log must show them in batch order, pointerdown first.
    EXPECT_EQ(page.deliver({RoutedInputRecord{pointer, halved.target, RoutedInputBoundary::Default, std::nullopt,
                                              halved.clientX, halved.clientY, halved.screenX, halved.screenY,
                                              halved.movementX, halved.movementY, true},
                            halved}),
              R"([["pointerdown","bar",150,18,160,23,null],["mousedown","bar",150,18,160,23,null]])");
}

TEST(InputRoutingWindow, KeysGoToTheFocusedElementUntilItStopsBeingRendered) {
    RoutingRealm page;
    const std::uint64_t field = page.identityOf("document.getElementById('field')");
    const std::uint64_t body = page.identityOf("document.body");
    // Nothing has been focused yet, so the key goes to the body.
    EXPECT_EQ(page.dom().routeInput(key(os::kKeyPressed, 1), 1.0).target.identity(), body);
    page.eval("document.getElementById('field').focus(); ''");
    const RoutedInputRecord down = page.dom().routeInput(key(os::kKeyPressed, 2), 1.0);
    EXPECT_EQ(down.target.identity(), field);
    // No CSS geometry is attached to a key record, and the page sees no coordinates: the four
    // nulls in the log below.
    EXPECT_FALSE(down.hasCssGeometry);
    // Delivering the keydown also leaves the key held, which the release further down depends on
    // for its keyup.
    EXPECT_EQ(page.deliver({down}), R"([["keydown","field",null,null,null,null,"a"]])");

    // The host taking input away releases the held key to the focused element and clears focus.
    page.dom().releaseInputOwnership();
    // The keyup made by the release is delivered through the mailbox, so it is not in the log
    // before this call.
    page.realm->drainMailbox();
    EXPECT_EQ(page.eval("JSON.stringify(seen.splice(0))"), R"([["keyup","field",null,null,null,null,"a"]])");
    EXPECT_EQ(page.eval("document.activeElement.localName"), "body");

    // The field is focused and hidden in the same script, so it has lost its box by the time the
    // next key is routed.
    page.eval("document.getElementById('field').focus(); document.getElementById('field').style.display = 'none'; ''");
    // Routing must not trust the earlier focus: the field is no longer rendered, so the key goes
    // to the body, and the document's active element agrees afterwards.
    EXPECT_EQ(page.dom().routeInput(key(os::kKeyPressed, 3), 1.0).target.identity(), body);
    EXPECT_EQ(page.eval("document.activeElement.localName"), "body");
}

TEST(InputRoutingWindow, BadFactorsForeignThreadsNonTargetsAndAClosedRealmAreRefused) {
    RoutingRealm page;
    // Zero, a negative number, infinity and NaN cover the ways a factor can fail to be finite and
    // positive.
    for (const double factor : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        try {
            (void)page.dom().routeInput(press(1, 1, 1), factor);
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test by itself.
            ADD_FAILURE() << factor;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "DOM input CSS-pixel scale must be finite and positive");
        }
    }
    // A plain object with an `id`, a number and undefined: having the look of an element is not
    // enough to be accepted as a target.
    for (const char* notATarget : {"({id: 1})", "7", "undefined"}) {
        try {
            (void)page.dom().explicitInputTarget(page.value(notATarget));
            ADD_FAILURE() << notATarget;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Explicit input target is not a DomCore EventTarget") << notATarget;
        }
    }
    std::string routeError, targetError, releaseError;
    // The handle and the state reference are taken on the owner thread, so the foreign thread
    // below makes no realm calls except the three under test.
    const ValueHandle body = page.value("document.body");
    DomCoreRealmState& dom = page.dom();
    std::thread([&] {
        // Turns the outcome into text that is checked after the join. An exception that is not a
        // logic_error would leave the thread function and end the process.
        const auto message = [](const auto& call) {
            try {
                call();
            } catch (const std::logic_error& error) {
                return std::string(error.what());
            }
            return std::string("no error");
        };
        routeError = message([&] { (void)dom.routeInput(key(os::kKeyPressed, 1), 1.0); });
        targetError = message([&] { (void)dom.explicitInputTarget(body); });
        releaseError = message([&] { dom.releaseInputOwnership(); });
    }).join();
    EXPECT_EQ(routeError, "DOM layout operations require the realm owner thread");
    EXPECT_EQ(targetError, "Explicit input targets must be selected on the realm owner thread");
    EXPECT_EQ(releaseError, "DOM layout operations require the realm owner thread");

    // The record and the port are obtained while the realm state is open, so the checks after
    // close() test the closing and not a failure to create them.
    const RoutedInputRecord routed = page.dom().routeInput(key(os::kKeyPressed, 1), 1.0);
    const NativeInputPort port = page.dom().inputPort();
    EXPECT_TRUE(port.open());
    page.dom().close();
    EXPECT_FALSE(port.open());
    // A port kept past close() answers with a Refused status, whereas routing and releasing on the
    // state itself throw.
    EXPECT_EQ(port.post(routed).status, js_runtime::CompletionPostOutcome::Refused);
    EXPECT_THROW((void)page.dom().routeInput(key(os::kKeyPressed, 2), 1.0), std::logic_error);
    EXPECT_THROW(page.dom().releaseInputOwnership(), std::logic_error);
}

} // namespace
} // namespace tovarin::dom_core
