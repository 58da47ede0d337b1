#pragma once

// Many calls into script functions from one native call (a query asking a script filter about
// each candidate): the session check, the engine's handle scope and its exception catch are made
// once for all of them, and number arguments become engine numbers with no portable value between.
// Each call fails, and ends on termination, as Realm::callScoped does. A call made anywhere but at
// the native call the batch was made in (native code that the calls' script reached, or no script
// on the stack at all) takes the realm's ordinary path, so re-entrant use is safe. Lives on the
// stack of that native call, above every call it makes; owner thread only.

#include "tovarin/js_runtime/SessionExecutionControl.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tovarin::js_runtime {

class Realm;

namespace detail {
struct RealmState;
}

class ScriptCallBatch {
public:
    explicit ScriptCallBatch(Realm& realm);
    ~ScriptCallBatch();
    ScriptCallBatch(const ScriptCallBatch&) = delete;
    ScriptCallBatch& operator=(const ScriptCallBatch&) = delete;

    [[nodiscard]] Realm& realm() const noexcept { return realm_; }
    // Whether a call here takes the batch's path.
    [[nodiscard]] bool active() const noexcept;

    ScopedValue call(const ValueHandle& function, std::span<const NativeValue> arguments);
    ScopedValue callWithThis(const ValueHandle& function, const ValueHandle& thisValue,
                             std::span<const NativeValue> arguments);

private:
    ScopedValue callActive(const ValueHandle& function, const ValueHandle* thisValue,
                           std::span<const NativeValue> arguments);

    Realm& realm_;
    detail::RealmState* state_ = nullptr; // null while inactive
    std::uint64_t depth_ = 0;             // the realm's entry depth the batch was made at
    std::optional<SessionExecutionScope> session_;
    bool engineOpen_ = false;
    // The engine's scopes, made in place: no allocation per batch.
    alignas(16) unsigned char engine_[256];
};

} // namespace tovarin::js_runtime
