// Structured clone and transfer on the engine's value serialiser.

#include "engine/v8/V8CloneTransfer.h"

#include "engine/EmbeddedSource.h"
#include "engine/v8/CloneDelegate.h"
#include "tovarin/js_runtime/detail/PacketFactory.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;
using detail::PacketFactory;

constexpr std::string_view kUnsupportedValue = "Value is not supported by structured clone";
constexpr std::string_view kNotAnArrayBuffer = "Transfer list contains a value that is not an ArrayBuffer";
constexpr std::string_view kNotDetachable = "Transfer list contains an ArrayBuffer that cannot be detached";
constexpr std::string_view kChangedDuringWrite = "Transfer list item changed during serialization";
constexpr std::string_view kDuplicate = "Transfer list contains the same ArrayBuffer more than once";
constexpr std::string_view kDetached = "Transfer list contains a detached ArrayBuffer";
constexpr std::string_view kUntransferable =
    "Transfer list contains an ArrayBuffer over native memory that cannot be transferred";

[[noreturn]] void throwCloneError(DataCloneErrorReason reason, std::string_view text) {
    throw DataCloneError(reason, std::string(text));
}

v8::Local<v8::String> internedString(v8::Isolate* isolate, std::string_view text) {
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kInternalized,
                                   static_cast<int>(text.size()))
        .ToLocalChecked();
}

// The serialiser's output, freed through the delegate that allocated it.
class SerializerOutput {
public:
    SerializerOutput(CloneDelegate& delegate, std::pair<std::uint8_t*, std::size_t> output)
        : delegate_(delegate), data_(output.first), size_(output.second) {}
    ~SerializerOutput() {
        if (data_ != nullptr) {
            delegate_.FreeBufferMemory(data_);
        }
    }
    SerializerOutput(const SerializerOutput&) = delete;
    SerializerOutput& operator=(const SerializerOutput&) = delete;

    std::vector<std::uint8_t> copy() const {
        return data_ == nullptr ? std::vector<std::uint8_t>()
                                : std::vector<std::uint8_t>(data_, data_ + size_);
    }

private:
    CloneDelegate& delegate_;
    std::uint8_t* data_;
    std::size_t size_;
};

// Objects seen by one search: an open-addressing table keyed by identity hash.
class SeenObjects {
public:
    SeenObjects() : slots_(64) {}

    // False when the object was seen before.
    bool insert(v8::Local<v8::Object> object) {
        if ((count_ + 1) * 2 > slots_.size()) {
            grow();
        }
        const int hash = object->GetIdentityHash();
        for (std::size_t i = indexOf(hash);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[i];
            if (slot.object.IsEmpty()) {
                slot = Slot{hash, object};
                ++count_;
                return true;
            }
            if (slot.hash == hash && slot.object == object) {
                return false;
            }
        }
    }

private:
    struct Slot {
        int hash = 0;
        v8::Local<v8::Object> object;
    };

    std::size_t indexOf(int hash) const {
        return (static_cast<std::size_t>(static_cast<unsigned>(hash)) * 0x9E3779B1u) & (slots_.size() - 1);
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (!slot.object.IsEmpty()) {
                std::size_t i = indexOf(slot.hash);
                while (!slots_[i].object.IsEmpty()) {
                    i = (i + 1) & (slots_.size() - 1);
                }
                slots_[i] = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Chains longer than this are a page's own making; what lies past it is not looked at.
constexpr int kMaxPrototypeWalk = 64;

v8::Local<v8::Private> platformInterfaceKey(v8::Isolate* isolate) {
    return v8::Private::ForApi(isolate, internedString(isolate, "tovarin.platformInterface"));
}

// On the prototype of a serialisable platform interface: the interface's index among the realm's.
v8::Local<v8::Private> serialisableInterfaceKey(v8::Isolate* isolate) {
    return v8::Private::ForApi(isolate, internedString(isolate, "tovarin.serialisableInterface"));
}

v8::Local<v8::Private> serialisableRecordKey(v8::Isolate* isolate) {
    return v8::Private::ForApi(isolate, internedString(isolate, "tovarin.serialisableRecord"));
}

[[noreturn]] void refuseMarked() {
    throwCloneError(DataCloneErrorReason::UnsupportedValue, kUnsupportedValue);
}

// The engine's instance type of an object, read as the engine's own inline type checks read it.
int instanceTypeOf(v8::Local<v8::Object> object) {
    using Internals = v8::internal::Internals;
    return Internals::GetInstanceType(*reinterpret_cast<const v8::internal::Address*>(*object));
}

// An object the serialiser writes as a plain object: its own enumerable string-keyed properties.
bool isOrdinaryObject(v8::Local<v8::Object> object) {
    using Internals = v8::internal::Internals;
    const int type = instanceTypeOf(object);
    return type == Internals::kJSObjectType ||
           (type >= Internals::kFirstJSApiObjectType && type <= Internals::kLastJSApiObjectType);
}

// Objects the serialiser writes whole without reading further values from them.
bool isLeafObject(v8::Local<v8::Object> object) {
    return object->IsArrayBufferView() || object->IsArrayBuffer() || object->IsSharedArrayBuffer() ||
           object->IsDate() || object->IsRegExp() || object->IsNumberObject() || object->IsStringObject() ||
           object->IsBooleanObject() || object->IsBigIntObject() || object->IsWasmMemoryObject();
}

// Whether a script value is an object, told from its tag and instance type without an engine call:
// the primitive heap types (strings, symbol, big integer, heap number, oddball) end at the oddball.
bool isObjectValue(v8::Local<v8::Value> value) {
    using Internals = v8::internal::Internals;
    const auto address = *reinterpret_cast<const v8::internal::Address*>(*value);
    return Internals::HasHeapObjectTag(address) && Internals::GetInstanceType(address) > Internals::kOddballType;
}

bool isStringValue(v8::Local<v8::Value> value) {
    using Internals = v8::internal::Internals;
    const auto address = *reinterpret_cast<const v8::internal::Address*>(*value);
    return Internals::HasHeapObjectTag(address) && Internals::GetInstanceType(address) < Internals::kFirstNonstringType;
}

} // namespace

// The engine's instance types of the object kinds the search tells apart, read once per realm from
// objects of each kind. Each kind is one instance type, so the search tells them apart without
// engine calls.
struct CloneObjectTypes {
    int array = -1;
    int map = -1;
    int set = -1;
    int error = -1;
    int proxy = -1;
    int typedArray = -1;
    int dataView = -1;

    static CloneObjectTypes read(v8::Isolate* isolate, v8::Local<v8::Context> context) {
        v8::HandleScope handles(isolate);
        CloneObjectTypes types;
        types.array = instanceTypeOf(v8::Array::New(isolate));
        types.map = instanceTypeOf(v8::Map::New(isolate));
        types.set = instanceTypeOf(v8::Set::New(isolate));
        types.error = instanceTypeOf(v8::Exception::RangeError(v8::String::Empty(isolate)).As<v8::Object>());
        const v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, 0);
        types.typedArray = instanceTypeOf(v8::Uint8Array::New(buffer, 0, 0));
        types.dataView = instanceTypeOf(v8::DataView::New(buffer, 0, 0));
        v8::Local<v8::Proxy> proxy;
        if (v8::Proxy::New(context, v8::Object::New(isolate), v8::Object::New(isolate)).ToLocal(&proxy)) {
            types.proxy = instanceTypeOf(proxy);
        }
        return types;
    }
};

// A platform interface whose instances clones write: its name, its records' field kinds, and the
// realm's own function that makes the record of an instance's state (an array; anything else for
// an object that only borrows the prototype). Its reader is kept by name for reads.
struct SerialisableInterface {
    std::string name;
    v8::Global<v8::String> nameString;
    v8::Global<v8::String> kinds; // a letter a field (see isRecordKindLetter)
    v8::Global<v8::Function> write;
};

// What the search makes a serialisable platform object's record from.
struct SerialisableRecords {
    const std::vector<SerialisableInterface>* interfaces = nullptr;
    v8::Local<v8::ObjectTemplate> shape;
    v8::Local<v8::Private> brand;
};

namespace {

// Finds the objects the serialiser would write, in its order, and refuses marked ones.
class MarkedObjectSearch {
public:
    MarkedObjectSearch(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Private> key,
                       v8::Local<v8::Private> domExceptionBrand, const CloneObjectTypes& types,
                       const SerialisableRecords& records)
        : isolate_(isolate), context_(context), key_(key), platformKey_(platformInterfaceKey(isolate)),
          serialisableKey_(serialisableInterfaceKey(isolate)), domExceptionBrand_(domExceptionBrand),
          cause_(internedString(isolate, "cause")), types_(types), records_(records) {}

    // Without running script: false when a property the serialiser reads is an accessor, whose
    // getter the serialiser would run (the search then says nothing about what lies behind it).
    // OPTIMIZATION: kinds are told from instance types; objects without children the serialiser
    // reads (dates, buffers, views and the like) are only looked at for the mark, never listed as
    // seen; primitives are passed over without an engine call.
    bool searchInPlace(v8::Local<v8::Object> root) {
        SeenObjects seen;
        std::vector<v8::Local<v8::Object>> pending;
        bool complete = true;
        const auto visit = [&](v8::Local<v8::Value> child) {
            if (!isObjectValue(child)) {
                return;
            }
            const v8::Local<v8::Object> object = child.As<v8::Object>();
            const int type = instanceTypeOf(object);
            if (hasChildren(type)) {
                if (seen.insert(object)) {
                    pending.push_back(object);
                }
            } else if (type != types_.proxy) { // a proxy is refused by the serialiser without looking inside
                refuseIfMarkedLeaf(object, type);
            }
        };
        visit(root);
        while (!pending.empty()) {
            const v8::Local<v8::Object> object = pending.back();
            pending.pop_back();
            const int type = instanceTypeOf(object);
            const bool ordinary = isOrdinaryType(type);
            const Mark mark = markOf(object);
            if (mark.kind == MarkKind::Refused) {
                refuseMarked(); // a marked DOMException too, which the serialiser would write
            }
            if (mark.kind == MarkKind::Serialisable) {
                complete = false; // its record is made by its interface's script
                continue;
            }
            if (ordinary && object->InternalFieldCount() > 0) {
                continue; // refused by the serialiser without looking inside
            }
            if (ordinary || type == types_.array) {
                complete = visitDataProperties(object, visit) && complete;
            } else if (type == types_.map || type == types_.set) {
                const v8::Local<v8::Array> entries =
                    type == types_.map ? object.As<v8::Map>()->AsArray() : object.As<v8::Set>()->AsArray();
                const std::uint32_t length = entries->Length();
                for (std::uint32_t i = 0; i < length; ++i) {
                    v8::Local<v8::Value> entry;
                    if (entries->Get(context_, i).ToLocal(&entry)) {
                        visit(entry);
                    }
                }
            } else {
                // An error: the serialiser writes its cause only as an own data property.
                v8::Local<v8::Value> cause;
                if (ownDataProperty(object, cause_, cause)) {
                    visit(cause);
                }
            }
        }
        return complete;
    }

    // Reads the value as the serialiser would (depth first, keys taken when an object is reached,
    // getters run once, a property gone by then skipped) into fresh objects; leaves stay as they
    // are. Refuses marked objects and, as the serialiser would at that point, values it cannot
    // write. Empty when script failed.
    v8::MaybeLocal<v8::Value> copyReadingGetters(v8::Local<v8::Value> value) { return copy(value, 0); }

private:
    // Deeper values are refused; the serialiser itself recurses as deep.
    static constexpr int kMaxCopyDepth = 2000;

    static bool isOrdinaryType(int type) {
        using Internals = v8::internal::Internals;
        return type == Internals::kJSObjectType ||
               (type >= Internals::kFirstJSApiObjectType && type <= Internals::kLastJSApiObjectType);
    }

    // Kinds whose values the serialiser reads further.
    bool hasChildren(int type) const {
        return isOrdinaryType(type) || type == types_.array || type == types_.map || type == types_.set ||
               type == types_.error;
    }

    enum class MarkKind { None, Refused, Serialisable };
    struct Mark {
        MarkKind kind = MarkKind::None;
        std::uint32_t interface = 0; // of a serialisable one
    };

    // Refused: marked itself, or an instance of a platform interface (a prototype on its chain is
    // one an interface of the platform holds). Serialisable: the nearest such prototype is a
    // serialisable interface's. The chain is read without script: it stops at a proxy.
    Mark markOf(v8::Local<v8::Object> object) const {
        if (object->HasPrivate(context_, key_).FromMaybe(false)) {
            return {MarkKind::Refused};
        }
        v8::Local<v8::Value> link = object->GetPrototype();
        for (int depth = 0; depth < kMaxPrototypeWalk && link->IsObject() && !link->IsProxy(); ++depth) {
            const v8::Local<v8::Object> prototype = link.As<v8::Object>();
            if (records_.interfaces != nullptr &&
                prototype->HasPrivate(context_, serialisableKey_).FromMaybe(false)) {
                v8::Local<v8::Value> index;
                if (prototype->GetPrivate(context_, serialisableKey_).ToLocal(&index) && index->IsUint32() &&
                    index.As<v8::Uint32>()->Value() < records_.interfaces->size()) {
                    return {MarkKind::Serialisable, index.As<v8::Uint32>()->Value()};
                }
                return {MarkKind::Refused};
            }
            if (prototype->HasPrivate(context_, platformKey_).FromMaybe(false)) {
                return {MarkKind::Refused};
            }
            link = prototype->GetPrototype();
        }
        return {};
    }

    bool isMarked(v8::Local<v8::Object> object) const { return markOf(object).kind != MarkKind::None; }

    // The record standing for a serialisable platform object in the copy, made by its interface's
    // script. An object that only borrows the interface's prototype is no instance: it is copied as
    // the ordinary object it is, as the browser does.
    v8::MaybeLocal<v8::Value> serialisableRecord(v8::Local<v8::Object> object, std::uint32_t interface,
                                                 int depth) {
        const SerialisableInterface& entry = (*records_.interfaces)[interface];
        v8::Local<v8::Value> arguments[] = {object};
        v8::Local<v8::Value> fields;
        if (!entry.write.Get(isolate_)
                 ->Call(context_, v8::Undefined(isolate_), 1, arguments)
                 .ToLocal(&fields)) {
            return {};
        }
        if (!fields->IsArray()) {
            return copyProperties(object, depth);
        }
        v8::Local<v8::Object> made;
        if (!records_.shape->NewInstance(context_).ToLocal(&made)) {
            return {};
        }
        made->SetInternalField(kRecordNameField, entry.nameString.Get(isolate_));
        made->SetInternalField(kRecordValuesField, fields);
        made->SetInternalField(kRecordKindsField, entry.kinds.Get(isolate_));
        if (made->SetPrivate(context_, records_.brand, v8::True(isolate_)).IsNothing()) {
            return {};
        }
        remember(object, made);
        return made;
    }

    // An object whose values the serialiser does not read further; a view is written with its
    // buffer, so the buffer is looked at too.
    void refuseIfMarkedLeaf(v8::Local<v8::Object> object, int type) const {
        if (isMarked(object)) {
            refuseMarked();
        }
        if ((type == types_.typedArray || type == types_.dataView || object->IsArrayBufferView()) &&
            isMarked(object.As<v8::ArrayBufferView>()->Buffer())) {
            refuseMarked();
        }
    }

    // Whether `object` has own property `name` as a data property, and its value.
    bool ownDataProperty(v8::Local<v8::Object> object, v8::Local<v8::Name> name, v8::Local<v8::Value>& out) {
        return object->HasOwnProperty(context_, name).FromMaybe(false) &&
               !object->HasRealNamedCallbackProperty(context_, name).FromMaybe(true) &&
               object->GetRealNamedProperty(context_, name).ToLocal(&out);
    }

    // The own enumerable string-keyed properties and elements; false when one is an accessor.
    template <typename Visit> bool visitDataProperties(v8::Local<v8::Object> object, Visit& visit) {
        v8::Local<v8::Array> names;
        if (!enumerableOwnNames(object).ToLocal(&names)) {
            return true; // the serialiser meets the same failure and reports it
        }
        bool dataOnly = true;
        const std::uint32_t length = names->Length();
        for (std::uint32_t i = 0; i < length; ++i) {
            v8::Local<v8::Value> name;
            // Keys come converted to strings.
            if (!names->Get(context_, i).ToLocal(&name) || !isStringValue(name)) {
                continue;
            }
            if (object->HasRealNamedCallbackProperty(context_, name.As<v8::Name>()).FromMaybe(true)) {
                dataOnly = false;
                continue;
            }
            v8::Local<v8::Value> child;
            if (object->GetRealNamedProperty(context_, name.As<v8::Name>()).ToLocal(&child)) {
                visit(child);
            }
        }
        return dataOnly;
    }

    v8::MaybeLocal<v8::Array> enumerableOwnNames(v8::Local<v8::Object> object) {
        return object->GetPropertyNames(context_, v8::KeyCollectionMode::kOwnOnly,
                                        static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                        v8::IndexFilter::kIncludeIndices, v8::KeyConversionMode::kConvertToString);
    }

    v8::MaybeLocal<v8::Value> copy(v8::Local<v8::Value> value, int depth) {
        if (!value->IsObject()) {
            if (value->IsSymbol()) {
                refuseMarked();
            }
            return value;
        }
        const v8::Local<v8::Object> object = value.As<v8::Object>();
        if (const auto found = copies_.find(object->GetIdentityHash()); found != copies_.end()) {
            for (const auto& [original, made] : found->second) {
                if (original == object) {
                    return made;
                }
            }
        }
        if (depth > kMaxCopyDepth) {
            refuseMarked();
        }
        const bool ordinary = isOrdinaryObject(object);
        if (ordinary && object->InternalFieldCount() > 0 && !isMarked(object) &&
            object->HasPrivate(context_, domExceptionBrand_).FromMaybe(false)) {
            remember(object, object); // written as its name and message, nothing read from it
            return value;
        }
        if ((ordinary && object->InternalFieldCount() > 0) || object->IsProxy() || object->IsCallable()) {
            refuseMarked();
        }
        const Mark mark = markOf(object);
        if (mark.kind == MarkKind::Refused) {
            refuseMarked();
        }
        if (mark.kind == MarkKind::Serialisable && ordinary) {
            return serialisableRecord(object, mark.interface, depth);
        }
        if (ordinary || object->IsArray()) {
            return copyProperties(object, depth);
        }
        if (object->IsMap() || object->IsSet()) {
            return copyEntries(object, depth);
        }
        if (object->IsNativeError()) {
            return copyError(object, depth);
        }
        if (isLeafObject(object)) {
            refuseIfMarkedLeaf(object, instanceTypeOf(object));
            remember(object, object);
            return value;
        }
        refuseMarked(); // nothing else is written by the serialiser
    }

    void remember(v8::Local<v8::Object> original, v8::Local<v8::Value> made) {
        copies_[original->GetIdentityHash()].emplace_back(original, made);
    }

    v8::MaybeLocal<v8::Value> copyProperties(v8::Local<v8::Object> object, int depth) {
        const bool array = object->IsArray();
        const v8::Local<v8::Object> made = array ? v8::Array::New(isolate_).As<v8::Object>() : v8::Object::New(isolate_);
        remember(object, made);
        if (array && made->Set(context_, internedString(isolate_, "length"),
                               v8::Integer::NewFromUnsigned(isolate_, object.As<v8::Array>()->Length()))
                         .IsNothing()) {
            return {};
        }
        v8::Local<v8::Array> names;
        if (!enumerableOwnNames(object).ToLocal(&names)) {
            return {};
        }
        for (std::uint32_t i = 0; i < names->Length(); ++i) {
            v8::Local<v8::Value> name;
            if (!names->Get(context_, i).ToLocal(&name)) {
                return {};
            }
            const v8::Maybe<bool> present = object->HasOwnProperty(context_, name.As<v8::Name>());
            if (present.IsNothing()) {
                return {};
            }
            if (!present.FromJust()) {
                continue; // deleted by a getter that ran before
            }
            v8::Local<v8::Value> child;
            v8::Local<v8::Value> childCopy;
            if (!object->Get(context_, name).ToLocal(&child) || !copy(child, depth + 1).ToLocal(&childCopy) ||
                made->CreateDataProperty(context_, name.As<v8::Name>(), childCopy).IsNothing()) {
                return {};
            }
        }
        return made;
    }

    v8::MaybeLocal<v8::Value> copyEntries(v8::Local<v8::Object> object, int depth) {
        const bool map = object->IsMap();
        const v8::Local<v8::Array> entries =
            map ? object.As<v8::Map>()->AsArray() : object.As<v8::Set>()->AsArray();
        const v8::Local<v8::Map> madeMap = map ? v8::Map::New(isolate_) : v8::Local<v8::Map>();
        const v8::Local<v8::Set> madeSet = map ? v8::Local<v8::Set>() : v8::Set::New(isolate_);
        remember(object, map ? madeMap.As<v8::Value>() : madeSet.As<v8::Value>());
        const std::uint32_t step = map ? 2 : 1;
        for (std::uint32_t i = 0; i + step <= entries->Length(); i += step) {
            v8::Local<v8::Value> key;
            v8::Local<v8::Value> keyCopy;
            if (!entries->Get(context_, i).ToLocal(&key) || !copy(key, depth + 1).ToLocal(&keyCopy)) {
                return {};
            }
            if (!map) {
                if (madeSet->Add(context_, keyCopy).IsEmpty()) {
                    return {};
                }
                continue;
            }
            v8::Local<v8::Value> entryValue;
            v8::Local<v8::Value> valueCopy;
            if (!entries->Get(context_, i + 1).ToLocal(&entryValue) ||
                !copy(entryValue, depth + 1).ToLocal(&valueCopy) ||
                madeMap->Set(context_, keyCopy, valueCopy).IsEmpty()) {
                return {};
            }
        }
        return map ? madeMap.As<v8::Value>() : madeSet.As<v8::Value>();
    }

    // The serialiser reads an error's name and stack (getters run) and writes them as text, and
    // writes the message and cause only when they are own data properties: the copy holds all as
    // own data properties, which the serialiser reads without running script.
    v8::MaybeLocal<v8::Value> copyError(v8::Local<v8::Object> error, int depth) {
        const v8::Local<v8::Object> made = v8::Exception::Error(v8::String::Empty(isolate_)).As<v8::Object>();
        remember(error, made);
        const v8::Local<v8::String> nameKey = internedString(isolate_, "name");
        const v8::Local<v8::String> messageKey = internedString(isolate_, "message");
        const v8::Local<v8::String> stackKey = internedString(isolate_, "stack");
        v8::Local<v8::Value> name;
        v8::Local<v8::String> nameText;
        if (!error->Get(context_, nameKey).ToLocal(&name) || !name->ToString(context_).ToLocal(&nameText) ||
            made->CreateDataProperty(context_, nameKey, nameText).IsNothing()) {
            return {};
        }
        v8::Local<v8::Value> message;
        if (ownDataProperty(error, messageKey, message)) {
            v8::Local<v8::String> messageText;
            if (!message->ToString(context_).ToLocal(&messageText) ||
                made->CreateDataProperty(context_, messageKey, messageText).IsNothing()) {
                return {};
            }
        } else if (made->Delete(context_, messageKey).IsNothing()) {
            return {};
        }
        // A stack that is no text stays an own property too, so that nothing is looked up on the
        // prototypes (where script could run) when the copy is written.
        v8::Local<v8::Value> stack;
        if (!error->Get(context_, stackKey).ToLocal(&stack) ||
            made->CreateDataProperty(context_, stackKey, stack->IsString() ? stack : v8::Undefined(isolate_).As<v8::Value>())
                .IsNothing()) {
            return {};
        }
        v8::Local<v8::Value> cause;
        if (ownDataProperty(error, cause_, cause)) {
            v8::Local<v8::Value> causeCopy;
            if (!copy(cause, depth + 1).ToLocal(&causeCopy) ||
                made->CreateDataProperty(context_, cause_, causeCopy).IsNothing()) {
                return {};
            }
        }
        return made;
    }

    v8::Isolate* isolate_;
    v8::Local<v8::Context> context_;
    v8::Local<v8::Private> key_;
    v8::Local<v8::Private> platformKey_;
    v8::Local<v8::Private> serialisableKey_;
    v8::Local<v8::Private> domExceptionBrand_;
    v8::Local<v8::String> cause_;
    const CloneObjectTypes& types_;
    const SerialisableRecords& records_;
    // Originals already read, by identity hash, and what stands for each in the copy.
    std::unordered_map<int, std::vector<std::pair<v8::Local<v8::Object>, v8::Local<v8::Value>>>> copies_;
};

} // namespace

struct V8CloneTransfer::UncloneableKeyCell {
    v8::Eternal<v8::Private> key;
    // What every DOMException instance is made from, the private key that tells one, and the
    // realm's DOMException.prototype once the clone script made it.
    v8::Eternal<v8::ObjectTemplate> domExceptionTemplate;
    v8::Eternal<v8::Private> domExceptionBrand;
    v8::Global<v8::Object> domExceptionPrototype;

    DomExceptionKind domExceptionKind(v8::Isolate* isolate) const {
        if (domExceptionPrototype.IsEmpty()) {
            return {};
        }
        return {domExceptionTemplate.Get(isolate), domExceptionBrand.Get(isolate),
                domExceptionPrototype.Get(isolate)};
    }
    CloneObjectTypes types;
    // Set by the first mark; until then no clone needs to look for marked objects.
    bool anyMarked = false;
    // The realm's serialisable interfaces, in registration order (the index their prototypes
    // carry); their readers by name on a null prototype; what their records are made of.
    std::vector<SerialisableInterface> serialisable;
    v8::Global<v8::Object> readers;
    v8::Eternal<v8::ObjectTemplate> recordTemplate;

    SerialisableRecords records(v8::Isolate* isolate) const {
        if (serialisable.empty()) {
            return {};
        }
        return {&serialisable, recordTemplate.Get(isolate), serialisableRecordKey(isolate)};
    }
};

v8::Local<v8::Private> uncloneableKey(v8::Isolate* isolate) {
    return v8::Private::ForApi(isolate, internedString(isolate, "tovarin.uncloneable"));
}

namespace {

v8::Local<v8::Private> untransferableKey(v8::Isolate* isolate) {
    return v8::Private::ForApi(isolate, internedString(isolate, "tovarin.untransferable"));
}

v8::Local<v8::Private> domExceptionKey(v8::Isolate* isolate) {
    return v8::Private::ForApi(isolate, internedString(isolate, "tovarin.domException"));
}

} // namespace

V8CloneTransfer::V8CloneTransfer(V8JsiRuntime& runtime) : runtime_(runtime) {}

void V8CloneTransfer::refuseTransfer(const jsi::ArrayBuffer& arrayBuffer) {
    V8JsiRuntime::V8Scope scope(runtime_);
    v8::Isolate* isolate = runtime_.isolate();
    const v8::Local<v8::Context> context = runtime_.context();
    const v8::Local<v8::Value> local = runtime_.toV8(jsi::Value(runtime_, arrayBuffer));
    if (local.IsEmpty() || !local->IsArrayBuffer() ||
        !local.As<v8::Object>()->SetPrivate(context, untransferableKey(isolate), v8::True(isolate)).FromMaybe(false)) {
        throw std::runtime_error("ArrayBuffer could not be marked untransferable");
    }
}

void V8CloneTransfer::refuseClone(const jsi::Object& object) {
    if (!uncloneableKeySlot_) {
        throw std::runtime_error("The realm's clone globals are not installed");
    }
    V8JsiRuntime::V8Scope scope(runtime_);
    v8::Isolate* isolate = runtime_.isolate();
    const v8::Local<v8::Value> local = runtime_.toV8(jsi::Value(runtime_, object));
    if (local.IsEmpty() || !local->IsObject() ||
        !local.As<v8::Object>()
             ->SetPrivate(runtime_.context(), uncloneableKeySlot_->key.Get(isolate), v8::True(isolate))
             .FromMaybe(false)) {
        throw std::runtime_error("Object could not be marked uncloneable");
    }
    uncloneableKeySlot_->anyMarked = true;
}

void V8CloneTransfer::registerSerialisable(const jsi::String& name, const jsi::String& kinds,
                                           const jsi::Object& prototype, const jsi::Function& write,
                                           const jsi::Function& read) {
    if (!uncloneableKeySlot_) {
        throw std::runtime_error("The realm's clone globals are not installed");
    }
    V8JsiRuntime::V8Scope scope(runtime_);
    v8::Isolate* isolate = runtime_.isolate();
    const v8::Local<v8::Context> context = runtime_.context();
    UncloneableKeyCell& cell = *uncloneableKeySlot_;
    const v8::Local<v8::Value> nameValue = runtime_.toV8(jsi::Value(runtime_, name));
    const std::string letters = kinds.utf8(runtime_);
    if (letters.empty() || letters.size() > kMaxRecordFields ||
        !std::all_of(letters.begin(), letters.end(),
                     [](char letter) { return isRecordKindLetter(letter); })) {
        throw std::invalid_argument(
            "A serialisable interface's field kinds are letters of 'nsbuc' (at most 64)");
    }
    const v8::Local<v8::Value> kindsValue = runtime_.toV8(jsi::Value(runtime_, kinds));
    const v8::Local<v8::Value> prototypeValue = runtime_.toV8(jsi::Value(runtime_, prototype));
    const v8::Local<v8::Value> writeValue = runtime_.toV8(jsi::Value(runtime_, write));
    const v8::Local<v8::Value> readValue = runtime_.toV8(jsi::Value(runtime_, read));
    if (nameValue.IsEmpty() || !nameValue->IsString() || prototypeValue.IsEmpty() ||
        !prototypeValue->IsObject() || prototypeValue->IsProxy() || writeValue.IsEmpty() ||
        !writeValue->IsFunction() || readValue.IsEmpty() || !readValue->IsFunction()) {
        throw std::invalid_argument("A serialisable interface needs a name, a prototype and two functions");
    }
    const std::string text = *v8::String::Utf8Value(isolate, nameValue);
    for (const SerialisableInterface& entry : cell.serialisable) {
        if (entry.name == text) {
            throw std::invalid_argument("Serialisable interface '" + text + "' is registered already");
        }
    }
    if (cell.readers.IsEmpty()) {
        cell.readers.Reset(isolate, v8::Object::New(isolate, v8::Null(isolate), nullptr, nullptr, 0));
        const v8::Local<v8::ObjectTemplate> shape = v8::ObjectTemplate::New(isolate);
        shape->SetInternalFieldCount(kRecordFieldCount);
        cell.recordTemplate.Set(isolate, shape);
    }
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> reader[] = {prototypeValue, readValue, kindsValue};
    const auto index = static_cast<std::uint32_t>(cell.serialisable.size());
    if (!prototypeValue.As<v8::Object>()
             ->SetPrivate(context, serialisableInterfaceKey(isolate),
                          v8::Integer::NewFromUnsigned(isolate, index))
             .FromMaybe(false) ||
        !cell.readers.Get(isolate)
             ->CreateDataProperty(context, nameValue.As<v8::Name>(), v8::Array::New(isolate, reader, 3))
             .FromMaybe(false)) {
        runtime_.throwEmptyResultFailure(tryCatch, "serialisable interface registration");
    }
    SerialisableInterface entry;
    entry.name = text;
    entry.nameString.Reset(isolate, nameValue.As<v8::String>());
    entry.kinds.Reset(isolate, kindsValue.As<v8::String>());
    entry.write.Reset(isolate, writeValue.As<v8::Function>());
    cell.serialisable.push_back(std::move(entry));
    cell.anyMarked = true;
}

std::size_t V8CloneTransfer::markPlatformInterfaces(std::span<const std::string_view> serialisable) {
    if (!uncloneableKeySlot_) {
        throw std::runtime_error("The realm's clone globals are not installed");
    }
    V8JsiRuntime::V8Scope scope(runtime_);
    v8::Isolate* isolate = runtime_.isolate();
    const v8::Local<v8::Context> context = runtime_.context();
    v8::TryCatch tryCatch(isolate);
    const v8::Local<v8::Object> global = context->Global();
    v8::Local<v8::Array> names;
    if (!global->GetOwnPropertyNames(context, v8::ALL_PROPERTIES).ToLocal(&names)) {
        return 0; // a realm being terminated: its script runs no more
    }
    const v8::Local<v8::Private> key = platformInterfaceKey(isolate);
    const v8::Local<v8::String> prototypeName = internedString(isolate, "prototype");
    std::size_t marked = 0;
    for (std::uint32_t i = 0; i < names->Length(); ++i) {
        v8::Local<v8::Value> name;
        if (!names->Get(context, i).ToLocal(&name) || !name->IsString()) {
            continue;
        }
        const std::string text = *v8::String::Utf8Value(isolate, name);
        if (languageGlobals_.contains(text) ||
            std::find(serialisable.begin(), serialisable.end(), text) != serialisable.end()) {
            continue;
        }
        // Data properties only: an accessor on the global is the window's, and no interface.
        v8::Local<v8::Value> value;
        if (global->HasRealNamedCallbackProperty(context, name.As<v8::Name>()).FromMaybe(true) ||
            !global->GetRealNamedProperty(context, name.As<v8::Name>()).ToLocal(&value) ||
            !value->IsFunction()) {
            continue;
        }
        const v8::Local<v8::Object> constructor = value.As<v8::Object>();
        v8::Local<v8::Value> prototype;
        if (!constructor->HasRealNamedProperty(context, prototypeName).FromMaybe(false) ||
            !constructor->GetRealNamedProperty(context, prototypeName).ToLocal(&prototype) ||
            !prototype->IsObject() || prototype->IsProxy()) {
            continue;
        }
        if (prototype.As<v8::Object>()
                ->HasPrivate(context, serialisableInterfaceKey(isolate))
                .FromMaybe(false)) {
            continue; // written by its own interface's record
        }
        if (prototype.As<v8::Object>()->SetPrivate(context, key, v8::True(isolate)).FromMaybe(false)) {
            ++marked;
        }
    }
    tryCatch.Reset();
    if (marked > 0) {
        uncloneableKeySlot_->anyMarked = true;
    }
    return marked;
}

V8CloneTransfer::~V8CloneTransfer() = default;

// -- writing

ClonePacket V8CloneTransfer::serializeClone(const jsi::Value& value) {
    return serializeClone(value, SerializationErrorMode::NativeCaller);
}

TransferPacket V8CloneTransfer::serializeTransfer(const jsi::Value& value,
                                                  std::span<const jsi::Value> transferList) {
    return serializeTransfer(value, transferList, SerializationErrorMode::NativeCaller);
}

ClonePacket V8CloneTransfer::serializeClone(const jsi::Value& value, SerializationErrorMode mode) {
    V8JsiRuntime::V8Scope scope(runtime_);
    v8::Isolate* isolate = runtime_.isolate();
    v8::TryCatch tryCatch(isolate);
    const v8::Local<v8::Context> context = runtime_.context();
    const v8::Local<v8::Value> local = runtime_.toV8(value);
    if (local.IsEmpty()) {
        throwCloneError(DataCloneErrorReason::UnsupportedValue, kUnsupportedValue);
    }

    CloneDelegate delegate(isolate, domExceptionKey(isolate), serialisableRecordKey(isolate));
    v8::ValueSerializer serializer(isolate, &delegate);
    delegate.serializer = &serializer;
    serializer.WriteHeader();
    v8::Local<v8::Value> written;
    if (!refuseMarkedObjects(context, local).ToLocal(&written) || serializer.WriteValue(context, written).IsNothing()) {
        reportSerializationFailure(tryCatch, delegate.threwDataCloneError, mode);
    }
    const SerializerOutput output(delegate, serializer.Release());
    auto payload = std::make_shared<V8ClonePayload>();
    payload->bytes = output.copy();
    return PacketFactory::clone(std::move(payload));
}

TransferPacket V8CloneTransfer::serializeTransfer(const jsi::Value& value,
                                                  std::span<const jsi::Value> transferList,
                                                  SerializationErrorMode mode) {
    V8JsiRuntime::V8Scope scope(runtime_);
    v8::Isolate* isolate = runtime_.isolate();
    v8::TryCatch tryCatch(isolate);
    const v8::Local<v8::Context> context = runtime_.context();
    const v8::Local<v8::Value> local = runtime_.toV8(value);
    if (local.IsEmpty()) {
        throwCloneError(DataCloneErrorReason::UnsupportedValue, kUnsupportedValue);
    }

    CloneDelegate delegate(isolate, domExceptionKey(isolate), serialisableRecordKey(isolate));
    v8::ValueSerializer serializer(isolate, &delegate);
    delegate.serializer = &serializer;
    serializer.WriteHeader();

    // 1. Check the list and hand every buffer to the serialiser under its position.
    auto payload = std::make_unique<V8TransferPayload>();
    payload->records.reserve(transferList.size());
    std::vector<v8::Local<v8::ArrayBuffer>> accepted;
    accepted.reserve(transferList.size());
    for (const jsi::Value& item : transferList) {
        const v8::Local<v8::Value> itemLocal = runtime_.toV8(item);
        if (itemLocal.IsEmpty() || !itemLocal->IsArrayBuffer()) {
            throwCloneError(DataCloneErrorReason::InvalidTransfer, kNotAnArrayBuffer);
        }
        const v8::Local<v8::ArrayBuffer> buffer = itemLocal.As<v8::ArrayBuffer>();
        if (buffer->WasDetached()) {
            throwCloneError(DataCloneErrorReason::DetachedTransfer, kDetached);
        }
        if (!buffer->IsDetachable()) {
            throwCloneError(DataCloneErrorReason::InvalidTransfer, kNotDetachable);
        }
        if (buffer->HasPrivate(context, untransferableKey(isolate)).FromMaybe(false)) {
            runtime_.throwTypeError(kUntransferable);
        }
        // OPTIMIZATION: quadratic, but transfer lists are short.
        for (const v8::Local<v8::ArrayBuffer>& earlier : accepted) {
            if (earlier == buffer) {
                throwCloneError(DataCloneErrorReason::DuplicateTransfer, kDuplicate);
            }
        }
        const auto transferId = static_cast<std::uint32_t>(accepted.size());
        serializer.TransferArrayBuffer(transferId, buffer);
        accepted.push_back(buffer);
        payload->records.push_back(V8TransferRecord{transferId, buffer->GetBackingStore()});
    }

    // 2. Write the value.
    v8::Local<v8::Value> written;
    if (!refuseMarkedObjects(context, local).ToLocal(&written) || serializer.WriteValue(context, written).IsNothing()) {
        reportSerializationFailure(tryCatch, delegate.threwDataCloneError, mode);
    }

    // 3. Script may have run while the value was written (getters); a buffer it detached or
    // replaced is no longer the one the stream refers to.
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const v8::Local<v8::ArrayBuffer>& buffer = accepted[i];
        if (buffer->WasDetached() || !buffer->IsDetachable() ||
            buffer->GetBackingStore() != payload->records[i].backingStore) {
            throwCloneError(DataCloneErrorReason::InvalidTransfer, kChangedDuringWrite);
        }
    }

    // 4. Only a complete packet detaches the sources.
    const SerializerOutput output(delegate, serializer.Release());
    payload->bytes = output.copy();
    TransferPacket packet = PacketFactory::transfer(std::move(payload));
    for (const v8::Local<v8::ArrayBuffer>& buffer : accepted) {
        buffer->Detach();
    }
    return packet;
}

// AD-HOC: this engine build asks the delegate only about objects with internal fields (no
// IsHostObject), so an ordinary object that carries the uncloneable marker would be written like
// any other. Once a mark exists in the realm, every clone first searches the value the way the
// serialiser walks it. Reads that run no script are looked at in place; a value whose reads run
// getters is read once here instead, into a copy that the serialiser then writes, so that what a
// getter returns is searched as well and no script runs while the serialiser writes.
v8::MaybeLocal<v8::Value> V8CloneTransfer::refuseMarkedObjects(v8::Local<v8::Context> context,
                                                               v8::Local<v8::Value> value) {
    if (!uncloneableKeySlot_ || !uncloneableKeySlot_->anyMarked || !value->IsObject()) {
        return value;
    }
    v8::Isolate* isolate = runtime_.isolate();
    const SerialisableRecords records = uncloneableKeySlot_->records(isolate);
    MarkedObjectSearch search(isolate, context, uncloneableKeySlot_->key.Get(isolate),
                              domExceptionKey(isolate), uncloneableKeySlot_->types, records);
    if (search.searchInPlace(value.As<v8::Object>())) {
        return value;
    }
    return search.copyReadingGetters(value);
}

void V8CloneTransfer::reportSerializationFailure(v8::TryCatch& tryCatch, bool delegateThrew,
                                                 SerializationErrorMode mode) {
    // A termination while the value was written (a getter ran into the watchdog): under script it
    // unwinds as the signal; for a native caller it is the failure the realm entry reports.
    if (mode == SerializationErrorMode::NativeCaller) {
        runtime_.throwIfTerminationPendingAtBoundary();
    } else {
        runtime_.throwIfTerminationPending();
    }
    if (mode == SerializationErrorMode::ScriptCaller && !delegateThrew && tryCatch.HasCaught()) {
        runtime_.throwPendingJsError(tryCatch);
    }
    tryCatch.Reset();
    throwCloneError(DataCloneErrorReason::UnsupportedValue, kUnsupportedValue);
}

// -- reading

jsi::Value V8CloneTransfer::deserializeClone(const ClonePacket& packet) {
    // A share of the payload keeps it alive across the read whatever the caller does with the packet.
    const std::shared_ptr<const detail::ClonePayload> held = PacketFactory::payload(packet);
    if (!held) {
        throw std::invalid_argument("Clone packet is empty");
    }
    const auto* payload = dynamic_cast<const V8ClonePayload*>(held.get());
    if (payload == nullptr) {
        throw std::invalid_argument("Clone packet was not made by this engine");
    }
    return readPacket(payload->bytes, {});
}

jsi::Value V8CloneTransfer::deserializeTransfer(TransferPacket&& packet) {
    const std::unique_ptr<detail::TransferPayload> held = PacketFactory::consume(packet);
    if (!held) {
        throw std::invalid_argument("Transfer packet is empty");
    }
    const auto* payload = dynamic_cast<const V8TransferPayload*>(held.get());
    if (payload == nullptr) {
        throw std::invalid_argument("Transfer packet was not made by this engine");
    }
    return readPacket(payload->bytes, payload->records);
}

jsi::Value V8CloneTransfer::readPacket(std::span<const std::uint8_t> bytes,
                                       std::span<const V8TransferRecord> records) {
    V8JsiRuntime::V8Scope scope(runtime_);
    v8::Isolate* isolate = runtime_.isolate();
    v8::TryCatch tryCatch(isolate);
    const v8::Local<v8::Context> context = runtime_.context();
    // DOMExceptions are instances of the class this realm had when it was set up.
    CloneReadDelegate delegate(
        context, uncloneableKeySlot_ ? uncloneableKeySlot_->domExceptionKind(isolate) : DomExceptionKind{},
        uncloneableKeySlot_ && !uncloneableKeySlot_->readers.IsEmpty()
            ? uncloneableKeySlot_->readers.Get(isolate)
            : v8::Local<v8::Object>());
    v8::ValueDeserializer deserializer(isolate, bytes.data(), bytes.size(), &delegate);
    delegate.deserializer = &deserializer;
    if (!deserializer.ReadHeader(context).FromMaybe(false)) {
        reportPendingV8Failure(tryCatch);
    }
    for (const V8TransferRecord& record : records) {
        // The new buffer shares the contents; nothing is copied.
        deserializer.TransferArrayBuffer(record.transferId,
                                         v8::ArrayBuffer::New(isolate, record.backingStore));
    }
    v8::Local<v8::Value> value;
    if (!deserializer.ReadValue(context).ToLocal(&value)) {
        reportPendingV8Failure(tryCatch);
    }
    // Script may run again: each serialisable platform object gets its state from its reader.
    const v8::Local<v8::Array> pending = delegate.pending;
    for (std::uint32_t i = 0; i + 2 < pending->Length(); i += 3) {
        v8::Local<v8::Value> object;
        v8::Local<v8::Value> reader;
        v8::Local<v8::Value> fields;
        if (!pending->Get(context, i).ToLocal(&object) || !pending->Get(context, i + 1).ToLocal(&reader) ||
            !pending->Get(context, i + 2).ToLocal(&fields) || !reader->IsFunction()) {
            reportPendingV8Failure(tryCatch);
        }
        v8::Local<v8::Value> arguments[] = {object, fields};
        if (reader.As<v8::Function>()->Call(context, v8::Undefined(isolate), 2, arguments).IsEmpty()) {
            reportPendingV8Failure(tryCatch);
        }
    }
    return runtime_.toJsi(value);
}

void V8CloneTransfer::reportPendingV8Failure(v8::TryCatch& tryCatch) {
    runtime_.throwIfTerminationPending();
    if (tryCatch.HasCaught()) {
        runtime_.throwPendingJsError(tryCatch);
    }
    throwCloneError(DataCloneErrorReason::UnsupportedValue, kUnsupportedValue);
}

// -- script globals

namespace {

// The names on a realm's global before anything but the language has put one there.
std::unordered_set<std::string> globalNamesOf(v8::Isolate* isolate, v8::Local<v8::Context> context) {
    std::unordered_set<std::string> found;
    v8::Local<v8::Array> names;
    if (!context->Global()->GetOwnPropertyNames(context, v8::ALL_PROPERTIES).ToLocal(&names)) {
        return found;
    }
    for (std::uint32_t i = 0; i < names->Length(); ++i) {
        v8::Local<v8::Value> name;
        if (names->Get(context, i).ToLocal(&name) && name->IsString()) {
            found.insert(*v8::String::Utf8Value(isolate, name));
        }
    }
    return found;
}

} // namespace

void V8CloneTransfer::installGlobals() {
    if (languageGlobals_.empty()) {
        V8JsiRuntime::V8Scope scope(runtime_);
        v8::TryCatch tryCatch(runtime_.isolate());
        languageGlobals_ = globalNamesOf(runtime_.isolate(), runtime_.context());
    }
    // The native clone, through the runtime's host functions: their boundary lets a termination
    // run on, rethrows a script exception as itself and turns other failures into host failures.
    runtime_.global().setProperty(runtime_, "__tovarinClone",
                                  jsi::Function::createFromHostFunction(
                                      runtime_, jsi::PropNameID::forAscii(runtime_, "clone"), 2,
                                      [this](jsi::Runtime&, const jsi::Value&, const jsi::Value* args,
                                             std::size_t count) { return cloneFromScript(args, count); }));

    {
        V8JsiRuntime::V8Scope scope(runtime_);
        v8::Isolate* isolate = runtime_.isolate();
        v8::TryCatch tryCatch(isolate);
        const v8::Local<v8::Context> context = runtime_.context();
        const v8::Local<v8::Object> global = context->Global();

        // A second installation keeps the cell: a marker function taken earlier still points at it.
        if (!uncloneableKeySlot_) {
            auto cell = std::make_unique<UncloneableKeyCell>();
            cell->key.Set(isolate, uncloneableKey(isolate));
            cell->types = CloneObjectTypes::read(isolate, context);
            uncloneableKeySlot_ = std::move(cell);
        }
        v8::Local<v8::Function> mark;
        if (!v8::Function::New(context, markUncloneable,
                               v8::External::New(isolate, uncloneableKeySlot_.get()), 1,
                               v8::ConstructorBehavior::kThrow)
                 .ToLocal(&mark)) {
            runtime_.throwEmptyResultFailure(tryCatch, "uncloneable marker instantiation");
        }
        mark->SetName(internedString(isolate, "markUncloneable"));
        if (global->Set(context, internedString(isolate, "__tovarinMarkUncloneable"), mark).IsNothing()) {
            runtime_.throwPendingJsError(tryCatch);
        }

        if (uncloneableKeySlot_->domExceptionTemplate.IsEmpty()) {
            const v8::Local<v8::ObjectTemplate> shape = v8::ObjectTemplate::New(isolate);
            shape->SetInternalFieldCount(kDomExceptionFieldCount);
            uncloneableKeySlot_->domExceptionTemplate.Set(isolate, shape);
            uncloneableKeySlot_->domExceptionBrand.Set(isolate, domExceptionKey(isolate));
        }
        // The clone script takes both out of the global object.
        const v8::Local<v8::External> cell = v8::External::New(isolate, uncloneableKeySlot_.get());
        v8::Local<v8::Function> make;
        v8::Local<v8::Function> field;
        if (!v8::Function::New(context, makeDomExceptionObject, cell, 3, v8::ConstructorBehavior::kThrow)
                 .ToLocal(&make) ||
            !v8::Function::New(context, domExceptionField, cell, 2, v8::ConstructorBehavior::kThrow)
                 .ToLocal(&field) ||
            global->Set(context, internedString(isolate, "__tovarinDomException"), make).IsNothing() ||
            global->Set(context, internedString(isolate, "__tovarinDomExceptionField"), field).IsNothing()) {
            runtime_.throwEmptyResultFailure(tryCatch, "DOMException natives instantiation");
        }
    }

    runtime_.evaluateJavaScript(
        std::make_shared<detail::EmbeddedSource>(structuredCloneScript(), structuredCloneScriptSha256()),
        std::string(kStructuredCloneSourceUrl));

    jsi::Value domException = runtime_.global().getProperty(runtime_, "DOMException");
    if (!domException.isObject() || !domException.getObject(runtime_).isFunction(runtime_)) {
        throw std::runtime_error("The structured clone script left no DOMException constructor");
    }
    domExceptionConstructor_ = domException.getObject(runtime_).getFunction(runtime_);
    V8JsiRuntime::V8Scope scope(runtime_);
    const v8::Local<v8::Value> constructor = runtime_.toV8(domException);
    v8::Local<v8::Value> prototype;
    if (constructor.IsEmpty() || !constructor->IsFunction() ||
        !constructor.As<v8::Function>()
             ->GetRealNamedProperty(runtime_.context(), internedString(runtime_.isolate(), "prototype"))
             .ToLocal(&prototype) ||
        !prototype->IsObject()) {
        throw std::runtime_error("The realm's DOMException has no prototype");
    }
    uncloneableKeySlot_->domExceptionPrototype.Reset(runtime_.isolate(), prototype.As<v8::Object>());
}

jsi::Value V8CloneTransfer::cloneFromScript(const jsi::Value* args, std::size_t count) {
    if (count != 2) {
        runtime_.throwTypeError("Invalid clone arguments");
    }
    const jsi::Array list = args[1].asObject(runtime_).asArray(runtime_);
    const std::size_t length = list.size(runtime_);
    try {
        if (length == 0) {
            const ClonePacket packet = serializeClone(args[0], SerializationErrorMode::ScriptCaller);
            return deserializeClone(packet);
        }
        std::vector<jsi::Value> items;
        items.reserve(length);
        for (std::size_t i = 0; i < length; ++i) {
            items.push_back(list.getValueAtIndex(runtime_, i));
        }
        TransferPacket packet = serializeTransfer(args[0], items, SerializationErrorMode::ScriptCaller);
        return deserializeTransfer(std::move(packet));
    } catch (const DataCloneError& error) {
        throw jsi::JSError(runtime_, makeDomException(error.what()));
    }
}

// The realm's current DOMException when it has one (the DOM script replaces the minimal class),
// otherwise the one kept at installation.
jsi::Value V8CloneTransfer::makeDomException(const char* message) {
    const jsi::Value current = runtime_.global().getProperty(runtime_, "DOMException");
    const jsi::String text = jsi::String::createFromUtf8(runtime_, message);
    const jsi::String name = jsi::String::createFromAscii(runtime_, "DataCloneError");
    jsi::Value error;
    if (current.isObject() && current.getObject(runtime_).isFunction(runtime_)) {
        error = current.getObject(runtime_).getFunction(runtime_).callAsConstructor(runtime_, text, name);
    } else if (domExceptionConstructor_) {
        error = domExceptionConstructor_->callAsConstructor(runtime_, text, name);
    } else {
        throw jsi::JSINativeException(message);
    }
    // Thrown by the platform: it carries the stack of the call that failed.
    const jsi::Value errorClass = runtime_.global().getProperty(runtime_, "Error");
    if (error.isObject() && errorClass.isObject()) {
        const jsi::Value capture = errorClass.getObject(runtime_).getProperty(runtime_, "captureStackTrace");
        if (capture.isObject() && capture.getObject(runtime_).isFunction(runtime_)) {
            capture.getObject(runtime_).getFunction(runtime_).call(runtime_, error);
        }
    }
    return error;
}

// (prototype, message, name): a DOMException instance with that prototype, its message and name in
// internal fields, so that the serialiser hands it to the delegate.
void V8CloneTransfer::makeDomExceptionObject(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    if (info.Length() != 3 || !info[0]->IsObject() || !info[1]->IsString() || !info[2]->IsString()) {
        isolate->ThrowException(
            v8::Exception::TypeError(internedString(isolate, "Invalid DOMException fields")));
        return;
    }
    auto* cell = static_cast<UncloneableKeyCell*>(info.Data().As<v8::External>()->Value());
    const DomExceptionKind kind{
        cell->domExceptionTemplate.Get(isolate), cell->domExceptionBrand.Get(isolate), {}};
    v8::Local<v8::Object> object;
    if (newDomException(isolate->GetCurrentContext(), kind, info[0], info[1].As<v8::String>(),
                        info[2].As<v8::String>())
            .ToLocal(&object)) {
        info.GetReturnValue().Set(object);
    }
}

// (object, 0 for the message or 1 for the name): the field of a DOMException instance; anything
// else is refused as the receiver of a DOMException getter.
void V8CloneTransfer::domExceptionField(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    auto* cell = static_cast<UncloneableKeyCell*>(info.Data().As<v8::External>()->Value());
    if (info.Length() == 2 && info[0]->IsObject() && info[1]->IsInt32()) {
        const v8::Local<v8::Object> object = info[0].As<v8::Object>();
        const int index = info[1].As<v8::Int32>()->Value();
        if ((index == kDomExceptionMessageField || index == kDomExceptionNameField) &&
            object->InternalFieldCount() == kDomExceptionFieldCount &&
            object->HasPrivate(isolate->GetCurrentContext(), cell->domExceptionBrand.Get(isolate))
                .FromMaybe(false)) {
            info.GetReturnValue().Set(object->GetInternalField(index));
            return;
        }
    }
    isolate->ThrowException(
        v8::Exception::TypeError(internedString(isolate, "Illegal invocation on DOMException")));
}

void V8CloneTransfer::markUncloneable(const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (info.Length() != 1 || !info[0]->IsObject()) {
        return;
    }
    v8::Isolate* isolate = info.GetIsolate();
    v8::HandleScope handles(isolate);
    auto* cell = static_cast<UncloneableKeyCell*>(info.Data().As<v8::External>()->Value());
    const v8::Local<v8::Object> object = info[0].As<v8::Object>();
    if (object->SetPrivate(isolate->GetCurrentContext(), cell->key.Get(isolate), v8::True(isolate))
            .FromMaybe(false)) {
        cell->anyMarked = true;
    }
}

} // namespace tovarin::js_runtime::v8_engine
