// The manual session trace written to real files under a temporary directory and read back line by
// line; time comes from a clock the test steps.

#include "tovarin/player_core/ManualSessionTrace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tovarin::player_core::ManualSessionTrace;
using tovarin::player_core::manualSessionHitchThreshold;
using Viewport = ManualSessionTrace::Viewport;
using Counters = ManualSessionTrace::PresentationCounters;
using TimePoint = std::chrono::steady_clock::time_point;
using std::chrono::nanoseconds;

// Fixture for traces written to real files. A test opens a trace on a path under dir_, moves now_
// by hand, records events, then parses the file with lines() and picks record types with ofType().
// Since time changes only when a test adds to now_, timestamps and intervals can be compared
// exactly.
class ManualSessionTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time apart. The
        // directory is only cleared here, not created: the trace creates the parents of its own
        // output path.
        dir_ = fs::temp_directory_path() / ("manual-trace-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    ManualSessionTrace::Clock clock() {
        // The lambda holds the fixture, not a copy of the time, so a step of now_ shows in a trace
        // that is already open. The trace must therefore not outlive the fixture.
        return [this] { return TimePoint(nanoseconds(now_)); };
    }
    ManualSessionTrace open(const fs::path& path, Viewport viewport = {}, Counters counters = {}) {
        return ManualSessionTrace(path, provenance(), viewport, counters, clock());
    }
    static ManualSessionTrace::Provenance provenance() {
        // Eight different texts, so two provenance fields swapped in the output would fail the
        // comparison in the start record.
        return {"game_catalogue", "V8 realm", "/opt/tovarin root", "bundle-7", "built by ci", "b-42", "ab12", "f00d"};
    }

    // Every line as JSON; each line must already be in the compact, key-ordered form.
    static std::vector<json> lines(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<json> result;
        std::string line;
        while (std::getline(in, line)) {
            json record = json::parse(line);
            // dump() without arguments writes no spaces and nlohmann::json sorts object keys, so
            // equality means the line on disk has exactly that form. A line cut short would
            // already have thrown in parse().
            EXPECT_EQ(record.dump(), line) << "not compact with ordered keys";
            result.push_back(std::move(record));
        }
        return result;
    }
    static std::vector<json> ofType(const std::vector<json>& records, const std::string& type) {
        std::vector<json> result;
        for (const auto& r : records)
            if (r["type"] == type) result.push_back(r);
        return result;
    }

    fs::path dir_;
    std::int64_t now_ = 1'000'000; // nanoseconds of the stepped clock
};

// One trace from start to end. The file should finish with nine lines: one start, three inputs,
// one viewport change, three presents and one end.
TEST_F(ManualSessionTraceTest, RecordsReadBackFromTheFile) {
    const fs::path path = dir_ / "nested" / "trace.jsonl";
    const Viewport initial{1280, 720, 1.0, 60.0, 1280, 720};
    // The counters {3, 1} are the totals before the trace began. The presents below continue from
    // them with {4, 1}, and the end record still counts three presents, not six.
    auto trace = open(path, initial, {3, 1});
    EXPECT_EQ(trace.outputPath(), path);

    // The start record is on disk at once.
    auto records = lines(path);
    ASSERT_EQ(records.size(), 1u);
    const json& start = records[0];
    EXPECT_EQ(start["type"], "sessionStart");
    EXPECT_EQ(start["schema"], "tovarin.manual-session-trace");
    EXPECT_EQ(start["version"], 1);
    EXPECT_EQ(start["monotonicTimestampNs"], now_);
    // The wall time comes from the real clock, not from now_, so only a lower bound can be
    // checked; this one lies in September 2020.
    EXPECT_GT(start["wallTimestampUnixNs"].get<std::int64_t>(), 1'600'000'000'000'000'000);
    EXPECT_EQ(start["softwarePresentDefinition"],
              "Dawn-accepted software surface present; not physical compositor scanout");
    EXPECT_EQ(start["provenance"], (json{{"product", "game_catalogue"}, {"runtime", "V8 realm"},
                                         {"runtimeRoot", "/opt/tovarin root"}, {"bundleArtifactIdentity", "bundle-7"},
                                         {"hostBuildInfo", "built by ci"}, {"hostBuildId", "b-42"},
                                         {"hostBinarySha256", "ab12"}, {"hostGitRevision", "f00d"}}));
    EXPECT_EQ(start["viewport"], (json{{"windowContentWidth", 1280}, {"windowContentHeight", 720},
                                       {"windowDevicePixelRatio", 1.0}, {"displayRefreshHz", 60.0},
                                       {"softwareSurfaceWidth", 1280}, {"softwareSurfaceHeight", 720}}));

    // Input: three recorded kinds, the rest ignored without counting.
    now_ += 100;
    os::MouseButtonEvent mouse;
    mouse.x = 4, mouse.y = 5, mouse.screenX = 104, mouse.screenY = 205, mouse.buttons = 2;
    mouse.button = os::MouseButton::Right;
    mouse.state = os::kMouseButtonDoubleClick;
    mouse.clickCount = 2;
    mouse.modifiers.shift = true;
    // The event's own timestamp is in milliseconds and is written as it is, beside the trace's
    // nanosecond time from the stepped clock.
    mouse.identity.timestamp = 77.5;
    os::PointerButtonEvent pen;
    pen.pointerId = 9, pen.pointerType = os::kPointerTypePen, pen.primary = true;
    pen.state = os::kPointerButtonCancelled;
    // A value without a button name: the event is still recorded, with the button as "undefined".
    pen.button = static_cast<os::MouseButton>(7);
    pen.pointerLocked = true;
    // JSON has no NaN, so the record is expected to hold null here.
    pen.identity.timestamp = std::numeric_limits<double>::quiet_NaN();
    os::KeyboardEvent key;
    key.state = os::kKeyPressed;
    key.code = "KeyQ";
    key.key = "q";
    key.keyCode = os::KeyCode::KeyQ;
    key.repeated = true;
    key.modifiers.control = true;
    key.modifiers.meta = true;
    // Copies of good events with a state the trace does not know. Unlike an unknown button, an
    // unknown state drops the whole event.
    os::KeyboardEvent oddKey = key;
    oddKey.state = 5;
    os::MouseButtonEvent oddMouse = mouse;
    oddMouse.state = 3;
    const os::InputEvent ignored[] = {os::MouseMoveEvent{}, os::MouseWheelEvent{}, os::InputCharacterEvent{u'x'},
                                      os::InputFocusEvent{}, oddKey, oddMouse};
    trace.recordInput(mouse);
    // Sent between the recorded events, so a wrongly kept one would shift the inputs checked by
    // index below and raise inputEventCount above 3.
    for (const auto& e : ignored) trace.recordInput(e);
    trace.recordInput(pen);
    trace.recordInput(key);

    // Viewport: the one given at creation counts as recorded.
    trace.recordViewport(initial);
    Viewport resized = initial;
    // One changed field is enough for a new record; the second call with the same values adds
    // none. Together with the repeat of the initial viewport, three calls leave one record.
    resized.softwareSurfaceWidth = 800;
    trace.recordViewport(resized);
    trace.recordViewport(resized);

    // Presents: the first has no interval; the first fresh one has no fresh interval.
    now_ += 1000;
    // No present came before this one, so its interval is null. It is not fresh either, so it does
    // not start the fresh intervals.
    trace.recordSoftwarePresent(false, {4, 1}, {1.5f, std::nullopt});
    now_ += 500;
    // Infinity becomes null like any value that is not finite. The present is 500 ns after the
    // last one, but it is the first fresh one, so only intervalNs has a value.
    trace.recordSoftwarePresent(true, {5, 2}, {std::numeric_limits<float>::infinity(), 2.25f});
    // At 60 Hz, 3.6 periods of 16.67 ms are 60 ms, the same as the fixed lower limit. An interval
    // equal to the threshold must count, which pins the rule to "at least" and not "more than".
    now_ += 60'000'000; // exactly the 60 Hz threshold: a hitch
    trace.recordSoftwarePresent(true, {6, 3}, {});

    // Buffered until two seconds have passed since the last write.
    trace.tick();
    // Only about 60 ms have passed on the stepped clock, so the tick writes nothing and the file
    // still holds just the start record.
    EXPECT_EQ(lines(path).size(), 1u);
    now_ += 2'000'000'000;
    trace.tick();
    // The start record plus the seven buffered ones: three inputs, one viewport and three
    // presents.
    EXPECT_EQ(lines(path).size(), 8u);

    now_ += 7;
    trace.close(false);
    const std::int64_t closedAt = now_;
    // The first close decides the end record. Had this call counted, cleanShutdown would read true
    // or a second end record would appear; the input after it must not add a line either.
    trace.close(true); // later calls do nothing
    trace.recordInput(key);

    records = lines(path);
    ASSERT_EQ(records.size(), 9u);
    const auto inputs = ofType(records, "input");
    ASSERT_EQ(inputs.size(), 3u);
    // The whole object is compared, so an extra or missing key fails too. elapsedNs is measured
    // from the opening of the trace: 1'000'100 - 1'000'000 = 100.
    EXPECT_EQ(inputs[0], (json{{"type", "input"}, {"inputType", "mouseButton"}, {"monotonicTimestampNs", 1'000'100},
                               {"elapsedNs", 100}, {"nativeTimestampMs", 77.5}, {"button", "right"},
                               {"state", "doubleClick"}, {"clickCount", 2}, {"x", 4}, {"y", 5}, {"screenX", 104},
                               {"screenY", 205}, {"buttons", 2}, {"pointerLocked", false},
                               {"modifiers", {{"control", false}, {"shift", true}, {"alt", false}, {"meta", false}}}}));
    EXPECT_EQ(inputs[1]["inputType"], "pointerButton");
    EXPECT_EQ(inputs[1]["button"], "undefined");
    EXPECT_EQ(inputs[1]["state"], "cancelled");
    EXPECT_EQ(inputs[1]["pointerType"], "pen");
    EXPECT_EQ(inputs[1]["pointerId"], 9);
    EXPECT_EQ(inputs[1]["primary"], true);
    EXPECT_EQ(inputs[1]["pointerLocked"], true);
    EXPECT_TRUE(inputs[1]["nativeTimestampMs"].is_null());
    // The key event never set its native timestamp, so the default 0.0 is written, not null.
    EXPECT_EQ(inputs[2], (json{{"type", "input"}, {"inputType", "key"}, {"monotonicTimestampNs", 1'000'100},
                               {"elapsedNs", 100}, {"nativeTimestampMs", 0.0}, {"state", "pressed"}, {"code", "KeyQ"},
                               {"key", "q"}, {"keyCode", 0x51}, {"repeated", true},
                               {"modifiers", {{"control", true}, {"shift", false}, {"alt", false}, {"meta", true}}}}));

    const auto viewports = ofType(records, "viewport");
    ASSERT_EQ(viewports.size(), 1u);
    EXPECT_EQ(viewports[0]["viewport"]["softwareSurfaceWidth"], 800);

    const auto presents = ofType(records, "softwarePresent");
    ASSERT_EQ(presents.size(), 3u);
    EXPECT_TRUE(presents[0]["intervalNs"].is_null());
    EXPECT_EQ(presents[0]["fresh"], false);
    EXPECT_EQ(presents[0]["latestCompletedGpuBusyMs"], 1.5);
    EXPECT_TRUE(presents[0]["latestCompletedGpuSpanMs"].is_null());
    EXPECT_EQ(presents[1]["intervalNs"], 500);
    // The two intervals are kept apart: intervalNs runs from the last present of either kind,
    // freshIntervalNs from the last fresh one, and there was none yet.
    EXPECT_TRUE(presents[1]["freshIntervalNs"].is_null());
    EXPECT_EQ(presents[1]["freshCadenceHitch"], false);
    EXPECT_TRUE(presents[1]["latestCompletedGpuBusyMs"].is_null()) << "not finite";
    EXPECT_EQ(presents[1]["latestCompletedGpuSpanMs"], 2.25);
    EXPECT_EQ(presents[2]["freshIntervalNs"], 60'000'000);
    EXPECT_EQ(presents[2]["freshCadenceHitch"], true);

    const json& end = records.back();
    EXPECT_EQ(end["type"], "sessionEnd");
    EXPECT_EQ(end["monotonicTimestampNs"], closedAt);
    EXPECT_EQ(end["durationNs"], closedAt - 1'000'000);
    EXPECT_EQ(end["cleanShutdown"], false);
    EXPECT_EQ(end["softwarePresentCount"], 3);
    EXPECT_EQ(end["freshSoftwarePresentCount"], 2);
    // The rate comes from the fresh intervals, not from the session's length: one interval of 60
    // ms gives about 16.67 per second, though the session lasted over two seconds.
    EXPECT_DOUBLE_EQ(end["freshSoftwarePresentFps"].get<double>(), 1e9 / 60'000'000.0);
    EXPECT_EQ(end["freshPresentIntervalsNs"]["hitchCount"], 1);
    EXPECT_EQ(end["freshPresentIntervalsNs"]["hitchRule"], "fresh interval >= max(60ms, 3.6x current display period)");
    EXPECT_EQ(end["inputEventCount"], 3);
}

// A null pointer stands for an unset variable and, like empty or blank text, gives no directory.
// Only white space at the ends is cut: the space inside "/tmp/my traces" stays, and a relative
// path is not made absolute.
TEST(ManualSessionTraceDirectory, IsTheTrimmedVariableWhenAnythingIsLeft) {
    const struct {
        const char* value;
        std::optional<fs::path> directory;
    } cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {" \t\r\n ", std::nullopt},
        {"/tmp/traces", fs::path("/tmp/traces")},
        {"\t /tmp/my traces \n", fs::path("/tmp/my traces")},
        {"relative", fs::path("relative")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tovarin::player_core::manualSessionTraceDirectory(c.value), c.directory)
            << (c.value ? c.value : "(unset)");
    }
}

TEST(ManualSessionHitchThreshold, IsTheLargerOf60MsAndThreePointSixPeriods) {
    const struct {
        double hz;
        std::int64_t ns;
    } cases[] = {
        {60.0, 60'000'000}, {30.0, 120'000'000}, {144.0, 60'000'000}, {0.0, 60'000'000}, {-30.0, 60'000'000},
        {std::nan(""), 60'000'000}, {std::numeric_limits<double>::infinity(), 60'000'000}, {24.0, 150'000'000},
        {59.94, 60'060'060},
    };
    for (const auto& c : cases) EXPECT_EQ(manualSessionHitchThreshold(c.hz).count(), c.ns) << c.hz;
}

// Nearest rank takes a value that really occurred, at rank ceil(p * n) of the sorted intervals,
// and never averages two. For {20, 10}, p50 is rank 1 of 10, 20 and so 10, while p95 is rank 2 and
// so 20.
TEST_F(ManualSessionTraceTest, EndStatisticsUseNearestRank) {
    std::vector<std::int64_t> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back(i);
    const struct {
        // The pair is given in falling order, so statistics taken without sorting would fail. The
        // expected rate is the count times 1e9 over the sum: 2e9 / 30 for the pair, 100e9 / 5050
        // for 1 to 100.
        std::vector<std::int64_t> intervals; // between fresh presents, in recording order
        json p50, p95, p99, max, fps;
    } cases[] = {
        {{}, nullptr, nullptr, nullptr, nullptr, nullptr}, // one fresh present
        {{5}, 5, 5, 5, 5, 1e9 / 5},
        {{20, 10}, 10, 20, 20, 20, 2e9 / 30},
        {hundred, 50, 95, 99, 100, 100e9 / 5050},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        const fs::path path = dir_ / ("stats-" + std::to_string(index++) + ".jsonl");
        {
            auto trace = open(path);
            // The first fresh present only sets the starting point, so n intervals take n + 1
            // presents. With no intervals the count is 0 and the other statistics and the rate are
            // null.
            trace.recordSoftwarePresent(true, {}, {});
            for (auto interval : c.intervals) {
                now_ += interval;
                trace.recordSoftwarePresent(true, {}, {});
            }
        } // destroyed unclosed: a clean end
        // Read after the inner scope has ended, because the trace's destructor writes the end
        // record.
        const json end = lines(path).back();
        EXPECT_EQ(end["cleanShutdown"], true);
        const json& stats = end["freshPresentIntervalsNs"];
        EXPECT_EQ(stats["count"], c.intervals.size());
        EXPECT_EQ(stats["p50"], c.p50);
        EXPECT_EQ(stats["p95"], c.p95);
        EXPECT_EQ(stats["p99"], c.p99);
        EXPECT_EQ(stats["max"], c.max);
        if (c.fps.is_null()) {
            EXPECT_TRUE(end["freshSoftwarePresentFps"].is_null());
        } else {
            EXPECT_DOUBLE_EQ(end["freshSoftwarePresentFps"].get<double>(), c.fps.get<double>());
        }
    }
}

// Presents the trace was not told of one by one are worked out from the difference between two
// readings of the counters.
TEST_F(ManualSessionTraceTest, CatchUpStampsMissedPresentsWithOneReading) {
    const fs::path path = dir_ / "catch-up.jsonl";
    {
        auto trace = open(path, {}, {5, 2});
        now_ += 1000;
        // From {5, 2} to {8, 3}: 8 - 5 = 3 presents, 3 - 2 = 1 of them fresh. The counters do not
        // tell which one it was; the last of the batch is marked.
        trace.observeSoftwarePresents({8, 3}); // three presents, one of them notified as fresh
        now_ += 1000;
        // The total falls from 8 to 6, so no record is written, but {6, 9} becomes the reference.
        // If 8 had been kept, the next reading of 7 would add nothing, and the test expects one
        // present from it.
        trace.observeSoftwarePresents({6, 9}); // backwards: nothing, but the new reference
        now_ += 1000;
        trace.observeSoftwarePresents({7, 9}); // one more, no new notification
        trace.observeSoftwarePresents({7, 12}); // no new present: nothing
        trace.close(true);
    }
    const auto presents = ofType(lines(path), "softwarePresent");
    ASSERT_EQ(presents.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(presents[i]["monotonicTimestampNs"], 1'001'000) << i;
    EXPECT_EQ(presents[0]["fresh"], false);
    EXPECT_EQ(presents[1]["fresh"], false);
    EXPECT_EQ(presents[2]["fresh"], true);
    // The presents of one batch share one clock reading, so inside the batch the interval is 0.
    EXPECT_EQ(presents[1]["intervalNs"], 0);
    EXPECT_EQ(presents[3]["fresh"], false);
    EXPECT_EQ(presents[3]["monotonicTimestampNs"], 1'003'000);
    EXPECT_TRUE(presents[0]["latestCompletedGpuBusyMs"].is_null());
}

TEST_F(ManualSessionTraceTest, CreationFailuresAndUniqueNames) {
    // Returns the message of a std::runtime_error so that texts can be compared. An exception of
    // another type is not caught here and fails the test.
    auto thrown = [](auto&& make) -> std::string {
        try {
            make();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(nothing thrown)";
    };
    EXPECT_EQ(thrown([] { (void)ManualSessionTrace::createInDirectory({}, {}, {}, {}); }),
              "Manual session trace directory is empty");
    EXPECT_EQ(thrown([&] { (void)open(fs::path()); }), "Manual session trace output path is empty");

    // SetUp leaves no directory behind, and an ofstream does not create parents, so the directory
    // has to exist before the plain file.
    fs::create_directories(dir_);
    std::ofstream(dir_ / "plain-file") << "x";
    // A file stands where a directory is needed. The rest of the message depends on the system, so
    // only the start is compared: rfind with position 0 returns 0 just when the text begins with
    // it.
    EXPECT_EQ(thrown([&] { (void)open(dir_ / "plain-file" / "sub" / "t.jsonl"); })
                  .rfind("Could not create manual session trace directory: ", 0),
              0u);
    fs::create_directories(dir_ / "a-directory");
    // Here the parent exists and the path itself is a directory, so creating directories succeeds
    // and the opening fails, with the other message.
    EXPECT_EQ(thrown([&] { (void)open(dir_ / "a-directory"); }),
              "Could not open manual session trace: " + (dir_ / "a-directory").string());

    // Two traces at once: distinct names through the sequence number.
    auto first = ManualSessionTrace::createInDirectory(dir_ / "traces", provenance(), {}, {});
    auto second = ManualSessionTrace::createInDirectory(dir_ / "traces", provenance(), {}, {});
    const std::regex name(R"(manual-session-(\d+)-(\d+)-(\d+)\.jsonl)");
    std::smatch a, b;
    // The names are kept in variables because the smatch objects point into the strings they
    // matched and are read further down.
    const std::string nameA = first.outputPath().filename().string(), nameB = second.outputPath().filename().string();
    ASSERT_TRUE(std::regex_match(nameA, a, name)) << nameA;
    ASSERT_TRUE(std::regex_match(nameB, b, name)) << nameB;
    // The third number is the sequence, one higher for the second trace, so the names differ even
    // if the other two numbers are equal.
    EXPECT_EQ(std::stoull(b[3].str()), std::stoull(a[3].str()) + 1);
    EXPECT_TRUE(fs::exists(first.outputPath()));
    EXPECT_TRUE(fs::exists(second.outputPath()));
}

} // namespace
