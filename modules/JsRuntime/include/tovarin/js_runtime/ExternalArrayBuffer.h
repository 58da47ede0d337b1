#pragma once

// ArrayBuffers over native memory: the backing that owns the memory, and the holder native code
// keeps to detach or rebind the buffer later.

#include "tovarin/js_runtime/ValueHandle.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tovarin::js_runtime {

class Realm;

// Owns the memory behind an external buffer. The realm reads data() and size() once, when the
// buffer is made; from then until destruction the memory must stay at that address with that size.
// The engine may give up its reference on any thread: destruction must tolerate any thread.
class ExternalArrayBufferBacking {
public:
    virtual ~ExternalArrayBufferBacking() = default;
    [[nodiscard]] virtual std::uint8_t* data() = 0;
    [[nodiscard]] virtual std::size_t size() const = 0;
    // False for memory that ends before the backing does (native code detaches every buffer over it
    // first): such a buffer is never moved by a transfer, which would leave a second buffer over the
    // memory that no detach reaches. Transferring it is a TypeError.
    [[nodiscard]] virtual bool transferable() const { return true; }
};

// Keeps the script value of an external buffer alive; does not own the backing.
class ExternalArrayBuffer {
public:
    ExternalArrayBuffer() = default;
    explicit ExternalArrayBuffer(ValueHandle value) noexcept : value_(std::move(value)) {}

    [[nodiscard]] const ValueHandle& value() const noexcept { return value_; }

private:
    friend class Realm; // rebind replaces the handle
    ValueHandle value_;
};

} // namespace tovarin::js_runtime
