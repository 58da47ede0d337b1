#include "tovarin/player_core/DriverShaderCache.h"

#include "tovarin/config/Config.h"

#include <cstdlib>
#include <optional>
#include <system_error>

extern char** environ;

namespace tovarin::player_core {
namespace {

constexpr const char* kCombineVariable = "MESA_DISK_CACHE_COMBINE_RW_WITH_RO_FOZ";
constexpr const char* kReadOnlyVariable = "MESA_DISK_CACHE_READ_ONLY_FOZ_DBS";

// Mesa's choices of what its cache is and reads; its own folder alone keeps ours (relative to it).
bool userCacheChoice(std::string_view name) {
    return name == "MESA_SHADER_CACHE_DISABLE" || name.starts_with("MESA_DISK_CACHE_") ||
           name.starts_with("MESA_GLSL_CACHE_");
}

bool regularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::optional<std::string> value(const std::function<const char*(const char*)>& env, const char* name) {
    const char* v = env(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

} // namespace

DriverShaderCacheVariables driverShaderCacheVariables(const std::function<const char*(const char*)>& env,
                                                      std::span<const std::string_view> names,
                                                      const std::filesystem::path& shipped) {
    using Action = DriverShaderCacheVariables::Action;
    // A process started by the player inherits what it set: that is recomputed, not the user's.
    const std::optional<std::string> combine = value(env, kCombineVariable);
    const std::optional<std::string> list = value(env, kReadOnlyVariable);
    const std::string tail =
        "/" + std::string(kShippedDriverShaderFolder) + "/" + std::string(kShippedDriverShaderDatabase);
    const bool ours = combine == "1" && list && list->starts_with("../../../") && list->ends_with(tail) &&
                      list->find(',') == std::string::npos;
    for (const std::string_view name : names) {
        if (userCacheChoice(name) && !(ours && (name == kCombineVariable || name == kReadOnlyVariable)))
            return {};
    }
    const DriverShaderCacheVariables none{ours ? Action::Clear : Action::Keep, {}};
    const std::optional<std::string> own = value(env, "MESA_SHADER_CACHE_DIR");
    const std::optional<std::string> xdg = value(env, "XDG_CACHE_HOME");
    // Mesa takes a set folder as it is; a relative one is read from the working directory, which the
    // entry changes, so no path to ours is known then.
    for (const auto& folder : {own, xdg}) {
        if (folder && !std::filesystem::path(*folder).is_absolute())
            return none;
    }
    const std::filesystem::path cache = Config::driverShaderCacheDirFrom(
        value(env, "MESA_SHADER_CACHE_DISABLE"), own, xdg, value(env, "HOME"));
    const std::string name(kShippedDriverShaderDatabase);
    if (cache.empty() || !shipped.is_absolute() || !regularFile(shipped / (name + ".foz")) ||
        !regularFile(shipped / (name + "_idx.foz")))
        return none;
    // Mesa walks up from the device folder it made, so a link in the cache's path counts as its target.
    std::error_code error;
    const std::filesystem::path from = std::filesystem::weakly_canonical(cache, error);
    if (error)
        return none;
    const std::filesystem::path to = std::filesystem::weakly_canonical(shipped, error);
    if (error)
        return none;
    const std::filesystem::path relative = to.lexically_relative(from);
    std::string path = "../../../" + relative.generic_string() + "/" + name;
    // Mesa splits its list at commas.
    if (relative.empty() || path.find(',') != std::string::npos)
        return none;
    return {Action::Set, std::move(path)};
}

void configureDriverShaderCache(const std::filesystem::path& runtimeRoot) {
    std::vector<std::string_view> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        names.push_back(text.substr(0, text.find('=')));
    }
    std::error_code error;
    const std::filesystem::path root = std::filesystem::absolute(runtimeRoot, error);
    if (error)
        return;
    const DriverShaderCacheVariables variables = driverShaderCacheVariables(
        [](const char* name) { return std::getenv(name); }, names, root / kShippedDriverShaderFolder);
    if (variables.action == DriverShaderCacheVariables::Action::Set) {
        (void)::setenv(kCombineVariable, "1", 1);
        (void)::setenv(kReadOnlyVariable, variables.readOnlyDatabases.c_str(), 1);
    } else if (variables.action == DriverShaderCacheVariables::Action::Clear) {
        (void)::unsetenv(kCombineVariable);
        (void)::unsetenv(kReadOnlyVariable);
    }
}

} // namespace tovarin::player_core
