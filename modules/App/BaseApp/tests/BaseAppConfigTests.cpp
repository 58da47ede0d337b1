/*
 * Checks how text from the environment and the `.env` file becomes the settings a BaseApp starts
 * with. The plain tests hand text straight to the parsing functions, while the BaseAppConfigEnv
 * tests go through the process environment, Config::loadFresh and makeBaseAppConfig. That fixture
 * unsets the listed variables first and puts them back at the end, so a test sets what it needs
 * before the call that reads it. The frames-in-flight override is fixed for the whole process, so
 * the tests that depend on it either derive their expectation from it or skip.
 */
#include "tovarin/app/BaseAppConfig.h"
#include "tovarin/config/Config.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using tovarin::app::framePacingConfig;
using tovarin::app::makeBaseAppConfig;
using tovarin::app::WindowExtent;
using tovarin::app::windowExtentFromEnv;
using tovarin::app::windowExtentFromText;

namespace {

// A variable that a fixture test sets has to be listed here, or its value would leak into the
// tests that follow. TOVARIN_FRAMES_IN_FLIGHT is left out, so the fixture does not touch it.
constexpr const char* kVariables[] = {"TOVARIN_WINDOW_FRAME_SIZE", "TOVARIN_WINDOW_CONTENT_SIZE",
                                      "TOVARIN_PRESENT_WAIT",      "TOVARIN_INSTANCE_LOG_PATH",
                                      "XDG_STATE_HOME",            "HOME"};

// Clears the variables read here, points the state directory and `.env` discovery into a private
// temporary directory, and restores everything afterwards.
class BaseAppConfigEnv : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The text is copied because later environment changes may invalidate the pointer from
            // getenv. An empty optional marks a variable that was unset, which TearDown must tell
            // apart from one set to an empty string.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        // The process id keeps test processes running at the same time apart. The removal that
        // follows clears what an earlier run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("tovarin-base-app-config-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // The discovery root must exist because one test writes a `.env` file into it. It starts
        // empty, so no setting comes from a file unless the test puts it there.
        fs::create_directories(dir_ / "root");
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        tovarin::Config::setEnvDiscoveryRoot(dir_ / "root");
    }
    void TearDown() override {
        // The discovery root is static state of Config, so it is dropped before the directory it
        // names is deleted.
        tovarin::Config::clearEnvDiscoveryRoot();
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A std::string, so that comparing it with what() compares the text and not two pointers.
const std::string kFrameError = "TOVARIN_WINDOW_FRAME_SIZE must be WIDTHxHEIGHT with positive integer dimensions";

} // namespace

TEST(WindowExtentTest, AcceptsWellFormedValues) {
    struct Case {
        const char* text;
        WindowExtent expected;
    };
    // Either case of the separator works, blanks around the whole value are dropped, and leading
    // zeros stay decimal: "0001920x1080" gives 1920 by 1080. 2147483647 is the largest 32-bit
    // signed integer and still passes.
    const Case cases[] = {
        {"800x600", {800, 600}},
        {"800X600", {800, 600}},
        {" \t800x600\t \r\n", {800, 600}},
        {"1x1", {1, 1}},
        {"2147483647x2147483647", {2147483647, 2147483647}},
        {"0001920x1080", {1920, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(windowExtentFromText("TOVARIN_WINDOW_FRAME_SIZE", c.text), c.expected);
    }
}

TEST(WindowExtentTest, BlankOrMissingValueIsNoValue) {
    EXPECT_EQ(windowExtentFromText("TOVARIN_WINDOW_FRAME_SIZE", std::nullopt), std::nullopt);
    // Blank text counts as unset and does not throw, unlike the malformed values below.
    for (const char* text : {"", " ", " \t \t", "\r\n"}) {
        EXPECT_EQ(windowExtentFromText("TOVARIN_WINDOW_FRAME_SIZE", text), std::nullopt) << '"' << text << '"';
    }
}

TEST(WindowExtentTest, MalformedValuesThrowNamingTheVariable) {
    // Blanks inside the value, signs, zero dimensions and trailing parts are refused. 2147483648
    // is one past the accepted maximum, and the twenty-digit height does not even fit in 64 bits,
    // so overflow has to be reported and not wrapped.
    const char* cases[] = {
        "800 x600", "800x 600", "+800x600", "800x-600", "0x600",  "800x0",         "800x600x2", "800xX600",
        "x600",     "800x",     "x",        "800",      "80 0x6", "2147483648x600", "800x99999999999999999999",
        "axb",      "8.5x6",    "800\tx600", "\xef\xbc\x98x6",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        try {
            (void)windowExtentFromText("TOVARIN_WINDOW_FRAME_SIZE", text);
            // A non-fatal failure, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), kFrameError);
        }
    }
}

TEST(FramePacingTest, FramesInFlightAndPresentWaitTable) {
    struct Case {
        const char* framesInFlight; // null: unset
        const char* presentWait;    // null: unset
        std::uint8_t slots;
        bool waitBeforePresent;
        bool pipelined;
    };
    // "0" and "1" select the serial mode with two slots, which waits before presenting unless the
    // second text is exactly "0"; "00" and " 0" therefore still wait. The other values are
    // pipelined and do not wait, even for "3" with "1". "2" and "3" give that many slots, while
    // "9", "33", "02", an empty text and an unset variable give two.
    const Case cases[] = {
        {"1", "0", 2, false, false},   {"0", "0", 2, false, false},   {"1", nullptr, 2, true, false},
        {"1", "1", 2, true, false},    {"1", "00", 2, true, false},   {"1", " 0", 2, true, false},
        {"1", "", 2, true, false},     {"3", "0", 3, false, true},    {"3", "1", 3, false, true},
        {"2", "0", 2, false, true},    {"9", nullptr, 2, false, true}, {"02", "0", 2, false, true},
        {"", nullptr, 2, false, true}, {nullptr, "0", 2, false, true}, {"33", nullptr, 2, false, true},
    };
    for (const auto& c : cases) {
        // Null stands for an unset variable and cannot be made into a std::string, so the trace
        // shows a placeholder.
        SCOPED_TRACE(std::string(c.framesInFlight ? c.framesInFlight : "<unset>") + " / " +
                     (c.presentWait ? c.presentWait : "<unset>"));
        const auto config =
            framePacingConfig(rhi::FrameController::parseFramesInFlight(c.framesInFlight), c.presentWait);
        EXPECT_EQ(config.framesInFlight, c.slots);
        EXPECT_EQ(config.waitBeforePresent, c.waitBeforePresent);
        EXPECT_EQ(config.pipelined, c.pipelined);
        // The table makes no statement about retireAfterSubmit for pipelined rows.
        if (!c.pipelined) {
            EXPECT_FALSE(config.retireAfterSubmit);
        }
    }
}

TEST(FramePacingTest, FramesInFlightIsReadOncePerProcess) {
    // Called before the variable changes, so the value is already pinned. The text set below is
    // chosen to parse differently, "1" if the first answer was 3 and "3" otherwise, so equal
    // answers show that the variable was not read again.
    const auto first = tovarin::app::framesInFlightOverride();
    const char* saved = std::getenv("TOVARIN_FRAMES_IN_FLIGHT");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TOVARIN_FRAMES_IN_FLIGHT", first == std::optional<std::uint8_t>(3) ? "1" : "3", 1);
    // A non-fatal check, so the restoring code below runs even when it fails.
    EXPECT_EQ(tovarin::app::framesInFlightOverride(), first);
    if (restore)
        ::setenv("TOVARIN_FRAMES_IN_FLIGHT", restore->c_str(), 1);
    else
        ::unsetenv("TOVARIN_FRAMES_IN_FLIGHT");
}

TEST_F(BaseAppConfigEnv, DefaultsAndLogFileUnderThePlayerStateRoot) {
    const auto config = tovarin::Config::loadFresh();
    // The caller passes the state root; the expected log path below shows that `logs` and a file
    // name with the process id are appended to it.
    const fs::path stateRoot = config->appStateDir / "game_catalogue" / "game_host";
    const auto settings = makeBaseAppConfig(*config, "Brevane", stateRoot);

    EXPECT_EQ(settings.title, "Brevane");
    EXPECT_EQ(settings.logFilePath, dir_ / "state" / "tovarin" / "game_catalogue" / "game_host" / "logs" /
                                        ("runtime-" + std::to_string(::getpid()) + ".log"));
    EXPECT_EQ(settings.windowExtent, (WindowExtent{1280, 720}));
    EXPECT_EQ(settings.windowFrameExtent, std::nullopt);
    EXPECT_EQ(settings.windowContentExtent, std::nullopt);
    EXPECT_EQ(settings.swapchainFormat, rhi::Swapchain::Format::UNorm);
    EXPECT_EQ(settings.verticalSync, rhi::VerticalSync::On);
    EXPECT_FALSE(settings.deferPresent);
    // The override depends on the environment this process started with, so the expected pacing is
    // computed from it and not written out. Null matches TOVARIN_PRESENT_WAIT, which the fixture
    // has unset.
    const auto expectedPacing = framePacingConfig(tovarin::app::framesInFlightOverride(), nullptr);
    EXPECT_EQ(settings.frameControllerConfig.framesInFlight, expectedPacing.framesInFlight);
    EXPECT_EQ(settings.frameControllerConfig.waitBeforePresent, expectedPacing.waitBeforePresent);
}

TEST_F(BaseAppConfigEnv, InstanceLogPathIsUsedUnchanged) {
    for (const char* path : {"/var/tmp/instance.log", "relative/run.log"}) {
        ::setenv("TOVARIN_INSTANCE_LOG_PATH", path, 1);
        // Loaded again after each change, so that the configuration carries the new path.
        const auto config = tovarin::Config::loadFresh();
        // The state root has no influence here, and a relative path stays relative.
        EXPECT_EQ(makeBaseAppConfig(*config, "Brevane", dir_ / "unused").logFilePath, fs::path(path));
    }
    // From the `.env` file as well, since the configuration reads it there too.
    ::unsetenv("TOVARIN_INSTANCE_LOG_PATH");
    {
        std::FILE* file = std::fopen((dir_ / "root" / ".env").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("TOVARIN_INSTANCE_LOG_PATH=/var/tmp/from-env-file.log\n", file);
        // Closing flushes the buffered line to disk before the configuration is loaded.
        std::fclose(file);
    }
    const auto config = tovarin::Config::loadFresh();
    EXPECT_EQ(makeBaseAppConfig(*config, "Brevane", dir_ / "unused").logFilePath,
              fs::path("/var/tmp/from-env-file.log"));
}

TEST_F(BaseAppConfigEnv, WindowSizeVariables) {
    // Loaded once, before the variables are set. The sizes seen below therefore come from the
    // environment at each makeBaseAppConfig call, not from this object.
    const auto config = tovarin::Config::loadFresh();

    ::setenv("TOVARIN_WINDOW_FRAME_SIZE", " \t ", 1);
    EXPECT_EQ(makeBaseAppConfig(*config, "Brevane", dir_).windowFrameExtent, std::nullopt);

    // Both are recorded; the content size wins when the window is created.
    ::setenv("TOVARIN_WINDOW_FRAME_SIZE", "1024X768", 1);
    ::setenv("TOVARIN_WINDOW_CONTENT_SIZE", "\t800x600 ", 1);
    auto settings = makeBaseAppConfig(*config, "Brevane", dir_);
    EXPECT_EQ(settings.windowFrameExtent, (WindowExtent{1024, 768}));
    EXPECT_EQ(settings.windowContentExtent, (WindowExtent{800, 600}));
    // The overrides live in fields of their own and leave the default extent alone.
    EXPECT_EQ(settings.windowExtent, (WindowExtent{1280, 720}));

    ::setenv("TOVARIN_WINDOW_CONTENT_SIZE", "800x600x1", 1);
    try {
        (void)makeBaseAppConfig(*config, "Brevane", dir_);
        ADD_FAILURE() << "accepted a malformed content size";
    } catch (const std::runtime_error& error) {
        // The frame size is still valid at this point, so the message must name the content
        // variable.
        EXPECT_STREQ(error.what(),
                     "TOVARIN_WINDOW_CONTENT_SIZE must be WIDTHxHEIGHT with positive integer dimensions");
    }

    ::unsetenv("TOVARIN_WINDOW_CONTENT_SIZE");
    ::setenv("TOVARIN_WINDOW_FRAME_SIZE", "0x600", 1);
    EXPECT_THROW((void)windowExtentFromEnv("TOVARIN_WINDOW_FRAME_SIZE"), std::runtime_error);
}

TEST_F(BaseAppConfigEnv, PresentWaitIsReadFromTheEnvironment) {
    // Only observable with the serial configuration, which this process may not have.
    if (tovarin::app::framesInFlightOverride())
        GTEST_SKIP() << "pipelined frames in flight in this process";
    const auto config = tovarin::Config::loadFresh();
    ::setenv("TOVARIN_PRESENT_WAIT", "0", 1);
    EXPECT_FALSE(makeBaseAppConfig(*config, "Brevane", dir_).frameControllerConfig.waitBeforePresent);
    ::setenv("TOVARIN_PRESENT_WAIT", "no", 1);
    // Just the exact text "0" turns the wait off; "no" leaves it on.
    EXPECT_TRUE(makeBaseAppConfig(*config, "Brevane", dir_).frameControllerConfig.waitBeforePresent);
}
