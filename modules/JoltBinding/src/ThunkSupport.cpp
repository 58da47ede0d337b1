// The out-of-line parts of the generated thunks' conversions: reused value results, fresh value
// objects, per-member return slots and strings.

#include "ThunkSupport.h"

#include <cstring>

namespace tovarin::jolt_binding::detail::thunks {

// The member's object is built on its first call and refilled on later ones, so a script that
// keeps one result sees it change at the next call. A member must pass the same kind each time,
// since the object keeps its first class.
NativeValue valueSlotResult(GeneratedState& state, int member, ValueClass kind, std::span<const double> components) {
    Realm& realm = state.runtime.realm();
    if (state.memberValues.size() < static_cast<std::size_t>(kSurfaceMemberCount))
        state.memberValues.resize(static_cast<std::size_t>(kSurfaceMemberCount));
    ValueHandle& object = state.memberValues[static_cast<std::size_t>(member)];
    const auto index = static_cast<std::size_t>(kind);
    if (object.empty()) {
        object = realm.constructWithNumbers(state.constructors[index], components);
        return NativeValue(object);
    }
    realm.setNumberProperties(object, state.atoms[index], components);
    return NativeValue(object);
}

// Builds a new object per call, so earlier results keep their components; result() comes here for
// Float3 and BodyID returned by value.
NativeValue freshValue(GeneratedState& state, ValueClass kind, std::span<const double> components) {
    Realm& realm = state.runtime.realm();
    const auto index = static_cast<std::size_t>(kind);
    return NativeValue(realm.constructWithNumbers(state.constructors[index], components));
}

std::uint32_t memberReturnSlot(GeneratedState& state, int member) {
    if (state.memberSlots.size() < static_cast<std::size_t>(kSurfaceMemberCount))
        state.memberSlots.resize(static_cast<std::size_t>(kSurfaceMemberCount), 0);
    std::uint32_t& slot = state.memberSlots[static_cast<std::size_t>(member)];
    // Entries hold the slot number plus one, leaving 0 for "none yet": slot 0 is stored as 1 and
    // returned as 0.
    if (slot == 0)
        slot = state.runtime.addReturnSlot() + 1;
    return slot - 1;
}

NativeValue stringResult(const char* text) {
    // Constructing std::string from a null pointer is undefined, so null becomes an empty string.
    return NativeValue(std::string(text == nullptr ? "" : text));
}

} // namespace tovarin::jolt_binding::detail::thunks
