#pragma once

// One guest clipboard request and its result, as the DOM's text controls exchange them with the
// host, and the port through which the host answers from any thread.

#include "tovarin/js_runtime/CompletionPort.h"
#include "tovarin/js_runtime/RealmGeneration.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tovarin::dom_core {

namespace detail {
struct RealmControl;
}

enum class ClipboardOperation : std::uint8_t {
    Read = 0,
    Write = 1,
};

struct ClipboardRequest {
    std::uint64_t id = 0;
    ClipboardOperation operation = ClipboardOperation::Read;
    std::string text; // UTF-8 text to write; empty for a read
    js_runtime::RealmGeneration generation;
};

enum class ClipboardStatus : std::uint8_t {
    Success = 0,
    Unavailable = 1,
    InvalidText = 2,
    TooLarge = 3,
};

// "success", "unavailable", "invalid-text", "too-large"; empty for other values.
std::string_view clipboardStatusName(ClipboardStatus status) noexcept;

struct ClipboardResult {
    ClipboardStatus status = ClipboardStatus::Success;
    std::string text; // the text read on success, else empty

    friend bool operator==(const ClipboardResult&, const ClipboardResult&) = default;
};

// A copyable handle for completing one realm generation's requests from any thread.
class ClipboardPort {
public:
    static constexpr std::uint64_t kMaxRequestId = 9'007'199'254'740'991; // 2^53 - 1
    static constexpr std::size_t kMaxTextBytes = 1'048'576;

    ClipboardPort() = default;
    ClipboardPort(std::weak_ptr<detail::RealmControl> control, js_runtime::RealmGeneration generation) noexcept
        : control_(std::move(control)), generation_(generation) {}

    [[nodiscard]] static bool validRequestId(std::uint64_t id) noexcept { return id >= 1 && id <= kMaxRequestId; }
    // The realm is open, of this port's generation, and its completion port is open.
    [[nodiscard]] bool open() const noexcept;
    // std::invalid_argument "Clipboard request id is outside the safe integer range". Success text
    // over the limit becomes tooLarge, text that is not strict UTF-8 invalidText, both without
    // text; any other status drops its text. Refused once the realm was closed or replaced.
    js_runtime::CompletionPostOutcome complete(std::uint64_t requestId, ClipboardResult result) const;

private:
    std::weak_ptr<detail::RealmControl> control_;
    js_runtime::RealmGeneration generation_;
};

} // namespace tovarin::dom_core
