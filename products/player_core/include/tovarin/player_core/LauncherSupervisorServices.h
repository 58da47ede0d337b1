#pragma once

// What the launcher module takes from the game-session supervisor: the launch refusal codes, the
// resume record and its name tables, the text cleaner for error details and the content binder's
// refusals. The supervisor owns these; this header holds the least of them the launcher needs
// until the supervisor's own definitions replace it.

#include "tovarin/player_core/SessionTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

// Why a launch was refused: 0 not installed, 1 already launching, 2 sign-in required, 3 unknown.
enum class LaunchErrorCode : std::uint32_t {
    notInstalled = 0,
    alreadyLaunching = 1,
    signInRequired = 2,
    unknown = 3,
};

// What a launcher session learns of the game session that preceded it.
struct ResumeInfo {
    std::string gameId;
    SessionEndReason reason{};
    std::optional<std::string> detail;
};

[[nodiscard]] std::string_view launchErrorCodeName(LaunchErrorCode code) noexcept;
[[nodiscard]] std::string_view sessionEndReasonName(SessionEndReason reason) noexcept;
// The first line of `text`, white space folded, absolute paths shown as "[path]", at most 300
// bytes; no value when nothing remains.
[[nodiscard]] std::optional<std::string> sanitizeResumeDetail(std::string_view text);

} // namespace tovarin::player_core
