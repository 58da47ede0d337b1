// The script-runtime provider: its factory's rules, its composition checks, and a bundle booted
// through it in a real game host under Xvfb on lavapipe, with storage kept across restarts.

#include "BundleFixture.h"
#include "HostTestSupport.h"
#include "ProviderHostFixture.h"
#include "tovarin/config/Config.h"
#include "tovarin/dom_compositor/DomCompositor.h"
#include "tovarin/game_host/ConsoleFramePolicy.h"
#include "tovarin/game_host/GuestRealmProvider.h"
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/game_host/NativeProviderRegistry.h"
#include "tovarin/game_host/WebGpuHostModule.h"
#include "tovarin/testing/Sanitizers.h"
#include "tovarin/jolt_binding/JoltBindingHostModule.h"
#include "TestBundles.h"
#include "DomCoreRealmControl.h"
#include "tovarin/canvas_cmd/Executor.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include <fstream>
#include <iterator>
#include "three/ClassicThree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace tovarin::game_host::test {
namespace {

using bundle_loader::BundleContentRole;

class Claimer final : public ExecutableModuleProvider {
public:
    explicit Claimer(std::string id, std::string suffix = ".wasm")
        : id_(std::move(id)), suffix_(std::move(suffix)) {}
    std::string_view identity() const override { return id_; }
    // Returns null on purpose. The composition case with a single, otherwise acceptable provider
    // relies on it to reach the refusal "returned no host module"; a real module here would make
    // that case construct a provider instead.
    std::shared_ptr<const js_runtime::HostModule> hostModule(std::uint64_t) override { return nullptr; }
    // Compares only the path's suffix and ignores role and media type. A suffix may be a whole
    // file name: "b.wasm" matches ".wasm" as well as "b.wasm", which is how two providers come to
    // claim one asset in the double-claim case.
    bool claims(const bundle_loader::BundleContentDescriptor& d) const override {
        return d.path.ends_with(suffix_);
    }

private:
    std::string id_;
    std::string suffix_;
};

TEST(ProviderIdentityTest, NamesTheEngine) {
    EXPECT_EQ(jsRuntimeGuestRealmProviderID(), "v8");
    EXPECT_EQ(jsRuntimeGuestRealmProviderDisplayName(), "V8");
}

// Profile names are matched in full, and an unknown name is not an error: it gets the plain plan
// with both switches off. So "/5", the empty name and "/3 " with a trailing space all behave like
// "/2". Profile "/4" uses the startup promise as "/3" does and adds the fourth console profile.
TEST(ProviderIdentityTest, ProfilePlans) {
    struct Case {
        std::string_view profile;
        bool promise;
        bool four;
    };
    for (const Case& c : std::vector<Case>{{"vor-uzaduzov-urezode/2", false, false},
                                           {"vor-uzaduzov-urezode/3", true, false},
                                           {"vor-uzaduzov-urezode/4", true, true},
                                           {"vor-uzaduzov-urezode/5", false, false},
                                           {"vor-uzaduzov-urezode/3 ", false, false},
                                           {"", false, false}}) {
        const RealmProfilePlan plan = realmProfilePlanFor(c.profile);
        EXPECT_EQ(plan.usesStartupPromise, c.promise) << c.profile;
        EXPECT_EQ(plan.usesConsoleProfileFour, c.four) << c.profile;
    }
}

// The order of the two checks is part of what is held here. Default options lack both the cache
// root and the fingerprint, and the message must name the cache root; with a root given and just
// the fingerprint cleared, the second message appears.
TEST(ProviderFactoryTest, RefusesOptionsWithoutCacheRootThenFingerprint) {
    JsRuntimeGuestRealmProviderFactoryOptions empty;
    // Only std::invalid_argument is caught, so an exception of another type escapes the body and
    // the test framework reports it as a failure. FAIL() covers the remaining path, where the
    // factory accepts the options.
    try {
        (void)makeJsRuntimeGuestRealmProviderFactory(std::move(empty));
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "VadiDadi requires a script cache root");
    }
    // Starts from options that are otherwise complete and empties one field, so that the refusal
    // can come from nothing but the fingerprint.
    auto noFingerprint = factoryOptions("/tmp/cache");
    noFingerprint.bootstrapAbiFingerprint.clear();
    try {
        (void)makeJsRuntimeGuestRealmProviderFactory(std::move(noFingerprint));
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "VadiDadi requires a bootstrap ABI fingerprint");
    }
}

// Reads each store before writing it and keeps the old value in a global, so every boot shows what
// the boot before left behind: `visits`, `sessionBefore` and `consoleBefore`. The tick counts
// first and then asks for the next frame, which gives one count per animation frame. The script's
// last expression is the digest's promise, so under a profile that waits on a startup promise
// `digest` is set once the game is running.
constexpr std::string_view kGame = R"JS(
globalThis.frames = 0;
function tick() { frames++; requestAnimationFrame(tick); }
requestAnimationFrame(tick);
const visits = Number(localStorage.getItem('visits') ?? 0) + 1;
localStorage.setItem('visits', String(visits));
globalThis.visits = visits;
globalThis.sessionBefore = String(sessionStorage.getItem('seen'));
sessionStorage.setItem('seen', 'yes');
const store = __tovarinNativeConsole.storage;
globalThis.consoleBefore = String(store.getItem('save'));
store.setItem('save', 'slot-' + visits);
const random = crypto.getRandomValues(new Uint8Array(16));
globalThis.randomLength = random.length;
globalThis.uuid = crypto.randomUUID();
crypto.subtle.digest('SHA-256', new Uint8Array([97, 98, 99])).then((buffer) => {
  globalThis.digest = Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
});
)JS";

// Writes a small bundle under `dir`/bundle with the given entry source and profile. The default
// profile waits on the entry's promise, so a source that does not end in one needs a plain profile
// such as "/2". Calling it twice in one test needs two directories, as both calls write to the
// same sub-path.
std::shared_ptr<const bundle_loader::InstalledBundle> game(const std::filesystem::path& dir,
                                                           std::string_view source = kGame,
                                                           std::string profile = "vor-uzaduzov-urezode/3") {
    // The last argument lists the warm-up paths. Naming data/level.json there, and not main.js, is
    // what makes the prepared assets hold the first and not the second.
    return bundleFromFiles(
        dir / "bundle", "storage-game", std::move(profile),
        {{"main.js", std::string(source), BundleContentRole::entry, "text/javascript"},
         {"data/level.json", "{\"level\":1}", BundleContentRole::unknown, "application/json"}},
        {"data/level.json"});
}

// Boots the default game once and then looks at it from several sides: the boot log, the warm-up
// cache, crypto, the frame count, telemetry and resource counts. The steps share one host, so the
// ballast allocated for the heap check is still alive in the later ones.
TEST_F(ProviderHostTest, BundleBootsAndRunsOneAnimationFramePerHostFrame) {
    startHost(game(dir_));
    runUntilRunning();
    // Each transition must be logged exactly once. The realm's name in the second line is built
    // from the bundle's id: "storage-game" gives "game:storage-game".
    EXPECT_EQ(log_.count("game host boot | transition=running elapsedMs="), 1u);
    EXPECT_EQ(log_.count("game host boot | transition=preparing realm=game:storage-game"), 1u);
    EXPECT_TRUE(provider_->preparedAssets()->cached("data/level.json"));
    EXPECT_FALSE(provider_->preparedAssets()->cached("main.js")) << "only warm-up paths are kept";
    // The page hashes the bytes 97, 98, 99, which are the ASCII codes of "abc", and the native
    // hash of the same three bytes serves as the reference. The explicit length 3 keeps the
    // literal's terminating zero out of the hash.
    const auto sha = os::sha256(std::as_bytes(std::span("abc", 3)));
    EXPECT_EQ(global("digest"), sha);
    EXPECT_EQ(global("randomLength"), "16");
    // A textual UUID has 36 characters in groups of 8-4-4-4-12. Index 14 is the first character of
    // the third group (8 + 1 + 4 + 1), where a random UUID carries its version digit, 4.
    EXPECT_EQ(global("uuid").size(), 36u);
    EXPECT_EQ(global("uuid")[14], '4');

    // Booting already ran some number of frames, so the count is taken as a difference. With five
    // host frames it must rise by exactly five: a skipped callback or one that ran twice in a
    // frame would both show.
    const int before = std::stoi(global("frames"));
    constexpr int kFrames = 5;
    for (int i = 0; i < kFrames; ++i) {
        advance();
    }
    EXPECT_EQ(std::stoi(global("frames")) - before, kFrames);

    // The heap is sampled at most once a second: back-to-back reads answer the same sample even
    // after an allocation (which sample that is depends on when the last one was taken).
    const GuestTelemetrySnapshot first = provider_->telemetrySnapshot();
    // All four values are optional, and each must be filled in before the heap comparison means
    // anything: two empty optionals would compare equal and hide a heap that is not sampled at
    // all.
    ASSERT_TRUE(first.heapBytes && first.youngCollector && first.fullCollector && first.drawCalls);
    (void)provider_->realm()->evaluate("globalThis.ballast = new Array(200000).fill(0).map((_, i) => ({i}));",
                                       "tovarin-test://ballast.js");
    // The comparison is between this read and the one right after it, not with `first`. The
    // evaluation in between may take long enough for a new sample to fall due, so `first` and
    // `second` are allowed to differ.
    const GuestTelemetrySnapshot second = provider_->telemetrySnapshot();
    EXPECT_EQ(provider_->telemetrySnapshot().heapBytes, second.heapBytes);
    VadiDadiResourceSnapshot resources;
    provider_->contributeResources(resources);
    // Gives nothing for a name that is not listed, which keeps "not reported" apart from "reported
    // as zero". The expectations therefore compare with a filled optional.
    const auto count = [&](std::string_view name) -> std::optional<std::uint64_t> {
        for (const auto& [key, value] : resources.counts) {
            if (key == name) {
                return value;
            }
        }
        return std::nullopt;
    };
    EXPECT_EQ(count("realms"), std::optional<std::uint64_t>(1));
    EXPECT_EQ(count("warmUpCachedFiles"), std::optional<std::uint64_t>(1));
    // The list goes in with one stale entry. A game without workers must come back with an empty
    // list, so the sampling has to clear what it was given, not just append nothing.
    std::vector<GuestWorkerQueueTelemetry> workers{GuestWorkerQueueTelemetry{}};
    provider_->sampleWorkerQueueTelemetry(true, workers);
    EXPECT_TRUE(workers.empty());
}

// Follows the frame demand across a pause and a resume. The default game runs an endless
// animation-frame loop, so a running game asks for frames continuously, and anything less during
// the pause is due to the pause alone.
TEST_F(ProviderHostTest, APausedGameAsksForNoFramesUntilItResumes) {
    // Set before startHost, like the fixture's other settings in this file. The pause requests
    // below are asserted to be accepted.
    sessionPause_ = true;
    VadiDadi& host = startHost(game(dir_)); // an animation-frame loop: frames on demand
    runUntilRunning();
    ConsoleFrameRequest request;
    request.presentWanted = true;
    EXPECT_EQ(policy_->advance(request).frameDemand, FrameDemand::Continuous);
    ASSERT_TRUE(host.requestSessionPause(true));
    // Only the outcome of the fifth advance is looked at, so the demand has a few frames to settle
    // after the pause. The same allowance is made after the resume.
    ConsoleFrameOutcome outcome;
    for (int i = 0; i < 5; ++i) {
        outcome = policy_->advance(request);
    }
    EXPECT_EQ(outcome.frameDemand, FrameDemand::Idle);
    // Idle alone is not enough: a remaining deadline would still wake the host. The log check that
    // follows adds that a paused game's lack of demand is not reported as demand that could not be
    // determined.
    EXPECT_FALSE(outcome.nextFrameAt.has_value());
    EXPECT_EQ(log_.count("frame demand unavailable"), 0u);
    ASSERT_TRUE(host.requestSessionPause(false));
    for (int i = 0; i < 5; ++i) {
        outcome = policy_->advance(request);
    }
    EXPECT_EQ(outcome.frameDemand, FrameDemand::Continuous);
}

// Logs key events by their key and mouse presses by client coordinates. There is no mouseup
// listener, so a button released by the host leaves no line, and the expected strings below list
// just the key release.
constexpr std::string_view kInputPage = R"JS(
globalThis.seen = [];
for (const type of ['keydown', 'keyup', 'mousedown'])
  window.addEventListener(type, (e) => seen.push(type + ' ' + (type === 'mousedown' ? e.clientX + ',' + e.clientY : e.key)));
)JS";

// Follows input through its whole path: routed to the host, held until a host frame, converted to
// CSS pixels, delivered to the page, and taken back when the host gives up input ownership or
// pauses the session.
TEST_F(ProviderHostTest, WindowInputReachesThePageInCssPixelsAndTheHostCanTakeItBack) {
    sessionPause_ = true;
    startHost(game(dir_, kInputPage, "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    // At a device pixel ratio of 2 the window's pixels are half a CSS pixel.
    dom_core::ViewportState viewport;
    // The viewport is 80 by 60 CSS pixels at a ratio of 2. The press below, at window pixel (40,
    // 20), must therefore arrive at (40 / 2, 20 / 2), which is the "20,10" in the expected line.
    viewport.width = 80;
    viewport.height = 60;
    viewport.devicePixelRatio = 2.0;
    viewport.rasterScale = 2.0;
    host_->resize(viewport);
    os::KeyboardEvent key;
    key.state = os::kKeyPressed;
    key.keyCode = os::KeyCode::KeyA;
    key.key = "a";
    key.code = "KeyA";
    // The identities count up over the test: 1 for this key, 2 for the mouse press and 3 for the
    // second key.
    key.identity = windowInput(1);
    os::MouseButtonEvent press;
    press.x = 40;
    press.y = 20;
    press.button = os::MouseButton::Left;
    press.state = os::kMouseButtonPressed;
    press.buttons = 1;
    press.identity = windowInput(2);
    EXPECT_EQ(host_->routeInput(key), InputRouteResult::Routed);
    EXPECT_EQ(host_->routeInput(press), InputRouteResult::Routed);
    // routeInput only queues. The page has seen nothing until advance() runs a host frame, which
    // then delivers both events in the order they were routed.
    EXPECT_EQ(evaluated("seen.join('; ')"), "") << "input waits for the next host frame";
    advance();
    // splice(0) returns the whole log and empties it in one step, so each later check sees just
    // the events since the previous one.
    EXPECT_EQ(evaluated("seen.splice(0).join('; ')"), "keydown a; mousedown 20,10");

    // Taking input away releases the held key in the page at once; so does pausing the session.
    host_->releaseInputOwnership();
    EXPECT_EQ(evaluated("seen.splice(0).join('; ')"), "keyup a");
    // The same event object is reused for another key. Its being routed and delivered also shows
    // that releasing ownership is no lasting state: input that comes afterwards reaches the page
    // as before.
    key.key = "b";
    key.code = "KeyB";
    key.keyCode = os::KeyCode::KeyB;
    key.identity = windowInput(3);
    EXPECT_EQ(host_->routeInput(key), InputRouteResult::Routed);
    advance();
    EXPECT_EQ(evaluated("seen.splice(0).join('; ')"), "keydown b");
    // No frame is advanced between the pause, the resume and the read, so the key release has to
    // come from the pause requests themselves and not from a later input delivery.
    ASSERT_TRUE(host_->requestSessionPause(true));
    ASSERT_TRUE(host_->requestSessionPause(false));
    EXPECT_EQ(evaluated("seen.splice(0).join('; ')"), "keyup b");
}

// Two 20-pixel boxes side by side, a at 0 to 20 and b at 40 to 60, both at the top. `hovered` is
// assigned after the listeners are added, which works because they look it up when an event fires
// and not when they are registered.
constexpr std::string_view kHoverPage = R"JS(
document.body.style.margin = '0';
for (const id of ['a', 'b']) {
  const box = document.createElement('div');
  box.id = id;
  box.style.cssText = 'position:absolute;top:0;width:20px;height:20px;left:' + (id === 'a' ? 0 : 40) + 'px';
  box.addEventListener('mouseover', () => hovered.push(id));
  document.body.appendChild(box);
}
globalThis.hovered = [];
)JS";

// Hover is a matter of layout as well as of input. The pointer is placed once, and from then on no
// mouse event is sent, so the second mouseover can come only from the page's change being laid out
// under it.
TEST_F(ProviderHostTest, ABoxThatMovesUnderAStillPointerIsHoveredAfterTheNextBuild) {
    startHost(game(dir_, kHoverPage, "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    dom_core::ViewportState viewport;
    viewport.width = 80;
    viewport.height = 60;
    viewport.devicePixelRatio = 1.0;
    viewport.rasterScale = 1.0;
    host_->resize(viewport);
    advance();
    os::MouseMoveEvent move;
    // Point (10, 10) lies inside box a and 30 pixels short of box b. With a device pixel ratio of
    // 1 it is the same point in window and client coordinates, which is why the raw hover is
    // expected to report 10 and 10.
    move.x = 10;
    move.y = 10;
    move.identity = windowInput(1);
    EXPECT_EQ(host_->routeInput(move), InputRouteResult::Routed);
    advance();
    EXPECT_EQ(evaluated("hovered.splice(0).join(' ')"), "a");
    // The host asks what the mouse hovers: the box, at the pointer, inside the client.
    const GuestRawHover hover = host_->rawHover(1);
    ASSERT_TRUE(hover.present);
    EXPECT_NE(hover.element, 0u);
    EXPECT_EQ(hover.clientX, 10.0);
    EXPECT_EQ(hover.clientY, 10.0);
    EXPECT_TRUE(hover.inside);
    // b slides under the pointer without any input: the frame's display-list build notices it
    (void)provider_->realm()->evaluate("document.getElementById('b').style.left = '0px'; b.style.zIndex = '1';",
                                       "tovarin-test://move.js");
    // Two frames are allowed: the display list with the moved box has to be built before the
    // change of hover can be noticed and sent to the page.
    advance();
    advance();
    EXPECT_EQ(evaluated("hovered.splice(0).join(' ')"), "b");
}

TEST(ProviderDiagnosticsTest, StringLiteralsEscapeControlsQuotesAndBackslashesOnly) {
    struct Case {
        std::string_view text;
        std::string_view literal;
    };
    for (const Case& c : std::vector<Case>{{"", R"("")"},
                                           {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
                                           {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
                                           {std::string_view("\x01\x1f ~", 4), R"("\u0001\u001f ~")"},
                                           {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""}}) {
        EXPECT_EQ(detail::jsStringLiteral(c.text), c.literal) << c.text;
    }
}

// inspectScene is an ordinary function because it reports whether `this` is the console object,
// which an arrow function could not tell. gameDebugInvoke returns a number on purpose, to run into
// the rule that an answer has to be a JSON string.
constexpr std::string_view kToolsPage = R"JS(
__tovarinNativeConsole.inspectScene = function (query) { return JSON.stringify({ query, self: this === __tovarinNativeConsole }); };
__tovarinNativeConsole.gameDebugInvoke = () => 42;
)JS";

// Covers the three ways tools ask a running game: the scene hook, the debug hook and evaluating an
// expression. The first two return the page's own JSON string, while evaluation wraps its answer
// in an object whose `outcome` tells how it went.
TEST_F(ProviderHostTest, ToolsAskTheRunningGameAndEvaluateExpressionsAsJson) {
    sessionPause_ = true;
    startHost(game(dir_, kToolsPage, "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    EXPECT_EQ(host_->inspectScene("players"), R"({"query":"players","self":true})");
    try {
        (void)host_->gameDebug("x");
        ADD_FAILURE() << "a number is no JSON answer";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Guest game debug dispatcher must return a JSON string");
    }
    // Time allowed to each evaluation. All the expressions used here finish at once, so the budget
    // is not what decides the outcomes.
    const std::chrono::milliseconds budget(2000);
    struct Case {
        std::string expression;
        std::string json;
    };
    // Each row ends at a different stage. `undefined` evaluates well but has no JSON text, so it
    // is "not-json"; a BigInt evaluates well too, but JSON.stringify throws on it, so it is
    // "serialization-threw", kept apart from an expression that throws by itself. The last row is
    // 1 + 32767 = 32768 characters long and still accepted.
    for (const Case& c : std::vector<Case>{
             {"1 + 2", R"({"outcome":"ok","value":3})"},
             {"({ a: [1, 'b'] })", R"({"outcome":"ok","value":{"a":[1,"b"]}})"},
             {"undefined", R"({"outcome":"not-json"})"},
             {"(() => { throw new Error('no') })()", R"({"outcome":"expression-threw","message":"Error: no"})"},
             {"({ big: 1n })", R"({"outcome":"serialization-threw","message":"TypeError: Do not know how to serialize a BigInt"})"},
             {"1" + std::string(32767, ' '), R"({"outcome":"ok","value":1})"}}) {
        EXPECT_EQ(host_->evaluateDiagnostic(c.expression, budget), c.json) << c.expression.substr(0, 40);
    }
    // A request that does not compile is answered, and its compile error does not fail the game.
    const std::optional<std::string> invalid = host_->evaluateDiagnostic("1 +", budget);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(nlohmann::json::parse(*invalid).at("outcome"), "expression-invalid");
    advance();
    advance();
    EXPECT_EQ(host_->state(), VadiDadiState::Running);
    // One character above the longest accepted expression: 32769 characters are refused with an
    // exception before they can be reported as an outcome. Together with the 32768-character row
    // above this pins the limit from both sides.
    EXPECT_THROW((void)host_->evaluateDiagnostic(std::string(32769, ' '), budget), std::invalid_argument);

    // While paused the request is refused with an exception rather than queued, because nothing
    // could answer it until the resume. The closing resume leaves the session as the test found
    // it.
    ASSERT_TRUE(host_->requestSessionPause(true));
    try {
        (void)host_->evaluateDiagnostic("1", budget);
        ADD_FAILURE() << "a paused game is not asked";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Guest session is paused");
    }
    ASSERT_TRUE(host_->requestSessionPause(false));
}

TEST_F(ProviderHostTest, ALayoutSnapshotIsWrittenOnceItsDelayHasPassed) {
    // Both environment variables are set before the host starts, so that the dump is armed for
    // this session. The path lies in the test's own directory.
    const std::filesystem::path snapshot = dir_ / "layout.json";
    ::setenv("TOVARIN_DOM_LAYOUT_DUMP", snapshot.c_str(), 1);
    ::setenv("TOVARIN_DOM_LAYOUT_DUMP_DELAY_MS", "30", 1);
    startHost(game(dir_, "document.body.appendChild(document.createElement('p')).textContent = 'hi';",
                   "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    // the armed snapshot keeps frames coming without any change of the page
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The file appears only if frames keep being pumped, so the loop advances as well as waits. It
    // ends at the first sight of the file or after 20 seconds; the assertion below then tells the
    // two apart.
    while (!std::filesystem::exists(snapshot) && std::chrono::steady_clock::now() < end) {
        advance();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::unsetenv("TOVARIN_DOM_LAYOUT_DUMP");
    ::unsetenv("TOVARIN_DOM_LAYOUT_DUMP_DELAY_MS");
    // The variables were removed before this assertion, which leaves the function when it fails.
    // In the other order a failure would leave the dump armed for the tests that follow in the
    // same process.
    ASSERT_TRUE(std::filesystem::exists(snapshot));
    // Parsing throws on a partly written file, which the surrounding macro turns into a failure of
    // its own. So the file has to be complete at the moment it becomes visible.
    EXPECT_NO_THROW({
        const nlohmann::json parsed = nlohmann::json::parse(std::ifstream(snapshot));
        EXPECT_TRUE(parsed.is_object());
    });
    EXPECT_EQ(log_.count("DOM layout snapshot written | path=" + snapshot.string()), 1u);
    // Deleting the file makes a second write visible: after five more frames it must still be
    // gone. Without the deletion a rewritten file would look the same as an untouched one.
    std::filesystem::remove(snapshot);
    for (int i = 0; i < 5; ++i) {
        advance();
    }
    EXPECT_FALSE(std::filesystem::exists(snapshot)) << "written once";
}

// The game host's clipboard handler serves the game realm's text controls: a copy shortcut writes
// through it, and a paste it answers later from another thread lands in the control.
TEST_F(ProviderHostTest, TheHostsClipboardHandlerServesTheGamesTextControls) {
    // Collects what the clipboard handler is asked, together with the port each answer goes to.
    // The mutex means that neither the handler nor the reader has to know on which thread the
    // other runs.
    struct Served {
        std::mutex mutex;
        std::vector<std::pair<dom_core::ClipboardRequest, dom_core::ClipboardPort>> requests;
    };
    // Shared with the handler by value, so the storage lives for as long as the host keeps the
    // handler, even if that is longer than this function's locals.
    auto served = std::make_shared<Served>();
    clipboardRequests_ = [served](const dom_core::ClipboardRequest& request, const dom_core::ClipboardPort& port) {
        const std::lock_guard lock(served->mutex);
        served->requests.emplace_back(request, port);
    };
    // The fourth profile has text controls and starts from the promise its entry evaluates to.
    startHost(game(dir_,
                   "const field = document.createElement('input'); field.value = 'hello'; document.body.append(field);"
                   "globalThis.field = field; Promise.resolve()",
                   "vor-uzaduzov-urezode/4"));
    runUntilRunning();
    (void)evaluated("field.focus(); field.setSelectionRange(0, 3)");
    // Routes one Control chord and runs a frame, which is what delivers it. The physical code is
    // built from the letter: "c" gives "KeyC". The sequence number must differ per call, as it
    // becomes the input's identity.
    const auto shortcut = [&](std::uint32_t sequence, os::KeyCode code, const char* letter) {
        os::KeyboardEvent key;
        key.state = os::kKeyPressed;
        key.keyCode = code;
        key.key = letter;
        key.code = std::string("Key") + static_cast<char>(std::toupper(letter[0]));
        key.modifiers.control = true;
        key.identity = windowInput(sequence);
        EXPECT_EQ(host_->routeInput(key), InputRouteResult::Routed);
        advance();
    };
    // Empties the list under the lock and returns what was in it, so each shortcut is checked
    // against its own requests alone.
    const auto take = [&] {
        const std::lock_guard lock(served->mutex);
        return std::exchange(served->requests, {});
    };
    shortcut(1, os::KeyCode::KeyC, "c");
    auto requests = take();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].first.operation, dom_core::ClipboardOperation::Write);
    // Characters 0 to 3 of "hello" are selected, so the copy asks the host to write "hel".
    EXPECT_EQ(requests[0].first.text, "hel");

    (void)evaluated("field.setSelectionRange(5, 5)");
    // The caret was put at 5, the end of "hello", without a selection. The pasted " world" must
    // therefore be appended, giving "hello world", and replace nothing.
    shortcut(2, os::KeyCode::KeyV, "v");
    requests = take();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].first.operation, dom_core::ClipboardOperation::Read);
    // Answers the read from another thread, as a real clipboard may. The thread borrows `requests`
    // by reference, which the immediate join allows. The answer is only posted here; the advance()
    // that follows lets it reach the control.
    std::thread([&] {
        EXPECT_EQ(requests[0].second.complete(requests[0].first.id, {dom_core::ClipboardStatus::Success, " world"}),
                  js_runtime::CompletionPostOutcome::Posted);
    }).join();
    advance();
    EXPECT_EQ(evaluated("field.value"), "hello world");
}

// Three boots of one game tell the lifetimes apart. A realm restart keeps all three stores; a new
// host keeps localStorage and the console's storage but starts a new session. The visit count goes
// 1, 2, 3 over the boots.
TEST_F(ProviderHostTest, StorageSurvivesRealmAndProcessRestarts) {
    auto bundle = game(dir_);
    startHost(bundle);
    runUntilRunning();
    EXPECT_EQ(global("visits"), "1");
    EXPECT_EQ(global("sessionBefore"), "null");
    EXPECT_EQ(global("consoleBefore"), "null");

    // Restarts the realm inside the same host. An empty blocker means that the restart was
    // accepted; otherwise the next readings would be those of the first realm.
    const VadiDadiRestartAttempt attempt = host_->tryRestart();
    ASSERT_FALSE(attempt.blocker);
    advance();
    runUntilRunning();
    EXPECT_EQ(global("visits"), "2") << "localStorage across a realm restart";
    EXPECT_EQ(global("sessionBefore"), "yes") << "sessionStorage lives as long as the session";
    EXPECT_EQ(global("consoleBefore"), "slot-1");

    // A new host, provider and runtime see only what reached the disk.
    stopHost();
    // The file is read only after the host has stopped, so its contents are what a session leaves
    // behind on disk and not some state in between.
    const auto file = storage_ / "web-storage" / "default" / "local-storage.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    // The elaborated form `struct stat` is needed, since a function of the same name hides the
    // type. The mask 0777 leaves the permission bits: read and write for the owner, nothing for
    // others.
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The stored data is JSON inside JSON: the envelope's `data` is a string that holds a list of
    // key and value pairs. It is therefore parsed a second time, and comparing parsed values keeps
    // whitespace out of it. After two boots the list is one pair, visits with "2".
    const nlohmann::json envelope = nlohmann::json::parse(std::ifstream(file));
    EXPECT_EQ(envelope.at("version"), 1);
    EXPECT_EQ(nlohmann::json::parse(envelope.at("data").get<std::string>()),
              nlohmann::json::parse(R"([["visits","2"]])"));

    startHost(bundle);
    runUntilRunning();
    EXPECT_EQ(global("visits"), "3");
    EXPECT_EQ(global("sessionBefore"), "null");
    EXPECT_EQ(global("consoleBefore"), "slot-2");
}

// The file is valid JSON with the expected version, but its data is an object where a list of
// pairs is needed. Such a snapshot must not stop the game: storage starts empty, so the visit
// count is 1, and the reason is logged.
TEST_F(ProviderHostTest, ARejectedSnapshotStartsEmptyAndIsReplaced) {
    const auto dir = storage_ / "web-storage" / "default";
    std::filesystem::create_directories(dir);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the host starts reading it.
    std::ofstream(dir / "local-storage.json") << R"({"version":1,"data":"{\"not\":\"pairs\"}"})";
    startHost(game(dir_));
    runUntilRunning();
    EXPECT_EQ(global("visits"), "1");
    EXPECT_EQ(log_.count("localStorage starts empty | invalid storage snapshot"), 1u);
    // The refused save is kept beside the new one, never overwritten.
    std::size_t kept = 0;
    // Counts by prefix, as the rest of the refused file's name is not fixed here. Exactly one such
    // file must exist: none would mean lost data, two that the same save was put aside twice.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        kept += entry.path().filename().string().starts_with("local-storage.json.refused-") ? 1 : 0;
    }
    EXPECT_EQ(kept, 1u);
}

// A worker is started by its declared name. The page asks for "doubler", which the bundle
// declares, and for "workers/doubler.js", which is the very file behind that name but not itself a
// declared name, so the second gets an error event.
TEST_F(ProviderHostTest, DeclaredWorkersRunInTheirOwnRealmAndUndeclaredOnesAreNotFound) {
    constexpr std::string_view kMain = R"JS(
const worker = new Worker('doubler');
worker.onmessage = (event) => { globalThis.reply = event.data; };
worker.postMessage(21);
const missing = new Worker('workers/doubler.js');
missing.onerror = (event) => { globalThis.missing = String(event.message); };
)JS";
    // The last argument maps the declared worker name to its file. The worker's answer is a list,
    // so the page's global reads as one comma-separated text: the doubled number, the worker's
    // name, the text sent through the codecs, and three typeof results.
    auto bundle =
        bundleFromFiles(dir_ / "bundle", "worker-game", "vor-uzaduzov-urezode/2",
                        {{"main.js", std::string(kMain), BundleContentRole::entry, "text/javascript"},
                         {"workers/doubler.js",
                          "onmessage = (event) => postMessage([event.data * 2, self.name ?? '', "
                          "new TextDecoder().decode(new TextEncoder().encode('\u00e9')), typeof "
                          "TextDecoderStream, typeof Blob, "
                          "typeof ImageData]);",
                          BundleContentRole::workerEntry, "text/javascript"}},
                        {}, "main.js", {{"doubler", "workers/doubler.js"}});
    startHost(bundle);
    runUntilRunning();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both answers come asynchronously and in either order, so the loop waits for both. It keeps
    // running host frames, and the short sleep leaves the worker time to work between them.
    while ((global("reply") == "undefined" || global("missing") == "undefined") &&
           std::chrono::steady_clock::now() < end) {
        advance();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Only the start and the end of the reply are compared: 21 doubled is 42, and the end shows
    // the accented letter unharmed after encoding and decoding. The worker's name in between is
    // left open.
    EXPECT_EQ(global("reply").substr(0, 3), "42,");
    EXPECT_TRUE(global("reply").ends_with(",\u00e9,function,function,function"))
        << "the text codecs, blobs and image data in the worker: " << global("reply");
    EXPECT_NE(global("missing").find("was not found"), std::string::npos) << global("missing");
    // The page posted one message to the worker and took one reply, so each direction of the first
    // listed worker counts 1. Unlike in the game without workers, the list that goes in is empty
    // here.
    std::vector<GuestWorkerQueueTelemetry> workers;
    provider_->sampleWorkerQueueTelemetry(true, workers);
    ASSERT_FALSE(workers.empty());
    EXPECT_EQ(workers[0].name, "doubler");
    EXPECT_EQ(workers[0].parentToWorker.published, 1u);
    EXPECT_EQ(workers[0].workerToParent.taken, 1u);
}

// The page's own Blob, File, ImageData, rects, points, quads and matrices (the DOM's and packaged fetch's)
// reach a declared worker, whose realm makes them from the same definitions, and come back: what the round
// trip gives is what the page's own structuredClone gives, the one repeated image one object.
TEST_F(ProviderHostTest, ThePagesSerialisableObjectsCrossToAWorkerAndBackAsTheyClone) {
    constexpr std::string_view kMain = R"JS(
const looks = (v) => Promise.all(['blob', 'file', 'image', 'rect', 'domRect', 'point', 'pointReadOnly', 'quad', 'matrix', 'readOnly'].map(async (key) => {
  const o = v[key];
  const head = [key, Object.prototype.toString.call(o), Object.getPrototypeOf(o) === globalThis[o[Symbol.toStringTag]].prototype];
  if (key === 'blob' || key === 'file') head.push(o.type, o.size, Array.from(new Uint8Array(await o.arrayBuffer())).join('.'));
  if (key === 'file') head.push(o.name, o.lastModified);
  if (key === 'image') head.push(o.width, o.height, o.colorSpace, Array.from(o.data).join('.'), o === v.again);
  if (key === 'rect' || key === 'domRect' || key === 'point' || key === 'pointReadOnly' || key === 'quad') head.push(JSON.stringify(o));
  if (key === 'matrix' || key === 'readOnly') head.push(o.is2D, Array.from(o.toFloat64Array(), (n) => Object.is(n, -0) ? '-0' : n).join(' '));
  return head.join();
})).then((lines) => lines.join(' / '));
const image = new ImageData(2, 1);
image.data.set([1, 2, 3, 4, 250, 251, 252, 253]);
const sent = { blob: new Blob(['a\u00e9', new Uint8Array([0, 255])], { type: 'Text/Plain' }),
  file: new File(['xyz'], 'n\u00e4me.txt', { type: 'image/png', lastModified: 1234567 }), image, again: image,
  rect: new DOMRectReadOnly(-1.25, 2, -3, 1e300), domRect: new DOMRect(NaN, -0, Infinity, 4.5),
  point: new DOMPoint(1, -0, 5e-324, -2), pointReadOnly: new DOMPointReadOnly(-1, 2),
  quad: new DOMQuad({ x: 1 }, { y: -2 }, { z: 3, w: 0 }, {}), matrix: new DOMMatrix([1.5, -0, 3, 4, 5e-324, -6]),
  readOnly: new DOMMatrixReadOnly([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, NaN]) };
const worker = new Worker('echo');
worker.onmessage = async (event) => {
  const viaWorker = await looks(event.data.back);
  const viaClone = await looks(structuredClone(sent));
  globalThis.crossed = JSON.stringify([viaWorker === viaClone, event.data.seen === await looks(structuredClone(sent)), viaWorker,
    event.data.seen]);
};
worker.postMessage(sent);
)JS";
    // Only the start of the worker's script. The function that follows is cut out of the page's
    // source, so both realms describe objects with the same code and a difference in the text is a
    // difference in the objects.
    constexpr std::string_view kEcho = R"JS(
const looks = )JS";
    const std::string main(kMain);
    // The worker describes what it got with the page's own function.
    const std::string looks =
        main.substr(main.find("(v) =>"), main.find("const image") - main.find("(v) =>"));
    const std::string echo = std::string(kEcho) + looks +
                             "onmessage = async (event) => postMessage({ back: event.data, seen: await "
                             "looks(event.data) });";
    auto bundle =
        bundleFromFiles(dir_ / "bundle", "clone-worker-game", "vor-uzaduzov-urezode/2",
                        {{"main.js", main, BundleContentRole::entry, "text/javascript"},
                         {"workers/echo.js", echo, BundleContentRole::workerEntry, "text/javascript"}},
                        {}, "main.js", {{"echo", "workers/echo.js"}});
    startHost(bundle);
    runUntilRunning();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (global("crossed") == "undefined" && std::chrono::steady_clock::now() < end) {
        advance();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Parses without exceptions: text that is not JSON, such as "undefined" after a timeout,
    // yields a discarded value. The assertion then fails with the text itself instead of a parse
    // error.
    const nlohmann::json crossed = nlohmann::json::parse(global("crossed"), nullptr, false);
    ASSERT_TRUE(crossed.is_array()) << global("crossed");
    // The four entries are: back from the worker equals the local clone, seen in the worker equals
    // it too, and then the two texts, which serve only to explain a failure.
    EXPECT_TRUE(crossed[0].get<bool>()) << "back from the worker: " << crossed[2];
    EXPECT_TRUE(crossed[1].get<bool>()) << "seen in the worker: " << crossed[3];
    // The equalities above would also hold if both roads lost the same thing, so some lines are
    // checked against fixed text. This one gives size 2 by 1, the colour space and all eight
    // bytes; the last "true" says that `image` and `again` arrived as one object.
    EXPECT_NE(crossed[2].get<std::string>().find(
                  "image,[object ImageData],true,2,1,srgb,1.2.3.4.250.251.252.253,true"),
              std::string::npos)
        << crossed[2];
    // Six numbers make a 2D matrix, listed here by columns as sixteen: the first two pairs, 1.5,
    // -0 and 3, 4, start the first two columns, and 5e-324, -6 start the last. The page writes -0
    // out itself, because joining would print it as 0 and hide a lost sign.
    EXPECT_NE(crossed[2].get<std::string>().find(
                  "matrix,[object DOMMatrix],true,true,1.5 -0 0 0 3 4 0 0 0 0 1 0 5e-324 -6 0 1"),
              std::string::npos)
        << crossed[2];
    for (const std::string_view made :
         {"domRect,[object DOMRect],true", "point,[object DOMPoint],true",
          "pointReadOnly,[object DOMPointReadOnly],true", "quad,[object DOMQuad],true"})
        EXPECT_NE(crossed[2].get<std::string>().find(made), std::string::npos) << crossed[2];
}

// The value 42 is no promise, and this profile waits on one, so the boot must end in failure.
// runUntilSettled is used because a wait for the running state could not be met.
TEST_F(ProviderHostTest, StartupPromiseProfileNeedsAPromise) {
    startHost(game(dir_, "42", "vor-uzaduzov-urezode/4"));
    runUntilSettled();
    ASSERT_EQ(host_->state(), VadiDadiState::Failed);
    EXPECT_NE(host_->failure()->message.find("entry did not evaluate to a startup promise"),
              std::string::npos);
}

// The same trailing 42 is harmless under the plain profile, which does not look at the entry's
// value: the game is running once the entry has been evaluated.
TEST_F(ProviderHostTest, PlainProfileSettlesRightAfterTheEntry) {
    startHost(game(dir_, "globalThis.ran = 1; 42", "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    EXPECT_EQ(global("ran"), "1");
}

// The two checks happen at different times. An executable asset that no provider claims fails the
// boot during preparation, as a host state; a bad set of providers is refused by an exception when
// the provider is constructed.
TEST_F(ProviderHostTest, UnclaimedWasmFailsPreparationAndDuplicatesFailConstruction) {
    auto bundle = bundleFromFiles(dir_ / "bundle", "wasm-game", "vor-uzaduzov-urezode/2",
                                  {{"main.js", "1", BundleContentRole::entry, "text/javascript"},
                                   {"a.wasm", "\0asm", BundleContentRole::graphResource, "application/wasm"},
                                   {"b.wasm", "\0asm", BundleContentRole::wasm, "application/wasm"}});
    startHost(bundle);
    for (int i = 0; i < 20 && host_->state() != VadiDadiState::Failed; ++i) {
        advance();
    }
    ASSERT_EQ(host_->state(), VadiDadiState::Failed);
    // The message names a.wasm, whose role is that of a graph resource, so counting as an
    // executable asset does not depend on the wasm role alone.
    EXPECT_EQ(host_->failure()->message,
              "Bundle executable asset 'a.wasm' has no executable module provider");
    stopHost();

    struct Case {
        std::vector<std::pair<std::string, std::string>> providers; // identity, claimed suffix
        std::string message;
    };
    // Each row breaks one rule and keeps the others. The twins named "w" claim suffixes that no
    // file has, so only their identity can be at fault. In the third row a.wasm has a single
    // claimer and b.wasm has both, hence the message names b.wasm and lists the providers in the
    // order they were registered.
    const std::vector<Case> cases = {
        {{{"", ".wasm"}}, "Executable module provider identity is empty"},
        {{{"w", ".x"}, {"w", ".y"}}, "Executable module provider 'w' is registered more than once"},
        {{{"one", ".wasm"}, {"two", "b.wasm"}},
         "Executable asset 'b.wasm' is claimed by providers 'one' and 'two'"},
        {{{"one", ".wasm"}}, "Executable module provider 'one' returned no host module"},
    };
    for (const Case& c : cases) {
        auto options = factoryOptions(dir_ / "cache");
        for (const auto& [identity, suffix] : c.providers) {
            options.executableModuleProviders.push_back(std::make_unique<Claimer>(identity, suffix));
        }
        auto make = makeJsRuntimeGuestRealmProviderFactory(std::move(options));
        dom_compositor::DomCompositor compositor(*gpu_->device);
        try {
            (void)make(*gpu_->host, *gpu_->device, compositor, bundle, GuestRealmProviderOptions{});
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        // The factory is spent by its first call even though that call threw.
        // std::invalid_argument derives from std::logic_error, so this handler would catch a
        // repeat of the first refusal as well; it is the message that proves which rule was
        // applied.
        try {
            (void)make(*gpu_->host, *gpu_->device, compositor, bundle, GuestRealmProviderOptions{});
            ADD_FAILURE() << "second call";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Guest realm provider factory can create only one provider");
        }
    }
}

// An empty result means that the clock is not frozen, while 0 means frozen without any advance. A
// set but unreadable text such as "abc" still freezes at 0. "1.6ms" is read up to the unit and
// rounded to 2; negative, too large and infinite numbers, and an unset variable, leave the clock
// running.
TEST(FrozenClockSettingTest, ReadsTheLeadingNumberWithinRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> advance;
    };
    for (const Case& c : std::vector<Case>{{"250", 250},
                                           {"0", 0},
                                           {"", 0},
                                           {"abc", 0},
                                           {"1.6ms", 2},
                                           {"-1", std::nullopt},
                                           {"3000000000", std::nullopt},
                                           {"inf", std::nullopt},
                                           {nullptr, std::nullopt}}) {
        EXPECT_EQ(detail::frozenClockAdvanceMs(c.text), c.advance) << (c.text ? c.text : "unset");
    }
}

// Keeps two answers apart: an empty file is a buffer of size 0, while a path the resolver does not
// know is a null pointer. A reader made without any resolver answers null as well, rather than
// calling an empty function.
TEST(ContentBytesReaderTest, CopiesTheResolversAnswer) {
    EXPECT_EQ(detail::contentBytesReader({})("a"), nullptr);
    const auto reader =
        detail::contentBytesReader([](std::string_view path) -> std::optional<std::vector<unsigned char>> {
            if (path == "empty") {
                return std::vector<unsigned char>{};
            }
            if (path == "ab") {
                return std::vector<unsigned char>{'a', 'b'};
            }
            return std::nullopt;
        });
    const SharedBytes empty = reader("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());
    ASSERT_NE(reader("ab"), nullptr);
    EXPECT_EQ(reader("ab")->size(), 2u);
    EXPECT_EQ(reader("missing"), nullptr);
}

// The provider driven directly, as the host would, without a window.
class ProviderTest : public ProviderHostTest {
protected:
    // Takes a provider through preparation by polling it, for up to 20 seconds. The caller still
    // has to create the realm. A failed preparation is recorded but the provider is returned all
    // the same, because an ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<GuestRealmProvider>
    makePrepared(std::shared_ptr<const bundle_loader::InstalledBundle> bundle,
                 GuestRealmProviderOptions guest = {}) {
        auto make = makeJsRuntimeGuestRealmProviderFactory(factoryOptions(dir_ / "cache"));
        // The provider gets the compositor by reference, so it is kept in the fixture and outlives
        // this function. A second call replaces it, and the tests that loop have let the earlier
        // provider go by then.
        compositor_ = std::make_unique<dom_compositor::DomCompositor>(*gpu_->device);
        auto provider = make(*gpu_->host, *gpu_->device, *compositor_, std::move(bundle), std::move(guest));
        (void)provider->startPreparation();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!provider->prepared() && std::chrono::steady_clock::now() < end) {
            (void)provider->pollPreparation();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(provider->prepared());
        return provider;
    }
    // Usable only between createRealm and teardown, since it dereferences the realm pointer. The
    // cast to a reference throws if the factory made some other kind of provider.
    static js_runtime::Realm& realmOf(GuestRealmProvider& provider) {
        return *dynamic_cast<JsRuntimeGuestRealmProvider&>(provider).realm();
    }
    std::unique_ptr<dom_compositor::DomCompositor> compositor_;
};

// The same provider makes two realms, one with the clock frozen and one without, so the setting
// has to take effect per realm. The unfrozen round is the control: it shows that five milliseconds
// of sleep are enough to see a running clock move.
TEST_F(ProviderTest, AFrozenClockStandsStillFromTheSettledStartup) {
    auto provider = makePrepared(game(dir_, "1", "vor-uzaduzov-urezode/2"));
    const auto now = [&] {
        return std::stod(realmOf(*provider).toString(
            realmOf(*provider).evaluate("performance.now()", "tovarin-test://now.js")));
    };
    // Frozen comes first, so the last round removes the variable and nothing is left over for
    // later tests.
    for (const bool frozen : {true, false}) {
        if (frozen) {
            setenv("TOVARIN_FROZEN_CLOCK_ADVANCE_MS", "0", 1);
        } else {
            unsetenv("TOVARIN_FROZEN_CLOCK_ADVANCE_MS");
        }
        provider->createRealm(dom_core::ViewportState{});
        GuestStartupHooks hooks;
        hooks.onStartupSettled = [] {};
        provider->evaluateEntry(hooks);
        // Taken after evaluateEntry, because the clock stands still from the settled startup on.
        // The frozen reading has to be exactly equal after the sleep, not just close.
        const double first = now();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (frozen) {
            EXPECT_EQ(now(), first);
        } else {
            EXPECT_GT(now(), first);
        }
        // The realm must be gone before the next round creates another in the same provider. The
        // cause and the two callbacks do not matter here.
        provider->teardownRealm(
            GuestTeardownCause{}, [] {}, [] {});
    }
    provider->shutdown();
}

// A provider destroyed while its realm is live (no teardown, as when a session unwinds) lets go of
// the text and input services over the realm's DOM state before the realm itself.
TEST_F(ProviderTest, DestroyingAProviderWithALiveRealmReleasesItsServicesFirst) {
    // The entry ends in a resolved promise so that one source fits both profiles: "/4" needs the
    // promise and "/2" ignores it.
    for (const char* profile : {"vor-uzaduzov-urezode/2", "vor-uzaduzov-urezode/4"}) {
        SCOPED_TRACE(profile);
        auto provider = makePrepared(game(dir_, "Promise.resolve()", profile));
        provider->createRealm(dom_core::ViewportState{});
        GuestStartupHooks hooks;
        hooks.onStartupSettled = [] {};
        provider->evaluateEntry(hooks);
        ASSERT_TRUE(provider->realmLive());
        // Destroying the provider with its realm still live is the whole check. Nothing is
        // expected afterwards: a wrong order of destruction would show as a crash or as a
        // sanitizer report.
        provider.reset();
    }
}

// The host asks while the page idles; the realm collects in its next drain, between its tasks.
TEST_F(ProviderTest, AnIdleCollectionRunsInTheRealmsNextDrainUnlessThePageIsBusyOrGone) {
    // What happens between the request for a collection and the drain that would run it. One
    // outcome is compared for each: how often a collection was logged and how often it was given
    // up.
    enum class Then { Drain, QueueWorkBehindIt, KeepBusy, TearDown, DestroyProvider };
    struct Case {
        const char* name;
        Then then;
        std::size_t collected;
        std::size_t skipped;
    };
    const Case cases[] = {
        {"idle", Then::Drain, 1, 0},
        // Busy once: the next drain collects; busy for good: given up after a few drains.
        {"work queued behind it", Then::QueueWorkBehindIt, 1, 0},
        {"kept busy", Then::KeepBusy, 0, 1},
        // Not in the page's last drain, nor after the realm is gone (the address sanitizer's part).
        {"torn down while queued", Then::TearDown, 0, 0},
        {"provider destroyed while queued", Then::DestroyProvider, 0, 0},
    };
    // `kept` must survive the collection and `dropped` is what it should free. The large array is
    // released by a separate evaluation after the entry, so the heap still holds it when the first
    // measurement is taken.
    constexpr std::string_view kPage =
        "globalThis.kept = 'kept';"
        "globalThis.dropped = Array.from({ length: 200000 }, (_, i) => ({ i, text: 'item' + i }));";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log for each case, so the counts at the end belong to this case alone.
        const LogLines log;
        auto provider = makePrepared(game(dir_, kPage, "vor-uzaduzov-urezode/2"));
        provider->createRealm(dom_core::ViewportState{});
        GuestStartupHooks hooks;
        hooks.onStartupSettled = [] {};
        provider->evaluateEntry(hooks);
        js_runtime::Realm& realm = realmOf(*provider);
        (void)realm.evaluate("globalThis.dropped = null", "tovarin-test://drop.js");
        // Measured after the reference was dropped but before any drain. The difference to the
        // reading after the drain is thus the garbage that the requested collection freed.
        const std::uint64_t held = realm.liveHeapBytes();
        provider->collectIdleScriptHeap();
        provider->collectIdleScriptHeap(); // already queued: no second one
        switch (c.then) {
        case Then::Drain:
            // One item drained for two requests: the second request found the first still queued
            // and added nothing.
            EXPECT_EQ(realm.drainMailbox(), 1u);
            // Two hundred thousand objects and their strings: several megabytes.
            EXPECT_LT(realm.liveHeapBytes() + 4'000'000, held);
            EXPECT_EQ(realm.toString(realm.evaluate("kept", "tovarin-test://read.js")), "kept");
            break;
        case Then::QueueWorkBehindIt:
            // With work waiting behind it, the collection puts itself off. The first drain handles
            // two items, the collection and the posted function, and collects nothing; the second
            // handles the one put back and collects; the third finds the mailbox empty.
            ASSERT_EQ(realm.completionPort().post(realm.generation(), [](js_runtime::Realm&) {}),
                      js_runtime::CompletionPostOutcome::Posted);
            EXPECT_EQ(realm.drainMailbox(), 2u);
            EXPECT_EQ(log.count("Idle script heap collected"), 0u);
            EXPECT_EQ(realm.drainMailbox(), 1u);
            EXPECT_EQ(realm.drainMailbox(), 0u);
            break;
        case Then::KeepBusy: {
            // Work that queues more of itself in every drain.
            std::function<void(js_runtime::Realm&)> busy = [&busy](js_runtime::Realm& r) {
                (void)r.completionPort().postDeferred(r.generation(), busy);
            };
            ASSERT_EQ(realm.completionPort().post(realm.generation(), busy), js_runtime::CompletionPostOutcome::Posted);
            // Twenty drains are more than the collection's few attempts, so by the end it has
            // given up. The single pending completion is then the busy function's next copy.
            for (int i = 0; i < 20; ++i) {
                (void)realm.drainMailbox();
            }
            EXPECT_EQ(realm.resourceSnapshot().pendingCompletions, 1u) << "only the busy work is left";
            provider->teardownRealm(GuestTeardownCause{}, [] {}, [] {});
            break;
        }
        case Then::TearDown:
            provider->teardownRealm(GuestTeardownCause{}, [] {}, [] {});
            break;
        case Then::DestroyProvider:
            // From here on `realm` refers to a destroyed object and must not be used. The null
            // check at the end of the loop is there for this case.
            provider.reset();
            break;
        }
        EXPECT_EQ(log.count("Idle script heap collected"), c.collected);
        EXPECT_EQ(log.count("Idle script heap collection skipped"), c.skipped);
        if (provider) {
            provider->shutdown();
        }
    }
}

// Everything that reaches a paused guest (input, gamepads, two resizes, a release of ownership)
// must be taken without an error and without any visible work, and the resume must then show the
// latest state.
TEST_F(ProviderTest, ChangesWhilePausedWaitForTheResume) {
    GuestRealmProviderOptions guest;
    guest.sessionPauseSupported = true;
    auto provider = makePrepared(game(dir_, "1", "vor-uzaduzov-urezode/2"), std::move(guest));
    dom_core::ViewportState viewport;
    viewport.width = 160;
    viewport.height = 120;
    provider->createRealm(viewport);
    GuestStartupHooks hooks;
    hooks.onStartupSettled = [] {};
    provider->evaluateEntry(hooks);
    GuestFrameModel model = provider->frameModel();
    GuestHostFrameConsumer& consumer = frameModelConsumer(model);
    float buildMs = 0.0f;
    // The list built before the pause. Comparing it later compares object identity: the paused
    // guest has to hand back this very list and not an equal one built anew.
    const auto before = consumer.buildGuestDisplayListForHostPresentation(buildMs);

    ASSERT_TRUE(provider->requestSessionPause(true));
    // While the session is paused the hints say that no realm is live, although the realm has not
    // been torn down and resumes below.
    EXPECT_FALSE(provider->frameDemandHints().realmLive);
    os::StandardGamepadRecord connected;
    connected.kind = os::StandardGamepadRecordKind::Connected;
    connected.axes[0] = 1.0;
    connected.buttons[0].pressed = true;
    os::StandardGamepadRecord snapshot;
    snapshot.axes[1] = 1.0;
    (void)consumer.serviceHostFrame({}, {os::KeyboardEvent{}, snapshot, connected});
    provider->releaseInputOwnership();
    // Two widths are published during the pause. After the resume the display list is 90 wide, so
    // the last one counts, and 100 is not built on the way.
    for (const std::uint32_t width : {100u, 90u}) {
        viewport.width = width;
        provider->publishViewport(viewport);
    }
    EXPECT_EQ(consumer.buildGuestDisplayListForHostPresentation(buildMs), before)
        << "a paused guest builds nothing";

    ASSERT_TRUE(provider->requestSessionPause(false));
    EXPECT_TRUE(consumer.hasHostPresentableChange());
    const auto after = consumer.buildGuestDisplayListForHostPresentation(buildMs);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->width, 90.0);
    // std::get throws if the provider offers another kind of frame model, so the line also asserts
    // that the guest is clocked by the host. The frame run next shows that the input given during
    // the pause left nothing behind that makes it fail.
    auto& driver = std::get<HostClockedFrameModel>(model).driver;
    EXPECT_FALSE(driver.runHostClockedGuestFrame({1, false}).failure);
    provider->teardownRealm(
        GuestTeardownCause{}, [] {}, [] {});
}

// Whether a lost device pauses the realm takes two conditions: the host allows graphics recovery,
// and the loss was not a deliberate destruction. The three rows are both met, the second not met,
// and the first not met.
TEST_F(ProviderTest, ADeviceLossOfTheLiveRealmPausesItForRecovery) {
    struct Case {
        bool admission;
        wgpu::DeviceLostReason lossReason;
        bool paused;
    };
    for (const Case& c : std::vector<Case>{{true, WGPUDeviceLostReason_Unknown, true},
                                           {true, webgpu::kDeviceLossReasonDestroyed, false},
                                           {false, WGPUDeviceLostReason_Unknown, false}}) {
        std::vector<std::pair<GuestRealmEpoch, webgpu::SessionDiagnostic>> seen;
        GuestRealmProviderOptions guest;
        guest.graphicsRecovery = c.admission;
        guest.sessionPauseSupported = true;
        // The callback writes to `seen`, which is declared before the provider and so is still
        // there while the provider is being destroyed.
        guest.onGpuSessionDiagnostic = [&](GuestRealmEpoch epoch, std::string_view,
                                           const webgpu::SessionDiagnostic& d) {
            seen.emplace_back(epoch, d);
        };
        auto provider = makePrepared(game(dir_, "1", "vor-uzaduzov-urezode/2"), std::move(guest));
        provider->createRealm(dom_core::ViewportState{});
        js_runtime::Realm& realm = realmOf(*provider);
        auto& webGpu = realm.hostModuleState<WebGpuHostModuleRealmState>(realm.hostModuleStateSlot("webgpu"));
        webgpu::SessionDiagnostic lost;
        lost.kind = webgpu::SessionDiagnosticKind::DeviceLost;
        lost.lostReason = c.lossReason;
        // The loss is reported straight into the realm's WebGPU state, without breaking the device
        // the tests share. What follows is only the provider's reaction.
        webGpu.report(lost);
        EXPECT_EQ(!provider->frameDemandHints().realmLive, c.paused) << int(c.lossReason);
        // The host is told of the loss in all three rows, including those where the realm is not
        // paused, and with the epoch of the realm it belongs to.
        ASSERT_EQ(seen.size(), 1u) << "the host hears of every report";
        EXPECT_EQ(seen[0].first, *provider->epoch());
        provider->teardownRealm(
            GuestTeardownCause{}, [] {}, [] {});
        provider->shutdown();
    }
}

// Only the exact text "0" switches the memo off. "false" and "00" leave it on, just as "1" and an
// unset variable do, and the log then reads the same for all of these, since it names the rule and
// not the value.
TEST_F(ProviderTest, LayoutMemoSwitch) {
    struct Case {
        const char* value;
        bool disabled;
        std::string logged;
    };
    for (const Case& c :
         std::vector<Case>{{"0", true, "enabled=false | TOVARIN_DOM_LAYOUT_MEMO=0"},
                           {"1", false, "enabled=true | TOVARIN_DOM_LAYOUT_MEMO=unset-or-1"},
                           {"false", false, "enabled=true | TOVARIN_DOM_LAYOUT_MEMO=unset-or-1"},
                           {"00", false, "enabled=true | TOVARIN_DOM_LAYOUT_MEMO=unset-or-1"},
                           {nullptr, false, "enabled=true | TOVARIN_DOM_LAYOUT_MEMO=unset-or-1"}}) {
        if (c.value) {
            setenv("TOVARIN_DOM_LAYOUT_MEMO", c.value, 1);
        } else {
            unsetenv("TOVARIN_DOM_LAYOUT_MEMO");
        }
        // Several rows share the same log line, so the count is compared with the one taken just
        // before. Each call must add exactly one line.
        const std::size_t before = log_.count(c.logged);
        EXPECT_EQ(layoutMemoDisabledByEnvironment(), c.disabled);
        EXPECT_EQ(log_.count(c.logged), before + 1) << (c.value ? c.value : "unset");
    }
    unsetenv("TOVARIN_DOM_LAYOUT_MEMO");
}

// Two rules of the provider's contract: a diagnostic raised while a realm is live carries that
// realm's epoch, and a teardown runs both of its callbacks whether or not there is a realm to take
// down.
TEST_F(ProviderHostTest, ReportsOfALiveRealmCarryItsEpochAndTeardownWithoutRealmStillCompletes) {
    auto bundle = game(dir_, "globalThis.ok = 1;", "vor-uzaduzov-urezode/2");
    std::vector<GuestDiagnostic> seen;
    GuestRealmProviderOptions guest;
    guest.onGuestDiagnostic = [&](const GuestDiagnostic& d) { seen.push_back(d); };
    auto make = makeJsRuntimeGuestRealmProviderFactory(factoryOptions(dir_ / "cache"));
    dom_compositor::DomCompositor compositor(*gpu_->device);
    auto provider = make(*gpu_->host, *gpu_->device, compositor, bundle, std::move(guest));
    (void)provider->startPreparation();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!provider->prepared() && std::chrono::steady_clock::now() < end) {
        (void)provider->pollPreparation();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(provider->prepared());
    provider->createRealm(dom_core::ViewportState{});
    auto& typed = dynamic_cast<JsRuntimeGuestRealmProvider&>(*provider);
    bool settled = false;
    GuestStartupHooks hooks;
    hooks.onStartupSettled = [&] { settled = true; };
    provider->evaluateEntry(hooks);
    // Under the plain profile the startup settles inside evaluateEntry, before it returns, so no
    // frame has to be run first.
    EXPECT_TRUE(settled);
    const auto epoch = provider->epoch();
    ASSERT_TRUE(epoch);
    // The task only throws once the next line pumps a frame. An error from a queued task reaches
    // the host as a diagnostic rather than as an exception out of pumpFrame.
    typed.realm()->postMessageTask(
        typed.realm()->evaluate("() => { throw new Error('boom'); }", "tovarin-test://t.js"));
    (void)typed.realm()->pumpFrame();
    ASSERT_FALSE(seen.empty());
    ASSERT_TRUE(seen.back().epoch);
    EXPECT_EQ(*seen.back().epoch, *epoch);

    // `order` goes up with each callback, so the values 1 and 2 show both that each ran and which
    // came first.
    int order = 0, before = 0, done = 0;
    provider->teardownRealm(
        GuestTeardownCause{"stop", "host-stop", "test", 9}, [&] { before = ++order; },
        [&] { done = ++order; });
    EXPECT_EQ(before, 1);
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(provider->realmLive());
    // Now there is no realm left. Both callbacks must still run in the same order, because a host
    // that waits for the second would otherwise wait for ever.
    order = before = done = 0;
    provider->teardownRealm(
        GuestTeardownCause{}, [&] { before = ++order; }, [&] { done = ++order; });
    EXPECT_EQ(before, 1);
    EXPECT_EQ(done, 2);
    // Calling shutdown twice must be harmless, so a caller need not remember whether it already
    // did.
    provider->shutdown();
    provider->shutdown();
}

// The window as an event target, as the DOM's window module makes it: `load` reaches
// addEventListener and onload on the global.
class EventTargetWindowModule final : public js_runtime::HostModule {
public:
    std::string_view name() const override { return "test-window"; }
    // The dependency is what allows install to use the web events' internals: that module has to
    // be in the realm before this one.
    std::span<const std::string_view> dependencies() const override { return kDependencies; }
    std::unique_ptr<js_runtime::HostModuleState> install(js_runtime::Realm& realm) const override {
        const js_runtime::ValueHandle internals = web_events::webEventsInternals(realm);
        // The global exists already and cannot be constructed as an EventTarget. So its internal
        // state is set up by this call, and its prototype is changed afterwards by the script
        // below to give it the methods.
        const js_runtime::ValueHandle initialize = realm.property(internals, "initializeEventTarget");
        const std::array<js_runtime::NativeValue, 1> global{realm.evaluate("globalThis", "test://window.js")};
        (void)realm.call(initialize, global);
        (void)realm.evaluate(R"JS(
          Object.setPrototypeOf(globalThis, EventTarget.prototype);
          globalThis.window = globalThis;
          let onload = null;
          Object.defineProperty(globalThis, 'onload', {
            get: () => onload, set: (f) => { onload = f; }, configurable: true,
          });
          addEventListener('load', (event) => { if (typeof onload === 'function') onload(event); });
        )JS", "test://window.js");
        return std::make_unique<js_runtime::HostModuleState>();
    }
    void teardown(js_runtime::Realm&, js_runtime::HostModuleState&) const override {}

private:
    // Static, because dependencies() returns a view and the array behind it has to outlive the
    // call.
    static constexpr std::array<std::string_view, 1> kDependencies{web_events::WebEventsHostModule::ModuleName};
};

// The document the entry meets. Later expectations depend on its shape: the div is the body's
// first child with the heading as its own first child, and the image is the body's last.
constexpr std::string_view kDocument =
    "<!doctype html><html><head><title>Launcher</title></head><body><div id=\"app\"><h1>Games</h1>"
    "<p class=\"intro\">The quick brown fox jumps over the lazy dog again and again.</p></div>"
    "<img src=\"assets/logo.png\"></body></html>\n";

// Writes each step to `domLog` as it happens. The listeners are registered before anything else,
// so neither event can be over by then. The fetch runs on its own, and its result goes both into
// the log and into the text of the paragraph.
constexpr std::string_view kDomEntry = R"JS(
globalThis.domLog = [];
document.addEventListener('DOMContentLoaded', () => domLog.push('DOMContentLoaded'));
window.onload = () => domLog.push('load');
const app = document.getElementById('app');
domLog.push('entry:' + app.firstChild.textContent + ':' + document.head.lastChild.localName);
const note = document.createElement('p');
note.textContent = 'Added by the entry';
app.appendChild(note);
(async () => {
  const response = await fetch('data/level.json');
  const level = await response.json();
  note.textContent += ' at level ' + level.level;
  domLog.push('fetched:' + response.status + ':' + response.headers.get('content-type'));
})();
)JS";

// An installed bundle with an initial document, a stylesheet and an entry that changes the DOM
// and fetches a bundle file boots in the real game host: the document is built from the initial
// document, the entry runs, DOMContentLoaded and load fire, and host frames lay the DOM out.
TEST_F(ProviderHostTest, InitialDocumentBecomesTheRealDomAndHostFramesLayItOut) {
    bundle_loader::testing::TestBundle source = bundle_loader::testing::TestBundle::make(bundle_loader::testing::BundleForm::profile3);
    source.setFile("index.html", std::string(kDocument));
    source.setFile("main.js", std::string(kDomEntry));
    source.setFile("styles/site.css", "body { color: white; }\n");
    source.addAsset("data/level.json", "{\"level\":7}", "application/json", "data");
    source.write(dir_ / "source");
    const bundle_loader::BundleInstaller installer(bundle_loader::testing::testInstallerOptions(dir_ / "store"));
    auto installed = installer.install(dir_ / "source", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(installed) << installed.error().message;

    extraModules_ = {std::make_shared<EventTargetWindowModule>()};
    startHost(installed->bundle);
    runUntilRunning();
    for (int i = 0; i < 3; ++i) {
        advance();
    }
    // The window's load waits for the document's image, so the fetch may finish on either side of it.
    EXPECT_EQ(evaluated("domLog.filter((e) => !e.startsWith('fetched')).join('|')"),
              "entry:Games:style|DOMContentLoaded|load");
    EXPECT_EQ(evaluated("domLog.filter((e) => e.startsWith('fetched')).join('|')"), "fetched:200:application/json");
    EXPECT_EQ(evaluated("document.body.firstChild.lastChild.textContent"), "Added by the entry at level 7");
    EXPECT_EQ(evaluated("document.body.lastChild.localName + ':' + document.body.lastChild.getAttribute('src')"),
              "img:assets/logo.png");

    js_runtime::Realm& realm = *provider_->realm();
    auto& dom = realm.hostModuleState<dom_core::DomCoreRealmState>(
        realm.hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    // Three frames have brought the document to rest. This quiet state is the starting point for
    // the canvas checks, which look at what makes the answer change.
    EXPECT_FALSE(provider_->hasHostPresentableChange()) << "the host frames built the changed document";
    // A canvas draw changes pixels, not the document: the host still has something to present.
    (void)evaluated("globalThis.pad = document.createElement('canvas'); document.body.appendChild(pad);"
                    "pad.getContext('2d').fillRect(0, 0, 10, 10); 'drawn'");
    advance();
    EXPECT_FALSE(provider_->hasHostPresentableChange());
    (void)evaluated("pad.getContext('2d').fillRect(10, 10, 10, 10); 'drawn'");
    EXPECT_TRUE(provider_->hasHostPresentableChange()) << "a draw alone is a presentable change";
    advance();
    EXPECT_FALSE(provider_->hasHostPresentableChange());
    // Packaged content serves the DOM's image bytes.
    const auto resolver = dom.imageSourceResolver();
    ASSERT_TRUE(resolver);
    // The resolver is asked by full URL. An unlisted path comes back as an error value and not as
    // an exception, and the size is compared with the source file, so the bytes are neither cut
    // nor padded.
    const auto image = resolver(installed->bundle->baseUrl() + "assets/logo.png");
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->bytes->size(), source.files.at("assets/logo.png").size());
    EXPECT_FALSE(resolver(installed->bundle->baseUrl() + "assets/missing.png"));
    const auto snapshot = nlohmann::json::parse(realm.toString(dom.callHook("layoutDebugSnapshot", {})));
    EXPECT_GE(snapshot["layoutFlushCount"].get<int>(), 1);
    // Keyed by each element's path in the snapshot, where nth counts from zero: "p:nth(1)" is the
    // second paragraph, the one the entry added.
    std::map<std::string, nlohmann::json> boxes;
    for (const auto& element : snapshot["elements"]) {
        boxes[element["path"].get<std::string>()] = element;
    }
    ASSERT_TRUE(boxes.contains("body>div#app>p:nth(1)")) << snapshot.dump();
    // The window is 160 wide and the body keeps its default margin of 8 on each side, which leaves
    // 144 for the block-level div. The next two checks need only that the first paragraph has a
    // height and that the second starts below it.
    EXPECT_EQ(boxes["body>div#app"]["w"].get<double>(), 160 - 16);
    EXPECT_GT(boxes["body>div#app>p:nth(0)"]["h"].get<double>(), 0);
    EXPECT_GT(boxes["body>div#app>p:nth(1)"]["y"].get<double>(), boxes["body>div#app>p:nth(0)"]["y"].get<double>());
}

// Pages recorded in Chromium (tests/page-events/record.mjs) run as games: each case's script is
// the entry, its document (if any) the initial document, and what it logs must match the browser's
// log. Errors thrown by timers, intervals, animation frames and microtasks reach the window's error
// handlers; the window's load waits for the document's images.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Phaser (npm) in WebGL mode, as an installed game: its sprite from a generated texture is drawn
// as in Chromium (tests/phaser/record.sh).
TEST_F(ProviderHostTest, PhaserDrawsItsSpriteWithWebGl) {
    const std::filesystem::path phaser = std::filesystem::path(TOVARIN_PHASER_DIST) / "phaser.js";
    ASSERT_TRUE(std::filesystem::exists(phaser)) << "run tools/setup.sh for " << phaser;
    const std::filesystem::path here = TOVARIN_VADI_DADI_PHASER_DIR;
    // Library and scene become one classic script, so the scene finds the library's global. The
    // newline between them keeps a line comment at the library's end from swallowing the scene's
    // first line.
    startHost(game(dir_, fileText(phaser) + "\n" + fileText(here / "scene.js"), "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    // The wait is bounded by frames and not by time. The scene sets its result from "pending" to
    // JSON when it has drawn, and the assertion below names the case where it did not.
    for (int i = 0; i < 200 && global("phaserResult") == "pending"; ++i) {
        advance();
    }
    const std::string result = global("phaserResult");
    ASSERT_NE(result, "pending");
    // Compared as parsed values, so spacing and the order of keys in the recording do not matter.
    EXPECT_EQ(nlohmann::json::parse(result), nlohmann::json::parse(fileText(here / "chromium-phaser.json")));
}

// With WebGL switched off in the configuration a game sees no WebGL at all, and its frames run.
TEST_F(ProviderHostTest, WebGlSwitchedOffGivesGamesNoWebGl) {
    Config& config = Config::instance();
    // Puts the setting back when the function is left in any way, including an early return. The
    // configuration is a process-wide singleton, so a leftover `false` would take WebGL from the
    // tests that follow.
    struct Restore {
        Config& config;
        bool webgl2;
        ~Restore() { config.webgl2 = webgl2; }
    } restore{config, config.webgl2};
    config.webgl2 = false;
    startHost(game(dir_,
                   "globalThis.frames = 0; (function tick() { ++frames; requestAnimationFrame(tick); })();"
                   "globalThis.webgl = [typeof WebGL2RenderingContext,"
                   " document.createElement('canvas').getContext('webgl2')].join();",
                   "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    // The first part is the typeof of the absent interface. The second is the null that getContext
    // gives, which join() prints as nothing, so the text ends in a bare comma.
    EXPECT_EQ(global("webgl"), "undefined,");
    const int before = std::stoi(global("frames"));
    advance();
    advance();
    EXPECT_GT(std::stoi(global("frames")), before);
}

// The screen's pixels at the named probes of `probes`, as [r, g, b].
std::map<std::string, std::vector<int>> screenAt(const GpuWindow& window, const nlohmann::json& probes) {
    std::map<std::string, std::vector<int>> shown;
    for (const auto& [name, at] : probes.items()) {
        const std::optional<std::uint32_t> rgb = window.pixel(at.at(0).get<int>(), at.at(1).get<int>());
        shown[name] = rgb ? std::vector<int>{int(*rgb >> 16) & 0xff, int(*rgb >> 8) & 0xff, int(*rgb) & 0xff}
                          : std::vector<int>{};
    }
    return shown;
}

// Phaser 3 (npm) in WebGL mode, as an installed game: its background and sprites, one of them half
// transparent, are on screen as Chromium shows them (tests/phaser3/record.sh).
TEST_F(ProviderHostTest, PhaserThreeSpritesAreShownOnScreenAsInChromium) {
    const std::filesystem::path phaser = std::filesystem::path(TOVARIN_PHASER3_DIST) / "phaser.js";
    ASSERT_TRUE(std::filesystem::exists(phaser)) << "run tools/setup.sh for " << phaser;
    const std::filesystem::path here = TOVARIN_VADI_DADI_PHASER3_DIR;
    startHost(game(dir_, fileText(phaser) + "\n" + fileText(here / "scene.js"), "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    const nlohmann::json probes = nlohmann::json::parse(fileText(here / "probes.json"));
    const nlohmann::json chromium = nlohmann::json::parse(fileText(here / "chromium-screen.json"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Two things have to happen: the scene has made at least ten sprites, and the "mint" probe
    // shows its final colour. The second check is exact, while the comparison afterwards allows
    // one level per channel. When the time is up the loop ends quietly and the comparison reports
    // what differs.
    while ((std::stoi(global("phaserSprites")) < 10 ||
            screenAt(*gpu_, probes)["mint"] != chromium.at("mint").get<std::vector<int>>()) &&
           std::chrono::steady_clock::now() < end) {
        advance();
    }
    const auto shown = screenAt(*gpu_, probes);
    for (const auto& [name, expected] : chromium.items()) {
        ASSERT_EQ(shown.at(name).size(), 3u) << name;
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(shown.at(name)[c], expected.at(c).get<int>(), 1) << name << " channel " << c;
        }
    }
}

// WebGL canvases in the document reach the screen, each with its own frame, the right way up and
// blended by its alpha, as Chromium shows the same page (tests/webgl-canvases/record.sh).
TEST_F(ProviderHostTest, WebGlCanvasesAreShownOnScreenAsInChromium) {
    const std::filesystem::path here = TOVARIN_VADI_DADI_WEBGL_CANVASES_DIR;
    startHost(game(dir_, fileText(here / "scene.js"), "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    ASSERT_EQ(global("webglCanvasesDrawn"), "true");
    const nlohmann::json probes = nlohmann::json::parse(fileText(here / "probes.json"));
    const nlohmann::json chromium = nlohmann::json::parse(fileText(here / "chromium-screen.json"));
    // Each call reads the screen afresh, so it shows the state after the latest advance(). A name
    // that is not among the probes throws.
    const auto shown = [&](const std::string& name) { return screenAt(*gpu_, probes).at(name); };
    // The frames were drawn once; the screen keeps them over later host frames.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown("plain") != chromium.at("plain").get<std::vector<int>>() && std::chrono::steady_clock::now() < end) {
        advance();
    }
    // The page does not draw again, so these further frames show that the canvases' contents stay
    // on the screen after the frame that first presented them.
    for (int i = 0; i < 3; ++i) {
        advance();
    }
    for (const auto& [name, expected] : chromium.items()) {
        const std::vector<int> ours = shown(name);
        ASSERT_EQ(ours.size(), 3u) << name;
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(ours[c], expected.at(c).get<int>(), 1) << name << " channel " << c;
        }
    }
    // The guest's GPU memory counts WebGL buffers beside WebGPU's, as the GL thread publishes them.
    (void)provider_->realm()->evaluate(
        "var memoryGl = document.body.appendChild(document.createElement('canvas')).getContext('webgl2');"
        "memoryGl.bindBuffer(memoryGl.ARRAY_BUFFER, memoryGl.createBuffer());"
        "memoryGl.bufferData(memoryGl.ARRAY_BUFFER, 65536, memoryGl.STATIC_DRAW);",
        "tovarin-test://webgl-memory.js");
    const auto memoryEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::optional<std::array<std::uint64_t, 2>> memory;
    // Runs a frame before the first reading, since the figure is published by another thread and
    // may lag behind the call. It waits for at least the buffer's 65536 bytes; other buffers may
    // add to that, hence the lower bound in the check.
    do {
        advance();
        memory = provider_->telemetrySnapshot().gpuMemory;
    } while ((!memory || (*memory)[0] < 65536) && std::chrono::steady_clock::now() < memoryEnd);
    ASSERT_TRUE(memory);
    EXPECT_GE((*memory)[0], 65536u);
}

// The provider keeps WebGL's compiled programs where its options say, here a private state
// directory: the game's shaders land there as blob files.
TEST_F(ProviderHostTest, WebGlProgramsPersistInTheGivenDirectory) {
    const std::filesystem::path here = TOVARIN_VADI_DADI_WEBGL_CANVASES_DIR;
    webglBlobCache_ = dir_ / "state" / "angle-blob-cache";
    startHost(game(dir_, fileText(here / "scene.js"), "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    ASSERT_EQ(global("webglCanvasesDrawn"), "true");
    // The blobs are counted only after the host has stopped, by which time the programs have been
    // written out. If the directory was not created at all, the iteration throws and the test
    // fails.
    stopHost(); // the last context lets the display go
    std::size_t blobs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(webglBlobCache_)) {
        blobs += entry.path().extension() == ".blob" ? 1 : 0;
    }
    EXPECT_GT(blobs, 0u);
}

// WebGPU canvases in the document reach the screen too, each with its own frame and alpha mode;
// lavapipe shares no images, so the frames are read back (also with the GPU frames behind, as under
// load), and the context stays configured. Should the host not have given navigator.gpu by then,
// the test puts the realm's binding there itself.
TEST_F(ProviderHostTest, WebGpuCanvasesAreShownOnScreenByReadBack) {
    const std::filesystem::path webgl = TOVARIN_VADI_DADI_WEBGL_CANVASES_DIR;
    const std::filesystem::path here = TOVARIN_VADI_DADI_WEBGPU_CANVASES_DIR;
    startHost(game(dir_, fileText(here / "scene.js"), "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    js_runtime::Realm& realm = *provider_->realm();
    // Installs the binding only where the property is undefined, so a host that has already
    // provided it is left as it is. The scene itself waits for the property from frame to frame.
    if (realm.kind(realm.evaluate("navigator.gpu", "tovarin-test://gpu.js")) == js_runtime::ValueKind::Undefined) {
        auto& webGpu = realm.hostModuleState<WebGpuHostModuleRealmState>(realm.hostModuleStateSlot("webgpu"));
        (void)webGpu.binding().install(realm.global("navigator"));
    }
    const nlohmann::json probes = nlohmann::json::parse(fileText(webgl / "probes.json"));
    const nlohmann::json chromium = nlohmann::json::parse(fileText(webgl / "chromium-screen.json"));
    const auto shown = [&](const std::string& name) { return screenAt(*gpu_, probes).at(name); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The page's global is either a count of drawn frames or the text of an error. Anything that
    // does not start with a digit is recorded as a failure together with the text and gives -1,
    // which keeps std::stoi from throwing.
    const auto drawn = [&] {
        const std::string text = global("webgpuCanvasesDrawn");
        EXPECT_TRUE(!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
            << text << " " << (host_->failure() ? host_->failure()->message : std::string("no failure"));
        return text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ? -1 : std::stoi(text);
    };
    // Goes on until at least five frames are drawn and the half-transparent canvas has its final
    // colour. With -1 the first condition no longer holds the loop, which then ends by the colour
    // or by the time limit.
    while (((drawn() >= 0 && drawn() < 5) ||
            shown("translucent") != chromium.at("translucent").get<std::vector<int>>()) &&
           std::chrono::steady_clock::now() < end) {
        advance();
    }
    for (const char* name : {"plain", "translucent", "opaque", "page"}) {
        const std::vector<int> ours = shown(name);
        ASSERT_EQ(ours.size(), 3u) << name;
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(ours[c], chromium.at(name).at(c).get<int>(), 1) << name << " channel " << c;
        }
    }
    // Several canvases present in this way over many frames, yet the note is logged once.
    EXPECT_EQ(log_.count("webgpu | canvas presents by read-back"), 1u);
}

// The system menu's collider switch shows the colliders over the game: the overlay's lines land
// where its front view fitted to their bounds puts them, over the game's own pixels, and switching
// it off takes them away. The game fills the window with a canvas of its own; the collider is a
// 2 by 1 outline centred on (3, 1), which the fit makes 144 by 72 pixels at the window's centre.
TEST_F(ProviderHostTest, TheColliderSwitchDrawsTheCollidersOverTheGame) {
    // The layout of one overlay vertex: a position of three floats and four colour bytes, 16 bytes
    // in all.
    struct Vertex {
        float x, y, z;
        std::uint8_t rgba[4];
    };
    // Four sides as a line list of eight vertices. The two ends of each line differ in depth, -7
    // and 3, so the expected flat rectangle also shows that depth does not move anything in the
    // front view.
    const std::vector<Vertex> outline = [] {
        const float corners[4][2] = {{2, 0.5f}, {4, 0.5f}, {4, 1.5f}, {2, 1.5f}};
        std::vector<Vertex> lines;
        for (int i = 0; i < 4; ++i) {
            const float* a = corners[i];
            const float* b = corners[(i + 1) % 4];
            lines.push_back({a[0], a[1], -7, {255, 0, 0, 255}});
            lines.push_back({b[0], b[1], 3, {255, 0, 0, 255}});
        }
        return lines;
    }();
    // The frame only points into `outline`, which therefore has to stay as it is while the overlay
    // is being drawn. The length is in bytes: 8 vertices of 16 bytes make 128.
    colliderSource_ = [&outline] {
        ColliderDebugFrame frame;
        frame.vertices = outline.data();
        frame.byteLength = outline.size() * sizeof(Vertex);
        frame.bodies = 1;
        return frame;
    };
    // The canvas is repainted green in every frame and the page behind it is blue, so a pixel
    // tells the overlay (red), the game (green) and an uncovered page (blue) apart.
    startHost(game(dir_,
                   "document.body.style.margin = '0'; document.body.style.background = 'rgb(0, 0, 255)';"
                   "const scene = document.body.appendChild(document.createElement('canvas'));"
                   "scene.width = 160; scene.height = 120; scene.style.display = 'block';"
                   "(function tick() { const g = scene.getContext('2d'); g.fillStyle = 'rgb(0, 153, 0)';"
                   " g.fillRect(0, 0, 160, 120); requestAnimationFrame(tick); })();",
                   "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    js_runtime::Realm& realm = *provider_->realm();
    if (realm.kind(realm.evaluate("navigator.gpu", "tovarin-test://gpu.js")) == js_runtime::ValueKind::Undefined) {
        auto& webGpu = realm.hostModuleState<WebGpuHostModuleRealmState>(realm.hostModuleStateSlot("webgpu"));
        (void)webGpu.binding().install(realm.global("navigator"));
    }
    // Sends a press and its release, with Control and Shift held for the chord that opens and
    // closes the menu. The press must be consumed by the menu, so the keys used here do not reach
    // the game.
    const auto key = [&](os::KeyCode code, bool chord) {
        os::KeyboardEvent event;
        event.state = os::kKeyPressed;
        event.keyCode = code;
        event.modifiers.control = chord;
        event.modifiers.shift = chord;
        EXPECT_EQ(host_->routeInput(event), InputRouteResult::MenuConsumed);
        os::KeyboardEvent release = event;
        release.state = os::kKeyReleased;
        (void)host_->routeInput(release);
    };
    // Red within a pixel of (x, y) along the row or the column the line crosses.
    const auto red = [&](int x, int y, bool vertical) {
        for (int d = -1; d <= 1; ++d) {
            if (gpu_->pixel(vertical ? x + d : x, vertical ? y : y + d) == 0xFF0000u)
                return true;
        }
        return false;
    };
    // The midpoints of the four sides. The 2 by 1 outline at 72 pixels per unit is 144 by 72
    // around the centre (80, 60), so its sides are at x = 80 - 72 = 8 and 80 + 72 = 152, and at y
    // = 60 - 36 = 24 and 60 + 36 = 96.
    const auto outlined = [&] { return red(8, 60, true) && red(152, 60, true) && red(80, 24, false) && red(80, 96, false); };
    const auto settle = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
            advance();
        return done();
    };
    // The game's own picture has to be on the screen first. Without that, the absence of red in
    // the next line would prove nothing.
    ASSERT_TRUE(settle([&] { return gpu_->pixel(80, 60) == 0x009900u; }));
    EXPECT_FALSE(red(8, 60, true));
    key(os::KeyCode::KeyD, true); // opens the menu, on its first row
    key(os::KeyCode::Enter, false);
    // The menu is closed again before the pixels are read, because it would cover part of the
    // picture. The switch has to keep its state when the menu goes.
    key(os::KeyCode::KeyD, true); // closes it
    EXPECT_TRUE(settle(outlined)) << (host_->failure() ? host_->failure()->message : std::string("no failure"));
    // Inside and outside the outline, the game.
    for (const auto& [x, y] : {std::pair{80, 60}, {40, 40}, {120, 80}, {4, 60}, {80, 110}})
        EXPECT_EQ(gpu_->pixel(x, y), 0x009900u) << x << ", " << y;
    SystemMenuStatus status;
    // The menu's status must agree with the screen: nothing is being waited for, and the one body
    // is the count that the source put into its frame.
    provider_->describeColliderOverlay(status, true);
    EXPECT_FALSE(status.colliderWaiting);
    EXPECT_EQ(status.colliderBodies, 1u);
    key(os::KeyCode::KeyD, true);
    key(os::KeyCode::Enter, false);
    key(os::KeyCode::KeyD, true);
    // Switching off follows the same three keys. One vertical and one horizontal side are waited
    // for, and the left one is then checked to be the game's colour again, not just no longer red.
    EXPECT_TRUE(settle([&] { return !red(8, 60, true) && !red(80, 24, false); }));
    EXPECT_EQ(gpu_->pixel(8, 60), 0x009900u);
}

// A stray validation error does not end the game: its device's listener hears it as Chromium's
// does (the binding corpus's recording), the game goes on, and the log has the message once however
// often the game repeats it.
TEST_F(ProviderHostTest, UncapturedGpuErrorsAreHeardByTheGameWhichGoesOn) {
    // The page asks for MAP_READ together with STORAGE, a combination WebGPU does not allow, in
    // its first three frames after it has a device. It goes on counting frames afterwards, which
    // later shows that the game kept running.
    startHost(game(dir_,
                   "globalThis.heard = []; globalThis.strays = 0;"
                   "(function start() {"
                   "  if (!navigator.gpu) { requestAnimationFrame(start); return; }"
                   "  navigator.gpu.requestAdapter().then((a) => a.requestDevice()).then((device) => {"
                   "    device.addEventListener('uncapturederror', (event) => heard.push(['listener', event.type,"
                   "      event.error.constructor.name, event instanceof GPUUncapturedErrorEvent, event instanceof Event,"
                   "      typeof event.error.message]));"
                   "    (function stray() {"
                   "      if (++strays <= 3) device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.STORAGE });"
                   "      requestAnimationFrame(stray);"
                   "    })();"
                   "  });"
                   "})();",
                   "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ends at the third event, on a failure of the game or when time is up. The five frames after
    // it would bring a fourth event or a late failure to light before the checks.
    while (evaluated("String(heard.length)") != "3" && host_->state() == VadiDadiState::Running &&
           std::chrono::steady_clock::now() < end) {
        advance();
    }
    for (int i = 0; i < 5; ++i) {
        advance();
    }
    ASSERT_EQ(host_->state(), VadiDadiState::Running) << (host_->failure() ? host_->failure()->message : "");
    const nlohmann::json chromium = nlohmann::json::parse(
        fileText(std::filesystem::path(TOVARIN_WEBGPU_TYPEGPU_DIR) / ".." / "bindings" / "chromium.json"));
    // One recorded event is the model for all three, since the page repeats the same mistake. Each
    // entry holds the event's type, the names and interface checks, and the type of the message
    // but not its wording.
    const nlohmann::json one = chromium.at("uncaptured").at("heard").at(0);
    EXPECT_EQ(nlohmann::json::parse(evaluated("JSON.stringify(heard)")), (nlohmann::json{one, one, one}));
    EXPECT_GT(std::stoi(global("strays")), 3) << "the game's frames go on";
    std::size_t logged = 0;
    // Three errors with the same message, one warning line: repeats are heard by the page but not
    // logged again.
    for (const std::string& line : log_.lines()) {
        logged += line.find("phase: webgpu-uncaptured-error | severity: warning") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(logged, 1u);
}

// three.js (npm) as an installed game: its lit, textured, shadowed scene drawn 300 times while the
// entry runs matches Chromium's drawing (tests/three/record.sh) as in the realm test.
TEST_F(ProviderHostTest, ThreeSceneRunsAsAnInstalledGame) {
    const std::filesystem::path three = TOVARIN_THREE_BUILD;
    ASSERT_TRUE(std::filesystem::exists(three / "three.module.js")) << "run tools/setup.sh for " << three;
    const std::filesystem::path here = TOVARIN_VADI_DADI_THREE_DIR;
    // The module sources are turned into a classic script so that the scene can use `THREE` as a
    // global. The scene runs within the entry and any exception is caught into the result, so a
    // broken scene shows its stack below instead of a failed boot.
    const std::string entry =
        classicThree(fileText(three / "three.core.js"), fileText(three / "three.module.js")) + fileText(here / "scene.js") +
        "\nvar canvas = document.createElement('canvas'); canvas.width = 64; canvas.height = 64;"
        "\nvar threeResult; try { threeResult = JSON.stringify(threeScene(THREE, canvas, 300)); }"
        " catch (e) { threeResult = String(e && e.stack); }\n";
    startHost(game(dir_, entry, "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    const std::string result = global("threeResult");
    // rfind with position 0 tests whether the text starts with a brace. A caught error does not,
    // and its beginning is then printed.
    ASSERT_EQ(result.rfind("{", 0), 0u) << result.substr(0, 400);
    const nlohmann::json ours = nlohmann::json::parse(result);
    const nlohmann::json theirs = nlohmann::json::parse(fileText(here / "chromium-three.json"));
    EXPECT_EQ(ours.at("error"), theirs.at("error"));
    const ThreeDifference difference = compareThree(ours, theirs);
    // At most one pixel in a hundred may be off, by whole-number division: 4096 pixels would allow
    // 40. The bound on the mean catches a slight shift of the whole picture, which would stay
    // under the per-pixel threshold.
    EXPECT_LE(difference.off, difference.pixels / 100) << difference.off << " pixels differ by more than 3 levels";
    EXPECT_LE(difference.mean, 1.0);
}

// Runs `entry` (a game whose `startScene()` gives a promise of {frames, size, pixels}, started once
// the host has given navigator.gpu) as an installed game; what it read back, and the draws it made.
class WebGpuSceneTest : public ProviderHostTest {
protected:
    // `result` stays null if the scene did not give an object, so callers check it before they
    // look inside.
    struct Scene {
        nlohmann::json result;
        std::uint64_t draws = 0;
    };

    // Gives each run its own directory, which lets one test install two games. The caller stops
    // the host before it starts a second run. Problems are recorded rather than thrown, and the
    // scene then comes back without a result.
    Scene runScene(const std::string& entry, const std::string& installAs) {
        startHost(game(dir_ / installAs, entry +
            "\nvar sceneResult = 'pending';"
            "\n(function start() {"
            "\n  if (!navigator.gpu) { requestAnimationFrame(start); return; }" // the host may give it after the entry ran
            "\n  startScene().then((r) => { sceneResult = JSON.stringify(r); }, (e) => { sceneResult = 'failed: ' + (e && e.message); });"
            "\n})();\n", "vor-uzaduzov-urezode/2"));
        Scene scene;
        // Waits for any final state, not for running alone, so that a failed boot is reported with
        // its message by the next line.
        runUntilSettled();
        EXPECT_EQ(host_->state(), VadiDadiState::Running) << (host_->failure() ? host_->failure()->message : std::string("no failure"));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (global("sceneResult") == "pending" && host_->state() == VadiDadiState::Running &&
               std::chrono::steady_clock::now() < end) {
            advance();
        }
        const std::string result = global("sceneResult");
        EXPECT_EQ(result.rfind("{", 0), 0u) << result.substr(0, 2000) << " "
                                            << (host_->failure() ? host_->failure()->message : std::string("no failure"));
        if (result.rfind("{", 0) == 0) {
            scene.result = nlohmann::json::parse(result);
            js_runtime::Realm& realm = *provider_->realm();
            // The draw count belongs to the realm's WebGPU binding, so it is read here while the
            // realm is alive and not after the caller has stopped the host.
            scene.draws = realm.hostModuleState<WebGpuHostModuleRealmState>(realm.hostModuleStateSlot("webgpu"))
                              .binding().drawCallCount();
        }
        return scene;
    }

    // Holds a scene's read-back against the Chromium recording `recorded`.
    static void expectAsRecorded(const Scene& scene, const std::filesystem::path& recorded) {
        ASSERT_TRUE(scene.result.is_object());
        const nlohmann::json theirs = nlohmann::json::parse(fileText(recorded));
        EXPECT_EQ(scene.result.at("frames"), theirs.at("frames"));
        const ThreeDifference difference = compareThree(scene.result, theirs);
        EXPECT_LE(difference.off, difference.pixels / 100) << difference.off << " pixels differ by more than 3 levels";
        EXPECT_LE(difference.mean, 1.0);
    }
};

// three.js's WebGPURenderer (npm) as an installed game: a seeded lit, textured scene drawn 60 times
// on its canvas, then into a render target read back in the game, as Chromium read it
// (tests/three-webgpu/record.mjs); with the command tape off the pixels and draws are the same.
TEST_F(WebGpuSceneTest, ThreeWebGpuSceneRunsAsAnInstalledGame) {
    const std::filesystem::path three = TOVARIN_THREE_BUILD;
    ASSERT_TRUE(std::filesystem::exists(three / "three.webgpu.js")) << "run tools/setup.sh for " << three;
    const std::filesystem::path here = TOVARIN_VADI_DADI_THREE_WEBGPU_DIR;
    std::vector<std::pair<std::string, std::string>> modules;
    // Listed with the core first and the renderer last, so that a module comes after the ones it
    // is built on. The scene then picks the last one by its name.
    for (const char* name : {"three.core", "three.nodes", "three.webgpu"}) {
        modules.emplace_back(name, fileText(three / (std::string(name) + ".js")));
    }
    const std::string entry = classicModules(modules) + fileText(here / "scene.js") +
        "\nvar canvas = document.body.appendChild(document.createElement('canvas')); canvas.width = 64; canvas.height = 64;"
        "\nfunction startScene() { return threeWebGpuScene(globalThis.classicModules['three.webgpu'], canvas, 60); }";
    const Scene taped = runScene(entry, "tape-on");
    expectAsRecorded(taped, here / "chromium.json");
    EXPECT_GT(taped.draws, 60u);
    stopHost();
    Config& config = Config::instance();
    const bool tape = config.webgpuCommandTape;
    // Switched only after the first host has stopped, and put back right after the second run,
    // before any assertion could leave the function with the setting still changed.
    config.webgpuCommandTape = false;
    const Scene direct = runScene(entry, "tape-off");
    config.webgpuCommandTape = tape;
    ASSERT_TRUE(direct.result.is_object());
    // Compared for equality and not within a tolerance: the same renderer draws the same seeded
    // scene twice, so the tape must change neither a pixel nor the number of draws.
    EXPECT_EQ(direct.result.at("pixels"), taped.result.at("pixels"));
    EXPECT_EQ(direct.draws, taped.draws);
}

// Babylon.js's WebGPU engine (npm babylonjs) as an installed game, its WGSL materials drawing a
// seeded lit, textured scene 60 times; the last frame read back in the game as Chromium read it
// (tests/babylon-webgpu/record.mjs), and the window under Xvfb shows that frame composited.
TEST_F(WebGpuSceneTest, BabylonWebGpuSceneRunsAsAnInstalledGame) {
    const std::filesystem::path babylon = TOVARIN_BABYLON_PACKAGE;
    ASSERT_TRUE(std::filesystem::exists(babylon / "babylon.js")) << "run tools/setup.sh for " << babylon;
    const std::filesystem::path here = TOVARIN_VADI_DADI_BABYLON_WEBGPU_DIR;
    const Scene scene = runScene(fileText(babylon / "babylon.js") + "\n" + fileText(here / "scene.js") +
        "\ndocument.body.style.margin = '0';"
        "\nvar canvas = document.body.appendChild(document.createElement('canvas')); canvas.width = 64; canvas.height = 64;"
        "\nfunction startScene() { return babylonWebGpuScene(BABYLON, canvas, 60); }", "babylon");
    expectAsRecorded(scene, here / "chromium.json");
    ASSERT_TRUE(scene.result.is_object());
    const auto& pixels = scene.result.at("pixels");
    // Every 8th pixel of the canvas's last frame, as the screen shows it.
    const auto differing = [&] {
        std::vector<std::string> off;
        for (int y = 4; y < 64; y += 8) {
            for (int x = 4; x < 64; x += 8) {
                const std::optional<std::uint32_t> rgb = gpu_->pixel(x, y);
                // The read-back has four bytes per pixel in rows of 64. For x = 12 and y = 4 the
                // index is (256 + 12) * 4 = 1072. The screen's value is packed with red on top, so
                // channel c is shifted by 16 - 8 * c.
                const std::size_t at = static_cast<std::size_t>(y * 64 + x) * 4;
                for (int c = 0; c < 3; ++c) {
                    if (!rgb || std::abs(static_cast<int>((*rgb >> (16 - 8 * c)) & 0xff) - pixels.at(at + c).get<int>()) > 1) {
                        off.push_back(std::to_string(x) + "," + std::to_string(y));
                        break;
                    }
                }
            }
        }
        return off;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The window may show the last frame a little later than the page has read it back, so the
    // comparison is repeated for up to 20 seconds.
    while (!differing().empty() && std::chrono::steady_clock::now() < end) {
        advance();
    }
    const std::vector<std::string> off = differing();
    EXPECT_TRUE(off.empty()) << off.size() << " of 64 probes differ, first at " << (off.empty() ? "" : off[0]);
}

// A compute program written with typegpu (npm, bundled by tools/setup.sh) as an installed game:
// the particles, velocities and atomic histogram it reads back are, bit for bit, what the same
// program reads back in Node with Dawn for Node (tests/oracle/typegpu/record.mjs).
TEST_F(WebGpuSceneTest, TypeGpuComputeProgramReadsBackWhatNodeReads) {
    const std::filesystem::path bundle = TOVARIN_TYPEGPU_BUNDLE;
    ASSERT_TRUE(std::filesystem::exists(bundle / "typegpu.js")) << "run tools/setup.sh for " << bundle;
    const std::filesystem::path here = TOVARIN_WEBGPU_TYPEGPU_DIR;
    const Scene scene = runScene(fileText(bundle / "typegpu.js") + "\n" + fileText(here / "compute.js") +
        "\nfunction startScene() { return typegpuCompute(navigator.gpu, TypeGPU); }", "typegpu");
    ASSERT_TRUE(scene.result.is_object());
    const nlohmann::json node = nlohmann::json::parse(fileText(here / "node.json"));
    EXPECT_EQ(scene.result.at("errors"), 0);
    // The generated shader text is compared together with the numbers. If the numbers differ, it
    // tells whether the program or its execution is the cause.
    for (const char* member : {"wgsl", "histogram", "masses", "velocities", "positions"}) {
        EXPECT_EQ(scene.result.at(member), node.at(member)) << member;
    }
}

class PageEventsTest : public ProviderHostTest {
protected:
    struct Run {
        nlohmann::json log;
        bool done = false;
    };

    // `tail`: lines added after the case's own (they move none of its lines).
    Run runCase(const std::string& name, const std::string& tail = {}) {
        const std::filesystem::path root = TOVARIN_PAGE_EVENTS;
        bundle_loader::testing::TestBundle source =
            bundle_loader::testing::TestBundle::make(bundle_loader::testing::BundleForm::profile3);
        const std::filesystem::path document = root / "cases" / (name + ".html");
        source.setFile("index.html", fileText(std::filesystem::exists(document) ? document : root / "cases" / "blank.document"));
        // The profile waits on the entry's promise; the added last line moves no other.
        source.setFile("main.js", fileText(root / "cases" / (name + ".js")) + tail + "\nPromise.resolve();\n");
        source.addAsset("assets/pixel.png", fileText(root / "images" / "pixel.png"), "image/png", "image");
        // The source directory carries the case's name, so several cases can be installed into the
        // same store within one test.
        const std::filesystem::path from = dir_ / ("source-" + name);
        source.write(from);
        const bundle_loader::BundleInstaller installer(bundle_loader::testing::testInstallerOptions(dir_ / "store"));
        auto installed = installer.install(from, bundle_loader::BundleInstallSource::copy);
        EXPECT_TRUE(installed) << installed.error().message;
        Run run;
        if (!installed) {
            return run;
        }
        startHost(installed->bundle);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Ends when the case says it is done, when the game has failed or after 20 seconds. `done`
        // tells the caller which, as it becomes true only on the page's own word.
        while (!run.done && host_->state() != VadiDadiState::Failed && std::chrono::steady_clock::now() < end) {
            advance();
            // There may be no realm, before it is created or after a failure, and then nothing can
            // be evaluated. The last log read before that stays in the result.
            if (provider_->realm() != nullptr) {
                // A page that has not set its log yet would make JSON.stringify give undefined,
                // which is no JSON. The `|| null` keeps the text parseable.
                run.log = nlohmann::json::parse(evaluated("JSON.stringify(globalThis.caseLog || null)"));
                run.done = evaluated("globalThis.caseDone === true") == "true";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return run;
    }

    // Each case runs to its end as it did in the browser, logging the same, and the game goes on.
    void expectAsRecorded(std::initializer_list<const char*> names) {
        for (const std::string name : names) {
            SCOPED_TRACE(name);
            const nlohmann::json expected = recorded(name);
            ASSERT_TRUE(expected.at("done").get<bool>());
            const Run run = runCase(name);
            EXPECT_TRUE(run.done);
            EXPECT_EQ(run.log, expected.at("log"));
            EXPECT_EQ(host_->state(), VadiDadiState::Running)
                << (host_->failure() ? host_->failure()->message : std::string("no failure"));
            stopHost();
        }
    }

    // Throws if the case is not in the recordings, so a misspelt name fails the test instead of
    // comparing with nothing.
    static nlohmann::json recorded(const std::string& name) {
        const nlohmann::json all =
            nlohmann::json::parse(fileText(std::filesystem::path(TOVARIN_PAGE_EVENTS) / "expectations.json"));
        return all.at("cases").at(name);
    }
};

TEST_F(PageEventsTest, ErrorsThePageHandlesReachItsHandlersAndTheGameGoesOn) {
    expectAsRecorded({"error-timeout-onerror", "error-interval-listener", "error-animation-frame", "error-microtask",
                      "error-thrown-value"});
}

TEST_F(PageEventsTest, AnErrorThePageLeavesUnhandledReachesItsHandlersThenEndsTheGame) {
    const nlohmann::json expected = recorded("error-unhandled").at("log");
    // The realm is gone once the game has failed: a last listener keeps the log in the game's
    // persistent storage.
    const Run run = runCase("error-unhandled",
                            "\naddEventListener('error', () => __tovarinNativeConsole.storage.setItem('caseLog', "
                            "JSON.stringify(caseLog)));");
    EXPECT_FALSE(run.done);
    ASSERT_EQ(host_->state(), VadiDadiState::Failed);
    std::optional<std::string> kept;
    // The stored item is looked for by its key, which is the file's name somewhere below the
    // storage root. The exact directory is not assumed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(storage_)) {
        if (entry.path().filename() == "caseLog") {
            kept = fileText(entry.path());
        }
    }
    ASSERT_TRUE(kept);
    // The browser goes on to the next timer; the game ends at the error instead.
    ASSERT_EQ(expected.back(), "timer 2");
    EXPECT_EQ(nlohmann::json::parse(*kept), nlohmann::json(std::vector<nlohmann::json>(expected.begin(), expected.end() - 1)));
    EXPECT_NE(host_->failure()->message.find("Cannot read properties of null (reading 'boom')"), std::string::npos)
        << host_->failure()->message;
}

// The rejections nobody cancels are logged once each; the cancelled one and the ones handled in
// time are not; the game goes on.
TEST_F(PageEventsTest, ARejectionThePageLeavesUnhandledIsAnnouncedLoggedOnceAndTheGameGoesOn) {
    // Each row has pieces of text that must be logged once and pieces that must not be. In the
    // first row, one rejection was cancelled by the page and one was caught in time.
    const struct {
        const char* name;
        std::vector<std::string> logged;
        std::vector<std::string> unlogged;
    } cases[] = {
        {"rejection-unhandled", {"message: late", "message: from a reaction"}, {"cancelled", "caught at once"}},
        {"rejection-audio", {"EncodingError", "InvalidStateError"}, {}},
    };
    for (const auto& c : cases) {
        // This page opens the default audio device; with no sound server the system's audio
        // libraries keep what their failed connection allocated, which the leak check reports.
        if (tovarin::testing::underAddressSanitizer() && std::string(c.name) == "rejection-audio")
            continue;
        SCOPED_TRACE(c.name);
        // The log runs on over the cases, so the number of rejections is compared with the one
        // before this case: it must grow by the number of expected messages.
        const std::size_t before = log_.count("phase: unhandled-rejection");
        expectAsRecorded({c.name});
        EXPECT_EQ(log_.count("phase: unhandled-rejection"), before + c.logged.size());
        for (const std::string& fragment : c.logged) {
            EXPECT_EQ(log_.count(fragment), 1u) << fragment;
        }
        for (const std::string& fragment : c.unlogged) {
            // Searched with its prefix, because a short word such as "cancelled" might well stand
            // elsewhere in the log.
            EXPECT_EQ(log_.count("message: " + fragment), 0u) << fragment;
        }
    }
    EXPECT_EQ(log_.count("Game host terminal failure"), 0u);
}

// Of the platform's objects a game clones only the serialisable interfaces, and each other one,
// whichever module makes it and however, is a DataCloneError, as in the browser; the serialisable
// ones keep their state and come back with the reading realm's prototypes through structuredClone,
// message ports and history.state, bare, nested and in generated shapes, with repeated references
// kept. Three kinds of line differ (all in docs/limits.md): interfaces the runtime does not have at
// all, an open ImageBitmap, which it does not serialise and refuses rather than give an empty copy,
// and a clone of an image whose pixels were transferred away, which the browser silently gives as
// null in place of the whole value and the runtime refuses.
TEST_F(PageEventsTest, PlatformObjectsCloneAsInTheBrowser) {
    // The page opens the default audio device (see above).
    if (tovarin::testing::underAddressSanitizer())
        GTEST_SKIP() << "opens the default audio device";
    // The interfaces the runtime does not have. Their lines must say "unmade", so the test fails
    // as soon as one is added and asks for a real comparison.
    const std::set<std::string> absent = {"intersectionObserver", "cssStyleSheet"};
    const nlohmann::json expected = recorded("clone-platform-objects");
    ASSERT_TRUE(expected.at("done").get<bool>());
    const Run run = runCase("clone-platform-objects");
    ASSERT_TRUE(run.done);
    // The logs are compared line by line at the same index, which makes sense only if they are
    // equally long.
    ASSERT_EQ(run.log.size(), expected.at("log").size());
    std::size_t serialisable = 0;
    for (std::size_t i = 0; i < run.log.size(); ++i) {
        const std::string ours = run.log[i].get<std::string>();
        const std::string theirs = expected.at("log")[i].get<std::string>();
        // Each line starts with a key up to the first bar, taken from the browser's log. The key
        // decides which of the rules below applies to the line.
        const std::string key = theirs.substr(0, theirs.find('|'));
        if (absent.contains(key)) {
            EXPECT_EQ(ours.rfind(key + "|unmade|", 0), 0u) << ours << " is there now: compare it";
        } else if (key == "openBitmap") {
            EXPECT_EQ(ours, key + "|DataCloneError") << theirs;
        } else if (key == "detached") {
            EXPECT_EQ(theirs.substr(theirs.rfind('|')), "|null");
            EXPECT_EQ(ours, theirs.substr(0, theirs.rfind('|')) + "|DataCloneError");
        } else {
            EXPECT_EQ(ours, theirs);
            serialisable += key == "serialisable" || key == "nested" ? 1 : 0;
        }
    }
    // Guards against a recording without such lines: the comparisons would all pass while the
    // clones themselves went unexamined.
    EXPECT_GT(serialisable, 0u);
    EXPECT_EQ(host_->state(), VadiDadiState::Running);
}

TEST_F(PageEventsTest, TheWindowLoadsAfterTheDocumentsImages) {
    expectAsRecorded({"load-document-image", "load-svg-data-image", "load-broken-image"});
}

// A web font shipped in the bundle: declared by a rule the entry adds, loaded through packaged
// fetch when the page asks for it, and used by layout once loaded (the face is monospaced, the
// fallback is not).
TEST_F(ProviderHostTest, ABundledWebFontLoadsThroughPackagedFetchAndLaysItsTextOut) {
    bundle_loader::testing::TestBundle source = bundle_loader::testing::TestBundle::make(bundle_loader::testing::BundleForm::profile3);
    // Read from the system and packed into the bundle. If the font is not installed the stream
    // gives no bytes, which the size check turns into a clear failure.
    std::ifstream font("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    const std::string fontBytes{std::istreambuf_iterator<char>(font), std::istreambuf_iterator<char>()};
    ASSERT_GT(fontBytes.size(), 1000u);
    source.addAsset("fonts/mono.ttf", fontBytes, "font/ttf", "font");
    // Measures two inline-block spans, each as wide as its text: six narrow letters and six wide
    // ones. In the proportional fallback the widths differ, in the monospaced face they are equal,
    // so the widths alone tell which font was used for layout.
    source.setFile("main.js", R"JS(
      const style = document.createElement('style');
      style.textContent = '@font-face { font-family: "Game Mono"; src: url(fonts/mono.ttf) format("truetype"); }' +
        ' .probe { display: inline-block; font: 16px "Game Mono", "DejaVu Sans"; }';
      document.head.appendChild(style);
      const narrow = document.createElement('span');
      narrow.className = 'probe';
      narrow.textContent = 'iiiiii';
      const wide = document.createElement('span');
      wide.className = 'probe';
      wide.textContent = 'WWWWWW';
      document.body.append(narrow, wide);
      const widths = () => getComputedStyle(narrow).width + ' ' + getComputedStyle(wide).width;
      globalThis.before = widths();
      globalThis.after = 'pending';
      document.fonts.load('16px "Game Mono"').then((faces) => {
        globalThis.after = faces.length + ' ' + faces[0].status + ' ' + widths();
      }, (error) => { globalThis.after = 'failed ' + error; });
    )JS");
    source.write(dir_ / "source");
    const bundle_loader::BundleInstaller installer(bundle_loader::testing::testInstallerOptions(dir_ / "store"));
    auto installed = installer.install(dir_ / "source", bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(installed) << installed.error().message;

    // Only this directory is offered to the host. It also has to contain the fallback named in the
    // page's rule, since the first measurement is made with it.
    fontDirectories_ = {"/usr/share/fonts/truetype/dejavu"};
    startHost(installed->bundle);
    runUntilRunning();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (global("after") == "pending" && std::chrono::steady_clock::now() < end) {
        advance();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string before = global("before");
    const std::string after = global("after");
    // The text is "1 loaded " followed by the two widths: one face matched and its status is
    // loaded. Those nine characters are cut off before the widths are split at the space.
    ASSERT_EQ(after.substr(0, 9), "1 loaded ") << after;
    const std::string narrowBefore = before.substr(0, before.find(' '));
    const std::string wideBefore = before.substr(before.find(' ') + 1);
    EXPECT_NE(narrowBefore, wideBefore) << before;
    const std::string afterWidths = after.substr(9);
    EXPECT_EQ(afterWidths.substr(0, afterWidths.find(' ')), afterWidths.substr(afterWidths.find(' ') + 1)) << after;
}

// Channel artwork through the real host: the host's lookup answers exact lowercase digests (up to
// 2 MiB), anything it does not hold falls back to the bundle's ".webp" copy, and a path that is not
// exactly 75 bytes of lowercase digits is an ordinary bundle path. The DOM's image-decode thread
// asks, so the resolver runs off the owner thread here too; warm-up images come decoded.
TEST_F(ProviderHostTest, ChannelArtworkComesFromTheHostsLookupElseFromTheBundle) {
    const std::string held(64, 'a');
    const std::string largest(64, 'b');
    const std::string missing(64, 'c');
    const std::string tooLarge(64, 'd');
    const std::string upper(64, 'A');
    const std::string failing(64, '9');
    // The lookup runs on the thread that resolves and the test reads the list at the end, so both
    // take this lock.
    std::mutex asked;
    std::vector<std::string> digests;
    artwork_ = [&](std::string_view digest) -> std::optional<std::vector<std::byte>> {
        {
            const std::lock_guard lock(asked);
            digests.emplace_back(digest);
        }
        // The two sizes stand on either side of the limit: 2 << 20 is 2097152 bytes and accepted,
        // one byte more is refused. The thrown error stands for a store that has failed and must
        // not reach the resolver's caller.
        if (digest == held) {
            return std::vector<std::byte>{std::byte{1}, std::byte{2}, std::byte{3}};
        }
        if (digest == largest) {
            return std::vector<std::byte>(2u << 20, std::byte{9});
        }
        if (digest == tooLarge) {
            return std::vector<std::byte>((2u << 20) + 1, std::byte{9});
        }
        if (digest == failing) {
            throw std::runtime_error("artwork store is gone");
        }
        return std::nullopt;
    };
    // A 2 x 1 BMP: red, then blue.
    const std::string pixels = std::string("BM\x3E\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x08\0\0\0"
                                        "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF\0\0\0\0", 62);
    // Both images hold the same bytes, but only warm.bmp is on the warm-up list. A difference
    // between them can therefore come only from the warm-up.
    auto bundle = bundleFromFiles(
        dir_ / "bundle", "art-game", "vor-uzaduzov-urezode/2",
        {{"main.js", "globalThis.started = true;", BundleContentRole::entry, "text/javascript"},
         {"cas/sha256/" + missing + ".webp", "BUNDLED-ART", BundleContentRole::image, "image/webp"},
         {"cas/sha256/" + upper, "UPPER-ART", BundleContentRole::unknown, "application/octet-stream"},
         {"img/warm.bmp", pixels, BundleContentRole::image, "image/bmp"},
         {"img/cold.bmp", pixels, BundleContentRole::image, "image/bmp"}},
        {"img/warm.bmp"});
    startHost(bundle);
    runUntilRunning();
    js_runtime::Realm& realm = *provider_->realm();
    const auto resolve = realm.hostModuleState<dom_core::DomCoreRealmState>(
                                  realm.hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName))
                             .imageSourceResolver();
    ASSERT_TRUE(resolve);
    const std::string base = bundle->baseUrl();

    struct Case {
        std::string path;
        std::size_t bytes;  // 0: the resolver refuses
        bool artwork;
        std::string failure;
    };
    // The prefix has 11 characters, so a 64-digit digest gives the full 75; leaving out a digit
    // gives 74 and adding one 76, and these are looked up as they stand. The failing digest's
    // message ends in ".webp" because the bundle's copy was tried, whereas an oversized answer is
    // refused with its own message. The sizes 11 and 9 are those of the two bundled texts.
    const std::vector<Case> cases = {
        {"cas/sha256/" + held, 3, true, ""},
        {"cas/sha256/" + largest, 2u << 20, true, ""},
        {"cas/sha256/" + tooLarge, 0, false, "Channel artwork is not resident or authorized"},
        {"cas/sha256/" + missing, 11, false, ""},
        {"cas/sha256/" + upper, 9, false, ""},
        // A lookup that fails answers nothing: the bundle is asked, which has no copy.
        {"cas/sha256/" + failing, 0, false,
         "Packaged image logical path is not listed by the installed game manifest: cas/sha256/" + failing + ".webp"},
        {"cas/sha256/" + held.substr(1),
         0, false,
         "Packaged image logical path is not listed by the installed game manifest: cas/sha256/" + held.substr(1)},
        {"cas/sha256/" + held + "a",
         0, false,
         "Packaged image logical path is not listed by the installed game manifest: cas/sha256/" + held + "a"},
    };
    // An ASSERT in here leaves only the lambda, so a failed one ends the remaining cases while the
    // test still joins the thread.
    std::thread decoder([&] {
        for (const Case& c : cases) {
            auto result = resolve(base + c.path);
            if (c.bytes == 0) {
                ASSERT_FALSE(result) << c.path;
                EXPECT_EQ(result.error().message, c.failure) << c.path;
                EXPECT_EQ(result.error().reason, "packaged-image-not-found") << c.path;
                continue;
            }
            ASSERT_TRUE(result) << c.path << ": " << result.error().message;
            EXPECT_EQ(result->bytes->size(), c.bytes) << c.path;
            EXPECT_EQ(result->channelArtwork, c.artwork) << c.path;
            EXPECT_EQ(result->url, base + c.path);
            EXPECT_FALSE(result->decoded) << c.path;
        }
        // The warm-up image comes with its decoded form as well as its full original bytes; the
        // other one has the bytes alone and is left for the caller to decode.
        auto warm = resolve(base + "img/warm.bmp");
        ASSERT_TRUE(warm);
        ASSERT_TRUE(warm->decoded) << "the warm-up decoded it";
        EXPECT_EQ(warm->decoded->width, 2u);
        EXPECT_EQ(warm->bytes->size(), pixels.size());
        auto cold = resolve(base + "img/cold.bmp");
        ASSERT_TRUE(cold);
        EXPECT_FALSE(cold->decoded);
    });
    decoder.join();
    const std::lock_guard lock(asked);
    // The list has to match in content and order: one question for each path of the right form, in
    // the order of the cases. The upper-case digest and the two wrong lengths are absent, and so
    // is any question during the boot.
    EXPECT_EQ(digests, (std::vector<std::string>{held, largest, tooLarge, missing, failing}))
        << "only artwork paths ask the host";
}

// Without a lookup every artwork path is the bundle's ".webp" file.
TEST_F(ProviderHostTest, WithoutALookupArtworkIsTheBundlesFile) {
    const std::string digest(64, 'e');
    auto bundle = bundleFromFiles(
        dir_ / "bundle", "art-game", "vor-uzaduzov-urezode/2",
        {{"main.js", "globalThis.started = true;", BundleContentRole::entry, "text/javascript"},
         {"cas/sha256/" + digest + ".webp", "BUNDLED", BundleContentRole::image, "image/webp"}});
    startHost(bundle);
    runUntilRunning();
    js_runtime::Realm& realm = *provider_->realm();
    const auto resolve = realm.hostModuleState<dom_core::DomCoreRealmState>(
                                  realm.hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName))
                             .imageSourceResolver();
    // Asked by logical path without the bundle's base URL, which the resolver takes as well. The
    // path still gets ".webp" added, so the 7 bytes of "BUNDLED" are found and are not marked as
    // artwork.
    auto art = resolve("cas/sha256/" + digest);
    ASSERT_TRUE(art) << art.error().message;
    EXPECT_EQ(art->bytes->size(), 7u);
    EXPECT_FALSE(art->channelArtwork);
    EXPECT_FALSE(resolve("cas/sha256/" + std::string(64, 'f')));
}

// The host's decoded-image budget reaches the game's DOM; none set gives 256 MiB.
TEST_F(ProviderHostTest, TheDecodedImageBudgetReachesTheDom) {
    // Zero stands for "not set" and gives 268435456 bytes, that is 256 * 1048576. Other values go
    // through as they are, even 1, so there is no lower bound. Each value needs a host of its own,
    // since it is set before the start.
    for (const auto& [requested, expected] :
         std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 268'435'456}, {96ull << 20, 96ull << 20}, {1, 1}}) {
        decodedImageBudget_ = requested;
        startHost(game(dir_, "globalThis.started = true;", "vor-uzaduzov-urezode/2"));
        runUntilRunning();
        js_runtime::Realm& realm = *provider_->realm();
        const auto& dom = realm.hostModuleState<dom_core::DomCoreRealmState>(
            realm.hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        EXPECT_EQ(dom.resourceSnapshot().decodedImageBudgetBytes, expected) << requested;
        stopHost();
    }
}

// The content source the session prepared is the one packaged fetch serves: one made for another
// bundle object is refused when the provider is built; a zero worker message count too.
TEST_F(ProviderHostTest, TheCompositionTakesTheSessionsContentSourceAndWorkerMessageCount) {
    auto bundle = game(dir_, "globalThis.started = true;", "vor-uzaduzov-urezode/2");
    // Has the same files as the first bundle but is another object. The refusal below therefore
    // shows that the object's identity counts and not its contents.
    auto other = game(dir_ / "other", "globalThis.started = true;", "vor-uzaduzov-urezode/2");
    contentSource_ = bundle_loader::makePackagedContentSource(bundle);
    startHost(bundle);
    runUntilRunning();
    EXPECT_EQ(evaluated("typeof fetch"), "function");
    stopHost();

    struct Case {
        std::shared_ptr<const bundle_loader::PackagedContentSource> source;
        std::uint64_t messages;
        std::string message;
    };
    const std::vector<Case> cases = {
        {bundle_loader::makePackagedContentSource(other), 64,
         "Packaged content source was prepared for a different installed bundle"},
        {nullptr, 0, "Worker messages-per-task must be positive"},
    };
    for (const Case& c : cases) {
        // A factory can make one provider only, even if the attempt fails, so each case needs its
        // own.
        auto make = makeJsRuntimeGuestRealmProviderFactory(factoryOptions(dir_ / "cache"));
        dom_compositor::DomCompositor compositor(*gpu_->device);
        GuestRealmProviderOptions options;
        options.contentSource = c.source;
        options.workerMessagesPerTask = c.messages;
        try {
            (void)make(*gpu_->host, *gpu_->device, compositor, bundle, std::move(options));
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}


// Escape while the realm holds a pointer lock ends it in the input layer; the host hears of it so
// its capture ends too, and the Escape is not the game's. Once unlocked, Escape is the game's again.
TEST_F(ProviderHostTest, AnEscapeThatEndsAPointerLockEndsTheHostsCaptureAndStaysFromTheGame) {
    int released = 0;
    pointerLockReleased_ = [&released] { ++released; };
    startHost(game(dir_, kInputPage, "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    os::KeyboardEvent escape;
    escape.keyCode = os::KeyCode::Escape;
    escape.key = "Escape";
    escape.code = "Escape";
    // One full key stroke with two identities, `at` and `at` + 1. The calls with 1 and 3 thus use
    // 1 to 4 without a repeat, and one frame at the end delivers what is meant for the page.
    const auto press = [&](double at) {
        escape.state = os::kKeyPressed;
        escape.identity = windowInput(at);
        (void)host_->routeInput(escape);
        escape.state = os::kKeyReleased;
        escape.identity = windowInput(at + 1);
        (void)host_->routeInput(escape);
        advance();
    };
    host_->setPointerLocked(true);
    press(1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(evaluated("seen.splice(0).join('; ')"), "");
    press(3);
    // The count stays at 1 because the first stroke ended the lock. The same key now arrives in
    // the page as an ordinary press and release.
    EXPECT_EQ(released, 1) << "no lock, nothing to release";
    EXPECT_EQ(evaluated("seen.splice(0).join('; ')"), "keydown Escape; keyup Escape");
}

// The window's cursor session is reset when the realm's DOM closes, once per realm.
TEST_F(ProviderHostTest, ClosingTheRealmResetsTheWindowsCursorSession) {
    int resets = 0;
    resetCursorSession_ = [&resets] { ++resets; };
    startHost(game(dir_, "globalThis.started = true;", "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    EXPECT_EQ(resets, 0);
    stopHost();
    EXPECT_EQ(resets, 1);
}

// The Canvas 2D GPU decision is taken once per provider, from the environment as it is then; the
// game boots whichever way it goes.
TEST_F(ProviderHostTest, EachProviderTakesTheCanvasGpuDecisionFromTheEnvironment) {
    struct Case {
        const char* gpu;
        std::string summary;
    };
    for (const Case& c : std::vector<Case>{{nullptr, "canvas2d-gpu | enabled=false source=default"},
                                           {"1", "canvas2d-gpu | enabled=true source=env-on"},
                                           {"yes", "canvas2d-gpu | enabled=false source=env-invalid"}}) {
        if (c.gpu != nullptr) {
            ::setenv("TOVARIN_CANVAS2D_GPU", c.gpu, 1);
        } else {
            ::unsetenv("TOVARIN_CANVAS2D_GPU");
        }
        ::setenv("TOVARIN_SVG_GPU", "1", 1);
        const std::size_t before = log_.count(c.summary);
        startHost(game(dir_, "globalThis.started = true;", "vor-uzaduzov-urezode/2"));
        runUntilRunning();
        EXPECT_EQ(log_.count(c.summary), before + 1) << c.summary;
        stopHost();
    }
    ::unsetenv("TOVARIN_CANVAS2D_GPU");
    ::unsetenv("TOVARIN_SVG_GPU");
}

// Comet Run, with a seeded Math.random and its clock held still, on a 160 × 90 canvas above an
// inline-SVG menu bar.
std::string cometRunWithMenu() {
    std::ifstream in(std::string(TOVARIN_COMET_RUN_DIR) + "/main.js", std::ios::binary);
    const std::string game((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return R"JS(
(function () {
  let seed = 7;
  Math.random = () => { seed = (seed * 16807) % 2147483647; return (seed - 1) / 2147483646; };
  document.body.style.margin = '0';
  const canvas = document.createElement('canvas');
  canvas.id = 'screen';
  canvas.width = 960;
  canvas.height = 540;
  canvas.style.cssText = 'position:absolute;left:0;top:0;width:160px;height:90px';
  document.body.appendChild(canvas);
  const menu = document.createElement('div');
  menu.style.cssText = 'position:absolute;left:0;top:90px;width:160px;height:30px;background:#223';
  menu.innerHTML = '<svg width="160" height="30" viewBox="0 0 160 30">' +
    '<rect x="4" y="4" width="40" height="22" rx="6" fill="#7fd6ff"/>' +
    '<circle cx="80" cy="15" r="10" fill="#ffb347" stroke="#e8ecf4" stroke-width="2"/>' +
    '<path d="M120 5 L150 15 L120 25 Z" fill="#ff5d73"/></svg>';
  document.body.appendChild(menu);
})();
)JS" + game + "\n// A comet that stands still mid-screen.\ngame.comets.push({ x: 480, y: 270, radius: 28, speed: 0 });\n";
}

// The same game on the canvas executor over its CPU back end, presenting synchronously and
// asynchronously, and with the menu's SVG on the executor too, shows in the window exactly what it
// shows with its canvas on the CPU road.
TEST_F(ProviderHostTest, CometRunAndAnSvgMenuLookTheSameOnTheCanvasExecutor) {
    ::setenv("TOVARIN_FROZEN_CLOCK_ADVANCE_MS", "0", 1);
    const std::string source = cometRunWithMenu();
    enum class Road { Cpu, Executor, AsyncExecutor, SvgExecutor, AsyncSvgExecutor };
    // Boots the game afresh for one road, lets it run and returns the window's pixels. It sets
    // every switch both ways, so a run does not depend on the one before. An empty result stands
    // for a failure that has been recorded.
    const auto picture = [&](Road road) -> std::vector<std::uint32_t> {
        const bool svg = road == Road::SvgExecutor || road == Road::AsyncSvgExecutor;
        const bool async = road == Road::AsyncExecutor || road == Road::AsyncSvgExecutor;
        if (svg) {
            ::setenv("TOVARIN_SVG_GPU", "1", 1);
        } else {
            ::unsetenv("TOVARIN_SVG_GPU");
        }
        std::shared_ptr<canvas_cmd::Executor> executor;
        // Cleared first because the fixture keeps the factory of the previous call, and the CPU
        // road must run without an executor.
        canvasExecutorFactory_ = nullptr;
        if (road != Road::Cpu) {
            executor = canvas_cmd::Executor::create();
            canvasExecutorFactory_ = [executor] { return executor; };
        }
        startHost(game(dir_, source, "vor-uzaduzov-urezode/2"));
        runUntilSettled();
        EXPECT_EQ(host_->state(), VadiDadiState::Running);
        js_runtime::Realm* realm = provider_->realm();
        EXPECT_NE(realm, nullptr);
        if (realm == nullptr) {
            return {};
        }
        auto& dom = realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        {
            // The flag is part of the state that the DOM's control block guards with this mutex,
            // so it is changed under the lock. It can be set only once the realm exists, and the
            // twelve frames after it then present in the chosen way.
            std::lock_guard lock(dom.control().mutex);
            dom.control().canvasPresentation.asyncPresent = async;
        }
        for (int i = 0; i < 12; ++i) {
            advance();
        }
        std::size_t svgOnExecutor = 0;
        {
            std::lock_guard lock(dom.control().mutex);
            for (const auto& [key, record] : dom.control().canvas.records) {
                svgOnExecutor += record.svgCanvas != 0 && record.onGpu != 0 ? 1 : 0;
            }
        }
        // Shows that the chosen road was really taken, in both directions: SVG records on the
        // executor when asked for, and none otherwise. Without this, identical pictures might
        // simply mean that all runs used the CPU.
        EXPECT_EQ(svgOnExecutor != 0, svg) << "the menu's SVG on the executor";
        EXPECT_GE(dom.canvasBackendStats().gpuAcquisitions, road == Road::Cpu ? 0U : 1U);
        // The pixels are read while the host is still up. The host is stopped next and the
        // executor shut down only after that, so nothing draws through an executor that has ended.
        std::optional<std::vector<std::uint32_t>> pixels = gpu_->pixels();
        stopHost();
        if (executor) {
            executor->shutdown();
        }
        EXPECT_TRUE(pixels.has_value());
        return pixels.value_or(std::vector<std::uint32_t>{});
    };
    const std::vector<std::uint32_t> cpu = picture(Road::Cpu);
    ASSERT_EQ(cpu.size(), 160U * 120U);
    // The scene is there: the comet and the ship on the canvas, the menu's button and circle below.
    const auto shows = [&](std::size_t from, std::size_t to, std::uint32_t rgb) {
        return std::count(cpu.begin() + static_cast<std::ptrdiff_t>(from), cpu.begin() + static_cast<std::ptrdiff_t>(to),
                          rgb) > 3;
    };
    EXPECT_TRUE(shows(0, 160 * 90, 0xffb347));
    EXPECT_TRUE(shows(0, 160 * 90, 0x7fd6ff));
    EXPECT_TRUE(shows(160 * 90, cpu.size(), 0x7fd6ff));
    EXPECT_TRUE(shows(160 * 90, cpu.size(), 0xff5d73));
    // The control run: the CPU road has to match itself before a difference on another road can
    // mean anything.
    EXPECT_EQ(picture(Road::Cpu), cpu) << "the scene holds still";
    EXPECT_EQ(picture(Road::Executor), cpu) << "synchronous presents";
    EXPECT_EQ(picture(Road::AsyncExecutor), cpu) << "asynchronous presents";
    // The menu's SVG drawn from canvas commands: arcs become cubics and strokes are outlined from
    // device-space verbs, so its edges may differ slightly from the CPU replay's; nothing else does.
    const auto nearly = [&](const std::vector<std::uint32_t>& ours, const char* road) {
        ASSERT_EQ(ours.size(), cpu.size()) << road;
        int worst = 0;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < cpu.size(); ++i) {
            int most = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                most = std::max(most, std::abs(int((ours[i] >> shift) & 0xff) - int((cpu[i] >> shift) & 0xff)));
            }
            worst = std::max(worst, most);
            differing += most != 0 ? 1 : 0;
            EXPECT_TRUE(most == 0 || i >= 160 * 90) << road << ": the canvas differs at " << i;
        }
        // The SVG replay's own edge tolerance against Chromium, on at most a twentieth of the menu.
        EXPECT_LE(worst, 96) << road;
        EXPECT_LE(differing, 160U * 30U / 20U) << road;
    };
    nearly(picture(Road::SvgExecutor), "the SVG on the executor, synchronous presents");
    nearly(picture(Road::AsyncSvgExecutor), "the SVG on the executor, asynchronous presents");
    ::unsetenv("TOVARIN_FROZEN_CLOCK_ADVANCE_MS");
    ::unsetenv("TOVARIN_SVG_GPU");
}

// The product's native-provider modules serve a bundle's selection in the game realm: an empty
// selection resolves nothing, with the message that names the provider; the asset decoders are
// there whatever the selection.
TEST_F(ProviderHostTest, TheNativeProviderModulesServeTheBundlesSelection) {
    extraModules_ = makeProductNativeProviderHostModules({});
    startHost(game(dir_, R"JS(
try { __tovarinBuiltinModules.resolve('jolt-physics'); globalThis.answer = 'resolved'; }
catch (error) { globalThis.answer = error.name + ': ' + error.message; }
globalThis.decoders = [__tovarinAssetDecoders.version, typeof __tovarinAssetDecoders.meshopt.decodeToBuffer,
  typeof __tovarinAssetDecoders.ktx2.transcode].join();
)JS", "vor-uzaduzov-urezode/2"));
    runUntilRunning();
    EXPECT_EQ(global("decoders"), "1,function,function");
    // The type and the package's name are checked but not the full wording, so the sentence may
    // change as long as it still names what was asked for.
    EXPECT_EQ(global("answer").rfind("TypeError: ", 0), 0u) << global("answer");
    EXPECT_NE(global("answer").find("jolt-physics"), std::string::npos) << global("answer");
}

// A bundle that selected the physics package gets it natively: the awaited default export is the
// realm's module, and a body falls in its world.
TEST_F(ProviderHostTest, AGameThatSelectsThePhysicsPackageImportsItNatively) {
    extraModules_ = makeProductNativeProviderHostModules(
        bundle_loader::BuiltinModuleSelection({jolt_binding::joltBuiltinRegistration()}));
    startHost(game(dir_, R"JS(
globalThis.answer = 'pending';
__tovarinBuiltinModules.resolve('jolt-physics').exports.default().then(function (Jolt) {
  var settings = new Jolt.JoltSettings();
  var pairs = new Jolt.ObjectLayerPairFilterTable(1);
  pairs.EnableCollision(0, 0);
  var layers = new Jolt.BroadPhaseLayerInterfaceTable(1, 1);
  layers.MapObjectToBroadPhaseLayer(0, new Jolt.BroadPhaseLayer(0));
  settings.mObjectLayerPairFilter = pairs;
  settings.mBroadPhaseLayerInterface = layers;
  settings.mObjectVsBroadPhaseLayerFilter = new Jolt.ObjectVsBroadPhaseLayerFilterTable(layers, 1, pairs, 1);
  var jolt = new Jolt.JoltInterface(settings);
  var bodies = jolt.GetPhysicsSystem().GetBodyInterface();
  var cs = new Jolt.BodyCreationSettings(new Jolt.SphereShape(1), new Jolt.RVec3(0, 10, 0), new Jolt.Quat(0, 0, 0, 1),
    Jolt.EMotionType_Dynamic, 0);
  var id = bodies.CreateAndAddBody(cs, Jolt.EActivation_Activate);
  for (var i = 0; i < 30; ++i) jolt.Step(1 / 60, 1);
  globalThis.answer = bodies.GetPosition(id).GetY() < 10 ? 'fell' : 'stuck';
}, function (error) { globalThis.answer = 'failed: ' + error.message; });
)JS", "vor-uzaduzov-urezode/2"));
    // Thirty steps of 1/60 second are half a second of fall from a height of 10, and the page asks
    // only whether the height has gone down. The answers "pending", "failed: ..." and "stuck" tell
    // an export that has not settled, an error and a body that did not move apart.
    runUntilRunning();
    EXPECT_EQ(global("answer"), "fell");
}
} // namespace
} // namespace tovarin::game_host::test
