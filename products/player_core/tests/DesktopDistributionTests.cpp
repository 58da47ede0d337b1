/*
 * Checks how a desktop player finds out which channel it was distributed through. A pure decision
 * turns the build kind, bundle id, Steam state and marker text into a name such as "steam" or
 * "itch", or into no name at all. The marker text comes from a search that offers candidate paths
 * to a reader function and stops at the first one that gives a text. The last test covers the
 * reader that works on real files, with its demands on size and on a neighbouring manifest.
 * Decision and search are tested without touching the disk.
 */
#include "tovarin/player_core/DesktopDistribution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>
#include <vector>

namespace tovarin::player_core {
namespace {

namespace fs = std::filesystem;

TEST(DesktopDistribution, FirstMatchingRuleWins) {
    const std::optional<std::uint32_t> ownApp = kProductSteamAppId;
    // Any id other than the product's own would do; it shows that running under Steam is not
    // enough by itself.
    const std::optional<std::uint32_t> otherApp = kProductSteamAppId + 1;
    struct Case {
        const char* name;
        bool dev, release;
        std::string_view bundleId;
        bool steam;
        std::optional<std::uint32_t> appId;
        std::string_view marker;
        bool testRun;
        std::optional<std::string> expected;
    };
    // Several rows satisfy more than one rule, which fixes the order: test run, development,
    // product bundle id, own Steam app, then marker. The marker must match to the byte, so "itch"
    // without its line feed ends as outside_steam. A build that is neither development nor release
    // can still be "steam", but bundle id and marker do not count for it and it gets no name.
    const Case cases[] = {
        {"test run", false, true, kProductApplicationBundleId, true, ownApp, "itch\n", true, "dev"},
        {"development run", true, false, "", true, ownApp, "", false, "dev"},
        {"release with the product bundle id", false, true, kProductApplicationBundleId, true, ownApp, "", false,
         "mac_app_store"},
        {"release under the own Steam app", false, true, "x", true, ownApp, "itch\n", false, "steam"},
        {"release with Steam but another app", false, true, "", true, otherApp, "", false, "outside_steam"},
        {"release with an app id but Steam absent", false, true, "", false, ownApp, "", false, "outside_steam"},
        {"itch marker", false, true, "", false, std::nullopt, "itch\n", false, "itch"},
        {"website marker", false, true, "", false, std::nullopt, "website\n", false, "website"},
        {"marker without line feed", false, true, "", false, std::nullopt, "itch", false, "outside_steam"},
        {"marker with carriage return", false, true, "", false, std::nullopt, "website\r\n", false,
         "outside_steam"},
        {"neither dev nor release, own Steam app", false, false, "", true, ownApp, "", false, "steam"},
        {"neither dev nor release", false, false, kProductApplicationBundleId, false, std::nullopt, "itch\n", false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto result =
            resolveDesktopDistribution(c.dev, c.release, c.bundleId, c.steam, c.appId, c.marker, c.testRun);
        EXPECT_EQ(result, c.expected) << c.name;
        // Ties the two functions together: whatever name the decision gives, the validator must
        // accept. The validator compares exactly, so a capital letter or a leading blank is
        // refused.
        if (result) {
            EXPECT_TRUE(validDistribution(*result)) << c.name;
        }
    }
    EXPECT_FALSE(validDistribution("Steam"));
    EXPECT_FALSE(validDistribution(" dev"));
}

TEST(DesktopDistribution, StoreMarkerSearchPrefersTheInstallDirectoryAndTheNearestAncestor) {
    struct Case {
        const char* name;
        std::optional<fs::path> installDir;
        std::map<fs::path, std::string> files; // what the reader can give
        bool appBundleLayout;
        std::optional<std::string> expected;
    };
    const fs::path root = "/opt/player/runtime";
    // With no install directory the search climbs from the runtime root: /opt/player/runtime has
    // no marker in the ancestor case, so /opt/player answers before /opt is reached. An empty text
    // is still a marker that was found and ends the search, unlike a missing file.
    const Case cases[] = {
        {"nothing anywhere", fs::path("/srv/install"), {}, false, std::nullopt},
        {"install directory first",
         fs::path("/srv/install"),
         {{"/srv/install/store-distribution.txt", "itch\n"}, {"/opt/player/runtime/store-distribution.txt", "x"}},
         false,
         "itch\n"},
        {"runtime root without an install directory",
         std::nullopt,
         {{"/opt/player/runtime/store-distribution.txt", "website\n"}},
         false,
         "website\n"},
        {"nearest ancestor wins",
         std::nullopt,
         {{"/opt/player/store-distribution.txt", "near"}, {"/opt/store-distribution.txt", "far"}},
         false,
         "near"},
        {"an empty marker stops the search",
         std::nullopt,
         {{"/opt/player/runtime/store-distribution.txt", ""}, {"/opt/store-distribution.txt", "far"}},
         false,
         ""},
        {"bundle layout only when asked",
         fs::path("/Apps/Kovu.app"),
         {{"/Apps/Kovu.app/Contents/Resources/store-distribution.txt", "itch\n"}},
         false,
         std::nullopt},
        {"bundle layout",
         fs::path("/Apps/Kovu.app"),
         {{"/Apps/Kovu.app/Contents/Resources/store-distribution.txt", "itch\n"}},
         true,
         "itch\n"},
    };
    for (const Case& c : cases) {
        // Returns no value for an unknown path and an empty string for an empty file; the search
        // depends on that difference.
        const auto reader = [&](const fs::path& candidate) -> std::optional<std::string> {
            auto it = c.files.find(candidate);
            return it == c.files.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_EQ(resolveInstalledStoreMarker(root, c.installDir, c.appBundleLayout, reader), c.expected) << c.name;
    }

    // At most ten directories from each start.
    const fs::path deep = "/a/b/c/d/e/f/g/h/i/j/k";
    std::vector<fs::path> asked;
    (void)resolveInstalledStoreMarker(deep, std::nullopt, false, [&](const fs::path& p) {
        // Records each path and finds nothing, so the search runs until its own limit stops it.
        asked.push_back(p);
        return std::optional<std::string>();
    });
    ASSERT_EQ(asked.size(), 10u);
    EXPECT_EQ(asked.back(), fs::path("/a/b/store-distribution.txt"));
}

TEST(DesktopDistribution, TheShellReaderWantsAPackageManifestBesideASmallMarker) {
    // The process id keeps test runs that overlap in time out of each other's directory, and the
    // removal clears what an aborted run with the same id left.
    const fs::path dir = fs::temp_directory_path() / ("store-marker-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path marker = dir / "store-distribution.txt";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the reader opens it. Opening also truncates, so each write replaces the former marker.
    const auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };

    write(marker, "itch\n");
    EXPECT_EQ(readInstalledStoreMarker(marker), std::nullopt); // no package manifest yet
    fs::create_directory(dir / "package-manifest.json");      // a directory counts too
    EXPECT_EQ(readInstalledStoreMarker(marker), "itch\n");
    // 16 bytes is the largest marker accepted. One more gives no value rather than a shortened
    // text. The reader does not judge the content: sixteen letters w are returned as they are.
    write(marker, std::string(16, 'w'));
    EXPECT_EQ(readInstalledStoreMarker(marker), std::string(16, 'w'));
    write(marker, std::string(17, 'w'));
    EXPECT_EQ(readInstalledStoreMarker(marker), std::nullopt);
    fs::remove(marker);
    EXPECT_EQ(readInstalledStoreMarker(marker), std::nullopt);
    fs::remove_all(dir);
}

} // namespace
} // namespace tovarin::player_core
