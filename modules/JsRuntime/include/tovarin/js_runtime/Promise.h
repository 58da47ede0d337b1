#pragma once

// Script promises that native code settles later, often from another thread. Every copy of a
// resolver settles the same promise, and exactly one settlement wins: each path claims the shared
// status with a compare-and-swap from Pending. Off-thread settlements travel through the realm's
// completion port and take effect in its next drain of completions; the owner-thread forms settle
// at once.

#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/RealmGeneration.h"
#include "tovarin/js_runtime/ValueHandle.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tovarin::js_runtime {

class Realm;

enum class PromiseSettleState : std::uint32_t {
    Pending = 0,   // nothing has claimed the resolver
    Queued = 1,    // an off-thread settlement was posted and has not run yet
    Settled = 2,   // a settlement ran, or was attempted on the owner thread
    Abandoned = 3, // the realm's port refused the settlement; the promise can never be settled
};

enum class PromiseSettleResult : std::uint32_t {
    Queued = 0,         // posted; takes effect in the realm's next drain of completions
    Settled = 1,        // settled now, on the owner thread
    Unavailable = 2,    // no state, another realm or generation, or abandoned
    AlreadySettled = 3, // an earlier settlement claimed the resolver
};

namespace detail {

// Shared by every copy of one resolver. The last copy releases the handles (a stale handle without
// touching the engine) and the port.
struct PromiseState {
    CompletionPort port;
    std::uint64_t realmId = 0;
    RealmGeneration generation;
    ValueHandle resolveFunction;
    ValueHandle rejectFunction;
    std::atomic<std::uint32_t> status{static_cast<std::uint32_t>(PromiseSettleState::Pending)};
};

} // namespace detail

// Copyable and movable on any thread; a resolver without state settles nothing.
class PromiseResolver {
public:
    PromiseResolver() = default;
    explicit PromiseResolver(std::shared_ptr<detail::PromiseState> state) noexcept : state_(std::move(state)) {}

    // Any thread: there is state and nothing has claimed it yet.
    [[nodiscard]] bool pending() const noexcept;

    // Any thread, the owner's included: always queues through the completion port. A closed or
    // stale realm gives Unavailable (never an exception) and abandons the resolver.
    PromiseSettleResult settle(NativeValue value, bool reject) const;
    PromiseSettleResult resolve() const { return settle(NativeValue(), false); }
    PromiseSettleResult resolve(std::nullptr_t) const { return settle(NativeValue(nullptr), false); }
    PromiseSettleResult resolve(bool value) const { return settle(NativeValue(value), false); }
    PromiseSettleResult resolve(double value) const { return settle(NativeValue(value), false); }
    PromiseSettleResult resolve(int value) const { return settle(NativeValue(value), false); }
    // A null pointer resolves with the empty string.
    PromiseSettleResult resolve(const char* value) const { return settle(NativeValue(value), false); }
    PromiseSettleResult resolve(std::string value) const { return settle(NativeValue(std::move(value)), false); }
    PromiseSettleResult resolve(NativeValue value) const { return settle(std::move(value), false); }
    // The string itself is the reason, not an Error.
    PromiseSettleResult reject(std::string reason) const { return settle(NativeValue(std::move(reason)), true); }
    // So that a literal is a string reason rather than an ambiguous call; null gives "".
    PromiseSettleResult reject(const char* reason) const { return settle(NativeValue(reason), true); }
    PromiseSettleResult reject(NativeValue reason) const { return settle(std::move(reason), true); }

    // Owner of `realm`: settles now through the guarded entry, its checkpoint running the
    // reactions when no script is on the stack. The claim is never undone: a failure of the call
    // (termination, pause, script) propagates and leaves the resolver settled.
    PromiseSettleResult settleOnOwner(Realm& realm, NativeValue value, bool reject) const;
    PromiseSettleResult resolveOnOwner(Realm& realm, NativeValue value) const {
        return settleOnOwner(realm, std::move(value), false);
    }
    PromiseSettleResult rejectOnOwner(Realm& realm, NativeValue value) const {
        return settleOnOwner(realm, std::move(value), true);
    }

    [[nodiscard]] const std::shared_ptr<detail::PromiseState>& state() const noexcept { return state_; }

private:
    std::shared_ptr<detail::PromiseState> state_;
};

// What Realm::createPromise returns. Dropping it releases both references and nothing else: a
// promise whose every resolver is gone stays pending for ever.
struct Promise {
    ValueHandle value;
    PromiseResolver resolver;
};

} // namespace tovarin::js_runtime
