/*
 * Holds the overlay's visibility and tells an optional listener about every setVisible call, even
 * one that repeats the current value.
 */
#include "tovarin/player_core/SharedPerfHudState.h"

#include <utility>

namespace tovarin::player_core::internal {

SharedPerfHudState::SharedPerfHudState(bool visible, std::function<void(bool)> onVisibilityChanged)
    : overlayVisible_(visible), onVisibilityChanged_(std::move(onVisibilityChanged)) {}

void SharedPerfHudState::setVisible(bool visible) {
    overlayVisible_ = visible;
    if (onVisibilityChanged_) {
        onVisibilityChanged_(visible);
    }
}

// The callback shares ownership, keeping this state alive; the object must already be held by a
// shared_ptr.
std::function<void(bool)> SharedPerfHudState::sessionCallback() {
    return [self = shared_from_this()](bool visible) { self->setVisible(visible); };
}

} // namespace tovarin::player_core::internal
