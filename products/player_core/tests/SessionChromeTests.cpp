// The gamepad session menu, the touch controls and their settings file as plain objects.

#include "tovarin/player_core/ActiveInputState.h"
#include "tovarin/player_core/SessionChrome.h"

#include "ChromeTestEvents.h"

#include "tovarin/bundle_loader/TouchControls.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tovarin::player_core {
namespace {

using test::key;

os::InputEvent click(double x, double y) {
    os::MouseButtonEvent event;
    event.x = static_cast<std::int32_t>(x);
    event.y = static_cast<std::int32_t>(y);
    event.button = os::MouseButton::Left;
    event.state = os::kMouseButtonPressed;
    return event;
}


dom_core::ViewportState viewport(std::uint32_t width = 800, std::uint32_t height = 600) {
    dom_core::ViewportState v;
    v.width = width;
    v.height = height;
    return v;
}

dom_core::CssRect centreOf(const dom_core::CssRect& r) { return {r.x + r.width / 2.0, r.y + r.height / 2.0, 0, 0}; }

constexpr std::int32_t kDown = os::kKeyPressed;
constexpr std::int32_t kUp = os::kKeyReleased;

os::InputEvent pad(std::initializer_list<std::size_t> down) {
    os::StandardGamepadRecord record;
    record.id = "pad";
    for (const std::size_t b : down) {
        record.buttons[b].pressed = true;
        record.buttons[b].value = 1.0;
    }
    return record;
}

constexpr std::size_t kA = GamepadSessionMenu::kButtonA, kB = GamepadSessionMenu::kButtonB,
                      kStart = GamepadSessionMenu::kButtonStart, kDownPad = GamepadSessionMenu::kButtonDown,
                      kUpPad = GamepadSessionMenu::kButtonUp;

TEST(GamepadSessionMenu, StartOpensItAndItsRowsResumeOrLeave) {
    struct Case {
        const char* what;
        std::vector<os::InputEvent> steps;
        std::uint8_t last;
    };
    const dom_core::ViewportState v = viewport();
    const dom_core::CssRect second = centreOf(GamepadSessionMenu::rowRect(1, v));
    const dom_core::CssRect first = centreOf(GamepadSessionMenu::rowRect(0, v));
    const Case cases[] = {
        {"A on Resume", {pad({}), pad({kA})}, 3},
        {"down, A", {pad({kDownPad}), pad({}), pad({kA})}, 4},
        {"down, up, A", {pad({kDownPad}), pad({kUpPad}), pad({}), pad({kA})}, 3},
        {"B", {pad({kB})}, 3},
        {"Start again", {pad({}), pad({kStart})}, 3},
        {"another button", {pad({3})}, 1},
        {"Escape", {key(os::KeyCode::Escape, kDown)}, 3},
        {"arrow down, Enter", {key(os::KeyCode::ArrowDown, kDown), key(os::KeyCode::Enter, kDown)}, 4},
        {"a click on the second row", {click(second.x, second.y)}, 4},
        {"a click on the first row", {click(first.x, first.y)}, 3},
        {"a click outside", {click(2, 598)}, 3},
        {"a key release", {key(os::KeyCode::KeyA, kUp)}, 1},
    };
    const auto now = GamepadSessionMenu::Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GamepadSessionMenu menu(true);
        EXPECT_EQ(menu.route(key(os::KeyCode::Escape, kDown), v, now), 0) << "a closed menu takes no keys";
        EXPECT_EQ(menu.route(pad({}), v, now), 0);
        ASSERT_EQ(menu.route(pad({kStart}), v, now), 2);
        EXPECT_TRUE(menu.open());
        EXPECT_EQ(menu.route(pad({kStart}), v, now), 1) << "a held Start is no second press";
        std::uint8_t last = 0;
        for (const os::InputEvent& step : c.steps) last = menu.route(step, v, now);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(menu.open(), c.last == 1);
    }
}

TEST(GamepadSessionMenu, ButtonsItTookStayHiddenFromTheGameUntilReleased) {
    const dom_core::ViewportState v = viewport();
    const auto now = GamepadSessionMenu::Clock::now();
    GamepadSessionMenu menu(true);
    ASSERT_EQ(menu.route(pad({kStart, 3}), v, now), 2);
    const os::StandardGamepadRecord held = menu.gameplayRecord(std::get<os::StandardGamepadRecord>(pad({kStart, 3})));
    EXPECT_FALSE(held.buttons[kStart].pressed);
    EXPECT_TRUE(held.buttons[3].pressed) << "a button held before the menu opened is the game's";
    ASSERT_EQ(menu.route(pad({kB}), v, now), 3);
    EXPECT_FALSE(menu.gameplayRecord(std::get<os::StandardGamepadRecord>(pad({kB}))).buttons[kB].pressed);
    (void)menu.route(pad({}), v, now);
    EXPECT_TRUE(menu.gameplayRecord(std::get<os::StandardGamepadRecord>(pad({kB}))).buttons[kB].pressed);
}

TEST(GamepadSessionMenu, ControllerLossClaimsAndInterruptions) {
    const dom_core::ViewportState v = viewport();
    const auto now = GamepadSessionMenu::Clock::now();
    GamepadSessionMenu menu(false);
    menu.claimMenuButton();
    EXPECT_EQ(menu.route(pad({kStart}), v, now), 0) << "the game shows its own menu on Start";
    (void)menu.route(pad({kA}), v, now);
    EXPECT_EQ(menu.openForControllerLoss(), 2);
    EXPECT_EQ(menu.openForControllerLoss(), 1);
    menu.interruptInput();
    EXPECT_EQ(menu.route(pad({kA}), v, now), 1) << "the A held through the interruption does not act";
    EXPECT_EQ(menu.route(pad({}), v, now), 1);
    EXPECT_EQ(menu.route(pad({kA}), v, now), 3);
    menu.reset();
    EXPECT_EQ(menu.route(pad({}), v, now), 0);
    EXPECT_EQ(menu.route(pad({kStart}), v, now), 2) << "a new realm's menu is unclaimed";
    menu.resetOverlay();
    EXPECT_FALSE(menu.open());
}

TEST(GamepadSessionMenu, ItNamesTheWayOut) {
    const dom_core::ViewportState v = viewport();
    for (const bool offered : {true, false}) {
        GamepadSessionMenu menu(offered);
        std::vector<dom_core::DisplayItem> items;
        game_host::ShellFragment fragment{items, 64};
        menu.appendTo(fragment, v);
        EXPECT_TRUE(items.empty()) << "a closed menu draws nothing";
        (void)menu.openForControllerLoss();
        menu.setPaused(true);
        menu.appendTo(fragment, v);
        std::vector<std::string> texts;
        for (const dom_core::DisplayItem& item : items) {
            if (item.kind == dom_core::DisplayItemKind::Text) texts.push_back(item.text);
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"Paused", "Resume", offered ? "Return to the game catalog" : "Quit"}));
    }
}

std::vector<std::string> menuTexts(const GamepadSessionMenu& menu, const dom_core::ViewportState& v) {
    std::vector<dom_core::DisplayItem> items;
    game_host::ShellFragment fragment{items, 64};
    menu.appendTo(fragment, v);
    std::vector<std::string> texts;
    for (const dom_core::DisplayItem& item : items) {
        if (item.kind == dom_core::DisplayItemKind::Text) texts.push_back(item.text);
    }
    return texts;
}

// With touch controls the menu holds their settings: each change is shown at once, handed on and
// leaves the menu open; the way out moves to the last row.
TEST(GamepadSessionMenu, TouchSettingsRowsChangeTheSettingsInPlace) {
    const dom_core::ViewportState v = viewport();
    const auto now = GamepadSessionMenu::Clock::now();
    constexpr std::size_t kLeftPad = GamepadSessionMenu::kButtonLeft, kRightPad = GamepadSessionMenu::kButtonRight;
    struct Case {
        const char* what;
        std::vector<os::InputEvent> steps;
        std::vector<TouchControlSettings> handedOn;
        std::uint8_t last;
    };
    const dom_core::CssRect handRow = centreOf(GamepadSessionMenu::rowRect(1, v));
    const dom_core::CssRect opacityRow = centreOf(GamepadSessionMenu::rowRect(2, v));
    const dom_core::CssRect exitRow = centreOf(GamepadSessionMenu::rowRect(3, v));
    const Case cases[] = {
        {"down, A toggles the hand", {pad({kDownPad}), pad({}), pad({kA}), pad({}), pad({kA})},
         {{1, true, 0.8}, {1, false, 0.8}}, 1},
        {"right on the hand row toggles it too", {pad({kDownPad}), pad({}), pad({kRightPad})}, {{1, true, 0.8}}, 1},
        {"opacity steps up to full and no further",
         {pad({kDownPad}), pad({}), pad({kDownPad}), pad({}), pad({kRightPad}), pad({}), pad({kRightPad}), pad({}),
          pad({kRightPad})},
         {{1, false, 0.9}, {1, false, 1.0}}, 1},
        {"A on full opacity starts again from the faintest",
         {key(os::KeyCode::ArrowDown, kDown), key(os::KeyCode::ArrowDown, kDown), key(os::KeyCode::ArrowRight, kDown),
          key(os::KeyCode::ArrowRight, kDown), key(os::KeyCode::Enter, kDown), key(os::KeyCode::ArrowLeft, kDown)},
         {{1, false, 0.9}, {1, false, 1.0}, {1, false, 0.5}}, 1},
        {"left steps down", {pad({kDownPad}), pad({}), pad({kDownPad}), pad({}), pad({kLeftPad})}, {{1, false, 0.7}}, 1},
        {"left on Resume changes nothing", {pad({kLeftPad}), pad({}), pad({kRightPad})}, {}, 1},
        {"taps on the rows", {click(handRow.x, handRow.y), click(opacityRow.x, opacityRow.y)},
         {{1, true, 0.8}, {1, true, 0.9}}, 1},
        {"the way out is the last row", {click(exitRow.x, exitRow.y)}, {}, 4},
        {"down to the end and past it", {pad({kDownPad}), pad({}), pad({kDownPad}), pad({}), pad({kDownPad}), pad({}),
                                          pad({kDownPad}), pad({}), pad({kA})},
         {}, 4},
        {"a tap below the old panel is inside the grown one", {click(exitRow.x, exitRow.y + 25)}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GamepadSessionMenu menu(true);
        std::vector<TouchControlSettings> handedOn;
        menu.setTouchSettings(TouchControlSettings{1, false, 0.8},
                              [&](TouchControlSettings settings) { handedOn.push_back(settings); });
        ASSERT_EQ(menu.route(pad({kStart}), v, now), 2);
        (void)menu.route(pad({}), v, now);
        std::uint8_t last = 0;
        for (const os::InputEvent& step : c.steps) last = menu.route(step, v, now);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(handedOn, c.handedOn);
        if (!c.handedOn.empty()) {
            EXPECT_EQ(menu.touchSettings(), c.handedOn.back()) << "the menu shows what it handed on";
        }
    }

    GamepadSessionMenu menu(false);
    menu.setTouchSettings(TouchControlSettings{1, false, 0.6}, {});
    (void)menu.openForControllerLoss();
    EXPECT_EQ(menuTexts(menu, v), (std::vector<std::string>{"Menu", "Resume", "Left-handed controls: Off",
                                                            "Controls opacity: 60%", "Quit"}));
    const std::uint64_t revision = menu.presentationRevision();
    menu.showTouchSettings(TouchControlSettings{1, true, 0.5});
    EXPECT_NE(menu.presentationRevision(), revision) << "settings changed elsewhere are drawn again";
    EXPECT_EQ(menuTexts(menu, v), (std::vector<std::string>{"Menu", "Resume", "Left-handed controls: On",
                                                            "Controls opacity: 50%", "Quit"}));
    GamepadSessionMenu plain(false);
    plain.showTouchSettings(TouchControlSettings{1, true, 0.5});
    EXPECT_FALSE(plain.touchSettings()) << "a menu without touch settings gains none";
}

// -- Touch controls

bundle_loader::TouchControls declaredControls() {
    const nlohmann::json manifest = nlohmann::json::parse(R"({"minContract": 12, "touchControls": {
        "stick": "wasd", "accent": "#33AAFF", "stickAnchor": 10,
        "buttons": [{"code": "Space", "key": " ", "label": "Jump"}, {"code": "KeyJ", "key": "j", "label": "Hit"}]}})");
    auto parsed = bundle_loader::parseTouchControls(manifest);
    EXPECT_TRUE(parsed.has_value());
    return parsed.has_value() ? *parsed : bundle_loader::TouchControls{};
}

os::InputEvent touch(std::int32_t id, double x, double y, int phase) {
    os::PointerButtonEvent event;
    event.pointerId = id;
    event.pointerType = os::kPointerTypeTouch;
    event.x = static_cast<std::int32_t>(std::lround(x));
    event.y = static_cast<std::int32_t>(std::lround(y));
    if (phase == 0) return os::InputEvent{static_cast<os::PointerMoveEvent>(event)};
    event.state = phase == 1 ? os::kPointerButtonPressed : os::kPointerButtonReleased;
    return event;
}

std::string describe(const std::vector<os::KeyboardEvent>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : " ") + std::string(k.state == os::kKeyPressed ? "+" : "-") + k.code;
    return out;
}

struct TouchRig {
    bool shown = false;
    int changes = 0;
    std::function<void()> changed = [this] { ++changes; };
    TouchControls controls{declaredControls(), shown, changed};
    std::vector<os::KeyboardEvent> keys;

    TouchRig() {
        dom_core::ViewportState viewport;
        viewport.width = 1000;
        viewport.height = 600;
        controls.setViewport(viewport);
        (void)controls.setActive(true);
    }
    bool route(const os::InputEvent& event) { return controls.route(event, keys, TouchControls::Clock::now()); }
    std::string take() { return describe(std::exchange(keys, {})); }
};

TEST(TouchControlsTest, TheStickPressesTheDirectionsItPointsAtInEightWaysAndReleasesThemWhenLifted) {
    TouchRig rig;
    const TouchControls::Circle stick = rig.controls.stickCircle();
    EXPECT_LT(stick.x, 500.0) << "right-handed: the stick is on the left";
    const double r = stick.radius;
    const struct {
        double dx, dy;
        const char* keys;
    } aims[] = {
        {0.0, -0.9, "+KeyW"}, {0.7, -0.7, "+KeyD"}, {0.9, 0.0, "-KeyW"}, {0.7, 0.7, "+KeyS"},
        {0.0, 0.9, "-KeyD"},  {-0.7, 0.7, "+KeyA"}, {-0.9, 0.0, "-KeyS"}, {-0.7, -0.7, "+KeyW"},
        {0.1, 0.1, "-KeyW -KeyA"}, // inside the dead zone: nothing held
        {3.0, 0.0, "+KeyD"},       // beyond the rim, still the stick's contact
    };
    ASSERT_TRUE(rig.route(touch(7, stick.x, stick.y, 1)));
    EXPECT_EQ(rig.take(), "");
    for (const auto& aim : aims) {
        SCOPED_TRACE(aim.keys);
        EXPECT_TRUE(rig.route(touch(7, stick.x + aim.dx * r, stick.y + aim.dy * r, 0)));
        EXPECT_EQ(rig.take(), aim.keys);
    }
    EXPECT_TRUE(rig.route(touch(7, stick.x + 3.0 * r, stick.y, 2)));
    EXPECT_EQ(rig.take(), "-KeyD");
    // A contact that ended is nobody's: its later moves are the game's.
    EXPECT_FALSE(rig.route(touch(7, stick.x, stick.y, 0)));
}

TEST(TouchControlsTest, ButtonsAndTheStickTakeSeparateContactsAndOnlyTouchPointers) {
    TouchRig rig;
    const TouchControls::Circle jump = rig.controls.buttonCircle(0);
    const TouchControls::Circle hit = rig.controls.buttonCircle(1);
    const TouchControls::Circle stick = rig.controls.stickCircle();
    EXPECT_GT(jump.x, 500.0);
    ASSERT_TRUE(rig.route(touch(1, jump.x, jump.y, 1)));
    EXPECT_EQ(rig.take(), "+Space");
    ASSERT_TRUE(rig.route(touch(2, stick.x - stick.radius, stick.y, 1)));
    ASSERT_TRUE(rig.route(touch(3, hit.x, hit.y, 1)));
    EXPECT_EQ(rig.take(), "+KeyA +KeyJ");
    ASSERT_TRUE(rig.route(touch(1, jump.x, jump.y, 2)));
    EXPECT_EQ(rig.take(), "-Space");

    // Touches elsewhere, mouse and pen input are the game's.
    EXPECT_FALSE(rig.route(touch(4, 500.0, 300.0, 1)));
    os::PointerButtonEvent pen = std::get<os::PointerButtonEvent>(touch(5, jump.x, jump.y, 1));
    pen.pointerType = os::kPointerTypePen;
    EXPECT_FALSE(rig.route(pen));
    EXPECT_FALSE(rig.route(click(jump.x, jump.y)));
    EXPECT_EQ(rig.take(), "");

    // The key of a generated press carries the declared code and key value.
    ASSERT_TRUE(rig.route(touch(1, jump.x, jump.y, 1)));
    ASSERT_EQ(rig.keys.size(), 1u);
    EXPECT_EQ(rig.keys[0].key, " ");
    EXPECT_EQ(rig.keys[0].keyCode, os::KeyCode::Space);
}

TEST(TouchControlsTest, TurningInactiveReleasesEveryHeldKeyForgetsContactsAndReportsTheChange) {
    TouchRig rig;
    EXPECT_TRUE(rig.shown);
    EXPECT_EQ(rig.changes, 1);
    EXPECT_EQ(rig.controls.regions().size(), 3u); // stick and two buttons; no pause button
    const TouchControls::Circle stick = rig.controls.stickCircle();
    const TouchControls::Circle jump = rig.controls.buttonCircle(0);
    ASSERT_TRUE(rig.route(touch(1, stick.x, stick.y - stick.radius, 1)));
    ASSERT_TRUE(rig.route(touch(2, jump.x, jump.y, 1)));
    rig.keys.clear();
    EXPECT_EQ(describe(rig.controls.setActive(false)), "-KeyW -Space");
    EXPECT_FALSE(rig.shown);
    EXPECT_EQ(rig.changes, 2);
    EXPECT_TRUE(rig.controls.regions().empty());
    EXPECT_TRUE(rig.controls.setActive(false).empty());
    EXPECT_EQ(rig.changes, 2);
    // Inactive controls take nothing; active again, the old contacts are not theirs.
    EXPECT_FALSE(rig.route(touch(3, jump.x, jump.y, 1)));
    (void)rig.controls.setActive(true);
    EXPECT_FALSE(rig.route(touch(1, stick.x, stick.y, 0)));
    EXPECT_EQ(rig.take(), "");
}

TEST(TouchControlsTest, ThePauseButtonAnswersOnlyOnceEnabledAndLeftHandedSwapsTheSides) {
    TouchRig rig;
    const dom_core::CssRect pause = rig.controls.pauseRect();
    const double px = pause.x + pause.width / 2.0;
    const double py = pause.y + pause.height / 2.0;
    EXPECT_FALSE(rig.route(touch(1, px, py, 1)));
    EXPECT_FALSE(rig.controls.takePauseRequest());
    rig.controls.enablePauseControl();
    EXPECT_EQ(rig.controls.regions().size(), 4u);
    EXPECT_TRUE(rig.route(touch(2, px, py, 1)));
    EXPECT_TRUE(rig.route(touch(2, px, py, 2)));
    EXPECT_TRUE(rig.controls.takePauseRequest());
    EXPECT_FALSE(rig.controls.takePauseRequest());
    EXPECT_EQ(rig.take(), "");

    const std::uint64_t revision = rig.controls.presentationRevision();
    rig.controls.setSettings(TouchControlSettings{1, true, 0.9});
    EXPECT_NE(rig.controls.presentationRevision(), revision);
    EXPECT_GT(rig.controls.stickCircle().x, 500.0);
    EXPECT_LT(rig.controls.buttonCircle(0).x, 500.0);
    // The settings stay in their ranges; an opacity that is no number is full.
    rig.controls.setSettings(TouchControlSettings{7, false, 0.2});
    EXPECT_EQ(rig.controls.settings(), (TouchControlSettings{2, false, 0.5}));
    rig.controls.setSettings(TouchControlSettings{-1, false, std::nan("")});
    EXPECT_EQ(rig.controls.settings(), (TouchControlSettings{0, false, 1.0}));
    // Small, medium and large scale the stick.
    double radius[3];
    for (int size = 0; size < 3; ++size) {
        rig.controls.setSettings(TouchControlSettings{size, false, 1.0});
        radius[size] = rig.controls.stickCircle().radius;
    }
    EXPECT_DOUBLE_EQ(radius[0], radius[1] * 0.85);
    EXPECT_DOUBLE_EQ(radius[2], radius[1] * 1.2);
}

TEST(TouchControlsTest, DrawnOnlyWhileActiveInTheAccentAndTheChosenOpacity) {
    TouchRig rig;
    rig.controls.setSettings(TouchControlSettings{1, false, 0.5});
    std::vector<dom_core::DisplayItem> items;
    game_host::ShellFragment fragment{items, 1000};
    rig.controls.appendTo(fragment);
    ASSERT_FALSE(items.empty());
    bool accent = false;
    for (const dom_core::DisplayItem& item : items) {
        if (item.kind != dom_core::DisplayItemKind::Text && std::abs(item.primaryColor.b - 1.0) < 1e-9 &&
            std::abs(item.primaryColor.r - 0x33 / 255.0) < 1e-9) {
            accent = true;
            EXPECT_LE(item.primaryColor.a, 0.5);
        }
    }
    EXPECT_TRUE(accent);
    items.clear();
    (void)rig.controls.setActive(false);
    rig.controls.appendTo(fragment);
    EXPECT_TRUE(items.empty());
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TouchControlSettingsFile, OneCompactObjectWhoseThreeMembersAreReadAllOrNone) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("touch-settings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "touch-controls.json";
    EXPECT_EQ(loadTouchControlSettings(file), (TouchControlSettings{1, false, 1.0})) << "no file";
    ASSERT_TRUE(saveTouchControlSettings(file, TouchControlSettings{}));
    EXPECT_EQ(fileText(file), R"({"leftHanded":false,"opacity":1.0,"size":1})");
    ASSERT_TRUE(saveTouchControlSettings(file, TouchControlSettings{5, false, std::nan("")}));
    EXPECT_EQ(fileText(file), R"({"leftHanded":false,"opacity":1.0,"size":2})");
    ASSERT_TRUE(saveTouchControlSettings(file, TouchControlSettings{0, true, 0.7}));
    EXPECT_EQ(fileText(file), R"({"leftHanded":true,"opacity":0.7,"size":0})");
    EXPECT_EQ(loadTouchControlSettings(file), (TouchControlSettings{0, true, 0.7}));

    const TouchControlSettings fallback;
    const struct {
        const char* text;
        TouchControlSettings expected;
    } files[] = {
        {R"({"leftHanded":true,"opacity":0.7,"size":0})", {0, true, 0.7}},
        {R"({"leftHanded":1,"opacity":0.7,"size":0})", fallback},
        {R"({"opacity":0.7,"size":2})", fallback},
        {R"({"leftHanded":true,"opacity":true,"size":0})", fallback},
        {R"({"leftHanded":true,"opacity":0.7,"size":"1"})", fallback},
        {R"({"leftHanded":true,"opacity":0.7,"size":7})", {2, true, 0.7}},
        {R"({"leftHanded":true,"opacity":0.7,"size":-1})", {0, true, 0.7}},
        {R"({"leftHanded":true,"opacity":0.7,"size":1.9})", {1, true, 0.7}},
        {R"({"leftHanded":true,"opacity":0.7,"size":true})", {1, true, 0.7}},
        {R"({"leftHanded":true,"opacity":0.7,"size":4294967297})", {1, true, 0.7}},
        {R"({"leftHanded":true,"opacity":0.7,"size":1e300})", {2, true, 0.7}},
        {R"({"leftHanded":false,"opacity":0.2,"size":1})", {1, false, 0.5}},
        {R"({"leftHanded":false,"opacity":3,"size":1,"extra":[]})", {1, false, 1.0}},
        {R"({"leftHanded":true,"opacity":0.7,"size":0}{"size":1})", fallback},
        {R"({"leftHanded":true,"opacity":0.7,"size":0} // note)", fallback},
        {R"(/* note */ {"leftHanded":true,"opacity":0.7,"size":0})", fallback},
        {"[true, 0.7, 0]", fallback},
        {"", fallback},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.text);
        std::ofstream(file, std::ios::trunc) << c.text;
        EXPECT_EQ(loadTouchControlSettings(file), c.expected);
    }
    // A directory where the file should be cannot be replaced, and stays as it was.
    EXPECT_FALSE(saveTouchControlSettings(dir, TouchControlSettings{}));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // A state root not made yet is made for the first save.
    const std::filesystem::path fresh = dir / "new-state" / "deeper" / "touch-controls.json";
    ASSERT_TRUE(saveTouchControlSettings(fresh, TouchControlSettings{2, true, 0.5}));
    EXPECT_EQ(loadTouchControlSettings(fresh), (TouchControlSettings{2, true, 0.5}));
    std::filesystem::remove_all(dir);
}

// The desktop setting read in a child process, whose GIO takes a private keyfile settings backend.
int reducedMotionUnder(const std::string& keyfile) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                       ("reduced-motion-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "glib-2.0" / "settings");
    std::ofstream(home / "glib-2.0" / "settings" / "keyfile") << keyfile;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        ::_exit(systemTouchReducedMotion() ? 1 : 0);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    std::filesystem::remove_all(home);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TouchReducedMotion, FollowsTheDesktopsAnimationSetting) {
    if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml")) {
        GTEST_SKIP() << "the desktop interface schema is not installed";
    }
    EXPECT_EQ(reducedMotionUnder("[org/gnome/desktop/interface]\nenable-animations=false\n"), 1);
    EXPECT_EQ(reducedMotionUnder("[org/gnome/desktop/interface]\nenable-animations=true\n"), 0);
    EXPECT_EQ(reducedMotionUnder(""), 0) << "the schema's default animates";
}

} // namespace
} // namespace tovarin::player_core
