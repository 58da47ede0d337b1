// Input from the window into the guest: routing, focus and the release of held keys and contacts.

#include "VadiDadiHost.h"

namespace tovarin::game_host {

// Drops what the guest could still take as held: queued events, touch contacts, the activation
// baseline and keys made from the gamepad. The events that suspend returns are thrown away, since
// the queue is emptied here and a live realm is told to let go through the provider.
void VadiDadi::Impl::releaseInputOwnership() {
    ++inputReleaseCount;
    activity.reset();
    (void)gamepadKeys.suspend(true, os::NativeInputIdentity{});
    std::vector<os::InputEvent> kept;
    for (os::InputEvent& event : inputQueue) {
        if (auto* record = std::get_if<os::StandardGamepadRecord>(&event)) {
            // Connect and disconnect records outlive the purge so that the guest's view of which
            // pads exist stays right. They lose their axis and button values; snapshots are
            // dropped.
            if (record->kind == os::StandardGamepadRecordKind::Connected ||
                record->kind == os::StandardGamepadRecordKind::Disconnected) {
                kept.push_back(neutralised(*record));
            }
        }
    }
    inputQueue = std::move(kept);
    contacts.contacts.clear();
    activationBaseline.reset();
    if (realmLive()) {
        provider->releaseInputOwnership();
    }
}

// Works on its own copy, so the caller's record keeps its values. Kind and identity stay as they
// were; only axes and buttons go to rest.
os::StandardGamepadRecord VadiDadi::Impl::neutralised(os::StandardGamepadRecord record) {
    record.axes.fill(0.0);
    for (auto& button : record.buttons) {
        button = os::StandardGamepadButton{};
    }
    return record;
}

// Queues one event for the guest. Touch events first get the guest's own contact id in place of
// the window's, looked up by window, source and pointer id.
void VadiDadi::Impl::append(os::InputEvent event) {
    if (auto* move = std::get_if<os::PointerMoveEvent>(&event);
        move && move->pointerType == os::kPointerTypeTouch) {
        const auto key = std::make_tuple(move->identity.window, move->identity.source, move->pointerId);
        const auto found = contacts.contacts.find(key);
        // A move without a known contact belongs to a touch whose press was not accepted or whose
        // contact was cleared, so the guest must not see it.
        if (found == contacts.contacts.end()) {
            return;
        }
        move->pointerId = found->second.id;
        move->primary = found->second.primary;
    } else if (auto* button = std::get_if<os::PointerButtonEvent>(&event);
               button && button->pointerType == os::kPointerTypeTouch) {
        const auto key = std::make_tuple(button->identity.window, button->identity.source, button->pointerId);
        const auto found = contacts.contacts.find(key);
        if (found != contacts.contacts.end()) {
            // A repeated press for a contact that is still down is dropped; only a release goes on
            // and ends the contact.
            if (button->state == os::kPointerButtonPressed) {
                return;
            }
            button->pointerId = found->second.id;
            button->primary = found->second.primary;
            contacts.contacts.erase(found);
        } else {
            // A release without a contact has no press to match. Ids count upwards, so once nextId
            // passes kLastContactId new touches are refused, not given an id out of range.
            if (button->state != os::kPointerButtonPressed || contacts.nextId > kLastContactId) {
                return;
            }
            // Emptiness is read before the insert, so the first finger down is primary. A finger
            // added while another is down is not, even if the primary one has already lifted.
            const GuestContactOwner::Contact contact{static_cast<std::int32_t>(contacts.nextId++),
                                                     contacts.contacts.empty()};
            contacts.contacts.emplace(key, contact);
            button->pointerId = contact.id;
            button->primary = contact.primary;
        }
    }
    // After focus loss, later moves and releases of these touches find no contact and are dropped
    // above.
    if (auto* focus = std::get_if<os::InputFocusEvent>(&event); focus && !focus->focused) {
        contacts.contacts.clear();
    }
    // Activation means a mouse or pointer release, or the first press of Enter or Space; key
    // repeats don't count.
    bool activation = false;
    if (auto* mouse = std::get_if<os::MouseButtonEvent>(&event)) {
        activation = mouse->state == os::kMouseButtonReleased;
    } else if (auto* pointer = std::get_if<os::PointerButtonEvent>(&event)) {
        activation = pointer->state == os::kPointerButtonReleased;
    } else if (auto* key = std::get_if<os::KeyboardEvent>(&event)) {
        activation = key->state == os::kKeyPressed && !key->repeated &&
                     (key->keyCode == os::KeyCode::Enter || key->keyCode == os::KeyCode::Space ||
                      key->code == "Enter" || key->code == "Space");
    }
    if (activation) {
        // Remembers which DOM revision was on screen when the user acted.
        activationBaseline = latestPresentedDomRevision;
    }
    inputQueue.push_back(std::move(event));
    if (os::isDispatchingInjectedEvent()) {
        injectedInputFrame = hostFrameSequence + 1;
    }
}

void VadiDadi::Impl::appendKeys(std::vector<os::KeyboardEvent> keys) {
    for (os::KeyboardEvent& key : keys) {
        append(std::move(key));
    }
}

// Only a change of focus counts. The key events from suspend go through append, so the guest sees
// them in order with other input.
void VadiDadi::Impl::observeInputFocus(const os::InputFocusEvent& event) {
    if (event.focused == windowFocused) {
        return;
    }
    windowFocused = event.focused;
    if (!event.focused) {
        ++inputReleaseCount;
    }
    appendKeys(gamepadKeys.suspend(true, event.identity));
}

InputRouteResult VadiDadi::Impl::routeInput(const os::InputEvent& event) {
    if (const auto* focus = std::get_if<os::InputFocusEvent>(&event)) {
        // Runs before the checks below, so windowFocused stays right even while input is blocked.
        observeInputFocus(*focus);
    }
    if (systemSuspended || !recoveryIdle()) {
        return InputRouteResult::Blocked;
    }
    const std::size_t index = event.index();
    // These numbers are positions in the os::InputEvent variant; reordering its alternatives
    // changes which events are refused here.
    if ((index == 6 || index == 7 || index == 8) && !profileFour) {
        return InputRouteResult::UnsupportedTextInput;
    }
    if (!guestInputOpen || !active()) {
        return InputRouteResult::Blocked;
    }
    if (activity.observe(event)) {
        lastInputActivity = Clock::now();
    }
    // The menu may change these while routing, so the old values are kept to find what changed.
    const bool wasOpen = menu.open;
    const bool wasHud = menu.performanceHudEffective();
    const bool wasDebugUx = menu.debugUx;
    const bool wasScreenshots = menu.ipadScreenshots;
    const bool consumed = menu.route(event, viewport);
    if (menu.open != wasOpen) {
        // Opening and closing both hand input over, so nothing may stay held across either.
        releaseInputOwnership();
        if (options.onSystemMenuVisibility) {
            try {
                options.onSystemMenuVisibility(menu.open);
            } catch (...) {
            }
        }
    }
    if (consumed) {
        const bool hud = menu.performanceHudEffective();
        if (hud != wasHud) {
            if (hud) {
                releaseInputOwnership();
            }
            if (options.onPerformanceHudVisibility) {
                options.onPerformanceHudVisibility(hud);
            }
        }
        if (menu.debugUx != wasDebugUx && realmLive()) {
            provider->publishDebugUx(menu.debugUx);
        }
        if (menu.ipadScreenshots != wasScreenshots) {
            publishViewportToGuest();
        }
        if (menu.restartRequested) {
            menu.restartRequested = false;
            menuRestartRequested = true;
        }
        return InputRouteResult::MenuConsumed;
    }
    const bool paused = provider && provider->sessionPauseState() != 0;
    if (!windowFocused || documentHidden || menu.open || paused) {
        if (!gamepadKeys.suspended()) {
            appendKeys(gamepadKeys.suspend(false, os::NativeInputIdentity{}));
        }
    } else {
        gamepadKeys.resume();
    }
    if (!paused) {
        if (const auto* record = std::get_if<os::StandardGamepadRecord>(&event)) {
            append(*record);
            appendKeys(gamepadKeys.gamepad(*record));
        } else if (const auto* key = std::get_if<os::KeyboardEvent>(&event)) {
            // The gamepad key mapping may hold back a real key, and then nothing is queued.
            if (std::optional<os::KeyboardEvent> passed = gamepadKeys.keyboard(*key)) {
                append(std::move(*passed));
            }
        } else {
            append(event);
        }
        return InputRouteResult::Routed;
    }
    // While paused, injected events skip append, so their ids aren't translated and they don't
    // move the activation baseline.
    if (os::isDispatchingInjectedEvent()) {
        inputQueue.push_back(event);
        injectedInputFrame = hostFrameSequence + 1;
        return InputRouteResult::Routed;
    }
    // Touches still pass during a pause so that the contact table follows fingers that lift
    // meanwhile.
    if (const auto* move = std::get_if<os::PointerMoveEvent>(&event);
        move && move->pointerType == os::kPointerTypeTouch) {
        append(event);
        return InputRouteResult::Routed;
    }
    if (const auto* button = std::get_if<os::PointerButtonEvent>(&event);
        button && button->pointerType == os::kPointerTypeTouch) {
        append(event);
        return InputRouteResult::Routed;
    }
    // A pad's coming or going is still queued, without its input, though the caller is told
    // Blocked.
    if (const auto* record = std::get_if<os::StandardGamepadRecord>(&event);
        record && record->kind != os::StandardGamepadRecordKind::Snapshot) {
        append(neutralised(*record));
    }
    return InputRouteResult::Blocked;
}

} // namespace tovarin::game_host
