#pragma once

// One guest clipboard request and its result, as the DOM's text controls exchange them with the
// host. Plain values.
//
// FIXME: The port's target is filled by the DOM core host module's control state when it arrives;
// until then whoever owns a realm's clipboard requests makes one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// The realm side of pending requests: the current realm generation and the thread-safe post that
// hands a result to the realm, where the DOM script settles the request.
struct ClipboardPortTarget {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::function<void(std::uint64_t, ClipboardResult)> post;
};

// A copyable handle for completing one realm generation's requests from any thread.
class ClipboardPort {
public:
    static constexpr std::uint64_t kMaxRequestId = 9'007'199'254'740'991; // 2^53 - 1
    static constexpr std::size_t kMaxReadBytes = 1'048'576;

    ClipboardPort() = default;
    ClipboardPort(std::weak_ptr<ClipboardPortTarget> target, std::uint64_t generation)
        : target_(std::move(target)), generation_(generation) {}

    [[nodiscard]] static bool validRequestId(std::uint64_t id) noexcept { return id >= 1 && id <= kMaxRequestId; }
    // std::invalid_argument "Clipboard request id is outside the safe integer range". Successful
    // read text over the limit becomes status 3, text that is not strict UTF-8 status 2, both
    // without text. Answers whether the result was posted (false once the realm was replaced).
    bool complete(std::uint64_t id, ClipboardResult result) const;

private:
    std::weak_ptr<ClipboardPortTarget> target_;
    std::uint64_t generation_ = 0;
};

} // namespace tovarin::dom_core
