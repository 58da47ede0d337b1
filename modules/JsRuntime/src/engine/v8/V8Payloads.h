#pragma once

// The native records behind host objects, host functions, native state, named-properties objects
// and buffers over native memory, and the engine callbacks that reach them. Script objects point at
// an entry (an engine external value or an aligned internal-field pointer) but never own it; the
// runtime's tables own every entry until the object is collected or the runtime goes away.
//
// Threads: owner thread only, except ExternalBufferRegistry, which engine threads fill under its
// mutex.

#include "engine/v8/V8JsiRuntime.h"

#include <functional>
#include <jsi/jsi.h>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <v8.h>
#include <vector>

namespace tovarin::js_runtime::v8_engine {

struct V8JsiRuntime::HostObjectEntry {
    std::shared_ptr<facebook::jsi::HostObject> hostObject;
    // Cleared while the runtime is destroyed; callbacks then do nothing.
    V8JsiRuntime* runtime = nullptr;
};

struct V8JsiRuntime::HostFunctionEntry {
    facebook::jsi::HostFunctionType function;
    // Set instead of `function` for a function made by createNativeFunction.
    std::unique_ptr<NativeFunctionBody> body;
    // Cleared while the runtime is destroyed; calls then return undefined.
    V8JsiRuntime* runtime = nullptr;
};

struct V8JsiRuntime::LazyPropertyEntry {
    std::function<facebook::jsi::Value()> resolve;
    // Cleared while the runtime is destroyed; reads then give undefined.
    V8JsiRuntime* runtime = nullptr;
};

struct V8JsiRuntime::NativeStateEntry {
    std::shared_ptr<facebook::jsi::NativeState> state; // may be empty
};

struct V8JsiRuntime::NamedPropertiesEntry {
    // A present name: an internalized engine string and its identity hash.
    struct Name {
        v8::Global<v8::String> handle;
        int hash = 0;
    };
    // A name looked up without making a handle for it.
    struct NameKey {
        v8::Local<v8::String> string;
        int hash = 0;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(const Name& name) const noexcept {
            return static_cast<std::size_t>(name.hash);
        }
        std::size_t operator()(const NameKey& key) const noexcept {
            return static_cast<std::size_t>(key.hash);
        }
    };
    // The same engine string. Property keys reach the interceptors internalized, as stored names
    // are, so identity decides; equal text on a hash match covers a key the engine did not
    // internalize.
    struct Equal {
        using is_transparent = void;
        bool operator()(const Name& a, const Name& b) const noexcept { return a.handle == b.handle; }
        bool operator()(const NameKey& key, const Name& name) const noexcept { return same(key, name); }
        bool operator()(const Name& name, const NameKey& key) const noexcept { return same(key, name); }
        static bool same(const NameKey& key, const Name& name) noexcept {
            if (name.handle == key.string) {
                return true;
            }
            return key.hash == name.hash && key.string->StringEquals(v8::Local<v8::String>::New(
                                                v8::Isolate::GetCurrent(), name.handle));
        }
    };

    V8JsiRuntime* runtime = nullptr;
    std::unordered_set<Name, Hash, Equal> names;
    // Present names that spell an array index, by that index.
    std::unordered_map<std::uint32_t, v8::Global<v8::String>> indexNames;
    // While the resolver runs the object answers as if it had no named properties.
    bool resolving = false;
};

// Ties one payload entry to the life of its script object.
struct V8JsiRuntime::WeakPayload {
    V8JsiRuntime* runtime = nullptr;
    PayloadKind kind = PayloadKind::HostFunction;
    std::uint64_t id = 0;
    v8::Global<v8::Object> handle; // weak
};

// Native buffers whose backing stores the engine released, waiting for the owner thread.
struct V8JsiRuntime::ExternalBufferRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<facebook::jsi::MutableBuffer>> released; // in arrival order
};

// Engine callbacks; installed on templates and handles, never called by native code.
struct V8PayloadCallbacks {
    static void weakPayloadFirstPass(const v8::WeakCallbackInfo<V8JsiRuntime::WeakPayload>& info);
    static void weakPayloadSecondPass(const v8::WeakCallbackInfo<V8JsiRuntime::WeakPayload>& info);

    static void hostObjectGetter(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Value>& info);
    static void lazyPropertyGetter(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Value>& info);
    static void hostObjectSetter(v8::Local<v8::Name> name, v8::Local<v8::Value> value,
                                 const v8::PropertyCallbackInfo<v8::Value>& info);
    static void hostObjectEnumerator(const v8::PropertyCallbackInfo<v8::Array>& info);
    static void hostFunctionTrampoline(const v8::FunctionCallbackInfo<v8::Value>& info);
    static void nativeFunctionTrampoline(const v8::FunctionCallbackInfo<v8::Value>& info);

    static void namedPropertyGetter(v8::Local<v8::Name> name,
                                    const v8::PropertyCallbackInfo<v8::Value>& info);
    static void namedPropertySetter(v8::Local<v8::Name> name, v8::Local<v8::Value> value,
                                    const v8::PropertyCallbackInfo<v8::Value>& info);
    static void namedPropertyDescriptor(v8::Local<v8::Name> name,
                                        const v8::PropertyCallbackInfo<v8::Value>& info);
    static void namedPropertyDeleter(v8::Local<v8::Name> name,
                                     const v8::PropertyCallbackInfo<v8::Boolean>& info);
    static void namedPropertyDefiner(v8::Local<v8::Name> name, const v8::PropertyDescriptor& descriptor,
                                     const v8::PropertyCallbackInfo<v8::Value>& info);
    static void indexedNamedPropertyGetter(std::uint32_t index,
                                           const v8::PropertyCallbackInfo<v8::Value>& info);
    static void indexedNamedPropertySetter(std::uint32_t index, v8::Local<v8::Value> value,
                                           const v8::PropertyCallbackInfo<v8::Value>& info);
    static void indexedNamedPropertyDescriptor(std::uint32_t index,
                                               const v8::PropertyCallbackInfo<v8::Value>& info);
    static void indexedNamedPropertyDeleter(std::uint32_t index,
                                            const v8::PropertyCallbackInfo<v8::Boolean>& info);
    static void indexedNamedPropertyDefiner(std::uint32_t index, const v8::PropertyDescriptor& descriptor,
                                            const v8::PropertyCallbackInfo<v8::Value>& info);

    // A function calling `callback` with data the entry, owned by the runtime's host-function table
    // and collected with the function; `hostFunction` marks it as a host function of the engine
    // interface.
    static facebook::jsi::Function makeFunction(V8JsiRuntime& runtime,
                                                std::unique_ptr<V8JsiRuntime::HostFunctionEntry> entry,
                                                v8::FunctionCallback callback, const facebook::jsi::PropNameID& name,
                                                unsigned int paramCount, bool hostFunction);

    // A script value lent to native code for one call (see V8PointerValue): a pointer kind refers to
    // a pointer value built in `slot`, and `built` is set.
    static facebook::jsi::Value lend(v8::Local<v8::Value> value, void* slot, bool& built);
    // lend() of a value known to be an object, inline.
    static facebook::jsi::Value lendObject(v8::Local<v8::Value> value, void* slot) {
        return V8JsiRuntime::make<facebook::jsi::Object>(new (slot) V8JsiRuntime::V8PointerValue(value));
    }

    // The key under which a named-properties object keeps its resolver.
    static v8::Local<v8::Private> resolverKey(const V8JsiRuntime::NamedPropertiesEntry& entry) {
        return key(*entry.runtime, entry.runtime->namedPropertiesResolverKey_);
    }

    // Private keys of the runtime as locals of the current handle scope.
    static v8::Local<v8::Private> key(const V8JsiRuntime& runtime, const v8::Global<v8::Private>& key) {
        return v8::Local<v8::Private>::New(runtime.isolate_, key);
    }
};

} // namespace tovarin::js_runtime::v8_engine
