/*
 * Merges the gamepads seen by the window layer with those read through Steam Input into one record
 * per slot, and reports the difference from the previous call as Disconnected, Connected and
 * Snapshot records. update carries three maps from call to call: the latest live window record per
 * slot, the slot given to each Steam handle, and what was last published. Source records must
 * arrive in the order they happened, because a later one overwrites or removes an earlier one in
 * its slot. SteamButtonGlyphs merely stores the snapshot and slots it is given.
 */
#include "tovarin/player_core/SteamGamepads.h"

#include <set>
#include <string>
#include <utility>

namespace tovarin::player_core {
namespace {

using Record = os::StandardGamepadRecord;

// A slot can pass from one pad to another between calls, so the slot number alone does not
// identify a device.
bool sameDevice(const Record& a, const Record& b) { return a.id == b.id && a.deviceId == b.deviceId; }

bool live(const Record& record) {
    return record.connected && record.kind != os::StandardGamepadRecordKind::Disconnected;
}

void blank(Record& record) {
    record.axes.fill(0.0);
    record.buttons.fill(os::StandardGamepadButton{});
}

Record steamInputRecord(const steamworks::InputController& controller, std::uint32_t slot) {
    Record record;
    record.kind = os::StandardGamepadRecordKind::Snapshot;
    // Counts down from the top of the 64-bit range: slot 0 gives 0xFFFFFFFFFFFFFFFF, slot 1 one
    // less. As the id holds the handle, a controller that changes slot counts as a different
    // device.
    record.deviceId = ~std::uint64_t{slot};
    record.id = "Steam Input " + std::to_string(controller.handle);
    record.index = slot;
    record.connected = true;
    record.timestamp = 0.0;
    record.timestampSource = 0;
    for (std::size_t a = 0; a < record.axes.size(); ++a) {
        record.axes[a] = double(controller.axes[a]);
    }
    for (std::size_t b = 0; b < record.buttons.size(); ++b) {
        const float value = controller.buttons[b];
        // Strict comparisons on the float: NaN is neither pressed nor touched.
        record.buttons[b] = os::StandardGamepadButton{double(value), value > 0.5f, value > 0.0f};
    }
    record.steamHandle = controller.handle;
    return record;
}

} // namespace

std::vector<Record> SteamGamepads::update(const std::vector<Record>& sourceRecords,
                                          const std::vector<steamworks::InputController>& controllers, double nowMs,
                                          bool sessionChanged, bool windowFocused) {
    std::map<std::uint32_t, std::vector<Record>> snapshots;
    for (const Record& record : sourceRecords) {
        if (live(record)) {
            if (record.kind == os::StandardGamepadRecordKind::Snapshot) {
                snapshots[record.index].push_back(record);
            }
            sourceBySlot_[record.index] = record;
        } else {
            const auto stored = sourceBySlot_.find(record.index);
            // A disconnect that names another device than the stored one leaves the newcomer in
            // its slot.
            if (stored != sourceBySlot_.end() && sameDevice(stored->second, record)) {
                sourceBySlot_.erase(stored);
            }
            snapshots.erase(record.index);
        }
    }
    // The last snapshot of each slot is what `sourceBySlot_` holds; the lists keep the earlier ones.
    for (auto& [slot, list] : snapshots) {
        if (!list.empty()) list.pop_back();
    }

    std::set<std::uint64_t> handles;
    for (const steamworks::InputController& controller : controllers) {
        handles.insert(controller.handle);
    }
    // A controller missing from the list loses its slot and may get another one when it returns.
    std::erase_if(controllerSlots_, [&](const auto& entry) { return !handles.contains(entry.first); });

    std::map<std::uint32_t, Record> merged;
    std::set<std::uint32_t> windowSlots;
    for (const auto& [slot, record] : sourceBySlot_) {
        // The window layer's twin of a listed Steam Input controller is not published.
        if (record.steamHandle != 0 && handles.contains(record.steamHandle)) continue;
        merged.emplace(slot, record);
        windowSlots.insert(slot);
    }
    std::set<std::uint32_t> used = windowSlots;
    // Slots of all known controllers are reserved up front, so a new controller cannot take the
    // slot of one that comes later in the list.
    for (const auto& [handle, slot] : controllerSlots_) {
        used.insert(slot);
    }
    for (const steamworks::InputController& controller : controllers) {
        std::uint32_t slot = 0;
        const auto known = controllerSlots_.find(controller.handle);
        // A controller keeps its slot unless a window pad now sits there. If it held slot 0 and a
        // window pad took 0, it moves to the lowest unused slot, such as 1.
        if (known != controllerSlots_.end() && !windowSlots.contains(known->second)) {
            slot = known->second;
        } else {
            while (used.contains(slot)) ++slot;
            controllerSlots_[controller.handle] = slot;
        }
        used.insert(slot);
        merged[slot] = steamInputRecord(controller, slot);
    }

    std::vector<Record> result;
    // Disconnects come first, so when a slot changes hands the old device leaves before the new
    // one is announced.
    for (const auto& [slot, published] : publishedBySlot_) {
        const auto now = merged.find(slot);
        if (now == merged.end() || !sameDevice(now->second, published)) {
            Record gone = published;
            gone.kind = os::StandardGamepadRecordKind::Disconnected;
            gone.connected = false;
            gone.timestamp = nowMs;
            blank(gone);
            result.push_back(std::move(gone));
        }
    }
    for (auto& [slot, record] : merged) {
        record.kind = os::StandardGamepadRecordKind::Snapshot;
        record.timestampSource = 1;
        record.timestamp = nowMs;
        // Without focus the pads stay connected but read as released, so a held button does not
        // stick.
        if (!windowFocused) blank(record);
        const auto published = publishedBySlot_.find(slot);
        // A changed session announces every present pad again, even if nothing else about it
        // changed.
        if (sessionChanged || published == publishedBySlot_.end() || !sameDevice(published->second, record)) {
            Record connected = record;
            connected.kind = os::StandardGamepadRecordKind::Connected;
            result.push_back(std::move(connected));
        }
        if (windowFocused) {
            // Earlier snapshots go out before the current one, so a button pressed and released
            // between two calls is still seen. Those of a previous device in the slot are skipped.
            if (const auto earlier = snapshots.find(slot); earlier != snapshots.end()) {
                for (Record& snapshot : earlier->second) {
                    if (!sameDevice(snapshot, record)) continue;
                    snapshot.timestampSource = 1;
                    snapshot.timestamp = nowMs;
                    result.push_back(std::move(snapshot));
                }
            }
        }
        result.push_back(record);
    }
    publishedBySlot_ = std::move(merged);
    return result;
}

void SteamButtonGlyphs::publish(steamworks::InputSnapshot controllers, SteamControllerSlots controllerSlots) {
    controllers_ = std::move(controllers);
    controllerSlots_ = std::move(controllerSlots);
}

} // namespace tovarin::player_core
