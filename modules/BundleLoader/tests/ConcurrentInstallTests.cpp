// Installers on several threads sharing one store and one source.

#include "TestBundles.h"
#include "tovarin/bundle_loader/BundleInstaller.h"

#include <atomic>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <thread>

namespace tovarin::bundle_loader {
namespace {

using testing::BundleForm;
using testing::ScratchDirectory;
using testing::TestBundle;
namespace fs = std::filesystem;

// The logging library (not built with the sanitizers) makes its registry on first use; made here,
// before any installer thread logs, so ThreadSanitizer sees it published by thread creation.
const auto* const kLogger = spdlog::default_logger_raw();

// Each thread has its own installer, so the store on disk is what they share. Every install must
// succeed with the same identity, but just one may report that it published the bundle.
TEST(ConcurrentInstall, SameBundleFromManyThreadsPublishesOnce) {
    ScratchDirectory scratch;
    const TestBundle bundle = TestBundle::make(BundleForm::profile3);
    bundle.write(scratch.path() / "source");
    constexpr int kThreads = 4;
    std::atomic<int> published{0};
    std::atomic<int> failed{0};
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
            // Holds the threads back until all of them exist, so that the installs overlap and do
            // not run one after another.
            while (!go.load())
                std::this_thread::yield();
            auto result = installer.install(scratch.path() / "source", BundleInstallSource::copy);
            if (!result || result->bundle->artifactIdentity() != bundle.identity()) {
                ++failed;
            } else if (result->disposition == BundleInstallDisposition::published) {
                ++published;
            }
        });
    }
    go = true;
    // Destroying a jthread joins it, so the counters and the staging directory are checked after
    // the last installer has finished.
    threads.clear();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(published.load(), 1);
    // An empty staging directory shows that the installs that did not publish left no partial copy
    // behind.
    EXPECT_TRUE(fs::is_empty(scratch.path() / "store" / "bundles" / ".staging"));
}

TEST(ConcurrentInstall, DifferentBundlesAndReadersShareOneStore) {
    ScratchDirectory scratch;
    std::vector<TestBundle> bundles;
    for (const auto form : testing::kAllForms)
        bundles.push_back(TestBundle::make(form));
    for (std::size_t i = 0; i < bundles.size(); ++i)
        bundles[i].write(scratch.path() / std::to_string(i));
    std::atomic<int> failed{0};
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < bundles.size(); ++i) {
        // `i` is captured by value because the loop changes it while the threads run; what is
        // captured by reference outlives them, since they are joined below.
        threads.emplace_back([&, i] {
            const BundleInstaller installer(testing::testInstallerOptions(scratch.path() / "store"));
            auto result = installer.install(scratch.path() / std::to_string(i), BundleInstallSource::copy);
            if (!result) {
                ++failed;
                return;
            }
            // Concurrent reads of one installed bundle.
            std::vector<std::jthread> readers;
            // Both readers go through the contents of the same installed bundle while other
            // threads may still be installing into the store. They are joined when `readers` goes
            // out of scope, so the outer join covers them too.
            for (int r = 0; r < 2; ++r) {
                readers.emplace_back([&, bundle = result->bundle] {
                    for (const auto& content : bundle->contents()) {
                        if (!bundle->readContent(content.path))
                            ++failed;
                    }
                });
            }
        });
    }
    threads.clear();
    EXPECT_EQ(failed.load(), 0);
}

} // namespace
} // namespace tovarin::bundle_loader
