// Named-properties objects: the object between the window prototype and the event-target prototype
// whose properties are the document's named items. Script declares which names are present and
// supplies the resolver that finds the item; presence is decided natively, so a lookup of a name
// that is not present never enters script.

#include "engine/v8/V8JsiRuntime.h"
#include "engine/v8/V8Payloads.h"

#include <vector>

namespace tovarin::js_runtime::v8_engine {
namespace {

namespace jsi = facebook::jsi;

// Builds objects that answer property lookups from a native set of names and a script resolver.
// createNamedPropertiesObject makes an object from a cached template and ties it to an entry
// through an internal field; setNamedPropertyPresence then edits the names in that entry. The
// engine calls the V8PayloadCallbacks interceptors, which find the entry from the holder, check
// the name or index there, and call the resolver only on a match. The entry's resolving flag is
// shared by those lookups and stops a resolver from re-entering itself. Writes, definitions and
// deletions that reach the interceptors are refused without consulting the entry.
constexpr std::string_view kToStringTag = "WindowProperties";

// The length is passed explicitly, so the view needs no terminating null. ToLocalChecked ends the
// process if the string cannot be made, so this is for short fixed texts, not for script input.
v8::Local<v8::String> newString(v8::Isolate* isolate, std::string_view text) {
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(text.size()))
        .ToLocalChecked();
}

// Copies the string's code units into an internalized string, so that lone surrogates survive.
v8::Local<v8::String> internalize(v8::Isolate* isolate, v8::Local<v8::String> name) {
    const int length = name->Length();
    // The two branches keep units intact: WriteOneByte on a two-byte string would cut unit 0x0141
    // down to 0x41 and turn one name into another.
    if (name->IsOneByte()) {
        std::vector<std::uint8_t> units(static_cast<std::size_t>(length));
        name->WriteOneByte(isolate, units.data(), 0, length, v8::String::NO_NULL_TERMINATION);
        // Internalized strings of equal content are one object in the engine. An empty name has
        // length 0 and comes back as the empty string.
        return v8::String::NewFromOneByte(isolate, units.data(), v8::NewStringType::kInternalized, length)
            .ToLocalChecked();
    }
    std::vector<std::uint16_t> units(static_cast<std::size_t>(length));
    name->Write(isolate, units.data(), 0, length, v8::String::NO_NULL_TERMINATION);
    return v8::String::NewFromTwoByte(isolate, units.data(), v8::NewStringType::kInternalized, length)
        .ToLocalChecked();
}

// Reads field 0 without checking it, so the holder must come from namedPropertiesTemplate_ and
// already have its pointer stored. The interceptors get such a holder from the engine;
// setNamedPropertyPresence has to prove it first.
V8JsiRuntime::NamedPropertiesEntry* entryOf(v8::Local<v8::Object> holder) {
    return static_cast<V8JsiRuntime::NamedPropertiesEntry*>(holder->GetAlignedPointerFromInternalField(0));
}

// The outcome of one lookup: not intercepted (the lookup goes on to the prototype), or intercepted
// with a value, or intercepted with an empty value while an engine exception is pending.
struct Resolution {
    // The default makes a plain {} mean "not intercepted", which is what the resolve functions
    // return for an unlisted name.
    bool intercepted = false;
    v8::Local<v8::Value> value;
};

// Holds the flag up for the length of one resolver call and lowers it on every way out. It writes
// false rather than the former value, so scopes on one flag must not nest; the check of
// entry.resolving before it is created ensures that.
class ResolvingScope {
public:
    explicit ResolvingScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~ResolvingScope() { flag_ = false; }
    ResolvingScope(const ResolvingScope&) = delete;
    ResolvingScope& operator=(const ResolvingScope&) = delete;

private:
    bool& flag_;
};

// Asks the resolver of `holder` for `name`.
Resolution resolveNamedProperty(V8JsiRuntime::NamedPropertiesEntry& entry, v8::Isolate* isolate,
                                v8::Local<v8::Object> holder, v8::Local<v8::String> name,
                                v8::Local<v8::Private> resolverKey) {
    // While the resolver runs the object answers as if it had no named properties.
    if (entry.resolving) {
        // The flag belongs to the object, not to one name: while "a" is being resolved, a lookup
        // of "b" on the same object also goes on to the prototype. Without this, a resolver that
        // reads a listed name through the window would call itself without end.
        return {};
    }
    const v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
    v8::Local<v8::Value> resolver;
    if (!holder->GetPrivate(ctx, resolverKey).ToLocal(&resolver)) {
        // An empty result here means an exception is pending. Reporting it as intercepted with no
        // value tells the callers to stop and let it through.
        return {true, {}};
    }
    if (!resolver->IsFunction()) {
        return {};
    }
    v8::Local<v8::Value> argv[] = {name};
    v8::MaybeLocal<v8::Value> result;
    {
        // The inner block ends the scope right after the call, so the object answers normally
        // again before the result is examined.
        ResolvingScope resolving(entry.resolving);
        result = resolver.As<v8::Function>()->Call(ctx, v8::Undefined(isolate), 1, argv);
    }
    v8::Local<v8::Value> value;
    // Empty when the resolver threw or execution was terminated.
    if (!result.ToLocal(&value)) {
        return {true, {}};
    }
    // Undefined means the resolver found no item, so a listed name then acts as absent. Any other
    // value counts as found, null included.
    if (value->IsUndefined()) {
        return {};
    }
    return {true, value};
}

// The identity hash of a string depends on its content, so an equal name from a lookup hashes like
// the one stored by setNamedPropertyPresence.
bool hasName(const V8JsiRuntime::NamedPropertiesEntry& entry, v8::Local<v8::String> name) {
    return entry.names.find(V8JsiRuntime::NamedPropertiesEntry::NameKey{name, name->GetIdentityHash()}) !=
           entry.names.end();
}

// Resolves a name of the object's set; not intercepted for any other name.
template <typename T>
Resolution resolveListedName(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<T>& info) {
    // The holder is the object that carries the interceptor, while the receiver may be an object
    // that inherits from it. The entry pointer and the private resolver are on the holder.
    const v8::Local<v8::Object> holder = info.Holder();
    V8JsiRuntime::NamedPropertiesEntry& entry = *entryOf(holder);
    // The cast holds because the named handler is installed with kOnlyInterceptStrings, so symbols
    // do not get here.
    const v8::Local<v8::String> string = name.As<v8::String>();
    if (!hasName(entry, string)) {
        return {};
    }
    return resolveNamedProperty(entry, info.GetIsolate(), holder, string, V8PayloadCallbacks::resolverKey(entry));
}

// The same for an index that stands for one of the object's names.
template <typename T>
Resolution resolveListedIndex(std::uint32_t index, const v8::PropertyCallbackInfo<T>& info) {
    const v8::Local<v8::Object> holder = info.Holder();
    V8JsiRuntime::NamedPropertiesEntry& entry = *entryOf(holder);
    const auto found = entry.indexNames.find(index);
    if (found == entry.indexNames.end()) {
        return {};
    }
    v8::Isolate* isolate = info.GetIsolate();
    // The resolver is given the stored string, so it sees "7" and not the number 7, just as for
    // any other name.
    return resolveNamedProperty(entry, isolate, holder, v8::Local<v8::String>::New(isolate, found->second),
                                V8PayloadCallbacks::resolverKey(entry));
}

// A data descriptor of the resolved value: writable and configurable, not enumerable.
void answerDescriptor(v8::Isolate* isolate, const Resolution& resolution,
                      const v8::PropertyCallbackInfo<v8::Value>& info) {
    // With an empty value or a terminating isolate there is nothing to describe; returning without
    // an answer leaves the pending exception as it is, and no further engine calls are made.
    if (isolate->IsExecutionTerminating() || resolution.value.IsEmpty() || resolution.value->IsUndefined()) {
        return;
    }
    const v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
    const v8::Local<v8::Object> descriptor = v8::Object::New(isolate);
    const std::pair<std::string_view, v8::Local<v8::Value>> fields[] = {
        {"value", resolution.value},
        {"writable", v8::True(isolate)},
        {"enumerable", v8::False(isolate)},
        {"configurable", v8::True(isolate)},
    };
    for (const auto& [field, fieldValue] : fields) {
        // CreateDataProperty defines the field directly, so accessors that script put on
        // Object.prototype are not run, as an ordinary set might do.
        if (!descriptor->CreateDataProperty(ctx, newString(isolate, field), fieldValue).FromMaybe(false)) {
            return;
        }
    }
    info.GetReturnValue().Set(descriptor);
}

// Shared by the setters and definers, named and indexed. Strict-mode code gets a TypeError; a
// sloppy-mode assignment is dropped silently.
template <typename Info> void rejectNamedPropertyWrite(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    if (info.ShouldThrowOnError()) {
        isolate->ThrowException(
            v8::Exception::TypeError(newString(isolate, "Named property setter is not supported")));
    }
    // Answered, so that nothing is written or defined.
    info.GetReturnValue().Set(v8::Undefined(isolate));
}

void rejectNamedPropertyDelete(const v8::PropertyCallbackInfo<v8::Boolean>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    // Setting false answers the request, so the engine does not go on to delete anything itself: a
    // sloppy-mode delete expression evaluates to false, a strict one throws.
    info.GetReturnValue().Set(false);
    if (info.ShouldThrowOnError()) {
        isolate->ThrowException(
            v8::Exception::TypeError(newString(isolate, "Named property deletion is not supported")));
    }
}

} // namespace

// -- creation and presence

jsi::Value V8JsiRuntime::createNamedPropertiesObject(const jsi::Value& prototype,
                                                     const jsi::Value& resolver) {
    V8Scope scope(*this);
    const v8::Local<v8::Value> prototypeValue = toV8(prototype);
    const v8::Local<v8::Value> resolverValue = toV8(resolver);
    // A null prototype is refused too, since null is not an object to the engine.
    if (prototypeValue.IsEmpty() || !prototypeValue->IsObject() || resolverValue.IsEmpty() ||
        !resolverValue->IsFunction()) {
        throw jsi::JSError(
            *this, toJsi(v8::Exception::TypeError(
                       newString(isolate_, "Named properties require an object prototype and a function"))));
    }

    // The template is built on the first call and kept in a global handle; later calls only
    // instantiate it.
    if (namedPropertiesTemplate_.IsEmpty()) {
        const v8::Local<v8::FunctionTemplate> functionTemplate =
            v8::FunctionTemplate::New(isolate_, nullptr, {}, {}, 0, v8::ConstructorBehavior::kAllow);
        const v8::Local<v8::ObjectTemplate> instanceTemplate = functionTemplate->InstanceTemplate();
        // Holds the entry pointer. setNamedPropertyPresence tests for exactly this count, so the
        // two must change together.
        instanceTemplate->SetInternalFieldCount(1);
        // After this, script cannot replace an instance's prototype, which is why the prototype
        // has to be supplied through the constructor before the instance is made.
        instanceTemplate->SetImmutableProto();
        // Makes Object.prototype.toString give "[object WindowProperties]". The key is a symbol,
        // so the string-only handler does not stand in its way.
        instanceTemplate->Set(v8::Symbol::GetToStringTag(isolate_), newString(isolate_, kToStringTag),
                              static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum));
        // kNonMasking lets real properties win over the interceptor. No enumerator is given, in
        // keeping with descriptors that say enumerable is false.
        instanceTemplate->SetHandler(v8::NamedPropertyHandlerConfiguration(
            &V8PayloadCallbacks::namedPropertyGetter, &V8PayloadCallbacks::namedPropertySetter,
            &V8PayloadCallbacks::namedPropertyDescriptor, &V8PayloadCallbacks::namedPropertyDeleter, nullptr,
            &V8PayloadCallbacks::namedPropertyDefiner, {},
            static_cast<v8::PropertyHandlerFlags>(
                static_cast<int>(v8::PropertyHandlerFlags::kNonMasking) |
                static_cast<int>(v8::PropertyHandlerFlags::kOnlyInterceptStrings) |
                static_cast<int>(v8::PropertyHandlerFlags::kHasNoSideEffect))));
        // The engine sends names that are array indices, such as "7", to the indexed handler and
        // not to the named one. Without this second set, such names would not be found.
        instanceTemplate->SetHandler(v8::IndexedPropertyHandlerConfiguration(
            &V8PayloadCallbacks::indexedNamedPropertyGetter, &V8PayloadCallbacks::indexedNamedPropertySetter,
            &V8PayloadCallbacks::indexedNamedPropertyDescriptor,
            &V8PayloadCallbacks::indexedNamedPropertyDeleter, nullptr,
            &V8PayloadCallbacks::indexedNamedPropertyDefiner));
        namedPropertiesTemplate_.Reset(isolate_, functionTemplate);
    }

    auto entry = std::make_unique<NamedPropertiesEntry>();
    entry->runtime = this;

    // The function is the same for each call in one context, so its prototype property is set anew
    // just before each construction. The steps are chained with ||, so the first failure skips the
    // rest. The private keys are symbols and bypass the interceptors, which matters because field
    // 0 is not yet set.
    const v8::Local<v8::Context> ctx = context();
    v8::TryCatch tryCatch(isolate_);
    v8::Local<v8::Function> constructor;
    v8::Local<v8::Object> instance;
    if (!v8::Local<v8::FunctionTemplate>::New(isolate_, namedPropertiesTemplate_)
             ->GetFunction(ctx)
             .ToLocal(&constructor) ||
        !constructor->Set(ctx, newString(isolate_, "prototype"), prototypeValue).FromMaybe(false) ||
        !constructor->NewInstance(ctx).ToLocal(&instance) ||
        !instance
             ->SetPrivate(ctx, v8::Local<v8::Private>::New(isolate_, namedPropertiesMarkerKey_),
                          v8::True(isolate_))
             .FromMaybe(false) ||
        !instance
             ->SetPrivate(ctx, v8::Local<v8::Private>::New(isolate_, namedPropertiesResolverKey_),
                          resolverValue)
             .FromMaybe(false)) {
        throwEmptyResultFailure(tryCatch, "named properties instantiation");
    }

    // The instance holds a bare pointer and namedPropertiesEntries_ owns the entry. Moving the
    // unique_ptr does not move the entry, so the pointer stays good for as long as the map keeps
    // that id.
    instance->SetAlignedPointerInInternalField(0, entry.get());
    const std::uint64_t id = nextPayloadId_++;
    namedPropertiesEntries_.emplace(id, std::move(entry));
    trackPayload(instance, PayloadKind::NamedProperties, id);
    return toJsi(instance);
}

// Adds or removes one name. Repeating a call changes nothing: a second add finds the name present,
// and removing an unknown name erases nothing.
void V8JsiRuntime::setNamedPropertyPresence(const jsi::Value& object, const jsi::Value& name, bool present) {
    V8Scope scope(*this);
    const v8::Local<v8::Context> ctx = context();
    const v8::Local<v8::Value> target = toV8(object);
    const v8::Local<v8::Value> nameValue = toV8(name);
    // The order matters: type and field count are tested before the private marker is read, and
    // entryOf is reached only after both. The marker is what tells these objects from others that
    // also have one internal field.
    bool valid = !target.IsEmpty() && target->IsObject() &&
                 target.As<v8::Object>()->InternalFieldCount() == 1 && !nameValue.IsEmpty() &&
                 nameValue->IsString();
    if (valid) {
        v8::Local<v8::Value> marker;
        valid = target.As<v8::Object>()
                    ->GetPrivate(ctx, v8::Local<v8::Private>::New(isolate_, namedPropertiesMarkerKey_))
                    .ToLocal(&marker) &&
                marker->IsTrue();
    }
    if (!valid) {
        throw jsi::JSError(*this, "Invalid named properties object or name");
    }

    NamedPropertiesEntry& entry = *entryOf(target.As<v8::Object>());
    const v8::Local<v8::String> internalized = internalize(isolate_, nameValue.As<v8::String>());
    const NamedPropertiesEntry::NameKey key{internalized, internalized->GetIdentityHash()};
    if (!present) {
        if (const auto found = entry.names.find(key); found != entry.names.end()) {
            entry.names.erase(found);
        }
    } else if (internalized->Length() != 0 && entry.names.find(key) == entry.names.end()) {
        // The global handle keeps the string alive after this call's local handles are gone, and
        // the hash is stored with it. The empty string is kept out by the length test above.
        entry.names.insert(
            NamedPropertiesEntry::Name{v8::Global<v8::String>(isolate_, internalized), key.hash});
    }

    v8::Local<v8::Uint32> index;
    v8::TryCatch tryCatch(isolate_);
    // Succeeds only for canonical indices: "7" gives 7, while "07", "-1" and "4294967295" give
    // nothing and stay in names alone. An index name is kept in both collections, which must be
    // updated together, as the indexed callbacks look only in indexNames.
    if (internalized->ToArrayIndex(ctx).ToLocal(&index)) {
        if (!present) {
            entry.indexNames.erase(index->Value());
        } else {
            // try_emplace leaves an existing entry alone and makes the global handle only when it
            // inserts.
            entry.indexNames.try_emplace(index->Value(), isolate_, internalized);
        }
    }
}

// -- lookups

void V8PayloadCallbacks::namedPropertyGetter(v8::Local<v8::Name> name,
                                             const v8::PropertyCallbackInfo<v8::Value>& info) {
    const Resolution resolution = resolveListedName(name, info);
    // Setting no return value leaves the lookup unanswered, so the engine goes on to the prototype
    // or, after a failed resolver, raises the pending exception.
    if (resolution.intercepted && !resolution.value.IsEmpty()) {
        info.GetReturnValue().Set(resolution.value);
    }
}

void V8PayloadCallbacks::indexedNamedPropertyGetter(std::uint32_t index,
                                                    const v8::PropertyCallbackInfo<v8::Value>& info) {
    const Resolution resolution = resolveListedIndex(index, info);
    if (resolution.intercepted && !resolution.value.IsEmpty()) {
        info.GetReturnValue().Set(resolution.value);
    }
}

void V8PayloadCallbacks::namedPropertyDescriptor(v8::Local<v8::Name> name,
                                                 const v8::PropertyCallbackInfo<v8::Value>& info) {
    // Asking for a descriptor runs the resolver just as a read does, so the descriptor holds the
    // item found at that moment.
    const Resolution resolution = resolveListedName(name, info);
    if (resolution.intercepted) {
        answerDescriptor(info.GetIsolate(), resolution, info);
    }
}

void V8PayloadCallbacks::indexedNamedPropertyDescriptor(std::uint32_t index,
                                                        const v8::PropertyCallbackInfo<v8::Value>& info) {
    const Resolution resolution = resolveListedIndex(index, info);
    if (resolution.intercepted) {
        answerDescriptor(info.GetIsolate(), resolution, info);
    }
}

// -- writes, definitions and deletions on the object itself

void V8PayloadCallbacks::namedPropertySetter(v8::Local<v8::Name> /*name*/, v8::Local<v8::Value> /*value*/,
                                             const v8::PropertyCallbackInfo<v8::Value>& info) {
    // The name is ignored: a write is refused whether or not the name is listed.
    rejectNamedPropertyWrite(info);
}

void V8PayloadCallbacks::indexedNamedPropertySetter(std::uint32_t /*index*/, v8::Local<v8::Value> /*value*/,
                                                    const v8::PropertyCallbackInfo<v8::Value>& info) {
    rejectNamedPropertyWrite(info);
}

void V8PayloadCallbacks::namedPropertyDefiner(v8::Local<v8::Name> /*name*/,
                                              const v8::PropertyDescriptor& /*descriptor*/,
                                              const v8::PropertyCallbackInfo<v8::Value>& info) {
    // Reached by definitions such as Object.defineProperty, which would otherwise put an own
    // property on the object beside the setter's refusal.
    rejectNamedPropertyWrite(info);
}

void V8PayloadCallbacks::indexedNamedPropertyDefiner(std::uint32_t /*index*/,
                                                     const v8::PropertyDescriptor& /*descriptor*/,
                                                     const v8::PropertyCallbackInfo<v8::Value>& info) {
    rejectNamedPropertyWrite(info);
}

void V8PayloadCallbacks::namedPropertyDeleter(v8::Local<v8::Name> /*name*/,
                                              const v8::PropertyCallbackInfo<v8::Boolean>& info) {
    // Refused for unlisted names as well. Only setNamedPropertyPresence takes a name out of the
    // entry.
    rejectNamedPropertyDelete(info);
}

void V8PayloadCallbacks::indexedNamedPropertyDeleter(std::uint32_t /*index*/,
                                                     const v8::PropertyCallbackInfo<v8::Boolean>& info) {
    rejectNamedPropertyDelete(info);
}

} // namespace tovarin::js_runtime::v8_engine
