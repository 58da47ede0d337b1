// An install killed at any step leaves the store holding either the complete
// bundle or none of it, and the next install recovers, removing the dead
// install's staging directory.

#include "InstallSteps.h"
#include "TestBundles.h"
#include "tovarin/bundle_loader/BundleInstaller.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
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
        int steps = 0;
        detail::setInstallStepHook([&](std::string_view) {
            if (++steps == killAt)
                ::kill(::getpid(), SIGKILL);
        });
        const BundleInstaller installer(testing::testInstallerOptions(store));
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
    for (int i = 0; i < 4; ++i)
        bundle.addAsset("assets/data/" + std::to_string(i) + ".bin", std::string(70000 + i, 'd'),
                        "application/octet-stream", "unknown");
    const fs::path source = scratch.path() / "source";
    bundle.write(source);
    const std::string identity = bundle.identity();

    int steps = 0;
    detail::setInstallStepHook([&](std::string_view) { ++steps; });
    {
        const BundleInstaller counter(testing::testInstallerOptions(scratch.path() / "count"));
        ASSERT_TRUE(counter.install(source, BundleInstallSource::copy));
    }
    detail::setInstallStepHook({});
    ASSERT_GT(steps, 10); // staging, every file, verification, flush, publication

    for (int killAt = 1; killAt <= steps; ++killAt) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        const fs::path store = scratch.path() / ("store" + std::to_string(killAt));
        const int status = installInChild(source, store, killAt);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        const BundleInstaller installer(testing::testInstallerOptions(store));
        const fs::path destination = store / "bundles" / identity;
        if (fs::exists(destination)) {
            auto loaded = installer.load(identity);
            ASSERT_TRUE(loaded) << loaded.error().message;
        }
        auto recovered = installer.install(source, BundleInstallSource::copy);
        ASSERT_TRUE(recovered) << recovered.error().message;
        EXPECT_EQ(recovered->bundle->artifactIdentity(), identity);
        EXPECT_TRUE(fs::is_empty(store / "bundles" / ".staging"));
        EXPECT_TRUE(installer.load(identity));
    }
    // The last step is the publication itself: the bundle survives that kill.
    const int status = installInChild(source, scratch.path() / "last", steps);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(fs::exists(scratch.path() / "last" / "bundles" / identity));
}

TEST(InstallDurability, ProcessesRacingOnOneStorePublishOnce) {
    ScratchDirectory scratch;
    const TestBundle bundle = TestBundle::make(BundleForm::graph);
    bundle.write(scratch.path() / "source");
    std::vector<pid_t> children;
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
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2);
        published += WEXITSTATUS(status) == 0;
    }
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(fs::is_empty(scratch.path() / "store" / "bundles" / ".staging"));
}

TEST(InstallDurability, AnEntryAppearingAtTheDestinationIsNeverReplaced) {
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
        detail::setInstallStepHook({});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, BundleInstallErrorCode::invalidDestination);
        EXPECT_TRUE(result.error().message.starts_with("Concurrent immutable destination is invalid: "))
            << result.error().message;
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

} // namespace
} // namespace tovarin::bundle_loader
