#pragma once

// The records the session factory, the sessions and the supervisor exchange: what a session is,
// how it is asked to start, how it ends and how it fails.

#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/steamworks/TextEntryService.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

enum class SessionKind : std::uint8_t {
    Launcher = 0,
    Game = 1,
};

enum class SessionEndReason : std::uint8_t {
    GameExit = 0,
    UserExit = 1,
};

// A host failure reported to the supervisor; `sequence` counts the session's failures from 1.
struct SessionFailure {
    bool runtime = false;
    bool restartable = false;
    std::string message;
    std::string code;
    std::uint64_t sequence = 0;
};

// Why a session could not start: 1 any failed start, 2 the game host had already failed.
struct SessionStartError {
    std::uint32_t code = 1;
    std::string message;
};

// The answer to a launcher's install or update request.
struct InstallRequestResult {
    bool accepted = false;
    std::string code;
    std::string message;
};

struct SessionCallbacks {
    std::function<void(SessionEndReason)> onExit;
    std::function<void(const SessionFailure&)> onFailure;
    std::function<void()> onBridgeReady;
    std::function<void()> onGameRunning;
    std::function<void(bool)> noteGuestTextFocus;

    // What a launcher may change; a launcher being torn down or superseded is refused them.
    std::function<std::shared_ptr<steamworks::TextEntryLease>()> textEntryLease;
    std::function<InstallRequestResult(std::string_view)> requestInstall;
    std::function<InstallRequestResult(std::string_view)> cancelInstall;
    std::function<InstallRequestResult(std::string_view)> requestUninstall;
    std::function<InstallRequestResult()> applyNativeUpdate;
    std::function<InstallRequestResult()> refreshNativeUpdate;
    std::function<InstallRequestResult()> startLauncherUpdate;
    std::function<InstallRequestResult()> cancelLauncherUpdate;
    std::function<InstallRequestResult()> applyLauncherUpdate;
    std::function<void()> refreshChannel;
    std::function<void()> contentBindingsChanged;
    std::function<std::optional<std::string>()> consumeConfirmationToken;
};

struct SessionStartRequest {
    std::string gameId;
    SessionKind kind = SessionKind::Game;
    dom_core::ViewportState viewport;
    bool catalogReturnOffered = false;
    // The new session starts while the outgoing one still shows; it owns no input until its
    // handoff presentation is committed.
    bool handoffLaunch = false;
    bool systemSleeping = false;
    std::optional<std::string> resume;
    SessionCallbacks callbacks;
};

} // namespace tovarin::player_core
