#include "tovarin/config/Config.h"

#include <stdexcept>

namespace tovarin {

void Config::loadPathConfig() {
    const auto home = getEnvOptional("HOME");
    homeDir = home ? std::filesystem::path(*home) : std::filesystem::path(".");

    const auto xdgStateHome = getEnvOptional("XDG_STATE_HOME");
    if (xdgStateHome && !xdgStateHome->empty() && std::filesystem::path(*xdgStateHome).is_absolute()) {
        appStateDir = std::filesystem::path(*xdgStateHome) / "tovarin";
    } else if (home && !home->empty()) {
        // An empty HOME would turn the state directory into a path relative to the working
        // directory (the runtime root), so it counts as unset.
        appStateDir = std::filesystem::path(*home) / ".local" / "state" / "tovarin";
    } else {
        throw std::runtime_error(
            "Cannot determine app state directory: neither $XDG_STATE_HOME nor $HOME is set.");
    }

    driverShaderCacheDir = resolveDriverShaderCacheDir();

    // Compared exactly: this is not the boolean vocabulary, so "yes" or "TRUE" name directories.
    const std::string profileDir = getConfigValue("TOVARIN_JS_SAMPLING_PROFILE_DIR");
    if (profileDir == "1" || profileDir == "true" || profileDir == "on") {
        jsSamplingProfileUsesProductStateDir = true;
        applyJsSamplingProfileProductStateDir("game_player");
    } else if (profileDir == "0" || profileDir == "false" || profileDir == "off") {
        jsSamplingProfileDir.clear();
    } else if (!profileDir.empty()) {
        jsSamplingProfileDir = profileDir;
    }

    jsSamplingProfileGameplayMs = getConfigInt("TOVARIN_JS_SAMPLING_PROFILE_GAMEPLAY_MS", 0);
    if (jsSamplingProfileGameplayMs < 0) {
        jsSamplingProfileGameplayMs = 0;
    }
}

namespace {

// The driver's own reading of a yes: anything but a recognised no, or unset, turns its cache off.
bool driverSaysYes(const std::optional<std::string>& value) {
    if (!value || value->empty()) {
        return false;
    }
    std::string lower;
    for (const char c : *value) {
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return lower == "1" || lower == "y" || lower == "yes" || lower == "t" || lower == "true";
}

std::filesystem::path absoluteOrEmpty(const std::optional<std::string>& value) {
    if (!value || value->empty()) {
        return {};
    }
    std::filesystem::path path(*value);
    return path.is_absolute() ? path : std::filesystem::path();
}

} // namespace

std::filesystem::path Config::resolveDriverShaderCacheDir() const {
    return driverShaderCacheDirFrom(getEnvOptional("MESA_SHADER_CACHE_DISABLE"),
                                    getEnvOptional("MESA_SHADER_CACHE_DIR"), getEnvOptional("XDG_CACHE_HOME"),
                                    getEnvOptional("HOME"));
}

std::filesystem::path Config::driverShaderCacheDirFrom(const std::optional<std::string>& disable,
                                                       const std::optional<std::string>& own,
                                                       const std::optional<std::string>& xdgCacheHome,
                                                       const std::optional<std::string>& home) {
    // Mesa's order: its own folder, the XDG cache folder, then ~/.cache.
    if (driverSaysYes(disable)) {
        return {};
    }
    if (auto path = absoluteOrEmpty(own); !path.empty()) {
        return path;
    }
    if (auto xdg = absoluteOrEmpty(xdgCacheHome); !xdg.empty()) {
        return xdg;
    }
    if (auto path = absoluteOrEmpty(home); !path.empty()) {
        return path / ".cache";
    }
    return {};
}

void Config::applyJsSamplingProfileProductStateDir(std::string_view productStateKey) {
    if (!jsSamplingProfileUsesProductStateDir || productStateKey.empty()) {
        return;
    }
    jsSamplingProfileDir = appStateDir / std::string(productStateKey) / "game_host" / "profiles";
}

} // namespace tovarin
