/*
 * Tests the process entry in two ways: direct calls to its helper functions, and runs of a probe
 * program as a child process. The direct tests feed tables of arguments or environment values to a
 * helper and compare the answer. The child tests go through the ProcessEntry fixture, which copies
 * the probe into a fresh directory, starts it with a controlled environment and hands back its
 * exit status and output. PROBE_ variables select what the probe does, and the lines it prints to
 * stderr show what happened and in which order.
 */
#include "ChildProcess.h"
#include "tovarin/player_core/ContentBindingsCommand.h"
#include "tovarin/player_core/PlayerStateRoot.h"
#include "tovarin/player_core/ProcessHeap.h"
#include "tovarin/player_core/VulkanDrivers.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tovarin::player_core;
using tovarin::test_support::ChildOptions;
using tovarin::test_support::ChildResult;
using tovarin::test_support::runChild;

namespace {

// The pointers refer to the characters of the caller's strings, so args must outlive the result
// and stay unmodified. No terminating null is added: the size of the vector is the argument count,
// and an empty args gives an empty argv.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    return argv;
}

// The word counts at any index from 1 on, whatever stands before it, as in the fifth case where it
// is at index 3. At index 0 it is the program name and does not count. Dashes, other letter case,
// a trailing space or a longer word do not match.
TEST(ContentBindingsCommand, IsRequestedOnlyByTheExactWordAfterTheProgramName) {
    struct Case {
        std::vector<std::string> args;
        bool requested;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"player"}, false},
        {{"bind-content"}, false},
        {{"player", "bind-content"}, true},
        {{"player", "--game-bundle=/b", "x", "bind-content"}, true},
        {{"player", "-bind-content"}, false},
        {{"player", "--bind-content"}, false},
        {{"player", "Bind-Content"}, false},
        {{"player", "bind-content "}, false},
        {{"player", "bind-contents"}, false},
    };
    // Copied by value because the table is const and argvOf needs strings it can take mutable
    // pointers from.
    for (Case c : cases) {
        auto argv = argvOf(c.args);
        EXPECT_EQ(contentBindingsCommandRequested(std::span<char*>(argv)), c.requested)
            << ::testing::PrintToString(c.args);
    }
    // A null entry is skipped.
    std::string program = "player";
    std::string word = "bind-content";
    // The null stands in the middle and the span is given its length of 3, so the scan has to go
    // past the null to reach the word at index 2. Stopping there, as at the end of a C argv, would
    // give false.
    char* withNull[] = {program.data(), nullptr, word.data()};
    EXPECT_TRUE(contentBindingsCommandRequested(std::span<char*>(withNull, 3)));
}

TEST(ContentBindingsCommand, RunsOnlyWhenRequestedAndAnswersWithItsOwnCode) {
    std::vector<std::string> player = {"player", "--flag"};
    std::vector<std::string> command = {"player", "bind-content"};
    auto playerArgv = argvOf(player);
    auto commandArgv = argvOf(command);
    std::ostringstream out;
    std::ostringstream err;
    // The result tests false when the word is absent, which tells "not requested" apart from an
    // exit code. Both streams must also stay empty here, since the second call writes to the same
    // ones and its text is compared whole.
    EXPECT_FALSE(runContentBindingsCommandIfRequested(
        playerArgv, tovarin::game_catalogue::kGameCataloguePolicy, "/rt", "/state", out, err));
    EXPECT_TRUE(out.str().empty());
    EXPECT_TRUE(err.str().empty());
    // The command has no game id, so it answers with the usage error: code 2, with the text on the
    // error stream and nothing on the output stream.
    EXPECT_EQ(runContentBindingsCommandIfRequested(commandArgv, tovarin::game_catalogue::kGameCataloguePolicy,
                                                   "/rt", "/state", out, err),
              2);
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(err.str(), "error: usage: bind-content <game-id> [<mount>=<absolute-path>]\n");
}

TEST(PlayerStateRoot, JoinsTheStateKeyAndGameHost) {
    EXPECT_EQ(playerStateRoot("/home/u/.local/state/tovarin", tovarin::game_catalogue::kGameCataloguePolicy),
              fs::path("/home/u/.local/state/tovarin/game_catalogue/game_host"));
}

// Gives a test its own directory holding a copy of the probe as opt/x/player and an empty home, so
// that state written under HOME stays out of the real one.
class ProcessEntry : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name and process id keep tests that run at the same time apart. A process id
        // can come round again, so SetUp first removes whatever an earlier run left under the same
        // name.
        dir_ =
            fs::temp_directory_path() /
            ("tovarin-entry-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // The parent directories must exist before the copy below, because copy_file does not
        // create them.
        fs::create_directories(dir_ / "opt/x");
        fs::create_directories(dir_ / "home");
        fs::copy_file(PLAYER_ENTRY_PROBE, dir_ / "opt/x/player");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts the probe and returns its result. The names that steer it are unset first, so a value
    // in the developer's shell cannot leak into a test. A name such as PROBE_EXIT can be in both
    // the unset and the set list, so the tests rely on runChild letting the set value win. HOME
    // points into the fixture's directory unless withoutHome is true.
    ChildResult run(std::vector<std::string> extraArgs, std::vector<std::pair<std::string, std::string>> env,
                    bool withoutHome = false, std::vector<std::string> unset = {}) {
        ChildOptions options;
        options.program = dir_ / "opt/x/player";
        // The program path takes index 0, so extraArgs begin at index 1, where the entry looks for
        // the command word.
        options.args = {options.program.string()};
        options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
        options.workingDirectory = dir_;
        options.unsetEnv = {"HOME", "XDG_STATE_HOME", "PROBE_APP", "PROBE_EXIT", "PROBE_PRESENTATION"};
        options.unsetEnv.insert(options.unsetEnv.end(), unset.begin(), unset.end());
        options.setEnv = std::move(env);
        if (!withoutHome) {
            options.setEnv.emplace_back("HOME", (dir_ / "home").string());
        }
        options.scratchDirectory = dir_;
        return runChild(options);
    }

    fs::path dir_;
};

// The whole stderr text is compared, which pins the nesting: the presentation surrounds the
// platform runtime, which surrounds the application, and teardown runs in reverse order. The 7
// shows that the application's own code becomes the exit status.
TEST_F(ProcessEntry, RunsTheApplicationInsideThePlatformRuntimeAndReturnsItsExitCode) {
    const auto result = run({}, {{"PROBE_EXIT", "7"}, {"PROBE_PRESENTATION", "1"}});
    EXPECT_EQ(result.exitStatus, 7);
    EXPECT_EQ(result.err, "presentation begin\n"
                          "platform runtime made\n"
                          "app member made\n"
                          "app constructed\n"
                          "app run\n"
                          "app member destroyed\n"
                          "platform runtime destroyed\n"
                          "presentation end\n");
}

TEST_F(ProcessEntry, WithoutStartupPresentationOnlyItsEndIsCalled) {
    const auto result = run({}, {});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err.find("presentation begin"), std::string::npos);
    EXPECT_NE(result.err.find("platform runtime destroyed\npresentation end\n"), std::string::npos)
        << result.err;
}

// Startup presentation is switched on, yet stderr holds just the usage error. The command
// therefore ends the process before the presentation, the runtime or the application starts.
TEST_F(ProcessEntry, ContentBindingCommandEndsTheProcessWithItsOwnCode) {
    const auto result = run({"bind-content"}, {{"PROBE_PRESENTATION", "1"}});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "error: usage: bind-content <game-id> [<mount>=<absolute-path>]\n");
}

// The application's constructor throws after its member was made, so "app constructed" and "app
// run" are missing while the member is still destroyed. The message comes last, after
// "presentation end", and the status is 255. An exception the entry cannot read a message from is
// reported as "unknown error".
TEST_F(ProcessEntry, FailureDuringConstructionTearsDownBeforeTheReport) {
    struct Case {
        const char* mode;
        const char* message;
    };
    for (const Case c : {Case{"throw", "probe construction failed"}, Case{"throw-other", "unknown error"}}) {
        const auto result = run({}, {{"PROBE_APP", c.mode}, {"PROBE_PRESENTATION", "1"}});
        EXPECT_EQ(result.exitStatus, 255) << c.mode;
        EXPECT_EQ(result.err, std::string("presentation begin\n"
                                          "platform runtime made\n"
                                          "app member made\n"
                                          "app member destroyed\n"
                                          "platform runtime destroyed\n"
                                          "presentation end\n") +
                                  c.message + "\n")
            << c.mode;
        // The process-wide default logger got the message at critical level.
        EXPECT_NE(result.out.find(std::string("[critical] ") + c.message), std::string::npos) << result.out;
    }
}

TEST_F(ProcessEntry, ThreadsGiveBackWhatTheyFreeAfterALargeBlockWasFreed) {
    // Without a fixed trim threshold the freed large block raises it beyond the 8 MiB the thread
    // frees, and the thread's arena keeps it all.
    const auto result = run({}, {{"PROBE_APP", "heap"}});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    if (result.err.find("heap unaccounted") != std::string::npos) {
        GTEST_SKIP() << "this allocator (a sanitizer's) keeps its own accounts";
    }
    const std::size_t at = result.err.find("heap kept ");
    ASSERT_NE(at, std::string::npos) << result.err;
    // The offset 10 is the length of "heap kept ", and stoull stops at the first character after
    // the digits. The bound 2u << 20 is 2097152 bytes, a quarter of the 8 MiB that the thread
    // frees.
    EXPECT_LT(std::stoull(result.err.substr(at + 10)), 2u << 20) << result.err;
}

TEST_F(ProcessEntry, ThreadsShareABoundedNumberOfHeapArenasUnlessTheUserChoseOne) {
    // glibc's own count of its arenas (malloc_info) while 16 threads hold an allocation each.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        int atLeast;
        int atMost;
    };
    // Lower and upper bound are equal in these cases, so the count must match exactly. The 16
    // threads have to be enough to reach the limit: raising kProcessHeapArenas far beyond 16 would
    // fail the lower bound. In the tunable case the setting comes second in the list, after
    // another one.
    const std::vector<Case> cases = {
        {"the entry's limit", {}, kProcessHeapArenas, kProcessHeapArenas},
        {"the user's tunable", {{"GLIBC_TUNABLES", "glibc.malloc.check=0:glibc.malloc.arena_max=6"}}, 6, 6},
        {"the user's variable", {{"MALLOC_ARENA_MAX", "5"}}, 5, 5},
    };
    for (const Case& c : cases) {
        // The lambda copies the case's environment, which is const, and adds the probe mode. Both
        // glibc variables are unset as well, or a value inherited from the shell would replace the
        // entry's limit in the first case.
        const auto result = run({},
                                [&] {
                                    auto env = c.env;
                                    env.emplace_back("PROBE_APP", "arenas");
                                    return env;
                                }(),
                                false, {"GLIBC_TUNABLES", "MALLOC_ARENA_MAX"});
        ASSERT_EQ(result.exitStatus, 0) << c.name << ": " << result.err;
        if (result.err.find("heap unaccounted") != std::string::npos) {
            // The skip returns from the whole test, not just from this case.
            GTEST_SKIP() << "this allocator (a sanitizer's) has no arenas to count";
        }
        const std::size_t at = result.err.find("heap arenas ");
        ASSERT_NE(at, std::string::npos) << c.name << ": " << result.err;
        const int arenas = std::stoi(result.err.substr(at + 12));
        EXPECT_GE(arenas, c.atLeast) << c.name;
        EXPECT_LE(arenas, c.atMost) << c.name;
    }
}

// By default SIGPIPE would kill the process at the write. Exit status 3 shows that the probe lived
// on to return its own code after the write failed with EPIPE.
TEST_F(ProcessEntry, AWriteToAClosedPipeIsAnErrorNotTheProcesssEnd) {
    const auto result = run({}, {{"PROBE_APP", "pipe"}, {"PROBE_EXIT", "3"}});
    EXPECT_EQ(result.exitStatus, 3) << result.err;
    EXPECT_NE(result.err.find("broken pipe answered EPIPE"), std::string::npos) << result.err;
}

// Entries are split at colons and a name ends at the first equals sign, so in
// "glibc.malloc.check=glibc.malloc.arena_max=4" the limit is part of another setting's value. An
// empty value counts as no choice, for the tunable and the variable alike. Either one is enough,
// as the last case shows with an empty tunable and the variable "2".
TEST(ProcessHeap, TheUsersArenaLimitIsFoundOnlyByItsExactName) {
    struct Case {
        const char* tunables; // null: unset
        const char* variable;
        bool chosen;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, false},
        {"", nullptr, false},
        {":::", nullptr, false},
        {"glibc.malloc.arena_max=4", nullptr, true},
        {"glibc.malloc.check=0:glibc.malloc.arena_max=4", nullptr, true},
        {"glibc.malloc.arena_max=4:glibc.malloc.check=0", nullptr, true},
        {"glibc.malloc.arena_max=", nullptr, false},
        {"glibc.malloc.arena_max", nullptr, false},
        {"glibc.malloc.arena_max_x=4", nullptr, false},
        {"xglibc.malloc.arena_max=4", nullptr, false},
        {"glibc.malloc.arena_test=4", nullptr, false},
        {"glibc.malloc.check=glibc.malloc.arena_max=4", nullptr, false},
        {nullptr, "3", true},
        {nullptr, "", false},
        {"glibc.malloc.arena_max=", "2", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(userChoseHeapArenas(c.tunables, c.variable), c.chosen)
            << (c.tunables ? c.tunables : "(unset)") << " / " << (c.variable ? c.variable : "(unset)");
    }
}

// The probe's "vulkan device" and "vulkan driver" lines.
std::set<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    // A set ignores the order of the lines, so two runs that list the same drivers in different
    // order compare equal. Repeated lines collapse into one.
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            lines.insert(line.substr(prefix.size()));
    return lines;
}

// Matches at the start of the name, so it expects a bare file name and not a path. The prefixes
// are listed here apart from kSkippedGpuDrivers, so a change to the drivers the entry skips needs
// a matching change here.
bool isSkippedGpuDriver(const std::string& library) {
    for (const char* prefix : {"libvulkan_intel", "libvulkan_radeon", "libvulkan_nouveau"})
        if (library.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST_F(ProcessEntry, GpuDriversAreSkippedOnlyWithoutDeviceNodesAndNoDeviceIsLost) {
    // Each of these variables makes the filter stand back, so both children start with them unset
    // and the entry's own decision is what gets measured.
    const std::vector<std::string> choices = {"VK_ICD_FILENAMES",         "VK_DRIVER_FILES",
                                              "VK_ADD_DRIVER_FILES",      "VK_LOADER_DRIVERS_SELECT",
                                              "VK_LOADER_DRIVERS_DISABLE", "RADV_FORCE_FAMILY"};
    // The drivers these children load are unloaded before a sanitizer's leak check, which then cannot
    // tell their leaks (the GPU drivers' own, suppressed elsewhere by library) from the player's.
    const std::pair<std::string, std::string> noLeakCheck{
        "ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:allocator_may_return_null=1:handle_sigill=1"};
    const auto entry = run({}, {{"PROBE_APP", "vulkan"}, noLeakCheck}, false, choices);
    // An empty filter of the user's own: the loader loads every driver, as without the entry's.
    const auto every =
        run({}, {{"PROBE_APP", "vulkan"}, {"VK_LOADER_DRIVERS_DISABLE", ""}, noLeakCheck}, false, choices);
    ASSERT_EQ(entry.exitStatus, 0) << entry.err;
    ASSERT_EQ(every.exitStatus, 0) << every.err;
    if (every.err.find("vulkan unavailable") != std::string::npos)
        GTEST_SKIP() << "no Vulkan loader or driver";
    // Holds with and without device nodes: leaving out drivers must not change the devices the
    // probe finds.
    EXPECT_EQ(linesStartingWith(entry.err, "vulkan device "), linesStartingWith(every.err, "vulkan device "));
    const auto entryDrivers = linesStartingWith(entry.err, "vulkan driver ");
    const auto everyDriver = linesStartingWith(every.err, "vulkan driver ");
    std::error_code error;
    // On an error is_empty returns false, which alone would read as "nodes exist". The second test
    // turns a missing directory into "no nodes", while another error, such as denied access, still
    // counts as nodes being there.
    const bool deviceNodes = !fs::is_empty("/dev/dri", error) && error != std::errc::no_such_file_or_directory;
    if (deviceNodes) {
        EXPECT_EQ(entryDrivers, everyDriver);
        return;
    }
    std::set<std::string> expected;
    for (const std::string& library : everyDriver)
        if (!isSkippedGpuDriver(library))
            expected.insert(library);
    // Nothing was filtered out of the full list, so comparing the two sets would prove nothing
    // about skipping.
    if (expected == everyDriver)
        GTEST_SKIP() << "no GPU driver installed to skip";
    EXPECT_EQ(entryDrivers, expected);
}

TEST(VulkanDriverFilter, KeepsTheUsersChoiceAndSkipsGpuDriversOnlyWithoutDeviceNodes) {
    const fs::path root = fs::temp_directory_path() / ("tovarin-vulkan-filter-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "empty");
    fs::create_directories(root / "render");
    fs::create_directories(root / "card");
    // Ordinary files stand in for device nodes here. Each temporary stream closes at the end of
    // its statement, so the files exist before the filter looks.
    std::ofstream(root / "render/renderD128").put('x');
    std::ofstream(root / "card/card0").put('x');
    std::ofstream(root / "file").put('x');
    const std::string ours(kSkippedGpuDrivers);
    using Action = VulkanDriverFilter::Action;
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* devices;
        Action action;
    };
    // A disable value equal to kSkippedGpuDrivers is taken as inherited from an earlier entry, and
    // other values, even an empty one, as the user's. The inherited value is kept while it still
    // fits and cleared once a node appears or the user names driver files. Set is expected where
    // there are neither nodes nor a choice.
    const std::vector<Case> cases = {
        {"no directory", {}, "missing", Action::Set},
        {"empty directory", {}, "empty", Action::Set},
        {"not a directory", {}, "file", Action::Set},
        {"a render node", {}, "render", Action::Keep},
        {"a primary node only", {}, "card", Action::Keep},
        {"the user's filter", {{"VK_LOADER_DRIVERS_DISABLE", "*lvp*"}}, "empty", Action::Keep},
        {"the user's empty filter", {{"VK_LOADER_DRIVERS_DISABLE", ""}}, "empty", Action::Keep},
        {"the user's driver files", {{"VK_ICD_FILENAMES", "/x/intel_icd.json"}}, "empty", Action::Keep},
        {"the user's new driver files", {{"VK_DRIVER_FILES", "/x/intel_icd.json"}}, "empty", Action::Keep},
        {"the user's added driver files", {{"VK_ADD_DRIVER_FILES", "/x/radeon_icd.json"}}, "empty", Action::Keep},
        {"the user's selection", {{"VK_LOADER_DRIVERS_SELECT", "*radeon*"}}, "empty", Action::Keep},
        {"radv without a device", {{"RADV_FORCE_FAMILY", "navi21"}}, "empty", Action::Keep},
        {"inherited, still no nodes", {{"VK_LOADER_DRIVERS_DISABLE", ours}}, "empty", Action::Keep},
        {"inherited, a node now", {{"VK_LOADER_DRIVERS_DISABLE", ours}}, "render", Action::Clear},
        {"inherited, the user's files now",
         {{"VK_LOADER_DRIVERS_DISABLE", ours}, {"VK_ICD_FILENAMES", "/x/intel_icd.json"}},
         "empty",
         Action::Clear},
    };
    for (const Case& c : cases) {
        // Answers like getenv: null for an unset name and "" for one set to nothing, a difference
        // the empty filter case depends on. The pointer stays valid because it refers to a string
        // in the case's own map.
        const auto env = [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(vulkanDriverFilter(env, root / c.devices).action, c.action) << c.name;
    }
    // A failed EXPECT does not return from the test, so the directory is removed after failing
    // cases too.
    fs::remove_all(root);
}

// The fixture's run unsets XDG_STATE_HOME and withoutHome leaves HOME unset. Presentation is
// requested but "presentation begin" is not in the output, so the configuration is settled before
// the presentation starts.
TEST_F(ProcessEntry, ConfigurationFailureIsFatalBeforeAnythingStarts) {
    // Neither HOME nor XDG_STATE_HOME: the configuration cannot name the state directory.
    const auto result = run({}, {{"PROBE_PRESENTATION", "1"}}, /*withoutHome=*/true);
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.err,
              "Cannot determine app state directory: neither $XDG_STATE_HOME nor $HOME is set.\n");
}

} // namespace
