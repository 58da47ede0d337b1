#include "tovarin/player_core/InputPresentationHostModule.h"

#include "tovarin/js_runtime/Realm.h"

namespace tovarin::player_core {

std::string_view presentedInputName(InputPreference preference) {
    switch (static_cast<std::uint32_t>(preference)) {
    case 1:
        return "touch";
    case 2:
        return "gamepad";
    default:
        return "pointer";
    }
}

std::unique_ptr<js_runtime::HostModuleState> InputPresentationHostModule::install(js_runtime::Realm& realm) const {
    const js_runtime::PropertyAttributes fixed{true, false, false};
    const js_runtime::ValueHandle object = realm.createObject();
    realm.defineDataProperty(object, "version", js_runtime::NativeValue(1), fixed);
    realm.defineDataProperty(object, "preferredInput", js_runtime::NativeValue(presentedInputName(preference_)), fixed);
    realm.setGlobal("tovarinInput", js_runtime::NativeValue(object));
    return std::make_unique<State>();
}

void InputPresentationHostModule::teardown(js_runtime::Realm& realm, js_runtime::HostModuleState&) const {
    try {
        realm.setGlobal("tovarinInput", js_runtime::NativeValue());
    } catch (...) {
    }
}

} // namespace tovarin::player_core
