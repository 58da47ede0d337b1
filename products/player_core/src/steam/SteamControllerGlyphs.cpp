/*
 * Builds the controller glyph context: the Deck host flag and a painter whose callback finds a
 * button's picture in the current Steam session's input.
 */
#include "tovarin/player_core/ControllerGlyphPainter.h"

#include "tovarin/player_core/LauncherIngress.h"
#include "tovarin/player_core/SteamGamepads.h"
#include "tovarin/steamworks/ProcessRuntime.h"

namespace tovarin::player_core {

ControllerGlyphContext composeControllerGlyphContext() {
    ControllerGlyphContext context;
    context.deckHost = steamDeckHost();
    // Each session decodes the Steam pictures of its own controllers.
    auto images = std::make_shared<SteamControllerGlyphImages>();
    context.painter = std::make_shared<ControllerGlyphPainter>(
        [images](std::uint64_t steamHandle, ControllerAction action) -> ControllerGlyphPainter::Image {
            // Fetched on every call, so a session that starts or ends later is noticed. Without a
            // session or a snapshot there is no picture.
            const std::shared_ptr<steamworks::SteamSession> session = steamworks::ProcessRuntime::session();
            if (!session) return nullptr;
            const steamworks::InputSnapshot snapshot = session->inputSnapshot();
            if (!snapshot) return nullptr;
            return images->image(*snapshot, steamHandle, action);
        });
    return context;
}

} // namespace tovarin::player_core
