#include "tovarin/player_core/ExternalDestination.h"

#include <algorithm>

namespace tovarin::player_core {
namespace {

constexpr std::string_view kXProfilePrefix = "https://x.com/";
constexpr std::string_view kDiscordInvitePrefix = "https://discord.gg/";

bool asciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

OpenUrlResult refused() { return OpenUrlResult{false, OpenUrlErrorCode::refused}; }

OpenUrlResult openDestination(const ExternalUrlOpener& opener, const std::optional<ExternalDestination>& destination) {
    if (!destination) {
        return refused();
    }
    if (!opener) {
        return OpenUrlResult{false, OpenUrlErrorCode::unsupported};
    }
    return opener(*destination);
}

} // namespace

ExternalDestination ExternalDestination::privacyPolicy() { return ExternalDestination(std::string(kPrivacyPolicyUrl)); }

std::optional<ExternalDestination> ExternalDestination::fromLauncherUrl(std::string_view url) {
    if (url == kPrivacyPolicyUrl) {
        return privacyPolicy();
    }
    return std::nullopt;
}

std::optional<ExternalDestination> ExternalDestination::xProfile(std::string_view handle) {
    if (handle.empty() || handle.size() > 15) {
        return std::nullopt;
    }
    if (!std::all_of(handle.begin(), handle.end(), [](char c) { return asciiAlphanumeric(c) || c == '_'; })) {
        return std::nullopt;
    }
    std::string lower(handle);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowered);
    if (std::find(kXReservedRoutes.begin(), kXReservedRoutes.end(), lower) != kXReservedRoutes.end()) {
        return std::nullopt;
    }
    return ExternalDestination(std::string(kXProfilePrefix) + std::string(handle));
}

std::optional<ExternalDestination> ExternalDestination::discordInvite(std::string_view code) {
    if (code.size() < 2 || code.size() > 32) {
        return std::nullopt;
    }
    if (!std::all_of(code.begin(), code.end(), [](char c) { return asciiAlphanumeric(c) || c == '-'; })) {
        return std::nullopt;
    }
    return ExternalDestination(std::string(kDiscordInvitePrefix) + std::string(code));
}

OpenUrlResult openAllowedExternalUrl(const ExternalUrlOpener& opener, std::string_view url) noexcept {
    try {
        return openDestination(opener, ExternalDestination::fromLauncherUrl(url));
    } catch (...) {
        return refused();
    }
}

OpenUrlResult openSocialProfile(const ExternalUrlOpener& opener, std::string_view network, std::string_view handle) noexcept {
    if (network != "x") {
        return refused();
    }
    try {
        return openDestination(opener, ExternalDestination::xProfile(handle));
    } catch (...) {
        return refused();
    }
}

OpenUrlResult openCommunityLink(const ExternalUrlOpener& opener, std::string_view network, std::string_view code) noexcept {
    if (network != "discord") {
        return refused();
    }
    try {
        return openDestination(opener, ExternalDestination::discordInvite(code));
    } catch (...) {
        return refused();
    }
}

ExternalUrlOpener guardLauncherExternalOpener(ExternalUrlOpener opener, const std::shared_ptr<std::atomic<bool>>& launcherLive) {
    return [opener = std::move(opener), launcherLive](const ExternalDestination& destination) {
        if (!launcherLive || !launcherLive->load()) {
            return refused();
        }
        return opener(destination);
    };
}

} // namespace tovarin::player_core
