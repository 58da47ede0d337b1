/*
 * Tests how a runtime finds its root directory, decides whether that root is packaged, and enters
 * it. The path and marker rules are called directly in this process. Entering changes process-wide
 * state, so those tests copy the probe program into a temporary tree, run it as a child through
 * runProbe and compare the JSON it prints. Paths are mostly compared as text, which is why the
 * fixture works below a canonical directory.
 */
#include "ChildProcess.h"
#include "tovarin/app/RuntimeLayout.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tovarin::app::isPackagedRuntimeRoot;
using tovarin::app::resolveRuntimeLayout;
using tovarin::test_support::ChildOptions;
using tovarin::test_support::runChild;

namespace {

// Creates the missing parents first, which ofstream does not do; an existing file is replaced.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class RuntimeLayoutTree : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Names of parameterized tests contain "/", which would turn the directory name into
        // nested directories.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/')
                c = '_';
        }
        // Test name and process id together keep tests that run at the same time apart.
        dir_ = fs::temp_directory_path() / ("tovarin-layout-" + name + "-" + std::to_string(::getpid()));
        // Process ids are reused, so an aborted earlier run may have left a tree of the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "scratch");
        // Resolves symbolic links in the temporary path, because the child reports its working
        // directory with links resolved. The directory must exist by now, as canonical fails on a
        // missing path.
        dir_ = fs::canonical(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Copies the probe program to `relative` below the tree, as an installed runtime would sit.
    fs::path installProbe(const fs::path& relative) const {
        // Joining an absolute path replaces `dir_`, so a caller may also pass a full path, as the
        // `.env` test does with its own trees.
        const fs::path target = dir_ / relative;
        fs::create_directories(target.parent_path());
        // A real copy, not a link: the runtime follows a link to its target and would find the
        // build tree instead. copy_file carries the permissions over, so the copy stays
        // executable.
        fs::copy_file(RUNTIME_LAYOUT_PROBE, target, fs::copy_options::overwrite_existing);
        return target;
    }

    struct ProbeRun {
        int exitStatus;
        nlohmann::json out;
    };
    // Runs the probe in `cwd` with a controlled environment and parses its output. Exit statuses
    // 120 to 123 come from runChild's own steps before the program starts, 255 from an exception
    // inside the probe.
    ProbeRun runProbe(const fs::path& program, const fs::path& cwd, std::vector<std::string> extraArgs = {},
                      std::vector<std::pair<std::string, std::string>> env = {},
                      bool removeCwd = false) const {
        ChildOptions options;
        options.program = program;
        options.args = {program.string()};
        options.args.insert(options.args.end(), extraArgs.begin(), extraArgs.end());
        options.workingDirectory = cwd;
        options.setEnv = std::move(env);
        // Added after the caller's variables; runChild sets them in order, so this HOME wins.
        options.setEnv.emplace_back("HOME", (dir_ / "home").string());
        // Keeps the runner's own values out: a PROBE_MARK in the process environment would outrank
        // every `.env` file. runChild removes before it sets, so a test can still pass
        // PROBE_REENTER.
        options.unsetEnv = {"XDG_STATE_HOME", "PROBE_MARK", "PROBE_REENTER"};
        options.removeWorkingDirectory = removeCwd;
        options.scratchDirectory = dir_ / "scratch";
        const auto result = runChild(options);
        EXPECT_FALSE(result.out.empty()) << "stderr: " << result.err;
        // Parsing empty text would throw, so a silent child yields a null JSON value; the
        // expectation above has already recorded the failure.
        return {result.exitStatus, result.out.empty() ? nlohmann::json() : nlohmann::json::parse(result.out)};
    }

    fs::path dir_;
};

TEST(ResolveRuntimeLayout, FindsTheRootFromTheExecutablePath) {
    struct Case {
        const char* executable;
        const char* root;
        bool appBundle;
    };
    // The root is the executable's directory, unless the last three directories are a name ending
    // in ".app", then "Contents", then "MacOS", in any letter case. A match swaps the last one for
    // "Resources" and keeps the spelling of the others: "/A/game.app/contents/macos/run" gives
    // "/A/game.app/contents/Resources". ".apps", "Mac" and a missing bundle directory each break
    // the match.
    const Case cases[] = {
        {"/opt/x/runtime", "/opt/x", false},
        {"/A/Game.APP/Contents/MacOS/run", "/A/Game.APP/Contents/Resources", true},
        {"/A/game.app/contents/macos/run", "/A/game.app/contents/Resources", true},
        {"/A/Game.apps/Contents/MacOS/run", "/A/Game.apps/Contents/MacOS", false},
        {"/A/Game.app/Contents/Mac/run", "/A/Game.app/Contents/Mac", false},
        {"/A/Game.app/Other/MacOS/run", "/A/Game.app/Other/MacOS", false},
        {"/Contents/MacOS/run", "/Contents/MacOS", false},
        {"/runtime", "/", false},
    };
    for (const Case& c : cases) {
        const auto layout = resolveRuntimeLayout(c.executable);
        EXPECT_EQ(layout.root, fs::path(c.root)) << c.executable;
        EXPECT_EQ(layout.appBundle, c.appBundle) << c.executable;
        // Holds for the bundle rows too: resolving looks at the path alone, and a bundle is
        // reported as packaged only after the layout is entered.
        EXPECT_FALSE(layout.packaged) << c.executable;
        EXPECT_TRUE(layout.launchDirectory.empty()) << c.executable;
    }
}

TEST_F(RuntimeLayoutTree, PackagedRootNeedsTheReleaseMarkerWithoutTheRunStateMarker) {
    struct Case {
        bool release;
        bool runState;
        bool packaged;
    };
    const Case cases[] = {
        {false, false, false}, {true, false, true}, {true, true, false}, {false, true, false}};
    for (const Case& c : cases) {
        // Both flags go into the name, such as "root-10", so no case sees the markers of another.
        const fs::path root = dir_ / ("root-" + std::to_string(c.release) + std::to_string(c.runState));
        fs::create_directories(root);
        if (c.release)
            writeFile(root / "release-identity.json", "{}");
        if (c.runState)
            writeFile(root / ".tovarin-run-state.json", "{}");
        EXPECT_EQ(isPackagedRuntimeRoot(root), c.packaged) << c.release << c.runState;
    }
    // A root whose markers cannot be examined is not packaged.
    writeFile(dir_ / "plain-file", "x");
    // Looking for a marker below a regular file is an error, while below a missing directory the
    // marker is merely absent. Both must give false and not throw.
    EXPECT_FALSE(isPackagedRuntimeRoot(dir_ / "plain-file"));
    EXPECT_FALSE(isPackagedRuntimeRoot(dir_ / "missing"));
    // A run-state marker whose status cannot be read (a symbolic link to itself) makes the root
    // unpackaged; a dangling one counts as absent.
    const fs::path looping = dir_ / "looping";
    writeFile(looping / "release-identity.json", "{}");
    // The relative target is resolved from the link's own directory, so the link leads back to
    // itself and reading its status fails.
    fs::create_symlink(".tovarin-run-state.json", looping / ".tovarin-run-state.json");
    EXPECT_FALSE(isPackagedRuntimeRoot(looping));
    const fs::path dangling = dir_ / "dangling";
    writeFile(dangling / "release-identity.json", "{}");
    // Following this link ends at nothing, which reads as "no such file", so the release marker
    // alone decides.
    fs::create_symlink("missing-target", dangling / ".tovarin-run-state.json");
    EXPECT_TRUE(isPackagedRuntimeRoot(dangling));
}

TEST_F(RuntimeLayoutTree, BeforeEnteringTheLayoutEverythingIsTheWorkingDirectory) {
    // This test process never enters the layout.
    const auto layout = tovarin::app::runtimeLayout();
    EXPECT_EQ(layout.root, fs::current_path());
    EXPECT_EQ(layout.launchDirectory, fs::current_path());
    EXPECT_FALSE(layout.appBundle);
    EXPECT_FALSE(layout.packaged);
    // A relative path is joined to the launch directory and its dots are folded without `a` having
    // to exist; an absolute path comes back exactly as given, dots included.
    EXPECT_EQ(tovarin::app::resolveAgainstLaunchDirectory("a/../b"), fs::current_path() / "b");
    EXPECT_EQ(tovarin::app::resolveAgainstLaunchDirectory("/a/./b/../c").string(), "/a/./b/../c");
}

TEST_F(RuntimeLayoutTree, InstalledTreeBecomesTheWorkingDirectoryAndFileSystemRoot) {
    const fs::path program = installProbe("opt/x/runtime");
    fs::create_directories(dir_ / "home/u");
    // The three arguments are a relative path with "..", an absolute path and a bare word. No
    // `saves` directory exists, so the folding cannot depend on one.
    const auto run = runProbe(program, dir_ / "home/u", {"saves/../x", "/abs/./kept", "bind-content"});
    // Must stop the test on failure: the probe then prints only "error", and looking up a missing
    // key in a const JSON object is undefined.
    ASSERT_EQ(run.exitStatus, 0);
    const std::string root = (dir_ / "opt/x").string();
    EXPECT_EQ(run.out["root"], root);
    EXPECT_EQ(run.out["cwd"], root);
    EXPECT_EQ(run.out["fileSystemRoot"], root);
    EXPECT_EQ(run.out["launchDirectory"], (dir_ / "home/u").string());
    EXPECT_EQ(run.out["appBundle"], false);
    EXPECT_EQ(run.out["packaged"], false);
    EXPECT_EQ(run.out["resolved"][0], (dir_ / "home/u/x").string());
    EXPECT_EQ(run.out["resolved"][1], "/abs/./kept");
    EXPECT_EQ(run.out["resolved"][2], (dir_ / "home/u/bind-content").string());
}

TEST_F(RuntimeLayoutTree, OnlyAPackagedRootBecomesTheEnvDiscoveryRoot) {
    // The parent of the root holds a `.env`. The configuration's own rule searches upwards from the
    // working directory (the root) and finds it; a packaged root confines discovery to the root.
    struct Case {
        bool release;
        bool runState;
        bool rootEnv;
        const char* mark; // nullptr: no value found
    };
    // In the second case the root is packaged and has no `.env`, so the parent's is ignored and no
    // value is found. In the fourth the run-state marker cancels the packaging and the upward
    // search finds the parent's again. In the last the root is not packaged, but its own file is
    // the nearest.
    const Case cases[] = {
        {false, false, false, "parent"}, {true, false, false, nullptr}, {true, false, true, "root"},
        {true, true, false, "parent"},   {false, true, true, "root"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const fs::path tree = dir_ / ("tree" + std::to_string(index++));
        const fs::path program = installProbe(tree / "rt/runtime");
        writeFile(tree / ".env", "PROBE_MARK=parent\n");
        if (c.release)
            writeFile(tree / "rt/release-identity.json", "{}");
        if (c.runState)
            writeFile(tree / "rt/.tovarin-run-state.json", "{}");
        if (c.rootEnv)
            writeFile(tree / "rt/.env", "PROBE_MARK=root\n");
        // Started outside the tree, so the parent's `.env` can be found only because entering the
        // layout moves the working directory to the root.
        const auto run = runProbe(program, dir_);
        ASSERT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out["packaged"], c.release && !c.runState) << index;
        // Null gets its own branch because a JSON value cannot be compared with a null C string.
        if (c.mark == nullptr) {
            EXPECT_TRUE(run.out["envMark"].is_null()) << index << " " << run.out.dump();
        } else {
            EXPECT_EQ(run.out["envMark"], c.mark) << index;
        }
    }
}

TEST_F(RuntimeLayoutTree, ApplicationBundleUsesItsResourcesAndCountsAsPackaged) {
    const fs::path program = installProbe("A/Game.APP/Contents/MacOS/run");
    // Must exist, since entering the layout changes into it; the next test shows what happens
    // without it.
    fs::create_directories(dir_ / "A/Game.APP/Contents/Resources");
    // Markers that would make an ordinary root unpackaged do not matter inside a bundle.
    writeFile(dir_ / "A/Game.APP/Contents/Resources/.tovarin-run-state.json", "{}");
    const auto run = runProbe(program, dir_);
    ASSERT_EQ(run.exitStatus, 0);
    const std::string resources = (dir_ / "A/Game.APP/Contents/Resources").string();
    EXPECT_EQ(run.out["root"], resources);
    EXPECT_EQ(run.out["cwd"], resources);
    EXPECT_EQ(run.out["appBundle"], true);
    // No release marker was written: being a bundle is enough.
    EXPECT_EQ(run.out["packaged"], true);
}

TEST_F(RuntimeLayoutTree, ApplicationBundleWithoutResourcesIsFatal) {
    const fs::path program = installProbe("A/Game.app/Contents/MacOS/run");
    const auto run = runProbe(program, dir_);
    // The probe turns the exception into this status and prints its text, which ends with the
    // system's message for a missing directory.
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.out["error"], "cannot enter the app bundle's Contents/Resources " +
                                    (dir_ / "A/Game.app/Contents/Resources").string() +
                                    ": No such file or directory");
}

TEST_F(RuntimeLayoutTree, SymbolicLinkToTheExecutableFindsTheRealTree) {
    const fs::path program = installProbe("opt/x/runtime");
    // The marker lies beside the real program and not beside the link, so "packaged" below also
    // shows which directory was examined.
    writeFile(dir_ / "opt/x/release-identity.json", "{}");
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(program, dir_ / "bin/player");
    const auto run = runProbe(dir_ / "bin/player", dir_);
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out["root"], (dir_ / "opt/x").string());
    EXPECT_EQ(run.out["cwd"], (dir_ / "opt/x").string());
    EXPECT_EQ(run.out["packaged"], true);
}

TEST_F(RuntimeLayoutTree, UnreadableWorkingDirectoryIsFatal) {
    const fs::path program = installProbe("opt/x/runtime");
    fs::create_directories(dir_ / "gone");
    // The child enters `gone` and then deletes it, so asking for the working directory fails. The
    // directory has to be empty for rmdir, and the program path is absolute, so it can still be
    // started from there.
    const auto run = runProbe(program, dir_ / "gone", {}, {}, /*removeCwd=*/true);
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.out["error"], "cannot determine the working directory: No such file or directory");
}

TEST_F(RuntimeLayoutTree, SecondEntryChangesNothing) {
    const fs::path program = installProbe("opt/x/runtime");
    fs::create_directories(dir_ / "launch");
    // The launch directory differs from both the root and "/", so a second entry that recorded
    // anything anew would show in one of the values below.
    const auto run = runProbe(program, dir_ / "launch", {}, {{"PROBE_REENTER", "1"}});
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out["root"], (dir_ / "opt/x").string());
    EXPECT_EQ(run.out["launchDirectory"], (dir_ / "launch").string());
    EXPECT_EQ(run.out["fileSystemRoot"], (dir_ / "opt/x").string());
    // The probe moved to "/" before the second call; the call did not move it back.
    EXPECT_EQ(run.out["cwd"], "/");
}

} // namespace
