// The fetcher's own threads at work: six download workers feeding one install state, a pause that
// defers the running attempt and a resume that finishes it, and readers polling all the while.

#include "BundleFetcherTestSupport.h"

#include "tovarin/testing/TestPeers.h"

#include <gtest/gtest.h>
#include <thread>

namespace tovarin::ota_delivery {
namespace {

using ota_testing::DeliveryOrigin;
using ota_testing::stateOf;
using ota_testing::waitUntil;

// The same id is requested, polled and, at the end, expected as the one installed game.
constexpr const char* kGame = "demo-profile3";

// 40 objects of 60 kB behind a slow origin, so that the pause lands mid-download.
bundle_loader::testing::TestBundle manyFiles() {
    // Each part is filled with its own character, from 'A' for part 0 to 'h' for part 39, so no
    // two parts have the same content or SHA-256.
    auto bundle = ota_testing::gameBundle(1'000);
    for (int i = 0; i < 40; ++i)
        bundle.addAsset("assets/part-" + std::to_string(i) + ".bin", std::string(60'000, static_cast<char>('A' + i)),
                        "application/octet-stream", "data");
    return bundle;
}

TEST(FetcherThreads, APausedDownloadWaitsAndCompletesAfterResume) {
    DeliveryOrigin origin("500k", false);
    if (!origin.ok()) TOVARIN_SKIP_WITHOUT_PEER() << "no origin: " << origin.problem();
    const std::string art = ota_testing::encodeWebP(8, 6);
    const std::string artDigest = net_testing::sha256Hex(art);
    // The image is placed in the origin by hand under its digest, the name by which the card and
    // the reader ask for it.
    ota_testing::writeFile(origin.originRoot() / "cas" / "sha256" / artDigest, art);
    auto release = origin.publish(manyFiles(), "1.0.0", 1);
    release.card = ota_testing::cardWithCover(
        {{"poster", ota_testing::artReference(art, 8, 6)}, {"hero", ota_testing::artReference(art, 8, 6)}});
    origin.publishChannel({release}, 10, ota_testing::secondsNow() + 3600);
    BundleFetcherOptions options = origin.options();
    options.cardArtCacheBudgetBytes = 1 << 20;
    auto fetcher = makeBundleFetcher(std::move(options));
    const auto resolve = fetcher->cardArtResolver();
    std::atomic<bool> reading{true};
    std::atomic<bool> served{false};
    // Locals are captured by reference, so the thread has to be joined before the test returns.
    std::thread reader([&] {
        while (reading) {
            (void)fetcher->installStates();
            (void)fetcher->channelOffers();
            (void)fetcher->storageUsage();
            // The request is repeated on each pass because the resolver may have nothing yet; a
            // later pass then finds the bytes.
            fetcher->requestCardArt({artDigest});
            if (auto bytes = resolve(artDigest)) served = std::string(bytes->begin(), bytes->end()) == art;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    fetcher->requestInstall(kGame);
    // Waiting for bytesDone above zero makes the pause interrupt an attempt that has already moved
    // data.
    ASSERT_TRUE(waitUntil([&] {
        auto state = stateOf(*fetcher, kGame);
        return state && state->phase == 2 && state->bytesDone > 0;
    }));
    fetcher->pauseTransfers();
    ASSERT_TRUE(waitUntil([&] {
        auto state = stateOf(*fetcher, kGame);
        return state && state->phase == 0;
    }));
    // A paused install still counts as active and carries no message, which sets it apart from a
    // failed one.
    EXPECT_TRUE(fetcher->hasActiveDownloads());
    EXPECT_TRUE(stateOf(*fetcher, kGame)->message.empty());
    fetcher->resumeTransfers();
    // Phases above 4 end this wait too, so an attempt that ends badly is reported below with its
    // message instead of as a timeout.
    ASSERT_TRUE(waitUntil([&] {
        auto state = stateOf(*fetcher, kGame);
        return state && state->phase >= 4 && !fetcher->hasActiveDownloads();
    }));
    // This wait comes before the stop flag because the reader is the thread that sets `served`.
    EXPECT_TRUE(waitUntil([&] { return served.load(); })) << "the card art was never served";
    reading = false;
    reader.join();
    auto state = stateOf(*fetcher, kGame);
    EXPECT_EQ(state->phase, 4) << state->message;
    // An exact match shows that bytes fetched before the pause are neither lost nor counted twice.
    EXPECT_EQ(state->bytesDone, release.totalBytes);
    EXPECT_EQ(fetcher->installedGameIds(), std::vector<std::string>{kGame});
    // The second call checks that shutdown can be repeated.
    fetcher->shutdown();
    fetcher->shutdown();
}

} // namespace
} // namespace tovarin::ota_delivery
