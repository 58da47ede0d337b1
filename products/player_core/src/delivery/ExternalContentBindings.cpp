/*
 * Reads external folder bindings for a single run from numbered switches and answers lookups by
 * game id, with at most one mount for a game. Parsing goes through a reader callback, and the
 * environment is just one such reader. The set is all or nothing: the first bad entry empties the
 * map and leaves an error text, after which lookups find nothing.
 */
#include "tovarin/player_core/ExternalContentBindings.h"

#include "os/Switches.h"
#include "tovarin/bundle_loader/ContentPaths.h"

#include <cstdint>
#include <cstdlib>

namespace tovarin::game_player {
namespace {

constexpr std::uint64_t kMaxBindings = 64;

// Accepts digits only, with no sign or spaces, and nothing above the limit: "64" passes, while
// "65", "+1" and an empty text give no value.
std::optional<std::uint64_t> parseCount(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, a next digit of 5
        // still fits in 64 bits and 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value <= kMaxBindings ? std::optional(value) : std::nullopt;
}

} // namespace

bool isExternalContentMountName(std::string_view name) noexcept {
    if (name.empty() || name.size() > 64 || name == "assets" || name == "game.json" ||
        name == "provenance.json") {
        return false;
    }
    const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The first character must be a lowercase letter or digit, which rules out ".", ".." and names
    // like "-x". As no slash is allowed either, the name stays a single path component.
    if (!lowerOrDigit(name.front())) {
        return false;
    }
    for (char c : name) {
        if (!lowerOrDigit(c) && c != '+' && c != ',' && c != '-' && c != '.' && c != '_') {
            return false;
        }
    }
    return true;
}

ExternalContentBindings ExternalContentBindings::fromEnvironment() {
    return fromReader([](const char* name) -> const char* { return ::os::readSwitchNamed(name); });
}

ExternalContentBindings ExternalContentBindings::fromReader(const Reader& reader) {
    ExternalContentBindings result;
    const char* countText = reader(::os::Switch("TOVARIN_PLAYER_EXTERNAL_MOUNT_COUNT").c_str());
    // An unset count means no bindings and no error, even if numbered entries exist. A count that
    // is set but empty is malformed.
    if (countText == nullptr) {
        return result;
    }
    const auto count = parseCount(countText);
    if (!count) {
        result.errorText_ = "External content mount count is malformed";
        return result;
    }
    // Drops the entries already accepted, so a caller never gets half a set along with an error.
    const auto fail = [&result](std::string text) {
        result.byGame_.clear();
        result.errorText_ = std::move(text);
        return result;
    };
    // Each value is copied before the next read, so a reader may reuse its buffer between calls.
    const auto copy = [](const char* value) {
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    constexpr ::os::SwitchFamily kGame("TOVARIN_PLAYER_EXTERNAL_MOUNT_GAME_<n>");
    constexpr ::os::SwitchFamily kName("TOVARIN_PLAYER_EXTERNAL_MOUNT_NAME_<n>");
    constexpr ::os::SwitchFamily kPath("TOVARIN_PLAYER_EXTERNAL_MOUNT_PATH_<n>");
    // Numbering starts at 0: a count of 2 reads entries 0 and 1 and ignores an entry 2.
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::string index = std::to_string(i);
        const auto game = copy(reader(kGame.memberName(i).c_str()));
        const auto name = copy(reader(kName.memberName(i).c_str()));
        const auto path = copy(reader(kPath.memberName(i).c_str()));
        if (!game || !name || !path) {
            return fail("External content mount " + index + " is incomplete");
        }
        if (!bundle_loader::isStableBundleId(*game)) {
            return fail("External content mount " + index + " names an invalid game id");
        }
        if (!isExternalContentMountName(*name)) {
            return fail("External content mount " + index + " names an invalid mount");
        }
        if (path->empty() || path->front() != '/') {
            return fail("External content mount " + index + " path is not absolute");
        }
        // Without this check emplace would quietly keep the first mount and drop the second.
        if (result.byGame_.contains(*game)) {
            return fail("External content declares more than one mount for game " + *game);
        }
        result.byGame_.emplace(*game, ExternalContentBinding{*name, std::filesystem::path(*path)});
    }
    return result;
}

std::optional<ExternalContentBinding> ExternalContentBindings::forGame(std::string_view gameId) const {
    const auto found = byGame_.find(gameId);
    if (found == byGame_.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace tovarin::game_player
