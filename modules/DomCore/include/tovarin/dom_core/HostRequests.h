#pragma once

// What the host decides for a realm's DOM: fullscreen requests and their port, the page-lifecycle
// port, and the text-input reports of focused text controls.

#include "tovarin/dom_core/NativeInput.h"
#include "tovarin/dom_core/ViewportPort.h"
#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tovarin::dom_core {

namespace detail {
struct RealmControl;
}

inline constexpr std::uint64_t kMaxHostRequestId = 9'007'199'254'740'991; // 2^53 - 1

struct FullscreenRequest {
    std::uint8_t kind = 0; // 0 enter, 1 exit
    std::uint64_t requestId = 0;
    js_runtime::RealmGeneration generation;
    js_runtime::ValueHandle element;
    bool userActivation = false; // false for an exit
};

enum class FullscreenDecision : std::uint8_t {
    Granted = 0,
    PermissionDenied = 1,
    ActivationDenied = 2,
    NativeCapabilityDenied = 3,
    WrongDocument = 4,
};

// "granted", "permission-denied", "activation-denied", "native-capability-denied",
// "wrong-document"; empty for other values.
std::string_view fullscreenDecisionName(FullscreenDecision decision) noexcept;

// Copyable; holds the realm's record weakly. Any thread.
class FullscreenPort {
public:
    explicit FullscreenPort(std::weak_ptr<detail::RealmControl> control) noexcept : control_(std::move(control)) {}

    [[nodiscard]] bool open() const noexcept;
    // std::invalid_argument "Fullscreen request id is outside the safe integer range" for 0 or
    // above 2^53 - 1. Refused once the realm is closed.
    js_runtime::CompletionPostOutcome decide(std::uint64_t requestId, FullscreenDecision decision) const;
    // The host left fullscreen by itself.
    js_runtime::CompletionPostOutcome release() const;

private:
    std::weak_ptr<detail::RealmControl> control_;
};

// Page hide and the release of interactive state at teardown. Owner thread, never posts.
class LifecyclePort {
public:
    explicit LifecyclePort(std::weak_ptr<detail::RealmControl> control) noexcept : control_(std::move(control)) {}

    [[nodiscard]] bool open() const noexcept;
    [[nodiscard]] HookDelivery dispatchPageHide() const noexcept;
    // Tells the script the pointer is no longer locked.
    [[nodiscard]] HookDelivery releaseInteractiveState() const noexcept;

private:
    std::weak_ptr<detail::RealmControl> control_;
};

struct TextInputTraits {
    bool secure = false; // the control masks its value
    TextInputKeyboard keyboard = TextInputKeyboard::Default;
    TextInputReturnKey returnKey = TextInputReturnKey::Default;
    bool selection = false; // the control has a selection to act on
    bool text = false;      // the control has text
};

struct TextInputEditMenuAnchor {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

} // namespace tovarin::dom_core
