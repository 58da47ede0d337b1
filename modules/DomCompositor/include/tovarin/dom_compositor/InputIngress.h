#pragma once

// The door through which a window's input events enter one realm's DOM: applies the native
// pointer-lock rules (Escape releases a lock, focus loss forgets it, locked motion stays where the
// lock began and reports only movement), fills in movement the window left out, has the DOM route
// each event through its hit test and posts a host frame's records as one batch. Owner thread only.

#include "os/InputEvents.h"
#include "tovarin/dom_core/NativeInput.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tovarin::dom_core {
class DomCoreRealmState;
}

namespace tovarin::dom_compositor {

// What the ingress needs of the realm's DOM: routing (window pixels to CSS pixels with the given
// factor, then the script's hit test), the input-ownership release, and the realm's input port.
class InputIngressRealm {
public:
    virtual ~InputIngressRealm() = default;
    virtual dom_core::RoutedInputRecord routeInput(const os::InputEvent& event,
                                                   double cssPixelsPerWindowPixel) = 0;
    virtual void releaseInputOwnership() = 0;
    virtual dom_core::InputPostResult postBatch(std::span<const dom_core::RoutedInputRecord> records) = 0;
};

enum class InputPostOutcome : std::uint8_t { Posted = 0, Dropped = 1, Stale = 2 };

struct InputPost {
    InputPostOutcome outcome = InputPostOutcome::Dropped;
    dom_core::InputPostResult result;
};

class InputIngress {
public:
    // Throws std::invalid_argument "DOM input CSS-pixel scale must be finite and positive". The
    // factor is 1 / device pixel ratio: the viewport is CSS pixels and window events device pixels.
    InputIngress(InputIngressRealm& realm, double cssPixelsPerWindowPixel,
                 std::function<void()> onPointerLockReleased);
    // Over a realm's DOM state: routes through it and posts through its input port, taken now.
    InputIngress(dom_core::DomCoreRealmState& state, double cssPixelsPerWindowPixel,
                 std::function<void()> onPointerLockReleased);
    ~InputIngress();
    InputIngress(const InputIngress&) = delete;
    InputIngress& operator=(const InputIngress&) = delete;

    void setCssPixelsPerWindowPixel(double factor);
    [[nodiscard]] double cssPixelsPerWindowPixel() const { return cssPixelsPerWindowPixel_; }
    void setPointerLocked(bool locked) { pointerLocked_ = locked; }
    [[nodiscard]] bool pointerLocked() const { return pointerLocked_; }

    dom_core::InputPostResult postBatch(std::span<const os::InputEvent> events);
    InputPost post(const os::InputEvent& event);
    std::optional<dom_core::RoutedInputRecord> route(os::InputEvent event);
    static dom_core::RoutedInputRecord windowPointerLeft(const os::WindowPointerLeftEvent& event) noexcept;
    void appendRouted(dom_core::RoutedInputRecord record);

private:
    InputIngress(std::unique_ptr<InputIngressRealm> owned, double cssPixelsPerWindowPixel,
                 std::function<void()> onPointerLockReleased);
    void releaseLock();

    std::unique_ptr<InputIngressRealm> ownedRealm_;
    InputIngressRealm& realm_;
    double cssPixelsPerWindowPixel_ = 1.0;
    double lastX_ = 0.0;
    double lastY_ = 0.0;
    double lastScreenX_ = 0.0;
    double lastScreenY_ = 0.0;
    bool hasLastPosition_ = false;
    bool pointerLocked_ = false;
    bool afterLockedMotion_ = false;
    bool escapeSwallowed_ = false;
    bool escapeForwarded_ = false;
    std::function<void()> onPointerLockReleased_;
    std::vector<dom_core::RoutedInputRecord> pending_;
};

} // namespace tovarin::dom_compositor
