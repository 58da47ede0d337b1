// The worker catalog over an installed graph bundle and the real script runtime.

#include "TestBundles.h"

#include "os/Sha256.h"
#include "tovarin/bundle_loader/BundleBootstrap.h"
#include "tovarin/bundle_loader/BundleInstaller.h"
#include "tovarin/bundle_loader/WorkerCatalog.h"
#include "tovarin/js_runtime/JsRuntime.h"
#include "tovarin/js_runtime/Realm.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tovarin::bundle_loader {
namespace {

using testing::BundleForm;
using testing::TestBundle;

// The bootstrap and the catalogs in these tests take this same fingerprint. It must not be empty:
// a catalog built with "" throws std::invalid_argument, as RefusesLibrariesOfAnotherGraph checks.
const std::string kCatalogFingerprint(64, 'c');
// The worker's entry path inside the bundle serves three ways here: as the key for find(), as the
// tail of the expected source URL, and as the file that a test damages on disk.
constexpr std::string_view kWorker = "graphs/in-process/workers/audio.js";
// The expected library URL holds the SHA-256 of these exact bytes, so the installed file and the
// expectation must both come from this constant.
constexpr std::string_view kLibrary = "var util = 1;\n";

// Members are destroyed in reverse order, so the runtime goes before the scratch folder is removed
// from disk.
class Catalog : public ::testing::Test {
protected:
    std::shared_ptr<const InstalledBundle> install(const std::string& workerSource = "onmessage = () => {};\n") {
        return installAt(scratch.path(), workerSource);
    }

    // Builds the graph form, replaces its scripts, writes it under root/source and installs it
    // into root/store. The install check does not stop the test; a failed install comes back as
    // null, so each caller asserts on the pointer before using it.
    std::shared_ptr<const InstalledBundle> installAt(const std::filesystem::path& root,
                                                     const std::string& workerSource = "onmessage = () => {};\n") {
        TestBundle b = TestBundle::make(BundleForm::graph);
        // Inside this loop root is the graph's folder prefix and hides the path parameter; after
        // the loop root means the path again. Both graphs get the same sources, and setFile()
        // refreshes size and hash in the manifest, so the altered files still match what it
        // declares.
        for (const char* root : {"graphs/in-process/", "graphs/browser/"}) {
            // The library that make() supplies uses export, which is a syntax error in a classic
            // script. This replacement parses without being a module.
            b.setFile(std::string(root) + "libraries/util.js", std::string(kLibrary));
            b.setFile(std::string(root) + "workers/audio.js", workerSource);
            b.setFile(std::string(root) + "main.js", "1;\n");
        }
        b.write(root / "source");
        const BundleInstaller installer(testing::testInstallerOptions(root / "store"));
        auto installed = installer.install(root / "source", BundleInstallSource::copy);
        EXPECT_TRUE(installed) << (installed ? "" : installed.error().message);
        return installed ? installed->bundle : nullptr;
    }

    testing::ScratchDirectory scratch;
    js_runtime::JsRuntime runtime{js_runtime::JsRuntimeOptions{}};
};

TEST_F(Catalog, SharesTheBootstrapLibrariesAndFindsWorkersByEntryPath) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
    ASSERT_TRUE(bootstrap.start());
    WorkerCatalog catalog(runtime, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
    // Constructing the catalog starts nothing: poll() reports idle and lookups give null until
    // start() is called.
    EXPECT_EQ(*catalog.poll(), WorkerCatalogState::idle);
    EXPECT_EQ(catalog.find(kWorker), nullptr);
    // The bootstrap was started first because its prepared library scripts are handed over here
    // for the catalog to reuse.
    auto started = catalog.start(bootstrap.libraryScripts());
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(*started, WorkerCatalogState::ready);
    EXPECT_EQ(catalog.size(), 1u);
    const auto* worker = catalog.find(kWorker);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->id, kWorker);
    EXPECT_EQ(worker->script.sourceUrl(), bundle->baseUrl() + std::string(kWorker));
    ASSERT_EQ(worker->libraries.size(), 1u);
    EXPECT_EQ(worker->libraries[0].data(), bootstrap.libraryScripts()[0].data()); // shared, not compiled again
    // The manifest gives this worker the id "audio", yet the catalog knows it only by its entry
    // path.
    EXPECT_EQ(catalog.find("audio"), nullptr);
    // Once ready, a repeated start() keeps that state, even though this call passes no libraries.
    EXPECT_EQ(*catalog.start({}), WorkerCatalogState::ready);
    EXPECT_EQ(*catalog.poll(), WorkerCatalogState::ready);
}

TEST_F(Catalog, PreparesLibrariesItselfWithoutTheBootstrap) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    WorkerCatalog catalog(runtime, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
    // With an empty list the catalog prepares the graph's library itself, where the previous test
    // handed it the bootstrap's scripts.
    ASSERT_TRUE(catalog.start({}));
    const auto* worker = catalog.find(kWorker);
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(worker->libraries.size(), 1u);
    // A library's source URL is built from the hash of its content, not from its path in the
    // bundle, so any change to kLibrary changes the URL.
    EXPECT_EQ(worker->libraries[0].sourceUrl(),
              "tovarin-library:///sha256/" + os::sha256(std::as_bytes(std::span(kLibrary.data(), kLibrary.size()))) +
                  ".js");
}

TEST_F(Catalog, RefusesLibrariesOfAnotherGraph) {
    const auto bundle = install();
    ASSERT_TRUE(bundle);
    BundleBootstrap bootstrap(runtime, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
    ASSERT_TRUE(bootstrap.start());
    // The graph declares one library, so two scripts fail on the count, although each of them is
    // the right script.
    const std::vector<js_runtime::PreparedScript> two{bootstrap.libraryScripts()[0], bootstrap.libraryScripts()[0]};
    WorkerCatalog counted(runtime, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
    EXPECT_THROW((void)counted.start(two), std::invalid_argument);
    // Here the count of one is right, but a default-constructed script does not stand for the
    // declared library. Both mismatches are reported by throwing, not through the returned result.
    const std::vector<js_runtime::PreparedScript> empty{js_runtime::PreparedScript()};
    WorkerCatalog mismatched(runtime, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
    EXPECT_THROW((void)mismatched.start(empty), std::invalid_argument);
    EXPECT_THROW(WorkerCatalog(runtime, bundle, BundleGraphKind::inProcess, {"", {}}), std::invalid_argument);
}

TEST_F(Catalog, ReportsTheFirstFailureAndReleasesEverything) {
    // Each case spoils the installed copy, not the source folder, so the install itself succeeds
    // and the failure appears only when the catalog reads the content.
    struct Case {
        std::function<void(const InstalledBundle&)> damage;
        WorkerCatalogErrorCode code;
        std::string messageStart;
    };
    // The first case removes only the source map, which shows that the map is required too: the
    // message names the map while the error's id stays the worker's path. The second leaves valid
    // JavaScript of 20 bytes where 22 were declared, so the failure comes from the integrity check
    // and not from the compiler.
    const std::vector<Case> cases = {
        {[](const InstalledBundle& b) { std::filesystem::remove(b.path() / "graphs/in-process/workers/audio.js.map"); },
         WorkerCatalogErrorCode::contentUnavailable,
         "Installed worker content 'graphs/in-process/workers/audio.js.map' is unavailable: "},
        {[](const InstalledBundle& b) { testing::writeFile(b.path() / std::string(kWorker), "onmessage = 1;;;;;;\n"); },
         WorkerCatalogErrorCode::contentIntegrity,
         "Installed worker content 'graphs/in-process/workers/audio.js' failed integrity verification: "},
    };
    for (const auto& each : cases) {
        // Every case needs its own store, since the damage done by one would still be there for
        // the next.
        testing::ScratchDirectory fresh;
        const auto bundle = installAt(fresh.path());
        ASSERT_TRUE(bundle);
        each.damage(*bundle);
        WorkerCatalog catalog(runtime, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
        auto started = catalog.start({});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, each.code);
        EXPECT_EQ(started.error().id, kWorker);
        EXPECT_TRUE(started.error().message.starts_with(each.messageStart)) << started.error().message;
        EXPECT_EQ(catalog.state(), WorkerCatalogState::failed);
        EXPECT_EQ(catalog.size(), 0u);
        EXPECT_EQ(catalog.find(kWorker), nullptr);
        ASSERT_TRUE(catalog.error());
        // Failure is final: another start() repeats the stored error instead of trying again.
        EXPECT_EQ(catalog.start({}).error().message, started.error().message);
    }
}

// The arrow function's brace is never closed. The default runtime options leave this short script
// to be compiled inside start(), so the error comes back from that call and poll() then repeats
// it.
TEST_F(Catalog, AWorkerSyntaxErrorFailsCompilation) {
    const auto bundle = install("onmessage = () => {;\n");
    ASSERT_TRUE(bundle);
    WorkerCatalog catalog(runtime, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
    auto started = catalog.start({});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, WorkerCatalogErrorCode::compilationFailed);
    EXPECT_EQ(started.error().message, "Worker script compilation failed");
    EXPECT_EQ(catalog.poll().error().code, WorkerCatalogErrorCode::compilationFailed);
}

// A runtime that compiles every script of at least `bytes` bytes on its compilation thread.
js_runtime::JsRuntimeOptions scheduled(std::size_t bytes) {
    js_runtime::JsRuntimeOptions options;
    options.backgroundCompilationBytes = bytes;
    return options;
}

// Returns on an error or on any state other than preparing. The 20 second limit keeps a stuck
// compilation from hanging the test run; past it a failure is recorded and the preparing state is
// returned, so the caller's own check for ready fails as well. ADD_FAILURE is used because the
// fatal gtest macros need a function returning void.
WorkerCatalogResult pollUntilSettled(WorkerCatalog& catalog) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto polled = catalog.poll();
        if (!polled || *polled != WorkerCatalogState::preparing)
            return polled;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the compilations never completed";
            return polled;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(Catalog, ScheduledLibraryAndWorkerCompleteThroughPoll) {
    // The padding decides which thread compiles. This source is 2 + 300 + 25 = 327 bytes, above
    // the limit of 256 set below, while the library has 14 bytes.
    const std::string worker = "/*" + std::string(300, '.') + "*/ onmessage = () => {};\n";
    const auto bundle = install(worker);
    ASSERT_TRUE(bundle);
    // The library (short) compiles at once, the worker goes to the compilation thread.
    js_runtime::JsRuntime lane(scheduled(256));
    WorkerCatalog catalog(lane, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
    auto started = catalog.start({});
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_EQ(*started, WorkerCatalogState::preparing);
    // While work is pending nothing is published, not even the library that is already compiled.
    EXPECT_EQ(catalog.size(), 0u);
    EXPECT_EQ(catalog.find(kWorker), nullptr);
    auto settled = pollUntilSettled(catalog);
    ASSERT_TRUE(settled) << settled.error().message;
    ASSERT_EQ(*settled, WorkerCatalogState::ready);
    const auto* found = catalog.find(kWorker);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->script.sourceUrl(), bundle->baseUrl() + std::string(kWorker));
    ASSERT_EQ(found->libraries.size(), 1u);
    EXPECT_EQ(found->libraries[0].sourceUrl(), "tovarin-library:///sha256/" +
                                                   os::sha256(std::as_bytes(std::span(kLibrary.data(), kLibrary.size()))) +
                                                   ".js");
    // The prepared worker script runs in a real realm.
    auto realm = lane.createRealm({});
    (void)realm->evaluate(found->script);
    EXPECT_EQ(realm->kind(realm->global("onmessage")), js_runtime::ValueKind::Function);
}

TEST_F(Catalog, AScheduledWorkerThatDoesNotCompileFailsThePollAndReleasesEverything) {
    // At 322 bytes this source also passes the limit, so its syntax error cannot surface in
    // start(), which still reports preparing; it arrives through a later poll().
    const auto bundle = install("/*" + std::string(300, '.') + "*/ onmessage = = 1;\n");
    ASSERT_TRUE(bundle);
    js_runtime::JsRuntime lane(scheduled(256));
    WorkerCatalog catalog(lane, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
    ASSERT_EQ(*catalog.start({}), WorkerCatalogState::preparing);
    auto settled = pollUntilSettled(catalog);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().code, WorkerCatalogErrorCode::compilationFailed);
    EXPECT_EQ(settled.error().id, kWorker);
    EXPECT_EQ(settled.error().message, "Worker script compilation failed");
    EXPECT_EQ(catalog.state(), WorkerCatalogState::failed);
    EXPECT_EQ(catalog.size(), 0u);
    EXPECT_FALSE(catalog.poll());
}

TEST_F(Catalog, ACatalogDestroyedMidCompilationLeavesTheRuntimeUsable) {
    // About 400,000 bytes of source keep the compilation thread busy long enough for the first
    // catalog to be destroyed while its script is still pending.
    const auto bundle = install("var big = [" + std::string(400000, '1') + "];\n");
    ASSERT_TRUE(bundle);
    js_runtime::JsRuntime lane(scheduled(1024));
    {
        // Declared before the catalog, the realm outlives it within this scope.
        auto realm = lane.createRealm({});
        WorkerCatalog abandoned(lane, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
        ASSERT_EQ(*abandoned.start({}), WorkerCatalogState::preparing);
    }
    WorkerCatalog catalog(lane, bundle, BundleGraphKind::inProcess, {kCatalogFingerprint, {}});
    auto started = catalog.start({});
    ASSERT_TRUE(started);
    // The second start() may find the work finished or still have to wait, so both outcomes are
    // accepted and polling happens only when needed.
    auto settled = *started == WorkerCatalogState::ready ? started : pollUntilSettled(catalog);
    ASSERT_TRUE(settled) << settled.error().message;
    EXPECT_EQ(*settled, WorkerCatalogState::ready);
    EXPECT_NE(catalog.find(kWorker), nullptr);
}

} // namespace
} // namespace tovarin::bundle_loader
