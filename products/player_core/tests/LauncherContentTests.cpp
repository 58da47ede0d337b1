// The built-in content as staged beside the executable: the content set loads in launcher mode
// with the two library games; in a realm with the DOM and the launcher module, over a player the
// test stands in for, the launcher lists the library and the store, installs, cancels, updates and
// uninstalls with the states in words, runs the account, first-run choice, settings, feedback and
// update screens by mouse, keyboard and gamepad, and shows why the last game ended; the two games
// boot and run their loops without script errors.

#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/dom_core/BuiltUserAgentCascade.h"
#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/js_runtime/ScriptCacheOptions.h"
#include "tovarin/js_runtime/detail/PreparedScriptData.h"
#include "tovarin/js_runtime/v8_engine/V8CodeCache.h"
#include "tovarin/player_core/LauncherHostModule.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/PlayerContentManifest.h"
#include "tovarin/testing/LogLines.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include "Text/TextRasterizer.h"
#include "ui_web/ui_web.h"

#include <gtest/gtest.h>
#include <jsi/instrumentation.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#ifndef PLAYER_CONTENT_ROOT
#error "PLAYER_CONTENT_ROOT names the runtime root the build stages the content into"
#endif

namespace tovarin::player_core {
namespace {

// Reads the bytes unchanged, without newline translation. A file that cannot be opened gives an
// empty string, not an error, so a wrong path shows up in the caller's own checks.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The body of a staged initial document, so the test builds the same tree the bootstrap would.
std::string bodyOf(const std::filesystem::path& bundle) {
    // Takes what lies between the first "<body>" and the last "</body>". The 6 is the length of
    // "<body>": for "<body>x</body>" open is 0 and close is 7, so one character from position 6 is
    // returned. The opening tag must carry no attributes, and both tags must be present.
    const std::string document = readText(bundle / "index.html");
    const std::size_t open = document.find("<body>");
    const std::size_t close = document.rfind("</body>");
    return document.substr(open + 6, close - open - 6);
}

// Loads the manifest afresh for the calling test. A failed load throws with the loader's message,
// so the test ends there instead of going on with an empty manifest.
PlayerContentManifest stagedContent() {
    auto manifest = loadPlayerContentManifest(PLAYER_CONTENT_ROOT);
    if (!manifest) {
        throw std::runtime_error("staged content does not load: " + manifest.error().message);
    }
    return *manifest;
}

// Finds a game by its id, not by its position, so the tests that boot a game do not depend on the
// order of the library. An unknown id throws.
std::filesystem::path libraryBundle(const PlayerContentManifest& manifest, std::string_view id) {
    for (const PlayerContentLibraryEntry& entry : manifest.libraries) {
        if (entry.id == id) {
            return entry.bundlePath;
        }
    }
    throw std::runtime_error("no staged library game " + std::string(id));
}

// A realm with the DOM (and, for the launcher, the launcher module) that records script errors.
class ContentRealm {
public:
    // Without an ingress the realm gets no launcher module, which is how the two library games are
    // booted. With one, the ingress is moved into the module, and whatever its callbacks refer to
    // must outlive this object.
    explicit ContentRealm(std::optional<LauncherIngress> launcher = std::nullopt,
                          dom_core::DomCoreOptions options = dom_core::DomCoreOptions{})
        : runtime_(js_runtime::JsRuntimeOptions{[this](const js_runtime::Diagnostic& diagnostic) {
              // Warnings and other lesser diagnostics are dropped, so an empty errors() means that
              // no error was reported, not that nothing was. The lock pairs with the one in
              // errors().
              if (diagnostic.severity == js_runtime::DiagnosticSeverity::Error) {
                  const std::lock_guard lock(mutex_);
                  errors_.push_back(diagnostic.message);
              }
          }}) {
        // The host modules are registered before createRealm, because their globals must exist by
        // the time boot() builds the document and runs the page's script.
        runtime_.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime_.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(options)));
        if (launcher) {
            runtime_.registerHostModule(std::make_shared<LauncherHostModule>(std::move(*launcher)));
        }
        realm_ = runtime_.createRealm({});
        // Canvas text as the player's compositor rasterises it, over the system's DejaVu Sans.
        const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        // The name must be the family name of the font registered from the file, as the generic
        // sans-serif is pointed at it. Both results are discarded, so a failure they report does
        // not stop the realm from coming up.
        const std::string family = "DejaVu Sans";
        (void)ui_text_register_font_file(text_.get(), font.data(), font.size());
        (void)ui_text_set_generic_family(text_.get(), UI_TEXT_GENERIC_SANS_SERIF, family.data(), family.size());
        // This is a reference into state that the realm owns, so it is good only as long as realm_
        // lives.
        auto& dom = realm_->hostModuleState<dom_core::DomCoreRealmState>(
            realm_->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        // Gives the DOM one callback that rasterises canvas text and one that clears the canvas
        // caches. Both rasterisers are built on the raw pointer from text_, so the text context
        // has to outlive the realm that holds the callbacks.
        dom.installCanvasTextRasterProvider(
            [raster = dom_compositor::detail::TextRasterizer(text_.get())](const dom_core::CanvasTextRasterRequest& request) {
                return raster.rasterizeCanvas(request);
            },
            [raster = dom_compositor::detail::TextRasterizer(text_.get())] { raster.clearCanvasCaches(); });
    }

    // Builds the bundle's document body and runs its entry script.
    void boot(const std::filesystem::path& bundle) {
        // The markup travels as a global value, so quotes and line breaks in it need no escaping.
        // The global is deleted again before main.js runs, and the body is built first because the
        // page's script looks up its elements there.
        realm_->setGlobal("bodyMarkup", js_runtime::NativeValue(bodyOf(bundle)));
        (void)realm_->evaluate("document.body.innerHTML = bodyMarkup; delete globalThis.bodyMarkup;", "document.js");
        (void)realm_->evaluate(readText(bundle / "main.js"), "main.js");
        // Runs the promise reactions that the entry script queued, so a test that follows sees the
        // page after them.
        realm_->drainMicrotasks();
    }

    // The result is converted to a string, which is why checks compare with "true" or "14" and why
    // scripts run for their effect often end in ''. Promise reactions are not run here; settle()
    // is for scripts that start something asynchronous.
    std::string eval(const std::string& source) { return realm_->toString(realm_->evaluate(source, "check.js")); }
    // Runs the completions other threads posted, then their promise reactions.
    void drainMailbox() {
        (void)realm_->drainMailbox();
        realm_->drainMicrotasks();
    }
    // Evaluates and then runs the promise reactions it queued.
    std::string settle(const std::string& source) {
        // The result is taken before the reactions run, so it shows the value of the script alone.
        // What the reactions changed on the page has to be read with another eval.
        const std::string result = eval(source);
        realm_->drainMicrotasks();
        return result;
    }

    // Returns a copy made under the lock, so the caller can walk it while the diagnostic sink goes
    // on adding.
    std::vector<std::string> errors() {
        const std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    // The text context is a plain C handle, so the unique_ptr needs its matching free function in
    // place of delete.
    struct TextContextDeleter {
        void operator()(UiTextContext* context) const { ui_text_context_free(context); }
    };
    // The order of the members matters. The mutex, the error list and the text context are built
    // before the runtime, whose sink writes to the first two. Members are destroyed in reverse, so
    // the realm and the runtime go while all three still exist.
    std::mutex mutex_;
    std::vector<std::string> errors_;
    std::unique_ptr<UiTextContext, TextContextDeleter> text_{ui_text_context_new_bundled_only()};
    js_runtime::JsRuntime runtime_;
    std::unique_ptr<js_runtime::Realm> realm_;
};

// Dispatches a keydown whose key the handlers read.
const std::string kPressKey = "globalThis.press = (key) => { const e = new Event('keydown', {cancelable: true});"
                              " Object.defineProperty(e, 'key', {value: key}); document.dispatchEvent(e); }; ''";

// Pins the order of the library as well as its content, as later tests rely on Comet Run being the
// first card and Slide Garden the second.
TEST(PlayerContent, StagesTheLauncherWithTwoLibraryGames) {
    const PlayerContentManifest manifest = stagedContent();
    EXPECT_EQ(manifest.mode, PlayerContentMode::Launcher);
    ASSERT_EQ(manifest.libraries.size(), 2u);
    EXPECT_EQ(manifest.libraries[0].id, "comet-run");
    EXPECT_EQ(manifest.libraries[1].id, "slide-garden");
    // This searches the raw text of the file, not parsed JSON, so the space after the colon is
    // part of what must match.
    EXPECT_NE(readText(manifest.startupBundlePath / "game.json").find("\"id\": \"tovarin-launcher\""), std::string::npos);
    EXPECT_NE(readText(manifest.startupBundlePath / "game.json").find("vor-uzaduzov-urezode/4"), std::string::npos);
}

// The second argument says whether the product expects a launcher. It must agree with the mode of
// the staged content: true loads it, and false is refused with a message, although the same
// content is otherwise valid.
TEST(PlayerContent, GivesTheSessionFactoryItsStagedBundles) {
    const auto content = loadStagedPlayerContent(PLAYER_CONTENT_ROOT, true);
    ASSERT_TRUE(content) << content.error();
    EXPECT_TRUE(content->launcherMode);
    // The factory's view and the manifest must name the same startup bundle, since the other tests
    // boot the path from the manifest.
    EXPECT_EQ(content->startup, stagedContent().startupBundlePath);
    ASSERT_EQ(content->libraries.size(), 2u);
    EXPECT_EQ(content->libraries[1].id, "slide-garden");
    EXPECT_EQ(loadStagedPlayerContent(PLAYER_CONTENT_ROOT, false).error(),
              "Player content is unavailable: the product runs one game but the content has a launcher");
    EXPECT_EQ(loadStagedPlayerContent(std::filesystem::path(PLAYER_CONTENT_ROOT) / "missing", true).error(),
              "Player content is unavailable: Expected a directory");
}

// Records what the launcher asked to launch, and with refuse set makes the player turn each
// request down. launcherIngress keeps a reference to it, so it has to be declared before the realm
// that uses it.
struct LaunchLog {
    std::vector<std::string> launches;
    bool refuse = false;
};

// Builds the smallest player the launcher can run on: a fixed library of two games, launches and
// one resume notice. The store, account and update callbacks stay unset, so these tests also show
// that the launcher works without them.
LauncherIngress launcherIngress(LaunchLog& log, std::optional<ResumeInfo> resume) {
    LauncherIngress ingress;
    ingress.installedGames = [] {
        return std::vector<InstalledGame>{{"comet-run", std::nullopt, std::nullopt, {}, {}},
                                          {"slide-garden", std::nullopt, std::nullopt, {}, {}}};
    };
    ingress.requestLaunch = [&log](std::string_view id) {
        // The id is recorded before the refusal is decided, so the log counts attempts and not
        // successful launches.
        log.launches.emplace_back(id);
        if (log.refuse) {
            return LaunchRequestResult{false, LaunchErrorCode::AlreadyLaunching, "Another game is starting", {}};
        }
        return LaunchRequestResult{true, LaunchErrorCode::Unknown, {}, {}};
    };
    // The resume notice sits in shared storage because the callback must be copyable, and its
    // copies must agree on whether the notice has been taken.
    auto holder = std::make_shared<std::optional<ResumeInfo>>(std::move(resume));
    ingress.consumeResumeInfo = [holder] {
        std::optional<ResumeInfo> taken = std::move(*holder);
        // Moving out of an optional leaves it engaged, so without the reset a second call would
        // hand out an emptied notice. With it, the first call returns the notice and later ones
        // return nothing.
        holder->reset();
        return taken;
    };
    return ingress;
}

TEST(PlayerContent, TheLauncherListsTheLibraryAndLaunchesByMouseAndKeyboard) {
    const PlayerContentManifest manifest = stagedContent();
    LaunchLog log;
    ContentRealm realm(launcherIngress(log, std::nullopt));
    realm.boot(manifest.startupBundlePath);
    EXPECT_EQ(realm.eval("JSON.stringify([...document.getElementById('games').children].map(li => li.querySelector('h2').textContent))"),
              R"(["Comet Run","Slide Garden"])");
    EXPECT_NE(realm.eval("document.getElementById('games').children[0].querySelector('.description').textContent").find("comet storm"), std::string::npos);
    // The ingress was given no resume info, so the line about the last game must stay hidden.
    EXPECT_EQ(realm.eval("String(document.getElementById('resume').hidden)"), "true");

    realm.eval(kPressKey);
    // The selection starts on the first card, so one ArrowDown moves it from Comet Run to Slide
    // Garden and Enter launches that one.
    realm.eval("press('ArrowDown'); press('Enter'); ''");
    ASSERT_EQ(log.launches, std::vector<std::string>{"slide-garden"});
    EXPECT_NE(realm.eval("document.getElementById('status').textContent").find("Starting Slide Garden"), std::string::npos);
    // The streamed message is evaluated only when the assertion fails. front() is therefore not
    // reached on an empty list; the same form ends most tests in this file.
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();

    // A refused launch says why and leaves the launcher ready for another try.
    LaunchLog refusing;
    refusing.refuse = true;
    ContentRealm busy(launcherIngress(refusing, std::nullopt));
    busy.boot(manifest.startupBundlePath);
    busy.eval(kPressKey);
    // Both presses must reach the player. If the launcher still counted itself as starting a game
    // after the first refusal, the second Enter would be lost and the log would hold one entry.
    busy.eval("press('Enter'); press('Enter'); ''");
    EXPECT_EQ(refusing.launches, (std::vector<std::string>{"comet-run", "comet-run"}));
    EXPECT_EQ(busy.eval("document.getElementById('status').textContent"), "Comet Run cannot start: Another game is starting");

    // A second launcher session: a click on a game's button launches it.
    ContentRealm again(launcherIngress(log, std::nullopt));
    again.boot(manifest.startupBundlePath);
    again.eval("document.getElementById('games').children[0].querySelector('button.primary').dispatchEvent(new Event('click')); ''");
    // The log is shared with the first realm of this test and already holds "slide-garden", so the
    // newest entry is the one to check.
    EXPECT_EQ(log.launches.back(), "comet-run");
}

// A library longer than the window: choosing a card further down brings it into view, and going
// back to the first brings the top back.
TEST(PlayerContent, TheLauncherKeepsTheChosenCardInView) {
    const PlayerContentManifest manifest = stagedContent();
    LaunchLog log;
    LauncherIngress ingress = launcherIngress(log, std::nullopt);
    // Replaces the two-game library with fourteen entries, after launcherIngress has filled in the
    // rest. None of them is a staged game, so no title is known for them.
    ingress.installedGames = [] {
        std::vector<InstalledGame> games;
        for (int i = 0; i < 14; ++i) {
            games.push_back({"game-" + std::to_string(i), std::nullopt, std::nullopt, {}, {}});
        }
        return games;
    };
    dom_core::DomCoreOptions options;
    // The window is made small so that fourteen cards cannot fit. In a tall window the selected
    // card would be in view without any scrolling.
    options.initialViewport.width = 640;
    options.initialViewport.height = 360;
    ContentRealm realm(std::move(ingress), std::move(options));
    realm.boot(manifest.startupBundlePath);
    realm.eval(kPressKey);
    ASSERT_EQ(realm.eval("String(document.getElementById('games').children.length)"), "14");
    // Scroll offsets are whole pixels and the cards' edges are not: a pixel of slack.
    const std::string inView = "(() => { const r = document.querySelector('.game.selected').getBoundingClientRect();"
                               " return String(r.top >= -1 && r.bottom <= innerHeight + 1); })()";
    EXPECT_EQ(realm.eval(inView), "true");
    // Thirteen steps lead from card 0 to card 13. The check runs after each step, so a card that
    // is skipped over while scrolling fails under its own number.
    for (int i = 0; i < 13; ++i) {
        realm.eval("press('ArrowDown'); ''");
        EXPECT_EQ(realm.eval(inView), "true") << "card " << i + 1;
    }
    // A game without a known title is shown by its id.
    EXPECT_EQ(realm.eval("document.querySelector('.game.selected h2').textContent"), "game-13");
    // Proves that the page did scroll. Without this the loop would also pass if the whole list
    // happened to fit in the window.
    EXPECT_NE(realm.eval("String(scrollY)"), "0");
    realm.eval("press('ArrowDown'); ''"); // wraps to the first card
    EXPECT_EQ(realm.eval(inView), "true");
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

TEST(PlayerContent, TheLauncherLaunchesByGamepad) {
    const PlayerContentManifest manifest = stagedContent();
    LaunchLog log;
    // Only the launcher's own ingress is faked here; the pad and the frame loop are scripted in
    // the realm itself, as the next statement shows.
    ContentRealm realm(launcherIngress(log, std::nullopt));
    // One standard gamepad whose buttons the test presses between animation frames.
    realm.eval("globalThis.pending = []; globalThis.requestAnimationFrame = (callback) => pending.push(callback);"
               "globalThis.pad = {index: 0, axes: [0, 0, 0, 0], buttons: Array.from({length: 17}, () => ({pressed: false}))};"
               "Object.defineProperty(globalThis.navigator ?? (globalThis.navigator = {}), 'getGamepads',"
               "  {value: () => [pad], configurable: true});"
               "globalThis.frame = () => { const now = pending; pending = []; for (const callback of now) callback(0); };"
               "globalThis.tap = (button) => { pad.buttons[button].pressed = true; frame(); frame();"
               "  pad.buttons[button].pressed = false; frame(); }; ''");
    // The page boots after the fakes are in place, so its loop asks for frames through the test's
    // queue. frame() swaps the queue for a new one before running it; a callback that asks for
    // another frame thus waits for the next call instead of extending the current one without end.
    realm.boot(manifest.startupBundlePath);
    // With two cards, button 13 moves the selection from 0 to 1 and then wraps to 0, and button 12
    // wraps it back to 1. tap() holds a button for two frames, so a held button that counted once
    // per frame would end on another card.
    realm.eval("tap(13); tap(13); tap(12); ''");
    // Moving the selection must not launch anything; the launch belongs to button 0 below.
    EXPECT_TRUE(log.launches.empty());
    EXPECT_EQ(realm.eval("String(document.getElementById('games').children[1].classList.contains('selected'))"), "true");
    realm.eval("tap(0); ''");
    EXPECT_EQ(log.launches, std::vector<std::string>{"slide-garden"});
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

TEST(PlayerContent, TheLauncherShowsWhyTheLastGameEnded) {
    const PlayerContentManifest manifest = stagedContent();
    // Each case pairs a resume notice with its line on the page. A notice with a message shows
    // that message, while a failure without one falls back to the name of the reason, as in
    // "failed: boot-failed". An ordinary exit shows no failure styling.
    struct Case {
        ResumeInfo resume;
        std::string text;
        bool failed;
    };
    for (const Case& c : std::vector<Case>{
             {{"slide-garden", static_cast<SessionEndReason>(0), std::nullopt}, "Slide Garden: exited", false},
             {{"comet-run", static_cast<SessionEndReason>(2), std::string("Script error in main.js")},
              "Comet Run: failed: Script error in main.js", true},
             {{"comet-run", static_cast<SessionEndReason>(1), std::nullopt}, "Comet Run: failed: boot-failed", true},
         }) {
        LaunchLog log;
        // Each case gets its own realm, because the notice is read by the launcher as it starts
        // and can be taken once.
        ContentRealm realm(launcherIngress(log, c.resume));
        realm.boot(manifest.startupBundlePath);
        EXPECT_EQ(realm.eval("document.getElementById('resume').textContent"), c.text);
        EXPECT_EQ(realm.eval("String(document.getElementById('resume').hidden)"), "false");
        EXPECT_EQ(realm.eval("String(document.getElementById('resume').classList.contains('failed'))"),
                  c.failed ? "true" : "false");
    }
}

// The launcher's timers, run when the test says: tick() runs the ones pending.
const std::string kTimers = "globalThis.timers = []; globalThis.setTimeout = (f) => { timers.push(f); return timers.length; };"
                            "globalThis.tick = () => { const now = timers; timers = []; for (const f of now) f(); }; ''";

// Helpers over the page: the card of a game, a button of the screen by its text, a field filled in.
const std::string kPage =
    "globalThis.card = (id) => document.querySelector('[data-game=\"' + id + '\"]');"
    "globalThis.cardText = (id, what) => { const c = card(id); const n = c && c.querySelector(what); return n ? n.textContent : 'none'; };"
    "globalThis.labels = (id) => JSON.stringify([...card(id).querySelectorAll('button')].map(b => b.textContent));"
    "globalThis.buttonOf = (text) => [...document.querySelectorAll('#screen button, #updates button')].find(b => b.textContent === text);"
    "globalThis.clickOn = (text) => { const b = buttonOf(text); if (!b) throw new Error('no button ' + text); b.dispatchEvent(new Event('click')); return ''; };"
    "globalThis.fill = (name, value) => { const i = document.querySelector('input[name=\"' + name + '\"]'); i.value = value;"
    "  i.dispatchEvent(new Event('input')); return ''; };"
    "globalThis.noteText = () => { const n = [...document.querySelectorAll('#screen .note')].pop(); return n ? n.textContent : 'none'; };"
    "globalThis.screenName = () => document.getElementById('screen').className; ''";

// The content key of the demo card's poster. The tests expect it twice: in the art request while
// the player does not hold the picture, and in the image path once it does.
const std::string kArt = "5f0d0ae1c1e3a1b3bfb8b8d4c0a9c6c5fb1e4b7c2d8e9f00112233445566778a";

// Gives each action the word used in the recorded call lines. An action without a case of its own
// becomes "other", which matches no line the tests look for.
std::string actionName(AccountAction action) {
    switch (action) {
    case AccountAction::signIn: return "signIn";
    case AccountAction::registerAccount: return "register";
    case AccountAction::forgotPassword: return "forgotPassword";
    case AccountAction::resetPassword: return "resetPassword";
    case AccountAction::verifyEmail: return "verifyEmail";
    case AccountAction::resendVerification: return "resendVerification";
    case AccountAction::signOut: return "signOut";
    case AccountAction::deleteAccount: return "deleteAccount";
    default: return "other";
    }
}

// A player as the launcher sees it through its ingress: the test sets what it holds and offers
// and reads what the launcher asked for.
struct StorePlayer {
    // The calls the launcher made, one line for each, in order. Tests clear the list between steps
    // so that an earlier call cannot satisfy a later check.
    std::vector<std::string> calls;
    std::vector<InstalledGame> installed{{"comet-run", std::nullopt, std::nullopt, {}, {}},
                                         {"slide-garden", std::nullopt, std::nullopt, {}, {}}};
    // What the player reports about downloads. The tests set this by hand: an "install" call is
    // recorded but moves nothing, so each phase appears exactly when a test puts it here.
    std::vector<InstallProgress> states;
    ChannelSnapshot channel;
    // Read once, while storeIngress builds the callbacks. Changing it after that has no effect on
    // the launcher.
    bool hasChannel = true;
    LauncherUpdateSnapshot update;
    // The default is a player with nothing to update, so the updates area is not filled by the
    // runtime's state unless a test changes it.
    NativeUpdateSnapshot native{"upToDate", false, {}};
    DeviceDiagnosticsSnapshot diagnostics;
    AccountSnapshot account;
    // Decides the result of an account action. The default accepts everything without touching the
    // account; a test that needs the state to follow replaces it.
    std::function<AccountActionResult(const AccountActionRequest&)> answer = [](const AccountActionRequest&) {
        return AccountActionResult{true, {}, {}, {}};
    };
    // The fixed answer to feedback. Reports do not use it and are accepted whatever it holds.
    AccountActionResult feedbackAnswer{true, {}, {}, {}};
};

// One store offer for the game "demo" with its size, its card and one poster. The title and
// tagline on the page come from the card's JSON, not from the id. It is an offer for a game not
// yet installed; tests that need an update set updateAvailable themselves.
ChannelGameOffer demoOffer(const std::string& version, bool artHeld) {
    ChannelGameOffer offer;
    offer.gameId = "demo";
    offer.version = version;
    offer.releaseCounter = 1;
    // Sizes are shown in decimal units, so 2'000'000 bytes reads as "2.0 MB" in the labels the
    // tests compare.
    offer.sizeBytes = 2'000'000;
    offer.installable = true;
    offer.card = ChannelGameOffer::Card{
        3, R"({"title":"Demo Quest","tagline":"A short quest.","cover":{"hue":200},"feedbackEpoch":4})",
        {ChannelGameOffer::Art{"poster", kArt, 1000, "image/webp", 320, 180, artHeld}}};
    return offer;
}

// Connects the launcher to a StorePlayer. Getters read the struct at the time of the call, so a
// change made by a test shows when the launcher next reads. Requests append a line to its call
// list. The callbacks hold a reference, so the struct must outlive the realm.
LauncherIngress storeIngress(StorePlayer& p) {
    LauncherIngress in;
    // The callbacks take copies of this helper, but each copy refers to the same player, so their
    // lines land in one list in the order of the calls.
    const auto said = [&p](std::string what) { p.calls.push_back(std::move(what)); };
    const auto accepted = InstallRequestResult{true, {}, {}};
    in.installedGames = [&p] { return p.installed; };
    in.requestLaunch = [said](std::string_view id) {
        said("launch " + std::string(id));
        return LaunchRequestResult{true, LaunchErrorCode::Unknown, {}, {}};
    };
    in.consumeResumeInfo = [] { return std::optional<ResumeInfo>(); };
    in.install = [said, accepted](std::string_view id) { said("install " + std::string(id)); return accepted; };
    in.cancelInstall = [said, accepted](std::string_view id) { said("cancel " + std::string(id)); return accepted; };
    in.uninstall = [said, accepted](std::string_view id) { said("uninstall " + std::string(id)); return accepted; };
    in.installStates = [&p] { return p.states; };
    // Without a channel the three channel callbacks are left empty instead of returning an empty
    // list. That is how the launcher can tell "no channel configured" from a channel that could
    // not be reached.
    if (p.hasChannel) {
        in.channel = [&p] { return p.channel; };
        in.refreshChannel = [said] { said("refresh"); };
        in.requestCardArt = [said](std::vector<std::string> keys) {
            // One request may carry several keys. Each gets its own line, so a check for one
            // picture does not depend on what else was asked for.
            for (const std::string& key : keys) said("art " + key);
        };
    }
    in.launcherUpdate = [&p] { return p.update; };
    in.startLauncherUpdate = [said, accepted] { said("launcher-update"); return accepted; };
    in.applyLauncherUpdate = [said, accepted] { said("launcher-apply"); return accepted; };
    in.nativeUpdate = [&p] { return p.native; };
    in.applyNativeUpdate = [said, accepted] { said("native-apply"); return accepted; };
    in.refreshNativeUpdate = [said, accepted] { said("native-refresh"); return accepted; };
    in.account = [&p] { return p.account; };
    in.accountAction = [&p, said](const AccountActionRequest& request) {
        // Empty fields keep their separators, so the number of spaces in an expected line matters.
        // Signing out with nothing filled in gives "account signOut" followed by three spaces.
        said("account " + actionName(request.action) + " " + request.email + " " + request.password + " " + request.code);
        // The answer function is looked up at the time of the call and may change the account
        // itself, so the launcher finds the new state when it reads the account afterwards.
        return AccountActionPlan{p.answer(request), {}};
    };
    in.deviceDiagnostics = [&p] { return p.diagnostics; };
    in.setDeviceDiagnostics = [&p, said](bool on) {
        said(on ? "diagnostics on" : "diagnostics off");
        // Both fields change together. Setting chosen is what keeps the first-run question from
        // coming back, whichever way the player answered.
        p.diagnostics.enabled = on;
        p.diagnostics.chosen = true;
        return p.diagnostics;
    };
    in.submitFeedback = [&p, said](const FeedbackSubmissionRequest& request) {
        // The line ends with the feedback epoch that the launcher sent, so the tests check that
        // number along with the rating and the comment.
        said("feedback " + request.gameId + (request.positive ? " positive " : " negative ") + request.comment + " " +
             std::to_string(request.feedbackEpoch));
        return AccountActionPlan{p.feedbackAnswer, {}};
    };
    in.reportGame = [said](const GameReportRequest& request) {
        said("report " + request.gameId + " " + request.reason + " " + request.detail);
        return AccountActionPlan{AccountActionResult{true, {}, {}, {}}, {}};
    };
    return in;
}

// Compares whole lines, trailing spaces included. It says that a call was made at some point since
// the list was last cleared, not how often or in which order.
bool called(const StorePlayer& p, const std::string& what) {
    return std::find(p.calls.begin(), p.calls.end(), what) != p.calls.end();
}

// A download state of the demo game with a fixed total of 2'000'000 bytes. With done at 500'000
// the page must show a bar of 25%. The code matters for failures and is empty by default.
InstallProgress progress(InstallPhase phase, std::uint64_t done, std::uint64_t rate, std::string code = {}) {
    InstallProgress state;
    state.gameId = "demo";
    state.phase = phase;
    state.bytesDone = done;
    state.bytesTotal = 2'000'000;
    state.bytesPerSecond = rate;
    state.version = "1.0.0";
    state.code = std::move(code);
    return state;
}

constexpr const char* kPathTooLong = "A file path in this game is too long for this device's file system.";

// A failure that carries a sentence of its own besides the code. The launcher is expected to show
// that sentence in place of its wording for the code.
InstallProgress failedBecause(std::string code, std::string message) {
    InstallProgress state = progress(InstallPhase::failed, 0, 0, std::move(code));
    state.message = std::move(message);
    return state;
}

// The line about the game that just ended names a store game by its card's title.
TEST(PlayerContent, TheResumeLineNamesAStoreGameByItsTitle) {
    const PlayerContentManifest manifest = stagedContent();
    StorePlayer p;
    // The game is installed but is not one of the staged library games, so its title can come only
    // from the channel's card. Falling back to the id would show "demo".
    p.installed.push_back({"demo", std::string("1.0.0"), std::nullopt, {}, {}});
    p.channel.source = "live";
    p.channel.offers = {demoOffer("1.0.0", true)};
    LauncherIngress in = storeIngress(p);
    // Replaces the empty notice from storeIngress after the rest has been built; this must happen
    // before the ingress is moved into the realm.
    in.consumeResumeInfo = [] {
        return std::optional<ResumeInfo>(ResumeInfo{"demo", static_cast<SessionEndReason>(0), std::nullopt});
    };
    ContentRealm realm(std::move(in));
    // The timers are replaced before the page boots, since the launcher sets its first timer while
    // starting. Set later, that timer would belong to the real clock and tick() would not run it.
    realm.eval(kTimers);
    realm.boot(manifest.startupBundlePath);
    EXPECT_EQ(realm.eval("document.getElementById('resume').textContent"), "Demo Quest: exited");
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

// Idle, the launcher reads the player's state when the player says it changed, and otherwise only
// every few seconds; while something moves (the first wait for the channel, a game in the install
// queue) it follows closely. The clock and the timers are the test's.
TEST(PlayerContent, IdleTheLauncherReadsWhenThePlayerSaysSo) {
    const PlayerContentManifest manifest = stagedContent();
    StorePlayer p;
    p.channel.source = "live";
    p.channel.offers = {demoOffer("1.0.0", true)};
    LauncherIngress in = storeIngress(p);
    int reads = 0;
    // Counts how often the launcher reads the player's state, using the installed list as the sign
    // of one read.
    in.installedGames = [&p, &reads] {
        ++reads;
        return p.installed;
    };
    // The test keeps a share of the change notifier, so it can still call notify() after the
    // ingress has moved into the realm.
    const auto changes = std::make_shared<LauncherChanges>();
    in.changes = changes;
    ContentRealm realm(std::move(in));
    // This clock and these timers replace the simple ones of kTimers. Each timer has an id, so
    // that clearTimeout works, and each requested delay is kept, which shows how soon the launcher
    // means to look again.
    realm.eval("globalThis.now = 0; Date.now = () => now; globalThis.delays = [];"
               "globalThis.timers = new Map(); let nextTimer = 1;"
               "globalThis.setTimeout = (f, ms) => { timers.set(nextTimer, f); delays.push(ms); return nextTimer++; };"
               "globalThis.clearTimeout = (id) => { timers.delete(id); };"
               "globalThis.tick = () => { const due = [...timers.values()]; timers.clear(); for (const f of due) f(); };"
               "globalThis.lastDelay = () => String(delays[delays.length - 1]); ''");
    realm.boot(manifest.startupBundlePath);
    EXPECT_EQ(realm.eval("lastDelay()"), "250") << "waiting for the channel";
    // Ten seconds pass on the test's clock, which ends the first wait. The due timer then runs,
    // and the launcher arms the next one at the slower pace.
    realm.eval("now = 10000; tick(); ''");
    EXPECT_EQ(realm.eval("lastDelay()"), "5000") << "nothing moves";
    EXPECT_EQ(realm.eval("timers.size"), "1");

    const int before = reads;
    // Draining an empty mailbox must not cause a read. This separates the effect of notify() below
    // from that of the drain itself.
    realm.drainMailbox();
    EXPECT_EQ(reads, before) << "read again with nothing changed";
    // notify() does not read anything by itself. The read happens in the realm when its mailbox is
    // drained, so the two calls belong together.
    changes->notify();
    realm.drainMailbox();
    EXPECT_EQ(reads, before + 1);
    // A read caused by a change has to replace the waiting timer. If it added one instead, each
    // change would leave another polling loop behind.
    EXPECT_EQ(realm.eval("timers.size"), "1") << "one timer, not one per change";

    p.states = {progress(InstallPhase::queued, 0, 0)};
    changes->notify();
    realm.drainMailbox();
    EXPECT_EQ(reads, before + 2);
    // The short delay returns because of the queued download, without any timer having fired in
    // between: the read that follows the change also chooses the new pace.
    EXPECT_EQ(realm.eval("lastDelay()"), "250") << "a game in the install queue";
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

// Browse the live channel, install with progress, cancel, see the failure in words, try again,
// then the installed game with its update, uninstall and play: by keyboard, as the player sees it.
TEST(PlayerContent, TheStoreInstallsWithProgressCancelsExplainsFailuresUpdatesAndUninstalls) {
    const PlayerContentManifest manifest = stagedContent();
    StorePlayer p;
    p.channel.source = "live";
    // The art is not yet held, so the launcher has to ask for it; the offer with the art held
    // comes a few lines further down.
    p.channel.offers = {demoOffer("1.0.0", false)};
    ContentRealm realm(storeIngress(p));
    realm.eval(kTimers);
    realm.boot(manifest.startupBundlePath);
    realm.eval(kPressKey);
    realm.eval(kPage);
    // Both requests are made while the launcher starts, before any timer has run.
    EXPECT_TRUE(called(p, "refresh"));
    EXPECT_TRUE(called(p, "art " + kArt)) << "the card's art is asked for";
    // A game that is offered but not installed sits in the store list. After installation the same
    // card is expected in the library list.
    EXPECT_EQ(realm.eval("card('demo').parentNode.id"), "store");
    EXPECT_EQ(realm.eval("cardText('demo', 'h2')"), "Demo Quest");
    EXPECT_EQ(realm.eval("cardText('demo', '.description')"), "A short quest.");
    EXPECT_EQ(realm.eval("cardText('demo', '.state')"), "Version 1.0.0 · 2.0 MB");
    EXPECT_EQ(realm.eval("labels('demo')"), R"(["Install · 2.0 MB","Feedback"])");
    EXPECT_EQ(realm.eval("document.getElementById('store-note').textContent"), "");
    // The art once the player holds it.
    p.channel.offers = {demoOffer("1.0.0", true)};
    realm.eval("tick(); ''");
    EXPECT_EQ(realm.eval("card('demo').querySelector('img').getAttribute('src')"), "cas/sha256/" + kArt);

    // One stage of the download: the state the player reports, what the card must show, and the
    // key pressed afterwards with the call it must cause. Where key is null, call is null too and
    // nothing is pressed.
    struct Step {
        const char* what;
        std::vector<InstallProgress> states;
        const char* key; // pressed after the state is shown, or nothing
        std::string stateText;
        std::string labels;
        const char* call; // what the key asked for
    };
    // The steps run in order on one page, so each also checks that nothing of the former state is
    // left on the card. A game in the queue offers just "Cancel", while a failed one offers the
    // install again.
    const std::vector<Step> steps = {
        {"chosen and installed", {}, "Enter", "Version 1.0.0 · 2.0 MB", R"(["Install · 2.0 MB","Feedback"])", "install demo"},
        {"queued", {progress(InstallPhase::queued, 0, 0)}, nullptr, "Waiting to download", R"(["Cancel"])", nullptr},
        {"downloading", {progress(InstallPhase::downloading, 500'000, 250'000)}, "Delete",
         "Downloading 500.0 kB of 2.0 MB · 250.0 kB/s", R"(["Cancel"])", "cancel demo"},
        {"failed", {progress(InstallPhase::failed, 0, 0, "DIGEST_MISMATCH")}, "Enter",
         "Install failed: a downloaded file was damaged (it does not match the signed release)",
         R"(["Try again · 2.0 MB","Feedback"])", "install demo"},
        // The fetcher's reason, where it gives one, says more than its code.
        {"failed with its reason", {failedBecause("INSTALLATION_FAILED", kPathTooLong)}, nullptr,
         std::string("Install failed: ") + kPathTooLong, R"(["Try again · 2.0 MB","Feedback"])", nullptr},
        {"installing", {progress(InstallPhase::installing, 2'000'000, 0)}, nullptr, "Installing…", R"(["Cancel"])", nullptr},
    };
    // Two steps down lead past the two library games to the demo card, so the selection crosses
    // from the library list into the store list.
    realm.eval("press('ArrowDown'); press('ArrowDown'); ''");
    ASSERT_EQ(realm.eval("String(card('demo').classList.contains('selected'))"), "true");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        p.states = step.states;
        // Cleared before the key is pressed, because "install demo" is expected at more than one
        // step and an old line would satisfy the check.
        p.calls.clear();
        realm.eval("tick(); ''");
        EXPECT_EQ(realm.eval("cardText('demo', '.state')"), step.stateText);
        EXPECT_EQ(realm.eval("labels('demo')"), step.labels);
        if (step.key) {
            realm.eval(std::string("press('") + step.key + "'); ''");
            EXPECT_TRUE(called(p, step.call)) << (p.calls.empty() ? "nothing" : p.calls.back());
        }
    }
    // The last step left the game in the installing phase, which shows its state in words but no
    // progress bar.
    EXPECT_EQ(realm.eval("card('demo').querySelector('.bar') ? 'bar' : 'none'"), "none");
    p.states = {progress(InstallPhase::downloading, 500'000, 250'000)};
    realm.eval("tick(); ''");
    // 500'000 of 2'000'000 bytes are done, so the bar is filled to a quarter.
    EXPECT_EQ(realm.eval("card('demo').querySelector('.fill').style.width"), "25%");
    // The card showed a failure two steps earlier. The failed class must be gone once the download
    // runs again.
    EXPECT_EQ(realm.eval("String(card('demo').querySelector('.state').classList.contains('failed'))"), "false");

    // Installed: in the library, with its version, an update when the channel offers one, and
    // an uninstall that asks once more.
    p.states = {progress(InstallPhase::installed, 2'000'000, 0)};
    // The installed phase alone does not make the game a library game; the entry in the installed
    // list with its version does.
    p.installed.push_back({"demo", std::string("1.0.0"), std::nullopt, {}, {}});
    realm.eval("tick(); ''");
    EXPECT_EQ(realm.eval("card('demo').parentNode.id"), "games");
    EXPECT_EQ(realm.eval("cardText('demo', '.state')"), "Installed · version 1.0.0");
    EXPECT_EQ(realm.eval("labels('demo')"), R"(["Play","Feedback","Uninstall"])");
    // The single offer is now installed, so the store has no card left, and its note differs from
    // the one for an empty channel.
    EXPECT_EQ(realm.eval("document.getElementById('store-note').textContent"), "You have every game the store offers.");
    ChannelGameOffer update = demoOffer("2.0.0", true);
    update.updateAvailable = true;
    // An update may need less than the full game: the card must give these 300'000 bytes as the
    // download and not the 2.0 MB size.
    update.downloadBytes = 300'000;
    p.channel.offers = {update};
    realm.eval("tick(); ''");
    EXPECT_EQ(realm.eval("cardText('demo', '.state')"),
              "Installed · version 1.0.0 · update 2.0.0 available (300.0 kB to download)");
    EXPECT_EQ(realm.eval("labels('demo')"), R"(["Play","Update to 2.0.0","Feedback","Uninstall"])");
    // An earlier "install demo" is still in the list, and the update uses the same call, so the
    // list is emptied first.
    p.calls.clear();
    realm.eval("press('u'); ''");
    EXPECT_TRUE(called(p, "install demo"));
    // The first press asks for confirmation by changing the button's label. No call may be made
    // until the second press.
    realm.eval("press('Delete'); ''");
    EXPECT_FALSE(called(p, "uninstall demo"));
    EXPECT_EQ(realm.eval("labels('demo')"), R"(["Play","Update to 2.0.0","Feedback","Press again to uninstall"])");
    realm.eval("press('Delete'); ''");
    EXPECT_TRUE(called(p, "uninstall demo"));
    // Shown straight after the key press, without a tick: the launcher marks the removal itself
    // and does not wait for the player to report it.
    EXPECT_EQ(realm.eval("cardText('demo', '.state')"), "Uninstalling…");
    // A removal the fetcher could not finish says why, in its words.
    const std::string tooFull =
        "This device is too full to record the removal of the game. Free some space, then uninstall it again.";
    // The player reports the same failed phase as for a broken download. As the game is still
    // installed and a removal was asked for, the card must speak of uninstalling and not of a
    // failed install.
    p.states = {failedBecause("INSUFFICIENT_SPACE", tooFull)};
    realm.eval("tick(); ''");
    EXPECT_EQ(realm.eval("cardText('demo', '.state')"), "Could not uninstall: " + tooFull);
    // Gone from the library, it is back in the store.
    p.installed.pop_back();
    p.states.clear();
    realm.eval("tick(); ''");
    EXPECT_EQ(realm.eval("card('demo').parentNode.id"), "store");
    // Once the game is no longer installed, the offer reads as a fresh install at its full size,
    // even though updateAvailable is still set on it.
    EXPECT_EQ(realm.eval("cardText('demo', '.state')"), "Version 2.0.0 · 2.0 MB");
    p.calls.clear();
    realm.eval("card('demo').querySelector('button.primary').dispatchEvent(new Event('click')); ''");
    EXPECT_TRUE(called(p, "install demo"));
    // The selection stayed with the demo card while it moved between the lists, so one step up
    // leads to Slide Garden.
    realm.eval("press('ArrowUp'); press('Enter'); ''");
    EXPECT_TRUE(called(p, "launch slide-garden"));
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

// No channel configured, none reachable, or only the cached one: the library plays and a line
// says why the store is empty.
TEST(PlayerContent, WithoutAChannelTheLibraryPlaysAndTheStoreSaysWhy) {
    const PlayerContentManifest manifest = stagedContent();
    // The launcher gives the channel some time before it calls it unreachable, so each case has
    // two texts. Without a configured channel there is nothing to wait for, and both are the same.
    struct Case {
        const char* what;
        bool hasChannel;
        std::string source;
        std::string early; // before the channel had time to arrive
        std::string late;
    };
    for (const Case& c : std::vector<Case>{
             {"no channel", false, "none", "The store is empty: this player has no games channel configured.",
              "The store is empty: this player has no games channel configured."},
             {"unreachable", true, "none", "Looking for games…",
              "The store is empty: the games channel could not be reached. Installed games still play."},
             {"cached", true, "cached", "",
              "The games channel could not be reached: the store shows the games it last listed."},
         }) {
        SCOPED_TRACE(c.what);
        StorePlayer p;
        p.hasChannel = c.hasChannel;
        p.channel.source = c.source;
        // A cached channel still lists games, so the store has one card although nothing could be
        // reached.
        if (c.source == "cached") p.channel.offers = {demoOffer("1.0.0", false)};
        ContentRealm realm(storeIngress(p));
        realm.eval(kTimers);
        realm.boot(manifest.startupBundlePath);
        realm.eval(kPressKey);
        EXPECT_EQ(realm.eval("JSON.stringify([...document.getElementById('games').children].map(li => li.querySelector('h2').textContent))"),
                  R"(["Comet Run","Slide Garden"])");
        EXPECT_EQ(realm.eval("document.getElementById('store-note').textContent"), c.early);
        // Moves the clock nine seconds ahead of its present value and lets the launcher look
        // again. The start is saved first because the replacement must not call itself.
        realm.eval("globalThis.startedAt = Date.now(); Date.now = () => startedAt + 9000; tick(); ''");
        EXPECT_EQ(realm.eval("document.getElementById('store-note').textContent"), c.late);
        EXPECT_EQ(realm.eval("String(document.getElementById('store').children.length)"), c.source == "cached" ? "1" : "0");
        // No arrow key is needed: the first library game is selected from the start, whatever
        // state the channel is in.
        realm.eval("press('Enter'); ''");
        EXPECT_TRUE(called(p, "launch comet-run"));
        EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
    }
}

// Sign in (refused with the host's text, then accepted), sign out, delete the account after a
// second press, and the signed-out forms: sign up, e-mail confirmation, forgotten password.
TEST(PlayerContent, TheAccountScreensShowTheHostsTextsAndTheSignedInState) {
    const PlayerContentManifest manifest = stagedContent();
    StorePlayer p;
    p.account.status = AccountStatus::anonymous;
    // Stands in for the account host. The refusals come first and return early, so the account
    // changes only for a request that was accepted. Any other action succeeds and leaves the
    // account as it is.
    p.answer = [&p](const AccountActionRequest& request) {
        if (request.action == AccountAction::signIn && request.password != "pw-ada-1234") {
            return AccountActionResult{false, "refused", "Email or password is incorrect", {}};
        }
        if (request.action == AccountAction::verifyEmail && request.code != "123456") {
            return AccountActionResult{false, "invalid", "The code is not valid", {}};
        }
        if (request.action == AccountAction::signIn) {
            p.account.status = AccountStatus::signedIn;
            p.account.email = request.email;
        }
        // Both actions leave nobody signed in. The address is cleared as well, so a page that
        // still showed it would be using its own old copy.
        if (request.action == AccountAction::signOut || request.action == AccountAction::deleteAccount) {
            p.account.status = AccountStatus::anonymous;
            p.account.email.clear();
        }
        return AccountActionResult{true, {}, {}, {}};
    };
    ContentRealm realm(storeIngress(p));
    realm.eval(kTimers);
    realm.boot(manifest.startupBundlePath);
    realm.eval(kPressKey);
    realm.eval(kPage);
    EXPECT_EQ(realm.eval("document.getElementById('who').textContent"), "Not signed in");
    // PageDown leads from the library to the next screen, which is the account.
    realm.eval("press('PageDown'); ''");
    ASSERT_EQ(realm.eval("screenName()"), "account");
    realm.eval("fill('email', 'ada@example.test'); fill('password', 'pw-wrong')");
    // The outcome of an action reaches the page through a promise, so settle() runs the reactions
    // before the note is read. A plain eval would still find the old note.
    realm.settle("clickOn('Sign in')");
    // The line ends in a space because the code field is empty.
    EXPECT_TRUE(called(p, "account signIn ada@example.test pw-wrong "));
    EXPECT_EQ(realm.eval("noteText()"), "Email or password is incorrect");
    EXPECT_EQ(realm.eval("String(document.querySelector('#screen .note').classList.contains('failed'))"), "true");
    // By keyboard: the password field, a new password, Enter on the field and then on the button.
    realm.eval("fill('password', 'pw-ada-1234'); ''");
    // The selection moves by arrow keys over fields and buttons alike, so the form can be sent
    // without a pointer. The note and the header line are then checked separately, as they stand
    // in different parts of the page.
    realm.settle("press('ArrowDown'); press('ArrowDown'); press('Enter'); ''");
    EXPECT_TRUE(called(p, "account signIn ada@example.test pw-ada-1234 "));
    EXPECT_EQ(realm.eval("noteText()"), "You are signed in.");
    EXPECT_EQ(realm.eval("document.getElementById('who').textContent"), "Signed in as ada@example.test");
    EXPECT_EQ(realm.eval("document.querySelector('#screen .who').textContent"), "Signed in as ada@example.test");

    // The first click only arms the button, whose text then changes. Clicking the new text is the
    // second press, and clickOn throws if that text is not there.
    realm.eval("clickOn('Delete account')");
    EXPECT_FALSE(called(p, "account deleteAccount   "));
    realm.settle("clickOn('Press again to delete the account for good')");
    EXPECT_TRUE(called(p, "account deleteAccount   "));
    EXPECT_EQ(realm.eval("noteText()"), "Your account is deleted.");
    EXPECT_EQ(realm.eval("document.getElementById('who').textContent"), "Not signed in");

    // The deletion left nobody signed in, so signing out can be tested only after another sign-in.
    realm.eval("fill('email', 'ada@example.test'); fill('password', 'pw-ada-1234')");
    realm.settle("clickOn('Sign in')");
    realm.settle("clickOn('Sign out')");
    EXPECT_TRUE(called(p, "account signOut   "));
    EXPECT_EQ(realm.eval("noteText()"), "You are signed out.");

    realm.eval("clickOn('New account')");
    realm.eval("fill('email', 'bo@example.test'); fill('password', 'pw-bo-5678')");
    realm.settle("clickOn('Create account')");
    EXPECT_TRUE(called(p, "account register bo@example.test pw-bo-5678 "));
    // The confirmation form follows with the address kept.
    EXPECT_EQ(realm.eval("document.querySelector('input[name=\"email\"]').value"), "bo@example.test");
    // A code the answer function refuses. The form has to stay open with the host's text, so that
    // the code can be sent again from it.
    realm.eval("fill('code', '000000')");
    realm.settle("clickOn('Confirm e-mail')");
    // The empty password leaves two spaces between the address and the code.
    EXPECT_TRUE(called(p, "account verifyEmail bo@example.test  000000"));
    EXPECT_EQ(realm.eval("noteText()"), "The code is not valid");
    realm.settle("clickOn('Send the code again')");
    EXPECT_TRUE(called(p, "account resendVerification bo@example.test  "));
    // Signed in while the code form was open: signing out opens the form on signing in.
    p.account.status = AccountStatus::signedIn;
    // The account changes at the host while the code form is still open. The next action makes the
    // launcher take up the new state, after which the "Sign out" button can be found.
    p.account.email = "bo@example.test";
    realm.settle("clickOn('Send the code again')");
    realm.settle("clickOn('Sign out')");
    EXPECT_EQ(realm.eval("document.querySelector('#screen .tabs .current').textContent"), "Have an account");
    // Signing out leaves nothing typed earlier in the form.
    EXPECT_EQ(realm.eval("document.querySelector('input[name=\"email\"]').value"), "");
    // The password field is checked too, so the next person at this device finds neither the
    // address nor the password.
    EXPECT_EQ(realm.eval("document.querySelector('input[name=\"password\"]').value"), "");

    // The address is typed on the sign-in form and then carried over to the password form, as the
    // request below must contain it without its being filled in again.
    realm.eval("fill('email', 'bo@example.test')");
    realm.eval("clickOn('Forgot password')");
    realm.settle("clickOn('Send reset code')");
    EXPECT_TRUE(called(p, "account forgotPassword bo@example.test  "));
    realm.eval("fill('code', '654321'); fill('password', 'pw-new-0000')");
    realm.settle("clickOn('Set new password')");
    // The recorded order is address, password, code, which differs from the order in which the
    // fields were filled in.
    EXPECT_TRUE(called(p, "account resetPassword bo@example.test pw-new-0000 654321"));
    EXPECT_EQ(realm.eval("noteText()"), "Your password is changed. Sign in with it.");
    // Escape leads back to the library from the account screen, whichever of its forms is open.
    realm.eval("press('Escape'); ''");
    EXPECT_EQ(realm.eval("screenName()"), "library");
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

// The first start asks about telemetry and device reports before any other screen, and the
// choice can be changed in the settings later.
TEST(PlayerContent, TheFirstRunAsksAboutTelemetryAndTheSettingsChangeIt) {
    const PlayerContentManifest manifest = stagedContent();
    for (const bool share : {true, false}) {
        SCOPED_TRACE(share ? "shared" : "not shared");
        StorePlayer p;
        // The question appears because a choice is possible and none has been made. That enabled
        // is already true does not count as an answer.
        p.diagnostics.available = true;
        p.diagnostics.enabled = true;
        p.diagnostics.chosen = false;
        ContentRealm realm(storeIngress(p));
        realm.eval(kTimers);
        realm.boot(manifest.startupBundlePath);
        realm.eval(kPressKey);
        realm.eval(kPage);
        ASSERT_EQ(realm.eval("screenName()"), "consent");
        // There is no navigation while the question is open, so no click can lead past it.
        EXPECT_EQ(realm.eval("String(document.getElementById('nav').children.length)"), "0");
        EXPECT_EQ(realm.eval("document.querySelector('#screen button.primary').textContent"), "Share telemetry and device reports");
        EXPECT_EQ(realm.eval("String(document.querySelector('#screen button.primary').classList.contains('selected'))"), "true")
            << "the emphasised button is the one Enter presses";
        // Neither leaving by key nor a timer's refresh may close the question or answer it for the
        // player.
        realm.eval("press('PageDown'); press('Escape'); tick(); ''");
        EXPECT_EQ(realm.eval("screenName()"), "consent");
        EXPECT_TRUE(p.calls.empty() || !called(p, "diagnostics on"));
        // Sharing is the first button and is selected from the start. Refusing takes one step down
        // and then Enter, so both answers can be given by keyboard.
        realm.eval(share ? "press('Enter'); ''" : "press('ArrowDown'); press('Enter'); ''");
        EXPECT_TRUE(called(p, share ? "diagnostics on" : "diagnostics off"));
        EXPECT_EQ(realm.eval("screenName()"), "library");
        // Two steps lead from the library over the account to the settings, now that the question
        // has been answered.
        realm.eval("press('PageDown'); press('PageDown'); ''");
        ASSERT_EQ(realm.eval("screenName()"), "settings");
        // The settings offer the opposite of the present choice, so the expected label depends on
        // which answer was given above.
        const std::string other = share ? "Stop sharing" : "Share telemetry and device reports";
        EXPECT_EQ(realm.eval("document.querySelector('#screen button.primary').textContent"), other);
        // Emptied so that the answer given on the first screen cannot be taken for the change made
        // here.
        p.calls.clear();
        realm.eval("clickOn('" + other + "')");
        EXPECT_TRUE(called(p, share ? "diagnostics off" : "diagnostics on"));
        EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
    }
}

// Feedback and a report on the chosen game, with the host's refusal shown.
TEST(PlayerContent, FeedbackAndReportsGoFromTheChosenGame) {
    const PlayerContentManifest manifest = stagedContent();
    StorePlayer p;
    // The refusal is set in advance, and its text must reach the page as it is.
    p.feedbackAnswer = AccountActionResult{false, "sign-in-required", "Sign in to send feedback", {}};
    ContentRealm realm(storeIngress(p));
    realm.eval(kTimers);
    realm.boot(manifest.startupBundlePath);
    realm.eval(kPressKey);
    realm.eval(kPage);
    // The second card is selected first, which shows that the feedback form follows the selection
    // and not simply the first game.
    realm.eval("press('ArrowDown'); press('f'); ''");
    ASSERT_EQ(realm.eval("screenName()"), "feedback");
    EXPECT_EQ(realm.eval("document.querySelector('#screen h2').textContent"), "Feedback on Slide Garden");
    // Without a rating the launcher answers on its own: the note comes without running any promise
    // reactions.
    realm.eval("clickOn('Send feedback')");
    EXPECT_EQ(realm.eval("noteText()"), "Choose whether you like the game first.");
    realm.eval("clickOn('I like it'); fill('comment', 'calm')");
    realm.settle("clickOn('Send feedback')");
    // The final 0 is the feedback epoch. This test's channel has no offers, so there is no card to
    // take an epoch from.
    EXPECT_TRUE(called(p, "feedback slide-garden positive calm 0"));
    EXPECT_EQ(realm.eval("noteText()"), "Sign in to send feedback");
    // The button's text is for the player; the request carries the short reason "cheating"
    // instead.
    realm.eval("clickOn('Cheating or scams'); fill('detail', 'seen twice')");
    realm.settle("clickOn('Send report')");
    EXPECT_TRUE(called(p, "report slide-garden cheating seen twice"));
    EXPECT_EQ(realm.eval("noteText()"), "Thank you: your report is sent.");
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

// Every action of the store and the screens by gamepad buttons alone.
TEST(PlayerContent, TheStoreAndTheScreensAnswerTheGamepad) {
    const PlayerContentManifest manifest = stagedContent();
    StorePlayer p;
    p.channel.source = "live";
    ChannelGameOffer update = demoOffer("2.0.0", false);
    // The demo game is installed in version 1.0.0 and offered in 2.0.0, so its card has both an
    // update and an uninstall to try by button.
    update.updateAvailable = true;
    p.channel.offers = {update};
    p.installed.push_back({"demo", std::string("1.0.0"), std::nullopt, {}, {}});
    ContentRealm realm(storeIngress(p));
    realm.eval(kTimers);
    // Fakes frames and one pad in the same way as the launch test above, here together with the
    // test's timers. It must run before the page boots.
    realm.eval("globalThis.pending = []; globalThis.requestAnimationFrame = (callback) => pending.push(callback);"
               "globalThis.pad = {index: 0, axes: [0, 0, 0, 0], buttons: Array.from({length: 17}, () => ({pressed: false}))};"
               "Object.defineProperty(globalThis.navigator ?? (globalThis.navigator = {}), 'getGamepads',"
               "  {value: () => [pad], configurable: true});"
               "globalThis.frame = () => { const now = pending; pending = []; for (const callback of now) callback(0); };"
               "globalThis.tap = (button) => { pad.buttons[button].pressed = true; frame(); frame();"
               "  pad.buttons[button].pressed = false; frame(); }; ''");
    realm.boot(manifest.startupBundlePath);
    realm.eval(kPage);
    // One button press with its expected result. The rows build on one another, since the
    // selection and the open screen carry over from row to row.
    struct Tap {
        int button;
        const char* call;   // what the player was asked for, or nothing
        const char* screen; // the screen afterwards
    };
    // Two presses of 13 reach the demo card. Button 3 updates it, and 2 pressed twice uninstalls
    // it. Buttons 5 and 4 go forward and back through the screens, 1 returns to the library and 8
    // opens the feedback. Button 12 then moves up to Slide Garden, which 0 launches.
    for (const Tap& t : std::vector<Tap>{
             {13, nullptr, "library"}, {13, nullptr, "library"}, {3, "install demo", "library"},
             {2, nullptr, "library"}, {2, "uninstall demo", "library"}, {5, nullptr, "account"},
             {5, nullptr, "settings"}, {4, nullptr, "account"}, {1, nullptr, "library"},
             {8, nullptr, "feedback"}, {1, nullptr, "library"}, {12, nullptr, "library"}, {0, "launch slide-garden", "library"},
         }) {
        SCOPED_TRACE("button " + std::to_string(t.button));
        p.calls.clear();
        realm.eval("tap(" + std::to_string(t.button) + "); ''");
        if (t.call) {
            EXPECT_TRUE(called(p, t.call)) << (p.calls.empty() ? "nothing" : p.calls.back());
        } else {
            // The poster is not held, so the launcher may ask for it on its own. Such a line does
            // not count as something the button did.
            EXPECT_TRUE(p.calls.empty() || p.calls.back().rfind("art ", 0) == 0) << p.calls.back();
        }
        EXPECT_EQ(realm.eval("screenName()"), t.screen);
    }
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

// The launcher's own update: offered, downloaded with its progress and applied by the player's
// choice; a required one downloads and starts without being asked.
TEST(PlayerContent, LauncherUpdatesShowTheirProgressAndARequiredOneRunsByItself) {
    const PlayerContentManifest manifest = stagedContent();
    StorePlayer p;
    // An offered update without a required policy. It may be announced, but the download has to
    // wait for the player's click.
    p.update.phase = LauncherUpdatePhase::offered;
    p.update.version = "2.0.0";
    p.update.currentVersion = "1.0.0";
    ContentRealm realm(storeIngress(p));
    realm.eval(kTimers);
    realm.boot(manifest.startupBundlePath);
    realm.eval(kPage);
    EXPECT_EQ(realm.eval("String(document.getElementById('updates').hidden)"), "false");
    EXPECT_EQ(realm.eval("document.querySelector('#updates p').textContent"), "Launcher 2.0.0 is available");
    EXPECT_FALSE(called(p, "launcher-update"));
    realm.eval("clickOn('Update launcher')");
    EXPECT_TRUE(called(p, "launcher-update"));
    p.update.phase = LauncherUpdatePhase::downloading;
    p.update.bytesDone = 1'000'000;
    p.update.bytesTotal = 4'000'000;
    p.update.bytesPerSecond = 500'000;
    realm.eval("tick(); ''");
    // The player reports the totals and the rate, and the page puts them into words: 1'000'000 of
    // 4'000'000 bytes is also the 25% of the bar below.
    EXPECT_EQ(realm.eval("document.querySelector('#updates p').textContent"),
              "Downloading Launcher 2.0.0: 1.0 MB of 4.0 MB · 500.0 kB/s");
    EXPECT_EQ(realm.eval("document.querySelector('#updates .fill').style.width"), "25%");
    p.update.phase = LauncherUpdatePhase::ready;
    realm.eval("tick(); ''");
    // A finished download does not restart the launcher by itself when the update is optional, not
    // even after a refresh.
    EXPECT_FALSE(called(p, "launcher-apply"));
    realm.eval("clickOn('Restart launcher')");
    EXPECT_TRUE(called(p, "launcher-apply"));
    // The runtime's own update: its state in words, applied or checked again by the player.
    p.update.phase = LauncherUpdatePhase::upToDate;
    // A state of the runtime's own update with its expected line. button and call are null where
    // the player has nothing to do but wait.
    struct Native {
        NativeUpdateSnapshot snapshot;
        std::string text;
        const char* button;
        const char* call;
    };
    // The version appears in the line when there is one; the failed case has none and gets no
    // empty brackets. The required flag adds its own words to the first case.
    for (const Native& n : std::vector<Native>{
             {{"downloading", true, "2.1.0"}, "Downloading a player update (2.1.0); it is required", nullptr, nullptr},
             {{"ready", false, "2.1.0"}, "A player update is ready (2.1.0)", "Restart to update", "native-apply"},
             {{"failed", false, ""}, "The player update failed", "Check again", "native-refresh"},
         }) {
        SCOPED_TRACE(n.text);
        p.native = n.snapshot;
        realm.eval("tick(); ''");
        EXPECT_EQ(realm.eval("document.querySelector('#updates p').textContent"), n.text);
        if (n.button) {
            realm.eval(std::string("clickOn('") + n.button + "')");
            // The list is not cleared in this loop. That is enough here, because each expected
            // call occurs in one case only.
            EXPECT_TRUE(called(p, n.call));
        }
    }
    p.native = NativeUpdateSnapshot{"upToDate", false, {}};
    realm.eval("tick(); ''");
    // The area disappears when neither the launcher nor the runtime has anything to report; one of
    // them alone would keep it open.
    EXPECT_EQ(realm.eval("String(document.getElementById('updates').hidden)"), "true");
    // Offline the channel offers no launcher release: that is no failed update. A failed download is.
    p.update = LauncherUpdateSnapshot{};
    p.update.phase = LauncherUpdatePhase::failed;
    p.update.code = "NETWORK";
    realm.eval("tick(); ''");
    EXPECT_EQ(realm.eval("String(document.getElementById('updates').hidden)"), "true");
    // The version makes the difference: a failure that names a release was a real update attempt
    // and is shown, while one without a version stays hidden.
    p.update.version = "2.0.0";
    realm.eval("tick(); ''");
    EXPECT_EQ(
        realm.eval("document.querySelector('#updates p').textContent.startsWith('Launcher update failed: ')"),
        "true");
    p.update = LauncherUpdateSnapshot{};
    p.update.phase = LauncherUpdatePhase::upToDate;

    // The required case needs a fresh player and realm, because the launcher must meet the
    // requirement as it starts.
    StorePlayer required;
    required.update.phase = LauncherUpdatePhase::offered;
    required.update.policy = LauncherUpdatePolicy::required;
    required.update.version = "3.0.0";
    ContentRealm forced(storeIngress(required));
    forced.eval(kTimers);
    forced.boot(manifest.startupBundlePath);
    // The download is asked for during the start, with no click and no tick in between.
    EXPECT_TRUE(called(required, "launcher-update"));
    EXPECT_EQ(forced.eval("document.querySelector('#updates p').textContent"), "Launcher 3.0.0 is required and downloads now");
    required.update.phase = LauncherUpdatePhase::ready;
    forced.eval("tick(); ''");
    // Once the update is ready, the next refresh applies it; the optional update above needed a
    // click at this point.
    EXPECT_TRUE(called(required, "launcher-apply"));
    EXPECT_TRUE(forced.errors().empty()) << forced.errors().front();
}

TEST(PlayerContent, TheSlidingPuzzlePlaysByKeyboardAndMouse) {
    const PlayerContentManifest manifest = stagedContent();
    // The game gets the DOM but no launcher module, so its script has to run without the
    // launcher's interface.
    ContentRealm realm;
    realm.boot(libraryBundle(manifest, "slide-garden"));
    EXPECT_EQ(realm.eval("String(document.getElementById('board').children.length)"), "16");
    // Sixteen cells with exactly one gap; the neighbour arithmetic below relies on four cells in a
    // row.
    EXPECT_EQ(realm.eval("String([...document.getElementById('board').children].filter(t => t.classList.contains('gap')).length)"), "1");
    realm.eval(kPressKey);
    // Some arrow always moves a tile: the gap has a neighbour on at least two sides.
    realm.eval("for (const key of ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']) press(key); ''");
    EXPECT_NE(realm.eval("document.getElementById('moves').textContent"), "0");
    // How many of the four arrows moved a tile depends on where the gap was, so the count is read
    // here and compared as a difference. The script below picks a neighbour of the gap: with the
    // gap at 3 the candidates are -1, 7, 2 and -1, and tile 7 is clicked.
    const std::string before = realm.eval("document.getElementById('moves').textContent");
    // A click on a tile beside the gap moves it.
    realm.eval("const tiles = [...document.getElementById('board').children];"
               "const gap = tiles.findIndex(t => t.classList.contains('gap'));"
               "const next = [gap - 4, gap + 4, gap % 4 ? gap - 1 : -1, gap % 4 < 3 ? gap + 1 : -1].find(i => i >= 0 && i < 16);"
               "tiles[next].dispatchEvent(new Event('click')); ''");
    EXPECT_EQ(realm.eval("document.getElementById('moves').textContent"), std::to_string(std::stoi(before) + 1));
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

TEST(PlayerContent, TheArcadeGameRunsItsLoopAndDrawsItsCanvas) {
    const PlayerContentManifest manifest = stagedContent();
    ContentRealm realm;
    // The game host's frame loop, reduced to its animation-frame callbacks at 60 frames a second.
    realm.eval("globalThis.pending = []; globalThis.requestAnimationFrame = (callback) => pending.push(callback); ''");
    realm.boot(libraryBundle(manifest, "comet-run"));
    // Six hundred frames at 60 a second are ten seconds of game time. The timestamps are computed,
    // not measured, so the run does not depend on the speed of the machine.
    realm.eval("for (let frame = 1; frame <= 600; ++frame) { const now = pending; pending = [];"
               " for (const callback of now) callback(frame * 1000 / 60); } ''");
    // Exactly one callback waits after the last frame. None would mean the loop had stopped, and
    // more than one that it had started twice.
    EXPECT_EQ(realm.eval("String(pending.length)"), "1");
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
    // The last frame drew its score line: some pixel of the top band is not the background.
    EXPECT_EQ(realm.eval("const c = document.querySelector('canvas'); const d = c.getContext('2d').getImageData(0, 0, c.width, 48).data;"
                         "let inked = false; for (let i = 4; i < d.length; i += 4) if (d[i] !== d[0] || d[i + 1] !== d[1] || d[i + 2] !== d[2]) inked = true;"
                         "String(inked)"),
              "true");
}


// Collects the engine's code-cache lines for its lifetime.
class CacheLog {
public:
    // The outcome logged for `url`, or "none".
    std::string outcome(std::string_view url) const {
        // The url is enclosed by its separators, so a longer url that starts alike does not match.
        const std::string key = "| url=" + std::string(url) + " | outcome=";
        for (const std::string& line : lines_.lines()) {
            if (line.find("v8 code cache |") == 0 && line.find(key) != std::string::npos) {
                const std::size_t at = line.find(key) + key.size();
                // Takes the word after "outcome=", up to the next space or to the end of the line:
                // "outcome=shipped ..." gives "shipped". The first matching line decides.
                return line.substr(at, line.find(' ', at) - at);
            }
        }
        return "none";
    }

private:
    // Collects from its construction on, so the object must exist before the realm whose cache
    // lines are wanted.
    tovarin::testing::LogLines lines_;
};

// The engine as the player starts it on a new machine: an empty user cache at `user` and the
// build's shipped tier.
js_runtime::JsRuntimeOptions firstStartOptions(const std::filesystem::path& user) {
    // The user cache and the shipped tier are separate directories. Tests may replace the shipped
    // one afterwards, as the test with damaged entries does.
    js_runtime::JsRuntimeOptions options;
    options.scriptCache = js_runtime::makeGameRealmScriptCacheOptions(
        user, std::string(js_runtime::JsRuntime::engineBuildIdentity()), "test", {});
    options.scriptCache->shippedCodeCache = std::filesystem::path(PLAYER_CONTENT_ROOT) / "shipped-code-cache";
    return options;
}

// What the build put beside the executable matches this build's scripts and engine: on a new
// machine (an empty user cache) the realm's own scripts come from it, and the user's cache fills.
TEST(PlayerContent, TheShippedCodeCacheServesTheRealmsOwnScriptsToAnEmptyUserCache) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    // It is removed first as well, because an id can return and the cache must start empty.
    const std::filesystem::path user =
        std::filesystem::temp_directory_path() / ("tovarin-shipped-" + std::to_string(::getpid()));
    std::filesystem::remove_all(user);
    {
        js_runtime::JsRuntime runtime(firstStartOptions(user));
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        // Created before createRealm, since the modules' own scripts are loaded there and their
        // cache lines would otherwise be missed.
        CacheLog log;
        std::unique_ptr<js_runtime::Realm> realm = runtime.createRealm({});
        for (const char* url : {"tovarin://js-runtime/console.js", "tovarin://web-events/prelude.js",
                                "tovarin://dom-core/prelude.js"}) {
            EXPECT_EQ(log.outcome(url), "shipped") << url;
        }
        // Uses the DOM once, to show that scripts taken from the cache work and are not merely
        // logged as found.
        EXPECT_EQ(realm->toString(realm->evaluate("document.body.appendChild(document.createElement('p')).tagName",
                                                  "check.js")),
                  "P");
        // At least the three scripts named above are written to the user's cache. The number may
        // be higher, so it is a lower bound.
        EXPECT_GE(realm->writeCodeCacheAfterFirstUse(), 3u);
    }
    // Counted after the runtime has gone out of scope, when the entries have to be on disk. Files
    // with another extension are ignored.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(user / "v8-code-cache")) {
        entries += entry.path().extension() == ".v8cc" ? 1 : 0;
    }
    EXPECT_GE(entries, 3u);
    std::filesystem::remove_all(user);
}

// The launcher's script as the player prepares it on a new machine: under its installed bundle's
// URL, from the shipped tier, with the code its first frame compiles. A shipped entry cut short, one
// of garbage, or one whose payload the engine refuses only costs a compile of the source: the
// launcher runs the same, and the shipped file is left as it was.
TEST(PlayerContent, ANewUsersLauncherScriptComesFromTheShippedCodeCacheOrElseFromItsSource) {
    namespace fs = std::filesystem;
    using Bytes = std::vector<char>;
    const fs::path scratch =
        fs::temp_directory_path() / ("tovarin-shipped-launcher-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    // The installer's state goes into the scratch directory, so the run starts without any earlier
    // installation.
    const bundle_loader::BundleInstaller installer(
        playerBundleInstallerOptions(PLAYER_CONTENT_ROOT, scratch / "state"));
    const auto installed =
        installer.install(stagedContent().startupBundlePath, bundle_loader::BundleInstallSource::copy);
    ASSERT_TRUE(installed) << installed.error().message;
    // A reference into the installation result, which therefore has to stay alive to the end of
    // the test.
    const bundle_loader::InstalledBundle& bundle = *installed->bundle;
    // The script is read from the installed copy, and its URL comes from the installed bundle too.
    // Both go into the name of the cache entry, so the staged path would not do.
    const std::string source = readText(bundle.path() / bundle.entry().path);
    const fs::path built = fs::path(PLAYER_CONTENT_ROOT) / "shipped-code-cache";
    // Entry names hold the engine's flags, which are set once it has started.
    (void)js_runtime::JsRuntime(js_runtime::JsRuntimeOptions{}).prepareScript({"0", "start.js"});
    // Computes the file name under which the build must have stored this script. The cache object
    // serves only to form the name and gets a directory of its own, away from the ones under test.
    const std::string name = js_runtime::v8_engine::V8CodeCache(scratch / "names", 1u << 20, 1u << 20)
                                 .identity(source, bundle.sourceUrl(), 0, 0)
                                 .hex +
                             ".v8cc";

    // One way to damage the shipped entry, and whether its bytes are still expected to be taken
    // during preparation.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool fromCodeCache; // whether the preparation takes the shipped bytes
    };
    // A file that is cut short or overwritten is turned down at once. One with an intact outer
    // header is taken, and the refusal comes later from the engine, so the last case expects true
    // although the payload is of no use.
    const Case cases[] = {
        {"as the build made it", [](Bytes&) {}, true},
        {"cut short", [](Bytes& file) { file.resize(file.size() / 2); }, false},
        {"garbage", [](Bytes& file) { std::fill(file.begin(), file.end(), '\xA5'); }, false},
        // The engine's own header names the version that made the payload (its second 32-bit word).
        {"a payload of another engine version",
         [](Bytes& file) {
             for (std::size_t index = 4; index < 8; ++index) {
                 // Flipping every bit changes each of the four bytes whatever it held, so the
                 // version cannot match by chance.
                 file[js_runtime::v8_engine::V8CodeCache::kHeaderBytes + index] ^= '\xFF';
             }
         },
         true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on its own copy of the shipped tier with its own empty user cache, so
        // neither the damage nor a newly written entry can carry over to the next case.
        const fs::path shipped = scratch / ("shipped-" + std::to_string(round));
        const fs::path user = scratch / ("user-" + std::to_string(round++));
        fs::copy(built, shipped);
        // Declared before the runtime, because the sink refers to it for as long as the runtime
        // lives.
        std::vector<std::string> errors;
        js_runtime::JsRuntimeOptions options = firstStartOptions(user);
        options.scriptCache->shippedCodeCache = shipped;
        options.diagnosticSink = [&errors](const js_runtime::Diagnostic& diagnostic) {
            if (diagnostic.severity == js_runtime::DiagnosticSeverity::Error)
                errors.push_back(diagnostic.message);
        };
        js_runtime::JsRuntime runtime(std::move(options));
        const fs::path entry = shipped / name;
        // Stops here if the build stored the script under another name. Otherwise each case would
        // quietly test a compile from source.
        ASSERT_TRUE(fs::exists(entry)) << "the build shipped no entry for " << bundle.sourceUrl();
        // The bytes are kept after the damage, because the end of the loop compares the file with
        // them.
        Bytes file;
        {
            std::ifstream in(entry, std::ios::binary);
            file.assign(std::istreambuf_iterator<char>(in), {});
        }
        c.damage(file);
        {
            // The old content is truncated; otherwise the shortened case would leave the second
            // half of the entry in place.
            std::ofstream out(entry, std::ios::binary | std::ios::trunc);
            out.write(file.data(), static_cast<std::streamsize>(file.size()));
        }

        js_runtime::PrepareScriptRequest request;
        request.source = source;
        request.sourceUrl = bundle.sourceUrl();
        // The script is prepared before the realm exists and run in it later, so the two steps can
        // be checked apart.
        const js_runtime::PrepareScriptResult prepared = runtime.prepareScript(std::move(request));
        ASSERT_TRUE(prepared.script);
        // A bad cache entry may not surface as a script error; the source has to be compiled
        // instead.
        EXPECT_TRUE(prepared.script.data()->errorMessage.empty()) << prepared.script.data()->errorMessage;
        EXPECT_EQ(prepared.script.data()->fromCodeCache, c.fromCodeCache);
        EXPECT_EQ(prepared.script.data()->codeCacheAfterFirstUse, c.fromCodeCache);

        LaunchLog log;
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        runtime.registerHostModule(std::make_shared<LauncherHostModule>(launcherIngress(log, std::nullopt)));
        std::unique_ptr<js_runtime::Realm> realm = runtime.createRealm({});
        // Builds the page in the same steps as ContentRealm::boot, but runs the prepared script in
        // place of the file's text.
        realm->setGlobal("bodyMarkup", js_runtime::NativeValue(bodyOf(bundle.path())));
        (void)realm->evaluate("document.body.innerHTML = bodyMarkup; delete globalThis.bodyMarkup;",
                              "document.js");
        (void)realm->evaluate(prepared.script);
        realm->drainMicrotasks();
        EXPECT_EQ(realm->toString(realm->evaluate(
                      "JSON.stringify([...document.getElementById('games').children].map(li => "
                      "li.querySelector('h2').textContent))",
                      "check.js")),
                  R"(["Comet Run","Slide Garden"])");
        // A refused payload must not be reported as an error either, as the launcher goes on
        // without it.
        EXPECT_TRUE(errors.empty()) << errors.front();
        std::ifstream in(entry, std::ios::binary);
        // The runtime may fill the user's cache but must not repair or replace the shipped file,
        // not even a damaged one.
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), file);
    }
    fs::remove_all(scratch);
}

// The user-agent sheet the build rewrote for the cascade is, byte for byte, what a realm's DOM script
// rewrites from it at run time; the player hands it to its realms instead.
TEST(PlayerContent, TheShippedUserAgentSheetIsTheDomScriptsOwnRewrite) {
    const std::shared_ptr<const std::string> built =
        dom_core::readBuiltUserAgentCascade(std::filesystem::path(PLAYER_CONTENT_ROOT) /
                                            "shipped-code-cache" / dom_core::kBuiltUserAgentCascadeFileName);
    // A null result means that no usable sheet was found. It ends the test before the comparison
    // below would dereference it.
    ASSERT_NE(built, nullptr) << "the build wrote no sheet for this DOM script";
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
    runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
    runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
    std::unique_ptr<js_runtime::Realm> realm = runtime.createRealm({});
    auto& dom = realm->hostModuleState<dom_core::DomCoreRealmState>(
        realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
    // Asks the DOM's own script for the rewrite, which gives the reference text for the
    // comparison.
    const std::string rewritten = dom.userAgentCascadeRewrite();
    // Guards the comparison: if the rewrite came back empty or nearly so, an equally empty file
    // would otherwise pass.
    EXPECT_GT(rewritten.size(), 1000u);
    EXPECT_EQ(*built, rewritten);
}

// A page's changes after its first frame run code its first frame never ran. The shipped entry of
// the DOM's script holds that code too, so the change frame reads it rather than compiling it: the
// bytecode the engine holds grows across the change far less than in a realm without a cache.
TEST(PlayerContent, TheShippedCodeCacheHoldsTheCodeOfAPagesChangeFrames) {
    const std::filesystem::path user =
        std::filesystem::temp_directory_path() / ("tovarin-shipped-change-" + std::to_string(::getpid()));
    // What the change frame adds to the engine's bytecode, with the shipped tier or without a cache.
    const auto growth = [&](bool shipped) {
        // The user's cache is emptied for each measurement, so the shipped tier is the one source
        // of cached code in the second run.
        std::filesystem::remove_all(user);
        js_runtime::JsRuntime runtime(shipped ? firstStartOptions(user) : js_runtime::JsRuntimeOptions{});
        runtime.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(dom_core::DomCoreOptions{}));
        // No full collection in between: the engine may drop bytecode that has not run for a while.
        js_runtime::RealmOptions realmOptions;
        // The large heap limits keep memory pressure away, since a collection that dropped
        // bytecode would make the growth look smaller than it is.
        realmOptions.heapLimits = {512ull << 20, 1024ull << 20, js_runtime::HeapLimits::kNoTripwire};
        std::unique_ptr<js_runtime::Realm> realm = runtime.createRealm(std::move(realmOptions));
        auto& dom = realm->hostModuleState<dom_core::DomCoreRealmState>(
            realm->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        // One frame as the test needs it: pending reactions first, then layout, then the display
        // list. The list itself is discarded, as only the code that ran to build it matters.
        const auto frame = [&] {
            realm->drainMicrotasks();
            dom.flushLayout();
            (void)dom.buildDisplayList();
        };
        // Reads the engine's own count of bytecode and metadata. at() throws if the entry is
        // missing, so a renamed statistic stops the test instead of counting as zero.
        const auto bytecode = [&] {
            return realm->rawJsiRuntime().instrumentation().getHeapInfo(true).at("v8_bytecodeAndMetadataBytes");
        };
        (void)realm->evaluate(
            "const sheet = document.head.appendChild(document.createElement('style'));"
            "sheet.textContent = '.night p { color: #eee; background: #333 } p { margin: 2px }';"
            "for (let i = 0; i < 60; i++)"
            "  document.body.appendChild(document.createElement('p')).textContent = 'Entry ' + i;"
            "globalThis.entries = document.querySelectorAll('p');",
            "page.js");
        // The first frame is finished before the count is taken, so whatever it compiled is in the
        // starting value and not in the growth.
        frame();
        const std::int64_t before = bytecode();
        (void)realm->evaluate("entries[30].style.width = '200px'; document.documentElement.className = 'night';"
                              "entries[31].textContent = 'Entry 31, now with more words';",
                              "change.js");
        frame();
        // The difference covers both the change script and the frame after it: a new width, a new
        // class on the root and a longer text.
        return bytecode() - before;
    };
    const std::int64_t compiled = growth(false);
    const std::int64_t cached = growth(true);
    std::filesystem::remove_all(user);
    // Without any growth in the plain run there would be nothing to compare, and the test would
    // say nothing about the cache.
    ASSERT_GT(compiled, 0);
    // The growth with the cache must be below a quarter of the growth without it: if the plain run
    // adds 100000 bytes, the cached one has to add fewer than 25000. The margin leaves room for
    // the page's own change script, which is not in the shipped tier.
    EXPECT_LT(cached * 4, compiled) << "with the shipped cache " << cached << " bytes, without " << compiled;
}

} // namespace
} // namespace tovarin::player_core
