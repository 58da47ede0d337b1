#pragma once

// The values the launcher script reads and receives through its session callbacks: the delivery
// channel, install progress, disk use, the delivered launcher's update, external content binding
// plans, and the records of the account, feedback, report, device-diagnostics and client-event
// services. Plain values; any thread.

#include "os/Expected.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovarin::player_core {

struct ChannelGameOffer {
    struct Art {
        std::string role;
        std::string sha256;
        std::uint64_t bytes = 0;
        std::string mime;
        std::uint32_t width = 0; // 0 when not given
        std::uint32_t height = 0;
        bool available = false;
    };
    struct Card {
        std::uint64_t cardCounter = 0;
        std::string document; // JSON text
        std::vector<Art> art;
    };
    std::string gameId;
    std::string version;
    std::uint64_t releaseCounter = 0;
    std::uint64_t sizeBytes = 0;
    std::optional<std::uint64_t> downloadBytes;
    bool installable = false;
    bool updateAvailable = false;
    std::optional<std::uint64_t> listedAtSeconds;
    std::optional<Card> card;
};

struct ChannelSnapshot {
    std::vector<ChannelGameOffer> offers;
    std::vector<ChannelGameOffer> developmentCards;
    std::uint64_t fetchedAtSeconds = 0; // 0 when no channel is loaded
    std::string source = "none";        // "none", "cached" or "live"
};

enum class InstallPhase : std::uint32_t {
    Queued = 0,
    Downloading = 1,
    Installing = 2,
    Installed = 3,
    Failed = 4,
};

// "queued", "downloading", "installing", "installed"; "failed" otherwise.
[[nodiscard]] inline std::string_view installPhaseName(InstallPhase phase) {
    static constexpr std::string_view kNames[] = {"queued", "downloading", "installing", "installed", "failed"};
    const auto index = static_cast<std::uint32_t>(phase);
    return index < 5 ? kNames[index] : std::string_view("failed");
}

struct InstallProgress {
    std::string gameId;
    InstallPhase phase = InstallPhase::Queued;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t bytesCached = 0;
    std::uint64_t bytesPerSecond = 0;
    std::uint32_t queuePosition = 0;
    std::string version;
    std::string code; // the install error's name when failed
};

struct StorageUsageSnapshot {
    std::vector<std::pair<std::string, std::uint64_t>> games; // game id, bytes on disk
    std::uint64_t totalOnDiskBytes = 0;
    std::uint64_t measuredAtSeconds = 0;
};

enum class LauncherUpdatePhase : std::uint32_t {
    Disabled = 0,
    Checking = 1,
    UpToDate = 2,
    Offered = 3,
    Downloading = 4,
    Ready = 5,
    Failed = 6,
};

// "disabled", "checking", "up-to-date", "offered", "downloading", "ready"; "failed" otherwise.
[[nodiscard]] inline std::string_view launcherUpdatePhaseName(LauncherUpdatePhase phase) {
    static constexpr std::string_view kNames[] = {"disabled", "checking", "up-to-date", "offered",
                                                  "downloading", "ready", "failed"};
    const auto index = static_cast<std::uint32_t>(phase);
    return index < 7 ? kNames[index] : std::string_view("failed");
}

enum class LauncherUpdatePolicy : std::uint32_t {
    Optional = 0,
    Required = 1,
};

// "required" for Required; "optional" otherwise.
[[nodiscard]] inline std::string_view launcherUpdatePolicyName(LauncherUpdatePolicy policy) {
    return policy == LauncherUpdatePolicy::Required ? "required" : "optional";
}

struct LauncherUpdateSnapshot {
    LauncherUpdatePhase phase = LauncherUpdatePhase::Disabled;
    LauncherUpdatePolicy policy = LauncherUpdatePolicy::Optional;
    std::string currentVersion;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t bytesCached = 0;
    std::uint64_t bytesPerSecond = 0;
    std::uint32_t queuePosition = 0;
    std::string version;
    std::string code;
};

// The outcome of one step of binding an external content folder; codes are lower-case and
// hyphenated ("stale", "picker-failed", "unsupported", ...).
struct BindExternalContentResult {
    bool bound = false;
    std::string code;
    std::string message;
    std::string mount;
    std::string path;
};

struct BindExternalContentWorkPlan {
    BindExternalContentResult result;
    std::function<BindExternalContentResult(std::stop_token)> work;
};

using PickContentFolder = std::function<os::Expected<std::filesystem::path, BindExternalContentResult>(std::stop_token)>;
using PlanContentBindingWork = std::function<BindExternalContentWorkPlan(const std::filesystem::path&)>;

// What the session factory prepares for one binding: on refusal only the result.
struct ExternalContentBindPreparation {
    BindExternalContentResult result;
    PickContentFolder pickFolder;
    PlanContentBindingWork planWork;
};

// Usable when its operations are set; otherwise its result says why not.
struct BindExternalContentPlan {
    BindExternalContentResult result;
    PickContentFolder pickFolder;
    PlanContentBindingWork planWork;
    std::function<void()> reserved; // never filled by the supervisor
};

// ---- records of the account, feedback, report, diagnostics and telemetry services ----

enum class AccountStatus : std::uint32_t {
    Unknown = 0,
    Anonymous = 1,
    SignedIn = 2,
    Unreachable = 3,
};

struct AccountSnapshot {
    AccountStatus status = AccountStatus::Unknown;
    std::optional<std::string> identity;
    std::optional<std::string> displayName;
};

struct AccountActionRequest {
    std::uint32_t action = 0;
    std::vector<std::pair<std::string, std::string>> fields;
};

struct AccountActionResult {
    bool ok = false;
    std::string code;
    std::string message;
    std::string detail;
};

struct AccountActionPlan {
    AccountActionResult result;
    std::function<AccountActionResult(std::stop_token)> work;
};

struct FeedbackSubmissionRequest {
    std::string gameId;
    std::vector<std::pair<std::string, std::string>> fields;
};

struct GameReportRequest {
    std::string gameId;
    std::vector<std::pair<std::string, std::string>> fields;
};

struct OwnFeedbackSnapshot {
    std::vector<std::string> entries; // JSON texts
};

struct DeviceDiagnosticsSnapshot {
    bool enabled = false;
    std::string state;
};

struct ClientEventRecord {
    std::uint32_t type = 0;
    std::optional<std::int64_t> elapsedMs;
    std::string method;
    std::string code;
    std::string reason;
    std::string supportCode;
    std::string screen;
};

struct ExternalDestination {
    std::string url;
};

struct OpenUrlResult {
    bool opened = false;
    std::string code;
    std::string message;
};

} // namespace tovarin::player_core
