#pragma once

// How native code holds and passes script values of a realm: rooted handles that may cross
// threads, borrowed views, unrooted temporaries, the frame of one native call, and the tagged value
// native code hands into script. Engine values stay behind untyped pointers so that users of this
// header need no engine headers.

#include "tovarin/js_runtime/BorrowedBytes.h"
#include "tovarin/js_runtime/PropertyAtom.h"
#include "tovarin/js_runtime/NativeObject.h"
#include "tovarin/js_runtime/RealmGeneration.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovarin::js_runtime {

class Realm;

namespace detail {

struct CompletionState;

// One rooted value, shared by every copy of its handles. The last drop (any thread) queues the id
// for release on the owner thread; the engine value itself is never touched here.
struct ValueRoot {
    std::weak_ptr<CompletionState> completion;
    RealmGeneration generation;
    std::uint64_t id = 0;
    // The realm's stored value while it holds it (its table's entries stay where they are), so
    // that a use of the handle needs no table lookup; null once the realm let it go.
    const void* stored = nullptr;

    ValueRoot(std::weak_ptr<CompletionState> completionState, RealmGeneration rootGeneration, std::uint64_t rootId)
        : completion(std::move(completionState)), generation(rootGeneration), id(rootId) {}
    ~ValueRoot();
    ValueRoot(const ValueRoot&) = delete;
    ValueRoot& operator=(const ValueRoot&) = delete;
};

} // namespace detail

enum class ValueKind : std::int32_t {
    Undefined = 0,
    Null = 1,
    Boolean = 2,
    Number = 3,
    String = 4,
    Symbol = 5,
    BigInt = 6,
    Object = 7,
    Function = 8,
    ArrayBuffer = 9,
};

// Copyable, any thread. Holding a handle does not hold the realm.
class ValueHandle {
public:
    ValueHandle() = default;
    explicit ValueHandle(std::shared_ptr<detail::ValueRoot> root) noexcept : root_(std::move(root)) {}

    [[nodiscard]] bool empty() const noexcept { return root_ == nullptr; }
    // Rooted in a realm that is still open and of the same generation. Any thread.
    [[nodiscard]] bool valid() const;

    [[nodiscard]] const std::shared_ptr<detail::ValueRoot>& root() const noexcept { return root_; }

private:
    std::shared_ptr<detail::ValueRoot> root_;
};

// A value native code passes into script.
struct NativeValue {
    enum Tag : std::uint32_t { Undefined = 0, Null = 1, Boolean = 2, Number = 3, String = 4, Handle = 5 };

    std::uint32_t tag = Undefined;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    ValueHandle handle;

    NativeValue() = default;
    NativeValue(std::nullptr_t) : tag(Null) {}
    NativeValue(bool value) : tag(Boolean), boolean(value) {}
    NativeValue(double value) : tag(Number), number(value) {}
    NativeValue(int value) : tag(Number), number(static_cast<double>(value)) {}
    NativeValue(std::string value) : tag(String), string(std::move(value)) {}
    NativeValue(std::string_view value) : tag(String), string(value) {}
    // A null pointer is the empty string, never null.
    NativeValue(const char* value) : tag(String), string(value ? value : "") {}
    NativeValue(ValueHandle value) : tag(Handle), handle(std::move(value)) {}
};

class ScopedValue;

// Borrowed, owns nothing; valid only while the viewed value lives. Owner thread only.
class ValueView {
public:
    ValueView(Realm* realm, const void* value) noexcept : realm_(realm), value_(value) {}

    [[nodiscard]] Realm* realm() const noexcept { return realm_; }
    [[nodiscard]] const void* value() const noexcept { return value_; }

    [[nodiscard]] ValueKind kind() const;
    [[nodiscard]] bool boolean() const;
    [[nodiscard]] bool toBoolean() const;
    [[nodiscard]] double number() const;
    [[nodiscard]] double toNumber() const;
    [[nodiscard]] std::string string() const;
    [[nodiscard]] std::string toString() const;
    [[nodiscard]] ScopedValue toStringValue() const;
    [[nodiscard]] std::optional<std::size_t> arrayLength() const;
    [[nodiscard]] bool strictlyEquals(const ValueHandle& other) const;
    [[nodiscard]] bool instanceOf(const ValueHandle& constructor) const;
    [[nodiscard]] ValueHandle root() const;
    // Calls the viewed value as a function with `thisValue` and no arguments.
    ScopedValue callWithThis(ValueView thisValue) const;
    // ---- native objects: the wrapper's token (retired or not), nothing for other values; no script ----
    [[nodiscard]] std::optional<NativeObjectToken> nativeObjectToken() const;
    [[nodiscard]] bool nativeObjectRetired() const;
    // ---- end of native objects ----

    // ---- properties, number properties and byte views: the Realm view forms on this value ----
    [[nodiscard]] ScopedValue property(PropertyAtom atom) const;
    [[nodiscard]] ScopedValue property(const ValueHandle& key) const;
    [[nodiscard]] ScopedValue arrayElement(unsigned long index) const;
    void numberProperties(std::span<const PropertyAtom> atoms, std::span<double> out) const;
    [[nodiscard]] bool ownNumberProperties(const ValueHandle& prototype, std::span<const PropertyAtom> atoms,
                                           std::span<double> out) const;
    [[nodiscard]] BorrowedBytes borrowBytes() const;
    [[nodiscard]] MutableBorrowedBytes borrowMutableBytes() const;
    void validateBytes() const;
    [[nodiscard]] bool isUint32Array() const;
    [[nodiscard]] BorrowedBytes borrowIntrinsicTypedArrayBytes() const;
    [[nodiscard]] std::string_view intrinsicTypedArrayName() const;
    // ---- end of properties, number properties and byte views ----

private:
    Realm* realm_;
    const void* value_;
};

// An owned, unrooted temporary; releases its engine value (owner thread) when destroyed.
class ScopedValue {
public:
    ScopedValue() noexcept = default;
    ScopedValue(ScopedValue&& other) noexcept;
    ScopedValue& operator=(ScopedValue&& other) noexcept;
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
    ~ScopedValue();

    [[nodiscard]] bool engaged() const noexcept { return engaged_; }
    [[nodiscard]] ValueView view() const noexcept { return ValueView(realm_, storage_); }

    // Realm internals: the storage is one engine value.
    [[nodiscard]] void* storage() noexcept { return storage_; }
    void engage(Realm* realm) noexcept {
        realm_ = realm;
        engaged_ = true;
    }

private:
    void release() noexcept;

    alignas(16) unsigned char storage_[32]{};
    Realm* realm_ = nullptr;
    bool engaged_ = false;
};

// The realm, this-value and arguments of one native-function call.
class CallFrame {
public:
    CallFrame(Realm* realm, const void* thisValue, const void* arguments, std::size_t count) noexcept
        : realm_(realm), thisValue_(thisValue), arguments_(arguments), count_(count) {}

    [[nodiscard]] Realm* realm() const noexcept { return realm_; }
    [[nodiscard]] ValueView thisValue() const noexcept { return ValueView(realm_, thisValue_); }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    // std::out_of_range "JavaScript argument index is out of range" unless index < size().
    [[nodiscard]] ValueView argument(std::size_t index) const {
        if (index >= count_) [[unlikely]] {
            throwArgumentOutOfRange();
        }
        return ValueView(realm_, static_cast<const unsigned char*>(arguments_) + index * kEngineValueSize);
    }

    // Bytes of one engine value in the argument array.
    static constexpr std::size_t kEngineValueSize = 16;

private:
    [[noreturn]] static void throwArgumentOutOfRange();

    Realm* realm_;
    const void* thisValue_;
    const void* arguments_;
    std::uint64_t count_;
};

} // namespace tovarin::js_runtime
