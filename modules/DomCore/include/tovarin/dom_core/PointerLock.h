#pragma once

// A realm's pointer-lock requests as the host sees them, and the port through which the host's
// decisions go back to the realm thread.

#include "tovarin/js_runtime/RealmGeneration.h"

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>

namespace tovarin::dom_core {

namespace detail {
struct RealmControl;
}

struct PointerLockRequest {
    std::uint8_t kind = 0;       // 0 request a lock, 1 exit the lock
    std::uint64_t requestId = 0; // 0 in exit requests
    bool transientActivation = false;
    js_runtime::RealmGeneration generation;
};

enum class PointerLockDecision : std::uint8_t {
    Granted = 0,
    ActivationDenied = 1,
    NativeCapabilityDenied = 2,
    WrongDocument = 3,
};

// "granted", "activation-denied", "native-capability-denied", "wrong-document"; empty for other values.
std::string_view pointerLockDecisionName(PointerLockDecision decision) noexcept;

class PointerLockPortSink {
public:
    virtual ~PointerLockPortSink() = default;
    // Queue the answer for the realm thread: 0 when queued, 1 when the realm is gone.
    virtual std::uint32_t decide(std::uint64_t requestId, PointerLockDecision decision) = 0;
    virtual std::uint32_t release() = 0;
    // Whether the realm can still be told.
    [[nodiscard]] virtual bool open() const = 0;
};

// The realm's own sink: answers become tasks on the realm's completion port.
class RealmPointerLockSink final : public PointerLockPortSink {
public:
    explicit RealmPointerLockSink(std::weak_ptr<detail::RealmControl> control) noexcept
        : control_(std::move(control)) {}
    std::uint32_t decide(std::uint64_t requestId, PointerLockDecision decision) override;
    std::uint32_t release() override;
    [[nodiscard]] bool open() const override;

private:
    std::weak_ptr<detail::RealmControl> control_;
};

// Copyable; an empty port refuses everything. The pointer-like members keep the sink reachable for
// callers that hold ports as shared sink references.
class PointerLockPort {
public:
    PointerLockPort() = default;
    PointerLockPort(std::nullptr_t) noexcept {}
    template <typename Sink>
        requires std::is_convertible_v<Sink*, PointerLockPortSink*>
    PointerLockPort(std::shared_ptr<Sink> sink) noexcept : sink_(std::move(sink)) {}
    explicit PointerLockPort(std::weak_ptr<detail::RealmControl> control);

    std::uint32_t decide(std::uint64_t requestId, PointerLockDecision decision) const {
        return sink_ ? sink_->decide(requestId, decision) : 1u;
    }
    std::uint32_t release() const { return sink_ ? sink_->release() : 1u; }
    [[nodiscard]] bool open() const noexcept;

    explicit operator bool() const noexcept { return sink_ != nullptr; }
    PointerLockPortSink* operator->() const noexcept { return sink_.get(); }
    [[nodiscard]] const std::shared_ptr<PointerLockPortSink>& sink() const noexcept { return sink_; }

private:
    std::shared_ptr<PointerLockPortSink> sink_;
};

} // namespace tovarin::dom_core
