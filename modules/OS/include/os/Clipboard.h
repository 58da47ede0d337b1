#pragma once

// Plain-text clipboard: the result of a read and the rules both desktop back ends share. Only strict
// UTF-8 of at most kClipboardTextLimit bytes ever reaches a caller or another client.
//
// The read transaction and the wire identity below are the X11 back end's bookkeeping for its one
// read in flight; they live here, free of any X types, so that their rules can be checked alone.
// All of it runs on the thread that owns the windows, except the once-callback, which may be called
// from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace os {

inline constexpr std::size_t kClipboardTextLimit = 1'048'576; // bytes of UTF-8, in both directions

enum class ClipboardReadStatus : std::int32_t {
    Ok = 0,
    Unavailable = 1, // no owner, every target refused, no property, timed out, cancelled or shut down
    InvalidText = 2, // not strict UTF-8, not 8-bit data, malformed INCR or UTF-16 input
    TooLarge = 3,    // more than kClipboardTextLimit bytes
};

struct ClipboardReadResult {
    ClipboardReadStatus status = ClipboardReadStatus::Unavailable;
    std::string text; // empty unless status is Ok

    bool operator==(const ClipboardReadResult&) const = default;
};

using ClipboardReadCallback = std::function<void(ClipboardReadResult)>;

namespace detail {

// What arrived, before validation; status is Ok whenever bytes arrived.
struct ClipboardRawReadResult {
    ClipboardReadStatus status = ClipboardReadStatus::Unavailable;
    std::string text;
};

// TooLarge above the limit, InvalidText when not strict UTF-8, Ok otherwise (the empty text too).
[[nodiscard]] ClipboardReadStatus clipboardTextStatus(std::string_view text);
// A raw status other than Ok passes with an empty text; Ok bytes are checked as above.
[[nodiscard]] ClipboardReadResult validatedClipboardRead(ClipboardRawReadResult raw);
// UTF-16 code units, one per element, ending at the first 0 unit (which must be there).
[[nodiscard]] ClipboardReadResult validatedUtf16ClipboardRead(std::span<const wchar_t> units);

using ClipboardTextSetter = std::function<bool(std::string_view)>;
// False for text that is too large or not strict UTF-8, or without a setter; else the setter's answer.
[[nodiscard]] bool trySetValidatedClipboardText(std::string_view text, const ClipboardTextSetter& setter);

// Wraps the callback so that, however many copies are called however often, it runs once.
[[nodiscard]] ClipboardReadCallback onceClipboardReadCallback(ClipboardReadCallback callback);

using ClipboardRawReadConsumer = std::function<void(ClipboardRawReadResult)>;
// Calls the starter with a consumer that validates what it is given and passes it to the callback
// (once).
void requestValidatedClipboardText(const std::function<void(ClipboardRawReadConsumer)>& starter,
                                   ClipboardReadCallback callback);

// The synchronous read's loop: pumps until the read is done or no read is active any more.
void pumpX11ClipboardLegacyReadUntilComplete(const std::function<bool()>& done, const std::function<bool()>& active,
                                             const std::function<void()>& pumpOne);

// The text target a read asks for: UTF8_STRING first, TEXT as the fallback.
enum class X11ClipboardTarget : std::uint32_t {
    Utf8String = 0,
    Text = 1,
};

enum class X11ClipboardRequestOutcome : std::int32_t {
    Started = 0, // the caller must now ask the X server
    Joined = 1,  // a read was in flight; the callback waits for its result
    Refused = 2, // shut down; the callback has had Unavailable
};

enum class X11ClipboardReplyOutcome : std::int32_t {
    Ignored = 0,    // not for the read in flight
    FallBack = 1,   // the owner refused UTF8_STRING; ask for TEXT next
    Continuing = 2, // an INCR transfer goes on
    Completed = 3,  // the waiters have their result
};

// The X side of a read in flight: a requestor window made for this read only and the property the
// owner writes to. Active when both are set.
class X11ClipboardWireIdentity {
public:
    void begin(std::uint32_t requestor, std::uint32_t property) noexcept {
        requestor_ = requestor;
        property_ = property;
    }
    void clear() noexcept { begin(0, 0); }
    bool active() const noexcept { return requestor_ != 0 && property_ != 0; }
    std::uint32_t requestor() const noexcept { return requestor_; }
    std::uint32_t property() const noexcept { return property_; }
    // A SelectionNotify may name no property (a refusal).
    bool matchesSelectionNotify(std::uint32_t requestor, std::uint32_t property) const noexcept {
        return active() && requestor == requestor_ && (property == 0 || property == property_);
    }
    bool matchesPropertyNotify(std::uint32_t window, std::uint32_t atom) const noexcept {
        return active() && window == requestor_ && atom == property_;
    }

private:
    std::uint32_t requestor_ = 0;
    std::uint32_t property_ = 0;
};

// The one read in flight and every caller waiting for it. Each read has its own serial, so replies
// to an earlier read are told apart. The deadline is fixed when the read starts; INCR progress does
// not extend it. Owned by the thread that owns the windows; no lock.
class X11ClipboardReadTransaction {
public:
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;
    static constexpr std::chrono::nanoseconds kReadTimeout = std::chrono::seconds(1);

    void reset() noexcept { open_ = true; } // accepts reads again
    void shutdown();                         // refuses reads from now on and ends the one in flight
    void cancel();                           // ends the read in flight with Unavailable

    X11ClipboardRequestOutcome request(ClipboardReadCallback callback, TimePoint now);
    // With a raw result the read completes with it (validated); without one the owner refused the
    // target.
    X11ClipboardReplyOutcome notify(std::uint64_t serial, X11ClipboardTarget target,
                                    std::optional<ClipboardRawReadResult> raw);
    // `size` is the owner's announcement (bytes); more than the limit completes with TooLarge.
    X11ClipboardReplyOutcome beginIncremental(std::uint64_t serial, X11ClipboardTarget target, std::size_t size);
    // Empty bytes end the transfer.
    X11ClipboardReplyOutcome appendIncremental(std::uint64_t serial, std::string_view bytes);

    bool expired(TimePoint now) const noexcept { return active_ && now >= deadline_; }
    bool expire(TimePoint now); // true when it ended the read
    // Delivers the result to every waiter in the order they asked. The transaction is idle before
    // the first waiter runs, so a waiter may start the next read.
    void complete(ClipboardReadResult result);

    bool active() const noexcept { return active_; }
    bool incremental() const noexcept { return active_ && incremental_; }
    std::size_t incrementalSize() const noexcept { return buffer_.size(); } // bytes
    std::uint64_t serial() const noexcept { return serial_; }
    X11ClipboardTarget target() const noexcept { return target_; }

private:
    bool open_ = true;
    bool active_ = false;
    bool incremental_ = false;
    std::uint64_t lastSerial_ = 0;
    std::uint64_t serial_ = 0;
    X11ClipboardTarget target_ = X11ClipboardTarget::Utf8String;
    TimePoint deadline_{};
    std::string buffer_;
    std::vector<ClipboardReadCallback> waiters_;
};

} // namespace detail

} // namespace os
