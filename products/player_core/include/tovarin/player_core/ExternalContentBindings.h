#pragma once

// Per-run external content bindings: folders given in the environment for one run of the process,
// validated as a whole. Immutable once read; any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::game_player {

struct ExternalContentBinding {
    std::string mount;
    std::filesystem::path root; // as given: not normalised, not checked for existence
};

// 1 to 64 bytes of lower-case letters, digits and "+,-._", starting with a letter or digit, and
// none of a bundle's top-level names.
[[nodiscard]] bool isExternalContentMountName(std::string_view name) noexcept;

class ExternalContentBindings {
public:
    using Reader = std::function<const char*(const char* name)>; // null: unset

    [[nodiscard]] static ExternalContentBindings fromEnvironment();
    [[nodiscard]] static ExternalContentBindings fromReader(const Reader& reader);

    [[nodiscard]] std::optional<ExternalContentBinding> forGame(std::string_view gameId) const;
    [[nodiscard]] std::size_t size() const noexcept { return byGame_.size(); }
    // Empty when valid; otherwise the first defect, and no binding is held.
    [[nodiscard]] const std::string& error() const noexcept { return errorText_; }

private:
    std::map<std::string, ExternalContentBinding, std::less<>> byGame_;
    std::string errorText_;
};

} // namespace tovarin::game_player
