#pragma once

// The only pages the launcher may open outside the program: the privacy policy, a profile on X and
// a Discord invite. Only a destination built here reaches an opener. Owner thread of the launcher
// realm; the constructors are pure.

#include "tovarin/player_core/LauncherRecords.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

class ExternalDestination {
public:
    explicit ExternalDestination(std::string url) : url_(std::move(url)) {}

    [[nodiscard]] static ExternalDestination privacyPolicy();
    [[nodiscard]] static std::optional<ExternalDestination> fromLauncherUrl(std::string_view url);
    [[nodiscard]] static std::optional<ExternalDestination> xProfile(std::string_view handle);
    [[nodiscard]] static std::optional<ExternalDestination> discordInvite(std::string_view code);

    [[nodiscard]] const std::string& url() const noexcept { return url_; }

private:
    std::string url_;
};

struct OpenUrlResult {
    bool ok = false;
    OpenUrlErrorCode code = OpenUrlErrorCode::refused; // meaningful only when not ok
};

using ExternalUrlOpener = std::function<OpenUrlResult(const ExternalDestination&)>;

inline constexpr std::array<std::string_view, 29> kXReservedRoutes = {
    "about",   "account", "bookmarks",     "communities", "compose",  "download", "explore", "hashtag",
    "help",    "home",    "i",             "intent",      "jobs",     "lists",    "live",    "login",
    "logout",  "messages", "notifications", "premium",    "privacy",  "search",   "settings", "share",
    "signup",  "spaces",  "topics",        "tos",         "who_to_follow"};

inline constexpr std::string_view kPrivacyPolicyUrl = "https://tovarin.games/privacy";

// These never throw: every refusal is a result.
[[nodiscard]] OpenUrlResult openAllowedExternalUrl(const ExternalUrlOpener& opener, std::string_view url) noexcept;
[[nodiscard]] OpenUrlResult openSocialProfile(const ExternalUrlOpener& opener, std::string_view network,
                                              std::string_view handle) noexcept;
[[nodiscard]] OpenUrlResult openCommunityLink(const ExternalUrlOpener& opener, std::string_view network,
                                              std::string_view code) noexcept;
// Refuses without calling `opener` (which must be present) once the flag is false.
[[nodiscard]] ExternalUrlOpener guardLauncherExternalOpener(ExternalUrlOpener opener,
                                                            const std::shared_ptr<std::atomic<bool>>& launcherLive);

} // namespace tovarin::player_core
