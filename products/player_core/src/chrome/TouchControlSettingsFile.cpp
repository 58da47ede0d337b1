#include "tovarin/player_core/SessionChrome.h"

#include "os/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace tovarin::player_core {
namespace {

// An integer keeps its low 32 bits, a fraction is cut towards zero, a boolean counts 0 or 1.
std::optional<std::int32_t> sizeOf(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::uint64_t>()));
    if (value.is_number_integer()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.get<std::int64_t>()));
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isnan(number)) return 0;
        // Beyond the 32-bit range only the side matters once normalised.
        return static_cast<std::int32_t>(std::clamp(std::trunc(number), -1.0, 3.0));
    }
    return std::nullopt;
}

} // namespace

TouchControlSettings normalizedTouchControlSettings(TouchControlSettings settings) {
    settings.size = std::clamp<std::int32_t>(settings.size, 0, 2);
    settings.opacity = std::isfinite(settings.opacity) ? std::clamp(settings.opacity, 0.5, 1.0) : 1.0;
    return settings;
}

TouchControlSettings loadTouchControlSettings(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), {});
    // Strict: no comments, nothing after the value; all three members or the defaults.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false, false);
    if (!document.is_object()) return {};
    const auto size = document.find("size");
    const auto left = document.find("leftHanded");
    const auto opacity = document.find("opacity");
    if (size == document.end() || left == document.end() || opacity == document.end() || !left->is_boolean() ||
        !opacity->is_number()) {
        return {};
    }
    const std::optional<std::int32_t> sized = sizeOf(*size);
    if (!sized) return {};
    TouchControlSettings settings;
    settings.size = *sized;
    settings.leftHanded = left->get<bool>();
    settings.opacity = opacity->get<double>();
    return normalizedTouchControlSettings(settings);
}

bool saveTouchControlSettings(const std::filesystem::path& path, const TouchControlSettings& settings) {
    const TouchControlSettings normal = normalizedTouchControlSettings(settings);
    // A first change may come before anything else was written under the state root.
    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    if (error) return false;
    // Members in key order on one line: {"leftHanded":false,"opacity":1.0,"size":1}.
    const nlohmann::json document{{"leftHanded", normal.leftHanded}, {"opacity", normal.opacity}, {"size", normal.size}};
    return os::writeTextFileAtomically(path, document.dump()).has_value();
}

} // namespace tovarin::player_core
