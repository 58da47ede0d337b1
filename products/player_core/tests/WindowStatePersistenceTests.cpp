/*
 * Exercises saving and restoring a desktop window's geometry, from the JSON text and the fitting
 * of rectangles onto monitors up to the full life of a persistence object. The later tests follow
 * one path: restore reads a state file and drives a fake window, sample takes in later window
 * changes, and save or saveWhenSettled starts a write. Writing happens on another thread, so
 * finishWrite has to come before a test looks at the file or at the saved state. Time is passed in
 * by hand, which lets waits of seconds be checked without sleeping. Each file test works in its
 * own temporary directory.
 */
#include "tovarin/player_core/WindowStatePersistence.h"

#include "os/AtomicFile.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tovarin::player_core;
using namespace std::chrono_literals;

namespace {

using Clock = WindowStatePersistence::Clock;
// Lies well past the clock's zero point, so a default-constructed time point counts as 10000
// seconds ago and not as the present.
const Clock::time_point kT0 = Clock::time_point{} + 10000s;

// The window as persistence sees it, recording every change it is asked for.
class RecordingWindow : public WindowStateWindow {
public:
    // Fits the single monitor below unchanged: the right edge is 100 + 1280 = 1380 and the bottom
    // edge 80 + 720 = 800. Tests that need fitting to act must set another frame or state.
    WindowRect frame{100, 80, 1280, 720};
    std::vector<WindowMonitor> monitorList{{{0, 0, 1920, 1080}, true}};
    WindowStateSample current;
    // Mutable because sample() is const yet has to count its calls; a test uses the count to prove
    // that the window was not even asked.
    mutable int samples = 0;
    // Kept in call order, so comparing the whole vector checks the sequence and also that nothing
    // else was called.
    std::vector<std::string> calls;

    WindowRect frameRect() const override { return frame; }
    std::vector<WindowMonitor> monitors() const override { return monitorList; }
    void setFrameExtent(std::int32_t w, std::int32_t h) override {
        calls.push_back("extent " + std::to_string(w) + "x" + std::to_string(h));
    }
    void setPosition(std::int32_t x, std::int32_t y) override {
        calls.push_back("position " + std::to_string(x) + "," + std::to_string(y));
    }
    void maximize() override { calls.push_back("maximize"); }
    void setHostFullscreen(bool on) override {
        calls.push_back(std::string("host fullscreen ") + (on ? "on" : "off"));
    }
    void setFullscreenAllowed(bool on) override {
        calls.push_back(std::string("fullscreen allowed ") + (on ? "yes" : "no"));
    }
    WindowStateSample sample() const override {
        ++samples;
        return current;
    }
};

// Routes the process logger into a buffer for the test's lifetime.
class CapturedLog {
public:
    // The old logger is taken before the new one is installed, so that the destructor can put it
    // back.
    CapturedLog() : previous_(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        // Level and text only, without a timestamp, so a line reads "warning|message" and can be
        // compared with fixed text.
        sink->set_pattern("%l|%v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", sink));
    }
    // The sink refers to stream_, so the default logger must stop using it before the members are
    // destroyed; the destructor body runs before that happens.
    ~CapturedLog() { spdlog::set_default_logger(previous_); }
    // The newline that ends the last message adds no extra entry, so an unused log gives an empty
    // vector.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(stream_.str());
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

// A missing file reads as an empty string, so a comparison with expected text fails instead of
// throwing.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Malformed JSON throws in parse and never reaches the decoder. Texts passed here must therefore
// be well-formed, even where the decoder is expected to refuse them.
std::optional<DesktopWindowState> decodeText(const std::string& text) {
    return decodeWindowState(nlohmann::json::parse(text));
}

// Positions may run from -1000000 to 1000000 and sizes from 1 to 1000000, limits included. Numbers
// must be written as integers: 1.0 and 1e3 are refused although their values are whole, because
// the parser stores them as floating point. Unknown keys are ignored at both levels, while a
// missing or wrongly typed one refuses the whole state.
TEST(WindowStateFormat, DecodeRefusesEveryBrokenRule) {
    const std::string valid =
        R"({"fullscreen":false,"maximized":true,"normal":{"height":720,"width":1280,"x":0,"y":0}})";
    ASSERT_EQ(decodeText(valid), (DesktopWindowState{0, 0, 1280, 720, true, false}));
    // Builds a document from the inside of "normal" and the remaining keys, so a case can break
    // one part and keep the other valid. The key order differs from the encoder's, which shows
    // that decoding does not depend on it.
    auto with = [](const std::string& normal,
                   const std::string& rest = R"("maximized":false,"fullscreen":true)") {
        return "{\"normal\":{" + normal + "}," + rest + "}";
    };
    const struct {
        std::string text;
        // Empty means refused. The case with 18446744073709551615 is there because that value
        // would turn into -1, an allowed position, if it were converted to a signed 64-bit integer
        // before the range check.
        std::optional<DesktopWindowState> expected;
    } cases[] = {
        {with(R"("x":1000000,"y":-1000000,"width":1000000,"height":1)"),
         DesktopWindowState{1000000, -1000000, 1000000, 1, false, true}},
        {with(R"("x":1,"y":2,"width":3,"height":4,"z":9)",
              R"("maximized":false,"fullscreen":false,"extra":[1])"),
         DesktopWindowState{1, 2, 3, 4, false, false}},
        {with(R"("x":2000000,"y":0,"width":10,"height":10)"), std::nullopt},
        {with(R"("x":-1000001,"y":0,"width":10,"height":10)"), std::nullopt},
        {with(R"("x":0,"y":0,"width":1000001,"height":10)"), std::nullopt},
        {with(R"("x":18446744073709551615,"y":0,"width":10,"height":10)"), std::nullopt},
        {with(R"("x":0,"y":0,"width":0,"height":10)"), std::nullopt},
        {with(R"("x":0,"y":0,"width":10,"height":-3)"), std::nullopt},
        {with(R"("x":1.5,"y":0,"width":10,"height":10)"), std::nullopt},
        {with(R"("x":1.0,"y":0,"width":10,"height":10)"), std::nullopt},
        {with(R"("x":0,"y":0,"width":1e3,"height":10)"), std::nullopt},
        {with(R"("x":"0","y":0,"width":10,"height":10)"), std::nullopt},
        {with(R"("x":0,"width":10,"height":10)"), std::nullopt},
        {with(R"("x":0,"y":0,"width":10,"height":10)", R"("maximized":false)"), std::nullopt},
        {with(R"("x":0,"y":0,"width":10,"height":10)", R"("maximized":0,"fullscreen":false)"), std::nullopt},
        {with(R"("x":0,"y":0,"width":10,"height":10)", R"("maximized":false,"fullscreen":"false")"),
         std::nullopt},
        {R"({"normal":[0,0,10,10],"maximized":false,"fullscreen":false})", std::nullopt},
        {R"([{"normal":{}}])", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeText(c.text), c.expected) << c.text;
    }
}

// The exact text matters because the file tests compare whole files with it. Keys are sorted
// inside "normal" as well, and there is no whitespace.
TEST(WindowStateFormat, EncodesCompactlyWithSortedKeys) {
    const DesktopWindowState state{0, 0, 1280, 720, true, false};
    EXPECT_EQ(encodeWindowState(state),
              R"({"fullscreen":false,"maximized":true,"normal":{"height":720,"width":1280,"x":0,"y":0}})");
    // Goes through both directions with a negative position, the smallest width and the largest
    // height.
    const DesktopWindowState other{-5, 7, 1, 1000000, false, true};
    EXPECT_EQ(decodeText(encodeWindowState(other)), other);
}

// Fitting first picks a monitor, then cuts the size to its work area, then moves the rectangle
// inside. The order matters: a width of 5000 is first cut to 1920, which leaves 0 as the only
// possible x, so 500 becomes 0.
TEST(WindowStateFitting, MovesAndShrinksOntoTheBestMonitor) {
    const WindowMonitor left{{0, 0, 1920, 1080}, false};
    const WindowMonitor right{{1920, 0, 2560, 1440}, true};
    // The monitor with the largest shared area wins. At x 1800 and width 800, the left one shares
    // 120 columns and the right one 680, so x moves to 1920. At x 1720 and width 400 both share
    // 200 columns, the earlier entry wins, and x becomes 1920 - 400 = 1520.
    const struct {
        const char* name;
        WindowRect rect;
        std::vector<WindowMonitor> monitors;
        // Without any overlap the primary monitor is used, or the first one if none is primary;
        // there y 5000 becomes 1080 - 600 = 480. A work area without width is passed over even
        // when it is primary. With nothing left to choose, the rectangle comes back untouched,
        // even an empty one.
        WindowRect expected;
    } cases[] = {
        {"inside stays", {100, 100, 800, 600}, {left}, {100, 100, 800, 600}},
        {"wider than the work area", {500, 10, 5000, 600}, {left}, {0, 10, 1920, 600}},
        {"off every monitor goes to the primary",
         {-90000, -90000, 800, 600},
         {left, right},
         {1920, 0, 800, 600}},
        {"off every monitor without primary goes to the first",
         {-90000, 5000, 800, 600},
         {{{0, 0, 1920, 1080}, false}, {{1920, 0, 1920, 1080}, false}},
         {0, 480, 800, 600}},
        {"most overlap wins", {1800, 100, 800, 600}, {left, right}, {1920, 100, 800, 600}},
        {"tie goes to the earlier in sorted order",
         {1720, 0, 400, 300},
         {{{0, 0, 1920, 1080}, false}, {{1920, 0, 1920, 1080}, false}},
         {1520, 0, 400, 300}},
        {"work areas of zero size are skipped",
         {3000, 0, 400, 300},
         {{{1920, 0, 0, 1080}, true}, left},
         {1520, 0, 400, 300}},
        {"no usable monitor keeps the rectangle", {-5, -5, 0, 0}, {{{0, 0, 0, 0}, true}}, {-5, -5, 0, 0}},
        {"no monitor keeps the rectangle", {7, 8, 9, 10}, {}, {7, 8, 9, 10}},
        {"clamped at the far edges", {1000000, 1000000, 1000000, 1000000}, {left}, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitWindowRectToMonitors(c.rect, c.monitors), c.expected) << c.name;
    }
}

class WindowStateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name and process id keep tests that run at the same time in separate processes
        // out of each other's files.
        dir_ = fs::temp_directory_path() /
               ("tovarin-window-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(::getpid()));
        // Clears what an aborted run with the same process id may have left behind, since several
        // tests depend on the state file being absent at first.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Only the root is filled in; tests that need other modes change their own copy. The root
    // directory is not created here, so a first write has to create it.
    WindowRestoreSettings settings() const {
        WindowRestoreSettings s;
        s.playerStateRoot = dir_ / "state/game_catalogue/game_host";
        return s;
    }
    // Spelled out on its own instead of being asked from the persistence object, so that a change
    // of the default location makes tests fail.
    fs::path defaultPath() const { return dir_ / "state/game_catalogue/game_host/window.json"; }
    // An output stream does not create directories, so the parent has to exist before the file is
    // opened.
    void writeState(const std::string& text) const {
        fs::create_directories(defaultPath().parent_path());
        std::ofstream(defaultPath(), std::ios::binary) << text;
    }

    fs::path dir_;
};

// With no file, the state is the window's current frame plus maximized. The normal size and
// position are still applied before maximize, which gives the window a frame to return to.
TEST_F(WindowStateFiles, FirstRunMaximizesAndWritesOnTheFirstFrame) {
    CapturedLog log;
    RecordingWindow window;
    WindowStatePersistence persistence;
    persistence.restore(settings(), window);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"extent 1280x720", "position 100,80", "maximize"}));
    EXPECT_TRUE(persistence.active());
    EXPECT_TRUE(persistence.coversMonitor());
    EXPECT_EQ(persistence.windowStatePath(), defaultPath());
    EXPECT_TRUE(log.lines().empty());

    // The first frame finds no change yet (none ever happened) and writes, creating the directories.
    persistence.saveWhenSettled(kT0);
    // Waits for the background write; without it the read below could come too early.
    persistence.finishWrite();
    EXPECT_EQ(readFile(defaultPath()),
              R"({"fullscreen":false,"maximized":true,"normal":{"height":720,"width":1280,"x":100,"y":80}})");
    EXPECT_EQ(persistence.savedWindowState(), persistence.windowState());
}

// The saved rectangle hangs over the right and top edges: x 1800 is limited to 1920 - 900 = 1020
// and y -50 to 0. The fitted values become the current state, and the next save writes them in
// place of those read.
TEST_F(WindowStateFiles, SavedStateIsFittedAndAppliedAndExtraKeysDisappear) {
    writeState(R"({"normal":{"x":1800,"y":-50,"width":900,"height":700},"maximized":false,"fullscreen":true,)"
               R"("theme":"dark"})");
    RecordingWindow window;
    WindowStatePersistence persistence;
    persistence.restore(settings(), window);
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"extent 900x700", "position 1020,0", "host fullscreen on"}));
    EXPECT_EQ(persistence.windowState(), (DesktopWindowState{1020, 0, 900, 700, false, true}));
    EXPECT_TRUE(persistence.coversMonitor());
    // No sample was taken before this, so the fitted state alone is reason enough to write.
    persistence.save(kT0);
    persistence.finishWrite();
    EXPECT_EQ(readFile(defaultPath()),
              R"({"fullscreen":true,"maximized":false,"normal":{"height":700,"width":900,"x":1020,"y":0}})");
}

// A bad file must not stop the start: restore returns normally, logs one warning and behaves as on
// a first run.
TEST_F(WindowStateFiles, CorruptOrHostileFilesFallBackToTheDefaultsWithAWarning) {
    // Text that parses but breaks a rule gets this fixed message, while malformed JSON passes on
    // the parser's own message. Hence the two kinds of expected prefix.
    const std::string invalid = "warning|Window preference ignored: invalid state";
    const struct {
        const char* name;
        std::string text;
        std::string warningPrefix; // empty: no warning expected
    } cases[] = {
        {"empty", "", "warning|Window preference ignored: [json.exception.parse_error"},
        {"cut off", R"({"normal":{"x":1,"y")",
         "warning|Window preference ignored: [json.exception.parse_error"},
        {"comment", "{} // note", "warning|Window preference ignored: [json.exception.parse_error"},
        {"zero width",
         R"({"normal":{"x":0,"y":0,"width":0,"height":5},"maximized":false,"fullscreen":false})", invalid},
        {"fractional x",
         R"({"normal":{"x":1.5,"y":0,"width":5,"height":5},"maximized":false,"fullscreen":false})", invalid},
        {"no fullscreen", R"({"normal":{"x":0,"y":0,"width":5,"height":5},"maximized":false})", invalid},
        {"wrong types", R"({"normal":"big","maximized":"yes","fullscreen":1})", invalid},
        {"huge coordinates",
         R"({"normal":{"x":9e99,"y":0,"width":5,"height":5},"maximized":false,"fullscreen":false})", invalid},
        {"huge file", std::string(2 * 1024 * 1024, ' ') + "{}", invalid},
    };
    for (const auto& c : cases) {
        writeState(c.text);
        // Created anew for each case, so the line count below belongs to this case alone.
        CapturedLog log;
        RecordingWindow window;
        // Chosen so that the defaults need fitting too. It ends at x -1500, off the monitor, so
        // the primary is used: width 2500 is cut to 1920, x becomes 0, and y 300 is limited to
        // 1080 - 900 = 180.
        window.frame = {-4000, 300, 2500, 900};
        WindowStatePersistence persistence;
        persistence.restore(settings(), window);
        // Defaults: the current frame, fitted, maximized.
        EXPECT_EQ(window.calls, (std::vector<std::string>{"extent 1920x900", "position 0,180", "maximize"}))
            << c.name;
        EXPECT_EQ(persistence.windowState(), (DesktopWindowState{0, 180, 1920, 900, true, false})) << c.name;
        const auto lines = log.lines();
        // Has to stop the test on failure, because the next line indexes the first entry.
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the rest of a parser message is left open.
        EXPECT_EQ(lines[0].rfind(c.warningPrefix, 0), 0u) << c.name << ": " << lines[0];
    }
}

TEST_F(WindowStateFiles, OffScreenStateLandsOnTheMonitorAndMissingOrOddFilesAreSilent) {
    // The position is the largest the decoder accepts, so the file is valid and only fitting
    // changes it: x becomes 1920 - 640 = 1280 and y 1080 - 480 = 600.
    writeState(
        R"({"normal":{"x":1000000,"y":1000000,"width":640,"height":480},"maximized":false,"fullscreen":false})");
    {
        RecordingWindow window;
        WindowStatePersistence persistence;
        persistence.restore(settings(), window);
        EXPECT_EQ(window.calls, (std::vector<std::string>{"extent 640x480", "position 1280,600"}));
    }
    // A directory where the file should be reads like a missing file.
    fs::remove(defaultPath());
    // The path now exists but is not a regular file, which must lead to the silent first-run
    // defaults and not to a warning.
    fs::create_directories(defaultPath());
    CapturedLog log;
    RecordingWindow window;
    WindowStatePersistence persistence;
    persistence.restore(settings(), window);
    EXPECT_EQ(window.calls.back(), "maximize");
    EXPECT_TRUE(log.lines().empty());
}

// Three kinds of run handle the window in their own way and leave the state file alone. The cases
// also fix the precedence: the first has all three conditions set and the environment size wins,
// the second has two and gamescope wins over agent mode.
TEST_F(WindowStateFiles, SomeRunsBypassPersistence) {
    const fs::path explicitPath = dir_ / "explicit/window.json";
    const struct {
        const char* name;
        bool sizeFromEnvironment;
        std::string gamescope;
        bool agentMode;
        std::string statePath;
        std::vector<std::string> calls;
    } cases[] = {
        {"window size from the environment", true, "gamescope-0", true, "", {"fullscreen allowed no"}},
        {"gamescope", false, "gamescope-0", true, "", {"host fullscreen on"}},
        {"agent mode", false, "", true, "", {"maximize"}},
    };
    // A valid file is present, so a run that did read it would show up as an extent of 300x200 in
    // the calls.
    writeState(R"({"normal":{"x":1,"y":2,"width":300,"height":200},"maximized":false,"fullscreen":false})");
    for (const auto& c : cases) {
        RecordingWindow window;
        auto s = settings();
        s.windowSizeFromEnvironment = c.sizeFromEnvironment;
        s.gamescopeWaylandDisplay = c.gamescope;
        s.agentMode = c.agentMode;
        s.statePath = c.statePath;
        WindowStatePersistence persistence;
        persistence.restore(s, window);
        EXPECT_EQ(window.calls, c.calls) << c.name;
        EXPECT_FALSE(persistence.active()) << c.name;
        EXPECT_FALSE(persistence.coversMonitor()) << c.name;
        // Neither sampled nor written.
        persistence.sample(window, kT0);
        // Both ways of saving are tried, each followed by a wait, so a write started by either
        // would be finished before the checks.
        persistence.save(kT0);
        persistence.finishWrite();
        persistence.saveWhenSettled(kT0);
        persistence.finishWrite();
        // Sampling must return before it asks the window anything, not just throw the answer away.
        EXPECT_EQ(window.samples, 0) << c.name;
        EXPECT_FALSE(fs::exists(explicitPath)) << c.name;
    }

    // Agent mode with an explicit path persists, and the explicit path wins over the default.
    fs::create_directories(explicitPath.parent_path());
    // Differs from the default file in its position, 5,6 against 1,2, so the calls below tell
    // which of the two was read.
    std::ofstream(explicitPath) << R"({"normal":{"x":5,"y":6,"width":300,"height":200},"maximized":false,)"
                                   R"("fullscreen":false})";
    RecordingWindow window;
    auto s = settings();
    s.agentMode = true;
    s.statePath = explicitPath.string();
    WindowStatePersistence persistence;
    persistence.restore(s, window);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"extent 300x200", "position 5,6"}));
    EXPECT_EQ(persistence.windowStatePath(), explicitPath);
}

TEST_F(WindowStateFiles, RelativeStatePathIsFatal) {
    RecordingWindow window;
    auto s = settings();
    s.statePath = "state/window.json";
    WindowStatePersistence persistence;
    // Caught by hand because the message is checked as well as the type.
    try {
        persistence.restore(s, window);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Window preference path must be absolute");
    }
    // The path is checked before the window is touched, so a failed restore leaves it as it was.
    EXPECT_TRUE(window.calls.empty());
    EXPECT_FALSE(persistence.active());
}

// The cases run in order on one object, so each expected state builds on the one before. For
// example, the normal frame 10,20 taken in by one case is still there when the next reports
// maximized without a frame.
TEST_F(WindowStateFiles, SamplingFollowsTheNormalFrameOutsideFullscreenAndMinimize) {
    RecordingWindow window;
    WindowStatePersistence persistence;
    persistence.restore(settings(), window);
    // A copy from before any sampling: 100,80 with 1280x720, maximized. Cases that must change
    // nothing are compared with it.
    const DesktopWindowState restored = *persistence.windowState();

    WindowStateSample s;
    s.open = true;
    s.normalFrame = WindowRect{10, 20, 640, 480};
    const struct {
        const char* name;
        // The flags in the initializers stand, in order, for open, windowed fullscreen, host
        // fullscreen, minimized and maximized, followed by the normal frame.
        WindowStateSample sample;
        DesktopWindowState expected;
    } cases[] = {
        {"closed window is ignored", WindowStateSample{false, false, false, false, false, s.normalFrame},
         restored},
        {"minimized keeps the frame", WindowStateSample{true, false, false, true, false, s.normalFrame},
         restored},
        {"windowed fullscreen keeps the frame",
         WindowStateSample{true, true, false, false, false, s.normalFrame}, restored},
        {"host fullscreen sets only the flag",
         WindowStateSample{true, false, true, false, false, s.normalFrame},
         DesktopWindowState{restored.x, restored.y, restored.width, restored.height, restored.maximized,
                            true}},
        {"normal window follows", WindowStateSample{true, false, false, false, false, s.normalFrame},
         DesktopWindowState{10, 20, 640, 480, false, false}},
        {"maximized without a normal frame", WindowStateSample{true, false, false, false, true, std::nullopt},
         DesktopWindowState{10, 20, 640, 480, true, false}},
        {"empty normal frame is ignored",
         WindowStateSample{true, false, false, false, false, WindowRect{1, 1, 0, 5}},
         DesktopWindowState{10, 20, 640, 480, false, false}},
    };
    auto now = kT0;
    for (const auto& c : cases) {
        const auto before = *persistence.windowState();
        const auto changedBefore = persistence.lastWindowStateChange();
        // Every case gets its own time, so a change time that moved can be told from one that
        // stayed.
        now += 1s;
        window.current = c.sample;
        persistence.sample(window, now);
        EXPECT_EQ(persistence.windowState(), c.expected) << c.name;
        // Only a real difference may move the change time, since the settling delay depends on it.
        // The first three cases leave it alone; host fullscreen, the fourth, sets it to kT0 + 4s.
        // The last case moves it as well, because maximized goes off although the empty frame is
        // ignored.
        EXPECT_EQ(persistence.lastWindowStateChange(), before == c.expected ? changedBefore : now) << c.name;
    }
}

TEST_F(WindowStateFiles, ContinuousResizingWritesOnceHalfASecondAfterTheLastStep) {
    RecordingWindow window;
    WindowStatePersistence persistence;
    persistence.restore(settings(), window);
    // Gets the first-run write out of the way, so that later writes can come only from the
    // resizing.
    persistence.saveWhenSettled(kT0);
    persistence.finishWrite();
    const std::string initial = readFile(defaultPath());
    ASSERT_FALSE(initial.empty());

    // Two seconds of resizing, one step per 16 ms frame.
    WindowStateSample sample;
    sample.open = true;
    auto now = kT0;
    for (int frame = 1; frame <= 125; ++frame) {
        now = kT0 + frame * 16ms;
        // The width differs in every frame, from 801 up to 925, so the change time moves on each
        // step and the half second never runs out.
        sample.normalFrame = WindowRect{100, 80, 800 + frame, 600};
        persistence.sample(sample, now);
        persistence.saveWhenSettled(now);
        persistence.finishWrite();
        ASSERT_EQ(readFile(defaultPath()), initial) << frame;
    }
    const auto lastStep = now;
    int writes = 0;
    std::string previous = initial;
    // The same sample is repeated here, which leaves the change time at the last step. In steps of
    // 16 ms, 496 ms is still too early and 512 ms is the first frame that may write.
    for (auto t = lastStep + 16ms; t <= lastStep + 2s; t += 16ms) {
        persistence.sample(sample, t);
        persistence.saveWhenSettled(t);
        persistence.finishWrite();
        const std::string text = readFile(defaultPath());
        if (text != previous) {
            ++writes;
            previous = text;
            // One nanosecond less than half a second, so exactly 500 ms would pass too. The upper
            // limit allows one more frame of 16 ms.
            EXPECT_GT(t - lastStep, 499'999'999ns);
            EXPECT_LE(t - lastStep, 516ms);
        }
    }
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(decodeText(previous), (DesktopWindowState{100, 80, 925, 600, false, false}));

    // Unchanged states are not written again.
    std::ofstream(defaultPath(), std::ios::trunc) << "external";
    persistence.save(lastStep + 10s);
    persistence.finishWrite();
    EXPECT_EQ(readFile(defaultPath()), "external");
}

// An atomic write waits for the disk to flush, which under load takes longer than a frame may wait:
// the caller goes on while the file is being written, and a changed state waits for that write
// instead of racing it.
TEST_F(WindowStateFiles, SavingGoesOnWhileTheDiskFlushIsOut) {
    RecordingWindow window;
    WindowStatePersistence persistence;
    persistence.restore(settings(), window);
    // Kept from before the sample below, to show later which state the held-up write contained.
    const auto first = persistence.windowState();
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    bool flushing = false;
    bool released = false;
    bool onCaller = false;
    // Holds the writing thread between flushing the temporary file and replacing the destination.
    // The hook refers to local variables, so it must be removed before the test ends.
    os::detail::setAtomicWriteStepHook([&](std::string_view step, const fs::path& destination) {
        if (step != "temporary-flushed" || destination != defaultPath()) return;
        std::unique_lock lock(mutex);
        // On the caller's thread it must not block, because that same thread has to set released
        // later; waiting here would hang the test instead of failing it.
        if (std::this_thread::get_id() == caller) {
            onCaller = true;
            return;
        }
        flushing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    persistence.saveWhenSettled(kT0);
    {
        std::unique_lock lock(mutex);
        // Either flag ends the wait, so the test goes on whether the write runs in the background
        // or on this thread.
        changed.wait(lock, [&] { return flushing || onCaller; });
    }
    EXPECT_FALSE(onCaller) << "the caller's thread waited for the disk";

    WindowStateSample sample;
    sample.open = true;
    sample.normalFrame = WindowRect{1, 2, 300, 400};
    persistence.sample(sample, kT0 + 1s);
    // The state has changed, but the first write is still out, so this call must neither block nor
    // start a second one.
    persistence.save(kT0 + 2s);
    // A state counts as saved only when its write has finished, not when it starts.
    EXPECT_FALSE(persistence.savedWindowState());
    EXPECT_FALSE(fs::exists(defaultPath()));
    {
        const std::lock_guard lock(mutex);
        // Set under the mutex, so the waiting thread cannot miss it between its check and going to
        // sleep.
        released = true;
    }
    changed.notify_all();
    persistence.finishWrite();
    // The finished write reports the state it was started with, although the window has moved on
    // since.
    EXPECT_EQ(persistence.savedWindowState(), first);
    EXPECT_EQ(decodeText(readFile(defaultPath())), first);

    // The changed state is written only by this later call. The hook is still set, but released
    // stays true, so it no longer holds the writer.
    persistence.save(kT0 + 3s);
    persistence.finishWrite();
    os::detail::setAtomicWriteStepHook({});
    EXPECT_EQ(decodeText(readFile(defaultPath())), (DesktopWindowState{1, 2, 300, 400, false, false}));
    EXPECT_EQ(persistence.savedWindowState(), persistence.windowState());
}

// After a failure, saves within five seconds of it do nothing, and the failure is logged once.
TEST_F(WindowStateFiles, FailedWritesWarnOnceAndRetryAfterFiveSeconds) {
    struct Case {
        const char* name;
        std::string warningPrefix;
        // Plain function pointers, so the lambdas can capture nothing and get the path as an
        // argument.
        void (*block)(const fs::path& statePath);
        void (*unblock)(const fs::path& statePath);
    };
    const Case cases[] = {
        {"directory cannot be created", "warning|Window preference directory: ",
         [](const fs::path& p) { std::ofstream(p.parent_path()) << "a file where the directory belongs"; },
         [](const fs::path& p) { fs::remove(p.parent_path()); }},
        {"file cannot be replaced", "warning|Window preference save: failed to replace destination file",
         [](const fs::path& p) { fs::create_directories(p / "occupied"); },
         [](const fs::path& p) { fs::remove_all(p); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        const fs::path statePath = dir_ / ("case" + std::to_string(index++)) / "sub" / "window.json";
        // Stops one level above the state file's directory, so that the first case can put a file
        // where that directory belongs. The second case blocks the final replacement instead, with
        // a non-empty directory at the file's own path.
        fs::create_directories(statePath.parent_path().parent_path());
        c.block(statePath);
        CapturedLog log;
        RecordingWindow window;
        auto s = settings();
        s.statePath = statePath.string();
        WindowStatePersistence persistence;
        persistence.restore(s, window);

        persistence.save(kT0);
        persistence.finishWrite();
        // Still blocked, yet it must neither add a warning nor restart the wait: the retry below
        // is due five seconds after the first failure, not after this call.
        persistence.save(kT0 + 1s);
        persistence.finishWrite();
        c.unblock(statePath);
        // The obstacle is gone by now, so a missing file here proves that the wait held the write
        // back, one millisecond before its end.
        persistence.save(kT0 + 4999ms);
        persistence.finishWrite();
        EXPECT_FALSE(fs::exists(statePath)) << c.name;
        EXPECT_FALSE(persistence.savedWindowState()) << c.name;
        persistence.save(kT0 + 5s);
        persistence.finishWrite();
        EXPECT_EQ(decodeText(readFile(statePath)), persistence.windowState()) << c.name;
        EXPECT_EQ(persistence.savedWindowState(), persistence.windowState()) << c.name;

        const auto lines = log.lines();
        // Counts the restore as well, which must have stayed silent about the blocked path.
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].rfind(c.warningPrefix, 0), 0u) << c.name << ": " << lines[0];

        // After a success the next change is written without waiting.
        WindowStateSample sample;
        sample.open = true;
        sample.normalFrame = WindowRect{1, 2, 300, 400};
        persistence.sample(sample, kT0 + 5001ms);
        // Comes only 2 ms after the successful write and 1 ms after the change. Unlike
        // saveWhenSettled, save does not wait for the window to settle, and the success has ended
        // the retry delay.
        persistence.save(kT0 + 5002ms);
        persistence.finishWrite();
        EXPECT_EQ(decodeText(readFile(statePath))->width, 300) << c.name;
    }
}

} // namespace
