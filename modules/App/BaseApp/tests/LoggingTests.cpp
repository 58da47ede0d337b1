/*
 * Checks process logging end to end: a test calls the setup function, logs through spdlog's global
 * functions and compares what reached the console and the file. The default logger is state shared
 * by the whole process, so the fixture replaces it after each test and gives each test a temporary
 * directory of its own.
 */
#include "LoopTestSupport.h"

#include "tovarin/app/Logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using tovarin::app::test::count;
using tovarin::app::test::readFile;

class Logging : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so the string must be writable and holds the
        // real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "tovarin-logging-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Lets go of the file before its directory goes.
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("after logging test"));
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

// The console drops repeats within 3 seconds and says how many when something else comes; the
// file keeps every line; an existing file starts again from empty.
TEST_F(Logging, ConsoleFiltersDuplicatesFileKeepsAll) {
    const fs::path path = dir_ / "state" / "logs" / "runtime-1.log";
    // Needed only to plant the old file; the relative-path test below leaves its `logs` directory
    // for the setup to create.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "left over from the last run\n";

    // Capturing starts before the setup so that anything the setup itself prints is caught too.
    testing::internal::CaptureStdout();
    const auto setup = tovarin::app::setupProcessLogging("Logging test", path, false);
    // The first of the three is printed and two are held back, which gives the "Skipped 2" line;
    // the next, different message brings it out ahead of itself.
    for (int i = 0; i < 3; ++i) spdlog::info("same message");
    spdlog::info("different message");
    spdlog::debug("below the level");
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(setup.fileError);
    EXPECT_EQ(setup.logFilePath, path);
    EXPECT_EQ(count(console, "same message"), 1u) << console;
    EXPECT_EQ(count(console, "Skipped 2 duplicate messages"), 1u) << console;
    EXPECT_LT(console.find("Skipped 2"), console.find("different message"));
    EXPECT_NE(console.find("[Logging test] [info] same message"), std::string::npos) << console;

    // The logger is still open here, so the lines must have reached the file without a shutdown.
    const std::string file = readFile(path);
    EXPECT_EQ(count(file, "same message"), 3u) << file;
    EXPECT_EQ(count(file, "different message"), 1u);
    EXPECT_EQ(count(file, "Skipped"), 0u);
    EXPECT_EQ(count(file, "left over"), 0u) << "the old file was appended to";
    EXPECT_EQ(count(file, "below the level"), 0u);
}

TEST_F(Logging, DebugLevelOnRequestRelativePathMadeAbsolute) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    const auto setup = tovarin::app::setupProcessLogging("Logging test", "logs/run.log", true);
    spdlog::debug("debug line");
    // Restored before TearDown deletes `dir_`, or the process would be left in a directory that no
    // longer exists.
    fs::current_path(cwd);

    EXPECT_EQ(setup.logFilePath, dir_ / "logs" / "run.log");
    EXPECT_NE(readFile(dir_ / "logs" / "run.log").find("[debug] debug line"), std::string::npos);
}

// A parent that is a regular file cannot become a directory: the console carries on with the
// reason, and the path is still reported absolute.
TEST_F(Logging, UnopenableLogFileKeepsConsole) {
    std::ofstream(dir_ / "blocker") << "x";
    const fs::path path = dir_ / "blocker" / "logs" / "runtime-1.log";

    testing::internal::CaptureStdout();
    const auto setup = tovarin::app::setupProcessLogging("Logging test", path, false);
    spdlog::info("still on the console");
    const std::string console = testing::internal::GetCapturedStdout();

    // Stops the test here when there is no error text, because the lines below dereference the
    // optional.
    ASSERT_TRUE(setup.fileError);
    EXPECT_FALSE(setup.fileError->empty());
    EXPECT_EQ(setup.logFilePath, path);
    EXPECT_NE(console.find("[warning] File logging unavailable; console logging remains active: " + *setup.fileError),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("still on the console"), std::string::npos);
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
