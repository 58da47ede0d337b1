/*
 * Works out which distribution name a desktop build carries and finds the marker text that helps
 * to decide it. One function reads a single candidate file under strict conditions. Another walks
 * up from the install directories and asks a reader passed in by its caller about each candidate.
 * The resolver then weighs run flags, bundle id, Steam state and marker text in a fixed order. No
 * state is kept between calls.
 */
#include "tovarin/player_core/DesktopDistribution.h"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tovarin::player_core {
namespace {

constexpr std::string_view kMarkerName = "store-distribution.txt";
// The start directory counts as the first visit, so the walk climbs at most nine levels above it.
constexpr int kMaxSearchDirectories = 10;
constexpr std::uintmax_t kMaxMarkerBytes = 16;

bool ownSteamApp(bool steamAvailable, std::optional<std::uint32_t> steamAppId) {
    return steamAvailable && steamAppId.has_value() && *steamAppId == kProductSteamAppId;
}

std::optional<std::string> searchUpwards(const std::filesystem::path& start, bool appBundleLayout,
                                         const StoreMarkerReader& readMarker) {
    std::filesystem::path current = start;
    for (int visited = 0; visited < kMaxSearchDirectories; ++visited) {
        // Starting in Game.app/Contents/MacOS, the third visit reaches Game.app and tries
        // Contents/Resources there before looking for a marker directly inside Game.app.
        if (appBundleLayout && current.extension() == ".app") {
            if (auto content = readMarker(current / "Contents" / "Resources" / kMarkerName)) {
                return content;
            }
        }
        if (auto content = readMarker(current / kMarkerName)) {
            return content;
        }
        std::filesystem::path parent = current.parent_path();
        // A root directory is its own parent and a one-part relative path has an empty one; either
        // ends the walk early.
        if (parent == current || parent.empty()) {
            break;
        }
        current = std::move(parent);
    }
    return std::nullopt;
}

} // namespace

bool validDistribution(std::string_view name) {
    static constexpr std::array<std::string_view, 9> kNames{
        "dev", "web", "itch", "steam", "website", "testflight", "mac_app_store", "outside_steam", "ios_app_store"};
    for (std::string_view known : kNames) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> resolveDesktopDistribution(bool developmentRun, bool releaseInstall,
                                                      std::string_view bundleId, bool steamAvailable,
                                                      std::optional<std::uint32_t> steamAppId,
                                                      std::string_view storeMarker, bool testRun) {
    // Checked first, so a test or development run reports "dev" even from a release install that
    // Steam started.
    if (testRun || developmentRun) {
        return "dev";
    }
    if (releaseInstall) {
        if (bundleId == kProductApplicationBundleId) {
            return "mac_app_store";
        }
        if (ownSteamApp(steamAvailable, steamAppId)) {
            return "steam";
        }
        // Exact bytes: the same words without the line feed, or with a carriage return, do not count.
        if (storeMarker == "itch\n") {
            return "itch";
        }
        if (storeMarker == "website\n") {
            return "website";
        }
        // A release install always gets a name; only the non-release path below can end without
        // one.
        return "outside_steam";
    }
    if (ownSteamApp(steamAvailable, steamAppId)) {
        return "steam";
    }
    return std::nullopt;
}

std::optional<std::string> resolveInstalledStoreMarker(const std::filesystem::path& runtimeRoot,
                                                       const std::optional<std::filesystem::path>& bootInstallDir,
                                                       bool appBundleLayout, const StoreMarkerReader& readMarker) {
    if (bootInstallDir.has_value()) {
        // Any content ends the search, even text the resolver will not recognise, so a marker
        // found from here hides one under runtimeRoot.
        if (auto content = searchUpwards(*bootInstallDir, appBundleLayout, readMarker)) {
            return content;
        }
    }
    return searchUpwards(runtimeRoot, appBundleLayout, readMarker);
}

std::optional<std::string> readInstalledStoreMarker(const std::filesystem::path& candidate) {
    std::error_code ec;
    // A marker counts only with a package manifest in the same directory, which keeps a stray file
    // higher up the tree from being taken for one.
    if (!std::filesystem::exists(candidate.parent_path() / "package-manifest.json", ec) || ec) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(candidate, ec);
    // A missing file sets ec and is refused here too. The longest text the resolver accepts,
    // "website\n", is 8 bytes.
    if (ec || size > kMaxMarkerBytes) {
        return std::nullopt;
    }
    std::ifstream in(candidate, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace tovarin::player_core
