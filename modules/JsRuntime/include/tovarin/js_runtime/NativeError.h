#pragma once

// Thrown by native code to raise a script error of a given kind.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tovarin::js_runtime {

// Error, TypeError and RangeError become script errors of those classes; the others become Error
// objects whose name is the kind's name.
enum class NativeErrorKind : std::int32_t {
    Error = 0,
    TypeError = 1,
    RangeError = 2,
    AbortError = 3,
    InvalidStateError = 4,
    DataCloneError = 5,
    NotSupportedError = 6,
    OperationError = 7,
    RuntimeError = 8, // an Error named RuntimeError, as a WebAssembly trap raises
};

class NativeError : public std::runtime_error {
public:
    NativeError(NativeErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    NativeErrorKind kind() const noexcept { return kind_; }

private:
    NativeErrorKind kind_;
};

} // namespace tovarin::js_runtime
