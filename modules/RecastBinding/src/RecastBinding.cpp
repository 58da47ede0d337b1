/*
 * Builds the script-facing module object and the registration record that leads to it. The
 * record's factory calls exports, which gathers constructors, helper functions and interned names
 * from the realm into one ProviderState, then creates native functions whose closures share that
 * state. Crowd, NavMeshQuery and generateTileCache pass it on to their implementations, while the
 * random seed is read and written here.
 */
#include "RecastBindingInternal.h"

namespace tovarin::recast_binding {
namespace {

// ---------------------------------------------------------------------------------------------
// Module

constexpr std::string_view kIntrinsicsScript = R"((function () {
  'use strict';
  var F32 = Float32Array, I32 = Int32Array, Arr = Array, set = Float32Array.prototype.set;
  return {
    toNumber: function (value) { return +value; },
    arrayLikeCopy: function (value, wantFloat) {
      var size = value.length | 0;
      var typed = wantFloat ? new F32(size) : new I32(size);
      set.call(typed, value);
      var out = new Arr(size);
      for (var i = 0; i < size; i++) out[i] = typed[i];
      return out;
    }
  };
})())";

// Reads its arguments in threes after the first and ignores an incomplete triple: with 7 arguments
// i takes 1 and 4 and two vectors are added, and an eighth argument changes nothing. Array is
// captured at evaluation, so a script replacing the global later has no effect here.
constexpr std::string_view kAppendVectorsScript = R"((function () {
  'use strict';
  var Arr = Array;
  return function appendVectors(path) {
    var out = path === null ? new Arr(0) : path;
    for (var i = 1; i + 2 < arguments.length; i += 3) {
      var v = {};
      v.x = arguments[i];
      v.y = arguments[i + 1];
      v.z = arguments[i + 2];
      out[out.length] = v;
    }
    return out;
  };
})())";

// Validity is tested first, so the kind of an empty handle is never asked for.
bool isFunction(Realm& realm, const ValueHandle& handle) {
    return handle.valid() && realm.kind(handle) == ValueKind::Function;
}

} // namespace

namespace detail {

// For 101 bytes, 106.05 rounds up to 107; for 50 bytes, 53 is below the floor, so the answer is
// 66.
int fastLzMaxCompressedSize(int bufferSize) noexcept {
    const int fivePercent = static_cast<int>(std::ceil(static_cast<double>(bufferSize) * 1.05));
    return std::max(66, fivePercent);
}

// No capacity is passed on, so `compressed` must already have the room fastLzMaxCompressedSize
// gives for this input size.
int fastLzCompress(const unsigned char* buffer, int bufferSize, unsigned char* compressed) {
    return fastlz_compress(buffer, bufferSize, compressed);
}

} // namespace detail

std::string_view RecastBinding::packageVersion() noexcept { return kVersion; }
std::string_view RecastBinding::packageIntegrity() noexcept { return kIntegrity; }

// The state is held by the closures below through shared pointers, so it lives as long as one of
// those functions or a record made by them. Two calls share neither seed nor mesh ids.
ValueHandle RecastBinding::exports(Realm& realm) {
    auto state = std::make_shared<ProviderState>();
    for (std::size_t row = 0; row < AllTypedArrayKinds.size(); ++row) {
        ValueHandle constructor = realm.global(AllTypedArrayKinds[row].name);
        // The row is stored beside the constructor so that a match leads back to the element type
        // and size in AllTypedArrayKinds. A constructor the realm lacks is left out.
        if (isFunction(realm, constructor)) state->typedArrayConstructors.emplace_back(row, std::move(constructor));
    }
    const ValueHandle intrinsics = realm.evaluate(kIntrinsicsScript, "recast-navigation://intrinsics.js");
    if (intrinsics.valid() && realm.kind(intrinsics) == ValueKind::Object) {
        ValueHandle toNumber = realm.property(intrinsics, "toNumber");
        ValueHandle arrayLikeCopy = realm.property(intrinsics, "arrayLikeCopy");
        // Both helpers or none: if one is missing, `available` stays false and abstractToNumber
        // uses the engine's own conversion.
        if (isFunction(realm, toNumber) && isFunction(realm, arrayLikeCopy)) {
            state->intrinsics = GuestIntrinsics{std::move(toNumber), std::move(arrayLikeCopy), true};
        }
    }
    const ValueHandle object = realm.global("Object");
    if (isFunction(realm, object)) {
        ValueHandle describe = realm.property(object, "getOwnPropertyDescriptor");
        if (isFunction(realm, describe)) state->getOwnPropertyDescriptor = std::move(describe);
        ValueHandle prototype = realm.property(object, "prototype");
        if (prototype.valid() && realm.kind(prototype) == ValueKind::Object) {
            state->vectorKeys.objectPrototype = std::move(prototype);
            // Set only together with a valid prototype handle, because readVec3 hands that handle
            // to the engine whenever this flag is true.
            state->vectorKeys.plainReads = true;
        }
    }
    state->vectorKeys.xyz = {realm.intern("x"), realm.intern("y"), realm.intern("z")};
    ValueHandle appendVectors = realm.evaluate(kAppendVectorsScript, "recast-navigation://append-vectors.js");
    if (isFunction(realm, appendVectors)) state->appendVectors = std::move(appendVectors);
    // Filled by position: the order must follow the members of ResultNames exactly, or results
    // would carry their values under wrong names without a compile error.
    state->names = ResultNames{realm.intern("success"), realm.intern("status"), realm.intern("nearestRef"),
                               realm.intern("nearestPoint"), realm.intern("isOverPoly"), realm.intern("closestPoint"),
                               realm.intern("isPointOverPoly"), realm.intern("path"), realm.intern("error"),
                               realm.intern("name"), realm.intern("halfExtents"), realm.intern("defaultQueryHalfExtents"),
                               realm.intern("filter"), realm.intern("upToDate")};

    ValueHandle core = realm.createObject();
    // There is nothing to wait for: the promise is resolved before it is returned, so script that
    // awaits init simply continues.
    realm.setProperty(core, "init", NativeValue(realm.createPromiseFunction("init", 0, [](const CallFrame& f) {
        Realm& r = *f.realm();
        js_runtime::Promise promise = r.createPromise();
        promise.resolver.resolveOnOwner(r, NativeValue());
        return NativeValue(promise.value);
    })));
    realm.setProperty(core, "Crowd", NativeValue(realm.createFunction("Crowd", 2, [state](const CallFrame& f) {
        return constructCrowd(state, f);
    })));
    realm.setProperty(core, "NavMeshQuery", NativeValue(realm.createFunction("NavMeshQuery", 2, [state](const CallFrame& f) {
        return constructQuery(state, f);
    })));
    realm.setProperty(core, "setRandomSeed", NativeValue(realm.createFunction("setRandomSeed", 1, [state](const CallFrame& f) {
        // Fractions are cut, so 7.9 stores 7; NaN and values out of range store the lowest 32-bit
        // integer.
        state->randomSeed = truncInt32(f.argument(0).toNumber());
        return NativeValue();
    })));
    realm.setProperty(core, "getRandomSeed", NativeValue(realm.createFunction("getRandomSeed", 0, [state](const CallFrame&) {
        return NativeValue(static_cast<double>(state->randomSeed));
    })));
    ValueHandle generators = realm.createObject();
    realm.setProperty(generators, "generateTileCache",
                      NativeValue(realm.createFunction("generateTileCache", 3, [state](const CallFrame& f) {
                          return generateTileCacheImpl(f, state);
                      })));
    ValueHandle module = realm.createObject();
    realm.setProperty(module, "core", NativeValue(core));
    realm.setProperty(module, "generators", NativeValue(generators));
    return module;
}

// Version, integrity and fingerprint come from the shared constants, so a caller can replace the
// factory but not the identity of the package.
bundle_loader::BuiltinModuleRegistration
recastBuiltinRegistration(std::function<js_runtime::ValueHandle(js_runtime::Realm&)> factory) {
    return bundle_loader::BuiltinModuleRegistration{"recast-navigation", std::string(kVersion), std::string(kIntegrity),
                                                    "recast-navigation", std::string(kInterfaceFingerprint),
                                                    std::move(factory)};
}

bundle_loader::BuiltinModuleRegistration recastBuiltinRegistration() {
    return recastBuiltinRegistration([](js_runtime::Realm& realm) {
        // Logged when the factory runs, not when the record is made.
        spdlog::info("Native recast-navigation provider init | version={}", kVersion);
        return RecastBinding::exports(realm);
    });
}

} // namespace tovarin::recast_binding
