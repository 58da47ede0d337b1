#pragma once

// The thread-safe way to hand work back to a realm's owner thread, and the wake handle through
// which a worker host tells a sleeping worker realm that messages wait.

#include "tovarin/js_runtime/RealmGeneration.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tovarin::js_runtime {

class Realm;

namespace detail {
struct CompletionState;
}

enum class CompletionPostOutcome : std::uint8_t { Posted = 0, Refused = 1 };

enum class ExternalWakeOutcome : std::uint8_t { Delivered = 0, NothingToDeliver = 1, Gone = 2 };

// Holds the completion state weakly: a forgotten handle does not keep a closed realm's state.
class ExternalWakeHandle {
public:
    ExternalWakeHandle() = default;
    explicit ExternalWakeHandle(std::weak_ptr<detail::CompletionState> state);

    // Any thread. ORs `bits` into the realm's wake bits and wakes one waiter.
    ExternalWakeOutcome wake(unsigned int bits) const noexcept;

private:
    std::weak_ptr<detail::CompletionState> state_;
};

// Cheap to copy; any thread. An unbound port refuses everything.
class CompletionPort {
public:
    using Completion = std::function<void(Realm&)>;

    CompletionPort() = default;
    explicit CompletionPort(std::shared_ptr<detail::CompletionState> state);

    // Empty completion: std::invalid_argument "Native completion is empty". A stale generation or
    // a closed port is refused and the completion is destroyed unrun with the argument.
    CompletionPostOutcome post(RealmGeneration generation, Completion completion) const;
    // Runs in the first mailbox drain that starts after the post, never in one under way.
    CompletionPostOutcome postDeferred(RealmGeneration generation, Completion completion) const;
    // All or nothing, consecutively and in order. An empty element: std::invalid_argument
    // "Native completion batch contains an empty completion", nothing posted.
    CompletionPostOutcome postBatch(RealmGeneration generation, std::vector<Completion> completions) const;

    [[nodiscard]] bool open() const noexcept;
    [[nodiscard]] ExternalWakeHandle externalWake() const;

private:
    std::shared_ptr<detail::CompletionState> state_;
};

} // namespace tovarin::js_runtime
