#pragma once

// A new user's first frame waits on the CPU driver compiling the compositor's shaders. The build
// ships the driver's compiled shaders for them (tovarin-shipped-driver-shaders) as a read-only
// Fossilize database, and the process entry asks Mesa to read it beside the user's own cache. Mesa
// checks each entry's key (driver build, device) and checksum, so a database from another driver
// or CPU, or a damaged one, only misses.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovarin::player_core {

// The shipped database: <runtime root>/<folder>/<name>.foz and <name>_idx.foz.
inline constexpr std::string_view kShippedDriverShaderFolder = "shipped-driver-shaders";
inline constexpr std::string_view kShippedDriverShaderDatabase = "first";

struct DriverShaderCacheVariables {
    // Set: MESA_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ=1 and MESA_DISK_CACHE_READ_ONLY_FOZ_DBS=readOnlyDatabases;
    // Clear: both unset (values an earlier process of the player set that no longer hold).
    enum class Action { Keep, Set, Clear };
    Action action = Action::Keep;
    std::string readOnlyDatabases;
};

// What the entry sets, given the environment (`env` returns null for an unset name, `names` are
// the names set) and the shipped folder (absolute). Nothing when the user chose any of Mesa's cache
// variables (its own folder aside), when Mesa keeps no cache, or when the shipped database is
// missing; values of the entry's own form (inherited from an earlier process) are made again.
// Mesa opens a read-only database at a path relative to its cache's device folder,
// <cache>/mesa_shader_cache_sf/<driver id>/<device>, which it creates first.
[[nodiscard]] DriverShaderCacheVariables
driverShaderCacheVariables(const std::function<const char*(const char*)>& env,
                           std::span<const std::string_view> names, const std::filesystem::path& shipped);

// Applies them for <runtimeRoot>/kShippedDriverShaderFolder to this process's environment. Called
// before any thread starts and before any driver loads.
void configureDriverShaderCache(const std::filesystem::path& runtimeRoot);

} // namespace tovarin::player_core
