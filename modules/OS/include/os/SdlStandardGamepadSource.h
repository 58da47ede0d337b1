#pragma once

// The gamepads SDL3 sees, as standard-mapping records. The source owns the SDL gamepad subsystem
// for the process, gives every connected gamepad a stable slot (the record's `index`), and once per
// frame reports disconnections, connections and the state of every gamepad. Presses that begin and
// end between two polls are reported as separate transition records so that they still reach the
// consumers.
//
// Thread: main thread only (the thread on which SDL events are pumped); no locks.
//
// Every operation that takes `now` (milliseconds on the monotonic input clock, see InputClock.h)
// throws std::invalid_argument when it is not finite or negative, and when it is earlier than the
// last sample of a slot it has to sample or close. The caller treats any exception as the end of
// gamepad input.

#include "os/StandardGamepad.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace os {

class SdlStandardGamepadSource {
public:
    // Starts the SDL gamepad subsystem; throws std::runtime_error when SDL cannot start it.
    SdlStandardGamepadSource();
    // Closes every open gamepad without emitting records (call disconnectAll first for them) and
    // shuts the subsystem down.
    ~SdlStandardGamepadSource();

    SdlStandardGamepadSource(const SdlStandardGamepadSource&) = delete;
    SdlStandardGamepadSource& operator=(const SdlStandardGamepadSource&) = delete;
    SdlStandardGamepadSource(SdlStandardGamepadSource&&) = delete;
    SdlStandardGamepadSource& operator=(SdlStandardGamepadSource&&) = delete;

    // Slots ever allocated, occupied or free; never shrinks.
    std::size_t slotCount() const;

    // Opens the gamepad with this SDL joystick instance id in the lowest free slot and returns its
    // Connected record; nothing when the id is negative, already open, not a gamepad or cannot be
    // opened.
    std::optional<StandardGamepadRecord> connect(int instanceId, double now);
    // Closes the gamepad and returns its Disconnected record (its last sampled state); nothing when
    // no slot holds the id.
    std::optional<StandardGamepadRecord> disconnect(int instanceId, double now);
    // disconnect for every occupied slot, in slot order.
    std::vector<StandardGamepadRecord> disconnectAll(double now);
    // A Snapshot of every occupied slot whose gamepad SDL still reports connected, in slot order.
    std::vector<StandardGamepadRecord> snapshots(double now);

    // The frame's records: disconnections (slot order); new connections (SDL's order), or with
    // `reannounce` one Connected record per connected slot (slot order); then per connected slot its
    // button transitions followed by its snapshot. With `includeInput` false the records carry no
    // axes or buttons and there are no transitions.
    std::vector<StandardGamepadRecord> poll(double now, bool reannounce, bool includeInput);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace os
