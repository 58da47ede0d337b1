// Host-decided requests in a real realm: the pointer-lock, fullscreen and clipboard natives over a
// bare bootstrap, their ports from any thread, the text-input reports, the lifecycle port, and the
// whole road through the DOM script (request, host decision, events, settled promise).

#include "DomCoreRealmControl.h"

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"
#include "tovarin/testing/TestRealmWatchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::dom_core {
namespace {

using js_runtime::CompletionPostOutcome;
using js_runtime::NativeValue;
using js_runtime::ValueHandle;

// The smallest realm that runs the DOM script: no fonts, preludes or storage. A test runs script
// with eval, lets posted host answers take effect with drain, and reaches the native side through
// dom(). Inside this namespace the plain name means this struct, so the runtime's own class is
// spelled js_runtime::Realm.
struct Realm {
    // Handlers in the options often capture a test's locals by reference. The tests declare those
    // locals before the Realm or Probe, so that they outlive every call the realm may still make,
    // including the one made while closing.
    explicit Realm(DomCoreOptions options = {}) {
        runtime = std::make_unique<js_runtime::JsRuntime>(js_runtime::JsRuntimeOptions{});
        runtime->registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime->registerHostModule(std::make_shared<DomCoreHostModule>(std::move(options)));
        js_runtime::RealmOptions realmOptions;
        realmOptions.name = "host-requests";
        realmOptions.watchdogTimeout = tovarin::testing::kTestRealmWatchdog;
        realm = runtime->createRealm(std::move(realmOptions));
    }
    std::string eval(std::string_view source) { return realm->toString(realm->evaluate(source, "test.js")); }
    // A port only queues its answer in the realm's mailbox. Until this runs on the owner thread,
    // neither a hook nor a promise has seen the answer.
    void drain() { (void)realm->drainMailbox(); }
    DomCoreRealmState& dom() {
        return realm->hostModuleState<DomCoreRealmState>(realm->hostModuleStateSlot(DomCoreHostModule::ModuleName));
    }
    // A keydown and keyup at the body: transient activation, as a player's key press gives.
    void pressKey() {
        // The hook takes the target as a handle, so the body is fetched through script first. A
        // fullscreen request uses the activation up, which is why tests press again before each
        // request that should reach the host.
        const ValueHandle body = realm->evaluate("document.body", "test.js");
        for (const char* type : {"keydown", "keyup"}) {
            (void)dom().callHook("dispatchKeyboard",
                                 std::vector<NativeValue>{body, type, "KeyA", "a", 0, false, false, false, false,
                                                          false, false, 1.0});
        }
    }
    // The realm is declared after the runtime, so it is destroyed first, while the runtime that
    // created it still exists.
    std::unique_ptr<js_runtime::JsRuntime> runtime;
    std::unique_ptr<js_runtime::Realm> realm;
};

// The natives over a record of their own, published as `probe`; the answer hooks record their
// arguments in `seen`.
struct Probe {
    // Does by hand what is needed to get the natives without the script's use of them: fill a
    // RealmControl, give it its buffers, build the bootstrap object over it, then put recorders
    // where the script's answer hooks would be. Tests can so call a native with any arguments and
    // see exactly what it hands back.
    explicit Probe(const DomCoreOptions& options = {}) {
        control = std::make_shared<detail::RealmControl>();
        control->realm = realm.realm.get();
        // Ports compare their generation with this one and count as closed when the two differ, so
        // it has to be the live realm's. The completion port is the way answers given on other
        // threads get back to this realm.
        control->generation = realm.realm->generation();
        control->completionPort = realm.realm->completionPort();
        control->pointerLockHandler = options.pointerLockHandler;
        control->fullscreenHandler = options.fullscreenHandler;
        control->clipboardHandler = options.clipboardHandler;
        control->textInputFocusHandler = options.textInputFocusHandler;
        control->editMenuHandler = options.editMenuHandler;
        control->fullscreenEnabled = options.fullscreenEnabled;
        // The script's buffer and the control share one vector, whose length comes from the
        // control itself and which starts as zeros. The backing object is given the shared
        // pointer, so the memory does not hang on the control alone.
        control->displayListStorage = std::make_shared<std::vector<double>>(detail::displayListDoubles(*control), 0.0);
        control->displayListBuffer = realm.realm->createExternalArrayBuffer(
            std::make_shared<detail::DisplayListBufferBacking>(control->displayListStorage));
        detail::makeTextBuffers(*realm.realm, *control);
        realm.realm->setGlobal("probe", detail::buildBootstrap(*realm.realm, options, control,
                                                               web_events::webEventsInternals(*realm.realm)));
        // `seen` has to exist before a hook can run. `el` is never put into the document, so these
        // tests also show that the natives accept a detached element and leave that question to
        // the script.
        realm.eval("globalThis.seen = []; globalThis.el = document.createElement('div');");
        // Makes a function that logs its label and arguments, writing the shared element as `el`.
        // A call with (2, el, 'granted') under the label fullscreen gives
        // "fullscreen:2,el,granted"; a call without arguments leaves just "fullscreenRelease:"
        // with nothing after the colon.
        const auto recorder = [&](const char* name) {
            return realm.realm->evaluate(std::string("(...a) => seen.push('") + name +
                                             ":' + a.map((v) => v === el ? 'el' : String(v)).join(','))",
                                         "test.js");
        };
        // Hooks live in slots found by name. The recorders stand only in these five, so an answer
        // that goes through another hook would not show up in seen().
        control->hooks[detail::hookIndex("applyPointerLockDecision")] = recorder("pointerLock");
        control->hooks[detail::hookIndex("applyPointerLockRelease")] = recorder("pointerLockRelease");
        control->hooks[detail::hookIndex("applyFullscreenDecision")] = recorder("fullscreen");
        control->hooks[detail::hookIndex("applyFullscreenRelease")] = recorder("fullscreenRelease");
        control->hooks[detail::hookIndex("applyClipboardResult")] = recorder("clipboard");
    }
    // What the hooks saw since the last call, after the realm ran its posted tasks.
    std::string seen() {
        // Draining comes first, or answers still in the mailbox would be missed. The log is then
        // replaced by a new array, which works because the recorders look up the global `seen` on
        // each call and do not hold on to the old array.
        realm.drain();
        return realm.eval("(() => { const out = seen.join(' | '); seen = []; return out; })()");
    }
    // The value is 'accepted' when the call returns normally, otherwise the error's name and
    // message. Only a synchronous throw counts: a request whose promise is rejected later is still
    // 'accepted' here.
    std::string error(std::string_view call) {
        return realm.eval("try { " + std::string(call) + "; 'accepted' } catch (e) { e.name + ': ' + e.message }");
    }
    // Closes only the probe's own control, through a temporary state object over it. The script
    // realm keeps running, so tests can go on calling the natives afterwards and see how they
    // behave once closed.
    void close() { DomCoreRealmState(control).close(); }

    // Made with default options, so the realm's own DOM script has no host. The handlers passed to
    // Probe reach only the natives behind `probe`, and nothing the realm's script does can disturb
    // a test's counts.
    Realm realm;
    std::shared_ptr<detail::RealmControl> control;
};

// Pins the id rule shared by the three families: the type is checked first, so a string or a
// BigInt is a TypeError, then the value, which must be a whole number from 1 to 2 ** 53 - 1.
// Pointer-lock exit has no row because it takes no id.
TEST(HostRequestNatives, RequestIdsAreWholeSafeNumbers) {
    Probe probe;
    struct Family {
        const char* name;
        const char* call; // with ID in place of the id
    };
    // The first field is the word expected in the message, not the native's name, so requests,
    // exits and settlements of one family share it. Settling an id that was never requested must
    // pass too, which is why the settle rows can expect 'accepted'.
    const std::vector<Family> families{
        {"Pointer-lock", "probe.pointerLockRequest(el, ID, true)"},
        {"Pointer-lock", "probe.pointerLockSettle(ID, null)"},
        {"Fullscreen", "probe.fullscreenRequest(el, ID, true)"},
        {"Fullscreen", "probe.fullscreenExit(el, ID)"},
        {"Fullscreen", "probe.fullscreenSettle(ID, null)"},
        {"Clipboard", "probe.clipboardRequest(ID, 'read', '')"},
    };
    // %s is filled with the family's word. Fractions, zero, negatives, NaN and Infinity are all
    // numbers, so they get past the type check and fail on range. The last row is the largest id
    // allowed, one below the 2 ** 53 that is refused.
    const std::vector<std::pair<const char*, const char*>> ids{
        {"'1'", "TypeError: %s request id must be numeric"},
        {"1n", "TypeError: %s request id must be numeric"},
        {"1.5", "RangeError: %s request id is outside the safe integer range"},
        {"0", "RangeError: %s request id is outside the safe integer range"},
        {"-1", "RangeError: %s request id is outside the safe integer range"},
        {"2 ** 53", "RangeError: %s request id is outside the safe integer range"},
        {"NaN", "RangeError: %s request id is outside the safe integer range"},
        {"Infinity", "RangeError: %s request id is outside the safe integer range"},
        {"2 ** 53 - 1", "accepted"},
    };
    for (const Family& family : families) {
        for (const auto& [id, expected] : ids) {
            std::string call = family.call;
            // Swaps the two letters of the placeholder for the id's source text: with 1n,
            // "probe.fullscreenSettle(ID, null)" becomes "probe.fullscreenSettle(1n, null)". A new
            // row must contain ID, since a failed find would make replace throw.
            call.replace(call.find("ID"), 2, id);
            char message[128];
            std::snprintf(message, sizeof message, expected, family.name);
            EXPECT_EQ(probe.error(call), message) << call;
        }
        // The accepted row leaves its id pending, as nothing here settles it. The next family uses
        // the same ids, and a request with the same number could then be turned down as already
        // pending instead of accepted.
        probe.control->pendingFullscreen.clear();
        probe.control->pendingPointerLocks.clear();
    }
}

// Argument count and types are checked strictly and before any state changes, so a call that
// throws leaves no half-made request behind.
TEST(HostRequestNatives, MisshapedRequestsThrowBeforeAnythingIsRecorded) {
    Probe probe;
    // Nothing is coerced: 1 and 'yes' are not taken for an activation flag, and 5 is not taken for
    // text. Extra arguments are refused like missing ones, as the settle with three shows. Even a
    // clipboard read must pass a text, although its content is dropped.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"probe.pointerLockRequest(el, 1)", "TypeError: Pointer-lock request requires an element, id, and activation"},
        {"probe.pointerLockRequest(el, 1, 1)", "TypeError: Pointer-lock request requires an element, id, and activation"},
        {"probe.pointerLockExit()", "TypeError: Pointer-lock exit requires the locked element"},
        {"probe.pointerLockSettle(1)", "TypeError: Pointer-lock settlement requires an id and result"},
        {"probe.fullscreenRequest(el, 1, 'yes')", "TypeError: Fullscreen request requires an element, id, and activation"},
        {"probe.fullscreenExit(el)", "TypeError: Fullscreen exit requires the owning element and id"},
        {"probe.fullscreenSettle(1, null, 2)", "TypeError: Fullscreen settlement requires an id and result"},
        {"probe.clipboardRequest(1, 'read')", "TypeError: Clipboard request requires an id, operation, and owned text"},
        {"probe.clipboardRequest(1, 'read', 5)", "TypeError: Clipboard request requires an id, operation, and owned text"},
        {"probe.clipboardRequest(0, 'read', '')", "RangeError: Clipboard request id is outside the safe integer range"},
        {"probe.clipboardRequest(1, 'copy', '')", "TypeError: Clipboard operation is invalid"},
    };
    for (const auto& [call, expected] : cases) {
        EXPECT_EQ(probe.error(call), expected) << call;
    }
    // Empty maps show that the throw came before the request was stored, and the empty log shows
    // that no refusal was queued for it either.
    EXPECT_TRUE(probe.control->pendingFullscreen.empty());
    EXPECT_TRUE(probe.control->pendingPointerLocks.empty());
    EXPECT_EQ(probe.seen(), "");
}

// Walks the checks a fullscreen request meets before the host: activation, the enabled flag,
// whether there is a handler, and whether the handler throws. Each failure is answered through the
// same hook as a real decision, so the script needs one path only.
TEST(HostRequestNatives, FullscreenIsRefusedAtOnceBeforeTheHostIsAsked) {
    std::vector<FullscreenRequest> asked;
    std::optional<FullscreenPort> kept;
    DomCoreOptions options;
    options.fullscreenEnabled = true;
    // Request and port are copied out, because the host may answer long after this handler has
    // returned. The port copy is enough to do that by itself.
    options.fullscreenHandler = [&](const FullscreenRequest& request, const FullscreenPort& port) {
        asked.push_back(request);
        kept = port;
    };
    Probe probe(options);
    // The third argument is the activation. The refusal is queued, not called from inside the
    // native, so it appears only once seen() has drained the mailbox.
    probe.realm.eval("probe.fullscreenRequest(el, 1, false)");
    EXPECT_TRUE(asked.empty()) << "without activation the host is not asked";
    EXPECT_EQ(probe.seen(), "fullscreen:1,el,activation-denied");

    probe.realm.eval("probe.fullscreenRequest(el, 2, true)");
    ASSERT_EQ(asked.size(), 1u);
    // Kind 0 asks to enter fullscreen and kind 1, below, asks to leave it.
    EXPECT_EQ(asked[0].kind, 0);
    EXPECT_EQ(asked[0].requestId, 2u);
    EXPECT_TRUE(asked[0].userActivation);
    EXPECT_EQ(asked[0].generation, probe.realm.realm->generation());
    EXPECT_EQ(probe.realm.realm->kind(asked[0].element), js_runtime::ValueKind::Object);
    EXPECT_EQ(probe.seen(), "") << "the host decides later";
    // Any thread may answer; the decision reaches the script on the owner thread.
    CompletionPostOutcome posted = CompletionPostOutcome::Refused;
    // The join makes `posted` readable here without a race. It starts as Refused, so the check
    // below cannot pass unless the thread really wrote its result. The thread only queues; the
    // hook runs inside the next seen().
    std::thread([&] { posted = kept->decide(2, FullscreenDecision::Granted); }).join();
    EXPECT_EQ(posted, CompletionPostOutcome::Posted);
    EXPECT_EQ(probe.seen(), "fullscreen:2,el,granted");
    // The grant alone does not free the id. The request stays pending until fullscreenSettle is
    // called for it, so using 2 again throws, and the count below shows that the host was not
    // asked a second time.
    EXPECT_EQ(probe.error("probe.fullscreenRequest(el, 2, true)"), "InvalidStateError: Fullscreen request id is already pending");
    EXPECT_EQ(asked.size(), 1u);
    // An exit goes to the host without an activation.
    probe.realm.eval("probe.fullscreenExit(el, 3)");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].kind, 1);
    EXPECT_FALSE(asked[1].userActivation);

    // fullscreenEnabled is left at its default, which refuses entry as permission-denied. The
    // handler is the same one as above and appends to the same vector, so the count of three is
    // the two earlier requests plus this realm's exit.
    DomCoreOptions disabled;
    disabled.fullscreenHandler = options.fullscreenHandler;
    Probe off(disabled);
    off.realm.eval("probe.fullscreenRequest(el, 1, true); probe.fullscreenExit(el, 2)");
    EXPECT_EQ(off.seen(), "fullscreen:1,el,permission-denied");
    EXPECT_EQ(asked.size(), 3u) << "an exit still reaches the host";

    // With no handler at all, entering is refused but leaving is answered as granted, so an exit
    // promise still gets an answer.
    DomCoreOptions hostless;
    hostless.fullscreenEnabled = true;
    Probe none(hostless);
    none.realm.eval("probe.fullscreenRequest(el, 1, true); probe.fullscreenExit(el, 2)");
    EXPECT_EQ(none.seen(), "fullscreen:1,el,native-capability-denied | fullscreen:2,el,granted");

    DomCoreOptions throwing;
    throwing.fullscreenEnabled = true;
    // An exception from the host is caught on the native side and becomes the refusal a missing
    // handler gives. It must not come out of the script's call, or the eval below would throw.
    throwing.fullscreenHandler = [](const FullscreenRequest&, const FullscreenPort&) { throw std::runtime_error("no"); };
    Probe failing(throwing);
    failing.realm.eval("probe.fullscreenRequest(el, 7, true)");
    EXPECT_EQ(failing.seen(), "fullscreen:7,el,native-capability-denied");
}

// Settling is the script's side of a request: it ends the promise and removes the pending entry. A
// repeated or unknown id is ignored, so answers that arrive late or twice do no harm.
TEST(HostRequestNatives, SettlementResolvesOrRejectsOnceAndUnknownIdsChangeNothing) {
    DomCoreOptions options;
    options.fullscreenEnabled = true;
    // No handlers are set, so each of the three requests also queues a refusal at once. The test
    // leaves these undelivered on purpose and relies on them at its end.
    Probe probe(options);
    probe.realm.eval(R"(
      globalThis.results = [];
      const note = (p, label) => p.then(() => results.push(label + ' resolved'), (e) => results.push(label + ' ' + e));
      note(probe.fullscreenRequest(el, 1, true), 'one');
      note(probe.fullscreenRequest(el, 2, true), 'two');
      note(probe.pointerLockRequest(el, 1, true), 'lock');
    )");
    // Nothing was requested under id 5, yet the call neither throws nor returns anything.
    EXPECT_EQ(probe.realm.eval("String(probe.fullscreenSettle(5, null))"), "undefined");
    // null or undefined resolves the promise; another value, here 'refused', rejects it with that
    // value as the reason. The second settle of 1 comes too late and is ignored. Fullscreen and
    // pointer lock keep separate tables, so both can use id 1.
    probe.realm.eval("probe.fullscreenSettle(1, null); probe.fullscreenSettle(2, 'refused'); probe.fullscreenSettle(1, 'late');"
                     "probe.pointerLockSettle(1, undefined)");
    // Read in a separate eval, because promise reactions run only after the settling script has
    // finished.
    EXPECT_EQ(probe.realm.eval("results.join()"), "one resolved,two refused,lock resolved");
    EXPECT_TRUE(probe.control->pendingFullscreen.empty());
    // The host's answer for a settled request finds nothing to apply.
    EXPECT_EQ(FullscreenPort(probe.control).decide(1, FullscreenDecision::Granted), CompletionPostOutcome::Posted);
    EXPECT_EQ(probe.seen(), "") << "the refusals queued before the settlements find nothing pending";
}

// Unlike fullscreen, a pointer-lock request without activation is not refused natively. The flag
// is passed on and the decision belongs to the host.
TEST(HostRequestNatives, PointerLockGoesToTheHostWithTheActivationAsGiven) {
    std::vector<PointerLockRequest> asked;
    std::optional<PointerLockPort> kept;
    DomCoreOptions options;
    options.pointerLockHandler = [&](const PointerLockRequest& request, const PointerLockPort& port) {
        asked.push_back(request);
        kept = port;
    };
    Probe probe(options);
    probe.realm.eval("probe.pointerLockRequest(el, 3, false)");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, 0);
    EXPECT_EQ(asked[0].requestId, 3u);
    EXPECT_FALSE(asked[0].transientActivation);
    EXPECT_EQ(asked[0].generation, probe.realm.realm->generation());
    EXPECT_TRUE(kept->open());
    probe.realm.eval("probe.pointerLockRequest(el, 4, true)");
    EXPECT_EQ(probe.error("probe.pointerLockRequest(el, 4, true)"),
              "InvalidStateError: Pointer-lock request id is already pending");
    EXPECT_EQ(asked.size(), 2u);
    // Ids 3 and 4 are each answered twice on purpose. The recorders never settle them, so they
    // stay pending and all four answers reach the hook, showing how each decision is spelled for
    // the script.
    const std::vector<std::pair<PointerLockDecision, std::uint64_t>> decisions{
        {PointerLockDecision::Granted, 3}, {PointerLockDecision::ActivationDenied, 4},
        {PointerLockDecision::NativeCapabilityDenied, 3}, {PointerLockDecision::WrongDocument, 4}};
    for (const auto& [decision, id] : decisions) {
        // Pointer-lock ports report with a number, 0 for queued and 1 for refused, where the
        // fullscreen and clipboard ports return a CompletionPostOutcome.
        EXPECT_EQ(kept->decide(id, decision), 0u);
    }
    EXPECT_EQ(probe.seen(), "pointerLock:3,el,granted | pointerLock:4,el,activation-denied | "
                            "pointerLock:3,el,native-capability-denied | pointerLock:4,el,wrong-document");
    // An exit carries no id, so the host sees 0, a value no real request can have. It is answered
    // with release(), not decide(), and the release hook gets no arguments.
    probe.realm.eval("probe.pointerLockExit(el)");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2].kind, 1);
    EXPECT_EQ(asked[2].requestId, 0u);
    EXPECT_EQ(kept->release(), 0u);
    EXPECT_EQ(probe.seen(), "pointerLockRelease:");

    // Without a host: refused at once, and an exit releases at once.
    Probe hostless;
    hostless.realm.eval("probe.pointerLockRequest(el, 1, true); probe.pointerLockExit(el)");
    EXPECT_EQ(hostless.seen(), "pointerLock:1,el,native-capability-denied | pointerLockRelease:");
    // A port made without a control has nothing to post to and reports 1 instead of failing.
    EXPECT_EQ(PointerLockPort().decide(1, PointerLockDecision::Granted), 1u) << "an empty port refuses";
}

// Covers a port over its whole life: the id range it accepts, every decision it can carry, and
// what it answers once the realm behind it is closed.
TEST(HostRequestPorts, FullscreenPortChecksIdsAndFindsClosedRealms) {
    DomCoreOptions options;
    options.fullscreenEnabled = true;
    // An empty handler is needed so that requests stay pending. With none set, the natives would
    // refuse each one themselves, ahead of the decisions made below.
    options.fullscreenHandler = [](const FullscreenRequest&, const FullscreenPort&) {};
    Probe probe(options);
    const FullscreenPort port(probe.control);
    EXPECT_TRUE(port.open());
    // An id outside the range is an error of the caller and throws before anything is queued. The
    // largest id is accepted and queued even though no request has it, and it leaves no trace in
    // the log below.
    EXPECT_THROW((void)port.decide(0, FullscreenDecision::Granted), std::invalid_argument);
    EXPECT_THROW((void)port.decide(kMaxHostRequestId + 1, FullscreenDecision::Granted), std::invalid_argument);
    EXPECT_EQ(port.decide(kMaxHostRequestId, FullscreenDecision::Granted), CompletionPostOutcome::Posted);
    probe.realm.eval("for (let id = 1; id <= 5; id++) probe.fullscreenRequest(el, id, true)");
    // Pairs each decision value with its own request: value 0 goes to id 1, value 2 to id 3, value
    // 4 to id 5. A decision added later needs another id in the loop above and another entry in
    // the expected text.
    for (std::uint8_t decision = 0; decision <= 4; ++decision) {
        (void)port.decide(decision + 1u, static_cast<FullscreenDecision>(decision));
    }
    EXPECT_EQ(probe.seen(), "fullscreen:1,el,granted | fullscreen:2,el,permission-denied | "
                            "fullscreen:3,el,activation-denied | fullscreen:4,el,native-capability-denied | "
                            "fullscreen:5,el,wrong-document");
    EXPECT_EQ(port.release(), CompletionPostOutcome::Posted);
    EXPECT_EQ(probe.seen(), "fullscreenRelease:");
    // Queued before the close, run after it: nothing reaches the script.
    (void)port.decide(1, FullscreenDecision::Granted);
    // Request 1 is still pending here, since the recorder never settled it. It is therefore the
    // close, and not a missing request, that keeps the queued decision from the script.
    probe.close();
    EXPECT_EQ(probe.seen(), "");
    EXPECT_FALSE(port.open());
    EXPECT_EQ(port.release(), CompletionPostOutcome::Refused);
    EXPECT_EQ(port.decide(1, FullscreenDecision::Granted), CompletionPostOutcome::Refused);
    // This port is made over the same control, so the one close shuts it as well.
    EXPECT_EQ(PointerLockPort(probe.control).release(), 1u);
    // Once closed, new requests throw, while exits and settlements are accepted and do nothing.
    // Script that is still cleaning up can so finish without an error.
    EXPECT_EQ(probe.error("probe.fullscreenRequest(el, 9, true)"), "InvalidStateError: DOM core realm is closed");
    EXPECT_EQ(probe.error("probe.clipboardRequest(9, 'read', '')"), "InvalidStateError: DOM core realm is closed");
    EXPECT_EQ(probe.error("probe.pointerLockExit(el)"), "accepted");
    EXPECT_EQ(probe.error("probe.fullscreenSettle(1, null)"), "accepted");
}

// Clipboard text comes from outside, so size and encoding are checked before it becomes a script
// string. A result that fails is delivered as another status with empty text, and the script gets
// an answer in each case.
TEST(HostRequestPorts, ClipboardResultsAreNormalisedBeforeTheScriptSeesThem) {
    std::optional<ClipboardPort> kept;
    std::vector<ClipboardRequest> asked;
    DomCoreOptions options;
    options.clipboardHandler = [&](const ClipboardRequest& request, const ClipboardPort& port) {
        asked.push_back(request);
        kept = port;
    };
    Probe probe(options);
    // The accented letter must reach the host as its two UTF-8 bytes. The text given with the read
    // is dropped and the host sees an empty one.
    probe.realm.eval("probe.clipboardRequest(1, 'write', 'h\\u00e9llo'); probe.clipboardRequest(2, 'read', 'ignored')");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].operation, ClipboardOperation::Write);
    EXPECT_EQ(asked[0].text, "h\xC3\xA9llo");
    EXPECT_EQ(asked[1].operation, ClipboardOperation::Read);
    EXPECT_EQ(asked[1].text, "") << "a read carries no text";
    EXPECT_EQ(asked[0].generation, probe.realm.realm->generation());
    ASSERT_TRUE(kept->open());
    EXPECT_EQ(probe.seen(), "") << "nothing native remembers the requests";

    // Exactly 1,048,576 bytes is the most that passes. One byte more turns a success into
    // too-large, and the text is dropped whole, not cut short.
    const std::string limit(1'048'576, 'a');
    struct Case {
        ClipboardResult result;
        std::string seen;
    };
    // The invalid texts are an overlong form, a lone continuation byte and an encoded surrogate,
    // none of which is valid UTF-8. A status other than success loses its text, as the "kept?" row
    // shows, while an empty success stays a success.
    const std::vector<Case> cases{
        {{ClipboardStatus::Success, limit}, "success:1048576"},
        {{ClipboardStatus::Success, limit + "a"}, "too-large:0"},
        {{ClipboardStatus::Success, "bad \xC0\xAF"}, "invalid-text:0"},
        {{ClipboardStatus::Success, "\x80"}, "invalid-text:0"},
        {{ClipboardStatus::Success, "\xED\xA0\x80"}, "invalid-text:0"},
        {{ClipboardStatus::Unavailable, "kept?"}, "unavailable:0"},
        {{ClipboardStatus::Success, ""}, "success:0"},
    };
    // Replaces the recorder so that it logs the text's length; the largest case would otherwise
    // put a megabyte into the log and into any failure message. A line then reads
    // "2:success:1048576".
    probe.control->hooks[detail::hookIndex("applyClipboardResult")] = probe.realm.realm->evaluate("(id, status, text) => seen.push(id + ':' + status + ':' + text.length)", "t.js");
    for (const Case& c : cases) {
        // All cases answer the same id 2. That works because the native side keeps no table of
        // clipboard requests: each result is passed on, and matching it to a promise is left to
        // the script.
        std::thread([&] { EXPECT_EQ(kept->complete(2, c.result), CompletionPostOutcome::Posted); }).join();
        EXPECT_EQ(probe.seen(), "2:" + c.seen);
    }
    EXPECT_THROW((void)kept->complete(0, {}), std::invalid_argument);
    EXPECT_THROW((void)kept->complete(ClipboardPort::kMaxRequestId + 1, {}), std::invalid_argument);
    // A port of another generation of the realm refuses.
    js_runtime::RealmGeneration other = probe.realm.realm->generation();
    // One generation further stands for a port that belongs to a different life of the realm. The
    // control is the same and still open, so only the mismatch can make this port refuse.
    other.generation += 1;
    const ClipboardPort stale(probe.control, other);
    EXPECT_FALSE(stale.open());
    EXPECT_EQ(stale.complete(1, {}), CompletionPostOutcome::Refused);
    probe.close();
    EXPECT_FALSE(kept->open());
    EXPECT_EQ(kept->complete(1, {}), CompletionPostOutcome::Refused);

    // Without a host, or with one that throws, the script hears "unavailable" at once.
    Probe hostless;
    hostless.realm.eval("probe.clipboardRequest(4, 'write', 'x')");
    EXPECT_EQ(hostless.seen(), "clipboard:4,unavailable,");
    DomCoreOptions throwing;
    throwing.clipboardHandler = [](const ClipboardRequest&, const ClipboardPort&) { throw std::runtime_error("no"); };
    Probe failing(throwing);
    failing.realm.eval("probe.clipboardRequest(5, 'read', '')");
    EXPECT_EQ(failing.seen(), "clipboard:5,unavailable,");
}

TEST(TextInputNatives, ReportsAreCheckedAndReachTheHost) {
    std::vector<std::pair<bool, TextInputTraits>> focus;
    std::vector<TextInputEditMenuAnchor> menus;
    DomCoreOptions options;
    options.textInputFocusHandler = [&](bool focused, const TextInputTraits& traits) {
        focus.emplace_back(focused, traits);
        // Throws after recording, for the one accepted row that has the text trait. The row still
        // expects 'accepted', so a failing host must not break the script that reported its focus.
        if (traits.text) throw std::runtime_error("the host failed");
    };
    options.editMenuHandler = [&](const TextInputEditMenuAnchor& anchor) { menus.push_back(anchor); };
    Probe probe(options);
    const char* inconsistent = "TypeError: Text-input focus traits are inconsistent";
    const char* misshaped =
        "TypeError: Text-input focus requires focus, security, keyboard, return-key, selection, and text traits";
    // The arguments are focused, secure, keyboard, return key, selection and text. Two kinds of
    // error are told apart: a wrong count or type is misshaped, while a well-formed set that
    // contradicts itself is inconsistent, such as a secure field with a selection or text without
    // focus. NaN is a number and so passes as a coordinate; '4' is a string and does not.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"probe.textInputFocusChanged(false, false, 'default', 'default', false, false)", "accepted"},
        {"probe.textInputFocusChanged(true, true, 'default', 'done', true, false)", inconsistent},
        {"probe.textInputFocusChanged(true, true, 'default', 'done', false, false)", "accepted"},
        {"probe.textInputFocusChanged(true, false, 'url', 'default', false, false)", inconsistent},
        {"probe.textInputFocusChanged(true, false, 'email', 'go', false, false)", inconsistent},
        {"probe.textInputFocusChanged(false, false, 'default', 'default', false, true)", inconsistent},
        {"probe.textInputFocusChanged(true, false, 'one-time-code', 'next', true, true)", "accepted"},
        {"probe.textInputFocusChanged(true, false, 'numeric', 'next', true)", misshaped},
        {"probe.textInputFocusChanged(1, false, 'numeric', 'next', true, true)", misshaped},
        {"probe.textInputEditMenuRequested(NaN, 0, 0, 0)", "accepted"},
        {"probe.textInputEditMenuRequested(1, 2, 3, '4')", "TypeError: Edit-menu request requires an x, y, width, height anchor"},
    };
    for (const auto& [call, expected] : cases) {
        EXPECT_EQ(probe.error(call), expected) << call;
    }
    // Only the three accepted focus rows reached the handler, in order: no focus, the secure field
    // with Done, and the one-time-code field with Next. Refused rows must not reach the host even
    // in part.
    ASSERT_EQ(focus.size(), 3u);
    EXPECT_FALSE(focus[0].first);
    EXPECT_TRUE(focus[1].second.secure);
    EXPECT_EQ(focus[1].second.returnKey, TextInputReturnKey::Done);
    EXPECT_EQ(focus[2].second.keyboard, TextInputKeyboard::OneTimeCode);
    EXPECT_EQ(focus[2].second.returnKey, TextInputReturnKey::Next);
    EXPECT_TRUE(focus[2].second.selection && focus[2].second.text);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_TRUE(std::isnan(menus[0].x));
    // Closing calls the focus handler itself, which makes the fourth entry. The report sent after
    // it is dropped without an error, so the count stays at four.
    probe.close();
    probe.realm.eval("probe.textInputFocusChanged(true, false, 'default', 'default', false, false)");
    EXPECT_EQ(focus.size(), 4u) << "a closed realm reports nothing more";
    EXPECT_FALSE(focus[3].first) << "closing the realm tells the host no text input is open";
}

TEST(TextInputNatives, ClosingTheRealmEndsTextInputOnce) {
    int closedWithFocus = 0;
    DomCoreOptions options;
    options.textInputFocusHandler = [&](bool focused, const TextInputTraits& traits) {
        // A plain "no text input" report adds 1 and anything else adds 100. The final value of 1
        // therefore proves a single call with all traits off: two good calls would give 2, a wrong
        // one at least 100.
        closedWithFocus += !focused && !traits.secure && !traits.text && !traits.selection ? 1 : 100;
    };
    Realm realm(std::move(options));
    realm.dom().close();
    realm.dom().close();
    EXPECT_EQ(closedWithFocus, 1);
}

TEST(LifecyclePort, PageHideAndReleaseRunOnTheOwnerThreadOnly) {
    Realm realm;
    realm.eval("globalThis.heard = []; addEventListener('pagehide', () => heard.push('pagehide'));"
               "document.addEventListener('pointerlockchange', () => heard.push('pointerlockchange'))");
    const LifecyclePort port = realm.dom().lifecyclePort();
    EXPECT_TRUE(port.open());
    // Starts as Delivered, the value that would be wrong here, so the check also fails if the
    // thread never stored its answer.
    HookDelivery elsewhere = HookDelivery::Delivered;
    std::thread([&] { elsewhere = port.dispatchPageHide(); }).join();
    EXPECT_EQ(elsewhere, HookDelivery::WrongThread);
    EXPECT_EQ(realm.eval("heard.join()"), "");
    // Runs the listeners before it returns, without going through the mailbox, so the log is read
    // below with no drain. That is also why another thread is refused instead of having its call
    // queued.
    EXPECT_EQ(port.dispatchPageHide(), HookDelivery::Delivered);
    EXPECT_EQ(port.releaseInteractiveState(), HookDelivery::Delivered);
    EXPECT_EQ(realm.eval("heard.join()"), "pagehide") << "nothing was locked, so no pointerlockchange";
    realm.dom().close();
    EXPECT_FALSE(port.open());
    // A closed realm gives Unavailable, which keeps it apart from the WrongThread a caller gets
    // while the realm is still open.
    EXPECT_EQ(port.dispatchPageHide(), HookDelivery::Unavailable);
    EXPECT_EQ(port.releaseInteractiveState(), HookDelivery::Unavailable);
}

// These calls throw std::logic_error when they cannot run, where the ports return an outcome. The
// exact messages are checked, since they tell the wrong thread and a closed realm apart.
TEST(RealmStateOperations, LayoutSnapshotAndStylesheetBaseUrlNeedAnOpenRealmOnItsThread) {
    Realm realm;
    DomCoreRealmState& dom = realm.dom();
    // The snapshot is JSON text. Dumping it once more turns it into a quoted literal that can
    // stand in script source, and the script's own JSON.parse then proves that the text is well
    // formed.
    EXPECT_EQ(realm.realm->toString(realm.realm->evaluate("typeof JSON.parse(" + nlohmann::json(dom.layoutDebugSnapshotJson()).dump() + ")", "t.js")),
              "object");
    EXPECT_NO_THROW(dom.setStylesheetBaseUrl(realm.realm->evaluate("document.createElement('style')", "t.js"), "https://a.example/"));
    std::string refusal;
    // The exception has to be caught inside the thread: one that leaves a thread's function ends
    // the whole process. Its message is carried out in `refusal` and read after the join.
    std::thread([&] {
        try {
            (void)dom.layoutDebugSnapshotJson();
        } catch (const std::logic_error& error) {
            refusal = error.what();
        }
    }).join();
    EXPECT_EQ(refusal, "DOM layout operations require the realm owner thread");
    dom.close();
    // Gives back the message of a refused call, or "ran" if it went through, so that a missing
    // refusal shows up as a plain text difference.
    const auto refused = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::logic_error& error) {
            return std::string(error.what());
        }
        return std::string("ran");
    };
    // An empty handle is enough, because the closed state is checked before the handle is used.
    // The expected messages would differ otherwise.
    const ValueHandle none;
    EXPECT_EQ(refused([&] { dom.markScriptStarted(none); }), "DOM core realm is unavailable for script execution");
    EXPECT_EQ(refused([&] { dom.setCurrentScript(none); }), "DOM core realm is unavailable for script execution");
    EXPECT_EQ(refused([&] { (void)dom.reportClassicError("m", "u", 1, 1, none); }),
              "DOM core realm is unavailable for error dispatch");
    EXPECT_EQ(refused([&] { dom.resolveInitialFragment(); }), "DOM core realm is unavailable for fragment resolution");
    try {
        (void)dom.layoutDebugSnapshotJson();
        ADD_FAILURE() << "a closed realm gave a snapshot";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "DOM core realm is closed");
    }
}

// -- the whole road through the DOM script

struct HostedRealm {
    explicit HostedRealm(bool fullscreenEnabled = true) {
        DomCoreOptions options;
        options.fullscreenEnabled = fullscreenEnabled;
        // The handlers only note the request and its port. Nothing is answered until the test
        // calls decide or release, so it controls what happens between a request and its answer.
        // They capture `this`, so a HostedRealm must stay where it was constructed.
        options.fullscreenHandler = [this](const FullscreenRequest& request, const FullscreenPort& port) {
            fullscreen.emplace_back(request, port);
        };
        options.pointerLockHandler = [this](const PointerLockRequest& request, const PointerLockPort& port) {
            pointerLock.emplace_back(request, port);
        };
        realm.emplace(std::move(options));
        // An entry gets '(untrusted)' or '@' and a node name only when something is unusual. A
        // bare "fullscreenchange" in an expected log therefore also states that the event was
        // trusted and its target was the document.
        realm->eval(R"(
          globalThis.log = [];
          for (const type of ['fullscreenchange', 'fullscreenerror', 'pointerlockchange', 'pointerlockerror'])
            document.addEventListener(type, (e) => log.push(type + (e.isTrusted ? '' : '(untrusted)') +
              (e.target === document ? '' : '@' + e.target.nodeName)));
          globalThis.note = (p, label) => p.then(() => log.push(label + ' resolved'),
                                                 (e) => log.push(label + ' ' + e.name + ': ' + e.message));
          globalThis.box = document.body.appendChild(document.createElement('div'));
        )");
    }
    // Delivers the queued answers, then takes the log and empties it, so each check sees only what
    // happened since the one before.
    std::string log() {
        realm->drain();
        return realm->eval("(() => { const out = log.join(' | '); log = []; return out; })()");
    }
    // Optional because the realm can be made only after the handlers are in the options, which
    // happens in the constructor's body. The vectors they append to already exist by then.
    std::optional<Realm> realm;
    std::vector<std::pair<FullscreenRequest, FullscreenPort>> fullscreen;
    std::vector<std::pair<PointerLockRequest, PointerLockPort>> pointerLock;
};

TEST(HostRequestScript, FullscreenNeedsActivationAndTheHostsGrant) {
    HostedRealm hosted;
    Realm& realm = *hosted.realm;
    EXPECT_EQ(realm.eval("document.fullscreenEnabled"), "true");
    // No key was pressed, so the script gets a refusal and the host hears nothing. The error event
    // comes before the promise's rejection, and the log fixes that order.
    realm.eval("note(box.requestFullscreen(), 'request')");
    EXPECT_EQ(hosted.log(), "fullscreenerror | request NotAllowedError: Fullscreen requires transient user activation.");
    EXPECT_TRUE(hosted.fullscreen.empty());

    realm.pressKey();
    realm.eval("note(box.requestFullscreen(), 'request')");
    ASSERT_EQ(hosted.fullscreen.size(), 1u);
    EXPECT_TRUE(hosted.fullscreen[0].first.userActivation);
    realm.eval("note(box.requestFullscreen(), 'again')");
    EXPECT_EQ(hosted.fullscreen.size(), 1u) << "the first request used up the activation";
    EXPECT_EQ(hosted.log(), "fullscreenerror | again NotAllowedError: Fullscreen requires transient user activation.");
    (void)hosted.fullscreen[0].second.decide(hosted.fullscreen[0].first.requestId, FullscreenDecision::Granted);
    EXPECT_EQ(hosted.log(), "fullscreenchange | request resolved");
    EXPECT_EQ(realm.eval("document.fullscreenElement === box"), "true");

    // A second grant for the same element changes nothing, so no event.
    realm.pressKey();
    // This request reaches the host too, as entry 1, although the box is already in fullscreen.
    // Only the grant finds nothing to change, so the promise resolves without an event.
    realm.eval("note(box.requestFullscreen(), 'same')");
    (void)hosted.fullscreen[1].second.decide(hosted.fullscreen[1].first.requestId, FullscreenDecision::Granted);
    EXPECT_EQ(hosted.log(), "same resolved");

    // Leaving waits for the host as entering does: the change event and the promise come only
    // after this third request has been granted.
    realm.eval("note(document.exitFullscreen(), 'exit')");
    ASSERT_EQ(hosted.fullscreen.size(), 3u);
    EXPECT_EQ(hosted.fullscreen[2].first.kind, 1);
    (void)hosted.fullscreen[2].second.decide(hosted.fullscreen[2].first.requestId, FullscreenDecision::Granted);
    EXPECT_EQ(hosted.log(), "fullscreenchange | exit resolved");
    EXPECT_EQ(realm.eval("String(document.fullscreenElement)"), "null");
    // With nothing in fullscreen the exit resolves by itself. The count of three below shows that
    // the host was not asked.
    realm.eval("note(document.exitFullscreen(), 'idle exit')");
    EXPECT_EQ(hosted.log(), "idle exit resolved");
    EXPECT_EQ(hosted.fullscreen.size(), 3u);
}

TEST(HostRequestScript, GrantsForElementsThatLeftTheDocumentBecomeWrongDocument) {
    HostedRealm hosted;
    Realm& realm = *hosted.realm;
    realm.pressKey();
    // The box leaves after the host was asked and before it answers. The script has to look at the
    // element again when the grant arrives, since what held at the request no longer does.
    realm.eval("note(box.requestFullscreen(), 'request'); box.remove()");
    ASSERT_EQ(hosted.fullscreen.size(), 1u);
    (void)hosted.fullscreen[0].second.decide(hosted.fullscreen[0].first.requestId, FullscreenDecision::Granted);
    EXPECT_EQ(hosted.log(),
              "fullscreenerror | request WrongDocumentError: The element document is not the active document.");
    EXPECT_EQ(realm.eval("String(document.fullscreenElement)"), "null");
    // The host believes it has entered fullscreen, so refusing the promise is not enough: an exit
    // request must follow to bring both sides back together.
    ASSERT_EQ(hosted.fullscreen.size(), 2u) << "the host is told to leave fullscreen at once";
    EXPECT_EQ(hosted.fullscreen[1].first.kind, 1);

    // No key has been pressed since the last request used the activation, so this fails on
    // activation and never gets as far as the host.
    realm.eval("note(document.createElement('p').requestFullscreen(), 'detached')");
    realm.pressKey();
    realm.eval("document.body.append(globalThis.box2 = document.createElement('p')); note(box2.requestPointerLock(), 'lock');"
               "box2.remove()");
    ASSERT_EQ(hosted.pointerLock.size(), 1u);
    EXPECT_TRUE(hosted.pointerLock[0].first.transientActivation);
    EXPECT_EQ(hosted.pointerLock[0].second.decide(hosted.pointerLock[0].first.requestId, PointerLockDecision::Granted), 0u);
    // Both lines come from one drain. The fullscreen refusal is first because its request was made
    // before the lock was granted.
    EXPECT_EQ(hosted.log(), "fullscreenerror | detached NotAllowedError: Fullscreen requires transient user activation. | "
                            "pointerlockerror | lock WrongDocumentError: The element document is not the active document.");
    ASSERT_EQ(hosted.pointerLock.size(), 2u);
    EXPECT_EQ(hosted.pointerLock[1].first.kind, 1) << "the lock granted to a removed element is given back";

    // Answers for requests the script no longer has change nothing.
    (void)hosted.fullscreen[0].second.decide(hosted.fullscreen[0].first.requestId, FullscreenDecision::Granted);
    (void)hosted.fullscreen[0].second.decide(999, FullscreenDecision::Granted);
    // The first request was already settled and 999 was never issued. Both answers are queued and
    // then dropped, with no event and no second exit request.
    EXPECT_EQ(hosted.log(), "");
}

TEST(HostRequestScript, PointerLockFollowsTheHostAndItsReleases) {
    HostedRealm hosted;
    Realm& realm = *hosted.realm;
    realm.eval("note(box.requestPointerLock(), 'plain')");
    ASSERT_EQ(hosted.pointerLock.size(), 1u);
    // The request arrives at the host with the flag false, where fullscreen would have been
    // refused before that. The error the script sees is thus the host's own choice.
    EXPECT_FALSE(hosted.pointerLock[0].first.transientActivation) << "the host decides what activation needs";
    (void)hosted.pointerLock[0].second.decide(hosted.pointerLock[0].first.requestId, PointerLockDecision::ActivationDenied);
    EXPECT_EQ(hosted.log(), "pointerlockerror | plain NotAllowedError: Pointer lock requires user activation.");

    realm.pressKey();
    realm.eval("note(box.requestPointerLock(), 'lock')");
    ASSERT_EQ(hosted.pointerLock.size(), 2u);
    EXPECT_TRUE(hosted.pointerLock[1].first.transientActivation);
    (void)hosted.pointerLock[1].second.decide(hosted.pointerLock[1].first.requestId, PointerLockDecision::Granted);
    EXPECT_EQ(hosted.log(), "pointerlockchange | lock resolved");
    EXPECT_EQ(realm.eval("document.pointerLockElement === box"), "true");
    realm.eval("document.exitPointerLock()");
    ASSERT_EQ(hosted.pointerLock.size(), 3u);
    EXPECT_EQ(hosted.pointerLock[2].first.kind, 1);
    // exitPointerLock only asks. The change event is checked after the host has confirmed with
    // release(), which needs no request id.
    EXPECT_EQ(hosted.pointerLock[2].second.release(), 0u);
    EXPECT_EQ(hosted.log(), "pointerlockchange");
    EXPECT_EQ(realm.eval("String(document.pointerLockElement)"), "null");

    // The realm provider's teardown releases a held lock through the lifecycle port.
    realm.pressKey();
    realm.eval("note(box.requestPointerLock(), 'again')");
    (void)hosted.pointerLock[3].second.decide(hosted.pointerLock[3].first.requestId, PointerLockDecision::Granted);
    EXPECT_EQ(hosted.log(), "pointerlockchange | again resolved");
    // Takes the lock away without a request to the host or an answer from it, yet the document
    // still gets its pointerlockchange event.
    EXPECT_EQ(realm.dom().lifecyclePort().releaseInteractiveState(), HookDelivery::Delivered);
    EXPECT_EQ(hosted.log(), "pointerlockchange");
    realm.dom().close();
    EXPECT_FALSE(hosted.pointerLock[3].second.open());
    // The port was handed out while the realm was open and the test still holds it. After the
    // close it reports 1 and queues nothing.
    EXPECT_EQ(hosted.pointerLock[3].second.release(), 1u);
}

// An element holding the pointer lock or fullscreen that leaves the document with its subtree
// loses both at once: the host is asked to give them back and the document hears of each change
// once, after the removing script.
TEST(HostRequestScript, ASubtreeLeavingTheDocumentTakesItsLockAndFullscreenWithIt) {
    HostedRealm hosted;
    Realm& realm = *hosted.realm;
    // The lock and fullscreen will be held by this child, while the test removes its parent. The
    // script must therefore look through the whole removed subtree, not just at the removed node.
    realm.eval("globalThis.inner = box.appendChild(document.createElement('span'))");
    realm.pressKey();
    realm.eval("note(inner.requestPointerLock(), 'lock')");
    ASSERT_EQ(hosted.pointerLock.size(), 1u);
    (void)hosted.pointerLock[0].second.decide(hosted.pointerLock[0].first.requestId, PointerLockDecision::Granted);
    realm.pressKey();
    realm.eval("note(inner.requestFullscreen(), 'full')");
    ASSERT_EQ(hosted.fullscreen.size(), 1u);
    (void)hosted.fullscreen[0].second.decide(hosted.fullscreen[0].first.requestId, FullscreenDecision::Granted);
    EXPECT_EQ(hosted.log(), "pointerlockchange | lock resolved | fullscreenchange | full resolved");

    // Both properties are already null inside the script that removes the box. The events come
    // later, which the 'removed' entry proves by standing before them in the log.
    EXPECT_EQ(realm.eval("box.remove(); log.push('removed'); "
                         "String(document.pointerLockElement) + ' ' + String(document.fullscreenElement)"),
              "null null");
    EXPECT_EQ(hosted.log(), "removed | pointerlockchange | fullscreenchange");
    ASSERT_EQ(hosted.pointerLock.size(), 2u);
    EXPECT_EQ(hosted.pointerLock[1].first.kind, 1) << "the host is told to exit the lock";
    ASSERT_EQ(hosted.fullscreen.size(), 2u);
    EXPECT_EQ(hosted.fullscreen[1].first.kind, 1) << "the host is told to leave fullscreen";
    (void)hosted.fullscreen[1].second.decide(hosted.fullscreen[1].first.requestId, FullscreenDecision::Granted);
    EXPECT_EQ(hosted.log(), "") << "the exit's answer changes nothing more";
}

TEST(HostRequestScript, FullscreenDisabledIsRefusedAsPermission) {
    HostedRealm hosted(false);
    Realm& realm = *hosted.realm;
    EXPECT_EQ(realm.eval("document.fullscreenEnabled"), "false");
    realm.pressKey();
    // Activation is present, so the missing permission is the only reason left for the refusal,
    // and the host is never asked.
    realm.eval("note(box.requestFullscreen(), 'request')");
    EXPECT_EQ(hosted.log(),
              "fullscreenerror | request NotAllowedError: The game manifest does not grant display.fullscreen.");
    EXPECT_TRUE(hosted.fullscreen.empty());
    // The host leaving fullscreen by itself, with nothing in fullscreen, is silent.
    EXPECT_EQ(realm.dom().fullscreenPort().release(), CompletionPostOutcome::Posted);
    EXPECT_EQ(hosted.log(), "");
}

TEST(HostRequestScript, TheResourceSnapshotCountsRequestsLocksAndObservers) {
    HostedRealm hosted;
    Realm& realm = *hosted.realm;
    // Taken first, because the realm may already hold observers and media query lists of its own.
    // The counts below are compared with this and not with zero.
    const DomCoreResourceSnapshot before = realm.dom().resourceSnapshot();
    // The observer and the list are kept in a global so that garbage collection cannot lower the
    // counts before they are read. The two lock requests stay unanswered and so count as pending.
    realm.eval("globalThis.kept = [new ResizeObserver(() => {}), matchMedia('(min-width: 10px)')];"
               "kept[0].observe(box); note(box.requestPointerLock(), 'one'); note(box.requestPointerLock(), 'two')");
    DomCoreResourceSnapshot snapshot = realm.dom().resourceSnapshot();
    EXPECT_EQ(snapshot.pendingPointerLockRequests, 2u);
    EXPECT_FALSE(snapshot.pointerLocked);
    EXPECT_EQ(snapshot.resizeObservers, before.resizeObservers + 1);
    EXPECT_EQ(snapshot.mediaQueryLists, before.mediaQueryLists + 1);
    EXPECT_GT(snapshot.activeEventListeners, 0u) << "the log's four document listeners";
    (void)hosted.pointerLock[0].second.decide(hosted.pointerLock[0].first.requestId, PointerLockDecision::Granted);
    // The grant changes the counts only when it is delivered: after this drain one of the two
    // requests is left and the lock is held.
    realm.drain();
    snapshot = realm.dom().resourceSnapshot();
    EXPECT_EQ(snapshot.pendingPointerLockRequests, 1u);
    EXPECT_TRUE(snapshot.pointerLocked);
    DomCoreRealmState& dom = realm.dom();
    std::string refusal;
    std::thread([&] {
        try {
            (void)dom.resourceSnapshot();
        } catch (const std::logic_error& error) {
            refusal = error.what();
        }
    }).join();
    EXPECT_EQ(refusal, "DomCore resource snapshot requires the realm owner thread");
    realm.dom().close();
    // A closed realm gives an all-default snapshot instead of throwing, unlike
    // layoutDebugSnapshotJson. Code that checks for leftovers can so ask after the close.
    EXPECT_EQ(realm.dom().resourceSnapshot(), DomCoreResourceSnapshot{});
}

// -- the cases recorded from headless Chromium (tests/HostRequests/record/record.mjs)

nlohmann::json readJson(const std::string& name) {
    // A missing file is not reported by name. The parse finds no input and throws, which fails the
    // test that asked for it.
    std::ifstream in(std::string(TOVARIN_HOST_REQUEST_CASES_DIR) + "/" + name);
    return nlohmann::json::parse(in);
}

// A log split into what is compared: the events in order, each promise's outcome by label, and the
// states in order.
nlohmann::json projection(const nlohmann::json& log) {
    // Sorting the entries apart drops how events, promises and states were interleaved. A log of
    // event A, promise p, event B compares as events A, B and outcome p, so a promise settling a
    // little earlier or later than in the recording is no difference.
    nlohmann::json out = {{"events", nlohmann::json::array()}, {"promises", nlohmann::json::object()},
                          {"states", nlohmann::json::array()}};
    for (const auto& entry : log) {
        if (entry.contains("event")) {
            out["events"].push_back(entry);
        } else if (entry.contains("promise")) {
            nlohmann::json outcome = entry;
            // The label becomes the key, so it is taken out of the value. If one label were logged
            // twice, the later outcome would replace the earlier one.
            outcome.erase("promise");
            out["promises"][entry["promise"].get<std::string>()] = outcome;
        } else {
            out["states"].push_back(entry);
        }
    }
    return out;
}

TEST(HostRequestConformance, CasesMatchChromiumOrTheirRecordedDepartures) {
    const nlohmann::json cases = readJson("cases.json");
    const nlohmann::json recorded = readJson("expectations/host-requests.json");
    const nlohmann::json departures = readJson("expectations/departures.json")["cases"];
    // A case added without a new recording is caught here, before any case runs.
    ASSERT_EQ(recorded["cases"].size(), cases["cases"].size());
    for (const auto& testCase : cases["cases"]) {
        const std::string name = testCase["name"];
        SCOPED_TRACE(name);
        // A host that grants whatever reaches it.
        HostedRealm hosted;
        Realm& realm = *hosted.realm;
        // Dumping the HTML as JSON gives a quoted literal that can stand in script source,
        // whatever quotes and line breaks the markup has.
        realm.eval("document.body.innerHTML = " + nlohmann::json(cases["html"].get<std::string>()).dump());
        realm.eval(cases["logger"].get<std::string>());
        // These count how many requests have been answered. They live across all steps of a case,
        // so a later step begins with the first request that is still open and answers none twice.
        std::size_t answeredFullscreen = 0;
        std::size_t answeredLocks = 0;
        for (const auto& step : testCase["steps"]) {
            if (step.contains("script")) {
                // The braces give each step its own scope, so two steps may declare the same
                // const. The line break before the closing brace keeps a comment at the end of the
                // script from swallowing it.
                realm.eval("{" + step["script"].get<std::string>() + "\n}");
            } else if (step.contains("key")) {
                realm.pressKey();
            } else {
                // An answer can lead the script to make another request, for example an exit after
                // a grant that came too late. The loop therefore repeats until a drain brings no
                // request that is still unanswered.
                do {
                    realm.drain();
                    for (; answeredFullscreen < hosted.fullscreen.size(); ++answeredFullscreen) {
                        const auto& [request, port] = hosted.fullscreen[answeredFullscreen];
                        (void)port.decide(request.requestId, FullscreenDecision::Granted);
                    }
                    for (; answeredLocks < hosted.pointerLock.size(); ++answeredLocks) {
                        const auto& [request, port] = hosted.pointerLock[answeredLocks];
                        // A lock request is granted, while an exit, kind 1, is answered with
                        // release because it has no id to decide on. Fullscreen needs no such
                        // split: its exits have ids and are granted like entries.
                        if (request.kind == 0) {
                            (void)port.decide(request.requestId, PointerLockDecision::Granted);
                        } else {
                            (void)port.release();
                        }
                    }
                    realm.drain();
                } while (answeredFullscreen < hosted.fullscreen.size() || answeredLocks < hosted.pointerLock.size());
            }
        }
        nlohmann::json expected = projection(recorded["cases"][name]);
        if (departures.contains(name)) {
            // A departure replaces the events or the states as a whole list. Promises are replaced
            // label by label, so those that the departure does not mention must still match the
            // recording.
            for (const char* part : {"events", "states"}) {
                if (departures[name].contains(part)) expected[part] = departures[name][part];
            }
            if (departures[name].contains("promises")) {
                for (const auto& [label, outcome] : departures[name]["promises"].items()) {
                    expected["promises"][label] = outcome;
                }
            }
        }
        // The case file's own result script returns the log as JSON text. It goes through the same
        // projection as the recording, so both sides are compared in the same shape.
        const nlohmann::json actual = projection(nlohmann::json::parse(realm.eval(cases["result"].get<std::string>())));
        EXPECT_EQ(actual, expected) << actual.dump() << "\n" << expected.dump();
    }
}

} // namespace
} // namespace tovarin::dom_core
