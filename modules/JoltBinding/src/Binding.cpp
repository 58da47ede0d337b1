/*
 * Exposes Jolt classes to script by building a prototype and a constructor for each class, and by
 * converting arguments and results between script values and engine types. A ClassBuilder
 * registers a class, hangs guarded native functions on its prototype and publishes the result in
 * finish(). installValueClasses runs the embedded script that makes vectors, quaternions and body
 * ids plain script objects, and keeps that script's helpers in GeneratedState, where valueMethod
 * and classConstructor pick them up later. Results of value type travel through one scratch buffer
 * shared by native code and script, so they must be read before the next such call. Exceptions
 * from script callbacks are parked in the runtime while the engine is running and rethrown once
 * the bound method's engine call has returned.
 */
#include "BatchedQueries.h"
#include "Binding.h"
#include "ScriptProxy.h"

#include "tovarin/jolt_binding/OperationScopes.h"

#include <algorithm>
#include <cfloat>
#include <limits>

namespace tovarin::jolt_binding::detail {

namespace {

// The position of a name here is the position of its number everywhere else: in the raw arrays of
// readRaw, in state.atoms, in nativeComponents and in the scratch buffer. Reordering one list
// without the others would swap components silently.
constexpr std::string_view kVec3Components[] = {"x", "y", "z"};
constexpr std::string_view kQuatComponents[] = {"x", "y", "z", "w"};
// The length of these lists matters too: it is the count given to the script's filledBy, which
// picks the one, three or four component form by it.
constexpr std::string_view kBodyIdComponents[] = {"indexAndSequenceNumber"};

// Shared by methods, accessors and the script-filled functions that valueMethod puts over a native
// one, so replacing a member leaves its attributes as they were. The member has to stay
// redefinable for that replacement to work.
constexpr js_runtime::PropertyAttributes kMemberAttributes{false, true, true};

// The value classes live in the script heap: plain objects with own number components under
// shared prototypes, so a value crosses the boundary in one engine call and no arena block.
constexpr std::string_view kValueClassesScript = R"JS((function (module, natives) {
  'use strict';
  var f = Math.fround;
  function define(proto, name, fn) {
    Object.defineProperty(proto, name, { value: fn, writable: true, configurable: true, enumerable: false });
  }
  // Defaults a value object without its own component reads; script cannot remove them.
  function pin(proto, name, value) {
    Object.defineProperty(proto, name, { value: value, writable: true, configurable: false, enumerable: false });
  }
  function arity(cls, method, count) {
    throw new TypeError(cls + '.' + method + ' has no overload accepting ' + count + ' arguments');
  }
  // A component as stored: rounded to single precision, except a finite number beyond its range,
  // kept as given so that it reaches the engine as the infinity the engine's float makes of it.
  function c(v) {
    var r = f(v);
    return r === r && (r === Infinity || r === -Infinity) && v === v && v !== Infinity && v !== -Infinity ? v : r;
  }
  // The forms each constructor accepts, by effective arity (trailing undefined arguments dropped).
  function Vec3(x, y, z) {
    if (!(this instanceof Vec3)) throw new TypeError("Class constructor Vec3 cannot be invoked without 'new'");
    if (z === undefined && y !== undefined) arity('Vec3', 'Vec3', arguments.length);
    if (x !== undefined && y === undefined && x !== null && typeof x === 'object') { z = x.z; y = x.y; x = x.x; }
    this.x = c(x === undefined ? 0 : +x); this.y = c(y === undefined ? 0 : +y); this.z = c(z === undefined ? 0 : +z);
  }
  function RVec3(x, y, z) {
    if (!(this instanceof RVec3)) throw new TypeError("Class constructor RVec3 cannot be invoked without 'new'");
    if (z === undefined && (y !== undefined || x !== undefined)) arity('RVec3', 'RVec3', arguments.length);
    this.x = c(x === undefined ? 0 : +x); this.y = c(y === undefined ? 0 : +y); this.z = c(z === undefined ? 0 : +z);
  }
  function Float3(x, y, z) {
    if (!(this instanceof Float3)) throw new TypeError("Class constructor Float3 cannot be invoked without 'new'");
    if (z === undefined) arity('Float3', 'Float3', arguments.length);
    this.x = c(+x); this.y = c(+y); this.z = c(+z);
  }
  function Quat(x, y, z, w) {
    if (!(this instanceof Quat)) throw new TypeError("Class constructor Quat cannot be invoked without 'new'");
    if (w === undefined && (z !== undefined || y !== undefined || x !== undefined)) arity('Quat', 'Quat', arguments.length);
    this.x = c(x === undefined ? 0 : +x); this.y = c(y === undefined ? 0 : +y);
    this.z = c(z === undefined ? 0 : +z); this.w = c(w === undefined ? 0 : +w);
  }
  function BodyID(value) {
    if (!(this instanceof BodyID)) throw new TypeError("Class constructor BodyID cannot be invoked without 'new'");
    this.indexAndSequenceNumber = value === undefined ? 0xffffffff : (Math.trunc(+value) % 4294967296 + 4294967296) % 4294967296;
  }
  // Value objects inherit the registered class's members, as its arena wrappers have them.
  [[Vec3, 'Vec3'], [RVec3, 'RVec3'], [Quat, 'Quat'], [Float3, 'Float3'], [BodyID, 'BodyID']].forEach(function (e) {
    e[0].prototype = Object.create(natives[e[1]]);
    define(e[0].prototype, 'constructor', e[0]);
  });
  [[Vec3, 'Vec3'], [RVec3, 'RVec3'], [Float3, 'Float3'], [Quat, 'Quat']].forEach(function (e) {
    var p = e[0].prototype;
    pin(p, 'x', 0); pin(p, 'y', 0); pin(p, 'z', 0);
    if (e[0] === Quat) pin(p, 'w', 0);
    if (e[0] === Float3) return;
    ['X', 'Y', 'Z', 'W'].forEach(function (c) {
      if (c === 'W' && e[0] !== Quat) return;
      var key = c.toLowerCase();
      define(p, 'Set' + c, function (v) {
        if (v === undefined) arity(e[1], 'Set' + c, arguments.length);
        this[key] = f(v);
      });
    });
  });
  pin(BodyID.prototype, 'indexAndSequenceNumber', 4294967295);
  [[Vec3, 'Vec3'], [RVec3, 'RVec3']].forEach(function (e) {
    define(e[0].prototype, 'Set', function (x, y, z) {
      if (z === undefined) arity(e[1], 'Set', arguments.length);
      this.x = f(x); this.y = f(y); this.z = f(z);
    });
  });
  [Vec3, RVec3].forEach(function (C) {
    var p = C.prototype;
    define(p, 'GetX', function () { return this.x; });
    define(p, 'GetY', function () { return this.y; });
    define(p, 'GetZ', function () { return this.z; });
    define(p, 'GetComponent', function (i) { return i === 0 ? this.x : i === 1 ? this.y : this.z; });
    define(p, 'LengthSq', function () { return f(f(f(this.x * this.x) + f(this.y * this.y)) + f(this.z * this.z)); });
    define(p, 'Length', function () { return f(Math.sqrt(this.LengthSq())); });
    define(p, 'Dot', function (o) { return f(f(f(this.x * o.x) + f(this.y * o.y)) + f(this.z * o.z)); });
    define(p, 'Equals', function (o) { return this.x === o.x && this.y === o.y && this.z === o.z; });
    define(p, 'NotEquals', function (o) { return !this.Equals(o); });
    define(p, 'Add', function (o) { return new C(this.x + o.x, this.y + o.y, this.z + o.z); });
    define(p, 'Sub', function (o) { return new C(this.x - o.x, this.y - o.y, this.z - o.z); });
    define(p, 'Mul', function (s) { return new C(this.x * s, this.y * s, this.z * s); });
    define(p, 'Div', function (s) { return new C(this.x / s, this.y / s, this.z / s); });
    define(p, 'Cross', function (o) {
      return new C(f(this.y * o.z) - f(this.z * o.y), f(this.z * o.x) - f(this.x * o.z), f(this.x * o.y) - f(this.y * o.x));
    });
    define(p, 'Normalized', function () { var l = this.Length(); return new C(this.x / l, this.y / l, this.z / l); });
    define(p, 'IsNearZero', function (d) { return this.LengthSq() <= (d === undefined ? 1.0e-12 : d); });
  });
  var q = Quat.prototype;
  define(q, 'GetX', function () { return this.x; });
  define(q, 'GetY', function () { return this.y; });
  define(q, 'GetZ', function () { return this.z; });
  define(q, 'GetW', function () { return this.w; });
  define(q, 'Set', function (x, y, z, w) {
    if (w === undefined) arity('Quat', 'Set', arguments.length);
    this.x = f(x); this.y = f(y); this.z = f(z); this.w = f(w);
  });
  define(q, 'GetXYZ', function () { return new Vec3(this.x, this.y, this.z); });
  define(q, 'LengthSq', function () {
    return f(f(f(f(this.x * this.x) + f(this.y * this.y)) + f(this.z * this.z)) + f(this.w * this.w));
  });
  define(q, 'Length', function () { return f(Math.sqrt(this.LengthSq())); });
  define(q, 'Equals', function (o) { return this.x === o.x && this.y === o.y && this.z === o.z && this.w === o.w; });
  define(Quat, 'sIdentity', function () { return new Quat(0, 0, 0, 1); });
  define(q, 'sIdentity', function () { return new Quat(0, 0, 0, 1); });
  define(Vec3, 'sZero', function () { return new Vec3(0, 0, 0); });
  define(Vec3.prototype, 'sZero', function () { return new Vec3(0, 0, 0); });
  define(RVec3.prototype, 'sZero', function () { return new RVec3(0, 0, 0); });
  var b = BodyID.prototype;
  define(b, 'GetIndex', function () { return this.indexAndSequenceNumber & 0x7fffff; });
  define(b, 'GetIndexAndSequenceNumber', function () { return this.indexAndSequenceNumber | 0; });
  define(Float3.prototype, 'get_x', function () { return this.x; });
  define(Float3.prototype, 'get_y', function () { return this.y; });
  define(Float3.prototype, 'get_z', function () { return this.z; });
  define(Float3.prototype, 'set_x', function (v) { this.x = f(v); });
  define(Float3.prototype, 'set_y', function (v) { this.y = f(v); });
  define(Float3.prototype, 'set_z', function (v) { this.z = f(v); });
  define(Float3.prototype, 'Equals', function (o) { return this.x === o.x && this.y === o.y && this.z === o.z; });
  define(Float3.prototype, 'NotEquals', function (o) { return !this.Equals(o); });
  // A member whose result is a reused value object: the native call leaves the components in
  // `scratch` and the object is filled here, where the engine's stores are cached by shape, instead
  // of by one generic property write per component from native code.
  function filledBy(native, result, scratch, count) {
    var s = scratch, r = result, fn;
    if (count === 1) fn = function () { native.apply(this, arguments); r.indexAndSequenceNumber = s[0]; return r; };
    else if (count === 3) fn = function () { native.apply(this, arguments); r.x = s[0]; r.y = s[1]; r.z = s[2]; return r; };
    else fn = function () { native.apply(this, arguments); r.x = s[0]; r.y = s[1]; r.z = s[2]; r.w = s[3]; return r; };
    Object.defineProperty(fn, 'length', { value: native.length });
    Object.defineProperty(fn, 'name', { value: native.name });
    return fn;
  }
  // A BodyID result that stands for a field of the receiver (a body's own id): one object per
  // receiver, as the package's wrapper of the field is, made again only when the id changed. The
  // native call leaves the receiver's wrapper slot in s[1]: a dense array by slot costs a world's
  // set-up less than a weak map's entry per body (an ephemeron per young key in an old table).
  function idPerReceiver(native, scratch) {
    var s = scratch, ids = [];
    var fn = function () {
      native.apply(this, arguments);
      var slot = s[1], id = ids[slot];
      if (id === undefined || id.indexAndSequenceNumber !== s[0]) {
        id = new BodyID(s[0]);
        while (ids.length < slot) ids.push(undefined); // no holes, so the array stays packed
        ids[slot] = id;
      }
      return id;
    };
    Object.defineProperty(fn, 'length', { value: native.length });
    Object.defineProperty(fn, 'name', { value: native.name });
    return fn;
  }
  // A class's constructor: its native one called from script, which the engine's optimised code
  // calls by its fast path (a `new` of the native function takes the generic one).
  function constructorOver(native) {
    var fn = function () { return native.apply(undefined, arguments); };
    Object.defineProperty(fn, 'length', { value: native.length });
    Object.defineProperty(fn, 'name', { value: native.name });
    return fn;
  }
  var classes = { Vec3: Vec3, RVec3: RVec3, Quat: Quat, Float3: Float3, BodyID: BodyID };
  Object.keys(classes).forEach(function (name) {
    Object.defineProperty(module, name, { value: classes[name], writable: true, configurable: true, enumerable: true });
  });
  return { Vec3: Vec3.prototype, RVec3: RVec3.prototype, Quat: Quat.prototype, Float3: Float3.prototype,
           BodyID: BodyID.prototype, filledBy: filledBy, idPerReceiver: idPerReceiver, scratchOver: function (b) { return new Float64Array(b); },
           constructorOver: constructorOver };
}))JS";

} // namespace

// Calls a script function from inside an engine call. Being noexcept, it cannot let an error
// unwind through the engine's frames: a failure is stored in the runtime instead, and the wrapper
// built by ClassBuilder::method rethrows it after the engine has returned. When the call fails,
// `answer` may never run, so the caller needs a usable default beforehand.
void callScriptCallback(EmbindRuntime& runtime, const ValueHandle& callback, const ValueHandle& self,
                        std::string_view className, std::string_view name,
                        std::span<const NativeValue> arguments, ScriptAnswer answer) noexcept {
    // Once one callback has failed, later ones are skipped while the engine finishes its work.
    // This also keeps the first exception from being replaced by a later one.
    if (runtime.callbackFailed())
        return;
    // The try covers the missing-function error, the script call and the answer's own conversion,
    // since an exception leaving a noexcept function ends the process.
    try {
        if (callback.empty())
            typeError(std::string(className) + "." + std::string(name) + " is not implemented");
        // OPTIMIZATION: the proxy's own handle of the function is called, with no lookup of its
        // registration. Inside a callback scope a proxy keeps what it lets go of until the scope
        // closes (keepUntilCallbacksEnd), so the handle serves as it is; outside one a copy keeps
        // the function while the call may reassign it.
        std::optional<ValueHandle> copy;
        if (!runtime.inCallbackScope())
            copy.emplace(callback);
        const ValueHandle& function = copy ? *copy : callback;
        const ScopedJoltWorkPause pause; // script time is not the engine's
        // The answer is read where it is, not rooted.
        // OPTIMIZATION: inside a query's batch the call skips the realm's per-call entry (its
        // scopes, catch and checks are the batch's), and it takes that path itself elsewhere.
        const js_runtime::ScopedValue result = [&] {
            if (js_runtime::ScriptCallBatch* batch = runtime.callBatch())
                return self.empty() ? batch->call(function, arguments)
                                    : batch->callWithThis(function, self, arguments);
            js_runtime::Realm& realm = runtime.realm();
            return self.empty() ? realm.callScoped(function, arguments)
                                : realm.callWithThisScoped(function, self, arguments);
        }();
        // The view is valid only while `result` lives, so `answer` must convert what it needs and
        // not keep the view. An empty `answer` means the callback's result is ignored.
        if (answer)
            answer(result.view());
    } catch (...) {
        runtime.noteCallbackFailure(std::current_exception());
    }
}

// Does not return. `count` is the raw number of arguments and not the effective one: calling a
// two-parameter method with (1, undefined) is refused because its arity is 1, yet the message says
// 2 arguments, as the script classes' own arity() does.
void invalidArity(std::string_view className, std::string_view method, std::size_t count) {
    typeError(std::string(className) + "." + std::string(method) + " has no overload accepting " +
              std::to_string(count) + " arguments");
}

// Only trailing undefined arguments are dropped. (1, undefined, 3, undefined) counts as 3, because
// the undefined in the middle is followed by a real value, and null counts as a real argument.
std::size_t effectiveArity(const CallFrame& frame) {
    std::size_t count = frame.size();
    while (count > 0 && frame.argument(count - 1).kind() == ValueKind::Undefined)
        --count;
    return count;
}

// Joins overloads into one body that picks by argument count alone, never by type, so two
// overloads with the same count cannot be told apart. The list must not be empty. With overloads
// of 0, 1 and 3 parameters, a call with 5 arguments runs the 3-parameter body, one with 1 runs the
// 1-parameter body, and one with 2 is refused.
Callable dispatchByArity(std::string className, std::string method, std::vector<Overload> overloads) {
    // The lambda below relies on this order: back() has to be the overload with the most
    // parameters.
    std::sort(overloads.begin(), overloads.end(), [](auto& a, auto& b) { return a.parameters < b.parameters; });
    // OPTIMIZATION: a member without parameters accepts every call, so its body is called directly.
    if (overloads.size() == 1 && overloads.front().parameters == 0)
        return std::move(overloads.front().body);
    if (overloads.size() == 1) {
        return [className = std::move(className), method = std::move(method),
                only = std::move(overloads.front())](const CallFrame& frame) {
            // Surplus arguments are let through, as script functions ignore them; only too few are
            // an error.
            if (effectiveArity(frame) < only.parameters)
                invalidArity(className, method, frame.size());
            return only.body(frame);
        };
    }
    return [className = std::move(className), method = std::move(method),
            overloads = std::move(overloads)](const CallFrame& frame) {
        const std::size_t arity = effectiveArity(frame);
        // Checked before the exact match so that surplus arguments fall to the longest overload
        // instead of being refused.
        if (arity >= overloads.back().parameters)
            return overloads.back().body(frame);
        // Below the longest overload the count must match exactly, so a gap between two overloads
        // is an error and is not rounded down to the shorter one.
        for (const Overload& overload : overloads) {
            if (overload.parameters == arity)
                return overload.body(frame);
        }
        invalidArity(className, method, frame.size());
    };
}

// `name` is what script sees as the property and as the function's own name, while `label` is used
// for telemetry alone and falls back to `name` when empty. ClassBuilder::method passes
// "Class.member" as the label, so equally named members of two classes stay apart there.
void defineMethod(Realm& realm, const ValueHandle& target, std::string_view name, std::size_t length, Callable body,
                  std::string_view label) {
    // Telemetry wraps the body first and the settling wrapper goes around both, so the settling
    // wrapper is the outermost layer of the function that script calls. defineAccessor keeps the
    // same nesting.
    body = settlingAbandonedUpdates(wrapForOperationTelemetry(std::string(label.empty() ? name : label), std::move(body)));
    realm.defineDataProperty(target, realm.intern(name),
                             NativeValue(realm.createFunction(std::string(name), length, std::move(body))),
                             kMemberAttributes);
}

// The functions are named "get x" and "set x", which is how script engines name accessors. They
// also serve as telemetry labels, without the class name.
void defineAccessor(Realm& realm, const ValueHandle& target, std::string_view name, Callable getter, Callable setter) {
    const std::string getName = "get " + std::string(name);
    const ValueHandle get =
        realm.createFunction(getName, 0, settlingAbandonedUpdates(wrapForOperationTelemetry(getName, std::move(getter))));
    // Stays an empty handle when there is no setter, which is how a read-only property is passed
    // on.
    ValueHandle set;
    if (setter) {
        const std::string setName = "set " + std::string(name);
        set = realm.createFunction(setName, 1, settlingAbandonedUpdates(wrapForOperationTelemetry(setName, std::move(setter))));
    }
    realm.defineAccessorProperty(target, realm.intern(name), get, set, kMemberAttributes);
}

// The enumerator's value is the index here and also into kValueInfos, kGetters and the per-class
// arrays of GeneratedState, so a new value class needs an entry at the same position in each of
// them.
std::string_view valueClassName(ValueClass kind) {
    static constexpr std::string_view kNames[] = {"Vec3", "RVec3", "Quat", "Float3", "BodyID"};
    return kNames[static_cast<std::size_t>(kind)];
}

// Gives both the names and the number of components: 4 for Quat, 1 for BodyID, and 3 for Vec3,
// RVec3 and Float3, which share the default.
std::span<const std::string_view> valueComponents(ValueClass kind) {
    switch (kind) {
    case ValueClass::Quat:
        return kQuatComponents;
    case ValueClass::BodyID:
        return kBodyIdComponents;
    default:
        return kVec3Components;
    }
}

namespace {

// Reads the components of an argument as doubles, trying three forms in turn: a script value
// object, a wrapper of an object in the arena, and any other object with the right property names,
// such as {x: 1, y: 2, z: 3}. `raw` must have exactly as many elements as the class has
// components. Finiteness is not checked here; the callers do that.
void readRaw(GeneratedState& state, ValueView value, ValueClass kind, std::string_view name, std::span<double> raw) {
    // OPTIMIZATION: a value object, the common argument, is read before its kind is asked of the
    // engine; the read runs no script and refuses anything but an object.
    const auto index = static_cast<std::size_t>(kind);
    if (value.ownNumberProperties(state.prototypes[index], state.atoms[index], raw))
        return;
    const ValueKind valueKind = value.kind();
    const std::string_view className = valueClassName(kind);
    // Tested before the general type check so that a missing argument gets the "cannot be null"
    // message and not the less helpful "is not a Vec3".
    if (valueKind == ValueKind::Undefined || valueKind == ValueKind::Null)
        typeError(std::string(name) + " cannot be null");
    // Functions pass because they are objects too and can carry the component properties.
    if (valueKind != ValueKind::Object && valueKind != ValueKind::Function)
        typeError(std::string(name) + " is not a " + std::string(className));
    // A wrapper's numbers live in the engine object and not in its own properties, so they are
    // read through the pointer. The token is known to be there, so a false answer can only mean
    // that the wrapper's pointer is null.
    if (value.nativeObjectToken()) {
        if (!wrappedValueComponents(state, value, kind, raw))
            typeError(std::string(name) + " cannot be null");
        return;
    }
    value.numberProperties(state.atoms[index], raw);
}

} // namespace

// Narrows the components to float for the engine. `out` needs room for the class's full component
// count. If a component is refused, the earlier ones have already been written, so `out` must not
// be used after a throw.
void readValueComponents(GeneratedState& state, ValueView value, ValueClass kind, std::string_view name,
                         std::span<float> out) {
    std::array<double, 4> raw{};
    const std::span<const std::string_view> components = valueComponents(kind);
    readRaw(state, value, kind, name, std::span<double>(raw.data(), components.size()));
    for (std::size_t i = 0; i < components.size(); ++i) {
        // A finite double beyond float range becomes an infinity in the narrowing, as the
        // package's build passes it on.
        const float narrowed = static_cast<float>(raw[i]);
        // The test is made on the double and not on the narrowed float. 1e300 therefore passes and
        // reaches the engine as infinity, while an argument that is already NaN or infinite is
        // refused with a message such as "position needs a finite Vec3.y".
        if (!std::isfinite(raw[i]))
            typeError(std::string(name) + " needs a finite " + std::string(valueClassName(kind)) + "." +
                      std::string(components[i]));
        out[i] = narrowed;
    }
}

JPH::Vec3 vec3Argument(GeneratedState& state, ValueView value, std::string_view name) {
    std::array<float, 3> c{};
    readValueComponents(state, value, ValueClass::Vec3, name, c);
    return JPH::Vec3(c[0], c[1], c[2]);
}

// The components are narrowed to float here as well, just as for Vec3; only the class name in the
// messages and the prototype tried first differ.
JPH::RVec3 rvec3Argument(GeneratedState& state, ValueView value, std::string_view name) {
    std::array<float, 3> c{};
    readValueComponents(state, value, ValueClass::RVec3, name, c);
    return JPH::RVec3(c[0], c[1], c[2]);
}

// Takes the components in the order x, y, z, w. The length is not checked, so a quaternion that is
// not normalized is handed on as it is.
JPH::Quat quatArgument(GeneratedState& state, ValueView value, std::string_view name) {
    std::array<float, 4> c{};
    readValueComponents(state, value, ValueClass::Quat, name, c);
    return JPH::Quat(c[0], c[1], c[2], c[3]);
}

// Does not go through readValueComponents, because an id has to stay exact over 32 bits and a
// float holds whole numbers exactly only up to 2^24: 16777217 would come back as 16777216, which
// is another body. The double is converted straight to an unsigned integer instead.
JPH::BodyID bodyIdArgument(GeneratedState& state, ValueView value, std::string_view name) {
    std::array<double, 1> raw{};
    readRaw(state, value, ValueClass::BodyID, name, raw);
    if (!std::isfinite(raw[0]))
        typeError(std::string(name) + " needs a finite BodyID.indexAndSequenceNumber");
    return JPH::BodyID(uint32OfNumber(raw[0]));
}

// Resolves `this` to the engine object of class `classId`. The costly questions about what the
// receiver really is are asked only after the lookup has thrown, and serve only to choose the
// error message.
void* receiverPointer(GeneratedState& state, const CallFrame& frame, std::uint32_t classId, std::string_view label,
                      std::string_view labelSuffix) {
    const ValueView self = frame.thisValue();
    // OPTIMIZATION: the receiver's kind is asked only once the lookup has failed.
    try {
        return state.runtime.nativePointer(self, classId);
    } catch (const js_runtime::NativeError&) {
        const ValueKind kind = self.kind();
        bool absent = kind == ValueKind::Undefined || kind == ValueKind::Null;
        // A method taken off its object and called as a plain function can arrive with the global
        // object as receiver, since non-strict calls replace an undefined `this` with it. Such a
        // call is reported like a missing receiver.
        if (!absent && kind == ValueKind::Object) {
            Realm& realm = state.runtime.realm();
            // The comparison function is compiled on the first failure that needs it and kept in
            // the state for later ones.
            if (state.globalReceiverCheck.empty())
                state.globalReceiverCheck =
                    realm.evaluate("(function (v) { return v === globalThis; })", "jolt-binding://receiver.js");
            const NativeValue arguments[] = {NativeValue(self.root())};
            absent = realm.toBoolean(realm.call(state.globalReceiverCheck, arguments));
        }
        if (absent)
            typeError(std::string(label) + std::string(labelSuffix) + " cannot be null");
        // Passes on the lookup's original error, for example for an object that is not a wrapper
        // of the wanted class.
        throw;
    }
}

// No finiteness check is made here, unlike for the components of a vector.
double numberArgument(ValueView value) {
    return value.toNumber();
}

// A number beyond float range becomes an infinity in the narrowing, and no check for finite input
// is made here, so the caller has to expect both.
float floatArgument(ValueView value, std::string_view name) {
    (void)name;
    return static_cast<float>(value.toNumber());
}

std::uint32_t uint32Argument(ValueView value) {
    return uint32OfNumber(value.toNumber());
}

// Follows script's own conversion to an unsigned 32-bit integer: NaN and the infinities give 0,
// the fraction is cut off and the rest wraps modulo 2^32. 4294967301.7 becomes 4294967301 and then
// 5.
std::uint32_t uint32OfLargeNumber(double number) {
    if (!std::isfinite(number))
        return 0;
    double reduced = std::fmod(std::trunc(number), 4294967296.0);
    // fmod keeps the sign of its first operand. -1.5 is cut to -1 and raised to 4294967295. The
    // remainder is always above -2^32, so the sum lies within the range of the cast below, which
    // would be undefined outside it.
    if (reduced < 0)
        reduced += 4294967296.0;
    return static_cast<std::uint32_t>(reduced);
}

// Copies what the engine changed in an argument back into the caller's script object. `before` and
// `after` are floats of equal length, taken around the engine call. With (1, 2, 3) before and (1,
// 5, 3) after, only y is written.
void writeBackComponents(GeneratedState& state, ValueView value, ValueClass kind, std::span<const float> before,
                         std::span<const float> after) {
    const ValueHandle object = value.root();
    const auto& atoms = state.atoms[static_cast<std::size_t>(kind)];
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Comparing float with float keeps unchanged script numbers intact: a component of 0.1 is
        // not overwritten by its rounded float form when the engine left it alone. A NaN never
        // compares equal, so it is always written.
        if (!(before[i] == after[i]))
            state.runtime.realm().setProperty(object, atoms[i], NativeValue(static_cast<double>(after[i])));
    }
}

// Delivers the components of a result in one of two ways. After fillInScript() they go into the
// shared scratch buffer and an empty value is returned, since the script wrapper made by
// valueMethod builds the real return value. Otherwise they are written straight into the reused
// object, so a result that script kept from an earlier call changes with the next one.
NativeValue ValueResult::operator()(std::span<const double> components) {
    if (m_scriptFilled) {
        std::copy(components.begin(), components.end(), m_state->resultScratch->values.begin());
        return NativeValue();
    }
    Realm& realm = m_state->runtime.realm();
    realm.setNumberProperties(object(), m_state->atoms[static_cast<std::size_t>(m_kind)], components);
    return NativeValue(m_object);
}

// Creates the reused object on first use. It needs state.constructors, which installValueClasses
// fills, so it cannot run before that.
const ValueHandle& ValueResult::object() {
    if (m_object.empty()) {
        const std::array<double, 4> zeros{};
        // The full component count is passed, because constructors such as Quat and Float3 refuse
        // a partial list; the zeros are placeholders until the first result is stored.
        m_object = m_state->runtime.realm().constructWithNumbers(
            m_state->constructors[static_cast<std::size_t>(m_kind)],
            std::span<const double>(zeros.data(), valueComponents(m_kind).size()));
    }
    return m_object;
}

// Defines a method whose result is a value object. The native function is installed first, read
// back from the prototype and then replaced under the same name by a script function that calls it
// and turns the scratch numbers into the object. `body` is expected to store its result through
// the same `result`.
ClassBuilder& ClassBuilder::valueMethod(std::string_view name, std::size_t parameters,
                                        const std::shared_ptr<ValueResult>& result, Callable body,
                                        ResultReuse reuse) {
    if (reuse == ResultReuse::PerReceiver) {
        // The per-receiver form uses scratch element 0 for the id and element 1 for the slot, so a
        // class with more than one component would overwrite its own second component.
        if (result->kind() != ValueClass::BodyID)
            throw std::logic_error("Only BodyID results are kept per receiver");
        // The receiver passed the body's check, so it is a wrapper of this realm's binding.
        body = [inner = std::move(body), scratch = m_state->resultScratch](const CallFrame& frame) {
            // The body runs first and the slot is stored afterwards, since the body itself, or a
            // call nested in it, may write to the same scratch buffer. The script side reads both
            // numbers directly after this returns.
            NativeValue id = inner(frame);
            scratch->values[1] = static_cast<double>(frame.thisValue().nativeObjectToken()->slot);
            return id;
        };
    }
    method(name, parameters, std::move(body));
    Realm& realm = m_state->runtime.realm();
    // Reading the property back yields the fully wrapped function, with the checks, counters and
    // callback rethrow added by method(), so the script wrapper loses none of them.
    const NativeValue native(realm.property(m_prototype, name));
    ValueHandle filled;
    // idPerReceiver keeps one BodyID object per wrapper slot and makes a new one when the id
    // stored there differs, so a slot taken over by another body does not hand out the old id.
    if (reuse == ResultReuse::PerReceiver) {
        const NativeValue arguments[] = {native, NativeValue(m_state->resultScratch->view)};
        filled = realm.call(m_state->idPerReceiver, arguments);
    } else {
        // result->object() creates the reused object now if it does not exist yet, and the script
        // function then holds on to that same object.
        const NativeValue arguments[] = {
            native, NativeValue(result->object()), NativeValue(m_state->resultScratch->view),
            NativeValue(static_cast<double>(valueComponents(result->kind()).size()))};
        filled = realm.call(m_state->resultFiller, arguments);
    }
    realm.defineDataProperty(m_prototype, realm.intern(name), NativeValue(filled), kMemberAttributes);
    // From here on `result` answers through the scratch buffer alone, so a body sharing it must
    // not be reachable without such a script wrapper: its caller would receive an empty value.
    result->fillInScript();
    return *this;
}

// Registers the class at once but leaves constructor and prototype unknown to the runtime until
// finish(). The new prototype inherits from the parent's, which the runtime receives in the
// parent's own finish(), so a parent has to be finished before its children are started.
ClassBuilder::ClassBuilder(std::shared_ptr<GeneratedState> state, const ClassInfo& info)
    : m_state(std::move(state)), m_info(info), m_id(m_state->runtime.registerClass(info)) {
    Realm& realm = m_state->runtime.realm();
    m_prototype = info.parent ? realm.createObject(m_state->runtime.prototypeOf(m_state->runtime.classIdOf(*info.parent)))
                              : realm.createObject();
}

// Reopens a registered class: no new id and no new prototype, so added members show up on existing
// objects too. finish() is not needed here, and calling it would give the class another
// constructor.
ClassBuilder::ClassBuilder(Extend, std::shared_ptr<GeneratedState> state, std::uint32_t classId)
    : m_state(std::move(state)), m_info(m_state->runtime.classInfo(classId)), m_id(classId),
      m_prototype(m_state->runtime.prototypeOf(classId)) {}

ClassBuilder ClassBuilder::extend(std::shared_ptr<GeneratedState> state, std::uint32_t classId) {
    return ClassBuilder(Extend{}, std::move(state), classId);
}

// Only stores the list, replacing an earlier one; finish() turns it into the constructor and uses
// it up.
ClassBuilder& ClassBuilder::constructors(std::vector<Overload> overloads) {
    m_constructors = std::move(overloads);
    return *this;
}

// Installs a method behind a chain of guards. Each call goes through the body checks, the batch
// counter, the arity check, the body itself and last the rethrow of a failed callback. The
// script-visible length is that of the longest overload.
ClassBuilder& ClassBuilder::method(std::string_view name, std::vector<Overload> overloads) {
    m_state->definedMembers.insert(std::string(m_info.name) + "." + std::string(name));
    std::size_t length = 0;
    for (const Overload& o : overloads)
        length = std::max(length, o.parameters);
    // A script callback that failed inside the engine call let the engine finish first.
    EmbindRuntime* runtime = &m_state->runtime;
    const bool bodyInterface = m_info.name == "BodyInterface";
    // The installed function holds plain pointers to the state and its runtime and does not own
    // them, so the state has to outlive any call from script.
    GeneratedState* state = m_state.get();
    const BatchCounter counter = batchCounterOf(m_info.name, name);
    // OPTIMIZATION: one overload's arity is checked here, with no dispatcher called between.
    const std::size_t required = overloads.size() == 1 ? overloads.front().parameters : 0;
    Callable body = overloads.size() == 1
                        ? std::move(overloads.front().body)
                        : dispatchByArity(std::string(m_info.name), std::string(name), std::move(overloads));
    defineMethod(
        m_state->runtime.realm(), m_prototype, name, length,
        [runtime, bodyInterface, state, counter, member = std::string(name), className = m_info.name,
         risk = bodyCallRisk(m_info.name, name), required, body = std::move(body)](const CallFrame& frame) {
            // Both refusals come before the counter and the body, so a refused call neither counts
            // nor touches the engine. Whether they apply is settled at definition time from the
            // class and member names, which leaves a cheap test for each call.
            if (bodyInterface)
                refuseLockingBodyCallInActivation(*runtime, frame);
            if (risk != BodyCallRisk::None)
                refuseUnsafeBodyCall(*state, frame, member, risk);
            advanceBatchCounter(*state, counter);
            if (required != 0 && effectiveArity(frame) < required)
                invalidArity(className, member, frame.size());
            NativeValue result = body(frame);
            // Rethrows to script what callScriptCallback stored during the body. The result is
            // dropped in that case, since the engine computed it with a callback's answer missing.
            runtime->rethrowCallbackFailure();
            return result;
        },
        std::string(m_info.name) + "." + std::string(name));
    return *this;
}

// Offers one attribute in three forms: the property `x` and the methods get_x() and set_x(v).
// Without a setter the property is read-only and no set_ method is made, though its name is still
// recorded in definedMembers.
ClassBuilder& ClassBuilder::attribute(std::string_view name, Callable getter, Callable setter) {
    Realm& realm = m_state->runtime.realm();
    for (const char* prefix : {"", "get_", "set_"})
        m_state->definedMembers.insert(std::string(m_info.name) + "." + prefix + std::string(name));
    // The getter and setter are copied here and moved only into the accessor below, so the
    // accessor has to be defined last.
    defineMethod(realm, m_prototype, "get_" + std::string(name), 0, getter, {});
    if (setter)
        defineMethod(realm, m_prototype, "set_" + std::string(name), 1, setter, {});
    defineAccessor(realm, m_prototype, name, std::move(getter), std::move(setter));
    return *this;
}

// Defines a member that exists but throws when called, naming both the engine release it needs and
// the one in use. Script that only tests whether the member is a function will therefore find it,
// and it counts as defined in definedMembers.
ClassBuilder& ClassBuilder::unavailable(std::string_view name, std::size_t parameters, std::string_view engineVersion) {
    m_state->definedMembers.insert(std::string(m_info.name) + "." + std::string(name));
    std::string message = std::string(m_info.name) + "." + std::string(name) + " needs Jolt Physics " +
                          std::string(engineVersion) + "; this runtime is built on Jolt Physics " +
                          std::to_string(JPH_VERSION_MAJOR) + "." + std::to_string(JPH_VERSION_MINOR) + "." +
                          std::to_string(JPH_VERSION_PATCH);
    defineMethod(m_state->runtime.realm(), m_prototype, name, parameters,
                 [message](const CallFrame&) -> NativeValue { typeError(message); },
                 std::string(m_info.name) + "." + std::string(name));
    return *this;
}

// Unlike attribute(), makes the property alone, with no get_ or set_ methods beside it.
ClassBuilder& ClassBuilder::callbackProperty(std::string_view name, Callable getter, Callable setter) {
    m_state->definedMembers.insert(std::string(m_info.name) + "." + std::string(name));
    defineAccessor(m_state->runtime.realm(), m_prototype, name, std::move(getter), std::move(setter));
    return *this;
}

// Ties constructor, prototype and module together and makes the class known to the runtime. It
// consumes the stored constructor list, so it is to be called once, after constructors().
void ClassBuilder::finish() {
    Realm& realm = m_state->runtime.realm();
    const std::string name(m_info.name);
    Callable body;
    std::size_t length = 0;
    // A class without constructors still gets a constructor function, so that it appears in the
    // module and works with instanceof, but calling it throws.
    if (m_constructors.empty()) {
        body = [name](const CallFrame&) -> NativeValue { typeError(name + " is not constructible"); };
    } else {
        for (const Overload& o : m_constructors)
            length = std::max(length, o.parameters);
        // The class name is passed as the method name too, so the error reads "Quat.Quat has no
        // overload accepting 2 arguments", the same wording as in the script classes.
        body = dispatchByArity(name, name, std::move(m_constructors));
    }
    const ValueHandle constructor =
        classConstructor(*m_state, name, length, settlingAbandonedUpdates(std::move(body)));
    // The prototype link is fixed, while the module entry below stays replaceable.
    // installValueClasses needs the latter: its script puts its own constructors over the native
    // ones under the same names.
    realm.defineDataProperty(constructor, "prototype", NativeValue(m_prototype), {false, false, false});
    realm.defineDataProperty(m_prototype, "constructor", NativeValue(constructor), {false, true, true});
    realm.defineDataProperty(m_state->module, name, NativeValue(constructor), {true, true, true});
    m_state->runtime.setClassObjects(m_id, constructor, m_prototype);
}

namespace {

using namespace JPH;

// The arena forms of the value classes: what a guest address of one (an engine out-parameter, a
// body id the engine passes to a filter) is wrapped as. Their members read the arena object.
const ClassInfo kValueInfos[] = {
    {"Vec3", nullptr, nullptr, &destroyArena<Vec3>, nullptr, sizeof(Vec3), alignof(Vec3)},
    {"RVec3", nullptr, nullptr, &destroyArena<RVec3>, nullptr, sizeof(RVec3), alignof(RVec3)},
    {"Quat", nullptr, nullptr, &destroyArena<Quat>, nullptr, sizeof(Quat), alignof(Quat)},
    {"Float3", nullptr, nullptr, &destroyArena<Float3>, nullptr, sizeof(Float3), alignof(Float3)},
    {"BodyID", nullptr, nullptr, &destroyArena<BodyID>, nullptr, sizeof(BodyID), alignof(BodyID)},
};

// The components of the arena object behind a wrapper of value class `kind`.
void nativeComponents(ValueClass kind, const void* object, std::span<double> out) {
    // Writes the components in the order given by valueComponents. `out` must have room for them
    // and `object` must not be null, which the callers test first.
    switch (kind) {
    case ValueClass::BodyID:
        // A double holds any unsigned 32-bit number exactly, so the id survives the trip.
        out[0] = static_cast<const BodyID*>(object)->GetIndexAndSequenceNumber();
        return;
    case ValueClass::Float3: {
        const auto* f = static_cast<const Float3*>(object);
        out[0] = f->x, out[1] = f->y, out[2] = f->z;
        return;
    }
    case ValueClass::Quat: {
        const auto* q = static_cast<const Quat*>(object);
        out[0] = q->GetX(), out[1] = q->GetY(), out[2] = q->GetZ(), out[3] = q->GetW();
        return;
    }
    // Serves Vec3 and RVec3 alike. This relies on Jolt's single-precision build, where RVec3 is
    // the same type as Vec3.
    default: {
        const auto* v = static_cast<const Vec3*>(object);
        out[0] = v->GetX(), out[1] = v->GetY(), out[2] = v->GetZ();
    }
    }
}

} // namespace

// Returns false both for a value that is no wrapper and for a wrapper whose pointer is null. A
// caller that must tell them apart has to look at the token first, as readRaw does.
bool wrappedValueComponents(GeneratedState& state, ValueView value, ValueClass kind, std::span<double> out) {
    if (!value.nativeObjectToken())
        return false;
    const void* object = state.runtime.nativePointer(value, state.classIds[static_cast<std::size_t>(kind)]);
    if (object == nullptr)
        return false;
    nativeComponents(kind, object, out);
    return true;
}

// Creates the function that script calls with `new`. The script wrapper works as a constructor
// because `new` yields the object a function returns in place of the fresh `this`, and the native
// function's result is passed through.
ValueHandle classConstructor(GeneratedState& state, const std::string& name, std::size_t length,
                             Callable body) {
    Realm& realm = state.runtime.realm();
    ValueHandle native = realm.createFunction(name, length, std::move(body));
    // The helper comes from the value class script, so the classes that installValueClasses builds
    // before running that script get the bare native function.
    if (state.constructorOver.empty())
        return native;
    const NativeValue arguments[] = {NativeValue(std::move(native))};
    return realm.call(state.constructorOver, arguments);
}

// Throws a logic_error and not a script TypeError, because a missing prototype means that the
// embedded script and this code no longer agree, which no script caller can cause by an argument.
ValueHandle valueClassPrototype(Realm& realm, const ValueHandle& glueResult, std::string_view name) {
    const ValueHandle prototype = realm.property(glueResult, name);
    if (realm.kind(prototype) != ValueKind::Object)
        throw std::logic_error("Jolt value class glue did not install " + std::string(name));
    return prototype;
}

// Makes a function that throws when called and exists to carry a fixed `prototype` property, which
// is what instanceof compares against.
ValueHandle valueClassBrand(Realm& realm, const ValueHandle& prototype, std::string_view name) {
    const ValueHandle brand = realm.createFunction(std::string(name) + "Value", 0, [](const CallFrame&) -> NativeValue {
        typeError("Jolt value brands are not callable");
    });
    realm.defineDataProperty(brand, "prototype", NativeValue(prototype), {false, false, false});
    return brand;
}

// Sets up the value classes in an order that matters: first the arena forms, whose prototypes the
// script classes inherit from, then the script itself, then the scratch buffer it reads, and last
// the per-class entries in the state. Argument conversion and valueMethod depend on those entries,
// so this has to run before classes that use value types are built.
void installValueClasses(const std::shared_ptr<GeneratedState>& state) {
    Realm& realm = state->runtime.realm();
    // The column is the component's index in nativeComponents, and an empty name ends the row.
    static constexpr std::string_view kGetters[][4] = {
        {"GetX", "GetY", "GetZ", ""}, {"GetX", "GetY", "GetZ", ""}, {"GetX", "GetY", "GetZ", "GetW"},
        {"get_x", "get_y", "get_z", ""}, {"GetIndexAndSequenceNumber", "", "", ""}};
    const ValueHandle natives = realm.createObject();
    for (std::size_t i = 0; i < static_cast<std::size_t>(ValueClass::Count); ++i) {
        const auto kind = static_cast<ValueClass>(i);
        ClassBuilder c(state, kValueInfos[i]);
        const std::uint32_t id = c.id();
        state->classIds[i] = id;
        GeneratedState* raw = state.get();
        for (std::size_t component = 0; component < 4 && !kGetters[i][component].empty(); ++component) {
            c.method(kGetters[i][component], 0, [raw, id, kind, component](const CallFrame& f) {
                // Checks the receiver on each call, since script can apply a getter to any object.
                void* object = raw->runtime.nativePointer(f.thisValue(), id);
                if (object == nullptr)
                    typeError(std::string(valueClassName(kind)) + " receiver cannot be null");
                std::array<double, 4> components{};
                nativeComponents(kind, object, components);
                return NativeValue(components[component]);
            });
        }
        c.finish();
        // The script looks these prototypes up by class name, so its methods cover the native
        // getters for value objects, while members it does not redefine are still inherited.
        realm.defineDataProperty(natives, valueClassName(kind), NativeValue(c.prototype()), {true, true, true});
    }
    // Evaluating the script only yields a function. The call below does the work: it puts the
    // script constructors on the module in place of those from finish() and returns the prototypes
    // and helper functions by name.
    const ValueHandle install = realm.evaluate(kValueClassesScript, "jolt-binding://value-classes.js");
    const NativeValue arguments[] = {NativeValue(state->module), NativeValue(natives)};
    const ValueHandle prototypes = realm.call(install, arguments);
    state->resultFiller = realm.property(prototypes, "filledBy");
    state->idPerReceiver = realm.property(prototypes, "idPerReceiver");
    // From here on classConstructor wraps native constructors in script functions.
    state->constructorOver = realm.property(prototypes, "constructorOver");
    state->resultScratch = std::make_shared<ResultScratch>();
    // The array buffer lies directly over the C++ values, so a number stored there is visible to
    // script without another engine call. The shared pointer is handed over with it because script
    // functions keep a view of this memory.
    const NativeValue scratchBuffer[] = {NativeValue(realm.createExternalArrayBuffer(state->resultScratch))};
    state->resultScratch->view = realm.call(realm.property(prototypes, "scratchOver"), scratchBuffer);
    for (std::size_t i = 0; i < static_cast<std::size_t>(ValueClass::Count); ++i) {
        const std::string_view name = valueClassName(static_cast<ValueClass>(i));
        // Two prototypes exist for each class: this one for arena wrappers and the script one,
        // which inherits from it, for value objects. Each gets its own brand.
        const ValueHandle classPrototype = state->runtime.prototypeOf(state->classIds[i]);
        state->prototypes[i] = valueClassPrototype(realm, prototypes, name);
        state->valueBrands[i] = valueClassBrand(realm, state->prototypes[i], name);
        state->wrapperBrands[i] = valueClassBrand(realm, classPrototype, std::string(name) + "Wrapper");
        // Interned in the order of valueComponents, which readRaw and ValueResult rely on when
        // they pass numbers by position.
        for (const std::string_view component : valueComponents(static_cast<ValueClass>(i)))
            state->atoms[i].push_back(realm.intern(component));
        // Script constructs value objects; wrapPointer and castObject with the same constructor
        // make arena wrappers of the class.
        const ValueHandle constructor = realm.property(state->prototypes[i], "constructor");
        state->constructors[i] = constructor;
        // Replaces the native constructor that finish() had registered by the script one, but
        // keeps the wrapper prototype, so wrapped engine objects still get the native getters.
        state->runtime.setClassObjects(state->classIds[i], constructor, classPrototype);
        state->runtime.registerValueClass(state->classIds[i], state->valueBrands[i]);
    }
}

namespace {

// Finds the live arena block an address belongs to. Null, an address outside the arena and an
// address with no live block give no result, and the two functions below then leave their counts
// untouched.
std::optional<ArenaHeap::Allocation> scriptReferenceBlock(GeneratedState& state, const void* native) {
    ArenaHeap& arena = state.runtime.arena();
    if (native == nullptr || !arena.contains(native))
        return std::nullopt;
    return arena.liveBlockAt(arena.addressOf(native));
}

} // namespace

// Counts the references script holds on an engine object, keyed by block address. As the arena can
// reuse an address, the block's generation is stored beside the count: after two notes the count
// is 2, but if the block is then freed and reused, the next note starts again at 1.
void noteScriptReference(GeneratedState& state, const void* native) {
    const auto block = scriptReferenceBlock(state, native);
    if (!block)
        return;
    // Creates a zero entry for an address seen for the first time, so the first note makes the
    // count 1.
    auto& [generation, count] = state.scriptReferences[block->address];
    if (generation != block->generation)
        count = 0; // the block held another object before
    generation = block->generation;
    ++count;
}

// Gives back one reference noted by noteScriptReference and tells whether there was one. After two
// notes, three calls return true, true and false, so script cannot release more than it was
// counted for.
bool takeScriptReference(GeneratedState& state, const void* native) {
    const auto block = scriptReferenceBlock(state, native);
    if (!block)
        return false;
    const auto held = state.scriptReferences.find(block->address);
    // An entry of another generation belongs to an object that is gone. It is dropped and not used
    // up, as the present object was never noted.
    if (held == state.scriptReferences.end() || held->second.first != block->generation) {
        if (held != state.scriptReferences.end())
            state.scriptReferences.erase(held);
        return false;
    }
    // Erasing at zero keeps the map to objects that script still holds and makes the next call for
    // this address return false.
    if (--held->second.second == 0)
        state.scriptReferences.erase(held);
    return true;
}

} // namespace tovarin::jolt_binding::detail
