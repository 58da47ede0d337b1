#pragma once

// The opener of the launcher's external destinations on this platform: the Steam overlay when a
// Steam session shows the page, otherwise the desktop's URL handler ("xdg-open" from PATH),
// started without a shell and without waiting for it.

#include "tovarin/player_core/ExternalDestination.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tovarin::steamworks {
class SteamSession;
} // namespace tovarin::steamworks

namespace tovarin::player_core {

// Asks the session (when the provider gives one) first: shown is opened, refused is refused with
// no fallback, anything else falls back to `systemOpener`; without one the answer is unsupported.
[[nodiscard]] ExternalUrlOpener
makeExternalUrlOpener(std::function<std::shared_ptr<steamworks::SteamSession>()> steamSession,
                      std::function<OpenUrlResult(std::string_view url)> systemOpener);

// `steamSession` is asked at each call. The opener answers "unsupported" when no handler can be
// started; handlers that have finished are reaped at the next call.
[[nodiscard]] ExternalUrlOpener
makePlatformExternalUrl(std::function<std::shared_ptr<steamworks::SteamSession>()> steamSession);

// This platform opens URLs only through the desktop handler: a provider handed in is discarded.
void setPlatformExternalUrlProvider(std::function<OpenUrlResult(std::string_view url)> provider);

} // namespace tovarin::player_core
