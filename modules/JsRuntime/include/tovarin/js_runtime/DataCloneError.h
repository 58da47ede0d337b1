#pragma once

// The failure of structured clone and transfer.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tovarin::js_runtime {

enum class DataCloneErrorReason : std::uint32_t {
    // "Value is not supported by structured clone"
    UnsupportedValue = 0,
    // A transfer-list item that is not a detachable ArrayBuffer, or one that script changed while
    // the value was written.
    InvalidTransfer = 1,
    // "Transfer list contains the same ArrayBuffer more than once"
    DuplicateTransfer = 2,
    // "Transfer list contains a detached ArrayBuffer"
    DetachedTransfer = 3,
};

class DataCloneError : public std::runtime_error {
public:
    DataCloneError(DataCloneErrorReason reason, const std::string& message)
        : std::runtime_error(message), reason_(reason) {}

    DataCloneErrorReason reason() const noexcept { return reason_; }

private:
    DataCloneErrorReason reason_;
};

} // namespace tovarin::js_runtime
