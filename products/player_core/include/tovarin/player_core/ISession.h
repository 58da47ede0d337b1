#pragma once

// How the supervisor drives one running session (the launcher or a game). Owner thread only.
// Operations with a body are optional: a session without host-drawn chrome implements only the
// rest. After shutdown every operation answers as a session without a host.

#include "tovarin/dom_core/DisplayList.h"
#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/game_host/ConsoleFrame.h"
#include "tovarin/game_host/VadiDadi.h"
#include "tovarin/player_core/SessionTypes.h"

#include "os/Expected.h"
#include "os/InputEvents.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovarin::player_core {

// What an accessibility layer needs of the catalogue-return control; absent: not shown.
struct CatalogReturnAccessibilitySnapshot {
    std::optional<dom_core::CssRect> close;
    std::optional<dom_core::CssRect> stay;
    std::optional<dom_core::CssRect> exit;
};

// 0 activates the control; the others belong to the exit confirmation.
using CatalogReturnAccessibilityAction = std::uint8_t;

// The player's touch-control settings, when the session shows touch controls.
struct TouchControlSettings {
    std::int32_t size = 1;   // 0 small, 1 medium, 2 large
    bool leftHanded = false; // the stick on the right, the keys on the left
    double opacity = 1.0;    // of the drawn controls, 0.5 to 1

    friend bool operator==(const TouchControlSettings&, const TouchControlSettings&) = default;
};

// Size within 0 to 2, opacity within 0.5 to 1 (1 for a value that is not finite).
[[nodiscard]] TouchControlSettings normalizedTouchControlSettings(TouchControlSettings settings);

class ISession {
public:
    virtual ~ISession() = default;

    [[nodiscard]] virtual std::string_view gameId() const = 0;
    [[nodiscard]] virtual SessionKind kind() const = 0;
    [[nodiscard]] virtual game_host::VadiDadi* host() = 0;
    [[nodiscard]] virtual const game_host::VadiDadi* host() const = 0;
    [[nodiscard]] virtual bool sessionMenuOpen() const { return false; }
    virtual std::optional<std::uint64_t> takeActivationDomRevisionBaseline() { return std::nullopt; }
    virtual std::optional<game_host::ConsoleFrameOutcome> advance(const game_host::ConsoleFrameRequest& request) = 0;
    virtual bool flushDeferredPresent() = 0;
    virtual bool discardDeferredPresent() = 0;
    [[nodiscard]] virtual bool recordingFrame() const { return false; }
    [[nodiscard]] virtual bool presentationPending() const { return false; }
    virtual void resize(dom_core::ViewportState viewport) = 0;
    [[nodiscard]] virtual std::optional<TouchControlSettings> touchControlSettings() const { return std::nullopt; }
    virtual void setTouchControlSettings(TouchControlSettings) {}
    virtual bool routeCatalogReturnShortcut(const os::InputEvent& event) = 0;
    virtual bool routeCatalogReturnControl(const os::InputEvent& event) = 0;
    virtual void beginCatalogReturnProgress() {}
    virtual void cancelCatalogReturnProgress() {}
    [[nodiscard]] virtual bool catalogReturnControlHitTest(double, double) const { return false; }
    [[nodiscard]] virtual std::optional<dom_core::CssRect> catalogReturnControlRect() const { return std::nullopt; }
    virtual bool activateCatalogReturnControl() { return false; }
    [[nodiscard]] virtual CatalogReturnAccessibilitySnapshot catalogReturnAccessibilitySnapshot() const {
        return CatalogReturnAccessibilitySnapshot{catalogReturnControlRect(), std::nullopt, std::nullopt};
    }
    virtual bool activateCatalogReturnAccessibility(CatalogReturnAccessibilityAction action) {
        return action == 0 ? activateCatalogReturnControl() : false;
    }
    [[nodiscard]] virtual bool pointerLockActive() const = 0;
    virtual void releasePointerLock() = 0;
    virtual void setPlatformOverlayActive(bool) {}
    virtual void controllerLost() {}
    virtual os::Expected<void, std::string> setSystemSleeping(bool) { return {}; }
    virtual bool handoffReady() noexcept = 0;
    virtual bool commitHandoffPresentation(const std::function<bool()>& commit) noexcept = 0;
    virtual void setTeardownIntent(game_host::GuestTeardownIntent intent) noexcept = 0;
    virtual void shutdown() = 0;
};

} // namespace tovarin::player_core
