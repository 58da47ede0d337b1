/*
 * Checks the clipboard rules without a display: text validation and its size limit, delivery of a
 * result exactly once, matching of X11 replies and the life of one X11 read. Raw text has to pass
 * validation before it reaches a caller or a setter, and a failure carries a status with empty
 * text. The transaction tests play the selection owner by feeding replies by hand, each tagged
 * with the serial of the read it answers. Time is passed in as a value, so the deadline is tested
 * without waiting.
 */
#include "os/Clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using os::ClipboardReadResult;
using os::ClipboardReadStatus;
using os::kClipboardTextLimit;
using os::detail::ClipboardRawReadResult;
using os::detail::X11ClipboardReadTransaction;
using os::detail::X11ClipboardReplyOutcome;
using os::detail::X11ClipboardRequestOutcome;
using os::detail::X11ClipboardTarget;
using Status = ClipboardReadStatus;

// A fixed start for the reads. Deadlines are computed from this value, so the results don't depend
// on the real clock.
const X11ClipboardReadTransaction::TimePoint t0{std::chrono::seconds(100)};

ClipboardReadResult ok(std::string text) {
    return {Status::Ok, std::move(text)};
}
ClipboardReadResult failed(Status status) {
    return {status, {}};
}

TEST(ClipboardRules, TextValidation) {
    struct Case {
        std::string text;
        Status status;
    };
    // The limit counts bytes and is inclusive: a text of exactly kClipboardTextLimit bytes passes
    // and one byte more is TooLarge. The malformed entries cover the separate ways in which UTF-8
    // can be wrong.
    const std::vector<Case> cases{
        {"", Status::Ok},
        {"plain", Status::Ok},
        {"h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80", Status::Ok},
        {std::string("a\0b", 3), Status::Ok}, // NUL is ASCII
        {std::string(kClipboardTextLimit, 'x'), Status::Ok},
        {std::string(kClipboardTextLimit + 1, 'x'), Status::TooLarge},
        {"\xC0\xAF", Status::InvalidText},         // overlong '/'
        {"\xED\xA0\x80", Status::InvalidText},     // encoded surrogate
        {"\xF4\x90\x80\x80", Status::InvalidText}, // above U+10FFFF
        {"ab\xE2\x9C", Status::InvalidText},       // truncated
    };
    for (const auto& c : cases) {
        // Prints at most 16 bytes of the text plus its size, because two of the cases are a
        // megabyte long.
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 16)) + " size " + std::to_string(c.text.size()));
        EXPECT_EQ(os::detail::clipboardTextStatus(c.text), c.status);
        const ClipboardReadResult read = os::detail::validatedClipboardRead({Status::Ok, c.text});
        EXPECT_EQ(read.status, c.status);
        // Rejected text must not leak out beside the error status, so the result is empty unless
        // the status is Ok.
        EXPECT_EQ(read.text, c.status == Status::Ok ? c.text : "");
        // Writing takes exactly what reading would accept, and never calls the setter otherwise.
        int calls = 0;
        // The lambda counts its calls, since a false return alone would not show whether the
        // setter had been given the rejected text.
        const bool set = os::detail::trySetValidatedClipboardText(c.text, [&](std::string_view text) {
            ++calls;
            EXPECT_EQ(text, c.text);
            return true;
        });
        EXPECT_EQ(set, c.status == Status::Ok);
        EXPECT_EQ(calls, c.status == Status::Ok ? 1 : 0);
    }
    // A raw failure passes with its status and without text; the setter's own answer counts.
    EXPECT_EQ(os::detail::validatedClipboardRead({Status::Unavailable, "stale"}), failed(Status::Unavailable));
    // The text "x" is far below the limit, so the status comes from the raw result and is not
    // worked out again from the text.
    EXPECT_EQ(os::detail::validatedClipboardRead({Status::TooLarge, "x"}), failed(Status::TooLarge));
    EXPECT_FALSE(os::detail::trySetValidatedClipboardText("ok", [](std::string_view) { return false; }));
    // An empty setter makes the call return false even though the text is valid.
    EXPECT_FALSE(os::detail::trySetValidatedClipboardText("ok", {}));
}

TEST(ClipboardRules, Utf16Input) {
    struct Case {
        const char* name;
        std::vector<wchar_t> units;
        ClipboardReadResult result;
    };
    // wchar_t has 32 bits here, so an element may hold a whole scalar such as 0x1F600 as well as
    // half of a surrogate pair. Both forms have to give the same UTF-8: 0xD83D, 0xDE00 is 0x10000
    // + 0x3D * 0x400 + 0x200 = 0x1F600.
    const std::vector<Case> cases{
        {"text then terminator", {0x48, 0x69, 0}, ok("Hi")},
        {"stops at the first terminator", {0x48, 0, 0x69, 0}, ok("H")},
        {"terminator first", {0, 0x48}, ok("")},
        {"empty span", {}, failed(Status::InvalidText)},
        {"no terminator", {0x48, 0x69}, failed(Status::InvalidText)},
        {"lone low surrogate", {0xDC00, 0}, failed(Status::InvalidText)},
        {"lone high surrogate", {0xD83D, 0x41, 0}, failed(Status::InvalidText)},
        {"high surrogate at the end", {0xD83D, 0}, failed(Status::InvalidText)},
        {"above U+10FFFF", {0x110000, 0}, failed(Status::InvalidText)},
        {"surrogate pair", {0xD83D, 0xDE00, 0}, ok("\xF0\x9F\x98\x80")},
        {"two and three bytes", {0xE9, 0x2713, 0}, ok("\xC3\xA9\xE2\x9C\x93")},
        {"whole scalar in one element", {0x1F600, 0}, ok("\xF0\x9F\x98\x80")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(os::detail::validatedUtf16ClipboardRead(c.units), c.result);
    }

    // Size limits, counted in UTF-8 bytes.
    std::vector<wchar_t> units(kClipboardTextLimit, L'a');
    // The terminator doesn't count towards the limit, so 1,048,576 letters followed by 0 are still
    // accepted whole.
    units.push_back(0);
    EXPECT_EQ(os::detail::validatedUtf16ClipboardRead(units).text.size(), kClipboardTextLimit);
    // Overwrites the terminator, which makes the input both too long and unterminated. The size
    // answer takes precedence over InvalidText.
    units.back() = L'a';
    EXPECT_EQ(os::detail::validatedUtf16ClipboardRead(units).status, Status::TooLarge); // 1,048,577 units, no 0
    units.push_back(0);
    EXPECT_EQ(os::detail::validatedUtf16ClipboardRead(units).status, Status::TooLarge);
    // 1,048,576 / 3 is 349,525, and one more unit makes 349,526 * 3 = 1,048,578 bytes. The number
    // of units is far below the limit, so counting units instead of bytes would let this through.
    std::vector<wchar_t> wide(kClipboardTextLimit / 3 + 1, 0x2713); // 3 bytes each: one unit too many
    wide.push_back(0);
    EXPECT_EQ(os::detail::validatedUtf16ClipboardRead(wide).status, Status::TooLarge);
    // 262,144 scalars of four bytes fill the limit exactly, and the letter added next exceeds it
    // by one byte.
    std::vector<wchar_t> astral(kClipboardTextLimit / 4, 0x1F600);
    astral.push_back(L'a');
    astral.push_back(0);
    EXPECT_EQ(os::detail::validatedUtf16ClipboardRead(astral).status, Status::TooLarge);
}

TEST(ClipboardRules, OnceCallbackRunsOnceAcrossCopiesAndThreads) {
    std::atomic<int> calls{0};
    ClipboardReadResult seen;
    // The wrapper may be copied, and the copies must share one record of having run. With a flag
    // per copy, the original and the copy below could each call through.
    const os::ClipboardReadCallback once = os::detail::onceClipboardReadCallback([&](ClipboardReadResult result) {
        ++calls;
        seen = std::move(result);
    });
    const os::ClipboardReadCallback copy = once;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Odd threads use the copy and even ones the original, so the race is also between the two
        // objects. The winner doesn't matter because each thread passes the same text.
        threads.emplace_back([&, i] { (i % 2 ? copy : once)(ok("first")); });
    }
    // Joining before reading makes the plain variable "seen" visible here without a lock, as the
    // one permitted call is its sole writer.
    for (auto& t : threads) t.join();
    once(ok("later"));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen, ok("first"));
    // An empty callback is simply never called.
    os::detail::onceClipboardReadCallback({})(ok("x"));
}

TEST(ClipboardRules, RequestValidatedPassesTheValidatedResultOnce) {
    std::vector<ClipboardReadResult> results;
    os::detail::requestValidatedClipboardText(
        [](const os::detail::ClipboardRawReadConsumer& consume) {
            // The first answer settles the request even though it is invalid. The valid text that
            // follows must not replace the failure.
            consume({Status::Ok, "\xC0\xAF"});
            consume({Status::Ok, "again"}); // two completion paths: the caller still hears once
        },
        [&](ClipboardReadResult result) { results.push_back(std::move(result)); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], failed(Status::InvalidText));
}

TEST(ClipboardRules, LegacyPumpStopsWhenDoneOrIdle) {
    int pumped = 0;
    // The first function says whether the read is done and the second whether it is worth going
    // on. Done is reached after three pumps, so the count stops at 3.
    os::detail::pumpX11ClipboardLegacyReadUntilComplete([&] { return pumped == 3; }, [] { return true; },
                                                        [&] { ++pumped; });
    EXPECT_EQ(pumped, 3);
    // Not done, but nothing left to wait for: the pump must return without a single step, or this
    // call would never end.
    os::detail::pumpX11ClipboardLegacyReadUntilComplete([] { return false; }, [] { return false; },
                                                        [&] { ++pumped; });
    EXPECT_EQ(pumped, 3);
}

TEST(ClipboardRules, WireIdentityMatching) {
    os::detail::X11ClipboardWireIdentity wire;
    EXPECT_FALSE(wire.active());
    // An idle identity must not match an event whose ids are zero, although zero is also what an
    // unset field would hold.
    EXPECT_FALSE(wire.matchesSelectionNotify(0, 0));
    wire.begin(5, 0);
    EXPECT_FALSE(wire.active()); // both halves are needed
    wire.begin(5, 7);
    EXPECT_TRUE(wire.active());
    EXPECT_TRUE(wire.matchesSelectionNotify(5, 7));
    EXPECT_TRUE(wire.matchesSelectionNotify(5, 0)); // a refusal names no property
    EXPECT_FALSE(wire.matchesSelectionNotify(6, 7));
    EXPECT_FALSE(wire.matchesSelectionNotify(5, 8));
    EXPECT_TRUE(wire.matchesPropertyNotify(5, 7));
    // Unlike a selection reply, a property event has no form without a property, so zero is not
    // accepted here.
    EXPECT_FALSE(wire.matchesPropertyNotify(5, 0));
    EXPECT_FALSE(wire.matchesPropertyNotify(6, 7));
    wire.clear();
    EXPECT_FALSE(wire.active());
    EXPECT_FALSE(wire.matchesPropertyNotify(5, 7));
}

// Stores results with the id of the waiter, so tests can check the order of delivery as well as
// the content. The callbacks keep a pointer to this object, which must stay alive and in place
// until they have run.
struct Recorder {
    std::vector<std::pair<int, ClipboardReadResult>> calls;
    os::ClipboardReadCallback callback(int id) {
        return [this, id](ClipboardReadResult result) { calls.emplace_back(id, std::move(result)); };
    }
};

TEST(ClipboardRules, TransactionJoinsReadsAndDeliversInOrder) {
    X11ClipboardReadTransaction read;
    Recorder recorder;
    EXPECT_EQ(read.request(recorder.callback(1), t0), X11ClipboardRequestOutcome::Started);
    const std::uint64_t first = read.serial();
    EXPECT_EQ(read.target(), X11ClipboardTarget::Utf8String);
    // A second request during a read adds a waiter and starts nothing new, so the serial and the
    // target stay as they were.
    EXPECT_EQ(read.request(recorder.callback(2), t0), X11ClipboardRequestOutcome::Joined);
    EXPECT_EQ(read.serial(), first);

    // Answers for another read or another target are not taken.
    EXPECT_EQ(read.notify(first + 1, X11ClipboardTarget::Utf8String, ClipboardRawReadResult{Status::Ok, "x"}),
              X11ClipboardReplyOutcome::Ignored);
    EXPECT_EQ(read.notify(first, X11ClipboardTarget::Text, ClipboardRawReadResult{Status::Ok, "x"}),
              X11ClipboardReplyOutcome::Ignored);
    EXPECT_TRUE(recorder.calls.empty());

    EXPECT_EQ(read.notify(first, X11ClipboardTarget::Utf8String, ClipboardRawReadResult{Status::Ok, "text"}),
              X11ClipboardReplyOutcome::Completed);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0], std::make_pair(1, ok("text")));
    EXPECT_EQ(recorder.calls[1], std::make_pair(2, ok("text")));
    EXPECT_FALSE(read.active());

    // A waiter that asks again from inside its call starts the next read, with a new serial.
    Recorder second;
    // Stays empty if the waiter is not called at all, which the later comparison tells apart from
    // a wrong outcome.
    std::optional<X11ClipboardRequestOutcome> nested;
    read.request([&](ClipboardReadResult) { nested = read.request(second.callback(3), t0); }, t0);
    // Cancelling has to make the transaction idle before it calls the waiters. If it did so
    // afterwards, the nested request would join the ending read or be wiped out with it.
    read.cancel();
    EXPECT_EQ(nested, X11ClipboardRequestOutcome::Started);
    EXPECT_TRUE(read.active());
    // The outer read already took a serial above "first", so the nested read has to lie beyond
    // first + 1.
    EXPECT_GT(read.serial(), first + 1);
    read.cancel();
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(second.calls[0].second, failed(Status::Unavailable));
}

TEST(ClipboardRules, TransactionFallsBackFromUtf8StringToText) {
    X11ClipboardReadTransaction read;
    Recorder recorder;
    read.request(recorder.callback(1), t0);
    const std::uint64_t serial = read.serial();
    // No value means that the owner refused the target. The first refusal moves the same read,
    // with the same serial, on to Text and tells no waiter; the second ends it as Unavailable.
    EXPECT_EQ(read.notify(serial, X11ClipboardTarget::Utf8String, std::nullopt), X11ClipboardReplyOutcome::FallBack);
    EXPECT_EQ(read.target(), X11ClipboardTarget::Text);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(read.notify(serial, X11ClipboardTarget::Text, std::nullopt), X11ClipboardReplyOutcome::Completed);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].second, failed(Status::Unavailable));
    EXPECT_EQ(read.target(), X11ClipboardTarget::Utf8String); // idle again

    // A raw answer is validated on the way.
    read.request(recorder.callback(2), t0);
    EXPECT_EQ(read.notify(read.serial(), X11ClipboardTarget::Utf8String, ClipboardRawReadResult{Status::Ok, "\xED\xA0\x80"}),
              X11ClipboardReplyOutcome::Completed);
    EXPECT_EQ(recorder.calls.back().second, failed(Status::InvalidText));
}

TEST(ClipboardRules, TransactionIncrementalTransfers) {
    struct Case {
        const char* name;
        // The announced size can end a transfer early but is not a promise: several cases announce
        // 0 and still deliver text.
        std::size_t announced;
        std::vector<std::string> chunks; // an empty chunk ends the transfer
        ClipboardReadResult result;
    };
    // Two halves of 524,288 bytes reach the limit exactly. A third chunk of one byte crosses it
    // and ends the read at once, without the closing empty chunk.
    const std::string half(kClipboardTextLimit / 2, 'h');
    const std::vector<Case> cases{
        {"chunks joined", 6, {"abc", "def", ""}, ok("abcdef")},
        {"exactly the limit", kClipboardTextLimit, {half, half, ""}, ok(half + half)},
        {"announced too large", 2 * kClipboardTextLimit, {}, failed(Status::TooLarge)},
        {"chunks cross the limit", 0, {half, half, "x"}, failed(Status::TooLarge)},
        {"validated at the end", 0, {"\xE2\x9C", "\x93\xC0", ""}, failed(Status::InvalidText)},
        {"split scalar is fine", 0, {"\xE2\x9C", "\x93", ""}, ok("\xE2\x9C\x93")},
        {"empty transfer", 0, {""}, ok("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X11ClipboardReadTransaction read;
        Recorder recorder;
        read.request(recorder.callback(1), t0);
        const std::uint64_t serial = read.serial();
        // Data before beginIncremental is dropped and must not turn up in the result. The read
        // itself goes on.
        EXPECT_EQ(read.appendIncremental(serial, "early"), X11ClipboardReplyOutcome::Ignored); // not incremental
        auto outcome = read.beginIncremental(serial, X11ClipboardTarget::Utf8String, c.announced);
        // An announcement of twice the limit completes the read inside beginIncremental, so no
        // chunk may follow and the loop is skipped.
        if (outcome == X11ClipboardReplyOutcome::Continuing) {
            EXPECT_TRUE(read.incremental());
            EXPECT_EQ(read.beginIncremental(serial, X11ClipboardTarget::Utf8String, 1),
                      X11ClipboardReplyOutcome::Ignored); // once per read
            EXPECT_EQ(read.appendIncremental(serial + 1, "other read"), X11ClipboardReplyOutcome::Ignored);
            for (const auto& chunk : c.chunks) {
                // Chunks are joined before validation, since a sender may cut in the middle of a
                // character: "\xE2\x9C" and "\x93" are invalid alone but valid together.
                outcome = read.appendIncremental(serial, chunk);
                if (outcome != X11ClipboardReplyOutcome::Continuing) break;
            }
        }
        EXPECT_EQ(outcome, X11ClipboardReplyOutcome::Completed);
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].second.status, c.result.status);
        // Compares with == inside EXPECT_TRUE so that a mismatch doesn't print strings of a
        // megabyte.
        EXPECT_TRUE(recorder.calls[0].second.text == c.result.text);
        EXPECT_FALSE(read.active());
        EXPECT_FALSE(read.incremental());
        // The collected bytes have to be gone after completion, or the next incremental read would
        // start with them.
        EXPECT_EQ(read.incrementalSize(), 0u);
    }
}

TEST(ClipboardRules, TransactionDeadlineIsFixedAtTheStart) {
    X11ClipboardReadTransaction read;
    Recorder recorder;
    read.request(recorder.callback(1), t0);
    const std::uint64_t serial = read.serial();
    read.beginIncremental(serial, X11ClipboardTarget::Utf8String, 10);
    read.appendIncremental(serial, "progress"); // does not extend the deadline
    // The deadline lies one second after the request and is inclusive: at 999 ms the read still
    // runs, at exactly 1,000 ms it has expired.
    const auto almost = t0 + std::chrono::milliseconds(999);
    EXPECT_FALSE(read.expired(almost));
    EXPECT_FALSE(read.expire(almost));
    EXPECT_TRUE(read.expired(t0 + std::chrono::seconds(1)));
    // Expiry ends the read as Unavailable and discards the partial "progress" text. The return
    // value tells whether a read was ended, so the idle call below gives false.
    EXPECT_TRUE(read.expire(t0 + std::chrono::seconds(1)));
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].second, failed(Status::Unavailable));
    EXPECT_FALSE(read.expired(t0 + std::chrono::seconds(5))); // idle reads never expire
    EXPECT_FALSE(read.expire(t0 + std::chrono::seconds(5)));
}

TEST(ClipboardRules, TransactionShutdownRefusesUntilReset) {
    X11ClipboardReadTransaction read;
    Recorder recorder;
    read.request(recorder.callback(1), t0);
    read.shutdown(); // the read in flight ends
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].second, failed(Status::Unavailable));
    // Shutdown lasts beyond the read it ended. A refused caller still hears through its callback,
    // so it need not handle the return value to learn of the failure.
    EXPECT_EQ(read.request(recorder.callback(2), t0), X11ClipboardRequestOutcome::Refused);
    ASSERT_EQ(recorder.calls.size(), 2u); // answered at once
    EXPECT_EQ(recorder.calls[1], std::make_pair(2, failed(Status::Unavailable)));
    EXPECT_FALSE(read.active());
    // Reset lifts the refusal, and the same object can start reads again.
    read.reset();
    EXPECT_EQ(read.request(recorder.callback(3), t0), X11ClipboardRequestOutcome::Started);
}

} // namespace
