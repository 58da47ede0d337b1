// The player shell's input step, the cursor override decision and the viewport it publishes.

#include "tovarin/player_core/PlayerShellApp.h"

#include "os/Switches.h"
#include "os/Window.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <variant>

namespace tovarin::player_core {
namespace {

using Clock = std::chrono::steady_clock;

// Applied only to wheel events that report their delta in lines; other delta modes are already
// taken as pixels.
constexpr double kWheelPixelsPerLine = 40.0;

// Positions of the alternatives inside the os::InputEvent variant. They serve as switch labels and
// as template arguments to std::get, std::get_if and std::in_place_index, so they must follow the
// variant's order; reordering the variant without changing these numbers selects the wrong event
// type.
enum EventIndex : std::size_t {
    kMouseMove = 0,
    kMouseButton = 1,
    kPointerMove = 2,
    kPointerButton = 3,
    kMouseWheel = 4,
    kKeyboard = 5,
    kPointerLeft = 10,
};

// Rounds to the nearest whole pixel, so 1279.5 becomes 1280. NaN, infinity, zero and negatives all
// give 0, which mergeViewport reads as no usable size.
std::uint32_t roundedExtent(double value) {
    return std::isfinite(value) && value > 0.0 ? static_cast<std::uint32_t>(std::lround(value)) : 0;
}

double usableScale(double value) { return std::isfinite(value) && value > 0.0 ? value : 1.0; }

bool usable(double value) { return std::isfinite(value) && value > 0.0; }

// The window-pixel position of a mouse, pointer or wheel event.
std::optional<std::pair<std::int32_t, std::int32_t>> pointerPosition(const os::InputEvent& event) {
    switch (event.index()) {
    case kMouseMove: return std::pair{std::get<kMouseMove>(event).x, std::get<kMouseMove>(event).y};
    case kMouseButton: return std::pair{std::get<kMouseButton>(event).x, std::get<kMouseButton>(event).y};
    case kPointerMove: return std::pair{std::get<kPointerMove>(event).x, std::get<kPointerMove>(event).y};
    case kPointerButton: return std::pair{std::get<kPointerButton>(event).x, std::get<kPointerButton>(event).y};
    case kMouseWheel: return std::pair{std::get<kMouseWheel>(event).x, std::get<kMouseWheel>(event).y};
    // Keyboard, gamepad and pointer-left events end here, so a caller must check for a value
    // unless it has already narrowed the event kind.
    default: return std::nullopt;
    }
}

bool isButtonPress(const os::InputEvent& event) {
    if (const auto* button = std::get_if<kMouseButton>(&event)) return button->state == os::kMouseButtonPressed;
    if (const auto* button = std::get_if<kPointerButton>(&event)) return button->state == os::kPointerButtonPressed;
    return false;
}

} // namespace

// Accepts only a string that is a decimal number from end to end: "5" gives 5, while "5x", "+5",
// "-1" and a value too large for 32 bits all give 0, the same as an unset switch.
std::uint32_t forcedTouchPoints(const char* value) {
    if (value == nullptr) return 0;
    const char* end = value + std::strlen(value);
    std::uint32_t points = 0;
    const std::from_chars_result parsed = std::from_chars(value, end, points, 10);
    return parsed.ec == std::errc{} && parsed.ptr == end ? points : 0;
}

// Leaves visibility unset: the window query does not decide it, mergeViewport does.
dom_core::ViewportState currentViewport(os::Window& window) {
    const os::WindowInfo info = os::queryWindowInfo(window);
    const double scale = usableScale(info.devicePixelRatio);
    dom_core::ViewportState viewport;
    viewport.width = roundedExtent(info.contentWidth);
    viewport.height = roundedExtent(info.contentHeight);
    viewport.devicePixelRatio = scale;
    viewport.rasterScale = scale;
    viewport.maxTouchPoints = forcedTouchPoints(::os::readSwitch("TOVARIN_FORCE_TOUCH_POINTS"));
    return viewport;
}

dom_core::ViewportState mergeViewport(dom_core::ViewportState fresh, const dom_core::ViewportState& previous,
                                      bool hidden) {
    // Both sides are replaced together, so the result never mixes two sizes: a fresh 0x720 after
    // 1280x800 gives 1280x800. If the previous size is zero too, it stays zero.
    if (fresh.width == 0 || fresh.height == 0) {
        fresh.width = previous.width;
        fresh.height = previous.height;
    }
    if (!usable(fresh.devicePixelRatio)) fresh.devicePixelRatio = previous.devicePixelRatio;
    if (!usable(fresh.rasterScale)) fresh.rasterScale = previous.rasterScale;
    fresh.visibility = hidden ? dom_core::ViewportVisibility::Hidden : dom_core::ViewportVisibility::Visible;
    return fresh;
}

// Offers an event to its takers in a fixed order: overlay pointer handling, the session, the
// overlay's page keys, the failure screen, then the host. The first one to take it ends the
// routing. Activity, the trace and the pointer position are recorded before that, so they also
// cover events that are consumed early.
void PlayerShellApp::_routeInput(const os::InputEvent& event) {
    if (closed_) return;
    const Clock::time_point now = Clock::now();
    activeInputState_->observe(event, now);
    if (inputActivityDetector_.observe(event)) lastActivityTime_ = now;
    if (manualSessionTrace_) manualSessionTrace_->recordInput(event);
    if (const auto position = pointerPosition(event)) {
        lastPointerPosition_ = position;
        pointerInsideWindow_ = true;
    }
    // Runs before the early returns below, so the cursor follows the new position even when the
    // overlay or the session takes the event. The call at the end repeats it because the host may
    // have changed state while handling the event.
    syncHostCursorOverride();
    BaseApp::_routeInput(event);

    if (!supervisor_) return;
    game_host::VadiDadi* host = activeHost();
    if (host == nullptr) return;

    // Read before the host sees the event, since that event may itself open the menu. The
    // comparison after routeInput then catches just the change from closed to open, and an already
    // open menu keeps the overlay from taking pointer or page keys.
    const bool menuWasOpen = host->systemMenuOpen();
    if (perfOverlay_ && !menuWasOpen && perfOverlay_->visible() && routePerfOverlayPointer(event)) {
        overlayDirty_ = true;
        return;
    }
    if (supervisor_->routeSessionInput(event)) return;

    if (const auto* key = std::get_if<kKeyboard>(&event);
        key != nullptr && perfOverlay_ && !menuWasOpen && perfOverlay_->scrollable() &&
        (key->keyCode == os::KeyCode::PageUp || key->keyCode == os::KeyCode::PageDown)) {
        // Both keys belong to the overlay while it scrolls: the press pages, the release is swallowed.
        if (key->state == os::kKeyPressed) {
            perfOverlay_->scrollByPages(key->keyCode == os::KeyCode::PageDown ? 1.0 : -1.0);
            overlayDirty_ = true;
        }
        return;
    }

    // A press the failure screen does not take still goes on to the host.
    if (host->state() == game_host::VadiDadiState::Failed && routeFailurePointerDown(event)) return;

    host->routeInput(event);
    if (!menuWasOpen && host->systemMenuOpen() && supervisor_->pointerLockActive()) supervisor_->releasePointerLock();
    syncHostCursorOverride();
}

// Returns true only when the overlay consumed the event: a press on it, or a wheel turn over it
// that scrollBy accepted. Moves and releases update its pointer and return false, so the receivers
// behind it still get them. Window pixels are scaled to the overlay's own first: (100, 50) at
// scale 2 is tested at (200, 100).
bool PlayerShellApp::routePerfOverlayPointer(const os::InputEvent& event) {
    if (!perfOverlay_) return false;
    const double scale = overlayPointerScale_ > 0.0 ? overlayPointerScale_ : 1.0;
    const std::optional<std::pair<std::int32_t, std::int32_t>> position = pointerPosition(event);
    if (!position) return false;
    const double x = double(position->first) * scale;
    const double y = double(position->second) * scale;
    const bool over = perfOverlay_->hitTest(x, y);

    switch (event.index()) {
    case kMouseMove:
    case kPointerMove:
        perfOverlay_->setPointer(x, y, over);
        return false;
    case kMouseButton:
    case kPointerButton:
        perfOverlay_->setPointer(x, y, over);
        if (over && isButtonPress(event)) {
            perfOverlay_->handleClick(x, y);
            return true;
        }
        return false;
    case kMouseWheel: {
        if (!over) return false;
        const os::MouseWheelEvent& wheel = std::get<kMouseWheel>(event);
        // Three lines at scale 2 scroll by 3 * 40 * 2 = 240 overlay pixels.
        const double delta = wheel.deltaY * (wheel.deltaMode == os::kWheelDeltaLine ? kWheelPixelsPerLine : 1.0);
        return perfOverlay_->scrollBy(delta * scale);
    }
    default:
        return false;
    }
}

bool PlayerShellApp::routeFailurePointerDown(const os::InputEvent& event) {
    if (!isButtonPress(event) || !supervisor_) return false;
    game_host::VadiDadi* host = activeHost();
    if (host == nullptr) return false;
    const auto position = pointerPosition(event);
    // isButtonPress admits just the two button events, and pointerPosition has a value for both,
    // so the optional needs no check. The coordinates stay in window pixels, unlike the overlay's.
    return host->handleFailurePointerDown(double(position->first), double(position->second));
}

bool PlayerShellApp::hostFailed() {
    game_host::VadiDadi* host = activeHost();
    return host != nullptr && host->state() == game_host::VadiDadiState::Failed;
}

void PlayerShellApp::_onWindowPointerLeft(const os::WindowPointerLeftEvent& event) {
    if (closed_) return;
    // Keeps _renderFrame advancing for kActivityWindow instead of going idle, so a reaction to the
    // pointer leaving is drawn promptly.
    lastActivityTime_ = Clock::now();
    // Cleared ahead of the input check, so the cursor override is re-evaluated even while input is
    // blocked. The last position is kept but ignored until another positioned event arrives.
    pointerInsideWindow_ = false;
    syncHostCursorOverride();
    if (!_shouldProcessInput()) return;
    if (supervisor_) {
        const os::InputEvent wrapped{std::in_place_index<kPointerLeft>, event};
        (void)supervisor_->routeSessionInput(wrapped);
    }
    // Told whatever the session answered, unlike in _routeInput, where a consumed event stops.
    if (game_host::VadiDadi* host = activeHost()) host->windowPointerLeft(event);
}

void PlayerShellApp::_onResizeWindow(const os::ResizeWindowEvent& event) {
    if (closed_) return;
    BaseApp::_onResizeWindow(event);
    lastActivityTime_ = Clock::now();
    syncViewport();
}

// Called on every update and around each routed event, so it touches the window only when the key
// differs from the last one applied. Host and generation are part of the key: a replaced host
// applies the override again even if the hit result is the same.
void PlayerShellApp::syncHostCursorOverride() {
    CursorOverrideKey key;
    game_host::VadiDadi* host = activeHost();
    if (supervisor_ && host != nullptr) {
        key.host = host;
        key.generation = host->generation().value_or(game_host::VadiDadiGeneration{});
        if (pointerInsideWindow_ && lastPointerPosition_) {
            const double px = double(lastPointerPosition_->first);
            const double py = double(lastPointerPosition_->second);
            const double scale = overlayPointerScale_ > 0.0 ? overlayPointerScale_ : 1.0;
            if (supervisor_->catalogReturnControlHitTest(px, py)) {
                key.overrideCursor = true;
            } else if (perfOverlay_ && perfOverlay_->visible() && perfOverlay_->hitTest(px * scale, py * scale)) {
                key.overrideCursor = true;
            } else if (const std::optional<game_host::HostRect> button =
                           hostFailed() ? host->failureRestartButton() : std::nullopt) {
                // The right and bottom edges are outside: x = 10 with width 20 covers 10 up to,
                // but not including, 30.
                key.overrideCursor = button->x <= px && px < button->x + button->width && button->y <= py &&
                               py < button->y + button->height;
            }
        }
    }
    if (cursorOverrideKey_ == key) return;
    cursorOverrideKey_ = key;
    getWindow().setCursorHostOverride(os::CursorOverrideSource::Overlay, key.overrideCursor);
}

void PlayerShellApp::syncViewport() {
    // The old state is the fallback for an unusable reading, so it is passed in before being
    // overwritten. System sleep counts as hidden too.
    viewportState_ = mergeViewport(currentViewport(getWindow()), viewportState_, windowHidden_ || systemSleeping_);
    overlayPointerScale_ = viewportState_.rasterScale;
    if (supervisor_) supervisor_->resize(viewportState_);
    if (manualSessionTrace_) manualSessionTrace_->recordViewport(manualSessionViewport());
}

// Queries the window afresh rather than using viewportState_, so a zero content size is recorded
// as zero and not as the last good size. No monitor gives 0 Hz.
ManualSessionTrace::Viewport PlayerShellApp::manualSessionViewport() {
    const os::WindowInfo info = os::queryWindowInfo(getWindow());
    ManualSessionTrace::Viewport viewport;
    viewport.windowContentWidth = roundedExtent(info.contentWidth);
    viewport.windowContentHeight = roundedExtent(info.contentHeight);
    viewport.windowDevicePixelRatio = usableScale(info.devicePixelRatio);
    const std::optional<os::MonitorInfo> monitor = os::getMonitor(getWindow());
    viewport.displayRefreshHz = monitor ? double(monitor->refreshRate) : 0.0;
    if (getSwapchain()) {
        viewport.softwareSurfaceWidth = getSwapchain().getExtent().width;
        viewport.softwareSurfaceHeight = getSwapchain().getExtent().height;
    }
    return viewport;
}

} // namespace tovarin::player_core
