#pragma once

// One guest clipboard request and its result, as the DOM's text controls exchange them with the
// host. Plain values.
//
// FIXME: Only the records exist; the DOM's clipboard port that carries them arrives with the DOM
// core host module.

#include <cstdint>
#include <string>

namespace tovarin::dom_core {

enum class ClipboardOperation : std::uint8_t {
    Read = 0,
    Write = 1,
};

struct ClipboardRequest {
    std::uint64_t id = 0;
    ClipboardOperation operation = ClipboardOperation::Read;
    std::string text; // UTF-8 text to write
};

struct ClipboardResult {
    std::uint8_t status = 0; // 0 success; reads carry the platform status 1 to 3, writes 1
    std::string text;        // the text read on success, else empty

    friend bool operator==(const ClipboardResult&, const ClipboardResult&) = default;
};

} // namespace tovarin::dom_core
