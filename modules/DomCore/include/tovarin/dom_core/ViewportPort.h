#pragma once

// Publishes viewport states into one realm's DOM: deferred, as a task on the realm's owner
// thread (a later publishNow drops it), or at once on the owner thread.

#include "tovarin/dom_core/ViewportState.h"
#include "tovarin/js_runtime/CompletionPort.h"

#include <cstdint>
#include <memory>

namespace tovarin::js_runtime {
class Realm;
class ValueHandle;
} // namespace tovarin::js_runtime

namespace tovarin::dom_core {

namespace detail {
struct RealmControl;
}

enum class HookDelivery : std::uint8_t {
    Delivered = 0,
    Failed = 1,
    Unavailable = 2,
    WrongThread = 3,
};

// Copyable; holds the realm's record weakly.
class ViewportPort {
public:
    explicit ViewportPort(std::weak_ptr<detail::RealmControl> control) noexcept : control_(std::move(control)) {}

    [[nodiscard]] bool open() const noexcept;
    // Any thread; std::invalid_argument for an invalid state.
    js_runtime::CompletionPostOutcome publish(const ViewportState& state) const;
    // Owner thread.
    HookDelivery publishNow(const ViewportState& state) const noexcept;

private:
    std::weak_ptr<detail::RealmControl> control_;
};

// The script array of the state's shell UI regions.
js_runtime::ValueHandle shellUiRegionsValue(js_runtime::Realm& realm, const ViewportState& state);

} // namespace tovarin::dom_core
