#include "tovarin/player_core/SteamGamepads.h"

#include <utility>

namespace tovarin::player_core {

std::vector<os::StandardGamepadRecord> SteamGamepads::update(std::vector<os::StandardGamepadRecord> records,
                                                             const steamworks::InputSnapshot& controllers,
                                                             double nowMs, bool sessionChanged, bool windowFocused) {
    (void)sessionChanged;
    (void)windowFocused;
    for (const os::StandardGamepadRecord& record : records) {
        if (record.kind == os::StandardGamepadRecordKind::Disconnected) {
            remembered_.erase(record.deviceId);
            controllerMap_.erase(record.deviceId);
            continue;
        }
        remembered_[record.deviceId] = Remembered{record, nowMs};
        // A pad that Steam Input also reports keeps its Steam handle for glyph lookups.
        if (record.steamHandle != 0 && controllers) {
            for (const steamworks::InputController& controller : *controllers) {
                if (controller.handle == record.steamHandle) {
                    controllerMap_[record.deviceId] = controller.handle;
                    break;
                }
            }
        }
    }
    return records;
}

void SteamGamepads::clearRemembered() { remembered_.clear(); }

void SteamButtonGlyphs::publish(steamworks::InputSnapshot controllers, SteamControllerMap controllerMap) {
    controllers_ = std::move(controllers);
    controllerMap_ = std::move(controllerMap);
}

} // namespace tovarin::player_core
