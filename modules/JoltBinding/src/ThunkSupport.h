#pragma once

// What the generated member thunks are written in: argument references that convert a script
// value to whatever the library parameter asks for (number, integer, enumeration, boolean, value
// class, class object by reference or pointer, counted reference), and result conversion chosen
// by the library's result type. The generator only names members; the library's own
// declarations decide every conversion.

#include "Binding.h"
#include "SurfaceThunks.h"
#include "tovarin/jolt_binding/OperationScopes.h"

#include <Jolt/Core/Reference.h>
#include <Jolt/Math/Float3.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace tovarin::jolt_binding::detail::thunks {

// The table's class index of a library type; specialised by the generated class list.
template <typename T> struct ClassIndex {
    static constexpr int value = -1;
};
template <typename T> inline constexpr int classIndexOf = ClassIndex<std::remove_cv_t<T>>::value;

template <typename T> struct IsRef : std::false_type {};
template <typename T> struct IsRef<JPH::Ref<T>> : std::true_type {
    using Target = T;
};
template <typename T> struct IsRef<JPH::RefConst<T>> : std::true_type {
    using Target = const T;
};

template <typename T> constexpr ValueClass valueClassOf() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, JPH::Vec3>)
        return ValueClass::Vec3;
    else if constexpr (std::is_same_v<U, JPH::Quat>)
        return ValueClass::Quat;
    else if constexpr (std::is_same_v<U, JPH::Float3>)
        return ValueClass::Float3;
    else if constexpr (std::is_same_v<U, JPH::BodyID>)
        return ValueClass::BodyID;
    else
        return ValueClass::Count;
}
template <typename T> inline constexpr bool isValueClass = valueClassOf<T>() != ValueClass::Count;

// What a declared parameter type admits: a number (any arithmetic or enumeration type), one
// library class (by reference, pointer or counted reference), or anything.
struct Number {};
struct Any {};
template <typename T> struct CoreOf {
    using type = std::remove_cv_t<T>;
};
template <typename T> struct CoreOf<T*> {
    using type = typename CoreOf<T>::type;
};
template <typename T> struct CoreOf<T* const> {
    using type = typename CoreOf<T>::type;
};
template <typename T> struct CoreOf<JPH::Ref<T>> {
    using type = std::remove_cv_t<T>;
};
template <typename T> struct CoreOf<JPH::RefConst<T>> {
    using type = std::remove_cv_t<T>;
};
template <typename T> struct CoreOf<const JPH::Ref<T>> {
    using type = std::remove_cv_t<T>;
};
template <typename T> struct CoreOf<const JPH::RefConst<T>> {
    using type = std::remove_cv_t<T>;
};
// A memory reference class (the table's class index): a typed pointer into native memory.
template <int Index> struct MemRef {
    static constexpr int index = Index;
};
template <typename T> struct IsMemRef : std::false_type {};
template <int Index> struct IsMemRef<MemRef<Index>> : std::true_type {};

template <typename Want, typename T> constexpr bool admits() {
    using U = std::remove_cv_t<T>;
    if constexpr (IsMemRef<Want>::value)
        return std::is_pointer_v<U>;
    else if constexpr (std::is_same_v<Want, Any>)
        return true;
    else if constexpr (std::is_same_v<Want, Number>)
        return std::is_arithmetic_v<U> || std::is_enum_v<U>;
    else
        return std::is_same_v<typename CoreOf<U>::type, Want>;
}

[[nodiscard]] inline std::uint32_t classIdAt(GeneratedState& state, int index) {
    return state.tableClassIds[static_cast<std::size_t>(index)];
}

// Truncation toward zero to 64 bits; NaN and infinities give 0.
[[nodiscard]] inline std::int64_t integerOf(double number) {
    if (!std::isfinite(number))
        return 0;
    const double t = std::trunc(number);
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
        return static_cast<std::int64_t>(std::fmod(t, 18446744073709551616.0));
    return static_cast<std::int64_t>(t);
}

template <typename T> T scalarOf(ValueView value) {
    if constexpr (std::is_same_v<T, bool>)
        return value.toBoolean();
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(value.toNumber());
    else if constexpr (std::is_enum_v<T>)
        return static_cast<T>(static_cast<std::int32_t>(static_cast<std::uint32_t>(integerOf(value.toNumber()))));
    else
        return static_cast<T>(static_cast<std::uint64_t>(integerOf(value.toNumber())));
}

// A value-class argument: a value object, an object with the components, or a live wrapper.
template <typename T> T valueOf(GeneratedState& state, ValueView value, const char* label) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, JPH::Vec3>)
        return vec3Argument(state, value, label);
    else if constexpr (std::is_same_v<U, JPH::Quat>)
        return quatArgument(state, value, label);
    else if constexpr (std::is_same_v<U, JPH::BodyID>)
        return bodyIdArgument(state, value, label);
    else {
        std::array<float, 3> c{};
        readValueComponents(state, value, ValueClass::Float3, label, c);
        return JPH::Float3(c[0], c[1], c[2]);
    }
}

template <typename T> void* objectPointer(GeneratedState& state, ValueView value) {
    constexpr int index = classIndexOf<T>;
    static_assert(index >= 0, "no script class for this library type");
    const std::optional<js_runtime::NativeObjectToken> token = value.nativeObjectToken();
    if (!token) {
        const ValueKind kind = value.kind();
        if (kind == ValueKind::Undefined || kind == ValueKind::Null)
            return nullptr;
    }
    return state.runtime.nativePointer(value, token, classIdAt(state, index));
}

// The converted arguments of one call, kept until the call returns; out-parameters of value
// classes are written back after it.
class Args {
public:
    Args(GeneratedState& state, const CallFrame& frame) noexcept : m_state(state), m_frame(frame) {}
    ~Args() {
        for (std::size_t i = 0; i < m_used; ++i)
            if (m_slots[i].destroy != nullptr)
                m_slots[i].destroy(m_slots[i].bytes);
    }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    template <typename Want> class Ref {
    public:
        Ref(Args& args, std::size_t index, const char* label, bool out) noexcept
            : m_args(args), m_index(index), m_label(label), m_out(out) {}
        template <typename T>
            requires(admits<Want, T>())
        operator T&() const {
            if constexpr (IsMemRef<Want>::value)
                return m_args.memRef<T>(m_index, Want::index);
            else
                return m_args.convert<T>(m_index, m_label, m_out);
        }

    private:
        Args& m_args;
        std::size_t m_index;
        const char* m_label;
        bool m_out;
    };

    template <typename Want = Any> Ref<Want> in(std::size_t index, const char* label) noexcept {
        return Ref<Want>(*this, index, label, false);
    }
    // A parameter the library writes into (names beginning with out or io).
    template <typename Want = Any> Ref<Want> out(std::size_t index, const char* label) noexcept {
        return Ref<Want>(*this, index, label, true);
    }

    // Changed components of value-class out-parameters back into the script objects.
    void writeBack() {
        for (std::size_t i = 0; i < m_used; ++i) {
            Slot& slot = m_slots[i];
            if (slot.kind == ValueClass::Count)
                continue;
            std::array<float, 4> after{};
            componentsOf(slot.kind, slot.bytes, after);
            const std::size_t count = valueComponents(slot.kind).size();
            writeBackComponents(m_state, slot.target, slot.kind, std::span<const float>(slot.before.data(), count),
                                std::span<const float>(after.data(), count));
        }
    }

    [[nodiscard]] ValueView argument(std::size_t index) const { return m_frame.argument(index); }

private:
    // OPTIMIZATION: a slot's fields are set when it is taken (store), not for all sixteen at every
    // call; only the first m_used are ever read.
    struct Slot {
        Slot() noexcept : destroy(nullptr), kind(ValueClass::Count), target(nullptr, nullptr) {}
        alignas(16) std::byte bytes[64];
        void (*destroy)(void*);
        ValueClass kind; // a value written back after the call
        std::array<float, 4> before;
        ValueView target;
    };

    static void componentsOf(ValueClass kind, const void* object, std::span<float> out) {
        switch (kind) {
        case ValueClass::Quat: {
            const auto* q = static_cast<const JPH::Quat*>(object);
            out[0] = q->GetX(), out[1] = q->GetY(), out[2] = q->GetZ(), out[3] = q->GetW();
            return;
        }
        case ValueClass::Float3: {
            const auto* f = static_cast<const JPH::Float3*>(object);
            out[0] = f->x, out[1] = f->y, out[2] = f->z;
            return;
        }
        case ValueClass::BodyID:
            return;
        default: {
            const auto* v = static_cast<const JPH::Vec3*>(object);
            out[0] = v->GetX(), out[1] = v->GetY(), out[2] = v->GetZ();
        }
        }
    }

    template <typename U> U& store(U value) {
        static_assert(sizeof(U) <= 64 && alignof(U) <= 16);
        Slot& slot = *new (&m_slots.at(m_used)) Slot();
        U* object = new (slot.bytes) U(std::move(value));
        ++m_used;
        if constexpr (!std::is_trivially_destructible_v<U>)
            slot.destroy = [](void* p) { std::destroy_at(static_cast<U*>(p)); };
        return *object;
    }

    // The pointer a memory reference wrapper stands for; null for undefined or null.
    template <typename T> T& memRef(std::size_t index, int classIndex) {
        using U = std::remove_cv_t<T>;
        const ValueView value = m_frame.argument(index);
        const ValueKind kind = value.kind();
        if (kind == ValueKind::Undefined || kind == ValueKind::Null)
            return store<U>(nullptr);
        return store<U>(static_cast<U>(m_state.runtime.nativePointer(
            value, m_state.tableClassIds[static_cast<std::size_t>(classIndex)])));
    }
    template <typename T> T& convert(std::size_t index, const char* label, bool out) {
        using U = std::remove_cv_t<T>;
        const ValueView value = m_frame.argument(index);
        if constexpr (std::is_arithmetic_v<U> || std::is_enum_v<U>) {
            return store<U>(scalarOf<U>(value));
        } else if constexpr (isValueClass<U>) {
            U& stored = store<U>(valueOf<U>(m_state, value, label));
            if (out && valueClassOf<U>() != ValueClass::BodyID) {
                Slot& slot = m_slots[m_used - 1];
                slot.kind = valueClassOf<U>();
                slot.target = value;
                componentsOf(slot.kind, &stored, slot.before);
            }
            return stored;
        } else if constexpr (std::is_pointer_v<U>) {
            using P = std::remove_pointer_t<U>;
            return store<U>(static_cast<U>(objectPointer<P>(m_state, value)));
        } else if constexpr (IsRef<U>::value) {
            using P = typename IsRef<U>::Target;
            return store<U>(U(static_cast<P*>(objectPointer<std::remove_cv_t<P>>(m_state, value))));
        } else {
            void* pointer = objectPointer<U>(m_state, value);
            if (pointer == nullptr)
                typeError(std::string(label) + " cannot be null");
            return *static_cast<U*>(pointer);
        }
    }

    GeneratedState& m_state;
    const CallFrame& m_frame;
    union Slots {
        Slots() noexcept {}
        Slot& at(std::size_t index) {
            if (index >= kSlots)
                throw std::out_of_range("Jolt call has too many arguments");
            return slots[index];
        }
        Slot& operator[](std::size_t index) noexcept { return slots[index]; }
        static constexpr std::size_t kSlots = 16;
        Slot slots[kSlots];
    } m_slots;
    std::size_t m_used = 0;
};

template <typename T> NativeValue borrowed(GeneratedState& state, const T* pointer) {
    using U = std::remove_cv_t<T>;
    std::uint32_t id;
    if constexpr (isValueClass<U>)
        id = state.classIds[static_cast<std::size_t>(valueClassOf<U>())];
    else {
        static_assert(classIndexOf<U> >= 0, "no script class for this library type");
        id = classIdAt(state, classIndexOf<U>);
    }
    return NativeValue(state.runtime.wrapNative(id, const_cast<U*>(pointer), Ownership::Borrowed));
}

NativeValue valueSlotResult(GeneratedState& state, int member, ValueClass kind, std::span<const double> components);
NativeValue freshValue(GeneratedState& state, ValueClass kind, std::span<const double> components);
std::uint32_t memberReturnSlot(GeneratedState& state, int member);
NativeValue stringResult(const char* text);

template <typename U> std::array<double, 4> componentsOfValue(const U& v) {
    if constexpr (std::is_same_v<U, JPH::Quat>)
        return {v.GetX(), v.GetY(), v.GetZ(), v.GetW()};
    else if constexpr (std::is_same_v<U, JPH::Vec3>)
        return {v.GetX(), v.GetY(), v.GetZ(), 0};
    else if constexpr (std::is_same_v<U, JPH::Float3>)
        return {v.x, v.y, v.z, 0};
    else
        return {static_cast<double>(v.GetIndexAndSequenceNumber()), 0, 0, 0};
}

// A pointer into native memory as a wrapper of memory reference class `classIndex`.
template <typename P> NativeValue memRefResult(GeneratedState& state, int classIndex, P* pointer) {
    return NativeValue(state.runtime.wrapNative(state.tableClassIds[static_cast<std::size_t>(classIndex)],
                                                const_cast<void*>(static_cast<const void*>(pointer)),
                                                Ownership::Borrowed));
}

// A method's result, `R` being the library's declared result type.
template <typename R> NativeValue result(GeneratedState& state, int member, std::remove_reference_t<R>& r) {
    using U = std::remove_cvref_t<R>;
    constexpr bool reference = std::is_lvalue_reference_v<R>;
    if constexpr (std::is_same_v<U, bool>) {
        return NativeValue(static_cast<bool>(r));
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        return stringResult(r);
    } else if constexpr (std::is_enum_v<U>) {
        return NativeValue(static_cast<double>(static_cast<std::int64_t>(r)));
    } else if constexpr (std::is_arithmetic_v<U>) {
        if constexpr (std::is_same_v<U, std::uint32_t>)
            return NativeValue(static_cast<double>(static_cast<std::int32_t>(r)));
        else if constexpr (std::is_same_v<U, std::uint64_t>)
            return NativeValue(static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(r))));
        else
            return NativeValue(static_cast<double>(r));
    } else if constexpr (std::is_pointer_v<U>) {
        return borrowed(state, r);
    } else if constexpr (IsRef<U>::value) {
        return borrowed(state, r.GetPtr());
    } else if constexpr (isValueClass<U>) {
        if constexpr (reference)
            return borrowed(state, &r);
        else {
            const std::array<double, 4> c = componentsOfValue(r);
            const std::size_t n = valueComponents(valueClassOf<U>()).size();
            if constexpr (std::is_same_v<U, JPH::Vec3> || std::is_same_v<U, JPH::Quat>)
                return valueSlotResult(state, member, valueClassOf<U>(), std::span<const double>(c.data(), n));
            else
                return freshValue(state, valueClassOf<U>(), std::span<const double>(c.data(), n));
        }
    } else {
        static_assert(classIndexOf<U> >= 0, "no script class for this library type");
        if constexpr (reference) {
            return borrowed(state, &r);
        } else {
            const std::uint32_t id = classIdAt(state, classIndexOf<U>);
            U& value = const_cast<U&>(r); // the call's own result, moved into the slot
            return NativeValue(state.runtime.storeReturnSlot(
                memberReturnSlot(state, member), id, [&](void* p) { new (p) U(std::move(value)); },
                [&](void* p) { *static_cast<U*>(p) = std::move(value); }));
        }
    }
}

// A field getter: numbers as they are; class and value-class fields as live views of the field;
// counted and plain pointers as borrowed wrappers of their targets.
template <typename F> NativeValue fieldResult(GeneratedState& state, F& field) {
    using U = std::remove_cv_t<F>;
    if constexpr (std::is_same_v<U, bool>)
        return NativeValue(field);
    else if constexpr (std::is_enum_v<U>)
        return NativeValue(static_cast<double>(static_cast<std::int64_t>(field)));
    else if constexpr (std::is_arithmetic_v<U>)
        return NativeValue(static_cast<double>(field));
    else if constexpr (std::is_pointer_v<U>)
        return borrowed(state, field);
    else if constexpr (IsRef<U>::value)
        return borrowed(state, field.GetPtr());
    else
        return borrowed(state, &field);
}

// A field setter. A missing argument converts undefined.
template <typename F>
void assignFieldValue(GeneratedState& state, F& field, ValueView value, bool present, const char* label) {
    using U = std::remove_cv_t<F>;
    if constexpr (std::is_arithmetic_v<U> || std::is_enum_v<U>) {
        if (!present) {
            if constexpr (std::is_same_v<U, bool>)
                field = false;
            else if constexpr (std::is_floating_point_v<U>)
                field = std::numeric_limits<U>::quiet_NaN();
            else
                field = U{};
            return;
        }
        field = scalarOf<U>(value);
    } else {
        if (!present)
            typeError(std::string(label) + " cannot be null");
        if constexpr (isValueClass<U>) {
            const ValueKind kind = value.kind();
            if (kind == ValueKind::Undefined || kind == ValueKind::Null)
                typeError(std::string(label) + " cannot be null");
            field = valueOf<U>(state, value, label);
        } else if constexpr (std::is_pointer_v<U>) {
            field = static_cast<U>(objectPointer<std::remove_cv_t<std::remove_pointer_t<U>>>(state, value));
        } else if constexpr (IsRef<U>::value) {
            using P = typename IsRef<U>::Target;
            field = static_cast<P*>(objectPointer<std::remove_cv_t<P>>(state, value));
        } else {
            void* pointer = objectPointer<U>(state, value);
            if (pointer == nullptr)
                typeError(std::string(label) + " cannot be null");
            if (pointer != &field)
                field = *static_cast<const U*>(pointer);
        }
    }
}

template <typename F> void assignField(GeneratedState& state, F& field, const CallFrame& frame, const char* label) {
    assignFieldValue(state, field, frame.argument(0), frame.size() != 0, label);
}

// An index into a fixed-size attribute array: finite, whole, at least 0 and below its length.
[[nodiscard]] inline std::size_t arrayIndex(ValueView value, std::size_t length, const char* label) {
    const double index = value.toNumber();
    if (!(index >= 0 && index < static_cast<double>(length) && index == std::trunc(index)))
        throw js_runtime::NativeError(js_runtime::NativeErrorKind::RangeError,
                                      std::string(label) + " is outside the attribute array");
    return static_cast<std::size_t>(index);
}

// A field read by its accessor or its get_ method. Of an array attribute the accessor reads
// element 0 and get_X(index) any element.
template <typename F>
NativeValue fieldRead(GeneratedState& state, const CallFrame& frame, int member, F& field, const char* indexLabel) {
    if constexpr (std::is_array_v<F>) {
        if (kSurfaceMembers[member].kind != SurfaceKind::Method)
            return fieldResult(state, field[0]);
        return fieldResult(state, field[arrayIndex(frame.argument(0), std::extent_v<F>, indexLabel)]);
    } else {
        (void)frame, (void)member, (void)indexLabel;
        return fieldResult(state, field);
    }
}

// A field written by its accessor or its set_ method; set_X(index, value) of an array attribute.
template <typename F>
void fieldWrite(GeneratedState& state, const CallFrame& frame, int member, F& field, const char* label,
                const char* indexLabel) {
    if constexpr (std::is_array_v<F>) {
        if (kSurfaceMembers[member].kind != SurfaceKind::Method)
            return assignField(state, field[0], frame, label);
        const std::size_t index = arrayIndex(frame.argument(0), std::extent_v<F>, indexLabel);
        assignFieldValue(state, field[index], frame.argument(1), frame.size() > 1, label);
    } else {
        (void)member, (void)indexLabel;
        assignField(state, field, frame, label);
    }
}

template <typename T> T& self(GeneratedState& state, const CallFrame& frame, int index, const char* label) {
    void* pointer = receiverPointer(state, frame, classIdAt(state, index), label);
    if (pointer == nullptr)
        typeError(std::string(label) + " cannot be null");
    return *static_cast<T*>(pointer);
}

// The receiver of a value-class member: the components of the value object (or live wrapper)
// the member was called on, written back when the member changed them.
template <typename T> class ValueSelf {
public:
    ValueSelf(GeneratedState& state, const CallFrame& frame, const char* label)
        : m_state(state), m_target(frame.thisValue()) {
        const ValueKind kind = m_target.kind();
        if (kind == ValueKind::Undefined || kind == ValueKind::Null)
            typeError(std::string(label) + " cannot be null");
        // A live arena wrapper is read as it is: it may be an engine output not yet written,
        // which a setter is about to fill.
        if (T* native = arenaValue()) {
            value = *native;
        } else {
            value = valueOf<T>(state, m_target, label);
        }
        m_before = value;
    }
    void writeBack() {
        if constexpr (!std::is_same_v<T, JPH::BodyID>) {
            const std::array<double, 4> before = componentsOfValue(m_before), after = componentsOfValue(value);
            if (before == after)
                return;
            if (m_target.nativeObjectToken().has_value()) {
                // A live wrapper of the arena form is changed in place.
                if (T* native = arenaValue())
                    *native = value;
                return;
            }
            std::array<float, 4> b{}, a{};
            for (std::size_t i = 0; i < 4; ++i)
                b[i] = static_cast<float>(before[i]), a[i] = static_cast<float>(after[i]);
            const std::size_t n = valueComponents(valueClassOf<T>()).size();
            writeBackComponents(m_state, m_target, valueClassOf<T>(), std::span<const float>(b.data(), n),
                                std::span<const float>(a.data(), n));
        }
    }
    T value;

private:
    // The native value behind a live arena wrapper of this value class (Vec3 and RVec3 share
    // theirs); null for anything else.
    T* arenaValue() const {
        if (!m_target.nativeObjectToken().has_value())
            return nullptr;
        const std::uint32_t classId = m_state.runtime.wrapper(m_target).classId;
        const auto& ids = m_state.classIds;
        const bool same = classId == ids[static_cast<std::size_t>(valueClassOf<T>())] ||
                          (valueClassOf<T>() == ValueClass::Vec3 && classId == ids[static_cast<std::size_t>(ValueClass::RVec3)]);
        return same ? static_cast<T*>(m_state.runtime.nativePointer(m_target, classId)) : nullptr;
    }

    GeneratedState& m_state;
    ValueView m_target;
    T m_before;
};

// The index argument of an array's `at`, refused unless it names an element: reading past the
// storage would hand script a view of memory the array does not own.
template <typename A> void checkElementIndex(const A& array, const CallFrame& frame, const char* className) {
    const double index = std::trunc(frame.argument(0).toNumber());
    if (!(index >= 0 && index < static_cast<double>(array.size())))
        throw js_runtime::NativeError(js_runtime::NativeErrorKind::RangeError,
                                      std::string(className) + ".at index is outside the array");
}

template <typename T> NativeValue constructed(GeneratedState& state, int index, ObjectMaker make) {
    return NativeValue(state.runtime.constructOwned(classIdAt(state, index), make));
}

} // namespace tovarin::jolt_binding::detail::thunks
