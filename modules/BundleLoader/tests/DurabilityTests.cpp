// An install killed at any step leaves the store holding either the complete
// bundle or none of it, and the next install recovers, removing the dead
// install's staging directory.

#include "InstallSteps.h"
#include "TestBundles.h"
#include "tovarin/bundle_loader/BundleInstaller.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tovarin::bundle_loader {
namespace {

using testing::BundleForm;
using testing::ScratchDirectory;
using testing::TestBundle;
namespace fs = std::filesystem;

// Runs an install in a child process, killed with SIGKILL at the `killAt`-th
// step (1-based; 0 never). Returns the child's wait status.
int installInChild(const fs::path& source, const fs::path& store, int killAt) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The counter and the hook are set up after the fork, so they exist in the child alone and
        // the parent's own installs are not affected.
        int steps = 0;
        detail::setInstallStepHook([&](std::string_view) {
            // SIGKILL cannot be caught, so no destructor or cleanup code runs, much as in a sudden
            // crash. The count is 1 at the first step, which is why a killAt of 0 never matches.
            if (++steps == killAt)
                ::kill(::getpid(), SIGKILL);
        });
        const BundleInstaller installer(testing::testInstallerOptions(store));
        // The exit status carries the outcome to the parent: 0 for published, 1 for success with
        // another disposition, 2 for failure. _exit is used so that the child does not run the
        // exit handlers or flush the buffers it inherited from the test process.
        auto result = installer.install(source, BundleInstallSource::copy);
        ::_exit(!result ? 2 : result->disposition == BundleInstallDisposition::published ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(InstallDurability, KilledAtEveryStepLeavesAllOrNothing) {
    ScratchDirectory scratch;
    TestBundle bundle = TestBundle::make(BundleForm::profile3);
    // Four assets of 70000 to 70003 bytes. The differing lengths make their contents, and so their
    // digests, distinct.
    for (int i = 0; i < 4; ++i)
        bundle.addAsset("assets/data/" + std::to_string(i) + ".bin", std::string(70000 + i, 'd'),
                        "application/octet-stream", "unknown");
    const fs::path source = scratch.path() / "source";
    bundle.write(source);
    const std::string identity = bundle.identity();

    // A first install into a separate store only counts the steps; that number then bounds the
    // kill loop below.
    int steps = 0;
    detail::setInstallStepHook([&](std::string_view) { ++steps; });
    {
        const BundleInstaller counter(testing::testInstallerOptions(scratch.path() / "count"));
        ASSERT_TRUE(counter.install(source, BundleInstallSource::copy));
    }
    // Needed before the loop: the hook increments the same variable that bounds it, so the
    // recovery installs would otherwise keep pushing the end of the loop away.
    detail::setInstallStepHook({});
    ASSERT_GT(steps, 10); // staging, every file, verification, flush, publication

    for (int killAt = 1; killAt <= steps; ++killAt) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        // A new store for each kill point, so nothing left by an earlier round can help or hinder
        // this one.
        const fs::path store = scratch.path() / ("store" + std::to_string(killAt));
        const int status = installInChild(source, store, killAt);
        // A child that exited by itself never reached step killAt, and the round would prove
        // nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        const BundleInstaller installer(testing::testInstallerOptions(store));
        const fs::path destination = store / "bundles" / identity;
        // The destination may be absent, but if it is there it must load as a complete bundle.
        if (fs::exists(destination)) {
            auto loaded = installer.load(identity);
            ASSERT_TRUE(loaded) << loaded.error().message;
        }
        // Has to succeed from either state. The disposition is not checked, because after a kill
        // at the last step the bundle is already in place.
        auto recovered = installer.install(source, BundleInstallSource::copy);
        ASSERT_TRUE(recovered) << recovered.error().message;
        EXPECT_EQ(recovered->bundle->artifactIdentity(), identity);
        // The killed child could not remove its own staging directory, so an empty one shows that
        // the second install did.
        EXPECT_TRUE(fs::is_empty(store / "bundles" / ".staging"));
        EXPECT_TRUE(installer.load(identity));
    }
    // The last step is the publication itself: the bundle survives that kill.
    const int status = installInChild(source, scratch.path() / "last", steps);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The hook for the last step fires once the bundle stands under its identity, so no work that
    // matters to its presence is left after it.
    EXPECT_TRUE(fs::exists(scratch.path() / "last" / "bundles" / identity));
}

TEST(InstallDurability, ProcessesRacingOnOneStorePublishOnce) {
    ScratchDirectory scratch;
    const TestBundle bundle = TestBundle::make(BundleForm::graph);
    bundle.write(scratch.path() / "source");
    std::vector<pid_t> children;
    // The four children are started without waiting in between, so their installs can overlap on
    // the same store.
    for (int i = 0; i < 4; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
            auto result = installer.install(scratch.path() / "source", BundleInstallSource::copy);
            ::_exit(!result ? 2 : result->disposition == BundleInstallDisposition::published ? 0 : 1);
        }
        children.push_back(child);
    }
    int published = 0;
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // The exit status has a meaning only after a normal exit, so that is checked before it is
        // read.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2);
        // Adds 1 for status 0. The losers must exit with 1: they succeed, but do not claim the
        // publication.
        published += WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(fs::is_empty(scratch.path() / "store" / "bundles" / ".staging"));
}

TEST(InstallDurability, AnEntryAppearingAtTheDestinationIsNeverReplaced) {
    // An empty directory is the delicate case, because a plain POSIX rename of a directory
    // replaces an empty one without an error. The link points at a valid bundle, so it must be
    // refused for being a link and not for its content.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "empty directory");
        ScratchDirectory scratch;
        const TestBundle bundle = TestBundle::make(BundleForm::profile2);
        bundle.write(scratch.path() / "source");
        const fs::path destination = scratch.path() / "store/bundles" / bundle.identity();
        // After the destination was found absent, before publication.
        detail::setInstallStepHook([&](std::string_view step) {
            if (step != "staging-flushed")
                return;
            if (link) {
                fs::create_directory_symlink(scratch.path() / "source", destination);
            } else {
                fs::create_directory(destination);
            }
        });
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        auto result = installer.install(scratch.path() / "source", BundleInstallSource::copy);
        // The hook refers to locals of this round, so it is cleared before they go away, and
        // before an assertion that can leave the test early.
        detail::setInstallStepHook({});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, BundleInstallErrorCode::invalidDestination);
        EXPECT_TRUE(result.error().message.starts_with("Concurrent immutable destination is invalid: "))
            << result.error().message;
        // What was placed there must still be of the same kind: a link stays a link and a
        // directory stays a directory.
        EXPECT_EQ(fs::is_symlink(destination), link);
        EXPECT_TRUE(fs::is_empty(scratch.path() / "store/bundles/.staging"));
    }
}

TEST(InstallDurability, SourceChangedAfterValidationIsNeverPublished) {
    struct Case {
        const char* name;
        std::string replacement;
        BundleInstallErrorCode code;
        std::string message;
    };
    const TestBundle bundle = TestBundle::make(BundleForm::profile2);
    const std::string logo = bundle.files.at("assets/logo.png");
    // Flipping the lowest bit of the last byte keeps the size and changes the digest, so a size
    // check alone would miss it. The grown file below is one byte longer and is reported as
    // changed during processing, not as a digest mismatch.
    std::string sameSize = logo;
    sameSize.back() ^= 1;
    const Case cases[] = {
        {"same size", sameSize, BundleInstallErrorCode::digestMismatch,
         "Manifest SHA-256 does not match content for assets/logo.png"},
        {"grown", logo + "x", BundleInstallErrorCode::ioFailure,
         "Bundle file changed while it was being processed"},
    };
    for (const auto& [name, replacement, code, message] : cases) {
        SCOPED_TRACE(name);
        ScratchDirectory scratch;
        bundle.write(scratch.path() / "source");
        // Between the source's validation and its staging.
        detail::setInstallStepHook([&](std::string_view step) {
            // The source has passed validation by this step, so the install has to notice the
            // change from the bytes it stages.
            if (step == "staging-created")
                testing::writeFile(scratch.path() / "source/assets/logo.png", replacement);
        });
        const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
        auto result = installer.install(scratch.path() / "source", BundleInstallSource::copy);
        detail::setInstallStepHook({});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, code);
        EXPECT_EQ(result.error().message, message);
        EXPECT_FALSE(fs::exists(scratch.path() / "store/bundles" / bundle.identity()));
        EXPECT_TRUE(fs::is_empty(scratch.path() / "store/bundles/.staging"));
    }
}

// A bundle of many files, so that its removal takes a while.
TestBundle manyFileBundle() {
    TestBundle bundle = TestBundle::make(BundleForm::profile3);
    // Sizes run from 64 to 213 bytes, so no two of these assets have the same content.
    for (int i = 0; i < 150; ++i)
        bundle.addAsset("assets/data/" + std::to_string(i) + ".bin", std::string(64 + i, 'u'),
                        "application/octet-stream", "unknown");
    return bundle;
}

// An uninstall killed at a random point leaves the bundle whole or gone, never a part of it under
// its identity, and the next install publishes it again.
TEST(UninstallDurability, KilledAtRandomPointsLeavesTheBundleWholeOrGone) {
    ScratchDirectory scratch;
    const TestBundle bundle = manyFileBundle();
    const fs::path source = scratch.path() / "source";
    bundle.write(source);
    const std::string identity = bundle.identity();
    // Installed once and then copied for each round, which gives the rounds equal starting points
    // without repeating the install.
    const fs::path pristine = scratch.path() / "pristine";
    {
        const BundleInstaller installer(testing::testInstallerOptions(pristine));
        ASSERT_TRUE(installer.install(source, BundleInstallSource::copy));
    }
    const std::uint32_t seed = std::random_device{}();
    // Puts the seed into failure output, so the sequence of delays can be repeated. The point
    // where the kill lands still depends on scheduling.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int cutShort = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path store = scratch.path() / ("store" + std::to_string(round));
        fs::copy(pristine, store, fs::copy_options::recursive);
        // The child sends one byte through this pipe right before it uninstalls, so the random
        // delay runs from there and not from the fork, whose start-up time varies.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            const BundleInstaller installer(testing::testInstallerOptions(store));
            const char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            auto removed = installer.uninstall(identity);
            ::_exit(removed && *removed ? 0 : 2);
        }
        ::close(ready[1]);
        char byte = 0;
        // Blocks until the child is ready. The parent has closed its own write end by now, so a
        // child that died early gives end of file and a failed assertion, not an endless wait.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // Anywhere from before the removal starts to after it ended.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
        ::kill(child, SIGKILL);
        // Until this wait a finished child remains as a zombie and keeps its process id, so the
        // kill above cannot hit an unrelated process.
        int status = 0;
        ::waitpid(child, &status, 0);
        // Both outcomes are valid: killed on the way, or finished before the signal came. A child
        // that finished must have removed the bundle, which is status 0.
        if (WIFSIGNALED(status))
            ++cutShort;
        else
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        const BundleInstaller installer(testing::testInstallerOptions(store));
        const fs::path destination = store / "bundles" / identity;
        // symlink_status does not follow links, so a dangling link under the identity would count
        // as present too.
        if (fs::exists(fs::symlink_status(destination))) {
            auto loaded = installer.load(identity);
            ASSERT_TRUE(loaded) << "a partial bundle was left: " << loaded.error().message;
        }
        auto again = installer.install(source, BundleInstallSource::copy);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_TRUE(installer.load(identity));
        EXPECT_TRUE(fs::is_empty(store / "bundles" / ".staging")) << "the killed removal's leftovers are cleared";
        fs::remove_all(store);
    }
    // Recorded and not asserted, since on a fast machine the removals may finish before the kill.
    RecordProperty("cutShort", cutShort);
}

// A bundle left partial under its identity (a removal from before the atomic one): refused by
// default, published again from the verified source by an installer that owns its sources.
TEST(UninstallDurability, AnInvalidDestinationIsPublishedAgainOnlyWhenAsked) {
    ScratchDirectory scratch;
    const TestBundle bundle = TestBundle::make(BundleForm::profile3);
    const fs::path source = scratch.path() / "source";
    bundle.write(source);
    const fs::path store = scratch.path() / "store";
    auto options = testing::testInstallerOptions(store);
    {
        const BundleInstaller installer(options);
        ASSERT_TRUE(installer.install(source, BundleInstallSource::copy));
    }
    const fs::path destination = store / "bundles" / bundle.identity();
    // Makes the installed bundle invalid while its directory stays under the right identity.
    fs::remove(destination / "main.js");
    {
        // The source is intact, so the refusal comes from the damaged destination alone.
        const BundleInstaller strict(options);
        auto refused = strict.install(source, BundleInstallSource::copy);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, BundleInstallErrorCode::invalidDestination);
    }
    // Set before the second installer is constructed from these options.
    options.replaceInvalidDestination = true;
    const BundleInstaller owner(options);
    auto repaired = owner.install(source, BundleInstallSource::copy);
    ASSERT_TRUE(repaired) << repaired.error().message;
    // Counts as a publication, not as finding an existing bundle, and the deleted file is back
    // with its original bytes.
    EXPECT_EQ(repaired->disposition, BundleInstallDisposition::published);
    EXPECT_TRUE(owner.load(bundle.identity()));
    EXPECT_EQ(testing::readFile(destination / "main.js"), bundle.files.at("main.js"));
    EXPECT_TRUE(fs::is_empty(store / "bundles" / ".staging"));
    // Uninstall takes the whole entry away at once; a second answers that nothing was there.
    auto uninstalled = owner.uninstall(bundle.identity());
    ASSERT_TRUE(uninstalled);
    EXPECT_TRUE(*uninstalled);
    EXPECT_FALSE(fs::exists(destination));
    // The second uninstall still succeeds as a call; the value inside the result is false.
    EXPECT_FALSE(*owner.uninstall(bundle.identity()));
}

} // namespace
} // namespace tovarin::bundle_loader
