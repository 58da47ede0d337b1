#pragma once

// Through which channel this installation reached the player (a development run, a store or
// another download), resolved once by the shell at start-up and reported with device and
// installation reports.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

// Packaging settings of the product.
inline constexpr std::string_view kProductApplicationBundleId = "com.olvenmark.kovu";
inline constexpr std::uint32_t kProductSteamAppId = 3'318'240;

// One of "dev", "web", "itch", "steam", "website", "testflight", "mac_app_store", "outside_steam",
// "ios_app_store", byte for byte.
[[nodiscard]] bool validDistribution(std::string_view name);

// The first rule that applies: a test run or a development run is "dev"; a release is
// "mac_app_store" for the product's bundle id, "steam" under the product's own Steam app, "itch" or
// "website" for those exact markers (with their line feed), else "outside_steam"; anything else is
// "steam" under the product's Steam app, or nothing. No side effects.
[[nodiscard]] std::optional<std::string> resolveDesktopDistribution(bool developmentRun, bool releaseInstall,
                                                                    std::string_view bundleId, bool steamAvailable,
                                                                    std::optional<std::uint32_t> steamAppId,
                                                                    std::string_view storeMarker, bool testRun);

// Gives a candidate file's content, or nothing.
using StoreMarkerReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Looks for "store-distribution.txt" from the boot install directory (when given) and then from
// the runtime root, each time in the start directory and its ancestors (at most 10 directories);
// with `appBundleLayout`, also at "Contents/Resources/store-distribution.txt" inside ".app"
// directories. The marker nearest the start wins, even an empty one. Nothing when none was found.
[[nodiscard]] std::optional<std::string> resolveInstalledStoreMarker(
    const std::filesystem::path& runtimeRoot, const std::optional<std::filesystem::path>& bootInstallDir,
    bool appBundleLayout, const StoreMarkerReader& readMarker);

// The shell's reader: the whole file as raw bytes, but only beside a "package-manifest.json" and
// only when it is at most 16 bytes; nothing otherwise.
[[nodiscard]] std::optional<std::string> readInstalledStoreMarker(const std::filesystem::path& candidate);

} // namespace tovarin::player_core
