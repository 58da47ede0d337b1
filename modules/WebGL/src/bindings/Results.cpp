// Result conversion: dispatch answers become script values.

#include "tovarin/webgl/generated/HandlerSupport.h"

namespace tovarin::webgl::generated {

using js_runtime::PropertyAttributes;

namespace {

// Shared by the fields of the active-info and precision-format records, so both kinds get the same
// property attributes.
constexpr PropertyAttributes kRecordField{true, false, false};

// Fills an ordinary script array and hands it to the factory, whose answer is what gets returned.
// The detour through double loses nothing for the element types used here: int32_t, uint32_t and
// float values all fit a double exactly, so 4294967295 arrives unchanged.
template <typename T> NativeValue typedArray(js_runtime::Realm& realm, const ValueHandle& factory, const std::vector<T>& values) {
    const ValueHandle array = realm.createArray(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        realm.setArrayElement(array, i, NativeValue(static_cast<double>(values[i])));
    }
    const NativeValue argument(array);
    return NativeValue(realm.call(factory, std::span<const NativeValue>(&argument, 1)));
}

template <typename T> NativeValue plainArray(js_runtime::Realm& realm, const std::vector<T>& values) {
    const ValueHandle array = realm.createArray(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if constexpr (std::is_same_v<T, bool>) {
            // Indexing a std::vector<bool> gives a proxy or a plain bool depending on the library;
            // the cast settles on a real bool before NativeValue is built.
            realm.setArrayElement(array, i, NativeValue(static_cast<bool>(values[i])));
        } else if constexpr (std::is_same_v<T, std::string>) {
            realm.setArrayElement(array, i, NativeValue(values[i]));
        } else {
            realm.setArrayElement(array, i, NativeValue(static_cast<double>(values[i])));
        }
    }
    return NativeValue(array);
}

} // namespace

// The type held in the variant chooses the script form, with monostate becoming null. Vectors of
// int32_t, uint32_t and float become typed arrays, and the last branch turns the remaining vectors
// into plain arrays. A new alternative that is not a vector needs its own branch, because
// plainArray does not accept it.
NativeValue BindingState::result(std::uint32_t context, const GlesValue& value) {
    return std::visit(
        [&](const auto& held) -> NativeValue {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return NativeValue(nullptr);
            } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string>) {
                return NativeValue(held);
            } else if constexpr (std::is_same_v<T, ObjectHandle>) {
                // Objects are handed to script through wrap, which gets the context as well as the
                // interface and id, so the same id in two contexts is kept apart.
                return wrap(context, held.interface, held.id);
            } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
                // at() throws if no factory is stored under this name, so the factories have to be
                // registered before a numeric vector can be returned.
                return typedArray(realm_, typedArrayFactories_.at("Int32Array"), held);
            } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
                return typedArray(realm_, typedArrayFactories_.at("Uint32Array"), held);
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                return typedArray(realm_, typedArrayFactories_.at("Float32Array"), held);
            } else {
                return plainArray(realm_, held);
            }
        },
        value);
}

// Differs from result() in the numeric vectors: a std::vector<std::int32_t> holding 1 and 2
// becomes a plain array [1, 2] here and an Int32Array there. Null, scalars, strings and objects
// come out the same from both.
NativeValue BindingState::arrayResult(std::uint32_t context, const GlesValue& value) {
    return std::visit(
        [&](const auto& held) -> NativeValue {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::vector<std::int32_t>> || std::is_same_v<T, std::vector<std::uint32_t>> ||
                          std::is_same_v<T, std::vector<float>> || std::is_same_v<T, std::vector<bool>>) {
                return plainArray(realm_, held);
            } else {
                // Passes the whole variant on, not the held value, because result() does its own
                // visit.
                return result(context, value);
            }
        },
        value);
}

// Builds a fresh object on each call, so a script that changes the returned object does not affect
// a later answer. The properties are written with setProperty, unlike the info records below,
// which use defineDataProperty with kRecordField.
NativeValue BindingState::result(std::uint32_t, const WebGLContextAttributes& attributes) {
    const ValueHandle object = realm_.createObject();
    realm_.setProperty(object, "alpha", NativeValue(attributes.alpha));
    realm_.setProperty(object, "depth", NativeValue(attributes.depth));
    realm_.setProperty(object, "stencil", NativeValue(attributes.stencil));
    realm_.setProperty(object, "antialias", NativeValue(attributes.antialias));
    realm_.setProperty(object, "premultipliedAlpha", NativeValue(attributes.premultipliedAlpha));
    realm_.setProperty(object, "preserveDrawingBuffer", NativeValue(attributes.preserveDrawingBuffer));
    realm_.setProperty(object, "powerPreference", NativeValue(attributes.powerPreference));
    realm_.setProperty(object, "failIfMajorPerformanceCaveat", NativeValue(attributes.failIfMajorPerformanceCaveat));
    realm_.setProperty(object, "desynchronized", NativeValue(attributes.desynchronized));
    return NativeValue(object);
}

// An absent optional becomes null, not an object filled with defaults, so script can tell the two
// apart.
NativeValue BindingState::record(std::uint32_t context, const std::optional<WebGLContextAttributes>& attributes) {
    return attributes ? result(context, *attributes) : NativeValue(nullptr);
}

NativeValue BindingState::record(std::uint32_t, const std::optional<WebGLActiveInfo>& info) {
    if (!info) {
        return NativeValue(nullptr);
    }
    // The object is created on the stored WebGLActiveInfo prototype, which ties it to that
    // interface. at() throws when the prototype has not been registered, and the null answer above
    // does not need it.
    const ValueHandle object = realm_.createObject(prototypes_.at("WebGLActiveInfo"));
    realm_.defineDataProperty(object, "size", NativeValue(static_cast<double>(info->size)), kRecordField);
    realm_.defineDataProperty(object, "type", NativeValue(static_cast<double>(info->type)), kRecordField);
    realm_.defineDataProperty(object, "name", NativeValue(info->name), kRecordField);
    return NativeValue(object);
}

// Follows the same pattern as the active-info record: null for an absent answer, otherwise an
// object on its interface prototype with fixed fields. The values are widened to double because
// numbers reach NativeValue in that form.
NativeValue BindingState::record(std::uint32_t, const std::optional<WebGLShaderPrecisionFormat>& format) {
    if (!format) {
        return NativeValue(nullptr);
    }
    const ValueHandle object = realm_.createObject(prototypes_.at("WebGLShaderPrecisionFormat"));
    realm_.defineDataProperty(object, "rangeMin", NativeValue(static_cast<double>(format->rangeMin)), kRecordField);
    realm_.defineDataProperty(object, "rangeMax", NativeValue(static_cast<double>(format->rangeMax)), kRecordField);
    realm_.defineDataProperty(object, "precision", NativeValue(static_cast<double>(format->precision)), kRecordField);
    return NativeValue(object);
}

// Absent and empty stay distinct: no vector gives null, while a vector without elements gives an
// empty array.
NativeValue BindingState::plainList(const std::optional<std::vector<std::string>>& values) {
    return values ? plainArray(realm_, *values) : NativeValue(nullptr);
}

// Gives a plain array of numbers, whereas result() would turn the same uint32_t vector into a
// Uint32Array.
NativeValue BindingState::plainList(const std::optional<std::vector<std::uint32_t>>& values) {
    return values ? plainArray(realm_, *values) : NativeValue(nullptr);
}

// Each id is wrapped separately under the one interface name, and the array keeps the order of
// ids: 7 and 3 give the wrapper of 7 at index 0 and that of 3 at index 1. An absent list gives
// null, an empty one an empty array.
NativeValue BindingState::objectList(std::uint32_t context, const std::string& interface,
                                     const std::optional<std::vector<std::uint32_t>>& ids) {
    if (!ids) {
        return NativeValue(nullptr);
    }
    const ValueHandle array = realm_.createArray(ids->size());
    for (std::size_t i = 0; i < ids->size(); ++i) {
        realm_.setArrayElement(array, i, wrap(context, interface, (*ids)[i]));
    }
    return NativeValue(array);
}

} // namespace tovarin::webgl::generated
