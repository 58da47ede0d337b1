// The warm-up thread and the prepared-asset store it fills, with the packaged readers racing it.

#include "BundleFixture.h"
#include "tovarin/game_host/JsRuntimeGuestRealmProvider.h"
#include "tovarin/testing/TexelBytes.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace tovarin::game_host::test {
namespace {

using bundle_loader::BundleContentRole;
using namespace std::chrono_literals;

// Claims "*.bin" and blocks in prepare until released, so a test can stop the warm-up mid-list.
class GatedProvider final : public ExecutableModuleProvider {
public:
    // No test compares this name; what links the provider to a file is claims(), which looks at
    // the path's suffix alone.
    std::string_view identity() const override { return "gated"; }
    std::shared_ptr<const js_runtime::HostModule> hostModule(std::uint64_t) override { return nullptr; }
    bool claims(const bundle_loader::BundleContentDescriptor& d) const override {
        return d.path.ends_with(".bin");
    }
    // The artifact checked in the stop test comes from prepare(), not from hostModule(), which
    // returns null here.
    bool prepares() const override { return true; }
    // Runs on the warm-up thread while the test thread drives the gate. It reports its arrival
    // first and only then blocks, so a test that has returned from waitEntered() knows the warm-up
    // is inside this path and can't move on to the next.
    std::shared_ptr<const void> prepare(const bundle_loader::BundleContentDescriptor& d,
                                        std::span<const std::byte> bytes) override {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // The wait gives up the mutex while blocked; otherwise waitEntered() and release() could
        // never take it. Because the predicate is checked first, a release that came earlier lets
        // the call straight through.
        changed.wait(lock, [&] { return released; });
        // The path and byte count show which content arrived: "first.bin" holding "0123" gives
        // "first.bin:4".
        return std::make_shared<std::string>(d.path + ":" + std::to_string(bytes.size()));
    }
    // May be called before or after the warm-up arrives, since the flag stays set and a
    // notification sent earlier isn't lost.
    void waitEntered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by the mutex and go from false to true once. After a release the gate
    // stays open, so later prepare() calls don't block.
    bool entered = false;
    bool released = false;
};

// Polls for up to 20 seconds and returns without a word on timeout, so callers must check the
// state or message themselves. Waiting for one final state when the other has been reached uses up
// the full time.
void waitForState(const PreparedAssets& assets, PreparedAssets::State wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (assets.state() != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
}

TEST(WarmUpTest, EmptyListIsReadyAtOnceWithoutAThread) {
    const auto dir = fixtureDirectory("warm-empty");
    auto bundle = bundleFromFiles(dir, "g", "", {{"main.js", "1", BundleContentRole::entry}});
    auto assets = std::make_shared<PreparedAssets>();
    std::vector<std::unique_ptr<ExecutableModuleProvider>> providers;
    // No warm-up list was given to the bundle, so there is nothing to run. The state is checked
    // right after the call, without polling, because it must already be Ready on return.
    os::StackThread thread = detail::startWarmUp(bundle, assets, providers, {});
    EXPECT_FALSE(thread.joinable());
    EXPECT_EQ(assets->state(), PreparedAssets::Ready);
    std::filesystem::remove_all(dir);
}

TEST(WarmUpTest, FailuresNameTheirCause) {
    struct Case {
        std::vector<std::string> warmUp;
        std::string message;
    };
    // Both lists begin with a.txt, so one good file is read before the failing one. The first case
    // then names a path absent from the bundle's files, the second a file whose bytes change after
    // the bundle is built.
    const std::vector<Case> cases = {
        {{"a.txt", "missing.txt"}, "Content is not listed by the installed game manifest"},
        {{"a.txt", "corrupt.txt"}, "Installed content failed byte-count or SHA-256 verification"},
    };
    for (const Case& c : cases) {
        const auto dir = fixtureDirectory("warm-fail");
        auto bundle = bundleFromFiles(
            dir, "g", "",
            {{"main.js", "1", BundleContentRole::entry}, {"a.txt", "alpha"}, {"corrupt.txt", "good"}},
            c.warmUp);
        // Replaces the content after the bundle was made from "good". Both words have four bytes,
        // so the byte count still matches and only the hash can tell them apart. The temporary
        // stream closes at the end of the statement, before the warm-up starts.
        std::ofstream(dir / "corrupt.txt", std::ios::binary) << "evil"; // same size, other bytes
        auto assets = std::make_shared<PreparedAssets>();
        std::vector<std::unique_ptr<ExecutableModuleProvider>> providers;
        {
            // The inner scope ends the thread before the assertions below, so they look at a store
            // no worker is still changing.
            os::StackThread thread = detail::startWarmUp(bundle, assets, providers, {});
            waitForState(*assets, PreparedAssets::Failed);
        }
        EXPECT_EQ(assets->state(), PreparedAssets::Failed);
        EXPECT_EQ(assets->failureMessage(), c.message);
        EXPECT_TRUE(assets->cached("a.txt")) << "files read before the failure stay cached";
        std::filesystem::remove_all(dir);
    }
}

TEST(WarmUpTest, StopDuringWarmUpEndsAfterTheCurrentPathAndLeavesItWarming) {
    const auto dir = fixtureDirectory("warm-stop");
    auto bundle = bundleFromFiles(
        dir, "g", "",
        {{"main.js", "1", BundleContentRole::entry}, {"first.bin", "0123"}, {"second.txt", "later"}},
        {"first.bin", "second.txt"});
    auto assets = std::make_shared<PreparedAssets>();
    std::vector<std::unique_ptr<ExecutableModuleProvider>> providers;
    auto gate = std::make_unique<GatedProvider>();
    // Taken before the pointer is moved into the list. The provider object itself stays where it
    // is, so the reference holds as long as the list owns it.
    GatedProvider& gated = *gate;
    providers.push_back(std::move(gate));
    os::StackThread thread = detail::startWarmUp(bundle, assets, providers, {{"first.bin", 0}});
    // Can't race with completion: the worker can't get past first.bin while the gate is closed.
    EXPECT_EQ(assets->state(), PreparedAssets::Warming);
    gated.waitEntered();
    // The order matters. The stop is requested while the worker is held inside first.bin and the
    // gate opens afterwards, so the request is in place before second.txt could be considered.
    // Releasing first would let the worker run on.
    EXPECT_TRUE(thread.request_stop());
    gated.release();
    thread.join();
    // A stopped warm-up is neither Ready nor Failed, so code waiting for one of those would not be
    // woken by a stop.
    EXPECT_EQ(assets->state(), PreparedAssets::Warming);
    EXPECT_TRUE(assets->cached("first.bin"));
    EXPECT_FALSE(assets->cached("second.txt")) << "no path after the stop is read";
    {
        // The module map is read directly here, so the store's own mutex is taken for it.
        const std::lock_guard lock(assets->mutex);
        ASSERT_EQ(assets->executableModules.count("first.bin"), 1u);
        // The artifact is held as a pointer to void; the cast must name the type prepare()
        // created, a std::string.
        EXPECT_EQ(*static_cast<const std::string*>(assets->executableModules.at("first.bin").artifact.get()),
                  "first.bin:4");
    }
    std::filesystem::remove_all(dir);
}

TEST(WarmUpTest, DestroyingTheThreadMidWarmUpJoinsIt) {
    const auto dir = fixtureDirectory("warm-destroy");
    auto bundle = bundleFromFiles(
        dir, "g", "", {{"main.js", "1", BundleContentRole::entry}, {"first.bin", "0123"}}, {"first.bin"});
    auto assets = std::make_shared<PreparedAssets>();
    std::vector<std::unique_ptr<ExecutableModuleProvider>> providers;
    auto gate = std::make_unique<GatedProvider>();
    GatedProvider& gated = *gate;
    providers.push_back(std::move(gate));
    // Held through a pointer so that the test chooses the moment of destruction.
    auto thread =
        std::make_unique<os::StackThread>(detail::startWarmUp(bundle, assets, providers, {{"first.bin", 0}}));
    gated.waitEntered();
    // The test thread will be blocked in the destructor, so another thread has to open the gate.
    // The delay gives the destructor time to request the stop first, but with a single path in the
    // list the outcome is the same in either order.
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        gated.release();
    });
    thread.reset(); // requests stop and waits for the current path
    // The releaser uses the provider by reference, so it must end before the provider list goes
    // away.
    releaser.join();
    // The last path finished before the stop was seen, so the list completed.
    EXPECT_EQ(assets->state(), PreparedAssets::Ready);
    std::filesystem::remove_all(dir);
}

// Three bundles run in turn: a good image, undecodable bytes and an oversized claim. The image
// strings contain zero bytes, so they are built with explicit lengths; without them each would end
// at its first zero. In the first bundle img/b.bmp is listed but not warmed up, so its bad content
// does no harm there.
TEST(WarmUpTest, ImagesAreDecodedAndOtherFilesOnlyCached) {
    // A 2 x 1 BMP: red, then blue.
    const std::string image = std::string("BM\x3E\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x08\0\0\0"
                                        "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF\0\0\0\0", 62);
    const auto dir = fixtureDirectory("warm-image");
    auto bundle = bundleFromFiles(
        dir, "g", "",
        {{"main.js", "1", BundleContentRole::entry},
         {"img/a.bmp", image, BundleContentRole::image, "image/bmp"},
         {"img/b.bmp", "not an image at all", BundleContentRole::image, "image/bmp"},
         {"text.txt", "t"}},
        {"text.txt", "img/a.bmp"});
    auto assets = std::make_shared<PreparedAssets>();
    std::vector<std::unique_ptr<ExecutableModuleProvider>> providers;
    {
        os::StackThread thread = detail::startWarmUp(bundle, assets, providers, {});
        waitForState(*assets, PreparedAssets::Ready);
    }
    ASSERT_EQ(assets->state(), PreparedAssets::Ready) << assets->failureMessage();
    const auto decoded = assets->image("img/a.bmp");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 2u);
    // Four bytes per pixel, red, green, blue, alpha: opaque red, then opaque blue.
    EXPECT_EQ(decoded->pixels, tovarin::testing::texelBytes({255, 0, 0, 255, 0, 0, 255, 255}));
    EXPECT_FALSE(assets->image("IMG/A.bmp")) << "paths compare exactly";
    // Its bytes are in the cache, as the next check shows, but there is no decoded image for it.
    EXPECT_FALSE(assets->image("text.txt"));
    EXPECT_TRUE(assets->cached("text.txt"));

    auto failing = bundleFromFiles(
        fixtureDirectory("warm-image-bad"), "g", "",
        {{"main.js", "1", BundleContentRole::entry},
         {"img/b.bmp", "not an image at all", BundleContentRole::image, "image/bmp"}},
        {"img/b.bmp"});
    auto bad = std::make_shared<PreparedAssets>();
    {
        os::StackThread thread = detail::startWarmUp(failing, bad, providers, {});
        waitForState(*bad, PreparedAssets::Failed);
    }
    EXPECT_EQ(int(bad->state()), int(PreparedAssets::Failed)) << bad->failureMessage();
    // The declared image role and "image/bmp" type don't help; the failure comes from the bytes
    // themselves.
    EXPECT_EQ(bad->failureMessage(), "Image format is not supported");

    // A tiny file claiming 16384 × 16384 is refused from its header against the game's image budget
    // (256 MiB without a manifest value), before any pixel memory is taken.
    auto claiming = bundleFromFiles(
        fixtureDirectory("warm-image-huge"), "g", "",
        {{"main.js", "1", BundleContentRole::entry},
         {"img/huge.bmp",
          std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\0\x40\0\0\0\x40\0\0\x01\0\x18\0", 30) +
              std::string(24, '\0'),
          BundleContentRole::image, "image/bmp"}},
        {"img/huge.bmp"});
    auto huge = std::make_shared<PreparedAssets>();
    {
        os::StackThread thread = detail::startWarmUp(claiming, huge, providers, {});
        waitForState(*huge, PreparedAssets::Failed);
    }
    // 16384 × 16384 pixels at 4 bytes each make 1073741824 bytes, four times the limit of 256 ×
    // 1024 × 1024 = 268435456.
    EXPECT_EQ(huge->failureMessage(), "Decoded image requires 1073741824 bytes, exceeding the 268435456-byte limit");
    // This directory and the one for the failing bundle were created inside the calls, so their
    // paths are taken back from the bundles.
    std::filesystem::remove_all(claiming->path());
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(failing->path());
}

TEST(PreparedAssetsTest, CachesOnlyWarmUpPathsWithinTheBudget) {
    const auto dir = fixtureDirectory("assets-budget");
    auto bundle = bundleFromFiles(dir, "g", "",
                                  {{"main.js", "1", BundleContentRole::entry},
                                   {"small.txt", "12345"},
                                   {"big.txt", std::string(64, 'x')},
                                   {"stream.txt", "streamed"}},
                                  {"small.txt", "big.txt"});
    // With a budget of 32 bytes, the 5 of small.txt fit and the 64 of big.txt can't. Going over
    // the budget isn't a failure: the warm-up still ends Ready and the file is merely left out of
    // the cache.
    auto assets = std::make_shared<PreparedAssets>(32);
    std::vector<std::unique_ptr<ExecutableModuleProvider>> providers;
    {
        os::StackThread thread = detail::startWarmUp(bundle, assets, providers, {});
        waitForState(*assets, PreparedAssets::Ready);
    }
    ASSERT_EQ(assets->state(), PreparedAssets::Ready);
    EXPECT_TRUE(assets->cached("small.txt"));
    EXPECT_FALSE(assets->cached("big.txt")) << "over the byte budget";
    EXPECT_EQ(assets->cachedBytes(), 5u);
    // A path outside the list can still be read through the store; it is served without being
    // kept.
    auto streamed = assets->read(bundle, "stream.txt");
    ASSERT_TRUE(streamed.has_value());
    EXPECT_FALSE(assets->cached("stream.txt")) << "not a warm-up path";
    auto first = assets->read(bundle, "small.txt");
    auto second = assets->read(bundle, "small.txt");
    ASSERT_TRUE(first && second);
    // The same address twice means both reads handed out the stored copy, not two equal ones.
    EXPECT_EQ(first->get(), second->get());
    std::filesystem::remove_all(dir);
}

TEST(PreparedAssetsTest, RacingReadersShareOneCopyAndAFailedReadIsNotCached) {
    const auto dir = fixtureDirectory("assets-race");
    auto bundle = bundleFromFiles(
        dir, "g", "", {{"main.js", "1", BundleContentRole::entry}, {"data.txt", "payload"}}, {"data.txt"});
    auto assets = std::make_shared<PreparedAssets>();
    {
        const std::lock_guard lock(assets->mutex);
        // No warm-up runs in this test, so the path is marked as cacheable by hand. Unmarked, it
        // would be read without being stored, as with stream.txt above.
        assets->cacheablePaths.emplace("data.txt", true);
    }
    // Same seven-byte length, different content, so verification rejects the read. Once the right
    // bytes are back the readers must succeed, which they could not if the failure had been
    // remembered.
    std::ofstream(dir / "data.txt", std::ios::binary) << "PAYLOAD";
    EXPECT_FALSE(assets->read(bundle, "data.txt").has_value());
    std::ofstream(dir / "data.txt", std::ios::binary) << "payload";
    // Sized before any thread starts, so each reader writes to its own element and the vector
    // never reallocates; no lock is needed.
    std::vector<SharedBytes> seen(4);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference and outlives the joins.
        readers.emplace_back([&, i] {
            auto read = assets->read(bundle, "data.txt");
            if (read) {
                seen[i] = *read;
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    const SharedBytes stored = *assets->read(bundle, "data.txt");
    ASSERT_TRUE(stored);
    // Four readers storing separate copies would have counted 28 bytes; one shared copy counts 7.
    EXPECT_EQ(assets->cachedBytes(), 7u);
    for (const SharedBytes& bytes : seen) {
        // A reader whose read failed leaves its element empty. That is checked here, after the
        // joins, because a fatal assertion inside a reader would only leave its lambda.
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), 7u);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tovarin::game_host::test
