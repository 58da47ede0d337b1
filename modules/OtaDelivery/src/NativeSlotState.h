#pragma once

// The updater's small services around the network and its state root: text fetches, the feed
// rollback floor, slot protection and garbage collection, and removal of sealed trees. Private to
// the module (and its tests).

#include "tovarin/ota_delivery/BootRecords.h"
#include "tovarin/ota_delivery/NativeFeed.h"

#include <cstdint>
#include <functional>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace tovarin::ota_delivery::native_state {

inline constexpr std::uint64_t kMaxTextBytes = 16ull * 1024 * 1024;

// `noCache`: one direct uncached GET that must answer 200; otherwise one download through the byte
// downloader (any 2xx). Nothing on any failure or a stop.
[[nodiscard]] std::optional<std::string> fetchText(const std::string& url, std::stop_token stop, bool noCache);
// The base without its trailing "/", one "/", then the path unchanged.
[[nodiscard]] std::string url(std::string_view base, std::string_view path);
[[nodiscard]] bool syncPath(const std::filesystem::path& path, bool directory);
// Strict JSON of at most 16 MiB; nothing on any failure.
[[nodiscard]] std::optional<nlohmann::json> readJson(const std::filesystem::path& path);

struct NativeFeedFloor {
    std::uint64_t feedCounter = 0;
    std::uint64_t minimumReleaseCounter = 0;
};
[[nodiscard]] os::Expected<NativeFeedFloor, std::string> feedFloor(const std::filesystem::path& root,
                                                                   std::string_view key);
// False when `feedCounter` is below the recorded one (nothing written).
[[nodiscard]] os::Expected<bool, std::string> recordFeedFloor(const std::filesystem::path& root, std::string_view key,
                                                              std::uint64_t feedCounter,
                                                              std::uint64_t minimumReleaseCounter);

// Under the caller's state lock. Nothing when the boot state, the pending update or any attempt
// record cannot be read; a pending update for `excluded` does not protect it.
[[nodiscard]] std::optional<std::set<std::string>> protectedSlots(const std::filesystem::path& root,
                                                                  const std::optional<std::string>& excluded);
// Takes the state lock itself; stops silently at the first failure that matters.
void collectGarbage(const std::filesystem::path& root);
// Removes a tree whose files may be read-only; a slot's "COMPLETE-v1" goes first, flushed, so a
// removal cut short never leaves a complete-looking slot with files missing.
[[nodiscard]] bool removeTreeWithSealedFiles(const std::filesystem::path& path);

// Removes the tree at its path (when set) on destruction.
class StageCleanup {
public:
    StageCleanup() = default;
    ~StageCleanup();
    StageCleanup(const StageCleanup&) = delete;
    StageCleanup& operator=(const StageCleanup&) = delete;
    void set(std::filesystem::path path) { path_ = std::move(path); }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Every manifest file below `dir` as a regular file of the listed size, digest and mode.
[[nodiscard]] bool verifyFiles(const std::filesystem::path& dir, const OtaNativeReleaseManifest& manifest);

// Crash tests stop the updater at a named point ("file-staged", "before-promotion",
// "after-promotion", "before-pending", "entry-removed"). Set before any updater runs; an empty hook
// ends the observation.
using CrashPointHook = std::function<void(std::string_view point)>;
void setCrashPointHook(CrashPointHook hook);
void crashPoint(std::string_view point);

} // namespace tovarin::ota_delivery::native_state
