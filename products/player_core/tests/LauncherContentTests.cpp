// The built-in content as staged beside the executable: the content set loads in launcher mode
// with the two library games, the launcher script lists them and launches by mouse and keyboard in
// a realm with the DOM and the launcher module, shows why the last game ended, and the two games
// boot and run their loops without script errors.

#include "tovarin/dom_core/DomCoreHostModule.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"
#include "tovarin/player_core/LauncherHostModule.h"
#include "tovarin/player_core/NativeSessionFactory.h"
#include "tovarin/player_core/PlayerContentManifest.h"
#include "tovarin/web_events/WebEventsHostModule.h"

#include "Text/TextRasterizer.h"
#include "ui_web/ui_web.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#ifndef PLAYER_CONTENT_ROOT
#error "PLAYER_CONTENT_ROOT names the runtime root the build stages the content into"
#endif

namespace tovarin::player_core {
namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The body of a staged initial document, so the test builds the same tree the bootstrap would.
std::string bodyOf(const std::filesystem::path& bundle) {
    const std::string document = readText(bundle / "index.html");
    const std::size_t open = document.find("<body>");
    const std::size_t close = document.rfind("</body>");
    return document.substr(open + 6, close - open - 6);
}

PlayerContentManifest stagedContent() {
    auto manifest = loadPlayerContentManifest(PLAYER_CONTENT_ROOT);
    if (!manifest) {
        throw std::runtime_error("staged content does not load: " + manifest.error().message);
    }
    return *manifest;
}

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
    explicit ContentRealm(std::optional<LauncherIngress> launcher = std::nullopt,
                          dom_core::DomCoreOptions options = dom_core::DomCoreOptions{})
        : runtime_(js_runtime::JsRuntimeOptions{[this](const js_runtime::Diagnostic& diagnostic) {
              if (diagnostic.severity == js_runtime::DiagnosticSeverity::Error) {
                  const std::lock_guard lock(mutex_);
                  errors_.push_back(diagnostic.message);
              }
          }}) {
        runtime_.registerHostModule(std::make_shared<web_events::WebEventsHostModule>());
        runtime_.registerHostModule(std::make_shared<dom_core::DomCoreHostModule>(std::move(options)));
        if (launcher) {
            runtime_.registerHostModule(std::make_shared<LauncherHostModule>(std::move(*launcher)));
        }
        realm_ = runtime_.createRealm({});
        // Canvas text as the player's compositor rasterises it, over the system's DejaVu Sans.
        const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        const std::string family = "DejaVu Sans";
        (void)ui_text_register_font_file(text_.get(), font.data(), font.size());
        (void)ui_text_set_generic_family(text_.get(), UI_TEXT_GENERIC_SANS_SERIF, family.data(), family.size());
        auto& dom = realm_->hostModuleState<dom_core::DomCoreRealmState>(
            realm_->hostModuleStateSlot(dom_core::DomCoreHostModule::ModuleName));
        dom.installCanvasTextRasterProvider(
            [raster = dom_compositor::detail::TextRasterizer(text_.get())](const dom_core::CanvasTextRasterRequest& request) {
                return raster.rasterizeCanvas(request);
            },
            [raster = dom_compositor::detail::TextRasterizer(text_.get())] { raster.clearCanvasCaches(); });
    }

    // Builds the bundle's document body and runs its entry script.
    void boot(const std::filesystem::path& bundle) {
        realm_->setGlobal("bodyMarkup", js_runtime::NativeValue(bodyOf(bundle)));
        (void)realm_->evaluate("document.body.innerHTML = bodyMarkup; delete globalThis.bodyMarkup;", "document.js");
        (void)realm_->evaluate(readText(bundle / "main.js"), "main.js");
        realm_->drainMicrotasks();
    }

    std::string eval(const std::string& source) { return realm_->toString(realm_->evaluate(source, "check.js")); }

    std::vector<std::string> errors() {
        const std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    struct TextContextDeleter {
        void operator()(UiTextContext* context) const { ui_text_context_free(context); }
    };
    std::mutex mutex_;
    std::vector<std::string> errors_;
    std::unique_ptr<UiTextContext, TextContextDeleter> text_{ui_text_context_new_bundled_only()};
    js_runtime::JsRuntime runtime_;
    std::unique_ptr<js_runtime::Realm> realm_;
};

// Dispatches a keydown whose key the handlers read.
const std::string kPressKey = "globalThis.press = (key) => { const e = new Event('keydown', {cancelable: true});"
                              " Object.defineProperty(e, 'key', {value: key}); document.dispatchEvent(e); }; ''";

TEST(PlayerContent, StagesTheLauncherWithTwoLibraryGames) {
    const PlayerContentManifest manifest = stagedContent();
    EXPECT_EQ(manifest.mode, PlayerContentMode::Launcher);
    ASSERT_EQ(manifest.libraries.size(), 2u);
    EXPECT_EQ(manifest.libraries[0].id, "comet-run");
    EXPECT_EQ(manifest.libraries[1].id, "slide-garden");
    EXPECT_NE(readText(manifest.startupBundlePath / "game.json").find("\"id\": \"tovarin-launcher\""), std::string::npos);
    EXPECT_NE(readText(manifest.startupBundlePath / "game.json").find("vor-uzaduzov-urezode/4"), std::string::npos);
}

TEST(PlayerContent, GivesTheSessionFactoryItsStagedBundles) {
    const auto content = loadStagedPlayerContent(PLAYER_CONTENT_ROOT, true);
    ASSERT_TRUE(content) << content.error();
    EXPECT_TRUE(content->launcherMode);
    EXPECT_EQ(content->startup, stagedContent().startupBundlePath);
    ASSERT_EQ(content->libraries.size(), 2u);
    EXPECT_EQ(content->libraries[1].id, "slide-garden");
    EXPECT_EQ(loadStagedPlayerContent(PLAYER_CONTENT_ROOT, false).error(),
              "Player content is unavailable: the product runs one game but the content has a launcher");
    EXPECT_EQ(loadStagedPlayerContent(std::filesystem::path(PLAYER_CONTENT_ROOT) / "missing", true).error(),
              "Player content is unavailable: Expected a directory");
}

struct LaunchLog {
    std::vector<std::string> launches;
    bool refuse = false;
};

LauncherIngress launcherIngress(LaunchLog& log, std::optional<ResumeInfo> resume) {
    LauncherIngress ingress;
    ingress.installedGames = [] {
        return std::vector<InstalledGame>{{"comet-run", std::nullopt, std::nullopt, {}, {}},
                                          {"slide-garden", std::nullopt, std::nullopt, {}, {}}};
    };
    ingress.requestLaunch = [&log](std::string_view id) {
        log.launches.emplace_back(id);
        if (log.refuse) {
            return LaunchRequestResult{false, LaunchErrorCode::AlreadyLaunching, "Another game is starting", {}};
        }
        return LaunchRequestResult{true, LaunchErrorCode::Unknown, {}, {}};
    };
    auto holder = std::make_shared<std::optional<ResumeInfo>>(std::move(resume));
    ingress.consumeResumeInfo = [holder] {
        std::optional<ResumeInfo> taken = std::move(*holder);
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
    EXPECT_EQ(realm.eval("JSON.stringify([...document.getElementById('games').children].map(li => li.children[0].textContent))"),
              R"(["Comet Run","Slide Garden"])");
    EXPECT_NE(realm.eval("document.getElementById('games').children[0].children[1].textContent").find("comet storm"), std::string::npos);
    EXPECT_EQ(realm.eval("String(document.getElementById('resume').hidden)"), "true");

    realm.eval(kPressKey);
    realm.eval("press('ArrowDown'); press('Enter'); ''");
    ASSERT_EQ(log.launches, std::vector<std::string>{"slide-garden"});
    EXPECT_NE(realm.eval("document.getElementById('status').textContent").find("Starting Slide Garden"), std::string::npos);
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();

    // A refused launch says why and leaves the launcher ready for another try.
    LaunchLog refusing;
    refusing.refuse = true;
    ContentRealm busy(launcherIngress(refusing, std::nullopt));
    busy.boot(manifest.startupBundlePath);
    busy.eval(kPressKey);
    busy.eval("press('Enter'); press('Enter'); ''");
    EXPECT_EQ(refusing.launches, (std::vector<std::string>{"comet-run", "comet-run"}));
    EXPECT_EQ(busy.eval("document.getElementById('status').textContent"), "Comet Run cannot start: Another game is starting");

    // A second launcher session: a click on a game's button launches it.
    ContentRealm again(launcherIngress(log, std::nullopt));
    again.boot(manifest.startupBundlePath);
    again.eval("document.getElementById('games').children[0].children[2].dispatchEvent(new Event('click')); ''");
    EXPECT_EQ(log.launches.back(), "comet-run");
}

// A library longer than the window: choosing a card further down brings it into view, and going
// back to the first brings the top back.
TEST(PlayerContent, TheLauncherKeepsTheChosenCardInView) {
    const PlayerContentManifest manifest = stagedContent();
    LaunchLog log;
    LauncherIngress ingress = launcherIngress(log, std::nullopt);
    ingress.installedGames = [] {
        std::vector<InstalledGame> games;
        for (int i = 0; i < 14; ++i) {
            games.push_back({"game-" + std::to_string(i), std::nullopt, std::nullopt, {}, {}});
        }
        return games;
    };
    dom_core::DomCoreOptions options;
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
    for (int i = 0; i < 13; ++i) {
        realm.eval("press('ArrowDown'); ''");
        EXPECT_EQ(realm.eval(inView), "true") << "card " << i + 1;
    }
    EXPECT_EQ(realm.eval("document.querySelector('.game.selected').children[0].textContent"), "game-13");
    EXPECT_NE(realm.eval("String(scrollY)"), "0");
    realm.eval("press('ArrowDown'); ''"); // wraps to the first card
    EXPECT_EQ(realm.eval(inView), "true");
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

TEST(PlayerContent, TheLauncherLaunchesByGamepad) {
    const PlayerContentManifest manifest = stagedContent();
    LaunchLog log;
    ContentRealm realm(launcherIngress(log, std::nullopt));
    // One standard gamepad whose buttons the test presses between animation frames.
    realm.eval("globalThis.pending = []; globalThis.requestAnimationFrame = (callback) => pending.push(callback);"
               "globalThis.pad = {index: 0, axes: [0, 0, 0, 0], buttons: Array.from({length: 17}, () => ({pressed: false}))};"
               "Object.defineProperty(globalThis.navigator ?? (globalThis.navigator = {}), 'getGamepads',"
               "  {value: () => [pad], configurable: true});"
               "globalThis.frame = () => { const now = pending; pending = []; for (const callback of now) callback(0); };"
               "globalThis.tap = (button) => { pad.buttons[button].pressed = true; frame(); frame();"
               "  pad.buttons[button].pressed = false; frame(); }; ''");
    realm.boot(manifest.startupBundlePath);
    realm.eval("tap(13); tap(13); tap(12); ''");
    EXPECT_TRUE(log.launches.empty());
    EXPECT_EQ(realm.eval("String(document.getElementById('games').children[1].classList.contains('selected'))"), "true");
    realm.eval("tap(0); ''");
    EXPECT_EQ(log.launches, std::vector<std::string>{"slide-garden"});
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
}

TEST(PlayerContent, TheLauncherShowsWhyTheLastGameEnded) {
    const PlayerContentManifest manifest = stagedContent();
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
        ContentRealm realm(launcherIngress(log, c.resume));
        realm.boot(manifest.startupBundlePath);
        EXPECT_EQ(realm.eval("document.getElementById('resume').textContent"), c.text);
        EXPECT_EQ(realm.eval("String(document.getElementById('resume').hidden)"), "false");
        EXPECT_EQ(realm.eval("String(document.getElementById('resume').classList.contains('failed'))"),
                  c.failed ? "true" : "false");
    }
}

TEST(PlayerContent, TheSlidingPuzzlePlaysByKeyboardAndMouse) {
    const PlayerContentManifest manifest = stagedContent();
    ContentRealm realm;
    realm.boot(libraryBundle(manifest, "slide-garden"));
    EXPECT_EQ(realm.eval("String(document.getElementById('board').children.length)"), "16");
    EXPECT_EQ(realm.eval("String([...document.getElementById('board').children].filter(t => t.classList.contains('gap')).length)"), "1");
    realm.eval(kPressKey);
    // Some arrow always moves a tile: the gap has a neighbour on at least two sides.
    realm.eval("for (const key of ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']) press(key); ''");
    EXPECT_NE(realm.eval("document.getElementById('moves').textContent"), "0");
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
    realm.eval("for (let frame = 1; frame <= 600; ++frame) { const now = pending; pending = [];"
               " for (const callback of now) callback(frame * 1000 / 60); } ''");
    EXPECT_EQ(realm.eval("String(pending.length)"), "1");
    EXPECT_TRUE(realm.errors().empty()) << realm.errors().front();
    // The last frame drew its score line: some pixel of the top band is not the background.
    EXPECT_EQ(realm.eval("const c = document.querySelector('canvas'); const d = c.getContext('2d').getImageData(0, 0, c.width, 48).data;"
                         "let inked = false; for (let i = 4; i < d.length; i += 4) if (d[i] !== d[0] || d[i + 1] !== d[1] || d[i + 2] !== d[2]) inked = true;"
                         "String(inked)"),
              "true");
}

} // namespace
} // namespace tovarin::player_core
