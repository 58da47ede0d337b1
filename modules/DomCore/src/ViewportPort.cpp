/*
 * Carries the host's viewport state into a realm by calling its applyViewport hook with a flat
 * argument list. publish posts the call to the realm's completion port, while publishNow makes it
 * at once on the owner thread. The two share viewportSequence: publishNow advances it, and a
 * posted call that finds a different number drops its state as outdated. The port holds the
 * realm's control block weakly, so it never keeps it alive.
 */
#include "tovarin/dom_core/ViewportPort.h"

#include "DomCoreRealmControl.h"

#include "tovarin/js_runtime/Realm.h"

#include <array>

namespace tovarin::dom_core {

using js_runtime::NativeValue;
using js_runtime::Realm;
using js_runtime::ValueHandle;
using js_runtime::ValueKind;

namespace {

constexpr std::size_t kApplyViewportHook = detail::hookIndex("applyViewport");

// The hook receives its values by position, so the order here is a contract with the script side:
// both must change together.
void callApplyViewport(Realm& realm, const ValueHandle& hook, const ViewportState& state) {
    const std::array<NativeValue, 15> arguments = {
        NativeValue(static_cast<double>(state.width)),
        NativeValue(static_cast<double>(state.height)),
        NativeValue(state.devicePixelRatio),
        NativeValue(state.rasterScale),
        NativeValue(state.hidden() ? "hidden" : "visible"),
        NativeValue(static_cast<double>(state.maxTouchPoints)),
        NativeValue(state.safeAreaInsets.top),
        NativeValue(state.safeAreaInsets.right),
        NativeValue(state.safeAreaInsets.bottom),
        NativeValue(state.safeAreaInsets.left),
        NativeValue(state.keyboardInsets.top),
        NativeValue(state.keyboardInsets.right),
        NativeValue(state.keyboardInsets.bottom),
        NativeValue(state.keyboardInsets.left),
        NativeValue(shellUiRegionsValue(realm, state)),
    };
    realm.callDiscardingResult(hook, arguments);
}

} // namespace

// Builds one plain object per region, in the same order as the state; no regions give an empty
// array, not null.
ValueHandle shellUiRegionsValue(Realm& realm, const ViewportState& state) {
    ValueHandle regions = realm.createArray(state.shellUiRegions.size());
    for (std::size_t i = 0; i < state.shellUiRegions.size(); ++i) {
        const ShellUiRegion& region = state.shellUiRegions[i];
        ValueHandle entry = realm.createObject();
        realm.setProperty(entry, "x", region.x);
        realm.setProperty(entry, "y", region.y);
        realm.setProperty(entry, "width", region.width);
        realm.setProperty(entry, "height", region.height);
        realm.setArrayElement(regions, i, entry);
    }
    return regions;
}

bool ViewportPort::open() const noexcept { return detail::realmPortOpen(control_); }

// An invalid state throws to the caller before anything is posted; a realm that is gone or closed
// gives Refused.
js_runtime::CompletionPostOutcome ViewportPort::publish(const ViewportState& state) const {
    validateViewport(state);
    const auto control = control_.lock();
    if (!control) {
        return js_runtime::CompletionPostOutcome::Refused;
    }
    std::lock_guard lock(control->mutex);
    if (!control->open || !control->completionPort.has_value()) {
        return js_runtime::CompletionPostOutcome::Refused;
    }
    // Say this reads 4: a publishNow before the task runs makes it 5, and the task then drops its
    // state. Posts with no publishNow between them share a number and are all delivered.
    const std::uint64_t sequence = control->viewportSequence;
    std::weak_ptr<detail::RealmControl> weak = control;
    // The state is captured by copy because the task can outlive the caller's object.
    return control->completionPort->post(control->generation, [weak, sequence, state](Realm& realm) {
        const auto live = weak.lock();
        if (!live) {
            return;
        }
        ValueHandle hook;
        {
            std::lock_guard inner(live->mutex);
            if (!live->open || live->viewportSequence != sequence) {
                return; // overtaken by a publishNow, or closed
            }
            // Copied out under the lock so that the script runs without it.
            hook = live->hooks[kApplyViewportHook];
        }
        if (!hook.empty() && realm.kind(hook) == ValueKind::Function) {
            callApplyViewport(realm, hook, state);
        }
    });
}

HookDelivery ViewportPort::publishNow(const ViewportState& state) const noexcept {
    try {
        validateViewport(state);
    } catch (...) {
        return HookDelivery::Failed;
    }
    try {
        const auto control = control_.lock();
        if (!control || control->realm == nullptr) {
            return HookDelivery::Unavailable;
        }
        Realm* realm = control->realm;
        if (!realm->ownsCurrentThread()) {
            return HookDelivery::WrongThread;
        }
        ValueHandle hook;
        {
            std::lock_guard lock(control->mutex);
            // Checked again because the first look at the realm was made without the mutex.
            if (!control->open || control->realm != realm) {
                return HookDelivery::Unavailable;
            }
            // Advanced before the hook is examined, so states already queued are dropped even when
            // this call ends as Unavailable.
            ++control->viewportSequence;
            hook = control->hooks[kApplyViewportHook];
        }
        if (hook.empty() || realm->kind(hook) != ValueKind::Function) {
            return HookDelivery::Unavailable;
        }
        callApplyViewport(*realm, hook, state);
        return HookDelivery::Delivered;
    } catch (...) {
        return HookDelivery::Failed;
    }
}

} // namespace tovarin::dom_core
