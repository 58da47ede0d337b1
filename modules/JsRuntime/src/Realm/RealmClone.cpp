// Cloning and transferring script values out of and into a realm, as native code such as the
// worker binding does for the messages it passes between realms. The engine makes and reads the
// packets; here they get the realm's guards, and values read in get rooted.

#include "Realm/RealmEntry.h"
#include "Realm/RealmState.h"
#include "tovarin/js_runtime/Realm.h"

#include <jsi/jsi.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tovarin::js_runtime {

// The handle is resolved to an engine value before the guarded entry, and the local keeps that
// value alive while the engine writes the packet.
ClonePacket Realm::serializeClone(const ValueHandle& value) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    const facebook::jsi::Value engineValue = state.clone(value);
    return detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {}, [&] { return state.engine->serializeClone(engineValue); },
        true);
}

TransferPacket Realm::serializeTransfer(const ValueHandle& value, std::span<const ValueHandle> transferList) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    // Every handle is checked before the engine looks at any buffer.
    const facebook::jsi::Value engineValue = state.clone(value);
    std::vector<facebook::jsi::Value> transfers;
    transfers.reserve(transferList.size());
    // The list is passed on in the caller's order and with its duplicates; nothing is filtered
    // here.
    for (const ValueHandle& item : transferList) {
        transfers.push_back(state.clone(item));
    }
    return detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] { return state.engine->serializeTransfer(engineValue, transfers); }, true);
}

void Realm::refuseClone(const ValueHandle& object) {
    requireExecutionAllowed();
    detail::RealmState& state = *state_;
    const facebook::jsi::Value engineValue = state.clone(object);
    // getObject below requires an object, so numbers, strings, null and undefined are refused
    // first.
    if (!engineValue.isObject()) {
        throw std::invalid_argument("Only an object can be refused to clones");
    }
    state.engine->refuseClone(engineValue.getObject(state.runtime()));
}

// Wraps refuseClone as a script function of one argument. It captures nothing: the realm comes
// from the call frame at the time of each call.
ValueHandle Realm::createCloneRefuser() {
    return createFunction("refuseClone", 1, [](const CallFrame& frame) {
        frame.realm()->refuseClone(frame.argument(0).root());
        return NativeValue();
    });
}

ValueHandle Realm::createSerialisableRegistrar() {
    return createFunction("serialisable", 5, [](const CallFrame& frame) {
        constexpr const char* kMisuse =
            "A serialisable interface needs a name, its field kinds, a prototype and two functions";
        Realm& realm = *frame.realm();
        realm.requireExecutionAllowed();
        // The count must be exactly five, so extra arguments are refused as well as missing ones.
        // It is tested before any argument is read.
        if (frame.size() != 5) {
            throw std::invalid_argument(kMisuse);
        }
        detail::RealmState& state = *realm.state_;
        facebook::jsi::Runtime& runtime = state.runtime();
        const facebook::jsi::Value name = state.clone(frame.argument(0).root());
        const facebook::jsi::Value kinds = state.clone(frame.argument(1).root());
        const facebook::jsi::Value prototype = state.clone(frame.argument(2).root());
        const facebook::jsi::Value write = state.clone(frame.argument(3).root());
        const facebook::jsi::Value read = state.clone(frame.argument(4).root());
        // The order inside the condition matters: isObject is tested before getObject, which
        // requires an object, and only then isFunction. The prototype may be any object; an empty
        // name or kinds string passes this test.
        if (!name.isString() || !kinds.isString() || !prototype.isObject() || !write.isObject() ||
            !write.getObject(runtime).isFunction(runtime) || !read.isObject() ||
            !read.getObject(runtime).isFunction(runtime)) {
            throw std::invalid_argument(kMisuse);
        }
        // These conversions rely on the kinds tested above. The engine is reached only when all
        // five arguments have passed, so a misused call registers nothing.
        state.engine->registerSerialisable(
            name.getString(runtime), kinds.getString(runtime), prototype.getObject(runtime),
            write.getObject(runtime).getFunction(runtime), read.getObject(runtime).getFunction(runtime));
        return NativeValue();
    });
}

std::size_t Realm::markPlatformInterfaces() {
    requireExecutionAllowed();
    return state_->engine->markPlatformInterfaces();
}

ValueHandle Realm::deserializeClone(const ClonePacket& packet) {
    requireExecutionAllowed();
    // An empty packet is refused before the guarded entry, so the engine is not asked to read it.
    if (!packet) {
        throw std::invalid_argument("Clone packet is empty");
    }
    detail::RealmState& state = *state_;
    return detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] { return state.root(state.engine->deserializeClone(packet)); }, true);
}

// Takes the packet as an rvalue because reading it hands it over to the engine, unlike
// deserializeClone, which takes a const reference. Callers should treat the packet as used up
// after the call.
ValueHandle Realm::deserializeTransfer(TransferPacket&& packet) {
    requireExecutionAllowed();
    if (!packet) {
        throw std::invalid_argument("Transfer packet is empty");
    }
    detail::RealmState& state = *state_;
    return detail::invokeJs(
        state, DiagnosticPhase::NativeCall, {},
        [&] { return state.root(state.engine->deserializeTransfer(std::move(packet))); }, true);
}

} // namespace tovarin::js_runtime
