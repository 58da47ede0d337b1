#pragma once

// The opener of the launcher's external destinations on this platform: the desktop's URL handler
// ("xdg-open" from PATH), started without a shell and without waiting for it. A Steam session
// would route through its overlay, but this build's session has none.

#include "tovarin/player_core/ExternalDestination.h"

#include <functional>
#include <memory>

namespace tovarin::steamworks {
class SteamSession;
} // namespace tovarin::steamworks

namespace tovarin::player_core {

// `steamSession` is asked at each call. The opener answers "unsupported" when no handler can be
// started; handlers that have finished are reaped at the next call.
[[nodiscard]] ExternalUrlOpener
makePlatformExternalUrl(std::function<std::shared_ptr<steamworks::SteamSession>()> steamSession);

} // namespace tovarin::player_core
