#pragma once

// The one overlay-visibility flag shared by every session of the process. The session factory
// creates it; each session gets the current visibility and a callback that changes it, and the
// shell's change callback shows or hides the overlay. No change detection: setting the current
// value calls the callback again. Callbacks run on the calling thread without a lock, so sessions
// call them on the main thread only.

#include <functional>
#include <memory>

namespace tovarin::player_core::internal {

class SharedPerfHudState : public std::enable_shared_from_this<SharedPerfHudState> {
public:
    SharedPerfHudState(bool visible, std::function<void(bool)> onVisibilityChanged);

    [[nodiscard]] bool visible() const { return overlayVisible_; }
    void setVisible(bool visible);
    // A callback that keeps the state alive and sets it. Throws std::bad_weak_ptr when the state is
    // not owned by a shared pointer.
    [[nodiscard]] std::function<void(bool)> sessionCallback();

private:
    bool overlayVisible_;
    std::function<void(bool)> onVisibilityChanged_;
};

} // namespace tovarin::player_core::internal
