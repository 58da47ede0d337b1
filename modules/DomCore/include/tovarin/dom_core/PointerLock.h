#pragma once

// A realm's pointer-lock requests as the host sees them, and the sink through which the host's
// decisions go back to the realm thread.

#include <cstdint>
#include <memory>

namespace tovarin::dom_core {

struct PointerLockRequest {
    std::uint8_t kind = 0;       // 0 request a lock, 1 exit the lock
    std::uint64_t requestId = 0; // 0 in exit requests
    bool transientActivation = false;
};

enum class PointerLockDecision : std::uint8_t {
    Granted = 0,
    ActivationDenied = 1,
    NativeCapabilityDenied = 2,
    WrongDocument = 3,
};

class PointerLockSink {
public:
    virtual ~PointerLockSink() = default;
    // Whether the realm can still be told.
    [[nodiscard]] virtual bool open() const = 0;
    // Queue the answer for the realm thread: 0 when queued, non-zero when the realm is gone.
    virtual std::uint32_t decide(std::uint64_t requestId, PointerLockDecision decision) = 0;
    virtual std::uint32_t release() = 0;
};

using PointerLockPort = std::shared_ptr<PointerLockSink>;

} // namespace tovarin::dom_core
