// Argument conversion of the WebGL handlers: error raisers, range checks, typed-array types of
// pixel buffers, list arguments, buffer sources and texture sources.

#include "tovarin/webgl/generated/HandlerSupport.h"

#include "tovarin/js_runtime/NativeError.h"

#include <cstring>

namespace tovarin::webgl::generated {

using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::ScopedValue;
using js_runtime::ValueKind;

void typeError(std::string message) { throw NativeError(NativeErrorKind::TypeError, message); }

void unsupported(std::string_view name) {
    throw NativeError(NativeErrorKind::NotSupportedError, std::string(name) + " is not supported by this console");
}

// The subtraction runs only once offset <= size holds, so it cannot wrap, and no offset + length
// sum is formed that could overflow. With size 10, offset 8 and length 3, the remaining 2 is less
// than 3 and a RangeError is thrown; offset 10 with length 0 passes.
void validateRange(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    if (offset > size || size - offset < length) {
        throw NativeError(NativeErrorKind::RangeError, "WebGL view offset/length is out of range");
    }
}

// Offset and length count elements, not bytes, and the return value is the room left after offset,
// not the given length. A 16-byte view with elementSize 4 has 4 elements, so offset 1 and length 0
// give 3. The division needs a nonzero elementSize, which buffer() ensures by putting 1 in place
// of 0.
std::uint64_t BufferView::validateRange(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t count = byteLength / elementSize;
    generated::validateRange(count, offset, length);
    return count - offset;
}

std::string to_string(ValueView v) {
    if (v.kind() == ValueKind::Symbol) {
        typeError("Cannot convert a Symbol value to a string");
    }
    return v.toString();
}

void notEnoughArguments(std::string_view member) {
    typeError("WebGL2RenderingContext." + std::string(member) + ": not enough arguments");
}

void noMatchingOverload(std::string_view member) {
    typeError("WebGL2RenderingContext." + std::string(member) + ": no matching overload");
}

// A range that fits returns before the context is looked up. For a range that does not, the
// dispatch decides the form of the failure: a ValidationFailure when it uses WebGL validation,
// otherwise a RangeError, which also covers a context whose dispatch is already released.
void BindingState::validateListRange(std::uint32_t context, std::uint64_t size, std::uint64_t offset,
                                     std::uint64_t length) {
    if (offset <= size && size - offset >= length) {
        return;
    }
    checkRealm();
    const auto& dispatch = contexts_.at(context).dispatch;
    if (dispatch && dispatch->usesWebGlValidation()) {
        throw ValidationFailure(0x0501);
    }
    // The same test has just failed above, so this call throws and does not return.
    generated::validateRange(size, offset, length);
}

// Works like validateListRange, but counts in whole elements of the view and lets the caller pick
// the error code. A 10-byte view with elementSize 4 counts as 2 elements; the last 2 bytes are out
// of reach. A null view from buffer() has a count of 0, so only offset 0 with length 0 fits.
void BindingState::validateViewRange(std::uint32_t context, const BufferView& view, std::uint64_t offset,
                                     std::uint64_t length, std::uint32_t glError) {
    const std::uint64_t count = view.byteLength / view.elementSize;
    if (offset <= count && count - offset >= length) {
        return;
    }
    checkRealm();
    const auto& dispatch = contexts_.at(context).dispatch;
    if (dispatch && dispatch->usesWebGlValidation()) {
        throw ValidationFailure(glError);
    }
    generated::validateRange(count, offset, length);
}

// Compares the script value's typed-array name with the pixel type, and does so only for a
// non-null view on a context whose dispatch uses WebGL validation. A value with an empty
// typed-array name fails each listed type, because no case accepts an empty name.
void BindingState::validatePixelType(std::uint32_t context, ValueView value, const BufferView& view, std::uint32_t type) {
    if (view.isNull) {
        return;
    }
    checkRealm();
    const auto& dispatch = contexts_.at(context).dispatch;
    if (!dispatch || !dispatch->usesWebGlValidation()) {
        return;
    }
    const std::string_view name = value.intrinsicTypedArrayName();
    bool matches = true;
    switch (type) {
    case 0x1400: matches = name == "Int8Array"; break;
    case 0x1401: matches = name == "Uint8Array" || name == "Uint8ClampedArray"; break;
    case 0x1402: matches = name == "Int16Array"; break;
    // Several type codes share one array type, so the match tells only the element width and
    // signedness, not which of these formats the data has.
    case 0x1403: case 0x140B: case 0x8033: case 0x8034: case 0x8363: matches = name == "Uint16Array"; break;
    case 0x1404: matches = name == "Int32Array"; break;
    case 0x1405: case 0x8368: case 0x84FA: case 0x8C3B: case 0x8C3E: matches = name == "Uint32Array"; break;
    case 0x1406: matches = name == "Float32Array"; break;
    // No array type is accepted here, so a non-null view is refused whatever its name.
    case 0x8DAD: matches = false; break;
    // An unlisted type keeps matches at true and passes; this function does not reject unknown
    // type codes.
    default: break;
    }
    if (!matches) {
        throw ValidationFailure(0x0502);
    }
}

// The span points at the local argument, which stays alive until the call returns.
ValueHandle BindingState::callHelper(const ValueHandle& helper, ValueView value) {
    const NativeValue argument(value.root());
    return realm_.call(helper, std::span<const NativeValue>(&argument, 1));
}

namespace {

// Any type other than float and int32_t gets the Uint32Array name, so a new element type needs its
// own branch before prepareList is instantiated for it.
template <typename T> constexpr std::string_view typedArrayOf() {
    if constexpr (std::is_same_v<T, float>) {
        return "Float32Array";
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return "Int32Array";
    } else {
        return "Uint32Array";
    }
}

template <typename T> T element(double x) {
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(x);
    } else {
        return convertNumber<T>(x);
    }
}

} // namespace

// The value goes through a realm helper first, and the elements are then copied out of the array
// it returns. The resulting vector owns its data and no longer depends on the script value. An
// empty array gives an empty vector; an answer without an array length raises a TypeError.
template <typename T> std::vector<T> BindingState::list(ValueView value) {
    constexpr bool strings = std::is_same_v<T, std::string>;
    const NativeValue argument(value.root());
    const ScopedValue array =
        realm_.callScoped(strings ? stringSequenceHelper_ : numberSequenceHelper_, std::span<const NativeValue>(&argument, 1));
    const std::optional<std::size_t> length = array.view().arrayLength();
    if (!length) {
        typeError("WebGL argument must be an iterable sequence");
    }
    std::vector<T> values;
    values.reserve(*length);
    for (std::size_t i = 0; i < *length; ++i) {
        const ScopedValue item = array.view().arrayElement(i);
        if constexpr (strings) {
            values.push_back(item.view().toString());
        } else {
            values.push_back(element<T>(item.view().number()));
        }
    }
    return values;
}

// First of two steps. A typed array that matches T exactly is only marked here, and its bytes are
// fetched later by borrowList, so no pointer into script memory is held in between. Anything else
// is converted at once: for T = float a Float32Array is marked, while an Int32Array or a plain
// array goes through list().
template <typename T> ListArgument<T> BindingState::prepareList(ValueView value) {
    if (value.intrinsicTypedArrayName() == typedArrayOf<T>()) {
        return ListArgument<T>{{}, true};
    }
    return ListArgument<T>{list<T>(value), false};
}

// Must be given the same value that prepareList saw, since the flag in argument describes that
// value. The span refers either to argument.values or to the script's own bytes, so argument has
// to outlive it and the borrowed bytes must stay valid while it is used.
template <typename T> std::span<const T> BindingState::borrowList(ListArgument<T>& argument, ValueView value) {
    if (!argument.borrowTypedArray) {
        return std::span<const T>(argument.values);
    }
    const js_runtime::BorrowedBytes bytes = value.borrowIntrinsicTypedArrayBytes();
    // The fixed 4 holds because float, int32_t and uint32_t, the types instantiated below, are 4
    // bytes wide. 12 bytes give 3 elements; 10 bytes would leave half an element and are refused.
    if (bytes.byteLength % 4 != 0) {
        typeError("WebGL list has an invalid byte length");
    }
    const std::size_t count = bytes.byteLength / 4;
    // Reading through a misaligned T pointer is undefined behaviour, so the direct span is used
    // only at addresses divisible by 4. Other data is copied into argument.values, whose storage
    // is aligned for T.
    if (reinterpret_cast<std::uintptr_t>(bytes.data) % 4 == 0) {
        return std::span<const T>(reinterpret_cast<const T*>(bytes.data), count);
    }
    argument.values.resize(count);
    // data() of an empty vector may be null, and memcpy expects valid pointers even for zero
    // bytes.
    if (count != 0) {
        std::memcpy(argument.values.data(), bytes.data, bytes.byteLength);
    }
    return std::span<const T>(argument.values);
}

// The template bodies are in this source file, so other translation units can link only to the
// instantiations listed here. Another element type needs its own lines, and it must fit the 4-byte
// arithmetic of borrowList.
template ListArgument<float> BindingState::prepareList<float>(ValueView);
template ListArgument<std::int32_t> BindingState::prepareList<std::int32_t>(ValueView);
template ListArgument<std::uint32_t> BindingState::prepareList<std::uint32_t>(ValueView);
template std::span<const float> BindingState::borrowList<float>(ListArgument<float>&, ValueView);
template std::span<const std::int32_t> BindingState::borrowList<std::int32_t>(ListArgument<std::int32_t>&, ValueView);
template std::span<const std::uint32_t> BindingState::borrowList<std::uint32_t>(ListArgument<std::uint32_t>&, ValueView);
template std::vector<std::uint32_t> BindingState::list<std::uint32_t>(ValueView);
template std::vector<std::string> BindingState::list<std::string>(ValueView);

// The typed-array name is checked first because it needs no helper call. Views without such a name
// are left to the isView helper, and a bare array buffer counts only when allowBuffer is set.
// Undefined and null give nullAnswer, so the caller decides what they mean.
bool BindingState::isBuffer(ValueView value, bool nullAnswer, bool allowBuffer) {
    const ValueKind kind = value.kind();
    if (kind == ValueKind::Undefined || kind == ValueKind::Null) {
        return nullAnswer;
    }
    if (!value.intrinsicTypedArrayName().empty()) {
        return true;
    }
    if (realm_.boolean(callHelper(isViewFunction_, value))) {
        return true;
    }
    return allowBuffer && realm_.boolean(callHelper(isArrayBufferHelper_, value));
}

BufferView BindingState::buffer(ValueView value, bool nullable, bool allowBuffer) {
    const ValueKind kind = value.kind();
    if (kind == ValueKind::Undefined || kind == ValueKind::Null) {
        if (!nullable) {
            typeError("WebGL argument must be a buffer source");
        }
        // The null view keeps elementSize 1 so that later divisions by it stay defined.
        return BufferView{nullptr, 0, 1, false, true};
    }
    if (!value.intrinsicTypedArrayName().empty()) {
        const js_runtime::BorrowedBytes bytes = value.borrowIntrinsicTypedArrayBytes();
        return BufferView{bytes.data, bytes.byteLength, bytes.elementSize == 0 ? 1 : bytes.elementSize, false, false};
    }
    // Undefined and null were dealt with above, so the false passed as nullAnswer never decides
    // the outcome.
    if (!isBuffer(value, false, allowBuffer)) {
        typeError("WebGL argument must be an ArrayBufferView or BufferSource");
    }
    const js_runtime::MutableBorrowedBytes bytes = value.borrowMutableBytes();
    return BufferView{bytes.data, bytes.byteLength, bytes.elementSize == 0 ? 1 : bytes.elementSize, bytes.isArrayBuffer,
                      false};
}

bool BindingState::isImageSource(ValueView value) {
    const ValueKind kind = value.kind();
    if (kind != ValueKind::Object && kind != ValueKind::Function) {
        return false;
    }
    for (const auto& [name, constructor] : imageSourceTypes_) {
        if (value.instanceOf(constructor)) {
            return true;
        }
    }
    return false;
}

// The first entry of imageSourceTypes_ that matches gives the source its name, so for a value that
// is an instance of several listed constructors the order of that table decides.
TexImageSource BindingState::imageSource(ValueView value) {
    const ValueKind kind = value.kind();
    if (kind == ValueKind::Object || kind == ValueKind::Function) {
        for (const auto& [name, constructor] : imageSourceTypes_) {
            if (value.instanceOf(constructor)) {
                return TexImageSource{value.root(), name};
            }
        }
    }
    // typeError throws, so the function does not run off its end without a return value.
    typeError("WebGL argument must be a TexImageSource");
}

} // namespace tovarin::webgl::generated
