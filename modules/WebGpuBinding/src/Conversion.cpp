/*
 * Turns script values into the numbers, strings, object tokens and lists that the WebGPU calls
 * take, and throws when a value does not fit. A member read typically goes through property, then
 * a test for undefined that picks the fallback or fails, then a conversion with its range check.
 * Many conversions exist twice, for rooted handles and for unrooted views, so a rule changed in
 * one form must be changed in its twin. Getters, valueOf methods and iterators can run script in
 * the middle of a conversion, which makes the order of reads visible to script. Bad input throws
 * NativeError, an object the session rejects throws ValidationAbort, and a mismatch with the
 * generated enum tables throws std::logic_error.
 */
#include "Conversion.h"

#include <cstring>

#include "tovarin/js_runtime/NativeError.h"
#include "tovarin/webgpu/WebGpuGenerated.h"

#include <cmath>
#include <stdexcept>

namespace tovarin::webgpu::convert {

using js_runtime::NativeError;
using js_runtime::NativeErrorKind;
using js_runtime::ValueKind;

// Declared noreturn, so callers use the checked value right after the test without a return or an
// else branch.
void fail(const std::string& name, std::string_view suffix) {
    throw NativeError(NativeErrorKind::TypeError, name + std::string(suffix));
}

namespace {
// The member reads by name and by interned atom share these, given the value read.
ValueHandle required(js_runtime::Realm& realm, ValueHandle value, const std::string& name) {
    // Undefined is the one kind that counts as missing. A null passes here and is left to the
    // caller's own conversion to accept or reject.
    if (realm.kind(value) == ValueKind::Undefined) {
        fail(name, " is required");
    }
    return value;
}
// The fallback replaces undefined alone: an explicit null is converted and gives false, even where
// the fallback is true.
bool booleanOr(js_runtime::Realm& realm, const ValueHandle& value, bool fallback) {
    return realm.kind(value) == ValueKind::Undefined ? fallback : realm.toBoolean(value);
}
std::string stringOr(js_runtime::Realm& realm, const ValueHandle& value, std::string fallback) {
    return realm.kind(value) == ValueKind::Undefined ? std::move(fallback) : realm.toString(value);
}
// The fallback is returned as it is, without a range check; the name is used just for the error of
// a value that was given.
std::uint32_t size32Or(js_runtime::Realm& realm, const ValueHandle& value, std::uint32_t fallback,
                       const std::string& name) {
    return realm.kind(value) == ValueKind::Undefined ? fallback : size32(realm, value, name);
}
} // namespace

// Collects all keys first and then builds one entry per key, because each entry holds a pointer
// into a string of out.keys. Nothing may be added to or removed from keys once the loop has begun,
// since a reallocation can move the characters of short strings. For the same reason a copy of the
// result would still point into the strings of the original.
PipelineConstants pipelineConstants(js_runtime::Realm& realm, const ValueHandle& stage,
                                    const std::string& name) {
    PipelineConstants out;
    const ValueHandle constants = property(realm, stage, "constants");
    // An undefined constants member gives empty lists. A null one counts as present and fails in
    // requireDictionary below.
    if (!present(realm, constants)) {
        return out;
    }
    const ValueHandle record = requireDictionary(realm, constants, name + ".constants");
    out.keys = realm.ownEnumerablePropertyNames(record);
    for (const std::string& key : out.keys) {
        // The value is read after the names were listed, and a getter may run here. A key whose
        // value is undefined converts to NaN and so ends in the TypeError below.
        const double value = realm.toNumber(property(realm, record, key));
        if (!std::isfinite(value)) {
            throw NativeError(NativeErrorKind::TypeError,
                              name + ".constants['" + key + "'] is not a finite number");
        }
        WGPUConstantEntry entry = WGPU_CONSTANT_ENTRY_INIT;
        // The view takes its length from the string, so no terminator is needed. The loop variable
        // has to stay a reference: a copy would die at the end of the pass and leave the entry
        // dangling.
        entry.key = WGPUStringView{key.data(), key.size()};
        entry.value = value;
        out.entries.push_back(entry);
    }
    return out;
}

// Interns the member name on each call; the overload with an Atom uses the state's atom instead
// and suits members that are read often.
ValueHandle property(js_runtime::Realm& realm, const ValueHandle& object, std::string_view member) {
    return realm.property(object, realm.intern(member));
}
ValueHandle property(WebGpuBinding::State& s, const ValueHandle& object, Atom member) {
    return s.realm.property(object, s.atom(member));
}

ValueHandle requiredProperty(js_runtime::Realm& realm, const ValueHandle& object, std::string_view member,
                             const std::string& name) {
    return required(realm, property(realm, object, member), name);
}
ValueHandle requiredProperty(WebGpuBinding::State& s, const ValueHandle& object, Atom member, const std::string& name) {
    return required(s.realm, property(s, object, member), name);
}

bool optionalBoolean(js_runtime::Realm& realm, const ValueHandle& object, std::string_view member, bool fallback) {
    return booleanOr(realm, property(realm, object, member), fallback);
}
bool optionalBoolean(WebGpuBinding::State& s, const ValueHandle& object, Atom member, bool fallback) {
    return booleanOr(s.realm, property(s, object, member), fallback);
}

std::string optionalString(js_runtime::Realm& realm, const ValueHandle& object, std::string_view member,
                           std::string fallback) {
    return stringOr(realm, property(realm, object, member), std::move(fallback));
}
std::string optionalString(WebGpuBinding::State& s, const ValueHandle& object, Atom member, std::string fallback) {
    return stringOr(s.realm, property(s, object, member), std::move(fallback));
}

namespace {
// Numbers are read directly. Other kinds go through the script conversion, which can call valueOf
// or toString on an object and can therefore run script or throw.
double toNumber(js_runtime::Realm& realm, const ValueHandle& value) {
    return realm.kind(value) == ValueKind::Number ? realm.number(value) : realm.toNumber(value);
}
} // namespace

// Wraps modulo 2^32 where size32 would throw. For example 4294967297.5 truncates to 4294967297 and
// gives 1, and -1 gives 4294967295. NaN and the infinities give 0.
std::uint32_t unsignedLong(js_runtime::Realm& realm, const ValueHandle& value) {
    const double x = toNumber(realm, value);
    if (!std::isfinite(x) || x == 0.0) {
        return 0;
    }
    // The fraction goes before the modulo, and fmod keeps the sign of its first operand, so -1
    // stays -1 and needs 2^32 added. That brings the result into 0 to 4294967295, which the cast
    // relies on: converting a double outside the target's range is undefined behaviour.
    double r = std::fmod(std::trunc(x), 4294967296.0);
    if (r < 0) {
        r += 4294967296.0;
    }
    return static_cast<std::uint32_t>(r);
}

std::uint64_t unsignedInteger(js_runtime::Realm& realm, const ValueHandle& value, const std::string& name) {
    const double x = toNumber(realm, value);
    // NaN must be caught before the range test, because both comparisons below are false for it
    // and it would reach the cast.
    if (!std::isfinite(x)) {
        fail(name, " is outside the unsigned integer range");
    }
    // [EnforceRange] unsigned long long: 0 to 2^53 - 1, the integers a number holds exactly.
    const double t = std::trunc(x);
    // The test looks at the truncated value, so -0.5 becomes a zero and is accepted, while -1
    // fails. In the same way 3.9 gives 3.
    if (t < 0 || t > 9007199254740991.0) {
        fail(name, " is outside the unsigned integer range");
    }
    return static_cast<std::uint64_t>(t);
}

// Narrows the result of unsignedInteger, so a value can fail at either of two limits with
// different messages: -1 is outside the integer range, and 4294967296 exceeds GPUSize32.
std::uint32_t size32(js_runtime::Realm& realm, const ValueHandle& value, const std::string& name) {
    const std::uint64_t v = unsignedInteger(realm, value, name);
    if (v > 4294967295ull) {
        fail(name, " exceeds GPUSize32");
    }
    return static_cast<std::uint32_t>(v);
}

// Roots the argument, which the handle forms need; the frame itself hands out unrooted views.
ValueHandle argument(const CallFrame& frame, std::size_t index) {
    return frame.argument(index).root();
}

// Tests for undefined alone, so null counts as present.
bool present(const js_runtime::Realm& realm, const ValueHandle& value) {
    return realm.kind(value) != ValueKind::Undefined;
}

// Gives script a wrapper in both cases: an incomplete token becomes a retired object of the
// requested interface instead of null or an exception.
js_runtime::NativeValue wrapped(WebGpuBinding::State& state, js_runtime::NativeObjectToken token, InterfaceTag tag) {
    return token.complete() ? js_runtime::NativeValue(state.wrap(token)) : js_runtime::NativeValue(state.wrapRetired(tag));
}

// Reads the two call shapes of setBindGroup: offsets as an iterable, or as a window into a
// Uint32Array. The arguments are converted from left to right, so a bad index is reported before a
// bad group. The offsets are copied into the result, which keeps no pointer into script memory.
BindGroupArguments bindGroupArguments(WebGpuBinding::State& state, const CallFrame& frame) {
    if (frame.size() < 2) {
        // Names the first argument that is absent: index when there are none, bindGroup when there
        // is just one.
        fail(frame.size() < 1 ? "index" : "bindGroup", " is required");
    }
    BindGroupArguments out;
    out.index = size32(frame.argument(0), "index");
    // Null leaves the group empty. Any other kind, undefined included, has to pass the brand check
    // of requireObject.
    if (frame.argument(1).kind() != ValueKind::Null) {
        out.group = requireObject(state, frame.argument(1), InterfaceTag::BindGroup, "bindGroup");
    }
    // With a start and a length the offsets are a slice of a Uint32Array.
    if (frame.size() > 3) {
        if (!frame.argument(2).isUint32Array()) {
            fail("dynamicOffsetsData", " is not a Uint32Array");
        }
        const std::uint64_t start = unsignedInteger(frame.argument(3), "dynamicOffsetsDataStart");
        const std::uint32_t length = size32(frame.argument(4), "dynamicOffsetsDataLength");
        // Borrowed after start and length are converted, because their conversion can run script
        // that detaches or resizes the buffer. A pointer or byte length taken earlier could be
        // stale by the time of the copy.
        const js_runtime::BorrowedBytes data = frame.argument(2).borrowBytes();
        // start and length count 32-bit elements, so the byte length is divided by 4 before they
        // are compared.
        const std::uint64_t count = data.byteLength / 4;
        // The first test guarantees that count - start cannot wrap below zero, and no sum is
        // formed that could overflow. With 8 elements, start 6 and length 3 fail because 3 is more
        // than the 2 that are left, while start 8 and length 0 pass as an empty slice.
        if (start > count || length > count - start) {
            throw NativeError(NativeErrorKind::RangeError, "Dynamic offsets reach past the end of dynamicOffsetsData");
        }
        out.offsets.resize(length);
        // With a length of zero the vector's data pointer may be null, and memcpy must not be
        // given a null pointer even for zero bytes.
        if (length != 0) {
            std::memcpy(out.offsets.data(), data.data + start * 4, std::size_t{length} * 4);
        }
        return out;
    }
    // An undefined third argument means no offsets. Null is not skipped: it reaches sequence,
    // which rejects it as not iterable.
    if (frame.size() > 2 && frame.argument(2).kind() != ValueKind::Undefined) {
        // sequence has drained the whole iterable before the first offset is converted, so an
        // invalid element does not stop the iteration early.
        for (const js_runtime::ScopedValue& v : sequence(state, frame.argument(2), "dynamicOffsets")) {
            out.offsets.push_back(size32(v.view(), "dynamicOffsets"));
        }
    }
    return out;
}

js_runtime::NativeObjectToken requiredObjectArgument(WebGpuBinding::State& state, const CallFrame& frame,
                                                     InterfaceTag tag, const std::string& name) {
    // An omitted argument gets its own message, apart from the wrong-brand error that
    // requireObject gives for an unsuitable value.
    if (frame.size() < 1) {
        fail(name, " is required");
    }
    return requireObject(state, frame.argument(0), tag, name);
}

// An explicit undefined is treated like an omitted argument. Null is converted instead and gives
// 0, not the fallback.
std::uint64_t optionalUnsigned(const CallFrame& frame, std::size_t index, std::uint64_t fallback,
                               const std::string& name) {
    if (index >= frame.size() || frame.argument(index).kind() == ValueKind::Undefined) {
        return fallback;
    }
    return unsignedInteger(frame.argument(index), name);
}

std::uint32_t optionalSize32(const CallFrame& frame, std::size_t index, std::uint32_t fallback, const std::string& name) {
    if (index >= frame.size() || frame.argument(index).kind() == ValueKind::Undefined) {
        return fallback;
    }
    return size32(frame.argument(index), name);
}

std::uint32_t optionalSize32(js_runtime::Realm& realm, const ValueHandle& object, std::string_view member,
                             std::uint32_t fallback, const std::string& name) {
    return size32Or(realm, property(realm, object, member), fallback, name);
}
std::uint32_t optionalSize32(WebGpuBinding::State& s, const ValueHandle& object, Atom member, std::uint32_t fallback,
                             const std::string& name) {
    return size32Or(s.realm, property(s, object, member), fallback, name);
}

// Infinities and NaN fail, also when they come out of a conversion: undefined and the string "abc"
// both become NaN.
double number(js_runtime::Realm& realm, const ValueHandle& value, const std::string& name) {
    const double x = toNumber(realm, value);
    if (!std::isfinite(x)) {
        fail(name, " must be finite");
    }
    return x;
}

// Functions are accepted because they are objects in script and can carry members. Null has a kind
// of its own and fails here, so callers that allow null must test for it first.
ValueHandle requireDictionary(js_runtime::Realm& realm, const ValueHandle& value, const std::string& name) {
    const ValueKind kind = realm.kind(value);
    if (kind != ValueKind::Object && kind != ValueKind::Function) {
        fail(name, " must be an object");
    }
    return value;
}

// An omitted argument reports that it is required, while an explicit undefined or null reports
// that it must be an object.
ValueHandle requireDictionary(const CallFrame& frame, std::size_t index, const std::string& name) {
    if (index >= frame.size()) {
        fail(name, " is required");
    }
    return requireDictionary(*frame.realm(), argument(frame, index), name);
}

// Null counts as absent here along with undefined, unlike in the optional member reads above. Any
// other primitive is still a TypeError.
std::optional<ValueHandle> optionalDictionary(const CallFrame& frame, std::size_t index, const std::string& name) {
    if (index >= frame.size()) {
        return std::nullopt;
    }
    const ValueKind kind = frame.argument(index).kind();
    if (kind == ValueKind::Undefined || kind == ValueKind::Null) {
        return std::nullopt;
    }
    return requireDictionary(*frame.realm(), argument(frame, index), name);
}

js_runtime::NativeObjectToken requireObject(WebGpuBinding::State& state, const ValueHandle& value, InterfaceTag tag,
                                            const std::string& name) {
    const std::optional<js_runtime::NativeObjectToken> token = state.realm.nativeObjectToken(value);
    // The brand test must come first: it makes sure there is a token to dereference below, and it
    // turns a foreign object or another interface's object into a TypeError.
    if (!token || token->tag != static_cast<std::uint32_t>(tag)) {
        fail(name, " has the wrong WebGPU brand");
    }
    // The value is of the right interface but the session refuses it. This leaves by a different
    // exception type than NativeError, so code that catches conversion errors must not expect to
    // see it as a TypeError.
    if (!state.session->validateObject(*token, tag, {})) {
        throw WebGpuBinding::State::ValidationAbort{};
    }
    return *token;
}

bool iterable(WebGpuBinding::State& s, const ValueHandle& value) {
    const ValueKind kind = s.realm.kind(value);
    if (kind != ValueKind::Object && kind != ValueKind::Function) {
        return false; // see the view form
    }
    // Reads the iterator member, which can run a getter. sequence reads it again, so a caller that
    // uses both triggers such a getter twice.
    return s.realm.kind(s.realm.property(value, s.iteratorAtom)) == ValueKind::Function;
}

// Collects all elements before returning, by index for an unmodified array and through the
// iterator protocol for everything else. The elements come back unconverted, so checking their
// type is up to the caller.
std::vector<ValueHandle> sequence(WebGpuBinding::State& s, const ValueHandle& value, const std::string& name) {
    js_runtime::Realm& realm = s.realm;
    const ValueKind kind = realm.kind(value);
    if (kind != ValueKind::Object && kind != ValueKind::Function) {
        fail(name, " must be iterable");
    }
    const ValueHandle method = realm.property(value, s.iteratorAtom);
    // An array that still iterates with the intrinsic iterator gives what iterating it would give,
    // read by index without a script call per element.
    if (realm.arrayLength(value) && realm.strictlyEquals(method, s.arrayValues) &&
        realm.strictlyEquals(property(s, s.arrayIteratorPrototype, Atom::next), s.arrayIteratorNext)) {
        std::vector<ValueHandle> out;
        // The length is asked for again on each pass because reading an element can run a getter
        // that changes the array. If an array of 4 is cut to 2 during the first read, the loop
        // ends after two elements, as the built-in iterator would.
        for (std::size_t i = 0; i < realm.arrayLength(value).value_or(0); ++i) {
            out.push_back(realm.arrayElement(value, static_cast<unsigned long>(i)));
        }
        return out;
    }
    if (realm.kind(method) != ValueKind::Function) {
        fail(name, " must be iterable");
    }
    const ValueHandle iterator = realm.callWithThis(method, value, {});
    if (realm.kind(iterator) != ValueKind::Object && realm.kind(iterator) != ValueKind::Function) {
        fail(name, " iterator returned a non-object");
    }
    // next is fetched once and then reused for each step, as the iteration protocol has it; a next
    // that script replaces during the loop has no effect.
    const ValueHandle next = property(s, iterator, Atom::next);
    if (realm.kind(next) != ValueKind::Function) {
        fail(name, " iterator has no next method");
    }
    std::vector<ValueHandle> out;
    for (;;) {
        const ValueHandle result = realm.callWithThis(next, iterator, {});
        if (realm.kind(result) != ValueKind::Object && realm.kind(result) != ValueKind::Function) {
            fail(name, " iterator result is not an object");
        }
        // done is tested before value is read, so the value that comes with the final result is
        // dropped and its getter does not run. A result without done counts as not finished, since
        // undefined converts to false.
        if (realm.toBoolean(property(s, result, Atom::done))) {
            return out;
        }
        out.push_back(property(s, result, Atom::value));
    }
}

// The result is a scoped value that owns what its view refers to. Keep it in a variable for as
// long as the view is in use, as the callers below do.
js_runtime::ScopedValue property(WebGpuBinding::State& s, ValueView object, Atom member) {
    return object.property(s.atom(member));
}

js_runtime::ScopedValue requiredProperty(WebGpuBinding::State& s, ValueView object, Atom member,
                                         const std::string& name) {
    js_runtime::ScopedValue value = property(s, object, member);
    if (value.view().kind() == ValueKind::Undefined) {
        fail(name, " is required");
    }
    return value;
}

// Strings are read in place and other kinds are rooted for the script conversion. Null is one of
// those, so it gives the text "null" and not the fallback.
std::string optionalString(WebGpuBinding::State& s, ValueView object, Atom member, std::string fallback) {
    const js_runtime::ScopedValue value = property(s, object, member);
    switch (value.view().kind()) {
    case ValueKind::Undefined:
        return fallback;
    case ValueKind::String:
        return value.view().string();
    default:
        return s.realm.toString(value.view().root());
    }
}

std::uint64_t unsignedInteger(ValueView value, const std::string& name) {
    // Anything but a number is rooted and sent to the handle form, which applies the same limits
    // and the same message.
    if (value.kind() != ValueKind::Number) {
        return unsignedInteger(*value.realm(), value.root(), name);
    }
    const double x = value.number();
    const double t = std::trunc(x);
    // Truncating before the finite test is harmless, as NaN and the infinities come through trunc
    // unchanged and are caught by the first condition.
    if (!std::isfinite(x) || t < 0 || t > 9007199254740991.0) {
        fail(name, " is outside the unsigned integer range");
    }
    return static_cast<std::uint64_t>(t);
}

// Returns nothing, unlike the handle form, because the caller goes on using the view it passed in.
void requireDictionary(ValueView value, const std::string& name) {
    const ValueKind kind = value.kind();
    if (kind != ValueKind::Object && kind != ValueKind::Function) {
        fail(name, " must be an object");
    }
}

// Must keep the same two steps and exceptions as the handle form: a TypeError for the wrong brand,
// then ValidationAbort when the session refuses the object.
js_runtime::NativeObjectToken requireObject(WebGpuBinding::State& state, ValueView value, InterfaceTag tag,
                                            const std::string& name) {
    const std::optional<js_runtime::NativeObjectToken> token = value.nativeObjectToken();
    if (!token || token->tag != static_cast<std::uint32_t>(tag)) {
        fail(name, " has the wrong WebGPU brand");
    }
    if (!state.session->validateObject(*token, tag, {})) {
        throw WebGpuBinding::State::ValidationAbort{};
    }
    return *token;
}

// Works in the same steps as the handle form, but each element is held by a scoped value that the
// returned vector owns. Views taken from the elements are good only while that vector lives.
std::vector<js_runtime::ScopedValue> sequence(WebGpuBinding::State& s, ValueView value, const std::string& name) {
    const ValueKind kind = value.kind();
    if (kind != ValueKind::Object && kind != ValueKind::Function) {
        fail(name, " must be iterable");
    }
    const js_runtime::ScopedValue method = value.property(s.iteratorAtom);
    std::vector<js_runtime::ScopedValue> out;
    const std::optional<std::size_t> length = value.arrayLength();
    // An empty array also takes this path, because the test asks whether there is a length and not
    // whether it is above zero.
    if (length && method.view().strictlyEquals(s.arrayValues) &&
        s.realm.strictlyEquals(property(s, s.arrayIteratorPrototype, Atom::next), s.arrayIteratorNext)) {
        // The first length is just a capacity hint. The loop below asks again on each pass, since
        // a getter may have changed the array.
        out.reserve(*length);
        for (std::size_t i = 0; i < value.arrayLength().value_or(0); ++i) {
            out.push_back(value.arrayElement(static_cast<unsigned long>(i)));
        }
        return out;
    }
    if (method.view().kind() != ValueKind::Function) {
        fail(name, " must be iterable");
    }
    const js_runtime::ScopedValue iterator = method.view().callWithThis(value);
    if (iterator.view().kind() != ValueKind::Object && iterator.view().kind() != ValueKind::Function) {
        fail(name, " iterator returned a non-object");
    }
    const js_runtime::ScopedValue next = property(s, iterator.view(), Atom::next);
    if (next.view().kind() != ValueKind::Function) {
        fail(name, " iterator has no next method");
    }
    for (;;) {
        const js_runtime::ScopedValue result = next.view().callWithThis(iterator.view());
        if (result.view().kind() != ValueKind::Object && result.view().kind() != ValueKind::Function) {
            fail(name, " iterator result is not an object");
        }
        // The temporary scoped value lives until the end of this condition, long enough for its
        // view to be converted.
        if (property(s, result.view(), Atom::done).view().toBoolean()) {
            return out;
        }
        out.push_back(property(s, result.view(), Atom::value));
    }
}

std::uint32_t size32(ValueView value, const std::string& name) {
    const std::uint64_t v = unsignedInteger(value, name);
    if (v > 4294967295ull) {
        fail(name, " exceeds GPUSize32");
    }
    return static_cast<std::uint32_t>(v);
}

// Numbers are checked in place; other kinds take the handle form, which makes the same finite test
// after converting.
double number(ValueView value, const std::string& name) {
    if (value.kind() != ValueKind::Number) {
        return number(*value.realm(), value.root(), name);
    }
    const double x = value.number();
    if (!std::isfinite(x)) {
        fail(name, " must be finite");
    }
    return x;
}

bool optionalBoolean(WebGpuBinding::State& s, ValueView object, Atom member, bool fallback) {
    const js_runtime::ScopedValue value = property(s, object, member);
    return value.view().kind() == ValueKind::Undefined ? fallback : value.view().toBoolean();
}

std::uint32_t optionalSize32(WebGpuBinding::State& s, ValueView object, Atom member, std::uint32_t fallback,
                             const std::string& name) {
    const js_runtime::ScopedValue value = property(s, object, member);
    return value.view().kind() == ValueKind::Undefined ? fallback : size32(value.view(), name);
}

bool iterable(WebGpuBinding::State& s, ValueView value) {
    // A primitive is never a sequence; reading a property of it would fail with an engine error
    // rather than the caller's TypeError.
    const ValueKind kind = value.kind();
    if (kind != ValueKind::Object && kind != ValueKind::Function) {
        return false;
    }
    return value.property(s.iteratorAtom).view().kind() == ValueKind::Function;
}

// Returns the frame's own view without rooting it, so it must not be kept beyond the call.
// Undefined, null and a missing argument all give an empty result, and other primitives fail in
// requireDictionary.
std::optional<ValueView> optionalDescriptor(const CallFrame& frame, std::size_t index, const std::string& name) {
    if (index >= frame.size()) {
        return std::nullopt;
    }
    const ValueView descriptor = frame.argument(index);
    const ValueKind kind = descriptor.kind();
    if (kind == ValueKind::Undefined || kind == ValueKind::Null) {
        return std::nullopt;
    }
    requireDictionary(descriptor, name);
    return descriptor;
}

// A missing descriptor and a descriptor without a label both give an empty string, so the caller
// cannot tell them apart.
std::string optionalLabel(WebGpuBinding::State& s, const std::optional<ValueView>& descriptor) {
    return descriptor ? optionalString(s, *descriptor, Atom::label, "") : std::string();
}

namespace {
// Gives a pointer into the generated table or throws, so callers dereference the result without a
// null test. An unknown name is a mistake in the calling code and not in script input, hence
// logic_error and not a TypeError.
const generated::EnumEntries* findEnum(std::string_view enumeration) {
    for (const generated::EnumEntries& e : generated::enumerations()) {
        if (enumeration == e.name) {
            return &e;
        }
    }
    throw std::logic_error("Unknown WebGPU enumeration " + std::string(enumeration));
}
} // namespace

namespace {
std::uint32_t enumerationOf(const std::string& text, std::string_view enumeration, const std::string& name) {
    const generated::EnumEntries* e = findEnum(enumeration);
    // Each enumeration owns a run of rows in one shared table: with firstValue 10 and valueCount
    // 3, rows 10 to 12 are searched. Staying inside the run matters because the same text can
    // stand for different values in different enumerations.
    for (const generated::EnumValueEntry& row : generated::enumValues().subspan(e->firstValue, e->valueCount)) {
        // The match is exact, including case. A row that is not projected is skipped, so script
        // that passes its name gets the same TypeError as for an unknown word.
        if (row.projected && text == row.name) {
            return row.value;
        }
    }
    throw NativeError(NativeErrorKind::TypeError,
                      name + " value '" + text + "' is not a valid " + std::string(enumeration));
}
} // namespace

std::uint32_t enumeration(js_runtime::Realm& realm, const ValueHandle& value, std::string_view enumeration,
                          const std::string& name) {
    return enumerationOf(realm.toString(value), enumeration, name);
}

std::uint32_t enumeration(ValueView value, std::string_view enumeration, const std::string& name) {
    // A string is read in place; other kinds are converted to text first, which can run an
    // object's toString, and then have to match a row like any string.
    return enumerationOf(value.kind() == ValueKind::String ? value.string() : value.realm()->toString(value.root()),
                         enumeration, name);
}

// The reverse of enumerationOf, searching the same run of rows by value. When it returns, the
// optional holds a name, because a value without a projected row throws. If two projected rows
// shared a value, the first would win.
std::optional<std::string> enumResult(std::string_view enumeration, std::uint32_t value) {
    const generated::EnumEntries* e = findEnum(enumeration);
    for (const generated::EnumValueEntry& row : generated::enumValues().subspan(e->firstValue, e->valueCount)) {
        if (row.projected && row.value == value) {
            return std::string(row.name);
        }
    }
    throw std::logic_error("Dawn returned an enum outside the reviewed WebGPU projection");
}

} // namespace tovarin::webgpu::convert
