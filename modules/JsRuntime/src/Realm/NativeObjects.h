#pragma once

// The realm side of native-object wrappers: the native state a wrapper carries, the realm's cache
// of live wrappers by token, and the queue of tokens whose wrappers the engine collected.

#include "tovarin/js_runtime/NativeObject.h"

#include <jsi/jsi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tovarin::js_runtime {
class Realm;
}

namespace tovarin::js_runtime::detail {

struct NativeObjectTokenHash {
    std::size_t operator()(const NativeObjectToken& token) const noexcept {
        std::uint64_t h = token.owner;
        for (const std::uint64_t field : {std::uint64_t{token.slot}, std::uint64_t{token.generation},
                                          std::uint64_t{token.tag}}) {
            h ^= field + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        }
        return static_cast<std::size_t>(h);
    }
};

// Tokens of collected wrappers, per owner. Shared by the realm state; wrappers reach it only
// through weak references, so they never extend its life. Any thread, under its mutex.
struct CollectedNativeObjects {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::vector<NativeObjectToken>> tokensByOwner; // may hold duplicates
    bool overflowed = false; // a token was lost: the next take rescans the cache
    bool closed = false;

    // Drops everything; later collections and takes find nothing.
    void close() noexcept;
    // Queues one token unless closed; an allocation failure sets `overflowed` instead.
    void queue(const NativeObjectToken& token) noexcept;
};

// Attached to a wrapper as its engine native state.
class NativeObjectState final : public facebook::jsi::NativeState {
public:
    NativeObjectState(NativeObjectToken objectToken, std::weak_ptr<CollectedNativeObjects> queue) noexcept
        : token(objectToken), collection(std::move(queue)) {}
    // Runs when the engine releases the wrapper: queues the token for a Collected, unretired one.
    ~NativeObjectState() override;

    NativeObjectToken token;
    bool retired = false;
    std::weak_ptr<CollectedNativeObjects> collection; // empty for Manual and after retirement
};

struct NativeObjectCacheEntry {
    std::optional<facebook::jsi::WeakObject> wrapper;
    bool reportsCollection = false;
};

using NativeObjectCache = std::unordered_map<NativeObjectToken, NativeObjectCacheEntry, NativeObjectTokenHash>;

// The wrappers of an owner listed by slot: the newest token wrapped at each slot and its wrapper,
// by a weak reference each, or for an owner that holds them, at the slot's index of its table.
struct SlotListedNativeObject {
    std::uint32_t generation = 0;
    std::uint32_t tag = 0;
    std::optional<facebook::jsi::WeakObject> wrapper;
    bool held = false; // the table's element at the slot is the token's wrapper
};
struct SlotListedOwner {
    std::uint64_t owner = 0;
    std::vector<SlotListedNativeObject> bySlot;
    // For an owner that holds its wrappers: the engine's slot chunks, slot / chunk size each,
    // made as the slots reach them (a held wrapper costs the engine no handle of its own).
    bool holds = false;
    std::vector<facebook::jsi::Object> chunks;
};

// For tests: behaves as if queuing had failed for every token so far.
struct NativeObjectCollectionTestAccess {
    static void simulateOverflow(Realm& realm);
};

} // namespace tovarin::js_runtime::detail
