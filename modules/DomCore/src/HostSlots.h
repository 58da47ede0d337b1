#pragma once

// The realm record's host slots (providers and observers the host installs): their install rules
// (a function is required, the realm must be open, the call on its owner thread and the slot empty)
// and the copy a native takes to call one without the mutex.

#include "DomCoreRealmControl.h"
#include "tovarin/js_runtime/Realm.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace tovarin::dom_core::detail {

// The texts of one slot's install failures.
struct SlotMessages {
    const char* required;
    const char* thread;
    const char* occupied;
};

// Whether the realm is bound to an engine owned by another thread.
inline bool foreignThread(const RealmControl& control) {
    return control.realm != nullptr && !control.realm->ownsCurrentThread();
}

// Installs `provider` into `slot`, a field of `control`; `installed` runs after it, under the mutex.
// std::invalid_argument for an empty provider, std::logic_error for the other rules.
template <class Function, class Installed>
void installHostSlot(RealmControl& control, Function& slot, Function provider, const SlotMessages& messages,
                     Installed installed) {
    if (!provider) {
        throw std::invalid_argument(messages.required);
    }
    std::lock_guard lock(control.mutex);
    if (!control.open || control.realm == nullptr) {
        throw std::logic_error("DOM core realm is closed");
    }
    if (foreignThread(control)) {
        throw std::logic_error(messages.thread);
    }
    if (slot) {
        throw std::logic_error(messages.occupied);
    }
    slot = std::move(provider);
    installed();
}

// A copy of `slot`, a field of `control`, taken under the mutex so that it is called without it.
template <class Function> Function copyHostSlot(RealmControl& control, const Function& slot) {
    std::lock_guard lock(control.mutex);
    return slot;
}

} // namespace tovarin::dom_core::detail
