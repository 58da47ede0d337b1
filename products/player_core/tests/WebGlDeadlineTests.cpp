// WebGL work that outlasts the GL deadline, played as a game in the session supervisor: the
// endless fragment loop read back in the same task and from a timer, two to the 24th instances of
// a plain triangle over a 1024² canvas, and an endless loop in GLSL ES 1.00 (read back, or waited
// for by a finish). Each context is lost at the deadline and, as the page asked, restored (on a new
// GL thread where the old never comes back); it draws again, a new context draws, and the
// player's frames go on. The answers are those of the reference browser, which loses such a
// context at its GPU watchdog and restores it (about 30 s there); its headless build here never
// answers these read-backs, so the read-back's own answer is the one the WebGL standard gives a
// lost context. The deadline is shortened through the module's test support from the work's start
// to its loss: the page makes its context and program first and starts the work at a resize the test
// makes once the short deadline is set, and the restored and new contexts open under the usual one.

#include "GlWaitDeadlineTestHook.h"
#include "SupervisorHarness.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tovarin::player_core::test {
namespace {

using internal::SessionLifecycle;

std::string deadlineScript() {
    std::ifstream in(TOVARIN_WEBGL_DEADLINE_SCRIPT, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class WebGlDeadline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gt::ensureDisplay()) << "no Xvfb";
        kept_ = webgl::defaultGlWaitDeadline();
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& line : log_.lines()) {
                if (line.find("FrameController") == std::string::npos)
                    std::fprintf(stderr, "%s\n", line.c_str());
            }
        }
        h_.reset();
        webgl::setDefaultGlWaitDeadlineForTesting(kept_);
    }
    gt::LogLines log_;
    std::unique_ptr<SupervisorHarness> h_;
    std::chrono::nanoseconds kept_{};
};

TEST_F(WebGlDeadline, WorkPastTheDeadlineLosesTheContextWhichComesBackWhileThePlayerGoesOn) {
    const nlohmann::json lostRead = {{"pixels", {7, 7, 7, 7}}, {"lost", true}, {"error", 37442}};
    const nlohmann::json restored = {{"pixels", {255, 0, 255, 255}}, {"lost", false}, {"error", 0}};
    const nlohmann::json fresh = {{"pixels", {0, 0, 255, 255}}, {"lost", false}, {"error", 0}};
    struct Case {
        const char* name;
        std::vector<std::string> steps;
    };
    // In the same task the read-back comes after the loss; from a timer, the loss may come first.
    // GLSL ES 1.00 loops have no abort test, and no draw call can be cut short: such a GL thread
    // may never come back, and each context is restored on a new one.
    const Case cases[] = {
        {"sameTask", {"read", "lost", "restored"}},         {"fromTimer", {"lost", "read", "restored"}},
        {"glsl100", {"read", "lost", "restored"}},          {"instanced", {"read", "lost", "restored"}},
        {"finish", {"finish", "read", "lost", "restored"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string game =
            deadlineScript() + "\ndeadlineCase('" + c.name +
            "', 60000, (record) => console.log('deadline-case: ' + JSON.stringify(record)), (work, canvas) "
            "=> {\n"
            "  canvas.addEventListener('webglcontextlost', () => console.log('deadline-lost'));\n"
            "  window.addEventListener('resize', function once() {\n"
            "    window.removeEventListener('resize', once);\n"
            "    setTimeout(work, 0);\n"
            "  });\n"
            "  console.log('deadline-ready');\n"
            "});\n"
            "Promise.resolve();\n";
        h_ = std::make_unique<SupervisorHarness>(
            false, std::string{}, nullptr,
            std::map<std::string, std::map<std::string, std::string>>{{"gl-deadline", {{"main.js", game}}}});
        ASSERT_TRUE(h_->launcherShown());
        ASSERT_TRUE(h_->launch("gl-deadline").accepted);
        const std::size_t before = log_.count("deadline-case: ");
        const std::size_t ready = log_.count("deadline-ready");
        const std::size_t lost = log_.count("deadline-lost");
        ASSERT_TRUE(
            h_->frameUntil([&] { return log_.count("deadline-ready") > ready; }, std::chrono::seconds(90)));
        // The context and program are made: the short deadline from the work's start to its loss.
        webgl::setDefaultGlWaitDeadlineForTesting(std::chrono::seconds(1));
        dom_core::ViewportState smaller = h_->supervisor->viewport();
        smaller.width -= 10;
        h_->supervisor->resize(smaller);
        const bool lostSeen =
            h_->frameUntil([&] { return log_.count("deadline-lost") > lost; }, std::chrono::seconds(90));
        webgl::setDefaultGlWaitDeadlineForTesting(kept_);
        ASSERT_TRUE(lostSeen);
        const bool answered =
            h_->frameUntil([&] { return log_.count("deadline-case: ") > before; }, std::chrono::seconds(90));
        ASSERT_TRUE(answered);
        std::string line;
        for (const std::string& seen : log_.lines()) {
            if (const std::size_t at = seen.find("deadline-case: "); at != std::string::npos) {
                line = seen.substr(at + 15);
                line = line.substr(0, line.find(" | stack:"));
            }
        }
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(record.is_object()) << line;
        RecordProperty(std::string(c.name) + " set-up ms", record.value("setUpMs", -1));
        const std::vector<std::string> steps = record.at("steps");
        if (std::string(c.name) == "fromTimer") {
            // Whether the loss or the timer's read-back comes first is the deadline's race; both end lost.
            EXPECT_EQ(std::count(steps.begin(), steps.end(), "read"), 1);
            EXPECT_EQ(steps.back(), "restored");
            EXPECT_EQ(record.at("liveBeforeRead"), true);
        } else {
            EXPECT_EQ(steps, c.steps);
        }
        EXPECT_EQ(record.at("linked"), true);
        EXPECT_EQ(record.at("read"), lostRead);
        EXPECT_EQ(record.value("restored", nlohmann::json()), restored);
        EXPECT_EQ(record.value("fresh", nlohmann::json()), fresh);
        // The page's timers and frames go on after the loss, and a context of another canvas made
        // meanwhile draws: it opens on a display whose rasteriser the work left behind does not hold.
        EXPECT_EQ(record.value("liveAfterLoss", false), true) << line;
        EXPECT_LT(record.value("ticksBeforeFrame", 1000), 50) << line;
        EXPECT_EQ(record.value("otherWhileLost", nlohmann::json()), fresh);
        EXPECT_EQ(h_->supervisor->activeHost()->state(), game_host::VadiDadiState::Running);
        h_.reset();
    }
}

} // namespace
} // namespace tovarin::player_core::test
