/*
 * Keeps at most one pending claim and one pending exit, each stamped with a realm epoch, until
 * take() turns them into flags for the realm that is current; a repeated request overwrites the
 * epoch of the one before.
 */
#include "tovarin/player_core/SessionChrome.h"

namespace tovarin::player_core {

void SessionMenuRequests::claim(game_host::GuestRealmEpoch epoch) {
    claimEpoch_ = epoch;
    claimPending_ = true;
}

void SessionMenuRequests::exit(game_host::GuestRealmEpoch epoch) {
    exitEpoch_ = epoch;
    exitPending_ = true;
}

SessionMenuRequests::Taken SessionMenuRequests::take(std::optional<game_host::GuestRealmEpoch> current,
                                                     bool includeExit) {
    // Requests of an older realm are dropped here without a word.
    Taken taken;
    taken.claimed = claimPending_ && current && claimEpoch_ == *current;
    claimPending_ = false;
    // Without includeExit a pending exit stays stored for a later take().
    if (includeExit) {
        taken.exitRequested = exitPending_ && current && exitEpoch_ == *current;
        exitPending_ = false;
    }
    return taken;
}

void SessionMenuRequests::dispatchExit(bool catalogReturn, const std::function<void(SessionEndReason)>& end,
                                       const std::function<void()>& fallback) {
    if (catalogReturn) {
        // A catalog return without an end callback does nothing; fallback is not tried instead.
        if (end) {
            end(SessionEndReason::UserExit);
        }
    } else if (fallback) {
        fallback();
    }
}

} // namespace tovarin::player_core
