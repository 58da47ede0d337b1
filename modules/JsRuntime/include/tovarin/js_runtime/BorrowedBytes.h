#pragma once

// Bytes of a script value lent to native code without a copy.

#include <cstdint>

namespace tovarin::js_runtime {

// Valid while the script value lives and its buffer is not detached.
struct BorrowedBytes {
    std::uint8_t* data = nullptr; // may be null
    std::uint64_t byteLength = 0;
    std::uint64_t elementSize = 1;
    // The source is a plain ArrayBuffer rather than a view.
    bool isArrayBuffer = false;
};

// The same fields for a borrower that writes into the range.
struct MutableBorrowedBytes {
    std::uint8_t* data = nullptr; // null only when byteLength is 0
    std::uint64_t byteLength = 0;
    std::uint64_t elementSize = 1;
    bool isArrayBuffer = false;
};

} // namespace tovarin::js_runtime
