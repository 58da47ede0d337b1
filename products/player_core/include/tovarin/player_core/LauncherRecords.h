#pragma once

// The records the launcher ingress hands to the launcher host module, and the names of their
// enumerations. Plain values; any thread.


#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovarin::player_core {

enum class InstallPhase : std::uint32_t { queued = 0, downloading = 1, installing = 2, installed = 3, failed = 4 };
enum class LauncherUpdatePhase : std::uint32_t {
    disabled = 0,
    checking = 1,
    upToDate = 2,
    offered = 3,
    downloading = 4,
    ready = 5,
    failed = 6,
};
enum class LauncherUpdatePolicy : std::uint32_t { optional = 0, required = 1 };
enum class AccountStatus : std::uint32_t { unknown = 0, anonymous = 1, signedIn = 2, unreachable = 3 };
enum class OpenUrlErrorCode : std::uint32_t { refused = 0, unsupported = 1 };

[[nodiscard]] std::string_view installPhaseName(InstallPhase phase) noexcept;
[[nodiscard]] std::string_view launcherUpdatePhaseName(LauncherUpdatePhase phase) noexcept;
[[nodiscard]] std::string_view launcherUpdatePolicyName(LauncherUpdatePolicy policy) noexcept;
[[nodiscard]] std::string_view accountStatusName(AccountStatus status) noexcept;
[[nodiscard]] std::string_view openUrlErrorCodeName(OpenUrlErrorCode code) noexcept;

struct InstallProgress {
    std::string gameId;
    InstallPhase phase = InstallPhase::queued;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t bytesCached = 0;
    std::uint64_t bytesPerSecond = 0;
    std::uint32_t queuePosition = 0;
    std::string version;
    std::string code;
    std::string message; // the fetcher's own words for a failure
};

struct LauncherUpdateSnapshot {
    LauncherUpdatePhase phase = LauncherUpdatePhase::disabled;
    LauncherUpdatePolicy policy = LauncherUpdatePolicy::optional;
    std::string currentVersion;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t bytesCached = 0;
    std::uint64_t bytesPerSecond = 0;
    std::uint32_t queuePosition = 0;
    std::string version; // the offered release
    std::string code;    // failure code
};

struct NativeUpdateSnapshot {
    std::string phase;
    bool required = false;
    std::string version;
};

struct StorageUsageSnapshot {
    struct Game {
        std::string gameId;
        std::uint64_t onDiskBytes = 0;
    };
    std::vector<Game> games;
    std::uint64_t totalOnDiskBytes = 0;
    std::int64_t measuredAtSeconds = 0;
};

struct AccountSnapshot {
    AccountStatus status = AccountStatus::unknown;
    std::string email;
    std::uint64_t refreshGeneration = 0;
    std::optional<std::vector<std::string>> providers;
    std::string steamPersona;
    std::optional<bool> emailVerified;
    std::string signedInWith;
};

struct OwnFeedbackSnapshot {
    struct Game {
        std::string gameId;
        std::int64_t feedbackEpoch = 0;
    };
    std::vector<Game> games;
    std::int64_t fetchedAtSeconds = 0;
};

struct DeviceDiagnosticsSnapshot {
    bool enabled = true;
    bool available = false;
    bool busy = false;
    std::string error;
    bool chosen = true; // false until the player has made the first choice
};

struct KeyboardLayout {
    std::string id;
    std::string language;
    std::string label;
};
struct KeyboardLayoutSnapshot {
    bool available = false;
    std::vector<KeyboardLayout> layouts;
    std::optional<std::string> activeLayoutId;
    std::string coverage = "unavailable";
};

struct ActionBinding {
    std::string action;
    std::string label;
    std::string image;
};
struct ActionBindingSnapshot {
    std::vector<ActionBinding> bindings;
};

} // namespace tovarin::player_core
