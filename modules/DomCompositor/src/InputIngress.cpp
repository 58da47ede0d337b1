#include "tovarin/dom_compositor/InputIngress.h"

#include "os/WebKeyCodes.h"
#include "tovarin/dom_core/DomCoreHostModule.h"

#include <cmath>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace tovarin::dom_compositor {
namespace {

double checkedFactor(double factor) {
    if (!std::isfinite(factor) || !(factor > 0.0)) {
        throw std::invalid_argument("DOM input CSS-pixel scale must be finite and positive");
    }
    return factor;
}

bool isEscape(const os::KeyboardEvent& key) {
    return key.keyCode == os::KeyCode::Escape || key.code == "Escape" || key.key == "Escape";
}

// A realm's DOM state and the input port it had when the ingress was built.
class DomCoreIngressRealm final : public InputIngressRealm {
public:
    explicit DomCoreIngressRealm(dom_core::DomCoreRealmState& state) : state_(state), port_(state.inputPort()) {}
    dom_core::RoutedInputRecord routeInput(const os::InputEvent& event, double cssPixelsPerWindowPixel) override {
        return state_.routeInput(event, cssPixelsPerWindowPixel);
    }
    void releaseInputOwnership() override { state_.releaseInputOwnership(); }
    dom_core::InputPostResult postBatch(std::span<const dom_core::RoutedInputRecord> records) override {
        return port_.postBatch(records);
    }

private:
    dom_core::DomCoreRealmState& state_;
    dom_core::NativeInputPort port_;
};

} // namespace

InputIngress::InputIngress(InputIngressRealm& realm, double cssPixelsPerWindowPixel,
                           std::function<void()> onPointerLockReleased)
    : realm_(realm), cssPixelsPerWindowPixel_(checkedFactor(cssPixelsPerWindowPixel)),
      onPointerLockReleased_(std::move(onPointerLockReleased)) {}

InputIngress::InputIngress(dom_core::DomCoreRealmState& state, double cssPixelsPerWindowPixel,
                           std::function<void()> onPointerLockReleased)
    : InputIngress(std::make_unique<DomCoreIngressRealm>(state), cssPixelsPerWindowPixel,
                   std::move(onPointerLockReleased)) {}

InputIngress::InputIngress(std::unique_ptr<InputIngressRealm> owned, double cssPixelsPerWindowPixel,
                           std::function<void()> onPointerLockReleased)
    : ownedRealm_(std::move(owned)), realm_(*ownedRealm_),
      cssPixelsPerWindowPixel_(checkedFactor(cssPixelsPerWindowPixel)),
      onPointerLockReleased_(std::move(onPointerLockReleased)) {}

InputIngress::~InputIngress() = default;

void InputIngress::setCssPixelsPerWindowPixel(double factor) {
    cssPixelsPerWindowPixel_ = checkedFactor(factor);
}

dom_core::RoutedInputRecord
InputIngress::windowPointerLeft(const os::WindowPointerLeftEvent& event) noexcept {
    dom_core::RoutedInputRecord record;
    record.event = event;
    return record;
}

void InputIngress::releaseLock() {
    spdlog::info("pointer lock | release reason=escape");
    pointerLocked_ = false;
    realm_.releaseInputOwnership();
    hasLastPosition_ = false;
    afterLockedMotion_ = false;
    if (onPointerLockReleased_) {
        onPointerLockReleased_();
    }
    escapeSwallowed_ = true;
}

std::optional<dom_core::RoutedInputRecord> InputIngress::route(os::InputEvent event) {
    if (const auto* left = std::get_if<os::WindowPointerLeftEvent>(&event)) {
        return windowPointerLeft(*left);
    }
    if (const auto* key = std::get_if<os::KeyboardEvent>(&event); key != nullptr && isEscape(*key)) {
        const bool pressed = key->state == os::kKeyPressed;
        if (pressed && !key->repeated) {
            escapeSwallowed_ = false;
            escapeForwarded_ = false;
            if (pointerLocked_) {
                releaseLock();
                return std::nullopt;
            }
            escapeForwarded_ = true;
        } else if (pressed) {
            if (escapeSwallowed_) {
                return std::nullopt;
            }
            if (!escapeForwarded_) {
                if (pointerLocked_) {
                    releaseLock();
                    return std::nullopt;
                }
                escapeForwarded_ = true;
            }
        } else if (escapeSwallowed_) {
            if (key->state == os::kKeyReleased) {
                escapeSwallowed_ = false;
            }
            return std::nullopt;
        } else if (escapeForwarded_) {
            escapeForwarded_ = false;
        } else if (pointerLocked_ || key->state == os::kKeyReleased) {
            return std::nullopt;
        }
    }
    if (const auto* focus = std::get_if<os::InputFocusEvent>(&event); focus != nullptr && !focus->focused) {
        escapeSwallowed_ = false;
        escapeForwarded_ = false;
        spdlog::info("pointer lock | release reason=focus-loss");
        afterLockedMotion_ = false;
        hasLastPosition_ = false;
        pointerLocked_ = false;
    }
    std::visit(
        [this](auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, os::MouseWheelEvent>) {
                e.pointerLocked = pointerLocked_;
            } else if constexpr (std::is_base_of_v<os::MouseSample, T>) {
                e.pointerLocked = pointerLocked_;
                if constexpr (std::is_base_of_v<os::PointerMoveEvent, T>) {
                    if (e.pointerType == os::kPointerTypeTouch) {
                        return;
                    }
                }
                constexpr bool motion =
                    std::is_same_v<T, os::MouseMoveEvent> || std::is_same_v<T, os::PointerMoveEvent>;
                if (pointerLocked_) {
                    if (hasLastPosition_) {
                        e.x = static_cast<std::int32_t>(lastX_);
                        e.y = static_cast<std::int32_t>(lastY_);
                        e.screenX = static_cast<std::int32_t>(lastScreenX_);
                        e.screenY = static_cast<std::int32_t>(lastScreenY_);
                    }
                    if (motion) {
                        afterLockedMotion_ = true;
                    }
                    return;
                }
                if (motion && afterLockedMotion_) {
                    e.movementX = 0.0;
                    e.movementY = 0.0;
                    afterLockedMotion_ = false;
                } else if (e.movementX == 0.0 && e.movementY == 0.0 && hasLastPosition_) {
                    e.movementX = e.x - lastX_;
                    e.movementY = e.y - lastY_;
                }
                lastX_ = e.x;
                lastY_ = e.y;
                lastScreenX_ = e.screenX;
                lastScreenY_ = e.screenY;
                hasLastPosition_ = true;
            }
        },
        event);
    return realm_.routeInput(event, cssPixelsPerWindowPixel_);
}

void InputIngress::appendRouted(dom_core::RoutedInputRecord record) {
    if (record.boundary == dom_core::RoutedInputBoundary::Default) {
        if (std::optional<os::InputEvent> companion = os::mousePointerCompanion(record.event)) {
            dom_core::RoutedInputRecord first = record;
            first.event = std::move(*companion);
            pending_.push_back(std::move(first));
        }
    }
    pending_.push_back(std::move(record));
}

dom_core::InputPostResult InputIngress::postBatch(std::span<const os::InputEvent> events) {
    pending_.clear();
    pending_.reserve(events.size() * 2);
    for (const os::InputEvent& event : events) {
        if (auto record = route(event)) {
            appendRouted(std::move(*record));
        }
    }
    const dom_core::InputPostResult result = realm_.postBatch(pending_);
    pending_.clear();
    return result;
}

InputPost InputIngress::post(const os::InputEvent& event) {
    pending_.clear();
    InputPost out;
    auto record = route(event);
    if (!record) {
        return out;
    }
    appendRouted(std::move(*record));
    out.result = realm_.postBatch(pending_);
    pending_.clear();
    out.outcome = out.result.status == js_runtime::CompletionPostOutcome::Posted ? InputPostOutcome::Posted
                                                                                 : InputPostOutcome::Stale;
    return out;
}

} // namespace tovarin::dom_compositor
