/*
 * Checks clipboard text for size and well-formed encoding before a caller sees it, and keeps the
 * state of one X11 clipboard read at a time. The first request() starts a read under a new serial,
 * and later ones join it and share its result. Replies enter through notify(), beginIncremental()
 * and appendIncremental(), which ignore a serial other than the current one and return an outcome
 * that tells the caller how to go on. Each started read ends in complete(), be it by data, error,
 * expiry or cancel. The transaction takes no lock, so its calls must not overlap across threads.
 */
#include "os/Clipboard.h"

#include "os/NativeFile.h"
#include "os/Utf8.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

namespace os::detail {

namespace {

ClipboardReadResult failure(ClipboardReadStatus status) {
    return ClipboardReadResult{status, {}};
}

} // namespace

// The size is tested first, so the UTF-8 scan never runs over more than the limit. Text of exactly
// the limit passes.
ClipboardReadStatus clipboardTextStatus(std::string_view text) {
    if (text.size() > kClipboardTextLimit) return ClipboardReadStatus::TooLarge;
    if (!strictUtf8(text)) return ClipboardReadStatus::InvalidText;
    return ClipboardReadStatus::Ok;
}

// A failed raw read keeps its own status and its text is dropped; only an Ok one is checked
// further.
ClipboardReadResult validatedClipboardRead(ClipboardRawReadResult raw) {
    if (raw.status != ClipboardReadStatus::Ok) return failure(raw.status);
    const ClipboardReadStatus status = clipboardTextStatus(raw.text);
    if (status != ClipboardReadStatus::Ok) return failure(status);
    return ClipboardReadResult{ClipboardReadStatus::Ok, std::move(raw.text)};
}

// Takes units up to the first zero and ignores what follows it. A terminator is required, so an
// empty span is invalid, while a lone zero is valid empty text.
ClipboardReadResult validatedUtf16ClipboardRead(std::span<const wchar_t> units) {
    if (units.empty()) return failure(ClipboardReadStatus::InvalidText);

    // 1. The terminator, looked for no further than one unit past the largest text that may fit.
    const std::size_t window = std::min<std::size_t>(units.size(), kClipboardTextLimit + 1);
    const auto end = std::find(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(window), wchar_t{0});
    // A full window without a terminator holds limit + 1 units, and each adds at least one UTF-8
    // byte, so the text cannot fit. A shorter window means that the input ended unterminated.
    if (end == units.begin() + static_cast<std::ptrdiff_t>(window)) {
        return failure(window == kClipboardTextLimit + 1 ? ClipboardReadStatus::TooLarge
                                                         : ClipboardReadStatus::InvalidText);
    }
    const std::size_t count = static_cast<std::size_t>(end - units.begin());

    // 2. Well-formedness and the UTF-8 size, before anything is converted.
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto unit = static_cast<std::uint32_t>(units[i]);
        if (isHighSurrogate(unit)) {
            // The low half must lie before the terminator, hence the comparison with count and not
            // with the span's size.
            if (i + 1 >= count || !isLowSurrogate(static_cast<std::uint32_t>(units[i + 1]))) {
                return failure(ClipboardReadStatus::InvalidText);
            }
            // A pair makes one scalar of 4 bytes. The extra step skips the low half, which the
            // next pass would refuse as a lone one.
            size += 4;
            ++i;
        } else if (isLowSurrogate(unit) || unit > 0x10FFFF) {
            return failure(ClipboardReadStatus::InvalidText);
        } else {
            // A wide element may already hold a whole scalar above the basic plane; it takes 4 bytes.
            size += utf8Width(unit);
        }
        // Tested on each pass, so oversized text is refused before anything is allocated.
        if (size > kClipboardTextLimit) return failure(ClipboardReadStatus::TooLarge);
    }

    // 3. Conversion.
    std::string text;
    // The size is exact after step 2, so the text does not grow again while it is filled.
    text.reserve(size);
    for (std::size_t i = 0; i < count; ++i) {
        const auto unit = static_cast<std::uint32_t>(units[i]);
        if (isHighSurrogate(unit)) {
            // Needs no bounds check, since step 2 has shown that a low half follows. 0xD83D and
            // 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            const auto low = static_cast<std::uint32_t>(units[++i]);
            appendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            appendUtf8(text, unit);
        }
    }
    return ClipboardReadResult{ClipboardReadStatus::Ok, std::move(text)};
}

// False covers refused text, an empty setter and a failure reported by the setter alike.
bool trySetValidatedClipboardText(std::string_view text, const ClipboardTextSetter& setter) {
    if (clipboardTextStatus(text) != ClipboardReadStatus::Ok) return false;
    if (!setter) return false;
    return setter(text);
}

// Copies of the returned callback share one record, so the first call through any of them wins and
// later ones do nothing, even from several threads.
ClipboardReadCallback onceClipboardReadCallback(ClipboardReadCallback callback) {
    struct Record {
        std::atomic<bool> called{false};
        ClipboardReadCallback callback;
    };
    auto record = std::make_shared<Record>();
    record->callback = std::move(callback);
    return [record](ClipboardReadResult result) {
        if (record->called.exchange(true)) return;
        // Moved out so that what the callback captured is released after this call, not when the
        // last copy of the wrapper goes.
        ClipboardReadCallback callback = std::move(record->callback);
        if (callback) callback(std::move(result));
    };
}

// The starter may call its consumer at once, later or repeatedly; only the first raw result is
// validated and passed on.
void requestValidatedClipboardText(const std::function<void(ClipboardRawReadConsumer)>& starter,
                                   ClipboardReadCallback callback) {
    ClipboardReadCallback once = onceClipboardReadCallback(std::move(callback));
    starter([once](ClipboardRawReadResult raw) { once(validatedClipboardRead(std::move(raw))); });
}

// Both conditions are tested before each step, so a finished read pumps nothing. There is no time
// limit here: one of them has to change through what pumpOne does.
void pumpX11ClipboardLegacyReadUntilComplete(const std::function<bool()>& done, const std::function<bool()>& active,
                                             const std::function<void()>& pumpOne) {
    while (!done() && active()) pumpOne();
}

// --- the read transaction

void X11ClipboardReadTransaction::shutdown() {
    // Closed before cancelling, so a waiter that calls request() from its callback is refused and
    // cannot start a new read.
    open_ = false;
    cancel();
}

void X11ClipboardReadTransaction::cancel() {
    if (active_) complete(failure(ClipboardReadStatus::Unavailable));
}

X11ClipboardRequestOutcome X11ClipboardReadTransaction::request(ClipboardReadCallback callback, TimePoint now) {
    if (!open_) {
        if (callback) callback(failure(ClipboardReadStatus::Unavailable));
        return X11ClipboardRequestOutcome::Refused;
    }
    // Queued before the active test, so joined callers wait too. They share the deadline set by
    // the first request, which joining does not extend.
    if (callback) waiters_.push_back(std::move(callback));
    if (active_) return X11ClipboardRequestOutcome::Joined;
    buffer_.clear();
    active_ = true;
    incremental_ = false;
    target_ = X11ClipboardTarget::Utf8String;
    deadline_ = now + kReadTimeout;
    // A new number for each read makes late replies to an earlier one fail the serial test.
    serial_ = ++lastSerial_;
    return X11ClipboardRequestOutcome::Started;
}

X11ClipboardReplyOutcome X11ClipboardReadTransaction::notify(std::uint64_t serial, X11ClipboardTarget target,
                                                            std::optional<ClipboardRawReadResult> raw) {
    if (!active_ || serial != serial_ || target != target_) return X11ClipboardReplyOutcome::Ignored;
    // Any raw result ends the read, even one with a failure status. Only an absent one leads to
    // the second target.
    if (raw) {
        complete(validatedClipboardRead(std::move(*raw)));
        return X11ClipboardReplyOutcome::Completed;
    }
    // Serial and deadline stay the same for the second attempt. With target_ changed, a repeated
    // reply for the first target is ignored.
    if (target == X11ClipboardTarget::Utf8String) {
        target_ = X11ClipboardTarget::Text;
        return X11ClipboardReplyOutcome::FallBack;
    }
    complete(failure(ClipboardReadStatus::Unavailable));
    return X11ClipboardReplyOutcome::Completed;
}

X11ClipboardReplyOutcome X11ClipboardReadTransaction::beginIncremental(std::uint64_t serial,
                                                                      X11ClipboardTarget target, std::size_t size) {
    if (!active_ || serial != serial_ || target != target_ || incremental_) return X11ClipboardReplyOutcome::Ignored;
    // The announced size only serves to refuse early and to reserve; appendIncremental() checks
    // what really arrives.
    if (size > kClipboardTextLimit) {
        complete(failure(ClipboardReadStatus::TooLarge));
        return X11ClipboardReplyOutcome::Completed;
    }
    incremental_ = true;
    buffer_.clear();
    buffer_.reserve(size);
    return X11ClipboardReplyOutcome::Continuing;
}

X11ClipboardReplyOutcome X11ClipboardReadTransaction::appendIncremental(std::uint64_t serial,
                                                                       std::string_view bytes) {
    if (!active_ || serial != serial_ || !incremental_) return X11ClipboardReplyOutcome::Ignored;
    // An empty chunk is the INCR end mark. Validation waits until here because a chunk may end in
    // the middle of a character.
    if (bytes.empty()) {
        std::string text = std::move(buffer_);
        complete(validatedClipboardRead(ClipboardRawReadResult{ClipboardReadStatus::Ok, std::move(text)}));
        return X11ClipboardReplyOutcome::Completed;
    }
    // The buffer never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and
    // 90 bytes held, 10 more are taken and 11 are refused.
    if (bytes.size() > kClipboardTextLimit - buffer_.size()) {
        complete(failure(ClipboardReadStatus::TooLarge));
        return X11ClipboardReplyOutcome::Completed;
    }
    buffer_.append(bytes);
    return X11ClipboardReplyOutcome::Continuing;
}

bool X11ClipboardReadTransaction::expire(TimePoint now) {
    if (!expired(now)) return false;
    complete(failure(ClipboardReadStatus::Unavailable));
    return true;
}

// Resets the state and takes the waiters out before calling any of them, so a callback may call
// request() again: its waiter joins the new read, not this loop.
void X11ClipboardReadTransaction::complete(ClipboardReadResult result) {
    active_ = false;
    incremental_ = false;
    target_ = X11ClipboardTarget::Utf8String;
    buffer_.clear();
    buffer_.shrink_to_fit(); // up to a MiB reserved by an INCR announcement
    std::vector<ClipboardReadCallback> waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& waiter : waiters) {
        if (waiter) waiter(result);
    }
}

} // namespace os::detail
